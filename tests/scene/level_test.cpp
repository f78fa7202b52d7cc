// The level object: loading its files, the tick's order, the camera placement, the halted
// frame, the viewport limits and the pointer test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/files.h"
#include "scene/back_buf.h"
#include "scene/level.h"
#include "tests/scene/level_rig.h"
#include "tests/support/log_capture.h"
#include "vm/machine_engine.h"

namespace {

using leveltest::LevelRig;
using testsupport::LogCapture;

// Expected paths and log lines below append file names to this with a backslash, as MakePath does,
// although the folder itself is joined with a forward slash.
const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/level_files";

// A level rig whose package is the level fixture.
class LevelFiles : public ::testing::Test {
protected:
    // gtest calls this before each TEST_F, on a new fixture object. The package and data folders
    // are set through free functions and so live outside the rig, which needs the same folder in
    // its own basePath.
    void SetUp() override
    {
        host::SetPackageDir(kFixture);
        host::SetDataDir(kFixture);
        rig.basePath = kFixture;
    }
    // A failed ASSERT_TRUE returns from this helper and not from the test that called it, so the
    // test body goes on with the failure recorded.
    void UseSettings(const char* file)
    {
        ASSERT_TRUE(rig.settings.Load(PackageFiles::kSkip, rig.MakePath("%s", file), PackScreenRgb));
    }
    // Gives the CLevel object with its methods, whereas rig.Level() gives the LevelState with the
    // map's numbers.
    CLevel& Level() { return rig.scene->level; }

