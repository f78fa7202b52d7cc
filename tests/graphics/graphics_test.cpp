#include "graphics/graphics.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/blend.h"
#include "graphics/image.h"
#include "graphics/image_renderer.h"
#include "graphics/light_map.h"
#include "core/memory.h"
#include "graphics/render_state.h"
#include "tests/graphics/draw_surface.h"

namespace {

constexpr uint32_t kBackground = 0x1234;
constexpr uint32_t kInk = 0xF800;

InkBounds InkBox(const DrawSurface& d, uint32_t background = kBackground)
{
    return FindInk(d, background);
}

// Restores the screen depth that other tests expect.
struct DepthGuard {
    int saved = GetScreenColorDepth();
    ~DepthGuard() { SetScreenColorDepth(saved); }
};

}  // namespace

TEST(PackScreenRgb, PacksByTheScreenDepth)
{
    DepthGuard guard;
    struct Case {
        int depth, r, g, b;
        uint32_t expected;
    };
    const Case cases[] = {
        {16, 255, 255, 255, 0xFFFF}, {15, 255, 255, 255, 0x7FFF},   {24, 255, 255, 255, 0xFFFFFF},
        {16, 255, 0, 255, 0xF81F},   {15, 255, 0, 255, 0x7C1F},     {24, 255, 0, 255, 0xFF00FF},
        {16, 7, 3, 7, 0x0000},       {16, 8, 4, 8, 0x0821},         {24, 1, 2, 3, 0x010203},
        {12, 255, 255, 255, 0},      {18, 255, 255, 255, 0},        {8, 255, 255, 255, 0},
    };
    for (const Case& c : cases) {
        SetScreenColorDepth(c.depth);
        EXPECT_EQ(PackScreenRgb(c.r, c.g, c.b), c.expected) << c.depth;
    }
    // SetColor keeps the low byte of each component.
    SetScreenColorDepth(24);
    DrawSurface d(4, 4, 24);
    CGraphics g(&d.s);
    g.SetColor(0x1FF, -1, 0x100);
    EXPECT_EQ(g.GetColor(), 0xFFFF00u);
}

TEST(CGraphicsClip, SetClipTable)
{
    DrawSurface d(240, 320, 16);
    CGraphics g(&d.s);
    struct Case {
        int32_t x, y, w, h;
        int32_t cx, cy, cw, ch;
    };
    const Case cases[] = {
        {-10, 5, 30, 400, 0, 5, 20, 315},       // left and bottom held to the target
        {0, 0, 240, 320, 0, 0, 240, 320},       // whole target
        {10, 20, 30, 40, 10, 20, 30, 40},       // inside
        {200, 300, 100, 100, 200, 300, 40, 20}, // right and bottom
        {-50, -50, 20, 20, 0, 0, -30, -30},     // wholly left of the target: negative size kept
        {300, 400, 10, 10, 300, 400, 0, 0},     // past the target: no area
        {0, 0, 0, 0, 0, 0, 0, 0},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, -1, -1},
        // Held inside the target instead of wrapping in the 16-bit fields.
        {40000, 70000, 10, 10, 32767, 32767, 0, 0},
        {10, 10, -50000, -70000, 10, 10, -32768, -32768},
    };
    for (const Case& c : cases) {
        g.SetClip(c.x, c.y, c.w, c.h);
        int32_t x, y, w, h;
        g.GetClip(x, y, w, h);
        EXPECT_EQ(x, c.cx) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(y, c.cy) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(w, c.cw) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(h, c.ch) << c.x << "," << c.y << "," << c.w << "," << c.h;
    }
}

