// Module-name commands of object 0: each stores its string in its own slot, reads exactly its
// operand, and the "*" and redraw rules of the palette and under-layer names.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "graphics/image.h"
#include "script/command_script_engine.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t Y = 0x11;  // yield

// The command bytes, then the string "ab" or the given one, then set_byte g5, 7 and a yield.
void RunNameCommand(ScriptHarness& h, std::vector<uint8_t> code, const std::string& name)
{
    code.insert(code.end(), name.begin(), name.end());
    // The first zero ends the string and the second is the set_byte command, with 5 and 7 as its
    // operands. If the name command read a byte too few or too many, set_byte would be out of step
    // and g5 would not become 7.
    for (uint8_t b : {uint8_t{0x00}, uint8_t{0x00}, uint8_t{5}, uint8_t{7}, Y})
        code.push_back(b);
    h.SetGlobals(52);
    h.Load(code);
    h.Object(0).Run(0);
}

TEST(ScriptModuleCommands, NamesGoToTheirSlots)
{
    const struct {
        std::vector<uint8_t> code;
        int32_t slot;
        bool redraw;
    } cases[] = {
        {{0x33}, kModuleName, true},
        {{kEsc, 0x00}, kModuleBaseSetName, true},
        {{kEsc, 0x10}, kModuleObjectSetName, false},
        {{0x30}, kModuleLevelDataName, false},
        {{0x37}, kModuleBotlayDataName, false},
        {{kEsc, 0x2C}, kModuleTextFileName, false},
        {{kEsc, 0x98}, kModulePaletteName, false},
        {{0x36}, kModuleBotlaySetName, true},
        {{kEsc, 0x3D}, kModuleBotlayPaletteName, false},
    };
    for (const auto& c : cases) {
        // Each case needs a new harness, since names and the redraw flag stay set once written.
        ScriptHarness h;
        RunNameCommand(h, c.code, "ab");
        const SceneContext& s = h.scene();
        // Both sides are booleans: the case's own slot must hold "ab" and each other slot must
        // not, so a write to a second slot fails too.
        for (int32_t slot = 0; slot < kModuleNameCount; ++slot)
            EXPECT_EQ(s.module.names[slot] == "ab", slot == c.slot) << c.slot << " wrote " << slot;
        EXPECT_EQ(h.script().globals.At(5), 7) << c.slot;
        EXPECT_EQ(s.background.fullRedraw, c.redraw) << c.slot;
    }
}

TEST(ScriptModuleCommands, StarNames)
{
    {
        ScriptHarness h;
        // A "*" is stored as the empty name, not as the character.
        RunNameCommand(h, {kEsc, 0x98}, "*");
        EXPECT_TRUE(h.scene().module.names[kModulePaletteName] == "");
        EXPECT_EQ(h.script().globals.At(5), 7);
    }
    for (const char* name : {"*", "under"}) {
        ScriptHarness h;
        RunNameCommand(h, {kEsc, 0x3D}, name);
        // For the under-layer palette "*" leaves colorizing off, and a real name switches it on.
        EXPECT_EQ(h.scene().module.colorizeBotlay, std::string(name) != "*") << name;
    }
    {
        ScriptHarness h;
        SceneContext& s = h.scene();
        // Sets up an under-layer as if "under" had been loaded, so there is an image, a flag and a
        // hash for "*" to take away.
        s.map.tileSets[kTileSetBotlay] = std::make_unique<CImage>();
        s.map.botlayPresent = true;
        s.module.nameHashes[kLoadedBotlaySet] = CString8("under").HashCode();
        s.module.loadedNames[kLoadedBotlaySet] = CString8("under");
        RunNameCommand(h, {0x36}, "*");
        EXPECT_EQ(h.script().globals.At(5), 7);
        EXPECT_EQ(s.map.tileSets[kTileSetBotlay], nullptr);
        EXPECT_FALSE(s.map.botlayPresent);
        // A plain name from the same command asks for a full redraw; "*" does not.
        EXPECT_FALSE(s.background.fullRedraw);
        // A later set of the same name is loaded again.
        EXPECT_EQ(s.module.nameHashes[kLoadedBotlaySet], -1);
    }
    {
        ScriptHarness h;
        // No image is put in place here, so naming the set is enough to raise the flag.
        RunNameCommand(h, {0x36}, "under");
        EXPECT_TRUE(h.scene().map.botlayPresent);
    }
}