    LevelRig rig;
};

TEST_F(LevelFiles, InitLoadsTheNamedLevel)
{
    struct Case {
        const char* name;
        const char* module;
        // Empty and "*" both fall back to the module name; another name, such as "wide", wins over
        // it.
        const char* levelData;
        int width, height, tileWidth, tileHeight;
        bool bytes;
    } cases[] = {
        {"module name", "town", "", 20, 10, 16, 16, true},
        {"star means the module name", "town", "*", 20, 10, 16, 16, true},
        {"level data name first", "town", "wide", 300, 4, 8, 12, false},
    };
    for (const Case& c : cases) {
        // A new rig for each row keeps sizes left by the previous level from satisfying the
        // checks.
        LevelRig fresh;
        fresh.basePath = kFixture;
        fresh.scene->levelFlags.noMap = false;
        fresh.Level().moduleName = c.module;
        fresh.Level().levelDataName = c.levelData;
        ASSERT_TRUE(fresh.scene->level.init()) << c.name;
        const LevelState& s = fresh.Level();
        EXPECT_EQ(s.mapWidth, c.width) << c.name;
        EXPECT_EQ(s.mapHeight, c.height) << c.name;
        EXPECT_EQ(s.strideWidth, c.width) << c.name;
        EXPECT_EQ(s.tileWidth, c.tileWidth) << c.name;
        EXPECT_EQ(s.tileHeight, c.tileHeight) << c.name;
        EXPECT_EQ(s.base.cellsAreBytes, c.bytes) << c.name;
        EXPECT_EQ(s.base.Size(), int64_t{c.width} * c.height) << c.name;
        // Town gives 20 x 16 = 320 pixels and 200 cells; the wide level gives 300 x 8 = 2400
        // pixels and 1200 cells.
        EXPECT_EQ(s.mapPixelWidth, c.width * c.tileWidth) << c.name;
        // The view width does not follow the map: it is 176 for both the 320 and the 2400 pixel
        // map.
        EXPECT_EQ(s.viewWidth, 176) << c.name;
    }
}

TEST_F(LevelFiles, AttributesOfTheBaseLayer)
{
    rig.scene->levelFlags.noMap = false;
    rig.Level().moduleName = "town";
    ASSERT_TRUE(Level().init());
    const std::vector<int8_t>& a = rig.Level().attributes;
    // One attribute for each of the 20 x 10 cells. This is an ASSERT because the reads below go up
    // to index 199.
    ASSERT_EQ(a.size(), 200u);
    EXPECT_EQ(a[0], 1);
    // A negative value shows that attributes are read as signed bytes.
    EXPECT_EQ(a[19], -1);
    EXPECT_EQ(a[199], 2);
}

TEST_F(LevelFiles, WithoutAMapTheLevelIsAHundredSquareOfSixteens)
{
    rig.scene->levelFlags.noMap = true;
    // With noMap set, init succeeds with fixed sizes and does not depend on a level of this name.
    rig.Level().moduleName = "missing";
    ASSERT_TRUE(Level().init());
    EXPECT_EQ(rig.Level().mapWidth, 100);
    EXPECT_EQ(rig.Level().mapHeight, 100);
    EXPECT_EQ(rig.Level().tileWidth, 16);
    EXPECT_EQ(rig.Level().tileHeight, 16);
    // 176 / 16 = 11 columns fill the view, and one more covers a view that starts inside a tile.
    EXPECT_EQ(rig.Level().ringColumns, 12);
}

TEST_F(LevelFiles, InitFailures)
{
    struct Case {
        const char* name;
        const char* module;
        // With nullptr the loop leaves botlayPresent alone, so the row is about the base layer.
        const char* botlay;
        // The second line tells which layer failed: "load" for the base layer, "read" for the
        // under-layer. The zero tile width has a message of its own, since that level is refused
        // for its contents.
        std::vector<std::string> lines;
    } cases[] = {
        {"missing level", "nothere", nullptr,
         {"Loading of " + kFixture + "\\nothere.bin failed!", "Unable to load level data"}},
        {"cells cut short", "short", nullptr,
         {"Loading of " + kFixture + "\\short.bin failed!", "Unable to load level data"}},
        {"missing under-layer", "town", "nothere",
         {"Loading of " + kFixture + "\\nothere.bin failed!", "Unable to read level data"}},
        {"tile width 0", "flat", nullptr, {"CLevel::init failed"}},
    };
    for (const Case& c : cases) {
        LevelRig fresh;
        fresh.basePath = kFixture;
        fresh.scene->levelFlags.noMap = false;
        fresh.Level().moduleName = c.module;
        if (c.botlay != nullptr) {
            fresh.Level().botlayPresent = true;
            fresh.Level().botlayDataName = c.botlay;
        }
        // Created right before init and gone at the end of the pass, so one row's messages cannot
        // satisfy the next.
        LogCapture log;
        EXPECT_FALSE(fresh.scene->level.init()) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.Saw(kLogError, line)) << c.name << ": " << line << "\n" << log.All();
    }
}

TEST_F(LevelFiles, TheUnderLayerLoadsFirstAndTheBaseLayerWins)
{
    rig.scene->levelFlags.noMap = false;
    rig.Level().moduleName = "town";
    rig.Level().botlayPresent = true;
    rig.Level().botlayDataName = "under";
    ASSERT_TRUE(Level().init());
    EXPECT_EQ(rig.Level().botlay.Size(), 15);
    // 20 and 16 are town's own sizes, the same as without an under-layer. The 15-cell layer must
    // not leave its sizes in these shared fields.
    EXPECT_EQ(rig.Level().mapWidth, 20);
    EXPECT_EQ(rig.Level().tileWidth, 16);
}

TEST_F(LevelFiles, TileSetFileNames)
{
    // The argument has no extension. A .png found on disk decides the name, and .bmp is the
    // fallback when there is none.
    EXPECT_EQ(std::string(Level().TileSetFileName(rig.MakePath("tiles")).CStr()),
              kFixture + "\\tiles.png");
    EXPECT_EQ(std::string(Level().TileSetFileName(rig.MakePath("ink3")).CStr()),
              kFixture + "\\ink3.png");
    EXPECT_EQ(std::string(Level().TileSetFileName(rig.MakePath("nothere")).CStr()),
              kFixture + "\\nothere.bmp");
}

