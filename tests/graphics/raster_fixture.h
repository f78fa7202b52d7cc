// Surfaces over owned memory and one-line references for the raster kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/surface.h"

namespace rastertest {

// A surface over its own zero-filled rows; pitch is the row in bytes plus `pad` bytes.
struct OwnedSurface {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> palette;
    Surface s{};

    OwnedSurface(int32_t w, int32_t h, int32_t bpp, int32_t format, int32_t pad = 0)
    {
        s.width = w;
        s.height = h;
        s.extentWidth = w;
        s.extentHeight = h;
        s.bitsPerPixel = bpp;
        s.formatNumber = format;
        s.pitch = w * (bpp / 8) + pad;
        bytes.assign(static_cast<size_t>(s.pitch) * static_cast<size_t>(h), 0);
        s.pixels = bytes.data();
    }

    OwnedSurface(const OwnedSurface& o) : bytes(o.bytes), palette(o.palette), s(o.s)
    {
        s.pixels = bytes.data();
        s.palette = palette.empty() ? nullptr : palette.data();
    }
    OwnedSurface& operator=(const OwnedSurface&) = delete;

    void SetPalette(std::vector<uint32_t> entries)
    {
        palette = std::move(entries);
        s.palette = palette.data();
        s.paletteCount = static_cast<int32_t>(palette.size());
    }

    uint32_t Get(int32_t x, int32_t y) const
    {
        const uint8_t* p = bytes.data() + static_cast<size_t>(y) * s.pitch;
        switch (s.bitsPerPixel) {
        case 8: return p[x];
        case 16: {
            uint16_t v;
            std::memcpy(&v, p + 2 * x, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, p + 4 * x, 4);
            return v;
        }
        }
    }

    void Set(int32_t x, int32_t y, uint32_t v)
    {
        uint8_t* p = bytes.data() + static_cast<size_t>(y) * s.pitch;
        switch (s.bitsPerPixel) {
        case 8: p[x] = static_cast<uint8_t>(v); break;
        case 16: {
            const uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(p + 2 * x, &w, 2);
            break;
        }
        default: std::memcpy(p + 4 * x, &v, 4); break;
        }
    }

    // Every pixel a value from a simple hash of its position, masked to the format's channels.
    void Scramble(uint32_t seed, uint32_t mask)
    {
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                Set(x, y, Hash(seed, x, y) & mask);
    }

    static uint32_t Hash(uint32_t seed, int32_t x, int32_t y)
    {
        uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
                     static_cast<uint32_t>(y) * 0xC2B2AE35u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h;
    }
};

struct Channels {
    uint32_t r, g, b;
};

inline Channels MasksOf(int32_t format)
{
    switch (format) {
    case 12: return {0xF00, 0xF0, 0xF};
    case 15: return {0x7C00, 0x3E0, 0x1F};
    case 16: return {0xF800, 0x7E0, 0x1F};
    case 18: return {0x3F000, 0xFC0, 0x3F};
    default: return {0xFF0000, 0xFF00, 0xFF};
    }
}

inline uint32_t AllChannels(int32_t format)
{
    const Channels m = MasksOf(format);
    return m.r | m.g | m.b;
}

// The blend as written for the formats: channels in place, 64-bit products, one shift (the red
// channel of 888 shifts each product), clamp to the mask.
inline uint32_t RefBlend(int32_t format, uint32_t s, uint32_t d, const int16_t* w)
{
    const Channels m = MasksOf(format);
    const uint32_t masks[3] = {m.r, m.g, m.b};
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const int64_t a = static_cast<int64_t>(s & masks[k]) * w[2 * k];
        const int64_t b = static_cast<int64_t>(d & masks[k]) * w[2 * k + 1];
        int64_t r = (format == 24 && k == 0) ? (a >> 7) + (b >> 7) : (a + b) >> 7;
        r = r < 0 ? 0 : (r > masks[k] ? masks[k] : r);
        out |= static_cast<uint32_t>(r) & masks[k];
    }
    return out;
}

}  // namespace rastertest
