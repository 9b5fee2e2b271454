// Changing an image's width and height: the three fixed modes of Resample, Resample2 with any
// interpolation and its rows on several threads, and the integer box reduction QIShrink.
// Each builds the result apart and hands it over only when it is complete.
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

using namespace pxsampling;

namespace {

// Tables and scratch rows larger than this fall back to the point-by-point road.
constexpr uint64_t kTableLimit = 256ull << 20;

bool Cancelled(PxImage& image, int32_t row, int32_t rows)
{
    image.SetProgress(int32_t(int64_t(row) * 100 / rows));
    return image.GetEscape() != 0;
}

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

// ---- Resample2's workers ----

// Runs the rows on up to `workers` threads, the caller's included, each thread taking the next
// row from one shared counter. Each thread makes its own row function (with its own scratch
// rows). A thread that cannot be started leaves its rows to the others. False when the image
// was cancelled or a worker ran out of memory.
bool RunRows(PxImage& source, int32_t rows, int32_t workers,
             const std::function<std::function<void(int32_t)>()>& makeRowFunction, bool& outOfMemory)
{
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&]() noexcept {
        try {
            const std::function<void(int32_t)> rowFunction = makeRowFunction();
            for (;;) {
                const int32_t row = next.fetch_add(1, std::memory_order_relaxed);
                if (row >= rows || failed.load(std::memory_order_relaxed) || Cancelled(source, row, rows))
                    break;
                rowFunction(row);
            }
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(size_t(std::max(workers - 1, 0)));
        for (int32_t i = 1; i < workers; ++i)
            threads.emplace_back(work);
    } catch (...) {
        // No more threads to be had (or no room to keep one): the ones running and this one
        // share the rows.
    }
    work();
    for (std::thread& t : threads)
        t.join();
    outOfMemory = failed;
    return !failed && !source.GetEscape();
}

// ---- Resample2 ----

// What every row of one Resample2 reads: the two images, the method, and the source's bytes.
struct Resample2Plan {
    Resample2Plan(const PxImage& from, PxImage& to, PxImage::InterpolationMethod interpolation,
                  PxImage::OverflowMethod outside, bool disableAveraging, const uint8_t* fromAlpha, uint8_t* toAlpha)
        : source(from), target(to), method(interpolation), overflow(outside),
          xScale(float(from.GetWidth()) / float(to.GetWidth())),
          yScale(float(from.GetHeight()) / float(to.GetHeight())), w(from.GetWidth()), h(from.GetHeight()),
          newWidth(to.GetWidth()), nw(uint32_t(to.GetWidth())), taps(Taps(method)),
          enlarging((xScale <= 1 && yScale <= 1) || disableAveraging), palette(from.IsIndexed()),
          remap(overflow == PxImage::OverflowWrap || overflow == PxImage::OverflowRepeat ||
                overflow == PxImage::OverflowMirror),
          bits(from.GetBits()), stride(from.GetRowSize()), alpha(fromAlpha), targetAlpha(toAlpha)
    {
    }

    const PxImage& source;
    PxImage& target;
    const PxImage::InterpolationMethod method;
    const PxImage::OverflowMethod overflow;
    const float xScale, yScale;
    // The source's size.
    const int32_t w, h;
    const int32_t newWidth;
    const uint32_t nw;
    const int32_t taps;
    const bool enlarging;
    const bool palette;
    // With wrap, repeat and mirror every pixel a kernel reaches outside is some pixel inside:
    // the columns and rows it stands for are looked up, and the edges take the table road too.
    const bool remap;
    const uint8_t* const bits;
    const uint32_t stride;
    const uint8_t* const alpha;
    uint8_t* const targetAlpha;

