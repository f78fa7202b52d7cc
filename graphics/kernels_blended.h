// Drawing loops that mix a native colour into a 16- or 32-bit surface with six blend weights
// (see graphics/blend.h). The mixing follows the surface's pixel format number; a number other
// than 12, 15, 16, 18 or 24, or a surface of another depth, draws nothing.
#pragma once

#include <cstdint>

#include "graphics/kernels_primitive.h"
#include "graphics/pixel_format.h"
#include "graphics/surface.h"

// No bounds test: the caller tests.
void BlendPlotKernel(const Surface& surface, int32_t x, int32_t y, uint32_t colour,
                     const int16_t* weights);
// The line of LineKernel, each pixel mixed.
void BlendLineKernel(const LineClip& clip, const Surface& surface, int32_t x0, int32_t y0,
                     int32_t x1, int32_t y1, uint32_t colour, const int16_t* weights);
void BlendFillKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                     uint32_t colour, const int16_t* weights);
// The whole surface filled as BlendFillKernel fills it, mixing the colour into the pixels of
// `from` instead of its own: a copy and a blend in one pass. Nothing is drawn unless `from` has
// the surface's format, depth and size.
void BlendFillFromKernel(const Surface& surface, const Surface& from, uint32_t colour,
                         const int16_t* weights);
// Rows y and y + h - 1 of w pixels; when h > 1 also columns x and x + w - 1 on the h - 2 rows
// between them (a row of height 1, or a column of width 1, is mixed twice).
void BlendRectKernel(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h,
                     uint32_t colour, const int16_t* weights);
void BlendGradientFillKernel(const PixelFormat& format, const Surface& surface, int32_t x,
                             int32_t y, int32_t w, int32_t h, uint32_t top, uint32_t bottom,
                             const int16_t* weights);
// One colour mixed with a source and a destination weight shared by the three channels, both
// stepped from their top values (first row) to their bottom values (last row).
void FadeFillKernel(const PixelFormat& format, const Surface& surface, int32_t x, int32_t y,
                    int32_t w, int32_t h, uint32_t colour, int32_t sourceTop, int32_t sourceBottom,
                    int32_t destinationTop, int32_t destinationBottom);
