// Whole frames of recorded lists, played by the level draw and presented, compared with golden
// pictures at both screen depths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/draw_list.h"
#include "tests/support/golden_png.h"
#include "tests/support/scene_driver.h"

namespace {

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;

// The shape calls on the list take no colour, so this must run before the Record calls it is meant
// for, and it holds until the next SetColor. Components are cut to a byte, so they must stay
// within 0 to 255.
void SetColor(SceneContext& scene, int r, int g, int b)
{
    scene.draw.color[0] = static_cast<uint8_t>(r);
    scene.draw.color[1] = static_cast<uint8_t>(g);
    scene.draw.color[2] = static_cast<uint8_t>(b);
}

// Every frame starts from a dark background, so that nothing of an earlier frame shows.
void Background(SceneContext& scene, CDrawList& list)
{
    // The dark blue stays the current colour afterwards, so a case that goes on to draw shapes
    // sets its own colour first.
    SetColor(scene, 20, 30, 60);
    list.RecordShape(0, drawop::kFillRect, 0, 0, kWidth, kHeight);
}

// A 40 x 30 picture in slot i: four coloured quarters and a white frame.
void MakeImage(testsupport::SceneDriver& driver, size_t slot)
{
    ImageSlots& slots = driver.Context().imageSlots;
    // Slots count from zero, so slot 1 needs room for two.
    slots.Grow(static_cast<int32_t>(slot) + 1);
    auto image = std::make_unique<CImage>(&driver.Control(), 16);
    // A failed ASSERT here returns only from this helper. The test that called it carries on with
    // the slot not filled.
    ASSERT_TRUE(image->CreateForScreen(40, 30, false));
    CGraphics g(image.get());
    g.SetColor(230, 40, 40);
    g.FillRect(0, 0, 20, 15);
    g.SetColor(40, 200, 60);
    g.FillRect(20, 0, 20, 15);
    g.SetColor(50, 90, 230);
    g.FillRect(0, 15, 20, 15);
    g.SetColor(240, 200, 40);
    g.FillRect(20, 15, 20, 15);
    g.SetColor(255, 255, 255);
    g.DrawRect(0, 0, 40, 30);
    // The slots take over the image. The CGraphics above still points at it, but nothing is drawn
    // through it after this.
    slots.Put(static_cast<int32_t>(slot), std::move(image));
}

// Every shape at one vertical offset.
void Shapes(SceneContext& scene, CDrawList& list, int32_t y)
{
    // The cells are 30 x 20 on a grid of 34 by 24 pixels, with columns at x 4, 38, 72, 106 and
    // 140, so neighbours stay 4 pixels apart. The whole group is 64 pixels high: at y 4 it ends at
    // 68, which leaves the group at y 84 clear of it.
    SetColor(scene, 250, 80, 80);
    list.RecordShape(0, drawop::kRect, 4, y, 30, 20);
    list.RecordShape(0, drawop::kFillRect, 38, y, 30, 20);
    SetColor(scene, 80, 250, 120);
    list.RecordShape(0, drawop::kEllipse, 72, y, 30, 20);
    list.RecordShape(0, drawop::kFillEllipse, 106, y, 30, 20);
    SetColor(scene, 120, 140, 255);
    list.RecordArc(0, drawop::kArc, 140, y, 30, 20, 30, 270);
    list.RecordArc(0, drawop::kFillArc, 4, y + 24, 30, 20, -45, 90);
    SetColor(scene, 255, 220, 60);
    list.RecordRoundRect(0, drawop::kRoundRect, 38, y + 24, 30, 20, 10, 10);
    list.RecordRoundRect(0, drawop::kFillRoundRect, 72, y + 24, 30, 20, 10, 10);
    SetColor(scene, 255, 255, 255);
    list.RecordShape(0, drawop::kLine, 106, y + 24, 30, 19);
    SetColor(scene, 255, 0, 0);
    list.RecordGradient(0, 140, y + 24, 30, 20, 0, 0, 255);
    SetColor(scene, 255, 255, 255);
    // The strip is 166 wide, from x 4 to 170, and so spans all five columns.
    list.RecordFade(0, 4, y + 48, 166, 16, 100, 0);
}

// One golden picture per case and depth. The name becomes part of the picture's file name, so
// renaming a case points it at another file.
struct GoldenCase {
    const char* name;
    // Before the first frame: images, light map, flags.
    std::function<void(testsupport::SceneDriver&)> setUp;
    // Handed to the driver for both frames, so it has to record a complete frame on its own each
    // time.
    std::function<void(SceneContext&, CDrawList&)> record;
};

// Built on the first call and then shared by both depths. The cases keep no state of their own:
// whatever setUp makes goes into the driver it is given.
const std::vector<GoldenCase>& Cases()
{
    static const std::vector<GoldenCase> cases = {
        {"shapes", nullptr,
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             Shapes(scene, list, 4);
             // The same shapes are recorded before and after this command, so one picture holds
             // both groups for comparison.
             list.RecordColorTransform(50, 50);
             Shapes(scene, list, 84);
         }},
        {"light",
         [](testsupport::SceneDriver& driver) {
             RenderState& render = driver.Context().render;
             // One byte of light per frame pixel: 176 * 208 = 36608.
             const auto size = static_cast<uint32_t>(render.frameWidth * render.frameHeight);
             render.lightMap = static_cast<uint8_t*>(AllocZeroed(size));
             // Leaves only this lambda on failure, before memset could write through a null
             // pointer.
             ASSERT_NE(render.lightMap, nullptr);
             std::memset(render.lightMap, 128, size);
             render.lightLevel = 128;
         },
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             SetColor(scene, 240, 240, 240);
             list.RecordShape(0, drawop::kFillRect, 10, 10, 156, 40);
             list.RecordAlpha(64);
             list.RecordShape(0, drawop::kFillRect, 10, 60, 156, 40);
             list.RecordAlpha(200);
             list.RecordShape(0, drawop::kRect, 10, 110, 156, 40);
             list.RecordArc(0, drawop::kFillArc, 60, 150, 50, 50, 0, 300);
             list.RecordAlpha(-1);
             list.RecordShape(0, drawop::kFillRect, 70, 120, 30, 20);
         }},
        {"exclusion", [](testsupport::SceneDriver& driver) { MakeImage(driver, 1); },
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             // Covers 60 to 100 both ways and comes after the background, which is therefore
             // already painted inside it. Of the 40 x 30 images, the one at (40, 50) overlaps it
             // by 20 x 20 pixels, the one at (90, 90) by 10 x 10, and the one at (120, 10) not at
             // all.
             list.RecordShape(0, drawop::kExclusion, 60, 60, 40, 40);
             list.RecordImage(0, 1, 40, 50);
             list.RecordImage(0, 1, 90, 90);
             list.RecordImage(0, 1, 120, 10);
         }},
        {"exclusion_suspended",
         [](testsupport::SceneDriver& driver) {
             MakeImage(driver, 1);
             // The commands are the same as in the case before, so only this flag can make the two
             // pictures differ.
             driver.Context().render.exclusionSuspended = true;
         },
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             list.RecordShape(0, drawop::kExclusion, 60, 60, 40, 40);
             list.RecordImage(0, 1, 40, 50);
             list.RecordImage(0, 1, 90, 90);
             list.RecordImage(0, 1, 120, 10);
         }},
        {"clip_save", nullptr,
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             list.RecordShape(0, drawop::kClip, 20, 20, 100, 100);
             list.RecordClipSave(1);
             // The clip of 20 to 120 both ways meets 60 to 160 by 0 to 60, which leaves x 60 to
             // 120 and y 20 to 60 for the fill of the whole frame.
             list.RecordShape(0, drawop::kIntersectClip, 60, 0, 100, 60);
             SetColor(scene, 250, 120, 0);
             list.RecordShape(0, drawop::kFillRect, 0, 0, kWidth, kHeight);
             list.RecordClipSave(0);
             SetColor(scene, 0, 160, 250);
             list.RecordShape(0, drawop::kFillEllipse, 0, 60, 120, 120);
             list.RecordShape(0, drawop::kClip, 0, 0, 0, 0);
             SetColor(scene, 255, 255, 255);
             // The last two numbers are offsets: from (0, 207) the line runs to (175, 0), corner
             // to corner.
             list.RecordShape(0, drawop::kLine, 0, 207, 175, -207);
         }},
        {"image_target", [](testsupport::SceneDriver& driver) { MakeImage(driver, 0); },
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             list.RecordTarget(0);
             SetColor(scene, 255, 0, 255);
             // Far larger than the 40 x 30 target, so the fill also tests that drawing is cut at
             // the image's edges.
             list.RecordShape(0, drawop::kFillRect, 0, 0, kWidth, kHeight);
             list.RecordTarget(-1);
             list.RecordImage(0, 0, 10, 10);
         }},
        {"target_left_open", [](testsupport::SceneDriver& driver) { MakeImage(driver, 0); },
         [](SceneContext& scene, CDrawList& list) {
             Background(scene, list);
             list.RecordImage(0, 0, 10, 10);
             // No RecordTarget(-1) follows. The next frame's background must still land in the
             // frame, and its image shows the 20 x 20 patch painted here, since the slot keeps its
             // pixels between frames.
             list.RecordTarget(0);
             SetColor(scene, 255, 0, 255);
             list.RecordShape(0, drawop::kFillRect, 0, 0, 20, 20);
         }},
    };
    return cases;
}

