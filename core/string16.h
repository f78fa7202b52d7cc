#pragma once

// CString16: the UTF-16 twin of CString8 (char16_t units), with the same null/empty rules,
// the same growth and a subset of the operations. Units are code units: a character outside
// the basic plane is two units and is never treated as one.

#include <cstdint>
#include <string_view>

#include "core/format_text.h"
#include "core/text_storage.h"

class CString8;

int32_t WStrNLen(const char16_t* text, int32_t max);  // max -1: no bound
int WStrCompare(const char16_t* a, const char16_t* b);  // -1, 0 or 1, unsigned units

class CString16 : private TextStorage<char16_t> {
public:
    CString16() = default;
    CString16(const CString16& other) = default;
    CString16(CString16&& other) noexcept = default;
    CString16(const char16_t* text) { Assign(text); }  // NOLINT: implicit, as for CString8
    CString16(const char16_t* text, int32_t n) { Assign(text, n); }
    ~CString16() = default;

    CString16& operator=(const CString16& other) = default;
    CString16& operator=(CString16&& other) noexcept = default;
    CString16& operator=(const char16_t* text)
    {
        Assign(text);
        return *this;
    }

    using TextStorage::Assign;
    // Exactly n units, zero units included.
    using TextStorage::AssignUnits;

    using TextStorage::SetLength;
    using TextStorage::Erase;
    using TextStorage::RemoveChar;

    // Appends a zero-terminated text; when both are empty the string becomes null.
    using TextStorage::Append;
    // Exactly n units, zero units included.
    using TextStorage::AppendUnits;
    using TextStorage::AppendChar;
    CString16& operator+=(char16_t ch)
    {
        AppendChar(ch);
        return *this;
    }
    CString16 operator+(const CString16& other) const;

    using TextStorage::Compare;
    bool operator==(const char16_t* text) const { return Compare(text) == 0; }
    bool operator==(const CString16& other) const { return Compare(other.data_) == 0; }

    // Unit i for 0 <= i <= length; other indexes log
    // "IndexOutOfBounds in StringClassName. i=%d length=%d" and yield a scratch unit.
    using TextStorage::At;

    using TextStorage::IsNull;

    template <typename... Args>
    int Format(const char16_t* format, const Args&... args)
    {
        const formatdetail::ArgArray<Args...> a(args...);
        return FormatV(format, a.items, sizeof...(Args));
    }
    using TextStorage::FormatV;

    // Changes only the units "A" to "Z".
    using TextStorage::ToLower;
    using TextStorage::Find;
    int32_t IndexOf(char16_t ch) const { return TextStorage::IndexOf(ch, 0); }
    CString16 Substring(int32_t from, int32_t n) const;
    using TextStorage::Insert;
    // The low byte of every unit; a null string gives "".
    void ToNarrow(CString8& out) const;

    using TextStorage::Destroy;

    using TextStorage::GetData;
    using TextStorage::GetLength;
    using TextStorage::CStr;
    using TextStorage::View;
};

inline FormatArg ToFormatArg(const CString16& s)
{
    return ToFormatArg(s.CStr());
}