TEST(CGraphicsClip, FarClipsDrawNothing)
{
    DrawSurface d(29, 23, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    const int32_t clips[][4] = {{40000, 0, 10, 10}, {0, 40000, 10, 10}, {10, 10, -50000, 5},
                                {10, 10, 5, -50000}, {-70000, 0, 60000, 10}};
    for (const auto& c : clips) {
        g.SetClip(c[0], c[1], c[2], c[3]);
        g.FillRect(-100, -100, 300, 300);
        g.DrawRect(-100, -100, 300, 300);
        g.FillGradient(-100, -100, 300, 300, 1, 2, 3);
        g.DrawLine(-100, 5, 300, 5);
    }
    EXPECT_EQ(InkBox(d).count, 0);
}

TEST(CGraphicsClip, ClipRectTable)
{
    DrawSurface d(240, 320, 16);
    CGraphics g(&d.s);
    g.SetClip(20, 30, 100, 50);  // x 20..119, y 30..79
    struct Case {
        int32_t x, y, w, h;
        int32_t cx, cy, cw, ch;
    };
    const Case cases[] = {
        {0, 0, 240, 320, 20, 30, 100, 50},
        {30, 40, 10, 10, 30, 40, 10, 10},
        {110, 70, 20, 20, 110, 70, 10, 10},
        {0, 0, 10, 10, 20, 30, -10, -20},
        {200, 200, 5, 5, 200, 200, -80, -120},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 120 - INT32_MAX,
         80 - INT32_MAX},
    };
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        g.ClipRect(x, y, w, h);
        EXPECT_EQ(x, c.cx) << c.x << "," << c.y;
        EXPECT_EQ(y, c.cy) << c.x << "," << c.y;
        EXPECT_EQ(w, c.cw) << c.x << "," << c.y;
        EXPECT_EQ(h, c.ch) << c.x << "," << c.y;
    }
}

// Rectangle operations stop before clipX + clipW; points and lines reach it.
TEST(CGraphicsClip, RectanglesExclusiveLinesInclusive)
{
    DrawSurface d(240, 320, 16);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    g.SetClip(0, 0, 100, 100);

    d.Fill(kBackground);
    g.FillRect(90, 10, 20, 5);
    InkBounds b = InkBox(d);
    EXPECT_EQ(b.minX, 90);
    EXPECT_EQ(b.maxX, 99);
    EXPECT_EQ(b.count, 50);

    d.Fill(kBackground);
    g.FillRect(10, 10, 0, 5);
    g.FillRect(10, 10, 5, -1);
    EXPECT_EQ(InkBox(d).count, 0);

    d.Fill(kBackground);
    g.DrawLine(90, 20, 100, 20);
    b = InkBox(d);
    EXPECT_EQ(b.maxX, 100);
    EXPECT_EQ(b.count, 11);

    d.Fill(kBackground);
    g.Plot(100, 100);
    g.Plot(101, 100);
    g.Plot(-1, 0);
    b = InkBox(d);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(d.Get(100, 100), kInk);
}