    float SourceX(int32_t x) const { return (float(x) + 0.5f) * xScale - 0.5f; }
    float SourceY(int32_t y) const { return (float(y) + 0.5f) * yScale - 0.5f; }
    // Target pixel (x, a row at source row sy) through the point sampler.
    RGBQuad Sample(int32_t x, float sy) const
    {
        return enlarging ? source.SampleInterpolated(SourceX(x), sy, method, overflow, nullptr)
                         : source.SampleArea(SourceX(x), sy, xScale, yScale, method, overflow, nullptr);
    }
    int32_t MapColumn(int32_t c) const
    {
        int32_t y0 = 0;
        source.ApplyOverflow(c, y0, overflow);
        return c;
    }
    int32_t MapRow(int32_t r) const
    {
        int32_t x0 = 0;
        source.ApplyOverflow(x0, r, overflow);
        return r;
    }
};

// A row one colour at a time, each through the point sampler: palettes, alpha planes and
// whatever the column table does not cover.
void PointRow(const Resample2Plan& p, int32_t y)
{
    PxNearestCache cache;
    const float sy = p.SourceY(y);
    for (int32_t x = 0; x < p.newWidth; ++x) {
        const RGBQuad c = p.Sample(x, sy);
        if (p.palette) {
            p.target.SetPixelIndexUnchecked(x, y, p.target.GetNearestIndex(c, cache));
        } else {
            uint8_t* out = p.target.GetBits() + uint64_t(y) * p.target.GetRowSize() + 3 * uint64_t(x);
            out[0] = c.blue;
            out[1] = c.green;
            out[2] = c.red;
        }
        if (p.targetAlpha)
            p.targetAlpha[uint64_t(y) * p.nw + uint32_t(x)] = c.alpha;
    }
}

// What each target column reads, worked out once: its first source column and whether all it
// reads lies inside, and then the bilinear fraction, the kernel weights (and, where the
// overflow brings the columns outside back in, the columns they stand for), or the averaged
// span and its total weight.
struct ColumnTable {
    std::vector<int32_t> first;
    std::vector<uint8_t> inside;
    std::vector<int32_t> fraction;
    std::vector<float> weights;
    std::vector<int32_t> index;
    std::vector<AreaSpan> spans;
    std::vector<double> sums;
};

ColumnTable MakeColumnTable(const Resample2Plan& p)
{
    const uint32_t nw = p.nw;
    const int32_t w = p.w, taps = p.taps;
    ColumnTable t;
    t.first.resize(nw);
    t.inside.resize(nw);
    if (!p.enlarging) {
        t.spans.resize(nw);
        t.sums.resize(nw);
    } else if (p.method == PxImage::InterpBilinear) {
        t.fraction.resize(nw);
    } else if (p.method != PxImage::InterpNearest) {
        t.weights.resize(size_t(nw) * size_t(taps));
    }
    for (uint32_t x = 0; x < nw; ++x) {
        const float sx = p.SourceX(int32_t(x));
        if (!p.enlarging) {
            const AreaSpan s = MakeAreaSpan(sx, p.xScale, w);
            t.spans[x] = s;
            t.inside[x] = s.first >= 0 && s.last < w && s.first <= s.last;
            double k = 0;
            for (int32_t i = s.first; i <= s.last; ++i)
                k += s.Weight(i);
            t.sums[x] = k;
            continue;
        }
        if (p.method == PxImage::InterpNearest) {
            t.first[x] = NearestPixel(sx);
            t.inside[x] = t.first[x] >= 0 && t.first[x] < w;
            continue;
        }
        const float fx = std::floor(sx);
        const int32_t first = int32_t(fx) - Before(p.method);
        t.first[x] = first;
        t.inside[x] = first >= 0 && first + taps - 1 < w;
        if (p.method == PxImage::InterpBilinear) {
            t.fraction[x] = Fraction256(sx, fx);
            continue;
        }
        for (int32_t k = 0; k < taps; ++k)
            t.weights[size_t(x) * size_t(taps) + size_t(k)] = PxImage::Kernel(p.method, float(first + k) - sx);
        if (p.remap && !t.inside[x]) {
            if (t.index.empty())
                t.index.assign(size_t(nw) * size_t(taps), 0);
            for (int32_t k = 0; k < taps; ++k)
                t.index[size_t(x) * size_t(taps) + size_t(k)] = p.MapColumn(first + k);
        }
    }
    return t;
}

// Per worker: the weighted sums of one target row's source rows, column by column.
struct Scratch {
    std::vector<PxFloat4> sums;
    std::vector<double> areaSums;
    // Source rows as vectors, a ring of as many as a target row reads.
    std::vector<PxFloat4> rows;
    std::vector<int32_t> rowOf;

    explicit Scratch(const Resample2Plan& p)
    {
        if (p.enlarging) {
            sums.resize(size_t(p.w));
            rows.resize(size_t(p.w) * size_t(p.taps));
            rowOf.assign(size_t(p.taps), -1);
        } else {
            areaSums.resize(3 * size_t(p.w));
        }
    }

    const PxFloat4* SourceRow(int32_t row, const uint8_t* bits, uint32_t stride, const uint8_t* alpha, int32_t w)
    {
        const size_t slot = size_t(row) % rowOf.size();
        PxFloat4* out = rows.data() + slot * size_t(w);
        if (rowOf[slot] == row)
            return out;
        rowOf[slot] = row;
        const uint8_t* in = bits + uint64_t(row) * stride;
        const uint8_t* a = alpha ? alpha + uint64_t(row) * uint32_t(w) : nullptr;
        for (int32_t k = 0; k < w; ++k, in += 3)
            out[k] = PxFloat4{float(in[0]), float(in[1]), float(in[2]), a ? float(a[k]) : 0.0f};
        return out;
    }
};

// One target row of the table road: where it writes, and the source row it stands on. The row
// kernels below read the tables through locals, since byte stores may alias anything and the
// loops would otherwise fetch them again after every byte they write.
struct TargetRow {
    uint8_t* out;
    uint8_t* outAlpha;
    float sy;

