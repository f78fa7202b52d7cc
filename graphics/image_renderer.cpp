/*
 * Draws a source surface onto a target through a convex polygon whose corners carry source
 * coordinates, filling it row by row with nearest-pixel samples. SetTarget has to come before
 * SetSource, because the span filler is chosen from both pixel depths. The draw calls set the
 * source rectangle, place the corners in 16.16 fixed point and pass them to DrawPolygon, which
 * checks, clips and scan-converts them. The filler called for each row reads the source view,
 * palette, key and alpha held by the renderer, and the column and row tables outlive a draw until
 * the source mapping changes.
 */
#include "graphics/image_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "core/int_math.h"
#include "graphics/pixel_traits.h"


namespace {

// 32-bit wrap-around arithmetic of the fixed-point code, without signed overflow.
inline int32_t Add(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Shl(int32_t v, int n) { return Wrap(static_cast<uint32_t>(v) << n); }
inline int64_t Shl64(int64_t v, int n) { return static_cast<int64_t>(static_cast<uint64_t>(v) << n); }
// (a * b) >> 16 with a 64-bit product, kept to 32 bits.
inline int32_t MulShift16(int32_t a, int32_t b)
{
    // The product needs 64 bits before the shift: 1.5 x 2.0 is 0x18000 * 0x20000 = 0x300000000,
    // which becomes 0x30000, or 3.0. Negative products round down.
    return Wrap(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 16)));
}

// A full turn takes 1440 entries. The cosine starts 360 entries further on and interpolation reads
// one past its index, so the highest entry used is 1439 + 360 + 1 = 1800.
constexpr int kSineEntries = 1804;

// Entry k: 2^24 * sin(k * pi / 720), truncated; quarter degrees from 0 to 450.75 degrees.
const int32_t* QuarterDegreeSines()
{
    // Built once, on the first call; the language guards this initialisation against concurrent
    // first calls.
    static const std::array<int32_t, kSineEntries> table = [] {
        std::array<int32_t, kSineEntries> t{};
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < kSineEntries; ++k)
            t[k] = static_cast<int32_t>(16777216.0 * std::sin(k * pi / 720.0));
        return t;
    }();
    return table.data();
}

// The value between entries k and k + 1, with f as the fraction in 1/65536 steps (0 to 0xFFFF). An
// f of 0x8000 adds half of delta.
int32_t Interpolate(const int32_t* table, int32_t k, int32_t f)
{
    if (f == 0)
        return table[k];
    const int64_t delta = static_cast<int64_t>(table[k + 1]) - table[k];
    return Wrap(static_cast<uint32_t>(table[k]) +
                static_cast<uint32_t>((static_cast<int64_t>(f) * 256 * delta) >> 24));
}

// Span fillers. Every one samples the source rectangle at the nearest pixel of (u, v) and
// clamps the sample to the rectangle (and to the source surface).
inline int32_t SampleIndex(int32_t size, int32_t t)
{
    // t is a fraction of the rectangle's side with 24 fraction bits. For size 100 and t 0x800000,
    // t >> 8 is 0x8000 and the result is 50. At the full side (t 0x1000000) it is 100, one past
    // the last pixel, which is why callers clamp or test the index.
    return static_cast<int32_t>((static_cast<int64_t>(size) * (t >> 8) + 0x8000) >> 16);
}

// True when the sample of t lies in lo..hi with a product that fits in 32 bits.
inline bool SampleFits(int32_t size, int64_t t, int32_t lo, int32_t hi)
{
    // The caller projects t without wrapping. A value outside 32 bits would have wrapped in the
    // stepped walk, so it does not describe the sample taken there.
    if (t < INT32_MIN || t > INT32_MAX)
        return false;
    // WalkMiddle multiplies in plain int32_t, so the whole product with its rounding half must
    // fit, and not just the index.
    const int64_t product = static_cast<int64_t>(size) * (static_cast<int32_t>(t) >> 8) + 0x8000;
    if (product < INT32_MIN || product > INT32_MAX)
        return false;
    const auto index = static_cast<int32_t>(product >> 16);
    return index >= lo && index <= hi;
}

inline int32_t SampleColumn(const CQuadRenderer::SourceView& s, int32_t u)
{
    // The limits are offsets within the rectangle, so the clamp has to come before srcX is added.
    return s.srcX + std::clamp(SampleIndex(s.srcW, u), s.loX, s.hiX);
}

inline int32_t SampleRow(const CQuadRenderer::SourceView& s, int32_t v)
{
    return s.srcY + std::clamp(SampleIndex(s.srcH, v), s.loY, s.hiY);
}

// Calls visit(x, column, row) for every pixel of the span with the absolute source column and
// row of its sample. The sample index is monotonic along a span, so the samples that need a
// clamp (typically one at an edge that a turn or mirror brings to the span's start) lie at its
// ends: those are taken one by one, and the rest walks in 32-bit arithmetic without clamps.
// The part of a span whose samples need no clamp, pixel by pixel.
template <typename Visit>
inline void WalkMiddle(const CQuadRenderer::SourceView& s, int32_t firstX, int32_t endX,
                       int32_t u, int32_t v, int32_t du, int32_t dv, Visit visit)
{
    // Both ends of the run must have passed SampleFits. The products change steadily from one end
    // to the other, so those in between fit too and these multiplications cannot overflow.
    const int32_t w = s.srcW, h = s.srcH;
    if (dv == 0) {
        const int32_t row = s.srcY + ((h * (v >> 8) + 0x8000) >> 16);
        for (int32_t x = firstX; x < endX; ++x, u = Add(u, du))
            visit(x, s.srcX + ((w * (u >> 8) + 0x8000) >> 16), row);
        return;
    }
    for (int32_t x = firstX; x < endX; ++x, u = Add(u, du), v = Add(v, dv))
        visit(x, s.srcX + ((w * (u >> 8) + 0x8000) >> 16), s.srcY + ((h * (v >> 8) + 0x8000) >> 16));
}

