// A film with subtitles made once per build (MakeClipOnce), for tests that follow lines
// through a conversion.
#pragma once

#include <string>
#include <vector>

#include "common/MediaTestFiles.h"

// A lossless 160x120 film at 25 fps of the given length with a tone, then the further lavfi
// sounds given, then the subtitle file as its last track, written as subtitleCodec says; extra
// (metadata) goes before the output name. The subtitle file should be a KeptSupportFile, so
// that the clip's arguments, and with them the kept clip, stay the same from run to run.
inline bool MakeSubtitledFilm(const std::string& path, const std::string& seconds, const std::string& subtitles,
                              const std::string& subtitleCodec, const std::vector<std::string>& moreSounds = {},
                              const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{
        "-v",    "error", "-nostdin",         "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=" + seconds, "-f",
        "lavfi", "-i",    "sine=d=" + seconds};
    for (const std::string& sound : moreSounds)
        args.insert(args.end(), {"-f", "lavfi", "-i", sound});
    args.insert(args.end(), {"-i", subtitles});
    for (size_t input = 0; input < moreSounds.size() + 3; ++input)
        args.insert(args.end(), {"-map", std::to_string(input)});
    args.insert(args.end(), {"-c:v", "ffv1", "-c:a", "pcm_s16le", "-c:s", subtitleCodec});
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeClipOnce(args, path);
}
