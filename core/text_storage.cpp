/*
 * Implements the storage shared by the 8-bit and 16-bit strings: one malloc block, a length and a
 * capacity, both counted in units without the terminating zero. Writers obtain room through
 * Reserve, then set the length and the terminator together, so a non-null block stays terminated.
 * A null data_ is the null string, while an empty string owns a block. When memory cannot be had,
 * the basic writers return with the old text intact and report nothing. Sources that lie inside
 * the string's own block are handled separately, because growing may move that block.
 */
#include "core/text_storage.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/string16.h"
#include "core/string8.h"

namespace {

// Leaves room for the terminator, so a full block's byte size still fits in int32_t: 2147483646
// units for char and 1073741822 for char16_t.
template <typename Char>
constexpr int32_t kMaxLength = INT32_MAX / int32_t{sizeof(Char)} - 1;

// The first block holds 16 bytes, the terminating zero included.
template <typename Char>
constexpr int32_t kFirstCapacity = 16 / int32_t{sizeof(Char)} - 1;

// Units before the first zero unit, at most max (>= 0).
template <typename Char>
int32_t BoundedLength(const Char* text, int32_t max)
{
    // At most max units are read, so text needs no terminator within that range.
    if constexpr (std::is_same_v<Char, char>) {
        return static_cast<int32_t>(strnlen(text, static_cast<size_t>(max)));
    } else {
        int32_t n = 0;
        while (n < max && text[n])
            ++n;
        return n;
    }
}

}  // namespace

template <typename Char>
TextStorage<Char>::TextStorage(const TextStorage& other)
{
    if (other.data_)
        Assign(other.data_);
}

