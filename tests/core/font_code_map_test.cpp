#include "core/font_code_map.h"

#include <gtest/gtest.h>

#include <string>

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
    const int doubled[][2] = {{0xA4, 0xBD}, {0xC4, 0xC5}, {0xD4, 0xD5}, {0xE4, 0xE5}, {0xF4, 0xF5}};
    for (const auto& pair : doubled)
        EXPECT_EQ(FontCodeTable[pair[0] - 127], FontCodeTable[pair[1] - 127]) << pair[0];
    for (char16_t unit : FontCodeTable)
        EXPECT_GE(unit, 0xA0);  // no ASCII character is ever found in the table
}

TEST(FontCodeMap, ConversionsBothWays)
{
    CString16 wide;
    FontCodesToWide(wide, Bytes({0x41, 0x7F, 0x80, 0xFF}));
    EXPECT_EQ(std::u16string(wide.GetData(), 4), u"\u0041\u20AC\u0104\u00FF");

    CString8 narrow;
    FontCodesToNarrow(narrow, Bytes({0xA2, 0xE9}));
    EXPECT_EQ(std::string(narrow.GetData(), 2), "\x60\xe9");

    struct Case {
        char16_t unit;
        int code;
    };
    const Case toCodes[] = {{0x0104, 0x80}, {0x00A4, 0xA4}, {0x00E4, 0xE4},
                            {0x4E2D, 0x2D}, {0x007F, 0x7F}, {0x20AC, 0x7F}};
    for (const Case& c : toCodes) {
        const char16_t units[] = {c.unit, 0};
        CString8 out("stale");
        WideToFontCodes(out, CString16(units));
        ASSERT_EQ(out.GetLength(), 1);
        EXPECT_EQ(static_cast<uint8_t>(out.GetData()[0]), c.code) << std::hex << int(c.unit);
    }
    const Case single[] = {{0x00A4, 0xBD}, {0x00A3, 0xBE}, {0x00E9, 0xE9},
                           {0x0160, 0xA2}, {0x4E2D, 0xA0}};
    for (const Case& c : single)
        EXPECT_EQ(WideCharToFontCode(c.unit), c.code) << std::hex << int(c.unit);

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
