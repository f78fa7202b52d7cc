// Where the colour channels lie inside a native pixel of one of the screen formats.
#pragma once

#include <cstdint>

// Index of the lowest set bit of a non-zero mask.
uint32_t LowestSetBit(uint32_t mask);

// Number of set bits.
uint32_t PopCount(uint32_t word);

struct PixelFormat {
    uint32_t bytesPerPixel = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t redShift = 0;
    uint32_t greenShift = 0;
    uint32_t blueShift = 0;
    uint32_t redMax = 0;
    uint32_t greenMax = 0;
    uint32_t blueMax = 0;
    uint32_t reserved = 0;

    // Fills the record for format 12, 15, 16, 18 or 24. Any other number (8 included) leaves
    // an all-zero record, which the kernels treat as "no format".
    PixelFormat& Init(int formatNumber);
};
