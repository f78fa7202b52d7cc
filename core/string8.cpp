#include "core/string8.h"

#include <cstdlib>

#include "core/buffer.h"
#include "core/log.h"
#include "core/pointer_list.h"
#include "core/string16.h"

// ---- zero-terminated arrays ----

int32_t StrIndexOf(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return -1;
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

void StrCopy(char* destination, const char* source)
{
    std::memmove(destination, source, std::strlen(source) + 1);
}

void MemCopy(void* destination, const void* source, int32_t n)
{
    if (n > 0)
        std::memmove(destination, source, static_cast<size_t>(n));
}

void StrCat(char* destination, const char* source)
{
    StrCopy(destination + std::strlen(destination), source);
}

int StrCompare(const char* a, const char* b)
{
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    while (*ub && *ua == *ub) {
        ++ua;
        ++ub;
    }
    return *ua < *ub ? -1 : (*ua > *ub ? 1 : 0);
}

int StrNCompare(const char* a, const char* b, int32_t n)
{
    if (n <= 0)
        return 0;
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    int32_t i = 0;
    while (i < n - 1 && ua[i] && ua[i] == ub[i])
        ++i;
    return int(ua[i]) - int(ub[i]);
}

char* StrRealloc(char* block, int32_t n)
{
    if (n < 0)
        return nullptr;
    if (!block)
        return static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    char* p = static_cast<char*>(std::realloc(block, static_cast<size_t>(n) + 1));
    if (p)
        p[n] = 0;
    return p;
}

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

void ClearCharBuffer(char* array)
{
    array[0] = 0;
}

// ---- CString8 ----

namespace {

int32_t ZeroLength(const char* text)
{
    return static_cast<int32_t>(std::strlen(text));
}

}  // namespace

CString8::CString8(const CString8& other)
{
    if (other.data_)
        Assign(other.data_);
}

CString8::CString8(CString8&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_)
{
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

CString8::CString8(const char* text)
{
    Assign(text);
}

CString8::CString8(const char* text, int32_t n)
{
    Assign(text, n);
}

CString8& CString8::operator=(const CString8& other)
{
    if (this != &other) {
        if (other.data_)
            Assign(other.data_);
        else
            Destroy();
    }
    return *this;
}

CString8& CString8::operator=(CString8&& other) noexcept
{
    if (this != &other) {
        Destroy();
        data_ = other.data_;
        length_ = other.length_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.length_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

CString8& CString8::operator=(const char* text)
{
    Assign(text);
    return *this;
}

void CString8::Destroy()
{
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

bool CString8::Reserve(int32_t n)
{
    if (n <= capacity_ && data_)
        return true;
    if (n < 0)
        return false;
    int64_t want = int64_t{capacity_} * 2;
    if (want < 15)
        want = 15;
    if (want < n)
        want = n;
    if (want > INT32_MAX - 1)
        want = INT32_MAX - 1;
    char* p = static_cast<char*>(std::realloc(data_, static_cast<size_t>(want) + 1));
    if (!p) {
        want = n;
        p = static_cast<char*>(std::realloc(data_, static_cast<size_t>(want) + 1));
        if (!p)
            return false;
    }
    if (!data_)
        p[0] = 0;
    data_ = p;
    capacity_ = static_cast<int32_t>(want);
    return true;
}

void CString8::Assign(const char* text)
{
    if (!text) {
        Destroy();
        return;
    }
    if (text == data_)
        return;
    AssignBytes(text, ZeroLength(text));
}

void CString8::Assign(const char* text, int32_t n)
{
    if (!text) {
        Destroy();
        return;
    }
    if (text == data_ && n == length_)
        return;
    AssignBytes(text, n > 0 ? StrNLen(text, n) : 0);
}

void CString8::AssignBytes(const void* bytes, int32_t n)
{
    if (n < 0)
        n = 0;
    const char* src = static_cast<const char*>(bytes);
    if (n > 0 && Owns(src)) {
        // Part of our own text: move it to the front, then cut.
        std::memmove(data_, src, static_cast<size_t>(n));
        length_ = n;
        data_[n] = 0;
        return;
    }
    if (!Reserve(n))
        return;
    if (n > 0)
        std::memcpy(data_, src, static_cast<size_t>(n));
    length_ = n;
    data_[n] = 0;
}

void CString8::SetLength(int32_t n)
{
    if (n < 0 || !Reserve(n))
        return;
    if (n > length_)
        std::memset(data_ + length_, 0, static_cast<size_t>(n - length_));
    length_ = n;
    data_[n] = 0;
}

void CString8::Erase(int32_t from, int32_t to)
{
    if (from < 0 || from >= length_ || to <= from)
        return;
    if (to > length_)
        to = length_;
    std::memmove(data_ + from, data_ + to, static_cast<size_t>(length_ - to) + 1);
    length_ -= to - from;
}

void CString8::RemoveChar(char ch)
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

void CString8::Append(const char* text)
{
    if (!text)
        return;
    AppendBytes(text, ZeroLength(text));
}

void CString8::Append(const CString8& text)
{
    if (text.data_)
        AppendBytes(text.data_, ZeroLength(text.data_));
}

void CString8::AppendBytes(const void* bytes, int32_t n)
{
    if (n < 0)
        return;
    if (length_ + int64_t{n} == 0) {
        Destroy();
        return;
    }
    if (n == 0)
        return;
    if (n > INT32_MAX - 1 - length_)
        return;
    const char* src = static_cast<const char*>(bytes);
    if (Owns(src) && length_ + n > capacity_) {
        CString8 copy;
        copy.AssignBytes(src, n);
        AppendBytes(copy.data_, n);
        return;
    }
    if (!Reserve(length_ + n))
        return;
    // Appending lands after the whole length, not at a zero byte inside it.
    std::memmove(data_ + length_, src, static_cast<size_t>(n));
    length_ += n;
    data_[length_] = 0;
}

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

int CString8::Compare(const char* text) const
{
    if (text == data_)
        return 0;
    if (!data_)
        return -1;
    if (!text)
        return 1;
    return StrCompare(data_, text);
}

bool CString8::operator==(const CString8& other) const
{
    return StringEquals(*this, other);
}

bool StringEquals(const CString8& a, const CString8& b)
{
    return a.Compare(b.GetData()) == 0;
}

char& CString8::At(int32_t i)
{
    if (data_ && static_cast<uint32_t>(i) <= static_cast<uint32_t>(length_)) [[likely]]
        return data_[i];
    thread_local char scratch;
    scratch = 0;
    if (i != 0 || data_)
        Log(nullptr, kLogError, "IndexOutOfBounds in StringClassName. i=%d length=%d", i, length_);
    return scratch;
}

int32_t CString8::HashCode() const
{
    uint32_t h = 0;
    for (int32_t i = 0; i < length_; ++i)
        h = 31 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data_[i])));
    return static_cast<int32_t>(h);
}

void CString8::ToLower()
{
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] >= 'A' && data_[i] <= 'Z')
            data_[i] = static_cast<char>(data_[i] + 32);
}

