// The machine's frame: the event queue and its dispatch, the thread schedule, and the natives
// that wait for the exclusive task (on the vm_tick package and the test registry's natives).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/draw_list.h"
#include "tests/support/test_natives.h"
#include "tests/vm/vm_rig.h"
#include "vm/machine_engine.h"
#include "vm/vm_thread.h"

namespace {

using vmtest::VmRig;

constexpr int32_t kWorker = 1, kListener = 2;
constexpr int32_t kTagWord = 1, kActionWord = 8, kModeWord = 3;
constexpr int32_t kTraced = 0, kTrace = 1;
constexpr int32_t kBlocks = 1, kStops = 2, kDeletes = 3;
constexpr int32_t kModuleLoad = 6, kFadeOut = 7;

struct Tick : ::testing::Test {
    void SetUp() override
    {
        natives.SetBlocking(11, kModuleLoad, 1, [](const std::vector<int32_t>& a) { return a[0] + 100; });
        natives.Set(12, [this](CVMThread& t) { return blockAtStart && t.BlockInNative(12, kFadeOut, {}); });
        natives.Set(30, [this](CVMThread& t) {
            int32_t id = 0, code = 0;
            t.Pop(code);
            t.Pop(id);
            vm.PostKeyEvent(id, code);
            return false;
        });
        natives.Set(37, [this](CVMThread& t) {
            int32_t object = 0;
            t.Pop(object);
            vm.StopThread(object);
            return false;
        });
    }

    // Starts the machine and runs its first tick (the main code).
    void Start()
    {
        ASSERT_TRUE(vm.Init(rig.scene));
        vm.Tick();
        ASSERT_EQ(rig.TakeFault(), "");
    }
    int32_t Worker(int32_t tag, int32_t priority, int32_t action = 0)
    {
        const int32_t w = vm.NewObject(kWorker);
        vm.setField(w, kTagWord, tag);
        vm.setField(w, kActionWord, action);
        EXPECT_GE(vm.StartThread(w, priority, 32), 0);
        return w;
    }
    std::vector<int32_t> Trace()
    {
        std::vector<int32_t> out;
        const int32_t trace = vm.GetGlobal(kTrace);
        for (int32_t i = 0; i < vm.GetGlobal(kTraced); ++i)
            out.push_back(vm.GetIntArrayElement(trace, i));
        vm.SetGlobal(kTraced, 0);
        return out;
    }
    using Words = std::vector<int32_t>;
    Words Queued() { return Words(vm.QueuedWords().begin(), vm.QueuedWords().end()); }

