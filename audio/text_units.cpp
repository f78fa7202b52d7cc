/*
 * Converts tag text from UTF-8 to 16-bit units and upper-cases ASCII, working on NUL-terminated
 * strings without allocating.
 */
#include "audio/text_units.h"

int32_t Utf8ToWide(const char* text, char16_t* output, int32_t capacity)
{
    if (!output || capacity <= 0)
        return 0;
    int32_t count = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text ? text : "");
    // One unit is held back for the terminator, so a capacity of 1 gives an empty text.
    while (*p != 0 && count < capacity - 1) {
        const uint8_t lead = p[0];
        if (lead < 0x80) {
            output[count++] = lead;
            p += 1;
        } else if ((lead & 0xE0) == 0xC0) {
            if (p[1] == 0)
                break;
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            output[count++] = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if ((lead & 0xE0) == 0xE0) {
            // p[1] is tested before p[2], so nothing beyond the terminator is read.
            if (p[1] == 0 || p[2] == 0)
                break;
            output[count++] = static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            break;
        }
    }
    output[count] = 0;
    return count;
}

void StrUpperAscii(char* text)
{
    if (!text)
        return;
    for (; *text != 0; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
    }
}
