#include "audio/ptr_array.h"

#include <gtest/gtest.h>

namespace {

TEST(PtrArrayTest, AddGetRemoveClear)
{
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
    EXPECT_EQ(list.RemoveAt(1), &c);
    EXPECT_EQ(list.RemoveAt(0), &b);
    EXPECT_TRUE(list.IsEmpty());
    list.Add(&a);
    list.Destroy();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
