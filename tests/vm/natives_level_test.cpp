// The module-loading, cell, camera and remapping natives, and the package and module set-up
// natives.
#include <gtest/gtest.h>

#include <climits>

#include "core/engine_settings.h"
#include "scene/level.h"
#include "scene/level_geometry.h"
#include "scene/loading_screen.h"
#include "tests/support/log_capture.h"
#include "tests/vm/native_rig.h"
#include "vm/natives/level.h"
#include "vm/natives/native_support.h"
#include "vm/machine_engine.h"

namespace {

struct LevelRig : vmtest::NativeRig {
    LevelRig()
    {
        services.folder = vmtest::FixtureFolder("vm_level");
        host::SetPackageDir(services.folder);
        loaded = Load();
    }

    // Searches the first 256 pool offsets and returns the lowest one whose text matches, or -1.
    // The name natives take -1 as an empty name, so a text missing from the fixture would show up
    // as an empty name unless the caller checks the offset, as ModuleNamesFromThePool does.
    int32_t Pool(const char* text)
    {
        for (int32_t o = 0; o < 256; ++o)
            if (vm.GetPoolString(o) == text)
                return o;
        return -1;
    }

    // A map of w x h cells of 16 x 8 pixels: 16-bit main layer, 8-bit underlay, attributes.
    void MakeMap(int64_t w, int64_t h, bool byteMain = false)
    {
        LevelState& level = scene.map;
        // The map size in use and the stride start out equal. A remapping later changes only the
        // size in use, so a test can tell the two apart.
        level.mapWidth = level.strideWidth = static_cast<int32_t>(w);
        level.mapHeight = level.strideHeight = static_cast<int32_t>(h);
        level.tileWidth = 16;
        level.tileHeight = 8;
        // Large maps only give their size (the camera); their layers stay empty.
        const size_t n = w * h <= 4096 ? static_cast<size_t>(w * h) : 0;
        // For a large map this is 0 although width and height are not, so tests that use one must
        // not touch its cells.
        level.cellCount = static_cast<int32_t>(n);
        level.base.Clear();
        // The flag has to agree with the vector filled below, because it decides which of the two
        // holds the main layer's cells.
        level.base.cellsAreBytes = byteMain;
        if (byteMain)
            level.base.byteCells.assign(n, 0);
        else
            level.base.wordCells.assign(n, 0);
        level.botlay.Clear();
        level.botlay.cellsAreBytes = true;
        level.botlay.byteCells.assign(n, 0);
        level.attributes.assign(n, 0);
        // The product is formed in 64 bits and then clamped: 300000000 cells of 16 pixels are
        // 4800000000, more than an int32_t holds.
        level.mapPixelWidth = static_cast<int32_t>(std::min<int64_t>(w * 16, INT32_MAX));
        level.mapPixelHeight = static_cast<int32_t>(std::min<int64_t>(h * 8, INT32_MAX));
    }
    BackBufState& Background() { return scene.background; }
    // Resets both flags, so that a flag found set afterwards must come from the native called in
    // between.
    void ClearRedraw() { Background().fullRedraw = Background().forceRedraw = false; }
};

struct LevelNatives : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.loaded); }
    LevelRig rig;
};

// getMapCell with both arguments on the stack, one, none, or sp past the stack: the missing ones
// fault as single pops and read as 0, and the answer is pushed where a push would put it.
TEST_F(LevelNatives, CellReadsOnAShortStack)
{
    rig.MakeMap(4, 3);
    rig.scene.map.base.wordCells[0] = 7;
    rig.scene.map.base.wordCells[1] = 9;
    // The words are listed from the bottom of the stack, so the top one is y. With {1, 0} the cell
    // is (1, 0), which holds 9. With {0} that word is taken as y, x is missing and reads as 0, and
    // cell 0 answers 7 after one fault. With sp at -1 or 4 neither pop finds a word.
    struct Case {
        std::vector<int32_t> words;
        int32_t sp;
        size_t faults;
        int32_t answerAt;  // -1: no push fits
        int32_t answer;
    } cases[] = {
        {{1, 0}, 2, 0, 0, 9}, {{0}, 1, 1, 0, 7}, {{}, 0, 2, 0, 7}, {{1, 0}, -1, 2, -1, 0}, {{1, 0, 5}, 4, 2, -1, 0},
    };
    for (const Case& c : cases) {
        CVMThread t(rig.vm, 0, 0, 0, 3);
        for (size_t k = 0; k < c.words.size(); ++k)
            t.stack[k] = c.words[k];
        t.sp = c.sp;
        rig.services.faults.clear();
        t.CallNative(native_id::getMapCell);
        // Where no push fits, the push faults too, which makes three faults with the two failed
        // pops.
        EXPECT_EQ(rig.services.faults.size(), c.faults + (c.answerAt < 0 ? 1 : 0)) << c.sp;
        if (c.answerAt >= 0) {
            EXPECT_EQ(t.sp, c.answerAt + 1) << c.sp;
            EXPECT_EQ(t.stack[static_cast<size_t>(c.answerAt)], c.answer) << c.sp;
        }
    }
    rig.services.faults.clear();
}

