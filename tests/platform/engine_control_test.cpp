#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "audio/sound_manager.h"
#include "core/random.h"
#include "engine_harness.h"
#include "host/calendar.h"
#include "host/clock.h"
#include "host/message_queue.h"
#include "net/http_worker.h"
#include "tests/platform/machine_log.h"
#include "vm/class_vm.h"

namespace {

// Records the calls a frame makes into the subsystems, in order.
class RecordingSteps : public FrameSteps {
public:
    void DrawTransition(CGameCanvas&) override { calls.push_back("transition"); }
    void RestoreCapturedFrame(CGameCanvas&) override { calls.push_back("restore"); }
    void FadeStep(CGameCanvas&, int percent) override
    {
        calls.push_back("fade " + std::to_string(percent));
    }
    void RebuildBackground(BackBuf&) override { calls.push_back("background"); }
    void Present(CEngineControl&) override { calls.push_back("present"); }
    bool LoadModulePhase(SceneContext& scene) override
    {
        calls.push_back("load");
        if (loadFinishes)
            scene.run.moduleLoading = false;
        return loadResult;
    }
    void LevelTick(SceneContext& scene) override
    {
        calls.push_back("level");
        if (duringLevelTick)
            duringLevelTick(scene);
    }
    void RenderFrame(CGameCanvas&) override { calls.push_back("render"); }

    std::vector<std::string> Take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    bool loadResult = true;
    bool loadFinishes = false;
    std::function<void(SceneContext&)> duringLevelTick;
};

using Calls = std::vector<std::string>;

TEST(EngineControlTest, MakePathJoinsTheBaseAndTheFormattedName)
{
    CEngineControl control;
    control.SetBasePath("/pkg/game");
    EXPECT_STREQ(control.MakePath("%s.rs", "abc").CStr(), "/pkg/game\\abc.rs");
    EXPECT_STREQ(control.MakePath("store%d", 12).CStr(), "/pkg/game\\store12");
    EXPECT_STREQ(control.MakePath("").CStr(), "/pkg/game\\");
    const CString8 none = control.MakePath(nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_FALSE(none.IsNull());
}

// The time that seeds the random generator and that scripts read follows the virtual clock: two
// engines made at the same virtual time draw the same numbers.
TEST(EngineControlTest, TheTimeAndTheSeedFollowTheVirtualClock)
{
    host::UseVirtualClock(0);
    EXPECT_EQ(CEngineControl::GetTime(), static_cast<uint32_t>(host::kVirtualWallClockStart));
    host::Sleep(3000);
    EXPECT_EQ(CEngineControl::GetTime(), static_cast<uint32_t>(host::kVirtualWallClockStart + 3));
    std::vector<uint32_t> draws;
    for (int run = 0; run < 2; ++run) {
        host::UseVirtualClock(0);
        CEngineControl control;
        draws.push_back(control.GetRandom()->Next());
    }
    host::UseRealClock();
    EXPECT_EQ(draws[0], draws[1]);
}

// The place an interpreter names goes with the failure it follows, the first one only.
TEST(EngineControlTest, AFailureCarriesThePlaceTheInterpreterNamed)
{
    CEngineControl control;
    control.NoteFaultPlace("in object 1 at pc=0002");  // no failure: nothing to place
    control.Fail("Invalid deco sprite");
    control.NoteFaultPlace("in object 0 at pc=0006 of module 0 (main.asm)");
    control.NoteFaultPlace("in object 3 at pc=0001");
    EXPECT_STREQ(control.GetFailure().CStr(), "Invalid deco sprite (in object 0 at pc=0006 of module 0 (main.asm))");
    host::Message m;
    while (host::MainQueue().Peek(m)) {
    }
}

TEST(EngineControlTest, FrameIntervalFollowsTheSettingsAndTheFrameRate)
{
    EngineHarness h("engine_nokmap");
    EXPECT_EQ(h.control->GetFrameInterval(), 25);
    h.control->GetSettings()->SetFramesPerSecond(3);
    EXPECT_EQ(h.control->GetFrameInterval(), 333);
    h.control->GetSettings()->SetFramesPerSecond(25);
    ASSERT_TRUE(h.Start());
    // The frame rate is not in the file: a restart keeps it.
    EXPECT_EQ(h.control->GetFrameInterval(), 40);
}

TEST(EngineControlTest, WorkerPoolSelection)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    CEngineControl& c = *h.control;
    EXPECT_EQ(c.GetSelectedHttpWorker(), nullptr);

    c.CreateHttpWorkers(3);
    ASSERT_EQ(c.GetHttpWorkerCount(), 3);
    EXPECT_STREQ(c.GetSelectedHttpWorker()->GetUserAgent().CStr(),
                 "Z9k Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)");
    EXPECT_TRUE(c.SelectHttpWorker(2));
    EXPECT_FALSE(c.SelectHttpWorker(3));
    EXPECT_FALSE(c.SelectHttpWorker(-1));
    EXPECT_EQ(c.GetSelectedWorkerIndex(), 2);

    // A smaller pool keeps the selection, which now names no worker.
    c.CreateHttpWorkers(2);
    EXPECT_EQ(c.GetSelectedWorkerIndex(), 2);
    EXPECT_EQ(c.GetSelectedHttpWorker(), nullptr);
    c.CreateHttpWorkers(0);
    EXPECT_EQ(c.GetHttpWorkerCount(), 0);
}

TEST(EngineControlTest, RestartInsideTheTickRebuildsAfterTheFrame)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    h.Frame();
    h.control->CreateHttpWorkers(2);
    EngineContext* oldContext = h.Context();
    CGameCanvas* oldCanvas = h.Canvas();
    oldContext->render.rotationDirection = 0;
    oldContext->run.scrollDivisor = 3;
    oldContext->render.blendWeights[4] = 7;
    oldContext->run.restartRequested = true;
    oldContext->run.runningPackageId = 5;