    // A pixel the tables do not cover, through the point sampler.
    void FallBack(const Resample2Plan& p, int32_t x) const
    {
        const RGBQuad c = p.Sample(x, sy);
        out[3 * x] = c.blue;
        out[3 * x + 1] = c.green;
        out[3 * x + 2] = c.red;
        if (outAlpha)
            outAlpha[x] = c.alpha;
    }
    void FallBackAll(const Resample2Plan& p) const
    {
        for (int32_t x = 0; x < p.newWidth; ++x)
            FallBack(p, x);
    }
};

// Averaging: the source rows of the area weighed into one sum a source column, then each target
// column's span of those.
void AreaRow(const Resample2Plan& p, const ColumnTable& t, const TargetRow& r, Scratch& scratch)
{
    const uint8_t* const colInside = t.inside.data();
    const AreaSpan* const colSpans = t.spans.data();
    const double* const colSums = t.sums.data();
    const uint8_t* const bits = p.bits;
    const uint32_t stride = p.stride, nw = p.nw;
    uint8_t* const out = r.out;
    const AreaSpan s = MakeAreaSpan(r.sy, p.yScale, p.h);
    if (!(s.first >= 0 && s.last < p.h && s.first <= s.last)) {
        r.FallBackAll(p);
        return;
    }
    double ky = 0;
    for (int32_t j = s.first; j <= s.last; ++j)
        ky += s.Weight(j);
    double* cs = scratch.areaSums.data();
    const size_t n = 3 * size_t(p.w);
    std::fill(cs, cs + n, 0.0);
    for (int32_t j = s.first; j <= s.last; ++j) {
        const uint8_t* in = bits + uint64_t(j) * stride;
        const double wj = s.Weight(j);
        for (size_t k = 0; k < n; ++k)
            cs[k] += wj * in[k];
    }
    for (uint32_t x = 0; x < nw; ++x) {
        if (!colInside[x]) {
            r.FallBack(p, int32_t(x));
            continue;
        }
        const AreaSpan& c = colSpans[x];
        double sb = 0, sg = 0, sr = 0;
        for (int32_t i = c.first; i <= c.last; ++i) {
            const double wi = c.Weight(i);
            const double* q = cs + 3 * size_t(i);
            sb += wi * q[0];
            sg += wi * q[1];
            sr += wi * q[2];
        }
        const double k = colSums[x] * ky;
        out[3 * x] = ClampRound(sb / k);
        out[3 * x + 1] = ClampRound(sg / k);
        out[3 * x + 2] = ClampRound(sr / k);
    }
}

void NearestRow(const Resample2Plan& p, const ColumnTable& t, const TargetRow& r)
{
    const int32_t* const colFirst = t.first.data();
    const uint8_t* const colInside = t.inside.data();
    const uint8_t* const bits = p.bits;
    const uint8_t* const alphaPlane = p.alpha;
    const uint32_t stride = p.stride, nw = p.nw;
    const int32_t w = p.w;
    uint8_t* const out = r.out;
    uint8_t* const outAlpha = r.outAlpha;
    const int32_t iy = NearestPixel(r.sy);
    const bool rowInside = iy >= 0 && iy < p.h;
    for (uint32_t x = 0; x < nw; ++x) {
        if (!rowInside || !colInside[x]) {
            r.FallBack(p, int32_t(x));
            continue;
        }
        const uint8_t* q = bits + uint64_t(iy) * stride + 3 * uint64_t(colFirst[x]);
        out[3 * x] = q[0];
        out[3 * x + 1] = q[1];
        out[3 * x + 2] = q[2];
        if (outAlpha)
            outAlpha[x] = alphaPlane[uint64_t(iy) * uint32_t(w) + uint32_t(colFirst[x])];
    }
}

#ifdef __SSE2__
// Left and right pixel side by side as 16-bit pairs (blue, blue, green, green, red, red), each
// pair weighed in one multiply-add: the same integer sums as the plain blend. The right pixel
// is read from 2 bytes on, so no load passes the row's last byte. The pixel's three bytes and
// one more (the next pixel's, or nothing) in the low 32 bits.
inline uint32_t BilinearPixelSse2(const uint8_t* r0, const uint8_t* r1, const Bilinear256& blend)
{
    const __m128i zero = _mm_setzero_si128();
    const auto pairs = [&](const uint8_t* q) {
        uint32_t left, right;
        memcpy(&left, q, 4);
        memcpy(&right, q + 2, 4);
        return _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(left)), _mm_cvtsi32_si128(int(right >> 8))),
                                 zero);
    };
    const __m128i upper = _mm_set1_epi32(int(blend.w00 | blend.w10 << 16));
    const __m128i lower = _mm_set1_epi32(int(blend.w01 | blend.w11 << 16));
    const __m128i sum =
        _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs(r0), upper), _mm_madd_epi16(pairs(r1), lower)), 8);
    const __m128i narrow = _mm_packs_epi32(sum, sum);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(narrow, narrow)));
}
#endif

void BilinearRow(const Resample2Plan& p, const ColumnTable& t, const TargetRow& r, int32_t firstRow, float fy)
{
    const int32_t* const colFirst = t.first.data();
    const uint8_t* const colInside = t.inside.data();
    const int32_t* const colFraction = t.fraction.data();
    const uint8_t* const alphaPlane = p.alpha;
    const uint32_t stride = p.stride, nw = p.nw;
    const int32_t w = p.w;
    uint8_t* const out = r.out;
    uint8_t* const outAlpha = r.outAlpha;
    const int32_t b = Fraction256(r.sy, fy);
    const uint8_t* r0 = p.bits + uint64_t(firstRow) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* a0 = alphaPlane ? alphaPlane + uint64_t(firstRow) * uint32_t(w) : nullptr;
    const uint8_t* a1 = a0 ? a0 + uint32_t(w) : nullptr;
    for (uint32_t x = 0; x < nw; ++x) {
        if (!colInside[x]) {
            r.FallBack(p, int32_t(x));
            continue;
        }
        const Bilinear256 blend(colFraction[x], b);
        const size_t i = 3 * size_t(colFirst[x]);
#ifdef __SSE2__
        if (!outAlpha) {
            const uint32_t bytes = BilinearPixelSse2(r0 + i, r1 + i, blend);
            // Four bytes where the next pixel overwrites the fourth; three at the row's end.
            if (x + 1 < nw)
                memcpy(out + 3 * size_t(x), &bytes, 4);
            else
                memcpy(out + 3 * size_t(x), &bytes, 3);
            continue;
        }
#endif
        out[3 * x] = blend(r0[i], r0[i + 3], r1[i], r1[i + 3]);
        out[3 * x + 1] = blend(r0[i + 1], r0[i + 4], r1[i + 1], r1[i + 4]);
        out[3 * x + 2] = blend(r0[i + 2], r0[i + 5], r1[i + 2], r1[i + 5]);
        if (outAlpha) {
            const size_t k = size_t(colFirst[x]);
            outAlpha[x] = blend(a0[k], a0[k + 1], a1[k], a1[k + 1]);
        }
    }
}

