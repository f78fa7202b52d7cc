// Camera and view-border commands of object 0 on a 100 x 100 map of 16-pixel tiles: which camera
// values each command writes, and that each reads exactly its operands.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene/level_geometry.h"
#include "tests/script/script_harness.h"

namespace {

// Prefix byte: the byte after it picks the command from a second code set. A first 0x3F followed
// by another 0x3F is therefore camera_target, not two prefixes.
constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t Y = 0x11;  // yield

// Builds one scene for each case, so no camera value or redraw flag carries over from an earlier
// command.
struct CameraRig {
    // An 8 x 8 frame keeps the smallest centre at 4 pixels, so sub-tile targets stay unclamped.
    explicit CameraRig(int32_t frameWidth = 8, int32_t frameHeight = 8)
    {
        // The marker that Run appends writes g5, so the script needs at least six globals before
        // any code runs.
        h.SetGlobals(52);
        SceneContext& s = h.scene();
        s.render.frameWidth = s.render.areaWidth = frameWidth;
        s.render.frameHeight = s.render.areaHeight = frameHeight;
        s.levelFlags.noMap = true;
        LevelState& level = s.map;
        level.tileWidth = level.tileHeight = 16;
        level.mapWidth = level.mapHeight = 100;
        // Comes last because it derives the smallest and largest centres from the tile and map
        // sizes set just above.
        ComputeViewLimits(level, frameWidth, frameHeight, false);
    }

    // Runs the command followed by set_byte g5, 7 and a yield.
    void Run(std::vector<uint8_t> code)
    {
        // The marker proves the operand count. A command that read one byte too few or too many
        // would leave the decoder out of step here, and g5 would not become 7.
        for (uint8_t b : {uint8_t{0x00}, uint8_t{5}, uint8_t{7}, Y})
            code.push_back(b);
        h.Load(code);
        h.Object(0).Run(0);
    }

    LevelState& level() { return h.scene().map; }

    ScriptHarness h;
};

TEST(ScriptCameraCommands, TargetsAndJumps)
{
    // Centres and targets are kept in 1/128 pixel, so the smallest centre is 4 * 128 = 512.
    constexpr int32_t kMin = 4 * 128;              // half of the 8-pixel view
    // 100 tiles of 16 pixels make 1600, which gives 204800 - 512 = 204288.
    constexpr int32_t kMax = 1600 * 128 - 4 * 128;  // map width less half the view
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int32_t targetX, targetY;
        bool jumps;  // centre placed at the target, background redrawn
    } cases[] = {
        // o16 x = 2000, y = 40: beyond the right edge, clamped to the largest centre.
        {"camera_target", {kEsc, 0x3F, 0xD0, 0x07, 40, 0}, kMax, 40 * 128, false},
        {"camera_target negative", {kEsc, 0x3F, 0xFF, 0xFF, 0, 0}, kMin, kMin, false},
        {"camera_target_cell", {kEsc, 0x40, 3, 2}, 48 * 128, 32 * 128, false},
        {"camera_jump_cell (0, 0)", {kEsc, 0x3E, 0, 0}, kMin, kMin, true},
        {"camera_jump_cell", {kEsc, 0x3E, 5, 1}, 80 * 128, 16 * 128, true},
        // 1/64 of a tile: 32 on 16-pixel tiles is 8 pixels.
        {"camera_jump_grid (32, 0)", {kEsc, 0xB2, 32, 0}, 8 * 128, kMin, true},
        {"camera_jump_grid (64, 96)", {kEsc, 0xB2, 64, 96}, 16 * 128, 24 * 128, true},
    };
    for (const auto& c : cases) {
        CameraRig rig;
        // A start of 12800 differs from every target in the table, so a centre that moved by
        // mistake, or failed to jump, is noticed.
        rig.level().centreX = rig.level().centreY = 100 * 128;
        rig.Run(c.code);
        const LevelState& level = rig.level();
        EXPECT_EQ(rig.h.script().globals.At(5), 7) << c.what;
        EXPECT_EQ(level.targetX, c.targetX) << c.what;
        EXPECT_EQ(level.targetY, c.targetY) << c.what;
        EXPECT_TRUE(rig.h.scene().run.levelDrawable) << c.what;
        EXPECT_EQ(rig.h.scene().background.forceRedraw, c.jumps) << c.what;
        const int32_t centreX = c.jumps ? c.targetX : 100 * 128;
        const int32_t centreY = c.jumps ? c.targetY : 100 * 128;
        EXPECT_EQ(level.centreX, centreX) << c.what;
        EXPECT_EQ(level.centreY, centreY) << c.what;
        if (c.jumps) {
            // The camera is the view's top-left corner in whole pixels. For cell (5, 1) x is
            // (10240 - 512) >> 7 = 76, which is the centre at 80 less half the view.
            EXPECT_EQ(level.cameraX, (centreX - kMin) >> 7) << c.what;
            EXPECT_EQ(level.cameraY, (centreY - kMin) >> 7) << c.what;
        }
    }
}

