// System commands: escape 0xC2, the "ini" file, the splash and preview screens, file tests,
// halting, the clock and calendar, simulated keys, the stylus, the viewport table, the text
// indent, named record stores and the minimum priority.

#include <cstdint>
#include <cstdlib>

#include "core/blob_store.h"
#include "core/calendar.h"
#include "core/engine_file.h"
#include "core/engine_settings.h"
#include "core/int_math.h"
#include "core/log.h"
#include "core/record_store.h"
#include "scene/engine_services.h"
#include "scene/level.h"
#include "scene/package_mistakes.h"
#include "scene/package_name.h"
#include "scene/preview_screen.h"
#include "scene/scene_context.h"
#include "scene/splash_screen.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/commands/tiles.h"
#include "script/record_area.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// A viewport table larger than this is refused: a count from a variable must not size an
// allocation of gigabytes.
constexpr int32_t kMaxViewports = 1024;

// Days from 1 January 1970 to a Gregorian date, negative before it. Years are grouped into eras of
// 400 years, which have 146097 days each. For 1 January 1970 the era part is 584388 and the day
// within the era 135080; together they make 719468, and the result is 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // January and February count as the end of the year before, which puts the leap day last,
    // where it cannot shift the other months.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are lowered first: year -1 must fall in
    // era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days before a month when counting from March: April gives 155 / 5 = 31 and May 308 / 5 = 61.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    int64_t year;
    int32_t month;  // 1..12
    int32_t day;
};

