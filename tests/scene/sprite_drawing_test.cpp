#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/scene_context.h"
#include "scene/sprites/object_set.h"
#include "scene/sprites/rle_sprite_set.h"
#include "scene/text/font.h"
#include "tests/graphics/draw_surface.h"
#include "tests/platform/engine_harness.h"
#include "tests/support/golden_png.h"
#include "tests/support/log_capture.h"

namespace {

constexpr int32_t kW = 176;
constexpr int32_t kH = 208;

// The sprite-set fixture's sheet: 0 is 6 x 4 at anchor (0, 0); 1-3 the same 5 x 7 figure
// anchored (2, 6) with flips 0, 1, 2; 4 a 5 x 7 figure with flip 3 anchored (-3, 2); 5 a
// 12 x 9 frame anchored (6, 4); 6 is empty.
std::string FirstDifference(const DrawSurface& a, const DrawSurface& b)
{
    for (int32_t y = 0; y < a.s.height; ++y)
        for (int32_t x = 0; x < a.s.width; ++x)
            if (a.Get(x, y) != b.Get(x, y)) {
                char where[96];
                std::snprintf(where, sizeof where, "(%d, %d): %u != %u", x, y, unsigned(a.Get(x, y)),
                              unsigned(b.Get(x, y)));
                return where;
            }
    return "";
}

class SpriteDrawingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_ = std::make_unique<EngineHarness>("sprite_sets", kW, kH);
        ASSERT_TRUE(harness_->Start());
    }
    void TearDown() override { SetScreenColorDepth(16); }

    SceneContext& Scene() { return *harness_->Context(); }
    void UseSettings(const char* file)
    {
        CEngineControl* control = harness_->control.get();
        ASSERT_TRUE(control->LoadSettings(control->MakePath(file)));
    }

    // The view of a 176 x 208 frame: 150 x 180 at its top-left corner.
    // The module's object set on the image device ("_set.bin") or the run-length one ("rle.set"),
    // with the view set up.
    bool LoadModuleSet(const char* device)
    {
        UseSettings(device);
        const bool rle = std::string(device) == "rle.set";
        if (!Scene().moduleObjectSet.LoadByName(rle ? "rle" : "png", false))
            return false;
        SetView();
        return true;
    }

    void SetView()
    {
        RenderState& r = Scene().render;
        r.areaWidth = kW;
        r.areaHeight = kH;
        r.fullRect = {0, 0, kW, kH};
        r.viewWidth = 150;
        r.viewHeight = 180;
        LevelState& level = Scene().map;
        level.viewWidth = 150;
        level.viewHeight = 180;
        level.borders = ViewBorders();
    }

    // The exclusion rectangle by its left, right, top and bottom edges.
    void SetExclusion(const int32_t (&e)[4]) { Scene().render.exclusion = {e[0], e[2], e[1], e[3]}; }

    // Loads the PNG and the RLE set (each under its device's settings) at the given depth.
    void LoadBoth(int depth)
    {
        SetScreenColorDepth(depth);
        UseSettings("_set.bin");
        png_ = std::make_unique<CObjectSet>(Scene());
        ASSERT_TRUE(png_->LoadByName("png", false));
        UseSettings("rle.set");
        rle_ = std::make_unique<CObjectSet>(Scene());
        ASSERT_TRUE(rle_->LoadByName("rle", false));
        UseSettings("_set.bin");
    }

    struct Shot {
        int32_t sprite;
        int32_t x;
        int32_t y;
        bool world;
        bool blended;
    };

    // Draws the shots over a fixed background through one set, under its device's settings.
    void Draw(CObjectSet& set, const std::vector<Shot>& shots, DrawSurface& out, const char* settings)
    {
        UseSettings(settings);
        for (int32_t y = 0; y < out.s.height; ++y)
            for (int32_t x = 0; x < out.s.width; ++x)
                out.Set(x, y, PackScreenRgb(x * 3 & 255, y & 255, 90));
        CGraphics g(&out.s);
        RenderState& r = Scene().render;
        for (const Shot& s : shots) {
            r.commandWorld = s.world;
            set.DrawSprite(g, s.sprite, s.x, s.y, s.blended);
        }
    }

    static std::vector<Shot> ShotsOfEverySprite()
    {
        std::vector<Shot> shots;
        const int32_t places[][2] = {{40, 40}, {1, 3}, {148, 178}, {-2, 100}, {70, -3}, {150, 60}, {60, 181}};
        for (int32_t sprite = 0; sprite < 7; ++sprite)
            for (const auto& p : places)
                for (bool world : {false, true})
                    shots.push_back({sprite, p[0] + sprite * 9, p[1] + sprite * 5, world, false});
        return shots;
    }

    std::unique_ptr<EngineHarness> harness_;
    std::unique_ptr<CObjectSet> png_;
    std::unique_ptr<CObjectSet> rle_;
};

