/*
 * Exercises host::MessageQueue from one thread and from two: order, payload ownership, waiting
 * with a time limit, and the packing of points into lParam. Posts come from the test or a poster
 * thread, waits only report that something is there, and Peek takes messages out.
 */
#include "host/message_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(MessageQueueTest, KeepsOrderAndOwnsPayloads)
{
    host::MessageQueue queue;
    {
        std::vector<uint8_t> data = {1, 2, 3};
        host::Message m;
        m.id = host::WM_HOST_SCREENSHOT;
        m.payload = data;
        queue.Post(m);
        // Overwrites the vector that the message was filled from; the 1, 2, 3 expected below must
        // come from the queue's own copy.
        data.assign(3, 9);  // the sender's buffer changes after the post
    }
    queue.Post(host::WM_KEYDOWN, 0x25, 1);
    queue.Post(host::WM_KEYUP, 0x25, 2);

    EXPECT_TRUE(queue.Contains(host::WM_KEYUP));
    EXPECT_FALSE(queue.Contains(host::WM_MOUSEMOVE));
    host::Message m;
    ASSERT_TRUE(queue.Peek(m));
    EXPECT_EQ(m.id, host::WM_HOST_SCREENSHOT);
    EXPECT_EQ(m.payload, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(queue.Peek(m));
    EXPECT_EQ(m.id, host::WM_KEYDOWN);
    EXPECT_EQ(m.wParam, 0x25u);
    EXPECT_EQ(m.lParam, 1);
    ASSERT_TRUE(queue.Peek(m));
    EXPECT_EQ(m.id, host::WM_KEYUP);
    EXPECT_FALSE(queue.Peek(m));
}

TEST(MessageQueueTest, WaitTimesOutOrWakesOnAPostFromAnotherThread)
{
    host::MessageQueue queue;
    // Nothing is posted yet, so this wait can only end by its 10 ms limit.
    EXPECT_FALSE(queue.Wait(10));

    std::thread poster([&queue] {
        for (int i = 0; i < 1000; ++i)
            queue.Post(host::WM_PLAYER_STATUS, static_cast<uintptr_t>(i));
    });
    EXPECT_TRUE(queue.Wait(5000));
    // Wait may return after the first post. Joining first makes sure all 1000 messages are queued,
    // or a Peek below could come too early.
    poster.join();
    host::Message m;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(queue.Peek(m));
        EXPECT_EQ(m.wParam, static_cast<uintptr_t>(i));
    }
    EXPECT_FALSE(queue.Peek(m));
}

TEST(MessageQueueTest, WaitForLooksForItsIdOnly)
{
    host::MessageQueue queue;
    queue.Post(host::WM_PLAYER_LEVEL);
    EXPECT_FALSE(queue.WaitFor(host::WM_PLAYER_STATUS, 10)) << "another message waits, not this one";

    std::thread poster([&queue] {
        for (int i = 0; i < 100; ++i)
            queue.Post(host::WM_PLAYER_LEVEL, static_cast<uintptr_t>(i));
        queue.Post(host::WM_PLAYER_STATUS, 7);
    });
    EXPECT_TRUE(queue.WaitFor(host::WM_PLAYER_STATUS, 5000));
    poster.join();
    EXPECT_TRUE(queue.WaitFor(host::WM_PLAYER_LEVEL, 0)) << "already there: no wait";
    host::Message m;
    // One message posted at the start and 100 from the thread come before the awaited one: WaitFor
    // neither removed nor reordered them.
    for (int i = 0; i < 101; ++i)
        ASSERT_TRUE(queue.Peek(m));
    ASSERT_TRUE(queue.Peek(m));
    EXPECT_EQ(m.id, host::WM_PLAYER_STATUS);
    EXPECT_EQ(m.wParam, 7u);
}

TEST(MessageQueueTest, PointParamsKeepSixteenBitsEach)
{
    EXPECT_EQ(host::MakePointParam(10, 20), 10 + (20 << 16));
    // Both halves full give 4294967295, not -1, where intptr_t has 64 bits: the result must not be
    // sign-extended.
    EXPECT_EQ(host::MakePointParam(0xFFFF, 0xFFFF), static_cast<intptr_t>(0xFFFFFFFFu));
}

}  // namespace
