#include <algorithm>
#include <climits>
#include <iterator>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/arithmetic_ops.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/command_names.h"
#include "script/script_object.h"
#include "script/script_state.h"

int32_t* OtherVariableSlot(CScriptObject& object, int32_t n, const char* invalidOther)
{
    ScriptState& script = object.script;
    const int32_t other = object.other;
    if (other >= 0 && other < static_cast<int32_t>(script.objects.size())) {
        CScriptObject* target = script.objects[static_cast<size_t>(other)].get();
        if (target && target->ownIndex != -1)
            return &target->locals.At(n - 128);
    }
    object.scene.services.FailWith(invalidOther, object.ownIndex, other);
    return nullptr;
}

bool CScriptObject::BytecodeFault(int64_t offset, int64_t size)
{
    // One message per slice: a runaway table read must not flood the log.
    if (!bytecodeFault_) {
        bytecodeFault_ = true;
        scene.services.FailWith("IndexOutOfBounds in CBuffer. i=%d length=%d",
                                Narrow(offset < 0 || offset >= size ? offset : size), static_cast<int32_t>(size));
    }
    return false;
}

int32_t CScriptObject::ReadStringOperand(CString8& out)
{
    const uint8_t* data = script.bytecode.GetData();
    const int64_t size = script.bytecode.GetLength();
    int64_t end = pc;
    while (end < size && data[end] != 0)
        ++end;
    if (end >= size) {
        // No terminating 0 inside the bytecode.
        CheckBytecode(size, 1);
        out = CString8("");
        pc = static_cast<uint32_t>(size);
        return 0;
    }
    const int32_t length = static_cast<int32_t>(end - pc);
    out = CString8(reinterpret_cast<const char*>(data + pc), length);
    pc = static_cast<uint32_t>(end + 1);
    return length;
}

void CScriptObject::SkipRaw(int n)
{
    CheckBytecode(pc, n);
    pc += static_cast<uint32_t>(n);
}

void CScriptObject::SkipString()
{
    const uint8_t* data = script.bytecode.GetData();
    const int64_t size = script.bytecode.GetLength();
    int64_t end = pc;
    while (end < size && data[end] != 0)
        ++end;
    if (end >= size) {
        CheckBytecode(size, 1);
        pc = static_cast<uint32_t>(size);
        return;
    }
    pc = static_cast<uint32_t>(end + 1);
}

int CScriptObject::ReadSubCommand()
{
    if (!CheckBytecode(pc, 1)) {
        ++pc;
        return -1;
    }
    return script.bytecode.GetData()[pc++];
}

// The table holds the default entry and one entry per value from low to high.
void CScriptObject::SkipSwitchRange()
{
    (void)ReadOperand8();
    const int64_t low = ReadOperand16();
    const int64_t high = ReadOperand16();
    const int64_t bytes = 2 + 2 * std::max<int64_t>(high - low + 1, 0);
    CheckBytecode(pc, bytes);
    pc = static_cast<uint32_t>(pc + bytes);
}

// count (key, offset) pairs of two bytes each.
void CScriptObject::SkipSwitchMatch()
{
    (void)ReadOperand8();
    const int64_t count = ReadOperand16();
    const int64_t bytes = 4 * std::max<int64_t>(count, 0);
    CheckBytecode(pc, bytes);
    pc = static_cast<uint32_t>(pc + bytes);
}

bool CScriptObject::ScreenShotSlotValid()
{
    const int32_t slot = script.imageSlot;
    if (slot >= 0 && slot < static_cast<int32_t>(scene.imageSlots.size()))
        return true;
    scene.services.FailWith("img_screen_shot: invalid image number: %d", slot);
    return false;
}

bool CScriptObject::OtherIsLive()
{
    if (other < 0 || other >= static_cast<int32_t>(script.objects.size()))
        return false;
    const CScriptObject* target = script.objects[static_cast<size_t>(other)].get();
    return target && target->ownIndex != -1;
}

ScriptStep CScriptObject::UnknownEscape()
{
    scene.services.FailWith("Unknown (0x3f) command: 0x3f%x", command);
    return ScriptStep::kEndObject;
}

