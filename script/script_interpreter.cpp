#include <algorithm>
#include <iterator>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "script/commands/arithmetic_ops.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/command_names.h"
#include "script/script_object.h"
#include "script/script_state.h"

int32_t* VariableOutside(CScriptObject& object, int32_t n)
{
    ScriptState& script = object.script;
    n &= 255;
    const int32_t globals = script.globals.GetLength();
    const int32_t locals = object.locals.GetLength();
    int32_t* slot = nullptr;
    if (n < 60) {
        slot = &script.globals.At(n);
        TellMistake(object.scene, PackageMistake::kVariableOutside,
                    "Global g%d is past the %d globals the settings give (windowedGlobalsBase %d + 8): it reads 0 "
                    "and a write is lost",
                    n, globals, script.windowedGlobalsBase);
    } else if (n < 120) {
        slot = &object.locals.At(n - 60);
        TellMistake(object.scene, PackageMistake::kVariableOutside,
                    "Local l%d is past the %d locals each object has (the settings' localVariableCount): it reads 0 "
                    "and a write is lost",
                    n - 60, locals);
    } else {
        slot = &script.globals.At(script.windowedGlobalsBase + n - 120);
        TellMistake(object.scene, PackageMistake::kVariableOutside,
                    "Windowed global w%d is global %d, past the %d globals the settings give: it reads 0 and a "
                    "write is lost",
                    n - 120, script.windowedGlobalsBase + n - 120, globals);
    }
    return slot;
}