// The clamped ends go to visit; middle(firstX, endX, u, v) takes the rest.
template <typename Visit, typename Middle>
inline void WalkSpan(const CQuadRenderer::SourceView& s, int32_t firstX, int32_t endX, int32_t u,
                     int32_t v, int32_t du, int32_t dv, Visit visit, Middle middle)
{
    auto clamped = [&](int32_t x, int32_t tu, int32_t tv) {
        visit(x, SampleColumn(s, tu), SampleRow(s, tv));
    };
    auto fits = [&](int64_t tu, int64_t tv) {
        return SampleFits(s.srcW, tu, s.loX, s.hiX) && SampleFits(s.srcH, tv, s.loY, s.hiY);
    };
    // With srcW 100, a mirrored span starts at u 0x1000000, whose index 100 is clamped to 99. One
    // step of -167772 later the index is 99 by itself and the loop ends.
    while (firstX < endX && !fits(u, v)) {
        clamped(firstX++, u, v);
        u = Add(u, du);
        v = Add(v, dv);
    }
    // The clamped end is found first but visited last: a source drawn onto itself must see
    // the span written left to right.
    int32_t middleEnd = endX;
    while (firstX < middleEnd) {
        // The last pixel's u and v are projected in 64 bits, so a span that would wrap on its way
        // is turned down by SampleFits instead of passing by chance.
        const int64_t k = middleEnd - 1 - firstX;
        if (fits(u + k * du, v + k * dv))
            break;
        --middleEnd;
    }
    if (firstX < middleEnd)
        middle(firstX, middleEnd, u, v);
    // middle received copies, so u, v and firstX still belong to the first middle pixel and the
    // steps are counted from there.
    for (int32_t x = middleEnd; x < endX; ++x) {
        // The value the step-by-step walk would reach, wrapped like it.
        const auto steps = static_cast<uint32_t>(x - firstX);
        clamped(x, Wrap(static_cast<uint32_t>(u) + steps * static_cast<uint32_t>(du)),
                Wrap(static_cast<uint32_t>(v) + steps * static_cast<uint32_t>(dv)));
    }
}

// For visitors that need the column and row themselves, such as those that also read the alpha
// plane; the middle takes the scalar walk.
template <typename Visit>
inline void WalkSpan(const CQuadRenderer::SourceView& s, int32_t firstX, int32_t endX, int32_t u,
                     int32_t v, int32_t du, int32_t dv, Visit visit)
{
    WalkSpan(s, firstX, endX, u, v, du, dv, visit,
             [&](int32_t first, int32_t end, int32_t mu, int32_t mv) {
                 WalkMiddle(s, first, end, mu, mv, du, dv, visit);
             });
}

// Byte offsets from the source pixels of the samples of n pixels of a span's middle, eight at a
// time: the same 32-bit operations as WalkMiddle (its products fit in 32 bits there, and the
// lanes' u and v wrap like its steps), with offsets that fit in 32 bits (SourceView::offsets32).
__attribute__((target("avx2"))) void MiddleOffsetsAvx2(const CQuadRenderer::SourceView& s,
                                                       int32_t n, int32_t u, int32_t v,
                                                       int32_t du, int32_t dv, int32_t* offsets)
{
    // Lane k starts at u + k * du and v + k * dv, and every pass moves all lanes on by eight
    // steps.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i uu = _mm256_add_epi32(_mm256_set1_epi32(u), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(du)));
    __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dv)));
    const __m256i du8 = _mm256_set1_epi32(Wrap(static_cast<uint32_t>(du) * 8u));
    const __m256i dv8 = _mm256_set1_epi32(Wrap(static_cast<uint32_t>(dv) * 8u));
    const __m256i w = _mm256_set1_epi32(s.srcW);
    const __m256i h = _mm256_set1_epi32(s.srcH);
    const __m256i half = _mm256_set1_epi32(0x8000);
    const __m256i x0 = _mm256_set1_epi32(s.srcX);
    const __m256i y0 = _mm256_set1_epi32(s.srcY);
    const __m256i pitch = _mm256_set1_epi32(s.pitch);
    // Turns a column into bytes: a shift of 2 for 4-byte pixels makes column 10 byte 40, while
    // 2-byte pixels shift by 1 and single bytes by 0.
    const __m128i pixelShift = _mm_cvtsi32_si128(s.bytesPerPixel == 4 ? 2 : s.bytesPerPixel == 2 ? 1 : 0);
    // Each pass stores eight offsets even when fewer are left, so the buffer must have room for n
    // rounded up to a multiple of 8: n = 13 writes 16.
    for (int32_t k = 0; k < n; k += 8) {
        const __m256i col = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w, _mm256_srai_epi32(uu, 8)), half), 16), x0);
        const __m256i row = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(h, _mm256_srai_epi32(vv, 8)), half), 16), y0);
        const __m256i offset =
            _mm256_add_epi32(_mm256_mullo_epi32(row, pitch), _mm256_sll_epi32(col, pixelShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + k), offset);
        uu = _mm256_add_epi32(uu, du8);
        vv = _mm256_add_epi32(vv, dv8);
    }
}

// WalkSpan for fillers that need only where the sample lies: visit(x, byte offset of the sample
// from the source pixels). A span along which u stays put reads one source column through the
// row table, left to right (see WalkAxisSpan).
template <typename Visit>
inline void WalkSpanOffsets(CQuadRenderer& r, int32_t firstX, int32_t endX, int32_t u, int32_t v,
                            int32_t du, int32_t dv, Visit visit)
{
    const CQuadRenderer::SourceView& s = r.View();
    if (du == 0 && r.RowWise()) {
        // Shifted back by firstX so that the table, which starts at the span's first pixel, can be
        // indexed by x.
        const ptrdiff_t* rows = r.RowOffsets(v, dv, endX - firstX) - firstX;
        // u stays the same along this span, so one column serves all its pixels and only the row
        // changes.
        const ptrdiff_t column = static_cast<ptrdiff_t>(SampleColumn(s, u)) * s.bytesPerPixel;
        for (int32_t x = firstX; x < endX; ++x)
            visit(x, rows[x] + column);
        return;
    }
    auto visitPixel = [&](int32_t x, int32_t col, int32_t row) {
        visit(x, static_cast<ptrdiff_t>(row) * s.pitch + static_cast<ptrdiff_t>(col) * s.bytesPerPixel);
    };
    WalkSpan(s, firstX, endX, u, v, du, dv, visitPixel,
             [&](int32_t first, int32_t end, int32_t mu, int32_t mv) {
                 // The vector function is compiled for AVX2 regardless of the build's target, so
                 // it may run only after UseAvx2 agrees. Without offsets32 its 32-bit offsets
                 // could overflow, and the scalar walk computes them as ptrdiff_t.
                 if (!s.offsets32 || !raster::UseAvx2()) {
                     WalkMiddle(s, first, end, mu, mv, du, dv, visitPixel);
                     return;
                 }
                 // Keep this a multiple of 8, or the last whole-vector store would run past the
                 // buffer.
                 constexpr int32_t kChunk = 64;
                 alignas(32) int32_t offsets[kChunk];
                 while (first < end) {
                     const int32_t n = std::min(end - first, kChunk);
                     MiddleOffsetsAvx2(s, n, mu, mv, du, dv, offsets);
                     // Only the offsets are computed ahead. Pixels are still read and written one
                     // at a time from left to right, as a source drawn onto itself requires.
                     for (int32_t k = 0; k < n; ++k)
                         visit(first + k, offsets[k]);
                     first += n;
                     // One wrapped jump of n steps gives the same u as n single wrapped steps, so
                     // the chunks join without a seam.
                     mu = Wrap(static_cast<uint32_t>(mu) + static_cast<uint32_t>(n) * static_cast<uint32_t>(du));
                     mv = Wrap(static_cast<uint32_t>(mv) + static_cast<uint32_t>(n) * static_cast<uint32_t>(dv));
                 }
             });
}

