// Pieces shared by the primitive and blended kernel loops: the line walk and the 16.16 gradient.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "graphics/kernels_primitive.h"
#include "graphics/pixel_format.h"
#include "graphics/pixel_traits.h"
#include "graphics/surface.h"

namespace raster {

// Walks the whole line from (x0, y0) to (x1, y1), both ends included, and calls put with the
// pixel of every point inside the surface and inside the clip (inclusive far bounds). Distances
// are 64-bit so that coordinates far apart cannot overflow.
template <typename P, typename Put>
void WalkLine(const LineClip& clip, const Surface& s, int32_t x0, int32_t y0, int32_t x1,
              int32_t y1, Put&& put)
{
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= s.width && x1 >= s.width) ||
        (y0 >= s.height && y1 >= s.height))
        return;
    const int64_t clipRight = int64_t{clip.x} + clip.w;
    const int64_t clipBottom = int64_t{clip.y} + clip.h;
    auto visit = [&](int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= s.width || y >= s.height || x < clip.x || x > clipRight ||
            y < clip.y || y > clipBottom)
            return;
        put(PixelAt<P>(s, static_cast<int32_t>(x), static_cast<int32_t>(y)));
    };
    const int64_t dx = std::llabs(int64_t{x1} - x0);
    const int64_t dy = std::llabs(int64_t{y1} - y0);
    const int64_t stepX = x1 < x0 ? -1 : 1;
    const int64_t stepY = y1 < y0 ? -1 : 1;
    int64_t x = x0, y = y0;
    visit(x, y);
    if (2 * dx <= 2 * dy) {
        int64_t e = 2 * dx - dy;
        for (int64_t n = 0; n < dy; ++n) {
            if (e >= 0) {
                x += stepX;
                e -= 2 * dy;
            }
            y += stepY;
            e += 2 * dx;
            visit(x, y);
        }
    } else {
        int64_t e = 2 * dy - dx;
        for (int64_t n = 0; n < dx; ++n) {
            if (e >= 0) {
                y += stepY;
                e -= 2 * dx;
            }
            x += stepX;
            e += 2 * dy;
            visit(x, y);
        }
    }
}

// A vertical two-colour gradient: each channel is a 16.16 accumulator starting half a unit
// above the top value and stepping towards the bottom value once per row.
struct Gradient {
    Gradient(const PixelFormat& f, uint32_t top, uint32_t bottom, int32_t rows)
    {
        const uint32_t masks[3] = {f.redMask, f.greenMask, f.blueMask};
        const uint32_t shifts[3] = {f.redShift, f.greenShift, f.blueShift};
        for (int k = 0; k < 3; ++k) {
            shift[k] = shifts[k];
            const int32_t t = static_cast<int32_t>((top & masks[k]) >> shifts[k]);
            const int32_t b = static_cast<int32_t>((bottom & masks[k]) >> shifts[k]);
            step[k] = rows >= 2 ? static_cast<int32_t>(static_cast<uint32_t>(b - t) << 16) / (rows - 1)
                                : 0;
            acc[k] = static_cast<int32_t>((static_cast<uint32_t>(t) << 16) | 0x8000u);
        }
        flags = f.reserved;
    }

    int32_t Channel(int k) const { return acc[k] >> 16; }

    uint32_t Pixel() const
    {
        return (static_cast<uint32_t>(Channel(0)) << shift[0]) |
               (static_cast<uint32_t>(Channel(1)) << shift[1]) |
               (static_cast<uint32_t>(Channel(2)) << shift[2]) | flags;
    }

    void Step()
    {
        for (int k = 0; k < 3; ++k)
            acc[k] += step[k];
    }

    int32_t acc[3] = {};
    int32_t step[3] = {};
    uint32_t shift[3] = {};
    uint32_t flags = 0;
};

}  // namespace raster
