/*
 * Checks BlitKernel against a slow pixel-by-pixel copy and against small pictures worked out by
 * hand, then checks how SetColorKey marks a picture's transparent colour. In the reference tests
 * the kernel and RefBlit start from equal copies of a scrambled destination, and whole byte
 * buffers are compared, so a stray write beside the area fails as surely as a wrong pixel. Both
 * functions under test share one rule for palettised pictures: index 0 is the transparent one.
 * That is why SetColorKey has to renumber pixels, and why an unkeyed draw before and after it must
 * give the same result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "graphics/blit.h"
#include "graphics/pixel_traits.h"
#include "tests/graphics/raster_fixture.h"

using rastertest::OwnedSurface;

namespace {

// Source pixel of destination offset (i, j) under a flip.
void SourceOf(const Surface& src, int32_t sx, int32_t sy, int32_t i, int32_t j, int32_t flip,
              int32_t& col, int32_t& row)
{
    // The offset counts from the mirrored picture's own edge, so sx and sy are positions in the
    // flipped picture. With extentWidth 4, sx 1 and bit 0 set, i = 0 and 1 read columns 2 and 1.
    col = (flip & 1) ? src.extentWidth - 1 - sx - i : sx + i;
    row = (flip & 2) ? src.extentHeight - 1 - sy - j : sy + j;
}

// The blit written out pixel by pixel.
void RefBlit(OwnedSurface& dst, int32_t dx, int32_t dy, const OwnedSurface& src, int32_t sx,
             int32_t sy, int32_t w, int32_t h, int32_t flip)
{
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            int32_t c, r;
            SourceOf(src.s, sx, sy, i, j, flip, c, r);
            const uint32_t v = src.Get(c, r);
            const bool keyed = src.s.hasColorKey != 0;
            if (src.s.bitsPerPixel == 8) {
                // A palettised source is keyed on index 0 whatever colorKey holds. The mask cuts a
                // palette entry to the destination's 16 bits, while a 32-bit destination takes it
                // whole.
                if (!(keyed && v == 0))
                    dst.Set(dx + i, dy + j, src.palette[v] & (dst.s.bitsPerPixel == 16 ? 0xFFFF : ~0u));
            } else if (!(keyed && v == src.s.colorKey)) {
                dst.Set(dx + i, dy + j, v);
            }
        }
}

OwnedSurface MakeSource(int32_t srcBpp, int32_t dstBpp, bool keyed)
{
    const int32_t format = dstBpp == 16 ? 16 : 24;
    OwnedSurface src(21, 5, srcBpp, srcBpp == 8 ? 8 : format, 4);
    if (srcBpp == 8) {
        std::vector<uint32_t> pal(256);
        // The high byte shows whether an entry is stored whole: entry 1 is 0xAB020203, which a
        // 16-bit destination must keep as 0x0203.
        for (uint32_t k = 0; k < 256; ++k)
            pal[k] = 0xAB000000u | (k * 0x010203u + 0x10000u);
        src.SetPalette(pal);
        src.Scramble(3, 0x0F);  // many zero indices
    } else {
        src.Scramble(3, dstBpp == 16 ? 0xFFFF : 0xFFFFFF);
        // Taking the key from the picture itself ensures at least one match; the other three
        // pixels spread matches over the first, the last and a middle row.
        src.s.colorKey = src.Get(2, 1);
        src.Set(0, 0, src.s.colorKey);
        src.Set(6, 4, src.s.colorKey);
        src.Set(17, 2, src.s.colorKey);
    }
    src.s.hasColorKey = keyed ? 1 : 0;
    return src;
}

// Every key, depth and flip combination, on a full and a partial area, against the reference,
// with and without the wider vector loops the processor may offer.
TEST(BlitKernel, AllCombinationsMatchReference)
{
    struct Area {
        int32_t dx, dy, sx, sy, w, h;
    };
    // Widths 21 and 17 leave a remainder after groups of 4, 8 or 16 pixels. The third area is the
    // picture's last pixel, (20, 4), which flip 3 turns into (0, 0), a pixel that MakeSource sets
    // to the key for direct colours.
    const Area areas[] = {{1, 2, 0, 0, 21, 5}, {3, 1, 2, 1, 17, 3}, {0, 0, 20, 4, 1, 1}};
    for (bool wide : {true, false})
    for (int keyed = 0; keyed < 2; ++keyed)
        for (int32_t dstBpp : {16, 32})
            for (int32_t srcBpp : {8, dstBpp})
                for (int32_t flip = 0; flip < 4; ++flip)
                    for (const Area& a : areas) {
                        raster::AllowWideVectors(wide);
                        SCOPED_TRACE(testing::Message() << "wide " << wide << " keyed " << keyed << " dst " << dstBpp
                                                        << " src " << srcBpp << " flip " << flip
                                                        << " area " << a.sx << "," << a.sy);
                        const OwnedSurface src = MakeSource(srcBpp, dstBpp, keyed != 0);
                        OwnedSurface dst(25, 9, dstBpp, dstBpp == 16 ? 16 : 24, 4);
                        dst.Scramble(9, dstBpp == 16 ? 0xFFFF : 0xFFFFFF);
                        OwnedSurface want = dst;
                        RefBlit(want, a.dx, a.dy, src, a.sx, a.sy, a.w, a.h, flip);
                        BlitKernel(dst.s, a.dx, a.dy, src.s, a.sx, a.sy, a.w, a.h, flip);
                        // Switched back before the assertion, because a failing ASSERT_EQ returns
                        // from the test at once and would leave the wide loops off for later
                        // tests.
                        raster::AllowWideVectors(true);
                        ASSERT_EQ(dst.bytes, want.bytes);
                    }
}

TEST(BlitKernel, MirrorExamples)
{
    OwnedSurface src(4, 1, 16, 16);
    const uint32_t pqrs[] = {0x1111, 0x2222, 0x3333, 0x4444};
    for (int i = 0; i < 4; ++i)
        src.Set(i, 0, pqrs[i]);
    OwnedSurface dst(4, 1, 16, 16);
    BlitKernel(dst.s, 0, 0, src.s, 0, 0, 4, 1, 1);
    EXPECT_EQ(dst.Get(0, 0), 0x4444u);
    EXPECT_EQ(dst.Get(3, 0), 0x1111u);
    OwnedSurface part(2, 1, 16, 16);
    // Flip 1 with sx 1 reads column 4 - 1 - 1 - 0 = 2 first and column 1 next.
    BlitKernel(part.s, 0, 0, src.s, 1, 0, 2, 1, 1);
    EXPECT_EQ(part.Get(0, 0), 0x3333u);  // R Q
    EXPECT_EQ(part.Get(1, 0), 0x2222u);

    OwnedSurface square(2, 2, 32, 24);
    square.Set(0, 0, 1);
    square.Set(1, 0, 2);
    square.Set(0, 1, 3);
    square.Set(1, 1, 4);
    OwnedSurface turned(2, 2, 32, 24);
    // Flip 3 sets both bits, which is a half turn: destination (1, 0) reads source (0, 1).
    BlitKernel(turned.s, 0, 0, square.s, 0, 0, 2, 2, 3);
    EXPECT_EQ(turned.Get(0, 0), 4u);  // S R / Q P
    EXPECT_EQ(turned.Get(1, 0), 3u);
    EXPECT_EQ(turned.Get(0, 1), 2u);
    EXPECT_EQ(turned.Get(1, 1), 1u);
}

// What the kernel refuses: flips outside 0..3, empty areas, destinations that are not 16 or 32
// bits, a source of another depth, a palettised source without a palette.
TEST(BlitKernel, RefusedCallsLeaveDestinationAlone)
{
    OwnedSurface src16(4, 4, 16, 16);
    src16.Scramble(1, 0xFFFF);
    OwnedSurface src32(4, 4, 32, 24);
    src32.Scramble(1, 0xFFFFFF);
    OwnedSurface src8(4, 4, 8, 8);
    src8.Scramble(1, 0xFF);  // no palette

    OwnedSurface dst16(4, 4, 16, 16);
    OwnedSurface dst8(4, 4, 8, 8);
    const std::vector<uint8_t> zero16 = dst16.bytes;
    const std::vector<uint8_t> zero8 = dst8.bytes;
    for (int32_t flip : {-1, 4, 7})
        BlitKernel(dst16.s, 0, 0, src16.s, 0, 0, 4, 4, flip);
    BlitKernel(dst16.s, 0, 0, src16.s, 0, 0, 0, 4, 0);
    BlitKernel(dst16.s, 0, 0, src16.s, 0, 0, 4, -1, 0);
    BlitKernel(dst16.s, 0, 0, src32.s, 0, 0, 4, 4, 0);
    BlitKernel(dst16.s, 0, 0, src8.s, 0, 0, 4, 4, 0);
    EXPECT_EQ(dst16.bytes, zero16);
    BlitKernel(dst8.s, 0, 0, src8.s, 0, 0, 4, 4, 0);
    EXPECT_EQ(dst8.bytes, zero8);
}

TEST(BlitKernel, NegativePitchDestination)
{
    // Rows stored bottom-up: the surface starts at the last row and steps backwards.
    OwnedSurface store(3, 2, 16, 16);
    Surface up = store.s;
    // With two rows, one pitch past the start is the last row; the negative pitch then steps back
    // to the first, so row 0 of up is row 1 of store.
    up.pixels = store.bytes.data() + store.s.pitch;
    up.pitch = -store.s.pitch;
    OwnedSurface src(3, 2, 16, 16);
    src.Scramble(5, 0xFFFF);
    BlitKernel(up, 0, 0, src.s, 0, 0, 3, 2, 0);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(store.Get(x, 1), src.Get(x, 0));
        EXPECT_EQ(store.Get(x, 0), src.Get(x, 1));
    }
}

TEST(SetColorKey, PalettisedMovesKeyToIndexZero)
{
    OwnedSurface img(4, 2, 8, 8);
    // The key colour stands at entries 5 and 7. Entry 5, the first, changes places with entry 0,
    // so pixels holding 5 become 0 and those holding 0 become 5, while 7 is left alone.
    std::vector<uint32_t> pal = {10, 11, 12, 13, 14, 0xF81F, 16, 0xF81F};
    img.SetPalette(pal);
    const uint8_t idx[] = {1, 0, 2, 5, 7, 0, 5, 3};
    for (int i = 0; i < 8; ++i)
        img.Set(i % 4, i / 4, idx[i]);
    std::vector<uint32_t> colours;
    for (int i = 0; i < 8; ++i)
        colours.push_back(img.palette[img.Get(i % 4, i / 4)]);

    SetColorKey(img.s, 0xF81F);
    EXPECT_EQ(img.s.hasColorKey, 1);
    EXPECT_EQ(img.s.colorKey, 0u);
    EXPECT_EQ(img.s.keyEntryCount, 2);
    EXPECT_EQ(img.palette[0], 0xF81Fu);
    EXPECT_EQ(img.palette[5], 10u);
    EXPECT_EQ(img.palette[7], 0xF81Fu);  // the second key entry stays opaque
    const uint8_t renumbered[] = {1, 5, 2, 0, 7, 5, 0, 3};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(img.Get(i % 4, i / 4), renumbered[i]) << i;
        EXPECT_EQ(img.palette[img.Get(i % 4, i / 4)], colours[i]) << i;
    }
}

TEST(SetColorKey, KeyOnlyWhenThePictureHasIt)
{
    OwnedSurface img16(3, 3, 16, 16);
    // The mask keeps the top bit clear, so 0xF81F cannot occur until it is set by hand below.
    img16.Scramble(2, 0x7FFF);
    img16.s.colorKey = 0x1234;
    SetColorKey(img16.s, 0xF81F);
    EXPECT_EQ(img16.s.hasColorKey, 0);
    // An unsuccessful search leaves the earlier colorKey in place.
    EXPECT_EQ(img16.s.colorKey, 0x1234u);
    img16.Set(2, 2, 0xF81F);
    SetColorKey(img16.s, 0xF81F);
    EXPECT_EQ(img16.s.hasColorKey, 1);
    EXPECT_EQ(img16.s.colorKey, 0xF81Fu);

    OwnedSurface img32(2, 2, 32, 24);
    img32.Set(1, 1, 0xFF00FF);
    SetColorKey(img32.s, 0xFF00FF);
    EXPECT_EQ(img32.s.hasColorKey, 1);

    // Three bytes per pixel, the first byte the most significant.
    OwnedSurface img24(2, 1, 24, 24);
    // At three bytes per pixel, byte 3 starts the second pixel.
    img24.bytes[3] = 0xFF;
    img24.bytes[4] = 0x00;
    img24.bytes[5] = 0xFF;
    SetColorKey(img24.s, 0xFF00FF);
    EXPECT_EQ(img24.s.hasColorKey, 1);

    OwnedSurface pal(2, 1, 8, 8);
    pal.SetPalette({1, 0xF81F});
    SetColorKey(pal.s, 0xF81F);
    EXPECT_EQ(pal.s.hasColorKey, 0);  // the entry exists, no pixel uses it
    // The count is about palette entries, not pixels; since no pixel uses the key, entries 0 and 1
    // do not change places.
    EXPECT_EQ(pal.s.keyEntryCount, 1);
    EXPECT_EQ(pal.palette[0], 1u);
}

TEST(SetColorKey, KeyedSourceDrawsLikeTheOriginal)
{
    OwnedSurface img(4, 4, 8, 8);
    std::vector<uint32_t> pal(16);
    for (uint32_t k = 0; k < 16; ++k)
        pal[k] = 0x100 + k;
    pal[9] = 0xF81F;
    img.SetPalette(pal);
    img.Scramble(4, 0x0F);
    // Puts the key entry into use, since SetColorKey renumbers only when a pixel has the key.
    img.Set(1, 1, 9);
    OwnedSurface before(4, 4, 16, 16);
    BlitKernel(before.s, 0, 0, img.s, 0, 0, 4, 4, 0);
    SetColorKey(img.s, 0xF81F);
    // With the flag still set, the pixels now at index 0 would be skipped and the two pictures
    // could not be compared in full.
    img.s.hasColorKey = 0;
    OwnedSurface after(4, 4, 16, 16);
    BlitKernel(after.s, 0, 0, img.s, 0, 0, 4, 4, 0);
    EXPECT_EQ(before.bytes, after.bytes);
}

}  // namespace

namespace {

// Whole unpadded rows are copied as one block; padded or partial rows row by row. Both give the
// same picture and leave the padding and the pixels beside the area alone.
TEST(BlitKernel, UnpaddedAndPaddedRows)
{
    // Only pad 0 with width 6 leaves no bytes between the rows of the area; the other three
    // combinations have padding, pixels outside the area or both there.
    for (int32_t pad : {0, 4})
        for (int32_t width : {6, 4}) {
            OwnedSurface src(6, 5, 16, 16, pad);
            src.Scramble(8, 0xFFFF);
            OwnedSurface dst(6, 5, 16, 16, pad);
            dst.Scramble(9, 0xFFFF);
            OwnedSurface want = dst;
            RefBlit(want, 0, 0, src, 0, 0, width, 5, 0);
            BlitKernel(dst.s, 0, 0, src.s, 0, 0, width, 5, 0);
            EXPECT_EQ(dst.bytes, want.bytes) << "pad " << pad << " width " << width;
        }
}

}  // namespace