namespace {

// Variable n's own slot (0..127) when it lies inside its buffer; otherwise nullptr, and the
// command goes through getVar and setVar, which report the other object or the index.
[[gnu::always_inline]] inline int32_t* OwnSlot(CScriptObject& o, int32_t n)
{
    n &= 255;
    ScriptState& script = o.script;
    CBuffer<int32_t>* buffer;
    int32_t i;
    if (n < 60) {
        buffer = &script.globals;
        i = n;
    } else if (n < 120) {
        buffer = &o.locals;
        i = n - 60;
    } else if (n < 128) {
        buffer = &script.globals;
        i = script.windowedGlobalsBase + n - 120;
    } else {
        return nullptr;
    }
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(buffer->GetLength())) [[unlikely]]
        return nullptr;
    return buffer->GetData() + i;
}

// getVar and setVar with their common case inline.
[[gnu::always_inline]] inline int32_t ReadVar(CScriptObject& o, int32_t n)
{
    if (const int32_t* slot = OwnSlot(o, n)) [[likely]]
        return *slot;
    return getVar(o, n);
}

[[gnu::always_inline]] inline void WriteVar(CScriptObject& o, int32_t n, int32_t value)
{
    if (int32_t* slot = OwnSlot(o, n)) [[likely]]
        *slot = value;
    else
        setVar(o, n, value);
}

// The slice's working copy of pc and the operand mask. The most frequent commands run inline on
// it, so that pc stays in a register: in the object, every variable store might alias it and
// each read of an operand would go through memory. Any other command, and every way out of the
// slice, gets the object brought up to date first. A read that would leave the bytecode goes
// through the object's own reader, which owns the fault handling.
//
// The cursor's readers and the inline commands are always_inline: a call that GCC leaves out of
// line takes the cursor's address, and pc goes back to memory for the whole loop.
class Cursor {
public:
    explicit Cursor(CScriptObject& object) : o(object), pc(object.pc), mask(object.operandMask) {}

    void Save()
    {
        o.pc = pc;
        o.operandMask = mask;
    }
    void Restore()
    {
        pc = o.pc;
        mask = o.operandMask;
    }
    // Where the last command started, as the scheduler resumes an object.
    void Publish()
    {
        o.script.resumePc = at;
        o.script.resumeObject = o.ownIndex;
    }
    // The bytecode as it stands; a command may replace it (a module load).
    void See(const CBuffer<u8>& bytecode)
    {
        code = bytecode.GetData();
        size = bytecode.GetLength();
    }
    [[gnu::always_inline]] bool Has(int n) const { return int64_t{pc} + n <= size; }

    [[gnu::always_inline]] int32_t RawS8()
    {
        if (Has(1)) [[likely]]
            return static_cast<int8_t>(code[pc++]);
        return Slow([](CScriptObject& object) { return object.ReadRawS8(); });
    }
    [[gnu::always_inline]] int32_t RawU8()
    {
        if (Has(1)) [[likely]]
            return code[pc++];
        return Slow([](CScriptObject& object) { return object.ReadRawU8(); });
    }
    // The object's ReadOperand8/16/24.
    template <int N>
    [[gnu::always_inline]] int32_t Operand()
    {
        static_assert(N >= 1 && N <= 3);
        if (!Has(N)) [[unlikely]] {
            return Slow([](CScriptObject& object) {
                return N == 1 ? object.ReadOperand8() : N == 2 ? object.ReadOperand16() : object.ReadOperand24();
            });
        }
        int32_t v = SignedOperandAt(code + pc, N);
        pc += N;
        if (mask & 1)
            v = ReadVar(o, v);
        mask >>= 1;
        return v;
    }

    CScriptObject& o;
    uint32_t pc;
    int32_t mask;
    uint32_t at = 0;
    const uint8_t* code = nullptr;
    int64_t size = 0;

private:
    template <typename Read>
    int32_t Slow(Read read)
    {
        Save();
        const int32_t v = read(o);
        Restore();
        return v;
    }
};

// var = op(var, x); F takes the result too when withF is set.
template <bool withF, typename Op>
[[gnu::always_inline]] inline void Update(CScriptObject& o, int32_t v, int32_t x, Op op)
{
    int32_t result;
    if (int32_t* slot = OwnSlot(o, v)) [[likely]] {
        result = op(*slot, x);
        *slot = result;
    } else {
        result = op(getVar(o, v), x);
        setVar(o, v, result);
    }
    if (withF)
        o.accumulator = result;
}

// The commands below run inline in the dispatch; the others are in commands/.

// set_byte: a raw byte, a variable number with a nonzero mask.
[[gnu::always_inline]] inline void SetByte(Cursor& r)
{
    const int32_t v = r.RawS8();
    int32_t b = r.RawS8();
    if (r.mask != 0)
        b = ReadVar(r.o, b);
    WriteVar(r.o, v, b);
}

