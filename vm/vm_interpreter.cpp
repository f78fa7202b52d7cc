// The bytecode interpreter of the machine's threads.
#include <array>
#include <cstring>

#include "core/string8.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/natives/native_support.h"
#include "vm/vm_thread.h"

// The loop's helpers are lambdas over its locals; the function is too large for the inliner's
// own choice, and a call per stack access would cost more than the instruction.
#define CORVELLO_INLINE __attribute__((always_inline))

namespace {

const std::vector<CVMThread::Native>* gNatives = nullptr;

constexpr int32_t kRunModeField = 42;

// Opcodes whose work goes through the machine (globals, fields, arrays, objects, casts), which
// may fault: the loop looks at the fault count after these only.
constexpr auto kCallsMachine = [] {
    std::array<bool, 256> t{};
    for (int op = 70; op <= 136; ++op)
        t[static_cast<size_t>(op)] = !(op >= 100 && op <= 112);
    for (int op : {154, 155, 200, 201})
        t[static_cast<size_t>(op)] = true;
    return t;
}();

int32_t Wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

void CVMThread::SetNatives(const std::vector<Native>* natives)
{
    gNatives = natives;
    const std::span<const NativeBody> bodies = NativeBodies();
    dispatch_ = bodies.data();
    dispatchSize_ = natives ? 0 : static_cast<uint32_t>(bodies.size());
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

bool CVMThread::InvokeStatic(int32_t methodId)
{
    return Invoke(machine_.GetMethod(methodId));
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
            const LevelState& level = scene->scene.level;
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
    const int64_t codeSize = static_cast<int64_t>(code.size());
    const uint8_t* const bytes = code.data();
    bool operandsFit = true;
    // pc, sp and fp live in locals while the loop runs; they are written back before every
    // call that reads or changes them (invokes, natives, returns, deletes) and at every exit.
    int32_t pc = this->pc;
    int32_t sp = this->sp;
    int32_t fp = this->fp;
    int32_t* const st = stack.data();
    const int32_t stackSize = static_cast<int32_t>(stack.size());
    auto save = [&]() CORVELLO_INLINE {
        this->pc = pc;
        this->sp = sp;
        this->fp = fp;
    };
    auto load = [&]() CORVELLO_INLINE {
        pc = this->pc;
        sp = this->sp;
        fp = this->fp;
    };
    // The engine is asked whether it quits where that can have changed: after a call out of
    // the loop and after a fault; a loop also asks every 256 backward jumps.
    uint32_t faultsSeen = machine_.FaultCount();
    bool askQuit = true;
    uint32_t backJumps = 0;
    // Operand bytes at pc, little-endian; a read past the code stops the thread as a bad opcode.
    auto fetch = [&](int n) CORVELLO_INLINE -> uint32_t {
        if (pc < 0 || int64_t{pc} + n > codeSize) {
            operandsFit = false;
            pc = static_cast<int32_t>(codeSize);
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t{bytes[pc + i]} << (8 * i);
        pc += n;
        return v;
    };
    auto s8 = [&]() CORVELLO_INLINE { return static_cast<int32_t>(static_cast<int8_t>(fetch(1))); };
    auto s16 = [&]() CORVELLO_INLINE { return static_cast<int32_t>(static_cast<int16_t>(fetch(2))); };
    auto s32 = [&]() CORVELLO_INLINE { return static_cast<int32_t>(fetch(4)); };
    auto undefined = [&]() CORVELLO_INLINE { machine_.Fault("undefined OpCode called"); };
    // A local (or through a negative index an argument or link word) inside the stack.
    auto local = [&](int32_t i) CORVELLO_INLINE -> int32_t* {
        const int64_t at = int64_t{fp} + i;
        if (at < 0 || at >= stackSize) {
            machine_.Fault(CString8::Formatted(at < 0 ? "VM stack underflow at pc %d" : "VM stack overflow at pc %d", +pc).CStr());
            askQuit = true;
            return nullptr;
        }
        return &st[at];
    };
    auto push = [&](int32_t v) CORVELLO_INLINE {
        if (sp < 0 || sp >= stackSize) {
            machine_.Fault(CString8::Formatted("VM stack overflow at pc %d", +pc).CStr());
            askQuit = true;
            return false;
        }
        st[sp++] = v;
        return true;
    };
    auto pop = [&]() CORVELLO_INLINE {
        if (sp <= 0 || sp > stackSize) {
            machine_.Fault(CString8::Formatted("VM stack underflow at pc %d", +pc).CStr());
            askQuit = true;
            return 0;
        }
        return st[--sp];
    };
    auto binary = [&](auto op) CORVELLO_INLINE {
        const int32_t b = pop();
        const int32_t a = pop();
        push(op(a, b));
    };
    auto branch = [&](int32_t offset, bool taken) CORVELLO_INLINE {
        if (taken) {
            pc = Wrap(int64_t{pc} + offset);
            if (offset < 0 && (++backJumps & 255) == 0)
                askQuit = true;
        }
    };
    // if_eq .. if_ge in their three offset forms, each its own case.
    auto compareBranch = [&]<int form, int condition>() CORVELLO_INLINE {
        const int32_t offset = form == 0 ? s8() : form == 1 ? s16() : s32();
        const int32_t b = pop();
        const int32_t a = pop();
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
        if (operandsFit)
            branch(offset, taken);
    };
    // Runs a member that works on the thread's own pc, sp and fp.
    auto call = [&](auto&& member) CORVELLO_INLINE {
        save();
        const bool stopped = member();
        load();
        askQuit = true;
        return stopped || dead;
    };

    for (;;) {
        if (askQuit) {
            askQuit = false;
            if (services.IsQuitting() || dead)
                break;
        }
        if (pc < 0 || pc >= codeSize) {
            undefined();
            break;
        }
        const uint8_t op = bytes[pc++];
        bool stop = false;
        switch (op) {
        case 0: case 160: case 161: break;
        case 1: binary([](int32_t a, int32_t b) { return Wrap(int64_t{a} + b); }); break;
        case 2: binary([](int32_t a, int32_t b) { return Wrap(int64_t{a} - b); }); break;
        case 3: binary([](int32_t a, int32_t b) { return Wrap(static_cast<int64_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b))); }); break;
        case 4: binary([](int32_t a, int32_t b) { return b == 0 ? 0 : (a == INT32_MIN && b == -1) ? INT32_MIN : a / b; }); break;
        case 5: binary([](int32_t a, int32_t b) { return b == 0 || b == -1 ? 0 : a % b; }); break;
        case 6: push(Wrap(-int64_t{pop()})); break;
        case 7: push(Wrap(int64_t{pop()} + 1)); break;
        case 8: push(Wrap(int64_t{pop()} - 1)); break;
        case 10: case 11: {
            const int32_t i = s8();
            if (int32_t* l = operandsFit ? local(i) : nullptr)
                *l = Wrap(int64_t{*l} + (op == 10 ? 1 : -1));
            break;
        }
        case 20: binary([](int32_t a, int32_t b) { return a & b; }); break;
        case 21: binary([](int32_t a, int32_t b) { return a | b; }); break;
        case 22: binary([](int32_t a, int32_t b) { return a ^ b; }); break;
        case 23: push(~pop()); break;
        case 24: binary([](int32_t a, int32_t b) { const int n = b & 255; return n < 32 ? static_cast<int32_t>(static_cast<uint32_t>(a) << n) : 0; }); break;
        case 25: binary([](int32_t a, int32_t b) { const int n = b & 255; return n <= 31 ? a >> n : (a < 0 ? -1 : 0); }); break;
        case 26: binary([](int32_t a, int32_t b) { const int n = b & 255; return n < 32 ? static_cast<int32_t>(static_cast<uint32_t>(a) >> n) : 0; }); break;
        case 30: binary([](int32_t a, int32_t b) { return a == b ? 1 : 0; }); break;
        case 31: binary([](int32_t a, int32_t b) { return a != b ? 1 : 0; }); break;
        case 32: binary([](int32_t a, int32_t b) { return a < b ? 1 : 0; }); break;
        case 33: binary([](int32_t a, int32_t b) { return a > b ? 1 : 0; }); break;
        case 34: binary([](int32_t a, int32_t b) { return a <= b ? 1 : 0; }); break;
        case 35: binary([](int32_t a, int32_t b) { return a >= b ? 1 : 0; }); break;
        case 40: push(pop() == 0 ? 1 : 0); break;
        case 41: binary([](int32_t a, int32_t b) { return a != 0 && b != 0 ? 1 : 0; }); break;
        case 42: binary([](int32_t a, int32_t b) { return a != 0 || b != 0 ? 1 : 0; }); break;
        case 50: case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58: {
            const int form = (op - 50) % 3;
            const int32_t field = s32();
            const int32_t offset = form == 0 ? static_cast<int8_t>(field) : form == 1 ? static_cast<int16_t>(field) : field;
            bool taken = true;
            if (op >= 53)
                taken = (pop() == 0) == (op <= 55);
            if (operandsFit)
                branch(offset, taken);
            break;
        }
        case 60: case 61: {
            const int32_t i = op == 60 ? s8() : s16();
            if (int32_t* l = operandsFit ? local(i) : nullptr)
                push(*l);
            break;
        }
        case 62: case 63: {
            const int32_t i = op == 62 ? s8() : s16();
            const int32_t v = pop();
            if (int32_t* l = operandsFit ? local(i) : nullptr)
                *l = v;
            break;
        }
        case 64: {
            const int32_t i = s8();
            if (int32_t* l = operandsFit ? local(i) : nullptr)
                *l = 0;
            break;
        }
        case 65: {
            const int32_t z = pop();
            const int32_t y = pop();
            const int32_t x = pop();
            push(Wrap(int64_t{x} + static_cast<int64_t>(static_cast<uint32_t>(y) * static_cast<uint32_t>(z))));
            break;
        }
        case 70: case 71: case 72: {
            const int32_t i = op == 70 ? static_cast<int32_t>(fetch(1)) : op == 71 ? static_cast<int32_t>(fetch(2)) : s32();
            if (operandsFit)
                push(machine_.GetGlobal(i));
            break;
        }
        case 73: case 74: case 75: {
            const int32_t i = op == 73 ? static_cast<int32_t>(fetch(1)) : op == 74 ? static_cast<int32_t>(fetch(2)) : s32();
            const int32_t v = pop();
            if (operandsFit)
                machine_.SetGlobal(i, v);
            break;
        }
        case 80: case 81: {
            const int32_t i = static_cast<int32_t>(fetch(op == 80 ? 1 : 2));
            const int32_t ref = pop();
            if (operandsFit)
                push(machine_.getField(ref, i));
            break;
        }
        case 82: case 83: {
            const int32_t i = static_cast<int32_t>(fetch(op == 82 ? 1 : 2));
            const int32_t ref = pop();
            const int32_t v = pop();
            if (operandsFit)
                machine_.setField(ref, i, v);
            break;
        }
        case 84: case 85: case 86: case 87: {
            const int32_t i = static_cast<int32_t>(fetch(op == 84 || op == 86 ? 1 : 2));
            const int32_t* argc = operandsFit ? local(-1) : nullptr;
            const int32_t* self = argc ? local(-3 - *argc) : nullptr;
            if (!self)
                break;
            if (op <= 85)
                push(machine_.getField(*self, i));
            else
                machine_.setField(*self, i, pop());
            break;
        }
        case 90: case 91: case 92: {
            const int32_t i = pop();
            const int32_t ref = pop();
            push(machine_.GetArrayElement(ref, i, op == 90 ? 1 : op == 91 ? 2 : 4));
            break;
        }
        case 93: case 94: case 95: {
            const int32_t i = pop();
            const int32_t ref = pop();
            const int32_t v = pop();
            machine_.SetArrayElement(ref, i, op == 93 ? 1 : op == 94 ? 2 : 4, v);
            break;
        }
        case 96: push(machine_.GetArrayLength(pop())); break;
        case 100: case 101: {
            const int32_t id = static_cast<int32_t>(fetch(op == 100 ? 1 : 2));
            stop = !operandsFit || call([&] { return InvokeStatic(id); });
            break;
        }
        case 102: case 103: {
            const int32_t slot = static_cast<int32_t>(fetch(op == 102 ? 1 : 2));
            stop = !operandsFit || call([&] { return InvokeVirtual(slot); });
            break;
        }
        case 104: case 105: {
            const int32_t slot = static_cast<int32_t>(fetch(op == 104 ? 1 : 2));
            stop = !operandsFit || call([&] { return InvokeSuper(slot); });
            break;
        }
        case 110: stop = call([&] { return Return(); }); break;
        case 111: stop = call([&] { return ReturnValue(); }); break;
        case 112: stop = call([&] { return ReturnThis(); }); break;
        case 120: case 121: {
            const int32_t cls = static_cast<int32_t>(fetch(op == 120 ? 1 : 2));
            if (operandsFit)
                push(machine_.NewObject(cls));
            break;
        }
        case 122: {
            const int32_t ref = pop();
            stop = call([&] {
                machine_.deleteObject(ref);
                return ref == receiver && receiver != 0;
            });
            break;
        }
        case 130: case 131: case 132: {
            const int32_t n = pop();
            push(machine_.NewArray(n, op == 130 ? 1 : op == 131 ? 2 : 4));
            break;
        }
        case 133: machine_.FreeArray(pop()); break;
        case 134: case 135: case 136: {
            const int32_t offset = s32();
            if (operandsFit)
                push(machine_.LoadConstantArrayAt(offset, op == 134 ? 1 : op == 135 ? 2 : 4));
            break;
        }
        case 140: case 143: { const int32_t v = s8(); if (operandsFit) push(v); break; }
        case 141: case 144: { const int32_t v = s16(); if (operandsFit) push(v); break; }
        case 142: { const int32_t v = s32(); if (operandsFit) push(v); break; }
        case 150: push(static_cast<int8_t>(pop())); break;
        case 151: push(static_cast<int16_t>(pop())); break;
        case 154: case 155: case 200: case 201: {
            const int32_t cls = static_cast<int32_t>(fetch(op == 154 || op == 200 ? 1 : 2));
            const int32_t ref = pop();
            const bool instance = operandsFit && ref != 0 && machine_.InstanceDepth(ref, cls) >= 0;
            if (op <= 155)
                push(instance ? ref : 0);
            else
                push(instance ? 1 : 0);
            break;
        }
        case 162: {
            const int32_t key = pop();
            const uint32_t n = fetch(4);
            if (!operandsFit || int64_t{n} * 8 > codeSize - pc) {
                operandsFit = false;
                break;
            }
            const int32_t tableStart = pc;
            pc = Wrap(int64_t{pc} + int64_t{n} * 8);
            for (uint32_t k = 0; k < n; ++k) {
                int32_t value = 0, offset = 0;
                std::memcpy(&value, code.data() + tableStart + 8 * k, 4);
                std::memcpy(&offset, code.data() + tableStart + 8 * k + 4, 4);
                if (value == key) {
                    pc = Wrap(int64_t{tableStart} + 8 * (int64_t{k} + 1) + offset);
                    if (offset < 0 && (++backJumps & 255) == 0)
                        askQuit = true;
                    break;
                }
            }
            break;
        }
        case 170: compareBranch.template operator()<0, 0>(); break;
        case 171: compareBranch.template operator()<1, 0>(); break;
        case 172: compareBranch.template operator()<2, 0>(); break;
        case 173: compareBranch.template operator()<0, 1>(); break;
        case 174: compareBranch.template operator()<1, 1>(); break;
        case 175: compareBranch.template operator()<2, 1>(); break;
        case 176: compareBranch.template operator()<0, 2>(); break;
        case 177: compareBranch.template operator()<1, 2>(); break;
        case 178: compareBranch.template operator()<2, 2>(); break;
        case 179: compareBranch.template operator()<0, 3>(); break;
        case 180: compareBranch.template operator()<1, 3>(); break;
        case 181: compareBranch.template operator()<2, 3>(); break;
        case 182: compareBranch.template operator()<0, 4>(); break;
        case 183: compareBranch.template operator()<1, 4>(); break;
        case 184: compareBranch.template operator()<2, 4>(); break;
        case 185: compareBranch.template operator()<0, 5>(); break;
        case 186: compareBranch.template operator()<1, 5>(); break;
        case 187: compareBranch.template operator()<2, 5>(); break;
        case 210: pop(); break;
        case 211: {
            const int32_t v = pop();
            if (push(v))
                push(v);
            break;
        }
        case 250: stop = true; break;
        default: undefined(); break;
        }
        if (!operandsFit) {
            undefined();
            break;
        }
        if (stop)
            break;
        if (kCallsMachine[op] && machine_.FaultCount() != faultsSeen) {
            faultsSeen = machine_.FaultCount();
            askQuit = true;
        }
    }
    save();
}