// The cell natives read their arguments in place and leave the answer in the first: on a 16-bit
// and an 8-bit main layer, the underlay, and a layer shorter than the map, every position in
// and around the map answers what the layer holds there (sign-extended; 0 outside the map or
// the layer), with the word below the arguments untouched.
TEST_F(LevelNatives, CellReadsInPlaceAgreeWithTheLayer)
{
    // Lies outside the 16-bit range, so no cell answer can be mistaken for it.
    constexpr int32_t kGuard = 0x5EA1ED;
    for (const bool byteMain : {false, true}) {
        // Five cells are one whole row here: the shortened layers end at index 14, and row 3 is
        // inside the map but outside the layer.
        for (const size_t shortBy : {size_t{0}, size_t{5}}) {
            rig.MakeMap(5, 4, byteMain);
            LevelState& level = rig.scene.map;
            for (size_t i = 0; i < level.botlay.byteCells.size(); ++i) {
                // The multipliers spread the values over both signs. In the underlay, index 4
                // holds 148, which reads as -108; in the 16-bit layer, index 5 holds 39595, which
                // reads as -25941.
                level.botlay.byteCells[i] = static_cast<uint8_t>(i * 37);
                if (byteMain)
                    level.base.byteCells[i] = static_cast<uint8_t>(250 - i * 13);
                else
                    level.base.wordCells[i] = static_cast<uint16_t>(i * 7919);
            }
            // Only the vector in use is cut. Taking 5 from the size of the empty one would wrap
            // size_t to a huge length.
            level.base.byteCells.resize(level.base.byteCells.size() - (byteMain ? shortBy : 0));
            level.base.wordCells.resize(level.base.wordCells.size() - (byteMain ? 0 : shortBy));
            level.botlay.byteCells.resize(level.botlay.byteCells.size() - shortBy);
            // The loops go one step past each edge, so the cells just outside are covered as well.
            for (int32_t y = -1; y <= 4; ++y) {
                for (int32_t x = -1; x <= 5; ++x) {
                    // Column and row are tested separately because an index alone can mislead: (5,
                    // 0) would give index 5, which is the first cell of row 1.
                    const bool inMap = x >= 0 && y >= 0 && x < 5 && y < 4;
                    const size_t i = inMap ? static_cast<size_t>(y * 5 + x) : 0;
                    const int32_t main =
                        !inMap ? 0
                        : byteMain ? (i < level.base.byteCells.size() ? static_cast<int8_t>(level.base.byteCells[i]) : 0)
                                   : (i < level.base.wordCells.size() ? static_cast<int16_t>(level.base.wordCells[i]) : 0);
                    const int32_t under =
                        inMap && i < level.botlay.byteCells.size() ? static_cast<int8_t>(level.botlay.byteCells[i]) : 0;
                    for (const auto& [id, expected] : {std::pair{native_id::getMapCell, main},
                                                       std::pair{native_id::getUnderlayCell, under}}) {
                        CVMThread t(rig.vm, 0, 0, 0, 3);
                        t.stack[0] = kGuard;
                        t.stack[1] = x;
                        t.stack[2] = y;
                        // Two arguments go and one answer comes, so sp ends at 2 and the answer
                        // sits in the slot that held x.
                        t.sp = 3;
                        t.CallNative(id);
                        const std::string at = std::to_string(id) + " at " + std::to_string(x) + "," +
                                               std::to_string(y) + (byteMain ? " bytes" : " words") +
                                               " short by " + std::to_string(shortBy);
                        EXPECT_EQ(t.sp, 2) << at;
                        EXPECT_EQ(t.stack[0], kGuard) << at;
                        EXPECT_EQ(t.stack[1], expected) << at;
                        // A position outside the map or past a short layer is an ordinary 0, not a
                        // fault.
                        EXPECT_EQ(rig.TakeFault(), "") << at;
                    }
                }
            }
        }
    }
}