TEST_F(SpriteDrawingTest, RunLengthAndImagePathsDrawTheSamePixels)
{
    struct Case {
        const char* what;
        int32_t exclusion[4];  // x0, x1, y0, y1
        bool blendOn;
        int16_t weights[6];
    };
    const Case cases[] = {
        {"plain", {0, 0, 0, 0}, false, {128, 0, 128, 0, 128, 0}},
        {"around the exclusion", {30, 120, 50, 90}, false, {128, 0, 128, 0, 128, 0}},
        {"blended 128/0", {0, 0, 0, 0}, true, {128, 0, 128, 0, 128, 0}},
        {"blended halves", {45, 70, 20, 60}, true, {64, 64, 64, 64, 64, 64}},
    };
    for (int depth : {16, 24}) {
        LoadBoth(depth);
        const int32_t format = depth == 24 ? 24 : 16;
        for (const Case& c : cases) {
            SetView();
            RenderState& r = Scene().render;
            SetExclusion(c.exclusion);
            std::copy(std::begin(c.weights), std::end(c.weights), r.blendWeights);
            r.blendOn = c.blendOn;
            std::vector<Shot> shots = ShotsOfEverySprite();
            for (Shot& s : shots)
                s.blended = c.blendOn;
            DrawSurface a(kW, kH, format), b(kW, kH, format);
            Draw(*png_, shots, a, "_set.bin");
            Draw(*rle_, shots, b, "rle.set");
            EXPECT_EQ(FirstDifference(a, b), "") << c.what << " at depth " << depth;
            if (c.weights[1] == 0) {
                EXPECT_GT(a.Count(PackScreenRgb(255, 0, 0)), 0) << c.what;
            }
        }
    }
}

TEST_F(SpriteDrawingTest, PlacementClipAndExclusionEdges)
{
    LoadBoth(16);
    SetView();
    RenderState& r = Scene().render;
    struct Case {
        const char* what;
        int32_t sprite, x, y;
        bool world;
        int32_t exclusion[4];
        int32_t minX, minY, maxX, maxY;  // the box of every drawn pixel; minX > maxX: none
    };
    // Sprite 5: a 12 x 9 frame anchored (6, 4): its white frame spans the whole box.
    const Case cases[] = {
        {"anchored at the view's origin", 5, 6, 4, false, {}, 0, 0, 11, 8},
        {"world command at the target's origin", 5, 6, 4, true, {}, 0, 0, 11, 8},
        {"cut by the view's left", 5, 2, 20, false, {}, 0, 16, 7, 24},
        {"outside the view", 5, -20, 20, false, {}, 1, 0, 0, 0},
        {"cut by the view's bottom", 5, 40, 182, false, {}, 34, 178, 45, 179},
        {"past the view's right, inside the target", 5, 150, 20, false, {}, 144, 16, 149, 24},
        {"world commands reach past the view", 5, 150, 20, true, {}, 144, 16, 155, 24},
        {"wholly inside the exclusion", 5, 40, 40, true, {20, 80, 20, 80}, 1, 0, 0, 0},
        {"crossing its top edge: the part above", 5, 40, 40, true, {30, 60, 40, 80}, 34, 36, 45, 39},
    };
    for (const Case& c : cases) {
        SetExclusion(c.exclusion);
        for (CObjectSet* set : {png_.get(), rle_.get()}) {
            DrawSurface out(kW, kH, 16);
            UseSettings(set == rle_.get() ? "rle.set" : "_set.bin");
            CGraphics g(&out.s);
            r.commandWorld = c.world;
            set->DrawSprite(g, c.sprite, c.x, c.y, false);
            const InkBounds ink = FindInk(out, 0);
            if (c.minX > c.maxX) {
                EXPECT_EQ(ink.count, 0) << c.what;
                continue;
            }
            EXPECT_EQ(ink.minX, c.minX) << c.what;
            EXPECT_EQ(ink.minY, c.minY) << c.what;
            EXPECT_EQ(ink.maxX, c.maxX) << c.what;
            EXPECT_EQ(ink.maxY, c.maxY) << c.what;
        }
    }
}