// An outline half outside the clip is drawn along the clip's edge on that side.
TEST(CGraphicsClip, OutlineFollowsTheClippedRectangle)
{
    DrawSurface d(60, 60, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    g.SetClip(10, 10, 30, 30);  // x, y 10..39
    g.DrawRect(20, 0, 10, 30);  // rows 0..29, the top edge outside
    for (int32_t x = 20; x < 30; ++x)
        EXPECT_EQ(d.Get(x, 10), kInk) << x;  // top edge moved to the clip
    for (int32_t y = 10; y < 30; ++y) {
        EXPECT_EQ(d.Get(20, y), kInk) << y;
        EXPECT_EQ(d.Get(29, y), kInk) << y;
    }
    EXPECT_EQ(InkBox(d).count, 10 + 10 + 18 + 18);
}

TEST(CGraphics, GradientIsCompressedIntoTheVisibleRows)
{
    DepthGuard guard;
    SetScreenColorDepth(24);
    DrawSurface d(8, 40, 24);
    d.Fill(0);
    CGraphics g(&d.s);
    g.SetClip(0, 10, 8, 30);
    g.SetColor(0, 0, 0);
    g.FillGradient(0, 0, 8, 40, 255, 255, 255);  // rows 10..39 visible
    EXPECT_EQ(d.Get(3, 10), 0x000000u);
    EXPECT_EQ(d.Get(3, 39), 0xFFFFFFu);
    EXPECT_EQ(d.Get(3, 9), 0u);
}

TEST(CGraphics, FadeUsesTheWeightPairsTopToBottom)
{
    DrawSurface d(2, 3, 24);
    d.Fill(0x808080);
    CGraphics g(&d.s);
    g.SetNativeColor(0xFFFFFF);
    // Top row: all source; bottom row: all destination.
    g.FillFade(0, 0, 2, 3, 128, 0, 0, 128);
    EXPECT_EQ(d.Get(0, 0), 0xFFFFFFu);
    EXPECT_EQ(d.Get(1, 2), 0x808080u);
}

TEST(CGraphics, ClearIsWhiteAndIgnoresTheClip)
{
    DepthGuard guard;
    SetScreenColorDepth(16);
    DrawSurface d(10, 10, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    g.SetClip(2, 2, 2, 2);
    g.Clear();
    EXPECT_EQ(d.Count(0xFFFF), 100);
}

TEST(CGraphics, BlendedRectanglesUseTheWeights)
{
    DrawSurface d(10, 10, 16);
    d.Fill(0x001F);
    CGraphics g(&d.s);
    g.SetNativeColor(0xF800);
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    g.FillRectBlended(0, 0, 5, 5, half);
    EXPECT_EQ(d.Get(4, 4), 0x780Fu);
    EXPECT_EQ(d.Get(5, 5), 0x001Fu);
    g.DrawRectBlended(5, 5, 5, 5, half);
    EXPECT_EQ(d.Get(5, 5), 0x780Fu);
    EXPECT_EQ(d.Get(7, 7), 0x001Fu);
}

namespace {

// An image of the given size in a format, each pixel distinct.
std::unique_ptr<CImage> MakeImage(int32_t w, int32_t h, int32_t format)
{
    auto image = std::make_unique<CImage>(0u);
    EXPECT_TRUE(image->Create(w, h, false, format == 24 ? 32 : 16, format));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image->SetPixel(x, y, 1 + x + 64 * y);
    return image;
}

}  // namespace

TEST(CGraphicsImage, DrawImageClipsAndOffsetsTheSource)
{
    DrawSurface d(240, 320, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    auto image = MakeImage(50, 50, 16);
    g.DrawImage(image.get(), -20, 0, 0);
    const InkBounds b = InkBox(d);
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.maxX, 29);
    EXPECT_EQ(b.count, 30 * 50);
    EXPECT_EQ(d.Get(0, 0), static_cast<uint32_t>(image->GetPixel(20, 0)));
    EXPECT_EQ(d.Get(29, 49), static_cast<uint32_t>(image->GetPixel(49, 49)));

    // Mirrored: the blit maps the offset in the flipped picture.
    d.Fill(kBackground);
    g.DrawImage(image.get(), -20, 0, 1);
    EXPECT_EQ(d.Get(0, 0), static_cast<uint32_t>(image->GetPixel(29, 0)));

    // Below and right of the clip, and a missing image: nothing.
    d.Fill(kBackground);
    g.SetClip(0, 0, 100, 100);
    g.DrawImage(image.get(), 100, 0, 0);
    g.DrawImage(image.get(), -50, 0, 0);
    g.DrawImage(nullptr, 0, 0, 0);
    EXPECT_EQ(InkBox(d).count, 0);
}

TEST(CGraphicsImage, AlphaPlaneAndBlendedImages)
{
    DrawSurface d(4, 1, 16);
    d.Fill(0x001F);
    CGraphics g(&d.s);
    auto image = std::make_unique<CImage>(0u);
    ASSERT_TRUE(image->Create(4, 1, false, 16, 16));
    for (int32_t x = 0; x < 4; ++x)
        image->SetPixel(x, 0, 0xF800);
    ASSERT_TRUE(image->CreateAlpha());
    const uint8_t alpha[4] = {128, 64, 0, 128};
    std::copy(alpha, alpha + 4, image->GetAlpha());
    g.DrawImage(image.get(), 0, 0, 0);
    EXPECT_EQ(d.Get(0, 0), 0xF800u);
    EXPECT_EQ(d.Get(1, 0), 0x780Fu);
    EXPECT_EQ(d.Get(2, 0), 0x001Fu);

    // Without an alpha plane the blended draw mixes by the weights alone.
    d.Fill(0x001F);
    image->FreeAlpha();
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    g.DrawImageBlended(image.get(), 0, 0, 0, half);
    EXPECT_EQ(d.Get(3, 0), 0x780Fu);
}

TEST(CGraphicsImage, TransformedDrawUsesTheClipOrTheWholeTarget)
{
    DrawSurface d(100, 60, 16);
    d.Fill(kBackground);
    CGraphics g(&d.s);
    auto image = MakeImage(40, 20, 16);
    // A clip of (0, 0, 0, 0) means the whole target.
    g.SetClip(0, 0, 0, 0);
    g.DrawImageTransformed(image.get(), 10, 10, 0, 0, 40, 20, 0, 100, 100, 0, 0, 0);
    InkBounds b = InkBox(d);
    EXPECT_EQ(b.minX, 10);
    EXPECT_EQ(b.maxX, 49);
    EXPECT_EQ(b.minY, 10);
    EXPECT_EQ(b.maxY, 29);
    EXPECT_EQ(d.Get(10, 10), static_cast<uint32_t>(image->GetPixel(0, 0)));

    // Any other clip is honoured.
    d.Fill(kBackground);
    g.SetClip(0, 0, 20, 20);
    g.DrawImageTransformed(image.get(), 10, 10, 0, 0, 40, 20, 0, 100, 100, 0, 0, 0);
    b = InkBox(d);
    EXPECT_EQ(b.maxX, 19);
    EXPECT_EQ(b.maxY, 19);

    // An image that is not loaded draws nothing.
    d.Fill(kBackground);
    CImage empty(0u);
    g.DrawImageTransformed(&empty, 10, 10, 0, 0, 40, 20, 0, 100, 100, 0, 0, 0);
    g.DrawImageCardFlip(&empty, 50, 30, 0, 0, 40, 20, 0);
    EXPECT_EQ(InkBox(d).count, 0);
}

TEST(CGraphicsImage, RetargetingDropsTheRenderer)
{
    DrawSurface a(50, 50, 16), b(50, 50, 16);
    a.Fill(kBackground);
    b.Fill(kBackground);
    CGraphics g(&a.s);
    auto image = MakeImage(10, 10, 16);
    EXPECT_EQ(g.GetRenderer(), nullptr);
    g.DrawImageCardFlip(image.get(), 25, 25, 0, 0, 10, 10, 0);
    EXPECT_NE(g.GetRenderer(), nullptr);
    g.SetTarget(&b.s);
    EXPECT_EQ(g.GetRenderer(), nullptr);
    g.DrawImageTransformed(image.get(), 5, 5, 0, 0, 10, 10, 0, 100, 100, 0, 0, 0);
    EXPECT_NE(g.GetRenderer(), nullptr);
    EXPECT_EQ(b.Get(5, 5), static_cast<uint32_t>(image->GetPixel(0, 0)));
    EXPECT_EQ(InkBox(a).count, 100);
}

TEST(CGraphicsImage, ContextOverAnImageMarksItModified)
{
    auto image = MakeImage(8, 8, 16);
    image->SetModified(false);
    CGraphics g(image.get());
    int32_t x, y, w, h;
    g.GetClip(x, y, w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    g.SetNativeColor(kInk);
    g.FillRect(0, 0, 2, 2);
    EXPECT_TRUE(image->IsModified());
    EXPECT_EQ(static_cast<uint32_t>(image->GetPixel(1, 1)), kInk);
}

TEST(LightMap, RectanglesAndLinesStayInsideTheMap)
{
    std::vector<uint8_t> map(10 * 6, 0);
    uint8_t inUse = 0;
    LightPainter light;
    light.map = map.data();
    light.width = 10;
    light.height = 6;
    light.value = 9;
    light.inUse = &inUse;
    auto count = [&] {
        int n = 0;
        for (uint8_t v : map)
            n += v == 9;
        return n;
    };

    LightMapFillRect(light, 8, 4, 5, 5);  // only x 8..9, y 4..5 lie inside
    EXPECT_EQ(count(), 4);

    std::fill(map.begin(), map.end(), 0);
    LightMapRect(light, 1, 1, 4, 3);  // outline: 4 + 4 + 2
    EXPECT_EQ(count(), 10);
    EXPECT_EQ(map[2 * 10 + 2], 0);

    std::fill(map.begin(), map.end(), 0);
    LightMapRect(light, -3, -3, 30, 30);  // every edge lies outside the map
    EXPECT_EQ(count(), 0);

    std::fill(map.begin(), map.end(), 0);
    LightMapLine(light, -5, 2, 20, 2);
    EXPECT_EQ(count(), 10);
    LightMapLine(light, -5, -1, -1, 100);  // both x below 0: rejected
    EXPECT_EQ(count(), 10);
    LightMapLine(light, 5, 5, 5, 5);
    EXPECT_EQ(map[5 * 10 + 5], 9);

    // Ends that wrapped to opposite sides of the 32-bit range (a pie spoke near INT32_MIN):
    // only the cells on the map are walked, the same ones as for the short line over them.
    std::fill(map.begin(), map.end(), 0);
    LightMapLine(light, INT32_MAX, 3, INT32_MIN, 3);
    EXPECT_EQ(count(), 10);
    EXPECT_EQ(map[3 * 10 + 0], 9);
    EXPECT_EQ(map[3 * 10 + 9], 9);
    std::fill(map.begin(), map.end(), 0);
    LightMapLine(light, 2, INT32_MIN + 7, 2, INT32_MAX - 7);
    EXPECT_EQ(count(), 6);
}

namespace {

// A render state with a light map smaller than the drawing target, so that painting
// beyond the map shows up under the address sanitizer.
struct LitContext {
    RenderState render;
    LitContext(int32_t width, int32_t height, int16_t value)
    {
        render.Reset();
        render.frameWidth = width;
        render.frameHeight = height;
        render.lightMap = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(width * height)));
        render.lightValue = value;
        render.lightMapInUse = 0;
    }
    int32_t Lit() const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < render.frameWidth * render.frameHeight; ++i)
            n += render.lightMap[i] != 0;
        return n;
    }
    uint8_t At(int32_t x, int32_t y) const { return render.lightMap[y * render.frameWidth + x]; }
    void Clear()
    {
        std::fill(render.lightMap, render.lightMap + render.frameWidth * render.frameHeight, 0);
        render.lightMapInUse = 0;
    }
};

}  // namespace

