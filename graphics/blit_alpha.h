// Blits that mix the source with the destination: through an alpha plane, or by blend weights.
#pragma once

#include <cstdint>

#include "graphics/surface.h"

// Arguments, clipping contract and mirror walk are those of BlitKernel. The alpha plane holds one
// byte per source pixel (0 transparent .. 128 opaque) in rows of the source's extentWidth bytes,
// mirrored with the pixels. Without weights each pixel mixes with (a, 128 - a); with weights each
// weight is scaled by a / 128. Palette index 0 of an 8-bit source and a same-depth pixel equal to
// colorKey are skipped whether or not the key is on; a 32-bit pixel of alpha 128 onto a 32-bit
// destination is copied as it is. Draws nothing for a destination format other than 12, 15, 16,
// 18 or 24, or for the cases where BlitKernel draws nothing.
void BlitAlphaKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                     int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip,
                     const uint8_t* alpha, const int16_t* weights);

// Every drawn pixel mixed with the destination by the six weights; a keyed source skips its
// transparent pixels as BlitKernel does, an unkeyed one mixes them too.
void BlitBlendKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                     int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip,
                     const int16_t* weights);
