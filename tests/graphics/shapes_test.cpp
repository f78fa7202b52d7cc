/*
 * Draws arcs, pies, ellipses and rounded rectangles into small surfaces in memory and checks which
 * pixels change, along with the angle lookups and geometry set-up beneath them. Most drawing tests
 * fill a surface with a background value, draw through a CGraphics bound to it, and collect the
 * pixels that differ from that background. Refilling the surface starts the next check, while the
 * colour and clip set on the CGraphics stay in force. The last tests compare a whole sheet of
 * shapes with a stored picture and feed the drawing calls arbitrary numbers.
 */
#include "graphics/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "graphics/blend.h"
#include "graphics/graphics.h"
#include "graphics/light_map.h"
#include "graphics/trig_tables.h"
#include "tests/graphics/arbitrary_arguments.h"
#include "tests/graphics/draw_surface.h"
#include "tests/support/golden_png.h"

namespace {

// Background and ink must differ, since InkPixels finds drawn pixels only by their difference from
// the background.
constexpr uint32_t kBackground = 0x1234;
constexpr uint32_t kInk = 0xF800;

// Collects the position of every pixel that no longer holds the background value, whatever colour
// it has now. The pairs are ordered by x first, so begin() gives the leftmost pixel and rbegin()
// the rightmost; the flat ellipse checks rely on this.
std::set<std::pair<int32_t, int32_t>> InkPixels(const DrawSurface& d,
                                                uint32_t background = kBackground)
{
    std::set<std::pair<int32_t, int32_t>> pixels;
    for (int32_t y = 0; y < d.s.height; ++y)
        for (int32_t x = 0; x < d.s.width; ++x)
            if (d.Get(x, y) != background)
                pixels.insert({x, y});
    return pixels;
}

// Keeps only the row numbers from InkPixels, in rising order, so begin() and rbegin() are the top
// and bottom rows drawn.
std::set<int32_t> InkRows(const DrawSurface& d, uint32_t background = kBackground)
{
    std::set<int32_t> rows;
    for (const auto& p : InkPixels(d, background))
        rows.insert(p.second);
    return rows;
}

}  // namespace

