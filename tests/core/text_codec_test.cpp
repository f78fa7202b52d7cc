/*
 * Checks the conversions between font codes, UTF-8 and UTF-16, then Base64, HTML entities and the
 * media type taken from a file name. Inputs are built from counted bytes, because zero bytes and
 * malformed sequences are part of what must work. Malformed UTF-8 is never rejected here: it
 * decodes to a defined result, and character positions can still be traced back to bytes. The
 * remaining decoders are tested in the same spirit, with the outcome for broken input written into
 * their tables.
 */
#include "core/text_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "core/font_code_map.h"

namespace {

std::string Bytes(const CString8& s)
{
    return s.IsNull() ? "<null>" : std::string(s.GetData(), static_cast<size_t>(s.GetLength()));
}

// Assigns by length, since the constructor from a C string would stop at a zero byte.
CString8 FromBytes(const std::string& bytes)
{
    CString8 s;
    s.AssignBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return s;
}

TEST(Utf8, EveryFontCodeRoundTrips)
{
    for (int code = 1; code < 256; ++code) {
        const CString8 engine = FromBytes(std::string(1, static_cast<char>(code)));
        const CString8 utf8 = CString8::MakeUtf8(engine);
        // The UTF-8 bytes are exactly the code's table character.
        CString16 wide;
        // The expected value comes from the wide conversion, so encoding is checked against a
        // second path and not only by reversing it.
        FontCodesToWide(wide, engine);
        CString8 expectedUtf8;
        AppendUtf16AsUtf8(expectedUtf8, wide.GetData(), 1);
        EXPECT_EQ(Bytes(utf8), Bytes(expectedUtf8)) << code;

        CString8 back;
        utf8.DecodeUtf8(back);
        // Five codes share their character with a lower code, and decoding settles on the lower
        // one: 197 comes back as 196. These codes cannot survive a round trip.
        int expected = code;
        if (code == 189)
            expected = 164;
        else if (code == 197 || code == 213 || code == 229 || code == 245)
            expected = code - 1;
        ASSERT_EQ(back.GetLength(), 1) << code;
        EXPECT_EQ(static_cast<uint8_t>(back.GetData()[0]), expected) << code;
    }
    // Runs of plain codes and of table codes, long and short, zero bytes among them, convert as
    // the codes do one by one.
    std::string mixed;
    std::string expectedMixed;
    for (int round = 0; round < 3; ++round) {
        for (int code = 0; code < 256; ++code) {
            // Round 0 uses each code once; later rounds make runs whose length depends on the
            // code, from 1 up to 6 * 2 * 30 + 1 = 361. Conversion by runs must therefore switch
            // between short and long stretches in one input.
            const int repeat = round == 0 ? 1 : (code % 7) * round * 30 + 1;
            for (int i = 0; i < repeat; ++i) {
                mixed += static_cast<char>(code);
                CString8 one;
                const char16_t unit = FontCodeToWide(static_cast<uint8_t>(code));
                AppendUtf16AsUtf8(one, &unit, 1);
                expectedMixed += std::string(one.View());
            }
        }
    }
    EXPECT_EQ(Bytes(CString8::MakeUtf8(FromBytes(mixed))), expectedMixed);
    EXPECT_EQ(Bytes(CString8::MakeUtf8(FromBytes("\x7f"))), "\xe2\x82\xac");
    EXPECT_EQ(Bytes(CString8::MakeUtf8(FromBytes("a\xe9"))), "a\xc3\xa9");
    EXPECT_EQ(Bytes(CString8::MakeUtf8(CString8())), "<null>");
    EXPECT_EQ(Bytes(CString8::MakeUtf8(CString8(""))), "");
    // Starts with old text to show that decoding replaces its target, here with null, and does not
    // append.
    CString8 out("stale");
    CString8("").DecodeUtf8(out);
    EXPECT_TRUE(out.IsNull());
}

TEST(Utf8, MalformedInputStillDecodes)
{
    struct Case {
        std::string utf8;
        std::u16string units;
    };
    // A sequence that is cut short, overlong or out of range is not replaced by a marker: each of
    // its bytes becomes the unit of the same value, so no input byte is lost.
    const Case cases[] = {
        {"\xf0\x9f\x98\x80", u"\U0001F600"},        // four bytes: a surrogate pair
        {"\xe2\x82", u"\u00e2\u0082"},              // truncated: bytes as Latin-1
        {"\x80x", u"\u0080x"},                      // stray continuation byte
        {"\xc0\xaf", u"\u00c0\u00af"},              // overlong form
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},  // beyond U+10FFFF
        {"caf\xc3\xa9", u"caf\u00e9"},
    };
    for (const Case& c : cases) {
        CString16 wide;
        AppendUtf8AsUtf16(wide, c.utf8.data(), static_cast<int32_t>(c.utf8.size()));
        EXPECT_EQ(std::u16string(wide.CStr(), static_cast<size_t>(wide.GetLength())), c.units)
            << c.utf8;
    }
    // Encoding: pairs become four bytes, a lone surrogate its three-byte form.
    const char16_t units[] = {0xD83D, 0xDE00, 0xDC00, u'a'};
    CString8 utf8;
    AppendUtf16AsUtf8(utf8, units, 4);
    // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(Bytes(utf8), "\xf0\x9f\x98\x80\xed\xb0\x80" "a");
}

