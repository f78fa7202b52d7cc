// Reads PNG files through libpng, the reference decoder, for screenshot and golden checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 8-bit R, G, B per pixel, rows top-down

    // The pixel at x, y as 0xRRGGBB.
    uint32_t At(int x, int y) const;
};

// False when the file is missing or not a PNG that libpng accepts.
bool ReadPng(const std::string& path, RgbImage& image, std::string* error = nullptr);
bool DecodePng(const std::vector<uint8_t>& bytes, RgbImage& image, std::string* error = nullptr);

}  // namespace testsupport
