/*
 * Byte-string searching, comparing, number parsing and editing, first as functions on
 * zero-terminated arrays and then as CString8 methods, some of which call them. Letters and digits
 * are recognised as ASCII only. Edits that keep the length work in place, while Replace builds its
 * result in a second string and moves it in at the end. Split and FormatPositionalV leave their
 * source text untouched.
 */
#include "core/string8.h"

#include <cstdlib>
#include <utility>

#include "core/buffer.h"
#include "core/pointer_list.h"
#include "core/string16.h"

// ---- zero-terminated arrays ----

int32_t StrIndexOf(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return -1;
    // An empty pattern is found at 0 in a text that has characters, but not in an empty text.
    if (!*pattern)
        return *text ? 0 : -1;
    const char* hit = std::strstr(text, pattern);
    return hit ? static_cast<int32_t>(hit - text) : -1;
}

int32_t StrNLen(const char* text, int32_t max)
{
    if (!text)
        return 0;
    if (max < 0)
        return static_cast<int32_t>(std::strlen(text));
    return static_cast<int32_t>(strnlen(text, static_cast<size_t>(max)));
}

int StrCompare(const char* a, const char* b)
{
    // Compared as unsigned bytes, so 0x80 and above sort after ASCII whether or not char is
    // signed. The loop needs to test only b for the end: if a ends first, its zero differs from
    // b's byte.
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    while (*ub && *ua == *ub) {
        ++ua;
        ++ub;
    }
    return *ua < *ub ? -1 : (*ua > *ub ? 1 : 0);
}

// Stops at the first character that is no digit: "-12ab" gives -12 in base 10 and -4779 in base
// 16. There is no prefix handling, so "0x1F" gives 0.
int32_t StrToInt(const char* text, int base)
{
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967295" gives -1.
    uint32_t value = 0;
    for (;; ++p) {
        uint32_t digit;
        if (*p >= '0' && *p <= '9')
            digit = uint32_t(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = uint32_t(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = uint32_t(*p - 'A' + 10);
        else
            break;
        value = value * uint32_t(base) + digit;
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// ---- CString8 ----

CString8 CString8::operator+(const CString8& other) const
{
    CString8 s(*this);
    s.Append(other);
    return s;
}

CString8 CString8::operator+(const char* text) const
{
    CString8 s(*this);
    s.Append(text);
    return s;
}

bool CString8::operator==(const CString8& other) const
{
    return StringEquals(*this, other);
}

bool StringEquals(const CString8& a, const CString8& b)
{
    return a.Compare(b.GetData()) == 0;
}

// The polynomial hash with factor 31, modulo 2^32: "ab" gives 31 * 97 + 98 = 3105. Bytes count as
// signed, so 0xE9 adds -23 on every platform.
int32_t CString8::HashCode() const
{
    uint32_t h = 0;
    for (int32_t i = 0; i < length_; ++i)
        h = 31 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data_[i])));
    return static_cast<int32_t>(h);
}

void CString8::ToUpper()
{
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] >= 'a' && data_[i] <= 'z')
            data_[i] = static_cast<char>(data_[i] - 32);
}

int32_t CString8::LastIndexOf(char ch) const
{
    for (int32_t i = length_ - 1; i >= 0; --i)
        if (data_[i] == ch)
            return i;
    return -1;
}

bool CString8::StartsWith(const char* prefix) const
{
    if (!prefix)
        return false;
    const int32_t p = ZeroLength(prefix);
    if (p > length_)
        return false;
    // An empty prefix matches any string, and testing p first keeps a null data_ away from memcmp.
    return p == 0 || std::memcmp(data_, prefix, static_cast<size_t>(p)) == 0;
}

CString8 CString8::Substring(int32_t from, int32_t n) const
{
    CString8 s;
    s.AssignSubstring(*this, from, n);
    return s;
}

int32_t CString8::ToInt(int base) const
{
    return StrToInt(data_, base);
}

int32_t CString8::ReplaceChar(char from, char to)
{
    int32_t count = 0;
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] == from) {
            data_[i] = to;
            ++count;
        }
    return count;
}

