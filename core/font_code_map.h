#pragma once

// The engine's 8-bit character set (font codes): codes 0 to 126 are U+0000 to U+007E, codes
// 127 to 255 are the UTF-16 units of FontCodeTable. Five units stand twice in the table
// (U+00A4, U+00C4, U+00D4, U+00E4, U+00F4); searches take the first, lower code.

#include <cstdint>

class CString8;
class CString16;

inline constexpr int kFontCodeTableSize = 129;
extern const char16_t FontCodeTable[kFontCodeTableSize];

// The UTF-16 unit of one font code.
inline char16_t FontCodeToWide(uint8_t code)
{
    return code < 127 ? char16_t{code} : FontCodeTable[code - 127];
}

// 127 + the index of the first table entry equal to unit, or the unit's low 8 bits.
uint8_t WideToFontCode(char16_t unit);

// out becomes null, then gets one unit per input byte (an empty or null input leaves it null).
void FontCodesToWide(CString16& out, const CString8& in);
// As FontCodesToWide, keeping only the low 8 bits of each unit.
void FontCodesToNarrow(CString8& out, const CString8& in);
// out becomes null, then gets WideToFontCode of every input unit.
void WideToFontCodes(CString8& out, const CString16& in);
// For single characters from outside text: units below 256 give themselves, except U+00A3
// (0xBE) and U+00A4 (0xBD); others give the first equal table entry's code, or 0xA0.
uint8_t WideCharToFontCode(char16_t unit);