TEST_F(LevelFiles, Colorize)
{
    struct Case {
        const char* name;
        const char* settings;
        const char* image;
        const char* palette;
        bool ok;
        std::string line;
        // The image's own entry 1 is 0xF800 and the palette source's is 0x08A3, so the value tells
        // which palette is in place. Rows that fail carry a 0 that is not compared.
        uint32_t firstColor;  // palette entry 1 afterwards, when loaded
    } cases[] = {
        {"no palette", "colorize_set.bin", "tiles.png", "", true, "", 0xF800},
        {"colorizing not allowed", "rle_set.bin", "tiles.png", "ink.png", true, "", 0xF800},
        {"palette taken", "colorize_set.bin", "tiles.png", "ink.png", true, "", 0x08A3},
        {"missing image", "colorize_set.bin", "nothere.png", "ink.png", false,
         "Could not load image " + kFixture + "\\nothere.png", 0},
        {"different formats", "colorize_set.bin", "tiles.png", "ink.bmp", false,
         "Colorize failed. Image and palette source must have same format", 0},
        {"missing palette", "colorize_set.bin", "tiles.png", "gone.png", false,
         "Could not load palette from " + kFixture + "\\gone.png", 0},
        {"true-colour palette source", "colorize_set.bin", "tiles.png", "rgb.png", false,
         "Only palettized images can be colorized", 0},
        {"palette sizes differ", "colorize_set.bin", "tiles.png", "ink3.png", false,
         "When colorizing, both images MUST have the same palette size", 0},
    };
    for (const Case& c : cases) {
        LevelRig fresh;
        fresh.basePath = kFixture;
        ASSERT_TRUE(fresh.settings.Load(PackageFiles::kSkip, fresh.MakePath("%s", c.settings), PackScreenRgb));
        // The image is declared after the rig it takes its graphics services from, so it is
        // destroyed first.
        CImage image(static_cast<GraphicsServices*>(&fresh), 0);
        LogCapture log;
        // An empty name skips MakePath, which would put the folder in front of it and turn "no
        // palette" into a path.
        const CString8 palette = *c.palette ? fresh.MakePath("%s", c.palette) : CString8("");
        const CString8 file = fresh.MakePath("%s", c.image);
        EXPECT_EQ(fresh.scene->level.Colorize(file, palette, image, false), c.ok) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.Saw(kLogError, c.line)) << c.name << "\n" << log.All();
        }
        if (c.ok) {
            // An ASSERT, because the next line indexes the palette.
            ASSERT_NE(image.GetPalette(), nullptr) << c.name;
            EXPECT_EQ(image.GetPalette()[1], c.firstColor) << c.name;
        }
    }
}

TEST(Level, TickOrderAndHalting)
{
    struct Case {
        const char* name;
        bool vm;
        bool halt, resume;
        // Scrolling before the scripts means the camera moves towards the target left by the
        // previous tick; after them, it can follow what the scripts have just set.
        std::vector<std::string> order;
        bool halted;
    } cases[] = {
        {"interpreter: camera first", false, false, false, {"scroll", "scripts"}, false},
        {"machine: camera last", true, false, false, {"scripts", "scroll"}, false},
        {"halt request", false, true, false, {"scroll", "scripts"}, true},
        {"halt and resume in one frame", false, true, true, {"scroll", "scripts"}, false},
    };
    for (const Case& c : cases) {
        LevelRig rig;
        rig.UseMap(40, 40, 16, [](int, int) { return 1u; });
        ASSERT_TRUE(rig.Start());
        rig.scene->conventions = c.vm ? kMachineConventions : SceneConventions{};
        // Without this flag Tick leaves out the scroll step, as the next test shows, and the order
        // could not be checked.
        rig.scene->run.levelDrawable = true;
        rig.scene->levelFlags.haltRequest = c.halt;
        rig.scene->levelFlags.resumeRequest = c.resume;
        rig.scene->level.Tick();
        EXPECT_EQ(rig.tickOrder, c.order) << c.name;
        EXPECT_EQ(rig.scene->levelFlags.halted, c.halted) << c.name;
        // Tick uses up both requests, so a request acts once and does not halt the level again on
        // the next tick.
        EXPECT_FALSE(rig.scene->levelFlags.haltRequest) << c.name;
        EXPECT_FALSE(rig.scene->levelFlags.resumeRequest) << c.name;
    }
}