// The inverse of DaysFromCivil, with the same eras and the same year starting in March. The two
// must be changed together.
CivilDate CivilFromDays(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: 146096 gives 145999 / 365 = 399, where a result of 400 would lie outside the era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int32_t d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March, so 0 to 9 are March to December and 10 and 11 are January and
    // February. The year returned below is one higher for those two.
    const int32_t m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Seconds since 1970 UTC of midnight of a date given as years from 1900, months from 0 and a
// day of the month, out-of-range months and days carried into the larger fields; kTimeInvalid
// before 1970 and kTimeOverflow beyond 32 bits, as the local conversion answers. In UTC a
// whole number of days apart gives whole days, whatever the time zone's changes.
int64_t UtcDateSeconds(int32_t years1900, int32_t month0, int32_t day)
{
    // FloorDiv carries negative months correctly: month -1 is December of the year before, and
    // month 14 is March of the next.
    const int64_t year = int64_t{years1900} + 1900 + FloorDiv(month0, 12);
    const int64_t month = month0 - FloorDiv(month0, 12) * 12;
    // The day is added to the first of the month, so day 0 is the last day of the month before and
    // 30 February runs on into March.
    const int64_t days = DaysFromCivil(year, month + 1, 1) + int64_t{day} - 1;
    if (CivilFromDays(days).year < 1970)
        return kTimeInvalid;
    const int64_t seconds = days * 86400;
    if (seconds < 0 || seconds > INT32_MAX)
        return kTimeOverflow;
    return seconds;
}

struct UtcNow {
    CivilDate date;
    int32_t hour, minute, second, weekday;
};

UtcNow CurrentUtc()
{
    // The clock is read once and every field is derived from that value, so a second or a midnight
    // passing in between cannot mix two moments.
    const int64_t t = GetTimeNow(nullptr);
    // Rounding down keeps the rest within 0 to 86399, even for a clock set before 1970.
    const int64_t days = FloorDiv(t, 86400);
    const int64_t rest = t - days * 86400;
    UtcNow now{};
    now.date = CivilFromDays(days);
    now.hour = static_cast<int32_t>(rest / 3600);
    now.minute = static_cast<int32_t>(rest / 60 % 60);
    now.second = static_cast<int32_t>(rest % 60);
    // 1 January 1970 was a Thursday.
    now.weekday = static_cast<int32_t>(((days % 7) + 11) % 7);
    return now;
}

// The line must be exactly "t". A missing file or line reads as an empty string and therefore
// counts as off.
bool IniFlag(CScriptObject& o, int32_t n)
{
    return ReadScriptIniLine(o, n).Compare("t") == 0;
}

CString8 LineText(CScriptObject& o, int32_t t)
{
    CString8 text;
    o.scene.textTable.GetLine(static_cast<int32_t>(static_cast<uint32_t>(t) - 2u), text);
    return text.IsNull() ? CString8("") : text;
}

int32_t LineOf(int32_t t)
{
    // Subtracting as unsigned lets extreme script values wrap instead of overflowing a signed
    // integer.
    return static_cast<int32_t>(static_cast<uint32_t>(t) - 2u);
}

// A package file or a named blob. Names from scripts reach the files only through the file
// layer and the blob store, whose paths are confined to the package and data folders.
bool NamedFileExists(CScriptObject& o, const CString8& name)
{
    EngineServices& services = o.scene.services;
    if (!IsPackageRelativeName(name))
        return false;
    return BlobStoreExists(name) ||
           CEngineFile::Exists(services.GetPackageFiles(), services.MakePath("%s", name.CStr()));
}

// Both event tables are marked with 1; the direction lies only in value, which goes to the held
// state. A key outside the event table is ignored altogether, and held has its own test because
// its length may differ.
void SetKey(CBuffer<u8>& table, CBuffer<u8>& held, int32_t k, u8 value)
{
    if (k < 0 || k >= table.GetLength())
        return;
    table[k] = 1;
    if (k < held.GetLength())
        held[k] = value;
}

// Fills x and y only when pointer n exists. On false they keep the caller's values, so the result
// has to be checked before they are used.
bool PointerPoint(const InputState& input, int32_t n, int32_t& x, int32_t& y)
{
    if (n < 0 || n >= input.pointerCount || n >= input.pointerX.GetLength() || n >= input.pointerY.GetLength())
        return false;
    x = input.pointerX.GetData()[n];
    y = input.pointerY.GetData()[n];
    return true;
}

// Keeps the low 32 bits, so a difference just above the range wraps around: 2147483648 becomes
// -2147483648.
int32_t Wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// A store is named without its file's ".rs": "scores.rs" is the store whose file is
// "scores.rs.rs", which the author hardly meant.
void CheckStoreName(CScriptObject& o, const CString8& name, const char* command)
{
    const CString8 store = StoreOfFileName(name);
    if (store.IsEmpty())
        return;
    TellMistakeOnConsole(o.scene, PackageMistake::kStoreNameWithExtension,
                "%s: \"%s\" names the store whose file is \"%s.rs\", not the store \"%s\" (a store is named "
                "without its file's \".rs\")",
                command, name, name, store);
}

// The record area under a store name that the script gives (or a text line holds); the name
// reaches the files only through the record store's confined paths.
ScriptStep NamedStore(CScriptObject& o, bool save, bool fromLine)
{
    CString8 name;
    if (fromLine)
        name = LineText(o, o.ReadOperand8());
    else
        o.ReadStringOperand(name);
    // Only gives a warning; the command goes on with the name as written.
    CheckStoreName(o, name, save ? (fromLine ? "rms_save_text" : "rms_save_named")
                                 : (fromLine ? "rms_load_text" : "rms_load_named"));
    // An empty name is the package's own store; any other must stay inside the data folder.
    const bool ok = (name.IsEmpty() || IsPackageRelativeName(name)) &&
                    (save ? rmsStoreData(o, name) : LoadRmsStrings(o, name));
    // A name that fails the path test never reaches the save or load, because the condition stops
    // there, and F becomes 0 just as for a failed save or load.
    o.accumulator = ok ? 1 : 0;
    return ScriptStep::kNext;
}

}  // namespace

