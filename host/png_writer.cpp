/*
 * Turns a raw frame buffer into a PNG image and writes it to a path. SavePng chains the steps:
 * FrameBufferToRgb unpacks the pixels to three bytes each, and EncodePng compresses them as one
 * zlib stream and wraps it in the header, data and end chunks. Failure travels as an empty vector:
 * a buffer that cannot be unpacked gives no bytes, EncodePng then finds too few and gives none,
 * and SavePng answers false.
 */
#include "host/png_writer.h"

#include "host/files.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace host {
namespace {

// PNG integers are big-endian: 640 becomes 00 00 02 80.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size)
{
    PutU32(out, static_cast<uint32_t>(size));
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size != 0)
        out.insert(out.end(), data, data + size);
    // The CRC covers the chunk's type and data but not its length, so it starts at typeAt; size +
    // 4 counts the type's four bytes.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(size + 4));
    PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb)
{
    // The limit of 16384 a side keeps the filtered rows at 805,322,752 bytes at most (16384 rows
    // of 49153), so the sizes fit the 32-bit chunk length and zlib's types.
    if (width <= 0 || height <= 0 || width > 0x4000 || height > 0x4000)
        return {};
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (rgb.size() < rowBytes * static_cast<size_t>(height))
        return {};

    // Filter type 0 (none) before each row.
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = rgb.data() + rowBytes * static_cast<size_t>(y);
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // packedSize goes in as the room available and comes back as the bytes used, hence the resize
    // below.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header, static_cast<uint32_t>(height));
    header.push_back(8);  // bit depth
    header.push_back(2);  // colour type: RGB
    header.push_back(0);  // deflate
    header.push_back(0);  // adaptive filtering
    header.push_back(0);  // no interlace
    PutChunk(out, "IHDR", header.data(), header.size());
    PutChunk(out, "IDAT", packed.data(), packed.size());
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<uint8_t> FrameBufferToRgb(const RawFrameBuffer& fb)
{
    if (fb.pixels == nullptr || fb.width <= 0 || fb.height <= 0 || fb.format == RawFormat::Unknown)
        return {};
    std::vector<uint8_t> rgb(static_cast<size_t>(fb.width) * static_cast<size_t>(fb.height) * 3);
    uint8_t* out = rgb.data();
    for (int y = 0; y < fb.height; ++y) {
        const uint8_t* row = fb.pixels + static_cast<ptrdiff_t>(y) * fb.yStride;
        for (int x = 0; x < fb.width; ++x) {
            const uint8_t* p = row + static_cast<ptrdiff_t>(x) * fb.xStride;
            uint32_t r = 0, g = 0, b = 0;
            switch (fb.format) {
            case RawFormat::Rgb565: {
                uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
                r = (v >> 11) & 0x1F;
                g = (v >> 5) & 0x3F;
                b = v & 0x1F;
                // The top bits fill the low ones: 16 of 31 becomes 128 + 4 = 132, and 31 becomes
                // 248 + 7 = 255; in the six-bit green 32 becomes 128 + 2 = 130.
                r = (r << 3) | (r >> 2);
                g = (g << 2) | (g >> 4);
                b = (b << 3) | (b >> 2);
                break;
            }
            case RawFormat::Rgb555: {
                // Bit 15 belongs to no channel: 0x7FFF and 0xFFFF both give white.
                uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
                r = (v >> 10) & 0x1F;
                g = (v >> 5) & 0x1F;
                b = v & 0x1F;
                r = (r << 3) | (r >> 2);
                g = (g << 3) | (g >> 2);
                b = (b << 3) | (b >> 2);
                break;
            }
            case RawFormat::Xrgb8888:
                // Blue comes first in memory; the pixel's fourth byte is not read.
                b = p[0];
                g = p[1];
                r = p[2];
                break;
            case RawFormat::Unknown:
                break;
            }
            *out++ = static_cast<uint8_t>(r);
            *out++ = static_cast<uint8_t>(g);
            *out++ = static_cast<uint8_t>(b);
        }
    }
    return rgb;
}

bool SavePng(const RawFrameBuffer& fb, const std::string& path)
{
    std::vector<uint8_t> png = EncodePng(fb.width, fb.height, FrameBufferToRgb(fb));
    if (png.empty())
        return false;
    // A failed write (a full disk, a file-size limit) leaves the old file or none, never a
    // truncated picture.
    return ReplaceFileAtPath(path, png);
}

}  // namespace host
