// The bytecode interpreter of the machine's threads: the dispatch and the opcodes' handlers. Each
// handler is instantiated for its opcode and takes the operand's encoding and the stack effect
// from the generated opcode table.
#include <array>
#include <cstring>

#include "core/int_math.h"
#include "core/log.h"
#include "core/string8.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/opcode_table.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

// The loop's helpers are members of its state; the function is too large for the inliner's own
// choice, and a call per stack access would cost more than the instruction.
#define CORVELLO_INLINE __attribute__((always_inline))

namespace {

using namespace vm_opcodes;

// The stack faults of the loop; out of line, since they are rare.
// pc: where the loop stands in the instruction, past its opcode.
[[gnu::cold, gnu::noinline]] void StackFaultAt(const CVMThread& thread, bool overflow, int32_t pc)
{
    thread.Machine().FaultOfInstruction(CVMThread::StackFaultText(overflow), pc - 1);
}

// Out of line for the same reason; pc is just past the instruction, as a fault's place has it.
[[gnu::cold, gnu::noinline]] void DividedByZero(CVMThread& thread, int32_t pc, bool remainder)
{
    SceneContext* scene = thread.Scene();
    if (!scene)
        return;
    thread.pc = pc;
    if (remainder)
        TellMistake(*scene, PackageMistake::kRemainderByZero, "Remainder by 0: the result is 0");
    else
        TellMistake(*scene, PackageMistake::kDivisionByZero, "Division by 0: the result is 0");
}

// How the loop goes on after a handler: to the next opcode (through the machine's fault check
// for the opcodes that go through the machine), to the fault of operands that run past the
// code, or out of the run.
enum class Step { kNext, kBadOperands, kStop };

// The interpreter's registers, their checked accesses and the handlers. A plain local whose
// members inline: the compiler then keeps pc, sp and fp in registers, which it does not for locals
// that closures capture by reference.
struct LoopState {
    // The thread itself: the same register as the loop's own this.
    CVMThread& thread;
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
    // A byte, so that the count's wrap to 0 is the 256th jump's test (one add to memory and its
    // flag; a wider count took a load and a test of its low byte more).
    uint8_t backJumps = 0;
    // The dispatch's one test: a pc at or above this leaves the fast path, which then tells the
    // quit question (the limit is 0 while it is pending) from a pc outside the code.
    uint64_t dispatchLimit = 0;

    CORVELLO_INLINE CClassVM& Machine() const { return thread.Machine(); }

    CORVELLO_INLINE void AskQuit()
    {
        askQuit = true;
        dispatchLimit = 0;
    }
    CORVELLO_INLINE void CountBackJump()
    {
        if (++backJumps == 0)
            AskQuit();
    }

    CORVELLO_INLINE void Save() const
    {
        thread.pc = pc;
        thread.sp = sp;
        thread.fp = fp;
    }
    CORVELLO_INLINE void Load()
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
    // The operand of opcode op, read as the opcode table encodes it: unsigned, signed, or a
    // jump offset in the low bytes of a 4-byte field.
    template <uint8_t op>
    CORVELLO_INLINE int32_t ReadOperand(bool& fit)
    {
        constexpr Operand kind = kOperand[op];
        if constexpr (kind == Operand::kU8)
            return static_cast<int32_t>(Fetch(1, fit));
        else if constexpr (kind == Operand::kU16)
            return static_cast<int32_t>(Fetch(2, fit));
        else if constexpr (kind == Operand::kS8 || kind == Operand::kR8)
            return static_cast<int8_t>(Fetch(1, fit));
        else if constexpr (kind == Operand::kS16 || kind == Operand::kR16)
            return static_cast<int16_t>(Fetch(2, fit));
        else if constexpr (kind == Operand::kS32 || kind == Operand::kR32 || kind == Operand::kJ32)
            return static_cast<int32_t>(Fetch(4, fit));
        else if constexpr (kind == Operand::kJ8)
            return static_cast<int8_t>(Fetch(4, fit));
        else if constexpr (kind == Operand::kJ16)
            return static_cast<int16_t>(Fetch(4, fit));
        else
            static_assert(kind == Operand::kU8, "an opcode without a plain operand reads its own");
    }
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
    CORVELLO_INLINE int32_t& LocalAt(int32_t i) const { return st[int64_t{fp} + i]; }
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
    CORVELLO_INLINE void Branch(int32_t offset, bool taken)
    {
        if (taken) {
            pc = Wrap(int64_t{pc} + offset);
            if (offset < 0)
                CountBackJump();
        }
    }
    // A call of a member of the thread that works on its own pc, sp and fp: Save() before it,
    // then this with its answer; kStop when the run ends.
    CORVELLO_INLINE Step Resume(bool stopped)
    {
        Load();
        // A native may have asked the engine to quit or faulted; then the owner says it may.
        if (services.MayBeQuitting())
            AskQuit();
        return stopped || thread.dead ? Step::kStop : Step::kNext;
    }