TEST(CGraphicsLight, RectanglesPaintTheClippedArea)
{
    DrawSurface d(40, 30, 16);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    LitContext lit(20, 10, 200);

    g.FillRect(15, 5, 10, 10, &lit.render);  // map cells x 15..19, y 5..9
    EXPECT_EQ(lit.Lit(), 25);
    EXPECT_EQ(lit.At(15, 5), 200);
    EXPECT_EQ(lit.render.lightMapInUse, 1);

    lit.Clear();
    g.SetClip(0, 0, 18, 30);
    g.DrawRect(2, 2, 30, 5, &lit.render);  // clipped to x 2..17: outline of 16 x 5
    EXPECT_EQ(lit.Lit(), 16 + 16 + 3 + 3);
    EXPECT_EQ(lit.At(17, 4), 200);
    EXPECT_EQ(lit.At(5, 4), 0);

    lit.Clear();
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    g.FillRectBlended(0, 0, 3, 3, half, &lit.render);
    g.FillGradientBlended(0, 8, 3, 3, half, 1, 2, 3, &lit.render);
    EXPECT_EQ(lit.Lit(), 9 + 6);

    // No painting without a context, with the light off, or for the plain gradient.
    lit.Clear();
    g.FillGradient(0, 0, 10, 10, 1, 2, 3, &lit.render);
    g.FillRect(0, 0, 10, 10);
    lit.render.lightValue = -1;
    g.FillRect(0, 0, 10, 10, &lit.render);
    EXPECT_EQ(lit.Lit(), 0);
    EXPECT_EQ(lit.render.lightMapInUse, 0);
}

