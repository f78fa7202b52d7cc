/*
 * Checks a growable array for its length, capacity, contents and error log after allocation,
 * growth, shrinking, copying and bad indexes. The recurring rule is that elements coming into use
 * are zero or null, even where older values lay in the same storage, while the kept prefix
 * survives a reallocation. Element types range from bytes to strings and nested buffers, so both
 * plain values and owning objects are moved. The fixture clears the shared error log around each
 * test, as the index test counts its lines.
 */
#include "core/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "core/string8.h"

namespace {

class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { LogClearRecentErrors(); }
    void TearDown() override { LogClearRecentErrors(); }
};

TEST_F(BufferTest, AllocateCounts)
{
    CBuffer<int> b;
    // A length of zero is a success without storage, so a null data pointer alone does not signal
    // a failure.
    EXPECT_TRUE(b.Allocate(0));
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetLength(), 0);

    ASSERT_TRUE(b.Allocate(4));
    EXPECT_EQ(b.GetLength(), 4);
    for (int v : b)
        EXPECT_EQ(v, 0);

    b.At(1) = 7;
    EXPECT_FALSE(b.Allocate(-1));  // fails and leaves the buffer empty
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetLength(), 0);
}

TEST_F(BufferTest, BadIndexLogsAndStaysInside)
{
    CBuffer<u8> b(3);
    struct Case {
        int32_t index;
        const char* line;
    };
    // The first index past the end, the one before the start, and the lowest int32_t, which has no
    // positive counterpart and would break a check that negates the index.
    const Case cases[] = {
        {3, "IndexOutOfBounds in CBuffer. i=3 length=3"},
        {-1, "IndexOutOfBounds in CBuffer. i=-1 length=3"},
        {INT32_MIN, "IndexOutOfBounds in CBuffer. i=-2147483648 length=3"},
    };
    for (const Case& c : cases) {
        LogClearRecentErrors();
        b.At(c.index) = 0xAB;  // lands in a scratch byte
        const auto errors = LogRecentErrors();
        // Exactly one line per bad access, which is why the log is cleared at the top of the loop.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.line);
    }
    // The scratch element never carries a value from one bad access to the next.
    EXPECT_EQ(b.At(10), 0);
    for (u8 v : b)
        EXPECT_EQ(v, 0);
    // A const buffer without storage still has to return a readable element, so the fallback
    // cannot come from its own data.
    const CBuffer<int> empty;
    EXPECT_EQ(empty.At(0), 0);
}

TEST_F(BufferTest, GrowRules)
{
    CBuffer<u16> b(2);
    b.At(0) = 1;
    b.At(1) = 2;
    EXPECT_TRUE(b.Grow(0));
    EXPECT_EQ(b.GetLength(), 2);
    EXPECT_FALSE(b.Grow(-3));
    EXPECT_EQ(b.GetLength(), 2);
    ASSERT_TRUE(b.Grow(3));
    ASSERT_EQ(b.GetLength(), 5);
    EXPECT_EQ(b.At(0), 1);
    EXPECT_EQ(b.At(1), 2);
    EXPECT_EQ(b.At(4), 0);
    EXPECT_TRUE(b.GrowByOne());
    EXPECT_EQ(b.GetLength(), 6);
    // 6 + INT32_MAX does not fit in int32_t, so the growth is refused and the length stays 6.
    EXPECT_FALSE(b.Grow(INT32_MAX));  // the length would overflow
    EXPECT_EQ(b.GetLength(), 6);
}

// Growing by one element at a time (the inline path, and the storage growth behind it) leaves
// the same elements, length and capacity as growing by the same counts in larger steps, after
// shrinks that leave stale room; a failed growth changes nothing.
TEST_F(BufferTest, GrowByOneMatchesLargerSteps)
{
    for (int32_t start : {0, 1, 7, 8, 9, 31})
        for (int32_t shrinkTo : {-1, 0, 3}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " shrink to " << shrinkTo);
            CBuffer<int> byOne(start);
            CBuffer<int> inSteps(start);
            for (int32_t i = 0; i < start; ++i)
                byOne.At(i) = inSteps.At(i) = 100 + i;
            // A `shrinkTo` of -1 means no shrink, and 3 is skipped for starts 0 and 1, where
            // EnsureLength would grow the buffer instead.
            if (shrinkTo >= 0 && shrinkTo <= start) {
                ASSERT_TRUE(byOne.EnsureLength(shrinkTo));
                ASSERT_TRUE(inSteps.EnsureLength(shrinkTo));
            }
            const int32_t from = byOne.GetLength();
            for (int32_t i = 0; i < 40; ++i)
                ASSERT_TRUE(byOne.GrowByOne());
            ASSERT_TRUE(inSteps.Grow(0));
            ASSERT_TRUE(inSteps.Grow(40));
            ASSERT_EQ(byOne.GetLength(), from + 40);
            ASSERT_EQ(inSteps.GetLength(), byOne.GetLength());
            EXPECT_GE(byOne.GetCapacity(), byOne.GetLength());
            EXPECT_TRUE(std::equal(byOne.begin(), byOne.end(), inSteps.begin()));
            // The old values were 100 and up, so stale room would be visible. With start 31 and a
            // shrink to 3, index 3 once held 103 and must now read 0.
            for (int32_t i = from; i < byOne.GetLength(); ++i)
                ASSERT_EQ(byOne.At(i), 0) << i;
        }
    CBuffer<CString8> strings;
    for (int32_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(strings.Grow(1));
        ASSERT_TRUE(strings.At(i).IsNull());
        strings.At(i) = "x";
    }
    // Asking for less room than is in use succeeds and drops nothing: all 20 strings stay.
    ASSERT_TRUE(strings.Reserve(4));
    EXPECT_EQ(strings.GetLength(), 20);
    EXPECT_EQ(strings.At(19), "x");
    // A full buffer whose doubled storage is refused takes exactly the room asked for.
    CBuffer<int> full(8);
    full.At(7) = 5;
    ASSERT_EQ(full.GetCapacity(), 8);
    // The first request, for the doubled 16 elements, is refused, and the second, for exactly 9,
    // succeeds. The call with 0 afterwards keeps the forced failure from reaching later
    // allocations.
    FailNthZeroedAllocation(1);
    EXPECT_TRUE(full.GrowByOne());
    FailNthZeroedAllocation(0);
    EXPECT_EQ(full.GetCapacity(), 9);
    EXPECT_EQ(full.GetLength(), 9);
    EXPECT_EQ(full.At(7), 5);
    EXPECT_EQ(full.At(8), 0);
}

