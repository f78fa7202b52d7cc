// The GIF and BMP readers on files built by pkgtool: versions, palettes, extensions, the full LZW
// table, palette counts, the gap before the rows, padding and pink keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "graphics/bmp_reader.h"
#include "graphics/gif_reader.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "tests/support/log_capture.h"

namespace {

using testsupport::LogCapture;

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, both for encoded pictures and for the .idx files with
// expected indexes. Binary mode keeps newline translation from altering the data. A file that
// cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const fs::path kGif = fs::path(CORVELLO_FIXTURES_DIR) / "gif_set";
const fs::path kBmp = fs::path(CORVELLO_FIXTURES_DIR) / "bmp_set";


// Image pixels, top row first, width bytes per row.
std::vector<uint8_t> Indexes(CImage& image)
{
    // Valid only for 8-bit surfaces, where one pixel is one byte. Rows start pitch bytes apart, so
    // the copy steps over padding: a 7 by 3 picture with pitch 8 gives 21 bytes, not 24.
    const Surface& s = image.RawSurface();
    std::vector<uint8_t> out;
    for (int y = 0; y < s.height; ++y)
        out.insert(out.end(), s.pixels + y * s.pitch, s.pixels + y * s.pitch + s.width);
    return out;
}

// The decoder is local and is gone when this returns, so the callers' checks also show that the
// picture outlives it.
bool DecodeGif(CImage& image, const char* name)
{
    CGifFile gif;
    return gif.Decode(image, ReadFile(kGif / name));
}

TEST(GifReader, DecodesIndexesAndPalettes)
{
    // Must come before the expected colours are packed, because PackScreenRgb follows the current
    // depth. At 24 bits (1, 1, 1) packs to 0x010101; at 16 bits it would become 0 and small
    // component values could not be told apart.
    SetScreenColorDepth(24);
    const uint32_t red = PackScreenRgb(255, 0, 0), green = PackScreenRgb(0, 255, 0);
    struct Case {
        const char* file;
        // Variants that must decode to the same picture share one index file.
        const char* indexes;  // file with the expected indexes
        int width, height, paletteCount;
        uint32_t entry1;
    };
    const Case cases[] = {
        {"ok_global.gif", "ok_global.idx", 4, 3, 4, green},
        {"ok_extensions.gif", "ok_global.idx", 4, 3, 4, green},
        {"ok_animated.gif", "ok_global.idx", 4, 3, 4, green},
        {"ok_small_frame.gif", "ok_global.idx", 4, 3, 4, green},
        {"ok_extra_rows.gif", "ok_global.idx", 4, 3, 4, green},         // rows past the last dropped
        {"ok_interlaced_flag.gif", "ok_global.idx", 4, 3, 4, green},    // lines kept in arrival order
        {"ok_local.gif", "ok_global.idx", 4, 3, 4, PackScreenRgb(4, 5, 6)},
        {"ok_no_palette.gif", "ok_global.idx", 4, 3, 256, PackScreenRgb(1, 1, 1)},
        {"ok_full_table.gif", "ok_full_table.idx", 300, 90, 256, PackScreenRgb(1, 254, 3)},
        {"ok_full_table_clear.gif", "ok_full_table.idx", 300, 90, 256, PackScreenRgb(1, 254, 3)},
        {"ok_code_size_9.gif", "ok_full_table.idx", 300, 90, 256, PackScreenRgb(1, 254, 3)},
        {"ok_odd_width.gif", "ok_odd_width.idx", 37, 11, 256, PackScreenRgb(1, 254, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CImage image;
        ASSERT_TRUE(DecodeGif(image, c.file));
        const Surface& s = image.RawSurface();
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.bitsPerPixel, 8);
        EXPECT_EQ(s.formatNumber, 8);
        EXPECT_EQ(s.hasColorKey, 0);
        EXPECT_EQ(image.GetPaletteCount(), c.paletteCount);
        EXPECT_EQ(s.palette[1], c.entry1);
        // Entry 0 is checked just for the four-colour files. The local palette case expects its
        // own colours in entries 0 and 1, so using red and green there would fail.
        if (c.paletteCount == 4) {
            EXPECT_EQ(s.palette[0], std::string(c.file) == "ok_local.gif" ? PackScreenRgb(1, 2, 3) : red);
        }
        // Vector equality compares the length too, so a lost or extra row fails even when the
        // other bytes match.
        EXPECT_EQ(Indexes(image), ReadFile(kGif / c.indexes));
    }
    // The depth is global state, so it is set back for the tests that follow.
    SetScreenColorDepth(16);
}

TEST(GifReader, RefusedAndBrokenFiles)
{
    struct Case {
        const char* file;
        const char* message;  // null: fails without a message of its own
    };
    const Case cases[] = {
        {"bad_87a.gif", "CGifFile: GIF 87a not supported"},
        {"bad_90a.gif", "CGifFile: unknown GIF format"},
        {"bad_not_gif.gif", "CGifFile: not a GIF file"},
        {"bad_code_size_10.gif", "CGifFile: bad code size"},
        {"bad_code_size_1.gif", "CGifFile: bad code size"},
        {"bad_no_end_code.gif", nullptr},
        {"bad_truncated.gif", nullptr},
        {"bad_no_trailer_no_image.gif", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new capture for each file, started before decoding, so a message logged for an earlier
        // case cannot satisfy this one.
        LogCapture log;
        CImage image;
        EXPECT_FALSE(DecodeGif(image, c.file));
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Saw(c.message));
        }
    }
}

TEST(GifReader, TrailerBeforeAnyImageLoadsEmpty)
{
    CImage image;
    CGifFile gif;
    // Success does not promise pixels: with no image before the trailer, Decode returns true and
    // the image stays unloaded.
    EXPECT_TRUE(gif.Decode(image, ReadFile(kGif / "ok_trailer_only.gif")));
    EXPECT_EQ(gif.ImagesRead(), 0);
    EXPECT_FALSE(image.IsLoaded());
}

TEST(GifReader, SeparateDecodersRunSideBySide)
{
    // Each decoder owns its tables: interleaving two loads cannot mix their state.
    const auto a = ReadFile(kGif / "ok_full_table.gif");
    const auto b = ReadFile(kGif / "ok_odd_width.gif");
    CImage first, second;
    CGifFile gifA, gifB;
    ASSERT_TRUE(gifA.Decode(first, a));
    ASSERT_TRUE(gifB.Decode(second, b));
    // Runs a used decoder again into an image that is already loaded. Table entries or output left
    // from the first run would show up as wrong indexes below.
    ASSERT_TRUE(gifA.Decode(first, a));
    EXPECT_EQ(Indexes(first), ReadFile(kGif / "ok_full_table.idx"));
    EXPECT_EQ(Indexes(second), ReadFile(kGif / "ok_odd_width.idx"));
}

bool DecodeBmp(CImage& image, const char* name, bool pink)
{
    return DecodeWindowsBmp(image, ReadFile(kBmp / name), pink);
}

TEST(BmpReader, RowsPaletteCountsAndGap)
{
    // Fixes the 16-bit layout for the palette check below: (20, 10, 235) packs to 0x105D, while
    // swapped red and blue would give 0xE842.
    SetScreenColorDepth(16);
    struct Case {
        const char* file;
        int paletteCount;
    };
    const Case cases[] = {
        {"ok_w7.bmp", 16}, {"ok_used16.bmp", 16}, {"ok_important16.bmp", 16},
        {"ok_default256.bmp", 256}, {"ok_gap.bmp", 16},
    };
    // The five files differ in how they are stored but must yield this one picture.
    const auto want = ReadFile(kBmp / "ok_w7.idx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CImage image;
        ASSERT_TRUE(DecodeBmp(image, c.file, false));
        const Surface& s = image.RawSurface();
        EXPECT_EQ(s.width, 7);
        EXPECT_EQ(s.height, 3);
        // Seven bytes per row, rounded up to a multiple of 4.
        EXPECT_EQ(s.pitch, 8);
        EXPECT_EQ(s.formatNumber, 8);
        EXPECT_EQ(image.GetPaletteCount(), c.paletteCount);
        EXPECT_EQ(Indexes(image), want);
        if (c.paletteCount == 16) {
            EXPECT_EQ(s.palette[2], PackScreenRgb(20, 10, 235));
        }
    }
}

TEST(BmpReader, OddWidthKeepsItsPaddingOutOfThePicture)
{
    CImage image;
    ASSERT_TRUE(DecodeBmp(image, "ok_w3.bmp", false));
    const Surface& s = image.RawSurface();
    // Three pixels and one padding byte per row; a padding byte leaking into the result would make
    // it longer than the six values expected.
    EXPECT_EQ(s.pitch, 4);
    // The first stored row is the bottom row.
    EXPECT_EQ(Indexes(image), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(BmpReader, RefusedFiles)
{
    LogCapture log;
    for (const char* file : {"bad_24bit.bmp", "bad_4bit.bmp"}) {
        CImage image;
        EXPECT_FALSE(DecodeBmp(image, file, false)) << file;
    }
    // The capture spans both files above, so one occurrence of the message is enough.
    EXPECT_TRUE(log.Saw("only 8bit palletized bitmaps are allowed!"));
    // For these two only the failed result is checked, not a message.
    for (const char* file : {"bad_palette_too_big.bmp", "bad_top_down.bmp"}) {
        CImage image;
        EXPECT_FALSE(DecodeBmp(image, file, false)) << file;
    }
}

TEST(BmpReader, TruncatedRowsLeaveZeros)
{
    CImage image;
    // Unlike the truncated GIF, a bitmap that ends early still loads.
    ASSERT_TRUE(DecodeBmp(image, "ok_truncated_rows.bmp", false));
    // 7 x 3 = 21 indexes, top row first, so the bottom row, which the file stores first, sits at
    // offsets 14 to 20.
    const auto got = Indexes(image);
    // Seven bytes of the bottom row were stored; the rest of the picture is zero.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 14, got.end()),
              (std::vector<uint8_t>{0, 0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(std::count(got.begin(), got.begin() + 14, 0), 14);
}

TEST(BmpReader, PinkBecomesTheKey)
{
    SetScreenColorDepth(16);
    {
        LogCapture log;
        CImage image;
        ASSERT_TRUE(DecodeBmp(image, "ok_pink_twice.bmp", true));
        const Surface& s = image.RawSurface();
        EXPECT_EQ(s.hasColorKey, 1);
        // Both pink entries are counted, and the load succeeds with a warning instead of failing.
        EXPECT_EQ(s.keyEntryCount, 2);
        EXPECT_EQ(s.palette[0], PackScreenRgb(255, 0, 255));
        EXPECT_TRUE(log.Saw("Bitmap has more than one pink entry. It's possible that transparency "
                            "is not handled correctly in this case."));
    }
    {
        CImage image;
        ASSERT_TRUE(DecodeBmp(image, "ok_no_pink_pixel.bmp", true));
        // Asking for the pink key does not by itself set one; the load still succeeds without it.
        EXPECT_EQ(image.RawSurface().hasColorKey, 0);
    }
    {
        CImage image;
        // The same file as in the first block with the flag off, so the key depends on the request
        // and not on the palette alone.
        ASSERT_TRUE(DecodeBmp(image, "ok_pink_twice.bmp", false));
        EXPECT_EQ(image.RawSurface().hasColorKey, 0);
    }
}

}  // namespace