// Pixel k of every span takes its sample at u + k * du (wrapped), whichever way WalkSpan
// reaches it, so an axis-aligned span (dv == 0) is one source row read through the column
// table, left to right. Returns false when the span has to take WalkSpan.
template <typename Visit>
inline bool WalkAxisSpan(CQuadRenderer& r, int32_t firstX, int32_t endX, int32_t u, int32_t v,
                         int32_t du, int32_t dv, Visit visit)
{
    if (dv != 0 || !r.RowWise())
        return false;
    // visit runs once for the whole span, not once per pixel; run.columns[k] is the clamped source
    // column for pixel firstX + k.
    const CQuadRenderer::ColumnRun run = r.Columns(u, du, endX - firstX);
    visit(run, SampleRow(r.View(), v));
    return true;
}

template <typename Pixel>
inline const Pixel* SourceRow(const CQuadRenderer::SourceView& s, int32_t row)
{
    // The row offset is formed as ptrdiff_t, so it does not overflow 32 bits on a large surface.
    return reinterpret_cast<const Pixel*>(s.pixels + static_cast<ptrdiff_t>(row) * s.pitch);
}

template <typename Pixel>
inline Pixel ReadSource(const CQuadRenderer::SourceView& s, int32_t col, int32_t row)
{
    return *reinterpret_cast<const Pixel*>(s.pixels + static_cast<ptrdiff_t>(row) * s.pitch +
                                           static_cast<ptrdiff_t>(col) * sizeof(Pixel));
}

// Writes source over target by an alpha byte: 128 copies, 0 keeps, anything else blends.
template <typename Pixel>
inline void PutAlpha(CQuadRenderer& r, Pixel* out, uint32_t colour, uint32_t a)
{
    if (a == 128) {
        *out = static_cast<Pixel>(colour);
        return;
    }
    if (a == 0)
        return;
    // Without a blend function for the target's format, partly transparent pixels leave the target
    // as it is.
    const BlendFunction blend = r.Blend();
    if (blend == nullptr)
        return;
    // The weights alternate between source and target and add up to 128 per pair: an alpha of 32
    // gives 32, 96, 32, 96, 32, 96, so the source counts for a quarter.
    int16_t* w = r.Weights();
    const auto sa = static_cast<int16_t>(a);
    const auto da = static_cast<int16_t>(128 - static_cast<int32_t>(a));
    w[0] = sa; w[1] = da; w[2] = sa; w[3] = da; w[4] = sa; w[5] = da;
    *out = static_cast<Pixel>(blend(colour, *out, w));
}

template <typename Pixel>
void SpanCopy(CQuadRenderer& r, uint8_t* row, int32_t firstX, int32_t endX, int32_t u, int32_t v,
              int32_t du, int32_t dv)
{
    const CQuadRenderer::SourceView& s = r.View();
    Pixel* out = reinterpret_cast<Pixel*>(row);
    const int32_t n = endX - firstX;
    if (WalkAxisSpan(r, firstX, endX, u, v, du, dv, [&](auto run, int32_t srcRow) {
            const Pixel* in = SourceRow<Pixel>(s, srcRow);
            // Contiguous columns mean an unscaled, unmirrored row, which can be copied in one
            // block. memcpy also requires that the two rows do not overlap.
            if (run.contiguous) {
                std::memcpy(out + firstX, in + run.columns[0], sizeof(Pixel) * n);
                return;
            }
            for (int32_t k = 0; k < n; ++k)
                out[firstX + k] = in[run.columns[k]];
        }))
        return;
    WalkSpanOffsets(r, firstX, endX, u, v, du, dv, [&](int32_t x, ptrdiff_t offset) {
        out[x] = *reinterpret_cast<const Pixel*>(s.pixels + offset);
    });
}

template <typename Pixel>
void SpanPalette(CQuadRenderer& r, uint8_t* row, int32_t firstX, int32_t endX, int32_t u,
                 int32_t v, int32_t du, int32_t dv)
{
    const CQuadRenderer::SourceView& s = r.View();
    // Palette entries are written as they stand, only cut to the pixel's size, so they must
    // already be in the target's format. SetSource has filled unused entries with 0.
    const uint32_t* palette = r.Palette().data();
    Pixel* out = reinterpret_cast<Pixel*>(row);
    if (WalkAxisSpan(r, firstX, endX, u, v, du, dv, [&](auto run, int32_t srcRow) {
            const uint8_t* in = SourceRow<uint8_t>(s, srcRow);
            for (int32_t k = 0; k < endX - firstX; ++k)
                out[firstX + k] = static_cast<Pixel>(palette[in[run.columns[k]]]);
        }))
        return;
    WalkSpanOffsets(r, firstX, endX, u, v, du, dv, [&](int32_t x, ptrdiff_t offset) {
        out[x] = static_cast<Pixel>(palette[s.pixels[offset]]);
    });
}

