/*
 * Holds the UTF-16 scans and the CString16 operations that build a new string or narrow one to
 * bytes.
 */
#include "core/string16.h"

#include <cstring>

#include "core/string8.h"

int32_t WStrNLen(const char16_t* text, int32_t max)
{
    if (!text)
        return 0;
    int32_t n = 0;
    // The bound is tested before the unit is read, so text needs no terminator within max units.
    while ((max < 0 || n < max) && text[n])
        ++n;
    return n;
}

int WStrCompare(const char16_t* a, const char16_t* b)
{
    while (*b && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

CString16 CString16::operator+(const CString16& other) const
{
    CString16 s(*this);
    if (other.data_)
        s.Append(other.data_);
    return s;
}

CString16 CString16::Substring(int32_t from, int32_t n) const
{
    CString16 s;
    s.AssignSubstring(*this, from, n);
    return s;
}

void CString16::ToNarrow(CString8& out) const
{
    out.SetLength(length_);
    char* n = out.GetData();
    if (!n)
        return;
    // 0xFFE9 becomes 0xE9, which undoes the sign extension of CString8::ToWide.
    for (int32_t i = 0; i < length_; ++i)
        n[i] = static_cast<char>(data_[i] & 0xFF);
}
