/*
 * Converts text between the engine's font codes, UTF-16, UTF-8 and Base64, resolves HTML
 * references and maps a file extension to a media number. The font code conversions go through
 * UTF-16: AssignUtf8 widens bytes and encodes them, while DecodeUtf8 decodes to a wide string and
 * then maps that to font codes. Results are built in local strings and handed over at the end, and
 * the functions share nothing but constant tables. Lengths, not zero bytes, bound the input loops,
 * so binary data passes through Base64 whole.
 */
#include "core/text_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/font_code_map.h"
#include "host/utf.h"

// ---- UTF-8 ----

void AppendUtf16AsUtf8(CString8& out, const char16_t* units, int32_t n)
{
    // AssignUtf8 flushes even when no units are pending. Appending nothing to an empty string
    // would make it null, so the early return also keeps an empty result distinct from a null one.
    if (n <= 0)
        return;
    std::string utf8;
    host::AppendUtf16AsUtf8(utf8, std::u16string_view(units, static_cast<size_t>(n)), host::BadUnits::Keep);
    out.AppendBytes(utf8.data(), static_cast<int32_t>(utf8.size()));
}

void AppendUtf8AsUtf16(CString16& out, const char* text, int32_t n)
{
    if (n <= 0)
        return;
    std::u16string units;
    host::AppendUtf8AsUtf16(units, std::string_view(text, static_cast<size_t>(n)), host::BadUnits::Keep);
    out.AppendUnits(units.data(), static_cast<int32_t>(units.size()));
}

void CString8::AssignUtf8(const CString8& engineText)
{
    // Null stays null, while an empty text gives "".
    if (!engineText.GetData()) {
        Destroy();
        return;
    }
    // The result grows apart from this string, so engineText may be this very string.
    CString8 result;
    result.AssignBytes("", 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(engineText.GetData());
    const int32_t length = engineText.GetLength();
    char16_t units[128];
    int32_t used = 0;
    for (int32_t i = 0; i < length;) {
        // Codes below 127 are their own UTF-8 bytes: a run of them is copied as it stands (JSON
        // text, which escapes every byte above 127, is one such run).
        int32_t end = i;
        while (end < length && bytes[end] < 127)
            ++end;
        // Units waiting from earlier bytes must go out before the run, or the text would be
        // reordered. For 'a', 0xE9, 'b' the 'a' is copied, 0xE9 waits in units, and the run 'b'
        // first flushes it.
        if (end > i) {
            AppendUtf16AsUtf8(result, units, used);
            used = 0;
            result.AppendBytes(bytes + i, end - i);
            i = end;
            continue;
        }
        units[used++] = FontCodeToWide(bytes[i++]);
        // Flushing at 128 keeps the next units[used++] inside the array.
        if (used == 128) {
            AppendUtf16AsUtf8(result, units, used);
            used = 0;
        }
    }
    AppendUtf16AsUtf8(result, units, used);
    *this = std::move(result);
}

CString8 CString8::MakeUtf8(const CString8& engineText)
{
    CString8 s;
    s.AssignUtf8(engineText);
    return s;
}

// The wide text is complete before out is written, so out may be this string.
void CString8::DecodeUtf8(CString8& out) const
{
    CString16 wide;
    AppendUtf8AsUtf16(wide, data_, length_);
    WideToFontCodes(out, wide);
}

// Malformed bytes are counted under the same Keep rule as in AppendUtf8AsUtf16, so indexes agree
// with the decoded text. A character stored as a surrogate pair takes two indexes. With a two-byte
// character followed by "x", index 1 gives byte 2. A negative index counts as 0.
int32_t Utf8ByteOfCharacter(const CString8& utf8, int32_t index)
{
    // DecodeUtf8 gives one character for each UTF-16 unit.
    return static_cast<int32_t>(host::Utf8OffsetOfUnit(utf8.View(), static_cast<size_t>(std::max(index, 0)),
                                                        host::BadUnits::Keep));
}

// ---- Base64 ----

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Exactly 64 entries are compared, so a zero byte does not match the terminator of
// kBase64Alphabet.
int Base64IndexOf(char ch, const char* alphabet)
{
    for (int k = 0; k < 64; ++k)
        if (alphabet[k] == ch)
            return k;
    return -1;
}

// Three bytes are regrouped into four 6-bit indexes. "Man" is 77, 97, 110, which gives 19, 22, 5,
// 46 and so "TWFu". Empty and null input both give "".
CString8 Base64Encode(const CString8& input)
{
    CString8 out;
    out.AssignBytes("", 0);
    const auto* b = reinterpret_cast<const uint8_t*>(input.GetData());
    const int32_t n = input.GetLength();
    const char* a = kBase64Alphabet;
    char quad[4];
    int32_t i = 0;
    for (; n - i >= 3; i += 3) {
        quad[0] = a[b[i] >> 2];
        quad[1] = a[((b[i] & 3) << 4) | (b[i + 1] >> 4)];
        quad[2] = a[((b[i + 1] & 15) << 2) | (b[i + 2] >> 6)];
        quad[3] = a[b[i + 2] & 63];
        out.AppendBytes(quad, 4);
    }
    // One or two bytes are left. The missing bits are taken as zero and "=" fills the quad: "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    if (n - i > 0) {
        const uint8_t b0 = b[i];
        const uint8_t b1 = n - i > 1 ? b[i + 1] : 0;
        quad[0] = a[b0 >> 2];
        quad[1] = a[((b0 & 3) << 4) | (b1 >> 4)];
        quad[2] = n - i > 1 ? a[(b1 & 15) << 2] : '=';
        quad[3] = '=';
        out.AppendBytes(quad, 4);
    }
    return out;
}

