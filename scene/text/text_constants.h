#pragma once

// CTextConstants: named texts that scripts define at run time ("$(NAME)" in a text refers to
// one), kept in 50 key and value slots of the engine state. Slots fill from 0 and are never
// emptied, so the first free key ends the used part.
//
// Also the reader of "txtConsts.con", a file of named numbers: u32 count, then per entry the
// name as a u16 length and that many bytes, and an s32 value (little-endian).

#include <cstdint>

#include "core/buffer.h"
#include "core/string8.h"

class OwnerServices;

// The named numbers of "txtConsts.con".
struct TextConstantsFile {
    CBuffer<CString8> names;
    CBuffer<int32_t> values;
    int32_t count = 0;

    void Clear();
};

class CTextConstants {
public:
    static constexpr int32_t kSlots = 50;

    // keys and values hold kSlots strings each (fewer slots are used as they are).
    CTextConstants(CBuffer<CString8>& keys, CBuffer<CString8>& values) : keys_(keys), values_(values) {}

    // True when the key was added or was there already (its value then stays); false when every
    // slot is used.
    bool Add(const CString8& key, const CString8& value);
    // The key's value, or the key itself when no slot holds it.
    void Lookup(CString8& value, const CString8& key) const;
    // Replaces every "$(" name ")" of the text by the name's value; values are not expanded again.
    void Expand(CString8& text) const;

    // Reads "txtConsts.con" (from the package folder itself without services); a missing or
    // damaged file leaves the table empty.
    static bool Load(OwnerServices* services, TextConstantsFile& out);

private:
    int32_t SlotCount() const;

    CBuffer<CString8>& keys_;
    CBuffer<CString8>& values_;
};
