// Pieces shared by the primitive and blended kernel loops: the line walk and the 16.16 gradient.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "graphics/kernels_primitive.h"
#include "graphics/pixel_format.h"
#include "graphics/pixel_traits.h"
#include "graphics/surface.h"

namespace raster {

// The points of the line from (x0, y0) to (x1, y1), both ends included, in the order of the
// error-term walk along the major axis; put is called with the pixel of every point inside the
// surface and inside the clip (inclusive far bounds). The steps before the major coordinate
// enters the visible range are skipped in one jump and the walk stops when it leaves it, so a
// line billions of pixels long costs no more than the visible part, with the same points.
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
    visit(x0, y0);

    const int64_t dx = std::llabs(int64_t{x1} - x0);
    const int64_t dy = std::llabs(int64_t{y1} - y0);
    const bool yMajor = 2 * dx <= 2 * dy;
    const int64_t dMajor = yMajor ? dy : dx;
    const int64_t dMinor = yMajor ? dx : dy;
    if (dMajor == 0)
        return;
    const int64_t stepMajor = (yMajor ? y1 < y0 : x1 < x0) ? -1 : 1;
    const int64_t stepMinor = (yMajor ? x1 < x0 : y1 < y0) ? -1 : 1;
    const int64_t major0 = yMajor ? y0 : x0;
    const int64_t minor0 = yMajor ? x0 : y0;

    // Steps m (1..dMajor) whose major coordinate lies in the visible range.
    const int64_t low = yMajor ? std::max<int64_t>(0, clip.y) : std::max<int64_t>(0, clip.x);
    const int64_t high = yMajor ? std::min<int64_t>(s.height - 1, clipBottom)
                                : std::min<int64_t>(s.width - 1, clipRight);
    if (low > high)
        return;
    int64_t first = stepMajor > 0 ? low - major0 : major0 - high;
    int64_t last = stepMajor > 0 ? high - major0 : major0 - low;
    first = std::max<int64_t>(first, 1);
    last = std::min<int64_t>(last, dMajor);
    if (first > last)
        return;

    // The state after first - 1 steps. After step m the error is V + 2 * dMinor with V in
    // [-2 * dMajor, 0), which fixes the number of minor steps taken so far.
    const int64_t e0 = 2 * dMinor - dMajor;
    int64_t minorSteps = 0;
    int64_t e = e0;
    if (first > 1) {
        const __int128 t = static_cast<__int128>(e0) + static_cast<__int128>(2 * dMinor) * (first - 2);
        const __int128 d = 2 * static_cast<__int128>(dMajor);
        __int128 q = t / d;
        if (t % d != 0 && t < 0)
            --q;
        minorSteps = static_cast<int64_t>(q + 1);
        e = static_cast<int64_t>(static_cast<__int128>(e0) +
                                 static_cast<__int128>(2 * dMinor) * (first - 1) - d * minorSteps);
    }
    int64_t a = major0 + stepMajor * (first - 1);
    int64_t b = minor0 + stepMinor * minorSteps;
    for (int64_t m = first; m <= last; ++m) {
        if (e >= 0) {
            b += stepMinor;
            e -= 2 * dMajor;
        }
        a += stepMajor;
        e += 2 * dMinor;
        if (yMajor)
            visit(b, a);
        else
            visit(a, b);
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
