// Compile-time channel layout of the screen formats, for kernels that are instantiated per
// format so that no per-pixel test or indirect call is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "graphics/surface.h"

template <int Format>
struct FormatTraits;

template <>
struct FormatTraits<12> {
    static constexpr uint32_t rShift = 8, gShift = 4, bShift = 0;
    static constexpr int32_t rMax = 15, gMax = 15, bMax = 15;
};
template <>
struct FormatTraits<15> {
    static constexpr uint32_t rShift = 10, gShift = 5, bShift = 0;
    static constexpr int32_t rMax = 31, gMax = 31, bMax = 31;
};
template <>
struct FormatTraits<16> {
    static constexpr uint32_t rShift = 11, gShift = 5, bShift = 0;
    static constexpr int32_t rMax = 31, gMax = 63, bMax = 31;
};
template <>
struct FormatTraits<18> {
    static constexpr uint32_t rShift = 12, gShift = 6, bShift = 0;
    static constexpr int32_t rMax = 63, gMax = 63, bMax = 63;
};
template <>
struct FormatTraits<24> {
    static constexpr uint32_t rShift = 16, gShift = 8, bShift = 0;
    static constexpr int32_t rMax = 255, gMax = 255, bMax = 255;
};

namespace raster {

// Kernels may use vector instructions beyond the baseline when the processor has them; tests
// switch that off to check the baseline loops too, or switch off AVX-512 alone to check the
// AVX2 loops on a processor that has both.
bool WideVectorsAllowed();
void AllowWideVectors(bool allowed);
void AllowAvx512(bool allowed);
// AVX2 is there and allowed.
bool UseAvx2();
// AVX-512 BW is there and allowed.
bool UseAvx512Bw();

template <int32_t Max>
inline int32_t ClampChannel(int32_t v)
{
    return v < 0 ? 0 : (v > Max ? Max : v);
}

// One channel mixed on its shifted-down value. This equals the in-place form
// ((s & m) * ws + (d & m) * wd) >> 7 clamped to 0..m: the bits below the channel that the
// in-place form keeps are masked off in the end.
template <uint32_t Shift, int32_t Max>
inline uint32_t MixChannel(uint32_t s, uint32_t d, int32_t ws, int32_t wd)
{
    const int32_t cs = static_cast<int32_t>((s >> Shift) & Max);
    const int32_t cd = static_cast<int32_t>((d >> Shift) & Max);
    return static_cast<uint32_t>(ClampChannel<Max>((cs * ws + cd * wd) >> 7)) << Shift;
}

template <int Format>
inline uint32_t Mix(uint32_t s, uint32_t d, int32_t wsr, int32_t wdr, int32_t wsg, int32_t wdg,
                    int32_t wsb, int32_t wdb)
{
    using T = FormatTraits<Format>;
    return MixChannel<T::rShift, T::rMax>(s, d, wsr, wdr) |
           MixChannel<T::gShift, T::gMax>(s, d, wsg, wdg) |
           MixChannel<T::bShift, T::bMax>(s, d, wsb, wdb);
}

template <int Format>
inline uint32_t Mix(uint32_t s, uint32_t d, const int16_t* w)
{
    return Mix<Format>(s, d, w[0], w[1], w[2], w[3], w[4], w[5]);
}

// Calls fn with std::integral_constant<int, N> for a screen format number; false for others.
template <typename Fn>
inline bool WithFormat(int32_t formatNumber, Fn&& fn)
{
    switch (formatNumber) {
    case 12: fn(std::integral_constant<int, 12>{}); return true;
    case 15: fn(std::integral_constant<int, 15>{}); return true;
    case 16: fn(std::integral_constant<int, 16>{}); return true;
    case 18: fn(std::integral_constant<int, 18>{}); return true;
    case 24: fn(std::integral_constant<int, 24>{}); return true;
    default: return false;
    }
}

template <typename Fn>
inline void WithBool(bool value, Fn&& fn)
{
    if (value)
        fn(std::true_type{});
    else
        fn(std::false_type{});
}

// Calls fn with the pixel type of a 16- or 32-bit surface; false for any other depth.
template <typename Fn>
inline bool WithPixel(int32_t bitsPerPixel, Fn&& fn)
{
    if (bitsPerPixel == 16) {
        fn(uint16_t{});
        return true;
    }
    if (bitsPerPixel == 32) {
        fn(uint32_t{});
        return true;
    }
    return false;
}

template <typename P>
inline P* PixelAt(const Surface& s, int32_t x, int32_t y)
{
    return reinterpret_cast<P*>(s.pixels + static_cast<ptrdiff_t>(y) * s.pitch) + x;
}

// A pixel read or written where the row's pitch may leave it off its type's alignment (a padded
// surface); compiles to the one plain load or store.
template <typename P>
inline P LoadPixel(const P* p)
{
    P v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename P>
inline void StorePixel(P* p, P v)
{
    std::memcpy(p, &v, sizeof v);
}

}  // namespace raster