// The byte where each decoded character starts, malformed bytes and four-byte sequences (two
// characters, one start) included: what a message names for a character the engine read.
TEST(Utf8, EachCharacterMapsBackToItsByte)
{
    const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80\x80z";
    CString8 utf8;
    utf8.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
    CString8 decoded;
    utf8.DecodeUtf8(decoded);
    ASSERT_EQ(decoded.GetLength(), 6);  // a, e acute, the pair's two units, the stray byte, z
    // The text has 9 bytes: 'a' at 0, two bytes from 1, four from 3, the stray one at 7 and 'z' at
    // 8. Both units of the pair point to 3, and indexes past the last character give the length,
    // 9.
    const int32_t starts[] = {0, 1, 3, 3, 7, 8, 9, 9};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(Utf8ByteOfCharacter(utf8, i), starts[i]) << i;
    EXPECT_EQ(Utf8ByteOfCharacter(CString8(""), 0), 0);
}

TEST(Base64, EncodeAndDecode)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="},     {"a", "YQ=="},
        {"", ""},        {"foobar", "Zm9vYmFy"}, {std::string("\0a", 2), "AGE="},
        {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(Base64Encode(FromBytes(c.bytes))), c.text);
        EXPECT_EQ(Bytes(Base64Decode(FromBytes(c.text))), c.bytes) << c.text;
    }
    // Only complete bytes are returned: "YW" holds 12 bits, which is one byte with 4 bits left
    // over, and a single character holds too few for any. Padding may be missing, and a line break
    // ends the input as a space does.
    EXPECT_EQ(Bytes(Base64Decode(CString8("YW Jj"))), "a");  // reading stops at the space
    EXPECT_EQ(Bytes(Base64Decode(CString8("Y"))), "");
    EXPECT_EQ(Bytes(Base64Decode(CString8("YWJjZA"))), "abcd");
    EXPECT_EQ(Bytes(Base64Decode(CString8("YWJj\nZA=="))), "abc");
    EXPECT_EQ(Base64IndexOf('/', kBase64Alphabet), 63);
    EXPECT_EQ(Base64IndexOf('=', kBase64Alphabet), -1);

    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(Bytes(Base64Decode(Base64Encode(FromBytes(all)))), all);
}

TEST(HtmlEntities, Decoding)
{
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    // Output is scanned again: "&amp;" leaves an '&' that joins the following "lt;" and becomes
    // '<'. Text from '&' to the next ';' disappears when it names nothing known, even in "a & b;
    // c". Names respect case, as the two forms of eacute show. 70000 - 65536 = 4464, which is
    // 0x1170.
    const Case cases[] = {
        {u"a&lt;b&gt;", u"a<b>"},
        {u"&#65;", u"A"},
        {u"&#x41;", u"A"},
        {u"&#X41;", u"A"},
        {u"&amp;amp;", u"&"},
        {u"&amp;lt;", u"<"},
        {u"&Eacute;", u"\u00C9"},
        {u"&eacute;", u"\u00E9"},
        {u"&foo;bar", u"bar"},
        {u"a & b; c", u"a  c"},
        {u"&#;", u""},
        {u"no entity", u"no entity"},
        {u"&nbsp;&yuml;&hellip;&oelig;&quot;", u"\u00A0\u00FF\u2026\u0153\""},
        {u"x &amp y", u"x &amp y"},  // no ";": left alone
        {u"&lt;&", u"<&"},
        {u"&#65x;&#0;", u""},
        {u"&#70000;", u"\u1170"},  // accumulated in 16 bits
    };
    for (const Case& c : cases) {
        const CString16 out = DecodeHtmlEntities(CString16(c.in.c_str()));
        EXPECT_EQ(std::u16string(out.CStr(), static_cast<size_t>(out.GetLength())), c.out);
    }
    // Null stays null and empty stays empty, so callers can still tell absent text from blank
    // text.
    EXPECT_TRUE(DecodeHtmlEntities(CString16()).IsNull());
    EXPECT_FALSE(DecodeHtmlEntities(CString16(u"")).IsNull());
}

TEST(MediaType, ByExtension)
{
    struct Case {
        const char* name;
        int type;
    };
    // Only the part after the last dot counts, without case: "a.b.jpeg" has a type and "a.png.txt"
    // has none. A name without a dot gives -1 even if it equals an extension.
    const Case cases[] = {{"pic.PNG", 4}, {"a.b.jpeg", 5}, {"x.jpg", 5},   {"song.mp3", 3},
                          {"README", -1}, {"name.", -1},   {"t.Mid", 2},   {"i.gif", 6},
                          {"b.bmp", 9},   {"png", -1},     {"a.png.txt", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(MediaTypeFromExtension(CString8(c.name)), c.type) << c.name;
}

}  // namespace