    oldCanvas->Tick();

    // The canvas that ran the frame is still alive (ASan would report it otherwise).
    EXPECT_EQ(oldCanvas->GetOwner(), h.control.get());
    ASSERT_NE(h.Canvas(), oldCanvas);
    EngineContext* c = h.Context();
    EXPECT_EQ(c->run.runningPackageId, 5);
    EXPECT_FALSE(c->run.restartRequested);
    EXPECT_EQ(c->render.rotationDirection, 1);
    EXPECT_EQ(c->run.scrollDivisor, 8);
    EXPECT_EQ(c->render.blendWeights[4], 128);
    EXPECT_EQ(h.control->GetHttpWorkerCount(), 0);
    EXPECT_EQ(h.FrameNumber(), 0);
    EXPECT_FALSE(h.control->IsQuitting());
    // A running engine is asked at a script's loops only after a quit request or a signal.
    EXPECT_FALSE(h.control->MayBeQuitting());
    EXPECT_EQ(c->input.keyTable[3 * 19], 37);

    h.Frame();  // the new canvas runs; the old one is gone now
    EXPECT_EQ(h.FrameNumber(), 1);

    ASSERT_TRUE(h.control->InitEngine(-1));
    EXPECT_EQ(h.Context()->run.runningPackageId, 0);
}

