/*
 * Pins down the numbers in each pixel format's description and the arithmetic of the blend
 * function that goes with it. Masks, shifts and maxima are compared with a table; blends are
 * compared first with hand-worked pixels, then with RefBlend over a sweep of weights and over
 * extreme ones. A blend takes six weights in units of 1/128, in pairs of source then destination,
 * with red's pair first. Most inputs are cut to AllChannels, so that a mismatch points at the
 * arithmetic and not at stray bits.
 */
#include <gtest/gtest.h>

#include "graphics/blend.h"
#include "graphics/pixel_format.h"
#include "tests/graphics/raster_fixture.h"

using rastertest::AllChannels;
using rastertest::RefBlend;

namespace {

constexpr int32_t kFormats[] = {12, 15, 16, 18, 24};

TEST(PixelFormat, TableOfFormats)
{
    struct Case {
        int32_t format;
        uint32_t bytes, r, g, b, rs, gs, bs, rm, gm, bm;
    };
    // Shift and maximum follow from the mask: 0x07E0 shifted down by 5 is 63. Format 18 has 18
    // channel bits and so needs four bytes.
    const Case cases[] = {
        {12, 2, 0x0F00, 0x00F0, 0x000F, 8, 4, 0, 15, 15, 15},
        {15, 2, 0x7C00, 0x03E0, 0x001F, 10, 5, 0, 31, 31, 31},
        {16, 2, 0xF800, 0x07E0, 0x001F, 11, 5, 0, 31, 63, 31},
        {18, 4, 0x3F000, 0x00FC0, 0x0003F, 12, 6, 0, 63, 63, 63},
        {24, 4, 0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 255, 255, 255},
    };
    for (const Case& c : cases) {
        PixelFormat f;
        f.Init(c.format);
        SCOPED_TRACE(c.format);
        EXPECT_EQ(f.bytesPerPixel, c.bytes);
        EXPECT_EQ(f.redMask, c.r);
        EXPECT_EQ(f.greenMask, c.g);
        EXPECT_EQ(f.blueMask, c.b);
        EXPECT_EQ(f.redShift, c.rs);
        EXPECT_EQ(f.greenShift, c.gs);
        EXPECT_EQ(f.blueShift, c.bs);
        EXPECT_EQ(f.redMax, c.rm);
        EXPECT_EQ(f.greenMax, c.gm);
        EXPECT_EQ(f.blueMax, c.bm);
        EXPECT_EQ(f.reserved, 0u);
    }
    // For a number outside the table the size and the masks are expected to be 0, which a caller
    // can test for.
    PixelFormat none;
    none.Init(8);
    EXPECT_EQ(none.bytesPerPixel, 0u);
    EXPECT_EQ(none.redMask | none.greenMask | none.blueMask, 0u);
}

TEST(PixelFormat, BitFunctions)
{
    EXPECT_EQ(PopCount(0xFFFFFFFFu), 32u);
    EXPECT_EQ(PopCount(0), 0u);
    // 0x07E0 has bits 5 to 10 set: six bits, the lowest at 5.
    EXPECT_EQ(PopCount(0x07E0), 6u);
    EXPECT_EQ(LowestSetBit(0x07E0), 5u);
    EXPECT_EQ(LowestSetBit(1), 0u);
    EXPECT_EQ(LowestSetBit(0x80000000u), 31u);
}

TEST(Blend, ValuesOfTheFormats)
{
    // Red is 31 * 64 / 128 = 15.5, cut to 15, and blue likewise, hence 0x780F; rounding up would
    // give 0x8010.
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    EXPECT_EQ(BlendRgb565(0xF800, 0x001F, half), 0x780Fu);

    const int16_t source[6] = {128, 0, 128, 0, 128, 0};
    const int16_t destination[6] = {0, 128, 0, 128, 0, 128};
    const int16_t bright[6] = {200, 0, 200, 0, 200, 0};
    const int16_t negative[6] = {-128, 64, -128, 64, -128, 64};
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        const BlendFunction blend = GetBlendFunction(format);
        ASSERT_NE(blend, nullptr);
        const uint32_t all = AllChannels(format);
        const uint32_t s = 0x12345678u & all;
        const uint32_t d = 0x0FEDCBA9u & all;
        EXPECT_EQ(blend(s, d, source), s);
        EXPECT_EQ(blend(s, d, destination), d);
        // A full channel with weight 200 clamps to the channel's maximum.
        EXPECT_EQ(blend(all, 0, bright), all);
        // A negative total clamps to 0.
        EXPECT_EQ(blend(all, all, negative), 0u);
        // Bits above the channels never survive.
        EXPECT_EQ(blend(0xFFFFFFFFu, 0xFFFFFFFFu, source), all);
    }
    // 32 is a pixel size here, not a format number, so it gets nullptr just as 8 and 0 do.
    EXPECT_EQ(GetBlendFunction(8), nullptr);
    EXPECT_EQ(GetBlendFunction(32), nullptr);
    EXPECT_EQ(GetBlendFunction(0), nullptr);
}

