#include "graphics/blit_alpha.h"

#include <bit>
#include <cstring>

#include "graphics/blend_simd.h"
#include "graphics/blit.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include "graphics/pixel_traits.h"

namespace {

#if defined(__SSE2__)
// Channel mixes for the unweighted alpha blit, where each channel becomes d + (s - d) * a / 128
// rounded down; this equals the blend (s * a + d * (128 - a)) >> 7 for every a in 0..128.
//
// The step (s - d) * a / 128 of a channel held in place (its bits not shifted down) takes one
// high-half product: mulhi(2 * (d - s), -256 * a) is the floor of 2 (d - s) (-256 a) / 65536 =
// (s - d) a / 128, and the floor is what the arithmetic shift of the blend takes. -256 a fits a
// signed lane for every a up to 128 (+256 a would not), and 2 (d - s) fits while the channel lies
// below bit 14. In place the floor also leaves bits below the channel, which the channel's mask
// clears: the floor of 2^k x with its low k bits cleared is 2^k times the floor of x. A channel
// that reaches bit 14 or above is shifted down first and its step shifted back up.
template <uint32_t Shift, int32_t Max>
__attribute__((target("avx2"), always_inline)) inline __m256i StepAvx2(__m256i sv, __m256i dv,
                                                                     __m256i negA8)
{
    constexpr uint32_t top = Shift + std::bit_width(static_cast<uint32_t>(Max));
    if constexpr (top <= 14) {
        const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(Max << Shift));
        const __m256i t = _mm256_sub_epi16(_mm256_and_si256(dv, m), _mm256_and_si256(sv, m));
        const __m256i step = _mm256_mulhi_epi16(_mm256_add_epi16(t, t), negA8);
        if constexpr (Shift == 0)
            return step;  // nothing lies below
        else
            return _mm256_and_si256(step, _mm256_set1_epi16(static_cast<int16_t>(0xFFFF << Shift)));
    } else {
        __m256i cs = _mm256_srli_epi16(sv, Shift);
        __m256i cd = _mm256_srli_epi16(dv, Shift);
        if constexpr (top < 16) {  // bits above the channel
            const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(Max));
            cs = _mm256_and_si256(cs, m);
            cd = _mm256_and_si256(cd, m);
        }
        const __m256i t = _mm256_sub_epi16(cd, cs);
        return _mm256_slli_epi16(_mm256_mulhi_epi16(_mm256_add_epi16(t, t), negA8), Shift);
    }
}

// The destination's channels plus the three placed steps: each channel's sum stays within the
// channel (it is the mix), so no carry crosses into the next one.
template <int Format>
__attribute__((target("avx2"), always_inline)) inline __m256i Lerp16Avx2(__m256i sv, __m256i dv,
                                                                       __m256i negA8)
{
    using T = FormatTraits<Format>;
    constexpr uint32_t channels =
        (T::rMax << T::rShift) | (T::gMax << T::gShift) | (T::bMax << T::bShift);
    const __m256i base =
        channels == 0xFFFF ? dv : _mm256_and_si256(dv, _mm256_set1_epi16(static_cast<int16_t>(channels)));
    return _mm256_add_epi16(
        base, _mm256_add_epi16(_mm256_add_epi16(StepAvx2<T::rShift, T::rMax>(sv, dv, negA8),
                                                StepAvx2<T::gShift, T::gMax>(sv, dv, negA8)),
                               StepAvx2<T::bShift, T::bMax>(sv, dv, negA8)));
}

// Alpha pixels one at a time; kept out of line so that the vector loops stay lean.
template <int Format>
__attribute__((noinline)) void AlphaPixels(uint16_t* d, const uint16_t* s, const uint8_t* a,
                                           int32_t count, uint32_t key)
{
    for (int32_t k = 0; k < count; ++k) {
        const int32_t ak = a[k];
        const uint32_t mixed = raster::Mix<Format>(s[k], d[k], ak, 128 - ak, ak, 128 - ak, ak, 128 - ak);
        d[k] = s[k] == key ? d[k] : static_cast<uint16_t>(mixed);
    }
}