TEST(ScriptCameraCommands, TargetBeyondTheEdgeScrollsThereOverFrames)
{
    CameraRig rig;
    rig.h.scene().levelFlags.scrollDivisor = 4;
    // Starts 400 units left of the largest centre. The command asks for x = 2000, which is clamped
    // to that centre, so the gap to close is exactly 400.
    rig.level().centreX = rig.level().targetX = 1600 * 128 - 4 * 128 - 400;
    rig.Run({kEsc, 0x3F, 0xD0, 0x07, 0, 0});
    std::vector<int32_t> gaps;
    for (int i = 0; i < 3; ++i) {
        rig.h.scene().level.ScrollStep();
        gaps.push_back(rig.level().targetX - rig.level().centreX);
    }
    // Each step closes a quarter of the gap, rounded down: 400 - 100 = 300, 300 - 75 = 225, 225 -
    // 56 = 169.
    EXPECT_EQ(gaps, (std::vector<int32_t>{300, 225, 169}));
}

TEST(ScriptCameraCommands, CameraToObjectUnderBothCodes)
{
    for (uint8_t code : {uint8_t{0x0F}, uint8_t{0xB3}}) {
        for (int32_t mode : {int32_t{kCameraSmooth}, int32_t{kCameraJump}}) {
            CameraRig rig;
            rig.level().cameraMode = mode;
            rig.h.Object(0).x = 50;
            rig.h.Object(0).y = 30;
            rig.Run({kEsc, code});
            EXPECT_EQ(rig.h.script().globals.At(5), 7);
            EXPECT_EQ(rig.level().targetX, 50 * 128) << int{code};
            EXPECT_EQ(rig.level().targetY, 30 * 128) << int{code};
            // Only jump mode moves the centre at once. In smooth mode it stays at its initial 0
            // and just the target changes.
            EXPECT_EQ(rig.level().centreX, mode == kCameraJump ? 50 * 128 : 0) << int{code};
            EXPECT_TRUE(rig.h.scene().run.levelDrawable);
        }
    }
}

TEST(ScriptCameraCommands, ViewBordersNowAndPending)
{
    {
        CameraRig rig(176, 208);
        // Operands after the mode are left, top, right and bottom. Mode 4 applies them at once:
        // 208 - 20 - 20 = 168 rows remain, and half of that, 84, becomes the smallest centre.
        rig.Run({kEsc, 0x64, 4, 0, 20, 0, 20});
        EXPECT_EQ(rig.h.script().globals.At(5), 7);
        EXPECT_EQ(rig.level().viewWidth, 176);
        EXPECT_EQ(rig.level().viewHeight, 168);
        EXPECT_EQ(rig.level().minCentreY, 84 * 128);
        EXPECT_EQ(rig.level().halfViewY, 84);
        EXPECT_FALSE(rig.level().bordersPending);
    }
    {
        // No level yet: a tile size of 0 must not be divided by.
        CameraRig rig(176, 208);
        rig.level().tileWidth = rig.level().tileHeight = 0;
        rig.Run({kEsc, 0x64, 4, 10, 0, 10, 0});
        EXPECT_EQ(rig.h.script().globals.At(5), 7);
        // The view still shrinks without tiles: 176 - 10 - 10 = 156.
        EXPECT_EQ(rig.level().viewWidth, 156);
    }
    {
        CameraRig rig(176, 208);
        // Mode 5 only stores the four borders. Four different values make a swapped pair of sides
        // visible.
        rig.Run({kEsc, 0x64, 5, 1, 2, 3, 4});
        EXPECT_EQ(rig.h.script().globals.At(5), 7);
        const LevelState& level = rig.level();
        EXPECT_TRUE(level.bordersPending);
        EXPECT_FALSE(level.pendingInTiles);
        EXPECT_EQ(level.pendingBorders.left, 1);
        EXPECT_EQ(level.pendingBorders.top, 2);
        EXPECT_EQ(level.pendingBorders.right, 3);
        EXPECT_EQ(level.pendingBorders.bottom, 4);
        // Nothing changes now.
        EXPECT_EQ(level.borders.top, 0);
        EXPECT_EQ(level.viewHeight, 208);
    }
}

}  // namespace
