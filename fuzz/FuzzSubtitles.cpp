// The moves of a source's text subtitles with its picture (SRT and styled scripts), on any
// bytes: the subtitle text comes out of the file being converted, and the stored argument texts that decide what
// an output can take come from profiles. Both are as untrusted as the files they came from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASubtitleClip.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProgram();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string whole = KRARetimeSRT(bytes, KRASubtitleRetime{});
    const std::string part = KRARetimeSRT(bytes, KRASubtitleRetime{0, -1, 0, 1.0, 0, 1000, 5000});
    fuzz::Check(part.size() <= whole.size() + 64 * (1 + whole.size() / 16), "a cut text far longer than the whole");
    // Cutting what was cut keeps it as it is.
    fuzz::Check(KRARetimeSRT(whole, KRASubtitleRetime{}) == whole, "a cut text cut again changed");

    // A styled script: moved once, moving it again as it is keeps it; every step of a move on
    // any times stays in range, and leaves no more events than the whole has.
    const std::string script = KRARetimeASS(bytes, KRASubtitleRetime{});
    fuzz::Check(KRARetimeASS(script, KRASubtitleRetime{}) == script, "a moved script moved again changed");
    const KRASubtitleRetime every{1000, 9000, 8000, 1.5, 250, 500, 6000};
    const size_t events = KRASubtitleLinesOf(script).size();
    fuzz::Check(KRASubtitleLinesOf(KRARetimeASS(bytes, every)).size() <= events, "a moved script has more events");
    // Each SRT entry ends in the one empty line its text cannot hold.
    const auto entries = [](const std::string& srt) {
        size_t count = 0;
        for (size_t at = srt.find("\n\n"); at != std::string::npos; at = srt.find("\n\n", at + 2))
            ++count;
        return count;
    };
    fuzz::Check(entries(KRARetimeSRT(bytes, every)) <= entries(whole), "moved lines outnumber the whole");
    (void)KRAJoinASS({script, bytes, script});

    const XStr args = XStr::FromUTF8Bytes(data, size);
    for (const wchar_t* dest : {L"/o/out.mp4", L"/o/out.webm", L"/o/out.avi", L"/o/out.3gp"})
        (void)KRACheckSettings(args, XStr(dest));
    return 0;
}
