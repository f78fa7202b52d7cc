/*
 * Owns the fonts by slot, so clearing or overwriting a slot destroys the font there and leaves
 * pointers handed out by Get dangling.
 */
#include "scene/text/font_table.h"

#include "scene/text/font.h"

// Defined here, where CFont is a complete type, as destroying the unique_ptr slots requires.
FontTable::FontTable() = default;
FontTable::~FontTable() = default;

void FontTable::Reset()
{
    DeleteAll();
    count = 0;
    glyphCount = 192;
    defaultFont = 0;
    defaultTextColour = 0;
    defaultOutlineColour = 0;
}

CFont* FontTable::Get(int32_t i) const
{
    return i >= 0 && i < kSlots ? slots_[i].get() : nullptr;
}

void FontTable::Set(int32_t i, std::unique_ptr<CFont> font)
{
    if (i >= 0 && i < kSlots)
        slots_[i] = std::move(font);
}

void FontTable::DeleteAll()
{
    for (auto& slot : slots_)
        slot.reset();
}

int32_t FontTable::FirstFree() const
{
    for (int32_t i = 0; i < kSlots; ++i)
        if (!slots_[i])
            return i;
    return -1;
}

int32_t FontTable::UsedEnd() const
{
    // With only slots 0 and 5 taken this gives 6.
    for (int32_t i = kSlots; i > 0; --i)
        if (slots_[i - 1])
            return i;
    return 0;
}

void FontTable::Delete(int32_t i)
{
    if (i >= 0 && i < kSlots)
        slots_[i].reset();
}
