#include "core/told_once.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A key told once answers false ever after and is not stored again; keys that differ in any
// one word are told apart.
TEST(ToldOnce, EachKeyIsFirstOnceAndARepeatStoresNothing)
{
    using Key = ToldOnce<3>::Key;
    const std::vector<Key> keys = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, -1, -1}, {7, 0x7FFFFFFF, -7}};
    ToldOnce<3> told;
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(told.First(keys[i]));
        EXPECT_EQ(told.Size(), i + 1);
        for (size_t j = 0; j <= i; ++j)
            EXPECT_FALSE(told.First(keys[j]));
        EXPECT_EQ(told.Size(), i + 1);
    }
}

// The table grows past its first size without losing a key, and Clear forgets them all.
TEST(ToldOnce, KeepsEveryKeyAsItGrowsUntilCleared)
{
    ToldOnce<2> told;
    constexpr int32_t kKeys = 5000;
    for (int32_t i = 0; i < kKeys; ++i)
        ASSERT_TRUE(told.First({i % 71, i})) << i;
    for (int32_t i = 0; i < kKeys; ++i)
        ASSERT_FALSE(told.First({i % 71, i})) << i;
    EXPECT_EQ(told.Size(), static_cast<size_t>(kKeys));
    told.Clear();
    EXPECT_EQ(told.Size(), 0u);
    EXPECT_TRUE(told.First({3, 3}));
    EXPECT_FALSE(told.First({3, 3}));
}

}  // namespace
