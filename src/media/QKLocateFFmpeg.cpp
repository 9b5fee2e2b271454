#include "media/QKLocateFFmpeg.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "media/QKExternalFFmpeg.h"
#include "media/QKLocateFFmpegParts.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XWorkerProcess.h"

// Which ffmpeg and ffprobe run. The encoder listings are kept in QKLocateFFmpegEncoders.cpp, an
// archive and a candidate are judged in QKLocateFFmpegCheck.cpp, and a checked copy is put in
// place in QKLocateFFmpegInstall.cpp.

using namespace locate_ffmpeg;

namespace {

// Why the file at path cannot be run as a program, in a few words; empty when it can.
XStr WhyNotRunnable(const XStr& path)
{
    const std::string bytes = path.ToUTF8String();
    struct stat st;
    if (::stat(bytes.c_str(), &st) != 0)
        return ErrnoText(errno);
    if (S_ISDIR(st.st_mode))
        return XStr(L"it is a folder");
    if (!S_ISREG(st.st_mode))
        return XStr(L"it is not a regular file");
    if (st.st_size == 0)
        return XStr(L"the file is empty");
    if (::access(bytes.c_str(), X_OK) != 0)
        return ErrnoText(errno);
    return XStr();
}

bool IsExecutableFile(const XStr& path)
{
    return WhyNotRunnable(path).IsEmpty();
}

// The program shipped in the resources folder, else the first on PATH; empty when neither.
XStr ShippedOrOnPath(const wchar_t* name)
{
    XFileName shipped(XGetResourcesFolder());
    shipped.AppendPath(name);
    if (IsExecutableFile(shipped))
        return shipped;
    return XFindProgramInPath(name);
}

} // namespace

XStr QKLocateFFmpeg::pathToExternalFFmpeg()
{
    return XGetAppDataPath(L"ffmpeg");
}

XStr QKLocateFFmpeg::pathToAutoMarker()
{
    return pathToExternalFFmpeg() + L".auto";
}

XStr QKLocateFFmpeg::locateFFmpeg(XStr* note)
{
    const XStr external = pathToExternalFFmpeg();
    if (!XFileExists(external))
        return ShippedOrOnPath(L"ffmpeg");
    const XStr why = WhyNotRunnable(external);
    if (why.IsEmpty())
        return external;
    // A copy that cannot run would fail every conversion with nothing to say why.
    const XStr other = ShippedOrOnPath(L"ffmpeg");
    if (note) {
        *note = XStr(L"The FFmpeg in the application-data folder cannot be run (") + external + L": " + why + L")";
        *note += other.IsEmpty() ? XStr(L", and there is no other FFmpeg on the PATH")
                                 : XStr(L"; the one at ") + other + L" is used instead";
    }
    return other;
}

XStr QKLocateFFmpeg::locateFFprobe()
{
    return ShippedOrOnPath(L"ffprobe");
}

bool QKLocateFFmpeg::haveInstalledFFmpeg()
{
    return XFileExists(pathToExternalFFmpeg());
}

bool QKLocateFFmpeg::isAutoInstalled()
{
    return XFileExists(pathToAutoMarker());
}

bool QKLocateFFmpeg::haveExternalFFmpeg()
{
    if (IsExecutableFile(pathToExternalFFmpeg()))
        return true;
    const XStr ffmpeg = locateFFmpeg();
    return !ffmpeg.IsEmpty() && ffmpegHasEncoder(ffmpeg, L"libx264");
}

void QKLocateFFmpeg::installHooks()
{
    QKExternalFFmpeg::setProbe([] { return QKLocateFFmpeg::haveExternalFFmpeg(); });
}