// Angles count in 720 steps to the turn. A negative remainder is brought back into the table by
// adding 720, and the cosine of n is the sine entry 180 - n, so the cosine of 200 is entry -20,
// which wraps to 700. The arcsine takes -360 to 360, mirrors the sign for negative input and gives
// 0 outside that range.
TEST(ContextTrig, LookupsWrapAndMirror)
{
    const std::vector<int32_t> sine = MakeSineTable();
    const std::vector<int32_t> arcsine = MakeArcsineTable();
    struct Case {
        const char* what;
        int32_t value;
        int32_t expected;
    };
    // The smallest 32-bit integer leaves a remainder of -128 when divided by 720, so its sine must
    // be entry 592. Negating such an angle first would overflow.
    const Case cases[] = {
        {"sin entry 1", ContextSin(nullptr, 1), 573},
        {"sin entry 180", ContextSin(nullptr, 180), 65535},
        {"sin wraps at 720", ContextSin(nullptr, 720), sine[0]},
        {"sin of -1 is entry 719", ContextSin(nullptr, -1), sine[719]},
        {"sin of -720 is entry 0", ContextSin(nullptr, -720), sine[0]},
        {"cos 0 is a quarter turn on", ContextCos(nullptr, 0), sine[180]},
        {"cos 180 is sin 0", ContextCos(nullptr, 180), sine[0]},
        {"cos 200 is entry 700", ContextCos(nullptr, 200), sine[700]},
        {"asin entry 1", ContextAsin(nullptr, 1), 181},
        {"asin entry 2", ContextAsin(nullptr, 2), 363},
        {"asin entry 180", ContextAsin(nullptr, 180), 34304},
        {"asin is odd", ContextAsin(nullptr, -10), -arcsine[10]},
        {"asin of -360", ContextAsin(nullptr, -360), -arcsine[360]},
        {"asin past 360", ContextAsin(nullptr, 361), 0},
        {"asin below -360", ContextAsin(nullptr, -361), 0},
        {"sin of the smallest angle", ContextSin(nullptr, INT32_MIN), sine[INT32_MIN % 720 + 720]},
        // 180 - INT32_MIN wraps to INT32_MIN + 180, whose remainder is -668.
        {"cos of the smallest angle wraps in 32 bits", ContextCos(nullptr, INT32_MIN), sine[52]},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.what;
}

// Steps are half degrees: first is twice the start reduced to 0-359 degrees, and last is first
// plus twice the extent. The extent is held to 360 at the top, and zero or less leaves one step.
TEST(ArcGeometry, StepsAndStartReduction)
{
    struct Case {
        int32_t start, extent;
        int32_t first, last;
    };
    // A start of 725 reduces to 5 degrees, giving steps 10 to 30. The step number may pass 720, as
    // 10 + 360 degrees ends at 740, so users of these steps must accept more than one turn.
    // INT32_MIN reduces to 232 degrees, which is step 464.
    const Case cases[] = {
        {-90, 90, 540, 720},   // 270 to 360 degrees
        {0, 500, 0, 720},      // a full circle of 721 points
        {10, 360, 20, 740},
        {45, 0, 90, 90},       // one point
        {45, -30, 90, 90},     // one point: no lower limit, but at least one step
        {725, 10, 10, 30},
        {-720, 1, 0, 2},
        {INT32_MIN, INT32_MIN, 2 * (INT32_MIN % 360 + 360), 2 * (INT32_MIN % 360 + 360)},
    };
    for (const Case& c : cases) {
        ArcGeometry arc;
        ArcSetup(0, 0, 20, 20, c.start, c.extent, arc);
        EXPECT_EQ(arc.first, c.first) << c.start << "+" << c.extent;
        EXPECT_EQ(arc.last, c.last) << c.start << "+" << c.extent;
    }
}

TEST(ArcGeometry, QuarterFromBottomToRight)
{
    ArcGeometry arc;
    // The box at 30, 30 with size 40 has its centre at 30 + 40 / 2 = 50 and a radius of 20. Angles
    // run from the right towards the top of the screen, so -90 is the bottom point, at y = 70.
    ArcSetup(30, 30, 40, 40, -90, 90, arc);
    EXPECT_EQ(arc.cx, 50);
    EXPECT_EQ(arc.cy, 50);
    const ArcPoint bottom = ArcPointAt(nullptr, arc, arc.first);
    const ArcPoint right = ArcPointAt(nullptr, arc, arc.last);
    // The table's half-degree steps are 0.00875 radians, a little more than half a degree, so
    // the end points land within a pixel of the axes.
    EXPECT_LE(std::abs(bottom.x - 50), 1);
    EXPECT_EQ(bottom.y, 70);
    EXPECT_EQ(right.y, 50);
    EXPECT_LE(std::abs(right.x - 70), 1);
}

TEST(Shapes, FullArcPlotsItsSevenHundredTwentyOnePoints)
{
    DrawSurface d(120, 120, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    ArcGeometry arc;
    ArcSetup(10, 10, 100, 100, 0, 500, arc);
    ASSERT_EQ(arc.last - arc.first + 1, 721);
    // Several steps can land on the same pixel, and steps 0 and 720 are the same angle, so the
    // points go into a set before being compared with the drawing.
    std::set<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = arc.first; i <= arc.last; ++i) {
        const ArcPoint p = ArcPointAt(nullptr, arc, i);
        expected.insert({p.x, p.y});
    }
    g.DrawArc(10, 10, 100, 100, 0, 500);
    EXPECT_EQ(InkPixels(d), expected);
    for (const auto& p : expected) {
        // The box gives centre 60, 60 and radius 50. The tolerance of two pixels allows for table
        // values and rounding to whole pixels.
        const int64_t dx = p.first - 60, dy = p.second - 60;
        EXPECT_NEAR(std::sqrt(static_cast<double>(dx * dx + dy * dy)), 50.0, 2.0);
    }

    // A zero or negative extent plots the start point only.
    d.Fill(kBackground);
    g.DrawArc(10, 10, 100, 100, 90, 0);
    g.DrawArc(10, 10, 100, 100, 90, -45);
    // Both arcs start at 90 degrees, so their single points fall on the same pixel and only one is
    // counted.
    EXPECT_EQ(InkPixels(d).size(), 1u);
}

TEST(Shapes, ArcOutlineIgnoresTheClipButNotTheTarget)
{
    DrawSurface d(60, 60, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    g.SetClip(0, 0, 5, 5);
    g.DrawArc(10, 10, 40, 40, 0, 360);
    // The arc's box starts at 10, 10, beyond the whole clip, so an outline that obeyed the clip
    // would leave nothing here.
    EXPECT_GT(InkPixels(d).size(), 100u);
    // Mostly off the target: only the points inside are written.
    d.Fill(kBackground);
    // This circle has centre 50, 50 and radius 150, while the farthest target corner is about 71
    // pixels from that centre. The outline passes right round the target, so none of its points
    // may appear.
    g.DrawArc(-100, -100, 300, 300, 0, 360);
    g.DrawArc(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
    EXPECT_EQ(InkPixels(d).size(), 0u);
}

TEST(Shapes, PieFillsItsSectorOnly)
{
    DrawSurface d(60, 60, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    g.FillArc(10, 10, 40, 40, 0, 90);  // upper right quarter about (30, 30)
    // The first two probes lie inside the quarter, one halfway out and one beside the centre. The
    // other three lie in the remaining quarters and must keep the background.
    EXPECT_EQ(d.Get(40, 20), kInk);
    EXPECT_EQ(d.Get(31, 29), kInk);
    EXPECT_EQ(d.Get(20, 40), kBackground);
    EXPECT_EQ(d.Get(20, 20), kBackground);
    EXPECT_EQ(d.Get(40, 40), kBackground);
    // The spokes obey the clip.
    d.Fill(kBackground);
    g.SetClip(0, 0, 35, 60);
    g.FillArc(10, 10, 40, 40, 0, 90);
    for (const auto& p : InkPixels(d))
        EXPECT_LE(p.first, 35);
}

TEST(Shapes, DegenerateEllipses)
{
    DrawSurface d(40, 40, 16);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);

    d.Fill(kBackground);
    // The arguments are the centre and the full width and height. With no size at all, the centre
    // pixel is still drawn.
    g.DrawEllipse(20, 20, 0, 0);
    EXPECT_EQ(InkPixels(d), (std::set<std::pair<int32_t, int32_t>>{{20, 20}}));

    // A flat ellipse is the row between cx - a and cx + a, outline and filled alike.
    for (bool filled : {false, true}) {
        d.Fill(kBackground);
        if (filled)
            g.FillEllipse(20, 20, 10, 0);
        else
            g.DrawEllipse(20, 20, 10, 0);
        const auto pixels = InkPixels(d);
        // A width of 10 gives a = 5, so the row runs from 15 to 25, which is 2 * 5 + 1 = 11
        // pixels.
        EXPECT_EQ(pixels.size(), 11u) << filled;
        EXPECT_EQ(pixels.begin()->first, 15) << filled;
        EXPECT_EQ(pixels.rbegin()->first, 25) << filled;
        EXPECT_EQ(InkRows(d), std::set<int32_t>{20}) << filled;
    }

    d.Fill(kBackground);
    g.FillEllipse(20, 20, 0, 10);  // a = 0: the centre row only
    EXPECT_EQ(InkPixels(d).size(), 1u);

    // Negative sizes use their magnitude; oversized axes draw nothing rather than overflow.
    d.Fill(kBackground);
    g.DrawEllipse(20, 20, -10, -6);
    const auto negative = InkPixels(d);
    d.Fill(kBackground);
    g.DrawEllipse(20, 20, 10, 6);
    EXPECT_EQ(InkPixels(d), negative);
    d.Fill(kBackground);
    // The magnitude of INT32_MIN does not fit in 32 bits, so the size limit has to hold for it as
    // well as for INT32_MAX.
    g.FillEllipse(20, 20, INT32_MIN, INT32_MIN);
    g.DrawEllipse(20, 20, INT32_MAX, 4);
    EXPECT_EQ(InkPixels(d).size(), 0u);
    // Large but drawable: a row far wider than the target is still only the target's width.
    g.FillEllipse(20, 20, 1 << 21, 0);
    // The surface is still blank from the check above, so all 40 pixels of row 20 come from this
    // one call.
    EXPECT_EQ(InkPixels(d).size(), 40u);
}

TEST(Shapes, EllipseOutlineIsSymmetricAndBounded)
{
    DrawSurface d(60, 40, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    g.DrawEllipse(30, 20, 40, 20);
    const auto pixels = InkPixels(d);
    // The starting values lie outside the 60 by 40 surface on the low side of the comparison or at
    // its edge, so the first pixel found replaces the minimums.
    int32_t minX = 99, maxX = 0, minY = 99, maxY = 0;
    for (const auto& p : pixels) {
        // Mirroring about the centre 30, 20 turns x into 60 - x and y into 40 - y, and each
        // mirrored pixel must have been drawn too.
        EXPECT_TRUE(pixels.count({60 - p.first, p.second})) << p.first << "," << p.second;
        EXPECT_TRUE(pixels.count({p.first, 40 - p.second})) << p.first << "," << p.second;
        minX = std::min(minX, p.first);
        maxX = std::max(maxX, p.first);
        minY = std::min(minY, p.second);
        maxY = std::max(maxY, p.second);
    }
    // Sizes 40 and 20 give half axes of 20 and 10, so the outline must reach exactly 30 -+ 20
    // across and 20 -+ 10 down.
    EXPECT_EQ(minX, 10);
    EXPECT_EQ(maxX, 50);
    EXPECT_EQ(minY, 10);
    EXPECT_EQ(maxY, 30);
}

// Blending each row once leaves every covered pixel at the single-blend value.
TEST(Shapes, FilledEllipseDrawsEachRowOnce)
{
    DrawSurface d(60, 60, 16);
    d.Fill(0x001F);
    CGraphics g(&d.s);
    g.SetNativeColor(0xF800);
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    g.FillEllipseBlended(30, 30, 41, 25, half);
    // Equal weights of 64 average the ink and the target. By the arithmetic of RefBlend one blend
    // gives 0x780F and a second one on the same pixel gives 0xB807, so a row drawn twice shows up
    // as a third value.
    const uint32_t once = BlendRgb565(0xF800, 0x001F, half);
    int32_t covered = 0;
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            const uint32_t v = d.Get(x, y);
            EXPECT_TRUE(v == 0x001F || v == once) << x << "," << y;
            covered += v == once;
        }
    // The half axes are 41 >> 1 = 20 and 25 >> 1 = 12, an area of about 754 pixels. The lower
    // bound of 600 ensures that the ellipse was really filled, as an empty surface would pass the
    // loop above.
    EXPECT_GT(covered, 600);
    const auto rows = InkRows(d, 0x001F);
    EXPECT_EQ(*rows.begin(), 30 - 12);
    EXPECT_EQ(*rows.rbegin(), 30 + 12);
}

TEST(Shapes, RoundRectWithoutArcs)
{
    DrawSurface d(60, 60, 16);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    // w = 20, h = 10: cx = 20, cy = 15, h >> 1 = 5.
    d.Fill(kBackground);
    g.DrawRoundRect(10, 10, 20, 10, 0, 0);
    const auto rows = InkRows(d);
    // The outline's top and bottom lines lie one row beyond the ends of its sides, on rows 9 and
    // 21. The filled form below covers only rows 10 to 20.
    EXPECT_EQ(*rows.begin(), 15 - 6);
    EXPECT_EQ(*rows.rbegin(), 15 + 6);
    // The sides run from cy - 5 to cy + 5 at cx -+ w / 2.
    for (int32_t y = 10; y <= 20; ++y) {
        EXPECT_EQ(d.Get(10, y), kInk) << y;
        EXPECT_EQ(d.Get(30, y), kInk) << y;
    }
    // Two-pixel corner segments on the rows cy -+ 5.
    EXPECT_EQ(d.Get(11, 10), kInk);
    EXPECT_EQ(d.Get(12, 10), kBackground);
    EXPECT_EQ(d.Get(29, 20), kInk);
    EXPECT_EQ(d.Get(28, 20), kBackground);

    d.Fill(kBackground);
    g.FillRoundRect(10, 10, 20, 10, 0, 0);
    const auto fillRows = InkRows(d);
    EXPECT_EQ(*fillRows.begin(), 10);
    EXPECT_EQ(*fillRows.rbegin(), 20);
    // Eleven rows from 10 to 20 times 21 columns from 10 to 30: both ends are included, one more
    // than the height and width passed in.
    EXPECT_EQ(InkPixels(d).size(), 11u * 21u);
}

// The vertical arc comes before the horizontal one in the arguments. Each radius is half its arc,
// held to half the size, and sx and sy are what remains of the half sizes. The value inv is 65536
// / ry rounded down, or 0 when ry is 0, which avoids a division by zero.
TEST(RoundRectGeometry, SetupTable)
{
    struct Case {
        int32_t w, h, vArc, hArc;
        int32_t rx, ry, sx, sy, inv;
    };
    // In the second row, w = 40 and h = 30 with arcs 10 and 16 give rx = 8, ry = 5, sx = 20 - 8 =
    // 12, sy = 15 - 5 = 10 and inv = 65536 / 5 = 13107.
    const Case cases[] = {
        {20, 10, 0, 0, 0, 0, 10, 5, 0},
        {40, 30, 10, 16, 8, 5, 12, 10, 13107},
        {40, 30, 10, 100, 20, 5, 0, 10, 13107},  // the horizontal arc is held to w >> 1
        {40, 30, 100, 10, 5, 15, 15, 0, 4369},
        {40, 30, 10, 0, 0, 0, 20, 15, 0},         // no horizontal arc: no vertical one either
        {0, 30, 10, 10, 0, 5, 0, 10, 13107},      // no width: no corner radius across
        {40, 0, 10, 10, 5, 0, 15, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {41, 31, 41, 41, 20, 15, 0, 0, 4369},
    };
    for (const Case& c : cases) {
        const RoundRectGeometry g = RoundRectSetup(0, 0, c.w, c.h, c.vArc, c.hArc);
        EXPECT_EQ(g.rx, c.rx) << c.w << "x" << c.h << " " << c.vArc << "/" << c.hArc;
        EXPECT_EQ(g.ry, c.ry) << c.w << "x" << c.h << " " << c.vArc << "/" << c.hArc;
        EXPECT_EQ(g.sx, c.sx) << c.w << "x" << c.h << " " << c.vArc << "/" << c.hArc;
        EXPECT_EQ(g.sy, c.sy) << c.w << "x" << c.h << " " << c.vArc << "/" << c.hArc;
        EXPECT_EQ(g.inv, c.inv) << c.w << "x" << c.h << " " << c.vArc << "/" << c.hArc;
    }
    // The corner starts a pixel inside its radius and closes at its last row.
    const RoundRectGeometry g = RoundRectSetup(0, 0, 40, 30, 10, 16);
    // Here rx is 8 and ry is 5, so the offset starts at 7 in row 0, reaches 0 in row 5 and may
    // never grow on the way.
    EXPECT_EQ(RoundRectCornerOffset(nullptr, g, 0), g.rx - 1);
    EXPECT_EQ(RoundRectCornerOffset(nullptr, g, g.ry), 0);
    for (int32_t j = 1; j <= g.ry; ++j)
        EXPECT_LE(RoundRectCornerOffset(nullptr, g, j), RoundRectCornerOffset(nullptr, g, j - 1));
}

TEST(Shapes, RoundRectsSurviveExtremeArguments)
{
    DrawSurface d(40, 40, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    const int32_t values[] = {INT32_MIN, -7, 0, 1, 7, INT32_MAX};
    // Every width, height and arc combination is tried for both forms. No pixels are checked here;
    // the calls only have to return without a crash.
    for (int32_t w : values)
        for (int32_t h : values)
            for (int32_t arc : {INT32_MIN, 0, 9, INT32_MAX}) {
                g.DrawRoundRect(40, 40, w, h, arc, arc);
                g.FillRoundRect(-40, 0, w, h, arc, arc);
            }
    // Far larger than the target but within the limits: drawn, and quickly.
    d.Fill(kBackground);
    g.FillRoundRect(20, 20, 1 << 21, 1 << 21, 1 << 20, 1 << 20);
    EXPECT_GT(InkPixels(d).size(), 0u);
    d.Fill(kBackground);
    g.DrawRoundRect(10, -100, 1 << 21, 1 << 21, 0, 0);
    // The rectangle starts above the target and ends far below and to the right of it, so only the
    // left side crosses the target, once in each of its 40 rows.
    EXPECT_EQ(InkPixels(d).size(), 40u);  // the straight left side, x = 10
    d.Fill(kBackground);
    g.FillArc(-4000, -4000, 8000, 8000, 0, 360);
    // The centre is -4000 + 8000 / 2 = 0 and the radius 4000, so the whole 40 by 40 target lies
    // inside the disc and must be filled without gaps.
    EXPECT_EQ(InkPixels(d).size(), 1600u);
}

// A sheet of every shape in one picture, compared exactly with the committed golden image.
TEST(ShapeSheet, MatchesGolden)
{
    // The depth is shared with other tests, so it is saved here and put back after the loop.
    // Inside the loop it is set to the surface's own format before any colour is chosen.
    const int savedDepth = GetScreenColorDepth();
    for (int32_t format : {16, 24}) {
        SetScreenColorDepth(format);
        DrawSurface d(160, 120, format);
        CGraphics g(&d.s);
        g.SetColor(16, 24, 64);
        g.FillRect(0, 0, 160, 120);
        const int16_t half[6] = {64, 64, 64, 64, 64, 64};
        // The pairs need not add up to 128: red is weighted 160/128 in total, green and blue
        // 112/128 each.
        const int16_t warm[6] = {96, 64, 48, 64, 16, 96};

        g.SetColor(255, 255, 0);
        g.DrawArc(4, 4, 44, 32, 30, 270);
        g.SetColor(255, 64, 64);
        g.FillArc(50, 2, 40, 40, 45, 100);
        g.SetColor(64, 255, 64);
        g.DrawEllipse(120, 20, 60, 30);
        g.SetColor(0, 255, 255);
        g.FillEllipse(26, 62, 40, 24);
        g.SetColor(255, 0, 255);
        // This ellipse overlaps the cyan one drawn just before and mixes with its pixels, so
        // changing the order of these calls changes the picture.
        g.FillEllipseBlended(42, 70, 31, 31, half);
        g.DrawEllipseBlended(120, 20, 40, 16, warm);
        g.SetColor(255, 255, 255);
        g.DrawRoundRect(62, 48, 50, 30, 12, 16);
        g.SetColor(255, 160, 0);
        g.FillRoundRect(112, 52, 40, 40, 20, 24);
        g.SetColor(200, 200, 255);
        g.DrawRoundRect(70, 86, 30, 20, 0, 0);
        g.FillRoundRect(8, 92, 36, 20, 40, 60);
        g.SetColor(255, 255, 255);
        g.DrawEllipse(56, 100, 0, 0);
        g.DrawEllipse(56, 110, 12, 0);
        // Clipped: the pie's spokes stop at the clip, the arc outline does not.
        g.SetClip(100, 90, 40, 20);
        // The clipped shapes come last because the clip stays set for later calls on the same
        // CGraphics.
        g.SetColor(128, 255, 128);
        g.FillArc(110, 80, 60, 50, 200, 100);
        g.SetColor(255, 128, 128);
        // The box reaches down to row 124 on a surface of 120 rows, so the outline also runs off
        // the target here.
        g.DrawArc(96, 84, 60, 40, 0, 360);
        const std::string result = golden::CompareWithGolden(
            d.s, "graphics/shapes_" + std::to_string(format) + ".png");
        // An empty string means that the picture matches; otherwise the returned text appears in
        // the failure.
        EXPECT_EQ(result, "") << format;
    }
    SetScreenColorDepth(savedDepth);
}

// Shapes from arbitrary 32-bit arguments: no undefined behaviour, nothing written outside the
// target (the sanitizers watch this test), and every call returns promptly.
TEST(Shapes, ArbitraryArgumentsStayInsideTheTarget)
{
    DrawSurface d(29, 23, 24);
    CGraphics g(&d.s);
    g.SetNativeColor(0xFFFFFF);
    // A fixed seed gives the same sequence of calls on each run, so a failing call can be
    // repeated.
    ArbitraryArguments args(0x2545F4914F6CDD1Dull);
    const ArbitraryArguments::Spread spread{-20, 80};
    // Negative weights and pairs adding up to more than 128 push blended channels below zero and
    // above their maximum, so clamping is exercised at both ends.
    const int16_t weights[6] = {200, -50, 64, 64, -128, 300};
    for (int i = 0; i < 2000; ++i) {
        // Drawn in order before the call: the order in which a call's arguments are evaluated
        // differs between compilers.
        int32_t v[10];
        // All ten values are drawn on each pass, even for shapes that use only four, so the
        // numbers consumed do not depend on the shape chosen. Adding or removing a draw would
        // change every later call.
        for (int32_t& x : v)
            x = args.Value(spread);
        g.SetClip(v[6], v[7], v[8], v[9]);
        switch (args.Next() % 10) {
        case 0: g.DrawArc(v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case 1: g.FillArc(v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case 2: g.DrawEllipse(v[0], v[1], v[2], v[3]); break;
        case 3: g.FillEllipse(v[0], v[1], v[2], v[3]); break;
        case 4: g.DrawEllipseBlended(v[0], v[1], v[2], v[3], weights); break;
        case 5: g.FillEllipseBlended(v[0], v[1], v[2], v[3], weights); break;
        case 6: g.DrawRoundRect(v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case 7: g.FillRoundRect(v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case 8: g.FillRect(v[0], v[1], v[2], v[3]); break;
        // The remainder keeps line ends between -99 and 99; the other shapes receive their values
        // unreduced.
        default: g.DrawLine(v[0] % 100, v[1] % 100, v[2] % 100, v[3] % 100); break;
        }
    }
    // At least one of the 667 pixels must have changed, or the loop would also pass if every call
    // drew nothing.
    EXPECT_LT(d.Count(0), 29 * 23);
}
