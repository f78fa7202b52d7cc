#pragma once

// CString16: the UTF-16 twin of CString8 (char16_t units), with the same null/empty rules,
// the same growth and a subset of the operations. Units are code units: a character outside
// the basic plane is two units and is never treated as one.

#include <cstdint>
#include <string_view>

#include "core/format_text.h"

class CString8;

int32_t WStrNLen(const char16_t* text, int32_t max);  // max -1: no bound
void WStrCopy(char16_t* destination, const char16_t* source);
void WMemCopy(char16_t* destination, const char16_t* source, int32_t n);
void WStrCat(char16_t* destination, const char16_t* source);
int WStrCompare(const char16_t* a, const char16_t* b);  // -1, 0 or 1, unsigned units
// Resizes a unit block to n + 1 units with a zero unit at n; null on failure.
char16_t* WStrRealloc(char16_t* block, int32_t n);

class CString16 {
public:
    CString16() = default;
    CString16(const CString16& other);
    CString16(CString16&& other) noexcept;
    CString16(const char16_t* text);  // NOLINT: implicit, as for CString8
    CString16(const char16_t* text, int32_t n);
    ~CString16() { Destroy(); }

    CString16& operator=(const CString16& other);
    CString16& operator=(CString16&& other) noexcept;
    CString16& operator=(const char16_t* text);

    void Assign(const char16_t* text);
    void Assign(const char16_t* text, int32_t n);
    // Exactly n units, zero units included.
    void AssignUnits(const char16_t* units, int32_t n);

    void SetLength(int32_t n);
    void Erase(int32_t from, int32_t to);
    void RemoveChar(char16_t ch);

    // Appends a zero-terminated text; when both are empty the string becomes null.
    void Append(const char16_t* text);
    // Exactly n units, zero units included.
    void AppendUnits(const char16_t* units, int32_t n);
    void AppendChar(char16_t ch)
    {
        if (length_ < capacity_) [[likely]] {
            data_[length_] = ch;
            data_[++length_] = 0;
            return;
        }
        AppendUnits(&ch, 1);
    }
    CString16& operator+=(char16_t ch)
    {
        AppendChar(ch);
        return *this;
    }
    CString16 operator+(const CString16& other) const;

    int Compare(const char16_t* text) const;
    bool operator==(const char16_t* text) const { return Compare(text) == 0; }
    bool operator==(const CString16& other) const;

    // Unit i for 0 <= i <= length; other indexes log
    // "IndexOutOfBounds in StringClassName. i=%d length=%d" and yield a scratch unit.
    char16_t& At(int32_t i);
    char16_t At(int32_t i) const { return const_cast<CString16*>(this)->At(i); }

    bool IsNull() const { return data_ == nullptr; }

    template <typename... Args>
    int Format(const char16_t* format, const Args&... args)
    {
        const formatdetail::ArgArray<Args...> a(args...);
        return FormatV(format, a.items, sizeof...(Args));
    }
    int FormatV(const char16_t* format, const FormatArg* args, size_t argCount);

    // Changes only the units "A" to "Z".
    void ToLower();
    int32_t Find(const char16_t* pattern, int32_t from) const;
    int32_t IndexOf(char16_t ch) const;
    CString16 Substring(int32_t from, int32_t n) const;
    void Insert(int32_t at, const char16_t* text);
    // The low byte of every unit; a null string gives "".
    void ToNarrow(CString8& out) const;

    void Destroy();

    char16_t* GetData() { return data_; }
    const char16_t* GetData() const { return data_; }
    int32_t GetLength() const { return length_; }
    const char16_t* CStr() const { return data_ ? data_ : u""; }
    std::u16string_view View() const { return {CStr(), static_cast<size_t>(length_)}; }

private:
    bool Reserve(int32_t n);
    bool Owns(const char16_t* p) const
    {
        return data_ && p >= data_ && p <= data_ + capacity_;
    }

    char16_t* data_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
};

inline FormatArg ToFormatArg(const CString16& s)
{
    return ToFormatArg(s.CStr());
}
