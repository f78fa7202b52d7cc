// CImage: creation and its size rules, region copies, pixel access, scaling, the type tables
// (first bytes, file extensions), loading from package files and JPEG through the host decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/jpeg_image.h"
#include "host/files.h"
#include "host/jpeg.h"
#include "platform/engine_control.h"
#include "tests/support/log_capture.h"

namespace {

using testsupport::LogCapture;

// CORVELLO_FIXTURES_DIR is a macro that the build has to define as a string literal. Only the
// ImageFiles fixture reads this path.
const std::string kFiles = std::string(CORVELLO_FIXTURES_DIR) + "/image_files";


// A 32-bit image whose pixel (x, y) is x + 100 * y.
void FillNumbered(CImage& image, int w, int h)
{
    // ASSERT_TRUE returns from the enclosing function, so this helper has to return void, and a
    // failure here does not stop the calling test. Pixel values stay distinct while w is at most
    // 100; the widths used here go up to 10.
    ASSERT_TRUE(image.Create(w, h, false, 32, 24));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixel(x, y, static_cast<uint32_t>(x + 100 * y));
}

TEST(Image, CreateSetsPitchKeyAndRefusesBadSizes)
{
    // The colour key expected below is packed for the current screen depth, which is global state,
    // so the depth is set before any image is made.
    SetScreenColorDepth(16);
    struct Case {
        int w, h, bpp;
        bool ok;
        int pitch;
    };
    // The pitch is the row's byte count rounded up to a multiple of 4: 3 pixels of 16 bits take 6
    // bytes and give 8, 3 pixels of 24 bits take 9 and give 12. A width of 8192 is the largest
    // accepted, and 12 bits per pixel is refused whatever the size.
    const Case cases[] = {
        {3, 2, 16, true, 8}, {5, 2, 8, true, 8},       {1, 1, 32, true, 4},
        {3, 1, 24, true, 12}, {8192, 1, 8, true, 8192}, {0, 5, 16, false, 0},
        {5, 0, 16, false, 0}, {-3, 5, 16, false, 0},    {8193, 1, 8, false, 0},
        {4, 4, 12, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.bpp);
        CImage image;
        // Passing true as the third argument is what makes the surface carry a colour key. A
        // refused Create must leave the new image's pitch at 0 and its pixels null.
        EXPECT_EQ(image.Create(c.w, c.h, true, c.bpp, 16), c.ok);
        EXPECT_EQ(image.IsLoaded(), c.ok);
        const Surface& s = image.RawSurface();
        EXPECT_EQ(s.pitch, c.pitch);
        if (c.ok) {
            EXPECT_EQ(s.extentWidth, c.w);
            EXPECT_EQ(s.extentHeight, c.h);
            EXPECT_EQ(s.hasColorKey, 1);
            EXPECT_EQ(s.colorKey, PackScreenRgb(255, 0, 255));
            EXPECT_NE(s.pixels, nullptr);
        } else {
            EXPECT_EQ(s.pixels, nullptr);
        }
    }
}

TEST(Image, PaletteAndAlphaPlane)
{
    CImage image;
    // The arguments are width, height and palette count. The 5-byte rows are padded to a pitch of
    // 8, just as in an image made by Create.
    ASSERT_TRUE(image.CreateWithPalette(5, 3, 7, false));
    const Surface& s = image.RawSurface();
    EXPECT_EQ(s.bitsPerPixel, 8);
    EXPECT_EQ(s.formatNumber, 8);
    EXPECT_EQ(s.pitch, 8);
    EXPECT_EQ(s.paletteCount, 7);
    EXPECT_EQ(image.GetPaletteCount(), 7);
    // Room for every 8-bit value, zero past the count.
    for (int i = 0; i < 256; ++i) {
        // Reading index 255 with a count of 7 is valid only because the palette is allocated for
        // 256 entries regardless of the count. A pixel value beyond the count therefore still
        // finds an entry.
        ASSERT_EQ(s.palette[i], 0u);
    }
    // An 8-bit pixel can select 256 entries at most, so 257 is the first count to be refused.
    EXPECT_FALSE(image.CreateWithPalette(5, 3, 257, false));

    // Create runs on an image that already holds a palettised surface, so this also covers
    // replacing one surface with another of a different depth.
    ASSERT_TRUE(image.Create(7, 3, false, 16, 16));
    ASSERT_TRUE(image.CreateAlpha());
    ASSERT_NE(image.GetAlpha(), nullptr);
    // The plane is checked over 7 x 3 = 21 entries, one per pixel, and starts out as zero.
    EXPECT_EQ(std::count(image.GetAlpha(), image.GetAlpha() + 21, 0), 21);

    CImage empty;
    // An alpha plane takes its size from the image, so an image without a surface cannot have one.
    EXPECT_FALSE(empty.CreateAlpha());
    EXPECT_EQ(empty.GetAlpha(), nullptr);
}

TEST(Image, GraphicsIsMadeOnceAndDeletedWithTheImage)
{
    // The image is held by pointer so that it can be destroyed inside the test body, which is the
    // step under test.
    auto image = std::make_unique<CImage>();
    ASSERT_TRUE(image->Create(8, 8, false, 16, 16));
    CGraphics* graphics = image->GetGraphics();
    ASSERT_NE(graphics, nullptr);
    // The image keeps the context it made and hands out the same pointer again. Callers must not
    // delete it, and it is gone once the image is.
    EXPECT_EQ(image->GetGraphics(), graphics);
    EXPECT_EQ(graphics->GetImage(), image.get());
    image.reset();  // the sanitizer's leak check sees the context go with it
}

TEST(Image, PixelAccessByDepth)
{
    struct Case {
        int bpp;
        uint32_t written;
        int32_t read;
    };
    // An 8-bit pixel reads as -1 even inside the image, the same answer as for a point outside it.
    // At 16 bits only the low half is stored, so 0x12345678 reads back as 0x5678; at 32 bits the
    // top byte survives.
    const Case cases[] = {
        {8, 7, -1}, {16, 0x12345678, 0x5678}, {24, 0x00ABCDEF, 0x00ABCDEF}, {32, 0x01020304, 0x01020304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        CImage image;
        ASSERT_TRUE(image.Create(3, 2, false, c.bpp, c.bpp == 8 ? 8 : 24));
        image.SetPixel(2, 1, c.written);
        EXPECT_EQ(image.GetPixel(2, 1), c.read);
        EXPECT_EQ(image.GetPixel(3, 1), -1);
        EXPECT_EQ(image.GetPixel(-1, 0), -1);
        EXPECT_EQ(image.GetPixel(0, 2), -1);
        image.SetPixel(3, 0, c.written);  // outside: ignored
        image.SetPixel(0, -1, c.written);
    }
    CImage image;
    ASSERT_TRUE(image.Create(2, 1, false, 24, 24));
    image.SetPixel(1, 0, 0x112233);
    // Pixel 1 of a 24-bit row starts at byte 3, since each pixel takes three bytes with no gap
    // between them.
    const uint8_t* p = image.RawSurface().pixels + 3;
    EXPECT_EQ(p[0], 0x33);  // lowest byte first
    EXPECT_EQ(p[2], 0x11);
}

TEST(Image, CreateFromSurfaceClampsToTheSource)
{
    CImage source;
    FillNumbered(source, 10, 6);
    struct Case {
        int x, y, w, h;
        bool ok;
        int x0, y0, w0, h0;  // the region actually copied
    };
    // Clamping works on the edges, so a negative origin also shortens the region: x = -2 with
    // width 5 ends at column 3 and leaves columns 0 to 2, and y = -1 with height 3 leaves two
    // rows. A region with no pixels left is a failure, not an empty image.
    const Case cases[] = {
        {0, 0, 10, 6, true, 0, 0, 10, 6},
        {2, 1, 3, 2, true, 2, 1, 3, 2},
        {7, 0, 4, 6, true, 7, 0, 3, 6},     // one past the right edge: the last columns
        {0, 4, 10, 9, true, 0, 4, 10, 2},   // past the bottom
        {0, 0, 50, 50, true, 0, 0, 10, 6},  // larger than the source
        {-2, -1, 5, 3, true, 0, 0, 3, 2},   // origin before the source
        {10, 0, 2, 2, false, 0, 0, 0, 0},   // nothing left
        {3, 3, 0, 2, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        CImage copy;
        // The last argument, false, asks for a copy with its own pixels; the borrowing test below
        // passes true.
        ASSERT_EQ(copy.CreateFromSurface(source.RawSurface(), c.x, c.y, c.w, c.h, false), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(copy.GetWidth(), c.w0);
        EXPECT_EQ(copy.GetHeight(), c.h0);
        // The pitch follows the clamped width, not the source: a region cut to 3 columns has 12
        // bytes per row although the source rows have 40.
        EXPECT_EQ(copy.RawSurface().pitch, c.w0 * 4);
        for (int y = 0; y < c.h0; ++y)
            for (int x = 0; x < c.w0; ++x) {
                // For the region at (2, 1), pixel (0, 0) of the copy must be 2 + 100 * 1 = 102, so
                // a wrong origin or a wrong row step shows up in the value.
                ASSERT_EQ(copy.GetPixel(x, y), (c.x0 + x) + 100 * (c.y0 + y));
            }
    }
}

TEST(Image, BorrowedPixelsStayWithTheirOwner)
{
    CImage source;
    FillNumbered(source, 4, 3);
    {
        CImage view;
        // With true the view shares the source's pixel buffer, so the source has to outlive the
        // view and every write through one is seen in the other.
        ASSERT_TRUE(view.CreateFromSurface(source.RawSurface(), 0, 0, 4, 3, true));
        EXPECT_TRUE(view.IsBorrowed());
        EXPECT_EQ(view.RawSurface().pixels, source.RawSurface().pixels);
        view.SetPixel(1, 1, 77);
        // Buffers made after borrowing belong to the image and are released by it.
        ASSERT_TRUE(view.Create(2, 2, false, 16, 16));
        // The flag stays true after Create although the pixels are now the image's own. It cannot
        // by itself tell whether the current buffer has to be released.
        EXPECT_TRUE(view.IsBorrowed());
    }
    // The view is destroyed by now. The 77 written through it replaced the original 101, and the
    // source's buffer must still be there to read.
    EXPECT_EQ(source.GetPixel(1, 1), 77);
    EXPECT_EQ(source.GetPixel(3, 2), 3 + 200);

    CImage indexed;
    ASSERT_TRUE(indexed.CreateWithPalette(3, 3, 2, false));
    // The entry is written straight into the surface, so finding it in the copy shows that
    // CreateFromSurface carries the palette along with the pixels.
    indexed.RawSurface().palette[1] = 0x1234;
    CImage copy;
    ASSERT_TRUE(copy.CreateFromSurface(indexed.RawSurface(), 0, 0, 3, 3, false));
    ASSERT_NE(copy.GetPalette(), nullptr);
    EXPECT_EQ(copy.GetPalette()[1], 0x1234u);
}

// Gives Scale and CopyRegion an engine control to hand to their source images. As a fixture
// member, owner outlives the images declared in a test body. The screen depth is shared by the
// whole process, so TearDown puts it back to 16.
class OwnedImage : public ::testing::Test {
protected:
    void SetUp() override { SetScreenColorDepth(24); }
    void TearDown() override { SetScreenColorDepth(16); }
    CEngineControl owner;
};

TEST_F(OwnedImage, ScaleTakesTheNearestSourcePixel)
{
    CImage source(&owner, 0);
    FillNumbered(source, 7, 5);
    struct Case {
        int w, h;
    };
    // The sizes cover an unchanged copy, shrinking, enlarging, a single pixel, and growing one way
    // while shrinking the other.
    for (const Case c : {Case{7, 5}, Case{3, 2}, Case{14, 11}, Case{1, 1}, Case{20, 3}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Scale returns a new image that the caller owns, hence the unique_ptr.
        std::unique_ptr<CImage> scaled(source.Scale(c.w, c.h));
        ASSERT_NE(scaled, nullptr);
        EXPECT_EQ(scaled->GetTag(), 16u);
        ASSERT_EQ(scaled->GetWidth(), c.w);
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                // The source position is i * 7 / w rounded down, and likewise for rows. At 3 x 2,
                // pixel (2, 1) comes from column 14 / 3 = 4 and row 5 / 2 = 2, which holds 204.
                // Rounding down keeps the position inside the source for the last pixel too.
                ASSERT_EQ(scaled->GetPixel(i, j), i * 7 / c.w + 100 * (j * 5 / c.h));
            }
    }
    // A zero or negative size gives a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(source.Scale(0, 5), nullptr);
    EXPECT_EQ(source.Scale(3, -1), nullptr);

    // A palettised source answers -1 for every pixel.
    CImage indexed(&owner, 0);
    ASSERT_TRUE(indexed.CreateWithPalette(2, 2, 4, false));
    std::unique_ptr<CImage> scaled(indexed.Scale(3, 3));
    // The -1 that GetPixel returns is stored as if it were a colour. It reads back as -1 only
    // because the result has 32-bit pixels; a 16-bit result would give 0xFFFF.
    EXPECT_EQ(scaled->GetPixel(2, 2), -1);

    // Without an engine control Scale still returns an object, but one with no surface. A non-null
    // result is therefore not enough to know that scaling worked; IsLoaded has to be asked as
    // well.
    CImage orphan;
    FillNumbered(orphan, 2, 2);
    std::unique_ptr<CImage> empty(orphan.Scale(2, 2));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->IsLoaded());
}

TEST_F(OwnedImage, CopyRegionInsideAndOutside)
{
    CImage source(&owner, 0);
    FillNumbered(source, 6, 4);
    // The region ends exactly on the right and bottom edges, 2 + 4 = 6 and 1 + 3 = 4, which is the
    // largest that still counts as inside.
    std::unique_ptr<CImage> copy(source.CopyRegion(2, 1, 4, 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetTag(), 16u);
    // The copy has a colour key although its source was created without one.
    EXPECT_EQ(copy->RawSurface().hasColorKey, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            ASSERT_EQ(copy->GetPixel(x, y), (2 + x) + 100 * (1 + y));
        }
    EXPECT_FALSE(owner.IsQuitting());

    LogCapture log;
    // Columns 3 to 6 are asked for and the last one is 5. Unlike CreateFromSurface, CopyRegion
    // does not clamp: it returns null, logs the message and makes the owner quit. The check before
    // this call shows that a valid copy leaves the owner running.
    EXPECT_EQ(source.CopyRegion(3, 0, 4, 1), nullptr);
    EXPECT_TRUE(log.Saw("the region to be copied exceeds the bounds of the source image"));
    EXPECT_TRUE(owner.IsQuitting());
}

TEST(Image, TypeFromFirstBytes)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t type;
    };
    // Each short entry stops before its signature is complete: three bytes are too few for PNG and
    // two too few for JPEG, while BMP needs just two. Letter case matters for GIF, and empty input
    // gives no type.
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', 0x0D}, kImageTypePng},
        {{0x89, 'P', 'N'}, kImageTypeNone},
        {{'B', 'M'}, kImageTypeBmp},
        {{'B'}, kImageTypeNone},
        {{0xFF, 0xD8, 0xFF, 0xE0}, kImageTypeJpeg},
        {{0xFF, 0xD8}, kImageTypeNone},
        {{'G', 'I', 'F', '8', '7', 'a'}, kImageTypeGif},
        {{'g', 'i', 'f'}, kImageTypeNone},
        {{}, kImageTypeNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CImage::TypeFromSignature(c.bytes), c.type);
    }

    LogCapture log;
    CImage image;
    const uint8_t bmpJunk[] = {'B', 'M', 1, 2, 3};
    EXPECT_FALSE(image.CreateFromMemory(bmpJunk, sizeof bmpJunk, nullptr, false));
    // The type found from the first bytes stays set even though the reader then rejected the data,
    // so a known type does not mean a loaded image.
    EXPECT_EQ(image.GetImageType(), kImageTypeBmp);
    // The signature check recognises this version as GIF, but the reader turns it down, so the
    // message must come from the reader.
    const uint8_t gif87[] = {'G', 'I', 'F', '8', '7', 'a', 0, 0};
    EXPECT_FALSE(image.CreateFromMemory(gif87, sizeof gif87, nullptr, false));
    EXPECT_TRUE(log.Saw("CGifFile: GIF 87a not supported"));
    EXPECT_FALSE(image.CreateFromMemory(nullptr, 10, nullptr, false));
}

// Points the host's package directory at the fixture files for each test. The screen depth matters
// too: a PNG is expected to load with 16 bits per pixel because the screen is set to 16.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreenColorDepth(16);
        host::SetPackageDir(kFiles);
    }
    void TearDown() override { host::SetPackageDir(""); }
};

