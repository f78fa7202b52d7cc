#include "core/memory.h"

#include <gtest/gtest.h>

#include "core/buffer.h"

namespace {

TEST(Memory, ZeroFilledBlocks)
{
    struct Case {
        uint32_t count, size;
    };
    const Case cases[] = {{16, 1}, {4, 8}, {1, 4096}};
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(CallocZeroed(c.count, c.size));
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < c.count * c.size; ++i)
            ASSERT_EQ(p[i], 0) << i;
        FreeBlock(p);
    }
    void* a = AllocZeroed(16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(a)[15], 0);
    FreeBlock(a);
    FreeBlock(nullptr);
}

TEST(Memory, SizesThatDoNotFitIn32BitsGiveNull)
{
    EXPECT_EQ(CallocZeroed(0x10000, 0x10000), nullptr);
    EXPECT_EQ(CallocZeroed(UINT32_MAX, 2), nullptr);
    void* zero = AllocZeroed(0);  // a distinct block, never null
    EXPECT_NE(zero, nullptr);
    FreeBlock(zero);
}

// The test hook refuses exactly the nth allocation from the call, zeroed blocks and buffers alike.
TEST(Memory, TheHookRefusesOnlyTheNthAllocation)
{
    EXPECT_EQ(FailNthZeroedAllocation(3), 0u);
    void* first = AllocZeroed(4);
    CBuffer<int32_t> buffer;
    EXPECT_TRUE(buffer.Allocate(2));  // the second
    void* third = CallocZeroed(2, 2);
    void* fourth = AllocZeroed(4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(FailNthZeroedAllocation(2), 0u);
    EXPECT_TRUE(buffer.Allocate(8));
    EXPECT_FALSE(buffer.Allocate(8));  // refused: the buffer is left empty
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(FailNthZeroedAllocation(0), 0u);
    EXPECT_EQ(FailNthZeroedAllocation(0), 0u);  // cancelled: nothing pending
    FreeBlock(first);
    FreeBlock(fourth);
}

}  // namespace
