// Whether the picture a command hands its encoder must lose a column or a row first. Encoders
// such as libx264 and libx265 refuse a picture whose chroma is subsampled along an odd side
// (853 columns at 4:2:0): the picture's size is followed through the command's filters from
// the source's, and a side that comes out odd, or that cannot be followed, is cut to even
// where the pixel format subsamples along it. Encoders that take odd sizes (VP8, VP9, MPEG-4,
// FFV1, ...) and formats that do not subsample (4:4:4, RGB) keep the size as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xclass/XStr.h"

// One side of the picture as far as it is known: its length, or at least whether it is even.
struct KRAPictureSide {
    int64_t length = -1; // -1: not known
    int parity = -1;     // 0 even, 1 odd, -1 not known
    static KRAPictureSide of(int64_t length);
    static KRAPictureSide even() { return KRAPictureSide{-1, 0}; }
    bool known() const { return parity >= 0; }
};

struct KRAPictureShape {
    KRAPictureSide width, height;
    std::wstring pixelFormat; // empty: not known
};

struct KRAEvenPicturePlan {
    XStr crop;    // the filter that cuts the odd sides; empty: none is needed
    XStr message; // what the status log says of a known odd side; may be empty
    // The cut was planned without the source, and whether it takes anything depends on the
    // source's size or format: planned again with the source's shape once that is known (from
    // ffmpeg's report of its input), the plan gives the message.
    bool messageNeedsSource = false;
};

// Whether the pixel format's chroma has half the columns (columns) and half the rows (rows);
// nullopt for a format it does not know.
struct KRAChromaSubsampling {
    bool columns = false, rows = false;
};
std::optional<KRAChromaSubsampling> chromaSubsamplingOf(std::wstring_view pixelFormat);

// Whether the encoder refuses an odd side that its pixel format subsamples.
bool encoderNeedsEvenSubsampledSides(std::wstring_view encoder);

// Whether the filter ("hflip", "fade=t=in:d=1") leaves the picture's size as it was.
bool filterKeepsPictureSize(std::wstring_view filter);

// The shape of the picture after the filters of one chain ("scale=640:360", "crop=..."),
// given in order, and after an overlay (a watermark) when overlaid is set.
KRAPictureShape pictureShapeAfter(KRAPictureShape shape, const std::vector<std::wstring>& filters, bool overlaid);

// What the command needs: encoder and pixelFormat as its arguments give them ("-pix_fmt"; empty
// when not given), filters its picture filters, overlaid whether a watermark is laid over the
// result, source the source's shape (unknown sides and format when it has not been read).
// Nothing of the source is needed to build the command: where its size is not known the cut is
// one that takes nothing from an even side, and where the format the encoder gets is the
// source's and not known, the cut follows the chroma of the picture that reaches it (crop's
// "hsub" and "vsub"), so a 4:4:4 picture keeps its odd side.
KRAEvenPicturePlan planEvenPicture(std::wstring_view encoder, const std::wstring& pixelFormat,
                                   const std::vector<std::wstring>& filters, bool overlaid,
                                   const KRAPictureShape& source);
