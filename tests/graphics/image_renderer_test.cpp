#include "graphics/image_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/blend.h"
#include "graphics/pixel_traits.h"
#include "tests/graphics/arbitrary_arguments.h"
#include "tests/graphics/draw_surface.h"
#include "tests/support/golden_png.h"

namespace {

constexpr uint32_t kBackground = 0x1234;

// A source whose every pixel is distinct: 1 + column + 64 * row.
void FillDistinct(DrawSurface& src)
{
    for (int32_t y = 0; y < src.s.height; ++y)
        for (int32_t x = 0; x < src.s.width; ++x)
            src.Set(x, y, 1 + x + 64 * y);
}


int32_t ColumnHeight(const DrawSurface& dst, int32_t x, uint32_t background)
{
    int32_t n = 0;
    for (int32_t y = 0; y < dst.s.height; ++y)
        n += dst.Get(x, y) != background;
    return n;
}

}  // namespace

TEST(FixedTrig, TableSamplesAndInterpolation)
{
    struct Case {
        const char* what;
        int32_t value;
        int32_t expected;
    };
    const Case cases[] = {
        {"sin 30 degrees is the truncated table entry", FixedSin(30 << 16), 8388607},
        {"sin 90 degrees", FixedSin(90 << 16), 16777216},
        {"cos 0", FixedCos(0), 16777216},
        {"cos 90 degrees", FixedCos(90 << 16), 0},
        {"sin 180 degrees", FixedSin(180 << 16), 0},
        {"sin -90 degrees wraps to 270", FixedSin(-(90 << 16)), -16777216},
        {"sin 45 degrees", FixedSin(45 << 16), 11863283},
        {"sin 0.25 degrees is entry 1", FixedSin(1 << 14), 73204},
        {"sin 0.125 degrees interpolates half way", FixedSin(1 << 13), 36602},
        {"sin 45.1 degrees interpolates", FixedSin(2955673), 11883941},
        {"sin 360 degrees", FixedSin(360 << 16), 0},
        {"cos 720 degrees", FixedCos(720 << 16), 16777216},
        {"mod 360 of -90 degrees", FixedAngleMod360(-(90 << 16)), 270 << 16},
        {"mod 360 of 450 degrees", FixedAngleMod360(450 << 16), 90 << 16},
        {"mod 360 of the smallest angle", FixedAngleMod360(INT32_MIN),
         INT32_MIN % (360 << 16) + (360 << 16)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.what;
}

// The 40 x 20 rectangle at angle 0 and 100 % covers x 10..49, y 10..29 and maps every source
// pixel (i, j) to (10 + i, 10 + j), in both depths.
TEST(QuadRenderer, AngleZeroMapsEveryPixelExactly)
{
    for (int32_t format : {16, 24}) {
        DrawSurface src(40, 20, format);
        FillDistinct(src);
        DrawSurface dst(80, 50, format);
        dst.Fill(kBackground);
        CQuadRenderer r;
        r.SetTarget(&dst.s);
        r.SetSource(&src.s);
        r.DrawTransformed(0, 0, 40, 20, 0, 0, 100, 100, 0, 10, 10, 0);
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 80; ++x) {
                const bool inside = x >= 10 && x < 50 && y >= 10 && y < 30;
                const uint32_t expected = inside ? src.Get(x - 10, y - 10) : kBackground;
                ASSERT_EQ(dst.Get(x, y), expected) << "format " << format << " at " << x << "," << y;
            }
    }
}

// Mirroring samples at the texel edge that the flip brings to the left: columns run from the
// last source column down to column 1 (the nearest sample of a mirrored edge rounds up).
TEST(QuadRenderer, MirrorsByFlagsAndByNegativeScale)
{
    DrawSurface src(40, 20, 16);
    FillDistinct(src);
    auto mirroredColumn = [](int32_t i) { return std::min(40 - i, 39); };
    auto mirroredRow = [](int32_t j) { return std::min(20 - j, 19); };
    struct Case {
        const char* what;
        int32_t scaleX, scaleY, anchorX, anchorY, x, y, flags;
        bool mirrorX, mirrorY;
    };
    const Case cases[] = {
        {"flag 1", 100, 100, 0, 0, 10, 10, 1, true, false},
        {"flag 2", 100, 100, 0, 0, 10, 10, 2, false, true},
        {"flags 3", 100, 100, 0, 0, 10, 10, 3, true, true},
        {"scale -100/100 about the right edge", -100, 100, 0, 0, 50, 10, 0, true, false},
        {"scale 100/-100 about the bottom edge", 100, -100, 0, 0, 10, 30, 0, false, true},
        {"scale -100/-100 about the far corner", -100, -100, 0, 0, 50, 30, 0, true, true},
    };
    for (const Case& c : cases) {
        DrawSurface dst(70, 45, 16);
        dst.Fill(kBackground);
        CQuadRenderer r;
        r.SetTarget(&dst.s);
        r.SetSource(&src.s);
        r.DrawTransformed(0, 0, 40, 20, c.anchorX, c.anchorY, c.scaleX, c.scaleY, 0, c.x, c.y,
                          c.flags);
        for (int32_t y = 0; y < 45; ++y)
            for (int32_t x = 0; x < 70; ++x) {
                const bool inside = x >= 10 && x < 50 && y >= 10 && y < 30;
                uint32_t expected = kBackground;
                if (inside) {
                    const int32_t i = x - 10, j = y - 10;
                    expected = src.Get(c.mirrorX ? mirroredColumn(i) : i,
                                       c.mirrorY ? mirroredRow(j) : j);
                }
                ASSERT_EQ(dst.Get(x, y), expected) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(QuadRenderer, HalfTurnByScaleEqualsHalfTurnByAngle)
{
    DrawSurface src(24, 16, 24);
    FillDistinct(src);
    DrawSurface byScale(60, 60, 24), byAngle(60, 60, 24);
    byScale.Fill(kBackground);
    byAngle.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&byScale.s);
    r.SetSource(&src.s);
    r.DrawTransformed(0, 0, 24, 16, 12, 8, -100, -100, 0, 30, 30, 0);
    r.SetTarget(&byAngle.s);
    r.SetSource(&src.s);
    r.DrawTransformed(0, 0, 24, 16, 12, 8, 100, 100, 1800, 30, 30, 0);
    EXPECT_EQ(byScale.storage, byAngle.storage);
    EXPECT_EQ(FindInk(byScale, kBackground).count, 24 * 16);
}

TEST(QuadRenderer, QuarterTurnIsClockwise)
{
    DrawSurface src(4, 2, 16);
    FillDistinct(src);
    DrawSurface dst(20, 20, 16);
    dst.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetSource(&src.s);
    // Anchor at the top-left corner on (10, 5): the top row turns down the screen, to the left
    // of x = 10. Every pixel takes the texel nearest its top-left corner, so the rotated image
    // shows source row 1 in both columns: row 0 lies between the corners and rounds away.
    r.DrawTransformed(0, 0, 4, 2, 0, 0, 100, 100, 900, 10, 5, 0);
    const InkBounds b = FindInk(dst, kBackground);
    EXPECT_EQ(b.count, 8);
    EXPECT_EQ(b.minX, 8);
    EXPECT_EQ(b.maxX, 9);
    EXPECT_EQ(b.minY, 5);
    EXPECT_EQ(b.maxY, 8);
    // The source's columns run down the screen.
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dst.Get(9, 5 + i), src.Get(i, 1)) << i;
        EXPECT_EQ(dst.Get(8, 5 + i), src.Get(i, 1)) << i;
    }
}

TEST(QuadRenderer, CardFlipWidthsAndEdgeHeights)
{
    DrawSurface src(40, 40, 16);
    src.Fill(0xFFFF);
    struct Case {
        int32_t angle;
        int32_t width;  // drawn columns, 0 for nothing
        int32_t tallerSide;  // -1 left, 0 equal, 1 right
    };
    const Case cases[] = {{0, 40, 0}, {900, 20, 1}, {1800, 0, 0}, {2700, 20, -1}, {3600, 40, 0}};
    for (const Case& c : cases) {
        DrawSurface dst(100, 100, 16);
        dst.Fill(kBackground);
        CQuadRenderer r;
        r.SetTarget(&dst.s);
        r.SetSource(&src.s);
        r.DrawCardFlip(0, 0, 40, 40, c.angle, 50, 50);
        const InkBounds b = FindInk(dst, kBackground);
        if (c.width == 0) {
            EXPECT_EQ(b.count, 0) << c.angle;
            continue;
        }
        EXPECT_EQ(b.maxX - b.minX + 1, c.width) << c.angle;
        EXPECT_EQ(b.minX, 50 - c.width / 2) << c.angle;
        const int32_t left = ColumnHeight(dst, b.minX, kBackground);
        const int32_t right = ColumnHeight(dst, b.maxX, kBackground);
        if (c.tallerSide == 0) {
            EXPECT_EQ(left, 40) << c.angle;
            EXPECT_EQ(right, 40) << c.angle;
        } else {
            // At a quarter turn one edge is 8 rows shorter than the card (32), the other 8
            // taller (48, reached only at the edge itself). The short edge's column also gets
            // the first row of the sloping edge below it, which starts on its vertex.
            const int32_t shorter = c.tallerSide > 0 ? left : right;
            const int32_t taller = c.tallerSide > 0 ? right : left;
            EXPECT_EQ(shorter, 33) << c.angle;
            EXPECT_GE(taller, 46) << c.angle;
            EXPECT_LE(taller, 48) << c.angle;
        }
    }
}

TEST(QuadRenderer, TransformedBoundsTable)
{
    struct Case {
        const char* what;
        int32_t x, y, w, h, anchorX, anchorY, scaleX, scaleY, angle;
        int32_t minX, minY, maxX, maxY;
    };
    const Case cases[] = {
        {"identity", 10, 20, 40, 20, 0, 0, 100, 100, 0, 10, 20, 50, 40},
        {"anchor lands on the position", 10, 20, 40, 20, 20, 10, 100, 100, 0, -10, 10, 30, 30},
        {"quarter turn clockwise", 10, 20, 40, 20, 0, 0, 100, 100, 900, -10, 20, 10, 60},
        {"half turn", 0, 0, 40, 20, 0, 0, 100, 100, 1800, -40, -20, 0, 0},
        {"scales about the anchor", 10, 20, 40, 20, 20, 10, 200, 50, 0, -30, 15, 50, 25},
        {"mirror by negative scale", 0, 0, 40, 20, 0, 0, -100, 100, 0, -40, 0, 0, 20},
        {"eighth turn about the centre", 100, 100, 40, 40, 20, 20, 100, 100, 450, 71, 71, 128,
         128},
        {"zero scale collapses to the anchor", 5, 6, 40, 20, 10, 10, 0, 0, 300, 5, 6, 5, 6},
    };
    for (const Case& c : cases) {
        int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
        CQuadRenderer::GetTransformedBounds(c.x, c.y, c.w, c.h, c.anchorX, c.anchorY, c.scaleX,
                                            c.scaleY, c.angle, minX, minY, maxX, maxY);
        EXPECT_EQ(minX, c.minX) << c.what;
        EXPECT_EQ(minY, c.minY) << c.what;
        EXPECT_EQ(maxX, c.maxX) << c.what;
        EXPECT_EQ(maxY, c.maxY) << c.what;
    }
}

TEST(QuadRenderer, ClipsToTheClipRectangle)
{
    DrawSurface src(40, 20, 16);
    FillDistinct(src);
    DrawSurface dst(60, 40, 16);
    dst.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetSource(&src.s);
    r.SetClip(15, 12, 30, 25);
    r.DrawTransformed(0, 0, 40, 20, 0, 0, 100, 100, 0, 10, 10, 0);
    const InkBounds b = FindInk(dst, kBackground);
    EXPECT_EQ(b.minX, 15);
    EXPECT_EQ(b.maxX, 29);
    EXPECT_EQ(b.minY, 12);
    EXPECT_EQ(b.maxY, 24);
    EXPECT_EQ(dst.Get(15, 12), src.Get(5, 2));
    // A clip beyond the target is held to it; drawing partly off the target stays inside.
    DrawSurface small(30, 15, 16);
    small.Fill(kBackground);
    r.SetTarget(&small.s);
    r.SetSource(&src.s);
    r.SetClip(-50, -50, 500, 500);
    r.DrawTransformed(0, 0, 40, 20, 20, 10, 150, 150, 250, 25, 10, 0);
    EXPECT_GT(FindInk(small, kBackground).count, 0);
}

TEST(QuadRenderer, VertexOnClipEdgeFollowedByOutsideVertexIsNotDrawn)
{
    DrawSurface src(8, 8, 16);
    src.Fill(0xFFFF);
    DrawSurface dst(100, 100, 16);
    dst.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetSource(&src.s);
    // Clockwise on the screen: top-left (outside x >= 0), top-right, bottom-right, and the
    // bottom-left vertex exactly on x = 0, whose next vertex lies outside.
    const QuadVertex quad[4] = {
        {-10 << 16, 10 << 16, 0, 0},
        {50 << 16, 10 << 16, 0x10000, 0},
        {50 << 16, 60 << 16, 0x10000, 0x10000},
        {0, 60 << 16, 0, 0x10000},
    };
    ASSERT_TRUE(CQuadRenderer::IsDrawable(quad, 4));
    const QuadPolygon clipped = r.ClipPolygon(quad, 4);
    EXPECT_FALSE(CQuadRenderer::IsDrawable(clipped.vertices, clipped.count));
    r.DrawPolygon(quad, 4);
    EXPECT_EQ(FindInk(dst, kBackground).count, 0);
    // Moved one pixel to the right, the same polygon is clipped and drawn.
    QuadVertex moved[4];
    for (int i = 0; i < 4; ++i) {
        moved[i] = quad[i];
        moved[i].x += 1 << 16;
    }
    r.DrawPolygon(moved, 4);
    const InkBounds b = FindInk(dst, kBackground);
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.maxX, 50);
}

