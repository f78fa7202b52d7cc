/*
 * Checks SortOrderEntries, which sorts keys in place and carries a parallel list of entry numbers
 * along. Sorted keys alone are not enough here: the order in which equal keys come out is pinned
 * too. A fixed table spells that order as letters, random lists compare it with a plain recursive
 * quicksort kept as the reference, and one long list checks the keys alone. A change to the pivot
 * or the swap rule of the reference moves the ties and so the expected result.
 */
#include "script/order_sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The two-way recursion the sort must agree with, on lists small enough for its depth.
void TwoWayQuicksort(std::vector<int16_t>& order, std::vector<int32_t>& keys, int32_t first,
                     int32_t last)
{
    // The pivot is copied because the swaps below may move the entry it came from.
    const int32_t pivot = keys[(first + last) / 2];
    int32_t i = first;
    int32_t j = last;
    while (i <= j) {
        while (keys[i] < pivot)
            ++i;
        while (keys[j] > pivot)
            --j;
        if (i <= j) {
            // Equal keys are not swapped, yet both indexes still step on, or the loop would not
            // end. For 7 5 5 1 the pivot is 5: 7 and 1 change places, then the two 5s meet and
            // stay, which gives DBCA.
            if (keys[i] != keys[j]) {
                std::swap(order[i], order[j]);
                std::swap(keys[i], keys[j]);
            }
            ++i;
            --j;
        }
    }
    if (first < j)
        TwoWayQuicksort(order, keys, first, j);
    if (i < last)
        TwoWayQuicksort(order, keys, i, last);
}

// A letter names the entry's place before sorting, A for index 0.
std::string Sorted(std::vector<int32_t> keys)
{
    std::vector<int16_t> order;
    for (size_t i = 0; i < keys.size(); ++i)
        order.push_back(static_cast<int16_t>(i));
    // The last index is inclusive, hence the size minus one.
    SortOrderEntries(order.data(), keys.data(), 0, static_cast<int32_t>(keys.size()) - 1);
    std::string names;
    for (int16_t e : order)
        names += static_cast<char>('A' + e);
    return names;
}

TEST(OrderSort, EqualKeysComeOutWhereThePartitionsLeaveThem)
{
    const struct {
        std::vector<int32_t> keys;
        const char* order;
    } cases[] = {
        {{2, 2, 1}, "CBA"},           // the two equal keys change places
        {{5, 1, 5, 1}, "DBCA"},       // both pairs change places
        {{7, 5, 5, 1}, "DBCA"},       // this pair keeps its order
        {{3, 5, 1, 5}, "CABD"},
        {{1}, "A"},
        {{2147483647, 0, -65536}, "CBA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sorted(c.keys), c.order) << ::testing::PrintToString(c.keys);
}

TEST(OrderSort, AgreesWithTheTwoWayRecursion)
{
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + static_cast<int>(random() % 40);
        // At most 8 different keys over up to 40 entries make ties frequent, and ties are what the
        // comparison is after.
        const int spread = 1 + static_cast<int>(random() % 8);
        std::vector<int32_t> keys(n);
        std::vector<int16_t> order(n);
        for (int i = 0; i < n; ++i) {
            keys[i] = static_cast<int32_t>(random() % spread) * 65536;
            order[i] = static_cast<int16_t>(i);
        }
        auto expectedKeys = keys;
        auto expectedOrder = order;
        TwoWayQuicksort(expectedOrder, expectedKeys, 0, n - 1);
        SortOrderEntries(order.data(), keys.data(), 0, n - 1);
        ASSERT_EQ(order, expectedOrder) << "round " << round;
        ASSERT_EQ(keys, expectedKeys);
    }
}

// Keys that make every partition split off one entry: the loop keeps the stack shallow.
TEST(OrderSort, HostileKeysSortWithoutDeepRecursion)
{
    // Entry numbers reach 31999, which int16_t still holds.
    const int n = 32000;
    std::vector<int32_t> keys(n);
    std::vector<int16_t> order(n);
    for (int i = 0; i < n; ++i) {
        keys[i] = (i % 2 == 0) ? i : n - i;  // organ pipe
        order[i] = static_cast<int16_t>(i);
    }
    SortOrderEntries(order.data(), keys.data(), 0, n - 1);
    for (int i = 1; i < n; ++i)
        ASSERT_LE(keys[i - 1], keys[i]);
}

}  // namespace
