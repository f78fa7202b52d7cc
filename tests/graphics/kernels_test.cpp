/*
 * Draws with the plain and the blended kernels on small surfaces in memory and compares the result
 * with slow references worked out pixel by pixel: RefLine for the line walk, RefGradientRow for
 * gradients and RefBlend for mixing. The blend tests keep a copy of the surface from before the
 * call, because a blend overwrites the pixels it mixes from; the reference reads that copy, and
 * pixels outside the drawn area must still equal it. The vector loops are picked through switches
 * that outlive a test, so the tests that change them with UseVectors go back to the widest before
 * they end.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "graphics/kernels_blended.h"
#include "graphics/kernels_primitive.h"
#include "graphics/pixel_traits.h"
#include "tests/graphics/raster_fixture.h"

using rastertest::AllChannels;
using rastertest::OwnedSurface;
using rastertest::RefBlend;

namespace {

using Points = std::set<std::pair<int32_t, int32_t>>;

// The vector loops a test can pick: the widest the processor has, AVX2 without AVX-512 (the same
// as the widest on a processor without AVX-512), or the baseline alone.
enum class Vectors { kWidest, kAvx2, kBaseline };
// Ends with the baseline, so a test that loops over this list must call
// UseVectors(Vectors::kWidest) afterwards, or the tests after it would run without the vector
// loops.
constexpr Vectors kEveryLoop[] = {Vectors::kWidest, Vectors::kAvx2, Vectors::kBaseline};

// Sets both switches on each call, so the result does not depend on what was picked before. kAvx2
// differs from kWidest only in the second switch, and kBaseline turns both off.
void UseVectors(Vectors v)
{
    raster::AllowWideVectors(v != Vectors::kBaseline);
    raster::AllowAvx512(v == Vectors::kWidest);
}

// The points the line walk visits, written out from the error-term rule.
template <typename Keep>
Points RefLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Keep&& keep)
{
    // A set, so the order of the walk is lost and a point drawn twice looks like one drawn once.
    // The comparison is about which pixels are hit, not how often.
    Points pts;
    // The filter sees the 64-bit coordinates, and only points it accepts are narrowed to 32 bits,
    // which is lossless for the filters used here since they accept nothing outside the surface.
    auto insert = [&](std::pair<int64_t, int64_t> p) {
        if (keep(p.first, p.second))
            pts.insert({static_cast<int32_t>(p.first), static_cast<int32_t>(p.second)});
    };
    // Widened before subtracting, because the difference of two 32-bit coordinates can need 33
    // bits.
    const int64_t dx = std::llabs(int64_t{x1} - x0), dy = std::llabs(int64_t{y1} - y0);
    const int sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
    int64_t x = x0, y = y0;
    insert({x, y});
    // An exact diagonal, dx == dy, counts as y major, and so does a single point, where both are 0
    // and the loop below does not run.
    const bool yMajor = dx <= dy;
    // The error is twice the minor length less the major length. For (0,0) to (4,2) it starts at 2
    // * 2 - 4 = 0, and the walk gives (0,0), (1,1), (2,1), (3,2), (4,2).
    int64_t e = yMajor ? 2 * dx - dy : 2 * dy - dx;
    for (int64_t n = 0; n < (yMajor ? dy : dx); ++n) {
        // A tie (e == 0) moves along the minor axis too. With > instead, the line from (0,0) to
        // (4,2) would pass through (1,0) rather than (1,1).
        if (e >= 0) {
            if (yMajor) x += sx; else y += sy;
            e -= 2 * (yMajor ? dy : dx);
        }
        // The major step comes after the minor one and before the insert, so a diagonal move adds
        // one point and not a corner.
        if (yMajor) y += sy; else x += sx;
        e += 2 * (yMajor ? dx : dy);
        insert({x, y});
    }
    return pts;
}

// Finds drawn pixels by their difference from the background, so the colour drawn must never equal
// it: a pixel painted in the background's value is not seen.
Points Written(const OwnedSurface& s, uint32_t background)
{
    Points pts;
    for (int32_t y = 0; y < s.s.height; ++y)
        for (int32_t x = 0; x < s.s.width; ++x)
            if (s.Get(x, y) != background)
                pts.insert({x, y});
    return pts;
}

// Compares the kernel with the whole walk filtered to the visible points. This pins that clipping
// only hides points and never shifts the ones that remain, as moving an end point to the clip's
// edge could.
TEST(LineKernel, WalkAndClip)
{
    struct Case {
        int32_t x0, y0, x1, y1;
        LineClip clip;
    };
    // The far edges of a LineClip belong to it: x runs from clip.x to clip.x + clip.w inclusive.
    // Width 99 therefore covers all 100 columns, and {10, 10, 20, 20} reaches up to 30 in both
    // directions.
    const LineClip whole{0, 0, 99, 59};
    const Case cases[] = {
        {-50, 10, -1, 20, whole},   // rejected: both ends left of the surface
        {-50, 10, 50, 10, whole},   // only x = 0..50
        {7, 7, 7, 7, whole},        // one pixel
        {3, 2, 90, 40, whole},      // x major
        {90, 55, 80, 2, whole},     // y major, upwards and leftwards
        {0, 0, 99, 59, {10, 10, 20, 20}},
        {30, 0, 30, 59, {10, 10, 20, 20}},  // along the clip's right edge x = 30: drawn
        {31, 0, 31, 59, {10, 10, 20, 20}},  // one column further: nothing
        {-1000000, -30, 1000000, 90, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        for (int32_t bpp : {16, 32}) {
            OwnedSurface s(100, 60, bpp, bpp == 16 ? 16 : 24);
            LineKernel(c.clip, s.s, c.x0, c.y0, c.x1, c.y1, 0xABCD);
            // A point must lie on the surface and inside the clip. The walk is always made from
            // the original end points, even for the line two million pixels long.
            const Points want = RefLine(c.x0, c.y0, c.x1, c.y1, [&](int64_t x, int64_t y) {
                return x >= 0 && y >= 0 && x < 100 && y < 60 && x >= c.clip.x &&
                       x <= c.clip.x + c.clip.w && y >= c.clip.y && y <= c.clip.y + c.clip.h;
            });
            EXPECT_EQ(Written(s, 0), want);
        }
    }
    OwnedSurface s(100, 60, 16, 16);
    // Checked once more with literal numbers, so that this case does not rest on RefLine: columns
    // 0 to 50 of row 10 are 51 pixels.
    LineKernel(whole, s.s, -50, 10, 50, 10, 1);
    EXPECT_EQ(Written(s, 0).size(), 51u);
    EXPECT_EQ(s.Get(0, 10), 1u);
    EXPECT_EQ(s.Get(50, 10), 1u);
}

// Lines that start or end far outside: the kernel jumps over the invisible steps, and must
// still draw exactly the points of the whole walk.
TEST(LineKernel, LongLinesDrawTheWalksPoints)
{
    // The second clip lies inside the 40 x 30 surface, and the third reaches beyond it on all
    // sides, so there the surface's own bounds have to stop the line.
    const LineClip clips[] = {{0, 0, 39, 29}, {5, 3, 20, 12}, {-10, -10, 100, 100}};
    uint32_t seed = 1;
    // A fixed seed gives the same 600 lines in every run, so a failure can be repeated. The result
    // lies in -range..range: for range 60 the remainder is 0..120, less 60. The multiplication
    // wraps, which is well defined for unsigned values.
    auto next = [&seed](int32_t range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
    };
    for (int n = 0; n < 600; ++n) {
        // The same n % 3 picks the clip below, so 60 goes with the full-surface clip, 400 with the
        // inner one and 3000 with the oversized one, 200 lines each.
        const int32_t range = n % 3 == 0 ? 60 : (n % 3 == 1 ? 400 : 3000);
        // Adding 20 and 15 centres the end points on the middle of the surface, so that a good
        // share of the lines can cross it.
        const int32_t x0 = next(range) + 20, y0 = next(range) + 15;
        const int32_t x1 = next(range) + 20, y1 = next(range) + 15;
        const LineClip& clip = clips[n % 3];
        OwnedSurface s(40, 30, 16, 16);
        LineKernel(clip, s.s, x0, y0, x1, y1, 1);
        const Points want = RefLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) {
            return x >= 0 && y >= 0 && x < 40 && y < 30 && x >= clip.x && x <= clip.x + clip.w &&
                   y >= clip.y && y <= clip.y + clip.h;
        });
        ASSERT_EQ(Written(s, 0), want) << x0 << "," << y0 << " -> " << x1 << "," << y1;
    }
    // The longest lines there are (their walks are billions of steps): one point per visible
    // major coordinate, each within one pixel of the ideal line.
    const std::array<int64_t, 4> longLines[] = {{INT32_MIN, -7, INT32_MAX, 37},
                                                {3, INT32_MAX, 5, INT32_MIN},
                                                {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                                {INT32_MAX, 29, -INT32_MAX, 0}};
    // RefLine cannot serve here, since it would take each of the billions of steps. The drawn
    // points are checked against the geometry of the line instead.
    for (const auto& line : longLines) {
        OwnedSurface s(40, 30, 16, 16);
        LineKernel(LineClip{0, 0, 39, 29}, s.s, static_cast<int32_t>(line[0]),
                   static_cast<int32_t>(line[1]), static_cast<int32_t>(line[2]),
                   static_cast<int32_t>(line[3]), 1);
        // The table holds 64-bit values, so the full span from INT32_MIN to INT32_MAX, 4294967295,
        // is computed without overflow.
        const int64_t dx = line[2] - line[0], dy = line[3] - line[1];
        const bool yMajor = std::llabs(dx) <= std::llabs(dy);
        const Points drawn = Written(s, 0);
        std::set<int32_t> majors;
        for (const auto& p : drawn) {
            // The cross product equals the major length times the point's distance from the ideal
            // line along the minor axis, so a value up to the major length means at most one pixel
            // off. Offsets near 2^31 times lengths near 2^32 reach the limit of 64 bits, hence the
            // 128-bit type.
            const __int128 cross = static_cast<__int128>(p.first - line[0]) * dy -
                                   static_cast<__int128>(p.second - line[1]) * dx;
            const __int128 limit = yMajor ? std::llabs(dy) : std::llabs(dx);
            EXPECT_LE(cross < 0 ? -cross : cross, limit) << p.first << "," << p.second;
            // Inserting fails when the coordinate is already there, so two points in one row of a
            // y-major line, or in one column of an x-major line, are reported.
            EXPECT_TRUE(majors.insert(yMajor ? p.second : p.first).second);
        }
        // Without this a kernel that draws nothing would pass, as the loop above would have no
        // points to check.
        EXPECT_FALSE(drawn.empty());
    }
}

// The plain line supplies the expected points, so the two kernels must walk alike. The blended
// value also tells one blend from two, because a second pass over a pixel would move it further
// towards the line's colour.
TEST(BlendLineKernel, SamePointsEachBlended)
{
    const LineClip clip{0, 0, 40, 30};
    OwnedSurface plain(40, 30, 16, 16);
    LineKernel(clip, plain.s, 2, 28, 37, 3, 1);
    OwnedSurface blended(40, 30, 16, 16);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            blended.Set(x, y, 0x001F);
    // Weights come in pairs, source then destination, for each channel, and 128 stands for one. 64
    // and 64 give the average, rounded down: red 31 * 64 / 128 = 15 and blue likewise 15, which
    // packs to 0x780F. A second blend would bring red to (31 + 15) / 2 = 23.
    const int16_t w[6] = {64, 64, 64, 64, 64, 64};
    BlendLineKernel(clip, blended.s, 2, 28, 37, 3, 0xF800, w);
    EXPECT_EQ(Written(blended, 0x001F), Written(plain, 0));
    for (const auto& p : Written(plain, 0))
        EXPECT_EQ(blended.Get(p.first, p.second), 0x780Fu);
}

// Builds the expected picture with single Set calls and compares the complete byte buffers, so a
// stray write anywhere, padding included, makes the test fail.
TEST(PrimitiveKernels, RunsRectanglesAndPoints)
{
    for (int32_t bpp : {16, 32}) {
        SCOPED_TRACE(bpp);
        const int32_t format = bpp == 16 ? 16 : 24;
        // The last argument adds 4 bytes of padding to each row, where a run going past the right
        // edge would leave its mark.
        OwnedSurface s(12, 10, bpp, format, 4);
        HLineKernel(s.s, 2, 1, 5, 0x11);
        VLineKernel(s.s, 0, 3, 4, 0x22);
        FillRectKernel(s.s, 5, 4, 3, 2, 0x33);
        // Width 4 and height 5 from (8, 5) give columns 8 to 11 and rows 5 to 9, touching the
        // surface's last column and last row. The inside stays empty.
        RectKernel(s.s, 8, 5, 4, 5, 0x44);
        PlotKernel(s.s, 11, 0, 0x55);
        // Taken as plain address arithmetic, x = 12 would land in the padding of row 0, x = -1 in
        // that of the row before, and y = 10 behind the last row. The kernel has to test the
        // coordinates themselves.
        PlotKernel(s.s, 12, 0, 0x66);  // outside: nothing
        PlotKernel(s.s, -1, 3, 0x66);
        PlotKernel(s.s, 3, 10, 0x66);
        HLineKernel(s.s, 0, 0, 0, 0x77);   // empty counts draw nothing
        VLineKernel(s.s, 0, 0, -3, 0x77);
        FillRectKernel(s.s, 0, 0, 2, 0, 0x77);
        RectKernel(s.s, 0, 0, 0, 3, 0x77);
        OwnedSurface want(12, 10, bpp, format, 4);
        for (int x = 2; x < 7; ++x) want.Set(x, 1, 0x11);
        for (int y = 3; y < 7; ++y) want.Set(0, y, 0x22);
        for (int y = 4; y < 6; ++y)
            for (int x = 5; x < 8; ++x) want.Set(x, y, 0x33);
        for (int x = 8; x < 12; ++x) { want.Set(x, 5, 0x44); want.Set(x, 9, 0x44); }
        for (int y = 5; y < 10; ++y) { want.Set(8, y, 0x44); want.Set(11, y, 0x44); }
        want.Set(11, 0, 0x55);
        EXPECT_EQ(s.bytes, want.bytes);
    }
}

// Calls each kernel with arguments that would leave a mark at a supported depth, so zero bytes at
// the end mean that the call was refused and not that it had nothing to draw.
TEST(PrimitiveKernels, OtherDepthsDrawNothing)
{
    OwnedSurface s(8, 8, 8, 8);
    const LineClip clip{0, 0, 8, 8};
    const int16_t w[6] = {128, 0, 128, 0, 128, 0};
    // The format object is a valid 16-bit one, so the refusal has to come from the depth of the
    // surface and not from the format passed in.
    PixelFormat f;
    f.Init(16);
    HLineKernel(s.s, 0, 0, 8, 1);
    VLineKernel(s.s, 0, 0, 8, 1);
    RectKernel(s.s, 0, 0, 8, 8, 1);
    FillRectKernel(s.s, 0, 0, 8, 8, 1);
    PlotKernel(s.s, 1, 1, 1);
    LineKernel(clip, s.s, 0, 0, 7, 7, 1);
    GradientFillKernel(f, s.s, 0, 0, 8, 8, 1, 2);
    BlendPlotKernel(s.s, 1, 1, 1, w);
    BlendLineKernel(clip, s.s, 0, 0, 7, 7, 1, w);
    BlendFillKernel(s.s, 0, 0, 8, 8, 1, w);
    BlendRectKernel(s.s, 0, 0, 8, 8, 1, w);
    BlendGradientFillKernel(f, s.s, 0, 0, 8, 8, 1, 2, w);
    FadeFillKernel(f, s.s, 0, 0, 8, 8, 1, 128, 128, 0, 0);
    // A 16-bit surface with a format number outside the table: the blended kernels refuse.
    OwnedSurface odd(8, 8, 16, 13);
    BlendPlotKernel(odd.s, 1, 1, 1, w);
    BlendFillKernel(odd.s, 0, 0, 8, 8, 1, w);
    BlendRectKernel(odd.s, 0, 0, 8, 8, 1, w);
    for (const OwnedSurface* t : {&s, &odd})
        for (uint8_t b : t->bytes)
            ASSERT_EQ(b, 0);
}

// Reference gradient: each channel a 16.16 accumulator from top + 1/2, stepped per row.
uint32_t RefGradientRow(const PixelFormat& f, uint32_t top, uint32_t bottom, int32_t h, int32_t row,
                        int32_t channel[3])
{
    // The channels are taken apart by mask and shift, so one reference serves all the formats,
    // whatever the width of their channels.
    const uint32_t masks[3] = {f.redMask, f.greenMask, f.blueMask};
    const uint32_t shifts[3] = {f.redShift, f.greenShift, f.blueShift};
    uint32_t pixel = 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t t = static_cast<int32_t>((top & masks[k]) >> shifts[k]);
        const int32_t b = static_cast<int32_t>((bottom & masks[k]) >> shifts[k]);
        // A single row has no distance to step over, and the test for h >= 2 also keeps h - 1 from
        // being a zero divisor.
        const int32_t step = h >= 2 ? (b - t) * 65536 / (h - 1) : 0;
        // Half a unit is added before the shift, so values round to nearest. From 0 to 31 over 3
        // rows the step is 15.5, and the middle row gives 15.5 + 0.5 = 16. The same half absorbs
        // what the division cuts off in the step, so the last row reaches the bottom value
        // exactly.
        channel[k] = (t * 65536 + 0x8000 + row * step) >> 16;
        pixel |= static_cast<uint32_t>(channel[k]) << shifts[k];
    }
    return pixel;
}

TEST(GradientKernels, PlainAndBlendedRows)
{
    for (int32_t format : {12, 15, 16, 18, 24}) {
        const int32_t bpp = format <= 16 ? 16 : 32;
        PixelFormat f;
        f.Init(format);
        const uint32_t all = AllChannels(format);
        // In each format some channel rises and another falls, so steps of both signs are covered.
        // In format 16, red goes from 2 up to 30 while green goes from 4 down to 0.
        const uint32_t top = 0x00C01080u & all, bottom = 0x0030F00Fu & all;
        for (int32_t h : {1, 2, 3, 7, 40}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " h " << h);
            // The rectangle covers columns 1 to 3 and rows 1 to h, which leaves a border of
            // untouched pixels around it; the tallest, 40 rows, still has row 41 below it.
            OwnedSurface s(5, 42, bpp, format);
            GradientFillKernel(f, s.s, 1, 1, 3, h, top, bottom);
            OwnedSurface b(5, 42, bpp, format);
            b.Scramble(2, all);
            OwnedSurface before = b;
            const int16_t w[6] = {96, 64, 128, -32, 40, 100};
            // The blended gradient must equal the plain one mixed row by row with constant
            // weights, so the reference pixel of the plain check is used again as the source
            // colour.
            BlendGradientFillKernel(f, b.s, 1, 1, 3, h, top, bottom, w);
            for (int32_t row = 0; row < h; ++row) {
                int32_t ch[3];
                const uint32_t want = RefGradientRow(f, top, bottom, h, row, ch);
                for (int32_t x = 1; x < 4; ++x) {
                    ASSERT_EQ(s.Get(x, row + 1), want);
                    ASSERT_EQ(b.Get(x, row + 1), RefBlend(format, want, before.Get(x, row + 1), w));
                }
                ASSERT_EQ(s.Get(0, row + 1), 0u);
                ASSERT_EQ(s.Get(4, row + 1), 0u);
            }
            EXPECT_EQ(s.Get(1, 1), top);
            // With one row the gradient never leaves the top colour; from two rows on the last one
            // must be the bottom colour exactly.
            EXPECT_EQ(s.Get(1, h), h >= 2 ? bottom : top);
            EXPECT_EQ(s.Get(2, h + 1), 0u);
        }
    }
}

// The blended fill and the blend function agree for every weight pair in -128..128, with and
// without the wide vector loops (the row is long enough for a wide step, a narrow one and a tail).
TEST(BlendFillKernel, MatchesBlendFunctionForAllWeights)
{
    for (Vectors vectors : kEveryLoop)
    for (int32_t format : {12, 15, 16, 18, 24}) {
        SCOPED_TRACE(testing::Message() << "vectors " << static_cast<int>(vectors) << " format " << format);
        UseVectors(vectors);
        const int32_t bpp = format <= 16 ? 16 : 32;
        const uint32_t all = AllChannels(format);
        constexpr int32_t kWidth = 29;
        OwnedSurface base(kWidth, 1, bpp, format);
        // Scrambled pixels give ordinary values, and the full and empty pixels set next force the
        // largest and smallest sums. They stand at both ends of the row and in between, so that
        // different parts of the loop meet them.
        base.Scramble(6, all);
        base.Set(0, 0, all);
        base.Set(1, 0, 0);
        base.Set(9, 0, all);
        base.Set(17, 0, 0);
        base.Set(25, 0, all);
        base.Set(27, 0, 0);
        // ws takes each value and wd every eighth one, which makes 257 * 33 = 8481 weight pairs
        // for each colour.
        for (uint32_t colour : {all, 0u, 0x00A5C3E1u & all})
            for (int ws = -128; ws <= 128; ws += 1)
                for (int wd = -128; wd <= 128; wd += 8) {
                    // Green gets the pair the other way round and blue gets ws twice, so a loop
                    // that confused channels, or source with destination, would give a different
                    // pixel.
                    const int16_t w[6] = {static_cast<int16_t>(ws), static_cast<int16_t>(wd),
                                          static_cast<int16_t>(wd), static_cast<int16_t>(ws),
                                          static_cast<int16_t>(ws), static_cast<int16_t>(ws)};
                    // A fresh copy for each weight pair. Filling the same surface again would mix
                    // into the previous result, while the reference reads base.
                    OwnedSurface s = base;
                    BlendFillKernel(s.s, 0, 0, kWidth, 1, colour, w);
                    for (int32_t x = 0; x < kWidth; ++x)
                        if (s.Get(x, 0) != RefBlend(format, colour, base.Get(x, 0), w)) {
                            // This return skips the reset at the end of the test, so the switches
                            // have to be put back here as well.
                            UseVectors(Vectors::kWidest);
                            ADD_FAILURE() << "ws " << ws << " wd " << wd << " x " << x;
                            return;
                        }
                }
    }
    UseVectors(Vectors::kWidest);
}

// The 16-bit blended fill over rows of every length around the wide step (32 pixels) and
// start offsets, on pixels with bits set outside the channels: wide and narrow loops give the
// blend function's result inside the rectangle and leave everything else alone.
TEST(BlendFillKernel, WideAndNarrowRowsAgreeAtEveryLengthAndOffset)
{
    // The last set uses the limits of int16_t: products such as 32767 * 63 no longer fit in 16
    // bits, so a narrow loop must not lose their upper part before it clamps.
    const int16_t weightSets[][6] = {
        {64, 64, 64, 64, 64, 64},         // a fade halfway
        {128, 0, 0, 128, 37, 91},         // no clamping, uneven
        {200, -40, -128, 300, 96, 100},   // clamping at both ends
        {-32768, 32767, 1, -1, 0, 0},     // extremes
    };
    for (int32_t format : {12, 15, 16}) {
        const uint32_t all = AllChannels(format);
        for (int32_t width : {1, 2, 31, 32, 33, 63, 64, 65, 97})
            for (int32_t x : {0, 1, 3})
                for (const int16_t* w : weightSets)
                    for (uint32_t colour : {all, 0x00A5C3E1u & all}) {
                        SCOPED_TRACE(testing::Message() << "format " << format << " width " << width
                                                        << " x " << x << " weights " << w[0]);
                        // The widest rectangle ends at column 3 + 97 = 100 of 104, and only row 1
                        // is filled, so there are pixels to watch on the right and in the rows
                        // above and below.
                        OwnedSurface base(104, 3, 16, format);
                        base.Scramble(static_cast<uint32_t>(width * 7 + x), 0xFFFF);
                        OwnedSurface wide = base, avx2 = base, narrow = base;
                        UseVectors(Vectors::kWidest);
                        BlendFillKernel(wide.s, x, 1, width, 1, colour, w);
                        UseVectors(Vectors::kAvx2);
                        BlendFillKernel(avx2.s, x, 1, width, 1, colour, w);
                        UseVectors(Vectors::kBaseline);
                        BlendFillKernel(narrow.s, x, 1, width, 1, colour, w);
                        // Reset before the checks, because a failing ASSERT leaves the test at
                        // once and the switches would otherwise stay on the baseline.
                        UseVectors(Vectors::kWidest);
                        for (int32_t row = 0; row < 3; ++row)
                            for (int32_t col = 0; col < 104; ++col) {
                                const bool inside = row == 1 && col >= x && col < x + width;
                                const uint32_t want = inside ? RefBlend(format, colour, base.Get(col, row), w)
                                                             : base.Get(col, row);
                                ASSERT_EQ(wide.Get(col, row), want) << col << "," << row;
                                ASSERT_EQ(avx2.Get(col, row), want) << col << "," << row;
                                ASSERT_EQ(narrow.Get(col, row), want) << col << "," << row;
                            }
                    }
    }
}

// Whole rows of an unpadded surface lie end to end and may be mixed as one; padded rows may
// not (the padding keeps its bytes).
TEST(BlendFillKernel, WholeRowsWithAndWithoutPadding)
{
    const int16_t w[6] = {90, 38, 200, -40, 64, 64};
    struct Case {
        int32_t width, height, pad, y, h;
    };
    // Mixed as one run, 17 x 4 has 68 pixels although a single row has only 17, and 1 x 40 turns
    // one-pixel rows into a run of 40. The last three cases have padding, where such a run would
    // overwrite the bytes between the rows.
    const Case cases[] = {{240, 5, 0, 0, 5}, {240, 5, 0, 1, 3}, {17, 4, 0, 0, 4}, {33, 3, 0, 1, 2},
                          {1, 40, 0, 0, 40}, {240, 3, 4, 0, 3}, {17, 4, 2, 0, 4}, {32, 3, 6, 0, 3}};
    for (int32_t format : {12, 15, 16}) {
        const uint32_t colour = 0x00C0FFEEu & AllChannels(format);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " " << c.width << "x"
                                            << c.height << " pad " << c.pad << " rows " << c.y
                                            << ".." << c.y + c.h - 1);
            OwnedSurface base(c.width, c.height, 16, format, c.pad);
            // Fills the padding too. The multiplier is odd, so 256 consecutive bytes are all
            // different, and a change or a shift in the padding shows up.
            for (size_t i = 0; i < base.bytes.size(); ++i)
                base.bytes[i] = static_cast<uint8_t>(i * 151 + 7);
            OwnedSurface wide = base, avx2 = base, narrow = base;
            UseVectors(Vectors::kWidest);
            BlendFillKernel(wide.s, 0, c.y, c.width, c.h, colour, w);
            UseVectors(Vectors::kAvx2);
            BlendFillKernel(avx2.s, 0, c.y, c.width, c.h, colour, w);
            UseVectors(Vectors::kBaseline);
            BlendFillKernel(narrow.s, 0, c.y, c.width, c.h, colour, w);
            UseVectors(Vectors::kWidest);
            // Whole buffers first: once the three loops agree byte for byte, checking one of them
            // against the reference covers the others.
            ASSERT_EQ(wide.bytes, narrow.bytes);
            ASSERT_EQ(avx2.bytes, narrow.bytes);
            for (int32_t row = 0; row < c.height; ++row)
                for (int32_t col = 0; col < c.width; ++col) {
                    const bool inside = row >= c.y && row < c.y + c.h;
                    ASSERT_EQ(wide.Get(col, row), inside ? RefBlend(format, colour, base.Get(col, row), w)
                                                         : base.Get(col, row))
                        << col << "," << row;
                }
            for (int32_t row = 0; row < c.height; ++row)
                for (int32_t k = 0; k < c.pad; ++k) {
                    // Padding starts after 2 bytes for each pixel of the row, and Get does not
                    // reach it, so the bytes are addressed directly.
                    const size_t at = static_cast<size_t>(row * wide.s.pitch + 2 * c.width + k);
                    ASSERT_EQ(wide.bytes[at], base.bytes[at]);
                }
        }
    }
}

// The fill that reads another surface gives, over every format, padded and unpadded rows,
// wide and narrow loops, what a copy followed by the in-place fill gives, and leaves the source
// alone; a source of another format or size draws nothing.
TEST(BlendFillFromKernel, SameAsCopyThenFill)
{
    const int16_t weightSets[][6] = {{64, 64, 64, 64, 64, 64}, {90, 38, 200, -40, 64, 64}};
    struct Case {
        int32_t width, height, pad;
    };
    const Case cases[] = {{240, 5, 0}, {17, 4, 0}, {33, 3, 6}, {1, 40, 0}, {31, 2, 2}, {97, 3, 0}};
    for (Vectors vectors : kEveryLoop)
        for (int32_t format : {12, 15, 16, 18, 24})
            for (const Case& c : cases)
                for (const int16_t* w : weightSets) {
                    SCOPED_TRACE(testing::Message() << "vectors " << static_cast<int>(vectors) << " format " << format
                                                    << " " << c.width << "x" << c.height << " pad "
                                                    << c.pad << " weights " << w[0]);
                    UseVectors(vectors);
                    const int32_t bpp = format <= 16 ? 16 : 32;
                    const uint32_t colour = 0x00C0FFEEu & AllChannels(format);
                    OwnedSurface from(c.width, c.height, bpp, format, c.pad);
                    for (size_t i = 0; i < from.bytes.size(); ++i)
                        from.bytes[i] = static_cast<uint8_t>(i * 151 + 7);
                    const OwnedSurface fromBefore = from;
                    OwnedSurface to(c.width, c.height, bpp, format, c.pad);
                    OwnedSurface plain = from;
                    // The expected picture comes from the in-place fill under the same vector
                    // setting. This test therefore pins that the two kernels agree, while the
                    // arithmetic itself is checked against RefBlend in the other tests.
                    BlendFillKernel(plain.s, 0, 0, c.width, c.height, colour, w);
                    BlendFillFromKernel(to.s, from.s, colour, w);
                    UseVectors(Vectors::kWidest);
                    // Only pixels are compared. The padding of the target need not match that of
                    // the filled copy, which took its padding from the source.
                    for (int32_t row = 0; row < c.height; ++row)
                        for (int32_t col = 0; col < c.width; ++col)
                            ASSERT_EQ(to.Get(col, row), plain.Get(col, row)) << col << "," << row;
                    ASSERT_EQ(from.bytes, fromBefore.bytes);
                }
    OwnedSurface to(8, 4, 16, 16);
    const int16_t w[6] = {64, 64, 64, 64, 64, 64};
    // Each surface differs from the target in one respect: format, height, width, or the depth
    // together with its format.
    for (const OwnedSurface& other : {OwnedSurface(8, 4, 16, 15), OwnedSurface(8, 5, 16, 16),
                                      OwnedSurface(7, 4, 16, 16), OwnedSurface(8, 4, 32, 24)}) {
        OwnedSurface from = other;
        // A nonzero source, so that even a plain copy into the zeroed target would be noticed.
        for (uint8_t& b : from.bytes)
            b = 0x5A;
        BlendFillFromKernel(to.s, from.s, 0xFFFF, w);
        for (uint8_t b : to.bytes)
            ASSERT_EQ(b, 0);
    }
}

// The vector loops mix a run's first and last block from the old pixels and store the blocks
// between them on cache-line boundaries. Every fade level, over runs of lengths around the
// block sizes starting at every pixel of a cache line, in place and from another surface, with
// each loop: the blend function's result on the run, the pixels around it untouched.
TEST(BlendFillKernel, FadeLevelsAtEveryLineOffset)
{
    constexpr int32_t kRows = 2;
    constexpr int32_t kMargin = 40;
    for (int32_t format : {12, 15, 16})
        for (int32_t length : {1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100})
            for (int32_t percent = 0; percent <= 100; ++percent) {
                // Source and destination weights add up to 128, a true fade: 50 percent gives 64
                // and 64, and 33 percent gives 42 and 86.
                const int16_t f = static_cast<int16_t>(percent * 128 / 100);
                const int16_t w[6] = {f, static_cast<int16_t>(128 - f), f,
                                      static_cast<int16_t>(128 - f), f, static_cast<int16_t>(128 - f)};
                // Even percentages use full white and odd ones a mixed colour, which avoids
                // running each level twice.
                const uint32_t colour = (percent % 2 == 0 ? 0xFFFFu : 0x00A5C3E1u) & AllChannels(format);
                // Pixels from the run's start to the cache line before it, in the target and in
                // the other surface read from.
                const int32_t offset = (percent * 13 + length) % 32;
                // A line of 64 bytes holds 32 pixels. 13 is odd, so the 101 levels reach all 32
                // offsets for each length. This second offset never equals the first, so the
                // source is never aligned like the target.
                const int32_t fromOffset = (offset * 5 + 3) % 32;
                SCOPED_TRACE(testing::Message() << "format " << format << " length " << length
                                                << " percent " << percent << " offsets " << offset
                                                << ", " << fromOffset);
                const size_t run = static_cast<size_t>(length) * kRows;
                // The start lies at most 40 + 31 + 31 = 102 pixels in: the margin, the rounding up
                // to a line and the offset. The buffer has 112 more than the run, so at least 10
                // pixels remain behind it and 40 in front.
                std::vector<uint16_t> before(run + 2 * kMargin + 32);
                for (size_t i = 0; i < before.size(); ++i)
                    before[i] = static_cast<uint16_t>(
                        OwnedSurface::Hash(static_cast<uint32_t>(length), static_cast<int32_t>(i), percent));
                for (Vectors vectors : kEveryLoop)
                    for (bool inPlace : {true, false}) {
                        std::vector<uint16_t> to = before, from = before;
                        auto at = [&](std::vector<uint16_t>& v, int32_t pixels) {
                            // Rounds the address after the margin up to a multiple of 64. It is
                            // worked out for each vector separately, because two allocations can
                            // lie differently within a line.
                            const uintptr_t line =
                                (reinterpret_cast<uintptr_t>(v.data() + kMargin) + 63) & ~uintptr_t{63};
                            return reinterpret_cast<uint16_t*>(line) + pixels;
                        };
                        uint16_t* start = at(to, offset);
                        uint16_t* fromStart = at(from, fromOffset);
                        const size_t first = static_cast<size_t>(start - to.data());
                        // Index of the first pixel the kernel reads. In place that is the run
                        // itself; otherwise it is the run in the other vector, and the expected
                        // value is taken from there.
                        const size_t read = inPlace ? first : static_cast<size_t>(fromStart - from.data());
                        Surface target{};
                        target.pixels = reinterpret_cast<uint8_t*>(start);
                        target.width = target.extentWidth = length;
                        target.height = target.extentHeight = kRows;
                        // No padding, so both rows form one stretch of 2 * length pixels, which is
                        // why the check below treats the run as a single range.
                        target.pitch = 2 * length;
                        target.bitsPerPixel = 16;
                        target.formatNumber = format;
                        Surface source = target;
                        source.pixels = reinterpret_cast<uint8_t*>(fromStart);
                        UseVectors(vectors);
                        if (inPlace)
                            BlendFillKernel(target, 0, 0, length, kRows, colour, w);
                        else
                            BlendFillFromKernel(target, source, colour, w);
                        UseVectors(Vectors::kWidest);
                        for (size_t i = 0; i < to.size(); ++i) {
                            const bool inside = i >= first && i < first + run;
                            ASSERT_EQ(to[i], inside ? RefBlend(format, colour, before[i - first + read], w)
                                                    : before[i])
                                << "vectors " << static_cast<int>(vectors) << " in place " << inPlace
                                << " pixel " << i;
                        }
                        ASSERT_EQ(from, before);
                    }
            }
}

TEST(BlendRectKernel, EdgesBlendedOnceOrTwice)
{
    struct Case {
        int32_t w, h;
    };
    // With both weights at one the source is added to the destination in full. Blue starts at 0
    // and grows by 1 per blend, so the pixel's value is the number of passes.
    const int16_t add[6] = {128, 128, 128, 128, 128, 128};  // adds one step per pass
    for (const Case& c : {Case{5, 4}, Case{5, 1}, Case{1, 4}, Case{2, 2}, Case{1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        OwnedSurface s(8, 7, 16, 16);
        BlendRectKernel(s.s, 1, 1, c.w, c.h, 0x0001, add);  // blue + 1 per blend
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const bool inX = x >= 1 && x < 1 + c.w, inY = y >= 1 && y < 1 + c.h;
                uint32_t passes = 0;
                // The top and bottom edges are counted separately. With a height of 1 they are the
                // same row, and its pixels are blended twice.
                if (inX && y == 1) ++passes;
                if (inX && y == c.h) ++passes;
                // The side edges cover only the rows strictly between top and bottom, so corners
                // are not blended again. With a width of 1 both sides fall on the same column,
                // which gives 2 passes.
                if (c.h > 1 && y > 1 && y < c.h) {
                    if (x == 1) ++passes;
                    if (x == c.w) ++passes;
                }
                (void)inY;
                ASSERT_EQ(s.Get(x, y), passes) << x << "," << y;
            }
    }
}

TEST(FadeFillKernel, WeightsSteppedPerRow)
{
    for (int32_t format : {16, 24}) {
        const int32_t bpp = format == 16 ? 16 : 32;
        PixelFormat f;
        f.Init(format);
        const uint32_t all = AllChannels(format);
        for (int32_t h : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << format << " h " << h);
            OwnedSurface s(2, 6, bpp, format);
            s.Scramble(4, all);
            OwnedSurface before = s;
            const uint32_t colour = 0x00FF8040u & all;
            // The source weight runs from 0 to 128 and the destination weight from 128 to -20, so
            // the last rows also meet a negative weight.
            FadeFillKernel(f, s.s, 0, 0, 2, h, colour, 0, 128, 128, -20);
            for (int32_t row = 0; row < h; ++row) {
                // The weights move like the gradient's channels, in 16.16 steps from the start
                // plus a half. For 5 rows the source weights are 0, 32, 64, 96, 128 and the
                // destination weights 128, 91, 54, 17, -20. A single row keeps the start weights.
                const int32_t stepS = h >= 2 ? 128 * 65536 / (h - 1) : 0;
                const int32_t stepD = h >= 2 ? -148 * 65536 / (h - 1) : 0;
                const int16_t ws = static_cast<int16_t>((0x8000 + row * stepS) >> 16);
                const int16_t wd = static_cast<int16_t>((128 * 65536 + 0x8000 + row * stepD) >> 16);
                const int16_t w[6] = {ws, wd, ws, wd, ws, wd};
                for (int32_t x = 0; x < 2; ++x)
                    ASSERT_EQ(s.Get(x, row), RefBlend(format, colour, before.Get(x, row), w));
            }
            for (int32_t row = h; row < 6; ++row)
                ASSERT_EQ(s.Get(0, row), before.Get(0, row));
        }
    }
}

TEST(BlendPlotKernel, OnePixel)
{
    OwnedSurface s(3, 3, 32, 24);
    s.Set(1, 2, 0x0000FF);
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    BlendPlotKernel(s.s, 1, 2, 0xFF0000, half);
    // Half of 255 is 127.5, cut to 0x7F, for the new red as well as for the blue that was there.
    EXPECT_EQ(s.Get(1, 2), 0x7F007Fu);
    EXPECT_EQ(s.Get(0, 2), 0u);
}

}  // namespace
