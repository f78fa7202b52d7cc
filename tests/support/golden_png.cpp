/*
 * Turns a surface into tightly packed RGB bytes and compares them with a PNG decoded by a small
 * reader of its own. CompareWithGolden drives the rest: SurfaceToRgb unpacks the pixels through a
 * per-format table of shifts and widths, then the picture is either written out as the new golden
 * or checked against what ReadRgbPng returns. Both sides use the same layout, three bytes a pixel
 * with no row padding, so whole vectors can be compared and a byte index leads straight back to a
 * pixel.
 */
#include "tests/support/golden_png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/png_writer.h"

namespace golden {

namespace {

uint32_t ReadBe32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Fills eight bits by placing copies of the value one below the other until the low end is
// covered. With 5 bits the shifts are 3 and -2, so 16 gives 128 | 4 = 132 and 31 gives 248 | 7 =
// 255; full scale thus stays full scale.
uint8_t Widen(uint32_t value, uint32_t bits)
{
    if (bits >= 8)
        return static_cast<uint8_t>(value >> (bits - 8));
    uint32_t out = 0;
    for (int shift = 8 - static_cast<int>(bits); shift > -static_cast<int>(bits); shift -= static_cast<int>(bits))
        out |= shift >= 0 ? value << shift : value >> -shift;
    return static_cast<uint8_t>(out);
}

struct Layout {
    uint32_t rShift, gShift, bShift, rBits, gBits, bBits;
};

bool LayoutOf(int formatNumber, Layout& l)
{
    switch (formatNumber) {
    case 12: l = {8, 4, 0, 4, 4, 4}; return true;
    case 15: l = {10, 5, 0, 5, 5, 5}; return true;
    case 16: l = {11, 5, 0, 5, 6, 5}; return true;
    case 18: l = {12, 6, 0, 6, 6, 6}; return true;
    case 24: l = {16, 8, 0, 8, 8, 8}; return true;
    default: return false;
    }
}

// Picks the neighbour closest to a + b - c, where a is left, b above and c above left. Ties go to
// a, then b, and that order must hold for the bytes to decode correctly. For a = 10, b = 20, c =
// 10 the estimate is 20, so b is taken.
uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

}  // namespace

// An unknown format or null pixels yields an empty vector, which CompareWithGolden reports as a
// problem.
std::vector<uint8_t> SurfaceToRgb(const Surface& surface)
{
    std::vector<uint8_t> rgb;
    Layout l{};
    if (!LayoutOf(surface.formatNumber, l) || surface.pixels == nullptr)
        return rgb;
    rgb.reserve(static_cast<size_t>(surface.width) * surface.height * 3);
    for (int y = 0; y < surface.height; ++y) {
        const uint8_t* row = surface.pixels + static_cast<ptrdiff_t>(y) * surface.pitch;
        for (int x = 0; x < surface.width; ++x) {
            uint32_t p;
            // The pixel size comes from bitsPerPixel, while the channel positions come from
            // formatNumber. The copy by memcpy puts no alignment demand on the row.
            if (surface.bitsPerPixel == 16) {
                uint16_t v;
                std::memcpy(&v, row + x * 2, 2);
                p = v;
            } else {
                std::memcpy(&p, row + x * 4, 4);
            }
            auto channel = [&](uint32_t shift, uint32_t bits) {
                return Widen((p >> shift) & ((1u << bits) - 1), bits);
            };
            rgb.push_back(channel(l.rShift, l.rBits));
            rgb.push_back(channel(l.gShift, l.gBits));
            rgb.push_back(channel(l.bShift, l.bBits));
        }
    }
    return rgb;
}

// Width and height may already be changed when this returns false, so callers should use them only
// on success. Chunk checksums are not compared.
bool ReadRgbPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
        return false;
    std::vector<uint8_t> packed;
    size_t pos = 8;
    width = height = 0;
    // Twelve bytes are the least a chunk takes: length, type and checksum around the data. This
    // condition also keeps the subtraction in the length check below from wrapping.
    while (pos + 12 <= file.size()) {
        const uint32_t length = ReadBe32(&file[pos]);
        if (length > file.size() - pos - 12)
            return false;
        const uint8_t* type = &file[pos + 4];
        const uint8_t* data = &file[pos + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length < 13)
                return false;
            width = static_cast<int>(ReadBe32(data));
            height = static_cast<int>(ReadBe32(data + 4));
            if (data[8] != 8 || data[9] != 2 || data[12] != 0)
                return false;  // only 8-bit RGB without interlace
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The picture may be split over several IDAT chunks that form one zlib stream, so they
            // are joined before unpacking.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + length;
    }
    // Also catches a file without IHDR, whose sizes are still 0, and bounds the buffers allocated
    // below.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return false;
    const size_t stride = static_cast<size_t>(width) * 3;
    // Each row carries one filter byte ahead of its pixels; a 10-pixel row takes 31 bytes. Any
    // other unpacked total is refused.
    std::vector<uint8_t> raw((stride + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size())
        return false;
    rgb.assign(stride * height, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* src = &raw[y * (stride + 1) + 1];
        uint8_t* out = &rgb[y * stride];
        const uint8_t* up = y > 0 ? &rgb[(y - 1) * stride] : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // Neighbours are taken from bytes already decoded, three back for the same channel,
            // and count as 0 outside the picture. Rows must therefore be decoded from the top and
            // bytes from the left.
            const uint8_t a = i >= 3 ? out[i - 3] : 0;
            const uint8_t b = up ? up[i] : 0;
            const uint8_t c = (up && i >= 3) ? up[i - 3] : 0;
            uint8_t predictor;
            switch (filter) {
            case 0: predictor = 0; break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = static_cast<uint8_t>((a + b) / 2); break;
            case 4: predictor = Paeth(a, b, c); break;
            default: return false;
            }
            // The sum is meant to wrap modulo 256: 250 + 10 gives 4.
            out[i] = static_cast<uint8_t>(src[i] + predictor);
        }
    }
    return true;
}

std::string CompareWithGolden(const Surface& surface, const std::string& relativePath)
{
    const std::string path = std::string(CORVELLO_SOURCE_DIR) + "/tests/golden/" + relativePath;
    const std::vector<uint8_t> actual = SurfaceToRgb(surface);
    if (actual.empty())
        return "surface has no pixels or an unknown format";
    const char* update = std::getenv("CORVELLO_UPDATE_GOLDEN");
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        const std::vector<uint8_t> png = host::EncodePng(surface.width, surface.height, actual);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        return out ? "" : "cannot write " + path;
    }
    int width = 0, height = 0;
    std::vector<uint8_t> expected;
    std::string problem;
    if (!ReadRgbPng(path, width, height, expected))
        problem = "cannot read " + path;
    else if (width != surface.width || height != surface.height)
        problem = "size differs from " + path;
    else if (expected != actual) {
        // Sizes match and the vectors differ here, so the scan stops before the end. At width 320,
        // byte 3000 is pixel 1000, reported as x=40 y=3.
        size_t i = 0;
        while (expected[i] == actual[i])
            ++i;
        const size_t pixel = i / 3;
        problem = "first difference at x=" + std::to_string(pixel % width) +
                  " y=" + std::to_string(pixel / width) + " in " + path;
    }
    if (!problem.empty()) {
        // Only the stem is kept, so "menu/title.png" is saved as title.actual.png in the current
        // directory.
        const std::string name = std::filesystem::path(relativePath).stem().string();
        const std::vector<uint8_t> png = host::EncodePng(surface.width, surface.height, actual);
        std::ofstream out(name + ".actual.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    return problem;
}

}  // namespace golden