    VmRig rig{vmtest::FixtureFolder("vm_tick")};
    CClassVM& vm = rig.vm;
    ExclusiveTask& task = rig.scene.task;
    testsupport::TestNatives natives{vm};
    bool blockAtStart = false;
};

TEST_F(Tick, StartRunsTheMainCodeOnceAndTakesItsFocusListener)
{
    Start();
    const int32_t listener = vm.GetGlobal(3);
    EXPECT_EQ(CClassVM::ClassIdOf(listener), kListener);
    EXPECT_EQ(vm.GetFirstFocusListener(), listener);
    EXPECT_EQ(vm.GetFocusListener(), listener);
    EXPECT_TRUE(rig.scene.run.levelPresent);
    EXPECT_EQ(rig.scene.module.nameHashes[9], -1);
    vm.Tick();
    EXPECT_EQ(vm.GetGlobal(3), listener);  // the main code does not run again
    EXPECT_EQ(rig.services.inputReleases, 0);  // the level's tick releases the input, not the machine
    vm.SetFocusListener(vm.NewObject(kWorker));
    EXPECT_NE(vm.GetFocusListener(), listener);
    vm.SetFocusListener(0);
    EXPECT_EQ(vm.GetFocusListener(), listener);
}

// One frame of the level with the machine: the draw list is emptied first (kept while a task
// stopped the scripts mid-frame), then the input is released, before the events it makes are
// dispatched and before a pending task is polled.
TEST_F(Tick, TheLevelTickEmptiesTheDrawListThenReleasesTheInput)
{
    struct Case {
        const char* what;
        bool taskPending;
        std::vector<std::string> steps;
    } cases[] = {
        {"normal frame", false, {"input, draw list empty"}},
        {"task pending", true, {"input, draw list kept", "poll"}},
    };
    for (const Case& c : cases) {
        VmRig frame{vmtest::FixtureFolder("vm_tick")};
        testsupport::TestNatives frameNatives{frame.vm};
        frameNatives.Set(12, [&](CVMThread& t) { return c.taskPending && t.BlockInNative(12, kFadeOut, {}); });
        ASSERT_TRUE(frame.scene.drawList.Init());
        ASSERT_TRUE(frame.vm.Init(frame.scene));
        MachineEngine engine(frame.vm);
        frame.scene.UseScriptEngine(engine);
        frame.scene.level.Tick();  // the main code, which blocks in a task when the case says so
        ASSERT_EQ(frame.scene.task.pending, c.taskPending) << c.what;
        frame.scene.drawList.RecordShape(0, drawop::kFillRect, 0, 0, 1, 1);
        std::vector<std::string> steps;
        frame.services.onInput = [&] {
            steps.push_back(frame.scene.drawList.GetWordIndex() == 0 ? "input, draw list empty" : "input, draw list kept");
            frame.vm.PostKeyPressed(5);
        };
        frame.services.onPoll = [&] { steps.push_back("poll"); };
        frame.scene.level.Tick();
        EXPECT_EQ(steps, c.steps) << c.what;
        // The key released in the frame reached its listener in the same frame.
        if (!c.taskPending) {
            EXPECT_TRUE(frame.vm.QueuedWords().empty()) << c.what;
        }
        EXPECT_EQ(frame.TakeFault(), "") << c.what;
    }
}

TEST_F(Tick, AFailedLoadLeavesAMachineThatDoesNothing)
{
    VmRig bare{vmtest::FixtureFolder("vm_tick_absent")};
    EXPECT_FALSE(bare.vm.Init(bare.scene));
    bare.vm.Tick();
    bare.vm.PostKeyPressed(5);
    bare.vm.DispatchEvents();
    EXPECT_EQ(bare.services.inputReleases, 0);
    EXPECT_TRUE(bare.services.faults.empty());
}

TEST_F(Tick, QueueRoom)
{
    Start();
    // 24 one-argument events fill 96 words.
    for (int i = 0; i < 24; ++i)
        vm.PostKeyPressed(i);
    ASSERT_EQ(vm.QueuedWords().size(), 96u);
    vm.PostKeyReleased(1);  // 4 words: 100 is not below 100
    EXPECT_EQ(vm.QueuedWords().size(), 96u);
    vm.PostSuspendEvent();  // 3 words: 99
    EXPECT_EQ(vm.QueuedWords().size(), 99u);
    vm.PostResumeEvent();
    EXPECT_EQ(vm.QueuedWords().size(), 99u);

    vm.EmptyEventQueue();
    for (int i = 0; i < 22; ++i)
        vm.PostKeyPressed(i);
    vm.PostPointerPressed(0, 1, 2);
    vm.PostHttpFinished(vm.NewObject(kWorker), 200);
    ASSERT_EQ(vm.QueuedWords().size(), 97u);
    vm.PostKeyPressed(1);
    vm.PostSuspendEvent();
    EXPECT_EQ(vm.QueuedWords().size(), 97u);
}

TEST_F(Tick, EntriesAndTheLoadingScreen)
{
    Start();
    const int32_t focus = vm.GetFocusListener();
    vm.PostKeyDown(13);
    vm.PostPointerDragged(0, 4, 5);
    vm.PostNativeEvent22(77, 0, 9);
    vm.PostNativeEvent22(77, 0x100, 9);  // the flag byte is the low byte
    vm.PostNativeEvent22(77, 3, 9);
    EXPECT_EQ(Queued(), (Words{1, 13, 5, focus, 3, 0, 4, 5, 9, focus, 2, 1, 9, 22, 77, 2, 1, 9, 22, 77,
                               2, 0, 9, 22, 77}));
    vm.EmptyEventQueue();

    rig.scene.input.inputBlocked = true;
    vm.PostPointerPressed(0, 1, 2);
    vm.PostKeyPressed(1);
    vm.PostNativeEvent21(77, 1);
    vm.PostNativeEvent22(77, 0, 1);
    vm.PostNativeEvent24(77, 1);
    vm.PostSuspendEvent();
    vm.PostResumeEvent();
    const int32_t request = vm.NewObject(kWorker);
    vm.PostHttpFinished(request, 200);
    EXPECT_EQ(Queued(), (Words{0, 1, focus, 0, 2, focus, 0, 13, request}));
}

TEST_F(Tick, PurgeByGroups)
{
    Start();
    auto fill = [&] {
        vm.EmptyEventQueue();
        vm.PostSuspendEvent();
        vm.PostKeyPressed(1);
        vm.PostPointerPressed(0, 1, 2);
        vm.PostHttpFinished(vm.NewObject(kWorker), 200);
        vm.PostKeyUp(2);
        vm.PostNativeEvent21(9, 3);
        vm.PostResumeEvent();
        vm.PostPointerReleased(0, 1, 2);
    };
    auto ids = [&] {
        Words out;
        const Words q = Queued();
        for (size_t i = 0; i < q.size(); i += static_cast<size_t>(q[i]) + 3)
            out.push_back(q[i + static_cast<size_t>(q[i]) + 1]);
        return out;
    };
    struct Case {
        int32_t flags;
        Words kept;
    } cases[] = {
        {0, {1, 3, 7, 13, 6, 21, 2, 8}}, {1, {1, 7, 13, 21, 2, 8}}, {2, {1, 3, 13, 6, 21, 2}},
        {3, {1, 13, 21, 2}},             {4, {3, 7, 13, 6, 21, 8}}, {7, {13, 21}},
    };
    for (const Case& c : cases) {
        fill();
        vm.PurgeEvents(c.flags);
        EXPECT_EQ(ids(), c.kept) << c.flags;
    }
}

TEST_F(Tick, DispatchRunsPostedEventsInTheSamePass)
{
    Start();
    vm.PostKeyPressed(99);  // its callback posts key 3 with code 7
    vm.PostKeyDown(5);
    vm.PostPointerPressed(0, 30, 12);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1099, 1005, 42, 1007}));
    EXPECT_TRUE(vm.QueuedWords().empty());
    // Listeners that are not objects, or stale, get nothing; -1 is the first focus listener.
    const int32_t gone = vm.NewObject(kWorker);
    vm.deleteObject(gone);
    vm.PostNativeEvent21(gone, 1);
    vm.PostNativeEvent21(0, 2);
    vm.PostNativeEvent21(-5, 3);
    vm.PostNativeEvent21(-1, 4);
    vm.PostNativeEvent21(-1, 77);  // its receiver is the first focus listener: it stops its thread
    ASSERT_GE(vm.StartThread(vm.GetFirstFocusListener(), 0, 16), 0);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1004, 1077}));
    EXPECT_EQ(vm.FindThread(vm.GetFirstFocusListener()), -1);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, AListenerWithoutTheMethodEndsTheProgram)
{
    Start();
    vm.PostNativeEvent24(vm.GetFocusListener(), 1);  // beyond the event map
    vm.Tick();
    EXPECT_EQ(rig.TakeFault().substr(0, 31), "Error in callback function, the");
}

