// Machine strings: pool constants and the text table's dynamic lines.
#include <algorithm>
#include <functional>

#include "scene/scene_context.h"
#include "vm/class_vm.h"

// A constant is one length byte followed by its characters, so it has at most 255. A bad offset,
// or a length that runs past the pool, gives an empty string.
CString8 CClassVM::GetPoolString(int32_t offset) const
{
    if (offset < 0 || static_cast<size_t>(offset) >= pool_.size())
        return CString8("");
    const size_t length = pool_[static_cast<size_t>(offset)];
    const size_t from = static_cast<size_t>(offset) + 1;
    // Compared with what remains after the length byte. The offset was checked above, so the
    // subtraction cannot go below zero.
    if (length > pool_.size() - from)
        return CString8("");
    // A lone bar would read as the line terminator alone.
    if (length == 1 && pool_[from] == '|')
        return CString8("||");
    CString8 s;
    s.AssignBytes(pool_.data() + from, static_cast<int32_t>(length));
    return s;
}

CString8 CClassVM::GetTextLine(int32_t n) const
{
    return scene_ ? scene_->text.dynamicLines.GetTextLine(n) : CString8("");
}

int32_t CClassVM::SetTextLine(int32_t n, const CString8& text)
{
    return scene_ ? scene_->text.dynamicLines.SetTextLine(n, text) : -1;
}

void CClassVM::AppendTextLine(int32_t n, int32_t from)
{
    if (scene_)
        scene_->text.dynamicLines.AppendTextLine(n, from);
}

// The result counts from the beginning of the line, not from start: "an" in "banana" from 2 is
// found at 3. A negative start counts as 0.
int32_t CClassVM::IndexOfTextLine(int32_t line, int32_t searched, int32_t start) const
{
    const CString8 text = GetTextLine(line);
    const CString8 needle = GetTextLine(searched);
    // In 64 bits, so that a huge start plus the needle's length cannot overflow.
    const int64_t length = text.GetLength();
    const int64_t from = std::max(start, 0);
    if (from + needle.GetLength() > length)
        return -1;
    // Linear in the text's length: lines are up to a megabyte long.
    const char* first = text.GetData() + from;
    const char* last = text.GetData() + length;
    const char* found = std::search(first, last, std::boyer_moore_searcher(needle.GetData(),
                                                                           needle.GetData() + needle.GetLength()));
    // An empty needle is found at the start position, even at the very end of the text, where
    // found equals last. That is why the needle's length is tested too.
    return found == last && needle.GetLength() > 0 ? -1 : static_cast<int32_t>(found - text.GetData());
}

// Removes the characters from start up to but not including end: 1 to 3 of "abcdef" leaves "adef".
void CClassVM::DeleteFromTextLine(int32_t line, int32_t start, int32_t end)
{
    if (!scene_ || !scene_->text.dynamicLines.Names(line))
        return;
    const CString8 text = GetTextLine(line);
    const int32_t length = text.GetLength();
    start = std::max(start, 0);
    if (start >= length)
        return;
    // An end before start becomes start and removes nothing. The clamp needs start to be no more
    // than length, which the return above ensures.
    end = std::clamp(end, start, length);
    CString8 kept;
    kept.AssignBytes(text.GetData(), start);
    kept.AppendBytes(text.GetData() + end, length - end);
    SetTextLine(line, kept);
}

// Keeps just the wanted part of the line: start 2 and count 100 on "abcdef" leave "cdef". A count
// of 0 or less, or a start past the end, empties the line.
void CClassVM::SubTextLine(int32_t line, int32_t start, int32_t count)
{
    if (!scene_ || !scene_->text.dynamicLines.Names(line))
        return;
    const CString8 text = GetTextLine(line);
    const int32_t length = text.GetLength();
    start = std::max(start, 0);
    CString8 kept("");
    if (count > 0 && start < length)
        kept.AssignBytes(text.GetData() + start, static_cast<int32_t>(std::min<int64_t>(count, length - start)));
    SetTextLine(line, kept);
}

void CClassVM::GrowTextTable(int32_t n)
{
    if (!scene_ || n <= 0)
        return;
    DynamicLines& lines = scene_->text.dynamicLines;
    lines.Resize(lines.Count() + n);
    // The in-use marks must be as many as the texts, since AllocTextLine uses one index for both.
    // New lines start out free.
    lines.inUse.resize(lines.texts.size(), 0);
}
