/*
 * Draws runs, outlines, filled rectangles, points, lines and vertical gradients straight into a
 * surface's memory. The kernels turn away unusable surfaces and then let raster::WithPixel choose
 * the pixel type once per call, so the loops carry no depth test. Horizontal runs and filled
 * rectangles share FillRows, vertical runs use Column, and an outline is put together from the two
 * line kernels. Nothing is kept between calls.
 */
#include "graphics/kernels_primitive.h"

#include <algorithm>

#include "graphics/kernels_common.h"
#include "graphics/pixel_traits.h"

namespace {

using raster::PixelAt;

// PixelAt computes an address from pixels without looking at it, so a null surface has to be
// stopped here.
bool Usable(const Surface& s)
{
    return s.pixels != nullptr && (s.bitsPerPixel == 16 || s.bitsPerPixel == 32);
}

// The row pointer counts bytes because pitch does; padding behind a row is left untouched. The
// colour is cut to the pixel type: 0x12345678 is stored as 0x5678 at 16 bits.
template <typename P>
void FillRows(const Surface& s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    const P c = static_cast<P>(colour);
    uint8_t* row = reinterpret_cast<uint8_t*>(PixelAt<P>(s, x, y));
    for (int32_t j = 0; j < h; ++j) {
        std::fill_n(reinterpret_cast<P*>(row), w, c);
        row += s.pitch;
    }
}

template <typename P>
void Column(const Surface& s, int32_t x, int32_t y, int32_t n, uint32_t colour)
{
    const P c = static_cast<P>(colour);
    uint8_t* p = reinterpret_cast<uint8_t*>(PixelAt<P>(s, x, y));
    for (int32_t j = 0; j < n; ++j) {
        *reinterpret_cast<P*>(p) = c;
        p += s.pitch;
    }
}

}  // namespace

void HLineKernel(const Surface& surface, int32_t x, int32_t y, int32_t n, uint32_t colour)
{
    if (n < 1 || !Usable(surface))
        return;
    raster::WithPixel(surface.bitsPerPixel,
                      [&](auto p) { FillRows<decltype(p)>(surface, x, y, n, 1, colour); });
}

void VLineKernel(const Surface& surface, int32_t x, int32_t y, int32_t n, uint32_t colour)
{
    if (n < 1 || !Usable(surface))
        return;
    raster::WithPixel(surface.bitsPerPixel,
                      [&](auto p) { Column<decltype(p)>(surface, x, y, n, colour); });
}

void RectKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                uint32_t colour)
{
    if (w < 1 || h < 1)
        return;
    // The corners are written twice, which is harmless for a plain store. With x = 10 and w = 5
    // the side columns are 10 and 14.
    HLineKernel(surface, x, y, w, colour);
    HLineKernel(surface, x, y + h - 1, w, colour);
    VLineKernel(surface, x, y, h, colour);
    VLineKernel(surface, x + w - 1, y, h, colour);
}

void FillRectKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                    uint32_t colour)
{
    if (w < 1 || h < 1 || !Usable(surface))
        return;
    raster::WithPixel(surface.bitsPerPixel,
                      [&](auto p) { FillRows<decltype(p)>(surface, x, y, w, h, colour); });
}

void PlotKernel(const Surface& surface, int32_t x, int32_t y, uint32_t colour)
{
    if (!Usable(surface) || x < 0 || y < 0 || x >= surface.width || y >= surface.height)
        return;
    raster::WithPixel(surface.bitsPerPixel, [&](auto p) {
        using P = decltype(p);
        *PixelAt<P>(surface, x, y) = static_cast<P>(colour);
    });
}

void LineKernel(const LineClip& clip, const Surface& surface, int32_t x0, int32_t y0, int32_t x1,
                int32_t y1, uint32_t colour)
{
    if (!Usable(surface))
        return;
    raster::WithPixel(surface.bitsPerPixel, [&](auto p) {
        using P = decltype(p);
        raster::WalkLine<P>(clip, surface, x0, y0, x1, y1,
                         [&](P* pixel) { *pixel = static_cast<P>(colour); });
    });
}

void GradientFillKernel(const PixelFormat& format, const Surface& surface, int32_t x, int32_t y,
                        int32_t w, int32_t h, uint32_t top, uint32_t bottom)
{
    if (w < 1 || h < 1 || !Usable(surface))
        return;
    raster::WithPixel(surface.bitsPerPixel, [&](auto p) {
        using P = decltype(p);
        // Pixel is read before Step, so the first row shows the starting colour; the step after
        // the last row is never read.
        raster::Gradient g(format, top, bottom, h);
        uint8_t* row = reinterpret_cast<uint8_t*>(PixelAt<P>(surface, x, y));
        for (int32_t j = 0; j < h; ++j) {
            std::fill_n(reinterpret_cast<P*>(row), w, static_cast<P>(g.Pixel()));
            g.Step();
            row += surface.pitch;
        }
    });
}

void GradientFillKernel(const CGraphics* /*context*/, const Surface& surface, int32_t x,
                        int32_t y, int32_t w, int32_t h, uint32_t top, uint32_t bottom)
{
    // The context is ignored. The format number only sets the channel layout, while the pixel type
    // still follows bitsPerPixel.
    PixelFormat format;
    format.Init(surface.formatNumber);
    GradientFillKernel(format, surface, x, y, w, h, top, bottom);
}
