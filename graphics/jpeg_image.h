// JPEG pictures through the host's decoder, always in the screen's pixel format.
#pragma once

#include <cstdint>
#include <span>

class CImage;

// Decodes a whole JPEG file into a 16-bit (format 15 or 16) or 32-bit (format 24) image without
// colour key; false (and an empty image) when the picture cannot be decoded.
bool DecodeJpeg(CImage& image, std::span<const uint8_t> data);

