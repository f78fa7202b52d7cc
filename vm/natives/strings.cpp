// String natives: a String object names a dynamic text line through its field 14; every native
// reads and rewrites that line. Lines keep a final '|' as their terminator, so a text that would
// end in a bar is stored with one more.
#include <algorithm>

#include "core/string8.h"
#include "scene/scene_context.h"
#include "vm/natives/data_support.h"

namespace {

using namespace vmdata;

// Works on the text lines behind the script's String objects. StringLineOf turns an object into a
// line number, and 0 or less means it has no line: changes are then skipped, and queries push 0 or
// -1. CreateOrFreeString has to give a String its line before the others can act on it. Edits
// usually take a copy of the text, change it and store it back through the machine, which keeps
// the terminator handling in one place; CopyString and StringLength read the stored lines
// directly.
bool CreateOrFreeString(CVMThread& t)
{
    const auto [string, create] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    if (create != 0) {
        vm.SetWellKnownField(string, kFieldStringLine, t.AllocTextLine());
        return false;
    }
    const int32_t line = t.StringLineOf(string);
    if (line > 0)
        t.FreeTextLine(line);
    return false;
}

// The stored text includes its terminator, so "abc|" has length 4 and answers 3.
bool StringLength(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    // A line never written has no terminator yet: -1.
    t.Push(line > 0 ? Lines(t).texts[static_cast<size_t>(line)].GetLength() - 1 : -1);
    return false;
}

// The line is negated so that the text table takes it for a dynamic line and not a line of the
// text file.
bool StringWidth(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    t.Push(line > 0 ? Scene(t).textTable.LineWidth(-line) : 0);
    return false;
}

bool StringHeight(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    t.Push(line > 0 ? Scene(t).textTable.LineHeight(-line) : 0);
    return false;
}

// A String without a line gives 0, which the script cannot tell from the text "0".
bool StringToInt(CVMThread& t)
{
    const auto [string] = PopArguments<1>(t);
    const int32_t line = t.StringLineOf(string);
    t.Push(line > 0 ? t.Machine().GetTextLine(line).ToInt(10) : 0);
    return false;
}

bool SetStringFromInt(CVMThread& t)
{
    const auto [string, value] = PopArguments<2>(t);
    if (const int32_t line = t.StringLineOf(string); line > 0)
        t.Machine().SetTextLine(line, CString8::Formatted("%d", value));
    return false;
}

// The offset points into the string pool. The line is given that text, and later edits change the
// line, not the pool.
bool SetStringFromConstant(CVMThread& t)
{
    const auto [string, offset] = PopArguments<2>(t);
    if (const int32_t line = t.StringLineOf(string); line > 0)
        t.Machine().SetTextLine(line, t.PoolStringArgument(offset));
    return false;
}

bool SetStringFromBytes(CVMThread& t)
{
    const auto [string, array] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(string);
    // An array without a valid length leaves the text alone, while one of length 0 passes the test
    // and is converted like any other.
    if (line > 0 && ByteArrayLength(t.Machine(), array) >= 0)
        t.Machine().SetTextLine(line, t.ByteArrayToString(array));
    return false;
}

bool CopyString(CVMThread& t)
{
    const auto [destination, source] = PopArguments<2>(t);
    const int32_t to = t.StringLineOf(destination);
    const int32_t from = t.StringLineOf(source);
    if (to <= 0 || from <= 0)
        return false;
    DynamicLines& lines = Lines(t);
    // The stored text is copied whole, terminator included, so it needs none of the handling that
    // SetTextLine gives a plain text.
    lines.texts[static_cast<size_t>(to)] = lines.texts[static_cast<size_t>(from)];
    // Writing past SetTextLine means the width kept for the old text must be dropped by hand, or
    // the line would go on being measured as its former text.
    lines.widths[static_cast<size_t>(to)] = kWidthUnknown;
    return false;
}

bool AppendString(CVMThread& t)
{
    const auto [a, b] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(a);
    const int32_t other = t.StringLineOf(b);
    if (line <= 0 || other <= 0)
        return false;
    t.Machine().AppendTextLine(line, other);
    return false;
}

bool AppendChar(CVMThread& t)
{
    const auto [string, code] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(string);
    if (line <= 0)
        return false;
    CClassVM& vm = t.Machine();
    CString8 text = vm.GetTextLine(line);
    // The last bar of a line is its terminator, so a single one added at the end would be taken
    // for that and lost from the text.
    if (code == '|')
        text.Append("||");
    else
        text.AppendChar(static_cast<char>(code & 0xFF));
    vm.SetTextLine(line, text);
    return false;
}

// Pushes the byte as a signed value, so 0xE9 comes out as -23. An index below 0 or at the length
// and beyond gives 0, as does a String without a line.
bool CharAt(CVMThread& t)
{
    const auto [string, index] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(string);
    int32_t ch = 0;
    if (line > 0) {
        const CString8 text = t.Machine().GetTextLine(line);
        if (index >= 0 && index < text.GetLength())
            ch = static_cast<int8_t>(text.GetData()[index]);
    }
    t.Push(ch);
    return false;
}

// A missing line on either side gives 0, the same answer as equal texts.
bool CompareStrings(CVMThread& t)
{
    const auto [a, b] = PopArguments<2>(t);
    const int32_t first = t.StringLineOf(a);
    const int32_t second = t.StringLineOf(b);
    int32_t order = 0;
    if (first > 0 && second > 0) {
        CClassVM& vm = t.Machine();
        // Both texts may be temporaries that last only for this expression, so their CStr pointers
        // must not be stored and used later.
        order = StrCompare(vm.GetTextLine(first).CStr(), vm.GetTextLine(second).CStr());
    }
    t.Push(order);
    return false;
}

bool InsertString(CVMThread& t)
{
    const auto [a, b, index] = PopArguments<3>(t);
    const int32_t line = t.StringLineOf(a);
    const int32_t other = t.StringLineOf(b);
    if (line <= 0 || other <= 0)
        return false;
    CClassVM& vm = t.Machine();
    CString8 text = vm.GetTextLine(line);
    // A copy of its own, so a String can be inserted into itself.
    const CString8 inserted = vm.GetTextLine(other);
    // Positions outside the text move to its nearest end: in "abc", -5 inserts at 0 and 99 at 3.
    text.Insert(std::clamp(index, 0, text.GetLength()), inserted);
    vm.SetTextLine(line, text);
    return false;
}

// Pushes -1 when either String has no line; start is handed on as given.
bool IndexOfString(CVMThread& t)
{
    const auto [a, b, start] = PopArguments<3>(t);
    const int32_t line = t.StringLineOf(a);
    const int32_t searched = t.StringLineOf(b);
    t.Push(line > 0 && searched > 0 ? t.Machine().IndexOfTextLine(line, searched, start) : -1);
    return false;
}

// The range goes on unchanged to DeleteFromTextLine, while Substring adjusts its own first.
bool DeleteChars(CVMThread& t)
{
    const auto [string, start, end] = PopArguments<3>(t);
    if (const int32_t line = t.StringLineOf(string); line > 0)
        t.Machine().DeleteFromTextLine(line, start, end);
    return false;
}

// Cuts the String down in place; no new String is made. From -2 to 3 keeps the first 3 characters,
// from = 0 and count = 3.
bool Substring(CVMThread& t)
{
    const auto [string, start, end] = PopArguments<3>(t);
    const int32_t line = t.StringLineOf(string);
    if (line <= 0)
        return false;
    // A negative start counts as 0, also for the count; end <= start keeps nothing.
    const int32_t from = std::max(start, 0);
    const int64_t count = end <= start ? 0 : int64_t{end} - from;
    // The lower clamp is for an end that is still negative: -10 to -5 passes the order test but
    // gives a count of -5, which becomes 0.
    t.Machine().SubTextLine(line, from, static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX)));
    return false;
}

