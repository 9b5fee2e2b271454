#include "engine/after/KRARunOutcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "engine/after/QKConvertProcessShared.h"
#include "engine/run/KRARunState.h"
#include "engine/words/KRAArgText.h"
#include "media/FFprobeInfo.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XFileInUse.h"
#include "xclass/XPlatform.h"

// The sources as they are when the run ends, against what they were when it began: changed,
// moved away, only grown, or written to shortly before.

using namespace ffmpeg_run;

bool KRAStillBeingWritten(int64_t touchedSeconds, int64_t startedSeconds, bool writtenAtStart,
                          const std::function<bool()>& openForWritingNow)
{
    return touchedSeconds > startedSeconds - XFileRestSeconds || writtenAtStart ||
           (openForWritingNow && openForWritingNow());
}

namespace {

// A length as a sentence says it, in one way however long: "34 s", "1 min 24 s", "2 h 0 min 5 s".
XStr SpokenLength(uint64_t ms)
{
    const uint64_t seconds = ms / 1000;
    std::wstring text = std::to_wstring(seconds % 60) + L" s";
    if (seconds >= 60)
        text = std::to_wstring(seconds / 60 % 60) + L" min " + text;
    if (seconds >= 3600)
        text = std::to_wstring(seconds / 3600) + L" h " + text;
    return XStr(text.c_str());
}

// Why a source on a network or FUSE volume stays, and what the user can do instead.
XStr OnRemoteVolume(const XStr& volume, const wchar_t* why, const wchar_t* instead)
{
    return XStr(L"it is on ") + (volume.IsEmpty() ? XStr(L"a network or FUSE file system") : volume) + why + L"; " +
           instead + L", or delete it by hand";
}

// What the first sector of the block device under a FUSE driver says the disk is ("ntfs",
// "exfat", "fat"); empty when it cannot be read, as without the right to read the device.
std::string DiskKindOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    std::ifstream uevent("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                         "/uevent");
    std::string line, device;
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0)
            device = "/dev/" + line.substr(8);
    const int fd = device.empty() ? -1 : ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    char sector[512] = {};
    const bool read = ::pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector);
    ::close(fd);
    const std::string first(sector, sizeof sector);
    if (!read)
        return std::string();
    if (first.compare(3, 8, "NTFS    ") == 0)
        return "ntfs";
    if (first.compare(3, 8, "EXFAT   ") == 0)
        return "exfat";
    if (first.compare(54, 3, "FAT") == 0 || first.compare(82, 5, "FAT32") == 0)
        return "fat";
    return std::string();
}

} // namespace

XStr KRARemoteVolumeName(const std::string& mountType, const std::string& diskKind)
{
    const size_t dot = mountType.find('.');
    const std::string kind = mountType.substr(0, dot);
    if (kind != "fuse" && kind != "fuseblk")
        return XStr();
    std::string format = XFuseDiskFormat(mountType);
    // A fuseblk mount that names no driver: the disk's first sector tells its format.
    if (kind == "fuseblk" && (dot == std::string::npos || dot + 1 == mountType.size()))
        format = diskKind;
    if (format == "ntfs")
        return L"an NTFS disk through its FUSE driver";
    if (format == "exfat")
        return L"an exFAT disk through its FUSE driver";
    if (format == "fat")
        return L"a FAT disk through its FUSE driver";
    // Only a driver of a disk of this machine mounts through fuseblk.
    if (kind == "fuseblk")
        return L"a disk through its FUSE driver";
    return XStr();
}

XStr KRARemoteVolumeNameOf(const std::string& path)
{
    const std::string type = XGetMountType(XStr::FromUTF8(path)).ToUTF8String();
    return KRARemoteVolumeName(type, type == "fuseblk" ? DiskKindOf(path) : std::string());
}

