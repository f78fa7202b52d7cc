/*
 * Keeps text lines in a map under their numbers, each stored with a closing '|'. SetLine adds that
 * mark where it is missing and GetLine drops just one, so "a||" reads back as "a|".
 */
#include "scene/text_table.h"

void CTextTable::GetLine(int32_t line, CString8& text) const
{
    const auto found = lines_.find(line);
    if (found == lines_.end()) {
        text = "";
        return;
    }
    const CString8& stored = found->second;
    const int32_t length = stored.GetLength();
    const bool ended = length > 0 && stored.At(length - 1) == '|';
    text = ended ? stored.Substring(0, length - 1) : stored;
    if (text.IsNull())
        text = "";
}

int32_t CTextTable::SetLine(int32_t line, const CString8& text)
{
    CString8 stored(text.IsNull() ? "" : text.CStr());
    const int32_t length = stored.GetLength();
    if (length == 0 || stored.At(length - 1) != '|')
        stored.Append("|");
    lines_[line] = stored;
    return 0;
}
