// String natives for encodings, layout, text constants and digests. Text stays in the engine's
// code page; UTF-8 and UTF-16 appear only inside a conversion.
#include "core/font_code_map.h"
#include "core/sha1.h"
#include "core/string16.h"
#include "core/text_codec.h"
#include "scene/text/text_constants.h"
#include "vm/natives/data_support.h"

namespace {

using namespace vmdata;

// Through UTF-8 and back: of two codes that stand for one character the second becomes the first.
CString8 Recode(const CString8& text)
{
    // The UTF-8 text is a temporary that lives to the end of the full expression, long enough for
    // the decode to fill out.
    CString8 out;
    CString8::MakeUtf8(text).DecodeUtf8(out);
    return out;
}

// Built anew for each call over the scene's two slot tables. AddTextConstant adds through such a
// temporary, so the entries have to live in those tables and not in the returned object.
CTextConstants Constants(CVMThread& t)
{
    TextState& s = Scene(t).text;
    return CTextConstants(s.textSlots, s.textSlots2);
}

// A line number of 0 or less means the String names no line, and nothing is changed.
bool RecodeString(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    if (const int32_t line = t.StringLineOf(string); line > 0)
        t.Machine().SetTextLine(line, Recode(t.Machine().GetTextLine(line)));
    return false;
}

// Goes one way only: the line's bytes are read as UTF-8 and replaced by engine codes. RecodeString
// encodes first, so it suits text already in the code page; this one does not.
bool DecodeUtf8String(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    if (const int32_t line = t.StringLineOf(string); line > 0) {
        CString8 out;
        t.Machine().GetTextLine(line).DecodeUtf8(out);
        t.Machine().SetTextLine(line, out);
    }
    return false;
}

// Wraps in place: the same line is given as source and destination. It is negated because the text
// table counts dynamic lines below zero and file lines from 0 up. The result is 0 when the String
// names no line.
int32_t Wrap(CVMThread& t, int32_t string, int32_t width, int32_t barBreaks)
{
    const int32_t line = t.StringLineOf(string);
    if (line <= 0)
        return 0;
    return Scene(t).textTable.WrapLineWithConstants(barBreaks != 0 ? 3 : 1, -line, -line, width);
}

bool WrapString(CVMThread& t)
{
    const auto [string, width, barBreaks] = PopArguments<3>(t);
    t.Push(Wrap(t, string, width, barBreaks));
    return false;
}

bool WrapStringIndented(CVMThread& t)
{
    const auto [string, width, barBreaks, indentWidth, indentDepth] = PopArguments<5>(t);
    TextState& s = Scene(t).text;
    // The layout takes the indent from this shared state, not from parameters, so it must be set
    // before Wrap.
    s.textIndentWidth = indentWidth;
    s.textIndentHeight = indentDepth;
    const int32_t rows = Wrap(t, string, width, barBreaks);
    // The layout resets the indent; a String that names no line must not leave it set either.
    s.textIndentWidth = 0;
    s.textIndentHeight = 0;
    t.Push(rows);
    return false;
}

// Pushes 1 only when TruncateLine reports true. A String without a line gives 0, the same answer
// as a false from the table.
bool TruncateString(CVMThread& t)
{
    const auto [string, width] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(string);
    t.Push(line > 0 && Scene(t).textTable.TruncateLine(-line, width) ? 1 : 0);
    return false;
}

bool DecodeHtmlString(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    if (line <= 0)
        return false;
    CString16 wide;
    // Entities are decoded on UTF-16 text, so the line is widened first and the result mapped back
    // to engine codes before it is stored.
    FontCodesToWide(wide, t.Machine().GetTextLine(line));
    CString8 out;
    WideToFontCodes(out, DecodeHtmlEntities(wide));
    t.Machine().SetTextLine(line, out);
    return false;
}

// Pushes the new array's handle, or -1 for a String without a line. The String's own text stays in
// the code page.
bool StringToUtf8Bytes(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    t.Push(line > 0 ? NewByteArray(t.Machine(), CString8::MakeUtf8(t.Machine().GetTextLine(line))) : -1);
    return false;
}

bool AddTextConstant(CVMThread& t)
{
    const auto [key, value] = PopArguments<2>(t);
    if (const int32_t line = t.StringLineOf(value); line > 0)
        Constants(t).Add(t.PoolStringArgument(key), t.Machine().GetTextLine(line));
    return false;
}

// What Lookup returns is not examined: the destination is rewritten with whatever value holds
// afterwards, and value starts out empty.
bool GetTextConstant(CVMThread& t)
{
    const auto [key, destination] = PopArguments<2>(t);
    if (const int32_t line = t.StringLineOf(destination); line > 0) {
        CString8 value;
        Constants(t).Lookup(value, t.PoolStringArgument(key));
        t.Machine().SetTextLine(line, value);
    }
    return false;
}

// Computes h = 31 * h + byte from left to right in unsigned arithmetic, so overflow simply wraps
// at 32 bits. "ab" gives 31 * 97 + 98 = 3105. Bytes count as signed, so 0xE9 adds -23. An empty
// text and a String without a line both give 0.
bool StringHashCode(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    uint32_t h = 0;
    if (const int32_t line = t.StringLineOf(string); line > 0) {
        const CString8 text = t.Machine().GetTextLine(line);
        for (int32_t i = 0; i < text.GetLength(); ++i)
            h = 31 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text.GetData()[i])));
    }
    t.Push(static_cast<int32_t>(h));
    return false;
}

bool Sha1HexString(CVMThread& t)
{
    const auto [source, destination] = PopArguments<2>(t);
    const int32_t from = t.StringLineOf(source);
    const int32_t to = t.StringLineOf(destination);
    if (from <= 0 || to <= 0)
        return false;
    // Recoding first makes texts that differ only in two codes for one character hash alike. The
    // digest covers code page bytes, not UTF-8. It is a separate copy, so source and destination
    // may be the same String.
    const CString8 text = Recode(t.Machine().GetTextLine(from));
    Sha1 sha;
    sha.Update(text.CStr(), 0, static_cast<size_t>(text.GetLength()));
    sha.Final();
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[2 * Sha1::kDigestSize];
    for (int i = 0; i < Sha1::kDigestSize; ++i) {
        // High half first: byte 0xA7 becomes 'a' then '7'.
        digits[2 * i] = kHex[sha.GetDigest()[i] >> 4];
        digits[2 * i + 1] = kHex[sha.GetDigest()[i] & 15];
    }
    CString8 hex;
    // digits has no closing zero, so its size must be passed along.
    hex.AssignBytes(digits, sizeof(digits));
    t.Machine().SetTextLine(to, hex);
    return false;
}

}  // namespace

CORVELLO_NATIVE(recodeString, RecodeString)
CORVELLO_NATIVE(decodeUtf8String, DecodeUtf8String)
CORVELLO_NATIVE(wrapString, WrapString)
CORVELLO_NATIVE(wrapStringIndented, WrapStringIndented)
CORVELLO_NATIVE(truncateString, TruncateString)
CORVELLO_NATIVE(decodeHtmlString, DecodeHtmlString)
CORVELLO_NATIVE(stringToUtf8Bytes, StringToUtf8Bytes)
CORVELLO_NATIVE(addTextConstant, AddTextConstant)
CORVELLO_NATIVE(getTextConstant, GetTextConstant)
CORVELLO_NATIVE(stringHashCode, StringHashCode)
CORVELLO_NATIVE(sha1HexString, Sha1HexString)
