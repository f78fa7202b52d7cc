/*
 * Pins down a printf-like formatter that takes typed arguments and departs from printf in several
 * places. With a null buffer it only counts, so a caller can format twice: once to size the buffer
 * and once to fill it. The count leaves out the closing zero. The bounded and the wide forms are
 * held to the same counting rule.
 */
#include "core/format_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

template <typename... Args>
std::string Fmt(const char* format, const Args&... args)
{
    const int n = FormatText(nullptr, format, args...);
    // The filler is not zero, so the zero found at index n must have been written by the call. One
    // extra element makes room for it.
    std::string out(static_cast<size_t>(n) + 1, '\x7f');
    const int written = FormatText(out.data(), format, args...);
    EXPECT_EQ(n, written) << format;  // the counting pass equals the writing pass
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0') << format;
    out.resize(static_cast<size_t>(n));
    return out;
}

struct IntCase {
    const char* format;
    int value;
    const char* expected;
};

TEST(FormatText, IntegerLayoutTable)
{
    // With zero padding the sign comes first and counts toward the width, so -42 in width 5 gives
    // -0042. A minus flag overrides the zero flag, and plus overrides space. Unlike in printf,
    // plus also marks %u and %x, while a precision, the # flag and a width on %c are accepted
    // without effect.
    const IntCase cases[] = {
        {"%5d", 42, "   42"},
        {"%-5d|", 42, "42   |"},
        {"%05d", 42, "00042"},
        {"%+d", 5, "+5"},
        {"% d", 5, " 5"},
        {"% d", -5, "-5"},
        {"%+ d", 5, "+5"},
        {"%+5d", -42, "  -42"},
        {"%05d", -42, "-0042"},
        {"%+05d", 42, "+0042"},
        {"%-+5d", 42, "+42  "},
        {"%-05d|", 42, "42   |"},
        {"%02d", 123, "123"},
        {"%010d", 123, "0000000123"},
        {"%d", INT_MIN, "-2147483648"},
        {"%i", -7, "-7"},
        {"%u", -1, "4294967295"},
        {"%x", -1, "ffffffff"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%08X", 48879, "0000BEEF"},
        {"%+x", 255, "+ff"},
        {"%+u", 3, "+3"},
        {"%ld", 7, "7"},
        {"%hd", 7, "7"},
        {"%.3d", 5, "5"},
        {"%5.3d", 5, "    5"},
        {"%5c", 65, "A"},
        {"%c", 0x141, "A"},
        {"%d", 0, "0"},
        {"%x", 0, "0"},
        {"%3x|", 0, "  0|"},
        {"%#x", 255, "ff"},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(Fmt(c.format, c.value), c.expected) << c.format << " of " << c.value;
}

TEST(FormatText, TextsPercentAndUnfinishedConversions)
{
    EXPECT_EQ(Fmt("%5s", "ab"), "ab");
    EXPECT_EQ(Fmt("[%s]", ""), "[]");
    EXPECT_EQ(Fmt("%s=%d;", "key", 12), "key=12;");
    EXPECT_EQ(Fmt("100%"), "100");
    // A conversion that the end of the text cuts off is dropped, together with its percent sign
    // and flags.
    EXPECT_EQ(Fmt("100%-5"), "100");
    EXPECT_EQ(Fmt("%%d"), "%d");
    EXPECT_EQ(Fmt("%5%"), "%");
    EXPECT_EQ(Fmt("plain text"), "plain text");
    EXPECT_EQ(Fmt(""), "");
    EXPECT_EQ(Fmt("%s", std::string("std")), "std");
    // The view covers 4 of 6 characters and has no zero after them, so its length must be
    // respected.
    EXPECT_EQ(Fmt("%s", std::string_view("viewed", 4)), "view");
    EXPECT_EQ(Fmt("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(FormatText, UnknownConversionIsLiteralAndTakesNoArgument)
{
    // The 3 is not used up by %f and is still there for %d.
    EXPECT_EQ(Fmt("%f|%d", 3), "%f|3");
    EXPECT_EQ(Fmt("a%5.2fb"), "a%5.2fb");
    EXPECT_EQ(Fmt("%p %s", "x"), "%p x");
    EXPECT_EQ(Fmt("%ly"), "%ly");
}

TEST(FormatText, TypedArguments)
{
    // Does not fit in 32 bits, so the argument must keep its own width although the format has no
    // length prefix.
    EXPECT_EQ(Fmt("%d", int64_t{-5000000000}), "-5000000000");
    EXPECT_EQ(Fmt("%u", uint64_t{1} << 40), "1099511627776");
    EXPECT_EQ(Fmt("%x", uint64_t{0xFFFFFFFFFFull}), "ffffffffff");
    EXPECT_EQ(Fmt("%d", static_cast<unsigned char>(200)), "200");
    EXPECT_EQ(Fmt("%d", static_cast<short>(-3)), "-3");
    EXPECT_EQ(Fmt("%d", 4294967295u), "-1");  // 32-bit values keep their 32-bit reading
    EXPECT_EQ(Fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(Fmt("%s", 42), "42");
    EXPECT_EQ(Fmt("%s", -42), "-42");
    // The type of the argument decides, not the letter: text under %d prints as text, as numbers
    // under %s print in decimal.
    EXPECT_EQ(Fmt("%d", "text"), "text");
    EXPECT_EQ(Fmt("%s", u"wide"), "wide");
    EXPECT_EQ(Fmt("%d %d", 1), "1 0");  // a missing argument counts as 0
    EXPECT_EQ(Fmt("[%s]"), "[]");
}

TEST(FormatText, BoundedWriteCutsButCountsWhole)
{
    char buf[6];
    // Six bytes hold five characters and the closing zero, while the result is the full length of
    // "abcd-1234", which is 9.
    EXPECT_EQ(FormatTextBounded(buf, sizeof(buf), "%s-%d", "abcd", 1234), 9);
    EXPECT_STREQ(buf, "abcd-");
    char one[1] = {'x'};
    EXPECT_EQ(FormatTextBounded(one, 1, "%d", 99), 2);
    EXPECT_EQ(one[0], '\0');
    char untouched = 'x';
    // With size 0 not even the closing zero may be written.
    EXPECT_EQ(FormatTextBounded(&untouched, 0, "abc"), 3);
    EXPECT_EQ(untouched, 'x');
}

TEST(FormatText, HugeWidthIsClamped)
{
    // The width is far beyond 32 bits, so it must be limited while it is parsed. The null buffer
    // means nothing of that size is stored.
    EXPECT_EQ(FormatText(nullptr, "%999999999999d", 1), 65535);
}

std::u16string FmtW(const char16_t* format, int value)
{
    const int n = FormatTextWide(nullptr, format, value);
    std::u16string out(static_cast<size_t>(n) + 1, u'\x7f');
    EXPECT_EQ(FormatTextWide(out.data(), format, value), n);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(FormatTextWide, SameLanguageOnUnits)
{
    EXPECT_EQ(FmtW(u"%05d", -42), u"-0042");
    EXPECT_EQ(FmtW(u"%X!", 48879), u"BEEF!");
    EXPECT_EQ(FmtW(u"%c", 0x20AC), u"\u20AC");
    EXPECT_EQ(FmtW(u"%c", 0x1F600), u"\uF600");  // one unit: the low 16 bits
    EXPECT_EQ(FmtW(u"\u00e9%%", 0), u"\u00e9%");

    std::u16string out(32, u'\0');
    // The narrow byte 0xE9 must become 0x00E9. Widened as a signed char it would turn into 0xFFE9.
    const int n = FormatTextWide(out.data(), u"%s+%s", u"\u0141x", "\xe9");
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, u"\u0141x+\u00e9");  // bytes widen as unsigned values
}

}  // namespace
