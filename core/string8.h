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

class CString16;
class PointerList;

// Functions on zero-terminated character arrays.
int32_t StrIndexOf(const char* text, const char* pattern);
int32_t StrNLen(const char* text, int32_t max);  // max -1: no bound
void StrCopy(char* destination, const char* source);
void MemCopy(void* destination, const void* source, int32_t n);
void StrCat(char* destination, const char* source);
int StrCompare(const char* a, const char* b);            // -1, 0 or 1, unsigned bytes
int StrNCompare(const char* a, const char* b, int32_t n);  // difference of the stopping bytes
// Resizes a block from AllocZeroed/StrRealloc to n + 1 bytes with a zero at n; null on failure
// (the old block then stays valid).
char* StrRealloc(char* block, int32_t n);
// Optional blanks and sign, then digits (a-f too for base 16) in wrapping 32-bit arithmetic.
int32_t StrToInt(const char* text, int base);
void ClearCharBuffer(char* array);

class CString8 {
public:
    CString8() = default;
    CString8(const CString8& other);
    CString8(CString8&& other) noexcept;
    CString8(const char* text);  // NOLINT: implicit, as texts and strings mix freely
    CString8(const char* text, int32_t n);
    ~CString8() { Destroy(); }

    CString8& operator=(const CString8& other);
    CString8& operator=(CString8&& other) noexcept;
    CString8& operator=(const char* text);

    // Replace the text with a copy of a zero-terminated text; null makes the string null.
    void Assign(const char* text);
    void Set(const char* text) { Assign(text); }
    void CopyTo(CString8& out) const { out = *this; }
    // At most n characters of text (fewer when a zero byte comes first); text may point into
    // this string.
    void Assign(const char* text, int32_t n);
    // Exactly n bytes, zero bytes included (not a CString8 operation of the old code, but the
    // form byte data needs).
    void AssignBytes(const void* bytes, int32_t n);

    // Storage for n characters; the first min(old, n) stay, the rest are zero bytes.
    void SetLength(int32_t n);

    void Erase(int32_t from, int32_t to);
    void RemoveChar(char ch);

    // Append a text (a CString8 up to its first zero byte). When both the string and the
    // text are empty the string becomes null.
    void Append(const char* text);
    void Append(const CString8& text);
    // Exactly n bytes, zero bytes included.
    void AppendBytes(const void* bytes, int32_t n);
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

    void AppendChar(char ch)
    {
        if (length_ < capacity_) [[likely]] {
            data_[length_] = ch;
            data_[++length_] = 0;
            return;
        }
        AppendBytes(&ch, 1);
    }
    CString8& operator+=(char ch)
    {
        AppendChar(ch);
        return *this;
    }

    CString8 operator+(const CString8& other) const;
    CString8 operator+(const char* text) const;

    // 0 when text is this string's own pointer (two null strings are equal); -1 when this is
    // null; 1 when text is null; otherwise StrCompare.
    int Compare(const char* text) const;
    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator!=(const char* text) const { return Compare(text) != 0; }
    bool operator==(const CString8& other) const;

    // Character i for 0 <= i <= length (the terminating zero included). Other indexes log
    // "IndexOutOfBounds in StringClassName. i=%d length=%d" and yield a scratch character.
    char& At(int32_t i);
    char At(int32_t i) const { return const_cast<CString8*>(this)->At(i); }

    bool IsEmpty() const { return length_ < 1 || !data_ || data_[0] == 0; }
    bool IsNull() const { return data_ == nullptr; }

    int32_t HashCode() const;
    void ToLower();
    void ToUpper();

    int32_t Find(const char* pattern, int32_t from) const;
    int32_t IndexOf(char ch) const { return IndexOf(ch, 0); }
    int32_t IndexOf(char ch, int32_t from) const;
    int32_t LastIndexOf(char ch) const;
    bool StartsWith(const char* prefix) const;

    // n characters from from (cut at the end); n <= 0 gives the null string.
    CString8 Substring(int32_t from, int32_t n) const;
    CString8 SubstringFrom(int32_t from) const { return Substring(from, length_ - from); }

    int32_t ToInt(int base) const;

    void Insert(int32_t at, const char* text);
    void Insert(int32_t at, const CString8& text) { Insert(at, text.data_ ? text.data_ : ""); }

    int32_t ReplaceChar(char from, char to);
    void Replace(const char* pattern, const char* replacement);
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
    int FormatV(const char* format, const FormatArg* args, size_t argCount);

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

    void Destroy();

    char* GetData() { return data_; }
    const char* GetData() const { return data_; }
    int32_t GetLength() const { return length_; }
    // The text, or "" for the null string.
    const char* CStr() const { return data_ ? data_ : ""; }
    std::string_view View() const { return {CStr(), static_cast<size_t>(length_)}; }

private:
    bool Reserve(int32_t n);
    bool Owns(const char* p) const { return data_ && p >= data_ && p <= data_ + capacity_; }

    char* data_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;  // characters that fit before the terminating zero
};

bool StringEquals(const CString8& a, const CString8& b);

// "%s" of a CString8 prints its text up to the first zero byte; a null string prints nothing.
inline FormatArg ToFormatArg(const CString8& s)
{
    return ToFormatArg(s.CStr());
}
