// Thread, event and frame-control natives, called directly and from bytecode of the vm_tick
// package (with the built natives, no test registry).
#include <gtest/gtest.h>

#include "core/engine_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_natives.h"
#include "tests/vm/native_rig.h"
#include "vm/natives/native_support.h"

namespace {

using vmtest::NativeRig;

// Each test gets a fresh rig. A failed load in SetUp is a fatal failure, so the test body is
// skipped instead of running on an unloaded machine. The rig must stay declared before vm, because
// vm is a reference into it and members initialise in declaration order.
struct ThreadNatives : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.loaded); }
    NativeRig rig;
    CClassVM& vm = rig.vm;
};

TEST_F(ThreadNatives, ThreadTable)
{
    const int32_t a = rig.NewThing(), b = rig.NewThing();
    EXPECT_EQ(rig.Result(native_id::getThreadCount, {}), 0);
    // startThread answers the slot of the object's thread. The later start for the same object
    // answers slot 0 again and drops its new priority, which is why slot 0 still shows 5 and not
    // 9.
    EXPECT_EQ(rig.Result(native_id::startThread, {a, 5, 32}), 0);
    EXPECT_EQ(rig.Result(native_id::startThread, {b, 1, 32}), 1);
    EXPECT_EQ(rig.Result(native_id::startThread, {a, 9, 64}), 0);  // it has one: unchanged
    // Fatal on purpose: slot 1 is dereferenced further down, and a null there would end the whole
    // test program.
    ASSERT_NE(vm.ThreadAt(1), nullptr);
    EXPECT_EQ(vm.ThreadAt(0)->priority, 5);
    EXPECT_EQ(rig.Result(native_id::getThreadCount, {}), 2);
    // Slots are taken from the stack unchecked by the caller, so numbers outside the table, down
    // to INT32_MIN, must answer 0 without a fault.
    const struct {
        int32_t slot, object;
    } cases[] = {{0, a}, {1, b}, {2, 0}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.Result(native_id::getThreadObject, {c.slot}), c.object) << c.slot;
    rig.Call(native_id::setThreadPriority, {b, 7});
    EXPECT_EQ(vm.ThreadAt(1)->priority, 7);
    rig.Call(native_id::setThreadPriority, {rig.NewThing(), 7});  // no thread: nothing
    rig.Call(native_id::stopThread, {a});
    EXPECT_EQ(rig.Result(native_id::getThreadObject, {0}), 0);  // a stopped thread's slot
    // Stopping an object that no longer has a thread is quiet; the fault check below covers this
    // call and the priority change for the threadless object above.
    rig.Call(native_id::stopThread, {a});
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(ThreadNatives, CurrentThreadObjectAndYield)
{
    const int32_t a = rig.NewThing();
    // A thread built for object 0 stands for a callback: the native answers 0 for it. The new
    // thread's stack is empty, so the result lands in stack[0].
    CVMThread callback(vm, 0, 0, 0, 8);
    ASSERT_TRUE(callback.CallNative(native_id::getCurrentThreadObject) == false);
    EXPECT_EQ(callback.stack[0], 0);
    CVMThread own(vm, a, 0, 0, 8);
    own.CallNative(native_id::getCurrentThreadObject);
    EXPECT_EQ(own.stack[0], a);
    bool stop = false;
    // The native takes its argument off the stack, leaves no result and asks the interpreter to
    // stop running this thread for now.
    EXPECT_TRUE(rig.Call(native_id::yieldThread, {3}, &stop).empty());
    EXPECT_TRUE(stop);
}

TEST_F(ThreadNatives, FocusListenerAndPurge)
{
    const int32_t a = rig.NewThing();
    rig.Call(native_id::setFocusListener, {a});
    EXPECT_EQ(rig.Result(native_id::getFocusListener, {}), a);
    rig.Call(native_id::setFocusListener, {0});
    // Setting 0 clears the explicit choice, and the getter then answers what the machine finds as
    // its first listener.
    EXPECT_EQ(rig.Result(native_id::getFocusListener, {}), vm.GetFirstFocusListener());

    // Empties the queue first, so that each mask meets the same four events and nothing left over
    // from the case before.
    auto fill = [&] {
        vm.EmptyEventQueue();
        vm.PostSuspendEvent();
        vm.PostKeyPressed(5);
        vm.PostPointerPressed(0, 1, 2);
        vm.PostHttpFinished(a, 200);
    };
    const struct {
        int32_t mask;
        size_t events;
    } cases[] = {{0, 4}, {1, 3}, {2, 3}, {4, 3}, {7, 1}};
    for (const auto& c : cases) {
        fill();
        // The sizes are counted in queue words, not events, so the checks compare before and after
        // instead of expecting an exact number.
        const size_t before = vm.QueuedWords().size();
        rig.Call(native_id::purgeEvents, {c.mask});
        const size_t after = vm.QueuedWords().size();
        if (c.mask == 0) {
            EXPECT_EQ(after, before);
        }
        if (c.mask == 7) {
            // The index needs at least two words in the queue, as an unsigned subtraction would
            // wrap below that.
            EXPECT_EQ(vm.QueuedWords()[after - 2], 13);  // only the finished request is left
        }
        // For mask 0 the bound is before + 1, which lets an unchanged queue pass; the other masks
        // must really shrink it.
        EXPECT_LT(after, c.mask ? before : before + 1) << c.mask;
    }
}

TEST_F(ThreadNatives, CallbackStackSizesOutsideTheRangeAreIgnored)
{
    testsupport::LogCapture log;
    // The accepted range is 1 to 1 << 20, both ends included. The order matters: the three refused
    // sizes come first and must leave the starting value of 100, which the later accepted sizes
    // replace.
    const struct {
        int32_t words, kept;
    } cases[] = {{0, 100}, {-5, 100}, {(1 << 20) + 1, 100}, {1, 1}, {1 << 20, 1 << 20}, {250, 250}};
    for (const auto& c : cases) {
        rig.Call(native_id::setCallbackStackSize, {c.words});
        EXPECT_EQ(vm.GetCallbackStackWords(), c.kept) << c.words;
    }
    EXPECT_TRUE(log.Saw("callback stack size 0 ignored"));
}

TEST_F(ThreadNatives, FrameRate)
{
    EngineSettings& settings = rig.services.settings;
    settings.SetFixedFrameInterval(40);
    // A frame rate of zero or less falls back on the fixed interval: 1000 / 40 = 25. With that
    // interval at 0 as well the answer is 0. A positive rate ignores the interval, and 2000 reads
    // back as 0 although the setting keeps it.
    const struct {
        int32_t fps, rate;
        uint32_t fixed;
    } cases[] = {{30, 30, 40}, {0, 25, 40}, {-3, 25, 40}, {1000, 1000, 40}, {2000, 0, 40}, {0, 0, 0}, {7, 7, 0}};
    for (const auto& c : cases) {
        settings.SetFixedFrameInterval(c.fixed);
        rig.Call(native_id::setFrameRate, {c.fps});
        EXPECT_EQ(settings.GetFramesPerSecond(), c.fps);  // stored as given
        EXPECT_EQ(rig.Result(native_id::getFrameRate, {}), c.rate) << c.fps << " " << c.fixed;
    }
}

TEST_F(ThreadNatives, TextInputBlocksAndResumes)
{
    const int32_t s = rig.NewString("old");
    const int32_t prompt = rig.NewString("Name?");
    bool stop = false;
    const std::vector<int32_t> args = {2, 12, s, prompt};
    // The operands go back on the stack because the native is invoked a second time when the
    // thread resumes and must find them there again.
    EXPECT_EQ(rig.Call(native_id::showTextInput, args, &stop), args);  // pushed back
    EXPECT_TRUE(stop);
    EXPECT_TRUE(rig.scene.task.pending);
    EXPECT_EQ(rig.scene.task.kind, 4);
    EXPECT_EQ(rig.scene.task.pendingNativeId, 11);
    ASSERT_EQ(rig.host.dialogs.size(), 1u);
    // The host receives the string's line negated, then the other two numbers in reverse order of
    // the arguments.
    EXPECT_EQ(rig.host.dialogs[0], (std::vector<int32_t>{-vm.GetWellKnownField(s, 14), 12, 2}));
    EXPECT_EQ(rig.host.prompt, "Name?");

    // Plays the part of the closed dialog by hand. The second invoke must then consume the
    // operands, clear the resumed mark and let the thread go on, without opening another dialog.
    rig.scene.task.pending = false;
    rig.scene.task.resumed = true;
    EXPECT_TRUE(rig.Call(native_id::showTextInput, args, &stop).empty());
    EXPECT_FALSE(stop);
    EXPECT_FALSE(rig.scene.task.resumed);
    EXPECT_EQ(rig.host.dialogs.size(), 1u);

    // A string without a line opens no dialog; the wait ends at the next frame.
    rig.scene.task.Reset();
    const int32_t lineless = rig.NewThing();
    rig.Call(native_id::showTextInput, {0, 5, lineless, 0}, &stop);
    EXPECT_TRUE(stop);
    EXPECT_EQ(rig.host.dialogs.size(), 1u);
}

// The thread that stops its own receiver through the native ends after the native's invoke.
TEST(ThreadNativesInBytecode, AThreadThatStopsItselfEndsAfterTheNative)
{
    constexpr int32_t kWorker = 1, kTagWord = 1, kActionWord = 8, kStops = 2, kDeletes = 3;
    vmtest::VmRig rig{vmtest::FixtureFolder("vm_tick")};
    CClassVM& vm = rig.vm;
    // The package's start-up hook (id 12) does nothing here; 37 is the built stopThread.
    testsupport::TestNatives natives{vm};
    // The stub has to be in place before Init and the first Tick, so that the hook finds it
    // whenever it runs.
    natives.Set(12, [](CVMThread&) { return false; });
    ASSERT_TRUE(vm.Init(rig.scene));
    vm.Tick();
    // The tag and action are written before StartThread, so the worker's bytecode finds them on
    // its first run. The check inside is EXPECT, since a fatal ASSERT cannot be used in a function
    // that returns a value.
    auto worker = [&](int32_t tag, int32_t priority, int32_t action) {
        const int32_t w = vm.NewObject(kWorker);
        vm.setField(w, kTagWord, tag);
        vm.setField(w, kActionWord, action);
        EXPECT_GE(vm.StartThread(w, priority, 32), 0);
        return w;
    };
    // Global 0 counts the entries in the int array that global 1 refers to. Resetting the count
    // makes the next trace show just what ran since this one.
    auto trace = [&] {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < vm.GetGlobal(0); ++i)
            out.push_back(vm.GetIntArrayElement(vm.GetGlobal(1), i));
        vm.SetGlobal(0, 0);
        return out;
    };
    worker(1, 0, kStops);
    worker(2, 1, kDeletes);
    worker(3, 2, 0);
    vm.Tick();
    // The workers that stop or delete themselves still leave their tags in this tick; from the
    // next tick on worker 3 alone is running.
    EXPECT_EQ(trace(), (std::vector<int32_t>{1, 2, 3}));
    vm.Tick();
    EXPECT_EQ(trace(), (std::vector<int32_t>{3}));
    EXPECT_EQ(vm.ThreadCount(), 1);
    EXPECT_EQ(rig.TakeFault(), "");
}

}  // namespace
