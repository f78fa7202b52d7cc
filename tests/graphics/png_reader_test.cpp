// The PNG reader against libpng on a generated set of files, and its own rules: refused kinds,
// broken files, the tRNS key and the alpha-plane-to-colour-key conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/png_reader.h"
#include "tests/graphics/draw_surface.h"
#include "tests/support/libpng_reference.h"
#include "tests/support/log_capture.h"

namespace {

using testsupport::LogCapture;

namespace fs = std::filesystem;

// The prefix of a file name decides its use: ok_ files are all compared with libpng, bad_ files
// must be refused, and case_ files are opened by name in single tests.
const fs::path kSet = fs::path(CORVELLO_FIXTURES_DIR) / "png_set";

// A file that cannot be opened gives an empty vector and no error, so a missing fixture shows up
// only when the decoding fails.
std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using Reference = pngref::Picture;

Reference DecodeWithLibpng(const std::vector<uint8_t>& data)
{
    return pngref::DecodeExpanded(data);
}

uint32_t PixelAt(const Surface& s, int x, int y)
{
    return SurfacePixel(s, x, y);
}


// The parameter is the screen depth, a setting that outlives the test. TearDown runs even after a
// failed ASSERT, so the depth is back at 16 for whatever runs next.
class PngReader : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { SetScreenColorDepth(GetParam()); }
    void TearDown() override { SetScreenColorDepth(16); }
};