TEST_F(LevelNatives, CellsReadSignExtendedAndWriteTheLowBits)
{
    rig.MakeMap(4, 3);
    LevelState& level = rig.scene.map;
    // Index 1 * 4 + 2 is column 2 of row 1. All sixteen bits set read back as -1, and the 200
    // stored in the underlay reads as 200 - 256 = -56.
    level.base.wordCells[1 * 4 + 2] = 0xFFFF;
    level.botlay.byteCells[2 * 4 + 3] = 200;
    level.attributes[5] = -3;
    EXPECT_EQ(rig.Result(native_id::getMapCell, {2, 1}), -1);
    EXPECT_EQ(rig.Result(native_id::getUnderlayCell, {3, 2}), -56);
    EXPECT_EQ(rig.Result(native_id::getTileAttribute, {1, 1}), -3);

    // Each setter keeps only the bits its cell can hold, and the getter extends the sign. 300 is
    // 0x12C and leaves 0x2C, or 44; 0x18001 leaves 0x8001, or -32767; 0x1FF leaves 0xFF, or -1.
    // Attributes are not drawn from these layers, so only the two layer setters ask for a redraw.
    const struct {
        int32_t setter, getter, x, y, value, answer;
        bool redraw;
    } cases[] = {
        {native_id::setTileAttribute, native_id::getTileAttribute, 0, 0, 300, 44, false},
        {native_id::setMapCell, native_id::getMapCell, 3, 2, 0x18001, -32767, true},
        {native_id::setUnderlayCell, native_id::getUnderlayCell, 0, 2, 0x1FF, -1, true},
    };
    for (const auto& c : cases) {
        rig.ClearRedraw();
        rig.Call(c.setter, {c.x, c.y, c.value});
        EXPECT_EQ(rig.Result(c.getter, {c.x, c.y}), c.answer) << c.setter;
        EXPECT_EQ(rig.Background().fullRedraw, c.redraw) << c.setter;
        EXPECT_EQ(rig.Background().forceRedraw, c.redraw) << c.setter;
    }
    // Rebuilds the same LevelState in place, so the level reference taken above stays valid while
    // the main layer changes to bytes.
    rig.MakeMap(4, 3, true);
    level.base.byteCells[0] = 200;
    EXPECT_EQ(rig.Result(native_id::getMapCell, {0, 0}), -56);
    rig.Call(native_id::setMapCell, {1, 0, 0x1234});
    EXPECT_EQ(level.base.byteCells[1], 0x34);
}

// Cells outside the map: the default attribute, 0, and writes that change nothing (logged).
TEST_F(LevelNatives, CellsOutsideTheMapAreRefused)
{
    const int32_t fallback = static_cast<int32_t>(rig.services.settings.GetDefaultTileAttribute());
    rig.MakeMap(4, 3);
    // The pair (4, 0) would form index 4, a real cell of the next row, so the column needs its own
    // test. With (0, INT_MAX) the product y * 4 does not fit in 32 bits, so a wrapped index must
    // not decide the matter either.
    const struct {
        int32_t x, y;
    } outside[] = {{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX},
                   {0, INT_MAX}, {INT_MAX, 0}};
    for (const auto& c : outside) {
        EXPECT_EQ(rig.Result(native_id::getTileAttribute, {c.x, c.y}), fallback) << c.x << "," << c.y;
        EXPECT_EQ(rig.Result(native_id::getMapCell, {c.x, c.y}), 0);
        EXPECT_EQ(rig.Result(native_id::getUnderlayCell, {c.x, c.y}), 0);
        // A new capture for each position keeps a message logged for an earlier one from
        // satisfying these checks.
        testsupport::LogCapture log;
        rig.ClearRedraw();
        rig.Call(native_id::setMapCell, {c.x, c.y, 9});
        rig.Call(native_id::setUnderlayCell, {c.x, c.y, 9});
        rig.Call(native_id::setTileAttribute, {c.x, c.y, 9});
        const std::string cell = std::to_string(c.x) + "," + std::to_string(c.y);
        EXPECT_TRUE(log.Saw("setMapCell: cell " + cell + " outside the map"));
        EXPECT_TRUE(log.Saw("setUnderlayCell: cell " + cell + " outside the map"));
        EXPECT_TRUE(log.Saw("setTileAttribute: cell " + cell + " outside the map"));
        EXPECT_FALSE(rig.Background().fullRedraw);
    }
    const LevelState& level = rig.scene.map;
    // The map has 4 x 3 = 12 cells, and the value 9 from the refused writes must not have landed
    // in any of them.
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(level.base.wordCells[i], 0);
        EXPECT_EQ(level.botlay.byteCells[i], 0);
        EXPECT_EQ(level.attributes[i], 0);
    }
    // No map at all.
    rig.MakeMap(0, 0);
    // With a size of 0 x 0 even the origin is outside, so the default attribute and 0 come back
    // although the layers are empty.
    EXPECT_EQ(rig.Result(native_id::getTileAttribute, {0, 0}), fallback);
    EXPECT_EQ(rig.Result(native_id::getMapCell, {0, 0}), 0);
}