// The kernels of four or twelve taps. Each source column's rows first, for the whole row at
// once, blue, green, red and alpha in the four lanes of one vector: each lane takes the point
// sampler's steps. The source rows as vectors are kept for the next target rows, which mostly
// read the same ones.
void KernelRow(const Resample2Plan& p, const ColumnTable& t, const TargetRow& r, int32_t firstRow, bool rowInside,
               Scratch& scratch)
{
    const int32_t* const colFirst = t.first.data();
    const uint8_t* const colInside = t.inside.data();
    const float* const colWeights = t.weights.data();
    const int32_t* const colIndex = t.index.data();
    const int32_t taps = p.taps, w = p.w;
    const uint32_t nw = p.nw;
    const bool remap = p.remap;
    uint8_t* const out = r.out;
    uint8_t* const outAlpha = r.outAlpha;
    float wy[12];
    for (int32_t k = 0; k < taps; ++k)
        wy[k] = PxImage::Kernel(p.method, float(firstRow + k) - r.sy);
    PxFloat4* cs = scratch.sums.data();
    std::fill(cs, cs + w, PxFloat4{0, 0, 0, 0});
    for (int32_t j = 0; j < taps; ++j) {
        const int32_t row = rowInside ? firstRow + j : p.MapRow(firstRow + j);
        const PxFloat4* in = scratch.SourceRow(row, p.bits, p.stride, p.alpha, w);
        const PxFloat4 wj = {wy[j], wy[j], wy[j], wy[j]};
        for (int32_t k = 0; k < w; ++k)
            cs[k] += wj * in[k];
    }
    const auto store = [&](uint32_t x, PxFloat4 sum) {
        const PxFloat4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255};
        sum = sum > top ? top : sum;
        sum = sum > zero ? sum : zero;
        const PxInt4 bytes = __builtin_convertvector(sum, PxInt4);
        out[3 * x] = uint8_t(bytes[0]);
        out[3 * x + 1] = uint8_t(bytes[1]);
        out[3 * x + 2] = uint8_t(bytes[2]);
        if (outAlpha)
            outAlpha[x] = uint8_t(bytes[3]);
    };
    for (uint32_t x = 0; x < nw; ++x) {
        const float* wx = &colWeights[size_t(x) * size_t(taps)];
        if (!colInside[x]) {
            if (!remap) {
                r.FallBack(p, int32_t(x));
                continue;
            }
            const int32_t* index = colIndex + size_t(x) * size_t(taps);
            PxFloat4 sum = {0, 0, 0, 0};
            for (int32_t k = 0; k < taps; ++k)
                sum += PxFloat4{wx[k], wx[k], wx[k], wx[k]} * cs[index[k]];
            store(x, sum);
            continue;
        }
        const PxFloat4* q = cs + colFirst[x];
        PxFloat4 sum = {0, 0, 0, 0};
        if (taps == 4) {
            for (int32_t k = 0; k < 4; ++k)
                sum += PxFloat4{wx[k], wx[k], wx[k], wx[k]} * q[k];
        } else {
            for (int32_t k = 0; k < taps; ++k)
                sum += PxFloat4{wx[k], wx[k], wx[k], wx[k]} * q[k];
        }
        store(x, sum);
    }
}

// One target row from the column table: the rows read pixel bytes straight, in the very order
// the point sampler sums them, so the result is the same to the bit. Points near the edges
// still go through the point sampler.
void TableRow(const Resample2Plan& p, const ColumnTable& t, int32_t y, Scratch& scratch)
{
    const TargetRow r{p.target.GetBits() + uint64_t(y) * p.target.GetRowSize(),
                      p.targetAlpha ? p.targetAlpha + uint64_t(y) * p.nw : nullptr, p.SourceY(y)};
    if (!p.enlarging) {
        AreaRow(p, t, r, scratch);
        return;
    }
    if (p.method == PxImage::InterpNearest) {
        NearestRow(p, t, r);
        return;
    }
    const float fy = std::floor(r.sy);
    const int32_t firstRow = int32_t(fy) - Before(p.method);
    const bool rowInside = firstRow >= 0 && firstRow + p.taps - 1 < p.h;
    if (!rowInside && (p.method == PxImage::InterpBilinear || !p.remap))
        r.FallBackAll(p);
    else if (p.method == PxImage::InterpBilinear)
        BilinearRow(p, t, r, firstRow, fy);
    else
        KernelRow(p, t, r, firstRow, rowInside, scratch);
}

// The alpha plane at the new size, each target pixel taking the source pixel under its corner.
void NearestAlpha(const uint8_t* from, int32_t w, int32_t h, uint8_t* to, int32_t newWidth, int32_t newHeight,
                  float xScale, float yScale)
{
    for (int32_t y = 0; y < newHeight; ++y) {
        const int32_t sy = std::min(int32_t(float(y) * yScale), h - 1);
        for (int32_t x = 0; x < newWidth; ++x)
            to[uint64_t(y) * uint32_t(newWidth) + uint32_t(x)] =
                from[uint64_t(sy) * uint32_t(w) + uint32_t(std::min(int32_t(float(x) * xScale), w - 1))];
    }
}

// acc[i] += rows[0][i] + ... + rows[k - 1][i]: the loop where the fast shrink spends its time,
// which the compiler leaves scalar at the optimisation level we build with. With SSE2, 16-bit
// sums take sixteen bytes a step, and several rows a pass halve the sums' loads and stores.
// With `assign` the sums start from these rows rather than from what acc held.
template <typename Sum, bool assign = false>
void AddRows(Sum* acc, const uint8_t* const* rows, int k, size_t n)
{
    size_t i = 0;
#ifdef __SSE2__
    if constexpr (sizeof(Sum) == 2) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i* a = reinterpret_cast<__m128i*>(acc + i);
            __m128i lo = assign ? zero : _mm_loadu_si128(a), hi = assign ? zero : _mm_loadu_si128(a + 1);
            for (int j = 0; j < k; ++j) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(b, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(b, zero));
            }
            _mm_storeu_si128(a, lo);
            _mm_storeu_si128(a + 1, hi);
        }
    }
#endif
    for (; i < n; ++i) {
        Sum sum = assign ? Sum(0) : acc[i];
        for (int j = 0; j < k; ++j)
            sum = Sum(sum + rows[j][i]);
        acc[i] = sum;
    }
}

