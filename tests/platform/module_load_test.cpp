// Loading a module through the canvas, one phase a frame, behind the loading screen; and the
// loading screen's parts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas_rig.h"
#include "scene/loading_screen.h"
#include "scene/module_loader.h"
#include "tests/support/golden_png.h"
#include "tests/support/log_capture.h"
#include "vm/machine_engine.h"

namespace {

using testsupport::LogCapture;

// The names a load is asked for, defaulting to ones the fixture can load, so a test overrides just
// the one it is about. Field order matters: {"lvl", "bad"} in the failure test sets module and
// objectSet by position and leaves the rest at their defaults.
struct ModuleNames {
    const char* module = "lvl";
    const char* objectSet = "spr";
    const char* loadingSet = "anim";
    const char* base = "*";
    const char* levelData = "*";
    const char* text = "";
};

// Copies the names into the slots of the module state and picks script module 0. It only fills in
// the request, so it comes before BeginModuleLoad. The two botlay names are left as they were.
void SetNames(EngineContext& context, const ModuleNames& n)
{
    ModuleLoadState& m = context.module;
    m.names[kModuleName] = n.module;
    m.names[kModuleObjectSetName] = n.objectSet;
    m.names[kModuleLoadingSetName] = n.loadingSet;
    m.names[kModuleBaseSetName] = n.base;
    m.names[kModuleLevelDataName] = n.levelData;
    m.names[kModuleTextFileName] = n.text;
    m.scriptModule = 0;
}

// The loading screen of the fixture: a dark fill, the animation in progress mode, the bar.
void ShowEverything(EngineContext& context)
{
    LoadingScreenState& s = context.loading;
    s.loadingBackgroundShown = true;
    s.loadingBarShown = true;
    s.loadingAnimationShown = true;
    s.progressTextShown = true;
    s.progressTemplate = "Loading %d%%";
    s.loadingBackgroundColor[0] = 20;
    s.loadingBackgroundColor[1] = 30;
    s.loadingBackgroundColor[2] = 70;
    s.animation = {0, 5, 2, 76, 90, false};
}

// Runs frames until loading ends; the progress each frame showed, in order.
struct LoadRun {
    std::vector<int> phases;  // the phase each frame ran
    int frames = 0;
};

// Steps the rig one frame at a time while a load is under way. The limit keeps a load that never
// ends from hanging the test, so a caller that needs a finished load checks moduleLoading
// afterwards.
LoadRun RunLoad(CanvasRig& rig, int limit = 400)
{
    LoadRun run;
    EngineContext& context = rig.Context();
    while (context.run.moduleLoading && run.frames < limit) {
        // Noted before the frame, because the frame moves the phase on.
        run.phases.push_back(context.module.phase);
        rig.harness.Frame();
        ++run.frames;
    }
    return run;
}

class ModuleGolden : public ::testing::TestWithParam<int> {
protected:
    std::string Name(const std::string& what) const
    {
        return "platform/" + what + "_" + std::to_string(GetParam()) + ".png";
    }
};

TEST_P(ModuleGolden, PhasesBehindTheLoadingScreenThenTheLevel)
{
    CanvasRig rig(GetParam(), "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    SetNames(context, {});
    ShowEverything(context);
    context.module.minimumLoadingTime = 2000;
    // Taken before the load begins, so the time measured from here is at least as long as the
    // load's own and the 2000 ms check below cannot fail by a few ticks.
    const uint32_t start = rig.Control().GetTickCount();
    // BeginModuleLoad runs phase 0 itself: the 5 % picture is there before any further frame, and
    // the loop below starts at phase 1.
    ASSERT_TRUE(BeginModuleLoad(context));
    EXPECT_EQ(golden::CompareWithGolden(rig.Frame(), Name("loading_5")), "");

    // The progress each phase shows after it ran.
    const std::vector<std::pair<int, const char*>> shown = {
        {1, nullptr}, {2, "loading_20"}, {3, "loading_60"}, {4, "loading_65"},
        {5, "loading_70"}, {6, "loading_75"}, {7, "loading_95"}, {8, "loading_97"},
        {9, "loading_100"}};
    // Each step pins the phase about to run, runs it in one frame, then compares what that frame
    // shows: phase 2 must leave the 20 % picture. Phase 1 has no picture to compare.
    for (const auto& [phase, golden] : shown) {
        ASSERT_EQ(context.module.phase, phase);
        rig.harness.Frame();
        ASSERT_TRUE(rig.Control().GetFailure().IsEmpty()) << rig.Control().GetFailure().CStr();
        if (golden != nullptr) {
            EXPECT_EQ(golden::CompareWithGolden(rig.Frame(), Name(golden)), "") << golden;
        }
    }
    // Phase 9 holds the screen until two seconds after phase 0.
    const LoadRun run = RunLoad(rig);
    ASSERT_FALSE(context.run.moduleLoading);
    // Phase 9 has already run once in the loop above and stayed put; more than ten further frames
    // show that it really waits.
    EXPECT_GT(run.frames, 10);
    // The last entry is left out because it is the phase 10 frame that ends the load. Writing i +
    // 1 < size() also avoids size() - 1, which would wrap on an empty list.
    for (size_t i = 0; i + 1 < run.phases.size(); ++i)
        EXPECT_EQ(run.phases[i], 9) << i;
    EXPECT_EQ(run.phases.back(), 10);
    EXPECT_GE(rig.Control().GetTickCount() - start, 2000u);
    EXPECT_FALSE(context.loading.loadingScreenShown);
    EXPECT_FALSE(context.loading.loadingBarShown);
    EXPECT_FALSE(context.loadingObjectSet.IsLoaded());
    EXPECT_EQ(context.module.minimumLoadingTime, 0u);

    // The module is in: the map, the font's set, the text, the scripts.
    EXPECT_TRUE(context.moduleObjectSet.IsLoaded());
    EXPECT_EQ(context.map.mapWidth, 20);
    EXPECT_EQ(context.textTable.GetLineCount(), 2);
    EXPECT_EQ(context.module.runningScriptModule, 0);
    // The first frame redraws the background (the level is not drawable until a script says
    // so); then the level is drawn.
    rig.harness.Frame();
    context.run.levelDrawable = true;
    rig.harness.Frame();
    EXPECT_EQ(golden::CompareWithGolden(rig.Frame(), Name("module_level")), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, ModuleGolden, ::testing::Values(16, 24));

TEST(ModuleLoad, EqualNamesReloadOnlyTheLevelDataAndScripts)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    SetNames(context, {});
    ASSERT_TRUE(BeginModuleLoad(context));
    RunLoad(rig);
    ASSERT_FALSE(context.run.moduleLoading);
    // These addresses are compared again after the second load. A freed block can be handed out
    // again at the same address, so the log checks below are needed as well.
    const CImage* keyword = context.moduleObjectSet.KeywordImage(0);
    const CImage* tiles = context.map.tileSets[kTileSetLevel].get();
    ASSERT_NE(tiles, nullptr);

    // Created after the first load, whose own lines would otherwise upset the checks for what the
    // second load did.
    LogCapture log;
    SetNames(context, {});
    ASSERT_TRUE(BeginModuleLoad(context));
    RunLoad(rig);
    ASSERT_FALSE(context.run.moduleLoading);
    EXPECT_FALSE(log.Saw("load Objset")) << log.All();
    EXPECT_FALSE(log.Saw("tileset has changed. reloading lvl"));
    EXPECT_TRUE(log.Saw("LoadScripts"));
    EXPECT_EQ(context.moduleObjectSet.KeywordImage(0), keyword);
    EXPECT_EQ(context.map.tileSets[kTileSetLevel].get(), tiles);
    EXPECT_EQ(context.map.mapWidth, 20);
}

// Guards against comparing set names by hash alone: the second load would then take ac0 for the
// aan already in memory and keep the old sprites.
TEST(ModuleLoad, ANameWithTheSameHashIsStillANewName)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    // The premise of the test. If the hash function changes and these two no longer collide, the
    // test stops here instead of passing without proving anything.
    ASSERT_EQ(CString8("aan").HashCode(), CString8("ac0").HashCode());
    ModuleNames names;
    names.objectSet = "aan";
    SetNames(context, names);
    ASSERT_TRUE(BeginModuleLoad(context));
    RunLoad(rig);
    const int32_t fontSetSprites = context.moduleObjectSet.SpriteCount();
    names.objectSet = "ac0";
    SetNames(context, names);
    ASSERT_TRUE(BeginModuleLoad(context));
    RunLoad(rig);
    ASSERT_FALSE(context.run.moduleLoading);
    EXPECT_EQ(context.moduleObjectSet.SpriteCount(), 20);
    // The two sets must differ in size, or the count of 20 would not tell which one is loaded.
    EXPECT_NE(fontSetSprites, 20);
}

// A module named * loads without a failure but brings no map: the level falls back to 100 by 100
// tiles of 16 by 16 pixels, with no ring image and no level tile set.
TEST(ModuleLoad, ModuleStarHasNoMap)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    ModuleNames names;
    names.module = "*";
    SetNames(context, names);
    ASSERT_TRUE(BeginModuleLoad(context));
    RunLoad(rig);
    ASSERT_FALSE(context.run.moduleLoading);
    EXPECT_TRUE(rig.Control().GetFailure().IsEmpty()) << rig.Control().GetFailure().CStr();
    const LevelState& level = context.map;
    EXPECT_TRUE(context.levelFlags.noMap);
    EXPECT_EQ(level.mapWidth, 100);
    EXPECT_EQ(level.mapHeight, 100);
    EXPECT_EQ(level.tileWidth, 16);
    EXPECT_EQ(level.tileHeight, 16);
    EXPECT_FALSE(context.background.ringImage);
    EXPECT_FALSE(level.tileSets[kTileSetLevel]);
}

