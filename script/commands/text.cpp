// Text and string commands: text lines as the scripts' string variables, numbers and dates
// written into lines, the whole table saved and loaded, text constants and external variables.

#include <algorithm>
#include <cstring>

#include "core/calendar.h"
#include "core/engine_file.h"
#include "core/log.h"
#include "host/locale.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "scene/text/text_constants.h"
#include "scene/text/text_table.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// The external variable commands test an index against this limit and against the table's real
// length, so a shorter table still bounds the access.
constexpr int32_t kExternalVariables = 250;

// The table is returned by reference and belongs to the scene, so what one script writes the
// others read.
CTextTable& Table(CScriptObject& o)
{
    return o.scene.textTable;
}

bool IsTableLine(CScriptObject& o, int32_t line)
{
    return line >= 0 && line < Table(o).GetLineCount();
}

// The object is a temporary built for one call. Whatever Add stores must live in the two slot
// members passed in, since the object itself is gone once the statement ends.
CTextConstants Constants(CScriptObject& o)
{
    return CTextConstants(o.scene.text.textSlots, o.scene.text.textSlots2);
}

// "0%d" below 10, else "%d".
CString8 TwoDigits(int32_t v)
{
    // 5 gives "05" and 12 gives "12". Callers pass calendar and clock parts that are not negative;
    // -3 would also take the first format and print "0-3".
    return CString8::Formatted(v < 10 ? "0%d" : "%d", v);
}

struct CivilDate {
    int64_t year;
    int32_t month;  // 1..12
    int32_t day;    // 1..31
};

// The Gregorian date of a day counted from 1970-01-01.
CivilDate CivilFromDays(int64_t days)
{
    // The count is moved to start at 1 March of year 0. With years beginning in March, the leap
    // day falls at the end of a year and no month start depends on it.
    days += 719468;
    // An era is 400 years, which is 146097 days. Integer division rounds toward zero, so a
    // negative count is lowered first to get the floor: day -1 belongs to era -1, not to era 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // The corrections take out the leap days, so dividing by 365 gives a year of the era from 0 to
    // 399. For 1970-01-01 the day of the era is 135080 and the year is 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Five months from March hold 153 days, and (153 * mp + 2) / 5
    // is the number of days before month mp. Day 306 of the year gives mp 10 and day 1, which is 1
    // January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int32_t day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    const int32_t month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so the civil year is one higher: 369 + 4 *
    // 400 + 1 = 1970.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Days from 1970-01-01 to January 1st of the year.
int64_t DaysToYear(int64_t year)
{
    // Leap days are counted up to the end of the previous year, less the 477 before 1970. For 1973
    // that is 3 * 365 + (478 - 477) = 1096 days, since 1972 had a leap day.
    const int64_t y = year - 1;
    return 365 * (year - 1970) + (y / 4 - y / 100 + y / 400) - (1969 / 4 - 1969 / 100 + 1969 / 400);
}

// Seconds are cut to unsigned 32 bits, so differences taken from this value work modulo 2^32.
uint32_t Now()
{
    return static_cast<uint32_t>(GetTimeNow(nullptr));
}

// Line n (from 0) of the package's "ini"; empty when the file or the line is missing.
CString8 IniLine(CScriptObject& o, int n)
{
    EngineServices& services = o.scene.services;
    CEngineFile file;
    if (!file.Open(services.GetPackageFiles(), services.MakePath("ini"), CEngineFile::kRead, false)) {
        Log(kLogError, "ini file not found");
        return CString8("");
    }
    CString8 line;
    // Each call opens the file again and reads from the top. The line is emptied before every read
    // so that a failed read can't leave the previous line's text behind.
    for (int i = 0; i <= n; ++i) {
        line = "";
        // A result of 0 or less ends the search when no text came with it. Text delivered with
        // such a result still counts as a line, and so does a blank line with a positive result.
        if (file.ReadLine(line, 1) <= 0 && line.IsEmpty())
            return CString8("");
    }
    return line.IsNull() ? CString8("") : line;
}

}  // namespace

