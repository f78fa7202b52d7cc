// A small PNG encoder (8-bit RGB, no interlace) for screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_buffer.h"

namespace host {

// Encodes width x height pixels of 8-bit R, G, B (rows top-down, no padding) as a PNG file
// image. Empty on a bad size.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

// The frame buffer's pixels as 8-bit R, G, B; 5- and 6-bit channels are widened by repeating
// their top bits, so white stays white.
std::vector<uint8_t> FrameBufferToRgb(const RawFrameBuffer& fb);

// Writes the frame buffer as a PNG file; false when it cannot be written.
bool SavePng(const RawFrameBuffer& fb, const std::string& path);

}  // namespace host
