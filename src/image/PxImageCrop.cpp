// Cutting a rectangle out, adding a coloured border, and fitting into a thumbnail box.
// Rectangles count their rows from the top of the picture; rows are stored bottom-up.
#include <algorithm>
#include <cstring>

#include "image/PxImage.h"

// Crops, pads and thumbnails an image by building a new target with MakeLike, filling it row by
// row and passing it to HandOver along with the destination. Callers give rectangles with rows
// counted from the top, but rows are stored bottom-up, so each method converts: Crop starts at
// stored row h - max(top, bottom), and Expand puts the source just above the bottom margin. 24-
// and 8-bit rows are copied with memcpy, and other depths go pixel by pixel through palette
// indices. Thumbnail chains the other two: it shrinks a copy to fit the box, then pads it centred.
bool PxImage::Crop(const PxRect& rect, PxImage* destination)
{
    return Crop(rect.left, rect.top, rect.right, rect.bottom, destination);
}

bool PxImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, PxImage* destination)
{
    if (!m_block)
        return false;
    const int32_t w = m_head.width, h = m_head.height;
    // Clamping cuts edges that lie outside the picture to its border, and the min/max below let
    // the edges come in either order.
    left = std::clamp(left, 0, w);
    right = std::clamp(right, 0, w);
    top = std::clamp(top, 0, h);
    bottom = std::clamp(bottom, 0, h);
    if (left == right || top == bottom)
        return false;
    const int32_t x0 = std::min(left, right), cw = std::max(left, right) - x0;
    // With h = 100, top = 10 and bottom = 30, y0 = 70 and ch = 20, so stored rows 70..89 are
    // picture rows 10..29 counted from the top.
    const int32_t y0 = h - std::max(top, bottom), ch = std::max(top, bottom) - std::min(top, bottom);
    PxImage target(0);
    if (!MakeLike(target, cw, ch, m_head.bitCount))
        return false;
    target.ResetSelectionBox();
    for (int32_t y = 0; y < ch; ++y) {
        const uint8_t* in = GetRow(y0 + y);
        uint8_t* out = target.GetRow(y);
        switch (m_head.bitCount) {
        case 24:
            memcpy(out, in + 3 * size_t(x0), 3 * size_t(cw));
            break;
        case 8:
            memcpy(out, in + x0, size_t(cw));
            break;
        default:
            for (int32_t x = 0; x < cw; ++x)
                target.SetPixelIndexUnchecked(x, y, GetPixelIndexUnchecked(x0 + x, y0 + y));
            break;
        }
    }
    if (m_alpha) {
        if (!target.AlphaCreate()) {
            SetLastError("PxImage::Crop can't allocate memory");
            return false;
        }
        // The alpha plane has one byte per pixel and no row padding, so the source offset is (y0 +
        // y) * w + x0 and the target's row stride is cw.
        for (int32_t y = 0; y < ch; ++y)
            memcpy(target.m_alpha + uint64_t(y) * uint32_t(cw), m_alpha + uint64_t(y0 + y) * uint32_t(w) + uint32_t(x0),
                   size_t(cw));
    }
    return HandOver(target, destination);
}

