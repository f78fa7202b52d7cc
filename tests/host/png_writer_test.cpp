/*
 * Checks PNG output by round trip and by refusal. Hand-packed screen pixels go through SavePng to
 * a temporary file, and ReadPng turns that file back into 0xRRGGBB values to compare with a table.
 * The second test feeds in bad sizes, a bad format and a bad path, and expects an empty result or
 * false.
 */
#include "host/png_writer.h"

#include <gtest/gtest.h>

#include "tests/support/png_file.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::RgbImage;

struct FormatCase {
    host::RawFormat format;
    int bytes;
    // Pixels: white, pure red, pure green, pure blue, a mid value.
    std::vector<uint32_t> raw;
    // Five- and six-bit channels widen by repeating their top bits: 0x8410 in Rgb565 holds 16, 32,
    // 16, and 16 becomes 16 * 8 + 16 / 4 = 132 (0x84), while 32 becomes 32 * 4 + 32 / 16 = 130
    // (0x82).
    std::vector<uint32_t> expected;  // 0xRRGGBB
};

TEST(PngWriterTest, EveryScreenFormatDecodesWithTheReferenceReader)
{
    const FormatCase cases[] = {
        {host::RawFormat::Rgb565, 2, {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410}, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x848284}},
        {host::RawFormat::Rgb555, 2, {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x4210}, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x848484}},
        {host::RawFormat::Xrgb8888, 4, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456}, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        // Five pixels in a row, two rows; the second row is the first reversed. The rows are
        // padded, so the y stride is more than width x bytes.
        const int width = 5, height = 2, stride = width * c.bytes + 6;
        // The 0xEE filler stays in the padding, so a reader that ignores yStride takes its second
        // row from the wrong bytes and fails the comparison.
        std::vector<uint8_t> pixels(static_cast<size_t>(stride * height), 0xEE);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint32_t v = c.raw[static_cast<size_t>(y == 0 ? x : width - 1 - x)];
                // Low byte first: 0xF800 is stored as 00 F8.
                for (int b = 0; b < c.bytes; ++b)
                    pixels[static_cast<size_t>(y * stride + x * c.bytes + b)] = static_cast<uint8_t>(v >> (8 * b));
            }
        }
        host::RawFrameBuffer fb;
        fb.format = c.format;
        fb.bitsPerPixel = c.bytes * 8;
        fb.pixels = pixels.data();
        fb.xStride = c.bytes;
        fb.yStride = stride;
        fb.width = width;
        fb.height = height;

        // A fresh folder for each format, so no earlier shot.png can be read by mistake.
        testsupport::TempDir dir;
        ASSERT_TRUE(host::SavePng(fb, dir.File("shot.png")));
        RgbImage image;
        std::string error;
        ASSERT_TRUE(testsupport::ReadPng(dir.File("shot.png"), image, &error)) << error;
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(image.At(x, 0), c.expected[static_cast<size_t>(x)]) << "x " << x;
            EXPECT_EQ(image.At(x, 1), c.expected[static_cast<size_t>(width - 1 - x)]) << "x " << x;
        }
    }
}

TEST(PngWriterTest, BadInputGivesNoFile)
{
    EXPECT_TRUE(host::EncodePng(0, 4, {}).empty());
    // Ten bytes are too few for 16 pixels even at one byte each.
    EXPECT_TRUE(host::EncodePng(4, 4, std::vector<uint8_t>(10)).empty()) << "fewer pixels than the size says";
    host::RawFrameBuffer unknown;
    std::vector<uint8_t> pixels(16);
    unknown.format = host::RawFormat::Unknown;
    unknown.pixels = pixels.data();
    unknown.width = unknown.height = 2;
    unknown.yStride = 8;
    unknown.xStride = 4;
    testsupport::TempDir dir;
    EXPECT_FALSE(host::SavePng(unknown, dir.File("x.png")));
    // The copy points at the same pixels, which must outlive both buffers.
    host::RawFrameBuffer fine = unknown;
    fine.format = host::RawFormat::Xrgb8888;
    EXPECT_FALSE(host::SavePng(fine, dir.File("missing/folder/x.png")));
}

}  // namespace
