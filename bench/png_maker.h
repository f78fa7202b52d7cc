// PNG files for the benchmarks, written by libpng from pictures made in memory.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

namespace benchpng {

constexpr int kGray = PNG_COLOR_TYPE_GRAY;
constexpr int kRgb = PNG_COLOR_TYPE_RGB;
constexpr int kPalette = PNG_COLOR_TYPE_PALETTE;
constexpr int kGrayAlpha = PNG_COLOR_TYPE_GRAY_ALPHA;
constexpr int kRgba = PNG_COLOR_TYPE_RGBA;

// An image to encode. The constructor sets only the shape; the caller fills samples with height *
// RowBytes() bytes, and a palette where the type needs one, as Encode does not check either.
struct Picture {
    Picture(int w, int h, int type) : width(w), height(h), colorType(type) {}

    int width = 0, height = 0, colorType = 0;
    std::vector<uint8_t> samples;  // rows of width * channels samples (indexes for palettes)
    int bitDepth = 8;              // 16: each sample two bytes, high byte first
    std::vector<png_color> palette;
    std::vector<png_byte> transparency;  // tRNS of a palette

    int Channels() const
    {
        switch (colorType) {
        case kRgb: return 3;
        case kRgba: return 4;
        case kGrayAlpha: return 2;
        default: return 1;
        }
    }
    // Holds for depths of 8 and 16: an RGB row 10 pixels wide at 16 bits takes 10 * 3 * 2 = 60
    // bytes.
    size_t RowBytes() const { return static_cast<size_t>(width) * Channels() * (bitDepth / 8); }
};

// libpng hands over the file in pieces, in order; the I/O pointer is the vector that Encode
// registered.
inline void WriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed in place of null, for which libpng would use its own flush and treat the vector as a
// stdio file.
inline void FlushNothing(png_structp) {}

inline std::vector<uint8_t> Encode(const Picture& p)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any later call frees both
    // structs and gives an empty vector.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    png_set_IHDR(png, info, p.width, p.height, p.bitDepth, p.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette and its transparency must be set before png_write_info, which writes the chunks
    // that come ahead of the image data.
    if (p.colorType == kPalette) {
        png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
        if (!p.transparency.empty())
            png_set_tRNS(png, info, p.transparency.data(), static_cast<int>(p.transparency.size()),
                         nullptr);
    }
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&p.samples[y * p.RowBytes()]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace benchpng
