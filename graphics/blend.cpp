/*
 * Supplies the scalar blend function for a pixel format and decides whether vector code may run.
 * The decision joins what the processor supports with two process-wide switches, both on at the
 * start. Turning wide vectors off rules out AVX2 and AVX-512 alike, while the AVX-512 switch
 * leaves AVX2 available.
 */
#include "graphics/blend.h"

#include <atomic>

#include "graphics/pixel_traits.h"

namespace {
// Relaxed access is enough for both flags, as each stands alone and publishes no other data.
std::atomic<bool> wideVectors{true};
std::atomic<bool> avx512{true};
}

bool raster::WideVectorsAllowed()
{
    return wideVectors.load(std::memory_order_relaxed);
}

void raster::AllowWideVectors(bool allowed)
{
    wideVectors.store(allowed, std::memory_order_relaxed);
}

bool raster::UseAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once, but the switch is read on every call, so a change takes effect
    // at the next query.
    static const bool has = __builtin_cpu_supports("avx2");
    return has && WideVectorsAllowed();
#else
    return false;
#endif
}

void raster::AllowAvx512(bool allowed)
{
    avx512.store(allowed, std::memory_order_relaxed);
}

bool raster::UseAvx512Bw()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has && WideVectorsAllowed() && avx512.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

uint32_t BlendRgb444(uint32_t source, uint32_t destination, const int16_t* weights)
{
    // With both weights of a channel at 64, values 15 and 4 give (960 + 256) >> 7 = 9.
    return raster::Mix<12>(source, destination, weights);
}

uint32_t BlendRgb555(uint32_t source, uint32_t destination, const int16_t* weights)
{
    return raster::Mix<15>(source, destination, weights);
}

uint32_t BlendRgb565(uint32_t source, uint32_t destination, const int16_t* weights)
{
    return raster::Mix<16>(source, destination, weights);
}

uint32_t BlendRgb666(uint32_t source, uint32_t destination, const int16_t* weights)
{
    return raster::Mix<18>(source, destination, weights);
}

uint32_t BlendRgb888(uint32_t source, uint32_t destination, const int16_t* weights)
{
    return raster::Mix<24>(source, destination, weights);
}

BlendFunction GetBlendFunction(int32_t formatNumber)
{
    switch (formatNumber) {
    case 12: return BlendRgb444;
    case 15: return BlendRgb555;
    case 16: return BlendRgb565;
    case 18: return BlendRgb666;
    case 24: return BlendRgb888;
    default: return nullptr;
    }
}