TEST(CGraphicsLight, ShapesPaintTheirCellsInsideTheMap)
{
    DrawSurface d(60, 60, 16);
    CGraphics g(&d.s);
    g.SetNativeColor(kInk);
    LitContext lit(30, 30, 77);

    g.DrawArc(0, 0, 40, 40, 0, 360, &lit.render);
    EXPECT_GT(lit.Lit(), 20);
    EXPECT_EQ(lit.At(20, 1), 77);  // the top of the circle about (20, 20): 20 * 65535 >> 16 up
    EXPECT_EQ(lit.render.lightMapInUse, 1);

    lit.Clear();
    g.FillArc(10, 10, 60, 60, 0, 360, &lit.render);  // a disc about (40, 40), partly on the map
    EXPECT_EQ(lit.At(29, 29), 77);
    EXPECT_EQ(lit.At(5, 5), 0);

    lit.Clear();
    g.FillRoundRect(20, 20, 30, 30, 10, 10, &lit.render);
    EXPECT_EQ(lit.At(29, 35 - 15 + 9), 77);
    g.DrawRoundRect(-5, -5, 20, 20, 6, 6, &lit.render);
    EXPECT_GT(lit.Lit(), 0);

    // Ellipses paint nothing; the blended arcs take the context's weights.
    lit.Clear();
    g.DrawEllipse(10, 10, 10, 10);
    g.FillEllipse(10, 10, 10, 10);
    EXPECT_EQ(lit.Lit(), 0);
    d.Fill(0x001F);
    for (int16_t& w : lit.render.blendWeights)
        w = 64;
    lit.render.lightValue = -1;
    g.FillArcBlended(0, 0, 20, 20, 0, 90, &lit.render);
    // Overlapping spokes blend again: never the plain ink, never the untouched background.
    EXPECT_NE(d.Get(12, 8), kInk);
    EXPECT_NE(d.Get(12, 8), 0x001Fu);
    EXPECT_EQ(d.Get(5, 15), 0x001Fu);
    d.Fill(0x001F);
    g.DrawArcBlended(0, 0, 20, 20, 0, 360, nullptr);  // no context: no weights, nothing drawn
    EXPECT_EQ(d.Count(0x001F), 3600);
}
