// The plain descriptor of every pixel buffer: frame buffer, off-screen buffers and images.
#pragma once

#include <cstdint>

struct Surface {
    uint8_t* pixels = nullptr;  // first byte of the top row; never owned by the surface
    int32_t width = 0;          // columns drawing may touch
    int32_t height = 0;         // rows drawing may touch
    int32_t extentWidth = 0;    // picture width when drawn from (also the alpha plane's row length)
    int32_t extentHeight = 0;
    int32_t pitch = 0;          // bytes from one row to the next
    int32_t bitsPerPixel = 0;   // 8, 16 or 32 (24 only for single-pixel access and key scans)
    uint8_t hasColorKey = 0;
    uint32_t colorKey = 0;      // transparent native pixel; 0 for 8-bit surfaces (key at index 0)
    uint32_t* palette = nullptr;  // native pixel values, 8-bit surfaces only
    int32_t paletteCount = 0;
    int32_t keyEntryCount = 0;  // palette entries equal to the key colour
    int32_t formatNumber = 0;   // 12, 15, 16, 18, 24, or 8 for palettised
};
