/*
 * Pins down the byte string's behaviour, including results that differ from what std::string would
 * give. Most tests run a table of cases through one operation and compare the outcome with a
 * helper that shows null as a marker and checks the terminator. Null and empty are different
 * values, and several operations move between them, so the tables spell out which one results.
 * Zero bytes inside the text, arguments that alias the string itself and indexes outside the text
 * return in several tests. Errors for such indexes are read from the global log, which is cleared
 * around the check.
 */
#include "core/string8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/pointer_list.h"
#include "core/string16.h"

namespace {

// "<null>" for the null string, else the bytes within the length.
std::string Show(const CString8& s)
{
    if (s.IsNull())
        return "<null>";
    // The length may include zero bytes, so the result is built from pointer and length; a plain C
    // string would end at the first of them.
    EXPECT_EQ(s.GetData()[s.GetLength()], '\0') << "not zero-terminated";
    return std::string(s.GetData(), static_cast<size_t>(s.GetLength()));
}

CString8 Null()
{
    return CString8();
}

TEST(CString8, NullAndEmptyAreDistinct)
{
    struct Case {
        const char* what;
        CString8 value;
        std::string expected;
    };
    // Built by appending, because the constructors stop at a zero byte. The table below shows the
    // other side: a copy of this string is only "ab", although the original keeps five bytes.
    CString8 withZero("ab");
    withZero.AppendChar('\0');
    withZero.Append("cd");
    const Case cases[] = {
        {"default", CString8(), "<null>"},
        {"from null pointer", CString8(static_cast<const char*>(nullptr)), "<null>"},
        {"from \"\"", CString8(""), ""},
        {"copy of null", CString8(Null()), "<null>"},
        {"copy of empty", CString8(CString8("")), ""},
        {"copy stops at zero byte", CString8(withZero), "ab"},
        {"counted", CString8("hello", 3), "hel"},
        {"counted stops at zero", CString8("hi", 10), "hi"},
        {"counted zero", CString8("hello", 0), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(c.value), c.expected) << c.what;
    EXPECT_EQ(Show(withZero), std::string("ab\0cd", 5));  // appends keep zero bytes
    EXPECT_TRUE(CString8().IsEmpty());
    EXPECT_TRUE(CString8("").IsEmpty());
    CString8 zeros;
    zeros.SetLength(3);
    EXPECT_EQ(Show(zeros), std::string(3, '\0'));
    // IsEmpty is true here with a length of 3, so it must not be used as a test for length 0.
    EXPECT_TRUE(zeros.IsEmpty());
    CString8 cut("abc");
    // Cutting to length 0 gives the empty string, not the null string.
    cut.SetLength(0);
    EXPECT_EQ(Show(cut), "");
}

TEST(CString8, AppendRules)
{
    struct Case {
        const char* start;  // null: the null string
        const char* text;   // null: a null pointer
        const char* expected;
    };
    // Appending nothing to an empty or null string gives null, even when the start was "". A null
    // pointer counts as nothing and is not an error.
    const Case cases[] = {
        {"", "", "<null>"},       {nullptr, "", "<null>"}, {"a", "", "a"},
        {nullptr, "x", "x"},      {"a", nullptr, "a"},     {nullptr, nullptr, "<null>"},
        {"ab", "cd", "abcd"},
    };
    for (const Case& c : cases) {
        CString8 s(c.start);
        s.Append(c.text);
        EXPECT_EQ(Show(s), c.expected) << (c.start ? c.start : "null") << " + "
                                       << (c.text ? c.text : "null");
    }
    // Appending a string appends its text up to the first zero byte.
    CString8 zero("x");
    zero.AppendChar('\0');
    zero.AppendChar('y');
    CString8 s("a");
    s += zero;
    EXPECT_EQ(Show(s), "ax");
    EXPECT_EQ(Show(CString8("ab") + "cd"), "abcd");
    EXPECT_EQ(Show(CString8("ab") + CString8("cd")), "abcd");
    // No bytes from nowhere: a reader at the end of its data appends exactly this.
    CString8 none("a");
    none.AppendBytes(nullptr, 0);
    EXPECT_EQ(Show(none), "a");
}

// The end is taken from the length, not from a search for the terminator; otherwise "bc" would
// overwrite the zero byte and give "abc".
TEST(CString8, AppendAfterZeroByteLandsAtTheEnd)
{
    CString8 s("a");
    s.AppendChar('\0');
    s.Append("bc");
    EXPECT_EQ(Show(s), std::string("a\0bc", 4));
}

// The source points into the string's own buffer, which may have to grow or be overwritten during
// the call. Six doublings make 3 * 64 = 192 bytes, so position 186 starts the last two copies.
// Each Assign then takes overlapping text: characters 3 to 6 are "abca", and from its second
// character on "bca".
TEST(CString8, AppendingOwnText)
{
    CString8 s("abc");
    for (int i = 0; i < 6; ++i)
        s.Append(s.GetData());
    EXPECT_EQ(s.GetLength(), 3 * 64);
    EXPECT_EQ(Show(s).substr(186), "abcabc");
    s.Assign(s.GetData() + 3, 4);
    EXPECT_EQ(Show(s), "abca");
    s.Assign(s.GetData() + 1);
    EXPECT_EQ(Show(s), "bca");
    s.Assign(s.GetData());
    EXPECT_EQ(Show(s), "bca");
}

TEST(CString8, Compare)
{
    struct Case {
        const char* self;   // null: null string
        const char* other;  // null: null pointer
        int expected;
    };
    // The result is exactly -1, 0 or 1, with null below empty. 0xE9 is 233 here and ranks above
    // 'a'; as a signed char it would be -23.
    const Case cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1}, {"a", "b", -1},
        {"b", "a", 1},         {"ab", "a", 1},    {"a", "ab", -1},  {"abc", "abc", 0},
        {"\xe9", "a", 1},  // unsigned bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(CString8(c.self).Compare(c.other), c.expected)
            << (c.self ? c.self : "null") << " vs " << (c.other ? c.other : "null");
    EXPECT_TRUE(StringEquals(CString8(), CString8()));
    // Equality keeps null and empty apart as well, so callers cannot use it to ask whether there
    // is text.
    EXPECT_FALSE(StringEquals(CString8(), CString8("")));
    EXPECT_TRUE(StringEquals(CString8("x"), CString8("x")));
}

TEST(CString8, AtReachesTheTerminatorAndNoFurther)
{
    LogClearRecentErrors();
    CString8 s("abc");
    EXPECT_EQ(s.At(3), '\0');
    EXPECT_TRUE(LogRecentErrors().empty());
    // The returned reference must accept the write without changing the text or its terminator,
    // which the comparison with "abc" below confirms. Both bad indexes are logged, in order.
    s.At(4) = 'x';
    s.At(-1) = 'y';
    const auto errors = LogRecentErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "IndexOutOfBounds in StringClassName. i=4 length=3");
    EXPECT_EQ(errors[1], "IndexOutOfBounds in StringClassName. i=-1 length=3");
    EXPECT_EQ(Show(s), "abc");
    EXPECT_EQ(CString8().At(0), '\0');  // the null string has no storage to read
    LogClearRecentErrors();
}

