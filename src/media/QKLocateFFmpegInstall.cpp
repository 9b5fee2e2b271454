#include "media/QKLocateFFmpeg.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "media/QKLocateFFmpegParts.h"
#include "media/QKToolRun.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XTempFile.h"
#include "xclass/XWorkerProcess.h"

// Installing an ffmpeg the user gave or the download brought: staged beside the copy in use,
// checked in QKLocateFFmpegCheck.cpp, renamed over it only then.

using namespace locate_ffmpeg;

namespace {

bool IsRegularFile(const XStr& path)
{
    bool isFolder = false;
    return XFileExists(path, &isFolder) && !isFolder;
}

void SetError(XStr* error, const XStr& text)
{
    if (error)
        *error = text;
}

std::atomic<int64_t>& UnpackFileLimit()
{
    static std::atomic<int64_t> bytes{QKLocateFFmpeg::kMaxMemberBytes};
    return bytes;
}

// Copies at most limit bytes of from into a new file to; a source that holds more is refused
// (it grew since it was measured). An empty result: copied; else why not.
XStr CopyAtMost(const std::string& from, const std::string& to, int64_t limit)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return XStr::FromFormat(L"ffmpeg could not be read (%s).", ErrnoText(errno).p);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        return XStr::FromFormat(L"ffmpeg could not be copied into place (%s).", ErrnoText(saved).p);
    }
    XStr why;
    int64_t copied = 0;
    std::string chunk(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = XStr::FromFormat(L"ffmpeg could not be read (%s).", ErrnoText(errno).p);
            break;
        }
        if (n == 0)
            break;
        copied += n;
        if (copied > limit) {
            why = XStr::FromFormat(L"The new ffmpeg is larger than %s, more than any ffmpeg; it was not installed.",
                                   SizeText(limit).p);
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                why = XStr::FromFormat(L"ffmpeg could not be copied into place (%s).", ErrnoText(errno).p);
                break;
            }
            done += w;
        }
        if (!why.IsEmpty())
            break;
    }
    ::close(in);
    if (::close(out) != 0 && why.IsEmpty())
        why = XStr::FromFormat(L"ffmpeg could not be copied into place (%s).", ErrnoText(errno).p);
    return why;
}

} // namespace

int64_t QKLocateFFmpeg::unpackFileLimitBytes()
{
    return UnpackFileLimit().load();
}

void QKLocateFFmpeg::setUnpackFileLimitBytes(int64_t bytes)
{
    UnpackFileLimit().store(bytes > 0 && bytes < kMaxMemberBytes ? bytes : kMaxMemberBytes);
}