TEST_F(SpriteDrawingTest, AnEmptyFirstPieceEndsTheSprite)
{
    LoadBoth(16);
    SetView();
    RenderState& r = Scene().render;
    r.commandWorld = true;
    // Sprite 5 at top-left (34, 36) crosses the exclusion's top-left corner: the piece above
    // comes first. A clip rectangle below row 40 empties it, so the piece left is not drawn.
    const int32_t exclusion[4] = {40, 100, 40, 100};
    SetExclusion(exclusion);
    for (bool clipped : {false, true}) {
        r.clip = clipped ? DrawClip{0, 40, 176, 208} : DrawClip{};
        for (const char* settings : {"_set.bin", "rle.set"}) {
            CObjectSet& set = std::string(settings) == "rle.set" ? *rle_ : *png_;
            DrawSurface out(kW, kH, 16);
            UseSettings(settings);
            CGraphics g(&out.s);
            set.DrawSprite(g, 5, 40, 40, false);
            const InkBounds ink = FindInk(out, 0);
            if (clipped) {
                EXPECT_EQ(ink.count, 0) << settings;
            } else {
                EXPECT_EQ(ink.minX, 34) << settings;
                EXPECT_EQ(ink.maxY, 44) << settings;  // the left piece spans the whole height
                EXPECT_EQ(ink.maxX, 45) << settings;  // the piece above spans the whole width
            }
        }
    }
}

TEST_F(SpriteDrawingTest, RunLengthSpritesBlendOnlyWhileBlendingIsOn)
{
    LoadBoth(16);
    SetView();
    RenderState& r = Scene().render;
    r.commandWorld = true;
    const int16_t halves[6] = {64, 64, 64, 64, 64, 64};
    std::copy(std::begin(halves), std::end(halves), r.blendWeights);
    UseSettings("rle.set");
    auto draw = [&](bool blendOn, bool blended) {
        auto out = std::make_unique<DrawSurface>(kW, kH, 16);
        out->Fill(0x1234);
        CGraphics g(&out->s);
        r.blendOn = blendOn;
        rle_->DrawSprite(g, 0, 20, 20, blended);
        return out;
    };
    // Opcode 2 (blended) while blending is off draws plainly; opcode 1 while it is on blends.
    EXPECT_EQ(draw(false, true)->storage, draw(false, false)->storage);
    EXPECT_EQ(draw(true, false)->storage, draw(true, true)->storage);
    EXPECT_NE(draw(true, false)->storage, draw(false, false)->storage);
}

TEST_F(SpriteDrawingTest, TransformedSpritesOnlyFromImages)
{
    LoadBoth(16);
    SetView();
    for (const char* settings : {"_set.bin", "rle.set"}) {
        CObjectSet& set = std::string(settings) == "rle.set" ? *rle_ : *png_;
        UseSettings(settings);
        DrawSurface out(kW, kH, 16);
        CGraphics g(&out.s);
        g.SetClip(0, 0, kW, kH);
        set.DrawSpriteTransformed(g, 5, 80, 80, 450, 150, 150, 0, 0, false);
        EXPECT_EQ(FindInk(out, 0).count > 0, std::string(settings) == "_set.bin") << settings;
    }
}