void CString8::ToUpper()
{
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] >= 'a' && data_[i] <= 'z')
            data_[i] = static_cast<char>(data_[i] - 32);
}

int32_t CString8::Find(const char* pattern, int32_t from) const
{
    if (!pattern || from < 0 || from > length_)
        return -1;
    const int32_t p = ZeroLength(pattern);
    if (p == 0)
        return from;
    for (int32_t i = from; i <= length_ - p; ++i)
        if (data_[i] == pattern[0] && std::memcmp(data_ + i, pattern, static_cast<size_t>(p)) == 0)
            return i;
    return -1;
}

int32_t CString8::IndexOf(char ch, int32_t from) const
{
    if (from < 0 || from >= length_)
        return -1;
    const void* hit = std::memchr(data_ + from, ch, static_cast<size_t>(length_ - from));
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - data_) : -1;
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
    return p == 0 || std::memcmp(data_, prefix, static_cast<size_t>(p)) == 0;
}

CString8 CString8::Substring(int32_t from, int32_t n) const
{
    CString8 s;
    if (n <= 0 || !data_ || from < 0 || from > length_)
        return s;
    if (n > length_ - from)
        n = length_ - from;
    s.Assign(data_ + from, n);
    return s;
}

int32_t CString8::ToInt(int base) const
{
    return StrToInt(data_, base);
}

void CString8::Insert(int32_t at, const char* text)
{
    if (!text)
        text = "";
    const int32_t headLength = data_ ? StrNLen(data_, at < 0 ? 0 : (at > length_ ? length_ : at)) : 0;
    const char* tail = data_ && at >= 0 && at <= length_ ? data_ + at : "";
    if (data_ && (at < 0 || at > length_)) {
        Log(nullptr, kLogError, "IndexOutOfBounds in StringClassName. i=%d length=%d", at, length_);
        tail = at < 0 ? data_ : "";
    }
    CString8 s;
    const int32_t textLength = ZeroLength(text);
    const int32_t tailLength = ZeroLength(tail);
    s.Reserve(headLength + textLength + tailLength);
    s.AssignBytes(data_ ? data_ : "", headLength);
    s.AppendBytes(text, textLength);
    s.AppendBytes(tail, tailLength);
    if (!s.data_)
        s.AssignBytes("", 0);  // the rebuilt text is formatted, so it is never null
    *this = std::move(s);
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

void CString8::Replace(const char* pattern, const char* replacement)
{
    if (!data_ || !pattern || !*pattern)
        return;
    if (!replacement)
        replacement = "";
    const int32_t p = ZeroLength(pattern);
    const int32_t r = ZeroLength(replacement);
    // One pass with the old scan's rule: a failed partial match restarts the count without
    // testing the failing character as a new first character.
    CString8 out;
    bool replaced = false;
    int32_t segment = 0;
    int32_t matched = 0;
    for (int32_t i = 0; i < length_; ++i) {
        if (data_[i] == pattern[matched]) {
            if (++matched == p) {
                out.AppendBytes(data_ + segment, i + 1 - p - segment);
                out.AppendBytes(replacement, r);
                segment = i + 1;
                matched = 0;
                replaced = true;
            }
        } else {
            matched = 0;
        }
    }
    if (!replaced)
        return;
    out.AppendBytes(data_ + segment, length_ - segment);
    if (out.length_ == 0)
        out.Destroy();
    *this = std::move(out);
}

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
    for (int32_t i = 0; i < length_; ++i)
        w[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(data_[i])));
}

int CString8::FormatV(const char* format, const FormatArg* args, size_t argCount)
{
    // s.Format("%s/%s", s, name) must read the old text while writing the new.
    bool aliased = Owns(format);
    for (size_t k = 0; k < argCount && !aliased; ++k)
        aliased = args[k].kind == FormatArg::Kind::Text8 && Owns(args[k].text8);
    if (aliased) {
        CString8 fresh;
        const int n = fresh.FormatV(format, args, argCount);
        *this = std::move(fresh);
        return n;
    }
    const int n = FormatTextArgs(nullptr, 0, format, args, argCount);
    SetLength(n);
    if (!data_ || length_ != n)
        return 0;
    FormatTextArgs(data_, static_cast<size_t>(n) + 1, format, args, argCount);
    return n;
}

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
    out.AssignBytes(data_ ? static_cast<const void*>(data_) : "", length_);
}
