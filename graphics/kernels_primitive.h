// Plain drawing loops over a 16- or 32-bit surface: runs, rectangles, points, lines and vertical
// gradients in a native colour. Nothing is drawn into a surface of any other depth, and a count,
// width or height below 1 draws nothing. Only PlotKernel and the lines test coordinates; the
// other kernels trust the caller to have clipped to the surface.
#pragma once

#include <cstdint>

#include "graphics/pixel_format.h"
#include "graphics/surface.h"

class CGraphics;

// The clip rectangle a line is tested against; both far bounds are inclusive (x <= x + w).
struct LineClip {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

void HLineKernel(const Surface& surface, int32_t x, int32_t y, int32_t n, uint32_t colour);
void VLineKernel(const Surface& surface, int32_t x, int32_t y, int32_t n, uint32_t colour);
// Outline: rows y and y + h - 1 of w pixels, columns x and x + w - 1 of h pixels.
void RectKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                uint32_t colour);
void FillRectKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                    uint32_t colour);
// One pixel when it lies inside width x height.
void PlotKernel(const Surface& surface, int32_t x, int32_t y, uint32_t colour);
// Both end points included; every pixel is tested against the surface and the clip.
void LineKernel(const LineClip& clip, const Surface& surface, int32_t x0, int32_t y0, int32_t x1,
                int32_t y1, uint32_t colour);
// Rows go from the top colour (first row) to the bottom colour (last row) in 16.16 steps.
void GradientFillKernel(const PixelFormat& format, const Surface& surface, int32_t x, int32_t y,
                        int32_t w, int32_t h, uint32_t top, uint32_t bottom);
// The same with the pixel format of the surface's own format number (for callers that hold a
// graphics context over it).
void GradientFillKernel(const CGraphics* context, const Surface& surface, int32_t x, int32_t y,
                        int32_t w, int32_t h, uint32_t top, uint32_t bottom);