TEST_F(Tick, CallbackStackTooSmallForTheEventIsAFault)
{
    Start();
    vm.SetCallbackStackWords(6);  // listener + 3 arguments + 3 link words do not fit
    vm.PostPointerPressed(0, 1, 2);
    vm.Tick();
    EXPECT_EQ(rig.TakeFault(), "VM stack overflow");
    EXPECT_EQ(vm.CallbackThread()->stack.size(), 6u);
}

TEST_F(Tick, ThreadsRunFromTheNextFrameInPriorityOrder)
{
    Start();
    Worker(5, 5);
    Worker(1, 1);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1, 5}));
    Worker(3, 3);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1, 3, 5}));
    rig.scene.run.restartRequested = true;
    vm.PostKeyPressed(2);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1002}));  // a restart's frame: events still run, threads do not
}

TEST_F(Tick, RunModesAndTheCamera)
{
    Start();
    const int32_t hidden = Worker(1, 0);
    const int32_t off = Worker(2, 0);
    const int32_t on = Worker(3, 0);
    vm.setField(hidden, kModeWord, 2);
    vm.setField(off, kModeWord, 1);
    vm.setField(on, kModeWord, 1);
    LevelState& level = rig.scene.map;
    level.cameraX = 100;
    level.cameraY = 0;
    level.viewWidth = 50;
    level.viewHeight = 50;
    const int32_t boxes[2][4] = {{0, 99, 0, 10}, {0, 100, 0, 10}};  // left, right, top, bottom
    for (int w = 0; w < 2; ++w)
        for (int k = 0; k < 4; ++k)
            vm.setField(w == 0 ? off : on, 4 + k, boxes[w][k]);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{3}));
}

