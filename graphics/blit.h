// Copying a rectangle of one surface into another, optionally mirrored and colour-keyed.
#pragma once

#include <cstdint>

#include "graphics/surface.h"

class CGraphics;

// Mirror codes of the blits.
enum BlitFlip : int32_t {
    kFlipNone = 0,
    kFlipHorizontal = 1,  // left-right
    kFlipVertical = 2,    // top-bottom
    kFlipBoth = 3,        // a half turn
};

// Copies width x height pixels to (dx, dy) of the destination. (sx, sy) is the offset of the
// area inside the source as mirrored by the flip: with flip 1 destination column dx + i reads
// source column extentWidth - 1 - sx - i, with flip 2 row dy + j reads extentHeight - 1 - sy - j.
// A keyed source (hasColorKey) skips palette index 0 of an 8-bit source, or pixels equal to
// colorKey of a same-depth source. The caller has clipped both rectangles. Draws nothing for a
// flip outside 0..3, an empty area, a destination that is not 16 or 32 bits, a source that is
// neither 8-bit with a palette nor of the destination's depth.
void BlitKernel(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip);

// Whether the source area (as the flip mirrors it) and the destination area share memory: a
// surface drawn onto itself. Such blits walk pixel by pixel in the documented order (rows top
// to bottom, pixels left to right), each source pixel read just before its destination pixel is
// written, so that the result never depends on vector paths or the processor.
bool BlitAreasOverlap(const Surface& destination, int32_t dx, int32_t dy, const Surface& source,
                      int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flip);

// The same, for callers that pass their graphics context along; the context is not consulted.
inline void BlitKernel(const CGraphics* /*context*/, const Surface& destination, int32_t dx,
                       int32_t dy, const Surface& source, int32_t sx, int32_t sy, int32_t width,
                       int32_t height, int32_t flip)
{
    BlitKernel(destination, dx, dy, source, sx, sy, width, height, flip);
}

// Switches the surface's colour key on when one of its pixels has the key colour. An 8-bit
// surface gets the first such palette index moved to index 0 (palette entries swapped, pixels
// renumbered), colorKey 0, and keyEntryCount set to the number of palette entries of that colour.
void SetColorKey(Surface& surface, uint32_t keyColor);
