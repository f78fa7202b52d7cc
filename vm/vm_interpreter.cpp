// The bytecode interpreter of the machine's threads.
#include <array>
#include <cstring>

#include "core/log.h"
#include "core/string8.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/opcode_table.h"
#include "vm/natives/native_support.h"
#include "vm/vm_thread.h"

// The loop's helpers are members of its state; the function is too large for the inliner's own
// choice, and a call per stack access would cost more than the instruction.
#define CORVELLO_INLINE __attribute__((always_inline))

namespace {

const std::vector<CVMThread::Native>* gNatives = nullptr;

constexpr int32_t kRunModeField = 42;

using namespace vm_opcodes;

int32_t Wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The stack faults of the loop, with the pc of the instruction; out of line, since they are rare
// and their message formatting would crowd the handlers.
[[gnu::cold, gnu::noinline]] void StackFaultAt(const CVMThread& thread, bool overflow, int32_t pc)
{
    thread.Machine().Fault(CString8::Formatted(overflow ? "VM stack overflow at pc %d" : "VM stack underflow at pc %d", pc).CStr());
}

// The interpreter's registers and their checked accesses. A plain local whose members inline:
// the compiler then keeps pc, sp and fp in registers, which it does not for locals that
// closures capture by reference.
struct LoopState {
    // The thread itself (for its machine): the same register as the loop's own this.
    const CVMThread& thread;
    const EngineServices& services;
    const uint8_t* bytes;
    int64_t codeSize;
    int32_t* st;
    uint32_t stackSize;
    // 2 <= sp <= stackSize exactly when sp - 2, unsigned, is below this (stacks hold fewer than
    // 2^31 words, so a negative sp reads as too large).
    uint32_t popTwoLimit;
    int32_t pc;
    int32_t sp;
    int32_t fp;
    // The engine is asked whether it quits where that can have changed: after a call out of
    // the loop (unless the engine says its answer cannot have changed) and after a fault; a loop
    // also asks every 256 backward jumps.
    bool askQuit = true;
    uint32_t backJumps = 0;
    // The dispatch's one test: a pc at or above this leaves the fast path, which then tells the
    // quit question (the limit is 0 while it is pending) from a pc outside the code.
    uint64_t dispatchLimit = 0;

    CORVELLO_INLINE void AskQuit()
    {
        askQuit = true;
        dispatchLimit = 0;
    }