// Every record of the context starts over on a restart: a record whose reset is skipped, or a
// start value lost when a field moved between records, shows up here. Only start values other
// than a new record's own are listed; the others come with the new context anyway.
TEST(EngineControlTest, EveryRecordStartsOverOnRestart)
{
    struct Case {
        const char* name;
        std::function<void(EngineContext&)> dirty;
        std::function<bool(const EngineContext&)> fresh;
    };
    const std::vector<Case> cases = {
        {"render: transition duration", [](EngineContext& c) { c.render.transitionDuration = 5; },
         [](const EngineContext& c) { return c.render.transitionDuration == 300; }},
        {"scene: font", [](EngineContext& c) { c.text.currentFont = 3; },
         [](const EngineContext& c) { return c.text.currentFont == -1; }},
        {"scene: halting object", [](EngineContext& c) { c.run.haltingObject = 4; },
         [](const EngineContext& c) { return c.run.haltingObject == -1; }},
        {"scene: keyword mask", [](EngineContext& c) { c.run.activeKeywordMask = 1; },
         [](const EngineContext& c) { return c.run.activeKeywordMask == 0xFFFF; }},
        {"scene: letter spacing", [](EngineContext& c) { c.text.letterSpacing = 2; },
         [](const EngineContext& c) { return c.text.letterSpacing == -1; }},
        {"scene: no map", [](EngineContext& c) { c.run.levelNoMap = false; },
         [](const EngineContext& c) { return c.run.levelNoMap; }},
        {"scene: text constants", [](EngineContext& c) { c.text.textSlots2.Allocate(3); },
         [](const EngineContext& c) { return c.text.textSlots2.GetLength() == 50; }},
        {"input: pointer points", [](EngineContext& c) { c.input.pointerX.Allocate(1); },
         [](const EngineContext& c) { return c.input.pointerX.GetLength() == 5; }},
        {"net: permission text", [](EngineContext& c) { c.net.permissionDenyText = "No"; },
         [](const EngineContext& c) { return c.net.permissionDenyText == "Deny"; }},
        {"script: scheduler", [](EngineContext& c) { c.script.scheduleWord = 0; c.script.returnMode16 = true; },
         [](const EngineContext& c) { return c.script.scheduleWord == 2 && !c.script.returnMode16; }},
        {"script: minimum priority", [](EngineContext& c) { c.script.minPriority = 0; },
         [](const EngineContext& c) { return c.script.minPriority == INT32_MIN; }},
        {"script: mode word", [](EngineContext& c) { c.script.scriptModeWord = 0; },
         [](const EngineContext& c) { return c.script.scriptModeWord == 1; }},
        {"script: ini number", [](EngineContext& c) { c.script.iniNumber = 7; },
         [](const EngineContext& c) { return c.script.iniNumber == -1; }},
        {"script: external variables", [](EngineContext& c) { c.script.slotTable.Allocate(1); },
         [](const EngineContext& c) { return c.script.slotTable.GetLength() == 250; }},
        {"platform: dialog labels", [](EngineContext& c) { c.platform.applyLabel = "Go"; c.platform.inputDone = false; },
         [](const EngineContext& c) { return c.platform.applyLabel == "Apply" && c.platform.inputDone; }},
    };
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.dirty(*h.Context());
        ASSERT_FALSE(c.fresh(*h.Context()));
        ASSERT_TRUE(h.control->InitEngine(-1));
        EXPECT_TRUE(c.fresh(*h.Context()));
    }
}

// The machine's handle tables are its own: the new machine of every start has them empty.
TEST(EngineControlTest, ARestartEmptiesTheNativeHandleTables)
{
    EngineHarness h("engine_vm");
    ASSERT_TRUE(h.Start());
    NativeTables& first = h.control->GetVM()->GetNativeTables();
    first.byteBuffers.resize(2);
    first.httpConnections[1] = 1;
    ASSERT_TRUE(h.control->InitEngine(-1));
    const NativeTables& tables = h.control->GetVM()->GetNativeTables();
    EXPECT_TRUE(tables.byteBuffers.empty());
    EXPECT_EQ(tables.httpConnections, (std::vector<uint8_t>{0, 0, 0}));
}

// The first bytes of the scripts choose the engine once a start: a class file runs on the
// machine, which brings its conventions to the scene and takes the input; anything else runs on
// the command scripts, whose byte table is the module's bytecode. A restart chooses again.
TEST(EngineControlTest, TheStartChoosesTheScriptEngine)
{
    const struct {
        const char* package;
        bool machine;
    } cases[] = {{"engine_keys", false}, {"engine_vm", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        EngineHarness h(c.package);
        ASSERT_TRUE(h.Start());
        for (int start = 0; start < 2; ++start) {
            EngineContext& context = *h.Context();
            EXPECT_EQ(h.control->GetRunningMachine(), c.machine ? h.control->GetVM() : nullptr);
            EXPECT_EQ(h.control->IsMachineMode(), c.machine);
            EXPECT_EQ(context.conventions.codeOverModules, c.machine);
            EXPECT_EQ(context.conventions.tickClearsDrawList, c.machine);
            EXPECT_EQ(context.scriptEngine->ByteTable().empty(), c.machine);
            ASSERT_TRUE(h.control->InitEngine(-1));
        }
    }
}

// The machine's natives reach the running context's labels and prompt.
TEST(EngineControlTest, TheMachinesNativeHostIsTheControl)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    NativeHost& host = h.control->GetVM()->GetNativeHost();
    host.SetDialogLabel(0, "Go");
    host.SetDialogLabel(1, "Back");
    host.SetDialogLabel(2, "Other");
    host.SetTextInputPrompt("Name?");
    EXPECT_EQ(h.Context()->platform.applyLabel, "Go");
    EXPECT_EQ(h.Context()->platform.cancelLabel, "Back");
    EXPECT_EQ(h.Context()->platform.promptText, "Name?");
}