// The corner is the given point less half the frame and one more pixel: 200 - 121 = 79 and 300 -
// 161 = 139. It is then held between 0 and the map's pixel size less the frame and one, for
// example 20 * 16 - 241 = 79, and a map smaller than the frame gives 0.
TEST_F(LevelNatives, CenterCameraStoresTheClampedCorner)
{
    rig.scene.render.areaWidth = 240;
    rig.scene.render.areaHeight = 320;
    const struct {
        int32_t w, h, x, y, cx, cy;
    } cases[] = {
        {1000, 1000, 200, 300, 79, 139},
        {1000, 1000, 121, 161, 0, 0},
        {2, 2, 200, 300, 0, 0},                      // map smaller than the frame
        {20, 50, 10000, 10000, 20 * 16 - 241, 50 * 8 - 321},
        {1000, 1000, INT_MIN, INT_MIN, 0, 0},
        {300000000, 300000000, INT_MAX, INT_MAX, INT_MAX - 121, INT_MAX - 161},
    };
    // The extreme cases need 64-bit arithmetic. INT_MIN - 121 would wrap to a large positive
    // number instead of clamping to 0. For the huge map, a limit taken from the clamped pixel
    // width would give INT_MAX - 241 rather than the expected INT_MAX - 121.
    for (const auto& c : cases) {
        rig.MakeMap(c.w, c.h);
        rig.Call(native_id::centerCamera, {c.x, c.y});
        // Engine fields 32 and 33 are where a script finds the corner, x first.
        EXPECT_EQ(rig.vm.GetEngineField(32), c.cx) << c.x;
        EXPECT_EQ(rig.vm.GetEngineField(33), c.cy) << c.y;
    }
}

TEST_F(LevelNatives, ScrollLimitsFromTilePositions)
{
    rig.MakeMap(100, 100);
    LevelState& level = rig.scene.map;
    level.halfViewX = 60;
    level.halfViewY = 80;
    // A seed of 5 in all four limits makes an untouched one recognisable.
    level.minCentreX = level.maxCentreX = level.minCentreY = level.maxCentreY = 5;
    // The arguments are the least x and y, then the greatest x and y, in tiles, and -1 leaves that
    // limit as it was. The greatest x is 10 * 16 = 160 pixels less half the view of 60, and the
    // remaining 100 times 128 gives 12800.
    rig.Call(native_id::setScrollLimits, {-1, -1, 10, -1});
    EXPECT_EQ(level.minCentreX, 5);
    EXPECT_EQ(level.maxCentreX, (10 * 16 - 60) * 128);
    EXPECT_EQ(level.minCentreY, 5);
    EXPECT_EQ(level.maxCentreY, 5);
    // A least limit adds half the view where a greatest one takes it away: (32 + 60) * 128 = 11776
    // on the left, (160 - 80) * 128 = 10240 at the bottom.
    rig.Call(native_id::setScrollLimits, {2, 3, 10, 20});
    EXPECT_EQ(level.minCentreX, (2 * 16 + 60) * 128);
    EXPECT_EQ(level.minCentreY, (3 * 8 + 80) * 128);
    EXPECT_EQ(level.maxCentreY, (20 * 8 - 80) * 128);
    // Products beyond 32 bits are clamped.
    rig.Call(native_id::setScrollLimits, {INT_MAX, INT_MAX, INT_MAX, INT_MAX});
    EXPECT_EQ(level.minCentreX, INT_MAX);
    EXPECT_EQ(level.maxCentreY, INT_MAX);
}

TEST_F(LevelNatives, ScrollModeAndDivisor)
{
    rig.MakeMap(100, 100);
    rig.Call(native_id::setScrollMode, {5});
    rig.Call(native_id::setScrollDivisor, {0});
    EXPECT_EQ(rig.scene.map.cameraMode, 5);
    EXPECT_EQ(rig.scene.levelFlags.scrollDivisor, 0);
    // A divisor of 0 moves the camera straight to its target instead of dividing by it.
    LevelState& level = rig.scene.map;
    rig.Call(native_id::setScrollMode, {0});
    level.targetX = 12800;
    level.targetY = 25600;
    rig.scene.run.levelDrawable = true;
    rig.scene.levelFlags.noMap = true;
    // A single step has to bring the centre exactly onto the target, with the divisor still at the
    // 0 stored above.
    rig.scene.level.ScrollStep();
    EXPECT_EQ(level.centreX, 12800);
    EXPECT_EQ(level.centreY, 25600);
}

