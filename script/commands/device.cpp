// Device and phone commands: random numbers, vibration, key layouts and waits, the display
// turn, the view borders, text messages, the phone book, the text-input dialog, the device
// identity, a keyed digest and inflating data inside the bytecode.

#include <cstdint>
#include <vector>

#include "core/engine_settings.h"
#include "core/log.h"
#include "core/random.h"
#include "core/sha1.h"
#include "net/exclusive_task.h"
#include "net/gunzip.h"
#include "scene/engine_services.h"
#include "scene/level.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// Script commands that take their operands from the running object, act on the device host or on
// scene state, and hand results back in the accumulator, a script variable or a text line. Text
// operands pass through LineOf, since they count from 2, and message or key texts are fetched
// through LineText or PhoneText. Operands are read in the order the script stores them, even those
// a command then ignores, so early exits come after the reads. Returning kNext lets the script run
// on; kEndSlice stops it for this slice, as the key wait and the text dialog need.
DeviceHost& Device(CScriptObject& o)
{
    return *o.scene.services.GetDeviceHost();
}

// Without a generator each draw is 0, so CmdRandomGet stores 0 and CmdRandomChance succeeds for a
// nonzero operand, because 0 % n is 0.
uint32_t NextRandom(CScriptObject& o)
{
    MersenneTwister* random = o.scene.services.GetRandom();
    return random != nullptr ? random->Next() : 0;
}

int32_t LineOf(int32_t t)
{
    return static_cast<int32_t>(static_cast<uint32_t>(t) - 2u);
}

// A null text becomes an empty one, so callers can edit it or pass it on without a null test of
// their own.
CString8 LineText(CScriptObject& o, int32_t t)
{
    CString8 text;
    o.scene.textTable.GetLine(LineOf(t), text);
    return text.IsNull() ? CString8("") : text;
}

// Numbers and message texts for the phone lose their row marks.
CString8 PhoneText(CScriptObject& o, int32_t t)
{
    CString8 text = LineText(o, t);
    text.RemoveChar('|');
    return text;
}

// The view and ring after a change; false ends the slice (the program has been asked to quit).
ScriptStep AfterViewChange(CScriptObject& o)
{
    return ComputeViewportLimits(o.scene) ? ScriptStep::kNext : ScriptStep::kEndSlice;
}

}  // namespace

ScriptStep CmdDisplayTurnSet(CScriptObject& o)
{
    SceneContext& scene = o.scene;
    const EngineSettings* settings = scene.services.GetSettings();
    const int32_t r = o.ReadOperand8();
    if (settings == nullptr || !settings->IsRotationEnabled()) {
        Log(kLogWarning,
            "Turning of the display only works when \"Turn Display\" is set in the sku settings.");
        return ScriptStep::kNext;
    }
    RenderState& render = scene.render;
    const int32_t old = render.rotationDirection;
    // An unchanged direction leaves here, before the key map is reloaded and the view limits are
    // computed again.
    if (r == old)
        return ScriptStep::kNext;
    render.rotationDirection = r;
    DeviceHost& device = Device(o);
    device.LoadKeyMap(static_cast<uint8_t>(device.GetKeyLayout()));
    int a = 0;
    int b = 0;
    settings->GetLayoutValues(a, b);
    // With layout values 240 and 320, direction 0 gives an area of 240 x 320 and a nonzero
    // direction gives 320 x 240.
    render.areaWidth = r != 0 ? b : a;
    render.areaHeight = r != 0 ? a : b;
    // Frame sizes are swapped in place, so this may happen only when the turn crosses between zero
    // and nonzero. Going from 0 to 1 swaps them; going from 1 to 2 must not, or the frames would
    // return to their unturned shape.
    if ((old == 0) != (r == 0)) {
        for (FrameRect& rect : render.frameRects)
            std::swap(rect.width, rect.height);
    }
    return AfterViewChange(o);
}

// Works in two passes. The first suspends the engine, opens the dialog, claims the exclusive task
// and ends the slice; the pass that finds the task resumed wakes the engine and lets the script go
// on. The operands are read in both passes, because the script has to get past them in the second
// one too.
ScriptStep CmdTextInput(CScriptObject& o, int32_t withMode)
{
    const int32_t line = LineOf(o.ReadOperand8());
    const int32_t max = o.ReadOperand16();
    const int32_t mode = withMode != 0 ? o.ReadOperand8() : 0;
    ExclusiveTask& task = o.scene.task;
    DeviceHost& device = Device(o);
    if (task.resumed) {
        device.ResumeEngine();
        // Cleared here so that the next text-input command opens its own dialog instead of taking
        // this branch.
        task.resumed = false;
        return ScriptStep::kNext;
    }
    device.SuspendEngine();
    device.ShowTextInput(line, max, mode);
    SetExclusiveTask(task, 4);
    return ScriptStep::kEndSlice;
}