#ifdef __SSE2__
// Two target pixels at a time in eight 16-bit lanes, from target column t while both gather
// fewer than 258 source pixels (sums of at most 65535): each lane's sum / count is the high
// half of sum x (2^16 / count), which falls short by at most one, then put right against the
// remainder. Returns the first column not written. Apart from the shrink's other locals, so
// that its own stay in registers.
__attribute__((noinline)) uint32_t GatherPairs(const uint16_t* sums, const uint32_t* colStart, uint32_t t, uint32_t end,
                                               uint32_t nw, uint32_t bandRows, const uint16_t* reciprocal16,
                                               uint8_t* out)
{
    const __m128i one = _mm_set1_epi16(1);
    for (; t + 1 < end; t += 2) {
        const uint32_t from = colStart[t], mid = colStart[t + 1], to = colStart[t + 2];
        const uint32_t c0 = bandRows * (mid - from), c1 = bandRows * (to - mid);
        if (c0 > 257 || c1 > 257)
            break;
        __m128i left = _mm_setzero_si128(), right = _mm_setzero_si128();
        for (const uint16_t* in = sums + 3 * size_t(from), *stop = sums + 3 * size_t(mid); in < stop; in += 3)
            left = _mm_add_epi16(left, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
        for (const uint16_t* in = sums + 3 * size_t(mid), *stop = sums + 3 * size_t(to); in < stop; in += 3)
            right = _mm_add_epi16(right, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
        const __m128i sum = _mm_unpacklo_epi64(left, right);
        const __m128i counts = _mm_unpacklo_epi64(_mm_set1_epi16(short(c0)), _mm_set1_epi16(short(c1)));
        const __m128i scale =
            _mm_unpacklo_epi64(_mm_set1_epi16(short(reciprocal16[c0])), _mm_set1_epi16(short(reciprocal16[c1])));
        __m128i q = _mm_mulhi_epu16(sum, scale);
        const __m128i rest = _mm_sub_epi16(sum, _mm_mullo_epi16(q, counts));
        // rest >= count adds one (the compare gives -1 there).
        q = _mm_sub_epi16(q, _mm_cmpgt_epi16(rest, _mm_sub_epi16(counts, one)));
        const __m128i bytes = _mm_packus_epi16(q, q);
        uint8_t* at = out + 3 * size_t(t);
        // Blue, green, red of the first pixel in bytes 0 to 2, of the second in 4 to 6; the
        // fourth byte of each store is overwritten by the pixel after it.
        const uint64_t both = uint64_t(_mm_cvtsi128_si64(bytes));
        const uint32_t first = uint32_t(both), second = uint32_t(both >> 32);
        memcpy(at, &first, 4);
        if (t + 2 < nw)
            memcpy(at + 3, &second, 4);
        else
            memcpy(at + 3, &second, 3);
    }
    return t;
}
#endif

// ---- QIShrink ----

// Each target column takes the source columns up to the one where the running sum of the new
// width first exceeds the old: target column t is source columns [colStart[t], colStart[t + 1]).
void ShrinkColumns(std::vector<uint32_t>& colStart, int32_t w, int32_t newWidth)
{
    const uint32_t nw = uint32_t(newWidth);
    int64_t running = 0;
    uint32_t col = 0;
    for (int32_t x = 0; x < w; ++x) {
        running += newWidth;
        if (running > w && col + 1 < nw) {
            colStart[++col] = uint32_t(x) + 1;
            running -= w;
        }
    }
    colStart[nw] = uint32_t(w);
}

// The bands of source rows of the target rows, one after the other: each target row takes the
// source rows up to the one where the running sum of the new height reaches the old.
struct ShrinkBands {
    int32_t h, newHeight;
    // The end of the last band.
    int32_t end = 0;
    int64_t running = 0;

    // The first row of the next band, which ends at `end`.
    int32_t Next()
    {
        const int32_t start = end;
        while (end < h) {
            ++end;
            running += newHeight;
            if (running >= h) {
                running -= h;
                break;
            }
        }
        return start;
    }
};

// sum / count, by a multiplication with the rounded-up reciprocal of the count, which is
// exact for sums and counts below 2^32; a division otherwise. The counts take few values.
struct ShrinkDivider {
    uint64_t lastCount = 0;
    unsigned __int128 reciprocal = 0;

    uint8_t operator()(uint64_t sum, uint64_t count)
    {
        if (sum >> 32 || count >> 32)
            return uint8_t(sum / count);
        if (count != lastCount) {
            lastCount = count;
            reciprocal = (~(unsigned __int128)0 >> 64) / count + 1;
        }
        return uint8_t(uint64_t((sum * reciprocal) >> 64));
    }
};

// What the shrink's rows work with: the images, the column table and the sums.
struct ShrinkJob {
    // Source columns per stripe.
    static constexpr uint32_t kStripe = 1u << 20;

    ShrinkJob(PxImage& from, PxImage& to, const uint8_t* fromAlpha, uint8_t* toAlpha)
        : source(from), target(to), w(from.GetWidth()), h(from.GetHeight()), nw(uint32_t(to.GetWidth())),
          palette(from.IsIndexed()), withAlpha(fromAlpha != nullptr), channels(withAlpha ? 4 : 3),
          stripe(std::min<uint32_t>(uint32_t(w), kStripe)), alpha(fromAlpha), targetAlpha(toAlpha)
    {
    }

    PxImage& source;
    PxImage& target;
    const int32_t w, h;
    const uint32_t nw;
    const bool palette, withAlpha;
    const size_t channels;
    const uint32_t stripe;
    const uint8_t* const alpha;
    uint8_t* const targetAlpha;
    std::vector<uint32_t> colStart, rowSums, alphaSums;
    std::vector<uint16_t> narrowSums, narrowAlpha;
    std::vector<uint64_t> sums;
    std::vector<uint8_t> colours;
    ShrinkDivider divide;

    uint32_t ColumnOf(uint32_t x) const
    {
        return uint32_t(std::upper_bound(colStart.begin(), colStart.end(), x) - colStart.begin()) - 1;
    }
};

// ---- the common case ----

// The band's rows [bandStart, bandEnd) summed over source bytes [b0, b0 + bytes) into the 16-bit
// sums, four rows a pass.
void SumBandPiece(const PxImage& source, int32_t bandStart, int32_t bandEnd, size_t b0, size_t bytes,
                  uint16_t* narrowSums)
{
    const uint8_t* rows[4];
    int pending = 0;
    bool first = true;
    for (int32_t row = bandStart; row < bandEnd; ++row) {
        rows[pending++] = source.GetRow(row) + b0;
        if (pending == 4 || row + 1 == bandEnd) {
            if (first)
                AddRows<uint16_t, true>(narrowSums + b0, rows, pending, bytes);
            else
                AddRows(narrowSums + b0, rows, pending, bytes);
            first = false;
            pending = 0;
        }
    }
}

// The count of the last target pixel divided along a row, and what divides by it.
struct RowDivision {
    uint32_t lastCount = 0;
#ifdef __SSE2__
    __m128 reciprocal = _mm_setzero_ps();
#else
    uint64_t inverse = 0;
#endif
};

// Target column t of the common case: its source columns' sums gathered, then divided by the
// count of pixels they hold.
inline void GatherColumn(const uint16_t* narrowSums, const uint32_t* colStart, uint32_t t, uint32_t nw,
                         uint32_t bandRows, RowDivision& d, ShrinkDivider& divide, uint8_t* out)
{
    const uint32_t from = colStart[t], width = colStart[t + 1] - from;
    const uint16_t* in = &narrowSums[3 * size_t(from)];
    const uint32_t count = bandRows * width;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    // Four 16-bit sums a load: blue, green, red, and the next pixel's blue (or the padding),
    // which is never used.
    __m128i lanes = _mm_setzero_si128();
    if (count <= 257) {
        for (uint32_t i = 0; i < width; ++i, in += 3)
            lanes = _mm_add_epi16(lanes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
        lanes = _mm_unpacklo_epi16(lanes, zero);
    } else {
        for (uint32_t i = 0; i < width; ++i, in += 3)
            lanes =
                _mm_add_epi32(lanes, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), zero));
    }
    if (count < 4096) {
        if (count != d.lastCount) {
            d.lastCount = count;
            d.reciprocal = _mm_set1_ps(1.0f / float(count));
        }
        const __m128i q =
            _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(0.5f)), d.reciprocal));
        const __m128i narrow = _mm_packs_epi32(q, q);
        const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(narrow, narrow)));
        // Four bytes where the next pixel overwrites the fourth; three at the row's end.
        if (t + 1 < nw)
            memcpy(out + 3 * size_t(t), &bytes, 4);
        else
            memcpy(out + 3 * size_t(t), &bytes, 3);
        return;
    }
    const uint32_t b = uint32_t(_mm_cvtsi128_si32(lanes));
    const uint32_t g = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 4)));
    const uint32_t r = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
    out[3 * t] = divide(b, count);
    out[3 * t + 1] = divide(g, count);
    out[3 * t + 2] = divide(r, count);