TEST_F(ImageFiles, LoadPicksTheReaderByExtension)
{
    struct Case {
        const char* name;
        int32_t type;  // as given to Load
        bool ok;
        int bitsPerPixel;
    };
    // With type -1 the extension decides, in upper or lower case, and a wrong extension is not
    // corrected: gif_as_png.png fails. An explicit type overrides the extension, so the same file
    // loads when 6 is given. A name without an extension is tried with the readers in turn. GIF
    // and BMP stay at 8 bits.
    const Case cases[] = {
        {"pic.png", -1, true, 16},      {"PIC.PNG", -1, true, 16},  {"pic.gif", -1, true, 8},
        {"pic.bmp", -1, true, 8},       {"noext", -1, true, 16},    {"gif_as_png.png", -1, false, 0},
        {"gif_as_png.png", 6, true, 8}, {"sound.mid", -1, false, 0}, {"missing.png", -1, false, 0},
        {"missing", -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image;
        EXPECT_EQ(image.Load(c.name, false, c.type), c.ok);
        // The loading flag has to be cleared on failure as well, and the name is kept whether or
        // not the file was found.
        EXPECT_FALSE(image.IsLoading());
        EXPECT_EQ(image.GetFileName(), c.name);
        if (c.ok) {
            EXPECT_EQ(image.GetWidth(), 3);
            EXPECT_EQ(image.GetHeight(), 2);
            EXPECT_EQ(image.RawSurface().bitsPerPixel, c.bitsPerPixel);
        }
    }
    // The extension's type is kept for reloading; the tries keep the one that worked last.
    CImage image;
    ASSERT_TRUE(image.Load("noext", true, -1));
    EXPECT_EQ(image.GetImageType(), kImageTypePng);
    EXPECT_TRUE(image.GetPinkTransparent());
    EXPECT_EQ(image.GetPixel(0, 0), static_cast<int32_t>(PackScreenRgb(255, 0, 0)));
    // Reload takes no arguments, so it depends on the name and type that the earlier Load left in
    // the image.
    ASSERT_TRUE(image.Reload());
    EXPECT_EQ(image.GetKeptWidth(), 3);
    EXPECT_EQ(image.GetKeptHeight(), 2);
}

// Encodes a picture made of coloured squares taken from a table with the given number of columns.
// The table must have an entry for every square the size covers, as the index is not checked.
std::vector<uint8_t> MakeJpeg(int w, int h, const uint8_t (*colours)[3], int columns)
{
    // Flat 16x16 blocks, so every 8x8 DCT block (and every chroma block) is one colour.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Pixel (20, 17) with three columns lies in square row 1, column 1, and takes colour 1 * 3 + 1
    // = 4.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&rgb[(static_cast<size_t>(y) * w + x) * 3], colours[(y / 16) * columns + x / 16], 3);
    uint8_t* data = nullptr;
    size_t size = 0;
    // EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function that has a result.
    EXPECT_TRUE(host::EncodeJpegRgb(rgb.data(), w, h, 95, &data, &size));
    // The encoder's buffer has to go back through FreeJpegData, so the bytes are copied into a
    // vector first.
    std::vector<uint8_t> out(data, data + size);
    host::FreeJpegData(data);
    return out;
}

TEST(JpegImage, FlatBlocksStayWithinTwoPerChannel)
{
    const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                   {255, 0, 255}, {128, 128, 128}, {30, 200, 90}};
    const auto jpeg = MakeJpeg(48, 32, colours, 3);
    ASSERT_EQ(CImage::TypeFromSignature(jpeg), kImageTypeJpeg);
    struct Format {
        int depth, bits, redShift, greenShift, redBits, greenBits, blueBits;
    };
    // Each entry gives the screen depth, the pixel size it leads to and where the channels sit.
    // Depth 15 still uses 16-bit pixels, with red starting at bit 10 instead of 11, and depth 24
    // uses 32-bit pixels.
    for (const Format f : {Format{16, 16, 11, 5, 5, 6, 5}, Format{15, 16, 10, 5, 5, 5, 5},
                           Format{24, 32, 16, 8, 8, 8, 8}}) {
        SCOPED_TRACE(f.depth);
        // The decoder's output layout follows the screen depth, so the depth must be set before
        // the picture is created.
        SetScreenColorDepth(f.depth);
        CImage image;
        ASSERT_TRUE(image.CreateFromMemory(jpeg.data(), static_cast<uint32_t>(jpeg.size()), nullptr, true));
        const Surface& s = image.RawSurface();
        EXPECT_EQ(s.bitsPerPixel, f.bits);
        EXPECT_EQ(s.formatNumber, f.depth);
        // No colour key is set even with true as the last argument, although one of the squares is
        // pure 255, 0, 255.
        EXPECT_EQ(s.hasColorKey, 0);
        ASSERT_EQ(image.GetWidth(), 48);
        ASSERT_EQ(image.GetHeight(), 32);
        auto channel = [](uint32_t v, int shift, int bits) { return (v >> shift) & ((1u << bits) - 1); };
        // Compares after the value is cut to the channel's width. For 128 in 5 bits the limits are
        // 126 >> 3 = 15 and 130 >> 3 = 16, so both codes pass. Clamping to 0 and 255 stops the
        // limits from wrapping at the ends of the range.
        auto within = [](int value, int bits, uint32_t got) {
            // got must lie between the channel codes of value - 2 and value + 2.
            const uint32_t lo = static_cast<uint32_t>(std::max(0, value - 2)) >> (8 - bits);
            const uint32_t hi = static_cast<uint32_t>(std::min(255, value + 2)) >> (8 - bits);
            return got >= lo && got <= hi;
        };
        // Chroma is subsampled and smoothed across block edges: look inside the blocks.
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 48; ++x) {
                // Leaves columns and rows 2 to 13 of each square.
                if (x % 16 < 2 || x % 16 > 13 || y % 16 < 2 || y % 16 > 13)
                    continue;
                const uint8_t* c = colours[(y / 16) * 3 + x / 16];
                const uint32_t px = static_cast<uint32_t>(image.GetPixel(x, y));
                ASSERT_TRUE(within(c[0], f.redBits, channel(px, f.redShift, f.redBits))) << x << "," << y;
                ASSERT_TRUE(within(c[1], f.greenBits, channel(px, f.greenShift, f.greenBits))) << x << "," << y;
                ASSERT_TRUE(within(c[2], f.blueBits, channel(px, 0, f.blueBits))) << x << "," << y;
                // For 555 this tests the one spare top bit, for 32-bit pixels the unused top byte;
                // for 565 nothing is left above red.
                ASSERT_EQ(px >> (f.redShift + f.redBits), 0u);  // bits above the channels stay 0
            }
        }
    }
    SetScreenColorDepth(16);
}

