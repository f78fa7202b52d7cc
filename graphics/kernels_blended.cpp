#include "graphics/kernels_blended.h"

#include <climits>

#include "graphics/blend_simd.h"
#include "graphics/kernels_common.h"
#include "graphics/pixel_traits.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

using raster::PixelAt;

bool Usable(const Surface& s)
{
    return s.pixels != nullptr && (s.bitsPerPixel == 16 || s.bitsPerPixel == 32);
}

// Calls fn(P{}, integral_constant<Format>) for a drawable surface; nothing otherwise.
template <typename Fn>
void WithSurface(const Surface& s, Fn&& fn)
{
    if (!Usable(s))
        return;
    raster::WithPixel(s.bitsPerPixel, [&](auto pixel) {
        raster::WithFormat(s.formatNumber, [&](auto format) { fn(pixel, format); });
    });
}

template <typename P, int Format>
void MixRun(const Surface& s, int32_t x, int32_t y, int32_t n, ptrdiff_t stride, uint32_t colour,
            const int16_t* w)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(PixelAt<P>(s, x, y));
    for (int32_t i = 0; i < n; ++i) {
        P* d = reinterpret_cast<P*>(p);
        *d = static_cast<P>(raster::Mix<Format>(colour, *d, w));
        p += stride;
    }
}

// Per channel: (value * ws + (pixel's channel) * wd) >> 7, clamped, for a format given at run
// time (the gradient and fade kernels take the graphics context's copy of it).
struct RuntimeChannels {
    explicit RuntimeChannels(const PixelFormat& f)
        : mask{f.redMask, f.greenMask, f.blueMask},
          shift{f.redShift, f.greenShift, f.blueShift},
          max{static_cast<int32_t>(f.redMax), static_cast<int32_t>(f.greenMax),
              static_cast<int32_t>(f.blueMax)},
          flags(f.reserved)
    {
    }

    uint32_t Channel(int k, int32_t value, uint32_t pixel, int32_t ws, int32_t wd) const
    {
        const int32_t pc = static_cast<int32_t>((pixel & mask[k]) >> shift[k]);
        int32_t r = (value * ws + pc * wd) >> 7;
        r = r < 0 ? 0 : (r > max[k] ? max[k] : r);
        return static_cast<uint32_t>(r) << shift[k];
    }

    uint32_t Value(int k, uint32_t colour) const { return (colour & mask[k]) >> shift[k]; }

    uint32_t mask[3];
    uint32_t shift[3];
    int32_t max[3];
    uint32_t flags;
};

// Weights that need no clamping: every pair non-negative and summing to at most 128, so each
// channel's (c * ws + d * wd) >> 7 lies between 0 and the channel's maximum.
bool NoClampWeights(const int16_t* w)
{
    for (int k = 0; k < 6; k += 2)
        if (w[k] < 0 || w[k + 1] < 0 || w[k] + w[k + 1] > 128)
            return false;
    return true;
}

#if defined(__SSE2__)
// Pixels from d to the first byte on a multiple of `bytes`: a vector stored across two cache
// lines costs about as much as two, and a whole frame from malloc starts 16 bytes past one.
int32_t ToBoundary(const uint16_t* d, uintptr_t bytes)
{
    return static_cast<int32_t>(((bytes - (reinterpret_cast<uintptr_t>(d) & (bytes - 1))) & (bytes - 1)) / 2);
}

// The colour's share and the destination weight of one channel, as 16-bit lanes. A channel at bit
// 7 or above gets both shifted up to where its result goes: the sum is then the placed result
// with the dropped bits below it, and no shift follows the multiply (a wrap past bit 15 falls
// only on bits the channel's mask drops).
template <uint32_t Shift>
struct LaneWeights {
    static constexpr uint32_t kLift = Shift >= 7 ? Shift - 7 : 0;

    __attribute__((target("avx2"))) LaneWeights(int32_t share, int32_t weight)
        : share(_mm256_set1_epi16(Lifted(share))), weight(_mm256_set1_epi16(Lifted(weight)))
    {
    }

    static int16_t Lifted(int32_t v)
    {
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) << kLift));
    }

    __m256i share;
    __m256i weight;
};