ScriptStep CmdKeysClear(CScriptObject& o)
{
    ClearInputKeys(o.scene.input, true);
    return ScriptStep::kNext;
}

// The generator hands out 0..65535 a draw, so "the top bit cleared" changes nothing.
ScriptStep CmdRandomGet(CScriptObject& o)
{
    // The raw byte is the number of the variable that receives the result, not a value, so it is
    // not read as an operand.
    const int32_t v = o.ReadRawU8();
    const uint32_t n = static_cast<uint32_t>(o.ReadOperand8());
    const uint32_t r = NextRandom(o) & 0x7FFFFFFFu;
    // A limit of 0 skips the division and stores the draw itself. Otherwise the result is 0 to n -
    // 1: a draw of 50000 with limit 7 gives 6.
    setVar(o, v, static_cast<int32_t>(n != 0 ? r % n : r));
    return ScriptStep::kNext;
}

// Gives 1 on about one draw in n: with n = 4 a draw of 8 gives 1 and a draw of 9 gives 0. An
// operand of 0 gives 0, yet the draw has already been taken, so the random sequence moves on
// regardless.
ScriptStep CmdRandomChance(CScriptObject& o)
{
    const uint32_t r = NextRandom(o);
    const uint32_t n = static_cast<uint32_t>(o.ReadOperand8());
    o.accumulator = n != 0 && r % n == 0 ? 1 : 0;
    return ScriptStep::kNext;
}

// Just the low 8 bits of the operand choose the table, so 257 asks for table 1. A failed load is
// logged and the script continues.
ScriptStep CmdSetKeyMapping(CScriptObject& o)
{
    const int32_t layout = o.ReadOperand8();
    if (!Device(o).LoadKeyMap(static_cast<uint8_t>(layout)))
        Log(kLogWarning, "set_key_mapping: invalid mapping table selected");
    return ScriptStep::kNext;
}

ScriptStep CmdVibrationEnable(CScriptObject& o)
{
    Device(o).SetVibrationEnabled(o.ReadOperand8() != 0);
    return ScriptStep::kNext;
}

// The first operand has no effect but must be read, or the next read would start at the wrong
// place in the script.
ScriptStep CmdVibrate(CScriptObject& o)
{
    (void)o.ReadOperand8();
    Device(o).Vibrate(o.ReadOperand16());
    return ScriptStep::kNext;
}

ScriptStep CmdDisplayTurnGet(CScriptObject& o)
{
    o.accumulator = o.scene.render.rotationDirection;
    return ScriptStep::kNext;
}

// Keeps one offset for a key this command sets: a known key has its offset replaced, and an
// unknown one is appended. Setting key 5 to 100 and then to 200 leaves a single pair with 200.
ScriptStep CmdRemapPairSet(CScriptObject& o)
{
    const int32_t key = o.ReadOperand8();
    const int32_t offset = o.ReadOperand24();
    auto& pairs = o.scene.map.remap.pairs;
    for (auto& pair : pairs) {
        if (pair.first == key) {
            pair.second = offset;
            return ScriptStep::kNext;
        }
    }
    pairs.emplace_back(key, offset);
    return ScriptStep::kNext;
}

ScriptStep CmdViewBordersSet(CScriptObject& o)
{
    const int64_t left = o.ReadOperand8();
    const int64_t top = o.ReadOperand8();
    const int64_t right = o.ReadOperand8();
    const int64_t bottom = o.ReadOperand8();
    // Borders come in 64ths of a cell: 32 with a 16-pixel cell is 32 * 16 * 2 = 1024, and 1024 >>
    // 7 = 8 pixels, half a cell. The product is formed in 64 bits and cut to its low 32 before the
    // signed shift, which rounds negative values down, so -1 gives -1 here.
    const auto toPixels = [](int64_t v, int32_t cell) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v * cell * 2))) >> 7;
    };
    ViewBorders& borders = o.scene.map.borders;
    borders.left = toPixels(left, o.cellWidth);
    borders.right = toPixels(right, o.cellWidth);
    borders.top = toPixels(top, o.cellHeight);
    borders.bottom = toPixels(bottom, o.cellHeight);
    return AfterViewChange(o);
}

