// Changing an image's width and height with the three fixed modes of Resample; Resample2 with
// any interpolation is in PxImageResample2.cpp, the integer box reduction QIShrink in
// PxImageShrink.cpp. Each builds the result apart and hands it over only when it is complete.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "image/PxImage.h"
#include "image/PxSampling.h"

#include "image/PxResize.h"

using namespace pxsampling;
using namespace pxresize;

namespace {

// ---- Resample's fixed modes ----

bool ResampleNearest(PxImage& source, PxImage& target, float xScale, float yScale)
{
    const int32_t nw = target.GetWidth(), nh = target.GetHeight();
    const bool palette = source.IsIndexed();
    for (int32_t y = 0; y < nh; ++y) {
        if (Cancelled(source, y, nh))
            return false;
        const int32_t sy = std::min(int32_t(float(y) * yScale), source.GetHeight() - 1);
        for (int32_t x = 0; x < nw; ++x) {
            const int32_t sx = std::min(int32_t(float(x) * xScale), source.GetWidth() - 1);
            // Palette images keep the index: the colour is the same, and a palette holding one
            // colour twice keeps the entry the picture used.
            if (palette)
                target.SetPixelIndexUnchecked(x, y, source.GetPixelIndexUnchecked(sx, sy));
            else
                target.SetPixelColorUnchecked(x, y, source.GetPixelColorUnchecked(sx, sy, true));
        }
    }
    return true;
}

// Runs over the target's rows (false when cancelled), writing each pixel's colour: bytes at 24
// bits, the nearest entry (with a one-colour cache a row) in palettes.
template <class ColourAt>
bool EachTargetPixel(PxImage& source, PxImage& target, ColourAt colourAt)
{
    const int32_t nw = target.GetWidth(), nh = target.GetHeight();
    for (int32_t y = 0; y < nh; ++y) {
        if (Cancelled(source, y, nh))
            return false;
        PxNearestCache cache;
        for (int32_t x = 0; x < nw; ++x) {
            const RGBQuad c = colourAt(x, y);
            if (target.IsIndexed())
                target.SetPixelIndexUnchecked(x, y, target.GetNearestIndex(c, cache));
            else
                target.SetPixelColorUnchecked(x, y, c);
        }
    }
    return true;
}

bool ResampleBSpline(PxImage& source, PxImage& target, float xScale, float yScale)
{
    const int32_t w = source.GetWidth(), h = source.GetHeight();
    return EachTargetPixel(source, target, [&](int32_t x, int32_t y) {
        const float fy = float(y) * yScale - 0.5f;
        const float iyf = std::floor(fy), dy = fy - iyf;
        const int32_t iy = int32_t(iyf);
        const float fx = float(x) * xScale - 0.5f;
        const float ixf = std::floor(fx), dx = fx - ixf;
        const int32_t ix = int32_t(ixf);
        float sb = 0, sg = 0, sr = 0;
        for (int32_t m = -1; m <= 2; ++m) {
            const float wy = PxImage::KernelBSpline(float(m) - dy);
            const int32_t row = std::clamp(iy + m, 0, h - 1);
            for (int32_t n = -1; n <= 2; ++n) {
                const float wxy = PxImage::KernelBSpline(dx - float(n)) * wy;
                const RGBQuad c = source.GetPixelColorUnchecked(std::clamp(ix + n, 0, w - 1), row, false);
                sb += wxy * float(c.blue);
                sg += wxy * float(c.green);
                sr += wxy * float(c.red);
            }
        }
        return RGBQuad{ClampTruncate(sb), ClampTruncate(sg), ClampTruncate(sr), 0};
    });
}

bool ResampleBilinear(PxImage& source, PxImage& target, float xScale, float yScale)
{
    const int32_t w = source.GetWidth(), h = source.GetHeight();
    return EachTargetPixel(source, target, [&](int32_t x, int32_t y) {
        const float fy = float(y) * yScale;
        const int32_t y0 = std::min(int32_t(fy), h - 1), y1 = std::min(y0 + 1, h - 1);
        const float v = fy - float(y0);
        const float fx = float(x) * xScale;
        const int32_t x0 = std::min(int32_t(fx), w - 1), x1 = std::min(x0 + 1, w - 1);
        const float u = fx - float(x0);
        const RGBQuad c00 = source.GetPixelColorUnchecked(x0, y0, false);
        const RGBQuad c01 = source.GetPixelColorUnchecked(x0, y1, false);
        const RGBQuad c10 = source.GetPixelColorUnchecked(x1, y0, false);
        const RGBQuad c11 = source.GetPixelColorUnchecked(x1, y1, false);
        const auto mix = [&](uint8_t RGBQuad::*ch) {
            const float a = float(c00.*ch) + float(int(c01.*ch) - int(c00.*ch)) * v;
            const float b = float(c10.*ch) + float(int(c11.*ch) - int(c10.*ch)) * v;
            return uint8_t(int32_t(a + (b - a) * u) & 0xFF);
        };
        return RGBQuad{mix(&RGBQuad::blue), mix(&RGBQuad::green), mix(&RGBQuad::red), 0};
    });
}

// The box average in fixed point (weights in thousandths) for shrinking 24-bit images: each
// source row is added to the target row it lies in, or split between two. Each target pixel is
// its weighted sum over the weights it really got, rounded: the truncated thousandths of the
// splits do not add up to the nominal 1000 x xScale x yScale, and dividing by that would darken
// a uniform picture by one level here and there. Sums are 64-bit, so that no size the image
// allows can overflow them.
bool ResampleBox(PxImage& source, PxImage& target, float xScale, float yScale)
{
    const int32_t w = source.GetWidth(), h = source.GetHeight(), nw = target.GetWidth(), nh = target.GetHeight();
    // Blue, green, red and the weight, per target column (one spare past the last).
    std::vector<int64_t> current(4 * (size_t(nw) + 1), 0), next(4 * (size_t(nw) + 1), 0);
    int32_t row = 0;
    const auto write = [&](int32_t col, const int64_t* acc) {
        if (col >= nw || row >= nh)
            return;
        uint8_t* p = target.GetRow(row) + 3 * size_t(col);
        const int64_t weight = std::max<int64_t>(acc[3], 1);
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(std::min<int64_t>((acc[c] + weight / 2) / weight, 255));
    };
    const auto add = [](int64_t* acc, int64_t weight, const uint8_t* in) {
        acc[0] += weight * in[0];
        acc[1] += weight * in[1];
        acc[2] += weight * in[2];
        acc[3] += weight;
    };
    const auto assign = [](int64_t* acc, int64_t weight, const uint8_t* in) {
        acc[0] = weight * in[0];
        acc[1] = weight * in[1];
        acc[2] = weight * in[2];
        acc[3] = weight;
    };
    float vb = yScale - 1;
    for (int32_t j = 0; j < h; ++j) {
        if (Cancelled(source, j, h))
            return false;
        const uint8_t* in = source.GetRow(j);
        float hb = xScale - 1;
        int32_t col = 0;
        if (vb > float(j)) {
            for (int32_t k = 0; k < w; ++k, in += 3) {
                int64_t* acc = &current[4 * size_t(col)];
                if (hb > float(k)) {
                    add(acc, 1000, in);
                    continue;
                }
                const int64_t i = int64_t((float(k) - hb) * 1000);
                add(acc, 1000 - i, in);
                add(acc + 4, i, in);
                col = std::min(col + 1, nw);
                hb += xScale;
            }
            continue;
        }
        const int64_t ac = int64_t((float(j) - vb) * 1000);
        int32_t written = -1;
        for (int32_t k = 0; k < w; ++k, in += 3) {
            int64_t* acc = &current[4 * size_t(col)];
            int64_t* low = &next[4 * size_t(col)];
            if (hb > float(k)) {
                add(acc, 1000 * (1000 - ac) / 1000, in);
                add(low, 1000 * ac / 1000, in);
                continue;
            }
            const int64_t m = int64_t((float(k) - hb) * 1000);
            add(acc, (1000 - m) * (1000 - ac) / 1000, in);
            add(low, (1000 - m) * ac / 1000, in);
            write(col, acc);
            written = col;
            add(acc + 4, m * (1000 - ac) / 1000, in);
            assign(low + 4, m * ac / 1000, in);
            col = std::min(col + 1, nw);
            hb += xScale;
        }
        if (written < col)
            write(col, &current[4 * size_t(col)]);
        // The split row's lower share starts the next target row; the row before it is
        // reused for the one after, its first column cleared (the others are assigned).
        std::swap(current, next);
        std::fill(next.begin(), next.begin() + 4, 0);
        ++row;
        vb += yScale;
    }
    if (row < nh)
        for (int32_t col = 0; col < nw; ++col)
            write(col, &current[4 * size_t(col)]);
    return true;
}

} // namespace