// One channel of sixteen 16-bit pixels mixed under NoClampWeights: c * wd + share stays below
// (max + 1) << 7, so the 16-bit products are exact.
template <uint32_t Shift, int32_t Max>
__attribute__((target("avx2"))) inline __m256i FillChannelAvx2(__m256i d, const LaneWeights<Shift>& k)
{
    // The top channel needs no mask on the way in, the bottom one none on the way out.
    __m256i c = _mm256_srli_epi16(d, Shift);
    if constexpr (((Max + 1) << Shift) != 0x10000)
        c = _mm256_and_si256(c, _mm256_set1_epi16(Max));
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c, k.weight), k.share);
    if constexpr (Shift == 0)
        return _mm256_srli_epi16(t, 7);
    __m256i placed = t;
    if constexpr (Shift < 7)
        placed = _mm256_srli_epi16(t, 7 - Shift);
    return _mm256_and_si256(placed, _mm256_set1_epi16(static_cast<int16_t>(Max << Shift)));
}

template <int Format>
struct FillLanes {
    using T = FormatTraits<Format>;
    LaneWeights<T::rShift> r;
    LaneWeights<T::gShift> g;
    LaneWeights<T::bShift> b;
};

template <int Format>
__attribute__((target("avx2"))) inline __m256i FillAvx2(__m256i v, const FillLanes<Format>& k)
{
    using T = FormatTraits<Format>;
    return _mm256_or_si256(_mm256_or_si256(FillChannelAvx2<T::rShift, T::rMax>(v, k.r),
                                           FillChannelAvx2<T::gShift, T::gMax>(v, k.g)),
                           FillChannelAvx2<T::bShift, T::bMax>(v, k.b));
}

// A row of 16-bit pixels under NoClampWeights, sixteen at a time; returns the pixels done (all
// of a row of sixteen or more, none of a shorter one). The first and last sixteen are mixed
// from their old values and stored over pixels the blocks between them also store, with the
// same values, so that those blocks are stored on whole halves of cache lines.
template <int Format>
__attribute__((target("avx2"))) int32_t BlendFillRow16Avx2(uint16_t* d, const uint16_t* s,
                                                           int32_t w, int32_t sr, int32_t sg,
                                                           int32_t sb, const int16_t* weights)
{
    if (w < 16)
        return 0;
    const FillLanes<Format> k{{sr, weights[1]}, {sg, weights[3]}, {sb, weights[5]}};
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + w - 16));
    for (int32_t i = ToBoundary(d, 32); i + 16 <= w; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            FillAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), FillAvx2(first, k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + w - 16), FillAvx2(last, k));
    return w;
}

// Each channel of a blended fill depends on that channel of the pixel alone, so with AVX-512 a
// row of 16-bit pixels is three table lookups per 32 pixels, exact for any weights.
//
// Entry i (0..63) of channel k: the mixed channel value i & max, clamped and put in place. The
// pixel shifted down by the channel's shift has the channel in its low bits and whatever lies
// above it next; the lookup reads six bits, so the table repeats every max + 1 entries.
template <int Format>
struct ChannelTables {
    alignas(64) uint16_t entries[3][64];

    ChannelTables(uint32_t colour, const int16_t* w)
    {
        using T = FormatTraits<Format>;
        Fill<T::rShift, T::rMax>(entries[0], colour, w[0], w[1]);
        Fill<T::gShift, T::gMax>(entries[1], colour, w[2], w[3]);
        Fill<T::bShift, T::bMax>(entries[2], colour, w[4], w[5]);
    }

    template <uint32_t Shift, int32_t Max>
    static void Fill(uint16_t* table, uint32_t colour, int32_t ws, int32_t wd)
    {
        const int32_t share = static_cast<int32_t>((colour >> Shift) & Max) * ws;
        for (int32_t i = 0; i < 64; ++i)
            table[i] = static_cast<uint16_t>(raster::ClampChannel<Max>((share + (i & Max) * wd) >> 7) << Shift);
    }
};

struct TableRegisters {
    __m512i r0, r1, g0, g1, b0, b1;
};