bool PxImage::Expand(int32_t left, int32_t top, int32_t right, int32_t bottom, RGBQuad colour, PxImage* destination)
{
    if (!m_block || left < 0 || top < 0 || right < 0 || bottom < 0)
        return false;
    const int32_t w = m_head.width, h = m_head.height;
    // The sums are done in 64 bits so that large margins can't overflow before the limit check.
    const int64_t nw64 = int64_t(w) + left + right, nh64 = int64_t(h) + top + bottom;
    if (nw64 > INT32_MAX || nh64 > INT32_MAX)
        return RefuseSize(nw64, nh64, PixelLimit(0, m_head.bitCount));
    const int32_t nw = int32_t(nw64), nh = int32_t(nh64);
    PxImage target(0);
    if (!MakeLike(target, nw, nh, m_head.bitCount))
        return false;
    target.ResetSelectionBox();
    // Only the palette depths use this index; the 24-bit case writes the colour bytes directly.
    const uint8_t index = target.GetNearestIndex(colour);
    switch (m_head.bitCount) {
    case 24:
        for (int32_t y = 0; y < nh; ++y) {
            uint8_t* out = target.GetRow(y);
            for (int32_t x = 0; x < nw; ++x, out += 3) {
                out[0] = colour.blue;
                out[1] = colour.green;
                out[2] = colour.red;
            }
        }
        // Once the border colour is in every pixel, 24-bit falls into the shared row copy with
        // bytes = 3.
        [[fallthrough]];
    case 8: {
        if (m_head.bitCount == 8)
            memset(target.GetBits(), index, target.m_head.sizeImage);
        const size_t bytes = m_head.bitCount / 8;
        for (int32_t y = 0; y < h; ++y)
            memcpy(target.GetRow(bottom + y) + bytes * size_t(left), GetRow(y), bytes * size_t(w));
        break;
    }
    default:
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x) {
                const bool inside = x >= left && x < left + w && y >= bottom && y < bottom + h;
                target.SetPixelIndexUnchecked(x, y, inside ? GetPixelIndexUnchecked(x - left, y - bottom) : index);
            }
        break;
    }
    if (m_selection) {
        if (!target.SelectionCreate()) {
            SetLastError("PxImage::Expand can't allocate memory");
            return false;
        }
        for (int32_t y = 0; y < h; ++y)
            memcpy(target.m_selection + uint64_t(bottom + y) * uint32_t(nw) + uint32_t(left),
                   m_selection + uint64_t(y) * uint32_t(w), size_t(w));
        const PxRect& box = m_info.selectionBox;
        // The box is shifted by left and bottom, so its vertical coordinates are in stored,
        // bottom-up rows.
        target.m_info.selectionBox = PxRect{box.left + left, box.top + bottom, box.right + left, box.bottom + bottom};
    }
    return HandOver(target, destination);
}

bool PxImage::ExpandCentred(int32_t newWidth, int32_t newHeight, RGBQuad colour, PxImage* destination)
{
    if (!m_block || newWidth < m_head.width || newHeight < m_head.height)
        return false;
    // The odd pixel goes to the right or bottom: widening 10 to 15 gives left = 2 and right = 3.
    const int32_t left = int32_t((int64_t(newWidth) - m_head.width) / 2);
    const int32_t top = int32_t((int64_t(newHeight) - m_head.height) / 2);
    return Expand(left, top, newWidth - m_head.width - left, newHeight - m_head.height - top, colour, destination);
}

bool PxImage::Thumbnail(int32_t newWidth, int32_t newHeight, RGBQuad colour, PxImage* destination)
{
    if (!m_block || newWidth <= 0 || newHeight <= 0)
        return false;
    const int32_t w = m_head.width, h = m_head.height;
    PxImage copy(*this, true, true, true);
    if (!copy.IsValid()) {
        SetLastError(copy.GetLastError());
        return false;
    }
    copy.FollowControlsOf(this);
    if (w > newWidth || h > newHeight) {
        // For a 400x200 image in a 100x100 box, 100/100 * 200 = 200 is not above 400, so width
        // limits and g = 0.25, giving 100x50.
        const float g = float(newWidth) / float(newHeight) * float(h) > float(w) ? float(newHeight) / float(h)
                                                                                 : float(newWidth) / float(w);
        // Truncation rounds down, and the max keeps a very thin image from reaching zero rows or
        // columns.
        const int32_t tw = std::max(int32_t(float(w) * g), 1), th = std::max(int32_t(float(h) * g), 1);
        if (!copy.Resample(tw, th, 0, nullptr)) {
            SetLastError(copy.GetLastError());
            return false;
        }
    }
    // Images that are already smaller are padded, never enlarged, and the padding is skipped when
    // the size already matches the box.
    if (copy.GetWidth() <= newWidth && copy.GetHeight() <= newHeight &&
        (copy.GetWidth() != newWidth || copy.GetHeight() != newHeight) &&
        !copy.ExpandCentred(newWidth, newHeight, colour, nullptr)) {
        SetLastError(copy.GetLastError());
        return false;
    }
    // The link set up before resampling is cleared before the copy is handed over.
    copy.FollowControlsOf(nullptr);
    return HandOver(copy, destination);
}