#else
    (void)nw;
    uint32_t b = 0, g = 0, r = 0;
    for (uint32_t i = 0; i < width; ++i, in += 3) {
        b += in[0];
        g += in[1];
        r += in[2];
    }
    if (count >= 4104) {
        out[3 * t] = divide(b, count);
        out[3 * t + 1] = divide(g, count);
        out[3 * t + 2] = divide(r, count);
        return;
    }
    if (count != d.lastCount) {
        d.lastCount = count;
        d.inverse = (uint64_t(1) << 32) / count + 1;
    }
    out[3 * t] = uint8_t((b * d.inverse) >> 32);
    out[3 * t + 1] = uint8_t((g * d.inverse) >> 32);
    out[3 * t + 2] = uint8_t((r * d.inverse) >> 32);
#endif
}

// One target row of the common case from its band of source rows: a piece of target columns at
// a time, its band summed and gathered at once, so that the sums are still in the nearest cache
// when they are gathered.
void FastShrinkRow(ShrinkJob& job, int32_t bandStart, int32_t bandEnd, uint8_t* out, const uint16_t* reciprocal16)
{
    constexpr uint32_t kPiece = 256;
    const uint32_t nw = job.nw, bandRows = uint32_t(bandEnd - bandStart);
    const uint32_t* const colStart = job.colStart.data();
    uint16_t* const narrowSums = job.narrowSums.data();
    RowDivision division;
    for (uint32_t t = 0; t < nw;) {
        const uint32_t pieceEnd = std::min(nw, t + kPiece);
        const size_t b0 = 3 * size_t(colStart[t]);
        SumBandPiece(job.source, bandStart, bandEnd, b0, 3 * size_t(colStart[pieceEnd]) - b0, narrowSums);
#ifdef __SSE2__
        t = GatherPairs(narrowSums, colStart, t, pieceEnd, nw, bandRows, reciprocal16, out);
#else
        (void)reciprocal16;
#endif
        for (; t < pieceEnd; ++t)
            GatherColumn(narrowSums, colStart, t, nw, bandRows, division, job.divide, out);
    }
}