    void Save(CVMThread& thread) const
    {
        thread.pc = pc;
        thread.sp = sp;
        thread.fp = fp;
    }
    void Load(const CVMThread& thread)
    {
        pc = thread.pc;
        sp = thread.sp;
        fp = thread.fp;
    }
    // Operand bytes at pc, little-endian. A read past the code clears fit (a handler's own flag,
    // so that the compiler sees it set only on that path): the handler finishes its pops, then
    // the thread stops as at a bad opcode.
    CORVELLO_INLINE uint32_t Fetch(int n, bool& fit)
    {
        // One compare: pc is at least 1 here (the dispatch checked the opcode's own pc), so the
        // unsigned sum cannot wrap.
        if (static_cast<uint64_t>(int64_t{pc}) + static_cast<uint64_t>(n) > static_cast<uint64_t>(codeSize)) [[unlikely]] {
            fit = false;
            pc = static_cast<int32_t>(codeSize);
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t{bytes[pc + i]} << (8 * i);
        pc += n;
        return v;
    }
    CORVELLO_INLINE int32_t S8(bool& fit) { return static_cast<int32_t>(static_cast<int8_t>(Fetch(1, fit))); }
    CORVELLO_INLINE int32_t S16(bool& fit) { return static_cast<int32_t>(static_cast<int16_t>(Fetch(2, fit))); }
    CORVELLO_INLINE int32_t S32(bool& fit) { return static_cast<int32_t>(Fetch(4, fit)); }
    // Whether a local (or through a negative index an argument or link word) is inside the stack;
    // a fault when not.
    CORVELLO_INLINE bool HasLocal(int32_t i)
    {
        const int64_t at = int64_t{fp} + i;
        if (static_cast<uint64_t>(at) >= stackSize) [[unlikely]] {
            StackFaultAt(thread, at >= 0, pc);
            AskQuit();
            return false;
        }
        return true;
    }
    // A local that HasLocal has checked.
    int32_t& LocalAt(int32_t i) const { return st[int64_t{fp} + i]; }
    CORVELLO_INLINE bool Push(int32_t v)
    {
        if (static_cast<uint32_t>(sp) >= stackSize) [[unlikely]] {
            StackFaultAt(thread, true, pc);
            AskQuit();
            return false;
        }
        st[sp++] = v;
        return true;
    }
    CORVELLO_INLINE int32_t Pop()
    {
        if (static_cast<uint32_t>(sp) - 1 >= stackSize) [[unlikely]] {  // sp <= 0 wraps
            StackFaultAt(thread, false, pc);
            AskQuit();
            return 0;
        }
        return st[--sp];
    }
    // The top two words, b on top: one bound check when both are there, else the two pops
    // with their own faults.
    CORVELLO_INLINE void PopTwo(int32_t& a, int32_t& b)
    {
        if (static_cast<uint32_t>(sp) - 2 < popTwoLimit) [[likely]] {
            b = st[sp - 1];
            a = st[sp - 2];
            sp -= 2;
            return;
        }
        b = Pop();
        a = Pop();
    }
    template <class Op>
    CORVELLO_INLINE void Binary(Op op)
    {
        int32_t a = 0, b = 0;
        PopTwo(a, b);
        Push(op(a, b));
    }
    CORVELLO_INLINE void Branch(int32_t offset, bool taken)
    {
        if (taken) {
            pc = Wrap(int64_t{pc} + offset);
            if (offset < 0 && (++backJumps & 255) == 0)
                AskQuit();
        }
    }
    // jmp, jz and jnz in their three forms: the offset is the low bytes of a 4-byte field.
    template <int form, int kind>
    CORVELLO_INLINE bool Jump()
    {
        bool fit = true;
        const int32_t field = S32(fit);
        const int32_t offset = form == 0 ? static_cast<int8_t>(field) : form == 1 ? static_cast<int16_t>(field) : field;
        bool taken = true;
        if constexpr (kind != 0)
            taken = (Pop() == 0) == (kind == 1);
        if (!fit) [[unlikely]]
            return false;
        Branch(offset, taken);
        return true;
    }
    // if_eq .. if_ge in their three offset forms.
    template <int form, int condition>
    CORVELLO_INLINE bool CompareBranch()
    {
        bool fit = true;
        const int32_t offset = form == 0 ? S8(fit) : form == 1 ? S16(fit) : S32(fit);
        if (!fit) [[unlikely]] {
            // The operands are still popped (and may fault) before the thread stops.
            Pop();
            Pop();
            return false;
        }
        int32_t a = 0, b = 0;
        PopTwo(a, b);
        bool taken = false;
        if constexpr (condition == 0)
            taken = a == b;
        else if constexpr (condition == 1)
            taken = a != b;
        else if constexpr (condition == 2)
            taken = a < b;
        else if constexpr (condition == 3)
            taken = a <= b;
        else if constexpr (condition == 4)
            taken = a > b;
        else
            taken = a >= b;
        Branch(offset, taken);
        return true;
    }
    CORVELLO_INLINE bool AddLocal(int32_t delta)
    {
        bool fit = true;
        const int32_t i = S8(fit);
        if (fit && HasLocal(i))
            LocalAt(i) = Wrap(int64_t{LocalAt(i)} + delta);
        return fit;
    }
    // Runs a member that works on the thread's own pc, sp and fp.
    template <class Member>
    CORVELLO_INLINE bool Call(CVMThread& thread, Member&& member)
    {
        Save(thread);
        const bool stopped = member();
        Load(thread);
        // A native may have asked the engine to quit or faulted; then the owner says it may.
        if (services.MayBeQuitting())
            AskQuit();
        return stopped || thread.dead;
    }
};

}  // namespace

void CVMThread::SetNatives(const std::vector<Native>* natives)
{
    gNatives = natives;
    // The built bodies with the gaps filled, made once (the first call is before main).
    static const std::vector<NativeBody> dispatch = [] {
        const std::span<const NativeBody> bodies = NativeBodies();
        std::vector<NativeBody> filled(bodies.begin(), bodies.end());
        for (NativeBody& body : filled)
            if (!body)
                body = CallMissingBody;
        return filled;
    }();
    dispatch_ = dispatch.data();
    dispatchSize_ = natives ? 0 : static_cast<uint32_t>(dispatch.size());
}

bool CVMThread::CallMissingBody(CVMThread& thread)
{
    return thread.CallNativeRarely(thread.nativeId_);
}

namespace {

// Installs the built dispatch before main; a native called earlier still finds its body through
// the slow path.
[[maybe_unused]] const bool gDispatchInstalled = (CVMThread::SetNatives(nullptr), true);

}  // namespace

bool CVMThread::StackFault(bool overflow)
{
    if (overflow)
        machine_.Fault(CString8::Formatted("VM stack overflow at pc %d", pc).CStr());
    else
        machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", pc).CStr());
    return false;
}

// Natives a test installed, which come first, a call before the dispatch is installed, and the
// fault of a missing native: kept out of line, so that the inline path stays a table call.
__attribute__((noinline)) bool CVMThread::CallNativeRarely(int32_t id)
{
    if (gNatives && id >= 0 && id < static_cast<int32_t>(gNatives->size()) && (*gNatives)[static_cast<size_t>(id)])
        return (*gNatives)[static_cast<size_t>(id)](*this);
    if (const NativeBody body = FindNativeBody(id))
        return body(*this);
    return MissingNative(id);
}

bool CVMThread::MissingNative(int32_t id)
{
    machine_.Fault(CString8::Formatted("native function missing, id = %d", id).CStr());
    return false;
}

bool CVMThread::Invoke(const VmMethod* method)
{
    if (!method)
        return true;
    if (method->IsNative())
        return CallNative(static_cast<int32_t>(method->code));
    if (!Push(pc) || !Push(fp) || !Push(method->argumentCount))
        return true;
    fp = sp;
    if (int64_t{sp} + method->locals > static_cast<int64_t>(stack.size())) {
        machine_.Fault(CString8::Formatted("VM stack overflow at pc %d", pc).CStr());
        return true;
    }
    sp += method->locals;
    pc = static_cast<int32_t>(method->code);
    return false;
}

bool CVMThread::Return()
{
    // The main code has no frame: its return ends the run as a yield does.
    if (receiver == 0 && fp == 0)
        return true;
    const int64_t link = int64_t{fp} - 3;
    if (link < 0 || fp > static_cast<int32_t>(stack.size())) {
        machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", pc).CStr());
        return true;
    }
    const int32_t argumentCount = stack[static_cast<size_t>(fp - 1)];
    const int32_t callerFp = stack[static_cast<size_t>(fp - 2)];
    pc = stack[static_cast<size_t>(fp - 3)];
    if (pc >= 0) {
        const int64_t base = link - argumentCount;
        if (base < 0 || base > static_cast<int64_t>(stack.size())) {
            machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", pc).CStr());
            return true;
        }
        sp = static_cast<int32_t>(base);
        fp = callerFp;
        return false;
    }
    if (pc == -1 && receiver != 0)
        machine_.StopThread(receiver);
    return true;
}

bool CVMThread::ReturnValue()
{
    int32_t value = 0;
    if (!Pop(value))
        return true;
    if (Return())
        return true;
    return !Push(value);
}

bool CVMThread::ReturnThis()
{
    const int64_t at = int64_t{fp} - 3 - (fp >= 1 && fp <= static_cast<int32_t>(stack.size()) ? stack[static_cast<size_t>(fp - 1)] : 0);
    if (at < 0 || at >= static_cast<int64_t>(stack.size())) {
        machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", pc).CStr());
        return true;
    }
    const int32_t self = stack[static_cast<size_t>(at)];
    if (Return())
        return true;
    return !Push(self);
}

bool CVMThread::InvokeVirtual(int32_t slot)
{
    int32_t n = 0;
    if (!Pop(n))
        return true;
    const int64_t at = int64_t{sp} - n - 1;
    if (at < 0 || at >= sp) {
        machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", pc).CStr());
        return true;
    }
    return Invoke(machine_.getVirtualMethodInfo(stack[static_cast<size_t>(at)], slot));
}

bool CVMThread::InvokeSuper(int32_t slot)
{
    int32_t n = 0;
    if (!Pop(n))
        return true;
    const int64_t at = int64_t{sp} - n - 1;
    if (at < 0 || at >= sp) {
        machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", pc).CStr());
        return true;
    }
    return Invoke(machine_.getSuperMethodInfo(stack[static_cast<size_t>(at)], slot));
}

void CVMThread::Run()
{
    machine_.RunThread(*this);
}

void CVMThread::RunLoop()
{
    SceneContext* scene = machine_.Scene();
    if (!scene)
        return;
    EngineServices& services = scene->services;
    if (receiver != 0) {
        const int32_t mode = machine_.GetWellKnownField(receiver, kRunModeField);
        if (mode == 2)
            return;
        if (mode == 1) {
            const LevelState& level = scene->run.level;
            const int64_t left = machine_.GetWellKnownField(receiver, 43);
            const int64_t right = machine_.GetWellKnownField(receiver, 44);
            const int64_t top = machine_.GetWellKnownField(receiver, 45);
            const int64_t bottom = machine_.GetWellKnownField(receiver, 46);
            if (right < level.cameraX || bottom < level.cameraY ||
                left > int64_t{level.cameraX} + level.viewWidth || top > int64_t{level.cameraY} + level.viewHeight)
                return;
        }
    }
    const std::vector<uint8_t>& code = machine_.Code();
    // pc, sp and fp live in the loop state while the loop runs; they are written back before
    // every call that reads or changes them (invokes, natives, returns, deletes) and at every exit.
    const uint32_t stackWords = static_cast<uint32_t>(stack.size());
    LoopState r{*this, services, code.data(), static_cast<int64_t>(code.size()), stack.data(), stackWords,
                stackWords > 0 ? stackWords - 1 : 0, pc, sp, fp};
    const uint8_t* const bytes = r.bytes;
    const int64_t codeSize = r.codeSize;
    uint32_t faultsSeen = machine_.FaultCount();
    // The trace goes through the quit question, which then comes before every opcode.
    const bool trace = LogChannelEnabled(kLogScriptTrace);

    // Threaded dispatch (computed goto, a GCC and Clang extension): each handler ends in its own
    // test and jump to the next one, so the loop pays no switch range check and no shared tail
    // of checks that only some opcodes need.
    static const void* const kLabels[] = {
#include "vm/opcode_labels.inc"
    };
    static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kHandlerCount);
    // One load per dispatch: the handler of every opcode.
    static const std::array<const void*, 256> kJump = [] {
        std::array<const void*, 256> jump{};
        for (size_t op = 0; op < jump.size(); ++op)
            jump[op] = kLabels[kOpHandler[op]];
        return jump;
    }();
    // The quit question comes first, then the pc of the next opcode; a handler's own checks
    // (operands, stop, machine faults) come before this, in that order.
#define CORVELLO_DISPATCH()                                                                \
    do {                                                                                   \
        if (static_cast<uint64_t>(int64_t{r.pc}) >= r.dispatchLimit) [[unlikely]]         \
            goto off_the_fast_path;                                                        \
        goto* kJump[bytes[r.pc++]];                                                        \
    } while (false)

