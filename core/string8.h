#pragma once

// CString8: the engine's 8-bit string, an owned zero-terminated character array with an
// explicit length. Most texts are in the engine's font codes (core/font_code_map.h), some are
// UTF-8, some raw bytes; the class gives bytes above 127 no meaning of its own.
//
// The null string (no characters at all) and the empty string ("") are distinct values: both
// are IsEmpty, but Compare and several operations tell them apart. A string may hold zero
// bytes inside its length; copying, assignment from another CString8, comparison, splitting
// and Insert read the text only up to its first zero byte. Appends grow the storage
// geometrically.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/format_text.h"
#include "core/text_storage.h"

class CString16;
class PointerList;

// Functions on zero-terminated character arrays.
int32_t StrIndexOf(const char* text, const char* pattern);
int32_t StrNLen(const char* text, int32_t max);  // max -1: no bound
int StrCompare(const char* a, const char* b);  // -1, 0 or 1, unsigned bytes
// Optional blanks and sign, then digits (a-f too for base 16) in wrapping 32-bit arithmetic.
int32_t StrToInt(const char* text, int base);

class CString8 : private TextStorage<char> {
public:
    CString8() = default;
    CString8(const CString8& other) = default;
    CString8(CString8&& other) noexcept = default;
    CString8(const char* text)  // NOLINT: implicit, as texts and strings mix freely
    {
        Assign(text);
    }
    CString8(const char* text, int32_t n) { Assign(text, n); }
    ~CString8() = default;

    CString8& operator=(const CString8& other) = default;
    CString8& operator=(CString8&& other) noexcept = default;
    CString8& operator=(const char* text)
    {
        Assign(text);
        return *this;
    }

    // Assign(text): replace the text with a copy of a zero-terminated text; null makes the
    // string null. Assign(text, n): at most n characters of text (fewer when a zero byte
    // comes first); text may point into this string.
    using TextStorage::Assign;
    void Set(const char* text) { Assign(text); }
    void CopyTo(CString8& out) const { out = *this; }
    // Exactly n bytes, zero bytes included (not a CString8 operation of the old code, but the
    // form byte data needs).
    void AssignBytes(const void* bytes, int32_t n)
    {
        AssignUnits(static_cast<const char*>(bytes), n);
    }

    // Storage for n characters; the first min(old, n) stay, the rest are zero bytes.
    using TextStorage::SetLength;

    using TextStorage::Erase;
    using TextStorage::RemoveChar;

    // Append a text (a CString8 up to its first zero byte). When both the string and the
    // text are empty the string becomes null.
    using TextStorage::Append;
    void Append(const CString8& text) { Append(text.data_); }
    // Exactly n bytes, zero bytes included.
    void AppendBytes(const void* bytes, int32_t n)
    {
        AppendUnits(static_cast<const char*>(bytes), n);
    }
    CString8& operator+=(const char* text)
    {
        Append(text);
        return *this;
    }
    CString8& operator+=(const CString8& text)
    {
        Append(text);
        return *this;
    }

    using TextStorage::AppendChar;
    CString8& operator+=(char ch)
    {
        AppendChar(ch);
        return *this;
    }

    CString8 operator+(const CString8& other) const;
    CString8 operator+(const char* text) const;

    // 0 when text is this string's own pointer (two null strings are equal); -1 when this is
    // null; 1 when text is null; otherwise StrCompare.
    using TextStorage::Compare;
    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator!=(const char* text) const { return Compare(text) != 0; }
    bool operator==(const CString8& other) const;

    // Character i for 0 <= i <= length (the terminating zero included). Other indexes log
    // "IndexOutOfBounds in StringClassName. i=%d length=%d" and yield a scratch character.
    using TextStorage::At;

    bool IsEmpty() const { return length_ < 1 || !data_ || data_[0] == 0; }
    using TextStorage::IsNull;

    int32_t HashCode() const;
    using TextStorage::ToLower;
    void ToUpper();

    using TextStorage::Find;
    using TextStorage::IndexOf;
    int32_t IndexOf(char ch) const { return IndexOf(ch, 0); }
    int32_t LastIndexOf(char ch) const;
    bool StartsWith(const char* prefix) const;

    // n characters from from (cut at the end); n <= 0 gives the null string.
    CString8 Substring(int32_t from, int32_t n) const;
    CString8 SubstringFrom(int32_t from) const { return Substring(from, length_ - from); }

    int32_t ToInt(int base) const;

    using TextStorage::Insert;
    void Insert(int32_t at, const CString8& text) { Insert(at, text.CStr()); }

    int32_t ReplaceChar(char from, char to);
    // False, with the text unchanged, when the result would be longer than maxLength.
    bool Replace(const char* pattern, const char* replacement, int32_t maxLength = INT32_MAX);
    // Appends the non-empty pieces between separators to list (not cleared first).
    void Split(const char* separator, PointerList& list) const;
    void Trim();

    // Widens every byte as a signed value (0xE9 -> 0xFFE9); a null string gives "".
    void ToWide(CString16& out) const;

    // Engine text (font codes) to UTF-8 and back.
    void AssignUtf8(const CString8& engineText);
    static CString8 MakeUtf8(const CString8& engineText);
    void DecodeUtf8(CString8& out) const;

    // Replaces the text with the formatted text; returns its length.
    template <typename... Args>
    int Format(const char* format, const Args&... args)
    {
        const formatdetail::ArgArray<Args...> a(args...);
        return FormatV(format, a.items, sizeof...(Args));
    }
    using TextStorage::FormatV;

    template <typename... Args>
    static CString8 Formatted(const char* format, const Args&... args)
    {
        CString8 s;
        s.Format(format, args...);
        return s;
    }

    // "%0" to "%9" in the template name text arguments by position; other "%" sequences are
    // left to the formatter.
    template <typename... Args>
    int FormatPositional(const char* templ, const Args&... args)
    {
        const formatdetail::ArgArray<Args...> a(args...);
        return FormatPositionalV(templ, a.items, sizeof...(Args));
    }
    int FormatPositionalV(const char* templ, const FormatArg* args, size_t argCount);

    using TextStorage::Destroy;

    using TextStorage::GetData;
    using TextStorage::GetLength;
    // The text, or "" for the null string.
    using TextStorage::CStr;
    using TextStorage::View;
};

bool StringEquals(const CString8& a, const CString8& b);

// "%s" of a CString8 prints its text up to the first zero byte; a null string prints nothing.
inline FormatArg ToFormatArg(const CString8& s)
{
    return ToFormatArg(s.CStr());
}
