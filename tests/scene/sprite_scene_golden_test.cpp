// Sprites through the draw list: opcodes 1, 2 and 30 recorded, played by the level draw and
// presented, compared with golden frames at both depths; a run-length device draws the same
// frame from its .rls keywords (it draws no transformed sprites).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/surface.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/draw_list.h"
#include "scene/sprites/object_set.h"
#include "tests/support/golden_png.h"
#include "tests/support/scene_driver.h"

namespace {

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;

void Record(SceneContext& scene, CDrawList& list, bool transformed)
{
    scene.draw.color[0] = 30;
    scene.draw.color[1] = 50;
    scene.draw.color[2] = 70;
    list.RecordShape(0, drawop::kFillRect, 0, 0, kWidth, kHeight);
    // Every flip, partly outside the frame, for view and world commands.
    for (int32_t s = 0; s < 6; ++s) {
        list.RecordSprite(0, s, 12 + s * 26, 14);
        list.RecordSprite(1, s, 12 + s * 26, 34);
    }
    list.RecordSprite(0, 5, 2, 60);
    list.RecordSprite(1, 5, 172, 60);
    list.RecordSprite(0, 1, 90, 210);
    // Around the exclusion rectangle.
    list.RecordShape(0, drawop::kExclusion, 60, 80, 50, 30);
    for (int32_t s = 0; s < 6; ++s)
        list.RecordSprite(0, 5, 50 + s * 13, 78 + (s % 3) * 12);
    list.RecordShape(0, drawop::kExclusion, 0, 0, 0, 0);
    // Blended: opcode 2 always asks for it; opcode 1 blends once the transform is on.
    list.RecordSpriteBlended(0, 5, 30, 140);
    list.RecordColorTransform(50, 50);
    list.RecordSprite(0, 5, 60, 140);
    list.RecordSpriteBlended(1, 0, 90, 140);
    list.RecordColorTransform(100, 0);
    if (transformed) {
        list.RecordSpriteTransformed(0, 5, 130, 170, 450, 150, 150, 0, 0);
        list.RecordSpriteTransformed(1, 1, 40, 180, 900, 100, 200, 2, 0);
    }
}

std::vector<uint8_t> Pixels(const Surface& s)
{
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < s.height; ++y)
        out.insert(out.end(), s.pixels + static_cast<ptrdiff_t>(y) * s.pitch,
                   s.pixels + static_cast<ptrdiff_t>(y) * s.pitch + s.width * s.bitsPerPixel / 8);
    return out;
}

std::vector<uint8_t> Play(int32_t depth, bool rle, bool transformed, std::string* goldenResult)
{
    testsupport::SceneDriver driver(kWidth, kHeight, depth, "sprite_sets");
    EXPECT_TRUE(driver.Start());
    CEngineControl& control = driver.Control();
    if (rle) {
        EXPECT_TRUE(control.LoadSettings(control.MakePath("rle.set")));
    }
    EXPECT_TRUE(driver.Context().moduleObjectSet.LoadByName(rle ? "rle" : "png", false));
    driver.record = [transformed](SceneContext& scene, CDrawList& list) { Record(scene, list, transformed); };
    driver.Frame();
    driver.Frame();
    if (goldenResult != nullptr)
        *goldenResult = golden::CompareWithGolden(
            driver.FrameSurface(), "scene/sprite_scene_" + std::to_string(depth) + ".png");
    return Pixels(driver.FrameSurface());
}

class SpriteSceneGolden : public ::testing::TestWithParam<int32_t> {};

TEST_P(SpriteSceneGolden, Frames)
{
    const int32_t depth = GetParam();
    std::string result;
    Play(depth, false, true, &result);
    EXPECT_EQ(result, "");
    EXPECT_EQ(Play(depth, true, false, nullptr), Play(depth, false, false, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Depths, SpriteSceneGolden, ::testing::Values(16, 24));

}  // namespace
