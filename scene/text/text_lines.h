#pragma once

// Texts that negative line numbers name: the object machine's dynamic lines and the draw list's
// per-frame strings. Each entry keeps the cached width, height and flag byte that the text table
// keeps for its own lines; a text ends with '|'. Entry 0 is never used.

#include <cstdint>
#include <vector>

#include "core/string8.h"

inline constexpr uint16_t kWidthUnknown = 0xFFFF;

struct TextLineEntries {
    std::vector<CString8> texts;
    std::vector<uint16_t> widths;
    std::vector<uint16_t> heights;
    std::vector<uint8_t> flags;

    int32_t Count() const { return static_cast<int32_t>(texts.size()); }
    // Entries 1..Count()-1.
    bool Names(int32_t n) const { return n >= 1 && n < Count(); }
    // Every array n entries long; new entries are empty, unmeasured and without flags.
    void Resize(int32_t n);
};

// The dynamic lines of the object machine. It allocates them (CVMThread::AllocTextLine) and frees
// them; the text table reads and writes them for negative line numbers.
class DynamicLines : public TextLineEntries {
public:
    static constexpr int32_t kGrowth = 100;
    // The longest text a line holds, terminator not counted: far beyond any real game's text,
    // and it keeps a script that keeps doubling a string from eating the memory.
    static constexpr int32_t kMaxLineLength = 1 << 20;

    std::vector<uint8_t> inUse;

    // Only entries in use name a line.
    bool Names(int32_t n) const { return TextLineEntries::Names(n) && inUse[n] != 0; }
    void Free(int32_t n);
    void Clear();

    // Line n without its final '|'; empty for an entry that names no line.
    CString8 GetTextLine(int32_t n) const;
    // Stores the text ended by '|' (unless it already ends so) as line n, width unknown; an entry
    // that names no line is left alone, and so is the line when the text is longer than
    // kMaxLineLength (with one warning a run). Always -1.
    int32_t SetTextLine(int32_t n, const CString8& text);
    // Line n's text followed by line from's (a lone '|' as two, so that one stays), stored as
    // SetTextLine does, in place: the machine's string appends go through here.
    void AppendTextLine(int32_t n, int32_t from);

private:
    // False, with the warning the first time, when a text of this length may not be stored.
    bool Fits(int64_t length);

    bool warnedTooLong_ = false;
};
