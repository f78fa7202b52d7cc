// The record area's commands: 16-bit slots, saving and loading, resizing, copies between the area
// and the bytecode, the saved line range, and a bytecode range written as a named blob.

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/blob_store.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/record_area.h"
#include "script/script_state.h"

namespace {

// Slot n is bytes 2n and 2n + 1; an odd last byte belongs to no slot.
bool SlotValid(const CScriptObject& o, int32_t slot)
{
    const int64_t p = int64_t{slot} * 2;
    return p >= 0 && p + 1 < o.script.recordArea.GetLength();
}

ScriptStep BadSlot(CScriptObject& o, const char* message, int32_t slot)
{
    o.scene.services.FailWith(message, slot, o.script.recordArea.GetLength() / 2);
    return ScriptStep::kEndSlice;
}

// While the splash shows, the store commands end their object.
ScriptStep AfterStore(CScriptObject& o, bool ok)
{
    o.accumulator = ok ? 1 : 0;
    return o.scene.splash.showing ? ScriptStep::kEndObject : ScriptStep::kNext;
}

bool InRange(int64_t start, int64_t count, int64_t size)
{
    return start >= 0 && count >= 0 && start <= size - count;
}

}  // namespace

// rows x width bytes between area[a ..] and bytecode[base + row x width ..]; a copy that would
// reach outside either is refused whole.
ScriptStep CmdRmsCopy(CScriptObject& o, int32_t toCode)
{
    const int64_t a = o.ReadOperand8();
    const int64_t base = o.ReadOperand24();
    const int64_t row = o.ReadOperand8();
    const int64_t rows = o.ReadOperand8();
    const int64_t width = o.ReadOperand8();
    const int64_t count = rows * width;
    const int64_t at = base + row * width;
    CBuffer<u8>& area = o.script.recordArea;
    CBuffer<u8>& code = o.script.bytecode;
    if (count <= 0 || !InRange(a, count, area.GetLength()) || !InRange(at, count, code.GetLength()))
        return ScriptStep::kNext;
    uint8_t* areaBytes = area.GetData() + a;
    uint8_t* codeBytes = code.GetData() + at;
    if (toCode != 0)
        std::memmove(codeBytes, areaBytes, static_cast<size_t>(count));
    else
        std::memmove(areaBytes, codeBytes, static_cast<size_t>(count));
    return ScriptStep::kNext;
}

// The name goes only through the blob store, whose host confines it to the data folder. An
// absolute name names no blob (the host would take it as relative to the folder), nor does one
// that a C string would cut short.
ScriptStep CmdBlobWriteCode(CScriptObject& o)
{
    const int32_t line = o.ReadOperand8();
    const int64_t base = o.ReadOperand24();
    const int64_t offset = o.ReadOperand8();
    const int32_t length = o.ReadOperand8();
    const int32_t overwrite = o.ReadOperand8();
    CString8 name;
    o.scene.textTable.GetLine(static_cast<int32_t>(int64_t{line} - 2), name);
    const CBuffer<u8>& code = o.script.bytecode;
    const bool nameWhole = !name.IsEmpty() && std::strlen(name.CStr()) == static_cast<size_t>(name.GetLength()) &&
                           name.CStr()[0] != '/' && name.CStr()[0] != '\\';
    if (!nameWhole || !InRange(base + offset, length, code.GetLength())) {
        o.accumulator = kBlobFailed;
        return ScriptStep::kNext;
    }
    std::vector<uint8_t> bytes(code.GetData() + base + offset, code.GetData() + base + offset + length);
    o.accumulator = BlobStoreWrite(name, bytes.data(), 0, length, (overwrite & 0xFF) != 0);
    return ScriptStep::kNext;
}

ScriptStep CmdRmsSet(CScriptObject& o)
{
    const int32_t value = o.ReadOperand8();
    const int32_t slot = o.ReadOperand8();
    if (!SlotValid(o, slot))
        return BadSlot(o,
                       "Trying to write into recordstore at position %d. Size of the recordstore is %d.\n"
                       "See settings profiles RMSSize.",
                       slot);
    uint8_t* p = o.script.recordArea.GetData() + int64_t{slot} * 2;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    return ScriptStep::kNext;
}

ScriptStep CmdRmsGet(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    const int32_t slot = o.ReadOperand8();
    if (!SlotValid(o, slot))
        return BadSlot(o, "Trying to read from recordstore at position %d. Size of the recordstore is %d", slot);
    const uint8_t* p = o.script.recordArea.GetData() + int64_t{slot} * 2;
    setVar(o, var, static_cast<int16_t>(p[0] | p[1] << 8));
    return ScriptStep::kNext;
}

// A sub-command byte beyond the bytecode (a fault already, read as 0) selects nothing: neither
// this nor rms_strings runs on it.
ScriptStep CmdRmsSave(CScriptObject& o)
{
    if (o.BytecodeFaulted())
        return ScriptStep::kNext;
    return AfterStore(o, rmsStoreData(o, CString8("")));
}

ScriptStep CmdRmsLoad(CScriptObject& o)
{
    return AfterStore(o, LoadRmsStrings(o, CString8("")));
}

// The area stays within what the settings may give it; a larger one ends the program.
ScriptStep CmdRmsResize(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    if (n > static_cast<int32_t>(EngineSettings::kMaxRecordAreaBytes)) {
        o.scene.services.FailWith("rms_resize %d: a record area larger than the %d bytes it may have", n,
                                  static_cast<int32_t>(EngineSettings::kMaxRecordAreaBytes));
        return ScriptStep::kEndSlice;
    }
    o.script.recordAreaSizeOverride = n;
    if (n <= 0) {
        o.script.recordArea.Free();
    } else if (!o.script.recordArea.Allocate(n)) {
        o.scene.services.FailWith("rms_resize %d: out of memory", n);
        return ScriptStep::kEndSlice;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdRmsStrings(CScriptObject& o)
{
    if (o.BytecodeFaulted())
        return ScriptStep::kNext;
    const int32_t first = o.ReadOperand8();
    const int32_t count = o.ReadOperand8();
    o.script.rmsFirstLine = first - 2;
    o.script.rmsStringCount = count;
    return ScriptStep::kNext;
}

