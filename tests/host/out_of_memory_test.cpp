// An allocation that fails on a thread of its own ends the run as a noted failure of that
// thread, handed to the main thread through the stop flag, never std::terminate. Each case runs
// in a child process: the failure is kept once for a process.
#include "host/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "host/clock.h"
#include "host/stop_signal.h"
#include "host/sync.h"
#include "tests/support/memory_limit.h"

namespace {

constexpr uint64_t kHeadroom = uint64_t{1} << 30;

TEST(OutOfMemory, AThreadsFailedAllocationIsNotedWithTheThreadAndRaisesTheStopFlag)
{
    for (const bool clocked : {false, true}) {
        const bool ok = testsupport::RunWithMemoryHeadroom(kHeadroom, [clocked] {
            if (clocked)
                host::UseVirtualClock();
            host::Thread thread;
            const auto body = [] { throw std::bad_alloc(); };
            const bool started = clocked ? thread.StartClocked(body, "in the test thread")
                                         : thread.Start(body, "in the test thread");
            thread.Join();
            // A later failure does not replace the first.
            host::NoteOutOfMemory("in frame %u", 12u);
            return started && host::OutOfMemory() &&
                   std::strcmp(host::OutOfMemoryText(), "out of memory in the test thread") == 0 &&
                   host::StopSignal() == host::kStopOutOfMemory;
        });
        EXPECT_TRUE(ok) << (clocked ? "clocked" : "plain");
    }
}

// The main thread's phases format their place; nothing is kept before the first failure.
TEST(OutOfMemory, ThePhaseIsFormattedOnce)
{
    const bool ok = testsupport::RunWithMemoryHeadroom(kHeadroom, [] {
        const bool noneYet = !host::OutOfMemory() && host::OutOfMemoryText()[0] == '\0' && host::StopSignal() == 0;
        host::NoteOutOfMemory("while loading module %d (frame %u)", 3, 40u);
        return noneYet && std::strcmp(host::OutOfMemoryText(), "out of memory while loading module 3 (frame 40)") == 0;
    });
    EXPECT_TRUE(ok);
}

}  // namespace