// Operands are two dates as year from 1900, month from 0 and day: 124, 0, 31 and 124, 1, 1 give F
// = 1. The order of the dates does not matter. F is 0 for equal dates and also when either date
// cannot be converted, so a script cannot tell these apart.
ScriptStep CmdDateDiffDays(CScriptObject& o)
{
    int32_t v[6];
    for (int32_t& x : v)
        x = o.ReadOperand8();
    const int64_t t1 = UtcDateSeconds(v[0], v[1], v[2]);
    const int64_t t2 = UtcDateSeconds(v[3], v[4], v[5]);
    if (t1 == kTimeInvalid || t1 == kTimeOverflow || t2 == kTimeInvalid || t2 == kTimeOverflow) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    o.accumulator = static_cast<int32_t>(TimeDiffAbs(t1, t2)) / 86400;
    return ScriptStep::kNext;
}

ScriptStep CmdViewportCountSet(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    if (n < 1 || n > kMaxViewports)
        return ScriptStep::kNext;
    RenderState& render = o.scene.render;
    // Every entry is reset to the whole area, including those set earlier by CmdViewportSet, so
    // the count has to be set first. A refused count leaves the table unchanged.
    render.frameRects.assign(static_cast<size_t>(n), FrameRect{0, 0, render.areaWidth, render.areaHeight});
    return ScriptStep::kNext;
}

ScriptStep CmdViewportSet(CScriptObject& o)
{
    const int32_t i = o.ReadOperand8();
    const int32_t x = o.ReadOperand8();
    const int32_t y = o.ReadOperand8();
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    std::vector<FrameRect>& rects = o.scene.render.frameRects;
    // The index must lie inside the table as CmdViewportCountSet sized it; this command does not
    // make it grow.
    if (i < 0 || static_cast<size_t>(i) >= rects.size())
        return ScriptStep::kNext;
    rects[static_cast<size_t>(i)] = FrameRect{x, y, w, h};
    if (i == 0)
        o.scene.input.pointerInLevel = -1;
    return ScriptStep::kNext;
}

ScriptStep CmdPointerPointToGrid(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    const int32_t vx = o.ReadRawU8();
    const int32_t vy = o.ReadRawU8();
    int32_t px = 0;
    int32_t py = 0;
    // Without such a pointer the two variables keep their old values.
    if (PointerPoint(o.scene.input, n, px, py))
        StylusToGrid(o, px, py, vx, vy);
    return ScriptStep::kNext;
}

ScriptStep CmdPointerToView(CScriptObject& o)
{
    const int32_t vx = o.ReadRawU8();
    const int32_t vy = o.ReadRawU8();
    int32_t px = 0;
    int32_t py = 0;
    if (!PointerPoint(o.scene.input, 0, px, py))
        return ScriptStep::kNext;
    // Makes pointer 0 relative to the corner of fullRect. The difference is formed in 64 bits and
    // then wrapped, so it cannot overflow.
    setVar(o, vx, Wrap32(int64_t{px} - o.scene.render.fullRect.x));
    setVar(o, vy, Wrap32(int64_t{py} - o.scene.render.fullRect.y));
    return ScriptStep::kNext;
}

ScriptStep CmdTextSizeGet(CScriptObject& o)
{
    const int32_t line = LineOf(o.ReadOperand8());
    const int32_t vw = o.ReadRawU8();
    const int32_t vh = o.ReadRawU8();
    setVar(o, vw, o.scene.textTable.LineWidth(line));
    setVar(o, vh, o.scene.textTable.LineHeight(line));
    return ScriptStep::kNext;
}

CString8 ReadScriptIniLine(CScriptObject& o, int32_t n)
{
    EngineServices& services = o.scene.services;
    CEngineFile file;
    if (!file.Open(services.GetPackageFiles(), services.MakePath("ini"), CEngineFile::kRead, false)) {
        Log(kLogError, "ini file not found");
        o.accumulator = 0;
        return CString8("");
    }
    CString8 line;
    for (int32_t i = 0; i <= n; ++i) {
        // Cleared on every turn, so that text from the line before cannot be mistaken for this
        // one.
        line = "";
        // Reading stops only when there is neither a positive result nor any text. A line with
        // text is kept whatever ReadLine returned.
        if (file.ReadLine(line, 1) <= 0 && line.IsEmpty())
            return CString8("");
    }
    return line.IsNull() ? CString8("") : line;
}