TEST_F(LevelNatives, MapRemapSetsTheSizeInUse)
{
    rig.MakeMap(30, 20);
    LevelState& level = rig.scene.map;
    const int32_t table = rig.vm.NewArray(8, 1);
    // Modes 0 to 2 are accepted. Mode 3 is refused whole, so the remapping stays at its initial -1
    // and the height is not changed.
    rig.Call(native_id::setMapRemap, {3, 5, table});
    EXPECT_EQ(level.remap.mode, -1);
    EXPECT_EQ(level.mapHeight, 20);
    const struct {
        int32_t mode, count, width, height;
    } cases[] = {{0, 5, 30, 5}, {1, 7, 30, 7}, {2, 9, 9, 20}, {0, INT_MAX, 30, INT_MAX}, {2, -4, -4, 20}};
    // Modes 0 and 1 put the count in the height, mode 2 puts it in the width, and the other side
    // returns to the full map size. After mode 2 has made the width 9, the next mode 0 call finds
    // 30 again. The count is taken as given, even when it is negative.
    for (const auto& c : cases) {
        rig.ClearRedraw();
        rig.Call(native_id::setMapRemap, {c.mode, c.count, table});
        EXPECT_EQ(level.remap.mode, c.mode);
        EXPECT_EQ(level.remap.count, c.count);
        EXPECT_EQ(level.remap.base, table);
        EXPECT_EQ(level.mapWidth, c.width);
        EXPECT_EQ(level.mapHeight, c.height);
        EXPECT_EQ(level.mapPixelHeight, static_cast<int32_t>(std::min<int64_t>(int64_t{c.height} * 8, INT_MAX)));
        EXPECT_TRUE(rig.Background().fullRedraw);
    }
    // A mode of -1 is refused like 3, so the last accepted mode stays and this call does not
    // switch remapping off.
    rig.Call(native_id::setMapRemap, {-1, 5, table});
    EXPECT_EQ(level.remap.mode, 2);
}

// The level reads the machine's remapping table element by element.
TEST_F(LevelNatives, RemappingReadsTheByteArrayCellByCell)
{
    // The level under test has its own services and scene and reaches the rig's machine only
    // through the engine adapter, so the arrays made in rig.vm are the ones it reads.
    vmtest::FaultRecorder services;
    MachineEngine engine(rig.vm);
    SceneContext scene{services};
    scene.UseScriptEngine(engine);
    LevelState& level = scene.map;
    level.strideWidth = 10;
    level.strideHeight = 10;
    const int32_t table = rig.vm.NewArray(4, 1);
    const uint8_t bytes[4] = {3, 200, 2, 9};
    rig.vm.CopyToByteArray(table, 0, bytes, 4);
    level.remap.base = table;
    level.remap.count = 4;

    // Mode 0 replaces the row by the byte at that row. Mode 1 reads two bytes from the row on, a
    // column shift and then a row. Mode 2 replaces the column by the byte at that column. Row 1 in
    // mode 0 gives 200 * 10 + 4 = 2004, which lies beyond the 100 cells, so the index itself is no
    // proof that a cell exists.
    const struct {
        int32_t mode, column, row;
        int64_t index;
    } cases[] = {
        {0, 4, 0, 3 * 10 + 4},  {0, 4, 1, 200 * 10 + 4}, {0, 4, 3, 9 * 10 + 4},
        {0, 4, 4, 4 * 10 + 4},  // outside the table: no remapping
        {0, 4, -1, -10 + 4},
        {1, 5, 0, 200 * 10 + 2},  // shift 3, row 200
        {1, 1, 0, 200 * 10 + 8},  // 1 - 3 wraps once
        {1, 5, 2, 9 * 10 + 3},
        {1, 5, 3, 3 * 10 + 5},  // the second byte is outside: no remapping
        {1, 0, 1, -1},          // 0 - 200 stays outside after one wrap
        {2, 1, 0, 200},         {2, 3, 2, 9 + 20}, {2, 4, 1, 4 + 10},
    };
    for (const auto& c : cases) {
        level.remap.mode = c.mode;
        EXPECT_EQ(scene.level.GetCellIndex(c.column, c.row, 0), c.index) << c.mode << " " << c.column << "," << c.row;
    }
    // Not a byte array, or freed: no remapping.
    level.remap.mode = 0;
    // Elements of four bytes do not make a remapping table, so the plain index 1 * 10 + 4 = 14
    // comes back, as it does for the other unusable references below.
    const int32_t ints = rig.vm.NewArray(4, 4);
    level.remap.base = ints;
    EXPECT_EQ(scene.level.GetCellIndex(4, 1, 0), 14);
    level.remap.base = rig.NewThing();
    EXPECT_EQ(scene.level.GetCellIndex(4, 1, 0), 14);
    // The level keeps only the reference, and a script may free the array while it is in use, so
    // the table has to be checked at each lookup.
    rig.vm.FreeArray(table);
    level.remap.base = table;
    EXPECT_EQ(scene.level.GetCellIndex(4, 1, 0), 14);
    level.remap.base = -1;
    EXPECT_EQ(scene.level.GetCellIndex(4, 1, 0), 14);
    // These lookups happen outside any script call, and an unusable table must not be reported as
    // a script fault.
    EXPECT_TRUE(rig.services.faults.empty());
}