XStr KRAWhyStillWritten(const XFileStamp& atStart, int64_t startedSeconds, bool writtenAtStart, XVolumeSight sight,
                        const XFileLook& firstLook, const XFileLook& lastLook,
                        const std::function<bool()>& openForWritingNow, const XStr& remoteVolume)
{
    switch (XFileRestOf(atStart, startedSeconds, sight, firstLook, lastLook)) {
    case XFileRest::Future:
        return L"its time is in the future";
    case XFileRest::Unseen:
        return L"it is on a shared or stacked file system where another writer cannot be seen; it has not been at "
               L"rest long enough";
    case XFileRest::Unlooked:
        return OnRemoteVolume(remoteVolume, L" and could not be read past its cache to tell whether it is finished",
                              L"convert it from a local disk");
    case XFileRest::ChangedLooked:
        return OnRemoteVolume(remoteVolume, L" and changed during its conversion, so it may not be finished",
                              L"convert it again once it is");
    case XFileRest::LookedBriefly:
        return OnRemoteVolume(remoteVolume,
                              remoteVolume.IsEmpty() ? L", which shows another computer's writes late, and must stay "
                                                       L"unchanged for a minute during its conversion"
                                                     : L", whose driver may show writes late, and must stay unchanged "
                                                       L"for a minute during its conversion",
                              L"convert it from a local disk");
    case XFileRest::Recent:
        if (sight == XVolumeSight::Remote)
            return OnRemoteVolume(remoteVolume,
                                  L" and was written moments before its conversion, so it may not be finished",
                                  L"convert it again once it is");
        break;
    case XFileRest::AtRest:
        break;
    }
    // The times of a network volume come from another computer's clock: only a writer here counts.
    const int64_t touched =
        sight == XVolumeSight::Remote ? std::numeric_limits<int64_t>::min() : XFileLastTouchedSeconds(atStart);
    return KRAStillBeingWritten(touched, startedSeconds, writtenAtStart, openForWritingNow)
               ? XStr(L"it was still being written shortly before its conversion")
               : XStr();
}

namespace {

// Why the source may not be finished yet; empty when nothing says so. On a volume that answers
// from a cache the second look is taken now, at the decision.
XStr StillWritten(const XFileStamp& atStart, const std::string& bytes, int64_t startedSeconds, bool writtenAtStart,
                  const XFileLook& firstLook)
{
    const XVolumeSight sight = XVolumeSightOf(bytes);
    const bool remote = sight == XVolumeSight::Remote;
    return KRAWhyStillWritten(
        atStart, startedSeconds, writtenAtStart, sight, firstLook, remote ? XLookAtFile(bytes) : XFileLook(),
        [&bytes] { return XFileOpenForWriting(bytes) == XFileUse::InUse; },
        remote ? KRARemoteVolumeNameOf(bytes) : XStr());
}

// A recording converted faster than it grows: its writer added nothing while ffmpeg ran (a
// muxer flushes a piece now and then), and ffmpeg found its end, and only its end, cut in the
// middle of a packet.
// Written moments ago, or held open for writing still, it is arriving, not damaged.
bool StillArriving(const XFileStamp& atStart, const std::string& bytes, int64_t startedSeconds, bool writtenAtStart)
{
    const int64_t touched = XVolumeSightOf(bytes) == XVolumeSight::Remote ? std::numeric_limits<int64_t>::min()
                                                                          : XFileLastTouchedSeconds(atStart);
    return KRAStillBeingWritten(touched, startedSeconds, writtenAtStart,
                                [&bytes] { return XFileOpenForWriting(bytes) == XFileUse::InUse; });
}

} // namespace

