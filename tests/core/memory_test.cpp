#include "core/memory.h"

#include <gtest/gtest.h>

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

}  // namespace
