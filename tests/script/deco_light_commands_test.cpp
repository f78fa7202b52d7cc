// Deco sprites, text numbers, background repairs, the light map and palette, screenshots and the
// small input commands of object 0: what each writes, and the mended faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/draw_list.h"
#include "script/deco_sprite.h"
#include "tests/script/script_harness.h"
#include "host/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/script_settings.h"

using testsupport::LogCapture;

namespace {

constexpr uint8_t Y = 0x11;  // yield
constexpr uint8_t kEsc = 0x3F;

struct Rig {
    explicit Rig(uint32_t maxDecos = 2, bool rle = false)
    {
        testsupport::ScriptTableSizes sizes;
        sizes.maxObjects = 8;
        sizes.maxDecoSprites = maxDecos;
        sizes.rleDevice = rle;
        EXPECT_TRUE(testsupport::MakeScriptSettings(h.services.settings, sizes));
        h.script().Reset(&h.services.settings);
        EXPECT_TRUE(CScriptObject::CreateObjects(h.scene(), h.script()));
        h.SetGlobals(52);
        Object().locals.Allocate(16);
        Object().cellWidth = Object().cellHeight = 16;
    }
    CScriptObject& Object() { return h.Object(0); }
    // One slice from pc 0; the quit request of a sprite without an object set is forgotten.
    void Run(const std::vector<uint8_t>& code)
    {
        h.Load(code);
        Slice();
    }
    void Slice()
    {
        h.services.quitRequests = 0;
        h.services.commandBudget = 100;
        Object().Run(0);
    }
    void PlaceDeco(int32_t slot, int32_t x, int32_t y)
    {
        h.script().decoSprites.at(static_cast<size_t>(slot)) =
            std::make_unique<CDecoSprite>(h.scene(), x, x + 8, y, y + 8, x, y, 1, 0);
        h.script().decoSlotCount = std::max(h.script().decoSlotCount, slot + 1);
    }
    bool Deco(int32_t slot) { return h.script().decoSprites.at(static_cast<size_t>(slot)) != nullptr; }
    bool InOrderList(int32_t entry)
    {
        for (int32_t i = 0; i < h.script().orderCount; ++i)
            if (h.script().orderList[static_cast<size_t>(i)] == entry)
                return true;
        return false;
    }

    LogCapture log;
    ScriptHarness h;
};

TEST(ScriptDecoCommands, DecoSpritesCopyTheObjectAndFillTheTable)
{
    Rig rig(2);
    CScriptObject& o = rig.Object();
    o.x = 10;
    o.y = 20;
    o.parallax = 512;
    o.lightValue = 7;
    o.blendWeights[2] = 60;
    // No object set: the box stays as set here and the sprite is still taken.
    o.spriteBox[0] = 1;
    o.spriteBox[1] = 2;
    o.spriteBox[2] = 3;
    o.spriteBox[3] = 4;
    // decosprite 5, 3, three times: without an object set each one ends its slice.
    rig.Run({kEsc, 0x7D, 5, 3, kEsc, 0x7D, 5, 3, kEsc, 0x7D, 5, 3, Y});
    ASSERT_TRUE(rig.Deco(0));
    const CDecoSprite& d = *rig.h.script().decoSprites[0];
    EXPECT_EQ(d.key, 3 << 16);
    EXPECT_EQ(d.sprite, 5);
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 20);
    EXPECT_EQ(d.left, 1);
    EXPECT_EQ(d.bottom, 4);
    EXPECT_EQ(d.parallax, 512);
    EXPECT_EQ(d.lightValue, 7);
    EXPECT_EQ(d.blendWeights[2], 60);
    EXPECT_EQ(o.other, ~0);
    EXPECT_TRUE(rig.InOrderList(~0));

    rig.Slice();
    EXPECT_TRUE(rig.Deco(1));
    EXPECT_EQ(o.other, ~1);
    EXPECT_EQ(rig.h.script().decoSlotCount, 2);