// Every pair of weights from -128 to 128, on a few pixel pairs, against the in-place formula.
TEST(Blend, MatchesReferenceForAllWeights)
{
    const uint32_t pixels[][2] = {
        {0xFFFFFFFFu, 0x00000000u}, {0x00000000u, 0xFFFFFFFFu},
        {0x12345678u, 0x9ABCDEF0u}, {0xA5A5A5A5u, 0x5A5A5A5Au}};
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        const BlendFunction blend = GetBlendFunction(format);
        const uint32_t all = AllChannels(format);
        for (int ws = -128; ws <= 128; ++ws) {
            for (int wd = -128; wd <= 128; ++wd) {
                // Green has red's weights swapped, and blue has half of one and the negative of
                // the other, so a blend that picks up another channel's pair shows in the sweep.
                const int16_t w[6] = {static_cast<int16_t>(ws), static_cast<int16_t>(wd),
                                      static_cast<int16_t>(wd), static_cast<int16_t>(ws),
                                      static_cast<int16_t>(ws / 2), static_cast<int16_t>(-wd)};
                for (const auto& p : pixels) {
                    const uint32_t s = p[0] & all, d = p[1] & all;
                    const uint32_t got = blend(s, d, w);
                    // One format takes 257 * 257 * 4 = 264196 comparisons, so the first mismatch
                    // is reported and ends the test instead of flooding the log.
                    if (got != RefBlend(format, s, d, w)) {
                        ADD_FAILURE() << "weights " << ws << "," << wd << " s=" << std::hex << s
                                      << " d=" << d << " got " << got << " want "
                                      << RefBlend(format, s, d, w);
                        return;
                    }
                }
            }
        }
    }
}

// Weights far outside -128..128 clamp instead of wrapping, 888 included.
TEST(Blend, LargeWeightsClamp)
{
    const int16_t extremes[][6] = {{32767, 32767, 32767, 32767, 32767, 32767},
                                   {-32768, 32767, -32768, 32767, -32768, 32767},
                                   {300, -300, 300, -300, 300, -300},
                                   {129, 129, 255, 1, 1000, 0}};
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        const BlendFunction blend = GetBlendFunction(format);
        const uint32_t all = AllChannels(format);
        for (const auto& w : extremes)
            for (uint32_t s : {all, 0x00808080u & all, 0u})
                for (uint32_t d : {all, 0x00404040u & all, 0u})
                    EXPECT_EQ(blend(s, d, w), RefBlend(format, s, d, w));
    }
    // Red sums to 255 * 32767 * 2 = 16711170, far past 16 bits; divided by 128 that is 130556,
    // which must clamp to 255.
    const int16_t up[6] = {32767, 32767, 0, 0, 0, 0};
    EXPECT_EQ(BlendRgb888(0xFF0000, 0xFF0000, up), 0xFF0000u);
}

}  // namespace
