// The base of the format classes. A decode reads a picture from a stream into the format
// object itself; an encode writes the object (a ghost of the caller's image) to a stream. The
// dispatch (image/PxImageDispatch.cpp) makes a short-lived object of the format from its table
// of codecs and calls it through this base only.
#pragma once

#include <cstdint>

#include "image/PxImage.h"

class PxImageCodec : public PxImage {
public:
    explicit PxImageCodec(uint32_t type) : PxImage(type) {}

    virtual bool Decode(PxFile* stream) = 0;
    // Never changes the image it writes.
    virtual bool Encode(PxFile* stream) = 0;
    // Several images as one file. Only the formats that hold several images (the table marks
    // them) write them; the others refuse.
    virtual bool EncodeFrames(PxFile* stream, PxImage** images, int32_t count);
};