// Takes over the block, leaving other null. Zero units inside the text survive a move, whereas a
// copy stops at the first one.
template <typename Char>
TextStorage<Char>::TextStorage(TextStorage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

template <typename Char>
TextStorage<Char>& TextStorage<Char>::operator=(const TextStorage& other)
{
    if (this != &other) {
        if (other.data_)
            Assign(other.data_);
        else
            Destroy();
    }
    return *this;
}

template <typename Char>
TextStorage<Char>& TextStorage<Char>::operator=(TextStorage&& other) noexcept
{
    // On self-assignment, Destroy would free the very block about to be taken.
    if (this != &other) {
        Destroy();
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

template <typename Char>
void TextStorage<Char>::Destroy()
{
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

// On true, data_ is non-null with room for n units and the terminator, even for n = 0, which is
// how an empty string gets its block. On false nothing has changed. Capacity at least doubles: a
// char string goes from 15 to 30 when 16 is asked for, but straight to 100 when 100 is.
template <typename Char>
bool TextStorage<Char>::Reserve(int32_t n)
{
    if (n <= capacity_ && data_)
        return true;
    if (n < 0 || n > kMaxLength<Char>)
        return false;
    int64_t want = int64_t{capacity_} * 2;
    if (want < kFirstCapacity<Char>)
        want = kFirstCapacity<Char>;
    if (want < n)
        want = n;
    if (want > kMaxLength<Char>)
        want = kMaxLength<Char>;
    const auto bytes = [](int64_t units) {
        return (static_cast<size_t>(units) + 1) * sizeof(Char);
    };
    // A fresh block comes from malloc directly: realloc of null is slower for the same result.
    auto* p = static_cast<Char*>(data_ ? std::realloc(data_, bytes(want))
                                       : std::malloc(bytes(want)));
    // If the generous size fails, exactly n may still fit. The failed realloc left the old block
    // valid.
    if (!p) {
        want = n;
        p = static_cast<Char*>(std::realloc(data_, bytes(want)));
        if (!p)
            return false;
    }
    // A new block reads as "" until the caller writes to it.
    if (!data_)
        p[0] = 0;
    data_ = p;
    capacity_ = static_cast<int32_t>(want);
    return true;
}

template <typename Char>
void TextStorage<Char>::Assign(const Char* text)
{
    if (!text) {
        Destroy();
        return;
    }
    // Keeps zero units inside the text, which measuring it again would cut off.
    if (text == data_)
        return;
    AssignUnits(text, ZeroLength(text));
}

// A count of zero or less gives "", not null. Passing the string's own pointer with its full
// length changes nothing, so inner zero units stay.
template <typename Char>
void TextStorage<Char>::Assign(const Char* text, int32_t n)
{
    if (!text) {
        Destroy();
        return;
    }
    if (text == data_ && n == length_)
        return;
    AssignUnits(text, n > 0 ? BoundedLength(text, n) : 0);
}

// Copies exactly n units, inner zeros included, and treats a negative n as 0.
template <typename Char>
void TextStorage<Char>::AssignUnits(const Char* units, int32_t n)
{
    if (n < 0)
        n = 0;
    // The piece already fits in the block, so no growth is needed. The move must precede the
    // terminator: taking 3 units from offset 2 of "abcdef" gives "cde", but writing data_[3] first
    // would destroy the "d".
    if (n > 0 && Owns(units)) {
        // A piece of our own text: move it to the front, then cut.
        std::memmove(data_, units, static_cast<size_t>(n) * sizeof(Char));
        length_ = n;
        data_[n] = 0;
        return;
    }
    if (!Reserve(n))
        return;
    if (n > 0)
        std::memcpy(data_, units, static_cast<size_t>(n) * sizeof(Char));
    length_ = n;
    data_[n] = 0;
}

// An invalid range leaves this string as it was, so a fresh one stays null. From 3 with n = 10 on
// "hello", n is cut to 2 and gives "lo"; from equal to the length gives "".
template <typename Char>
void TextStorage<Char>::AssignSubstring(const TextStorage& source, int32_t from, int32_t n)
{
    if (n <= 0 || !source.data_ || from < 0 || from > source.length_)
        return;
    // Subtracting avoids the overflow that from + n could cause with a large n.
    if (n > source.length_ - from)
        n = source.length_ - from;
    Assign(source.data_ + from, n);
}

// Shrinking keeps the block. Length 0 on a null string makes it "".
template <typename Char>
void TextStorage<Char>::SetLength(int32_t n)
{
    if (n < 0 || !Reserve(n))
        return;
    if (n > length_)
        std::memset(data_ + length_, 0, static_cast<size_t>(n - length_) * sizeof(Char));
    length_ = n;
    data_[n] = 0;
}

// Removes the units from from up to, but not including, to. The extra unit moved is the
// terminator: erasing 1 to 3 in "abcdef" moves 4 units and leaves "adef".
template <typename Char>
void TextStorage<Char>::Erase(int32_t from, int32_t to)
{
    if (from < 0 || from >= length_ || to <= from)
        return;
    if (to > length_)
        to = length_;
    std::memmove(data_ + from, data_ + to, (static_cast<size_t>(length_ - to) + 1) * sizeof(Char));
    length_ -= to - from;
}

// Compacts in place; out cannot overtake i, so no unread unit is overwritten. Removing every unit
// leaves "", not null.
template <typename Char>
void TextStorage<Char>::RemoveChar(Char ch)
{
    if (!data_)
        return;
    int32_t out = 0;
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] != ch)
            data_[out++] = data_[i];
    length_ = out;
    data_[out] = 0;
}

template <typename Char>
void TextStorage<Char>::GrowAndAppend(const Char* units, int32_t n)
{
    if (n < 0)
        return;
    // The sum is taken in 64 bits, as the overflow check comes later.
    if (length_ + int64_t{n} == 0) {
        Destroy();
        return;
    }
    if (n == 0)
        return;
    // Too long an append is refused whole, not cut. Past this point length_ + n cannot overflow.
    if (n > kMaxLength<Char> - length_)
        return;
    // Growing could free the block units points into, so the piece is copied out first. Without
    // growth the block stays put and memmove copes with any overlap.
    if (Owns(units) && length_ + n > capacity_) {
        TextStorage copy;
        copy.AssignUnits(units, n);
        AppendUnits(copy.data_, n);
        return;
    }
    if (!Reserve(length_ + n))
        return;
    // Appending lands after the whole length, not at a zero unit inside it.
    std::memmove(data_ + length_, units, static_cast<size_t>(n) * sizeof(Char));
    length_ += n;
    data_[length_] = 0;
}

template <typename Char>
int TextStorage<Char>::Compare(const Char* text) const
{
    // Testing the pointers first makes two null strings equal; after it, at most one side is null.
    // A null string sorts before "".
    if (text == data_)
        return 0;
    if (!data_)
        return -1;
    if (!text)
        return 1;
    if constexpr (std::is_same_v<Char, char>)
        return StrCompare(data_, text);
    else
        return WStrCompare(data_, text);
}

template <typename Char>
Char& TextStorage<Char>::At(int32_t i)
{
    // The unsigned comparison also rejects negative indexes, as -1 becomes 4294967295.
    if (data_ && static_cast<uint32_t>(i) <= static_cast<uint32_t>(length_)) [[likely]]
        return data_[i];
    // Cleared on each call, so a write through one bad index is not read back through the next.
    // Such references share one character per thread.
    thread_local Char scratch;
    scratch = 0;
    // Index 0 of a null string is not logged: it reads as the zero of an empty text.
    if (i != 0 || data_)
        Log(kLogError, "IndexOutOfBounds in StringClassName. i=%d length=%d", i, length_);
    return scratch;
}

template <typename Char>
void TextStorage<Char>::ToLower()
{
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] >= 'A' && data_[i] <= 'Z')
            data_[i] = static_cast<Char>(data_[i] + 32);
}

