// Golden pictures for drawing tests: a surface's pixels as 8-bit RGB, compared exactly with a
// committed PNG under tests/golden/. With CORVELLO_UPDATE_GOLDEN=1 in the environment the
// PNG is (re)written from the surface instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/surface.h"

namespace golden {

// Pixels of a 16-bit (formats 12, 15, 16) or 32-bit (18, 24) surface as R, G, B bytes; narrow
// channels are widened by repeating their top bits.
std::vector<uint8_t> SurfaceToRgb(const Surface& surface);

// Decodes an 8-bit RGB, non-interlaced PNG file; false when it is not one.
bool ReadRgbPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb);

// Compares the surface with tests/golden/<relativePath>. Returns an empty string on a match,
// otherwise what differs (the picture drawn is then saved beside the test binary as
// <name>.actual.png for inspection).
std::string CompareWithGolden(const Surface& surface, const std::string& relativePath);

}  // namespace golden
