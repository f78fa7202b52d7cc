// The module's fonts by number: 32 owned slots, the count of valid numbers, the glyph count of
// sprite fonts and the colours of system-font text without colours of its own.
#pragma once

#include <cstdint>
#include <memory>

class CFont;

class FontTable {
public:
    static constexpr int32_t kSlots = 32;

    FontTable();
    ~FontTable();
    FontTable(const FontTable&) = delete;
    FontTable& operator=(const FontTable&) = delete;

    // Start values of a new run; deletes every font.
    void Reset();

    // The font in slot i; null for an empty slot or a number outside the table.
    CFont* Get(int32_t i) const;
    // A font that text may use: i below the count and the slot not empty.
    CFont* Valid(int32_t i) const { return i < count ? Get(i) : nullptr; }
    // Replaces the slot's font (a number outside the table deletes the font given).
    void Set(int32_t i, std::unique_ptr<CFont> font);
    void Delete(int32_t i);
    void DeleteAll();
    // The first empty slot, -1 when all are taken.
    int32_t FirstFree() const;
    // Number of the highest occupied slot + 1 (0 when none).
    int32_t UsedEnd() const;

    // Numbers 0..count - 1 are valid.
    int8_t count = 0;
    // Glyphs per sprite font of the module set: 192 or 224.
    uint8_t glyphCount = 192;
    int8_t defaultFont = 0;
    // 12-bit colours 0x0RGB of system-font text in interpreter mode; the outline colour's bits
    // 12-15 ask for outline passes.
    uint16_t defaultTextColour = 0;
    uint16_t defaultOutlineColour = 0;

private:
    std::unique_ptr<CFont> slots_[kSlots];
};
