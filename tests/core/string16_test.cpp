/*
 * Checks the 16-bit string: the difference between null and empty, comparison, searching, editing,
 * narrowing and formatting. Results go through one helper that marks the null string and also
 * checks the terminator, so most comparisons test both text and storage. Out-of-range access is
 * observed through the global log of recent errors, which has to be cleared before and after.
 */
#include "core/string16.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/string8.h"

namespace {

std::u16string Show(const CString16& s)
{
    if (s.IsNull())
        return u"<null>";
    EXPECT_EQ(s.GetData()[s.GetLength()], 0) << "not zero-terminated";
    return std::u16string(s.GetData(), static_cast<size_t>(s.GetLength()));
}

// Appending empty text to an empty string leaves the null string. A character outside the 16-bit
// range is appended as its two surrogate units, 0xD83D and 0xDE00, one call each.
TEST(CString16, NullEmptyAndAppend)
{
    CString16 s(u"");
    s.Append(u"");
    EXPECT_EQ(Show(s), u"<null>");
    s.Append(u"\u0141x");
    s.AppendChar(0xD83D);
    s += 0xDE00;
    EXPECT_EQ(Show(s), u"\u0141x\U0001F600");
    EXPECT_EQ(Show(CString16(u"ab") + CString16(u"cd")), u"abcd");
    EXPECT_EQ(Show(CString16(CString16())), u"<null>");
    EXPECT_EQ(Show(CString16(u"hello", 2)), u"he");
}

// Null sorts before empty. Units compare as unsigned: 0xFFFF is above 'a', while as a signed
// number it would be -1 and below it.
TEST(CString16, CompareUnsignedUnits)
{
    EXPECT_EQ(CString16().Compare(nullptr), 0);
    EXPECT_EQ(CString16().Compare(u""), -1);
    EXPECT_EQ(CString16(u"").Compare(nullptr), 1);
    EXPECT_EQ(CString16(u"\uFFFF").Compare(u"a"), 1);
    EXPECT_EQ(CString16(u"a").Compare(u"b"), -1);
    EXPECT_TRUE(CString16(u"x") == CString16(u"x"));
}

TEST(CString16, SearchesAndEdits)
{
    const CString16 s(u"abcab");
    EXPECT_EQ(s.IndexOf(u'z'), -1);
    EXPECT_EQ(s.IndexOf(u'a'), 0);
    EXPECT_EQ(s.Find(u"ab", 1), 3);
    EXPECT_EQ(s.Find(u"", 5), 5);
    EXPECT_EQ(Show(s.Substring(1, 2)), u"bc");
    EXPECT_EQ(Show(s.Substring(0, 0)), u"<null>");

    CString16 ins(u"abc");
    ins.Insert(0, u"Z");
    EXPECT_EQ(Show(ins), u"Zabc");
    ins.Erase(1, 99);
    EXPECT_EQ(Show(ins), u"Z");

    // Case conversion touches only ASCII letters, so U+00C9 stays as it is.
    CString16 low(u"AbZ\u00C9\u00E9");
    low.ToLower();
    EXPECT_EQ(Show(low), u"abz\u00C9\u00E9");
    low.RemoveChar(u'b');
    EXPECT_EQ(Show(low), u"az\u00C9\u00E9");

    // Cleared before the access at the length, so the single error expected below also proves that
    // reading the terminator is not logged. The write at -2 must be logged and must not reach the
    // text.
    LogClearRecentErrors();
    EXPECT_EQ(low.At(low.GetLength()), 0);
    low.At(-2) = u'x';
    ASSERT_EQ(LogRecentErrors().size(), 1u);
    EXPECT_EQ(LogRecentErrors()[0], "IndexOutOfBounds in StringClassName. i=-2 length=4");
    LogClearRecentErrors();
}

TEST(CString16, ToNarrowAndFormat)
{
    CString8 narrow;
    // Narrowing keeps the low byte of each unit: 0x0141 becomes 0x41, the same 'A' as 0x0041.
    CString16(u"\u0041\u0141").ToNarrow(narrow);
    EXPECT_EQ(std::string(narrow.GetData(), 2), "AA");
    CString16().ToNarrow(narrow);
    EXPECT_FALSE(narrow.IsNull());
    EXPECT_EQ(narrow.GetLength(), 0);

    CString16 f;
    // Format returns the new length: two characters for the name, one colon, four digits and one
    // unit for %c make 8.
    EXPECT_EQ(f.Format(u"%s:%04d%c", u"n\u00e9", 7, 0x20AC), 8);
    EXPECT_EQ(Show(f), u"n\u00e9:0007\u20AC");
    f.Format(u"%s+%s", f, u"x");  // its own text as an argument
    EXPECT_EQ(Show(f), u"n\u00e9:0007\u20AC+x");
}

}  // namespace
