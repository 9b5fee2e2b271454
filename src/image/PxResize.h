// What the resizing files share: the cancel check each row makes, the alpha plane copied at
// the new size, and the size past which tables give way to the point-by-point road.
#pragma once

#include <cstdint>

#include "image/PxImage.h"

namespace pxresize {

// Tables and scratch rows larger than this fall back to the point-by-point road.
constexpr uint64_t kTableLimit = 256ull << 20;

inline bool Cancelled(PxImage& image, int32_t row, int32_t rows)
{
    image.SetProgress(int32_t(int64_t(row) * 100 / rows));
    return image.GetEscape() != 0;
}

// The alpha plane at the new size, each target pixel taking the source pixel under its corner.
void NearestAlpha(const uint8_t* from, int32_t w, int32_t h, uint8_t* to, int32_t newWidth, int32_t newHeight,
                  float xScale, float yScale);

} // namespace pxresize