// Searches the whole length, past inner zero units. An empty pattern matches at from, even at the
// end of the text.
template <typename Char>
int32_t TextStorage<Char>::Find(const Char* pattern, int32_t from) const
{
    if (!pattern || from < 0 || from > length_)
        return -1;
    const int32_t p = ZeroLength(pattern);
    if (p == 0)
        return from;
    const Char* text = data_;
    // The last start where the pattern still fits. Limiting the search for its first unit to this
    // point keeps memcmp inside the text; a longer pattern, or a null string, makes it negative
    // and skips the loop.
    const int32_t last = length_ - p;
    for (int32_t i = from; i <= last; ++i) {
        const Char* hit =
            std::char_traits<Char>::find(text + i, static_cast<size_t>(last - i) + 1, pattern[0]);
        if (!hit)
            return -1;
        i = static_cast<int32_t>(hit - text);
        if (std::memcmp(hit, pattern, static_cast<size_t>(p) * sizeof(Char)) == 0)
            return i;
    }
    return -1;
}

template <typename Char>
int32_t TextStorage<Char>::IndexOf(Char ch, int32_t from) const
{
    // Also turns away null and empty strings, so data_ is not null below.
    if (from < 0 || from >= length_)
        return -1;
    const Char* hit =
        std::char_traits<Char>::find(data_ + from, static_cast<size_t>(length_ - from), ch);
    return hit ? static_cast<int32_t>(hit - data_) : -1;
}

// The new text is built in s, so text may point into this string. Head and tail each stop at their
// first zero unit: inserting "X" at 4 into "ab", a zero byte, "cd" gives "abXd". An index out of
// range is logged and clamped.
template <typename Char>
void TextStorage<Char>::Insert(int32_t at, const Char* text)
{
    if (!text)
        text = kEmptyText;
    const int32_t clamped = at < 0 ? 0 : (at > length_ ? length_ : at);
    const int32_t headLength = data_ ? BoundedLength(data_, clamped) : 0;
    const Char* tail = data_ ? data_ + clamped : kEmptyText;
    if (data_ && (at < 0 || at > length_))
        Log(kLogError, "IndexOutOfBounds in StringClassName. i=%d length=%d", at, length_);
    TextStorage s;
    const int32_t textLength = ZeroLength(text);
    const int32_t tailLength = ZeroLength(tail);
    const int64_t total = int64_t{headLength} + textLength + tailLength;
    // One reservation for the full length spares the appends from growing the block.
    if (total <= kMaxLength<Char>)
        s.Reserve(static_cast<int32_t>(total));
    s.AssignUnits(CStr(), headLength);
    s.AppendUnits(text, textLength);
    s.AppendUnits(tail, tailLength);
    if (!s.data_)
        s.AssignUnits(kEmptyText, 0);  // the rebuilt text is formatted, so it is never null
    *this = std::move(s);
}

template <typename Char>
int TextStorage<Char>::FormatV(const Char* format, const FormatArg* args, size_t argCount)
{
    // s.Format("%s/%s", s, name) must read the old text while writing the new.
    constexpr FormatArg::Kind kOwnKind =
        std::is_same_v<Char, char> ? FormatArg::Kind::Text8 : FormatArg::Kind::Text16;
    bool aliased = Owns(format);
    for (size_t k = 0; k < argCount && !aliased; ++k) {
        if (args[k].kind != kOwnKind)
            continue;
        if constexpr (std::is_same_v<Char, char>)
            aliased = Owns(args[k].text8);
        else
            aliased = Owns(args[k].text16);
    }
    // The fresh string owns none of the sources, so the nested call takes the direct path. The old
    // block is freed after the new text is complete.
    if (aliased) {
        TextStorage fresh;
        const int n = fresh.FormatV(format, args, argCount);
        *this = std::move(fresh);
        return n;
    }
    const auto write = [&](Char* dest, size_t capacity) {
        if constexpr (std::is_same_v<Char, char>)
            return FormatTextArgs(dest, capacity, format, args, argCount);
        else
            return FormatTextWideArgs(dest, capacity, format, args, argCount);
    };
    // The first pass measures and the second writes into storage of that size plus the terminator.
    // If SetLength could not provide it, the old text stays and the result is 0.
    const int n = write(nullptr, 0);
    SetLength(n);
    if (!data_ || length_ != n)
        return 0;
    write(data_, static_cast<size_t>(n) + 1);
    return n;
}

// The template bodies are in this source file, so both unit types are instantiated here for other
// files to link against.
template class TextStorage<char>;
template class TextStorage<char16_t>;