// Runs the code followed by set_byte g5, 7 and a yield; g5 = 7 shows the slice went on.
void RunCode(ScriptHarness& h, std::vector<uint8_t> code)
{
    // No string end is added here, unlike in RunNameCommand, so the code must carry the zero of
    // each string itself. The first byte is set_byte.
    for (uint8_t b : {uint8_t{0x00}, uint8_t{5}, uint8_t{7}, Y})
        code.push_back(b);
    h.SetGlobals(52);
    h.Load(code);
    h.Object(0).Run(0);
}

TEST(ScriptModuleCommands, LoadingScreenParameters)
{
    ScriptHarness h;
    h.scene().render.areaWidth = 176;
    h.scene().render.areaHeight = 208;
    // The object sits far outside the view: the animations centre on the target.
    h.Object(0).x = 100000;
    h.Object(0).y = 100000;
    // The subs run in one slice, so a wrong operand count in one puts those after it out of step.
    // Sub 8 stands last, with set_byte right behind it, to show that it reads none.
    RunCode(h, {kEsc, 0xBB, 0,                            // bar on
                kEsc, 0xBB, 1, 'a', 0, 3, 4, 2, 1,        // loading_animation
                kEsc, 0xBB, 2, 10, 0xFF, 30,              // loading_background
                kEsc, 0xBB, 3, 'd', 0, 5, 6, 7, 9,        // download_animation
                kEsc, 0xBB, 5, 'h', 'i', 0, 1, 2, 3,      // loading_text
                kEsc, 0xBB, 7, 0xFF,                      // loading_min_time -1
                kEsc, 0xBB, 8});                          // reads nothing
    EXPECT_EQ(h.script().globals.At(5), 7);
    const LoadingScreenState& ls = h.scene().loading;
    EXPECT_TRUE(h.scene().loading.loadingBarShown);
    EXPECT_TRUE(h.scene().loading.loadingAnimationShown);
    EXPECT_TRUE(h.scene().loading.loadingBackgroundShown);
    EXPECT_TRUE(ls.progressTextShown);
    // The loading set's name goes to the module's names, while the download set's name stays in
    // the loading state.
    EXPECT_TRUE(h.scene().module.names[kModuleLoadingSetName] == "a");
    EXPECT_EQ(ls.animation.firstSprite, 3);
    EXPECT_EQ(ls.animation.frameCount, 4);
    EXPECT_EQ(ls.animation.spritesPerFrame, 2);
    EXPECT_TRUE(ls.animation.looping);
    // Half of 176; y below is half of 208.
    EXPECT_EQ(ls.animation.x, 88);
    EXPECT_EQ(ls.animation.y, 104);
    EXPECT_TRUE(ls.downloadSetName == "d");
    EXPECT_EQ(ls.downloadAnimation.firstSprite, 5);
    EXPECT_EQ(ls.downloadAnimation.frameCount, 6);
    EXPECT_EQ(ls.downloadAnimation.spritesPerFrame, 7);
    EXPECT_EQ(ls.downloadAnimation.x, 88);
    EXPECT_EQ(h.scene().loading.loadingBackgroundColor[0], 10);
    // The operand is read as a signed byte, so 0xFF is -1.
    EXPECT_EQ(h.scene().loading.loadingBackgroundColor[1], -1);
    EXPECT_EQ(h.scene().loading.loadingBackgroundColor[2], 30);
    EXPECT_TRUE(ls.progressTemplate == "hi");
    EXPECT_EQ(h.scene().loading.loadingTextColor[0], 1);
    EXPECT_EQ(h.scene().loading.loadingTextColor[2], 3);
    // A negative time must not hold the loading screen.
    EXPECT_EQ(h.scene().module.minimumLoadingTime, 0u);

    // The same harness is used again, so the bar is on from the first run and sub 6 has something
    // to turn off.
    RunCode(h, {kEsc, 0xBB, 6, kEsc, 0xBB, 7, 100});
    EXPECT_FALSE(h.scene().loading.loadingBarShown);
    EXPECT_EQ(h.scene().module.minimumLoadingTime, 100u);
}

TEST(ScriptModuleCommands, ModeWords)
{
    // Sub 3 answers the old background mode, 0, though sub 2 has just asked for 3. The reserved
    // subs 4, 5 and 6 read a string, a byte and nothing, and leave F at 42.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int32_t f;
        int32_t modeWord;
    } cases[] = {
        {"set then get script mode", {kEsc, 0x05, 0, 9, kEsc, 0x05, 1}, 9, 9},
        // The new background mode takes effect when the draw list is played.
        {"background mode", {kEsc, 0x05, 2, 3, kEsc, 0x05, 3}, 0, 1},
        {"reserved subs", {kEsc, 0x05, 4, 'x', 0, kEsc, 0x05, 5, 6, kEsc, 0x05, 6}, 42, 1},
    };
    for (const auto& c : cases) {
        ScriptHarness h;
        h.Object(0).accumulator = 42;
        RunCode(h, c.code);
        EXPECT_EQ(h.script().globals.At(5), 7) << c.what;
        EXPECT_EQ(h.Object(0).accumulator, c.f) << c.what;
        EXPECT_EQ(h.script().scriptModeWord, c.modeWord) << c.what;
    }
}