ScriptStep CmdIniCachedNumber(CScriptObject& o)
{
    ScriptState& script = o.script;
    if (script.iniNumber == -1) {
        const CString8 line = ReadScriptIniLine(o, 9);
        script.iniNumber = line.IsEmpty() ? 0 : line.ToInt(10);
    }
    o.accumulator = script.iniNumber;
    return ScriptStep::kNext;
}

ScriptStep CmdIniFlag(CScriptObject& o, int32_t line)
{
    o.accumulator = IniFlag(o, line) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdIniGetLine(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    const int32_t line = LineOf(o.ReadOperand8());
    const CString8 text = n >= 0 ? ReadScriptIniLine(o, n) : CString8("");
    // F is set after the read, which may itself have changed it. A missing line gives length 0 and
    // still overwrites the text line with an empty string.
    o.accumulator = text.GetLength();
    o.scene.textTable.SetLine(line, text);
    return ScriptStep::kNext;
}

ScriptStep CmdSplashShow(CScriptObject& o)
{
    CString8 name;
    o.ReadStringOperand(name);
    const int32_t ms = o.ReadOperand8();
    ShowSplashFile(o.scene, name, ms);
    return ScriptStep::kNext;
}

ScriptStep CmdPreviewShow(CScriptObject& o)
{
    SceneContext& scene = o.scene;
    const int32_t font = o.ReadOperand8();
    const int32_t line = LineOf(o.ReadOperand8());
    if (RunPreviewScreen(scene, font, line))
        return ScriptStep::kNext;
    scene.services.GetDeviceHost()->OpenUrlFormatted(ReadScriptIniLine(o, 12));
    return ScriptStep::kEndSlice;
}

ScriptStep CmdFileExists(CScriptObject& o)
{
    CString8 name;
    o.ReadStringOperand(name);
    o.accumulator = NamedFileExists(o, name) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdIniTickLimit(CScriptObject& o)
{
    const int32_t n = ReadScriptIniLine(o, 1).ToInt(10);
    o.accumulator = n <= 0 || static_cast<int32_t>(o.scene.services.GetTickCount()) < n ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdLevelHalt(CScriptObject& o)
{
    SceneContext& scene = o.scene;
    // This only logs a warning; the halt is requested all the same.
    if (const EngineSettings* settings = scene.services.GetSettings();
        settings != nullptr && CLevel::FillBlackWhenHalted(*settings))
        Log(kLogWarning,
            "The background is filled black when halted when using system font or not having offscreen or RLE.");
    // Nothing stops inside this call: the request is left in the level flags with the object that
    // made it, and the slice ends. CmdLevelResume leaves its own request and clears the object to
    // -1.
    scene.levelFlags.haltRequest = true;
    scene.levelFlags.haltingObject = o.ownIndex;
    return ScriptStep::kEndSlice;
}

ScriptStep CmdLevelResume(CScriptObject& o)
{
    SceneContext& scene = o.scene;
    scene.levelFlags.resumeRequest = true;
    scene.levelFlags.haltingObject = -1;
    return ScriptStep::kEndSlice;
}

// The store's name from a string, or with fromLine nonzero from a text line.
ScriptStep CmdRmsSaveNamed(CScriptObject& o, int32_t fromLine)
{
    return NamedStore(o, true, fromLine != 0);
}

ScriptStep CmdRmsLoadNamed(CScriptObject& o, int32_t fromLine)
{
    return NamedStore(o, false, fromLine != 0);
}

ScriptStep CmdFileExistsText(CScriptObject& o)
{
    o.accumulator = NamedFileExists(o, LineText(o, o.ReadOperand8())) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdKeyPressSimulate(CScriptObject& o)
{
    InputState& input = o.scene.input;
    SetKey(input.keyPressed, input.keyHeld, o.ReadOperand8(), 1);
    return ScriptStep::kNext;
}

ScriptStep CmdKeyReleaseSimulate(CScriptObject& o)
{
    InputState& input = o.scene.input;
    SetKey(input.keyReleased, input.keyHeld, o.ReadOperand8(), 0);
    return ScriptStep::kNext;
}

ScriptStep CmdPointerCountGet(CScriptObject& o)
{
    o.accumulator = o.scene.input.pointerCount;
    return ScriptStep::kNext;
}

// The three variable numbers must still be read, or the script would continue in the middle of its
// operands.
ScriptStep CmdReservedValuesGet(CScriptObject& o)
{
    for (int k = 0; k < 3; ++k)
        setVar(o, o.ReadRawU8(), 0);
    return ScriptStep::kNext;
}

// The time is UTC, not local time, with hours from 0 to 23.
ScriptStep CmdTimeGet(CScriptObject& o)
{
    const int32_t vh = o.ReadRawU8();
    const int32_t vm = o.ReadRawU8();
    const int32_t vs = o.ReadRawU8();
    const UtcNow now = CurrentUtc();
    setVar(o, vh, now.hour);
    setVar(o, vm, now.minute);
    setVar(o, vs, now.second);
    return ScriptStep::kNext;
}

// Gives the full year and a month from 1 to 12, in UTC. CmdDateDiffDays expects years from 1900
// and months from 0, so a script must subtract 1900 and 1 before passing these on.
ScriptStep CmdDateGet(CScriptObject& o)
{
    const int32_t vy = o.ReadRawU8();
    const int32_t vmo = o.ReadRawU8();
    const int32_t vd = o.ReadRawU8();
    const UtcNow now = CurrentUtc();
    setVar(o, vy, static_cast<int32_t>(now.date.year));
    setVar(o, vmo, now.date.month);
    setVar(o, vd, now.date.day);
    return ScriptStep::kNext;
}

ScriptStep CmdWeekdayGet(CScriptObject& o)
{
    // The operands are read only to move past them; the answer is for today in UTC, with Sunday as
    // 0 and Thursday as 4.
    for (int k = 0; k < 3; ++k)
        (void)o.ReadOperand8();
    o.accumulator = CurrentUtc().weekday;
    return ScriptStep::kNext;
}

// Takes the full year and a month from 1 to 12. For February, 1900 gives 28 while 2000 and 2024
// give 29. A month outside the range is not refused and gives 31.
ScriptStep CmdDaysInMonth(CScriptObject& o)
{
    const int32_t year = o.ReadOperand8();
    const int32_t month = o.ReadOperand8();
    if (month == 4 || month == 6 || month == 9 || month == 11)
        o.accumulator = 30;
    else if (month != 2)
        o.accumulator = 31;
    else
        o.accumulator = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    return ScriptStep::kNext;
}

ScriptStep CmdHaltRunSet(CScriptObject& o)
{
    const int32_t f = o.ReadOperand8();
    o.haltRun = f;
    // A nonzero value also sets the activity margin to -1. Setting 0 later does not bring the
    // earlier margin back.
    if (f != 0)
        o.activityMargin = -1;
    return ScriptStep::kNext;
}

ScriptStep CmdTextIndentGrid(CScriptObject& o)
{
    SceneContext& scene = o.scene;
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    // GridToPixelX and GridToPixelY return values with seven fraction bits, which the shift drops:
    // 1280 becomes 10. CmdTextIndentSet stores its operands directly, with no conversion.
    scene.text.textIndentWidth = GridToPixelX(o, w) >> 7;
    scene.text.textIndentHeight = GridToPixelY(o, h) >> 7;
    return ScriptStep::kNext;
}

ScriptStep CmdTextIndentSet(CScriptObject& o)
{
    SceneContext& scene = o.scene;
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    scene.text.textIndentWidth = w;
    scene.text.textIndentHeight = h;
    return ScriptStep::kNext;
}

ScriptStep CmdMinPrioritySet(CScriptObject& o)
{
    // Moved into the upper 16 bits, the same scale as the key that CmdDecoSprite builds: 3 becomes
    // 196608.
    o.script.minPriority = static_cast<int32_t>(static_cast<uint32_t>(o.ReadOperand8()) << 16);
    return ScriptStep::kNext;
}