// The minimum time holds the load only if the bar, the animation or the text is up. One of them is
// enough; with none, phase 9 takes a single frame even though 2000 ms are asked for.
TEST(ModuleLoad, PhaseNineWaitsOnlyForAScreenThatShows)
{
    struct Case {
        const char* name;
        bool bar, animation, text;
        bool waits;
    } cases[] = {
        {"nothing shown", false, false, false, false},
        {"bar", true, false, false, true},
        {"animation", false, true, false, true},
        {"text", false, false, true, true},
    };
    for (const Case& c : cases) {
        CanvasRig rig(16, "module_load");
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        SetNames(context, {});
        context.loading.loadingBarShown = c.bar;
        context.loading.loadingAnimationShown = c.animation;
        context.loading.progressTextShown = c.text;
        context.module.minimumLoadingTime = 2000;
        ASSERT_TRUE(BeginModuleLoad(context));
        const LoadRun run = RunLoad(rig);
        ASSERT_FALSE(context.run.moduleLoading) << c.name;
        const auto nines = std::count(run.phases.begin(), run.phases.end(), 9);
        EXPECT_EQ(nines > 1, c.waits) << c.name;
    }
}

TEST(ModuleLoad, PhaseNineCountsTimeAcrossAWrappedClock)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    SetNames(context, {});
    context.loading.loadingBarShown = true;
    context.module.minimumLoadingTime = 100;
    ASSERT_TRUE(BeginModuleLoad(context));
    // The load started just before the tick count wrapped; now is far past the minimum in
    // unsigned terms, but a signed difference would call it negative and hold forever.
    while (context.module.phase != 9)
        rig.harness.Frame();
    // Half the clock's range ahead of now: now - loadStart is 0x80000000, which is 2147483648
    // unsigned, well over the 100 ms minimum, but -2147483648 as a signed value. Set only in phase
    // 9, so the earlier phases keep their real start time.
    context.module.loadStart = rig.Control().GetTickCount() + 0x80000000u;
    const LoadRun run = RunLoad(rig, 50);
    EXPECT_FALSE(context.run.moduleLoading);
    EXPECT_LT(run.frames, 50);
}

