// The frame watchdog raises the stop flag only for a frame that runs past its bound: a frame
// that ends, a modal pass that starts the bound again, and time between frames raise nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/frame_watchdog.h"
#include "host/stop_signal.h"
#include "host/sync.h"
#include "tests/support/wait_until.h"

namespace {

// Far beyond the steps' 40 ms waits, so that a frame meant to end in time does so however
// loaded the machine is.
constexpr uint32_t kBoundMs = 1500;

enum class Step { kBegin, kGoOn, kEnd, kWait40 };

void RunSteps(const std::vector<Step>& steps)
{
    for (Step step : steps) {
        switch (step) {
        case Step::kBegin: host::FrameBegins(); break;
        case Step::kGoOn: host::FrameGoesOn(); break;
        case Step::kEnd: host::FrameEnds(); break;
        case Step::kWait40: std::this_thread::sleep_for(std::chrono::milliseconds(40)); break;
        }
    }
}

// Waits for the watchdog's thread to see the deadline pass (the bound only keeps a broken test
// from hanging).
bool FlagRaised()
{
    testsupport::WaitUntil([] { return host::StopSignal() != 0; });
    return host::StopSignal() == host::kStopFrameHeld;
}

TEST(FrameWatchdog, OnlyAFrameHeldPastTheBoundRaisesTheFlag)
{
    using S = Step;
    const std::vector<S> waitPastBound(kBoundMs / 40 + 3, S::kWait40);
    struct Case {
        const char* what;
        std::vector<S> steps;
        bool held;
    } cases[] = {
        {"a frame that ends in time", {S::kBegin, S::kWait40, S::kEnd}, false},
        {"modal passes, each within the bound", {S::kBegin, S::kWait40, S::kWait40, S::kGoOn, S::kWait40, S::kWait40,
                                                 S::kGoOn, S::kWait40, S::kWait40, S::kGoOn, S::kWait40, S::kEnd},
         false},
        {"a modal pass outside a frame", {S::kGoOn}, false},
        {"a frame that does not end", {S::kBegin}, true},
        {"a frame that goes on past the bound after a modal pass", {S::kBegin, S::kWait40, S::kGoOn}, true},
    };
    host::WatchFrames(kBoundMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::RaiseStopFlag(0);
        RunSteps(c.steps);
        if (c.held) {
            EXPECT_TRUE(FlagRaised());
        } else {
            // Past the bound from the last step: an armed watchdog would have fired.
            RunSteps(waitPastBound);
            EXPECT_EQ(host::StopSignal(), 0);
        }
        host::FrameEnds();
    }
    host::WatchFrames(0);
    host::RaiseStopFlag(0);
    // Not watching: frames are never held.
    RunSteps({S::kBegin});
    RunSteps(waitPastBound);
    EXPECT_EQ(host::StopSignal(), 0);
    EXPECT_EQ(host::FrameBoundMs(), 0u);
}

// A stop signal that came first stays the reason when the frame then runs past its bound: the run
// says "stopped by SIGTERM", not that the frame was held.
TEST(FrameWatchdog, AStopSignalThatCameFirstKeepsItsReason)
{
    host::RaiseStopFlag(SIGTERM);
    host::WatchFrames(kBoundMs);
    host::FrameBegins();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kBoundMs));
    EXPECT_EQ(host::StopSignal(), SIGTERM);
    EXPECT_STREQ(host::StopSignalName(), "SIGTERM");
    host::FrameEnds();
    host::WatchFrames(0);
    host::RaiseStopFlag(0);
}

// The real time that waits for servers hold the virtual clock is the runtime's, not the
// package's: a frame held that long past its bound goes on, and only the frame's own time after
// the hold raises the flag.
TEST(FrameWatchdog, TimeTheClockIsHeldForServersDoesNotCount)
{
    host::UseVirtualClock();
    host::RaiseStopFlag(0);
    host::WatchFrames(kBoundMs);
    host::FrameBegins();
    const auto start = std::chrono::steady_clock::now();
    host::Thread server;
    ASSERT_TRUE(server.StartClocked([] {
        host::ClockHold hold;
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kBoundMs));
    }));
    server.Join();
    EXPECT_EQ(host::StopSignal(), 0) << "held past the bound, all of it for a server";
    EXPECT_TRUE(FlagRaised());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * kBoundMs - 50));
    host::FrameEnds();
    host::WatchFrames(0);
    host::RaiseStopFlag(0);
    host::UseRealClock();
}

}  // namespace