int32_t* OtherVariableSlot(CScriptObject& object, int32_t n, const char* invalidOther)
{
    ScriptState& script = object.script;
    const int32_t other = object.other;
    if (other >= 0 && other < static_cast<int32_t>(script.objects.size())) {
        CScriptObject* target = script.objects[static_cast<size_t>(other)].get();
        if (target && target->ownIndex != -1) {
            const int32_t i = n - 128;
            int32_t* slot = &target->locals.At(i);
            if (i >= target->locals.GetLength()) [[unlikely]]
                TellMistake(object.scene, PackageMistake::kVariableOutside,
                            "Other's local o%d is past the %d locals each object has (the settings' "
                            "localVariableCount): it reads 0 and a write is lost",
                            i, target->locals.GetLength());
            return slot;
        }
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

// The most bytes a command's code takes: its byte, a mask byte and an escape code. With this many
// bytes at pc the fast way reads them unchecked, and with them the operands of an inline command
// as long as it is no longer; a longer one checks its operand bytes once.
constexpr int64_t kLongestCode = 3;

// The slice's working copy of pc and the operand mask, and of where the bytecode and the
// variables lie. The most frequent commands run inline on it, so that pc stays in a register: in
// the object, every variable store might alias it and each read of an operand would go through
// memory. Any other command, and every way out of the slice, gets the object brought up to date
// first.
//
// Two forms of each inline command share one body: the fast one reads its bytes unchecked, once
// they are known to lie inside the bytecode; the checked one runs near the end of the bytecode,
// where each read that would leave it goes through the object's own reader, which owns the fault
// handling.
//
// The cursor's readers and the inline commands are always_inline: a call that GCC leaves out of
// line takes the cursor's address, and pc goes back to memory for the whole loop.
class Cursor {
public:
    explicit Cursor(CScriptObject& object) : o(object), pc(object.pc), mask(object.operandMask) {}

    [[gnu::always_inline]] void Save()
    {
        o.pc = pc;
        o.operandMask = mask;
    }
    [[gnu::always_inline]] void Restore()
    {
        pc = o.pc;
        mask = o.operandMask;
    }
    // Where the last command started, as the scheduler resumes an object.
    [[gnu::always_inline]] void Publish()
    {
        o.script.resumePc = at;
        o.script.resumeObject = o.ownIndex;
    }
    // The bytecode and the variable buffers as they stand: any out-of-line command may replace
    // them (a module load).
    [[gnu::always_inline]] void See()
    {
        const CBuffer<u8>& bytecode = o.script.bytecode;
        code = bytecode.GetData();
        size = bytecode.GetLength();
        fastEnd = size - kLongestCode;
        CBuffer<int32_t>& globals = o.script.globals;
        globalsData = globals.GetData();
        globalsLength = static_cast<uint32_t>(globals.GetLength());
        globalsBelow60 = std::min(globalsLength, 60u);
        localsData = o.locals.GetData();
        localsBelow60 = std::min(static_cast<uint32_t>(o.locals.GetLength()), 60u);
        const int32_t base = o.script.windowedGlobalsBase;
        if (base >= 0 && static_cast<uint32_t>(base) <= globalsLength) {
            windowedData = globalsData + base;
            windowedBelow8 = std::min(globalsLength - static_cast<uint32_t>(base), 8u);
        } else {
            windowedData = globalsData;
            windowedBelow8 = 0;
        }
    }
    // The next command takes the checked way: its decoding asks whether the engine quits.
    [[gnu::always_inline]] void CheckNext() { fastEnd = -1; }
    [[gnu::always_inline]] bool Fast() const { return int64_t{pc} <= fastEnd; }
    [[gnu::always_inline]] bool Has(int n) const { return int64_t{pc} + n <= size; }

    // Variable n's own slot (0..127) when it lies inside its buffer; otherwise nullptr, and the
    // command goes through getVar and setVar, which report the other object or the index.
    [[gnu::always_inline]] int32_t* Slot(int32_t n) const
    {
        // Below a region's first number, the difference wraps and fails its test.
        const uint32_t u = static_cast<uint32_t>(n) & 255;
        if (u < globalsBelow60) [[likely]]
            return globalsData + u;
        if (u - 60 < localsBelow60)
            return localsData + (u - 60);
        if (u - 120 < windowedBelow8)
            return windowedData + (u - 120);
        return nullptr;
    }
    // getVar and setVar with their common case inline. The other case may have asked the engine
    // to quit (an invalid other): the next command takes the checked way, which sees that.
    [[gnu::always_inline]] int32_t ReadVar(int32_t n)
    {
        // The globals first, without the test of a slot pointer that the compiler keeps.
        if (const uint32_t u = static_cast<uint32_t>(n) & 255; u < globalsBelow60) [[likely]]
            return globalsData[u];
        if (const int32_t* slot = Slot(n))
            return *slot;
        CheckNext();
        // What getVar tells names this command's place.
        Publish();
        return getVar(o, n);
    }
    [[gnu::always_inline]] void WriteVar(int32_t n, int32_t value)
    {
        if (const uint32_t u = static_cast<uint32_t>(n) & 255; u < globalsBelow60) [[likely]] {
            globalsData[u] = value;
        } else if (int32_t* slot = Slot(n)) {
            *slot = value;
        } else {
            CheckNext();
            Publish();
            setVar(o, n, value);
        }
    }

    template <bool checked>
    [[gnu::always_inline]] int32_t RawS8()
    {
        if (!checked || Has(1)) [[likely]]
            return static_cast<int8_t>(code[pc++]);
        return Slow([](CScriptObject& object) { return object.ReadRawS8(); });
    }
    template <bool checked>
    [[gnu::always_inline]] int32_t RawU8()
    {
        if (!checked || Has(1)) [[likely]]
            return code[pc++];
        return Slow([](CScriptObject& object) { return object.ReadRawU8(); });
    }
    // The object's ReadOperand8/16/24.
    template <int N, bool checked>
    [[gnu::always_inline]] int32_t Operand()
    {
        static_assert(N >= 1 && N <= 3);
        if (checked && !Has(N)) [[unlikely]] {
            return Slow([](CScriptObject& object) {
                return N == 1 ? object.ReadOperand8() : N == 2 ? object.ReadOperand16() : object.ReadOperand24();
            });
        }
        int32_t v = SignedOperandAt(code + pc, N);
        pc += N;
        if (mask & 1)
            v = ReadVar(v);
        mask >>= 1;
        return v;
    }

    CScriptObject& o;
    uint32_t pc;
    int32_t mask;
    uint32_t at = 0;
    const uint8_t* code = nullptr;
    int64_t size = 0;
    // The last pc from which the fast path may run a command; below 0 none.
    int64_t fastEnd = -1;
    int32_t* globalsData = nullptr;
    uint32_t globalsLength = 0;
    // How many of variables 0..59, 60..119 and 120..127 have their slot.
    uint32_t globalsBelow60 = 0;
    int32_t* localsData = nullptr;
    uint32_t localsBelow60 = 0;
    int32_t* windowedData = nullptr;
    uint32_t windowedBelow8 = 0;

private:
    template <typename Read>
    [[gnu::always_inline]] int32_t Slow(Read read)
    {
        Save();
        const int32_t v = read(o);
        Restore();
        return v;
    }
};

// var = op(var, x); F takes the result too when withF is set.
template <bool withF, typename Op>
[[gnu::always_inline]] inline void Update(Cursor& r, int32_t v, int32_t x, Op op)
{
    int32_t result;
    if (const uint32_t u = static_cast<uint32_t>(v) & 255; u < r.globalsBelow60) [[likely]] {
        result = op(r.globalsData[u], x);
        r.globalsData[u] = result;
    } else if (int32_t* slot = r.Slot(v)) {
        result = op(*slot, x);
        *slot = result;
    } else {
        r.CheckNext();
        result = op(getVar(r.o, v), x);
        setVar(r.o, v, result);
    }
    if (withF)
        r.o.accumulator = result;
}

// The commands below run inline in the dispatch; the others are in commands/.

// set_byte: a raw byte, a variable number with a nonzero mask.
template <bool checked>
[[gnu::always_inline]] inline void SetByte(Cursor& r)
{
    const int32_t v = r.RawS8<checked>();
    int32_t b = r.RawS8<checked>();
    if (r.mask != 0)
        b = r.ReadVar(b);
    r.WriteVar(v, b);
}

template <bool checked>
[[gnu::always_inline]] inline void SetWord(Cursor& r)
{
    const int32_t v = r.RawS8<checked>();
    r.WriteVar(v, r.Operand<2, checked>());
}

// jump_if_eq and jump_if_ne: a raw value (a variable number with a nonzero mask) and a signed
// offset from its own address.
template <bool checked, bool whenEqual>
[[gnu::always_inline]] inline void JumpIf(Cursor& r)
{
    int32_t value = r.RawS8<checked>();
    if (r.mask != 0)
        value = r.ReadVar(value);
    const uint32_t at = r.pc;
    const int32_t offset = r.RawS8<checked>();
    if ((r.o.accumulator == value) == whenEqual) {
        r.pc = at + static_cast<uint32_t>(offset);
        r.o.jumpTarget = r.pc;
    }
}

// An unsigned offset from its own address, backwards with a nonzero mask.
template <bool checked>
[[gnu::always_inline]] inline void Jump(Cursor& r)
{
    const uint32_t at = r.pc;
    const uint32_t offset = static_cast<uint32_t>(r.RawU8<checked>());
    r.pc = r.mask != 0 ? at - offset : at + offset;
    r.o.jumpTarget = r.pc;
}

template <bool checked>
[[gnu::always_inline]] inline void Goto(Cursor& r)
{
    r.pc = static_cast<uint32_t>(r.Operand<3, checked>());
    r.o.jumpTarget = r.pc;
}

// F = test(var, x) ? 1 : 0.
template <bool checked, typename Test>
[[gnu::always_inline]] inline void Compare(Cursor& r, Test test)
{
    const int32_t v = r.RawS8<checked>();
    const int32_t x = r.Operand<1, checked>();
    r.o.accumulator = test(r.ReadVar(v), x) ? 1 : 0;
}

// var = op(var, x) with an operand x; F takes the result when withF is set.
template <bool checked, bool withF, typename Op>
[[gnu::always_inline]] inline void UpdateBy(Cursor& r, Op op)
{
    const int32_t v = r.RawS8<checked>();
    const int32_t x = r.Operand<1, checked>();
    Update<withF>(r, v, x, op);
}

// F = var + step; var = F.
template <bool checked, int32_t step>
[[gnu::always_inline]] inline void Step(Cursor& r)
{
    const int32_t v = r.RawS8<checked>();
    Update<true>(r, v, step, [](int32_t a, int32_t b) { return script_ops::Add(a, b); });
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

constexpr int8_t kModeMask[4] = {0, -1, 0, 3};

// The checked way: the next command's byte, mask byte and escape code, each read only when it
// lies inside the bytecode. Returns its dispatch index.
template <bool trace>
[[gnu::always_inline]] inline int DecodeChecked(CScriptObject& o, Cursor& r)
{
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

// The fast way of the out-of-line commands and the escapes, with kLongestCode bytes at pc: the
// command's byte and mask byte. Returns its code; an escape's own code is read by the escape's
// target. The command's code is stored for the out-of-line commands and the trace only.
template <bool trace>
[[gnu::always_inline]] inline int DecodeFast(CScriptObject& o, Cursor& r)
{
    // Without a branch on the mode: the byte behind the code is there to read.
    const uint8_t first = r.code[r.pc];
    const uint8_t second = r.code[r.pc + 1];
    const int c = first & 0x3F;
    const int mode = first >> 6;
    const bool maskByte = mode == 2;
    r.mask = maskByte ? second : kModeMask[mode];
    r.pc += maskByte ? 2 : 1;
    if constexpr (trace) {
        if (c != 0x3F) {
            o.command = c;
            TraceCommand(o, r, false);
        }
    }
    return c;
}

// The fast way into an inline command, whose target is chosen by its whole first byte: the mode
// (the byte's top two bits) is known here, so the mask is a constant unless a mask byte follows.
template <bool trace, int mode>
[[gnu::always_inline]] inline void EnterFast(CScriptObject& o, Cursor& r)
{
    if constexpr (mode == 2) {
        r.mask = r.code[r.pc + 1];
        r.pc += 2;
    } else {
        r.mask = kModeMask[mode];
        r.pc += 1;
    }
    if constexpr (trace) {
        o.command = r.code[r.at] & 0x3F;
        TraceCommand(o, r, false);
    }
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

// The engine is asked whether it quits where a script can go round a loop: at the start of the
// slice, after a jump back to or before its own command, after every out-of-line command (calls,
// returns, jump tables and everything that can fail) and on the checked way, which a failed
// variable read, a read that left the bytecode and the bytecode's last few bytes take. A loop
// that never yields still ends when the program quits, without a question before every command.
//
// The scheduler resumes an object at the start of its last command (script.resumePc): the inline
// commands leave that to the ways out of the slice, as nothing else reads it while they run; the
// others see it set.
//
// Each inline command ends in its own copy of the next command's dispatch and its own indirect
// jump (computed goto, a GNU extension that GCC and Clang share): one jump shared by every
// command predicts the next command far worse in a script's loops. The fast way dispatches on
// the command's whole first byte, so each inline command has a target per mode.
template <bool trace>
uint8_t CScriptObject::RunCommands()
{
#define OUT_OF_LINE &&fast_generic,
#define ESCAPE &&fast_generic,
    static void* const kFastTargets[] = {
#define INLINE(name) &&fast0_##name,
#include "script/inline_targets.inc"
#undef INLINE
#define INLINE(name) &&fast1_##name,
#include "script/inline_targets.inc"
#undef INLINE
#define INLINE(name) &&fast2_##name,
#include "script/inline_targets.inc"
#undef INLINE
#define INLINE(name) &&fast3_##name,
#include "script/inline_targets.inc"
#undef INLINE
    };
#undef OUT_OF_LINE
#undef ESCAPE
#define INLINE(name) &&checked_##name,
#define OUT_OF_LINE &&out_of_line,
#define ESCAPE &&out_of_line,
    static void* const kCheckedTargets[] = {
#include "script/inline_targets.inc"
        // kQuit, kFaulted, kFetchFault
        &&quit, &&faulted, &&fetch_fault,
    };
#undef INLINE
#undef OUT_OF_LINE
#undef ESCAPE
    static_assert(std::size(kFastTargets) == 256);
    static_assert(std::size(kCheckedTargets) == kFetchFault + 1);

    EngineServices& services = scene.services;
    Cursor r(*this);
    int index = 0;
    if (services.IsQuitting())
        return 0;
    r.See();
    goto decode;

#define NEXT                                                   \
    if (!r.Fast()) [[unlikely]]                                \
        goto checked;                                          \
    r.at = r.pc;                                               \
    goto* kFastTargets[r.code[r.pc]]
// An inline command's fast form in mode M, with n operand bytes: when they lie inside the
// bytecode it reads them unchecked and goes on to the next command's dispatch; otherwise its
// checked form runs. A jump (jumps) ends with the question when it went back.
#define FAST(M, name, n, jumps, ...)                                      \
    fast##M##_##name : EnterFast<trace, M>(*this, r);                     \
    if constexpr (1 + (M == 2) + (n) > kLongestCode)                      \
        if (!r.Has(n)) [[unlikely]]                                       \
            goto checked_##name;                                          \
    {                                                                     \
        [[maybe_unused]] constexpr bool checkedForm = false;              \
        __VA_ARGS__;                                                      \
    }                                                                     \
    if (jumps && r.pc <= r.at && services.MayBeQuitting()) [[unlikely]]   \
        if (services.IsQuitting())                                        \
            goto quit;                                                    \
    NEXT;
// Each inline command with n operand bytes: a fast form for each mode, and its checked form,
// which goes on the checked way.
#define RUN(name, n, jumps, ...)                                          \
    FAST(0, name, n, jumps, __VA_ARGS__)                                  \
    FAST(1, name, n, jumps, __VA_ARGS__)                                  \
    FAST(2, name, n, jumps, __VA_ARGS__)                                  \
    FAST(3, name, n, jumps, __VA_ARGS__)                                  \
    checked_##name : {                                                    \
        [[maybe_unused]] constexpr bool checkedForm = true;               \
        __VA_ARGS__;                                                      \
    }                                                                     \
    goto checked;

    RUN(set_byte, 2, false, SetByte<checkedForm>(r))
    RUN(jump_if_eq, 2, true, (JumpIf<checkedForm, true>(r)))
    RUN(jump_if_ne, 2, true, (JumpIf<checkedForm, false>(r)))
    RUN(set_word, 3, false, SetWord<checkedForm>(r))
    RUN(jump, 1, true, Jump<checkedForm>(r))
    RUN(goto, 3, true, Goto<checkedForm>(r))
    RUN(test_eq, 2, false, Compare<checkedForm>(r, [](int32_t a, int32_t b) { return a == b; }))
    RUN(set_f, 1, false, accumulator = r.Operand<1, checkedForm>())
    RUN(add, 2, false, UpdateBy<checkedForm, true>(r, [](int32_t a, int32_t b) { return script_ops::Add(a, b); }))
    RUN(inc, 1, false, (Step<checkedForm, 1>(r)))
    RUN(sub, 2, false, UpdateBy<checkedForm, true>(r, [](int32_t a, int32_t b) { return script_ops::Sub(a, b); }))
    RUN(goto_saved, 0, true, r.pc = savedPc)
    RUN(test_lt, 2, false, Compare<checkedForm>(r, [](int32_t a, int32_t b) { return a < b; }))
    RUN(test_gt, 2, false, Compare<checkedForm>(r, [](int32_t a, int32_t b) { return a > b; }))
    RUN(dec, 1, false, (Step<checkedForm, -1>(r)))
    RUN(store_f, 1, false, r.WriteVar(r.RawS8<checkedForm>(), accumulator))
    RUN(save_pc, 0, false, savedPc = r.pc)
    RUN(mul, 2, false, UpdateBy<checkedForm, false>(r, [](int32_t a, int32_t b) { return script_ops::Mul(a, b); }))
    RUN(shl, 2, false, UpdateBy<checkedForm, false>(r, [](int32_t a, int32_t b) { return script_ops::Shl(a, b); }))
    RUN(sar, 2, false, UpdateBy<checkedForm, false>(r, [](int32_t a, int32_t b) { return script_ops::Sar(a, b); }))
#undef RUN
#undef FAST

decode:
    NEXT;
#undef NEXT

// Near the bytecode's end, after a read that left it and after a variable read that failed: the
// fault and the engine's quit request are seen before the next command, as on every command.
checked:
    if (bytecodeFault_) [[unlikely]]
        goto faulted;
    if (services.IsQuitting()) [[unlikely]]
        goto quit;
    r.See();
    r.at = r.pc;
    if (r.Fast())
        goto* kFastTargets[r.code[r.pc]];
    goto* kCheckedTargets[index = DecodeChecked<trace>(*this, r)];

fast_generic:
    index = DecodeFast<trace>(*this, r);
    if (index != 0x3F)
        goto out_of_line;
    command = r.code[r.pc++];
    if constexpr (trace)
        TraceCommand(*this, r, true);
    goto out_of_line;

out_of_line: {
    // The object is up to date while the command runs, and the cursor takes its state after it.
    r.Save();
    r.Publish();
    ScriptStep step;
    if (index == 0x3F) {
        step = RunEscape(command);
    } else {
        command = index;
        step = RunMain(index);
    }
    r.Restore();
    if (bytecodeFault_ || step != ScriptStep::kNext)
        return bytecodeFault_ || step == ScriptStep::kEndObject ? 1 : 0;
    if (services.IsQuitting())
        goto quit;
    r.See();
    goto decode;
}

#define YIELD(M)                   \
    fast##M##_yield:               \
    EnterFast<trace, M>(*this, r); \
    goto yield;
    YIELD(0)
    YIELD(1)
    YIELD(2)
    YIELD(3)
#undef YIELD
yield:
checked_yield:
    r.Save();
    r.Publish();
    return 0;
quit:
    r.Save();
    r.Publish();
    if (services.IsStopSignalled()) [[unlikely]]
        services.NoteStopped(ScriptPlace(scene, script, ownIndex, pc).CStr());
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
