/*
 * Converts between UTF-8 and UTF-16 one code point at a time, keeping no state between calls, so a
 * sequence split over two calls is treated as bad input in each. SequenceAt does the decoding and
 * checking for both AppendUtf8AsUtf16 and Utf8OffsetOfUnit, which is why offsets match the
 * converted text as long as both get the same BadUnits. The Append functions add to what out
 * already holds; the two short wrappers start from an empty string and replace bad input.
 */
#include "host/utf.h"

#include <cstdint>

namespace host {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Code points from U+10000 up become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
// give 0xD83D and lower ten bits 0xDE00.
void AppendCodePoint(std::u16string& out, uint32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// The UTF-8 sequence at bytes[i]: the code point it stands for and its length in bytes. A byte
// that starts no valid sequence stands for itself (kept) or U+FFFD, one byte long.
struct Sequence {
    uint32_t code;
    size_t length;
};

// The caller must keep i below bytes.size(), as the lead byte is read unchecked.
Sequence SequenceAt(std::string_view bytes, size_t i, BadUnits bad)
{
    const size_t n = bytes.size();
    const uint32_t lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80)
        return {lead, 1};
    uint32_t c = 0;
    size_t extra = 0;
    uint32_t minimum = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
        extra = 1;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        extra = 3;
        c = lead & 0x07;
        minimum = 0x10000;
    }
    // The whole sequence must fit: with extra = 2, at least three bytes must remain from i on.
    bool ok = extra > 0 && n - i > extra;
    for (size_t k = 1; ok && k <= extra; ++k) {
        const uint32_t next = static_cast<uint8_t>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            ok = false;
        else
            c = (c << 6) | (next & 0x3Fu);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (ok && (c < minimum || c > 0x10FFFF || (bad == BadUnits::Replace && IsSurrogate(c))))
        ok = false;
    // Only the lead byte is consumed, so the bytes after it are tried again as sequences of their
    // own.
    if (!ok)
        return {bad == BadUnits::Keep ? lead : kReplacement, 1};
    return {c, extra + 1};
}

}  // namespace

void AppendUtf8AsUtf16(std::u16string& out, std::string_view bytes, BadUnits bad)
{
    for (size_t i = 0; i < bytes.size();) {
        const Sequence s = SequenceAt(bytes, i, bad);
        AppendCodePoint(out, s.code);
        i += s.length;
    }
}

size_t Utf8OffsetOfUnit(std::string_view bytes, size_t unit, BadUnits bad)
{
    size_t i = 0;
    for (size_t units = 0; i < bytes.size();) {
        const Sequence s = SequenceAt(bytes, i, bad);
        // For "a", U+20AC and U+1F600, unit 3 gives byte 4: the count runs 1, 2, 4 and passes 3 at
        // the last character, which starts there. Unit 2 gives the same byte.
        units += s.code >= 0x10000 ? 2 : 1;
        if (units > unit)
            break;
        i += s.length;
    }
    return i;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view units, BadUnits bad)
{
    const size_t n = units.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = units[i];
        // A high surrogate joins only with a low one right after it. Under Keep a lone surrogate
        // falls through and is written as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (bad == BadUnits::Replace && IsSurrogate(c)) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    AppendUtf8AsUtf16(out, text, BadUnits::Replace);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    AppendUtf16AsUtf8(out, text, BadUnits::Replace);
    return out;
}

}  // namespace host
