// The display's raw frame buffer: the memory the presentation writes each frame into.
// The host owns the pixels; the engine reads this record and writes through it.
#pragma once

#include <cstdint>

namespace host {

// Pixel formats of the raw frame buffer, by the numbers the engine uses for them.
enum class RawFormat : int {
    Unknown = 0,   // a depth the engine has no format for (start-up refuses it)
    Rgb565 = 1,    // 16 bits per pixel
    Rgb555 = 2,    // 16 bits per pixel, top bit unused
    Xrgb8888 = 3,  // 24-bit colour in 32 bits per pixel
};

struct RawFrameBuffer {
    RawFormat format = RawFormat::Rgb565;
    int bitsPerPixel = 16;
    uint8_t* pixels = nullptr;  // the first pixel of the first row
    int xStride = 2;            // bytes from one pixel to the next in a row (may be negative)
    int yStride = 0;            // bytes from one row to the next (may be negative)
    int width = 0;
    int height = 0;
};

}  // namespace host