template <typename Pixel>
void SpanKeyAlpha(CQuadRenderer& r, uint8_t* row, int32_t firstX, int32_t endX, int32_t u,
                  int32_t v, int32_t du, int32_t dv)
{
    const CQuadRenderer::SourceView& s = r.View();
    const uint8_t* alpha = r.Alpha();
    // The key is cut to the pixel's size so that it compares equal to a stored 16-bit pixel even
    // if its upper bits are set.
    const auto key = static_cast<Pixel>(r.Key());
    Pixel* out = reinterpret_cast<Pixel*>(row);
    const int32_t n = endX - firstX;
    // Without an alpha plane the key alone decides, and the test for alpha stays outside the pixel
    // loops.
    if (alpha == nullptr) {
        if (WalkAxisSpan(r, firstX, endX, u, v, du, dv, [&](auto run, int32_t srcRow) {
                const Pixel* in = SourceRow<Pixel>(s, srcRow);
                Pixel* o = out + firstX;
                if (run.contiguous) {
                    in += run.columns[0];
                    for (int32_t k = 0; k < n; ++k)
                        if (in[k] != key)
                            o[k] = in[k];
                    return;
                }
                for (int32_t k = 0; k < n; ++k) {
                    const Pixel colour = in[run.columns[k]];
                    if (colour != key)
                        o[k] = colour;
                }
            }))
            return;
        WalkSpanOffsets(r, firstX, endX, u, v, du, dv, [&](int32_t x, ptrdiff_t offset) {
            const Pixel colour = *reinterpret_cast<const Pixel*>(s.pixels + offset);
            if (colour != key)
                out[x] = colour;
        });
        return;
    }
    // With an alpha plane the alpha byte alone decides; the colour key is not tested on this path
    // or in the walk below.
    if (WalkAxisSpan(r, firstX, endX, u, v, du, dv, [&](auto run, int32_t srcRow) {
            const Pixel* in = SourceRow<Pixel>(s, srcRow);
            const uint8_t* a = alpha + static_cast<ptrdiff_t>(srcRow) * s.alphaRow;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t col = run.columns[k];
                PutAlpha<Pixel>(r, out + firstX + k, in[col], a[col]);
            }
        }))
        return;
    // The alpha plane has its own row length, so a byte offset into the pixels cannot locate the
    // alpha byte. That is why this takes WalkSpan with column and row, not WalkSpanOffsets.
    WalkSpan(s, firstX, endX, u, v, du, dv, [&](int32_t x, int32_t col, int32_t srcRow) {
        const Pixel colour = ReadSource<Pixel>(s, col, srcRow);
        PutAlpha<Pixel>(r, out + x, colour, alpha[col + static_cast<ptrdiff_t>(srcRow) * s.alphaRow]);
    });
}

template <typename Pixel>
void SpanPaletteKeyAlpha(CQuadRenderer& r, uint8_t* row, int32_t firstX, int32_t endX,
                         int32_t u, int32_t v, int32_t du, int32_t dv)
{
    const CQuadRenderer::SourceView& s = r.View();
    const uint32_t* palette = r.Palette().data();
    const uint8_t* alpha = r.Alpha();
    Pixel* out = reinterpret_cast<Pixel*>(row);
    if (WalkAxisSpan(r, firstX, endX, u, v, du, dv, [&](auto run, int32_t srcRow) {
            const uint8_t* in = SourceRow<uint8_t>(s, srcRow);
            const uint8_t* a =
                alpha == nullptr ? nullptr : alpha + static_cast<ptrdiff_t>(srcRow) * s.alphaRow;
            for (int32_t k = 0; k < endX - firstX; ++k) {
                const int32_t col = run.columns[k];
                const uint8_t index = in[col];
                // Index 0 is the transparent one, whatever colour its palette entry holds; the
                // renderer's key is not consulted. An index that is not 0 still goes through the
                // alpha plane when there is one.
                if (index == 0)
                    continue;
                if (a == nullptr)
                    out[firstX + k] = static_cast<Pixel>(palette[index]);
                else
                    PutAlpha<Pixel>(r, out + firstX + k, palette[index], a[col]);
            }
        }))
        return;
    WalkSpan(s, firstX, endX, u, v, du, dv, [&](int32_t x, int32_t col, int32_t srcRow) {
        const uint8_t index = ReadSource<uint8_t>(s, col, srcRow);
        if (index == 0)
            return;
        if (alpha == nullptr)
            out[x] = static_cast<Pixel>(palette[index]);
        else
            PutAlpha<Pixel>(r, out + x, palette[index],
                            alpha[col + static_cast<ptrdiff_t>(srcRow) * s.alphaRow]);
    });
}

// One side of the polygon, walked downwards. x has 16 fraction bits, u and v have 24, and dx, du
// and dv are their changes per target row. They are 64 bits wide so that the upshift before a
// division does not lose bits.
struct Edge {
    int64_t x = 0;
    int64_t u = 0;
    int64_t v = 0;
    int64_t dx = 0;
    int64_t du = 0;
    int64_t dv = 0;
    int32_t lower = 0;  // index of the vertex the edge runs to
    // Target rows still to be drawn along this edge; at 0 ScanConvert fetches the chain's next
    // edge.
    int32_t rows = 0;
};

void SetupEdge(Edge& e, const QuadVertex& upper, const QuadVertex& lower)
{
    // Keeps the divisions below defined for an edge without height.
    int64_t dy = static_cast<int64_t>(lower.y) - upper.y;
    if (dy == 0)
        dy = 1;
    e.x = upper.x;
    e.u = upper.u;
    e.v = upper.v;
    // Both differences have 16 fraction bits, so the upshift restores those the division removes.
    // An edge moving 10 pixels right over 20 rows gives (0xA0000 << 16) / 0x140000 = 0x8000, half
    // a pixel per row.
    e.dx = Shl64(static_cast<int64_t>(lower.x) - upper.x, 16) / dy;
    e.du = Shl64(static_cast<int64_t>(lower.u) - upper.u, 16) / dy;
    e.dv = Shl64(static_cast<int64_t>(lower.v) - upper.v, 16) / dy;
}

// Whether the pixel memory of two surfaces may overlap (a surface drawn onto itself).
bool Overlap(const Surface& a, const Surface& b)
{
    // For a pitch or height that is not positive the byte range below would not describe the
    // memory, so the answer is the cautious one.
    if (a.pitch <= 0 || b.pitch <= 0 || a.height <= 0 || b.height <= 0)
        return true;
    const auto aBegin = reinterpret_cast<uintptr_t>(a.pixels);
    const auto bBegin = reinterpret_cast<uintptr_t>(b.pixels);
    // The ends are exclusive, so two buffers that merely touch do not count as overlapping.
    const uintptr_t aEnd = aBegin + static_cast<uintptr_t>(a.pitch) * static_cast<uint32_t>(a.height);
    const uintptr_t bEnd = bBegin + static_cast<uintptr_t>(b.pitch) * static_cast<uint32_t>(b.height);
    return aBegin < bEnd && bBegin < aEnd;
}

}  // namespace

int32_t FixedAngleMod360(int32_t a)
{
    constexpr int32_t turn = 360 << 16;
    // The remainder keeps the sign of a, so -90 degrees first gives -90 and becomes 270. The
    // result lies in 0 up to, but not including, a full turn.
    int32_t r = a % turn;
    if (r < 0)
        r += turn;
    return r;
}

