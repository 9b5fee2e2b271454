#include "engine/KRAOutputPlacement.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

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

// The output moved to a free name beside the destination, so that neither file is lost.
void KeepBeside(const XStr& temporary, const XStr& dest, KRAPlacement& placement)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const XStr free = KRAFreeNameBeside(dest);
        if (free.IsEmpty())
            return;
        if (XMoveFileNoReplace(temporary.p, free.p)) {
            placement.keptAs = free;
            placement.refused += XStr(L"; this conversion's output was kept as ") + Quoted(free);
            return;
        }
        if (errno != EEXIST)
            return; // taken between the look and the move: look again
    }
}

} // namespace

XStr KRAFreeNameBeside(const XStr& path)
{
    // Positions count from 1; a dot that begins the name (".profile") starts no extension.
    const int slash = path.ReverseFindChar(L'/');
    const int dot = path.ReverseFindChar(L'.');
    const bool hasExtension = dot > slash + 1;
    const XStr stem = hasExtension ? path.Left(dot - 1) : path;
    const XStr extension = hasExtension ? path.MidToEnd(dot) : XStr();
    for (int n = 2; n < 10000; ++n) {
        const XStr candidate = stem + L" (" + XStr::FromLong(n) + L")" + extension;
        if (!Exists(candidate))
            return candidate;
    }
    return XStr();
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
            placement.error = placement.moved ? 0 : errno;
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
            placement.error = errno;
            return placement;
        }
    }
    placement.refused =
        XStr(L"Not written: another program wrote ") + Quoted(dest) + XStr(L" meanwhile, so it was left as it is");
    KeepBeside(temporary, dest, placement);
    return placement;
}