// The common case, a 24-bit picture whose target rows take at most 257 source rows and whose
// rows fit one stripe: each band goes into 16-bit column sums and its target row is gathered
// and divided straight away. A target pixel of fewer than 258 source pixels is gathered in
// 16-bit lanes (255 x 257 < 2^16), larger ones in 32-bit lanes. Counts below 4096 divide by
// multiplying with the reciprocal in floats: (sum + 0.5) / count lies at least 0.5 / count
// from any whole number, more than the floats' error of at most 256 x 2^-23, so truncating
// gives sum / count exactly. False when cancelled.
bool FastShrink(ShrinkJob& job, int32_t newHeight)
{
    uint16_t reciprocal16[258] = {};
    for (uint32_t c = 1; c < 258; ++c)
        reciprocal16[c] = uint16_t(std::min<uint32_t>(65535, 65536 / c));
    ShrinkBands bands{job.h, newHeight};
    for (int32_t targetRow = 0; targetRow < newHeight; ++targetRow) {
        const int32_t bandStart = bands.Next();
        for (int32_t row = bandStart; row < bands.end; ++row)
            if (Cancelled(job.source, row, job.h))
                return false;
        FastShrinkRow(job, bandStart, bands.end, job.target.GetRow(targetRow), reciprocal16);
    }
    return true;
}

// ---- any picture ----

// The sums of the stripe's source columns [s0, s0 + span) added into the 64-bit sums of target
// columns [t0, t1), and set back to zero.
template <typename Sum>
void FlushBand(ShrinkJob& job, std::vector<Sum>& columnSums, std::vector<Sum>& alphaColumnSums, uint32_t s0,
               uint32_t span, uint32_t t0, uint32_t t1)
{
    const bool withAlpha = job.withAlpha;
    for (uint32_t t = t0; t < t1; ++t) {
        uint64_t* total = &job.sums[job.channels * (t - t0)];
        const uint32_t from = std::max(job.colStart[t], s0), to = std::min(job.colStart[t + 1], s0 + span);
        uint64_t b = 0, g = 0, r = 0, a = 0;
        for (uint32_t i = from; i < to; ++i) {
            const Sum* in = &columnSums[3 * size_t(i - s0)];
            b += in[0];
            g += in[1];
            r += in[2];
            if (withAlpha)
                a += alphaColumnSums[i - s0];
        }
        total[0] += b;
        total[1] += g;
        total[2] += r;
        if (withAlpha)
            total[3] += a;
    }
    std::fill(columnSums.begin(), columnSums.begin() + ptrdiff_t(3 * size_t(span)), 0);
    if (withAlpha)
        std::fill(alphaColumnSums.begin(), alphaColumnSums.begin() + ptrdiff_t(span), 0);
}

// Adds the rows [bandStart, bandEnd) to the sums of each source column of the stripe, then
// those into the 64-bit sums of its target columns; false when cancelled. The column sums
// start at zero (as made, and as every flush leaves them).
template <typename Sum>
bool AddBand(ShrinkJob& job, std::vector<Sum>& columnSums, std::vector<Sum>& alphaColumnSums, int32_t bandStart,
             int32_t bandEnd, uint32_t s0, uint32_t span, uint32_t t0, uint32_t t1)
{
    // Rows per flush of the sums (255 x rows < 2^32).
    constexpr uint32_t kFlushRows = 16000000;
    uint32_t pending = 0;
    for (int32_t row = bandStart; row < bandEnd; ++row) {
        if (Cancelled(job.source, row, job.h))
            return false;
        const uint8_t* in = job.source.GetRow(row) + 3 * size_t(s0);
        if (job.palette) {
            for (uint32_t x = 0; x < span; ++x) {
                const RGBQuad c = job.source.GetPaletteColor(job.source.GetPixelIndexUnchecked(int32_t(s0 + x), row));
                job.colours[3 * size_t(x)] = c.blue;
                job.colours[3 * size_t(x) + 1] = c.green;
                job.colours[3 * size_t(x) + 2] = c.red;
            }
            in = job.colours.data();
        }
        AddRows(columnSums.data(), &in, 1, 3 * size_t(span));
        if (job.withAlpha) {
            const uint8_t* a = job.alpha + uint64_t(row) * uint32_t(job.w) + s0;
            AddRows(alphaColumnSums.data(), &a, 1, size_t(span));
        }
        if (++pending == kFlushRows) {
            FlushBand(job, columnSums, alphaColumnSums, s0, span, t0, t1);
            pending = 0;
        }
    }
    FlushBand(job, columnSums, alphaColumnSums, s0, span, t0, t1);
    return true;
}

// One target row of any picture, a stripe of source columns at a time: the band's rows added
// column by column first (16-bit sums for a band of at most 257 rows, 32-bit ones above, a byte
// at a time, flushed into 64-bit ones long before they could overflow), and the columns of each
// target pixel gathered after. False when cancelled.
bool ShrinkRow(ShrinkJob& job, int32_t targetRow, int32_t bandStart, int32_t bandEnd)
{
    const uint64_t bandRows = uint64_t(bandEnd - bandStart);
    const size_t channels = job.channels;
    PxNearestCache cache;
    uint8_t* out = job.target.GetRow(targetRow);
    // The sums of a target column that runs on into the next stripe, in slot 0.
    bool carried = false;
    for (uint32_t s0 = 0; s0 < uint32_t(job.w); s0 += job.stripe) {
        const uint32_t s1 = std::min<uint32_t>(s0 + job.stripe, uint32_t(job.w)), span = s1 - s0;
        const uint32_t t0 = job.ColumnOf(s0), t1 = job.ColumnOf(s1 - 1) + 1;
        std::fill(job.sums.begin() + (carried ? ptrdiff_t(channels) : 0), job.sums.end(), 0);
        // A band of at most 257 rows fits 16-bit sums (255 x 257 = 65535): half the memory to
        // walk for each row added.
        if (!(bandRows <= 257 ? AddBand(job, job.narrowSums, job.narrowAlpha, bandStart, bandEnd, s0, span, t0, t1)
                              : AddBand(job, job.rowSums, job.alphaSums, bandStart, bandEnd, s0, span, t0, t1)))
            return false;
        for (uint32_t t = t0; t < t1; ++t) {
            const uint64_t* sum = &job.sums[channels * (t - t0)];
            if (job.colStart[t + 1] > s1) {
                // Runs on into the next stripe: its sums move to slot 0.
                std::copy(sum, sum + channels, job.sums.begin());
                carried = true;
                break;
            }
            carried = false;
            const uint64_t count = bandRows * (job.colStart[t + 1] - job.colStart[t]);
            const RGBQuad c{job.divide(sum[0], count), job.divide(sum[1], count), job.divide(sum[2], count),
                            job.withAlpha ? job.divide(sum[3], count) : uint8_t(255)};
            if (job.target.IsIndexed()) {
                job.target.SetPixelIndexUnchecked(int32_t(t), targetRow, job.target.GetNearestIndex(c, cache));
            } else {
                out[3 * t] = c.blue;
                out[3 * t + 1] = c.green;
                out[3 * t + 2] = c.red;
            }
            if (job.withAlpha)
                job.targetAlpha[uint64_t(targetRow) * job.nw + t] = c.alpha;
        }
    }
    return true;
}