    CORVELLO_DISPATCH();

off_the_fast_path:
    if (!r.askQuit)
        goto bad_pc;
    r.askQuit = trace;
    if (!trace)
        r.dispatchLimit = static_cast<uint64_t>(codeSize);
    if (services.IsQuitting() || dead) {
        if (services.IsStopSignalled()) [[unlikely]] {
            r.Save(*this);
            services.NoteStopped(machine_.ThreadPlace(*this, 0, false).CStr());
        }
        goto done;
    }
    if (static_cast<uint64_t>(int64_t{r.pc}) >= static_cast<uint64_t>(codeSize))
        goto bad_pc;
    if (trace) [[unlikely]]
        machine_.TraceInstruction(*this, services.FrameNumber(), r.pc);
    goto* kJump[bytes[r.pc++]];

// The machine's fault count after opcodes that go through the machine.
machine_checked:
    if (machine_.FaultCount() != faultsSeen) {
        faultsSeen = machine_.FaultCount();
        r.AskQuit();
    }
    CORVELLO_DISPATCH();

op_nop:
    CORVELLO_DISPATCH();
op_add:
    r.Binary([](int32_t a, int32_t b) { return Wrap(int64_t{a} + b); });
    CORVELLO_DISPATCH();
op_sub:
    r.Binary([](int32_t a, int32_t b) { return Wrap(int64_t{a} - b); });
    CORVELLO_DISPATCH();
op_mul:
    r.Binary([](int32_t a, int32_t b) { return Wrap(static_cast<int64_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b))); });
    CORVELLO_DISPATCH();
