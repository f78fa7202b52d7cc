/*
 * Checks the table that maps one-byte font codes to 16-bit units, and the conversions built on it
 * in both directions. Codes below 127 stand for themselves, and higher ones are looked up at index
 * code minus 127. Some units sit at two codes, so the way back has to choose one, and the string
 * and single-character conversions choose differently.
 */
#include "core/font_code_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/string16.h"
#include "core/string8.h"

namespace {

CString8 Bytes(std::initializer_list<int> values)
{
    CString8 s;
    for (int v : values)
        s.AppendChar(static_cast<char>(v));
    return s;
}

TEST(FontCodeMap, TableShape)
{
    EXPECT_EQ(FontCodeTable[0], 0x20AC);
    // Pairs of codes that share a unit. Code 0xA4 is 164 and so index 37, while 0xBD is 189 and
    // index 62.
    const int doubled[][2] = {{0xA4, 0xBD}, {0xC4, 0xC5}, {0xD4, 0xD5}, {0xE4, 0xE5}, {0xF4, 0xF5}};
    for (const auto& pair : doubled)
        EXPECT_EQ(FontCodeTable[pair[0] - 127], FontCodeTable[pair[1] - 127]) << pair[0];
    for (char16_t unit : FontCodeTable)
        EXPECT_GE(unit, 0xA0);  // no ASCII character is ever found in the table
}

// One code of every row of the table, and the codes after the doubled ones, which carry the
// unit of their own code minus one.
TEST(FontCodeMap, TableEntries)
{
    const std::pair<int, char16_t> entries[] = {
        {0x7F, 0x20AC}, {0x80, 0x0104}, {0x87, 0x0110}, {0x8F, 0x0131}, {0x96, 0x0154},
        {0x9F, 0x0171}, {0xA0, 0x00A0}, {0xA2, 0x0160}, {0xAB, 0x017C}, {0xAD, 0x00AD},
        {0xB5, 0x017D}, {0xB8, 0x0178}, {0xBC, 0x20A4}, {0xBE, 0x00A3}, {0xC0, 0x00C0},
        {0xC6, 0x00C5}, {0xC7, 0x00C7}, {0xCF, 0x00CF}, {0xD0, 0x0152}, {0xD6, 0x00D5},
        {0xD7, 0x00D7}, {0xDF, 0x00DF}, {0xE6, 0x00E5}, {0xF0, 0x0153}, {0xF6, 0x00F5},
        {0xF7, 0x00F7}, {0xFF, 0x00FF}};
    for (const auto& [code, unit] : entries)
        EXPECT_EQ(FontCodeToWide(static_cast<uint8_t>(code)), unit) << std::hex << code;
    for (int code = 0; code < 127; ++code)
        EXPECT_EQ(FontCodeToWide(static_cast<uint8_t>(code)), code);
}

TEST(FontCodeMap, ConversionsBothWays)
{
    CString16 wide;
    FontCodesToWide(wide, Bytes({0x41, 0x7F, 0x80, 0xFF}));
    EXPECT_EQ(std::u16string(wide.GetData(), 4), u"\u0041\u20AC\u0104\u00FF");

    CString8 narrow;
    FontCodesToNarrow(narrow, Bytes({0xA2, 0xE9, 0x80, 0x7F, 0x41}));
    // Each unit is cut to its low byte: 0xA2 maps to 0x0160 and leaves 0x60, and 0x7F maps to
    // 0x20AC and leaves 0xAC.
    EXPECT_EQ(std::string(narrow.GetData(), 5), "\x60\xe9\x04\xac\x41");

    struct Case {
        char16_t unit;
        int code;
    };
    // A doubled unit takes its lower code here, and a unit that is not in the table keeps its low
    // byte, so 0x4E2D gives 0x2D.
    const Case toCodes[] = {{0x0104, 0x80}, {0x00A4, 0xA4}, {0x00E4, 0xE4},
                            {0x4E2D, 0x2D}, {0x007F, 0x7F}, {0x20AC, 0x7F}};
    for (const Case& c : toCodes) {
        const char16_t units[] = {c.unit, 0};
        CString8 out("stale");
        WideToFontCodes(out, CString16(units));
        ASSERT_EQ(out.GetLength(), 1);
        EXPECT_EQ(static_cast<uint8_t>(out.GetData()[0]), c.code) << std::hex << int(c.unit);
    }
    // The single-character version takes the higher code of the pair, 0xBD for 0x00A4, and gives
    // 0xA0 for a unit it cannot find.
    const Case single[] = {{0x00A4, 0xBD}, {0x00A3, 0xBE}, {0x00E9, 0xE9},
                           {0x0160, 0xA2}, {0x4E2D, 0xA0}};
    for (const Case& c : single)
        EXPECT_EQ(WideCharToFontCode(c.unit), c.code) << std::hex << int(c.unit);

    // Empty input must reset an output that still holds earlier text.
    FontCodesToWide(wide, CString8(""));
    EXPECT_TRUE(wide.IsNull());
    CString8 out("stale");
    WideToFontCodes(out, CString16());
    EXPECT_TRUE(out.IsNull());
}

TEST(FontCodeMap, RoundTripOfEveryCode)
{
    for (int code = 1; code < 256; ++code) {
        CString16 wide;
        FontCodesToWide(wide, Bytes({code}));
        CString8 back;
        WideToFontCodes(back, wide);
        // The higher code of a pair cannot survive the round trip: 0xC5 becomes the unit that 0xC4
        // also carries, and comes back as 0xC4.
        int expected = code;
        if (code == 0xBD)
            expected = 0xA4;
        else if (code == 0xC5 || code == 0xD5 || code == 0xE5 || code == 0xF5)
            expected = code - 1;
        ASSERT_EQ(back.GetLength(), 1);
        EXPECT_EQ(static_cast<uint8_t>(back.GetData()[0]), expected) << code;
    }
}

}  // namespace
