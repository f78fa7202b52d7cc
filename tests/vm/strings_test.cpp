/*
 * Checks how the machine reads constant strings and edits its numbered text lines, on a package
 * loaded anew for each test. The fixture's thread hands out and frees lines, vm changes and reads
 * their text, and lines shows the stored form, with the closing '|' that reading strips. A line
 * must be allocated before it is written, which the Line helper does in one step.
 */
#include <gtest/gtest.h>

#include "scene/scene_context.h"
#include "tests/vm/vm_rig.h"
#include "vm/vm_thread.h"

namespace {

using vmtest::VmRig;

struct Strings : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.Load()); }
    // A dynamic line in use holding the text.
    int32_t Line(const char* text)
    {
        const int32_t n = thread.AllocTextLine();
        vm.SetTextLine(n, text);
        return n;
    }
    // Must stay the first member: members are built in declaration order, and the references and
    // the thread below bind to parts of it.
    VmRig rig;
    CClassVM& vm = rig.vm;
    DynamicLines& lines = rig.scene.text.dynamicLines;
    CVMThread thread{vm, 0, 0, 0, 16};
};

TEST_F(Strings, PoolStrings)
{
    // A pool string is a length byte followed by its characters: "Hello" takes bytes 0 to 5, so
    // the next one starts at 6.
    struct Case {
        int32_t offset;
        const char* text;
    } cases[] = {{0, "Hello"}, {6, "||"}, {8, ""}, {1, ""}, {-1, ""}, {9, ""}, {1000, ""}};
    // Offset 1 reads length 'H' = 72, beyond the pool: empty.
    for (const Case& c : cases)
        EXPECT_EQ(vm.GetPoolString(c.offset), CString8(c.text)) << c.offset;
}

TEST_F(Strings, FirstAllocationGrowsTwiceAndAnswersLineOne)
{
    EXPECT_EQ(thread.AllocTextLine(), 1);
    EXPECT_EQ(lines.Count(), 200);
    EXPECT_EQ(thread.AllocTextLine(), 2);
    EXPECT_EQ(lines.widths[2], kWidthUnknown);
    thread.FreeTextLine(1);
    EXPECT_EQ(thread.AllocTextLine(), 1);
    for (int32_t i = 3; i < 200; ++i)
        ASSERT_EQ(thread.AllocTextLine(), i);
    EXPECT_EQ(thread.AllocTextLine(), 200);
    EXPECT_EQ(lines.Count(), 300);
}

TEST_F(Strings, LinesKeepTheirTerminator)
{
    const int32_t n = Line("abc");
    EXPECT_EQ(lines.texts[static_cast<size_t>(n)], CString8("abc|"));
    EXPECT_EQ(vm.GetTextLine(n), CString8("abc"));
    vm.SetTextLine(n, "x|");
    EXPECT_EQ(lines.texts[static_cast<size_t>(n)], CString8("x|"));
    vm.SetTextLine(n, "");
    EXPECT_EQ(vm.GetTextLine(n), CString8(""));
}

TEST_F(Strings, WritesToLinesNotInUseAreDropped)
{
    const int32_t n = Line("kept");
    thread.FreeTextLine(n);
    EXPECT_EQ(vm.SetTextLine(n, "stale"), -1);
    vm.DeleteFromTextLine(n, 0, 1);
    vm.SubTextLine(n, 0, 1);
    EXPECT_EQ(lines.texts[static_cast<size_t>(n)], CString8());
    EXPECT_EQ(thread.AllocTextLine(), n);
    EXPECT_EQ(vm.GetTextLine(n), CString8(""));
    for (int32_t bad : {0, -1, 100000})
        EXPECT_EQ(vm.SetTextLine(bad, "x"), -1);
}

TEST_F(Strings, IndexOf)
{
    const int32_t text = Line("abcabc");
    const int32_t bc = Line("bc");
    const int32_t empty = Line("");
    // A start below zero counts as 0, so -7 finds "bc" at 1. The empty text is found at the start
    // itself, but not at 7, past the 6 characters.
    struct Case {
        int32_t searched, start, index;
    } cases[] = {{bc, 0, 1}, {bc, 2, 4}, {bc, 5, -1}, {bc, -7, 1}, {empty, 3, 3}, {empty, 7, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(vm.IndexOfTextLine(text, c.searched, c.start), c.index) << c.start;
}

TEST_F(Strings, DeleteAndSub)
{
    // For a delete, b is an excluded end: 1 to 3 removes "bc". For a sub, b is a count: 3
    // characters from 1 give "bcd". A negative sub start moves to 0 and keeps the count, so -2 and
    // 2 give "ab".
    struct Case {
        const char* name;
        bool sub;
        int32_t a, b;
        const char* result;
    } cases[] = {
        {"delete past the end", false, 2, 10, "ab"},
        {"delete inside", false, 1, 3, "ade"},
        {"delete from a negative start", false, -4, 2, "cde"},
        {"delete at the length", false, 5, 9, "abcde"},
        {"delete an empty range", false, 3, 1, "abcde"},
        {"sub", true, 1, 3, "bcd"},
        {"sub past the end", true, 3, 100, "de"},
        {"sub of nothing", true, 1, 0, ""},
        {"sub from a negative start", true, -2, 2, "ab"},
        {"sub beyond the length", true, 9, 2, ""},
        {"sub of a huge count", true, 4, INT32_MAX, "e"},
    };
    for (const Case& c : cases) {
        const int32_t n = Line("abcde");
        if (c.sub)
            vm.SubTextLine(n, c.a, c.b);
        else
            vm.DeleteFromTextLine(n, c.a, c.b);
        EXPECT_EQ(vm.GetTextLine(n), CString8(c.result)) << c.name;
        thread.FreeTextLine(n);
    }
}

TEST_F(Strings, GrowKeepsTheLines)
{
    const int32_t n = Line("stay");
    const int32_t count = lines.Count();
    // Only the positive amount adds lines.
    vm.GrowTextTable(5);
    vm.GrowTextTable(0);
    vm.GrowTextTable(-3);
    EXPECT_EQ(lines.Count(), count + 5);
    EXPECT_EQ(vm.GetTextLine(n), CString8("stay"));
}

TEST_F(Strings, StringArguments)
{
    const int32_t s = vm.NewObject(1);
    const int32_t n = Line("from a line");
    vm.SetWellKnownField(s, 14, n);
    EXPECT_EQ(thread.GetStringArgument(s, false), CString8("from a line"));
    EXPECT_EQ(thread.GetStringArgument(0, true), CString8("Hello"));
    const int32_t bytes = vm.NewArray(6, 1);
    const char text[] = "hi";
    for (int32_t i = 0; i < 2; ++i)
        vm.SetByteArrayElement(bytes, i, text[i]);
    // Byte 2 was not written and ends the text, so this 'x' after it must not show.
    vm.SetByteArrayElement(bytes, 3, 'x');
    EXPECT_EQ(thread.ByteArrayToString(bytes), CString8("hi"));
    const int32_t full = vm.NewArray(3, 1);
    for (int32_t i = 0; i < 3; ++i)
        vm.SetByteArrayElement(full, i, 'a' + i);
    EXPECT_EQ(thread.ByteArrayToString(full), CString8("abc"));
    EXPECT_TRUE(rig.services.faults.empty());
}

}  // namespace
