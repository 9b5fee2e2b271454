// ffmpeg's description of a stream, as it prints it before it converts: what each input holds,
// and what it set up to write of each output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAStreamKind.h"

// One stream as ffmpeg describes it ("Stream #0:1: Audio: ac3, 48000 Hz, stereo, fltp"): for the
// output, what ffmpeg set up to write, after every option and filter had its say. A value the
// line does not give stays unknown (0, empty).
struct KRADescribedStream {
    KRAStreamKind kind = KRAStreamKind::Other; // Cover: an attached picture
    std::wstring codec;
    std::wstring pixelFormat;
    int64_t width = 0, height = 0;
    double frameRate = 0;
    int64_t sampleRate = 0;
    std::wstring layout; // "stereo", "5.1(side)"
    int channels = 0;
    int64_t bitRate = 0; // bits per second; 0: not given
};
// The stream a "Stream #..." line of ffmpeg's description gives; kind Other for any other line.
KRADescribedStream KRADescribedStreamOf(std::wstring_view line);

// The picture's size and pixel format in "Stream #0:0(und): Video: h264 (High),
// yuv420p(progressive), 853x479 [SAR 1:1 DAR 853:479], 25 fps": the pixel format is the part
// before the size. Unknown where the line says nothing of them.
KRAPictureShape KRAPictureOfStreamLine(std::wstring_view line);
