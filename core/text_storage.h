#pragma once

// TextStorage<Char>: the owned, zero-terminated character block behind CString8 (char) and
// CString16 (char16_t), with the operations the two strings share unit for unit. Each string
// derives from it privately and makes public only the operations it has.
//
// data_ is null for the null string; otherwise it holds capacity_ + 1 units, the unit at
// length_ is zero and length_ <= capacity_. Appends grow the block geometrically, from a
// 16-byte first block, and the length stays below INT32_MAX / sizeof(Char) so that a byte
// size always fits in 32 bits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/format_text.h"

template <typename Char>
class TextStorage {
public:
    TextStorage() = default;
    // Copies the other text up to its first zero unit.
    TextStorage(const TextStorage& other);
    TextStorage(TextStorage&& other) noexcept;
    ~TextStorage() { Destroy(); }

    TextStorage& operator=(const TextStorage& other);
    TextStorage& operator=(TextStorage&& other) noexcept;

    // A copy of a zero-terminated text; null makes the string null; the string's own pointer
    // changes nothing.
    void Assign(const Char* text);
    // At most n units of text (fewer when a zero unit comes first); text may point into this
    // string.
    void Assign(const Char* text, int32_t n);
    // Exactly n units, zero units included.
    void AssignUnits(const Char* units, int32_t n);

    // Storage for n units; the first min(old, n) stay, the rest are zero units.
    void SetLength(int32_t n);
    void Erase(int32_t from, int32_t to);
    void RemoveChar(Char ch);

    // A zero-terminated text; when both it and the string are empty the string becomes null.
    void Append(const Char* text)
    {
        if (text)
            AppendUnits(text, ZeroLength(text));
    }
    // Exactly n units, zero units included; the units may lie in this string.
    void AppendUnits(const Char* units, int32_t n)
    {
        // The common case inline: units that fit the block (memmove, as they may lie in it).
        const int32_t length = length_;
        if (n > 0 && n <= capacity_ - length) [[likely]] {
            Char* d = data_;
            std::memmove(d + length, units, static_cast<size_t>(n) * sizeof(Char));
            d[length + n] = 0;
            length_ = length + n;
            return;
        }
        GrowAndAppend(units, n);
    }
    void AppendChar(Char ch)
    {
        // Locals, because a store through a char pointer could change the members; with them
        // the compiler keeps the length in a register from one call to the next.
        const int32_t n = length_;
        if (n < capacity_) [[likely]] {
            Char* d = data_;
            d[n] = ch;
            d[n + 1] = 0;
            length_ = n + 1;
            return;
        }
        AppendUnits(&ch, 1);
    }

    // 0 when text is this string's own pointer (two null strings are equal); -1 when this is
    // null; 1 when text is null; otherwise unsigned unit by unit.
    int Compare(const Char* text) const;

    // Unit i for 0 <= i <= length; other indexes log
    // "IndexOutOfBounds in StringClassName. i=%d length=%d" and yield a scratch unit.
    Char& At(int32_t i);
    Char At(int32_t i) const { return const_cast<TextStorage*>(this)->At(i); }

    bool IsNull() const { return data_ == nullptr; }

    // Changes only "A" to "Z".
    void ToLower();
    int32_t Find(const Char* pattern, int32_t from) const;
    int32_t IndexOf(Char ch, int32_t from) const;
    // Rebuilds the text as head, text, tail; an index outside the text is logged and clamped.
    void Insert(int32_t at, const Char* text);

    // Replaces the text with the formatted text; returns its length.
    int FormatV(const Char* format, const FormatArg* args, size_t argCount);

    void Destroy();

    Char* GetData() { return data_; }
    const Char* GetData() const { return data_; }
    int32_t GetLength() const { return length_; }
    // The text, or "" for the null string.
    const Char* CStr() const { return data_ ? data_ : kEmptyText; }
    std::basic_string_view<Char> View() const { return {CStr(), static_cast<size_t>(length_)}; }

protected:
    // For a fresh string: n units of source from from (cut at its end); n <= 0 or a start
    // outside source leaves it null.
    void AssignSubstring(const TextStorage& source, int32_t from, int32_t n);
    bool Reserve(int32_t n);
    bool Owns(const Char* p) const { return data_ && p >= data_ && p <= data_ + capacity_; }
    static int32_t ZeroLength(const Char* text)
    {
        return static_cast<int32_t>(std::char_traits<Char>::length(text));
    }

    Char* data_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;  // units that fit before the terminating zero

private:
    // AppendUnits when the units do not fit the block (or n <= 0).
    void GrowAndAppend(const Char* units, int32_t n);

    static constexpr Char kEmptyText[1] = {};
};

extern template class TextStorage<char>;
extern template class TextStorage<char16_t>;