// A polygon inside the clip rectangle, also one touching its edges, comes out of the four
// clip passes whole, each pass having moved it on by one vertex.
TEST(QuadRenderer, PolygonInsideTheClipPassesWhole)
{
    DrawSurface dst(100, 100, 16);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetClip(0, 0, 100, 100);
    const QuadVertex pentagon[5] = {
        {50 << 16, 0, 1, 2},         {100 << 16, 40 << 16, 3, 4},
        {80 << 16, 100 << 16, 5, 6}, {20 << 16, 100 << 16, 7, 8},
        {0, 40 << 16, 9, 10},
    };
    const QuadPolygon whole = r.ClipPolygon(pentagon, 5);
    ASSERT_EQ(whole.count, 5);
    for (int i = 0; i < 5; ++i) {
        const QuadVertex& expected = pentagon[(i + 4) % 5];
        EXPECT_EQ(whole.vertices[i].x, expected.x);
        EXPECT_EQ(whole.vertices[i].y, expected.y);
        EXPECT_EQ(whole.vertices[i].u, expected.u);
        EXPECT_EQ(whole.vertices[i].v, expected.v);
    }
    // One vertex a pixel outside: that corner is cut off into two vertices.
    QuadVertex outside[5];
    std::copy(pentagon, pentagon + 5, outside);
    outside[1].x = 101 << 16;
    EXPECT_EQ(r.ClipPolygon(outside, 5).count, 6);
}

