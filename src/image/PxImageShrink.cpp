// QIShrink: the integer box reduction, each target pixel the mean of the source pixels it
// covers, with a fast road for 24-bit pictures.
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
