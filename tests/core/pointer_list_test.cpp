/*
 * Tests PointerList, a growing list that stores copies of ints, strings and pairs. Its capacity
 * grows by the step given to the constructor, items keep their address while it grows, and a typed
 * getter gives null for an item of another type.
 */
#include "core/pointer_list.h"

#include <gtest/gtest.h>

#include "core/string8.h"

namespace {

TEST(PointerList, CapacityFollowsStep)
{
    PointerList one(1);
    one.AddInt(10);
    EXPECT_EQ(one.GetCapacity(), 1);
    one.AddInt(11);
    one.AddInt(12);
    EXPECT_EQ(one.GetCapacity(), 3);
    EXPECT_EQ(one.FreeSlots(), 0);
    EXPECT_EQ(*static_cast<int32_t*>(one.Get(0)), 10);

    PointerList four(4);
    four.AddInt(1);
    EXPECT_EQ(four.GetCapacity(), 4);
    EXPECT_EQ(four.FreeSlots(), 3);
    // Grow adds to the capacity, 4 + 2 = 6, and does not set it.
    four.Grow(2);
    EXPECT_EQ(four.GetCapacity(), 6);
}

TEST(PointerList, ItemsAreCopiesAndStayPut)
{
    PointerList list(1);
    CString8 text("abc");
    list.AddString(text);
    const CString8* first = list.GetString(0);
    text = "changed";
    for (int i = 0; i < 200; ++i)
        list.AddPair(i, -i);
    EXPECT_EQ(list.GetString(0), first);  // adds never move items
    EXPECT_EQ(*first, "abc");
    // The string is item 0, so pair i sits at index i + 1 and index 200 holds 199 and -199.
    ASSERT_NE(list.GetPair(200), nullptr);
    EXPECT_EQ(list.GetPair(200)->first, 199);
    EXPECT_EQ(list.GetPair(200)->second, -199);
    EXPECT_EQ(list.GetString(1), nullptr);  // a pair, not a string
    EXPECT_EQ(list.Get(201), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
}

TEST(PointerList, ClearingIsRepeatableAndReusable)
{
    PointerList list(1);
    list.Clear();
    list.AddString("a");
    list.AddString(CString8());
    list.ClearStrings();
    list.ClearStrings();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 0);
    list.AddInt(5);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetCapacity(), 1);
    EXPECT_TRUE(CString8().IsNull());
}

}  // namespace
