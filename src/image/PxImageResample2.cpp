// Resample2: any interpolation, its rows on several threads. One table of source columns and
// weights is made for the target's columns; each row is then one kernel over that table.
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

} // namespace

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