int64_t KRARunOutcome::compareSources(KRARunFacts& facts)
{
    const QList<XStr> paths = QKConvertProcessShared::sourcePaths(run.arg);
    bool grew = false;
    for (qsizetype i = 0; i < paths.size() && static_cast<size_t>(i) < stamps.size(); ++i) {
        const std::string bytes = paths[i].ToUTF8String();
        const XFileStamp& atStart = stamps[static_cast<size_t>(i)];
        const XHeldFile* held =
            static_cast<size_t>(i) < run.heldSources.size() ? run.heldSources[size_t(i)].get() : nullptr;
        if (XFileStampOf(bytes) != atStart) {
            // Only moved to another folder, or removed, while ffmpeg read it: what ffmpeg read
            // through its descriptor is the whole file as it was, so the output stands, and
            // nothing is deleted. Another file put at its name is a new version: that output
            // stands for nothing the user still has.
            if (held && held->sameContent() && !XFileIdOf(bytes).exists) {
                if (facts.sourceGone.IsEmpty())
                    facts.sourceGone = XStr(L"it was moved or removed during its conversion: '") + paths[i] + L"'";
                continue;
            }
            // Only grown, the same file: a recording or a download still arriving. What ffmpeg
            // read of it is its beginning, which the output holds.
            const XFileStamp now = XFileStampOf(bytes);
            if (now.id == atStart.id && now.size > atStart.size) {
                grew = true;
                continue;
            }
            // Another name of the same file (a hard link) replaced or removed meanwhile: only the
            // count of its names changed, and with it the change time, never the bytes ffmpeg read.
            // What it is now is what Delete Source File expects of it, so that a whole output
            // is not taken for one that was not.
            struct stat links;
            if (now.sameExceptChangeTime(atStart) && held && held->sameContent() &&
                static_cast<size_t>(i) < run.sourceLinks.size() && ::stat(bytes.c_str(), &links) == 0 &&
                static_cast<uint64_t>(links.st_nlink) != run.sourceLinks[size_t(i)]) {
                stamps[static_cast<size_t>(i)] = now;
                continue;
            }
            // Only its permissions, owner or extended attributes set (a file manager's rating, a
            // downloader's origin, a file marked read-only): the bytes ffmpeg read are as they were.
            if (now.sameExceptChangeTime(atStart) && static_cast<size_t>(i) < run.traitsAtStart.size()) {
                const std::string what = XFileTraitsChange(run.traitsAtStart[size_t(i)], XFileTraitsOf(bytes));
                if (!what.empty()) {
                    if (facts.deleteAsked)
                        facts.keepsSource.push_back(
                            XStr::FromUTF8(("only " + what + " changed during its conversion")));
                    continue;
                }
            }
            facts.sourceChanged = paths[i];
            facts.sourceRemoved = !XFileIdOf(bytes).exists;
            return -1;
        }
        // A recorder or a downloader that adds a piece now and then may be between two pieces
        // while the source converts: a file written to shortly before, or held open for
        // writing, may not be whole yet. That only keeps a source from being deleted, and the
        // look at who holds it open may scan every process's descriptors: it waits for a
        // deletion to ask.
        if (facts.deleteAsked && facts.stillWritten.IsEmpty())
            facts.stillWritten = StillWritten(
                atStart, bytes, run.startedSeconds, run.writtenAtStart,
                static_cast<size_t>(i) < run.looksAtStart.size() ? run.looksAtStart[size_t(i)] : XFileLook());
    }
    // Only a file whose data ends early is one still arriving: damage in its middle is damage,
    // however recently it was written.
    if (!grew && facts.damagedSource && facts.cutAtItsEnd && paths.size() == 1 && !stamps.empty() &&
        XFileStampOf(paths[0].ToUTF8String()) == stamps[0])
        grew = StillArriving(stamps[0], paths[0].ToUTF8String(), run.startedSeconds, run.writtenAtStart);
    if (!grew)
        return -1;
    // How much of it the output holds, as the output's own length says.
    const auto quit = KRAQuitCheck(run.arg.events);
    uint64_t lengthMS = 0;
    facts.sourceGrew = L"the source was still being written";
    if (!readFFprobeTags(outputNow(), nullptr, nullptr, lengthMS, nullptr, quit))
        return -1;
    facts.sourceGrew += XStr(L"; the output holds its first ") + SpokenLength(lengthMS);
    return static_cast<int64_t>(lengthMS);
}