// The sums a shrink works with, for stripes of `stripe` source columns; false when there is no
// memory for them.
bool AllocateShrink(ShrinkJob& job)
{
    try {
        job.colStart.resize(size_t(job.nw) + 1);
        job.rowSums.resize(3 * size_t(job.stripe));
        job.alphaSums.resize(job.withAlpha ? size_t(job.stripe) : 0);
        // + 1: the last pixel's sums are read four at a time.
        job.narrowSums.resize(3 * size_t(job.stripe) + 1);
        job.narrowAlpha.resize(job.withAlpha ? size_t(job.stripe) : 0);
        job.sums.resize(job.channels * (size_t(job.stripe) + 1));
        if (job.palette)
            job.colours.resize(3 * size_t(job.stripe));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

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

bool PxImage::Resample2(int32_t newWidth, int32_t newHeight, InterpolationMethod method, OverflowMethod overflow,
                        PxImage* destination, bool disableAveraging)
{
    if (!m_block || newWidth < 1 || newHeight < 1)
        return false;
    const int32_t w = m_head.width, h = m_head.height;
    method = Normalise(method);
    PxImage target(0);
    bool sameSize;
    if (!StartResize(newWidth, newHeight, m_head.bitCount, target, destination, sameSize) || sameSize)
        return sameSize;
    if (m_alpha && !target.AlphaCreate()) {
        SetLastError("PxImage::Resample2 can't allocate memory");
        return false;
    }
    const Resample2Plan plan(*this, target, method, overflow, disableAveraging, m_alpha, target.m_alpha);
    // The column table where it covers the rows: 24 bits, enlarging or averaging without alpha,
    // and tables of a sane size.
    const bool averaging = !plan.enlarging && plan.xScale > 1 && plan.yScale > 1 && !m_alpha;
    const bool tables = !plan.palette && (plan.enlarging || averaging) &&
                        uint64_t(plan.nw) * uint64_t(plan.taps + 3) * 4 <= kTableLimit &&
                        uint64_t(w) * 16 * uint64_t(plan.taps + 1) <= kTableLimit;
    const ColumnTable columns = tables ? MakeColumnTable(plan) : ColumnTable();
    const std::function<std::function<void(int32_t)>()> makeRowFunction = [&]() {
        if (!tables)
            return std::function<void(int32_t)>([&plan](int32_t y) { PointRow(plan, y); });
        auto scratch = std::make_shared<Scratch>(plan);
        return std::function<void(int32_t)>(
            [&plan, &columns, scratch](int32_t y) { TableRow(plan, columns, y, *scratch); });
    };

    const int32_t workers = std::min(newHeight / 64, std::max(GetThreadCount(), 1));
    bool outOfMemory = false;
    if (!RunRows(*this, newHeight, workers, makeRowFunction, outOfMemory)) {
        SetLastError(outOfMemory ? "PxImage::Resample2 can't allocate memory" : "Cancelled");
        return false;
    }
    if (plan.palette && plan.enlarging && m_alpha)
        NearestAlpha(m_alpha, w, h, target.m_alpha, newWidth, newHeight, plan.xScale, plan.yScale);
    return HandOver(target, destination);
}

// A target pixel may gather every pixel of the largest image the library allows. Wide images go
// in stripes of whole target columns.
bool PxImage::QIShrink(int32_t newWidth, int32_t newHeight, PxImage* destination, bool changeTo24Bits)
{
    if (!m_block || newWidth < 1 || newHeight < 1)
        return false;
    const int32_t w = m_head.width, h = m_head.height;
    if (newWidth > w || newHeight > h) {
        SetLastError("QIShrink can't enlarge image");
        return false;
    }
    const bool palette = m_head.clrUsed != 0;
    PxImage target(0);
    bool sameSize;
    if (!StartResize(newWidth, newHeight, changeTo24Bits ? 24 : m_head.bitCount, target, destination, sameSize) ||
        sameSize)
        return sameSize;
    if (m_alpha && !target.AlphaCreate()) {
        SetLastError("QIShrink can't allocate memory");
        return false;
    }
    ShrinkJob job(*this, target, m_alpha, target.m_alpha);
    if (!AllocateShrink(job)) {
        SetLastError("QIShrink can't allocate memory");
        return false;
    }
    ShrinkColumns(job.colStart, w, newWidth);
    if (!palette && !m_alpha && !target.IsIndexed() && uint32_t(w) <= job.stripe &&
        (int64_t(h) + newHeight - 1) / newHeight <= 257) {
        if (!FastShrink(job, newHeight))
            return false;
        return HandOver(target, destination);
    }
    ShrinkBands bands{h, newHeight};
    for (int32_t targetRow = 0; targetRow < newHeight; ++targetRow) {
        const int32_t bandStart = bands.Next();
        if (!ShrinkRow(job, targetRow, bandStart, bands.end))
            return false;
    }
    return HandOver(target, destination);
}
