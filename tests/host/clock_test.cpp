#include "host/clock.h"

#include <gtest/gtest.h>

namespace {

class VirtualClockTest : public ::testing::Test {
protected:
    void TearDown() override { host::UseRealClock(); }
};

TEST_F(VirtualClockTest, AdvancesOnlyWhenSleepingAndWraps)
{
    host::UseVirtualClock(0xFFFFFFF0u);
    EXPECT_EQ(host::TickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(host::TickCount(), 0xFFFFFFF0u) << "time stands still between sleeps";
    host::Sleep(10);
    EXPECT_EQ(host::TickCount(), 0xFFFFFFFAu);
    host::Sleep(22);
    EXPECT_EQ(host::TickCount(), 16u) << "the counter wraps like the phone's";
    host::AdvanceVirtualClock(4);
    EXPECT_EQ(host::TickCount(), 20u);
}

TEST_F(VirtualClockTest, RealClockMoves)
{
    host::UseRealClock();
    uint32_t before = host::TickCount();
    host::Sleep(20);
    uint32_t took = host::TickCount() - before;
    EXPECT_GE(took, 19u);
    host::AdvanceVirtualClock(1000);  // no effect on the real clock
    EXPECT_LT(host::TickCount() - before, 1000u);
}

}  // namespace
