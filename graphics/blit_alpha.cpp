#include "graphics/blit_alpha.h"

#include "graphics/blend_simd.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include "graphics/pixel_traits.h"

namespace {

#if defined(__SSE2__)
// The unmirrored same-depth 16-bit rows with AVX2, sixteen pixels a step, for blocks whose
// alphas all lie in 0..128 (the lerp form); a block with a larger alpha is mixed one pixel at a
// time. Returns the pixels done.
template <uint32_t Shift, int32_t Max>
__attribute__((target("avx2"), always_inline)) inline __m256i LerpChannel16(__m256i sv, __m256i dv,
                                                                          __m256i av)
{
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(Max));
    const __m256i cs = _mm256_and_si256(_mm256_srli_epi16(sv, Shift), m);
    const __m256i cd = _mm256_and_si256(_mm256_srli_epi16(dv, Shift), m);
    const __m256i r =
        _mm256_add_epi16(cd, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(cs, cd), av), 7));
    return _mm256_slli_epi16(r, Shift);
}

// RGB565 with fewer steps: red needs no mask, blue no shift, and green is mixed in place, its
// difference (a multiple of 32) times a / 128 taken as the high half of (diff << 4) * (a << 5);
// the bits that fall below the channel are masked off, which leaves exactly the floor of the
// channel's own product.
__attribute__((target("avx2"), always_inline)) inline __m256i Lerp565(__m256i sv, __m256i dv,
                                                                    __m256i av)
{
    const __m256i rs = _mm256_srli_epi16(sv, 11);
    const __m256i rd = _mm256_srli_epi16(dv, 11);
    const __m256i r = _mm256_slli_epi16(
        _mm256_add_epi16(rd, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(rs, rd), av), 7)), 11);
    const __m256i blue = _mm256_set1_epi16(0x001F);
    const __m256i bs = _mm256_and_si256(sv, blue);
    const __m256i bd = _mm256_and_si256(dv, blue);
    const __m256i b =
        _mm256_add_epi16(bd, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bs, bd), av), 7));
    const __m256i green = _mm256_set1_epi16(0x07E0);
    const __m256i gs = _mm256_and_si256(sv, green);
    const __m256i gd = _mm256_and_si256(dv, green);
    const __m256i g = _mm256_and_si256(
        _mm256_add_epi16(gd, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(gs, gd), 4),
                                                _mm256_slli_epi16(av, 5))),
        green);
    return _mm256_or_si256(_mm256_or_si256(r, g), b);
}

template <int Format>
__attribute__((target("avx2"))) int32_t AlphaRow16Avx2(uint16_t* d, const uint16_t* s,
                                                      const uint8_t* a, int32_t width, uint32_t key)
{
    using T = FormatTraits<Format>;
    const __m256i full = _mm256_set1_epi16(128);
    const __m256i keyLanes = _mm256_set1_epi16(static_cast<int16_t>(key));
    const bool keyPossible = key <= 0xFFFF;
    int32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i av = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(av, full)) != 0) {
            for (int32_t k = i; k < i + 16; ++k) {
                const int32_t ak = a[k];
                const uint32_t mixed = raster::Mix<Format>(s[k], d[k], ak, 128 - ak, ak, 128 - ak, ak, 128 - ak);
                d[k] = s[k] == key ? d[k] : static_cast<uint16_t>(mixed);
            }
            continue;
        }
        __m256i out;
        if constexpr (Format == 16) {
            out = Lerp565(sv, dv, av);
        } else {
            out = _mm256_or_si256(_mm256_or_si256(LerpChannel16<T::rShift, T::rMax>(sv, dv, av),
                                                  LerpChannel16<T::gShift, T::gMax>(sv, dv, av)),
                                  LerpChannel16<T::bShift, T::bMax>(sv, dv, av));
        }
        if (keyPossible)
            out = _mm256_blendv_epi8(out, dv, _mm256_cmpeq_epi16(sv, keyLanes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), out);
    }
    return i;
}

// The unmirrored same-depth rows, eight pixels a step; returns the pixels done.
template <typename P, int Format>
int32_t AlphaRowWide(P* d, const P* s, const uint8_t* a, int32_t width, uint32_t key)
{
    using namespace raster::simd;
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(128);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const Pixels8 sv = Load8(s + i);
        const Pixels8 dv = Load8(d + i);
        const __m128i av = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i)), zero);
        Pixels8 mixed;
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(av, full)) == 0) {
            mixed = Lerp<P, Format>(sv, dv, av);
        } else {
            const __m128i rest = _mm_sub_epi16(full, av);
            mixed = Mix<P, Format>(sv, dv, Weights8{av, rest, av, rest, av, rest});
        }
        if constexpr (sizeof(P) == 4)
            mixed = Select(WidenMask<P>(_mm_cmpeq_epi16(av, full)), sv, mixed);
        Store8(d + i, Select(EqualsKey<P>(sv, key), dv, mixed));
    }
    return i;
}

