// The last look at an output before its source is deleted. ffmpeg's exit status says only that
// ffmpeg (or whatever stands in its place) ended well; the output itself must show that it is
// media: a regular, non-empty file that ffprobe reads, holding picture or sound (sound when
// the settings drop the picture; picture when they drop the sound or encode a video stream),
// and not much shorter than the length the run expected, where that length is known.
#pragma once

#include <cstdint>
#include <functional>

#include "xclass/XStr.h"

struct KRAReadBackExpectation {
    bool wantPicture = false; // the settings drop the sound ("-an") or encode a video stream
    bool wantSound = false;   // the settings drop the picture ("-vn")
    int64_t lengthMS = 0;     // the length the output should have; 0: unknown, not checked
};

// Empty when the output at path is what the run promised, else why not (a text to follow
// "the output ..."). quit ends a slow probe.
XStr KRAReadOutputBack(const XStr& path, const KRAReadBackExpectation& expected,
                       const std::function<bool()>& quit = {});