TEST(CString8, SubstringFindIndexOf)
{
    const CString8 hello("hello");
    struct Sub {
        int from, n;
        const char* expected;
    };
    // The arguments are a start and a count. A count too large is cut at the end, and a start
    // equal to the length gives the empty string. A count of 0 or less, or a start outside the
    // text, gives null.
    const Sub subs[] = {{1, 3, "ell"}, {3, 10, "lo"}, {0, 0, "<null>"}, {2, -1, "<null>"},
                        {5, 2, ""},    {6, 1, "<null>"}, {-1, 2, "<null>"}};
    for (const Sub& c : subs)
        EXPECT_EQ(Show(hello.Substring(c.from, c.n)), c.expected) << c.from << "," << c.n;
    EXPECT_EQ(Show(hello.SubstringFrom(2)), "llo");

    struct Find {
        const char* pattern;
        int from;
        int expected;
    };
    // An empty pattern matches at the starting position up to and including the length: 5 gives 5,
    // while 6 gives -1. A negative start finds nothing and is not moved to 0.
    const Find finds[] = {{"lo", 0, 3}, {"lo", 4, -1}, {"", 2, 2}, {"", 5, 5},
                          {"", 6, -1},  {"h", 0, 0},   {"hello!", 0, -1}, {"l", -1, -1}};
    for (const Find& c : finds)
        EXPECT_EQ(hello.Find(c.pattern, c.from), c.expected) << c.pattern << " from " << c.from;

    EXPECT_EQ(hello.IndexOf('l'), 2);
    EXPECT_EQ(hello.IndexOf('l', 3), 3);
    EXPECT_EQ(hello.IndexOf('z'), -1);
    EXPECT_EQ(hello.IndexOf('h', 9), -1);
    EXPECT_EQ(hello.LastIndexOf('l'), 3);
    EXPECT_EQ(CString8().LastIndexOf('l'), -1);
    EXPECT_EQ(StrIndexOf("abc", ""), 0);
    // Unlike the member Find, the free function finds nothing in an empty text, even for an empty
    // pattern.
    EXPECT_EQ(StrIndexOf("", ""), -1);
    EXPECT_EQ(StrIndexOf("abcabc", "ca"), 2);
    EXPECT_TRUE(hello.StartsWith("he"));
    EXPECT_TRUE(hello.StartsWith(""));
    EXPECT_FALSE(hello.StartsWith("hello!"));
    EXPECT_FALSE(hello.StartsWith("hx"));
}

