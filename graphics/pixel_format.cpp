/*
 * Describes the channel layout of a screen format. Init clears the record, picks the pixel size
 * and masks by format number, and derives the shifts and channel maxima from the masks through
 * LowestSetBit and PopCount.
 */
#include "graphics/pixel_format.h"

uint32_t LowestSetBit(uint32_t mask)
{
    // Without this test the loop below would never end, as a zero mask has no bit to find.
    if (mask == 0)
        return 0;
    uint32_t index = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++index;
    }
    return index;
}

uint32_t PopCount(uint32_t word)
{
    // Neighbouring fields are added in parallel, doubling in width at each step.
    word = (word & 0x55555555u) + ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word & 0x0F0F0F0Fu) + ((word >> 4) & 0x0F0F0F0Fu);
    word = (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
    word = (word & 0x0000FFFFu) + (word >> 16);
    return word;
}

PixelFormat& PixelFormat::Init(int formatNumber)
{
    *this = PixelFormat{};
    switch (formatNumber) {
    case 12: bytesPerPixel = 2; redMask = 0x0F00; greenMask = 0x00F0; blueMask = 0x000F; break;
    case 15: bytesPerPixel = 2; redMask = 0x7C00; greenMask = 0x03E0; blueMask = 0x001F; break;
    case 16: bytesPerPixel = 2; redMask = 0xF800; greenMask = 0x07E0; blueMask = 0x001F; break;
    case 18: bytesPerPixel = 4; redMask = 0x3F000; greenMask = 0x00FC0; blueMask = 0x0003F; break;
    case 24: bytesPerPixel = 4; redMask = 0xFF0000; greenMask = 0x00FF00; blueMask = 0x0000FF; break;
    default: return *this;
    }
    reserved = 0;
    redShift = LowestSetBit(redMask);
    greenShift = LowestSetBit(greenMask);
    blueShift = LowestSetBit(blueMask);
    // For format 16, the green mask 0x07E0 has six bits, giving 63.
    redMax = (1u << PopCount(redMask)) - 1;
    greenMax = (1u << PopCount(greenMask)) - 1;
    blueMax = (1u << PopCount(blueMask)) - 1;
    return *this;
}
