// Eight pixels at a time of the blend arithmetic, with SSE2: the channel products are summed by
// pmaddwd in 32 bits, so any 16-bit weight gives the exact result of the scalar form.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "graphics/pixel_traits.h"

namespace raster::simd {

// Eight pixels: one register of 16-bit pixels, or two of 32-bit pixels (lo holds the first four).
struct Pixels8 {
    __m128i lo;
    __m128i hi;
};

template <typename P>
inline Pixels8 Load8(const P* p)
{
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    if constexpr (sizeof(P) == 2)
        return {_mm_loadu_si128(v), _mm_setzero_si128()};
    else
        return {_mm_loadu_si128(v), _mm_loadu_si128(v + 1)};
}

template <typename P>
inline void Store8(P* p, const Pixels8& x)
{
    __m128i* v = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(v, x.lo);
    if constexpr (sizeof(P) == 4)
        _mm_storeu_si128(v + 1, x.hi);
}

// One channel of the eight pixels as 16-bit lanes.
template <typename P, uint32_t Shift, int32_t Max>
inline __m128i Channel(const Pixels8& x)
{
    if constexpr (sizeof(P) == 2) {
        return _mm_and_si128(_mm_srli_epi16(x.lo, Shift), _mm_set1_epi16(Max));
    } else {
        const __m128i m = _mm_set1_epi32(Max);
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x.lo, Shift), m),
                               _mm_and_si128(_mm_srli_epi32(x.hi, Shift), m));
    }
}

template <typename P, uint32_t Shift>
inline Pixels8 Place(__m128i channel)
{
    if constexpr (sizeof(P) == 2) {
        return {_mm_slli_epi16(channel, Shift), _mm_setzero_si128()};
    } else {
        const __m128i z = _mm_setzero_si128();
        return {_mm_slli_epi32(_mm_unpacklo_epi16(channel, z), Shift),
                _mm_slli_epi32(_mm_unpackhi_epi16(channel, z), Shift)};
    }
}

inline Pixels8 Or(const Pixels8& a, const Pixels8& b)
{
    return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)};
}

// where mask lanes are all ones take `a`, else `b`.
inline Pixels8 Select(const Pixels8& mask, const Pixels8& a, const Pixels8& b)
{
    return {_mm_or_si128(_mm_and_si128(mask.lo, a.lo), _mm_andnot_si128(mask.lo, b.lo)),
            _mm_or_si128(_mm_and_si128(mask.hi, a.hi), _mm_andnot_si128(mask.hi, b.hi))};
}

// The pixels with only the given bits kept.
template <typename P>
inline Pixels8 KeepBits(const Pixels8& x, uint32_t bits)
{
    if constexpr (sizeof(P) == 2) {
        return {_mm_and_si128(x.lo, _mm_set1_epi16(static_cast<int16_t>(bits))), _mm_setzero_si128()};
    } else {
        const __m128i m = _mm_set1_epi32(static_cast<int32_t>(bits));
        return {_mm_and_si128(x.lo, m), _mm_and_si128(x.hi, m)};
    }
}

// Lanes equal to the key (a 16-bit pixel is compared zero-extended with the 32-bit key).
template <typename P>
inline Pixels8 EqualsKey(const Pixels8& x, uint32_t key)
{
    if constexpr (sizeof(P) == 2) {
        if (key > 0xFFFF)
            return {_mm_setzero_si128(), _mm_setzero_si128()};
        return {_mm_cmpeq_epi16(x.lo, _mm_set1_epi16(static_cast<int16_t>(key))),
                _mm_setzero_si128()};
    } else {
        const __m128i k = _mm_set1_epi32(static_cast<int32_t>(key));
        return {_mm_cmpeq_epi32(x.lo, k), _mm_cmpeq_epi32(x.hi, k)};
    }
}

// A mask of 16-bit lanes (one per pixel) widened to the pixels' lanes.
template <typename P>
inline Pixels8 WidenMask(__m128i mask16)
{
    if constexpr (sizeof(P) == 2)
        return {mask16, _mm_setzero_si128()};
    else
        return {_mm_unpacklo_epi16(mask16, mask16), _mm_unpackhi_epi16(mask16, mask16)};
}

// clamp((cs * ws + cd * wd) >> 7, 0, max) in 16-bit lanes.
inline __m128i MixLanes(__m128i cs, __m128i cd, __m128i ws, __m128i wd, __m128i max)
{
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(cs, cd), _mm_unpacklo_epi16(ws, wd));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(cs, cd), _mm_unpackhi_epi16(ws, wd));
    const __m128i r = _mm_packs_epi32(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7));
    return _mm_min_epi16(_mm_max_epi16(r, _mm_setzero_si128()), max);
}

// Six weights as 16-bit lanes, either the same for every pixel or one per pixel.
struct Weights8 {
    __m128i sr, dr, sg, dg, sb, db;
};

inline Weights8 Constant(const int16_t* w)
{
    return {_mm_set1_epi16(w[0]), _mm_set1_epi16(w[1]), _mm_set1_epi16(w[2]),
            _mm_set1_epi16(w[3]), _mm_set1_epi16(w[4]), _mm_set1_epi16(w[5])};
}

template <typename P, int Format>
inline Pixels8 Mix(const Pixels8& s, const Pixels8& d, const Weights8& w)
{
    using T = FormatTraits<Format>;
    const __m128i r = MixLanes(Channel<P, T::rShift, T::rMax>(s), Channel<P, T::rShift, T::rMax>(d),
                               w.sr, w.dr, _mm_set1_epi16(T::rMax));
    const __m128i g = MixLanes(Channel<P, T::gShift, T::gMax>(s), Channel<P, T::gShift, T::gMax>(d),
                               w.sg, w.dg, _mm_set1_epi16(T::gMax));
    const __m128i b = MixLanes(Channel<P, T::bShift, T::bMax>(s), Channel<P, T::bShift, T::bMax>(d),
                               w.sb, w.db, _mm_set1_epi16(T::bMax));
    return Or(Or(Place<P, T::rShift>(r), Place<P, T::gShift>(g)), Place<P, T::bShift>(b));
}

// The mix with (a, 128 - a) when every a lies in 0..128: (s * a + d * (128 - a)) >> 7 equals
// d + ((s - d) * a >> 7), which stays between s and d, so 16-bit products suffice and nothing
// needs clamping.
inline __m128i LerpLanes(__m128i cs, __m128i cd, __m128i a)
{
    return _mm_add_epi16(cd, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(cs, cd), a), 7));
}

template <typename P, int Format>
inline Pixels8 Lerp(const Pixels8& s, const Pixels8& d, __m128i a)
{
    using T = FormatTraits<Format>;
    const __m128i r = LerpLanes(Channel<P, T::rShift, T::rMax>(s), Channel<P, T::rShift, T::rMax>(d), a);
    const __m128i g = LerpLanes(Channel<P, T::gShift, T::gMax>(s), Channel<P, T::gShift, T::gMax>(d), a);
    const __m128i b = LerpLanes(Channel<P, T::bShift, T::bMax>(s), Channel<P, T::bShift, T::bMax>(d), a);
    return Or(Or(Place<P, T::rShift>(r), Place<P, T::gShift>(g)), Place<P, T::bShift>(b));
}

}  // namespace raster::simd

#endif