[[gnu::always_inline]] inline void SetWord(Cursor& r)
{
    const int32_t v = r.RawS8();
    WriteVar(r.o, v, r.Operand<2>());
}

// jump_if_eq and jump_if_ne: a raw value (a variable number with a nonzero mask) and a signed
// offset from its own address.
template <bool whenEqual>
[[gnu::always_inline]] inline void JumpIf(Cursor& r)
{
    int32_t value = r.RawS8();
    if (r.mask != 0)
        value = ReadVar(r.o, value);
    const uint32_t at = r.pc;
    const int32_t offset = r.RawS8();
    if ((r.o.accumulator == value) == whenEqual) {
        r.pc = at + static_cast<uint32_t>(offset);
        r.o.jumpTarget = r.pc;
    }
}

// An unsigned offset from its own address, backwards with a nonzero mask.
[[gnu::always_inline]] inline void Jump(Cursor& r)
{
    const uint32_t at = r.pc;
    const uint32_t offset = static_cast<uint32_t>(r.RawU8());
    r.pc = r.mask != 0 ? at - offset : at + offset;
    r.o.jumpTarget = r.pc;
}

[[gnu::always_inline]] inline void Goto(Cursor& r)
{
    r.pc = static_cast<uint32_t>(r.Operand<3>());
    r.o.jumpTarget = r.pc;
}

// F = test(var, x) ? 1 : 0.
template <typename Test>
[[gnu::always_inline]] inline void Compare(Cursor& r, Test test)
{
    const int32_t v = r.RawS8();
    const int32_t x = r.Operand<1>();
    r.o.accumulator = test(ReadVar(r.o, v), x) ? 1 : 0;
}

// var = op(var, x) with an operand x; F takes the result when withF is set.
template <bool withF, typename Op>
[[gnu::always_inline]] inline void UpdateBy(Cursor& r, Op op)
{
    const int32_t v = r.RawS8();
    const int32_t x = r.Operand<1>();
    Update<withF>(r.o, v, x, op);
}

// F = var + step; var = F.
template <int32_t step>
[[gnu::always_inline]] inline void Step(Cursor& r)
{
    const int32_t v = r.RawS8();
    Update<true>(r.o, v, step, [](int32_t a, int32_t b) { return script_ops::Add(a, b); });
}

// Dispatch indices behind the 64 main commands (0x3F: an escape): the ways out of the slice.
enum : int {
    kQuit = 64,        // the engine quits
    kFaulted = 65,     // a read left the bytecode
    kFetchFault = 66,  // the command's own bytes leave the bytecode
};

// "f120 obj3 pc=01a2 get_tile Cmd: 0x3f..": the frame, the object, where the command starts, its
// name and its code.
[[gnu::noinline]] void TraceCommand(const CScriptObject& o, const Cursor& r, bool escape)
{
    const int sub = escape && r.Has(1) ? r.code[r.pc] : -1;
    const char* name = ScriptCommandName(escape, o.command, sub);
    EngineServices& services = o.scene.services;
    Log(services.Owner(), kLogScriptTrace, escape ? "f%u obj%d pc=%04x %s Cmd: 0x3f%x" : "f%u obj%d pc=%04x %s Cmd: 0x%x",
        services.FrameNumber(), o.ownIndex, r.at, name, o.command);
}

// Reads the next command's byte, mask byte and escape code: its dispatch index.
template <bool trace>
[[gnu::always_inline]] inline int Decode(CScriptObject& o, Cursor& r)
{
    r.at = r.pc;
    r.See(o.script.bytecode);
    if (!r.Has(1)) [[unlikely]]
        return kFetchFault;
    const uint8_t first = r.code[r.pc++];
    const int c = first & 0x3F;
    const int mode = first >> 6;
    if (mode == 2) {
        if (!r.Has(1)) [[unlikely]]
            return kFetchFault;
        r.mask = r.code[r.pc++];
    } else {
        static constexpr int8_t kModeMask[4] = {0, -1, 0, 3};
        r.mask = kModeMask[mode];
    }
    if (c == 0x3F) {
        if (!r.Has(1)) [[unlikely]]
            return kFetchFault;
        o.command = r.code[r.pc++];
        if constexpr (trace)
            TraceCommand(o, r, true);
        return c;
    }
    o.command = c;
    if constexpr (trace)
        TraceCommand(o, r, false);
    return c;
}