op_div:
    r.Binary([](int32_t a, int32_t b) { return b == 0 ? 0 : (a == INT32_MIN && b == -1) ? INT32_MIN : a / b; });
    CORVELLO_DISPATCH();
op_rem:
    r.Binary([](int32_t a, int32_t b) { return b == 0 || b == -1 ? 0 : a % b; });
    CORVELLO_DISPATCH();
op_neg:
    r.Push(Wrap(-int64_t{r.Pop()}));
    CORVELLO_DISPATCH();
op_inc:
    r.Push(Wrap(int64_t{r.Pop()} + 1));
    CORVELLO_DISPATCH();
op_dec:
    r.Push(Wrap(int64_t{r.Pop()} - 1));
    CORVELLO_DISPATCH();
op_inc_local:
    if (!r.AddLocal(1))
        goto bad_operands;
    CORVELLO_DISPATCH();
op_dec_local:
    if (!r.AddLocal(-1))
        goto bad_operands;
    CORVELLO_DISPATCH();
op_and:
    r.Binary([](int32_t a, int32_t b) { return a & b; });
    CORVELLO_DISPATCH();
op_or:
    r.Binary([](int32_t a, int32_t b) { return a | b; });
    CORVELLO_DISPATCH();
op_xor:
    r.Binary([](int32_t a, int32_t b) { return a ^ b; });
    CORVELLO_DISPATCH();