TEST_F(LevelNatives, LoadModuleBlocksUntilTheTaskEnds)
{
    // The state of a finished module is set up first, so that the resets made by the native can be
    // seen.
    rig.scene.module.loaded = true;
    rig.scene.module.phase = 7;
    rig.scene.module.scriptModule = 3;
    bool stop = false;
    // The four flags are the bar, the background, the animation and the progress text, and any
    // nonzero value such as 2 counts as on.
    const std::vector<int32_t> first = rig.Call(native_id::loadModule, {1, 0, 2, 0}, &stop);
    EXPECT_TRUE(stop);
    // The arguments stay on the stack because the same native runs again when the thread resumes
    // and reads them a second time.
    EXPECT_EQ(first, (std::vector<int32_t>{1, 0, 2, 0}));
    EXPECT_EQ(rig.scene.task.kind, 6);
    EXPECT_EQ(rig.scene.task.pendingNativeId, native_id::loadModule);
    EXPECT_FALSE(rig.scene.module.loaded);
    EXPECT_EQ(rig.scene.module.scriptModule, 0);
    EXPECT_TRUE(rig.scene.run.moduleLoading);
    EXPECT_TRUE(rig.scene.loading.loadingBarShown);
    EXPECT_FALSE(rig.scene.loading.loadingBackgroundShown);
    EXPECT_TRUE(rig.scene.loading.loadingAnimationShown);
    EXPECT_FALSE(rig.scene.loading.progressTextShown);
    EXPECT_EQ(rig.Result(native_id::isModuleLoaded, {}), 0);

    // The resumed call stores its flags again and ends without a result.
    rig.scene.task.pending = false;
    // Plays the part of the finished task: nothing is pending any more, and the next call is the
    // resumed one.
    rig.scene.task.resumed = true;
    // The flags are the opposite of the first call's, which shows that they are read again and not
    // remembered.
    const std::vector<int32_t> second = rig.Call(native_id::loadModule, {0, 1, 0, 1}, &stop);
    EXPECT_FALSE(stop);
    EXPECT_TRUE(second.empty());
    // The mark is used up by the resumed call, so a later loadModule can start a load of its own.
    EXPECT_FALSE(rig.scene.task.resumed);
    EXPECT_FALSE(rig.scene.loading.loadingBarShown);
    EXPECT_TRUE(rig.scene.loading.loadingBackgroundShown);
    EXPECT_TRUE(rig.scene.loading.progressTextShown);
}

TEST_F(LevelNatives, MinLoadingTimeAndLoadOption)
{
    rig.Call(native_id::setMinLoadingTime, {2000});
    EXPECT_EQ(rig.scene.module.minimumLoadingTime, 2000u);
    // The time is kept unsigned, so a negative value must become 0; converted directly, -5 would
    // be a wait of 4294967291.
    rig.Call(native_id::setMinLoadingTime, {-5});
    EXPECT_EQ(rig.scene.module.minimumLoadingTime, 0u);
    EXPECT_TRUE(rig.Call(native_id::setLoadOption, {1}).empty());
}

TEST_F(LevelNatives, ModuleNamesFromThePool)
{
    const int32_t tiles = rig.Pool("tiles");
    // Without this check an offset of -1 would be passed on, and the failures below would point at
    // the natives instead of the fixture.
    ASSERT_GE(tiles, 0);
    const struct {
        int32_t id;
        ModuleNameSlot slot;
    } cases[] = {
        {native_id::setTextName, kModuleTextFileName},
        {native_id::setTileSetName, kModuleName},
        {native_id::setBaseSetName, kModuleBaseSetName},
        {native_id::setBotlayLayerName, kModuleBotlayDataName},
        {native_id::setLevelName, kModuleLevelDataName},
        {native_id::setPaletteName, kModulePaletteName},
        {native_id::setBotlayPaletteName, kModuleBotlayPaletteName},
    };
    for (const auto& c : cases) {
        rig.Call(c.id, {tiles});
        EXPECT_EQ(rig.scene.module.names[c.slot], "tiles") << c.id;
        // An offset of -1 empties the slot, so a name left by an earlier call does not linger.
        rig.Call(c.id, {-1});
        EXPECT_EQ(rig.scene.module.names[c.slot], "") << c.id;
    }
    rig.Call(native_id::setObjectSetName, {tiles, 99});
    EXPECT_EQ(rig.scene.module.names[kModuleObjectSetName], "tiles");
}