int32_t FixedSin(int32_t a)
{
    // Four table entries per degree: 30.125 degrees becomes 120.5, which is entry 120 with a
    // fraction of 0x8000. The reduction to one turn also keeps the multiplication within 32 bits.
    const int32_t i = FixedAngleMod360(a) * 4;
    return Interpolate(QuarterDegreeSines(), i >> 16, i & 0xFFFF);
}

int32_t FixedCos(int32_t a)
{
    const int32_t i = FixedAngleMod360(a) * 4;
    // The cosine is the sine a quarter turn further on, and 90 degrees are 360 entries.
    return Interpolate(QuarterDegreeSines() + 360, i >> 16, i & 0xFFFF);
}

// The clip buffers are allocated once here and reused for every polygon.
CQuadRenderer::CQuadRenderer()
{
    for (Buffer& b : buffers_)
        b.vertices = std::make_unique<QuadVertex[]>(kBufferVertices);
}

CQuadRenderer::~CQuadRenderer() = default;

// Also resets the clip to the whole surface, so a narrower clip has to be set afterwards. The span
// filler is not chosen again here: after a change of target depth SetSource must be called again.
void CQuadRenderer::SetTarget(Surface* surface)
{
    target_ = surface;
    if (surface == nullptr)
        return;
    SetClip(0, 0, surface->width, surface->height);
    // A format without a blend function leaves the earlier one in place.
    if (const BlendFunction blend = GetBlendFunction(surface->formatNumber))
        blend_ = blend;
}

void CQuadRenderer::SetSource(Surface* surface)
{
    source_ = surface;
    filler_ = nullptr;
    // Entries beyond the surface's palette draw as 0. The palette is copied, so later changes to
    // the surface's own entries show only after another SetSource.
    palette_.fill(0);
    if (surface == nullptr || target_ == nullptr)
        return;
    if (surface->palette != nullptr && surface->paletteCount > 0)
        std::copy_n(surface->palette, std::min<int32_t>(surface->paletteCount, 256),
                    palette_.begin());
    // The filler is fixed by whether a key or an alpha plane is present at this moment.
    const bool keyed = surface->hasColorKey != 0 || alpha_ != nullptr;
    const int32_t targetBits = target_->bitsPerPixel;
    const int32_t sourceBits = surface->bitsPerPixel;
    // A target that is neither 16 nor 32 bits, or a direct-colour source of another depth than
    // the target, has no filler: drawing it would write or read past the rows.
    if (targetBits == 16) {
        if (sourceBits == 16)
            filler_ = keyed ? SpanKeyAlpha<uint16_t> : SpanCopy<uint16_t>;
        else if (sourceBits == 8)
            filler_ = keyed ? SpanPaletteKeyAlpha<uint16_t> : SpanPalette<uint16_t>;
    } else if (targetBits == 32) {
        if (sourceBits == 32)
            filler_ = keyed ? SpanKeyAlpha<uint32_t> : SpanCopy<uint32_t>;
        else if (sourceBits == 8)
            filler_ = keyed ? SpanPaletteKeyAlpha<uint32_t> : SpanPalette<uint32_t>;
    }
    SetSourceRect(0, 0, surface->width, surface->height);
}

void CQuadRenderer::SetSourceRect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The column table holds as long as the columns' mapping does (drawing the same image
    // again and again).
    const SourceView previous = view_;
    view_ = SourceView{};
    view_.srcX = x;
    view_.srcY = y;
    view_.srcW = w;
    view_.srcH = h;
    // A count of -1 fits no span, which marks the tables as stale.
    if (source_ == nullptr) {
        columnsCount_ = -1;
        rowsCount_ = -1;
        return;
    }
    view_.pixels = source_->pixels;
    view_.pitch = source_->pitch;
    view_.bytesPerPixel = source_->bitsPerPixel / 8;
    // The alpha plane has one byte per pixel in rows of the picture's own width.
    view_.alphaRow = source_->extentWidth > 0 ? source_->extentWidth : source_->width;
    // Samples stay inside both the rectangle and the surface (and the alpha plane's rows), so a
    // rectangle reaching past the picture repeats its edge pixels instead of reading outside.
    const int32_t columns = std::min(source_->width, view_.alphaRow);
    // The limits count from the rectangle's own corner. For a picture 100 wide, x 90 and w 20 give
    // hiX = min(19, 9) = 9, so samples 10 to 19 repeat column 99; an x of -5 gives loX 5.
    const int64_t loX = std::max<int64_t>(0, -static_cast<int64_t>(x));
    const int64_t hiX = std::min<int64_t>(static_cast<int64_t>(w) - 1,
                                          static_cast<int64_t>(columns) - 1 - x);
    const int64_t loY = std::max<int64_t>(0, -static_cast<int64_t>(y));
    const int64_t hiY = std::min<int64_t>(static_cast<int64_t>(h) - 1,
                                          static_cast<int64_t>(source_->height) - 1 - y);
    // No sample can be taken, because the rectangle is empty or misses the picture, or there are
    // no pixels. A hiX of -1 makes DrawPolygon return early.
    if (loX > hiX || loY > hiY || source_->pixels == nullptr) {
        view_.hiX = -1;
        view_.hiY = -1;
        columnsCount_ = -1;
        rowsCount_ = -1;
        return;
    }
    // Together these keep row * pitch plus the column's bytes within 32 bits. A negative pitch
    // fails the second test and so takes the scalar walk.
    view_.offsets32 = static_cast<int64_t>(source_->pitch) * source_->height <= INT32_MAX &&
                      static_cast<int64_t>(source_->width) * view_.bytesPerPixel <= source_->pitch;
    view_.loX = static_cast<int32_t>(loX);
    view_.hiX = static_cast<int32_t>(hiX);
    view_.loY = static_cast<int32_t>(loY);
    view_.hiY = static_cast<int32_t>(hiY);
    // The column table holds indices, so a new pixel pointer or depth does not spoil it; only the
    // rectangle and its limits do.
    if (view_.srcX != previous.srcX || view_.srcW != previous.srcW ||
        view_.loX != previous.loX || view_.hiX != previous.hiX)
        columnsCount_ = -1;
    // The row table holds byte offsets, so a change of pitch makes it stale as well.
    if (view_.srcY != previous.srcY || view_.srcH != previous.srcH ||
        view_.loY != previous.loY || view_.hiY != previous.hiY || view_.pitch != previous.pitch)
        rowsCount_ = -1;
}

