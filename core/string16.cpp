#include "core/string16.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/string8.h"

int32_t WStrNLen(const char16_t* text, int32_t max)
{
    if (!text)
        return 0;
    int32_t n = 0;
    while ((max < 0 || n < max) && text[n])
        ++n;
    return n;
}

void WStrCopy(char16_t* destination, const char16_t* source)
{
    std::memmove(destination, source, (size_t(WStrNLen(source, -1)) + 1) * sizeof(char16_t));
}

void WMemCopy(char16_t* destination, const char16_t* source, int32_t n)
{
    if (n > 0)
        std::memmove(destination, source, size_t(n) * sizeof(char16_t));
}

void WStrCat(char16_t* destination, const char16_t* source)
{
    WStrCopy(destination + WStrNLen(destination, -1), source);
}

int WStrCompare(const char16_t* a, const char16_t* b)
{
    while (*b && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

char16_t* WStrRealloc(char16_t* block, int32_t n)
{
    if (n < 0)
        return nullptr;
    const size_t bytes = (size_t(n) + 1) * sizeof(char16_t);
    if (!block)
        return static_cast<char16_t*>(std::calloc(bytes, 1));
    auto* p = static_cast<char16_t*>(std::realloc(block, bytes));
    if (p)
        p[n] = 0;
    return p;
}

CString16::CString16(const CString16& other)
{
    if (other.data_)
        Assign(other.data_);
}

CString16::CString16(CString16&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_)
{
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

CString16::CString16(const char16_t* text)
{
    Assign(text);
}

CString16::CString16(const char16_t* text, int32_t n)
{
    Assign(text, n);
}

CString16& CString16::operator=(const CString16& other)
{
    if (this != &other) {
        if (other.data_)
            Assign(other.data_);
        else
            Destroy();
    }
    return *this;
}

CString16& CString16::operator=(CString16&& other) noexcept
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

CString16& CString16::operator=(const char16_t* text)
{
    Assign(text);
    return *this;
}

void CString16::Destroy()
{
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

bool CString16::Reserve(int32_t n)
{
    if (n <= capacity_ && data_)
        return true;
    if (n < 0)
        return false;
    int64_t want = int64_t{capacity_} * 2;
    if (want < 7)
        want = 7;
    if (want < n)
        want = n;
    if (want > INT32_MAX / 2 - 1)
        want = INT32_MAX / 2 - 1;
    if (want < n)
        return false;
    auto* p = static_cast<char16_t*>(std::realloc(data_, (size_t(want) + 1) * sizeof(char16_t)));
    if (!p) {
        want = n;
        p = static_cast<char16_t*>(std::realloc(data_, (size_t(want) + 1) * sizeof(char16_t)));
        if (!p)
            return false;
    }
    if (!data_)
        p[0] = 0;
    data_ = p;
    capacity_ = static_cast<int32_t>(want);
    return true;
}

void CString16::Assign(const char16_t* text)
{
    if (!text) {
        Destroy();
        return;
    }
    if (text == data_)
        return;
    AssignUnits(text, WStrNLen(text, -1));
}

void CString16::Assign(const char16_t* text, int32_t n)
{
    if (!text) {
        Destroy();
        return;
    }
    if (text == data_ && n == length_)
        return;
    AssignUnits(text, n > 0 ? WStrNLen(text, n) : 0);
}

void CString16::AssignUnits(const char16_t* units, int32_t n)
{
    if (n < 0)
        n = 0;
    if (n > 0 && Owns(units)) {
        std::memmove(data_, units, size_t(n) * sizeof(char16_t));
        length_ = n;
        data_[n] = 0;
        return;
    }
    if (!Reserve(n))
        return;
    if (n > 0)
        std::memcpy(data_, units, size_t(n) * sizeof(char16_t));
    length_ = n;
    data_[n] = 0;
}

void CString16::SetLength(int32_t n)
{
    if (n < 0 || !Reserve(n))
        return;
    for (int32_t i = length_; i < n; ++i)
        data_[i] = 0;
    length_ = n;
    data_[n] = 0;
}

void CString16::Erase(int32_t from, int32_t to)
{
    if (from < 0 || from >= length_ || to <= from)
        return;
    if (to > length_)
        to = length_;
    std::memmove(data_ + from, data_ + to, (size_t(length_ - to) + 1) * sizeof(char16_t));
    length_ -= to - from;
}

void CString16::RemoveChar(char16_t ch)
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

void CString16::Append(const char16_t* text)
{
    if (!text)
        return;
    AppendUnits(text, WStrNLen(text, -1));
}

void CString16::AppendUnits(const char16_t* units, int32_t n)
{
    if (n < 0)
        return;
    if (length_ + int64_t{n} == 0) {
        Destroy();
        return;
    }
    if (n > INT32_MAX / 2 - 1 - length_)
        return;
    if (Owns(units) && length_ + n > capacity_) {
        CString16 copy;
        copy.AssignUnits(units, n);
        AppendUnits(copy.data_, n);
        return;
    }
    if (!Reserve(length_ + n))
        return;
    std::memmove(data_ + length_, units, size_t(n) * sizeof(char16_t));
    length_ += n;
    data_[length_] = 0;
}

CString16 CString16::operator+(const CString16& other) const
{
    CString16 s(*this);
    if (other.data_)
        s.Append(other.data_);
    return s;
}

int CString16::Compare(const char16_t* text) const
{
    if (text == data_)
        return 0;
    if (!data_)
        return -1;
    if (!text)
        return 1;
    return WStrCompare(data_, text);
}

bool CString16::operator==(const CString16& other) const
{
    return Compare(other.data_) == 0;
}

char16_t& CString16::At(int32_t i)
{
    if (data_ && static_cast<uint32_t>(i) <= static_cast<uint32_t>(length_)) [[likely]]
        return data_[i];
    thread_local char16_t scratch;
    scratch = 0;
    if (i != 0 || data_)
        Log(nullptr, kLogError, "IndexOutOfBounds in StringClassName. i=%d length=%d", i, length_);
    return scratch;
}

int CString16::FormatV(const char16_t* format, const FormatArg* args, size_t argCount)
{
    bool aliased = Owns(format);
    for (size_t k = 0; k < argCount && !aliased; ++k)
        aliased = args[k].kind == FormatArg::Kind::Text16 && Owns(args[k].text16);
    if (aliased) {
        CString16 fresh;
        const int n = fresh.FormatV(format, args, argCount);
        *this = std::move(fresh);
        return n;
    }
    const int n = FormatTextWideArgs(nullptr, 0, format, args, argCount);
    SetLength(n);
    if (!data_ || length_ != n)
        return 0;
    FormatTextWideArgs(data_, size_t(n) + 1, format, args, argCount);
    return n;
}

void CString16::ToLower()
{
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] >= u'A' && data_[i] <= u'Z')
            data_[i] = static_cast<char16_t>(data_[i] + 32);
}

int32_t CString16::Find(const char16_t* pattern, int32_t from) const
{
    if (!pattern || from < 0 || from > length_)
        return -1;
    const int32_t p = WStrNLen(pattern, -1);
    if (p == 0)
        return from;
    for (int32_t i = from; i <= length_ - p; ++i)
        if (std::memcmp(data_ + i, pattern, size_t(p) * sizeof(char16_t)) == 0)
            return i;
    return -1;
}

int32_t CString16::IndexOf(char16_t ch) const
{
    for (int32_t i = 0; i < length_; ++i)
        if (data_[i] == ch)
            return i;
    return -1;
}

CString16 CString16::Substring(int32_t from, int32_t n) const
{
    CString16 s;
    if (n <= 0 || !data_ || from < 0 || from > length_)
        return s;
    if (n > length_ - from)
        n = length_ - from;
    s.Assign(data_ + from, n);
    return s;
}

void CString16::Insert(int32_t at, const char16_t* text)
{
    if (!text)
        text = u"";
    const int32_t clamped = at < 0 ? 0 : (at > length_ ? length_ : at);
    const int32_t headLength = data_ ? WStrNLen(data_, clamped) : 0;
    const char16_t* tail = data_ ? data_ + clamped : u"";
    if (data_ && (at < 0 || at > length_))
        Log(nullptr, kLogError, "IndexOutOfBounds in StringClassName. i=%d length=%d", at, length_);
    CString16 s;
    s.AssignUnits(data_ ? data_ : u"", headLength);
    s.AppendUnits(text, WStrNLen(text, -1));
    s.AppendUnits(tail, WStrNLen(tail, -1));
    if (!s.data_)
        s.AssignUnits(u"", 0);
    *this = std::move(s);
}

void CString16::ToNarrow(CString8& out) const
{
    out.SetLength(length_);
    char* n = out.GetData();
    if (!n)
        return;
    for (int32_t i = 0; i < length_; ++i)
        n[i] = static_cast<char>(data_[i] & 0xFF);
}