    // The table is full: the message, other unchanged, the script goes on.
    rig.Slice();
    EXPECT_TRUE(rig.log.Saw("decosprite: Too many decosprite objects used!"));
    EXPECT_EQ(o.other, ~1);
    EXPECT_EQ(o.pc, 12u);

    // An emptied slot is handed out again.
    rig.h.script().decoSprites[0].reset();
    rig.Run({kEsc, 0x7D, 6, 1, Y});
    EXPECT_TRUE(rig.Deco(0));
    EXPECT_EQ(o.other, ~0);
    EXPECT_EQ(rig.h.script().decoSlotCount, 2);
}

TEST(ScriptDecoCommands, KillDecosInACell)
{
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        std::vector<bool> left;  // decos at (16, 32), (31, 47), (32, 32), (0, 0)
        int32_t f;
    } cases[] = {
        {"cell (1, 2)", {kEsc, 0x7E, 1, 2}, {false, false, true, true}, 2},
        {"cell (2, 2)", {kEsc, 0x7E, 2, 2}, {true, true, false, true}, 1},
        {"no deco there", {kEsc, 0x7E, 5, 5}, {true, true, true, true}, 0},
        // g1 = 4096: 4096 x 16 cut to 16 bits is 0.
        {"products cut to 16 bits", {0xBF, 0x03, 0x7E, 1, 1}, {true, true, true, false}, 1},
        {"kill_decos_at_sight without a trace: cell (0, 0)", {kEsc, 0x95}, {true, true, true, false}, 1},
    };
    for (const auto& c : cases) {
        Rig rig(4);
        rig.PlaceDeco(0, 16, 32);
        rig.PlaceDeco(1, 31, 47);
        rig.PlaceDeco(2, 32, 32);
        rig.PlaceDeco(3, 0, 0);
        rig.h.script().globals.At(1) = 4096;
        auto code = c.code;
        code.push_back(Y);
        rig.Run(code);
        for (int32_t d = 0; d < 4; ++d)
            EXPECT_EQ(rig.Deco(d), c.left[static_cast<size_t>(d)]) << c.what << " deco " << d;
        EXPECT_EQ(rig.Object().accumulator, c.f) << c.what;
    }
}

// change_palette with its operands from variables: a table outside the bytecode, a negative
// count or a sprite that the (unloaded) set does not hold change nothing and log nothing.
TEST(ScriptDecoCommands, ChangePaletteChecksTableAndSprite)
{
    const struct {
        const char* what;
        int32_t sprite, table, count;
    } cases[] = {
        {"table beyond the bytecode", 0, 1000, 2},
        {"negative table", 0, -3, 2},
        {"count reaching past the end", 0, 0, 100},
        {"negative count", 0, 0, -1},
        {"huge count", 0, 0, 0x7FFFFFFF},
        {"sprite outside the set", 5000, 0, 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.h.script().globals.At(1) = c.sprite;
        rig.h.script().globals.At(2) = c.table;
        rig.h.script().globals.At(3) = c.count;
        // change_palette g1, g2, g3 (mask 0b11; the o24 keeps its width); set_byte g5, 7.
        rig.Run({0xBF, 0x03, 0x9F, 1, 2, 0, 0, 3, 0x00, 5, 7, Y});
        EXPECT_EQ(rig.h.script().globals.At(5), 7) << c.what;
        EXPECT_EQ(rig.log.All().find("sprite"), std::string::npos) << c.what << rig.log.All();
    }
}

// The commands that draw text: the text table is empty, so every line is rejected.
TEST(ScriptDrawTextCommands, DrawTextNumberChecksTheLineAfterReadingItsOperands)
{
    Rig rig;
    rig.Run({kEsc, 0x1F, 2, 9, 0, 0, 0x00, 5, 7, Y});
    EXPECT_TRUE(rig.log.Saw("Invalid text unit number in object 0: 0"));
    EXPECT_EQ(rig.Object().pc, 6u);
    EXPECT_NE(rig.h.script().globals.At(5), 7);
}

struct DrawRig : Rig {
    DrawRig()
    {
        SceneContext& s = h.scene();
        EXPECT_TRUE(s.drawList.Init());
        s.drawList.Reset();
        s.run.levelDrawable = true;
        s.map.viewWidth = 176;
        s.map.viewHeight = 208;
        Object().x = 40;
        Object().y = 50;
    }
    // The list from its start, behind the slice's drawing state (nothing recorded for the
    // start values).
    CDrawList& List()
    {
        CDrawList& list = h.scene().drawList;
        list.StartReading();
        return list;
    }
};

TEST(ScriptDrawTextCommands, DrawNumberPacksItsTwoFormatFields)
{
    DrawRig rig;
    // draw_number value 1234 (g1), f1 3, f2 2, halign 1, valign 2.
    rig.h.script().globals.At(1) = 1234;
    rig.Run({0xBF, 0x01, 0x20, 1, 3, 2, 1, 2, Y});
    CDrawList& list = rig.List();
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kNumber});
    EXPECT_EQ(list.ReadBits(drawbits::kWorld, false), 0u);
    EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), 40);
    EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), 50);
    EXPECT_EQ(list.ReadBits(drawbits::kAlign, false), 1u);
    EXPECT_EQ(list.ReadBits(drawbits::kAlign, false), 2u);
    (void)list.ReadBits(drawbits::kFont, false);
    EXPECT_EQ(list.ReadSigned(drawbits::kLineId), 3 | (2 * 16));
    EXPECT_EQ(list.ReadSigned(drawbits::kTextValue), 1234);
    // A number keeps the point as its box.
    EXPECT_EQ(rig.Object().spriteBox[0], 40);
    EXPECT_EQ(rig.Object().spriteBox[1], 40);
}