TEST_F(SpriteDrawingTest, LightValuesOnlyOverTheFrame)
{
    LoadBoth(16);
    SetView();
    UseSettings("rle.set");
    RenderState& r = Scene().render;
    r.commandWorld = true;
    r.lightMap = static_cast<uint8_t*>(AllocZeroed(kW * kH));
    ASSERT_NE(r.lightMap, nullptr);
    r.frameWidth = kW;
    r.frameHeight = kH;
    r.lightValue = 7;
    auto lit = [&] {
        int n = 0;
        for (int i = 0; i < kW * kH; ++i)
            n += r.lightMap[i] == 7;
        return n;
    };
    // An image target (here a surface of the same size that is not the frame) gets no light.
    DrawSurface image(kW, kH, 16);
    CGraphics imageGraphics(&image.s);
    rle_->DrawSprite(imageGraphics, 5, 40, 40, false);
    EXPECT_EQ(lit(), 0);
    CGraphics frame(harness_->control->GetDisplay()->GetFrameSurface());
    rle_->DrawSprite(frame, 5, 40, 40, false);
    EXPECT_EQ(lit(), 78);  // every drawn pixel of the frame sprite, none of its holes
    EXPECT_EQ(r.lightMapInUse, 1);
}

// One frame of sprites and sprite-font text, the same on image and run-length devices.
TEST_F(SpriteDrawingTest, GoldenFrames)
{
    for (int depth : {16, 24}) {
        for (const char* device : {"_set.bin", "rle.set"}) {
            SetScreenColorDepth(depth);
            ASSERT_TRUE(LoadModuleSet(device));
            CObjectSet& set = Scene().moduleObjectSet;
            RenderState& r = Scene().render;
            DrawSurface out(kW, kH, depth == 24 ? 24 : 16);
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x)
                    out.Set(x, y, PackScreenRgb(40 + x / 4, 60 + y / 8, 110));
            CGraphics g(&out.s);
            struct Shot {
                int32_t sprite, x, y;
                bool world;
                bool blendOn;
            };
            const Shot shots[] = {
                {0, 10, 10, false, false},  {1, 30, 20, false, false},  {2, 45, 20, false, false},
                {3, 60, 20, false, false},  {4, 75, 20, false, false},  {5, 100, 15, false, false},
                {5, 2, 60, false, false},   {5, 147, 60, false, false}, {1, 70, 4, false, false},
                {0, 5, 5, true, false},     {5, 170, 200, true, false}, {1, 40, 60, true, false},
                {5, 60, 100, false, false}, {5, 80, 104, false, false}, {0, 100, 96, false, false},
                {5, 120, 60, false, true},  {1, 130, 70, true, true},   {0, 140, 175, false, false},
            };
            const int32_t exclusion[4] = {64, 90, 98, 110};
            for (const Shot& s : shots) {
                r.commandWorld = s.world;
                r.blendOn = s.blendOn;
                const int16_t weights[6] = {80, 48, 64, 64, 100, 40};
                std::copy(std::begin(weights), std::end(weights), r.blendWeights);
                const bool inBand = s.y >= 100 && s.y < 110;
                r.exclusion = inBand ? DrawClip{exclusion[0], exclusion[2], exclusion[1], exclusion[3]} : DrawClip{};
                set.DrawSprite(g, s.sprite, s.x, s.y, s.blendOn);
            }
            r.blendOn = false;
            r.commandWorld = false;
            CFont* font = Scene().text.fonts.Get(0);
            ASSERT_NE(font, nullptr);
            Scene().text.scriptLetterSpacing = 2;
            font->DrawText(g, "HI AB0!j BIH", -1, 20, 150, false);
            Scene().text.scriptLetterSpacing = 0;
            font->DrawText(g, "0I0I", -1, 20, 170, true);
            r.commandWorld = true;
            font->DrawText(g, "AHA", -1, 120, 196, false);
            const std::string golden = "scene/sprites_" + std::to_string(depth) + ".png";
            EXPECT_EQ(golden::CompareWithGolden(out.s, golden), "") << device;
        }
    }
}