// The packed layouts go through the decoder's scratch rows: each must carry the library's own
// RGB for every pixel of every row, across batches and for widths whose rows are not a multiple
// of 16 bytes, and write nothing past a row's last pixel.
TEST(JpegImage, EveryLayoutHoldsTheLibrarysRgbOfEachPixel)
{
    const int h = 40;  // three batches of rows, the last one short
    // Widths 37 and 38 leave part of a 16-byte group at the end of a row in both pixel sizes, for
    // example 74 and 148 bytes at width 37. Width 48 fills its groups exactly, with 96 and 192
    // bytes.
    for (const int w : {37, 38, 48}) {
        SCOPED_TRACE(w);
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        // A fixed seed makes the noise the same on every run, and noise makes neighbouring pixels
        // differ, so a shifted pixel is noticed. The top byte is used because the low bits of such
        // a generator repeat quickly.
        uint32_t seed = 7;
        for (auto& b : rgb) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(host::EncodeJpegRgb(rgb.data(), w, h, 90, &data, &size));
        const std::vector<uint8_t> jpeg(data, data + size);
        host::FreeJpegData(data);

        // Uses a new decoder for each layout and fills the output with 0xA5 first, so that bytes
        // the decoder did not write can be recognised. The order of the && chain matters: the size
        // is known only after Open, and Decode writes h rows into a buffer sized for exactly that.
        auto decode = [&](host::JpegLayout layout, std::vector<uint8_t>& out, ptrdiff_t pitch) {
            host::JpegDecoder decoder;
            out.assign(static_cast<size_t>(pitch) * h, 0xA5);
            return decoder.Open(jpeg.data(), jpeg.size()) && decoder.Width() == w &&
                   decoder.Height() == h && decoder.Decode(layout, out.data(), pitch);
        };
        // The reference is the decoder's own RGB output, not the noise that was encoded, because
        // JPEG does not give back the exact input.
        std::vector<uint8_t> truth;
        ASSERT_TRUE(decode(host::JpegLayout::Rgb888, truth, ptrdiff_t{w} * 3));

        struct Layout {
            host::JpegLayout layout;
            int bytes;
            uint32_t (*pack)(const uint8_t* c);
        };
        // The packers drop the low bits without rounding: pure red gives 31 << 11 = 0xF800 in 565
        // and 0x7C00 in 555, and a channel value of 7 becomes 0 in 5 bits.
        const Layout layouts[] = {
            {host::JpegLayout::Xrgb8888, 4,
             [](const uint8_t* c) { return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]; }},
            {host::JpegLayout::Rgb565, 2,
             [](const uint8_t* c) { return uint32_t{c[0]} >> 3 << 11 | uint32_t{c[1]} >> 2 << 5 | uint32_t{c[2]} >> 3; }},
            {host::JpegLayout::Rgb555, 2,
             [](const uint8_t* c) { return uint32_t{c[0]} >> 3 << 10 | uint32_t{c[1]} >> 3 << 5 | uint32_t{c[2]} >> 3; }},
        };
        for (const Layout& l : layouts) {
            SCOPED_TRACE(l.bytes);
            const ptrdiff_t pitch = ptrdiff_t{w} * l.bytes + 8;  // room past each row that must stay as it was
            std::vector<uint8_t> got;
            ASSERT_TRUE(decode(l.layout, got, pitch));
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = got.data() + y * pitch;
                for (int x = 0; x < w; ++x) {
                    // v has to start at zero because a 2-byte pixel fills only its low half, on a
                    // little-endian machine.
                    uint32_t v = 0;
                    std::memcpy(&v, row + x * l.bytes, static_cast<size_t>(l.bytes));
                    ASSERT_EQ(v, l.pack(&truth[(static_cast<size_t>(y) * w + x) * 3])) << x << "," << y;
                }
                for (int b = w * l.bytes; b < pitch; ++b)
                    ASSERT_EQ(row[b], 0xA5) << "byte " << b << " of row " << y;
            }
        }
    }
}