// Fills the table with the clamped column of each pixel, stepping u with the same wrap as WalkSpan
// so that both ways take the same samples. The key values are stored to let a later span with
// equal u, step and length reuse it.
void CQuadRenderer::BuildColumns(int32_t u, int32_t du, int32_t count)
{
    columns_.resize(static_cast<size_t>(std::max(count, 0)));
    bool contiguous = true;
    int32_t t = u;
    for (int32_t k = 0; k < count; ++k, t = Add(t, du)) {
        columns_[k] = SampleColumn(view_, t);
        // Each column must be exactly one further than the last. A repeated, skipped or clamped
        // column clears the flag for the whole run, and fillers then go through the table.
        contiguous = contiguous && columns_[k] == columns_[0] + k;
    }
    columnsU_ = u;
    columnsStep_ = du;
    columnsCount_ = count;
    columnsContiguous_ = contiguous;
}

// The counterpart for spans that run down one source column, as in a quarter turn: entry k is the
// byte offset of the row sampled by pixel k.
void CQuadRenderer::BuildRowOffsets(int32_t v, int32_t dv, int32_t count)
{
    rowOffsets_.resize(static_cast<size_t>(std::max(count, 0)));
    int32_t t = v;
    for (int32_t k = 0; k < count; ++k, t = Add(t, dv))
        rowOffsets_[k] = static_cast<ptrdiff_t>(SampleRow(view_, t)) * view_.pitch;
    rowsV_ = v;
    rowsStep_ = dv;
    rowsCount_ = count;
}

void CQuadRenderer::SetClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // Limiting the clip to the target here keeps the clipped polygon from reaching past its right
    // and bottom sides.
    if (target_ != nullptr) {
        x1 = std::min(x1, target_->width);
        y1 = std::min(y1, target_->height);
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    // Each plane gives a distance of 0 or less on the inner side. The left plane computes x0 - x
    // and the right one x - x1, so with x1 = 640 a corner at 650 lies 10 pixels outside.
    planes_[0] = {-1, 0, Shl(x0, 16)};
    planes_[1] = {0, -1, Shl(y0, 16)};
    planes_[2] = {1, 0, Wrap(0u - static_cast<uint32_t>(Shl(x1, 16)))};
    planes_[3] = {0, 1, Wrap(0u - static_cast<uint32_t>(Shl(y1, 16)))};
}

// Turns and scales the corners about the anchor, then moves the anchor to (x, y). Positions,
// scales and the angle in degrees are all 16.16. Only x and y change, so each corner keeps its
// source coordinates and a negative scale mirrors the picture.
void CQuadRenderer::TransformPoints(QuadPolygon polygon, int32_t anchorX, int32_t anchorY,
                                    int32_t scaleX, int32_t scaleY, int32_t angle, int32_t x,
                                    int32_t y)
{
    // The sines have 24 fraction bits; the shift brings them to 16.16 like the scales.
    const int32_t sn = FixedSin(angle) >> 8;
    const int32_t cs = FixedCos(angle) >> 8;
    const int32_t m1 = MulShift16(scaleX, sn);
    const int32_t m2 = MulShift16(scaleX, cs);
    const int32_t m3 = MulShift16(scaleY, sn);
    const int32_t m4 = MulShift16(scaleY, cs);
    for (int32_t i = 0; i < polygon.count; ++i) {
        QuadVertex& p = polygon.vertices[i];
        // Rows count downwards, so positive angles turn clockwise on the target: at 90 degrees and
        // full scale, a corner 10 pixels right of the anchor lands 10 pixels below it.
        const int32_t dx = Sub(p.x, anchorX);
        const int32_t dy = Sub(p.y, anchorY);
        p.x = Add(Sub(MulShift16(dx, m2), MulShift16(dy, m3)), x);
        p.y = Add(Add(MulShift16(dx, m1), MulShift16(dy, m4)), y);
    }
    // A mirror turns the polygon counter-clockwise; reversing keeps it drawable.
    if ((scaleX < 0) != (scaleY < 0))
        std::reverse(polygon.vertices, polygon.vertices + polygon.count);
}

void CQuadRenderer::DrawTransformed(int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                                    int32_t anchorX, int32_t anchorY, int32_t scaleX,
                                    int32_t scaleY, int32_t angle, int32_t x, int32_t y,
                                    int32_t flags)
{
    SetSourceRect(srcX, srcY, srcW, srcH);
    // The angle comes in tenths of a degree and the scales in percent: 450 becomes 45.0 and 150
    // becomes 0x18000, or 1.5. The shift by 16 comes first, so the inputs must fit in 16 signed
    // bits.
    const int32_t angle16 = Shl(angle, 16) / 10;
    const int32_t sx16 = Shl(scaleX, 16) / 100;
    const int32_t sy16 = Shl(scaleY, 16) / 100;

    // Source coordinates run from 0 to 0x10000 across the rectangle. Flag 1 mirrors left to right
    // and flag 2 top to bottom by swapping samples, which leaves the outline's direction alone.
    int32_t uL = 0, uR = 0x10000, vT = 0, vB = 0x10000;
    if (flags & 1)
        std::swap(uL, uR);
    if (flags & 2)
        std::swap(vT, vB);
    const int32_t w16 = Shl(srcW, 16);
    const int32_t h16 = Shl(srcH, 16);
    QuadVertex quad[4] = {
        {0, 0, uL, vT},
        {w16, 0, uR, vT},
        {w16, h16, uR, vB},
        {0, h16, uL, vB},
    };
    TransformPoints({quad, 4}, Shl(anchorX, 16), Shl(anchorY, 16), sx16, sy16, angle16,
                    Shl(x, 16), Shl(y, 16));
    DrawPolygon(quad, 4);
}

// Sends the rectangle's corners through the same transform as DrawTransformed without touching the
// source or target. Results are rounded down: a 10 x 10 rectangle at 0, 0 with anchor 0, no turn
// and 100 percent gives 0 to 10 on both axes.
void CQuadRenderer::GetTransformedBounds(int32_t x, int32_t y, int32_t w, int32_t h,
                                         int32_t anchorX, int32_t anchorY, int32_t scaleX,
                                         int32_t scaleY, int32_t angle, int32_t& minX,
                                         int32_t& minY, int32_t& maxX, int32_t& maxY)
{
    const int32_t w16 = Shl(w, 16);
    const int32_t h16 = Shl(h, 16);
    QuadVertex quad[4] = {
        {0, 0, 0, 0},
        {w16, 0, 0, 0},
        {w16, h16, 0, 0},
        {0, h16, 0, 0},
    };
    TransformPoints({quad, 4}, Shl(anchorX, 16), Shl(anchorY, 16), Shl(scaleX, 16) / 100,
                    Shl(scaleY, 16) / 100, Shl(angle, 16) / 10, Shl(x, 16), Shl(y, 16));
    minX = maxX = quad[0].x >> 16;
    minY = maxY = quad[0].y >> 16;
    for (const QuadVertex& p : quad) {
        minX = std::min(minX, p.x >> 16);
        maxX = std::max(maxX, p.x >> 16);
        minY = std::min(minY, p.y >> 16);
        maxY = std::max(maxY, p.y >> 16);
    }
}