// A view framed by borders (left 10, top 20, right 30, bottom 5): 136 x 183 at (10, 20) on the
// 176 x 208 frame, drawn in a lighter shade. Sprites and text are cut at the view's right and
// bottom edges, not the frame's; a first glyph whose left edge is 1 ('!', anchor -1) starts
// exactly at its x.
TEST_F(SpriteDrawingTest, GoldenBorderedView)
{
    for (int depth : {16, 24}) {
        for (const char* device : {"_set.bin", "rle.set"}) {
            SetScreenColorDepth(depth);
            ASSERT_TRUE(LoadModuleSet(device));
            CObjectSet& set = Scene().moduleObjectSet;
            LevelState& level = Scene().map;
            level.borders.left = 10;
            level.borders.top = 20;
            level.borders.right = 30;
            level.borders.bottom = 5;
            level.viewWidth = kW - 40;
            level.viewHeight = kH - 25;
            RenderState& r = Scene().render;
            r.viewWidth = kW;  // the screen size, which does not bound sprites
            r.viewHeight = kH;
            r.commandWorld = false;
            r.blendOn = false;
            r.exclusion = DrawClip{};
            DrawSurface out(kW, kH, depth == 24 ? 24 : 16);
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x) {
                    const bool inView = x >= 10 && x < kW - 30 && y >= 20 && y < kH - 5;
                    out.Set(x, y, inView ? PackScreenRgb(70, 90, 140) : PackScreenRgb(30, 40, 60));
                }
            CGraphics g(&out.s);
            // Sprite 5, a 12 x 9 frame anchored (6, 4): across the right edge, the bottom edge,
            // and the corner; then one wholly inside for comparison.
            const int32_t shots[][2] = {{133, 60}, {60, 181}, {133, 181}, {100, 60}};
            for (const auto& s : shots)
                set.DrawSprite(g, 5, s[0], s[1], false);
            CFont* font = Scene().text.fonts.Get(0);
            ASSERT_NE(font, nullptr);
            font->DrawText(g, "HIBAH", -1, 118, 100, false);  // across the right edge
            font->DrawText(g, "AHA", -1, 30, 181, false);     // across the bottom edge
            font->DrawText(g, "!HI", -1, 20, 40, false);      // starts at view x 20
            font->DrawText(g, "!0I", -1, 20, 60, true);
            const std::string golden = "scene/sprites_bordered_" + std::to_string(depth) + ".png";
            EXPECT_EQ(golden::CompareWithGolden(out.s, golden), "") << device;
        }
    }
}

TEST_F(SpriteDrawingTest, FlipsMirrorInTheSameRectangle)
{
    LoadBoth(16);
    SetView();
    Scene().render.commandWorld = true;
    // Sprites 1, 2 and 3: one figure with flip 0, 1 and 2, anchored alike.
    for (const char* settings : {"_set.bin", "rle.set"}) {
        CObjectSet& set = std::string(settings) == "rle.set" ? *rle_ : *png_;
        UseSettings(settings);
        DrawSurface plain(kW, kH, 16), mirrored(kW, kH, 16), flipped(kW, kH, 16);
        CGraphics a(&plain.s), b(&mirrored.s), c(&flipped.s);
        set.DrawSprite(a, 1, 50, 50, false);
        set.DrawSprite(b, 2, 50, 50, false);
        set.DrawSprite(c, 3, 50, 50, false);
        const InkBounds box = FindInk(plain, 0);
        EXPECT_EQ(box.minX, 48) << settings;
        EXPECT_EQ(box.minY, 44) << settings;
        for (int32_t y = 44; y < 51; ++y) {
            for (int32_t x = 48; x < 53; ++x) {
                EXPECT_EQ(mirrored.Get(x, y), plain.Get(48 + 52 - x, y)) << settings << " " << x << "," << y;
                EXPECT_EQ(flipped.Get(x, y), plain.Get(x, 44 + 50 - y)) << settings << " " << x << "," << y;
            }
        }
    }
}

}  // namespace