    // The handler shapes that several opcodes share.
    template <uint8_t op, class F>
    CORVELLO_INLINE Step Unary(F f)
    {
        static_assert(kPops[op] == 1 && kPushes[op] == 1);
        Push(f(Pop()));
        return Step::kNext;
    }
    template <uint8_t op, class F>
    CORVELLO_INLINE Step Binary(F f)
    {
        static_assert(kPops[op] == 2 && kPushes[op] == 1);
        int32_t a = 0, b = 0;
        PopTwo(a, b);
        Push(f(a, b));
        return Step::kNext;
    }
    // jmp, jz and jnz: jump always, when the popped value is 0, or when it is not.
    enum JumpWhen { kAlways, kZero, kNonZero };
    template <uint8_t op, JumpWhen when>
    CORVELLO_INLINE Step Jump()
    {
        static_assert(kPops[op] == (when == kAlways ? 0 : 1) && kPushes[op] == 0);
        bool fit = true;
        const int32_t offset = ReadOperand<op>(fit);
        bool taken = true;
        if constexpr (when != kAlways)
            taken = (Pop() == 0) == (when == kZero);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Branch(offset, taken);
        return Step::kNext;
    }
    // if_eq .. if_ge: pops b and a, and jumps when the comparison holds.
    template <uint8_t op, class Compare>
    CORVELLO_INLINE Step CompareBranch(Compare holds)
    {
        static_assert(kPops[op] == 2 && kPushes[op] == 0);
        bool fit = true;
        const int32_t offset = ReadOperand<op>(fit);
        if (!fit) [[unlikely]] {
            // The operands are still popped (and may fault) before the thread stops.
            Pop();
            Pop();
            return Step::kBadOperands;
        }
        int32_t a = 0, b = 0;
        PopTwo(a, b);
        Branch(offset, holds(a, b));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step AddLocal(int32_t delta)
    {
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        if (HasLocal(i))
            LocalAt(i) = Wrap(int64_t{LocalAt(i)} + delta);
        return Step::kNext;
    }
    template <uint8_t op, bool put>
    CORVELLO_INLINE Step ThisField()
    {
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        if (fit && HasLocal(-1) && HasLocal(-3 - LocalAt(-1))) {
            const int32_t self = LocalAt(-3 - LocalAt(-1));
            if constexpr (put)
                Machine().setField(self, i, Pop());
            else
                Push(Machine().getField(self, i));
        }
        return fit ? Step::kNext : Step::kBadOperands;
    }
    template <uint8_t op, bool instanceOf>
    CORVELLO_INLINE Step ClassTest()
    {
        bool fit = true;
        const int32_t cls = ReadOperand<op>(fit);
        const int32_t ref = Pop();
        const bool instance = fit && ref != 0 && Machine().InstanceDepth(ref, cls) >= 0;
        if constexpr (instanceOf)
            Push(instance ? 1 : 0);
        else
            Push(instance ? ref : 0);
        return fit ? Step::kNext : Step::kBadOperands;
    }
    // call_static, call_virtual and call_super: the method id or the slot.
    enum CallKind { kStatic, kVirtual, kSuper };
    template <uint8_t op, CallKind kind>
    CORVELLO_INLINE Step CallMethod()
    {
        bool fit = true;
        const int32_t operand = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Save();
        if constexpr (kind == kStatic)
            return Resume(thread.InvokeStatic(operand));
        else if constexpr (kind == kVirtual)
            return Resume(thread.InvokeVirtual(operand));
        else
            return Resume(thread.InvokeSuper(operand));
    }

    // The handlers, one per row of the opcode table (its handler column, in CamelCase after Op).
    template <uint8_t op> CORVELLO_INLINE Step OpNop() { return Step::kNext; }
    template <uint8_t op> CORVELLO_INLINE Step OpAdd() { return Binary<op>([](int32_t a, int32_t b) { return Wrap(int64_t{a} + b); }); }
    template <uint8_t op> CORVELLO_INLINE Step OpSub() { return Binary<op>([](int32_t a, int32_t b) { return Wrap(int64_t{a} - b); }); }
    template <uint8_t op>
    CORVELLO_INLINE Step OpMul()
    {
        return Binary<op>([](int32_t a, int32_t b) { return Wrap(static_cast<int64_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b))); });
    }
    // div and rem. A zero divisor gives 0 and the thread goes on; the package is told where, once.
    template <uint8_t op, bool remainder>
    CORVELLO_INLINE Step Divide()
    {
        static_assert(kPops[op] == 2 && kPushes[op] == 1);
        int32_t a = 0, b = 0;
        PopTwo(a, b);
        if (b == 0) [[unlikely]] {
            DividedByZero(thread, pc, remainder);
            Push(0);
        } else if constexpr (remainder) {
            Push(b == -1 ? 0 : a % b);
        } else {
            Push(a == INT32_MIN && b == -1 ? INT32_MIN : a / b);
        }
        return Step::kNext;
    }
    template <uint8_t op> CORVELLO_INLINE Step OpDiv() { return Divide<op, false>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpRem() { return Divide<op, true>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpNeg() { return Unary<op>([](int32_t a) { return Wrap(-int64_t{a}); }); }
    template <uint8_t op> CORVELLO_INLINE Step OpInc() { return Unary<op>([](int32_t a) { return Wrap(int64_t{a} + 1); }); }
    template <uint8_t op> CORVELLO_INLINE Step OpDec() { return Unary<op>([](int32_t a) { return Wrap(int64_t{a} - 1); }); }
    template <uint8_t op> CORVELLO_INLINE Step OpIncLocal() { return AddLocal<op>(1); }
    template <uint8_t op> CORVELLO_INLINE Step OpDecLocal() { return AddLocal<op>(-1); }
    template <uint8_t op> CORVELLO_INLINE Step OpAnd() { return Binary<op>([](int32_t a, int32_t b) { return a & b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpOr() { return Binary<op>([](int32_t a, int32_t b) { return a | b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpXor() { return Binary<op>([](int32_t a, int32_t b) { return a ^ b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpNot() { return Unary<op>([](int32_t a) { return ~a; }); }
    template <uint8_t op>
    CORVELLO_INLINE Step OpShl()
    {
        return Binary<op>([](int32_t a, int32_t b) { const int n = b & 255; return n < 32 ? static_cast<int32_t>(static_cast<uint32_t>(a) << n) : 0; });
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpShr()
    {
        return Binary<op>([](int32_t a, int32_t b) { const int n = b & 255; return n <= 31 ? a >> n : (a < 0 ? -1 : 0); });
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpUshr()
    {
        return Binary<op>([](int32_t a, int32_t b) { const int n = b & 255; return n < 32 ? static_cast<int32_t>(static_cast<uint32_t>(a) >> n) : 0; });
    }
    template <uint8_t op> CORVELLO_INLINE Step OpEq() { return Binary<op>([](int32_t a, int32_t b) { return a == b ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpNe() { return Binary<op>([](int32_t a, int32_t b) { return a != b ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpLt() { return Binary<op>([](int32_t a, int32_t b) { return a < b ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpGt() { return Binary<op>([](int32_t a, int32_t b) { return a > b ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpLe() { return Binary<op>([](int32_t a, int32_t b) { return a <= b ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpGe() { return Binary<op>([](int32_t a, int32_t b) { return a >= b ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpLnot() { return Unary<op>([](int32_t a) { return a == 0 ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpLand() { return Binary<op>([](int32_t a, int32_t b) { return a != 0 && b != 0 ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpLor() { return Binary<op>([](int32_t a, int32_t b) { return a != 0 || b != 0 ? 1 : 0; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpJmp() { return Jump<op, kAlways>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpJz() { return Jump<op, kZero>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpJnz() { return Jump<op, kNonZero>(); }
    template <uint8_t op>
    CORVELLO_INLINE Step OpLoadLocal()
    {
        static_assert(kPops[op] == 0 && kPushes[op] == 1);
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        if (HasLocal(i))
            Push(LocalAt(i));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpStoreLocal()
    {
        static_assert(kPops[op] == 1 && kPushes[op] == 0);
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        const int32_t v = Pop();
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        if (HasLocal(i))
            LocalAt(i) = v;
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpClearLocal()
    {
        static_assert(kPops[op] == 0 && kPushes[op] == 0);
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        if (HasLocal(i))
            LocalAt(i) = 0;
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpMulAdd()
    {
        static_assert(kPops[op] == 3 && kPushes[op] == 1);
        const int32_t z = Pop();
        const int32_t y = Pop();
        const int32_t x = Pop();
        Push(Wrap(int64_t{x} + static_cast<int64_t>(static_cast<uint32_t>(y) * static_cast<uint32_t>(z))));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpLoadGlobal()
    {
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Push(Machine().GetGlobal(i));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpStoreGlobal()
    {
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        const int32_t v = Pop();
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Machine().SetGlobal(i, v);
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpGetField()
    {
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        const int32_t ref = Pop();
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Push(Machine().getField(ref, i));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpPutField()
    {
        bool fit = true;
        const int32_t i = ReadOperand<op>(fit);
        const int32_t ref = Pop();
        const int32_t v = Pop();
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Machine().setField(ref, i, v);
        return Step::kNext;
    }
    template <uint8_t op> CORVELLO_INLINE Step OpGetThisField() { return ThisField<op, false>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpPutThisField() { return ThisField<op, true>(); }
    template <uint8_t op>
    CORVELLO_INLINE Step OpLoadElement(int32_t elementSize)
    {
        const int32_t i = Pop();
        const int32_t ref = Pop();
        Push(Machine().GetArrayElement(ref, i, elementSize));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpStoreElement(int32_t elementSize)
    {
        const int32_t i = Pop();
        const int32_t ref = Pop();
        const int32_t v = Pop();
        Machine().SetArrayElement(ref, i, elementSize, v);
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpArrayLength()
    {
        Push(Machine().GetArrayLength(Pop()));
        return Step::kNext;
    }
    template <uint8_t op> CORVELLO_INLINE Step OpCallStatic() { return CallMethod<op, kStatic>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpCallVirtual() { return CallMethod<op, kVirtual>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpCallSuper() { return CallMethod<op, kSuper>(); }
    template <uint8_t op>
    CORVELLO_INLINE Step OpReturn()
    {
        Save();
        return Resume(thread.Return());
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpReturnValue()
    {
        Save();
        return Resume(thread.ReturnValue());
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpReturnThis()
    {
        Save();
        return Resume(thread.ReturnThis());
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpNew()
    {
        bool fit = true;
        const int32_t cls = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Push(Machine().NewObject(cls));
        return Step::kNext;
    }
    // The run ends when the object is the running thread's own.
    template <uint8_t op>
    CORVELLO_INLINE Step OpDelete()
    {
        const int32_t ref = Pop();
        Save();
        Machine().deleteObject(ref);
        return Resume(ref == thread.receiver && thread.receiver != 0);
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpNewArray(int32_t elementSize)
    {
        const int32_t n = Pop();
        Push(Machine().NewArray(n, elementSize));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpFreeArray()
    {
        Machine().FreeArray(Pop());
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpConstArray(int32_t elementSize)
    {
        bool fit = true;
        const int32_t offset = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Push(Machine().LoadConstantArrayAt(offset, elementSize));
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpPush()
    {
        bool fit = true;
        const int32_t v = ReadOperand<op>(fit);
        if (!fit) [[unlikely]]
            return Step::kBadOperands;
        Push(v);
        return Step::kNext;
    }
    template <uint8_t op> CORVELLO_INLINE Step OpToByte() { return Unary<op>([](int32_t a) { return static_cast<int8_t>(a); }); }
    template <uint8_t op> CORVELLO_INLINE Step OpToShort() { return Unary<op>([](int32_t a) { return static_cast<int16_t>(a); }); }
    template <uint8_t op> CORVELLO_INLINE Step OpCast() { return ClassTest<op, false>(); }
    template <uint8_t op> CORVELLO_INLINE Step OpInstanceOf() { return ClassTest<op, true>(); }
    // The count, then count pairs of value and offset; each offset counts from the end of its pair.
    template <uint8_t op>
    CORVELLO_INLINE Step OpSwitch()
    {
        static_assert(kOperand[op] == Operand::kSwitch);
        bool fit = true;
        const int32_t key = Pop();
        const uint32_t n = Fetch(4, fit);
        if (!fit || int64_t{n} * 8 > codeSize - pc)
            return Step::kBadOperands;
        const int32_t tableStart = pc;
        pc = Wrap(int64_t{pc} + int64_t{n} * 8);
        for (uint32_t k = 0; k < n; ++k) {
            int32_t value = 0, offset = 0;
            std::memcpy(&value, bytes + tableStart + 8 * k, 4);
            std::memcpy(&offset, bytes + tableStart + 8 * k + 4, 4);
            if (value == key) {
                pc = Wrap(int64_t{tableStart} + 8 * (int64_t{k} + 1) + offset);
                if (offset < 0)
                    CountBackJump();
                break;
            }
        }
        return Step::kNext;
    }
    template <uint8_t op> CORVELLO_INLINE Step OpIfEq() { return CompareBranch<op>([](int32_t a, int32_t b) { return a == b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpIfNe() { return CompareBranch<op>([](int32_t a, int32_t b) { return a != b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpIfLt() { return CompareBranch<op>([](int32_t a, int32_t b) { return a < b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpIfLe() { return CompareBranch<op>([](int32_t a, int32_t b) { return a <= b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpIfGt() { return CompareBranch<op>([](int32_t a, int32_t b) { return a > b; }); }
    template <uint8_t op> CORVELLO_INLINE Step OpIfGe() { return CompareBranch<op>([](int32_t a, int32_t b) { return a >= b; }); }
    template <uint8_t op>
    CORVELLO_INLINE Step OpPop()
    {
        Pop();
        return Step::kNext;
    }
    template <uint8_t op>
    CORVELLO_INLINE Step OpDup()
    {
        const int32_t v = Pop();
        if (Push(v))
            Push(v);
        return Step::kNext;
    }
    template <uint8_t op> CORVELLO_INLINE Step OpYield() { return Step::kStop; }
};

// Whether the thread of the object runs this frame: run mode 2 never does, run mode 1 only while
// the object's rectangle meets the view.
bool RunsThisFrame(CClassVM& machine, int32_t receiver, const LevelState& level)
{
    const int32_t mode = machine.GetWellKnownField(receiver, kFieldRunMode);
    if (mode == kRunNever)
        return false;
    if (mode != kRunWhileInView)
        return true;
    const int64_t left = machine.GetWellKnownField(receiver, kFieldRunLeft);
    const int64_t right = machine.GetWellKnownField(receiver, kFieldRunRight);
    const int64_t top = machine.GetWellKnownField(receiver, kFieldRunTop);
    const int64_t bottom = machine.GetWellKnownField(receiver, kFieldRunBottom);
    return !(right < level.cameraX || bottom < level.cameraY || left > int64_t{level.cameraX} + level.viewWidth ||
             top > int64_t{level.cameraY} + level.viewHeight);
}

}  // namespace

void CVMThread::Run()
{
    machine_.RunThread(*this);
}

void CVMThread::RunLoop()
{
    SceneContext* scene = machine_.Scene();
    if (!scene)
        return;
    if (receiver != 0 && !RunsThisFrame(machine_, receiver, scene->map))
        return;
    const std::vector<uint8_t>& code = machine_.Code();
    // pc, sp and fp live in the loop state while the loop runs; they are written back before
    // every call that reads or changes them (invokes, natives, returns, deletes) and at every exit.
    const uint32_t stackWords = static_cast<uint32_t>(stack.size());
    EngineServices& services = scene->services;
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
    // The table's address in a register of its own: told nothing of it, the compiler cannot
    // recompute it at each dispatch, which it does under the loop's register pressure (one
    // instruction more an opcode).
    const void* const* jump = kJump.data();
    asm("" : "+r"(jump));
    // The quit question comes first, then the pc of the next opcode; a handler's own checks
    // (operands, stop, machine faults) come before this, in that order.
#define CORVELLO_DISPATCH()                                                                \
    do {                                                                                   \
        if (static_cast<uint64_t>(int64_t{r.pc}) >= r.dispatchLimit) [[unlikely]]         \
            goto off_the_fast_path;                                                        \
        goto* jump[bytes[r.pc++]];                                                         \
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
            r.Save();
            services.NoteStopped(machine_.ThreadPlace(*this, 0, false).CStr());
        }
        goto done;
    }
    if (static_cast<uint64_t>(int64_t{r.pc}) >= static_cast<uint64_t>(codeSize))
        goto bad_pc;
    if (trace) [[unlikely]]
        machine_.TraceInstruction(*this, services.FrameNumber(), r.pc);
    goto* jump[bytes[r.pc++]];

// The machine's fault count after opcodes that go through the machine.
machine_checked:
    if (machine_.FaultCount() != faultsSeen) {
        faultsSeen = machine_.FaultCount();
        r.AskQuit();
    }
    CORVELLO_DISPATCH();

    // The handlers, one entry per row of the opcode table (opcodes that agree in handler, operand
    // and argument share one).
#define CORVELLO_STEP(step, next)                   \
    switch (step) {                                 \
    case Step::kNext:                               \
        next;                                       \
    case Step::kBadOperands:                        \
        goto bad_operands;                          \
    case Step::kStop:                               \
        goto done;                                  \
    }
#define OPCODE(label, handler) \
    label : CORVELLO_STEP(r.handler, CORVELLO_DISPATCH())
#define MACHINE_OPCODE(label, handler) \
    label : CORVELLO_STEP(r.handler, goto machine_checked)
#include "vm/opcode_handlers.inc"
#undef MACHINE_OPCODE
#undef OPCODE
#undef CORVELLO_STEP

// An undefined opcode faults and the run goes on; in the range of the machine's opcodes it is
// followed by the fault check as they are.
op_undefined:
    machine_.Fault("undefined OpCode called");
    CORVELLO_DISPATCH();
op_undefined_machine:
    machine_.Fault("undefined OpCode called");
    goto machine_checked;
#undef CORVELLO_DISPATCH

bad_operands:
    machine_.Fault(kBadOperandFault);
    goto done;
bad_pc:
    machine_.Fault("undefined OpCode called");
done:
    r.Save();
}
