// The contact sheet composed once ffmpeg has written its frames: the folder the run gave ffmpeg is
// listed, each frame decoded, the grid and its header band drawn, and the sheet encoded through
// the image library into the run's temporary output. What the sheet asks of ffmpeg is planned
// before the run (engine/words/KRASpecialOutputs.h).
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "engine/words/KRASpecialOutputs.h"
#include "xclass/XStr.h"

struct KRAContactSheetSource {
    XStr path;      // the first source
    XStr probeJSON; // ffprobe's JSON of it
    int64_t lengthMS = 0;
};

// The lines of the sheet's header band: the file's name; its frame rate, aspect ratio and size,
// of the picture as it is shown; its length and file size; its codec.
std::vector<XStr> ContactSheetHeaderLines(const KRAContactSheetSource& source);

// Composes the sheet from the "*.png" frames in the folder and encodes it (JPEG at quality 85,
// or PNG). False with the reason when no sheet could be made.
[[nodiscard]] bool ComposeContactSheet(const KRAContactSheetSettings& settings, const XStr& framesFolder,
                                       const KRAContactSheetSource& source, QByteArray& encoded, XStr& why);