void pxresize::NearestAlpha(const uint8_t* from, int32_t w, int32_t h, uint8_t* to, int32_t newWidth, int32_t newHeight,
                            float xScale, float yScale)
{
    for (int32_t y = 0; y < newHeight; ++y) {
        const int32_t sy = std::min(int32_t(float(y) * yScale), h - 1);
        for (int32_t x = 0; x < newWidth; ++x)
            to[uint64_t(y) * uint32_t(newWidth) + uint32_t(x)] =
                from[uint64_t(sy) * uint32_t(w) + uint32_t(std::min(int32_t(float(x) * xScale), w - 1))];
    }
}

// What every resize starts with: an image of the same size is only copied (into the
// destination, when there is one; sameSize says so), otherwise the target is made at the new
// size and depth with this image's palette. False when the target cannot be made.
bool PxImage::StartResize(int32_t newWidth, int32_t newHeight, uint32_t bpp, PxImage& target, PxImage* destination,
                          bool& sameSize)
{
    sameSize = newWidth == m_head.width && newHeight == m_head.height;
    if (sameSize) {
        if (destination)
            destination->CopyFrom(*this, true, true, true);
        return true;
    }
    return MakeLike(target, newWidth, newHeight, bpp);
}

bool PxImage::Resample(int32_t newWidth, int32_t newHeight, int32_t mode, PxImage* destination)
{
    if (!m_block || newWidth <= 0 || newHeight <= 0)
        return false;
    const int32_t w = m_head.width, h = m_head.height;
    PxImage target(0);
    bool sameSize;
    if (!StartResize(newWidth, newHeight, m_head.bitCount, target, destination, sameSize) || sameSize)
        return sameSize;
    const float xScale = float(w) / float(newWidth), yScale = float(h) / float(newHeight);
    bool done;
    if (mode == 1)
        done = ResampleNearest(*this, target, xScale, yScale);
    else if (mode == 2)
        done = ResampleBSpline(*this, target, xScale, yScale);
    else if (newWidth < w && newHeight < h && m_head.bitCount == 24)
        done = ResampleBox(*this, target, xScale, yScale);
    else
        done = ResampleBilinear(*this, target, xScale, yScale);
    if (!done) {
        SetLastError("Cancelled");
        return false;
    }
    if (m_alpha) {
        if (mode == 1) {
            if (!target.AlphaCreate()) {
                SetLastError("PxImage::Resample can't allocate memory");
                return false;
            }
            NearestAlpha(m_alpha, w, h, target.m_alpha, newWidth, newHeight, xScale, yScale);
        } else {
            // The plane as a grey picture, resampled the same way.
            PxImage plane(0);
            if (!AlphaSplit(&plane))
                return false;
            plane.FollowControlsOf(this);
            if (!plane.Resample(newWidth, newHeight, mode, nullptr) || !target.AlphaSetFromGray(plane)) {
                SetLastError(GetEscape() ? "Cancelled" : "PxImage::Resample can't allocate memory");
                return false;
            }
        }
    }
    return HandOver(target, destination);
}