CString8 Base64Decode(const CString8& text)
{
    // Maps each byte to its 6-bit value, with -1 for bytes outside the alphabet. The element type
    // is explicitly signed because plain char may be unsigned, which would lose the -1.
    signed char values[256];
    std::memset(values, -1, sizeof(values));
    for (int k = 0; k < 64; ++k)
        values[static_cast<uint8_t>(kBase64Alphabet[k])] = static_cast<signed char>(k);

    CString8 out;
    out.AssignBytes("", 0);
    const auto* t = reinterpret_cast<const uint8_t*>(text.GetData());
    uint32_t d[4];
    int have = 0;
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        const int v = values[t[i]];
        if (v < 0)
            break;  // "=", a space, a line break or any other character ends the data
        d[have++] = static_cast<uint32_t>(v);
        if (have == 4) {
            const char bytes[3] = {static_cast<char>((d[0] << 2) | (d[1] >> 4)),
                                   static_cast<char>(((d[1] & 15) << 4) | (d[2] >> 2)),
                                   static_cast<char>(((d[2] & 3) << 6) | d[3])};
            out.AppendBytes(bytes, 3);
            have = 0;
        }
    }
    // Two leftover digits carry one whole byte and three carry two, hence have - 1. For "TWE=" the
    // digits 19, 22, 4 give 77 and 97, "Ma". A single leftover digit has just 6 bits and is
    // dropped.
    if (have >= 2) {
        const char bytes[2] = {static_cast<char>((d[0] << 2) | (d[1] >> 4)),
                               static_cast<char>(((d[1] & 15) << 4) | (have == 3 ? d[2] >> 2 : 0))};
        out.AppendBytes(bytes, have - 1);
    }
    return out;
}

// ---- HTML references ----