template <typename P, int Format, bool Keyed>
int32_t BlendRowWide(P* d, const P* s, int32_t width, uint32_t key, const int16_t* weights)
{
    using namespace raster::simd;
    const Weights8 w = Constant(weights);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const Pixels8 sv = Load8(s + i);
        const Pixels8 dv = Load8(d + i);
        const Pixels8 mixed = Mix<P, Format>(sv, dv, w);
        if constexpr (Keyed)
            Store8(d + i, Select(EqualsKey<P>(sv, key), dv, mixed));
        else
            Store8(d + i, mixed);
    }
    return i;
}
#endif

using raster::PixelAt;

// The walk shared by both kernels: source and alpha rows start at their mirrored column and step
// one row down, or up for a vertical mirror.
struct Walk {
    const uint8_t* srcRow;
    ptrdiff_t srcStep;
    const uint8_t* alphaRow;
    ptrdiff_t alphaStep;
    uint8_t* dstRow;
};

template <typename S, bool MirrorX>
Walk StartWalk(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
               int32_t sy, int32_t flip, const uint8_t* alpha, size_t dstBytes)
{
    const bool mirrorY = (flip & 2) != 0;
    const int32_t col = MirrorX ? src.extentWidth - 1 - sx : sx;
    const int32_t row = mirrorY ? src.extentHeight - 1 - sy : sy;
    Walk w{};
    w.srcRow = reinterpret_cast<const uint8_t*>(PixelAt<const S>(src, col, row));
    w.srcStep = mirrorY ? -static_cast<ptrdiff_t>(src.pitch) : src.pitch;
    if (alpha != nullptr) {
        w.alphaRow = alpha + static_cast<ptrdiff_t>(row) * src.extentWidth + col;
        w.alphaStep = mirrorY ? -static_cast<ptrdiff_t>(src.extentWidth) : src.extentWidth;
    }
    w.dstRow = dst.pixels + static_cast<ptrdiff_t>(dy) * dst.pitch +
               static_cast<ptrdiff_t>(dx) * static_cast<ptrdiff_t>(dstBytes);
    return w;
}

template <typename P, int Format, bool Palettised, bool MirrorX, bool Weighted>
void AlphaRows(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
               int32_t sy, int32_t width, int32_t height, int32_t flip, const uint8_t* alpha,
               const int16_t* weights)
{
    using S = std::conditional_t<Palettised, uint8_t, P>;
    constexpr bool copyOpaque = sizeof(P) == 4 && !Palettised;
    Walk w = StartWalk<S, MirrorX>(dst, dx, dy, src, sx, sy, flip, alpha, sizeof(P));
    const uint32_t* palette = src.palette;
    const uint32_t key = src.colorKey;
#if defined(__SSE2__)
    const bool useAvx2 = raster::UseAvx2();
#endif
    int32_t given[6] = {};
    if constexpr (Weighted) {
        for (int k = 0; k < 6; ++k)
            given[k] = weights[k];
    }

    for (int32_t j = 0; j < height; ++j) {
        const S* s = reinterpret_cast<const S*>(w.srcRow);
        const uint8_t* a = w.alphaRow;
        P* d = reinterpret_cast<P*>(w.dstRow);
        int32_t i = 0;
#if defined(__SSE2__)
        if constexpr (!Palettised && !MirrorX && !Weighted) {
            if constexpr (sizeof(P) == 2 && Format <= 16) {
                if (useAvx2)
                    i = AlphaRow16Avx2<Format>(d, s, a, width, key);
            }
            i += AlphaRowWide<P, Format>(d + i, s + i, a + i, width - i, key);
        }
#endif
        for (; i < width; ++i) {
            const S v = MirrorX ? s[-i] : s[i];
            const int32_t av = MirrorX ? a[-i] : a[i];
            const uint32_t colour = Palettised ? palette[v] : static_cast<uint32_t>(v);
            const bool skip = Palettised ? v == 0 : static_cast<uint32_t>(v) == key;
            uint32_t mixed;
            if constexpr (Weighted) {
                // Each weight scaled by the alpha, truncated towards zero, kept to 16 bits.
                auto scale = [av](int32_t weight) {
                    return static_cast<int32_t>(static_cast<int16_t>(weight * av / 128));
                };
                mixed = raster::Mix<Format>(colour, d[i], scale(given[0]), scale(given[1]),
                                            scale(given[2]), scale(given[3]), scale(given[4]),
                                            scale(given[5]));
            } else {
                const int32_t rest = 128 - av;
                mixed = raster::Mix<Format>(colour, d[i], av, rest, av, rest, av, rest);
            }
            if constexpr (copyOpaque)
                mixed = av == 128 ? colour : mixed;
            d[i] = skip ? d[i] : static_cast<P>(mixed);
        }
        w.srcRow += w.srcStep;
        w.alphaRow += w.alphaStep;
        w.dstRow += dst.pitch;
    }
}