// A name with a NUL inside is refused: the path would stop at the NUL and name a different file.
// The name goes through "%s" so that a percent sign in it is not taken as a format.
bool OpenScriptFile(CScriptObject& o, const CString8& name, CEngineFile& file)
{
    const int32_t length = name.GetLength();
    if (length > 0 && std::memchr(name.CStr(), 0, static_cast<size_t>(length)) != nullptr)
        return false;
    EngineServices& services = o.scene.services;
    return file.Open(services.GetPackageFiles(), services.MakePath("%s", name), CEngineFile::kRead, false);
}

// Both operands are read before either is tested. The messages show the id as the script gave it,
// not the converted line number.
ScriptStep CmdStrAppend(CScriptObject& o)
{
    const int32_t a = o.ReadOperand8();
    const int32_t b = o.ReadOperand8();
    const int32_t lineA = TextLine(a);
    const int32_t lineB = TextLine(b);
    if (!IsTableLine(o, lineA))
        return EndProgram(o, "str_append: invalid string id %d of string 1", a);
    if (!IsTableLine(o, lineB))
        return EndProgram(o, "str_append: invalid string id %d of string 2", b);
    // Both texts are fetched before the write, so appending a line to itself doubles it, as far as
    // the line has room.
    CString8 text = LineText(o, lineA);
    const CString8 tail = LineText(o, lineB);
    // A lone '|' would be taken for the line's end: it goes in doubled.
    text.Append(tail == "|" ? "||" : tail.CStr());
    Table(o).SetLine(lineA, text);
    return ScriptStep::kNext;
}

ScriptStep CmdStrClear(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    Table(o).SetLine(line, CString8(""));
    Table(o).InvalidateLine(line);
    return ScriptStep::kNext;
}

// SetLine cuts the copy to the destination's room, so no other line is touched.
ScriptStep CmdStrCopy(CScriptObject& o)
{
    const int32_t dst = TextLine(o.ReadOperand8());
    const int32_t src = TextLine(o.ReadOperand8());
    CString8 text = LineText(o, src);
    // The '|' marks the line's end, so the copy is written with its own end mark.
    text.Append("|");
    Table(o).SetLine(dst, text);
    Table(o).InvalidateLine(dst);
    return ScriptStep::kNext;
}

// A position outside 0 to the length means the end of the text. Inserting 7 at position 2 of
// "score" gives "sc7ore"; at position -1 it gives "score7". The last operand picks the reading of
// the bits: -1 prints as "-1" or as "4294967295".
ScriptStep CmdStrInsertNum(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    int32_t pos = o.ReadOperand8();
    const int32_t value = o.ReadOperand8();
    const int32_t isSigned = o.ReadOperand8();
    const CString8 text = LineText(o, line);
    const int32_t length = text.GetLength();
    if (pos < 0 || pos > length)
        pos = length;
    CString8 result = text.Substring(0, pos);
    result.Append(CString8::Formatted(isSigned != 0 ? "%d" : "%u", value));
    result.Append(text.Substring(pos, length - pos));
    Table(o).SetLine(line, result);
    return ScriptStep::kNext;
}

// An index outside the text gives 0, which a script can use as its sign to stop when it walks
// along a line. CharAt is not called for such an index.
ScriptStep CmdGetTextChar(CScriptObject& o)
{
    const int32_t dest = o.ReadRawU8();
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t i = o.ReadOperand8();
    const int32_t value = i >= 0 && i < Table(o).LineLength(line) ? Table(o).CharAt(line, i) : 0;
    setVar(o, dest, value);
    return ScriptStep::kNext;
}