op_not:
    r.Push(~r.Pop());
    CORVELLO_DISPATCH();
op_shl:
    r.Binary([](int32_t a, int32_t b) { const int n = b & 255; return n < 32 ? static_cast<int32_t>(static_cast<uint32_t>(a) << n) : 0; });
    CORVELLO_DISPATCH();
op_shr:
    r.Binary([](int32_t a, int32_t b) { const int n = b & 255; return n <= 31 ? a >> n : (a < 0 ? -1 : 0); });
    CORVELLO_DISPATCH();
op_ushr:
    r.Binary([](int32_t a, int32_t b) { const int n = b & 255; return n < 32 ? static_cast<int32_t>(static_cast<uint32_t>(a) >> n) : 0; });
    CORVELLO_DISPATCH();
op_eq:
    r.Binary([](int32_t a, int32_t b) { return a == b ? 1 : 0; });
    CORVELLO_DISPATCH();
op_ne:
    r.Binary([](int32_t a, int32_t b) { return a != b ? 1 : 0; });
    CORVELLO_DISPATCH();
op_lt:
    r.Binary([](int32_t a, int32_t b) { return a < b ? 1 : 0; });
    CORVELLO_DISPATCH();
op_gt:
    r.Binary([](int32_t a, int32_t b) { return a > b ? 1 : 0; });
    CORVELLO_DISPATCH();