TEST(Level, NoScrollBeforeTheCameraIsPlaced)
{
    LevelRig rig;
    rig.UseMap(40, 40, 16, [](int, int) { return 1u; });
    ASSERT_TRUE(rig.Start());
    rig.scene->run.levelDrawable = false;
    // The target is moved away from the centre so that a scroll would have something to do. Its
    // absence then comes from levelDrawable alone.
    rig.Level().targetX = rig.Level().centreX + 800;
    rig.scene->level.Tick();
    EXPECT_EQ(rig.tickOrder, std::vector<std::string>{"scripts"});
    // Placing the camera is what sets levelDrawable and lets later ticks scroll.
    rig.scene->level.SetCamera(300, 200);
    EXPECT_TRUE(rig.scene->run.levelDrawable);
}

TEST(Level, ScrollDivisorComesFromTheScene)
{
    LevelRig rig;
    rig.UseMap(100, 100, 16, [](int, int) { return 1u; });
    ASSERT_TRUE(rig.Start(100, 100));
    rig.scene->run.levelDrawable = true;
    rig.scene->levelFlags.scrollDivisor = 8;
    const int32_t start = rig.Level().centreX;
    rig.Level().targetX = start + 800;
    // Each step adds the remaining distance divided by 8, rounded down: 800 / 8 = 100, then 700 /
    // 8 = 87 makes 187, then 613 / 8 = 76 makes 263.
    for (int expected : {100, 187, 263}) {
        rig.scene->level.ScrollStep();
        EXPECT_EQ(rig.Level().centreX - start, expected);
    }
    // A machine can set 0; the centre then goes straight to the target.
    rig.scene->levelFlags.scrollDivisor = 0;
    rig.scene->level.ScrollStep();
    EXPECT_EQ(rig.Level().centreX, rig.Level().targetX);
}

TEST_F(LevelFiles, SetCameraHonoursBoundsAndTheCameraOffset)
{
    UseSettings("colorize_set.bin");  // camera offset y 3
    rig.UseMap(100, 100, 16, [](int, int) { return 1u; });
    ASSERT_TRUE(rig.Start());
    // Left and top are 10 and 20. SetCamera subtracts them from the position it is given, so that
    // point is relative to the viewport and not to the screen.
    rig.scene->render.fullRect = {10, 20, 166, 188};
    // Jump mode puts the centre on the target at once, which the last check relies on.
    rig.Level().cameraMode = kCameraJump;
    Level().SetCamera(500, 400);
    // Camera positions are kept in 1/128 pixel: 490 x 128 = 62720 here, and 383 x 128 = 49024 for
    // y. Both points lie well inside the 1600 pixel map.
    EXPECT_EQ(rig.Level().targetX, (500 - 10) * 128);
    EXPECT_EQ(rig.Level().targetY, (400 + 3 - 20) * 128);
    EXPECT_EQ(rig.Level().centreX, rig.Level().targetX);
}

TEST_F(LevelFiles, HaltedFrameIsBlackOnlyWhereTheSettingsSaySo)
{
    struct Case {
        const char* settings;
        bool black;
    } cases[] = {{"colorize_set.bin", true}, {"rle_set.bin", false}, {"rle_font_set.bin", true}};
    for (const Case& c : cases) {
        UseSettings(c.settings);
        EXPECT_EQ(CLevel::FillBlackWhenHalted(rig.settings), c.black) << c.settings;
        rig.UseMap(40, 40, 16, [](int, int) { return 1u; });
        rig.UseTileSet(kTileSetLevel, 4, 4, 10);
        ASSERT_TRUE(rig.Start());
        // A value that is neither black nor left over from an earlier row, so an untouched frame
        // can be told from a blackened one.
        rig.ClearFrame(0x1234);
        rig.scene->levelFlags.halted = true;
        Level().Draw(&rig.Frame());
        EXPECT_EQ(rig.FramePixel(100, 100), c.black ? 0u : 0x1234u) << c.settings;
        // The same rig then has to draw the whole view, which shows that halting leaves nothing
        // behind that stops later frames.
        rig.scene->levelFlags.halted = false;
        Level().Draw(&rig.Frame());
        EXPECT_EQ(rig.CompareView(), "") << c.settings;
    }
}