TEST(CString8, SplitTrimReplace)
{
    struct SplitCase {
        const char* text;
        std::vector<std::string> pieces;
    };
    const SplitCase splits[] = {
        {" a  b ", {"a", "b"}}, {"a b", {"a", "b"}}, {"abc", {"abc"}}, {"   ", {}}, {"", {}},
    };
    for (const SplitCase& c : splits) {
        // Split adds to the list and leaves existing items in place, so the pieces are collected
        // from index 1. Neighbouring, leading and trailing separators produce no empty pieces: " a
        // b " gives just two.
        PointerList list(1);
        list.AddString("keep");  // the list is not cleared first
        CString8(c.text).Split(" ", list);
        std::vector<std::string> got;
        for (int i = 1; i < list.GetCount(); ++i)
            got.push_back(Show(*list.GetString(i)));
        EXPECT_EQ(got, c.pieces) << "'" << c.text << "'";
        EXPECT_EQ(Show(*list.GetString(0)), "keep");
    }

    struct Trim {
        const char* text;
        const char* expected;
    };
    // Only spaces are trimmed, so the tab stays. Text made of spaces alone keeps one of them
    // instead of becoming empty.
    const Trim trims[] = {{"  a b  ", "a b"}, {"   ", " "}, {"", ""}, {nullptr, "<null>"},
                          {"x", "x"},         {"\ta ", "\ta"}};
    for (const Trim& c : trims) {
        CString8 s(c.text);
        s.Trim();
        EXPECT_EQ(Show(s), c.expected) << (c.text ? c.text : "null");
    }

    struct Replace {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    // Replacement text is not searched again, or "%" to "%%" would not end. Removing the whole
    // text gives null, and an empty pattern changes nothing. In "aab" the first 'a' matches, the
    // second fails against 'b' and is passed over, so the final 'b' has no match to complete.
    const Replace replaces[] = {
        {"5%", "%", "%%", "5%%"},
        {"a\\b\\\\c", "\\", "\\\\", "a\\\\b\\\\\\\\c"},
        {"a b c", " ", "%20", "a%20b%20c"},
        {"x%20y%26", "%20", " ", "x y%26"},
        {"abc", "abc", "", "<null>"},
        {"abc", "", "z", "abc"},
        {"aab", "ab", "X", "aab"},  // a failed partial match does not restart on its last character
        {"abab", "ab", "ab", "abab"},
        {"nothing", "q", "r", "nothing"},
    };
    for (const Replace& c : replaces) {
        CString8 s(c.text);
        s.Replace(c.pattern, c.replacement);
        EXPECT_EQ(Show(s), c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(CString8, NumbersHashesAndCase)
{
    struct IntCase {
        const char* text;
        int base;
        int32_t expected;
    };
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit in the base. Without digits the result is 0. 4294967297 is 2^32 + 1 and leaves 1.
    const IntCase ints[] = {{" -42x", 10, -42}, {"ff", 16, 255},  {"FF", 16, 255},
                            {"+7", 10, 7},      {"x", 10, 0},     {"\t 12", 10, 12},
                            {"4294967297", 10, 1},  // wraps in 32 bits
                            {"1a", 10, 1},      {"-", 10, 0}};
    for (const IntCase& c : ints)
        EXPECT_EQ(CString8(c.text).ToInt(c.base), c.expected) << c.text;
    EXPECT_EQ(CString8().ToInt(10), 0);

    // The hash multiplies by 31 and adds each character: (97 * 31 + 98) * 31 + 99 = 96354.
    // Characters are added as signed values, so 0xE9 counts as -23; treating them as unsigned
    // would change the hashes of text outside ASCII.
    EXPECT_EQ(CString8("abc").HashCode(), 96354);
    EXPECT_EQ(CString8("\xe9").HashCode(), -23);
    EXPECT_EQ(CString8("").HashCode(), 0);
    EXPECT_EQ(CString8().HashCode(), 0);

    CString8 s("aZ1\xe9");
    s.ToUpper();
    EXPECT_EQ(Show(s), "AZ1\xe9");
    s.ToLower();
    EXPECT_EQ(Show(s), "az1\xe9");
    EXPECT_EQ(s.ReplaceChar('z', 'y'), 1);
    EXPECT_EQ(Show(s), "ay1\xe9");
    CString8 r("banana");
    r.RemoveChar('a');
    EXPECT_EQ(Show(r), "bnn");
}

TEST(CString8, EraseAndInsert)
{
    struct EraseCase {
        int from, to;
        const char* expected;
    };
    // The second number is an end position and is not included: 1 to 3 removes two characters. An
    // end past the text is cut, and erasing the whole text leaves empty, not null.
    const EraseCase erases[] = {{1, 3, "hlo"}, {3, 99, "hel"}, {5, 6, "hello"},
                                {0, 5, ""},    {2, 2, "hello"}};
    for (const EraseCase& c : erases) {
        CString8 s("hello");
        s.Erase(c.from, c.to);
        EXPECT_EQ(Show(s), c.expected) << c.from << ".." << c.to;
    }
    struct InsertCase {
        const char* text;
        int at;
        const char* insert;
        const char* expected;
    };
    // Inserting "" into an empty string leaves it empty, whereas appending "" turns it into null.
    // A position past the end inserts at the end, a negative one at the start.
    const InsertCase inserts[] = {{"abc", 0, "X", "Xabc"}, {"abc", 3, "X", "abcX"},
                                  {"abc", 1, "", "abc"},   {"", 0, "", ""},
                                  {nullptr, 0, "X", "X"},
                                  // outside the text: logged, and nothing outside is touched
                                  {"abc", 7, "X", "abcX"},  {"abc", -2, "X", "Xabc"}};
    for (const InsertCase& c : inserts) {
        CString8 s(c.text);
        s.Insert(c.at, c.insert);
        EXPECT_EQ(Show(s), c.expected);
    }
    CString8 s("abc");
    s.Insert(1, s);  // the inserted text may be the string itself
    EXPECT_EQ(Show(s), "aabcbc");
}

TEST(CString8, Formatting)
{
    CString8 s;
    EXPECT_EQ(s.Format("%s=%d", "n", -3), 4);
    EXPECT_EQ(Show(s), "n=-3");
    // An empty format gives the empty string, not null.
    EXPECT_EQ(s.Format(""), 0);
    EXPECT_EQ(Show(s), "");
    s = "dir";
    s.Format("%s/%s", s, CString8("file"));  // reading its own text while rewriting it
    EXPECT_EQ(Show(s), "dir/file");
    EXPECT_EQ(Show(CString8::Formatted("%05X", 48879)), "0BEEF");

    // The digit after % picks the argument, counted from 0, so the order is free. %% gives one
    // percent sign, a number without an argument gives nothing, and a single % at the end is
    // dropped.
    s.FormatPositional("%1 and %0", "x", "y");
    EXPECT_EQ(Show(s), "y and x");
    s.FormatPositional("%0%% of %1; %5", "50", CString8("all"));
    EXPECT_EQ(Show(s), "50% of all; ");
    s.FormatPositional("100%");
    EXPECT_EQ(Show(s), "100");
}

// Bytes are widened as signed values: 0xE9 becomes 0xFFE9, not 0x00E9. Widening is thus no
// decoding of the character. A null source gives an empty, non-null result.
TEST(CString8, ToWideWidensSigned)
{
    CString16 w;
    CString8("A\xe9").ToWide(w);
    ASSERT_EQ(w.GetLength(), 2);
    EXPECT_EQ(w.GetData()[0], 0x0041);
    EXPECT_EQ(w.GetData()[1], 0xFFE9);
    CString8().ToWide(w);
    EXPECT_FALSE(w.IsNull());
    EXPECT_EQ(w.GetLength(), 0);
}

// Mixes single characters with two-character appends, so growth is met at changing offsets. 715 of
// the 5000 rounds add "xy", which makes 6430 bytes in the end.
TEST(CString8, ManyAppendsGrowAndStayTerminated)
{
    CString8 s;
    std::string reference;
    for (int i = 0; i < 5000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        s.AppendChar(c);
        reference.push_back(c);
        if (i % 7 == 0) {
            s.Append("xy");
            reference += "xy";
        }
    }
    EXPECT_EQ(Show(s), reference);
}

}  // namespace