TEST_F(LevelNatives, BotlaySetStarSwitchesTheUnderLayerOff)
{
    // An empty image stands in the slot so that keeping it and dropping it can be told apart.
    rig.scene.map.tileSets[kTileSetBotlay] = std::make_unique<CImage>();
    rig.Call(native_id::setBotlaySetName, {rig.Pool("tiles")});
    EXPECT_TRUE(rig.scene.map.botlayPresent);
    EXPECT_TRUE(rig.scene.background.fullRedraw);
    EXPECT_NE(rig.scene.map.tileSets[kTileSetBotlay], nullptr);
    // The star takes effect at once, dropping the tile set and clearing the flag, yet the name is
    // stored like any other. An ordinary name leaves the loaded image in place.
    rig.Call(native_id::setBotlaySetName, {rig.Pool("*")});
    EXPECT_FALSE(rig.scene.map.botlayPresent);
    EXPECT_EQ(rig.scene.map.tileSets[kTileSetBotlay], nullptr);
    EXPECT_EQ(rig.scene.module.names[kModuleBotlaySetName], "*");
}

TEST_F(LevelNatives, LoadingScreenSetUp)
{
    // The borders are only noted here; the view does not change until ApplyViewBorders takes them
    // up.
    rig.Call(native_id::setViewportBorders, {1, 2, 3, 4});
    EXPECT_EQ(rig.scene.map.pendingBorders.left, 1);
    EXPECT_EQ(rig.scene.map.pendingBorders.top, 2);
    EXPECT_EQ(rig.scene.map.pendingBorders.right, 3);
    EXPECT_EQ(rig.scene.map.pendingBorders.bottom, 4);
    EXPECT_TRUE(rig.scene.map.bordersPending);
    EXPECT_FALSE(rig.scene.map.pendingInTiles);

    // The text is stored unformatted, and the colour part 300 is kept as given, without a limit of
    // 255.
    rig.Call(native_id::setProgressText, {rig.NewString("%d%% %s"), 10, 20, 300});
    EXPECT_EQ(rig.scene.loading.progressTemplate, "%d%% %s");
    EXPECT_EQ(rig.scene.loading.loadingTextColor[2], 300);

    // These colour parts are cut to 16 signed bits: 0x12345 leaves 0x2345, and -1 stays -1. The
    // call also turns the background on.
    rig.Call(native_id::setLoadingBackground, {0x12345, -1, 255});
    EXPECT_EQ(rig.scene.loading.loadingBackgroundColor[0], 0x2345);
    EXPECT_EQ(rig.scene.loading.loadingBackgroundColor[1], -1);
    EXPECT_TRUE(rig.scene.loading.loadingBackgroundShown);

    const int32_t anim = rig.Pool("anim");
    // After the set name come the first sprite, the frame count, the sprites per frame, the
    // looping flag and the position. Any nonzero flag loops, here 5.
    rig.Call(native_id::setLoadingAnimation, {anim, 3, 4, 2, 5, 60, 70});
    const LoadingAnimation& a = rig.scene.loading.animation;
    EXPECT_EQ(rig.scene.module.names[kModuleLoadingSetName], "anim");
    EXPECT_EQ(a.firstSprite, 3);
    EXPECT_EQ(a.frameCount, 4);
    EXPECT_EQ(a.spritesPerFrame, 2);
    EXPECT_TRUE(a.looping);
    EXPECT_EQ(a.x, 60);
    EXPECT_EQ(a.y, 70);
    // Takes the same arguments, but its set name goes to the loading screen's state and not into a
    // module name slot.
    rig.Call(native_id::setDownloadAnimation, {anim, 1, 2, 3, 0, 8, 9});
    EXPECT_EQ(rig.scene.loading.downloadSetName, "anim");
    EXPECT_FALSE(rig.scene.loading.downloadAnimation.looping);
    EXPECT_EQ(rig.scene.loading.downloadAnimation.y, 9);
}

