// Presentation loops: the frame buffer written into the screen pixel-doubled or turned by 90
// degrees, and the light-map tint of a frame. Both surfaces must be 16 or 32 bits of one depth;
// otherwise nothing is written. Every copy is clipped to the frame's extents and the screen's
// size, so a screen smaller than the mode expects is never written past.
#pragma once

#include <cstdint>

#include "graphics/surface.h"

// Screen row 2r and 2r + 1 show frame row r with every pixel doubled.
void DoubleFrameKernel(const Surface& screen, const Surface& frame);

// The screen gets the frame turned: direction 1 clockwise (the frame's top-left pixel at the
// screen's top-right corner), any other value counter-clockwise (top-left at bottom-left). When
// zoomed, the turned picture is also pixel-doubled.
void RotateFrameKernel(const Surface& screen, const Surface& frame, bool zoomed,
                       int32_t direction);

// One native pixel with each channel multiplied by its factor and shifted right by 7 (128
// leaves it unchanged). No clamping: a product past the channel keeps only the channel's bits;
// a negative factor keeps the channel's bits of the negative product.
uint32_t TintRgb444(uint32_t pixel, int32_t red, int32_t green, int32_t blue);
uint32_t TintRgb555(uint32_t pixel, int32_t red, int32_t green, int32_t blue);
uint32_t TintRgb565(uint32_t pixel, int32_t red, int32_t green, int32_t blue);
uint32_t TintRgb666(uint32_t pixel, int32_t red, int32_t green, int32_t blue);
uint32_t TintRgb888(uint32_t pixel, int32_t red, int32_t green, int32_t blue);

// Tints every pixel of the surface that the light map covers (mapWidth x mapHeight cells, rows
// of mapWidth bytes). A cell v gives the factors v, v, v, or with a colour table its signed bytes
// 3v, 3v + 1, 3v + 2. The tint follows the surface's depth and format number: 16 bits uses 444
// for format 12, 565 for 16 and 555 otherwise; 32 bits uses 666 for format 18 and 888 otherwise.
void TintFrameKernel(const Surface& surface, const uint8_t* lightMap, int32_t mapWidth,
                     int32_t mapHeight, const int8_t* colorTable);