class DrawListGolden : public ::testing::TestWithParam<int32_t> {};

TEST_P(DrawListGolden, Frames)
{
    const int32_t depth = GetParam();
    for (const GoldenCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new driver for each case keeps images, light maps and flags from reaching the next
        // one.
        testsupport::SceneDriver driver(kWidth, kHeight, depth);
        ASSERT_TRUE(driver.Start());
        // Runs after Start, as the light case reads the frame size. An empty std::function would
        // throw if called.
        if (c.setUp)
            c.setUp(driver);
        driver.record = c.record;
        // The second frame shows that nothing of the first carries over wrongly.
        driver.Frame();
        driver.Frame();
        const std::string golden =
            "scene/draw_list_" + std::string(c.name) + "_" + std::to_string(depth) + ".png";
        // An empty string means a match. EXPECT lets the remaining cases run after a mismatch.
        EXPECT_EQ(golden::CompareWithGolden(driver.FrameSurface(), golden), "");
    }
}

// The layered camera plays the list twice: commands without the world flag, then those with it;
// transformed images in both passes.
TEST_P(DrawListGolden, PassFilters)
{
    const int32_t depth = GetParam();
    testsupport::SceneDriver driver(kWidth, kHeight, depth);
    ASSERT_TRUE(driver.Start());
    MakeImage(driver, 0);
    driver.record = [](SceneContext& scene, CDrawList& list) {
        // Recorded with flag 0, so just one of the two passes paints it; the other shows its
        // commands on black.
        Background(scene, list);
        list.RecordImage(1, 0, 10, 10);
        list.RecordImage(0, 0, 60, 10);
        // The final 20, 15 is the middle of the 40 x 30 picture; the other transformed image uses
        // its corner, 0, 0.
        list.RecordImageTransformed(1, 0, 40, 100, 450, 150, 100, 20, 15);
        list.RecordImageTransformed(0, 0, 120, 100, -300, -100, 80, 0, 0);
        SetColor(scene, 255, 255, 255);
        list.RecordShape(1, drawop::kFillRect, 10, 160, 60, 20);
        list.RecordShape(0, drawop::kFillRect, 100, 160, 60, 20);
    };
    // Fills the list once. The loop below replays those same commands without recording again.
    driver.Frame();
    EngineContext& context = driver.Context();
    // The test clears and draws into the very surface that the comparison reads, hence the cast.
    Surface& frame = const_cast<Surface&>(driver.FrameSurface());
    CGraphics graphics(&frame);
    for (const int32_t pass : {1, 2}) {
        SCOPED_TRACE(pass);
        // Without this, the second picture would still hold what the first pass drew. Pitch times
        // height covers whole rows, padding included.
        std::memset(frame.pixels, 0, static_cast<size_t>(frame.pitch) * frame.height);
        context.render.passFilter = pass;
        context.drawList.Play(&graphics, &context.moduleObjectSet);
        const std::string golden = "scene/draw_list_pass" + std::to_string(pass) + "_" +
                                   std::to_string(depth) + ".png";
        EXPECT_EQ(golden::CompareWithGolden(driver.FrameSurface(), golden), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, DrawListGolden, ::testing::Values(16, 24),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             // Gives the suffixes Depth16 and Depth24; gtest accepts only letters,
                             // digits and underscores here.
                             return "Depth" + std::to_string(info.param);
                         });

}  // namespace