// A progress text is never a format of its own; borders wider than the screen leave an empty
// view, not a negative one.
TEST_F(LevelNatives, ProgressTextAndWideBordersStaySafe)
{
    rig.Call(native_id::setProgressText, {rig.NewString("%s%n %d%x %p"), 0, 0, 0});
    // Only %d is replaced, and the percent sign right after it goes with it, so %d%x becomes 42x.
    // The other sequences are copied as plain text, and a percentage above 100 is shown as 100.
    EXPECT_EQ(ProgressText(rig.scene.loading.progressTemplate, 42), "%s%n 42x %p");
    EXPECT_EQ(ProgressText(rig.scene.loading.progressTemplate, 250), "%s%n 100x %p");

    rig.MakeMap(20, 20);
    // The side borders add up to 300 on a screen 176 wide, and the sum of the other two does not
    // fit in 32 bits, so both the subtraction and the sum are put to the test.
    rig.Call(native_id::setViewportBorders, {150, INT_MAX, 150, INT_MAX});
    ApplyViewBorders(rig.scene.map, 176, 208);
    EXPECT_FALSE(rig.scene.map.bordersPending);
    EXPECT_EQ(rig.scene.map.viewWidth, 0);
    EXPECT_EQ(rig.scene.map.viewHeight, 0);
}

TEST_F(LevelNatives, PackageSwitching)
{
    // An unknown id answers 0 and changes nothing.
    RunControl& s = rig.scene.run;
    // Starts out true, so the false found below must have been written by the call.
    bool stop = true;
    EXPECT_EQ(rig.Call(native_id::startPackage, {12345}, &stop), (std::vector<int32_t>{0}));
    EXPECT_FALSE(stop);
    EXPECT_FALSE(s.restartRequested);
    // For an unknown id the version and the extra value are -1, while the size and the result of a
    // removal are 0, so a caller cannot use one test for all four.
    EXPECT_EQ(rig.Result(native_id::getPackageVersion, {12345}), -1);
    EXPECT_EQ(rig.Result(native_id::getPackageExtraValue, {12345}), -1);
    EXPECT_EQ(rig.Result(native_id::getPackageSize, {12345}), 0);
    EXPECT_EQ(rig.Result(native_id::removePackage, {12345}), 0);
    // The string starts with other text to show that an unknown id empties it and does not leave
    // it alone.
    const int32_t name = rig.NewString("old");
    rig.Call(native_id::getPackageName, {12345, name});
    EXPECT_EQ(rig.Text(name), "");

    // Exit in a netpackage restarts into the folder's package; in the folder's package it quits.
    s.runningPackageId = 4;
    EXPECT_TRUE(rig.Call(native_id::exitPackage, {}, &stop).empty());
    EXPECT_TRUE(stop);
    EXPECT_EQ(s.runningPackageId, 0);
    EXPECT_TRUE(s.restartRequested);
    EXPECT_EQ(rig.services.quits, 0);
    // Cleared by hand, because otherwise the request from the first exit would hide whether the
    // second one made its own.
    s.restartRequested = false;
    rig.Call(native_id::exitPackage, {}, &stop);
    EXPECT_TRUE(stop);
    EXPECT_FALSE(s.restartRequested);
    EXPECT_EQ(rig.services.quits, 1);
}

TEST(PeekByteArray, RefusesWhatIsNoLiveByteArray)
{
    LevelRig rig;
    // This test builds its rig without the fixture, so it has to check the load itself.
    ASSERT_TRUE(rig.loaded);
    const int32_t bytes = rig.vm.NewArray(5, 1);
    const uint8_t in[5] = {1, 2, 250, 4, 5};
    rig.vm.CopyToByteArray(bytes, 0, in, 5);
    uint8_t v = 0;
    EXPECT_TRUE(PeekByteArrayElement(rig.vm, bytes, 2, v));
    EXPECT_EQ(v, 250);
    EXPECT_TRUE(PeekByteArrayElement(rig.vm, bytes, 4, v));
    EXPECT_EQ(v, 5);
    // The index is 64 bits wide and must be tested at that width: 1 << 40 cut to 32 bits would be
    // 0, a valid element.
    for (int64_t i : {int64_t{-1}, int64_t{5}, int64_t{INT_MAX}, int64_t{1} << 40})
        EXPECT_FALSE(PeekByteArrayElement(rig.vm, bytes, i, v)) << i;
    // Two-byte elements, an object, and the references 0 and INT_MIN are all refused with a plain
    // false, and the check at the end confirms that none of them raised a fault.
    EXPECT_FALSE(PeekByteArrayElement(rig.vm, rig.vm.NewArray(5, 2), 0, v));
    EXPECT_FALSE(PeekByteArrayElement(rig.vm, rig.NewThing(), 0, v));
    EXPECT_FALSE(PeekByteArrayElement(rig.vm, 0, 0, v));
    EXPECT_FALSE(PeekByteArrayElement(rig.vm, INT_MIN, 0, v));
    EXPECT_TRUE(rig.services.faults.empty());
}

}  // namespace