TEST(Level, ViewportLimitsFollowTheTarget)
{
    LevelRig rig;
    // Neighbouring cells get different tiles, so a buffer that is off by one column or row shows
    // up in CompareView.
    rig.UseMap(40, 40, 16, [](int c, int r) { return static_cast<uint32_t>((c + r) % 16); });
    rig.UseTileSet(kTileSetLevel, 4, 4, 10);
    ASSERT_TRUE(rig.Start(30, 30));
    // The target shrinks to 168 x 200 and borders come in.
    rig.scene->render.areaWidth = 168;
    rig.scene->render.areaHeight = 200;
    rig.Level().borders = {0, 8, 0, 8};
    // Has to run again after the target or the borders change, since it derives the view sizes and
    // rebuilds the ring image from them.
    ASSERT_TRUE(ComputeViewportLimits(*rig.scene));
    EXPECT_EQ(rig.scene->render.viewWidth, 168);
    EXPECT_EQ(rig.scene->render.viewHeight, 200);
    // The level's view loses 8 pixels on either side, 168 - 16 = 152, while render.viewWidth keeps
    // the full 168.
    EXPECT_EQ(rig.Level().viewWidth, 152);
    EXPECT_EQ(rig.Level().ringWidth, 168);
    // 152 / 16 = 9.5 rounds up to 10 columns, and one more makes 11.
    EXPECT_EQ(rig.Level().ringColumns, 11);
    ASSERT_NE(rig.Buffer().ringImage, nullptr);
    EXPECT_EQ(rig.Buffer().ringImage->GetWidth(), 168 + 16);
    rig.scene->backgroundBuffer.DrawToFrame(&rig.Frame());
    EXPECT_EQ(rig.CompareView(), "");

    // Without a map there is no buffer to make, and nothing fails.
    LevelRig empty;
    empty.scene->levelFlags.noMap = true;
    EXPECT_TRUE(ComputeViewportLimits(*empty.scene));
    EXPECT_EQ(empty.Level().tilesPerViewX, 16);
    EXPECT_FALSE(empty.quit);
}

TEST(Level, PointerInViewport)
{
    struct Case {
        int count, x, y;
        bool inside;
    } cases[] = {
        {0, 50, 50, false}, {1, 50, 50, true},  {1, 10, 20, true},   {1, 176, 208, true},
        {1, 9, 50, false},  {1, 50, 19, false}, {1, 177, 50, false}, {1, 50, 209, false},
    };
    for (const Case& c : cases) {
        LevelRig rig;
        // Position 10, 20 and size 166 x 188. The far edges count as inside: 10 + 166 = 176 and 20
        // + 188 = 208 still hit, 177 and 209 miss.
        rig.scene->render.fullRect = {10, 20, 166, 188};
        rig.scene->input.pointerX.Allocate(4);
        rig.scene->input.pointerY.Allocate(4);
        rig.scene->input.pointerX[0] = c.x;
        rig.scene->input.pointerY[0] = c.y;
        // With a count of 0 the coordinates in slot 0 are leftovers and must be ignored, even
        // where they lie inside.
        rig.scene->input.pointerCount = c.count;
        EXPECT_EQ(IsPointerInViewport(*rig.scene), c.inside) << c.count << " " << c.x << "," << c.y;
    }
}

}  // namespace