TEST(QuadRenderer, DegeneratePolygonsDrawNothing)
{
    DrawSurface src(8, 8, 16);
    src.Fill(0xFFFF);
    DrawSurface dst(40, 40, 16);
    dst.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetSource(&src.s);
    r.DrawTransformed(0, 0, 8, 8, 0, 0, 0, 100, 0, 10, 10, 0);     // zero width
    r.DrawTransformed(0, 0, 8, 8, 0, 0, 100, 0, 450, 10, 10, 0);   // zero height
    r.DrawTransformed(0, 0, 0, 8, 0, 0, 100, 100, 0, 10, 10, 0);   // empty source
    r.DrawTransformed(0, 0, -8, 8, 0, 0, 100, 100, 0, 10, 10, 0);  // negative source width
    r.DrawTransformed(0, 0, 8, 8, 0, 0, 100, 100, 0, 100, 100, 0);  // wholly outside
    r.DrawTransformed(0, 0, 8, 8, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX,
                      INT32_MIN, INT32_MAX, 3);
    EXPECT_EQ(FindInk(dst, kBackground).count, 0);
    // Extreme arguments wrap like the 32-bit arithmetic they come from; whatever polygon
    // results is clipped to the target (the sanitizers check the rest).
    r.DrawCardFlip(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN);
    r.DrawCardFlip(0, 0, 8, 8, INT32_MIN, INT32_MAX, INT32_MIN);
    const QuadVertex line[3] = {{0, 0, 0, 0}, {10 << 16, 10 << 16, 0, 0},
                                {20 << 16, 20 << 16, 0, 0}};
    EXPECT_FALSE(CQuadRenderer::IsDrawable(line, 3));
}