// False means the result would exceed maxLength, and the string is then unchanged. When nothing
// matches the answer is true and the limit is not looked at.
bool CString8::Replace(const char* pattern, const char* replacement, int32_t maxLength)
{
    if (!data_ || !pattern || !*pattern)
        return true;
    if (!replacement)
        replacement = "";
    const int32_t p = ZeroLength(pattern);
    const int32_t r = ZeroLength(replacement);
    // One pass with the old scan's rule: a failed partial match restarts the count without
    // testing the failing character as a new first character.
    CString8 out;
    bool replaced = false;
    // Start of the text not yet copied to out. Replacing "ab" in "xaby" completes a match at i =
    // 2, copies the 3 - 2 - 0 = 1 byte before it and moves segment to 3.
    int32_t segment = 0;
    int32_t matched = 0;
    for (int32_t i = 0; i < length_; ++i) {
        if (data_[i] == pattern[matched]) {
            if (++matched == p) {
                if (int64_t{out.length_} + (i + 1 - p - segment) + r > maxLength)
                    return false;
                out.AppendBytes(data_ + segment, i + 1 - p - segment);
                out.AppendBytes(replacement, r);
                segment = i + 1;
                matched = 0;
                replaced = true;
            }
        } else {
            // This is why "ab" is not found in "aab": the second "a" fails against "b" and is not
            // tried as a new start.
            matched = 0;
        }
    }
    if (!replaced)
        return true;
    if (int64_t{out.length_} + (length_ - segment) > maxLength)
        return false;
    out.AppendBytes(data_ + segment, length_ - segment);
    if (out.length_ == 0)
        out.Destroy();
    *this = std::move(out);
    return true;
}

// Empty pieces are dropped: "a,,b," split at "," adds just "a" and "b". Pieces are appended to
// whatever list already holds.
void CString8::Split(const char* separator, PointerList& list) const
{
    if (!data_ || !separator || !*separator)
        return;
    const int32_t s = ZeroLength(separator);
    const char* position = data_;
    const char* start = position;
    const char* end = data_ + length_;
    for (;;) {
        const int32_t k = StrIndexOf(position, separator);
        if (k < 0)
            break;
        if (k > 0)
            list.AddString(CString8(position, k));
        position += k + s;
        start = position;
        if (!*position)
            return;
    }
    if (end > start)
        list.AddString(CString8(start, static_cast<int32_t>(end - start)));
}

// Removes spaces only; tabs and line ends stay.
void CString8::Trim()
{
    if (!data_)
        return;
    int32_t i = 0;
    int32_t j = length_ - 1;
    while (i < j && data_[i] == ' ')
        ++i;
    while (j > i && data_[j] == ' ')
        --j;
    Assign(data_ + i, j - i + 1);
}

void CString8::ToWide(CString16& out) const
{
    out.SetLength(length_);
    char16_t* w = out.GetData();
    if (!w)
        return;
    // The sign is extended, so 0xE9 becomes 0xFFE9; ToNarrow takes the low byte and gets 0xE9
    // back.
    for (int32_t i = 0; i < length_; ++i)
        w[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(data_[i])));
}

// Turns each "%0" to "%9" into "%s" and lines the arguments up in order of use: "%1-%0" becomes
// "%s-%s" with args[1], then args[0]. An argument may be used repeatedly, taking a slot each time,
// up to ten slots. One digit is read, so "%12" is argument 1 followed by "2".
int CString8::FormatPositionalV(const char* templ, const FormatArg* args, size_t argCount)
{
    CString8 edited(templ);
    FormatArg slots[10];
    size_t used = 0;
    for (int32_t i = 0; i + 1 < edited.length_; ++i) {
        char& next = edited.data_[i + 1];
        if (edited.data_[i] == '%' && next >= '0' && next <= '9') {
            const size_t position = static_cast<size_t>(next - '0');
            if (used < 10) {
                // A number past the last argument gets a default FormatArg, so args is not read
                // beyond argCount.
                slots[used] = position < argCount ? args[position] : FormatArg();
                ++used;
            }
            next = 's';
        }
    }
    return FormatV(edited.CStr(), slots, used);
}

template <>
void CBuffer<u8>::ToString(CString8& out) const
{
    // A null buffer passes "" so that the source pointer is never null.
    out.AssignBytes(data_ ? static_cast<const void*>(data_) : "", length_);
}
