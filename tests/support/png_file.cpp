/*
 * Decodes a whole PNG with libpng's simplified read API into packed 8-bit RGB; the path form loads
 * the file and hands its bytes to the memory form, which fills the image only once decoding has
 * succeeded.
 */
#include "tests/support/png_file.h"

#include <png.h>

#include <fstream>
#include <iterator>

namespace testsupport {

uint32_t RgbImage::At(int x, int y) const
{
    // Three bytes a pixel, no row padding: in an image 4 wide, pixel (1, 2) starts at (2 * 4 + 1)
    // * 3 = 27. The caller keeps x and y inside the image.
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (static_cast<uint32_t>(rgb[i]) << 16) | (static_cast<uint32_t>(rgb[i + 1]) << 8) | rgb[i + 2];
}

bool DecodePng(const std::vector<uint8_t>& bytes, RgbImage& image, std::string* error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        if (error != nullptr)
            *error = png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    // With no background given below, libpng blends transparent pixels over the buffer's content,
    // here zeros, so over black.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0) {
        if (error != nullptr)
            *error = png.message;
        png_image_free(&png);
        return false;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb = std::move(pixels);
    return true;
}

bool ReadPng(const std::string& path, RgbImage& image, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr)
            *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodePng(bytes, image, error);
}

}  // namespace testsupport