// Names a set that cannot be loaded and expects the program to quit with exactly the given line,
// whether the object set or the loading animation is at fault.
TEST(ModuleLoad, AFailedPhaseEndsTheProgramWithItsLine)
{
    struct Case {
        const char* name;
        ModuleNames names;
        const char* line;
    } cases[] = {
        {"object set", {"lvl", "bad"}, "Could not load object set: bad"},
        {"missing object set", {"lvl", "none"}, "Could not load object set: none"},
        {"loading animation", {"lvl", "spr", "nothing"},
         "Could not load objset for loading animation: nothing"},
    };
    for (const Case& c : cases) {
        CanvasRig rig(16, "module_load");
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        SetNames(context, c.names);
        // The load is set going by hand instead of through BeginModuleLoad, so that phase 0 too
        // runs inside a frame and a failure there takes the same way as a later one.
        context.run.moduleLoading = true;
        context.module.phase = 0;
        for (int i = 0; i < 12 && !rig.Control().IsQuitting(); ++i)
            rig.harness.Frame();
        EXPECT_TRUE(rig.Control().IsQuitting()) << c.name;
        EXPECT_STREQ(rig.Control().GetFailure().CStr(), c.line) << c.name;
    }
}

// The cases fix the rule: the text is cut at %d, the number goes in, and the tail follows without
// its first character. So Loading %d%% keeps one percent sign, and %dx loses its x. The number
// stops at 100, a %s is copied as it stands, and a template without %d is returned unchanged.
TEST(LoadingScreen, ProgressText)
{
    struct Case {
        const char* text;
        int percent;
        const char* shown;
    } cases[] = {
        {"Loading %d%%", 40, "Loading 40%"},
        {"Loading %d%%", 150, "Loading 100%"},
        {"%dx", 7, "7"},
        // "%d" ends the template: there is no tail to read past.
        {"%d", 5, "5"},
        {"ab%d", 5, "ab5"},
        {"%s %d", 9, "%s 9"},
        {"plain", 30, "plain"},
        {"", 30, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ProgressText(CString8(c.text), c.percent).CStr(), c.shown) << c.text;
}

TEST(LoadingScreen, ProgressAnimationPicksFramesByPercent)
{
    struct Case {
        int percent;
        int drawn;  // the sprite left on top; -1 nothing drawn
    } cases[] = {{50, 15}, {100, -1}, {0, 11}, {-20, 11}};
    for (const Case& c : cases) {
        CanvasRig rig(16, "module_load");
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        ASSERT_TRUE(context.loadingObjectSet.LoadByName("anim", false));
        ASSERT_EQ(context.loadingObjectSet.SpriteCount(), 20);
        context.loading.loadingScreenShown = true;
        // Sprites from 10 on, 5 frames of 2 each, at 40, 50. At 50 % the frame is 50 * 5 / 100 =
        // 2, which draws sprites 14 and 15 with 15 on top. 0 gives frame 0 and so 11, a negative
        // percentage counts as 0, and 100 gives frame 5, past the last, so nothing is drawn.
        context.loading.animation = {10, 5, 2, 40, 50, false};
        rig.FillFrame(0);
        CGraphics graphics(&rig.Frame());
        DrawLoadingAnimation(context, graphics, c.percent);
        const uint32_t pixel = CanvasRig::Pixel(rig.Frame(), 43, 53);
        if (c.drawn < 0) {
            EXPECT_EQ(pixel, 0u) << c.percent;
            continue;
        }
        const int i = c.drawn;
        // The fixture colours each sprite by its index, so the pixel tells which one is on top:
        // sprite 15 is 67, 255, 73.
        EXPECT_EQ(pixel, PackScreenRgb((i * 53 + 40) % 256, (i * 97 + 80) % 256, (i * 31 + 120) % 256))
            << c.percent;
    }
}

TEST(LoadingScreen, MinusOneDrawsNoBar)
{
    for (int percent : {-1, 50}) {
        CanvasRig rig(16, "module_load");
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        context.loading.loadingScreenShown = true;
        ShowEverything(context);
        rig.FillFrame(0);
        ShowLoadingProgress(context, percent);
        // The bar's outline runs along y = 208 - 40 - 1 from x = 15.
        const uint32_t outline = CanvasRig::Pixel(rig.Frame(), 60, 208 - 41);
        const uint32_t fill = PackScreenRgb(20, 30, 70);
        EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), 2, 2), fill) << percent;
        // -1 still draws the background and leaves out the bar. The outline pixel then shows the
        // background colour, while at 50 % it must differ.
        EXPECT_EQ(outline == fill, percent < 0) << percent;
    }
}