TEST(ScriptDrawTextCommands, RedrawBackgroundRecordsTheBoxRelativeToTheCamera)
{
    const struct {
        const char* what;
        int32_t box[4];
        bool recorded;
    } cases[] = {
        {"box in view", {20, 60, 30, 70}, true},
        {"right edge left of the camera", {0, 9, 30, 70}, false},
        {"bottom edge above the camera", {20, 60, 0, 19}, false},
        {"edges on the camera", {0, 10, 0, 20}, true},
    };
    for (const auto& c : cases) {
        DrawRig rig;
        rig.h.scene().map.cameraX = 10;
        rig.h.scene().map.cameraY = 20;
        std::copy(c.box, c.box + 4, rig.Object().spriteBox);
        rig.Run({kEsc, 0x25, Y});
        CDrawList& list = rig.List();
        if (!c.recorded) {
            EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kEnd}) << c.what;
            continue;
        }
        EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kBackgroundRegion}) << c.what;
        (void)list.ReadBits(drawbits::kWorld, false);
        EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), c.box[0] - 10) << c.what;
        EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), c.box[2] - 20) << c.what;
        EXPECT_EQ(list.ReadSigned(drawbits::kSize), c.box[1] - 10) << c.what;
        EXPECT_EQ(list.ReadSigned(drawbits::kSize), c.box[3] - 20) << c.what;
        EXPECT_FALSE(rig.h.scene().map.objectsDrawn) << c.what;
    }
}

