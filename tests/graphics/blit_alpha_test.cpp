/*
 * Runs the alpha blit and the weighted blit over combinations of format, source depth, colour key,
 * mirroring and area, and compares whole destination surfaces with slow pixel-by-pixel references.
 * Each comparison draws twice from the same start: the reference into a copy of the destination,
 * the kernel into the destination itself. Smaller tests fix single pixels, skipped pixels,
 * mirrored alpha and refused calls by hand. The alpha tests built on BlitAlphaWidths run once with
 * wide vectors allowed and once without, through a switch that outlives a test and is therefore
 * set back after each one. The last two tests aim at the vector rows: exact channel arithmetic and
 * block-wise runs of alpha.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "graphics/blit_alpha.h"
#include "graphics/pixel_traits.h"
#include "tests/graphics/raster_fixture.h"

using rastertest::AllChannels;
using rastertest::OwnedSurface;
using rastertest::RefBlend;

namespace {

// Pairs a pixel size in bits with the format number of its channels: 12, 15 and 16 live in 16-bit
// pixels, 18 and 24 in 32-bit ones.
struct Target {
    int32_t bpp;
    int32_t format;
};
constexpr Target kTargets[] = {{16, 12}, {16, 15}, {16, 16}, {32, 18}, {32, 24}};

// Destination corner, source corner and size. The references do no clipping, so an area must lie
// inside the 21x5 source and the 25x9 destination: the first one ends at column 1 + 21 = 22 and
// row 2 + 5 = 7.
struct Area {
    int32_t dx, dy, sx, sy, w, h;
};
// Widths of 8 and more take the eight-pixel steps, the rest the single-pixel tail.
constexpr Area kAreas[] = {{1, 2, 0, 0, 21, 5}, {3, 1, 2, 1, 17, 3}, {0, 0, 20, 4, 1, 1}};

// Builds the 21x5 source for one combination. An 8-bit source gets a palette and a 16-bit or
// 32-bit one holds colours in the target's own format, because the blits do not convert between
// formats.
OwnedSurface MakeSource(int32_t srcBpp, const Target& t, bool keyed)
{
    OwnedSurface src(21, 5, srcBpp, srcBpp == 8 ? 8 : t.format, 4);
    if (srcBpp == 8) {
        std::vector<uint32_t> pal(16);
        // The top byte is set in every entry and lies outside the channels of all five formats, so
        // a paletted pixel comes out right only if those bits are dropped.
        for (uint32_t k = 0; k < 16; ++k)
            pal[k] = (k * 0x3C5A97u + 0x102030u) | 0xFF000000u;
        src.SetPalette(pal);
        // The mask 0x0F keeps each index below 16, the size of the palette.
        src.Scramble(7, 0x0F);
    } else {
        src.Scramble(7, AllChannels(t.format));
        // Taking the key from a pixel already there guarantees a match, and two more are planted
        // at (0, 0) and (9, 1).
        src.s.colorKey = src.Get(3, 2);
        src.Set(0, 0, src.s.colorKey);
        src.Set(9, 1, src.s.colorKey);
    }
    // The key colour stays set when the flag is off: the weighted blit must then draw those
    // pixels, while the alpha blit must still skip them.
    src.s.hasColorKey = keyed ? 1 : 0;
    return src;
}

// Alpha 0..128 with the interesting values at fixed places.
std::vector<uint8_t> MakeAlpha(const Surface& src)
{
    // One byte per source pixel, with rows exactly extentWidth apart whatever the row size of the
    // surface. The bytes above 128 in row 2 run from 129 at column 0 to 129 + 18 * 6 = 237 at
    // column 18, so they still fit.
    std::vector<uint8_t> a(static_cast<size_t>(src.extentWidth) * src.extentHeight);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<uint8_t>(OwnedSurface::Hash(11, static_cast<int32_t>(i), 0) % 129);
    a[1] = 0;
    a[2] = 128;
    a[3] = 64;
    a[a.size() - 1] = 128;
    // One row with alpha above 128 (a plane is 0..128, but a byte can hold more).
    for (int32_t x = 0; x < src.extentWidth; x += 3)
        a[static_cast<size_t>(src.extentWidth) * 2 + x] = static_cast<uint8_t>(129 + x * 6);
    return a;
}

// Works out the expected alpha blit one pixel at a time: find the source pixel, skip it if it is
// the key, then copy or blend. It reads the destination before writing it, so dst must hold the
// same start values as the kernel's surface.
void RefAlpha(OwnedSurface& dst, int32_t dx, int32_t dy, const OwnedSurface& src, int32_t sx,
              int32_t sy, int32_t w, int32_t h, int32_t flip, const std::vector<uint8_t>& alpha,
              const int16_t* weights)
{
    const Surface& s = src.s;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            // Mirroring turns the whole source around and not just the area: with a width of 21
            // and sx = 2, the first pixel comes from column 21 - 1 - 2 = 18.
            const int32_t c = (flip & 1) ? s.extentWidth - 1 - sx - i : sx + i;
            const int32_t r = (flip & 2) ? s.extentHeight - 1 - sy - j : sy + j;
            const uint32_t v = src.Get(c, r);
            // The flag hasColorKey is left out on purpose: the alpha blit skips index 0 or the key
            // colour even when the flag is off.
            if (s.bitsPerPixel == 8 ? v == 0 : v == s.colorKey)
                continue;
            // Alpha is looked up at the mirrored column and row, so it stays attached to its
            // source pixel.
            const int32_t a = alpha[static_cast<size_t>(r) * s.extentWidth + c];
            const uint32_t colour = s.bitsPerPixel == 8 ? src.palette[v] : v;
            uint32_t out;
            // Between 32-bit surfaces alpha 128 is a plain copy, even when weights are given. At
            // 16 bits and from a palette the same alpha still goes through the blend.
            if (s.bitsPerPixel == 32 && dst.s.bitsPerPixel == 32 && a == 128) {
                out = colour;
            } else {
                // Given weights are scaled by alpha and cut toward zero: 140 at alpha 64 becomes
                // 70, and -20 becomes -10. Without them the pair is alpha and 128 - alpha, so a
                // byte of 200 gives 200 and -72 and relies on the blend's clamping.
                int16_t wt[6];
                for (int k = 0; k < 6; ++k)
                    wt[k] = weights ? static_cast<int16_t>(weights[k] * a / 128)
                                    : static_cast<int16_t>(k % 2 == 0 ? a : 128 - a);
                out = RefBlend(dst.s.formatNumber, colour, dst.Get(dx + i, dy + j), wt);
            }
            dst.Set(dx + i, dy + j, out);
        }
}

// Expected result of the weighted blit. Unlike RefAlpha it honours hasColorKey, uses the same
// weights for every pixel and has no copy shortcut.
void RefBlendBlit(OwnedSurface& dst, int32_t dx, int32_t dy, const OwnedSurface& src, int32_t sx,
                  int32_t sy, int32_t w, int32_t h, int32_t flip, const int16_t* weights)
{
    const Surface& s = src.s;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const int32_t c = (flip & 1) ? s.extentWidth - 1 - sx - i : sx + i;
            const int32_t r = (flip & 2) ? s.extentHeight - 1 - sy - j : sy + j;
            const uint32_t v = src.Get(c, r);
            if (s.hasColorKey && (s.bitsPerPixel == 8 ? v == 0 : v == s.colorKey))
                continue;
            const uint32_t colour = s.bitsPerPixel == 8 ? src.palette[v] : v;
            dst.Set(dx + i, dy + j, RefBlend(dst.s.formatNumber, colour, dst.Get(dx + i, dy + j), weights));
        }
}

// With and without the wider vector loops the processor may offer.
class BlitAlphaWidths : public testing::TestWithParam<bool> {
protected:
    // The switch is shared by all later blits in the process; without the reset in TearDown, tests
    // that run afterwards would keep the narrow setting.
    void SetUp() override { raster::AllowWideVectors(GetParam()); }
    void TearDown() override { raster::AllowWideVectors(true); }
};

INSTANTIATE_TEST_SUITE_P(Vectors, BlitAlphaWidths, testing::Bool());

TEST_P(BlitAlphaWidths, AllCombinationsMatchReference)
{
    // The set has a negative weight and a blue pair that adds up to 154, so both signs and sums
    // above 128 pass through the scaling by alpha.
    const int16_t given[6] = {100, 28, 140, -20, 64, 90};
    for (const Target& t : kTargets)
        for (int32_t srcBpp : {8, t.bpp})
            for (int keyed = 0; keyed < 2; ++keyed)
                for (int32_t flip = 0; flip < 4; ++flip)
                    for (const int16_t* weights : {static_cast<const int16_t*>(nullptr), given})
                        for (const Area& a : kAreas) {
                            SCOPED_TRACE(testing::Message()
                                         << "format " << t.format << " src " << srcBpp << " keyed "
                                         << keyed << " flip " << flip << " weights "
                                         << (weights != nullptr) << " sx " << a.sx);
                            const OwnedSurface src = MakeSource(srcBpp, t, keyed != 0);
                            const std::vector<uint8_t> alpha = MakeAlpha(src.s);
                            // The destination is larger than any area, and the comparison below
                            // covers all its bytes, so a write beside the rectangle fails as well
                            // as a wrong colour.
                            OwnedSurface dst(25, 9, t.bpp, t.format, 4);
                            dst.Scramble(5, AllChannels(t.format));
                            OwnedSurface want = dst;
                            RefAlpha(want, a.dx, a.dy, src, a.sx, a.sy, a.w, a.h, flip, alpha,
                                     weights);
                            BlitAlphaKernel(dst.s, a.dx, a.dy, src.s, a.sx, a.sy, a.w, a.h, flip,
                                            alpha.data(), weights);
                            ASSERT_EQ(dst.bytes, want.bytes);
                        }
}

TEST(BlitBlendKernel, AllCombinationsMatchReference)
{
    // The second set keeps the source's red and the destination's green, so swapped pairs show up;
    // the third goes beyond 128 in both directions to reach the clamps.
    const int16_t weightSets[][6] = {{64, 64, 64, 64, 64, 64},
                                     {128, 0, 0, 128, -40, 200},
                                     {-128, 128, 127, 1, 300, -300}};
    for (const Target& t : kTargets)
        for (int32_t srcBpp : {8, t.bpp})
            for (int keyed = 0; keyed < 2; ++keyed)
                for (int32_t flip = 0; flip < 4; ++flip)
                    for (const auto& weights : weightSets)
                        for (const Area& a : kAreas) {
                            SCOPED_TRACE(testing::Message()
                                         << "format " << t.format << " src " << srcBpp << " keyed "
                                         << keyed << " flip " << flip << " w0 " << weights[0]);
                            const OwnedSurface src = MakeSource(srcBpp, t, keyed != 0);
                            OwnedSurface dst(25, 9, t.bpp, t.format, 4);
                            dst.Scramble(5, AllChannels(t.format));
                            OwnedSurface want = dst;
                            RefBlendBlit(want, a.dx, a.dy, src, a.sx, a.sy, a.w, a.h, flip, weights);
                            BlitBlendKernel(dst.s, a.dx, a.dy, src.s, a.sx, a.sy, a.w, a.h, flip,
                                            weights);
                            ASSERT_EQ(dst.bytes, want.bytes);
                        }
}

// One source pixel over one destination pixel, in the cases that are easy to get wrong.
TEST(BlitAlphaKernel, SinglePixelCases)
{
    // The weights count only when weighted is true; otherwise the kernel gets a null pointer and
    // mixes by alpha alone.
    struct Case {
        const char* what;
        int32_t bpp, format;
        uint32_t source, destination;
        uint8_t alpha;
        bool weighted;
        int16_t weights[6];
        uint32_t want;
    };
    // The expected values can be worked out by hand. Source-only weights at alpha 64 become 64 and
    // 0, turning 0x80FF40 into 0x407F20. In the last row 0x8410 holds 16, 32 and 16, which double
    // to 32, 64 and 32 and clamp to 31, 63 and 31.
    const Case cases[] = {
        {"alpha 0 keeps the destination", 16, 16, 0xFFFF, 0x1234, 0, false, {}, 0x1234},
        {"alpha 128 gives the source", 16, 16, 0xF81F, 0x07E0, 128, false, {}, 0xF81F},
        {"alpha 64 averages, rounding down", 16, 16, 0xF800, 0x0000, 64, false, {}, 0x7800},
        {"alpha 64 averages in 888", 32, 24, 0xFF0000, 0x0000FF, 64, false, {}, 0x7F007F},
        {"given weights, alpha 0 is black", 16, 16, 0xFFFF, 0xFFFF, 0, true,
         {128, 128, 128, 128, 128, 128}, 0x0000},
        {"source-only weights at alpha 64 halve the source", 32, 24, 0x80FF40, 0x123456, 64, true,
         {128, 0, 128, 0, 128, 0}, 0x407F20},
        {"32-bit alpha 128 copies despite the weights", 32, 24, 0x80FF40, 0x123456, 128, true,
         {0, 128, 0, 128, 0, 128}, 0x80FF40},
        {"16-bit alpha 128 is blended with the weights", 16, 16, 0xF81F, 0x07E0, 128, true,
         {0, 128, 0, 128, 0, 128}, 0x07E0},
        {"weights over 128 brighten and clamp", 16, 16, 0x8410, 0x8410, 128, true,
         {128, 128, 128, 128, 128, 128}, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedSurface src(1, 1, c.bpp, c.format);
        src.Set(0, 0, c.source);
        src.s.colorKey = 0xDEAD;  // never matches
        OwnedSurface dst(1, 1, c.bpp, c.format);
        dst.Set(0, 0, c.destination);
        BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, 1, 1, 0, &c.alpha, c.weighted ? c.weights : nullptr);
        EXPECT_EQ(dst.Get(0, 0), c.want);
    }
}

TEST(BlitAlphaKernel, KeyAndIndexZeroSkippedEvenWithKeyOff)
{
    OwnedSurface src(2, 1, 16, 16);
    src.Set(0, 0, 0xF81F);
    src.Set(1, 0, 0x1111);
    src.s.colorKey = 0xF81F;
    src.s.hasColorKey = 0;
    // Both pixels are opaque, so the first can keep 0x2222 only because it was skipped.
    const uint8_t alpha[2] = {128, 128};
    OwnedSurface dst(2, 1, 16, 16);
    dst.Set(0, 0, 0x2222);
    dst.Set(1, 0, 0x2222);
    BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, 2, 1, 0, alpha, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0x2222u);
    EXPECT_EQ(dst.Get(1, 0), 0x1111u);

    OwnedSurface pal(2, 1, 8, 8);
    // Index 0 has a visible colour, so drawing it by mistake would leave 0x07E0 instead of 0.
    pal.SetPalette({0x07E0, 0x001F});
    pal.Set(0, 0, 0);
    pal.Set(1, 0, 1);
    OwnedSurface dst2(2, 1, 16, 16);
    BlitAlphaKernel(dst2.s, 0, 0, pal.s, 0, 0, 2, 1, 0, alpha, nullptr);
    EXPECT_EQ(dst2.Get(0, 0), 0u);
    EXPECT_EQ(dst2.Get(1, 0), 0x001Fu);

    // The blended blit without a key mixes index 0 like any other index.
    const int16_t copy[6] = {128, 0, 128, 0, 128, 0};
    BlitBlendKernel(dst2.s, 0, 0, pal.s, 0, 0, 2, 1, 0, copy);
    EXPECT_EQ(dst2.Get(0, 0), 0x07E0u);
}

TEST(BlitAlphaKernel, MirroredAlphaFollowsThePixels)
{
    OwnedSurface src(3, 1, 16, 16);
    src.Set(0, 0, 0xFFFF);
    src.Set(1, 0, 0xFFFF);
    src.Set(2, 0, 0xFFFF);
    // All three pixels have the same colour, so only alpha decides the result. Mirrored,
    // destination column 0 reads source column 2 with its alpha of 128.
    const uint8_t alpha[3] = {0, 0, 128};  // only the rightmost column is opaque
    OwnedSurface dst(3, 1, 16, 16);
    BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, 3, 1, 1, alpha, nullptr);
    EXPECT_EQ(dst.Get(0, 0), 0xFFFFu);
    EXPECT_EQ(dst.Get(1, 0), 0u);
    EXPECT_EQ(dst.Get(2, 0), 0u);
}

TEST(BlitAlphaKernel, RefusedCallsLeaveDestinationAlone)
{
    OwnedSurface src(2, 2, 16, 16);
    src.Scramble(1, 0xFFFF);
    // Full alpha, and weights that copy the source, make a call that is not refused leave non-zero
    // bytes behind.
    const uint8_t alpha[4] = {128, 128, 128, 128};
    const int16_t w[6] = {128, 0, 128, 0, 128, 0};
    OwnedSurface dst(2, 2, 16, 17);  // no such format
    BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, 2, 2, 0, alpha, nullptr);
    BlitBlendKernel(dst.s, 0, 0, src.s, 0, 0, 2, 2, 0, w);
    OwnedSurface dst8(2, 2, 8, 8);
    BlitAlphaKernel(dst8.s, 0, 0, src.s, 0, 0, 2, 2, 0, alpha, nullptr);
    OwnedSurface good(2, 2, 16, 16);
    // The valid flip values are 0 to 3. Here 4 has neither mirror bit set and -1 has both, so
    // looking at those two bits alone would let them through.
    BlitAlphaKernel(good.s, 0, 0, src.s, 0, 0, 2, 2, 4, alpha, nullptr);
    BlitBlendKernel(good.s, 0, 0, src.s, 0, 0, 2, 2, -1, w);
    for (const OwnedSurface* s : {&dst, &dst8, &good})
        for (uint8_t b : s->bytes)
            ASSERT_EQ(b, 0);
}

}  // namespace

namespace {

// Every pair of channel values against every alpha from 0 to 128, in every format: the vector
// rows mix channels with high-half products and shifts instead of the blend's own arithmetic, and
// this proves them equal to it (each row has one alpha, so rows 0 and 128 take the clear and
// opaque runs and the others the mixing steps).
TEST_P(BlitAlphaWidths, EveryChannelPairAndAlpha)
{
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.format);
        const rastertest::Channels masks = rastertest::MasksOf(t.format);
        // The number of values in the format's widest channel; format 16 needs 64 for its six-bit
        // green.
        const int32_t levels = t.format == 12 ? 16 : t.format == 15 ? 32 : t.format == 24 ? 256 : 64;
        const int32_t step = t.format == 24 ? 5 : 1;  // 888: every fifth value of each channel
        // Rounded up so the top level is included: for 888 it is (256 + 4) / 5 = 52, and the last
        // level is 51 * 5 = 255.
        const int32_t side = (levels + step - 1) / step;
        // Level c of `levels` spread over a channel; as c runs through the levels every channel
        // value comes up, blue running the other way.
        auto pixel = [&](int32_t c) {
            // The mask's lowest set bit serves as the channel's unit: 0xF800 / 0x0800 gives a
            // maximum of 31, and multiplying by 0x0800 moves the value into place. Level 32 of 64
            // becomes 32 * 31 / 63 = 15 in that channel.
            auto place = [&](uint32_t mask, int32_t level) {
                const uint32_t max = mask / (mask & (~mask + 1));
                return static_cast<uint32_t>(level) * max / static_cast<uint32_t>(levels - 1) *
                       (mask & (~mask + 1));
            };
            return place(masks.r, c) | place(masks.g, c) | place(masks.b, levels - 1 - c);
        };
        OwnedSurface src(side * side, 129, t.bpp, t.format);
        src.s.colorKey = 0xFFFFFFFFu;  // no pixel is the key
        OwnedSurface dst(side * side, 129, t.bpp, t.format);
        std::vector<uint8_t> alpha(static_cast<size_t>(side) * side * 129);
        for (int32_t y = 0; y < 129; ++y)
            for (int32_t p = 0; p < side * side; ++p) {
                // The source level changes every side pixels while the destination level runs
                // through all its values in between, so one row holds every pair. With side 64,
                // pixel 200 pairs level 3 with level 8.
                src.Set(p, y, pixel(p / side * step));
                dst.Set(p, y, pixel(p % side * step));
                alpha[static_cast<size_t>(y) * side * side + p] = static_cast<uint8_t>(y);
            }
        OwnedSurface want = dst;
        RefAlpha(want, 0, 0, src, 0, 0, side * side, 129, 0, alpha, nullptr);
        BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, side * side, 129, 0, alpha.data(), nullptr);
        ASSERT_EQ(dst.bytes, want.bytes);
    }
}

// Runs of alpha 0 and 128 are skipped or copied a block at a time; blocks that are partly clear,
// partly opaque, mixed or hold a byte above 128 must not be. The pixels carry bits outside their
// channels, which the blend drops (alpha 0 included) except where the source pixel is the key.
TEST_P(BlitAlphaWidths, RunsOfClearAndOpaqueAlpha)
{
    constexpr int32_t kWidth = 77;  // 32-pixel steps, an eight-pixel step and a single-pixel tail
    struct Run {
        int32_t length;
        int32_t alpha;  // -1: varying
    };
    // Each row adds up to 77 pixels, and unused entries have length 0. In the third row the 200
    // lands on pixel 63, the last of a 32-pixel block whose second half is otherwise opaque:
    // testing only for "128 or more" would wrongly copy it.
    const Run rows[][6] = {
        {{32, 0}, {32, 128}, {13, -1}},
        {{16, 0}, {16, 128}, {16, 128}, {16, 0}, {13, 0}},
        {{8, 0}, {8, 128}, {16, -1}, {31, 128}, {1, 200}, {13, 128}},
        {{24, 128}, {8, 0}, {16, -1}, {16, 0}, {13, 255}},
        {{40, 0}, {37, 128}},
    };
    const int32_t height = static_cast<int32_t>(std::size(rows));
    for (const Target& t : kTargets)
        for (uint32_t extraBits : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "format " << t.format << " extra bits " << extraBits);
            const uint32_t allBits = t.bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
            const uint32_t mask = extraBits ? allBits : AllChannels(t.format);
            OwnedSurface src(kWidth, height, t.bpp, t.format);
            src.Scramble(3, mask);
            // With extra bits the key has them too, so it has to be compared with the raw pixel
            // before any bits are dropped.
            src.s.colorKey = src.Get(5, 0);
            // These columns put a key pixel into both 32-pixel blocks, the eight-pixel step (70)
            // and the tail (76), so an opaque block cannot simply be copied whole.
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x : {1, 17, 33, 40, 49, 70, 76})
                    src.Set(x, y, src.s.colorKey);
            OwnedSurface dst(kWidth, height, t.bpp, t.format);
            dst.Scramble(4, mask);
            std::vector<uint8_t> alpha;
            for (const auto& row : rows) {
                int32_t x = 0;
                // Varying alpha depends on the column and stays within 0 to 128: column 64 gives
                // 64 * 37 % 129 = 46.
                for (const Run& run : row)
                    for (int32_t k = 0; k < run.length; ++k, ++x)
                        alpha.push_back(static_cast<uint8_t>(run.alpha >= 0 ? run.alpha : (x * 37) % 129));
                // A row of any other length would shift the alpha of all rows after it, since the
                // plane is indexed by row times width.
                ASSERT_EQ(x, kWidth);
            }
            OwnedSurface want = dst;
            RefAlpha(want, 0, 0, src, 0, 0, kWidth, height, 0, alpha, nullptr);
            BlitAlphaKernel(dst.s, 0, 0, src.s, 0, 0, kWidth, height, 0, alpha.data(), nullptr);
            ASSERT_EQ(dst.bytes, want.bytes);
        }
}

}  // namespace
