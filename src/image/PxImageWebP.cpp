/*
 * Reads the whole WebP file into memory, checks its RIFF and WEBP tags, and weighs the picture
 * size its header gives against the memory limit. libwebp then decodes it into BGR or BGRA, which
 * is copied into the image's bottom-up rows. Writing hands libwebp the 24-bit rows in place,
 * walked top-down with a negative stride. Any other depth, or an image with valid alpha, goes
 * through a BGRA copy built pixel by pixel.
 */
#include "image/PxImageWebP.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

namespace {

// The largest file Decode accepts, 2^26 bytes; a larger one fails with a limit error before a byte
// of it is read.
constexpr int32_t kLargestFile = 67108864;

} // namespace

bool PxImageWebP::Decode(PxFile* stream)
{
    if (!stream)
        return false;
    SetLastError("");
    const int32_t size = stream->Size();
    // Twelve bytes hold the "RIFF" tag, a four-byte length and the "WEBP" tag checked below;
    // anything shorter cannot be WebP.
    if (size < 12) {
        SetLastError("Not a WebP file");
        return false;
    }
    if (size > kLargestFile) {
        const std::string text = "The WebP file is larger than the limit of " + std::to_string(kLargestFile) + " bytes";
        SetLastError(text.c_str(), PxErrorKind::Limit);
        return false;
    }
    // The file is read from the stream's very start, wherever decoding began.
    if (!stream->Seek(0, 0)) {
        SetLastError("WebP: the file cannot be read");
        return false;
    }
    // The buffer holds the whole file: the first twelve bytes are read for the tag check, the rest
    // in a second read behind them, so that libwebp gets one contiguous buffer.
    std::vector<uint8_t> file(static_cast<size_t>(size));
    if (stream->Read(file.data(), 1, 12) != 12 || memcmp(file.data(), "RIFF", 4) != 0 ||
        memcmp(file.data() + 8, "WEBP", 4) != 0) {
        SetLastError("Not a WebP file");
        return false;
    }
    if (stream->Read(file.data() + 12, 1, size_t(size - 12)) != size_t(size - 12)) {
        SetLastError("WebP: the file cannot be read");
        return false;
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) {
        SetLastError(status == VP8_STATUS_NOT_ENOUGH_DATA       ? "WebP data is cut short"
                     : status == VP8_STATUS_UNSUPPORTED_FEATURE ? "WebP feature not supported"
                                                                : "WebP header is invalid");
        return false;
    }
    // libwebp allocates the whole picture before it reads a pixel: the size the header gives
    // is weighed first.
    const uint32_t depth = features.has_alpha ? 32 : 24;
    if (!FitsMemory(features.width, features.height, depth))
        return RefuseSize(features.width, features.height, PixelLimit(features.width, depth));
    int width = 0, height = 0;
    uint8_t* pixels = features.has_alpha ? WebPDecodeBGRA(file.data(), file.size(), &width, &height)
                                         : WebPDecodeBGR(file.data(), file.size(), &width, &height);
    if (!pixels) {
        SetLastError("WebP data cannot be decoded");
        return false;
    }
    // Matches the decode call above: 4 bytes a pixel for BGRA, 3 for BGR, so the row size is width
    // x channels.
    const uint32_t channels = features.has_alpha ? 4 : 3;
    // libwebp's first row is the top one: flipped into the bottom-up rows.
    const bool ok = CreateFromArray(pixels, width, height, channels * 8, uint32_t(width) * channels, true);
    WebPFree(pixels);
    return ok;
}

bool PxImageWebP::Encode(PxFile* stream)
{
    if (EncodeSafeCheck(stream))
        return false;
    const int32_t width = GetWidth(), height = GetHeight();
    // Quality above 100 is clamped to 100.
    const float quality = GetQualityF() > 100 ? 100.0f : GetQualityF();
    uint8_t* output = nullptr;
    size_t size = 0;
    if (AlphaIsValid() || GetBpp() != 24) {
        std::vector<uint8_t> pixels(size_t(uint32_t(width)) * uint32_t(height) * 4);
        uint8_t* p = pixels.data();
        // From row height - 1 down to row 0, so the buffer starts with the top row; its stride is
        // width x 4 bytes.
        for (int32_t y = height - 1; y >= 0; --y)
            for (int32_t x = 0; x < width; ++x, p += 4) {
                const RGBQuad c = GetPixelColor(x, y, true);
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
                p[3] = c.alpha;
            }
        size = WebPEncodeBGRA(pixels.data(), width, height, width * 4, quality, &output);
    } else {
        // The top row is the last one stored: walked with a negative stride, without a copy.
        const int stride = int(GetRowSize());
        size = WebPEncodeBGR(GetRow(height - 1), width, height, -stride, quality, &output);
    }
    if (size == 0 || !output) {
        WebPFree(output);
        SetLastError("WebP: the picture could not be encoded");
        return false;
    }
    // The encoded bytes are written as one item, so anything short of the whole of them reports a
    // write error.
    const bool ok = stream->Write(output, size, 1) == 1;
    WebPFree(output);
    if (!ok)
        SetLastError("WebP: write error");
    return ok;
}