// What the grid-sized shapes record: a clip rectangle also off view, an exclusion rectangle only in
// view, a 1-unit width as 1 pixel and a 0 width not at all.
TEST(ScriptDrawTextCommands, GridShapesRecordTheirBoxes)
{
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int32_t x;
        uint32_t opcode;  // kEnd: nothing recorded
        int32_t w, h;
    } cases[] = {
        {"clip in view", {kEsc, 0xB0, 64, 0, 128, 0, 0, 0, 0, 0}, 40, drawop::kClip, 16, 32},
        {"clip off view", {kEsc, 0xB0, 64, 0, 128, 0, 0, 0, 0, 0}, 5000, drawop::kClip, 16, 32},
        {"exclusion in view", {kEsc, 0xE7, 64, 0, 128, 0, 0, 0, 0, 0}, 40, drawop::kExclusion, 16, 32},
        {"exclusion off view", {kEsc, 0xE7, 64, 0, 128, 0, 0, 0, 0, 0}, 5000, drawop::kEnd, 0, 0},
        {"grid_rect 1 unit wide", {0x21, 0, 0, 1, 0, 64, 0, 0, 0, 0, 0}, 40, drawop::kFillRect, 1, 16},
        {"grid_rect 0 wide", {0x21, 0, 0, 0, 0, 64, 0, 0, 0, 0, 0}, 40, drawop::kEnd, 0, 0},
    };
    for (const auto& c : cases) {
        DrawRig rig;
        rig.Object().x = c.x;
        auto code = c.code;
        code.push_back(Y);
        rig.Run(code);
        CDrawList& list = rig.List();
        ASSERT_EQ(list.ReadBits(drawbits::kOpcode, false), c.opcode) << c.what;
        if (c.opcode == drawop::kEnd)
            continue;
        (void)list.ReadBits(drawbits::kWorld, false);
        EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), c.x) << c.what;
        EXPECT_EQ(list.ReadSigned(drawbits::kCoordinate), 50) << c.what;
        EXPECT_EQ(list.ReadSigned(drawbits::kSize), c.w) << c.what;
        EXPECT_EQ(list.ReadSigned(drawbits::kSize), c.h) << c.what;
    }
}

TEST(ScriptLightCommands, OnlyRleDevicesLight)
{
    Rig rig(2, false);
    rig.h.Load({kEsc, 0x68, 50, kEsc, 0x69, 9, kEsc, 0x6B, 0, 0, 0x00, 5, 7, Y});
    rig.Slice();
    EXPECT_EQ(rig.h.script().globals.At(5), 7);
    EXPECT_EQ(rig.h.scene().render.lightMap, nullptr);
    EXPECT_EQ(rig.Object().lightValue, -1);
}

// The map holds at least the frame (which the presentation refills row by row) even when the view
// rounded up to tiles is smaller.
TEST(ScriptLightCommands, LightFillSizesTheMapForTheFrameAndTheView)
{
    const struct {
        const char* what;
        int32_t ringWidth, ringHeight;
        uint32_t bytes;
    } cases[] = {
        {"view smaller than the frame", 160, 160, 176u * 208u},
        {"view larger than the frame", 192, 224, 192u * 224u},
        {"no level", 0, 0, 176u * 208u},
    };
    for (const auto& c : cases) {
        Rig rig(2, true);
        RenderState& render = rig.h.scene().render;
        render.frameWidth = 176;
        render.frameHeight = 208;
        rig.h.scene().map.ringWidth = c.ringWidth;
        rig.h.scene().map.ringHeight = c.ringHeight;
        rig.Run({kEsc, 0x68, 90, Y});
        ASSERT_NE(render.lightMap, nullptr) << c.what;
        EXPECT_EQ(render.lightMapBytes, c.bytes) << c.what;
        EXPECT_EQ(render.lightLevel, 90) << c.what;
        EXPECT_EQ(render.lightMap[c.bytes - 1], 90) << c.what;
        // A second fill keeps the map and fills it again.
        uint8_t* map = render.lightMap;
        rig.Run({kEsc, 0x68, 0x80, Y});
        EXPECT_EQ(render.lightMap, map) << c.what;
        EXPECT_EQ(render.lightMap[0], 0x80) << c.what;
    }
}