TEST_F(BufferTest, GrowingStringsKeepsTextAndAddsNullStrings)
{
    CBuffer<CString8> b;
    ASSERT_TRUE(b.Allocate(2));
    EXPECT_TRUE(b.At(0).IsNull());
    b.At(0) = "first";
    b.At(1) = "";
    // 2 + 100 elements, so the last index checked below is 101.
    for (int k = 0; k < 100; ++k)  // many reallocations move the strings
        ASSERT_TRUE(b.GrowByOne());
    EXPECT_EQ(b.At(0), "first");
    // An empty string and a null string are different values, and moving the storage must not turn
    // one into the other.
    EXPECT_FALSE(b.At(1).IsNull());
    EXPECT_TRUE(b.At(2).IsNull());
    EXPECT_TRUE(b.At(101).IsNull());
}

TEST_F(BufferTest, NestedByteBuffersAreDeepCopies)
{
    CBuffer<CBuffer<u8>> outer;
    ASSERT_TRUE(outer.Allocate(1));
    const u8 bytes[] = {9, 8, 7};
    outer.At(0).Assign(bytes, 3);
    CBuffer<CBuffer<u8>> copy(outer);
    copy.At(0).At(0) = 1;
    EXPECT_EQ(outer.At(0).At(0), 9);
    // Growth relocates the inner buffer, which must keep its own three bytes, while the new
    // elements start as empty buffers.
    ASSERT_TRUE(outer.Grow(10));
    EXPECT_EQ(outer.At(0).GetLength(), 3);
    EXPECT_EQ(outer.At(0).At(2), 7);
    EXPECT_EQ(outer.At(5).GetLength(), 0);
}

TEST_F(BufferTest, EnsureLengthShrinkThenGrowGivesZeros)
{
    CBuffer<int> b;
    ASSERT_TRUE(b.Allocate(5));
    for (int i = 0; i < 5; ++i)
        b.At(i) = i + 10;
    EXPECT_TRUE(b.EnsureLength(2));
    EXPECT_EQ(b.GetLength(), 2);
    EXPECT_TRUE(b.EnsureLength(5));
    EXPECT_EQ(b.At(0), 10);
    EXPECT_EQ(b.At(1), 11);
    // Indexes 2 to 4 held 12, 13 and 14 before the shrink. Growing back within the old storage
    // must clear them.
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(b.At(i), 0) << i;
    EXPECT_FALSE(b.EnsureLength(-1));
}

TEST_F(BufferTest, ResizeKeepsPrefix)
{
    const u8 five[] = {1, 2, 3, 4, 5};
    CBuffer<u8> b;
    b.Assign(five, 5);
    b.Resize(3);
    EXPECT_EQ(std::vector<u8>(b.begin(), b.end()), (std::vector<u8>{1, 2, 3}));
    b.Assign(five, 5);
    b.Resize(6);
    EXPECT_EQ(std::vector<u8>(b.begin(), b.end()), (std::vector<u8>{1, 2, 3, 4, 5, 0}));
}

TEST_F(BufferTest, AssignAndAppendFromItself)
{
    CBuffer<int> b;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(b.Append(i));
    // The source is the buffer's own storage, which this growth may replace, so the elements have
    // to be copied from memory that is still valid.
    ASSERT_TRUE(b.Append(b.GetData(), b.GetLength()));  // doubles in place
    ASSERT_EQ(b.GetLength(), 12);
    EXPECT_EQ(b.At(11), 5);
    // Source and target overlap: elements 2 to 4 move to the front of the same storage.
    ASSERT_TRUE(b.Assign(b.GetData() + 2, 3));
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), (std::vector<int>{2, 3, 4}));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(b.Append(b.At(0)));  // the element is read before any reallocation
    // 3 + 1000 elements put the last one at index 1002.
    EXPECT_EQ(b.At(1002), 2);
    EXPECT_FALSE(b.Assign(nullptr, 2));
}

TEST_F(BufferTest, ToStringKeepsZeroBytes)
{
    const u8 bytes[] = {'a', 0, 'b'};
    CBuffer<u8> b;
    b.Assign(bytes, 3);
    CString8 s("old");
    b.ToString(s);
    ASSERT_EQ(s.GetLength(), 3);
    // Both strings are built with an explicit length of 3, since a plain C string would end at the
    // zero byte and hide a lost 'b'.
    EXPECT_EQ(std::string(s.GetData(), 3), std::string("a\0b", 3));

    CBuffer<u8> empty;
    // `s` still holds the earlier text, so this also shows that an empty buffer replaces it, with
    // an empty string rather than a null one.
    empty.ToString(s);
    EXPECT_FALSE(s.IsNull());
    EXPECT_EQ(s.GetLength(), 0);
}

}  // namespace