namespace {

// A reference name, without "&" and ";", and the UTF-16 unit it stands for.
struct Entity {
    const char* name;
    char16_t unit;
};

// "amp" "lt" "gt" "quot", the HTML 4.01 Latin-1 set (160 to 255 in order), then five more.
const char* const kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// EntityValue tries the first four entries before the Latin-1 names and the rest after them, using
// the fixed index 4. An entry added among the first four needs both loops there adjusted.
const Entity kOtherEntities[] = {
    {"amp", 38},       {"lt", 60},        {"gt", 62},        {"quot", 34},
    {"ndash", 8211},   {"lsquo", 8216},   {"rsquo", 8217},   {"hellip", 8230},
    {"oelig", 339},
};

// Compares n units, which need no terminator, with a whole zero-terminated name. The last test
// rejects a mere prefix such as "am" for "amp". Case counts, since "Agrave" and "agrave" are
// different letters.
bool NameEquals(const char16_t* name, int32_t n, const char* ascii)
{
    int32_t k = 0;
    for (; k < n; ++k)
        if (ascii[k] == 0 || name[k] != static_cast<unsigned char>(ascii[k]))
            return false;
    return ascii[k] == 0;
}

// Takes the text between "&" and ";". The result 0 means there is no unit to insert, which covers
// an empty or unknown name, a bad digit and "#0" alike.
char16_t EntityValue(const char16_t* name, int32_t n)
{
    if (n == 0)
        return 0;
    if (name[0] == u'#') {
        bool hex = false;
        int32_t k = 1;
        auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        };
        if (k < n && lower(name[k]) == u'x') {
            hex = true;
            ++k;
        }
        // The value wraps at 16 bits: "#65601" gives 65. "#xE9" gives 14 * 16 + 9 = 233.
        uint16_t value = 0;
        for (; k < n; ++k) {
            const char16_t c = lower(name[k]);
            if (c >= u'0' && c <= u'9')
                value = static_cast<uint16_t>(value * (hex ? 16 : 10) + (c - u'0'));
            else if (hex && c >= u'a' && c <= u'f')
                value = static_cast<uint16_t>(value * 16 + (c - u'a' + 10));
            else
                return 0;
        }
        return value;
    }
    for (int k = 0; k < 4; ++k)
        if (NameEquals(name, n, kOtherEntities[k].name))
            return kOtherEntities[k].unit;
    // The position in the table is the code: "eacute" is entry 73, so it gives 233.
    for (int k = 0; k < 96; ++k)
        if (NameEquals(name, n, kLatin1Names[k]))
            return static_cast<char16_t>(160 + k);
    for (size_t k = 4; k < sizeof(kOtherEntities) / sizeof(kOtherEntities[0]); ++k)
        if (NameEquals(name, n, kOtherEntities[k].name))
            return kOtherEntities[k].unit;
    return 0;
}

}  // namespace

CString16 DecodeHtmlEntities(const CString16& text)
{
    const char16_t* t = text.GetData();
    const int32_t n = text.GetLength();
    if (!t || text.Find(u"&", 0) < 0)
        return text;
    // One pass over the text. Everything before the first "&" is settled, so each step only
    // has to look at what a reference produced: a produced "&" opens the next reference.
    CString16 out;
    out.AssignUnits(u"", 0);
    int32_t i = 0;
    bool pendingAmp = false;
    // With pendingAmp set, the "&" exists only as a decoded value, so the search for one is
    // skipped and the name starts at i. "&amp;lt;" first yields "&", then reads "lt" as its name
    // and ends as "<".
    for (;;) {
        int32_t amp = i;
        if (!pendingAmp) {
            while (amp < n && t[amp] != u'&')
                ++amp;
            out.AppendUnits(t + i, amp - i);
            if (amp >= n)
                break;
            i = amp + 1;
        }
        pendingAmp = false;
        int32_t semi = i;
        while (semi < n && t[semi] != u';')
            ++semi;
        // Without a ";" no further reference can be complete, so the "&" is put back and the rest
        // is copied as it stands.
        if (semi >= n) {
            out.AppendChar(u'&');
            out.AppendUnits(t + i, n - i);
            break;
        }
        const char16_t value = EntityValue(t + i, semi - i);
        i = semi + 1;
        if (value == u'&')
            pendingAmp = true;
        else if (value != 0)
            out.AppendChar(value);
    }
    return out;
}

// ---- media types ----

int MediaTypeFromExtension(const CString8& fileName)
{
    // A dot in a directory name can be the one found, but the extension then contains the path
    // separator and matches nothing. After a trailing dot, the null extension matches nothing
    // either.
    const int32_t dot = fileName.LastIndexOf('.');
    if (dot < 0)
        return kMediaNone;
    CString8 ext = fileName.SubstringFrom(dot + 1);
    ext.ToLower();
    if (ext == "png")
        return kMediaPng;
    if (ext == "jpeg" || ext == "jpg")
        return kMediaJpeg;
    if (ext == "gif")
        return kMediaGif;
    if (ext == "bmp")
        return kMediaBmp;
    if (ext == "mid")
        return kMediaMidi;
    if (ext == "mp3")
        return kMediaMp3;
    return kMediaNone;
}