op_le:
    r.Binary([](int32_t a, int32_t b) { return a <= b ? 1 : 0; });
    CORVELLO_DISPATCH();
op_ge:
    r.Binary([](int32_t a, int32_t b) { return a >= b ? 1 : 0; });
    CORVELLO_DISPATCH();
op_lnot:
    r.Push(r.Pop() == 0 ? 1 : 0);
    CORVELLO_DISPATCH();
op_land:
    r.Binary([](int32_t a, int32_t b) { return a != 0 && b != 0 ? 1 : 0; });
    CORVELLO_DISPATCH();
op_lor:
    r.Binary([](int32_t a, int32_t b) { return a != 0 || b != 0 ? 1 : 0; });
    CORVELLO_DISPATCH();
op_jmp_8:
    if (!r.template Jump<0, 0>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jmp_16:
    if (!r.template Jump<1, 0>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jmp_32:
    if (!r.template Jump<2, 0>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jz_8:
    if (!r.template Jump<0, 1>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jz_16:
    if (!r.template Jump<1, 1>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jz_32:
    if (!r.template Jump<2, 1>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jnz_8:
    if (!r.template Jump<0, 2>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jnz_16:
    if (!r.template Jump<1, 2>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_jnz_32:
    if (!r.template Jump<2, 2>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_load_local_8: {
    bool fit = true;
    const int32_t i = r.S8(fit);
    if (!fit)
        goto bad_operands;
    if (r.HasLocal(i))
        r.Push(r.LocalAt(i));
    CORVELLO_DISPATCH();
}
op_load_local_16: {
    bool fit = true;
    const int32_t i = r.S16(fit);
    if (!fit)
        goto bad_operands;
    if (r.HasLocal(i))
        r.Push(r.LocalAt(i));
    CORVELLO_DISPATCH();
}
op_store_local_8: {
    bool fit = true;
    const int32_t i = r.S8(fit);
    const int32_t v = r.Pop();
    if (!fit)
        goto bad_operands;
    if (r.HasLocal(i))
        r.LocalAt(i) = v;
    CORVELLO_DISPATCH();
}
op_store_local_16: {
    bool fit = true;
    const int32_t i = r.S16(fit);
    const int32_t v = r.Pop();
    if (!fit)
        goto bad_operands;
    if (r.HasLocal(i))
        r.LocalAt(i) = v;
    CORVELLO_DISPATCH();
}
op_clear_local: {
    bool fit = true;
    const int32_t i = r.S8(fit);
    if (!fit)
        goto bad_operands;
    if (r.HasLocal(i))
        r.LocalAt(i) = 0;
    CORVELLO_DISPATCH();
}
op_mul_add: {
    const int32_t z = r.Pop();
    const int32_t y = r.Pop();
    const int32_t x = r.Pop();
    r.Push(Wrap(int64_t{x} + static_cast<int64_t>(static_cast<uint32_t>(y) * static_cast<uint32_t>(z))));
    CORVELLO_DISPATCH();
}
op_load_global: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t i = op == 70 ? static_cast<int32_t>(r.Fetch(1, fit)) : op == 71 ? static_cast<int32_t>(r.Fetch(2, fit)) : r.S32(fit);
    if (!fit)
        goto bad_operands;
    r.Push(machine_.GetGlobal(i));
    goto machine_checked;
}
op_store_global: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t i = op == 73 ? static_cast<int32_t>(r.Fetch(1, fit)) : op == 74 ? static_cast<int32_t>(r.Fetch(2, fit)) : r.S32(fit);
    const int32_t v = r.Pop();
    if (!fit)
        goto bad_operands;
    machine_.SetGlobal(i, v);
    goto machine_checked;
}
op_get_field: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t i = static_cast<int32_t>(r.Fetch(op == 80 ? 1 : 2, fit));
    const int32_t ref = r.Pop();
    if (!fit)
        goto bad_operands;
    r.Push(machine_.getField(ref, i));
    goto machine_checked;
}
op_put_field: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t i = static_cast<int32_t>(r.Fetch(op == 82 ? 1 : 2, fit));
    const int32_t ref = r.Pop();
    const int32_t v = r.Pop();
    if (!fit)
        goto bad_operands;
    machine_.setField(ref, i, v);
    goto machine_checked;
}
op_this_field: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t i = static_cast<int32_t>(r.Fetch(op == 84 || op == 86 ? 1 : 2, fit));
    if (fit && r.HasLocal(-1) && r.HasLocal(-3 - r.LocalAt(-1))) {
        const int32_t self = r.LocalAt(-3 - r.LocalAt(-1));
        if (op <= 85)
            r.Push(machine_.getField(self, i));
        else
            machine_.setField(self, i, r.Pop());
    }
    if (!fit)
        goto bad_operands;
    goto machine_checked;
}
op_load_element: {
    const uint8_t op = bytes[r.pc - 1];
    const int32_t i = r.Pop();
    const int32_t ref = r.Pop();
    r.Push(machine_.GetArrayElement(ref, i, op == 90 ? 1 : op == 91 ? 2 : 4));
    goto machine_checked;
}
op_store_element: {
    const uint8_t op = bytes[r.pc - 1];
    const int32_t i = r.Pop();
    const int32_t ref = r.Pop();
    const int32_t v = r.Pop();
    machine_.SetArrayElement(ref, i, op == 93 ? 1 : op == 94 ? 2 : 4, v);
    goto machine_checked;
}
op_array_length:
    r.Push(machine_.GetArrayLength(r.Pop()));
    goto machine_checked;
op_call: {
    // 100 and 101 static, 102 and 103 virtual, 104 and 105 super; the even one has an 8-bit operand.
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t operand = static_cast<int32_t>(r.Fetch(op % 2 == 0 ? 1 : 2, fit));
    if (!fit)
        goto bad_operands;
    if (r.Call(*this, [&] {
            return op < 102 ? InvokeStatic(operand) : op < 104 ? InvokeVirtual(operand) : InvokeSuper(operand);
        }))
        goto done;
    CORVELLO_DISPATCH();
}
op_return:
    if (r.Call(*this, [&] { return Return(); }))
        goto done;
    CORVELLO_DISPATCH();
op_return_value:
    if (r.Call(*this, [&] { return ReturnValue(); }))
        goto done;
    CORVELLO_DISPATCH();
op_return_this:
    if (r.Call(*this, [&] { return ReturnThis(); }))
        goto done;
    CORVELLO_DISPATCH();
op_new: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t cls = static_cast<int32_t>(r.Fetch(op == 120 ? 1 : 2, fit));
    if (!fit)
        goto bad_operands;
    r.Push(machine_.NewObject(cls));
    goto machine_checked;
}
op_delete: {
    const int32_t ref = r.Pop();
    const bool stop = r.Call(*this, [&] {
        machine_.deleteObject(ref);
        return ref == receiver && receiver != 0;
    });
    if (stop)
        goto done;
    goto machine_checked;
}
op_new_array: {
    const uint8_t op = bytes[r.pc - 1];
    const int32_t n = r.Pop();
    r.Push(machine_.NewArray(n, op == 130 ? 1 : op == 131 ? 2 : 4));
    goto machine_checked;
}
op_free_array:
    machine_.FreeArray(r.Pop());
    goto machine_checked;
op_const_array: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t offset = r.S32(fit);
    if (!fit)
        goto bad_operands;
    r.Push(machine_.LoadConstantArrayAt(offset, op == 134 ? 1 : op == 135 ? 2 : 4));
    goto machine_checked;
}
op_push_8: {
    bool fit = true;
    const int32_t v = r.S8(fit);
    if (!fit)
        goto bad_operands;
    r.Push(v);
    CORVELLO_DISPATCH();
}
op_push_16: {
    bool fit = true;
    const int32_t v = r.S16(fit);
    if (!fit)
        goto bad_operands;
    r.Push(v);
    CORVELLO_DISPATCH();
}
op_push_32: {
    bool fit = true;
    const int32_t v = r.S32(fit);
    if (!fit)
        goto bad_operands;
    r.Push(v);
    CORVELLO_DISPATCH();
}
op_to_byte:
    r.Push(static_cast<int8_t>(r.Pop()));
    CORVELLO_DISPATCH();
op_to_short:
    r.Push(static_cast<int16_t>(r.Pop()));
    CORVELLO_DISPATCH();
op_cast: {
    const uint8_t op = bytes[r.pc - 1];
    bool fit = true;
    const int32_t cls = static_cast<int32_t>(r.Fetch(op == 154 || op == 200 ? 1 : 2, fit));
    const int32_t ref = r.Pop();
    const bool instance = fit && ref != 0 && machine_.InstanceDepth(ref, cls) >= 0;
    if (op <= 155)
        r.Push(instance ? ref : 0);
    else
        r.Push(instance ? 1 : 0);
    if (!fit)
        goto bad_operands;
    goto machine_checked;
}
op_switch: {
    bool fit = true;
    const int32_t key = r.Pop();
    const uint32_t n = r.Fetch(4, fit);
    if (!fit || int64_t{n} * 8 > codeSize - r.pc)
        goto bad_operands;
    const int32_t tableStart = r.pc;
    r.pc = Wrap(int64_t{r.pc} + int64_t{n} * 8);
    for (uint32_t k = 0; k < n; ++k) {
        int32_t value = 0, offset = 0;
        std::memcpy(&value, bytes + tableStart + 8 * k, 4);
        std::memcpy(&offset, bytes + tableStart + 8 * k + 4, 4);
        if (value == key) {
            r.pc = Wrap(int64_t{tableStart} + 8 * (int64_t{k} + 1) + offset);
            if (offset < 0 && (++r.backJumps & 255) == 0)
                r.AskQuit();
            break;
        }
    }
    CORVELLO_DISPATCH();
}
op_if_eq_8:
    if (!r.template CompareBranch<0, 0>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_eq_16:
    if (!r.template CompareBranch<1, 0>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_eq_32:
    if (!r.template CompareBranch<2, 0>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_ne_8:
    if (!r.template CompareBranch<0, 1>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_ne_16:
    if (!r.template CompareBranch<1, 1>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_ne_32:
    if (!r.template CompareBranch<2, 1>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_lt_8:
    if (!r.template CompareBranch<0, 2>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_lt_16:
    if (!r.template CompareBranch<1, 2>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_lt_32:
    if (!r.template CompareBranch<2, 2>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_le_8:
    if (!r.template CompareBranch<0, 3>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_le_16:
    if (!r.template CompareBranch<1, 3>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_le_32:
    if (!r.template CompareBranch<2, 3>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_gt_8:
    if (!r.template CompareBranch<0, 4>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_gt_16:
    if (!r.template CompareBranch<1, 4>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_gt_32:
    if (!r.template CompareBranch<2, 4>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_ge_8:
    if (!r.template CompareBranch<0, 5>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_ge_16:
    if (!r.template CompareBranch<1, 5>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_if_ge_32:
    if (!r.template CompareBranch<2, 5>())
        goto bad_operands;
    CORVELLO_DISPATCH();
op_pop:
    r.Pop();
    CORVELLO_DISPATCH();
op_dup: {
    const int32_t v = r.Pop();
    if (r.Push(v))
        r.Push(v);
    CORVELLO_DISPATCH();
}
op_yield:
    goto done;
// An undefined opcode faults and the run goes on; in the range of the machine's opcodes it is
// followed by the fault check as they are.
op_undefined:
    machine_.Fault("undefined OpCode called");
    if (kCallsMachine[bytes[r.pc - 1]])
        goto machine_checked;
    CORVELLO_DISPATCH();
#undef CORVELLO_DISPATCH

bad_operands:
bad_pc:
    machine_.Fault("undefined OpCode called");
done:
    r.Save(*this);
}
