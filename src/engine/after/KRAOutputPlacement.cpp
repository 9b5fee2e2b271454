#include "engine/after/KRAOutputPlacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "xclass/XFile.h"
#include "xclass/XFileName.h"

namespace {

XStr Quoted(const XStr& text)
{
    return XStr(L"'") + text + XStr(L"'");
}

bool Exists(const XStr& path)
{
    struct stat st;
    return ::lstat(path.ToUTF8String().c_str(), &st) == 0;
}

XStr MoveFailed(const XStr& dest, int error)
{
    return XStr(L"Error moving temporary file to destination file ") + dest +
           (error ? XStr(L": ") + ErrnoText(error) : XStr());
}

// The output moved to a free name beside the destination, so that neither file is lost.
void KeepBeside(const XStr& temporary, const XStr& dest, KRAPlacement& placement)
{
    errno = EEXIST;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<XStr> free = KRAFreeNameBeside(dest);
        if (!free)
            break;
        if (XMoveFileNoReplace(temporary.p, free->p)) {
            placement.keptAs = *free;
            placement.refused += XStr(L"; this conversion's output was kept as ") + Quoted(*free);
            return;
        }
        if (errno != EEXIST)
            break;
        // Taken between the look and the move: look again.
    }
    placement.refused += XStr(L"; this conversion's output could not be kept beside it (") +
                         XStr::FromUTF8(std::strerror(errno)) + L"), and was removed";
}

} // namespace

std::optional<XStr> KRAFreeNameBeside(const XStr& path)
{
    // Positions count from 1; a dot that begins the name (".profile") starts no extension.
    const int slash = path.ReverseFindChar(L'/');
    const int dot = path.ReverseFindChar(L'.');
    const bool hasExtension = dot > slash + 1;
    const XStr folder = path.Left(slash); // with its slash; empty without one
    XStr stem = hasExtension ? path.Mid(slash + 1, dot - 1) : path.MidToEnd(slash + 1);
    const XStr extension = hasExtension ? path.MidToEnd(dot) : XStr();
    // A name near the longest the folder takes has no room for " (N)": the stem gives way, by
    // whole characters, and the number and the extension stay whole.
    const long longest = ::pathconf(folder.IsEmpty() ? "." : folder.ToUTF8String().c_str(), _PC_NAME_MAX);
    const size_t room = longest > 0 ? static_cast<size_t>(longest) : 255;
    for (int n = 2; n < 10000; ++n) {
        const XStr tail = XStr(L" (") + XStr::FromLong(n) + L")" + extension;
        const size_t tailBytes = tail.ToUTF8String().size();
        while (stem.Length() > 1 && stem.ToUTF8String().size() + tailBytes > room)
            stem = stem.Left(stem.Length() - 1);
        const XStr candidate = folder + stem + tail;
        if (!Exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

KRAPlacement KRAPlaceOutput(const XStr& temporary, const XStr& dest, const XFileStamp& destAtStart)
{
    KRAPlacement placement;
    const std::string destBytes = dest.ToUTF8String();
    bool taken = false;
    if (destAtStart.id.exists) {
        const XFileStamp now = XFileStampOf(destBytes);
        if (now == destAtStart) {
            placement.moved = XMoveFile(temporary.p, dest.p);
            if (!placement.moved)
                placement.refused = MoveFailed(dest, errno);
            return placement;
        }
        // Gone meanwhile: nothing the user chose to replace is left, and nothing else is.
        taken = now.id.exists || Exists(dest);
    }
    if (!taken) {
        if (XMoveFileNoReplace(temporary.p, dest.p)) {
            placement.moved = true;
            return placement;
        }
        if (errno != EEXIST) {
            placement.refused = MoveFailed(dest, errno);
            return placement;
        }
    }
    placement.refused =
        XStr(L"Not written: another program wrote ") + Quoted(dest) + XStr(L" meanwhile, so it was left as it is");
    KeepBeside(temporary, dest, placement);
    return placement;
}

XFileId KRAPlacedOutputId(const XStr& dest, const XFileLook& wrote, const XFileId& produced)
{
    const XFileLook there = XLookAtFile(dest.ToUTF8String());
    const bool same = wrote.taken && there.taken && there.stamp.size == wrote.stamp.size &&
                      there.stamp.modifiedSeconds == wrote.stamp.modifiedSeconds &&
                      there.stamp.modifiedNanoseconds == wrote.stamp.modifiedNanoseconds &&
                      there.endDigest == wrote.endDigest;
    return same ? there.stamp.id : produced;
}