// All three Strings need a line, so replacing with nothing takes a String whose text is empty, not
// one without a line. The work is done on a copy, and the line is written only when Replace
// succeeds.
bool ReplaceString(CVMThread& t)
{
    const auto [a, find, replacement] = PopArguments<3>(t);
    const int32_t line = t.StringLineOf(a);
    const int32_t pattern = t.StringLineOf(find);
    const int32_t with = t.StringLineOf(replacement);
    if (line <= 0 || pattern <= 0 || with <= 0)
        return false;
    CClassVM& vm = t.Machine();
    CString8 text = vm.GetTextLine(line);
    // A result past the line cap is never built: the line keeps its text.
    if (text.Replace(vm.GetTextLine(pattern).CStr(), vm.GetTextLine(with).CStr(), DynamicLines::kMaxLineLength + 1))
        vm.SetTextLine(line, text);
    return false;
}

}  // namespace

CORVELLO_NATIVE(createOrFreeString, CreateOrFreeString)
CORVELLO_NATIVE(stringLength, StringLength)
CORVELLO_NATIVE(stringWidth, StringWidth)
CORVELLO_NATIVE(stringHeight, StringHeight)
CORVELLO_NATIVE(stringToInt, StringToInt)
CORVELLO_NATIVE(setStringFromInt, SetStringFromInt)
CORVELLO_NATIVE(setStringFromConstant, SetStringFromConstant)
CORVELLO_NATIVE(setStringFromBytes, SetStringFromBytes)
CORVELLO_NATIVE(copyString, CopyString)
CORVELLO_NATIVE(appendString, AppendString)
CORVELLO_NATIVE(appendChar, AppendChar)
CORVELLO_NATIVE(charAt, CharAt)
CORVELLO_NATIVE(compareStrings, CompareStrings)
CORVELLO_NATIVE(insertString, InsertString)
CORVELLO_NATIVE(indexOfString, IndexOfString)
CORVELLO_NATIVE(deleteChars, DeleteChars)
CORVELLO_NATIVE(substring, Substring)
CORVELLO_NATIVE(replaceString, ReplaceString)