template <typename P, int Format, bool Keyed, bool Palettised, bool MirrorX>
void BlendRows(const Surface& dst, int32_t dx, int32_t dy, const Surface& src, int32_t sx,
               int32_t sy, int32_t width, int32_t height, int32_t flip, const int16_t* weights)
{
    using S = std::conditional_t<Palettised, uint8_t, P>;
    Walk w = StartWalk<S, MirrorX>(dst, dx, dy, src, sx, sy, flip, nullptr, sizeof(P));
    const uint32_t* palette = src.palette;
    const uint32_t key = src.colorKey;
    const int32_t w0 = weights[0], w1 = weights[1], w2 = weights[2];
    const int32_t w3 = weights[3], w4 = weights[4], w5 = weights[5];

    for (int32_t j = 0; j < height; ++j) {
        const S* s = reinterpret_cast<const S*>(w.srcRow);
        P* d = reinterpret_cast<P*>(w.dstRow);
        int32_t i = 0;
#if defined(__SSE2__)
        if constexpr (!Palettised && !MirrorX)
            i = BlendRowWide<P, Format, Keyed>(d, s, width, key, weights);
#endif
        for (; i < width; ++i) {
            const S v = MirrorX ? s[-i] : s[i];
            const uint32_t colour = Palettised ? palette[v] : static_cast<uint32_t>(v);
            const P mixed = static_cast<P>(raster::Mix<Format>(colour, d[i], w0, w1, w2, w3, w4, w5));
            if constexpr (Keyed) {
                const bool skip = Palettised ? v == 0 : static_cast<uint32_t>(v) == key;
                d[i] = skip ? d[i] : mixed;
            } else {
                d[i] = mixed;
            }
        }
        w.srcRow += w.srcStep;
        w.dstRow += dst.pitch;
    }
}

bool Drawable(const Surface& dst, const Surface& src, int32_t width, int32_t height, int32_t flip)
{
    if (flip < 0 || flip > 3 || width <= 0 || height <= 0)
        return false;
    if (dst.pixels == nullptr || src.pixels == nullptr)
        return false;
    if (src.bitsPerPixel == 8)
        return src.palette != nullptr;
    return src.bitsPerPixel == dst.bitsPerPixel;
}

}  // namespace

void BlitAlphaKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                     int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip,
                     const uint8_t* alpha, const int16_t* weights)
{
    if (alpha == nullptr || !Drawable(destination, source, width, height, flip))
        return;
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithFormat(destination.formatNumber, [&](auto format) {
            raster::WithBool(source.bitsPerPixel == 8, [&](auto pal) {
                raster::WithBool((flip & 1) != 0, [&](auto mirror) {
                    raster::WithBool(weights != nullptr, [&](auto weighted) {
                        AlphaRows<P, decltype(format)::value, decltype(pal)::value,
                                  decltype(mirror)::value, decltype(weighted)::value>(
                            destination, dx, dy, source, sx, sy, width, height, flip, alpha,
                            weights);
                    });
                });
            });
        });
    });
}

void BlitBlendKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                     int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip,
                     const int16_t* weights)
{
    if (weights == nullptr || !Drawable(destination, source, width, height, flip))
        return;
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithFormat(destination.formatNumber, [&](auto format) {
            raster::WithBool(source.hasColorKey != 0, [&](auto keyed) {
                raster::WithBool(source.bitsPerPixel == 8, [&](auto pal) {
                    raster::WithBool((flip & 1) != 0, [&](auto mirror) {
                        BlendRows<P, decltype(format)::value, decltype(keyed)::value,
                                  decltype(pal)::value, decltype(mirror)::value>(
                            destination, dx, dy, source, sx, sy, width, height, flip, weights);
                    });
                });
            });
        });
    });
}
