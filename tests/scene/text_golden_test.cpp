// Lines printed in a sprite font through the draw list, whole frames compared with golden
// pictures at both screen depths.
#include <gtest/gtest.h>

#include <string>

#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/draw_list.h"
#include "tests/support/golden_png.h"
#include "tests/support/scene_driver.h"

namespace {

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;

// Lines of the fixture's text.txt.
enum : int32_t { kABC, kTwoRows, kCodes, kRowHeight, kNumberPlace, kNineRows };

void Background(SceneContext& scene, CDrawList& list)
{
    scene.draw.color[0] = 20;
    scene.draw.color[1] = 30;
    scene.draw.color[2] = 60;
    list.RecordShape(0, drawop::kFillRect, 0, 0, kWidth, kHeight);
}

// A cross of guide lines through (x, y), so that the alignment shows against it.
void Cross(SceneContext& scene, CDrawList& list, int32_t x, int32_t y)
{
    scene.draw.color[0] = 90;
    scene.draw.color[1] = 90;
    scene.draw.color[2] = 90;
    list.RecordShape(0, drawop::kLine, x - 6, y, 12, 0);
    list.RecordShape(0, drawop::kLine, x, y - 6, 0, 12);
}

class TextGolden : public ::testing::TestWithParam<int32_t> {
protected:
    void Run(const char* name, const std::function<void(SceneContext&, CDrawList&)>& record,
             const FrameRect& bounds = {0, 0, kWidth, kHeight})
    {
        const int32_t depth = GetParam();
        testsupport::SceneDriver driver(kWidth, kHeight, depth, "text_golden");
        ASSERT_TRUE(driver.Start());
        EngineContext& context = driver.Context();
        ASSERT_TRUE(context.moduleObjectSet.LoadByName("font", false));
        ASSERT_TRUE(context.textTable.Load(""));
        driver.record = [&, record, bounds](SceneContext& scene, CDrawList& list) {
            scene.render.fullRect = bounds;
            scene.text.currentFont = 0;
            record(scene, list);
        };
        driver.Frame();
        driver.Frame();
        const std::string golden = "scene/text_" + std::string(name) + "_" + std::to_string(depth) + ".png";
        EXPECT_EQ(golden::CompareWithGolden(driver.FrameSurface(), golden), "");
    }
};

TEST_P(TextGolden, Lines)
{
    Run("lines", [](SceneContext& scene, CDrawList& list) {
        Background(scene, list);
        // The three alignments each way around nine points.
        for (int32_t v = 0; v < 3; ++v) {
            for (int32_t h = 0; h < 3; ++h) {
                const int32_t x = 30 + 55 * h;
                const int32_t y = 16 + 22 * v;
                Cross(scene, list, x, y);
                list.RecordText(0, drawop::kText, x, y, h, v, kABC, 0);
            }
        }
        list.RecordText(0, drawop::kText, 30, 90, 1, 0, kTwoRows, 0);
        list.RecordText(0, drawop::kText, 80, 90, 0, 0, kCodes, 0);
        list.RecordText(0, drawop::kText, 140, 90, 0, 0, kRowHeight, 0);
        list.RecordText(0, drawop::kTextNumber, 10, 140, 0, 0, kNumberPlace, 1234);
        list.RecordText(0, drawop::kText, 10, 160, 0, 0, kNumberPlace, 0);
        list.RecordText(0, drawop::kNumber, 170, 140, 2, 0, 0x15, 7);
        list.RecordText(0, drawop::kNumber, 170, 160, 2, 0, 0x03, 42);
    });
}

TEST_P(TextGolden, RowsCutByTheBounds)
{
    // Only rows from 80 down to 120 show. The player places commands from the bounds' top: the
    // first line starts at 50, its rows 1-3 are skipped unmeasured; the second starts at 100
    // and stops after its row 4, which the bounds cut.
    Run("bounds", [](SceneContext& scene, CDrawList& list) {
        Background(scene, list);
        list.RecordText(0, drawop::kText, 20, 50 - 80, 0, 0, kNineRows, 0);
        list.RecordText(0, drawop::kText, 90, 100 - 80, 0, 0, kNineRows, 0);
    }, {0, 80, kWidth, 40});
}

INSTANTIATE_TEST_SUITE_P(Depths, TextGolden, ::testing::Values(16, 24),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "Depth" + std::to_string(info.param);
                         });

}  // namespace
