/*
 * Checks that the pointer list hands out indexes in order, closes gaps on removal and answers null
 * for an index outside its range, with and without reserved room.
 */
#include "audio/ptr_array.h"

#include <gtest/gtest.h>

namespace {

TEST(PtrArrayTest, AddGetRemoveClear)
{
    // These live on the stack, so the list must never free what its entries point to, not even in
    // Destroy.
    int a = 0, b = 0, c = 0;
    CPtrArray list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Get(0), nullptr);
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&c), 2);
    EXPECT_EQ(list.Get(1), &b);
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.RemoveAt(0), &a);
    EXPECT_EQ(list.Get(0), &b) << "the gap closes";
    EXPECT_EQ(list.RemoveAt(5), nullptr);
    // The list is now b, c, so index 1 is c.
    EXPECT_EQ(list.RemoveAt(1), &c);
    EXPECT_EQ(list.RemoveAt(0), &b);
    EXPECT_TRUE(list.IsEmpty());
    list.Add(&a);
    list.Destroy();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);
}

// A reserved list empties and fills again as any other; Clear ends the reservation.
TEST(PtrArrayTest, ReservedListEmptiesAndRefills)
{
    int a = 0, b = 0;
    CPtrArray list;
    list.Reserve(4);
    EXPECT_TRUE(list.IsEmpty());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(list.Add(&a), 0);
        EXPECT_EQ(list.Add(&b), 1);
        EXPECT_EQ(list.RemoveAt(0), &a);
        EXPECT_EQ(list.RemoveAt(0), &b);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(list.Get(0), nullptr);
    }
    // Indexes 4 and 5 go past the four reserved places, so the list has to grow; the same pointer
    // may be added repeatedly.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list.Add(&a), i) << "past the reserved count";
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Add(&b), 0);
    EXPECT_EQ(list.RemoveAt(0), &b);
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