TEST(ScriptModuleCommands, LoadModuleEndsTheSliceOfAnObjectItDeleted)
{
    ScriptHarness h;
    // The module reset makes the object table anew: the command scripts' engine runs it.
    CommandScriptEngine engine(h.scene(), h.script());
    h.scene().UseScriptEngine(engine);
    CScriptObject* old = &h.Object(0);
    // A mark on the old object: it must read 0 after the reset.
    old->recordAreaSave = 1;
    RunCode(h, {kEsc, 0x0B, 3});
    EXPECT_TRUE(h.scene().run.moduleLoading);
    EXPECT_EQ(h.scene().module.scriptModule, 3);
    EXPECT_EQ(old->recordAreaSave, 0);  // still readable: retired, not freed
    EXPECT_NE(&h.Object(0), old);
    // g5 is still 0 because the slice ended at load_module, before set_byte.
    EXPECT_EQ(h.script().globals.At(5), 0);
}

TEST(ScriptModuleCommands, DrawTextRejectsBadLines)
{
    for (uint8_t n : {uint8_t{2}, uint8_t{0}, uint8_t{3}}) {
        ScriptHarness h;
        LogCapture log;
        RunCode(h, {0x1B, n, 0, 0});
        const int32_t line = n - 2;
        EXPECT_TRUE(log.Saw(("Invalid text unit number in object 0: " + std::to_string(line)).c_str()))
            << int{n};
        // A bad line asks the program to quit and ends the slice, so set_byte never runs.
        EXPECT_EQ(h.services.quitRequests, 1) << int{n};
        EXPECT_EQ(h.script().globals.At(5), 0) << int{n};
    }
}

// The text table fixture as the module's "text.txt".
bool LoadFixtureText(ScriptHarness& h)
{
    // The harness folder must not hold a text.txt yet, since copy_file fails on an existing
    // target. Load is given the name without its extension.
    std::filesystem::copy_file(std::string(CORVELLO_FIXTURES_DIR) + "/text_table/text.txt",
                               h.folder.Path() + "/text.txt");
    return h.scene().textTable.Load(CString8("text"));
}

// The line after the message says which file the text comes from and which lines it holds.
TEST(ScriptModuleCommands, DrawTextPastTheTextFileNamesTheFileAndItsLines)
{
    ScriptHarness h;
    LogCapture log;
    ASSERT_TRUE(LoadFixtureText(h));
    const int32_t last = h.scene().textTable.GetLineCount() - 1;
    ASSERT_GE(last, 1);
    const int n = last + 3;
    RunCode(h, {0x1B, static_cast<uint8_t>(n), 0, 0});
    EXPECT_TRUE(log.Saw("Invalid text unit number in object 0: " + std::to_string(last + 1))) << log.All();
    EXPECT_TRUE(log.Saw("draw_text " + std::to_string(n) + " asks for text line " + std::to_string(last + 1) +
                        ", but text.txt holds lines 1 to " + std::to_string(last) +
                        " (the operand counts from 2, and line 0 is no text unit)"))
        << log.All();
    EXPECT_EQ(h.services.quitRequests, 1);
}

TEST(ScriptModuleCommands, DrawTextAcceptsATableLine)
{
    ScriptHarness h;
    LogCapture log;
    ASSERT_TRUE(LoadFixtureText(h));
    ASSERT_GT(h.scene().textTable.GetLineCount(), 1);
    h.Object(0).x = 40;
    h.Object(0).y = 50;
    // n = 3 names line 1; the box ends at x and is centred on y.
    RunCode(h, {0x1B, 3, 2, 1});
    EXPECT_EQ(h.services.quitRequests, 0);
    EXPECT_EQ(h.script().globals.At(5), 7);
    const int32_t w = h.scene().textTable.LineWidth(1);
    const int32_t hh = h.scene().textTable.LineHeight(1);
    const CScriptObject& o = h.Object(0);
    // The box is left, right, top, bottom. Half the height is rounded down, so a height of 13
    // gives 44 to 56 around y = 50.
    EXPECT_EQ(o.spriteBox[0], 40 - w);
    EXPECT_EQ(o.spriteBox[1], 40);
    EXPECT_EQ(o.spriteBox[2], 50 - (hh >> 1));
    EXPECT_EQ(o.spriteBox[3], 50 + (hh >> 1));
}

}  // namespace
