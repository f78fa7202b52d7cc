// Whole frames drawn by the drawing natives: the natives record through a machine on the
// drawing fixture, the engine plays the list over the fixture's level, and the frame is compared
// with a golden picture at both screen depths.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/draw_list.h"
#include "tests/support/golden_png.h"
#include "tests/support/scene_driver.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"
#include "vm/machine_engine.h"

namespace {

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;

// Native calls on one thread of a machine attached to the driver's engine.
struct Natives {
    CClassVM& vm;
    CVMThread& thread;

    void operator()(int32_t id, std::initializer_list<int32_t> args)
    {
        for (int32_t a : args)
            thread.Push(a);
        thread.CallNative(id);
        EXPECT_EQ(thread.sp, 0) << "native " << id;
        thread.sp = 0;
    }
    int32_t Thing() { return vm.NewObject(1); }
    int32_t String(const char* text)
    {
        const int32_t o = Thing();
        const int32_t line = thread.AllocTextLine();
        vm.SetTextLine(line, CString8(text));
        vm.SetWellKnownField(o, 14, line);
        return o;
    }
    int32_t Image(const char* file)
    {
        const int32_t o = Thing();
        (*this)(200, {o, 1});
        if (file) {
            thread.Push(o);
            thread.Push(String(file));
            thread.CallNative(201);
            thread.sp = 0;
        }
        return o;
    }
};

class DrawGolden : public ::testing::TestWithParam<int32_t> {
protected:
    // setup runs once after the start, frame in every frame; the second frame is compared.
    void Run(const char* name, const std::function<void(Natives&)>& setup,
             const std::function<void(Natives&, SceneContext&)>& frame)
    {
        const int32_t depth = GetParam();
        testsupport::SceneDriver driver(kWidth, kHeight, depth, "vm_draw");
        ASSERT_TRUE(driver.Start());
        EngineContext& context = driver.Context();
        context.conventions = kMachineConventions;
        ASSERT_TRUE(context.moduleObjectSet.LoadByName("spr", false));
        ASSERT_TRUE(context.textTable.Load(""));
        ASSERT_TRUE(driver.UseLevel("lvl"));
        driver.SetCameraMode(1);
        driver.SetCamera(150, 180);
        // The engine's machine, which loaded the fixture's class file at the start; the driver's
        // level tick stands in for its tick.
        CClassVM& vm = *driver.Control().GetMachine();
        ASSERT_TRUE(vm.HasRuntime());
        CVMThread thread(vm, 0, 0, 0, 256);
        Natives call{vm, thread};
        setup(call);
        driver.record = [&](SceneContext& scene, CDrawList&) { frame(call, scene); };
        driver.Frame();
        driver.Frame();
        const std::string golden = "vm/draw_" + std::string(name) + "_" + std::to_string(depth) + ".png";
        EXPECT_EQ(golden::CompareWithGolden(driver.FrameSurface(), golden), "");
    }
};

// Sprite 192 and on: the shape sheet; 33 the font's A.
TEST_P(DrawGolden, Sprites)
{
    int32_t layers = 0;
    Run("sprites",
        [&](Natives& n) {
            layers = n.Thing();
            n(155, {layers, 192, 4, -1});
        },
        [&](Natives& n, SceneContext& scene) {
            n(136, {0});
            n(112, {192, 20, 20});
            n(111, {layers, 40, 20});
            n(146, {195, 90, 24, 450, 200, 200, 0, 0});
            n(146, {33, 130, 24, 900, 300, 300, 1, 2});
            n(146, {34, 160, 24, 0, -200, 200, 1, 2});
            // World coordinates: 20 and 60 pixels into the view, wherever the camera is.
            const int32_t cx = scene.map.cameraX;
            const int32_t cy = scene.map.cameraY;
            n(136, {1});
            n(111, {layers, cx + 20, cy + 60});
            n(145, {layers, cx + 60, cy + 60, 1800, 150, -150, 2, 2});
            n(146, {193, cx + 100, cy + 60, 3300, 400, 100, 1, 3});
            n(136, {0});
        });
}

TEST_P(DrawGolden, Shapes)
{
    Run("shapes", [](Natives&) {},
        [](Natives& n, SceneContext&) {
            n(102, {240, 240, 240});
            n(105, {4, 4, 40, 24});
            n(102, {220, 40, 40});
            n(106, {50, 4, 40, 24});
            n(102, {40, 200, 60});
            n(107, {96, 4, 30, 24});
            n(107, {160, 4, -30, 24});
            n(102, {250, 220, 30});
            n(142, {4, 34, 40, 24});
            n(143, {50, 34, 41, 25});
            n(102, {20, 20, 120});
            n(137, {96, 34, 70, 30, 250, 250, 250});
            n(102, {0, 0, 0});
            n(138, {4, 70, 80, 40, 100, 10});
            // A clip, a rectangle through it, and no clip again.
            n(104, {100, 80, 30, 20});
            n(102, {60, 220, 220});
            n(106, {90, 70, 60, 60});
            n(104, {0, 0, 0, 0});
            // Sprites leave the exclusion rectangle out.
            n(108, {20, 130, 20, 30});
            for (int32_t x = 4; x < 60; x += 6)
                n(112, {192, x, 140});
            // The background shows again through a region.
            n(102, {90, 90, 90});
            n(106, {80, 130, 90, 70});
            n(121, {100, 150, 40, 30});
        });
}

TEST_P(DrawGolden, Text)
{
    int32_t font = 0;
    int32_t string = 0;
    Run("text",
        [&](Natives& n) {
            font = n.Thing();
            n.vm.SetWellKnownField(font, 19, 0);
            n.vm.SetWellKnownField(font, 22, 0);
            n(151, {font, 1});
            string = n.String("SOS:12");
        },
        [&](Natives& n, SceneContext&) {
            n(102, {20, 30, 60});
            n(106, {0, 0, kWidth, kHeight});
            n.vm.SetWellKnownField(font, 20, 1);
            n(120, {font});
            for (int32_t v = 0; v < 3; ++v) {
                for (int32_t h = 0; h < 3; ++h) {
                    const int32_t x = 30 + 55 * h;
                    const int32_t y = 16 + 22 * v;
                    n(102, {90, 90, 90});
                    n(107, {x - 6, y, 12, 0});
                    n(107, {x, y - 6, 0, 12});
                    n(115, {2, x, y, h, v});
                }
            }
            n(119, {42, 5, 1, 10, 90, 0, 0});
            n(119, {42, 5, 0, 10, 100, 0, 0});
            n(118, {-307, 166, 90, 2, 0});
            n(114, {string, 88, 110, 1, 0});
            n(116, {string, 9, 10, 122, 0, 0});
            n(117, {4, 77, 10, 134, 0, 0});
            // Spacing changed in mid-frame: the text above changes with it.
            n.vm.SetWellKnownField(font, 20, 3);
            n(120, {font});
            n(115, {3, 10, 150, 0, 0});
        });
}

TEST_P(DrawGolden, Images)
{
    int32_t picture = 0;
    int32_t canvas = 0;
    Run("images",
        [&](Natives& n) {
            picture = n.Image("pic.png");
            canvas = n.Image(nullptr);
            n(204, {canvas, 40, 30});
        },
        [&](Natives& n, SceneContext&) {
            n(109, {picture, 4, 4, 0, 0});
            n(109, {picture, 80, 24, 1, 2});
            n(110, {picture, 100, 4, 8, 5, 12, 10, 0, 0});
            n(144, {picture, 140, 40, 300, 150, 150, 15, 10});
            n(144, {picture, 40, 80, 1800, -100, 200, 0, 0});
            // Into the blank image, then the image onto the screen, twice.
            n(150, {canvas});
            n(102, {30, 30, 160});
            n(106, {0, 0, 40, 30});
            n(102, {250, 250, 250});
            n(105, {2, 2, 36, 26});
            n(112, {192, 10, 10});
            n(150, {0});
            n(109, {canvas, 20, 120, 0, 0});
            n(144, {canvas, 120, 150, 450, 100, 100, 20, 15});
        });
}

// Mended: a transition of duration 0 ends in its first frame.
TEST(DrawFrames, TransitionOfDurationZeroEndsAtOnce)
{
    testsupport::SceneDriver driver(kWidth, kHeight, 16, "vm_draw");
    ASSERT_TRUE(driver.Start());
    EngineContext& context = driver.Context();
    CClassVM& vm = *driver.Control().GetMachine();
    ASSERT_TRUE(vm.HasRuntime());
    CVMThread thread(vm, 0, 0, 0, 64);
    Natives n{vm, thread};
    int32_t frame = 0;
    driver.record = [&](SceneContext&, CDrawList&) {
        ++frame;
        n(102, {frame * 60, 0, 0});
        n(106, {0, 0, kWidth, kHeight});
        if (frame == 1)
            n(500, {});
        if (frame == 2 && vm.GetEngineField(77) == 1)
            n(501, {0, 0});
    };
    driver.Frame();
    EXPECT_EQ(vm.GetEngineField(77), 1) << "the first screen is captured";
    driver.Frame();
    EXPECT_TRUE(context.render.transitionActive);
    EXPECT_TRUE(context.render.transitionToReady);
    driver.Frame();
    EXPECT_FALSE(context.render.transitionActive);
    EXPECT_EQ(context.render.transitionFrom, nullptr);
    EXPECT_EQ(vm.GetEngineField(77), 0);
    EXPECT_EQ(frame, 2) << "the transition frame runs no script";
    driver.Frame();
    EXPECT_EQ(frame, 3);
}

INSTANTIATE_TEST_SUITE_P(Depths, DrawGolden, ::testing::Values(16, 24),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "depth" + std::to_string(info.param);
                         });

}  // namespace