// After a command that went on: the engine is asked whether it quits before the next one.
template <bool trace>
[[gnu::always_inline]] inline int Next(CScriptObject& o, Cursor& r, EngineServices& services)
{
    if (o.BytecodeFaulted()) [[unlikely]]
        return kFaulted;
    if (services.IsQuitting()) [[unlikely]]
        return kQuit;
    return Decode<trace>(o, r);
}

}  // namespace

uint8_t CScriptObject::Run(int32_t index)
{
    script.sliceCellWidth = cellWidth;
    script.sliceCellHeight = cellHeight;
    script.runningObject = -1;
    script.sliceIndex = index;
    script.sightColumn = 0;
    script.sightRow = 0;

    CDrawList& drawList = scene.drawList;
    drawList.RecordChannelTransform(blendWeights[0], blendWeights[1], 0);
    drawList.RecordChannelTransform(blendWeights[2], blendWeights[3], 1);
    drawList.RecordChannelTransform(blendWeights[4], blendWeights[5], 2);
    drawList.RecordAlpha(lightValue);

    bytecodeFault_ = false;
    // The trace channel's test stays out of the loop that runs without it.
    return LogChannelEnabled(kLogScriptTrace) ? RunCommands<true>() : RunCommands<false>();
}

// The engine is asked before every command whether it quits. The scheduler resumes an object at
// the start of its last command (script.resumePc): the inline commands leave that to the ways out
// of the slice, as nothing else reads it while they run; the others see it set.
//
// Each inline command ends in its own copy of the next command's decoding and its own indirect
// jump (computed goto, a GNU extension that GCC and Clang share): one jump shared by every
// command predicts the next command far worse in a script's loops.
template <bool trace>
uint8_t CScriptObject::RunCommands()
{
    static void* const kTargets[] = {
        // 0x00
        &&set_byte, &&jump_if_eq, &&jump_if_ne, &&set_word, &&jump, &&go_to, &&test_eq, &&out_of_line,
        // 0x08
        &&set_f, &&out_of_line, &&add, &&inc, &&sub, &&goto_saved, &&test_lt, &&out_of_line,
        // 0x10
        &&test_gt, &&yield, &&out_of_line, &&out_of_line, &&dec, &&store_f, &&save_pc, &&mul,
        // 0x18
        &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&shl, &&sar,
        // 0x20-0x3F (0x3F: the escape page)
        &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line,
        &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line,
        &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line,
        &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line, &&out_of_line,
        // kQuit, kFaulted, kFetchFault
        &&quit, &&faulted, &&fetch_fault,
    };
    static_assert(std::size(kTargets) == kFetchFault + 1);

    EngineServices& services = scene.services;
    Cursor r(*this);
    if (services.IsQuitting())
        return 0;
    int index = Decode<trace>(*this, r);
    goto* kTargets[index];

set_byte:
    SetByte(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
jump_if_eq:
    JumpIf<true>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
jump_if_ne:
    JumpIf<false>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
set_word:
    SetWord(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
jump:
    Jump(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
go_to:
    Goto(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
test_eq:
    Compare(r, [](int32_t a, int32_t b) { return a == b; });
    goto* kTargets[index = Next<trace>(*this, r, services)];
set_f:
    accumulator = r.Operand<1>();
    goto* kTargets[index = Next<trace>(*this, r, services)];
add:
    UpdateBy<true>(r, [](int32_t a, int32_t b) { return script_ops::Add(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
inc:
    Step<1>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
sub:
    UpdateBy<true>(r, [](int32_t a, int32_t b) { return script_ops::Sub(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
goto_saved:
    r.pc = savedPc;
    goto* kTargets[index = Next<trace>(*this, r, services)];
test_lt:
    Compare(r, [](int32_t a, int32_t b) { return a < b; });
    goto* kTargets[index = Next<trace>(*this, r, services)];
test_gt:
    Compare(r, [](int32_t a, int32_t b) { return a > b; });
    goto* kTargets[index = Next<trace>(*this, r, services)];
dec:
    Step<-1>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
store_f:
    WriteVar(*this, r.RawS8(), accumulator);
    goto* kTargets[index = Next<trace>(*this, r, services)];
save_pc:
    savedPc = r.pc;
    goto* kTargets[index = Next<trace>(*this, r, services)];
mul:
    UpdateBy<false>(r, [](int32_t a, int32_t b) { return script_ops::Mul(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
shl:
    UpdateBy<false>(r, [](int32_t a, int32_t b) { return script_ops::Shl(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
sar:
    UpdateBy<false>(r, [](int32_t a, int32_t b) { return script_ops::Sar(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];

out_of_line: {
    // The object is up to date while the command runs, and the cursor takes its state after it.
    r.Save();
    r.Publish();
    const ScriptStep step = index == 0x3F ? RunEscape(command) : RunMain(index);
    r.Restore();
    if (bytecodeFault_ || step != ScriptStep::kNext)
        return bytecodeFault_ || step == ScriptStep::kEndObject ? 1 : 0;
    if (services.IsQuitting())
        goto quit;
    goto* kTargets[index = Decode<trace>(*this, r)];
}

yield:
    r.Save();
    r.Publish();
    return 0;
quit:
    r.Save();
    r.Publish();
    if (services.IsStopSignalled()) [[unlikely]]
        services.NoteStopped(CString8::Formatted("object %d at pc=%04x", ownIndex, pc).CStr());
    return 0;
faulted:
    r.Save();
    r.Publish();
    return 1;
fetch_fault:
    r.Save();
    r.Publish();
    CheckBytecode(pc, 1);
    return 1;
}

ScriptStep CScriptObject::RunMain(int code)
{
    switch (code) {
    case 0x07:
        return CmdCall(*this);
    case 0x0F:
        return CmdReturn(*this);
    case 0x18:
        return CmdDiv(*this);
    case 0x19:
        return CmdDrawSprite(*this);
    case 0x1A:
        return CmdDrawSpriteYield(*this);
    case 0x1B:
        return CmdDrawText(*this);
    case 0x21:
        return CmdGridRect(*this);
    case 0x24:
        return CmdSetBlendWeights(*this);
    case 0x25:
        return CmdSwitchRange(*this);
    case 0x28:
        return CmdPixelToGridY(*this);
    case 0x29:
        return CmdPixelToGridX(*this);
    case 0x2C:
        return CmdTileAttrAt(*this);
    case 0x1C:
        return CmdReadWord(*this);
    case 0x1D:
        return CmdReadByte(*this);
    case 0x20:
        return CmdSetColor(*this);
    case 0x26:
        return CmdWriteByte(*this);
    case 0x27:
        return CmdWriteWord(*this);
    case 0x2A:
        return CmdLoadAddress(*this);
    case 0x2B:
        return CmdAnimSpritesYield(*this);
    case 0x2D:
        return CmdSetOther(*this);
    case 0x31:
        return CmdNewPrio(*this);
    case 0x32:
        return CmdEnd(*this);
    case 0x30:
        return CmdSetModuleName(*this, kModuleLevelDataName);
    case 0x33:
        return CmdSetModuleName(*this, kModuleName);
    case 0x36:
        return CmdSetModuleName(*this, kModuleBotlaySetName);
    case 0x37:
        return CmdSetModuleName(*this, kModuleBotlayDataName);
    case 0x35:
        return CmdNew(*this);
    case 0x09:
        return CmdGridMove(*this);
    case 0x12:
        return CmdPlaceOnView(*this);
    case 0x13:
        return CmdIfKeyPressed(*this);
    case 0x22:
        return CmdPlaceAtCell(*this);
    case 0x23:
        return CmdPlaceAtGrid(*this);
    case 0x2E:
        return CmdIfKeyReleased(*this);
    case 0x2F:
        return CmdIfKeyHeld(*this);
    case 0x34:
        return CmdKeysClear(*this);
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x3E:
        return ScriptStep::kNext;
    default:
        return SkipMain(code);
    }
}

ScriptStep CScriptObject::RunEscape(int code)
{
    switch (code) {
    case 0x01:
        return CmdSetGridMode(*this);
    case 0x1C:
        return CmdGridXOf(*this);
    case 0x1D:
        return CmdGridYOf(*this);
    case 0x4D:
        return CmdGetTile(*this);
    case 0x4E:
        return CmdSetTile(*this);
    case 0x58:
        return CmdSetTileAttr(*this);
    case 0xAA:
        return CmdGridToPixelX(*this);
    case 0xAB:
        return CmdGridToPixelY(*this);
    case 0xB4:
        return CmdSetBotlayTile(*this);
    case 0xB5:
        return CmdGetBotlayTile(*this);
    case 0xD2:
        return CmdFindTileAttr(*this);
    case 0xD3:
        return CmdGetTileAttr(*this);
    case 0xE2:
        return CmdRemapRows(*this);
    case 0xE3:
        return CmdRemapRowsOffset(*this);
    case 0xE4:
        return CmdRemapColumns(*this);
    case 0x42:
        return CmdReadLong(*this);
    case 0xA9:
        return CmdWriteLong(*this);
    case 0x6E:
        return CmdFillBytes(*this);
    case 0x6F:
        return CmdFillWords(*this);
    case 0x70:
        return CmdFillLongs(*this);
    case 0xD4:
        return CmdMapCopy(*this);
    case 0x2E:
        return CmdVisibleRows(*this);
    case 0x2F:
        return CmdVisibleColumns(*this);
    case 0x30:
        return CmdScrollDistance(*this);
    case 0x57:
        return CmdGetMapSize(*this);
    case 0x5F:
        return CmdGetScreenSize(*this);
    case 0x5D:
        return CmdLineOfSight(*this);
    case 0x0E:
        return CmdSetFont(*this);
    case 0xAD:
        return CmdSetCharSpacing(*this);
    case 0x1E:
        return CmdSetCameraMode(*this);
    case 0x71:
        return CmdSetParallaxTable(*this);
    case 0x72:
        return CmdSetOverlayList(*this);
    case 0x9E:
        return CmdSetViewBorders(*this);
    case 0xA0:
        return CmdSetBorderColor(*this);
    case 0xE5:
        return CmdSetKeywordMask(*this);
    case 0x67:
        return CmdModuleReady(*this);
    case 0x84:
        return CmdSkipRawByte(*this);
    case 0x85:
        return CmdSkipRawByte(*this);
    case 0xC1:
        return CmdSkipOperand8(*this);
    case 0x6C:
        return ScriptStep::kNext;
    case 0x39:
        return CmdSetScrollLimit(*this, 0);
    case 0x3A:
        return CmdSetScrollLimit(*this, 1);
    case 0x3B:
        return CmdSetScrollLimit(*this, 2);
    case 0x3C:
        return CmdSetScrollLimit(*this, 3);
    case 0xE8:
        return CmdSetExclusionBypass(*this);
    case 0x8B:
        return CmdImageSelect(*this);
    case 0x87:
        return CmdImageFreeAll(*this);
    case 0x04:
        return CmdSetMargin(*this);
    case 0x06:
        return CmdOrBool(*this);
    case 0x07:
        return CmdNotBool(*this);
    case 0x08:
        return CmdAndBool(*this);
    case 0x12:
        return CmdGotoIfEq(*this);
    case 0x13:
        return CmdGotoIfNe(*this);
    case 0x14:
        return CmdSwitchMatch(*this);
    case 0x15:
        return CmdSetLong(*this);
    case 0x16:
        return CmdJump16(*this);
    case 0x18:
        return CmdExit(*this);
    case 0x17:
        return CmdAnimCycle(*this);
    case 0x1B:
        return CmdKillOther(*this);
    case 0x28:
        return CmdSetSpriteYield(*this);
    case 0x64:
        return CmdGfxUtil(*this);
    case 0x65:
        return CmdAnimSpritesPingPong(*this);
    case 0x6A:
        return CmdSpriteBlended(*this);
    case 0x7B:
        return CmdAnimSprites(*this);
    case 0x99:
        return CmdSetChannelBlend(*this);
    case 0xB0:
        return CmdGridBox(*this, 13);
    case 0xBD:
        return CmdArcShape(*this);
    case 0xD5:
        return CmdReservedD5(*this);
    case 0xE7:
        return CmdGridBox(*this, 12);
    case 0xFB:
        return CmdDrawLine(*this);
    case 0xFF:
        return CmdReservedFF(*this);
    case 0x7D:
        return CmdDecoSprite(*this);
    case 0x7E:
        return CmdKillDecosAtCell(*this);
    case 0x95:
        return CmdKillDecosAtSight(*this);
    case 0x9F:
        return CmdChangePalette(*this);
    case 0x1F:
        return CmdDrawTextNumber(*this);
    case 0x20:
        return CmdDrawNumber(*this);
    case 0x25:
        return CmdRedrawBackground(*this);
    case 0x68:
        return CmdLightFill(*this);
    case 0x69:
        return CmdSetLightValue(*this);
    case 0x6B:
        return CmdLightPalette(*this);
    case 0xCC:
        return CmdImgScreenShot(*this);
    case 0x54:
        return CmdLastKey(*this);
    case 0xAC:
        return CmdSetGestureMode(*this);
    case 0xC3:
        return CmdBoardGame(*this);
    case 0x21:
        return CmdGetColumn(*this);
    case 0x22:
        return CmdGetRow(*this);
    case 0x24:
        return CmdGetOther(*this);
    case 0x31:
        return CmdScrollSpeed(*this);
    case 0x0F:
    case 0xB3:
        return CmdCameraToObject(*this);
    case 0x3E:
        return CmdCameraJumpCell(*this);
    case 0x3F:
        return CmdCameraTarget(*this);
    case 0x40:
        return CmdCameraTargetCell(*this);
    case 0xB2:
        return CmdCameraJumpGrid(*this);
    case 0x00:
        return CmdSetModuleName(*this, kModuleBaseSetName);
    case 0x10:
        return CmdSetModuleName(*this, kModuleObjectSetName);
    case 0x2C:
        return CmdSetModuleName(*this, kModuleTextFileName);
    case 0x3D:
        return CmdSetModuleName(*this, kModuleBotlayPaletteName);
    case 0x98:
        return CmdSetModuleName(*this, kModulePaletteName);
    case 0xBB:
        return CmdLoadingScreen(*this);
    case 0x05:
        return CmdModeWords(*this);
    case 0x0B:
        return CmdLoadModule(*this);
    case 0x33:
        return CmdIsqrt(*this);
    case 0x36:
        return CmdCallIfPressed(*this);
    case 0x37:
        return CmdCallIfReleased(*this);
    case 0x38:
        return CmdCenterInColumn(*this);
    case 0x43:
        return CmdAnimFrame(*this);
    case 0x44:
        return CmdAnd(*this);
    case 0x45:
        return CmdOr(*this);
    case 0x46:
        return CmdShr(*this);
    case 0x47:
        return CmdSetParent(*this);
    case 0x48:
        return CmdAndNot(*this);
    case 0x49:
        return CmdRequestSort(*this);
    case 0x4A:
        return CmdSetActivityBox(*this);
    case 0x4B:
        return CmdGetVisible(*this);
    case 0x4C:
        return CmdAbs(*this);
    case 0x51:
        return CmdDropFrame(*this);
    case 0x52:
        return CmdCallIfHeld(*this);
    case 0x55:
        return CmdCallObject(*this);
    case 0x56:
        return CmdSetPrio(*this);
    case 0x5B:
        return CmdGetIndex(*this);
    case 0x60:
        return CmdSetParallax(*this);
    case 0x61:
        return CmdMod(*this);
    case 0x6D:
        return CmdCenterInRow(*this);
    case 0x76:
        return CmdSetAnimFrame(*this);
    case 0x83:
        return CmdGetParent(*this);
    case 0xA6:
        return CmdXor(*this);
    case 0xA7:
        return CmdBtst(*this);
    case 0xA8:
        return CmdBset(*this);
    case 0xC5:
        return CmdGetSpriteSize(*this);
    case 0xCA:
        return CmdVersion(*this);
    case 0xD6:
        return CmdObjectFlags(*this);
    case 0xE9:
        return CmdSetReturnStack(*this);
    case 0xEE:
        return CmdGetAnimFrame(*this);
    case 0xFE:
        return CmdKeepRecordArea(*this);
    case 0x0D:
        return CmdStrAppend(*this);
    case 0x4F:
        return CmdStrClear(*this);
    case 0x50:
        return CmdStrCopy(*this);
    case 0x77:
        return CmdStrInsertNum(*this);
    case 0x34:
        return CmdGetTextChar(*this);
    case 0x35:
        return CmdSetTextChar(*this);
    case 0xAE:
        return CmdStrRemove(*this);
    case 0x92:
        return CmdTextInvalidate(*this);
    case 0xA2:
        return CmdSetGameActionText(*this);
    case 0xB1:
        return CmdGetTextLen(*this);
    case 0x7F:
        return CmdStrCompare(*this);
    case 0xA4:
        return CmdStrFormat(*this);
    case 0x8F:
        return CmdDateToText(*this);
    case 0x90:
        return CmdStrSave(*this);
    case 0x91:
        return CmdStrLoad(*this);
    case 0x7C:
        return CmdTextLoadFile(*this);
    case 0xEF:
        return CmdGmgGet(*this);
    case 0x8E:
        return CmdTextConvert(*this);
    case 0x78:
        return CmdTimeText(*this);
    case 0x27:
        return CmdConstants(*this);
    case 0x11:
        return CmdGetTextSize(*this);
    case 0x53:
        return CmdGetTextWidth(*this);
    case 0x79:
        return CmdGetNumberSize(*this);
    case 0x75:
        return CmdSetDefaultSpacing(*this);
    case 0xFA:
        return CmdSetFontHeight(*this);
    case 0x7A:
        return CmdFontSettings(*this);
    case 0x93:
        return CmdTextLayout(*this);
    case 0x86:
        return CmdImageSetSlotCount(*this);
    case 0x88:
        return CmdImageLoadFile(*this);
    case 0x89:
        return CmdImageSlot(*this);
    case 0x97:
        return CmdImageGetSizeRaw(*this);
    case 0x8A:
        return CmdImageDraw(*this);
    case 0x8C:
        return CmdImageCreateMutable(*this);
    case 0x8D:
        return CmdImageSetPixel(*this);
    case 0xCD:
        return CmdImageSlotOk(*this);
    case 0xD7:
        return CmdImageTools(*this);
    case 0x96:
        return CmdFileGetSize(*this);
    case 0xE0:
        return CmdFileReadToCode(*this);
    case 0x0C:
        return CmdCollideNext(*this);
    case 0x19:
        return CmdGroundSnap(*this);
    case 0x1A:
        return CmdGroundTest(*this);
    case 0x29:
        return CmdPenDownToGrid(*this);
    case 0x2D:
        return CmdPointerToGrid(*this);
    case 0x41:
        return CmdCollideParent(*this);
    case 0x59:
        return CmdOtherGridX(*this);
    case 0x5A:
        return CmdOtherGridY(*this);
    case 0x5C:
        return CmdScanRow(*this);
    case 0x5E:
        return CmdGroundSnapMode(*this);
    case 0x62:
        return CmdMoveYBlocked(*this);
    case 0x63:
        return CmdMoveXBlocked(*this);
    case 0x9A:
        return CmdSetBox(*this);
    case 0x9B:
        return CmdTraceToObject(*this);
    case 0x9C:
        return CmdCollideRect(*this);
    case 0x02:
        return CmdRmsSet(*this);
    case 0x03:
        return CmdRmsGet(*this);
    case 0x26:
        return CmdRecordArea(*this);
    case 0x32:
        return CmdRecordAreaLines(*this);
    case 0x66:
    case 0xE1:
        return ScriptStep::kNext;
    case 0x80:
    case 0x81:
    case 0x82:
    case 0xC9:
    case 0xED:
        return CmdReadOnly(*this, code);
    case 0xD0:
    case 0xEB:
        return CmdSetFConstant(*this, 1);
    case 0xEC:
        return CmdSetFConstant(*this, 0);
    case 0xA3:
    case 0xB6:
    case 0xB7:
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xC0:
    case 0xCB:
    case 0xD8:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xEA:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7:
    case 0xF8:
    case 0xF9:
    case 0xFC:
        return UnknownEscape();
    case 0xC2:
        return CmdSystem(*this);
    case 0x09:
        return CmdRandomGet(*this);
    case 0x0A:
        return CmdRandomChance(*this);
    case 0x23:
        return CmdSetKeyMapping(*this);
    case 0x2A:
        return CmdVibrationEnable(*this);
    case 0x2B:
        return CmdVibrate(*this);
    case 0x73:
        return CmdDisplayTurn(*this);
    case 0x74:
        return CmdRemapPairSet(*this);
    case 0x94:
        return CmdStatsSnapshot(*this);
    case 0x9D:
        return CmdViewBordersSet(*this);
    case 0xA1:
        return CmdWaitForKey(*this);
    case 0xA5:
        return CmdKeyLayoutGet(*this);
    case 0xAF:
        return CmdFpsGet(*this);
    case 0xBC:
        return CmdSms(*this);
    case 0xBE:
        return CmdContacts(*this);
    case 0xBF:
        return CmdInput(*this);
    case 0xCE:
        return CmdHmacSha1(*this);
    case 0xCF:
        return CmdGunzipBytecode(*this);
    case 0xD1:
        return CmdMrcCancelRecurrence(*this);
    case 0xE6:
        return CmdSwitchPackage(*this);
    case 0xFD:
        return CmdLastKeyGet(*this);
    case 0xC4:
        return CmdAd(*this);
    case 0xC6:
        return CmdSound(*this);
    case 0xC7:
        return CmdJson(*this);
    case 0xC8:
        return CmdNetpack(*this);
    case 0xF0:
        return CmdHttp(*this);
    default:
        return SkipEscape(code);
    }
}

#include "script/skip_commands.inc"