TEST(ScriptLightCommands, LightPaletteIsReadOnlyInsideTheBytecode)
{
    const struct {
        const char* what;
        int32_t offset;
        bool palette;
    } cases[] = {
        {"whole table inside", 0, true},
        {"table running past the end", 2, false},
        {"negative offset", -1, false},
    };
    for (const auto& c : cases) {
        Rig rig(2, true);
        // light_palette g1; yield; then the 768 bytes of the table from offset 0.
        std::vector<uint8_t> code = {0x7F, 0x6B, 1, 0, Y};
        code.resize(768, 0);
        code[767] = 0x7F;
        rig.h.script().globals.At(1) = c.offset;
        rig.Run(code);
        RenderState& render = rig.h.scene().render;
        const int8_t* table = render.LightColorTable();
        EXPECT_EQ(table != nullptr, c.palette) << c.what;
        if (table != nullptr) {
            EXPECT_EQ(table[767], 0x7F);
            // The table is read where it lies: a byte the module rewrites is the new factor.
            rig.h.script().bytecode.GetData()[767] = 0x40;
            EXPECT_EQ(render.LightColorTable()[767], 0x40);
            // Code too short for the table (another module's) leaves no palette.
            CBuffer<u8>& bytecode = rig.h.script().bytecode;
            ASSERT_TRUE(bytecode.Allocate(100));
            EXPECT_EQ(render.LightColorTable(), nullptr) << c.what;
        }
        // light_fill drops the palette.
        rig.Run({kEsc, 0x68, 1, Y});
        EXPECT_EQ(rig.h.scene().render.LightColorTable(), nullptr) << c.what;
    }
}

TEST(ScriptLightCommands, SetLightValueRecordsIt)
{
    DrawRig rig;
    rig.h.services.settings = EngineSettings();
    testsupport::ScriptTableSizes sizes;
    sizes.rleDevice = true;
    ASSERT_TRUE(testsupport::MakeScriptSettings(rig.h.services.settings, sizes));
    rig.Run({kEsc, 0x69, 12, Y});
    EXPECT_EQ(rig.Object().lightValue, 12);
    CDrawList& list = rig.List();
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kLight});
    EXPECT_EQ(list.ReadSigned(drawbits::kLight), 12);
}

TEST(ScriptScreenShot, RequestTakesSizeSlotAndVisiblePosition)
{
    DrawRig rig;
    rig.h.scene().imageSlots.Reset(3);
    rig.h.script().imageSlot = 2;
    RenderState& render = rig.h.scene().render;
    // img_screen_shot w 32 grid units (8 pixels on 16-pixel cells), h 1 (converts to 0, drawn
    // as 1), centred both ways.
    rig.Run({kEsc, 0xCC, 32, 0, 1, 0, 1, 1, Y});
    EXPECT_TRUE(render.screenshotPending);
    EXPECT_EQ(render.screenshotSlot, 2);
    EXPECT_EQ(render.screenshotRect[0], 40 - 4);
    EXPECT_EQ(render.screenshotRect[1], 50);
    EXPECT_EQ(render.screenshotRect[2], 8);
    EXPECT_EQ(render.screenshotRect[3], 1);

    // Off view the position stays.
    rig.Object().x = 5000;
    rig.Run({kEsc, 0xCC, 64, 0, 64, 0, 0, 0, Y});
    EXPECT_EQ(render.screenshotRect[0], 36);
    EXPECT_EQ(render.screenshotRect[2], 16);
}