// Edits the line's slot in place; every write stays inside the slot and leaves room for the '|'.
ScriptStep CmdSetTextChar(CScriptObject& o)
{
    // The character is cut to 8 bits, so 256 counts as 0 and deletes. It is taken back to unsigned
    // below because codes from 0x80 up are negative here and would not match the lead-byte tests.
    const auto ch = static_cast<int8_t>(o.ReadOperand8());
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t pos = o.ReadOperand8();
    CTextTable& table = Table(o);
    if (pos < 0 || !IsTableLine(o, line))
        return ScriptStep::kNext;
    const int32_t start = table.SlotStart(line);
    const int32_t end = table.SlotEnd(line);
    const int32_t length = table.LineLength(line);
    const auto byte = static_cast<uint8_t>(ch);
    // Inside the text there are two cases: a character replaces the one at pos, while 0 deletes it
    // and closes the gap.
    if (pos < length) {
        if (ch != 0) {
            table.SetChar(start + pos, byte);
        } else {
            int32_t p = start + pos;
            // The rest of the slot moves down by one, end mark included, so deleting at 1 turns
            // "abc|" into "ac|". The loop stops one byte early because it reads p + 1, and the
            // freed last byte becomes 0.
            for (; p < end - 1; ++p)
                table.SetChar(p, static_cast<uint8_t>(table.RawCharAt(p + 1)));
            table.SetChar(p, 0);
        }
        table.InvalidateLine(line);
        return ScriptStep::kNext;
    }
    if (ch == 0)
        return ScriptStep::kNext;
    // Beyond the text: blanks up to pos, the character (with the digit of a two-byte code),
    // then '|'; what does not fit before the slot's last byte is cut.
    CString8 text = LineText(o, line);
    // With "ab" and pos 5, three blanks are added before the character, giving "ab   X|". With pos
    // equal to the length no blank is needed.
    while (text.GetLength() < pos)
        text.Append(" ");
    text.AppendChar(static_cast<char>(byte));
    if (byte == 0xAA || byte == 0xA4 || byte == 0xAC)
        text.Append("0");
    // One byte is held back for the '|'. A slot of 8 bytes takes at most 7 characters, with the
    // mark in the last byte.
    const int32_t room = end - start - 1;
    const int32_t n = std::min(text.GetLength(), room);
    // An empty slot makes room -1; leaving here keeps the '|' from being written outside it.
    if (n < 0)
        return ScriptStep::kNext;
    // Bytes before the old length are unchanged, so the copy starts at the old end mark and
    // overwrites it.
    for (int32_t i = length; i < n; ++i)
        table.SetChar(start + i, static_cast<uint8_t>(text.CStr()[i]));
    table.SetChar(start + n, '|');
    if (start + n + 1 < end)
        table.SetChar(start + n + 1, 0);
    table.InvalidateLine(line);
    return ScriptStep::kNext;
}

ScriptStep CmdStrRemove(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    int32_t from = o.ReadOperand8();
    int32_t to = o.ReadOperand8();
    CTextTable& table = Table(o);
    const int32_t last = table.LineLength(line) - 1;
    // The last character is never removed; a negative start counts from the first.
    from = std::clamp(from, 0, std::max(last, 0));
    // On a line of five characters, from -3 and to 9 become 0 and 4. An empty line has last at -1,
    // so to falls below from and nothing is removed. The max above keeps the clamp's bounds in
    // order, which std::clamp requires.
    to = std::min(to, last);
    if (from < to)
        table.RemoveChars(line, from, to);
    table.InvalidateLine(line);
    return ScriptStep::kNext;
}

// This id is read with ReadOperand16, unlike the line ids of the other text commands; the reader
// has to match the way the script encodes the operand.
ScriptStep CmdTextInvalidate(CScriptObject& o)
{
    Table(o).InvalidateLine(TextLine(o.ReadOperand16()));
    return ScriptStep::kNext;
}

ScriptStep CmdSetGameActionText(CScriptObject& o)
{
    Table(o).SetLine(TextLine(o.ReadOperand8()), CString8("game action|"));
    return ScriptStep::kNext;
}