// A channel of up to five bits needs only the first 32 entries: the one-table lookup is cheaper.
template <int32_t Max>
__attribute__((target("avx512bw"))) inline __m512i Lookup(__m512i index, __m512i lo, __m512i hi)
{
    if constexpr (Max < 32)
        return _mm512_permutexvar_epi16(index, lo);
    else
        return _mm512_permutex2var_epi16(lo, index, hi);
}

template <int Format>
__attribute__((target("avx512bw"))) inline __m512i MixByTables(__m512i v, const TableRegisters& t)
{
    using T = FormatTraits<Format>;
    const __m512i r = Lookup<T::rMax>(_mm512_srli_epi16(v, T::rShift), t.r0, t.r1);
    const __m512i g = Lookup<T::gMax>(_mm512_srli_epi16(v, T::gShift), t.g0, t.g1);
    const __m512i b = Lookup<T::bMax>(v, t.b0, t.b1);
    return _mm512_ternarylogic_epi32(r, g, b, 0xFE);  // r | g | b
}

template <int Format>
__attribute__((target("avx512bw"))) void BlendFillRow16Tables(uint16_t* d, const uint16_t* s,
                                                             int32_t w,
                                                             const ChannelTables<Format>& tables)
{
    const uint16_t(&e)[3][64] = tables.entries;
    const TableRegisters t{_mm512_load_si512(e[0]), _mm512_load_si512(e[0] + 32),
                           _mm512_load_si512(e[1]), _mm512_load_si512(e[1] + 32),
                           _mm512_load_si512(e[2]), _mm512_load_si512(e[2] + 32)};
    if (w < 32) {
        const __mmask32 m = (uint32_t{1} << w) - 1;
        _mm512_mask_storeu_epi16(d, m, MixByTables<Format>(_mm512_maskz_loadu_epi16(m, s), t));
        return;
    }
    // The first and last 32 pixels as they were: the row's ends are mixed from them and stored
    // over pixels the blocks between them also store, with the same values (a masked store is
    // slow on some processors), so that those blocks are stored on whole cache lines.
    const __m512i first = _mm512_loadu_si512(s);
    const __m512i last = _mm512_loadu_si512(s + w - 32);
    for (int32_t i = ToBoundary(d, 64); i + 32 <= w; i += 32)
        _mm512_storeu_si512(d + i, MixByTables<Format>(_mm512_loadu_si512(s + i), t));
    _mm512_storeu_si512(d, MixByTables<Format>(first, t));
    _mm512_storeu_si512(d + w - 32, MixByTables<Format>(last, t));
}
#endif

}  // namespace

void BlendPlotKernel(const Surface& surface, int32_t x, int32_t y, uint32_t colour,
                     const int16_t* weights)
{
    WithSurface(surface, [&](auto pixel, auto format) {
        using P = decltype(pixel);
        P* d = PixelAt<P>(surface, x, y);
        *d = static_cast<P>(raster::Mix<decltype(format)::value>(colour, *d, weights));
    });
}

void BlendLineKernel(const LineClip& clip, const Surface& surface, int32_t x0, int32_t y0,
                     int32_t x1, int32_t y1, uint32_t colour, const int16_t* weights)
{
    WithSurface(surface, [&](auto pixel, auto format) {
        using P = decltype(pixel);
        raster::WalkLine<P>(clip, surface, x0, y0, x1, y1, [&](P* d) {
            *d = static_cast<P>(raster::Mix<decltype(format)::value>(colour, *d, weights));
        });
    });
}