bool QKLocateFFmpeg::installWorker(const XStr& path, const XStr& staging, XStr* error)
{
    const XFileName source(QKToolRun::absolutePath(path));
    const XFileName name = source.GetFileName();
    XStr found;
    XStr what;            // how the messages name the candidate
    XTempFolder unpacked; // removed when this function returns, whatever the outcome

    if (XStrCompare(name, L"ffmpeg") == 0) {
        if (!IsRegularFile(source)) {
            SetError(error, XStr::FromFormat(L"The file \"%s\" does not exist.", source.p));
            return false;
        }
        found = source;
        what = XStr::FromFormat(L"\"%s\"", source.p);
    } else if (name.EndsWith(L".tar.gz") || name.EndsWith(L".tar.bz2")) {
        if (!IsRegularFile(source)) {
            SetError(error, XStr::FromFormat(L"The archive \"%s\" does not exist.", source.p));
            return false;
        }
        if (!unpacked.Create(nullptr)) {
            SetError(error, XStr::FromFormat(L"No temporary folder could be made (%s).", ErrnoText(errno).p));
            return false;
        }
        const XStr tar = XFindProgramInPath(L"tar");
        if (tar.IsEmpty()) {
            SetError(error, XStr(L"The program tar was not found."));
            return false;
        }
        // tar itself: the archive's name reaches it as one argument whatever it holds, and
        // --force-local keeps a ":" in it from naming a host.
        XStrList tarAndFlags;
        tarAndFlags.Add(tar);
        tarAndFlags.Add(L"--force-local");
        tarAndFlags.Add(name.EndsWith(L".tar.bz2") ? L"-j" : L"-z");
        const XStr tooLarge = MeasureArchive(tarAndFlags, source, unpacked);
        if (!tooLarge.IsEmpty()) {
            SetError(error, tooLarge);
            return false;
        }
        XStrList args(tarAndFlags);
        args.Add(L"--no-same-owner");
        args.Add(L"--no-same-permissions");
        args.Add(L"-C");
        args.Add(unpacked);
        args.Add(L"-xf");
        args.Add(source);
        const QKToolResult r = QKToolRun::runWritingAtMost(args, kUnpackTimeoutMs, unpackFileLimitBytes(), 1 << 20);
        if (!r.succeeded()) {
            // Whatever it did unpack may be cut short: none of it is looked at, let alone run.
            SetError(error, XStr::FromFormat(L"The archive could not be unpacked into the temporary folder \"%s\", so "
                                             L"nothing was installed. ",
                                             XGetTempFolder().p) +
                                TarFailureText(r));
            return false;
        }
        const std::string folder = XStr(unpacked).ToUTF8String();
        for (const char* relative : {"ffmpeg", "bin/ffmpeg"}) {
            std::string candidate;
            XStr why;
            const Candidate look = LookAtCandidate(folder, relative, candidate, why);
            if (look == Candidate::Refused) {
                SetError(error, why);
                return false;
            }
            if (look == Candidate::Usable) {
                found = XStr::FromUTF8(candidate);
                what = XStr::FromFormat(L"The archive's \"%s\"", XStr::FromUTF8(relative).p);
                break;
            }
        }
        if (found.IsEmpty()) {
            SetError(error, XStr(L"The archive holds no ffmpeg (neither \"ffmpeg\" nor \"bin/ffmpeg\")."));
            return false;
        }
    } else {
        SetError(error,
                 XStr::FromFormat(
                     L"\"%s\" is neither an ffmpeg executable (named \"ffmpeg\") nor a .tar.gz or .tar.bz2 archive.",
                     name.p));
        return false;
    }

    XDeleteFile(staging);
    const XStr copied = CopyAtMost(XStr(found).ToUTF8String(), XStr(staging).ToUTF8String(), kMaxMemberBytes);
    if (!copied.IsEmpty()) {
        XDeleteFile(staging);
        SetError(error, copied);
        return false;
    }
    // What is judged from here on is the staged copy, the very bytes that would be installed.
    std::string head;
    int64_t size = 0;
    XStr why = ReadHead(XStr(staging).ToUTF8String(), head, size)
                   ? whyNoProgramForThisMachine(head, size)
                   : XStr::FromFormat(L"could not be read back (%s)", ErrnoText(errno).p);
    if (!why.IsEmpty()) {
        XDeleteFile(staging);
        if (what.BeginsWith(L"\""))
            what = XStr(L"The file ") + what;
        SetError(error, what + L" " + why + L", so it was not installed.");
        return false;
    }
    XStr stagingPath(staging);
    if (::chmod(stagingPath.UTF8(), 0755) != 0) {
        const int saved = errno;
        XDeleteFile(staging);
        SetError(error, XStr::FromFormat(L"ffmpeg could not be made executable (%s).", ErrnoText(saved).p));
        return false;
    }
    // Only a program that answers as ffmpeg and converts as ffmpeg replaces the one in use.
    // It is not trusted yet: whatever it starts ends with each check.
    why = CheckCandidate(staging);
    if (!why.IsEmpty()) {
        XDeleteFile(staging);
        SetError(error, why);
        return false;
    }
    return true;
}

bool QKLocateFFmpeg::installFrom(const XStr& path, bool isAuto, XStr* error)
{
    const XStr target = pathToExternalFFmpeg();
    XFileName folder(XFileName(target).GetFolder());
    if (!XFileExists(folder) && !XCreateFolderTreeWithMode(folder, 0700)) {
        SetError(error, XStr::FromFormat(L"The folder \"%s\" could not be made (%s).", folder.p, ErrnoText(errno).p));
        return false;
    }
    // Staged beside the target, so that the final rename stays on one file system.
    const XStr staging = target + L".install-" + XTempUniqueId();
    if (!installWorker(path, staging, error))
        return false;

    XStr from(staging), to(target);
    if (::rename(from.UTF8(), to.UTF8()) != 0) {
        const int saved = errno;
        XDeleteFile(staging);
        SetError(error, XStr::FromFormat(L"ffmpeg could not be put in place (%s).", ErrnoText(saved).p));
        return false;
    }
    const XStr marker = pathToAutoMarker();
    if (isAuto) {
        // The new copy is in place and works either way; the marker only records its origin.
        XFile file;
        file.OpenCreate(marker);
    } else {
        XDeleteFile(marker);
    }
    return true;
}

void QKLocateFFmpeg::revertToInternal()
{
    XDeleteFile(pathToExternalFFmpeg());
    XDeleteFile(pathToAutoMarker());
}
