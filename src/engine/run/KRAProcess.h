// What the run does to a source before ffmpeg reads it. The entry of one conversion is the
// loop above the stages (engine/conversion/KRAConversion.h).
#pragma once

#include <QByteArray>

#include "xclass/XStr.h"

class QImage;

class KRAProcess {
public:
    // A HEIC image made readable for ffmpeg: the image read by Qt's image readers and written
    // as PNG to pngPath. False when no reader plugin decodes it or the file cannot be written;
    // the source then goes to ffmpeg as it is.
    [[nodiscard]] static bool convertImageToPNG(const XStr& imagePath, const XStr& pngPath);
};
