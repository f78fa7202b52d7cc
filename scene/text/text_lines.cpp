/*
 * Stores texts under positive entry numbers, each closed by a '|' that reading strips again.
 * Storing or appending sets the cached width to unknown, which tells the measuring code to work it
 * out anew. Resizing covers the four shared arrays but not the in-use bytes, so whoever adds
 * entries must lengthen those as well before an entry is tested.
 */
#include "scene/text/text_lines.h"

#include <algorithm>

#include "core/log.h"

void TextLineEntries::Resize(int32_t n)
{
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    texts.resize(count);
    widths.resize(count, kWidthUnknown);
    heights.resize(count, 0);
    flags.resize(count, 0);
}

void DynamicLines::Free(int32_t n)
{
    if (!Names(n))
        return;
    inUse[n] = 0;
    texts[n] = CString8();
}

void DynamicLines::Clear()
{
    Resize(0);
    inUse.clear();
}

CString8 DynamicLines::GetTextLine(int32_t n) const
{
    if (!Names(n) || texts[n].GetLength() < 1)
        return CString8("");
    return CString8(texts[n].GetData(), texts[n].GetLength() - 1);
}

int32_t DynamicLines::SetTextLine(int32_t n, const CString8& text)
{
    if (!Names(n))
        return -1;
    CString8 stored(text.CStr());
    const int32_t length = stored.GetLength();
    // The terminator is left out of the checked length, whether the caller supplied it or it is
    // added below.
    if (!Fits(length > 0 && stored.At(length - 1) == '|' ? length - 1 : length))
        return -1;
    if (length == 0 || stored.At(length - 1) != '|')
        stored.AppendChar('|');
    texts[n] = stored;
    widths[n] = kWidthUnknown;
    return -1;
}

void DynamicLines::AppendTextLine(int32_t n, int32_t from)
{
    if (!Names(n) || !Names(from))
        return;
    // Appending a line to itself goes through a copy, since the tail would otherwise change while
    // it is read. A text "|" is passed as "|||" because "||" would count as already terminated and
    // lose a bar.
    if (n == from) {
        const CString8 text = GetTextLine(n);
        SetTextLine(n, text == "|" ? CString8("|||") : text + text);
        return;
    }
    // Both texts end at their terminator or at a zero byte before it, as GetTextLine's do.
    const auto textLength = [](const CString8& line) {
        return line.GetLength() < 1 ? 0 : StrNLen(line.GetData(), line.GetLength() - 1);
    };
    CString8& line = texts[static_cast<size_t>(n)];
    const CString8& tail = texts[static_cast<size_t>(from)];
    const int32_t tailLength = textLength(tail);
    // Checked before the terminator is cut off, so a refused append leaves the line whole.
    if (!Fits(int64_t{textLength(line)} + tailLength))
        return;
    line.SetLength(textLength(line));
    // "ab" plus "|" is stored as "ab||" and reads back as "ab|"; a single bar would be taken for
    // the terminator.
    if (tailLength == 1 && tail.GetData()[0] == '|')
        line.AppendBytes("||", 2);
    else
        line.AppendBytes(tail.GetData(), tailLength);
    if (line.GetLength() == 0 || line.GetData()[line.GetLength() - 1] != '|')
        line.AppendChar('|');
    widths[static_cast<size_t>(n)] = kWidthUnknown;
}

bool DynamicLines::Fits(int64_t length)
{
    if (length <= kMaxLineLength)
        return true;
    if (!warnedTooLong_) {
        warnedTooLong_ = true;
        Log(kLogWarning, "a text of %d bytes is longer than a line holds (%d): the line keeps its text",
            static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)), kMaxLineLength);
    }
    return false;
}