ScriptStep CmdGetTextLen(CScriptObject& o)
{
    const int32_t dest = o.ReadRawU8();
    const int32_t id = o.ReadOperand8();
    const int32_t line = TextLine(id);
    // An invalid id leaves the destination variable as it was, because the return comes before
    // setVar.
    if (line < 0) {
        // The program ends at the next frame; this script goes on until then.
        o.scene.services.FailWith("get_text_len: invalid string id %d of string 1", id);
        return ScriptStep::kNext;
    }
    setVar(o, dest, Table(o).LineLength(line));
    return ScriptStep::kNext;
}

ScriptStep CmdStrCompare(CScriptObject& o)
{
    const int32_t a = TextLine(o.ReadOperand8());
    const int32_t b = TextLine(o.ReadOperand8());
    o.accumulator = Table(o).CompareLines(a, b);
    return ScriptStep::kNext;
}

// Escape 0x8E: conversions between numbers and text lines.
ScriptStep CmdStrFromInt(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t n = o.ReadOperand8();
    Table(o).SetLine(line, CString8::Formatted("%d", n));
    Table(o).InvalidateLine(line);
    return ScriptStep::kNext;
}

// The accumulator tells a real 0 from a failed conversion: "0" gives 0 with 1 in the accumulator,
// "12a" gives 0 with 0. Only digits and '-' pass, so a blank or a '+' fails too. An empty line
// passes, since all_of is true for an empty range.
ScriptStep CmdStrToInt(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t dest = o.ReadRawU8();
    const CString8 text = LineText(o, line);
    const char* chars = text.CStr();
    const bool number = std::all_of(chars, chars + std::strlen(chars),
                                    [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    o.accumulator = number ? 1 : 0;
    setVar(o, dest, number ? text.ToInt(10) : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdImgCacheClear(CScriptObject&)
{
    Log(kLogInfo, "Image cache cleared");
    return ScriptStep::kNext;
}

ScriptStep CmdStrFind(CScriptObject& o)
{
    const CString8 a = LineText(o, TextLine(o.ReadOperand8()));
    const CString8 b = LineText(o, TextLine(o.ReadOperand8()));
    const int32_t start = o.ReadOperand8();
    o.accumulator = a.Find(b.CStr(), start);
    return ScriptStep::kNext;
}

ScriptStep CmdStrFormat(CScriptObject& o)
{
    const int32_t dst = TextLine(o.ReadOperand8());
    const int32_t fmt = TextLine(o.ReadOperand8());
    // A braced list is evaluated from left to right, so the ids are read in script order. Function
    // arguments would not guarantee that order.
    const int32_t ids[3] = {o.ReadOperand8(), o.ReadOperand8(), o.ReadOperand8()};
    const CString8 templ = LineText(o, fmt);
    // The first argument is used in any case. An invalid second id ends the list even when the
    // third is valid.
    const int count = TextLine(ids[1]) < 0 ? 1 : TextLine(ids[2]) < 0 ? 2 : 3;
    CString8 args[3];
    for (int i = 0; i < count; ++i) {
        args[i] = LineText(o, TextLine(ids[i]));
        const int32_t n = args[i].GetLength();
        // The argument's own end mark is dropped: "Ann|" goes in as "Ann". Left in, the '|' would
        // end the resulting line in the middle.
        if (n > 0 && args[i].CStr()[n - 1] == '|')
            args[i] = args[i].Substring(0, n - 1);
        if (args[i].IsNull())
            args[i] = "";
    }
    CString8 result;
    // Each count has its own call, so the template is given exactly the arguments that exist.
    if (count == 1)
        result.FormatPositional(templ.CStr(), args[0].CStr());
    else if (count == 2)
        result.FormatPositional(templ.CStr(), args[0].CStr(), args[1].CStr());
    else
        result.FormatPositional(templ.CStr(), args[0].CStr(), args[1].CStr(), args[2].CStr());
    // The template may have brought its own end mark, so one is added only when the result lacks
    // it. An empty result becomes "|".
    const int32_t n = result.GetLength();
    if (n == 0 || result.CStr()[n - 1] != '|')
        result.Append("|");
    Table(o).SetLine(dst, result);
    Table(o).InvalidateLine(dst);
    return ScriptStep::kNext;
}

// Escape 0x78: the clock and the locale.
ScriptStep CmdTimeMs(CScriptObject& o)
{
    // The script gets ticks counted from the services' time base, not the raw tick count.
    o.accumulator = static_cast<int32_t>(o.scene.services.GetTickCount() - o.scene.services.GetTimeBase());
    return ScriptStep::kNext;
}

// The accumulator receives the seconds since 1 January of the given year; a year before 1970 gives
// 0.
ScriptStep CmdTimeSinceYear(CScriptObject& o)
{
    const int32_t year = o.ReadOperand8();
    if (year < 1970) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    // Both sides are reduced to 32 bits and the difference is read as signed. For 1971 the start
    // is 365 * 86400 = 31536000. A year that begins 100 seconds from now gives -100.
    const uint64_t since = static_cast<uint64_t>(DaysToYear(year) * 86400);
    o.accumulator = static_cast<int32_t>(Now() - static_cast<uint32_t>(since));
    return ScriptStep::kNext;
}

// All six line ids are read before the test for a negative time, so the script continues at the
// next command in both cases. No time-zone offset is added.
ScriptStep CmdTimeToText(CScriptObject& o)
{
    const int32_t secs = o.ReadOperand32();
    int32_t lines[6];
    for (int32_t& line : lines)
        line = TextLine(o.ReadOperand8());
    if (secs < 0)
        return ScriptStep::kNext;
    const CivilDate date = CivilFromDays(secs / 86400);
    // 90061 seconds are day 1 with 3661 seconds left: the lines receive "02", "01", "1970", "01",
    // "01" and "01". When two ids name the same line, the later field stays.
    const int32_t inDay = secs % 86400;
    const CString8 fields[6] = {TwoDigits(date.day),
                                TwoDigits(date.month),
                                CString8::Formatted("%d", static_cast<int32_t>(date.year)),
                                TwoDigits(inDay / 3600),
                                TwoDigits(inDay / 60 % 60),
                                TwoDigits(inDay % 60)};
    for (int i = 0; i < 6; ++i)
        Table(o).SetLine(lines[i], fields[i]);
    return ScriptStep::kNext;
}

ScriptStep CmdLocaleToText(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    Table(o).SetLine(line, CString8(host::SystemLocaleName().c_str()));
    o.accumulator = 0;
    return ScriptStep::kNext;
}

ScriptStep CmdDateToText(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    // Now is unsigned and is widened before the division, so a time above 2^31 does not turn
    // negative.
    const CivilDate date = CivilFromDays(static_cast<int64_t>(Now()) / 86400);
    CString8 text = CString8::Formatted("%d", static_cast<int32_t>(date.year));
    // The parts are joined without separators, and the padding keeps month and day at two digits
    // each: 2 January 1970 is "19700102".
    text.Append(TwoDigits(date.month));
    text.Append(TwoDigits(date.day));
    Table(o).SetLine(line, text);
    return ScriptStep::kNext;
}

// The name must stay the same as in CmdStrLoad, which reads back the table saved here. A failure
// in either ends the program.
ScriptStep CmdStrSave(CScriptObject& o)
{
    if (!Table(o).Save(CString8("text.txt")))
        return EndProgram(o, "str_save failed");
    return ScriptStep::kNext;
}

ScriptStep CmdStrLoad(CScriptObject& o)
{
    if (!Table(o).Load(CString8("text.txt")))
        return EndProgram(o, "str_load failed");
    return ScriptStep::kNext;
}

ScriptStep CmdTextLoadFile(CScriptObject& o)
{
    CString8 name;
    o.ReadStringOperand(name);
    return LoadTextFile(o, name);
}

ScriptStep LoadTextFile(CScriptObject& o, const CString8& given)
{
    // Only the part before a NUL would reach the path: such a name names no file.
    const bool holdsNul = std::memchr(given.CStr(), 0, static_cast<size_t>(given.GetLength())) != nullptr;
    CString8 name(given.CStr());
    name.RemoveChar('|');
    if (name.IsNull())
        name = "";
    // The NUL test comes first, so Load is not tried with a shortened name.
    if (holdsNul || !Table(o).Load(name))
        return EndProgram(o, "Unable to load text file %s", name);
    // The name is recorded after a successful load; a failed one leaves the earlier name in place.
    o.scene.module.names[kModuleTextFileName] = name;
    return ScriptStep::kNext;
}

// The first line read must be "t" and the second must not be "Null" for the text to reach the
// script. Otherwise the accumulator is 0 and the line keeps its text.
ScriptStep CmdGmgGet(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    EngineServices& services = o.scene.services;
    CString8 first;
    CString8 second;
    CEngineFile file;
    if (file.Open(services.GetPackageFiles(), services.MakePath("gmg"), CEngineFile::kRead, false)) {
        file.ReadLine(first, 1);
        file.ReadLine(second, 1);
        file.Close();
    } else {
        // Lines count from 0, so these are the fifth and the thirteenth. The fallback depends on
        // "gmg" failing to open: a "gmg" that opens but is too short does not lead here.
        first = IniLine(o, 4);
        second = IniLine(o, 12);
    }
    if (first == "t" && second != "Null") {
        o.accumulator = 1;
        Table(o).SetLine(line, second.IsNull() ? CString8("") : second);
    } else {
        o.accumulator = 0;
    }
    return ScriptStep::kNext;
}

// Escape 0x27: external variables and text constants.
ScriptStep CmdExtvarGet(CScriptObject& o)
{
    CBuffer<int>& external = o.script.slotTable;
    const int32_t dest = o.ReadRawU8();
    const int32_t i = o.ReadOperand8();
    if (i < 0 || i >= kExternalVariables || i >= external.GetLength())
        return EndProgram(o, "invalid ext var index: %d", i);
    setVar(o, dest, external[i]);
    return ScriptStep::kNext;
}

// The value comes before the index in the script, and both are read before the index is tested.
ScriptStep CmdExtvarSet(CScriptObject& o)
{
    CBuffer<int>& external = o.script.slotTable;
    const int32_t value = o.ReadOperand8();
    const int32_t i = o.ReadOperand8();
    if (i < 0 || i >= kExternalVariables || i >= external.GetLength())
        return EndProgram(o, "invalid ext var index: %d", i);
    external[i] = value;
    return ScriptStep::kNext;
}

ScriptStep CmdConstSet(CScriptObject& o)
{
    CString8 key;
    CString8 value;
    o.ReadStringOperand(key);
    o.ReadStringOperand(value);
    Constants(o).Add(key, value);
    return ScriptStep::kNext;
}

ScriptStep CmdConstSetText(CScriptObject& o)
{
    CString8 key;
    o.ReadStringOperand(key);
    const int32_t line = TextLine(o.ReadOperand8());
    Constants(o).Add(key, LineText(o, line));
    return ScriptStep::kNext;
}

ScriptStep CmdConstGet(CScriptObject& o)
{
    CString8 key;
    o.ReadStringOperand(key);
    const int32_t line = TextLine(o.ReadOperand8());
    CString8 value;
    Constants(o).Lookup(value, key);
    // A value still null after the lookup is written as empty text, so the line's earlier text is
    // replaced either way.
    Table(o).SetLine(line, value.IsNull() ? CString8("") : value);
    return ScriptStep::kNext;
}