TEST_F(Tick, CompactionFillsHolesWithTheLastThreads)
{
    Start();
    std::vector<int32_t> w;
    for (int i = 0; i < 6; ++i)
        w.push_back(Worker(i, 0));
    vm.Tick();
    Trace();
    vm.StopThread(w[1]);
    vm.StopThread(w[4]);
    vm.StopThread(w[5]);
    EXPECT_EQ(vm.ThreadCount(), 4);  // the two last went; the hole at 1 waits for the frame
    vm.Tick();
    EXPECT_EQ(vm.ThreadCount(), 3);
    EXPECT_EQ(Trace(), (Words{0, 3, 2}));
}

TEST_F(Tick, AThreadThatBlocksHoldsTheRestOfTheFrame)
{
    Start();
    for (int i = 0; i < 5; ++i)
        Worker(10 + i, i, i == 3 ? kBlocks : 0);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{10, 11, 12, 13}));  // thread 4 waits
    EXPECT_TRUE(task.pending);
    EXPECT_EQ(task.savedThreadIndex, 3);
    EXPECT_EQ(task.pendingNativeId, 11);
    EXPECT_EQ(task.kind, kModuleLoad);

    rig.services.answers = {1};  // still running: the tick does nothing else
    vm.PostKeyPressed(4);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{}));
    EXPECT_EQ(vm.QueuedWords().size(), 4u);

    vm.Tick();  // ended: thread 3 goes on from its call, then thread 4
    EXPECT_EQ(Trace(), (Words{113, 14}));
    EXPECT_FALSE(task.pending);
    EXPECT_FALSE(task.resumed);
    EXPECT_EQ(natives.starts, 1);
    vm.Tick();  // the events queued meanwhile run in the next frame
    EXPECT_EQ(Trace(), (Words{1004, 10, 11, 12, 13, 14}));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, ACallbackThatBlocksLeavesTheRestQueued)
{
    Start();
    Worker(1, 0);
    vm.PostKeyPressed(3);
    vm.PostKeyPressed(50);  // blocks
    vm.PostKeyPressed(4);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1003, 1050}));  // no thread runs
    EXPECT_EQ(task.savedThreadIndex, -1);
    EXPECT_EQ(Queued().size(), 4u);
    vm.Tick();  // a fade-out ends at its first poll: the callback goes on, then the threads
    EXPECT_EQ(Trace(), (Words{150, 1}));
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1004, 1}));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, AMainCodeThatBlocksAtStartIsResumedLikeACallback)
{
    blockAtStart = true;
    ASSERT_TRUE(vm.Init(rig.scene));
    Worker(1, 0);
    vm.Tick();
    EXPECT_TRUE(task.pending);
    EXPECT_EQ(task.savedThreadIndex, -1);
    EXPECT_EQ(vm.GetFocusListener(), 0);
    EXPECT_EQ(Trace(), (Words{}));
    vm.Tick();  // the native's second call goes on; the worker is activated by the next frame
    EXPECT_FALSE(task.pending);
    EXPECT_EQ(Trace(), (Words{}));
    const int32_t listener = vm.GetGlobal(3);
    EXPECT_EQ(CClassVM::ClassIdOf(listener), kListener);
    EXPECT_EQ(vm.GetFirstFocusListener(), listener);
    vm.PostKeyPressed(8);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1008, 1}));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, AThreadThatStopsItselfEndsAfterTheNative)
{
    Start();
    Worker(1, 0, kStops);
    const int32_t deleting = Worker(2, 1, kDeletes);
    Worker(3, 2);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1, 2, 3}));  // nothing after the stop or the delete
    EXPECT_FALSE(vm.IsValidReference(deleting));
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{3}));
    EXPECT_EQ(vm.ThreadCount(), 1);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, StoppingTheFocusListenerEmptiesTheQueueUnderTheDispatch)
{
    Start();
    const int32_t listener = vm.GetFocusListener();
    ASSERT_GE(vm.StartThread(listener, 0, 16), 0);
    const int32_t other = vm.NewObject(kListener);
    vm.SetFocusListener(other);
    ASSERT_GE(vm.StartThread(other, 0, 16), 0);
    vm.PostKeyPressed(77);  // stops its own thread
    vm.PostKeyPressed(5);
    vm.PostKeyPressed(6);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1077}));
    EXPECT_TRUE(vm.QueuedWords().empty());
    EXPECT_EQ(vm.GetFocusListener(), listener);
    vm.PostKeyPressed(6);
    vm.Tick();
    EXPECT_EQ(Trace(), (Words{1006}));
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, AMainCodeThatReturnsEndsItsRunAsAYieldWould)
{
    ASSERT_TRUE(rig.Load());
    const VmMethod* m = vm.GetMethod(6);  // returns_early, after the four natives and main
    CVMThread t(vm, 0, static_cast<int32_t>(m->code), 0, 100);
    vm.RunThread(t);
    EXPECT_EQ(t.stack[0], 3);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, AFrameOfTwoLocalsWithOneArgument)
{
    ASSERT_TRUE(rig.Load());
    std::vector<int32_t> heights;
    int32_t calleeHeight = -1, calleeCount = -1, calleeArgument = -1;
    natives.Set(40, [&](CVMThread& t) {
        calleeHeight = t.sp - t.fp;
        calleeCount = t.stack[static_cast<size_t>(t.fp - 1)];
        calleeArgument = t.stack[static_cast<size_t>(t.fp - 4)];
        return false;
    });
    natives.Set(41, [&](CVMThread& t) {
        heights.push_back(t.sp);
        return false;
    });
    const VmMethod* caller = vm.GetMethod(16);  // frame_caller, after the twelve methods before it and two natives
    CVMThread t(vm, 0, static_cast<int32_t>(caller->code), 0, 32);
    vm.RunThread(t);  // without a frame: its return ends the run
    EXPECT_EQ(calleeHeight, 2);
    EXPECT_EQ(calleeCount, 1);
    EXPECT_EQ(calleeArgument, 9);
    EXPECT_EQ(heights, (std::vector<int32_t>{0, 0}));  // locals, link words and the argument dropped
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(Tick, AFullTableRefusesAThread)
{
    Start();
    for (int i = 0; i < vm.ThreadCapacity(); ++i)
        Worker(i, 0);
    const int32_t late = vm.NewObject(kWorker);
    EXPECT_EQ(vm.StartThread(late, 0, 32), -1);
    EXPECT_EQ(vm.GetWellKnownField(late, 41), 0);
    EXPECT_EQ(vm.ThreadCount(), vm.ThreadCapacity());
}

}  // namespace