namespace {

// The pixels mixed come from `from` (the target itself, or a surface of its format and size).
void BlendFill(const Surface& surface, const Surface& from, int32_t x, int32_t y, int32_t w,
               int32_t h, uint32_t colour, const int16_t* weights)
{
    if (w < 1 || h < 1)
        return;
    WithSurface(surface, [&](auto pixel, auto format) {
        using P = decltype(pixel);
        using T = FormatTraits<decltype(format)::value>;
        // The colour's share is the same for every pixel.
        const int32_t sr = static_cast<int32_t>((colour >> T::rShift) & T::rMax) * weights[0];
        const int32_t sg = static_cast<int32_t>((colour >> T::gShift) & T::gMax) * weights[2];
        const int32_t sb = static_cast<int32_t>((colour >> T::bShift) & T::bMax) * weights[4];
        const int32_t dr = weights[1], dg = weights[3], db = weights[5];
        uint8_t* row = reinterpret_cast<uint8_t*>(PixelAt<P>(surface, x, y));
        const uint8_t* fromRow = reinterpret_cast<const uint8_t*>(PixelAt<P>(from, x, y));
#if defined(__SSE2__)
        using namespace raster::simd;
        const Weights8 wide = Constant(weights);
        const Pixels8 source = sizeof(P) == 2
                                   ? Pixels8{_mm_set1_epi16(static_cast<int16_t>(colour)), _mm_setzero_si128()}
                                   : Pixels8{_mm_set1_epi32(static_cast<int32_t>(colour)),
                                             _mm_set1_epi32(static_cast<int32_t>(colour))};
#endif
        // Rows with nothing between them (a whole unpadded surface) go as one row.
        int32_t rows = h;
        if (surface.pitch == int64_t{w} * int64_t{sizeof(P)} && from.pitch == surface.pitch &&
            int64_t{w} * h <= INT32_MAX) {
            w *= h;
            rows = 1;
        }
#if defined(__SSE2__)
        const bool lerpAvx2 = sizeof(P) == 2 && raster::UseAvx2() && NoClampWeights(weights);
        if constexpr (sizeof(P) == 2) {
            if (raster::UseAvx512Bw()) {
                const ChannelTables<decltype(format)::value> tables(colour, weights);
                for (int32_t j = 0; j < rows; ++j, row += surface.pitch, fromRow += from.pitch)
                    BlendFillRow16Tables(reinterpret_cast<uint16_t*>(row),
                                         reinterpret_cast<const uint16_t*>(fromRow), w, tables);
                return;
            }
        }
#endif
        for (int32_t j = 0; j < rows; ++j) {
            P* d = reinterpret_cast<P*>(row);
            const P* s = reinterpret_cast<const P*>(fromRow);
            int32_t i = 0;
#if defined(__SSE2__)
            if constexpr (sizeof(P) == 2) {
                if (lerpAvx2)
                    i = BlendFillRow16Avx2<decltype(format)::value>(d, s, w, sr, sg, sb, weights);
            }
            for (; i + 8 <= w; i += 8)
                Store8(d + i, Mix<P, decltype(format)::value>(source, Load8(s + i), wide));
#endif
            for (; i < w; ++i) {
                const uint32_t v = raster::LoadPixel(s + i);
                const int32_t r = (sr + static_cast<int32_t>((v >> T::rShift) & T::rMax) * dr) >> 7;
                const int32_t g = (sg + static_cast<int32_t>((v >> T::gShift) & T::gMax) * dg) >> 7;
                const int32_t b = (sb + static_cast<int32_t>((v >> T::bShift) & T::bMax) * db) >> 7;
                raster::StorePixel(
                    d + i,
                    static_cast<P>(
                        (static_cast<uint32_t>(raster::ClampChannel<T::rMax>(r)) << T::rShift) |
                        (static_cast<uint32_t>(raster::ClampChannel<T::gMax>(g)) << T::gShift) |
                        (static_cast<uint32_t>(raster::ClampChannel<T::bMax>(b)) << T::bShift)));
            }
            row += surface.pitch;
            fromRow += from.pitch;
        }
    });
}

}  // namespace

void BlendFillKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                     uint32_t colour, const int16_t* weights)
{
    BlendFill(surface, surface, x, y, w, h, colour, weights);
}

void BlendFillFromKernel(const Surface& surface, const Surface& from, uint32_t colour,
                         const int16_t* weights)
{
    if (from.pixels == nullptr || from.formatNumber != surface.formatNumber ||
        from.bitsPerPixel != surface.bitsPerPixel || from.width != surface.width ||
        from.height != surface.height)
        return;
    BlendFill(surface, from, 0, 0, surface.width, surface.height, colour, weights);
}

void BlendRectKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                     uint32_t colour, const int16_t* weights)
{
    if (w < 1 || h < 1)
        return;
    WithSurface(surface, [&](auto pixel, auto format) {
        using P = decltype(pixel);
        constexpr int F = decltype(format)::value;
        MixRun<P, F>(surface, x, y, w, sizeof(P), colour, weights);
        MixRun<P, F>(surface, x, y + h - 1, w, sizeof(P), colour, weights);
        if (h > 1) {
            MixRun<P, F>(surface, x, y + 1, h - 2, surface.pitch, colour, weights);
            MixRun<P, F>(surface, x + w - 1, y + 1, h - 2, surface.pitch, colour, weights);
        }
    });
}

void BlendGradientFillKernel(const PixelFormat& format, const Surface& surface, int32_t x,
                             int32_t y, int32_t w, int32_t h, uint32_t top, uint32_t bottom,
                             const int16_t* weights)
{
    if (w < 1 || h < 1)
        return;
    WithSurface(surface, [&](auto pixel, auto) {
        using P = decltype(pixel);
        const RuntimeChannels ch(format);
        raster::Gradient g(format, top, bottom, h);
        uint8_t* row = reinterpret_cast<uint8_t*>(PixelAt<P>(surface, x, y));
        for (int32_t j = 0; j < h; ++j) {
            P* d = reinterpret_cast<P*>(row);
            const int32_t gr = g.Channel(0), gg = g.Channel(1), gb = g.Channel(2);
            for (int32_t i = 0; i < w; ++i) {
                const uint32_t v = d[i];
                d[i] = static_cast<P>(ch.Channel(0, gr, v, weights[0], weights[1]) |
                                      ch.Channel(1, gg, v, weights[2], weights[3]) |
                                      ch.Channel(2, gb, v, weights[4], weights[5]) | ch.flags);
            }
            g.Step();
            row += surface.pitch;
        }
    });
}

void FadeFillKernel(const PixelFormat& format, const Surface& surface, int32_t x, int32_t y,
                    int32_t w, int32_t h, uint32_t colour, int32_t sourceTop, int32_t sourceBottom,
                    int32_t destinationTop, int32_t destinationBottom)
{
    if (w < 1 || h < 1)
        return;
    WithSurface(surface, [&](auto pixel, auto) {
        using P = decltype(pixel);
        const RuntimeChannels ch(format);
        auto stepOf = [h](int32_t from, int32_t to) {
            const uint32_t span = static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
            return h >= 2 ? static_cast<int32_t>(span << 16) / (h - 1)
                          : 0;
        };
        const int32_t stepS = stepOf(sourceTop, sourceBottom);
        const int32_t stepD = stepOf(destinationTop, destinationBottom);
        int32_t accS = static_cast<int32_t>((static_cast<uint32_t>(sourceTop) << 16) | 0x8000u);
        int32_t accD =
            static_cast<int32_t>((static_cast<uint32_t>(destinationTop) << 16) | 0x8000u);
        const int32_t cr = static_cast<int32_t>(ch.Value(0, colour));
        const int32_t cg = static_cast<int32_t>(ch.Value(1, colour));
        const int32_t cb = static_cast<int32_t>(ch.Value(2, colour));
        uint8_t* row = reinterpret_cast<uint8_t*>(PixelAt<P>(surface, x, y));
        for (int32_t j = 0; j < h; ++j) {
            const int32_t ws = accS >> 16, wd = accD >> 16;
            P* d = reinterpret_cast<P*>(row);
            for (int32_t i = 0; i < w; ++i) {
                const uint32_t v = d[i];
                d[i] = static_cast<P>(ch.Channel(0, cr, v, ws, wd) | ch.Channel(1, cg, v, ws, wd) |
                                      ch.Channel(2, cb, v, ws, wd) | ch.flags);
            }
            // Wrap-around steps: the weights come from scripts.
            accS = static_cast<int32_t>(static_cast<uint32_t>(accS) + static_cast<uint32_t>(stepS));
            accD = static_cast<int32_t>(static_cast<uint32_t>(accD) + static_cast<uint32_t>(stepD));
            row += surface.pitch;
        }
    });
}