TEST(EngineControlTest, FailedRestartEndsTheProgramWithAReason)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    // The package loses its scripts: the next start cannot run it.
    h.control->SetBasePath(CString8((std::string(CORVELLO_FIXTURES_DIR) + "/settings_variants").c_str()));
    host::SetPackageDir(std::string(CORVELLO_FIXTURES_DIR) + "/settings_variants");
    h.Context()->run.restartRequested = true;
    h.Canvas()->Tick();

    EXPECT_TRUE(h.control->IsQuitting());
    EXPECT_TRUE(h.control->MayBeQuitting());
    EXPECT_FALSE(h.control->GetFailure().IsEmpty());
    host::Message m;
    ASSERT_TRUE(host::MainQueue().Peek(m));
    EXPECT_EQ(m.id, host::WM_CLOSE);
}

TEST(EngineControlTest, SuspendAndResumeStampTheFrameIntoTheKeyTables)
{
    EngineHarness h("engine_keys");
    EXPECT_FALSE(h.control->Suspend(true, true));  // no engine yet
    ASSERT_TRUE(h.Start());
    for (int i = 0; i < 300; ++i)
        h.Frame();
    EngineContext* c = h.Context();
    h.Canvas()->KeyDown('1');
    for (int i = 0; i < 3; ++i)
        h.Frame();
    ASSERT_EQ(c->input.keyHeld[0], 1);
    c->input.keyWait = 3;

    ASSERT_TRUE(h.control->Suspend(true, true));
    EXPECT_TRUE(h.control->IsSuspended());
    EXPECT_EQ(c->platform.suspendFrame, 303);
    EXPECT_EQ(c->input.keyPressed[31], 303 & 0xFF);
    EXPECT_EQ(c->input.keyPressed[30], 303 & 0xFF);
    EXPECT_EQ(c->input.keyHeld[0], 0);
    EXPECT_EQ(c->input.keyWait, 0u);
    EXPECT_TRUE(c->soundManager->IsSuspended());

    RecordingSteps steps;
    h.Canvas()->SetFrameSteps(&steps);
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"level"}));  // the scripts run, nothing is drawn

    ASSERT_TRUE(h.control->Resume(true, true));
    EXPECT_FALSE(h.control->IsSuspended());
    EXPECT_EQ(c->input.keyReleased[31], 304 & 0xFF);
    EXPECT_EQ(c->input.keyReleased[30], 304 & 0xFF);
    EXPECT_EQ(c->input.keyPressed[31], 303 & 0xFF);  // kept across the clear
    EXPECT_FALSE(c->soundManager->IsSuspended());

    // Without notification only the frame and the flag change.
    c->input.keyWait = 1;
    c->input.keyHeld[5] = 1;
    ASSERT_TRUE(h.control->Suspend(true, false));
    EXPECT_EQ(c->input.keyWait, 1u);
    EXPECT_EQ(c->input.keyHeld[5], 1);
    EXPECT_FALSE(c->soundManager->IsSuspended());
    EXPECT_TRUE(h.control->IsSuspended());
}

TEST(EngineControlTest, SuspendAndResumeReachTheMachine)
{
    EngineHarness h("engine_vm");
    ASSERT_TRUE(h.Start());
    CClassVM* vm = h.control->GetVM();
    ASSERT_EQ(h.control->GetRunningMachine(), vm);
    h.Frame();
    h.control->Suspend(true, true);
    h.control->Resume(false, true);
    h.Frame();
    EXPECT_EQ(vm->GetGlobal(machinelog::kSuspends), 1);
    EXPECT_EQ(vm->GetGlobal(machinelog::kResumes), 1);
    const std::vector<machinelog::Entry> expected = {{1, 0, 0, 0}, {2, 0, 0, 0}};
    EXPECT_EQ(machinelog::Logged(*vm), expected);
    EXPECT_EQ(h.Context()->input.keyReleased[31], 0);  // not stamped
}