TEST(LoadingScreen, HundredAndOneEndsTheScreenAfterDrawingIt)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    context.loading.loadingScreenShown = true;
    ShowEverything(context);
    rig.FillFrame(0);
    ShowLoadingProgress(context, 101);
    EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), 2, 2), PackScreenRgb(20, 30, 70));
    EXPECT_FALSE(context.loading.loadingBarShown);
    EXPECT_FALSE(context.loading.loadingAnimationShown);
    EXPECT_FALSE(context.loading.loadingBackgroundShown);
    EXPECT_FALSE(context.loading.progressTextShown);
}

TEST(LoadingScreen, DownloadAnimationReplacesTheModules)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    LoadingScreenState& ls = context.loading;
    ls.animation = {0, 3, 1, 5, 5, true};
    ls.downloadAnimation = {4, 2, 2, 60, 70, false};
    ls.downloadSetName = "anim";
    StartLoadingAnimation(context);
    EXPECT_TRUE(context.loading.loadingAnimationShown);
    EXPECT_TRUE(context.loadingObjectSet.IsLoaded());
    EXPECT_EQ(ls.animation.firstSprite, 4);
    EXPECT_EQ(ls.animation.frameCount, 2);
    EXPECT_EQ(ls.animation.spritesPerFrame, 2);
    EXPECT_EQ(ls.animation.x, 60);
    EXPECT_EQ(ls.animation.y, 70);
}

}  // namespace

