// A pixel buffer with its Surface for drawing tests, in any screen format or as 8-bit
// palettised; rows padded to a multiple of 4 bytes like images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/surface.h"

// The pixel at (x, y) of any surface: a palette index, a 16-bit or a 32-bit value.
inline uint32_t SurfacePixel(const Surface& s, int32_t x, int32_t y)
{
    const uint8_t* p = s.pixels + static_cast<ptrdiff_t>(y) * s.pitch;
    if (s.bitsPerPixel == 8)
        return p[x];
    if (s.bitsPerPixel == 16) {
        uint16_t v;
        std::memcpy(&v, p + x * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p + x * 4, 4);
    return v;
}

struct DrawSurface {
    std::vector<uint32_t> storage;  // 32-bit words keep every row aligned
    std::vector<uint32_t> palette;
    Surface s{};

    DrawSurface(int32_t width, int32_t height, int32_t formatNumber)
    {
        const int32_t bits = formatNumber == 8 ? 8 : (formatNumber == 18 || formatNumber == 24 ? 32 : 16);
        s.width = s.extentWidth = width;
        s.height = s.extentHeight = height;
        s.bitsPerPixel = bits;
        s.pitch = (width * bits / 8 + 3) & ~3;
        s.formatNumber = formatNumber;
        storage.assign(static_cast<size_t>(s.pitch) * height / 4 + 1, 0);
        s.pixels = reinterpret_cast<uint8_t*>(storage.data());
        if (formatNumber == 8) {
            palette.assign(256, 0);
            s.palette = palette.data();
            s.paletteCount = 256;
        }
    }
    DrawSurface(const DrawSurface&) = delete;
    DrawSurface& operator=(const DrawSurface&) = delete;

    uint32_t Get(int32_t x, int32_t y) const { return SurfacePixel(s, x, y); }
    void Set(int32_t x, int32_t y, uint32_t value)
    {
        uint8_t* p = s.pixels + static_cast<ptrdiff_t>(y) * s.pitch;
        if (s.bitsPerPixel == 8) {
            p[x] = static_cast<uint8_t>(value);
        } else if (s.bitsPerPixel == 16) {
            const auto v = static_cast<uint16_t>(value);
            std::memcpy(p + x * 2, &v, 2);
        } else {
            std::memcpy(p + x * 4, &value, 4);
        }
    }
    void Fill(uint32_t value)
    {
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                Set(x, y, value);
    }
    int32_t Count(uint32_t value) const
    {
        int32_t n = 0;
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                n += Get(x, y) == value;
        return n;
    }
};

// The smallest box around every pixel that differs from the background, and their count.
struct InkBounds {
    int32_t minX, minY, maxX, maxY;
    int32_t count;
};

inline InkBounds FindInk(const DrawSurface& d, uint32_t background)
{
    InkBounds b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 0};
    for (int32_t y = 0; y < d.s.height; ++y)
        for (int32_t x = 0; x < d.s.width; ++x)
            if (d.Get(x, y) != background) {
                b.minX = std::min(b.minX, x);
                b.maxX = std::max(b.maxX, x);
                b.minY = std::min(b.minY, y);
                b.maxY = std::max(b.maxY, y);
                ++b.count;
            }
    return b;
}