TEST(EngineControlTest, QuitStopsTheFrameBeforeItIsDrawn)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    RecordingSteps steps;
    h.Canvas()->SetFrameSteps(&steps);

    h.control->RequestQuit(0);
    EXPECT_TRUE(h.control->IsQuitting());
    host::Message m;
    ASSERT_TRUE(host::MainQueue().Peek(m));
    EXPECT_EQ(m.id, host::WM_CLOSE);

    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"level"}));
    EXPECT_EQ(h.FrameNumber(), 0);

    h.Context()->run.renderAfterQuit = 1;
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"level", "render"}));
    EXPECT_EQ(h.FrameNumber(), 1);
}

TEST(EngineControlTest, TickOrderOfTheFrameModes)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    RecordingSteps steps;
    h.Canvas()->SetFrameSteps(&steps);
    EngineContext* c = h.Context();

    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"level", "render"}));
    EXPECT_EQ(h.FrameNumber(), 1);

    // Loading: one phase per frame, then the frame ends.
    c->run.moduleLoading = true;
    h.Frame();
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"load", "load"}));
    EXPECT_EQ(h.FrameNumber(), 3);
    steps.loadFinishes = true;
    h.Frame();
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"load", "level", "render"}));

    // A loading request from the scripts hands the next frame to the loader.
    steps.duringLevelTick = [](SceneContext& ctx) { ctx.run.moduleLoading = true; };
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"level"}));
    steps.duringLevelTick = nullptr;
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"load"}));

    // A key wait skips the logic and the drawing and leaves the statistics open.
    const int before = h.FrameNumber();
    c->input.keyWait = 1;
    h.Frame();
    EXPECT_TRUE(steps.Take().empty());
    EXPECT_EQ(h.FrameNumber(), before);
    h.Canvas()->KeyDown('5');
    EXPECT_EQ(c->input.keyWait, 0u);

    // An exclusive task runs the logic but draws nothing.
    c->task.pending = true;
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"level"}));
    EXPECT_EQ(h.FrameNumber(), before + 1);
    c->task.pending = false;

    // A running screen transition replaces the frame.
    c->render.transitionActive = c->render.transitionFromReady = c->render.transitionToReady = true;
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"transition"}));
    c->render.transitionActive = false;

    // No level: nothing runs, the frame is still drawn.
    c->run.levelPresent = false;
    h.Frame();
    EXPECT_EQ(steps.Take(), (Calls{"render"}));
}

TEST(EngineControlTest, FailingLoadPhaseEndsTheProgram)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    RecordingSteps steps;
    steps.loadResult = false;
    h.Canvas()->SetFrameSteps(&steps);
    h.Context()->run.moduleLoading = true;
    h.Frame();
    EXPECT_TRUE(h.control->IsQuitting());
}

TEST(EngineControlTest, FadeFrames)
{
    struct Case {
        int length;
        int delay;
        Calls expected;
    };
    const Calls fade4 = {"restore", "fade 25", "present", "restore", "fade 50", "present",
                         "restore", "fade 75", "present", "restore", "fade 100", "background",
                         "present", "level", "render"};
    const Calls reverse4 = {"restore", "fade 75", "present", "restore", "fade 50", "present",
                            "restore", "fade 25", "present", "restore", "fade 0", "background",
                            "present", "level", "render"};
    const Calls delayed = {"level", "render", "level", "render", "level", "render",
                           "restore", "fade 100", "background", "present", "level", "render"};
    const Case cases[] = {{4, 0, fade4}, {-4, 0, reverse4}, {1, 3, delayed}};
    for (const Case& fc : cases) {
        SCOPED_TRACE(fc.length);
        EngineHarness h("engine_keys");
        ASSERT_TRUE(h.Start());
        RecordingSteps steps;
        h.Canvas()->SetFrameSteps(&steps);
        h.Context()->render.fadeLength = fc.length;
        h.Context()->render.fadeDelay = fc.delay;
        const size_t frames = fc.delay + std::abs(fc.length) + 1;
        for (size_t i = 0; i < frames; ++i)
            h.Frame();
        EXPECT_EQ(steps.Take(), fc.expected);
        EXPECT_EQ(h.Context()->render.fadeLength, 0);
        // Fade frames leave the statistics alone.
        EXPECT_EQ(h.FrameNumber(), fc.delay + 1);
    }
}

}  // namespace
