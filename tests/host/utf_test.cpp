/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, with tables that pair each input
 * with its result under each policy for bad units. The Append functions take the policy and add to
 * a string the caller owns; the two shorter functions return a new string and replace what is bad.
 */
#include "host/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::BadUnits;

// The engine keeps bad input as Latin-1 units and surrogates as they are; desktop text replaces
// them with U+FFFD. Well-formed text is the same either way.
TEST(Utf, Utf8ToUtf16UnderBothPolicies)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string keep;
        std::u16string replace;
    };
    // Bad input is handled byte by byte: the truncated E2 82 gives two units under either policy,
    // not one for the sequence. ED A0 80 is the exception under Keep, where it decodes to the
    // single unit D800, yet it still costs three U+FFFD under Replace. The stray continuation is
    // written as two literals because "\x80a" would be read as one longer hex escape.
    const Case cases[] = {
        {"ascii and two-byte", "a\xC3\xA9", u"a\u00E9", u"a\u00E9"},
        {"outside the basic plane", "\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"overlong", "\xC0\xAFz", {0xC0, 0xAF, u'z'}, {0xFFFD, 0xFFFD, u'z'}},
        {"encoded surrogate", "\xED\xA0\x80", {0xD800}, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"truncated", "\xE2\x82", {0xE2, 0x82}, {0xFFFD, 0xFFFD}},
        {"stray continuation", "\x80" "a", {0x80, u'a'}, {0xFFFD, u'a'}},
        {"lead F5", "\xF5\x80", {0xF5, 0x80}, {0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases) {
        std::u16string keep;
        host::AppendUtf8AsUtf16(keep, c.utf8, BadUnits::Keep);
        EXPECT_EQ(keep, c.keep) << c.name;
        EXPECT_EQ(host::Utf8ToUtf16(c.utf8), c.replace) << c.name;
    }
}

TEST(Utf, Utf16ToUtf8UnderBothPolicies)
{
    struct Case {
        const char* name;
        std::u16string units;
        std::string keep;
        std::string replace;
    };
    // Under Keep a lone surrogate is encoded like any other three-byte value, so DBFF becomes ED
    // AF BF; the unit after a lone high one is still converted by itself.
    const Case cases[] = {
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone high", {0xD800, u'x'}, "\xED\xA0\x80x", "\xEF\xBF\xBDx"},
        {"lone low", {0xDC00}, "\xED\xB0\x80", "\xEF\xBF\xBD"},
        {"high at the end", {u'a', 0xDBFF}, "a\xED\xAF\xBF", "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string keep;
        host::AppendUtf16AsUtf8(keep, c.units, BadUnits::Keep);
        EXPECT_EQ(keep, c.keep) << c.name;
        EXPECT_EQ(host::Utf16ToUtf8(c.units), c.replace) << c.name;
    }
}

TEST(Utf, AppendsToWhatIsThere)
{
    std::u16string wide = u"ab";
    host::AppendUtf8AsUtf16(wide, "c", BadUnits::Keep);
    EXPECT_EQ(wide, u"abc");
    std::string narrow = "x";
    host::AppendUtf16AsUtf8(narrow, u"y", BadUnits::Replace);
    EXPECT_EQ(narrow, "xy");
}

TEST(Utf, RoundTripOfDesktopText)
{
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    std::u16string wide = host::Utf8ToUtf16(text);
    // U+1F600 less 0x10000 is F600: its top ten bits, 3D, give D83D and its low ten, 200, give
    // DE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(host::Utf16ToUtf8(wide), text);
    EXPECT_EQ(host::Utf8ToUtf16("\xc0\xafz"), (std::u16string{0xFFFD, 0xFFFD, u'z'}));
}

}  // namespace