// Every "ok_" file of the set decodes to libpng's pixels packed for the screen.
TEST_P(PngReader, MatchesLibpngOnGeneratedSet)
{
    // Counted because the loop checks nothing when no file matches, and the test would then pass
    // without having compared a pixel.
    int checked = 0;
    for (const auto& file : fs::directory_iterator(kSet)) {
        const std::string name = file.path().filename().string();
        if (name.rfind("ok_", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        const auto bytes = ReadFile(file.path());
        const Reference ref = DecodeWithLibpng(bytes);
        ASSERT_TRUE(ref.ok);
        CImage image;
        PngDecoder decoder;
        ASSERT_TRUE(decoder.Decode(image, bytes, false));
        const Surface& s = image.RawSurface();
        ASSERT_EQ(s.width, static_cast<int>(ref.width));
        ASSERT_EQ(s.height, static_cast<int>(ref.height));
        ASSERT_EQ(s.extentWidth, s.width);
        ASSERT_EQ(s.pitch % 4, 0);
        for (uint32_t y = 0; y < ref.height; ++y) {
            for (uint32_t x = 0; x < ref.width; ++x) {
                // Samples lie interleaved, row after row without padding, so the index is the
                // pixel number times the channels. The multiplication starts in size_t to keep it
                // from wrapping in 32 bits.
                const uint8_t* px = &ref.samples[(size_t{y} * ref.width + x) * ref.channels];
                const uint32_t want = PackScreenRgb(px[0], px[1], px[2]);
                const uint32_t got = PixelAt(s, x, y);
                // The surface keeps palette indexes while the reference is already expanded to
                // colours, so the comparison goes through the surface's palette.
                if (ref.colorType == PNG_COLOR_TYPE_PALETTE) {
                    ASSERT_EQ(s.bitsPerPixel, 8);
                    ASSERT_LT(got, 256u);
                    ASSERT_EQ(s.palette[got], want) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(got, want) << x << "," << y;
                if (ref.colorType == PNG_COLOR_TYPE_RGBA) {
                    if (image.GetAlpha() != nullptr) {
                        ASSERT_EQ(image.GetAlpha()[size_t{y} * ref.width + x], PngAlphaToPlane(px[3]));
                    } else {
                        // The decoder may drop the plane only when each pixel is fully transparent
                        // or opaque. 0 and 1 halve to 0, 254 and 255 to 127, so these four values
                        // carry no partial transparency.
                        ASSERT_TRUE(px[3] <= 1 || px[3] >= 254);
                    }
                }
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PngReader, ::testing::Values(16, 15, 24));

TEST(PngReaderErrors, RefusedAndBrokenFilesGiveTheirMessage)
{
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"bad_grey.png", "LoadPng: only true color and paletted png files allowed"},
        {"bad_grey_alpha.png", "LoadPng: only true color and paletted png files allowed"},
        {"bad_interlace.png", "LoadPng: no interlace supported"},
        {"bad_first_chunk.png", "LoadPng: invalid chunk"},
        {"bad_ihdr_length.png", "LoadPng: invalid chunk"},
        {"bad_short_data.png", "LoadPng: could not read IDAT chunk"},
        {"bad_rows_missing.png", "LoadPng: could not read IDAT chunk"},
        {"bad_signature.png", "LoadPng: unable to read signature"},
        {"bad_huge_width.png", "LoadPng: invalid image size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new capture for each file, so a message logged for an earlier case cannot satisfy this
        // one.
        LogCapture log;
        CImage image;
        PngDecoder decoder;
        EXPECT_FALSE(decoder.Decode(image, ReadFile(kSet / c.file), true));
        EXPECT_TRUE(log.Saw(c.message)) << log.All();
    }

    LogCapture log;
    CImage image;
    PngDecoder decoder;
    // Ten bytes are more than the eight of a PNG signature, so the data is refused for its
    // content, with a different message from the one expected for bad_signature.png.
    const std::vector<uint8_t> notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    EXPECT_FALSE(decoder.Decode(image, notPng, false));
    EXPECT_TRUE(log.Saw("LoadPng: invalid signature"));
}

// The file with its IHDR bit depth replaced (chunk CRCs are not checked).
std::vector<uint8_t> WithBitDepth(std::vector<uint8_t> bytes, uint8_t depth)
{
    // Skips the 8 bytes of the signature, the 8 of the chunk's length and type, and the 8 of width
    // and height. The bytes must hold at least this much of the header.
    bytes[8 + 8 + 8] = depth;
    return bytes;
}

// Offset and length of the first IDAT chunk's data.
std::pair<size_t, size_t> FirstIdat(const std::vector<uint8_t>& bytes)
{
    // Starts behind the signature. A file without an IDAT chunk gives {0, 0}, which the caller
    // catches by testing the length.
    for (size_t pos = 8; pos + 8 <= bytes.size();) {
        const size_t length = (size_t{bytes[pos]} << 24) | (size_t{bytes[pos + 1]} << 16) |
                              (size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        if (std::memcmp(&bytes[pos + 4], "IDAT", 4) == 0)
            return {pos + 8, length};
        // Each chunk has 4 bytes of length, 4 of type and 4 of CRC around its data, and the length
        // field counts the data alone.
        pos += 12 + length;
    }
    return {0, 0};
}

// The pixels are made without zero-filling, so every byte the reader does not decode must be
// cleared by it: what a zero-filled image would hold. The image first holds a dirtied picture of
// the same size, whose freed buffer the next one is likely to reuse.
TEST(PngReaderRows, BytesNotDecodedAreZeroAsInAZeroFilledImage)
{
    SetScreenColorDepth(16);
    auto dirtyImage = [](CImage& image, const std::vector<uint8_t>& bytes) {
        PngDecoder decoder;
        ASSERT_TRUE(decoder.Decode(image, bytes, false));
        const Surface& s = image.RawSurface();
        // Covers the padding as well, since the later checks look at complete rows. Without this a
        // reused buffer might happen to hold zeros and hide a byte that was never cleared.
        std::memset(s.pixels, 0xA5, size_t(s.height) * s.pitch);
    };
    auto rowIs = [](const Surface& s, int y, const Surface* like) {
        const uint8_t* row = s.pixels + size_t(y) * s.pitch;
        const size_t used = size_t(s.width) * s.bitsPerPixel / 8;
        for (int i = 0; i < s.pitch; ++i) {
            // Only the bytes that hold pixels are compared with the other surface; padding must be
            // zero in any case. With no surface to compare, the complete row must be zero.
            const uint8_t want = like != nullptr && size_t(i) < used ? like->pixels[size_t(y) * s.pitch + i] : 0;
            if (row[i] != want)
                return false;
        }
        return true;
    };
    // Padded rows: 17 indexes in a pitch of 20, 13 pixels of 2 bytes in 28.
    for (const char* name : {"ok_pal_d8_w17.png", "ok_pal_d4_w17.png", "ok_ct2_d16_f4.png", "ok_ct6_d8_f1.png"}) {
        SCOPED_TRACE(name);
        const auto bytes = ReadFile(kSet / name);
        CImage whole;
        PngDecoder decoder;
        ASSERT_TRUE(decoder.Decode(whole, bytes, false));
        const Surface& full = whole.RawSurface();
        // Comparing the surface with itself always matches in the pixels, so this checks the
        // padding alone.
        for (int y = 0; y < full.height; ++y)
            ASSERT_TRUE(rowIs(full, y, &full)) << "padding of row " << y;

        // Cut inside the compressed data: a prefix of rows as decoded, the rest zero.
        const auto [idat, idatLength] = FirstIdat(bytes);
        ASSERT_GT(idatLength, 8u);
        // The first cut leaves only the two-byte zlib header, so no row can be decoded; the last
        // one stops six bytes short of the chunk's end.
        for (const size_t cut : {size_t{2}, idatLength / 4, idatLength / 2, idatLength - 6}) {
            SCOPED_TRACE(cut);
            CImage image;
            dirtyImage(image, bytes);
            const std::vector<uint8_t> shortFile(bytes.begin(), bytes.begin() + static_cast<long>(idat + cut));
            PngDecoder broken;
            // Decoding fails, but the image still has its surface, and the rows in it are what
            // this test looks at.
            EXPECT_FALSE(broken.Decode(image, shortFile, false));
            const Surface& s = image.RawSurface();
            ASSERT_NE(s.pixels, nullptr);
            int y = 0;
            // Finds how many leading rows are complete. From the first row that differs,
            // everything must be zero, so a row decoded only in part may not show up half filled.
            while (y < s.height && rowIs(s, y, &full))
                ++y;
            EXPECT_LT(y, s.height);
            for (; y < s.height; ++y)
                EXPECT_TRUE(rowIs(s, y, nullptr)) << "row " << y;
        }
    }

    // Depths the format does not define decode to zero rows.
    const struct {
        const char* file;
        uint8_t depth;
    } undefined[] = {{"ok_pal_d8_w17.png", 16}, {"ok_ct2_d8_f0.png", 4}, {"ok_ct6_d8_f0.png", 2}};
    for (const auto& c : undefined) {
        SCOPED_TRACE(c.file);
        const auto bytes = ReadFile(kSet / c.file);
        CImage image;
        dirtyImage(image, bytes);
        PngDecoder decoder;
        // Decoding still reports success here; only the pixels show that the depth was not
        // understood.
        ASSERT_TRUE(decoder.Decode(image, WithBitDepth(bytes, c.depth), false));
        const Surface& s = image.RawSurface();
        for (int y = 0; y < s.height; ++y)
            EXPECT_TRUE(rowIs(s, y, nullptr)) << "row " << y;
    }
}

TEST(PngReaderChunks, ChunkCodes)
{
    struct Case {
        const char* type;
        int32_t code;
    };
    // The case of the first letter decides for unknown types: lower case marks a chunk that may be
    // skipped, upper case one that a reader must understand. tRNS is known, while TRNS is an
    // unknown required chunk. The last two start with characters that are not letters; { comes
    // right after z in ASCII.
    const Case cases[] = {
        {"IHDR", kPngChunkIhdr}, {"PLTE", kPngChunkPlte}, {"IDAT", kPngChunkIdat},
        {"tRNS", kPngChunkTrns}, {"IEND", kPngChunkIend}, {"tEXt", kPngChunkAncillary},
        {"zzzz", kPngChunkAncillary}, {"gAMA", kPngChunkAncillary}, {"IDAX", kPngChunkError},
        {"TRNS", kPngChunkError}, {"1abc", kPngChunkError}, {"{abc", kPngChunkError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PngDecoder::ChunkCode(reinterpret_cast<const uint8_t*>(c.type)), c.code) << c.type;
    }
}

// What a file must turn into. alphaKept and keyOn are never both set in the table: the
// transparency ends up in the plane, in a key, or, for an opaque picture, in neither.
struct KeyCase {
    const char* file;
    bool alphaKept;
    bool keyOn;
    uint32_t r, g, b;  // the key colour when keyOn
};

TEST(PngReaderAlpha, AlphaPlaneBecomesColourKeyOnlyWhenNothingChanges)
{
    SetScreenColorDepth(16);
    // Alpha values of 1 and 254 still become a key, because after halving they equal those of 0
    // and 255. Transparent pixels of two colours keep the plane, as a surface has just one key.
    const KeyCase cases[] = {
        {"case_key_only.png", false, true, 0, 255, 0},
        {"case_key_alpha_1_254.png", false, true, 0, 255, 0},
        {"case_all_opaque.png", false, false, 0, 0, 0},
        {"case_half_alpha.png", true, false, 0, 0, 0},
        {"case_two_keys.png", true, false, 0, 0, 0},
        // An opaque pixel of the key's colour would disappear under a key.
        {"case_opaque_key_colour.png", true, false, 0, 0, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.file);
        CImage image;
        PngDecoder decoder;
        ASSERT_TRUE(decoder.Decode(image, ReadFile(kSet / c.file), false));
        EXPECT_EQ(image.GetAlpha() != nullptr, c.alphaKept);
        const Surface& s = image.RawSurface();
        EXPECT_EQ(s.hasColorKey != 0, c.keyOn);
        if (c.keyOn) {
            EXPECT_EQ(s.colorKey, PackScreenRgb(c.r, c.g, c.b));
        }
        if (c.alphaKept) {
            for (int i = 0; i < s.width * s.height; ++i) {
                const uint8_t a = image.GetAlpha()[i];
                // Halving 255 gives 127, so a larger value would mean that the file's alpha was
                // stored unconverted.
                EXPECT_TRUE(a <= 127);
            }
        }
    }
}

TEST(PngReaderAlpha, AlphaIsHalvedSoOpaqueIs127)
{
    // Halves round down, as 253 shows with 126. At each end two inputs share a result: 0 and 1 are
    // fully transparent, 254 and 255 fully opaque.
    const struct {
        uint8_t in, out;
    } table[] = {{0, 0}, {1, 0}, {2, 1}, {128, 64}, {200, 100}, {253, 126}, {254, 127}, {255, 127}};
    for (const auto& t : table) {
        EXPECT_EQ(PngAlphaToPlane(t.in), t.out) << int(t.in);
    }
}

TEST(PngReaderPalette, LongPaletteIsCutAndShortPaletteIsZeroFilled)
{
    // A depth of 24 keeps small channel values such as the 1 and 2 checked below; with 5 or 6 bits
    // per channel both would be lost.
    SetScreenColorDepth(24);
    CImage image;
    PngDecoder decoder;
    ASSERT_TRUE(decoder.Decode(image, ReadFile(kSet / "case_long_plte.png"), false));
    EXPECT_EQ(image.GetPaletteCount(), 256);
    EXPECT_EQ(image.GetPalette()[255], PackScreenRgb(255, 1, 2));

    // The same image and decoder are used again after a full palette of 256, so colours left over
    // from the first file would show up in the entries from 3 on.
    ASSERT_TRUE(decoder.Decode(image, ReadFile(kSet / "ok_pal_short_palette.png"), false));
    EXPECT_EQ(image.GetPaletteCount(), 3);
    for (int i = 3; i < 256; ++i) {
        ASSERT_EQ(image.GetPalette()[i], 0u);
    }
    SetScreenColorDepth(16);
}

TEST(PngReaderPalette, TransparentIndexOnlyWithPinkTransparency)
{
    SetScreenColorDepth(16);
    // tRNS gives entries 2 and 5 alpha 0: the last one, 5, becomes the key.
    const auto bytes = ReadFile(kSet / "case_trns.png");
    CImage off;
    PngDecoder d1;
    ASSERT_TRUE(d1.Decode(off, bytes, false));
    // The same bytes give no key without the flag, so it is the argument to Decode and not the
    // tRNS chunk alone that turns the key on.
    EXPECT_EQ(off.RawSurface().hasColorKey, 0);

    CImage on;
    PngDecoder d2;
    ASSERT_TRUE(d2.Decode(on, bytes, true));
    const Surface& s = on.RawSurface();
    EXPECT_EQ(s.hasColorKey, 1);
    // The key colour (entry 5: 50, 100, 25) now sits at index 0, where the pixels of
    // entry 5 point.
    EXPECT_EQ(s.palette[0], PackScreenRgb(50, 100, 25));
    // The first pixel of row 1 uses entry 5 in the file. Its colour must survive the move, and its
    // stored index must now be 0; a palette changed without the pixels would fail here.
    EXPECT_EQ(s.palette[s.pixels[1 * s.pitch + 0]], PackScreenRgb(50, 100, 25));
    EXPECT_EQ(s.pixels[1 * s.pitch + 0], 0);
}

}  // namespace