TEST(ScriptInputCommands, LastKeyAndGestureMode)
{
    Rig rig;
    rig.h.scene().input.lastNumberSlot = 9;
    // last_key g4; set_gesture_mode 1.
    rig.Run({kEsc, 0x54, 4, kEsc, 0xAC, 1, Y});
    EXPECT_EQ(rig.h.script().globals.At(4), 9);
    EXPECT_EQ(rig.Object().accumulator, 9);
    EXPECT_EQ(rig.h.scene().input.dragMode, 1);
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// anim_sprites with sizes from variables: m = 1000 sprites a frame (b has 32 bits, so at most 32
// are set), and n x m beyond 32 bits; the frame offsets stay in 64 bits.
TEST(ScriptAnimationFaults, HugeFramesDrawAtMostThirtyTwoSprites)
{
    const struct {
        const char* what;
        int32_t n, m, d;
    } cases[] = {
        {"1000 sprites a frame", 3, 1000, 1},
        {"n x m beyond 32 bits", 0x7FFFFFFF, 0x10000, -1},
        {"negative frame size", 4, -5, 2},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.h.script().globals.At(1) = c.n;
        rig.h.script().globals.At(2) = c.m;
        rig.h.script().globals.At(3) = c.d;
        rig.h.script().globals.At(4) = -1;
        // anim_sprites 10, g1, g2, g3, g4 (mask 0b11110).
        rig.Run({0xBF, 0x1E, 0x7B, 10, 1, 2, 3, 4, Y});
        const size_t drawn = CountOf(rig.log.All(), "Sprites not loaded");
        EXPECT_LE(drawn, 32u) << c.what;
        // Behind the operands: stopped by the quit request of a drawn sprite, or at the yield.
        EXPECT_TRUE(rig.Object().pc == 8u || rig.Object().pc == 9u) << c.what;
    }
}

TEST(ScriptDrawFaults, ChannelBlendOutsideTheThreeChannels)
{
    const struct {
        int channel;
        int16_t weights[6];
    } cases[] = {
        {1, {100, 0, 40, 60, 100, 0}},
        {3, {100, 0, 100, 0, 100, 0}},
        {-1, {100, 0, 100, 0, 100, 0}},
    };
    for (const auto& c : cases) {
        Rig rig(2, true);
        rig.Run({kEsc, 0x99, static_cast<uint8_t>(c.channel), 40, 60, 0x00, 5, 7, Y});
        EXPECT_EQ(rig.h.script().globals.At(5), 7) << c.channel;
        EXPECT_TRUE(std::equal(c.weights, c.weights + 6, rig.Object().blendWeights)) << c.channel;
    }
}

// With the scenes package's object set: a sprite beyond the set has no size and no offset, and
// change_palette reaches the set only for one of its sprites.
struct SetRig : Rig {
    SetRig()
    {
        const std::string package = testsupport::FixturePath("script_scenes");
        host::SetPackageDir(package);
        h.services.basePath = package;
        loaded = h.scene().moduleObjectSet.LoadByName("spr", false);
    }
    bool loaded = false;
};

TEST(ScriptSpriteFaults, SpriteBeyondTheSetHasNoSize)
{
    SetRig rig;
    ASSERT_TRUE(rig.loaded);
    CScriptObject& o = rig.Object();
    o.x = 30;
    o.y = 40;
    rig.h.script().globals.At(1) = 212;
    rig.h.script().globals.At(2) = 5000;
    // draw_sprite g1: the face, 24 x 10, anchored to show at (60, 90).
    rig.Run({0x40 | 0x19, 1, Y});
    EXPECT_EQ(o.spriteWidth, 24);
    EXPECT_EQ(o.spriteBox[0], 30 + 60);
    // draw_sprite g2: beyond the set.
    rig.Run({0x40 | 0x19, 2, Y});
    EXPECT_EQ(o.sprite, 5000);
    EXPECT_EQ(o.spriteWidth, 0);
    EXPECT_EQ(o.spriteHeight, 0);
    const int32_t box[4] = {30, 30, 40, 40};
    EXPECT_TRUE(std::equal(box, box + 4, o.spriteBox));
    EXPECT_EQ(rig.h.services.quitRequests, 0);
}

TEST(ScriptSpriteFaults, ChangePaletteReachesTheSetOnlyForItsSprites)
{
    const struct {
        int32_t sprite;
        bool reached;  // the (non-RLE) set answers with its message
    } cases[] = {{212, true}, {213, true}, {214, false}, {5000, false}, {-1, false}};
    for (const auto& c : cases) {
        SetRig rig;
        ASSERT_TRUE(rig.loaded);
        rig.h.script().globals.At(1) = c.sprite;
        // change_palette g1, table 0, count 1.
        rig.Run({kEsc, 0x9F, 1, 0, 0, 0, 1, Y});
        EXPECT_EQ(rig.log.Saw("Use of changepalette with non-RLE sprite data!"), c.reached) << c.sprite;
        EXPECT_FALSE(rig.log.Saw("Invalid sprite")) << c.sprite;
    }
}

}  // namespace