// Sixteen results stored, the pixels equal to the key (when a 16-bit pixel can be) left alone.
__attribute__((target("avx2"), always_inline)) inline void StoreUnlessKey(uint16_t* out, __m256i sv,
                                                                        __m256i dv, __m256i mixed,
                                                                        bool keyPossible,
                                                                        __m256i keyLanes)
{
    if (keyPossible)
        mixed = _mm256_blendv_epi8(mixed, dv, _mm256_cmpeq_epi16(sv, keyLanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), mixed);
}

// The unmirrored same-depth 16-bit rows with AVX2, 32 pixels a step. Sprites are mostly fully
// transparent or fully opaque, so each half of the step is sorted by its sixteen alpha bytes: all
// 0 leaves the destination as it is, all 128 copies the source's channel bits (the blend with
// (128, 0)), anything else is mixed. A byte above 128 (outside the plane's range, mixed with the
// clamping blend) sends the whole step to the single-pixel loop. Returns the pixels done.
template <int Format>
__attribute__((target("avx2"))) int32_t AlphaRow16Avx2(uint16_t* d, const uint16_t* s,
                                                      const uint8_t* a, int32_t width, uint32_t key)
{
    using T = FormatTraits<Format>;
    constexpr uint32_t channels =
        (T::rMax << T::rShift) | (T::gMax << T::gShift) | (T::bMax << T::bShift);
    const __m256i channelMask = _mm256_set1_epi16(static_cast<int16_t>(channels));
    const __m256i opaqueBytes = _mm256_set1_epi8(static_cast<char>(128));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i keyLanes = _mm256_set1_epi16(static_cast<int16_t>(key));
    const bool keyPossible = key <= 0xFFFF;
    int32_t i = 0;
    for (; i + 32 <= width; i += 32) {
        const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(av));  // a >= 128
        const uint32_t opaque =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(av, opaqueBytes)));
        const uint32_t clear = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(av, zero)));
        if (high != opaque) {
            AlphaPixels<Format>(d + i, s + i, a + i, 32, key);
            continue;
        }
        // Alphas as -256 a in pixel order: the byte 256 - a (mod 256) in the high half of each
        // lane is -256 a (mod 65536); the in-lane unpacks want the quarters reordered first.
        const __m256i ordered = _mm256_permute4x64_epi64(_mm256_sub_epi8(zero, av), 0xD8);
        for (int32_t half = 0; half < 2; ++half) {
            const uint32_t halfBits = half == 0 ? 0x0000FFFFu : 0xFFFF0000u;
            if (channels == 0xFFFF && (clear & halfBits) == halfBits)
                continue;
            uint16_t* out = d + i + 16 * half;
            const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16 * half));
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
            if ((clear & halfBits) == halfBits) {  // the blend with (0, 128) drops unused bits
                StoreUnlessKey(out, sv, dv, _mm256_and_si256(dv, channelMask), keyPossible, keyLanes);
                continue;
            }
            if ((opaque & halfBits) == halfBits) {
                StoreUnlessKey(out, sv, dv, channels == 0xFFFF ? sv : _mm256_and_si256(sv, channelMask),
                               keyPossible, keyLanes);
                continue;
            }
            const __m256i negA8 = half == 0 ? _mm256_unpacklo_epi8(zero, ordered)
                                            : _mm256_unpackhi_epi8(zero, ordered);
            StoreUnlessKey(out, sv, dv, Lerp16Avx2<Format>(sv, dv, negA8), keyPossible, keyLanes);
        }
    }
    return i;
}