// Earlier key input is cleared before the wait is set, and the slice ends so that the script does
// not run past the wait at once.
ScriptStep CmdWaitForKey(CScriptObject& o)
{
    const int32_t mode = o.ReadOperand8();
    ClearInputKeys(o.scene.input, true);
    o.scene.input.keyWait = static_cast<uint32_t>(mode);
    return ScriptStep::kEndSlice;
}

// Reports the layout held in the settings, or 0 without settings, whereas CmdDisplayTurnSet asks
// the device host for its layout.
ScriptStep CmdKeyLayoutGet(CScriptObject& o)
{
    const EngineSettings* settings = o.scene.services.GetSettings();
    o.accumulator = settings != nullptr ? static_cast<int32_t>(settings->GetKeyLayout()) : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdFpsGet(CScriptObject& o)
{
    o.accumulator = Device(o).GetFps();
    return ScriptStep::kNext;
}

namespace {

// The running object's current table when it holds the n bytes at off; null otherwise (no
// table, a freed one, or a region outside it), and then no message moves.
std::vector<uint8_t>* TableRegion(CScriptObject& o, int32_t off, int32_t n)
{
    ScriptState& script = o.script;
    const int32_t t = o.currentTable;
    if (t < 0 || t >= static_cast<int32_t>(script.tables.size()))
        return nullptr;
    std::vector<uint8_t>& table = script.tables[static_cast<size_t>(t)];
    // The sum is taken in 64 bits because a large offset plus a length could overflow 32. Offset 4
    // with 4 bytes fits a table of 8 but not one of 7; zero bytes at the very end are accepted.
    if (table.empty() || off < 0 || n < 0 || int64_t{off} + n > static_cast<int64_t>(table.size()))
        return nullptr;
    return &table;
}

}  // namespace

ScriptStep CmdSmsSend(CScriptObject& o)
{
    // Number and text are fetched in separate statements to fix the operand order; C++ does not
    // promise an order among the arguments of one call.
    const CString8 number = PhoneText(o, o.ReadOperand8());
    const CString8 text = PhoneText(o, o.ReadOperand8());
    o.accumulator = Device(o).SendTextSms(number, text) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdSmsStatusGet(CScriptObject& o)
{
    o.accumulator = Device(o).SmsStatus();
    return ScriptStep::kNext;
}

ScriptStep CmdSmsSendData(CScriptObject& o)
{
    const CString8 number = PhoneText(o, o.ReadOperand8());
    const int32_t off = o.ReadOperand8();
    const int32_t len = o.ReadOperand8();
    std::vector<uint8_t>* table = TableRegion(o, off, len);
    // The null test comes first, so a bad region gives 0 without calling the device. The bytes go
    // out as they stand, with no row marks removed.
    o.accumulator = table != nullptr && Device(o).SendDataSms(number, table->data() + off, len) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdSmsReceive(CScriptObject& o)
{
    const int32_t line = LineOf(o.ReadOperand8());
    CString8 text;
    o.accumulator = Device(o).PopReceivedText(text) ? 1 : 0;
    if (o.accumulator != 0) {
        // The stored line ends with a row mark, which PhoneText strips again if the script sends
        // the line on: "ok" is kept as "ok|".
        text.Append("|");
        o.scene.textTable.SetLine(line, text);
    }
    // Runs on both paths, so the line is invalidated even when no message came and its text is
    // unchanged.
    o.scene.textTable.InvalidateLine(line);
    return ScriptStep::kNext;
}

ScriptStep CmdSmsReceiveData(CScriptObject& o)
{
    const int32_t off = o.ReadOperand8();
    const int32_t max = o.ReadOperand8();
    // The whole of max must fit in the table, however short the waiting message is, because the
    // check comes before the message is taken.
    std::vector<uint8_t>* table = TableRegion(o, off, max);
    o.accumulator = table != nullptr && Device(o).PopReceivedData(table->data() + off, max) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdContactsLoad(CScriptObject& o)
{
    const int32_t maxLength = o.ReadOperand16();
    const int32_t mode = o.ReadOperand8();
    o.accumulator = Device(o).ContactsLoad(maxLength, mode);
    return ScriptStep::kNext;
}

ScriptStep CmdContactsFilter(CScriptObject& o)
{
    o.accumulator = Device(o).ContactsFilter(LineText(o, o.ReadOperand8()));
    return ScriptStep::kNext;
}

ScriptStep CmdContactsCopy(CScriptObject& o)
{
    const int32_t first = o.ReadOperand16();
    const int32_t count = o.ReadOperand16();
    const int32_t names = LineOf(o.ReadOperand8());
    const int32_t numbers = LineOf(o.ReadOperand8());
    o.accumulator = Device(o).ContactsCopyNames(first, count, names, numbers) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdContactsReserved4(CScriptObject& o)
{
    (void)o.ReadOperand8();
    o.accumulator = 0;
    return ScriptStep::kNext;
}

ScriptStep CmdContactsCopyNames(CScriptObject& o)
{
    const int32_t first = o.ReadOperand16();
    const int32_t count = o.ReadOperand16();
    const int32_t names = LineOf(o.ReadOperand8());
    // The -1 stands where CmdContactsCopy passes its line for numbers; that command passes the
    // same value when its last operand is 1.
    o.accumulator = Device(o).ContactsCopyNames(first, count, names, -1) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdContactsCountNumbers(CScriptObject& o)
{
    o.accumulator = Device(o).ContactsCountNumbers(o.ReadOperand16());
    return ScriptStep::kNext;
}

ScriptStep CmdContactsGetNumber(CScriptObject& o)
{
    const int32_t n = o.ReadOperand16();
    const int32_t k = o.ReadOperand8();
    const int32_t line = LineOf(o.ReadOperand8());
    o.accumulator = Device(o).ContactsCopyNumber(n, k, line) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdDeviceIdGet(CScriptObject& o)
{
    const int32_t line = LineOf(o.ReadOperand8());
    // A failure is logged where the identity is read ("GetDeviceID() failed").
    CString8 id("");
    Device(o).GetDeviceID(id);
    // Set to 1 whatever GetDeviceID did, so the accumulator does not tell a script whether the
    // identity was read.
    o.accumulator = 1;
    o.scene.textTable.SetLine(line, id);
    return ScriptStep::kNext;
}

// The key is never logged.
ScriptStep CmdHmacSha1(CScriptObject& o)
{
    const CString8 key = LineText(o, o.ReadOperand8());
    const CString8 message = LineText(o, o.ReadOperand8());
    const int32_t result = LineOf(o.ReadOperand8());
    // The digest is finished before the line is written, so the result may replace the key's or
    // the message's own line. A null key or message line counts as empty text.
    o.scene.textTable.SetLine(result, HmacSha1Hex(key, message));
    return ScriptStep::kNext;
}

// Both regions must lie inside the bytecode. A room too small or a stream without its end
// still gives the bytes produced.
ScriptStep CmdGunzipBytecode(CScriptObject& o)
{
    const int64_t src = o.ReadOperand24();
    const int64_t len = o.ReadOperand8();
    const int64_t dst = o.ReadOperand24();
    const int64_t cap = o.ReadOperand8();
    CBuffer<u8>& code = o.script.bytecode;
    const int64_t size = code.GetLength();
    // Comparing with size - n avoids adding two operands. In 100 bytes, 10 bytes at 90 fit and 11
    // do not; a length above the size makes the right side negative and fails.
    const auto inside = [size](int64_t at, int64_t n) { return at >= 0 && n >= 0 && at <= size - n; };
    // Set before the checks so that a rejected region and a failed inflation both report 0.
    o.accumulator = 0;
    if (!inside(src, len) || !inside(dst, cap))
        return ScriptStep::kNext;
    // The packed bytes are copied out first because the two regions may overlap, and output
    // written into the bytecode could then destroy input not yet read.
    const std::vector<uint8_t> input(code.GetData() + src, code.GetData() + src + len);
    // Goes in as the room available and comes back as the number of bytes written.
    int32_t produced = static_cast<int32_t>(cap);
    if (GunzipBuffer(code.GetData() + dst, &produced, input.data(), static_cast<int32_t>(len)))
        o.accumulator = produced;
    return ScriptStep::kNext;
}

ScriptStep CmdMrcCancelRecurrence(CScriptObject& o)
{
    Log(kLogInfo, "mrc_cancel_recurrence");
    o.accumulator = 1;
    return ScriptStep::kNext;
}

// A failed load is only logged: the script continues and the accumulator is left alone.
ScriptStep CmdSwitchPackage(CScriptObject& o)
{
    if (!o.scene.moduleObjectSet.LoadAllKeywords(false))
        Log(kLogError, "switch_package, unable to load packeges");
    return ScriptStep::kNext;
}

ScriptStep CmdLastKeyGet(CScriptObject& o)
{
    const int32_t v = o.ReadRawU8();
    setVar(o, v, Device(o).GetLastKey());
    return ScriptStep::kNext;
}