// isModuleLoaded turns 1 only where a switch to a pending module ends (phase 100), and only in
// the machine's mode; a loadModule load ends in phase 10 without touching it. Each phase ends
// the loading.
TEST(ModuleLoad, OnlyTheEndOfAPendingSwitchMarksTheModuleLoaded)
{
    const struct {
        int32_t phase;
        bool machine;
        bool loaded;
    } cases[] = {{10, true, false}, {kPendingModulePhase, true, true}, {kPendingModulePhase, false, false},
                 {11, true, false}};
    for (const auto& c : cases) {
        CanvasRig rig(16, "module_load");
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        context.conventions = c.machine ? kMachineConventions : SceneConventions{};
        context.module.loaded = false;
        context.run.moduleLoading = true;
        // Left dirty on purpose, like the minimum time below, so that the checks see LoadModule
        // reset them.
        context.loading.loadingBarShown = true;
        context.module.minimumLoadingTime = 500;
        context.module.phase = c.phase;
        ASSERT_TRUE(LoadModule(context));
        EXPECT_EQ(context.module.loaded, c.loaded) << c.phase << " " << c.machine;
        EXPECT_FALSE(context.run.moduleLoading) << c.phase;
        EXPECT_FALSE(context.loading.loadingBarShown) << c.phase;
        EXPECT_EQ(context.module.minimumLoadingTime, 0u) << c.phase;
    }
}

// A botlay set named "*" keeps the next load from the under-layer even while its layer is still
// named; any other set name makes the load bring the set (here one that is missing: it fails).
TEST(ModuleLoad, BotlaySetStarLeavesTheUnderLayerOut)
{
    CanvasRig rig(16, "module_load");
    ASSERT_TRUE(rig.Start());
    EngineContext& context = rig.Context();
    ModuleLoadState& m = context.module;
    m.names[kModuleBotlayDataName] = "lvl";
    m.names[kModuleBotlaySetName] = "*";
    context.map.botlayPresent = true;
    EXPECT_TRUE(LoadBotlaySet(context));
    EXPECT_FALSE(context.map.botlayPresent);
    EXPECT_FALSE(context.map.tileSets[kTileSetBotlay]);

    m.names[kModuleBotlaySetName] = "nosuch";
    EXPECT_FALSE(LoadBotlaySet(context));
    // The flag goes up even though the set fails to load, so it says that the layer is wanted, not
    // that its tiles are in.
    EXPECT_TRUE(context.map.botlayPresent);
}

// A text file loaded outside a module load raises the loading screen: 0 % before the file is
// opened (so also when it cannot be), 25 % half-way through its short offsets. Under a screen
// someone else raised only the 25 % step shows.
TEST(LoadingScreen, TextFileLoadShowsItsSteps)
{
    // The fixture's bar: the fill starts at x 18, y 170, and is 35 pixels wide at 25 %.
    const struct Case {
        const char* file;
        bool alreadyShown;
        int percent;
        int filledTo;  // the last filled pixel's x, 0 none
    } cases[] = {
        {"nothere", false, 0, 0},
        {"text", false, 25, 52},
        {"text", true, 25, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.alreadyShown ? " under a raised screen" : ""));
        CanvasRig rig(16, "module_load");
        ASSERT_TRUE(rig.Start());
        EngineContext& context = rig.Context();
        context.loading.loadingBarShown = true;
        context.loading.loadingScreenShown = c.alreadyShown;
        // No step shows -5, so a 0 afterwards was really written by the load.
        context.loading.percent = -5;
        rig.FillFrame(0);
        // The percentage doubles as the expected result: 0 stands for the file that cannot be
        // opened, 25 for the one that loads.
        EXPECT_EQ(context.textTable.Load(c.file), c.percent != 0);
        EXPECT_EQ(context.loading.percent, c.percent);
        const uint32_t trough = PackScreenRgb(30, 30, 60);
        const uint32_t fill = PackScreenRgb(40, 220, 60);
        // At 25 % the fill covers x 18 to 18 + 35 - 1 = 52, so 52 is filled and 53 is not. With
        // nothing filled, both checks look at x 18, the first pixel inside the bar.
        EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), c.filledTo > 0 ? c.filledTo : 18, 172), c.filledTo > 0 ? fill : trough);
        EXPECT_EQ(CanvasRig::Pixel(rig.Frame(), (c.filledTo > 0 ? c.filledTo : 17) + 1, 172), trough);
        // A screen this load raised goes down with it; one raised before stays.
        EXPECT_EQ(context.loading.loadingScreenShown, c.alreadyShown);
    }
}
