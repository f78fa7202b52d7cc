// libpng as the reference PNG decoder, reading from memory: the PNG reader's tests compare
// pixels with it and the image benchmark measures against it. Header-only, so that the
// benchmarks (built without the test support library) share it; its users link libpng.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pngref {

// A libpng read of a file held in memory. The caller sets the jump buffer
// (setjmp(png_jmpbuf(reader.png))) in its own frame before the first libpng call.
class MemoryReader {
public:
    explicit MemoryReader(const std::vector<uint8_t>& data) : data_(data)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_set_read_fn(png, this, &MemoryReader::Read);
    }
    ~MemoryReader() { png_destroy_read_struct(&png, &info, nullptr); }
    MemoryReader(const MemoryReader&) = delete;
    MemoryReader& operator=(const MemoryReader&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;

private:
    static void Read(png_structp png, png_bytep out, png_size_t length)
    {
        auto* self = static_cast<MemoryReader*>(png_get_io_ptr(png));
        if (self->pos_ + length > self->data_.size())
            png_error(png, "short");
        std::memcpy(out, self->data_.data() + self->pos_, length);
        self->pos_ += length;
    }

    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
};

// The picture expanded to 8-bit RGB or RGBA samples (palettes expanded, 16-bit samples cut to 8,
// small depths unpacked), CRC errors ignored; ok false when libpng refuses the file.
struct Picture {
    bool ok = false;
    uint32_t width = 0, height = 0, channels = 0;
    int colorType = 0;
    std::vector<uint8_t> samples;
};

inline Picture DecodeExpanded(const std::vector<uint8_t>& data)
{
    Picture ref;
    MemoryReader reader(data);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(reader.png)) != 0)
        return ref;
    png_structp png = reader.png;
    png_infop info = reader.info;
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    ref.colorType = png_get_color_type(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    if (ref.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    png_read_update_info(png, info);
    ref.width = png_get_image_width(png, info);
    ref.height = png_get_image_height(png, info);
    ref.channels = png_get_channels(png, info);
    ref.samples.resize(size_t{ref.width} * ref.height * ref.channels);
    for (uint32_t y = 0; y < ref.height; ++y)
        rows.push_back(ref.samples.data() + size_t{y} * ref.width * ref.channels);
    png_read_image(png, rows.data());
    ref.ok = true;
    return ref;
}

// libpng's plain decode: the rows as stored (no transforms), one row buffer reused.
inline bool DecodeRows(const std::vector<uint8_t>& data, std::vector<uint8_t>& row)
{
    MemoryReader reader(data);
    if (setjmp(png_jmpbuf(reader.png)) != 0)
        return false;
    png_read_info(reader.png, reader.info);
    const png_uint_32 height = png_get_image_height(reader.png, reader.info);
    row.resize(png_get_rowbytes(reader.png, reader.info));
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(reader.png, row.data(), nullptr);
    png_read_end(reader.png, nullptr);
    return true;
}

}  // namespace pngref