TEST(QuadRenderer, ColourKeyAndPaletteFillers)
{
    // Direct colour with a key: key pixels leave the target.
    DrawSurface src(2, 1, 16);
    src.Set(0, 0, 0xF81F);
    src.Set(1, 0, 0x07E0);
    src.s.hasColorKey = 1;
    DrawSurface dst(4, 2, 16);
    dst.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetColorKey(0xF81F);
    r.SetSource(&src.s);
    r.DrawTransformed(0, 0, 2, 1, 0, 0, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(dst.Get(0, 0), kBackground);
    EXPECT_EQ(dst.Get(1, 0), 0x07E0u);

    // Palettised: without a key index 0 is drawn through the palette, with one it is skipped.
    // A short palette reads zero past its end instead of past the buffer.
    DrawSurface pal(3, 1, 8);
    pal.palette = {0x1111, 0x2222};
    pal.s.palette = pal.palette.data();
    pal.s.paletteCount = 2;
    pal.Set(0, 0, 0);
    pal.Set(1, 0, 1);
    pal.Set(2, 0, 200);
    for (int32_t format : {16, 24}) {
        DrawSurface out(3, 2, format);
        out.Fill(kBackground);
        r.SetTarget(&out.s);
        r.SetSource(&pal.s);
        r.DrawTransformed(0, 0, 3, 1, 0, 0, 100, 100, 0, 0, 0, 0);
        EXPECT_EQ(out.Get(0, 0), 0x1111u);
        EXPECT_EQ(out.Get(1, 0), 0x2222u);
        EXPECT_EQ(out.Get(2, 0), 0u);
        pal.s.hasColorKey = 1;
        r.SetSource(&pal.s);
        r.DrawTransformed(0, 0, 3, 1, 0, 0, 100, 100, 0, 0, 1, 0);
        EXPECT_EQ(out.Get(0, 1), kBackground);
        EXPECT_EQ(out.Get(1, 1), 0x2222u);
        pal.s.hasColorKey = 0;
    }
}

// Alpha bytes: 128 copies, 0 keeps the target, anything else blends by (a, 128 - a). The plane
// has rows of the picture's own width, also for an odd width whose pixel rows are padded.
TEST(QuadRenderer, AlphaPlaneRowsFollowThePictureWidth)
{
    DrawSurface src(3, 2, 16);  // pitch 8 bytes: four pixels' room per row
    const uint32_t red = 0xF800, blue = 0x001F;
    src.Fill(red);
    const std::vector<uint8_t> alpha = {128, 64, 0,  // row 0
                                        128, 0, 0};  // row 1: exactly six bytes
    DrawSurface dst(3, 2, 16);
    dst.Fill(blue);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetAlpha(alpha.data());
    r.SetSource(&src.s);
    r.DrawTransformed(0, 0, 3, 2, 0, 0, 100, 100, 0, 0, 0, 0);
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    EXPECT_EQ(dst.Get(0, 0), red);
    EXPECT_EQ(dst.Get(1, 0), BlendRgb565(red, blue, half));
    EXPECT_EQ(dst.Get(2, 0), blue);
    EXPECT_EQ(dst.Get(0, 1), red);  // row 1 starts at byte 3 of the plane
    EXPECT_EQ(dst.Get(1, 1), blue);
    EXPECT_EQ(dst.Get(2, 1), blue);
}

TEST(QuadRenderer, SourceRectangleOffsetsAndEdges)
{
    DrawSurface src(20, 4, 16);
    FillDistinct(src);
    DrawSurface dst(8, 4, 16);
    dst.Fill(kBackground);
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    r.SetSource(&src.s);
    // A rectangle from column 10 reads from there.
    r.DrawTransformed(10, 1, 4, 2, 0, 0, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(dst.Get(0, 0), src.Get(10, 1));
    EXPECT_EQ(dst.Get(3, 1), src.Get(13, 2));
    // A rectangle reaching past the picture repeats its last column and row instead of reading
    // outside the rows.
    dst.Fill(kBackground);
    r.DrawTransformed(18, 2, 4, 4, 0, 0, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(dst.Get(0, 0), src.Get(18, 2));
    EXPECT_EQ(dst.Get(3, 0), src.Get(19, 2));
    EXPECT_EQ(dst.Get(3, 3), src.Get(19, 3));
    // One wholly outside the picture draws nothing.
    dst.Fill(kBackground);
    r.DrawTransformed(30, 0, 4, 4, 0, 0, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(dst.Count(kBackground), 32);
}

TEST(QuadRenderer, MismatchedDepthsDrawNothing)
{
    DrawSurface src16(4, 4, 16);
    src16.Fill(0xFFFF);
    DrawSurface dst32(8, 8, 24);
    dst32.Fill(kBackground);
    DrawSurface dst8(8, 8, 8);
    CQuadRenderer r;
    r.SetTarget(&dst32.s);
    r.SetSource(&src16.s);
    EXPECT_EQ(r.GetFiller(), nullptr);
    r.DrawTransformed(0, 0, 4, 4, 0, 0, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(dst32.Count(kBackground), 64);
    r.SetTarget(&dst8.s);
    r.SetSource(&src16.s);
    r.DrawTransformed(0, 0, 4, 4, 0, 0, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(dst8.Count(0), 64);
}

namespace {

uint32_t Pack(int32_t format, uint32_t r, uint32_t g, uint32_t b)
{
    if (format == 16)
        return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return (r << 16) | (g << 8) | b;
}

// A 24 x 16 picture with a white frame, a red corner mark at its top-left, a green mark at its
// top-right and a colour ramp inside, so that turns and mirrors are visible at a glance.
void PaintPicture(DrawSurface& p, int32_t format)
{
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            uint32_t c = Pack(format, 40 + x * 9, 60 + y * 10, 200 - x * 6);
            if (x == 0 || y == 0 || x == 23 || y == 15)
                c = Pack(format, 255, 255, 255);
            if (x >= 1 && x <= 4 && y >= 1 && y <= 4)
                c = Pack(format, 255, 0, 0);
            if (x >= 19 && x <= 22 && y >= 1 && y <= 2)
                c = Pack(format, 0, 255, 0);
            p.Set(x, y, c);
        }
}

}  // namespace

// Rotations, scales, mirrors, card flips, a keyed, an alpha and a palettised source, a source
// rectangle and a clip on one sheet, compared exactly with the committed golden image.
TEST(RotationSheet, MatchesGolden)
{
    for (int32_t format : {16, 24}) {
        DrawSurface sheet(384, 192, format);
        sheet.Fill(Pack(format, 32, 32, 48));
        DrawSurface picture(24, 16, format);
        PaintPicture(picture, format);
        CQuadRenderer r;
        r.SetTarget(&sheet.s);
        r.SetSource(&picture.s);
        auto centre = [](int32_t k) { return 24 + 48 * k; };

        // Row 1: turns about the centre at 150 %.
        const int32_t angles[8] = {0, 300, 450, 900, 1350, 1800, 2250, 3150};
        for (int32_t k = 0; k < 8; ++k)
            r.DrawTransformed(0, 0, 24, 16, 12, 8, 150, 150, angles[k], centre(k), 24, 0);

        // Row 2: scales, mirrors by scale and by flags.
        struct Scale {
            int32_t sx, sy, angle, flags;
        };
        const Scale scales[8] = {{50, 50, 0, 0},   {180, 100, 0, 0}, {100, 180, 300, 0},
                                 {-100, 100, 0, 0}, {100, -100, 0, 0}, {100, 100, 0, 1},
                                 {100, 100, 0, 2},  {120, 120, 450, 3}};
        for (int32_t k = 0; k < 8; ++k)
            r.DrawTransformed(0, 0, 24, 16, 12, 8, scales[k].sx, scales[k].sy, scales[k].angle,
                              centre(k), 72, scales[k].flags);

        // Row 3: the card flip through a turn.
        const int32_t flips[8] = {0, 300, 600, 900, 1200, 1500, 2100, 2700};
        for (int32_t k = 0; k < 8; ++k)
            r.DrawCardFlip(0, 0, 24, 16, flips[k], centre(k), 120);

        // Row 4: keyed source (the ramp's blue corner keyed out), alpha plane, palettised
        // source, a source rectangle, and a turn clipped to its cell.
        const uint32_t key = picture.Get(12, 8);
        picture.s.hasColorKey = 1;
        r.SetColorKey(key);
        r.SetSource(&picture.s);
        r.DrawTransformed(0, 0, 24, 16, 12, 8, 150, 150, 200, centre(0), 168, 0);
        picture.s.hasColorKey = 0;

        std::vector<uint8_t> alpha(24 * 16);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 24; ++x)
                alpha[y * 24 + x] = static_cast<uint8_t>(x * 128 / 23);
        r.SetAlpha(alpha.data());
        r.SetSource(&picture.s);
        r.DrawTransformed(0, 0, 24, 16, 12, 8, 150, 150, 3300, centre(1), 168, 0);
        r.DrawTransformed(0, 0, 24, 16, 12, 8, 150, 150, 0, centre(2), 160, 0);
        r.SetAlpha(nullptr);

        DrawSurface indexed(16, 16, 8);
        for (int32_t i = 0; i < 256; ++i)
            indexed.palette[i] = Pack(format, (i & 3) * 85, ((i >> 2) & 3) * 85, 255 - i);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                indexed.Set(x, y, (x + y) % 4 == 0 ? 0 : x * 16 + y);
        r.SetSource(&indexed.s);
        r.DrawTransformed(0, 0, 16, 16, 8, 8, 200, 200, 150, centre(3), 168, 0);
        indexed.s.hasColorKey = 1;
        r.SetSource(&indexed.s);
        r.DrawTransformed(0, 0, 16, 16, 8, 8, 200, 200, 150, centre(4), 168, 0);

        r.SetSource(&picture.s);
        r.DrawTransformed(1, 1, 8, 8, 4, 4, 300, 300, 100, centre(5), 168, 0);
        r.SetClip(centre(6) - 16, 152, centre(6) + 16, 184);
        r.DrawTransformed(0, 0, 24, 16, 12, 8, 200, 200, 600, centre(6), 168, 0);
        r.SetClip(0, 0, 384, 192);
        r.DrawTransformed(0, 0, 24, 16, 0, 0, 100, 100, 0, centre(7) - 12, 160, 0);

        const std::string result = golden::CompareWithGolden(
            sheet.s, "graphics/rotation_" + std::to_string(format) + ".png");
        EXPECT_EQ(result, "") << format;
    }
}

// Arguments from anywhere in the 32-bit range (scripts pass them through): the arithmetic
// wraps without undefined behaviour and nothing is read or written outside the surfaces (the
// sanitizers watch this test).
TEST(QuadRenderer, ArbitraryArgumentsStayInsideTheSurfaces)
{
    DrawSurface src(7, 5, 16);
    FillDistinct(src);
    std::vector<uint8_t> alpha(7 * 5, 64);
    DrawSurface indexed(5, 3, 8);
    DrawSurface dst(33, 17, 16);
    ArbitraryArguments args(0x9E3779B97F4A7C15ull);
    // Sizes and positions, percentages and angles, and the extremes.
    const ArbitraryArguments::Spread spread{-4, 48, -400, 801};
    CQuadRenderer r;
    r.SetTarget(&dst.s);
    for (int i = 0; i < 3000; ++i) {
        const uint64_t pick = args.Next();
        r.SetAlpha((pick & 1) ? alpha.data() : nullptr);
        src.s.hasColorKey = (pick & 2) ? 1 : 0;
        r.SetSource((pick & 4) ? &indexed.s : &src.s);
        // Drawn in order before the calls: the order in which a call's arguments are evaluated
        // differs between compilers.
        int32_t v[25];
        for (int32_t& x : v)
            x = args.Value(spread);
        r.SetClip(v[0], v[1], v[2], v[3]);
        if (pick & 8)
            r.DrawCardFlip(v[4], v[5], v[6], v[7], v[8], v[9], v[10]);
        else
            r.DrawTransformed(v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
        int32_t a, b, c, d;
        CQuadRenderer::GetTransformedBounds(v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], a, b,
                                            c, d);
    }
    EXPECT_LT(dst.Count(0), 33 * 17);  // some of the draws landed
}

// The row-wise span paths (column table, straight row copies) and the vector sample offsets
// against the plain pixel-by-pixel walk: every filler (direct colour opaque, keyed, with an
// alpha plane; palettised opaque, keyed, with alpha) in both target depths, under turns
// (axis-aligned and not), mirrors, scales, source rectangles reaching past the picture and
// clips, must give the same pixels.
TEST(QuadRenderer, FastSpansMatchThePixelWalk)
{
    ArbitraryArguments random(0x2545F4914F6CDD1Dull);
    auto next = [&random](int32_t n) { return random.Below(n); };
    const int32_t angles[] = {0, 900, 1800, 2700, -900, 3600, 450, 1, 300, -1234, 0, 0};
    const int32_t scales[] = {100, -100, 50, 150, 33, 250, 1, 900};  // 900: spans past 64 pixels
    constexpr int32_t kW = 140, kH = 40;
    struct WideVectorsBack {
        ~WideVectorsBack() { raster::AllowWideVectors(true); }
    } wideVectorsBack;
    for (int32_t format : {16, 24}) {
        DrawSurface direct(13, 9, format);
        FillDistinct(direct);
        direct.Set(3, 2, 0x0F0F);  // the key colour, a few times
        direct.Set(4, 2, 0x0F0F);
        direct.Set(12, 8, 0x0F0F);
        DrawSurface large(150, 45, format);  // turned spans longer than one vector batch
        for (int32_t y = 0; y < 45; ++y)
            for (int32_t x = 0; x < 150; ++x)
                large.Set(x, y, static_cast<uint32_t>(x * 389 + y * 7 + 1));
        DrawSurface indexed(11, 7, 8);
        for (int32_t i = 0; i < 256; ++i)
            indexed.palette[i] = 0x10101u * static_cast<uint32_t>(i) + 7;
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 11; ++x)
                indexed.Set(x, y, static_cast<uint32_t>((x * 7 + y * 3) % 5 == 0 ? 0 : x + 16 * y));
        std::vector<uint8_t> alpha(150 * 45);
        for (size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = static_cast<uint8_t>(i % 3 == 0 ? 128 : (i % 3 == 1 ? 0 : i * 5 % 129));

        DrawSurface rowWise(kW, kH, format);
        DrawSurface walked(kW, kH, format);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                rowWise.Set(x, y, 0x3C3C3Cu + static_cast<uint32_t>(x * 131 + y * 17));
                walked.Set(x, y, 0x3C3C3Cu + static_cast<uint32_t>(x * 131 + y * 17));
            }
        CQuadRenderer a, b;
        a.SetTarget(&rowWise.s);
        b.SetTarget(&walked.s);
        b.SetRowWise(false);
        for (int i = 0; i < 600; ++i) {
            const int32_t kind = next(6);
            DrawSurface& src = kind < 3 ? (i % 4 == 3 ? large : direct) : indexed;
            src.s.hasColorKey = (kind % 3 == 1) ? 1 : 0;
            const uint8_t* plane = kind % 3 == 2 ? alpha.data() : nullptr;
            const int32_t args[] = {next(5) - 2, next(5) - 2, next(src.s.width + 3),
                                    next(src.s.height + 3), next(9) - 2, next(9) - 2,
                                    scales[next(8)], scales[next(8)], angles[next(12)],
                                    next(kW + 10) - 5, next(kH + 10) - 5, next(4)};
            const int32_t clip[] = {next(12) - 2, next(12) - 2, next(kW + 5), next(kH + 5)};
            for (CQuadRenderer* r : {&a, &b}) {
                raster::AllowWideVectors(r == &a);
                r->SetAlpha(plane);
                r->SetColorKey(0x0F0F);
                r->SetSource(&src.s);
                r->SetClip(clip[0], clip[1], clip[2], clip[3]);
                if (i % 10 == 9)
                    r->DrawCardFlip(args[0], args[1], args[2], args[3], args[8] * 2, args[9],
                                    args[10]);
                else
                    r->DrawTransformed(args[0], args[1], args[2], args[3], args[4], args[5],
                                       args[6], args[7], args[8], args[9], args[10], args[11]);
            }
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x)
                    ASSERT_EQ(rowWise.Get(x, y), walked.Get(x, y))
                        << "format " << format << " draw " << i << " at " << x << "," << y;
        }
        // The same geometry from other source rectangles and surfaces (one of the same size
        // and another depth, so other rows' offsets): the shared column and row tables must
        // follow them.
        DrawSurface sameSize(13, 9, 8);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 13; ++x)
                sameSize.Set(x, y, static_cast<uint32_t>(x + 13 * y + 1));
        for (int32_t i = 0; i < 256; ++i)
            sameSize.palette[i] = 0x30507u * static_cast<uint32_t>(i);
        const struct {
            DrawSurface* source;
            int32_t x, y;
        } sources[] = {{&direct, 0, 0}, {&sameSize, 0, 0}, {&direct, 1, 0}, {&direct, 1, 2},
                       {&large, 1, 2}, {&large, 3, 1}, {&direct, 0, 0}};
        for (int32_t angle : {0, 900, 1800, 2700}) {
            for (const auto& from : sources) {
                for (CQuadRenderer* r : {&a, &b}) {
                    raster::AllowWideVectors(r == &a);
                    r->SetAlpha(nullptr);
                    from.source->s.hasColorKey = 0;
                    r->SetSource(&from.source->s);
                    r->SetClip(0, 0, kW, kH);
                    r->DrawTransformed(from.x, from.y, 13, 9, 0, 0, 200, 150, angle, 60, 18, 0);
                }
                for (int32_t y = 0; y < kH; ++y)
                    for (int32_t x = 0; x < kW; ++x)
                        ASSERT_EQ(rowWise.Get(x, y), walked.Get(x, y))
                            << "format " << format << " angle " << angle << " source at "
                            << from.x << "," << from.y << " pixel " << x << "," << y;
            }
        }
        int32_t drawn = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                drawn += rowWise.Get(x, y) != 0x3C3C3Cu + static_cast<uint32_t>(x * 131 + y * 17);
        EXPECT_GT(drawn, kW * kH / 2) << format;  // the draws landed
    }
}