// Imitates a card turning about its vertical middle line with a trapezoid centred on (cx, cy). The
// angle is in tenths of a degree, from 0 to 3600.
void CQuadRenderer::DrawCardFlip(int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                                 int32_t angle, int32_t cx, int32_t cy)
{
    SetSourceRect(srcX, srcY, srcW, srcH);
    // One full turn becomes 256 steps, so 900 gives 64.
    const int32_t t = Shl(angle, 8) / 3600;
    // The sine of half the angle, scaled to 256, rises from 0 to its peak at half a turn and falls
    // back to 0; 900 gives 181.
    const int32_t s8 = FixedSin(Shl(angle / 2, 16) / 10) >> 16;
    // The width shrinks to nothing at half a turn and grows again. At t 64, k is 128 and a card
    // 100 wide is drawn 50 wide; at t 128 the width is 0 and IsDrawable turns the shape down.
    const int32_t k = t < 128 ? 2 * t : 2 * (256 - t);
    const int32_t pw = Sub(srcW, static_cast<int32_t>((static_cast<int64_t>(k) * srcW) >> 8));
    // One side grows and the other shrinks by at most 76/256 of the height. For 900, e is 53, and
    // a height of 100 gives sides of 80 and 120.
    const int32_t e = (s8 * 76) >> 8;
    const int32_t dh = static_cast<int32_t>((static_cast<int64_t>(srcH) * e) >> 8);
    int32_t hLeft = Sub(srcH, dh);
    int32_t hRight = Add(srcH, dh);
    // Past half a turn the taller side changes over.
    if (t > 128)
        std::swap(hLeft, hRight);
    const int32_t cx16 = Shl(cx, 16);
    const int32_t cy16 = Shl(cy, 16);
    const int32_t halfW = Shl(pw, 16) / 2;
    const int32_t halfL = Shl(hLeft, 16) / 2;
    const int32_t halfR = Shl(hRight, 16) / 2;
    QuadVertex quad[4] = {
        {Sub(cx16, halfW), Sub(cy16, halfL), 0, 0},
        {Add(cx16, halfW), Sub(cy16, halfR), 0x10000, 0},
        {Add(cx16, halfW), Add(cy16, halfR), 0x10000, 0x10000},
        {Sub(cx16, halfW), Add(cy16, halfL), 0, 0x10000},
    };
    DrawPolygon(quad, 4);
}

// Accepts only convex outlines that run clockwise on the target, with no repeated corners.
// ScanConvert relies on this for its single left and right chain.
bool CQuadRenderer::IsDrawable(const QuadVertex* vertices, int32_t count)
{
    if (vertices == nullptr || count < 3)
        return false;
    // The corner test below would pass an outline that runs twice round the same points, so
    // repeats are looked for among all pairs.
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (vertices[i].x == vertices[j].x && vertices[i].y == vertices[j].y)
                return false;
    for (int32_t i = 0; i < count; ++i) {
        const QuadVertex& prev = vertices[(i + count - 1) % count];
        const QuadVertex& cur = vertices[i];
        const QuadVertex& next = vertices[(i + 1) % count];
        const int64_t e1x = Sub(cur.x, prev.x);
        const int64_t e1y = Sub(cur.y, prev.y);
        const int64_t e2x = Sub(next.x, cur.x);
        const int64_t e2y = Sub(next.y, cur.y);
        // The cross product of the edges meeting at cur must be positive. Edges (10, 0) and (0,
        // 10) give 100; the reverse direction gives -100, and a straight corner gives 0, so both
        // fail.
        if (!(((e1x * e2y) >> 16) > ((e1y * e2x) >> 16)))
            return false;
    }
    return true;
}

int32_t CQuadRenderer::PlaneDistance(const Plane& plane, const QuadVertex& p)
{
    return Wrap(static_cast<uint32_t>(plane.nx) * static_cast<uint32_t>(p.x) +
                static_cast<uint32_t>(plane.ny) * static_cast<uint32_t>(p.y) +
                static_cast<uint32_t>(plane.offset));
}

// Clips against one plane, edge by edge, and returns the number of corners written to out. Since
// each edge contributes its end, an untouched polygon comes out starting at its second corner.
int32_t CQuadRenderer::ClipAgainstPlane(const Plane& plane, const QuadVertex* in, int32_t count,
                                        QuadVertex* out)
{
    auto distance = [&plane](const QuadVertex& p) { return PlaneDistance(plane, p); };
    auto intersect = [](const QuadVertex& a, const QuadVertex& b, int32_t da, int32_t db) {
        // Never 0, as intersect is called only for corners on opposite sides. With distances of 2
        // and -6 it is 8, and the crossing lies a quarter of the way from a to b.
        const int64_t den = static_cast<int64_t>(da) - db;
        auto lerp = [&](int32_t s, int32_t e) {
            return Add(s, static_cast<int32_t>(static_cast<int64_t>(da) * Sub(e, s) / den));
        };
        QuadVertex p;
        p.x = lerp(a.x, b.x);
        p.y = lerp(a.y, b.y);
        p.u = lerp(a.u, b.u);
        p.v = lerp(a.v, b.v);
        return p;
    };
    int32_t n = 0;
    auto append = [&](const QuadVertex& p) {
        // Corners beyond the buffer's size are dropped rather than written past its end.
        if (n < kBufferVertices)
            out[n++] = p;
    };
    for (int32_t i = 0; i < count; ++i) {
        const QuadVertex& s = in[i];
        const QuadVertex& e = in[(i + 1) % count];
        const int32_t ds = distance(s);
        const int32_t de = distance(e);
        if (ds > 0 && de <= 0) {
            const QuadVertex p = intersect(s, e, ds, de);
            // When e lies on the plane itself the crossing is e, which is appended next in any
            // case.
            if (p.x != e.x || p.y != e.y)
                append(p);
            append(e);
        } else if (ds <= 0 && de > 0) {
            append(intersect(s, e, ds, de));
        } else if (ds <= 0 && de <= 0) {
            append(e);
        }
    }
    return n;
}