TEST(JpegImage, AHeaderClaimingFarMorePixelsThanTheFileHoldsIsRefused)
{
    const uint8_t colours[1][3] = {{10, 20, 30}};
    std::vector<uint8_t> bomb = MakeJpeg(16, 16, colours, 1);
    // The frame header (SOF0: FF C0, length, precision, height, width) says 8192 x 8192.
    size_t sof = 2;
    // The search starts after the two-byte start marker. Keeping sof + 9 below the size ensures
    // that the dimension bytes changed below, up to sof + 8, lie inside the data.
    while (sof + 9 < bomb.size() && !(bomb[sof] == 0xFF && bomb[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 9, bomb.size());
    // High bytes of 0x20 and low bytes of 0 make 0x2000 = 8192 for both height and width. Create
    // accepts a width of 8192, so the width limit alone would not refuse this header.
    bomb[sof + 5] = bomb[sof + 7] = 0x20;
    bomb[sof + 6] = bomb[sof + 8] = 0x00;

    // Refused when the header is read, before anything is allocated for the pixels.
    host::JpegDecoder decoder;
    EXPECT_FALSE(decoder.Open(bomb.data(), bomb.size()));
    CImage image;
    EXPECT_FALSE(DecodeJpeg(image, bomb));
    EXPECT_FALSE(image.IsLoaded());

    // A real picture of 4096 x 4096 holds far fewer pixels per byte and still loads.
    const int side = 4096;
    std::vector<uint8_t> row(static_cast<size_t>(side) * 3);
    // The cast wraps the ramp at 256: pixel 40 has red 280, stored as 24. All rows are the same,
    // but the steps along a row keep the encoded file from shrinking to almost nothing.
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint8_t>(i / 3 * 7 + i % 3 * 50);
    std::vector<uint8_t> rgb(row.size() * side);
    for (int y = 0; y < side; ++y)
        std::memcpy(&rgb[row.size() * y], row.data(), row.size());
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(host::EncodeJpegRgb(rgb.data(), side, side, 75, &data, &size));
    const std::vector<uint8_t> real(data, data + size);
    host::FreeJpegData(data);
    // Decodes into the image that was refused above, so a refusal must also leave the object fit
    // for another picture.
    ASSERT_TRUE(DecodeJpeg(image, real));
    EXPECT_EQ(image.GetWidth(), side);
    EXPECT_EQ(image.GetHeight(), side);
}

TEST(JpegImage, BrokenPicturesFailWithoutEndingTheProcess)
{
    const uint8_t colours[1][3] = {{10, 20, 30}};
    const auto jpeg = MakeJpeg(16, 16, colours, 1);
    // The cuts go from the bare signature, through an unfinished first segment and the first 40
    // bytes, to half of the whole file.
    const std::vector<std::vector<uint8_t>> broken = {
        {0xFF, 0xD8, 0xFF},
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'},
        std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40),
        std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)),
    };
    for (const auto& bytes : broken) {
        CImage image;
        const bool ok = DecodeJpeg(image, bytes);
        // A picture cut in its scan data decodes with grey where the data ran out; anything cut
        // earlier fails and leaves the image empty.
        if (!ok) {
            EXPECT_FALSE(image.IsLoaded());
        }
    }
    CImage image;
    // A failed decode followed by a good one on the same image shows that nothing from the failure
    // stays behind.
    EXPECT_FALSE(DecodeJpeg(image, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)));
    EXPECT_TRUE(DecodeJpeg(image, jpeg));
}

