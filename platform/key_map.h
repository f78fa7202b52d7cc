#pragma once

#include <cstdint>
#include <span>

// The key layout file "k.map": layout records {layout number, 81 key codes} closed by the byte
// 255. The 81 codes fill key-table entries 0..80: slot s owns entries 3s, 3s+1 and 3s+2.
constexpr int kKeyTableSize = 90;
constexpr int kKeyMapCodes = 81;
// Every layout number once, and the end byte: a larger key map holds nothing more.
constexpr int kMaxKeyMapSize = 256 * (1 + kKeyMapCodes) + 1;
constexpr int kKeyMapEnd = 255;

// The virtual-key code of one stored key code (0 for codes that name no key).
int KeyMapCodeToVirtualKey(uint8_t code);

enum class KeyMapResult {
    Loaded,
    NotFound,   // the end byte or the end of the data came first, or the record was cut short
};

// Looks for the layout in the file's bytes and translates its codes into keyTable while it reads
// them; a record cut short leaves the entries translated so far. Layout 255 is never found.
KeyMapResult ParseKeyMapLayout(std::span<const uint8_t> file, uint8_t layout,
                               std::span<int, kKeyTableSize> keyTable);

// Turns the direction slots 19..26 for a rotated frame (direction 1 or 2; others change
// nothing). Every destination reads the table as it was before the call.
void RotateKeyDirections(std::span<int, kKeyTableSize> keyTable, int direction);
