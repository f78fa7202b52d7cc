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
    Log(kLogScriptTrace, escape ? "f%u obj%d pc=%04x %s Cmd: 0x3f%x" : "f%u obj%d pc=%04x %s Cmd: 0x%x",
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
#include "script/inline_targets.inc"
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

cmd_set_byte:
    SetByte(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_jump_if_eq:
    JumpIf<true>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_jump_if_ne:
    JumpIf<false>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_set_word:
    SetWord(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_jump:
    Jump(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_goto:
    Goto(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_test_eq:
    Compare(r, [](int32_t a, int32_t b) { return a == b; });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_set_f:
    accumulator = r.Operand<1>();
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_add:
    UpdateBy<true>(r, [](int32_t a, int32_t b) { return script_ops::Add(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_inc:
    Step<1>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_sub:
    UpdateBy<true>(r, [](int32_t a, int32_t b) { return script_ops::Sub(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_goto_saved:
    r.pc = savedPc;
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_test_lt:
    Compare(r, [](int32_t a, int32_t b) { return a < b; });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_test_gt:
    Compare(r, [](int32_t a, int32_t b) { return a > b; });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_dec:
    Step<-1>(r);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_store_f:
    WriteVar(*this, r.RawS8(), accumulator);
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_save_pc:
    savedPc = r.pc;
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_mul:
    UpdateBy<false>(r, [](int32_t a, int32_t b) { return script_ops::Mul(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_shl:
    UpdateBy<false>(r, [](int32_t a, int32_t b) { return script_ops::Shl(a, b); });
    goto* kTargets[index = Next<trace>(*this, r, services)];
cmd_sar:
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

cmd_yield:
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

#include "script/command_dispatch.inc"