// Each zero-filled allocation of a load refused in turn (pixels, palette, the reader's
// buffers): the load fails and leaves nothing loaded, until the refusal comes after the last
// allocation and the load succeeds.
TEST_F(ImageFiles, EveryFailedAllocationFailsTheLoad)
{
    for (const char* name : {"pic.bmp", "pic.png", "pic.gif"}) {
        SCOPED_TRACE(name);
        int refusals = 0;
        // The loop has no limit of its own and ends only when a load gets through without meeting
        // the refusal. If a load made three such allocations, nth 1 to 3 would fail and nth 4
        // would succeed, leaving refusals at 3.
        for (uint32_t nth = 1;; ++nth) {
            // A new image for each try keeps an earlier attempt from hiding what this one leaves
            // behind.
            CImage image;
            FailNthZeroedAllocation(nth);
            const bool loaded = image.Load(name, false, -1);
            // Passing 0 switches the refusal off, and a non-zero result means it was still
            // waiting, so the load made fewer than nth allocations. This has to come straight
            // after Load, before a later allocation can use up the refusal.
            if (FailNthZeroedAllocation(0) != 0) {
                EXPECT_TRUE(loaded);
                EXPECT_EQ(image.GetWidth(), 3);
                break;
            }
            ++refusals;
            EXPECT_FALSE(loaded) << nth;
            EXPECT_FALSE(image.IsLoaded()) << nth;
            EXPECT_EQ(image.RawSurface().pixels, nullptr) << nth;
        }
        // Without this check the test would also pass if the refusal never reached the loader and
        // the first try simply succeeded.
        EXPECT_GT(refusals, 0);
    }
}

}  // namespace