// The unmirrored same-depth rows, eight pixels a step; returns the pixels done. Eight alphas
// of 0 keep the destination's channel bits and eight of 128 copy the source (its channel bits on
// a 16-bit destination, the whole pixel on a 32-bit one), as the AVX2 rows do.
template <typename P, int Format>
int32_t AlphaRowWide(P* d, const P* s, const uint8_t* a, int32_t width, uint32_t key)
{
    using namespace raster::simd;
    using T = FormatTraits<Format>;
    constexpr uint32_t channels =
        (T::rMax << T::rShift) | (T::gMax << T::gShift) | (T::bMax << T::bShift);
    constexpr uint32_t allBits = sizeof(P) == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(128);
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        uint64_t bytes;
        std::memcpy(&bytes, a + i, sizeof bytes);
        if (bytes == 0 && channels == allBits)
            continue;
        const Pixels8 sv = Load8(s + i);
        const Pixels8 dv = Load8(d + i);
        if (bytes == 0) {  // the blend with (0, 128) drops the bits outside the channels
            Store8(d + i, Select(EqualsKey<P>(sv, key), dv, KeepBits<P>(dv, channels)));
            continue;
        }
        if (bytes == 0x8080808080808080u) {
            Store8(d + i, Select(EqualsKey<P>(sv, key), dv,
                                 sizeof(P) == 2 ? KeepBits<P>(sv, channels) : sv));
            continue;
        }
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
               const int16_t* weights, bool overlap)
{
    using S = std::conditional_t<Palettised, uint8_t, P>;
    constexpr bool copyOpaque = sizeof(P) == 4 && !Palettised;
    Walk w = StartWalk<S, MirrorX>(dst, dx, dy, src, sx, sy, flip, alpha, sizeof(P));
    const uint32_t* palette = src.palette;
    const uint32_t key = src.colorKey;
#if defined(__SSE2__)
    const bool useAvx2 = raster::UseAvx2();
#endif
    // Overlapping areas take the pixel-by-pixel walk only (see BlitAreasOverlap).
    const bool wide = !overlap;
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
            if (wide) {
                if constexpr (sizeof(P) == 2 && Format <= 16) {
                    if (useAvx2)
                        i = AlphaRow16Avx2<Format>(d, s, a, width, key);
                }
                i += AlphaRowWide<P, Format>(d + i, s + i, a + i, width - i, key);
            }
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
               int32_t sy, int32_t width, int32_t height, int32_t flip, const int16_t* weights,
               bool overlap)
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
        if constexpr (!Palettised && !MirrorX) {
            if (!overlap)  // see BlitAreasOverlap
                i = BlendRowWide<P, Format, Keyed>(d, s, width, key, weights);
        }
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
    const bool overlap = BlitAreasOverlap(destination, dx, dy, source, sx, sy, width, height, flip);
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithFormat(destination.formatNumber, [&](auto format) {
            raster::WithBool(source.bitsPerPixel == 8, [&](auto pal) {
                raster::WithBool((flip & 1) != 0, [&](auto mirror) {
                    raster::WithBool(weights != nullptr, [&](auto weighted) {
                        AlphaRows<P, decltype(format)::value, decltype(pal)::value,
                                  decltype(mirror)::value, decltype(weighted)::value>(
                            destination, dx, dy, source, sx, sy, width, height, flip, alpha,
                            weights, overlap);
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
    const bool overlap = BlitAreasOverlap(destination, dx, dy, source, sx, sy, width, height, flip);
    raster::WithPixel(destination.bitsPerPixel, [&](auto pixel) {
        using P = decltype(pixel);
        raster::WithFormat(destination.formatNumber, [&](auto format) {
            raster::WithBool(source.hasColorKey != 0, [&](auto keyed) {
                raster::WithBool(source.bitsPerPixel == 8, [&](auto pal) {
                    raster::WithBool((flip & 1) != 0, [&](auto mirror) {
                        BlendRows<P, decltype(format)::value, decltype(keyed)::value,
                                  decltype(pal)::value, decltype(mirror)::value>(
                            destination, dx, dy, source, sx, sy, width, height, flip, weights,
                            overlap);
                    });
                });
            });
        });
    });
}