// The result lies in a buffer of the renderer and lasts until the next call; the caller's corners
// are left unchanged.
QuadPolygon CQuadRenderer::ClipPolygon(const QuadVertex* vertices, int32_t count)
{
    const QuadVertex* in = vertices;
    int32_t n = std::min(count, kBufferVertices);
    // A polygon inside every plane passes each of them whole, its vertices turned on by one;
    // that is what the four passes would leave.
    clippedWhole_ = n > 0 && std::all_of(planes_, planes_ + 4, [&](const Plane& plane) {
        return std::all_of(in, in + n, [&](const QuadVertex& p) { return PlaneDistance(plane, p) <= 0; });
    });
    if (clippedWhole_) {
        Buffer& out = buffers_[1];
        for (int32_t i = 0; i < n; ++i)
            out.vertices[i] = in[(i + 4) % n];
        return {out.vertices.get(), n};
    }
    // The passes write buffers 0, 1, 0 and 1, so none reads the buffer it fills and the result
    // ends in the one used by the shortcut above.
    for (int plane = 0; plane < 4; ++plane) {
        Buffer& out = buffers_[plane & 1];
        n = ClipAgainstPlane(planes_[plane], in, n, out.vertices.get());
        if (n == 0)
            return {out.vertices.get(), 0};
        in = out.vertices.get();
    }
    return {buffers_[1].vertices.get(), n};
}

void CQuadRenderer::DrawPolygon(const QuadVertex* vertices, int32_t count)
{
    // The samplers use std::clamp, which needs its lower limit no greater than the upper one, so
    // an empty sample range has to stop here.
    if (target_ == nullptr || target_->pixels == nullptr || filler_ == nullptr ||
        view_.hiX < view_.loX || view_.hiY < view_.loY)
        return;
    if (!IsDrawable(vertices, count))
        return;
    // SetSource clears the filler for a null source, so source_ can be dereferenced once a filler
    // is present.
    overlapping_ = Overlap(*source_, *target_);
    QuadPolygon clipped = ClipPolygon(vertices, count);
    // A polygon clipped whole is the drawable one turned on by some vertices.
    const bool whole = clippedWhole_ && clipped.count == count;
    if (!whole && !IsDrawable(clipped.vertices, clipped.count))
        return;
    for (int32_t i = 0; i < clipped.count; ++i) {
        QuadVertex& p = clipped.vertices[i];
        // The first row at or below the corner: y 3.25 gives 4 and y 3.0 gives 3.
        p.ceilY = Add(p.y, 0xFFFF) >> 16;
        // Eight more fraction bits keep the per-pixel steps precise; SampleIndex removes them.
        // This changes the clip buffer, not the caller's corners.
        p.u = Shl(p.u, 8);
        p.v = Shl(p.v, 8);
    }
    ScanConvert(clipped.vertices, clipped.count);
}

// Walks two chains of edges down from the top corner, the left one backwards through the clockwise
// corners and the right one forwards, and fills the span between them on each row.
void CQuadRenderer::ScanConvert(QuadVertex* vertices, int32_t count)
{
    // Among equally high corners the leftmost one is taken, so a flat top belongs to the right
    // chain, which skips it.
    int32_t top = 0;
    for (int32_t i = 1; i < count; ++i) {
        if (vertices[i].y < vertices[top].y ||
            (vertices[i].y == vertices[top].y && vertices[i].x < vertices[top].x))
            top = i;
    }
    auto step = [count](int32_t i, int32_t dir) { return (i + dir + count) % count; };
    // Takes the chain's next edge; false ends the drawing.
    auto advance = [&](Edge& e, int32_t dir) {
        int32_t from = e.lower;
        int32_t to = step(from, dir);
        // A level edge covers no rows. One skip is enough, since a convex outline has no two level
        // edges in a row.
        if (vertices[to].y == vertices[from].y) {
            from = to;
            to = step(to, dir);
        }
        // An edge owns the rows from its upper ceilY up to, but not including, its lower one: from
        // y 2.3 to 5.1 these are 3, 4 and 5. A negative count means that the chain has turned
        // upwards past the bottom.
        const int32_t rows = vertices[to].ceilY - vertices[from].ceilY;
        if (rows < 0)
            return false;
        SetupEdge(e, vertices[from], vertices[to]);
        e.lower = to;
        e.rows = rows;
        return true;
    };

    Edge left, right;
    left.lower = right.lower = top;
    if (!advance(left, -1) || !advance(right, 1))
        return;

    const int32_t width = target_->width;
    const int32_t height = target_->height;
    int32_t y = vertices[top].ceilY;
    // Every edge is taken at most once per chain, so the walk ends within 2 * count edges.
    int32_t edgesLeft = 2 * count + 2;
    while (edgesLeft > 0) {
        while (left.rows == 0) {
            // An edge between two row lines has no rows of its own, so this may fetch several. The
            // chains meeting at one corner is the normal end.
            if (left.lower == right.lower || --edgesLeft <= 0 || !advance(left, -1))
                return;
        }
        while (right.rows == 0) {
            if (left.lower == right.lower || --edgesLeft <= 0 || !advance(right, 1))
                return;
        }
        // Draws the band in which neither edge changes; afterwards at least one of them has run
        // out of rows.
        const int32_t rows = std::min(left.rows, right.rows);
        for (int32_t r = 0; r < rows; ++r, ++y) {
            const int32_t xl = static_cast<int32_t>(left.x);
            const int32_t xr = static_cast<int32_t>(right.x);
            // Equal sides would divide by zero below. Rows outside the target are skipped, but the
            // edges still step so that later rows stay in line.
            if (xl != xr && y >= 0 && y < height) {
                const int64_t span = static_cast<int64_t>(xr) - xl;
                // The change per target pixel: the full side of 0x1000000 over 100 pixels gives
                // 167772.
                const auto du = static_cast<int32_t>(Shl64(right.u - left.u, 16) / span);
                const auto dv = static_cast<int32_t>(Shl64(right.v - left.v, 16) / span);
                // The left side is rounded up and the right one down, with endX exclusive: sides
                // at 2.5 and 7.5 fill pixels 3 to 6. Crossed sides leave nothing to fill.
                const int32_t firstX = std::max(Add(xl, 0xFFFF) >> 16, 0);
                const int32_t endX = std::min(xr >> 16, width);
                uint8_t* row = target_->pixels + static_cast<ptrdiff_t>(y) * target_->pitch;
                if (firstX < endX)
                    filler_(*this, row, firstX, endX, static_cast<int32_t>(left.u),
                            static_cast<int32_t>(left.v), du, dv);
            }
            left.x += left.dx;
            left.u += left.du;
            left.v += left.dv;
            right.x += right.dx;
            right.u += right.du;
            right.v += right.dv;
        }
        left.rows -= rows;
        right.rows -= rows;
    }
}
