/*
 * Turns one layout record of the key map into virtual-key codes in the key table, and can then
 * turn that table's direction slots for a rotated frame. ParseKeyMapLayout must run first, because
 * RotateKeyDirections permutes whatever entries 57..80 hold. A second turn works on the result of
 * the first, so the caller reloads the layout to get back to the upright table.
 */
#include "platform/key_map.h"

#include <array>

int KeyMapCodeToVirtualKey(uint8_t code)
{
    switch (code) {
    case 1: return 37;   // left
    case 2: return 39;   // right
    case 3: return 38;   // up
    case 4: return 40;   // down
    case 5: return 13;   // Enter
    case 6: return 112;  // F1, left soft key
    case 7: return 113;  // F2, right soft key
    case 8: return 27;   // Escape, Back
    case 9: return 114;  // F3, Talk
    case 10: return 115; // F4, End
    case 35: return 120; // '#' arrives as F9
    case 42: return 119; // '*' arrives as F8
    default: break;
    }
    if (code >= '0' && code <= '9')
        return code;
    return 0;
}

KeyMapResult ParseKeyMapLayout(std::span<const uint8_t> file, uint8_t layout,
                               std::span<int, kKeyTableSize> keyTable)
{
    size_t pos = 0;
    for (;;) {
        if (pos >= file.size() || file[pos] == kKeyMapEnd)
            return KeyMapResult::NotFound;
        const uint8_t number = file[pos++];
        if (number == layout)
            break;
        // This may step past the end of a short file; the size test at the loop's top catches it.
        pos += kKeyMapCodes;
    }
    for (int i = 0; i < kKeyMapCodes; ++i) {
        if (pos >= file.size())
            return KeyMapResult::NotFound;
        keyTable[i] = KeyMapCodeToVirtualKey(file[pos++]);
    }
    return KeyMapResult::Loaded;
}

void RotateKeyDirections(std::span<int, kKeyTableSize> keyTable, int direction)
{
    // Source slot of each destination slot 19..26, for directions 1 and 2.
    static constexpr std::array<int, 8> kDirection1 = {21, 22, 20, 19, 24, 26, 23, 25};
    static constexpr std::array<int, 8> kDirection2 = {22, 21, 19, 20, 25, 23, 26, 24};
    if (direction != 1 && direction != 2)
        return;
    const auto& sources = direction == 1 ? kDirection1 : kDirection2;

    std::array<int, 24> turned{};
    // For direction 1 and d = 0, slot 19 takes slot 21: entries 63..65 go to 57..59.
    for (int d = 0; d < 8; ++d)
        for (int k = 0; k < 3; ++k)
            turned[3 * d + k] = keyTable[3 * sources[d] + k];
    for (int i = 0; i < 24; ++i)
        keyTable[3 * 19 + i] = turned[i];
}
