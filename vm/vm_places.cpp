// Where the machine's threads stand, in the package's own terms: for fault messages, the stop
// signal and the trace.
#include <algorithm>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/opcode_names.h"
#include "vm/opcode_table.h"
#include "vm/vm_thread.h"

// Gives the id of the method whose code holds pc, or 0 if pc lies before them all. The sorted list
// of starts is built on first use and kept, so the methods must be loaded before the first call.
int32_t CClassVM::MethodAt(int32_t pc)
{
    if (methodStarts_.empty()) {
        // Each method's code runs up to the next method's: the assembler lays them out so.
        for (size_t m = 1; m < methods_.size(); ++m) {
            // A native's code field holds its native id, not an address, so it has no place in the
            // list.
            if (!methods_[m].IsNative())
                methodStarts_.emplace_back(methods_[m].code, static_cast<int32_t>(m));
        }
        std::stable_sort(methodStarts_.begin(), methodStarts_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (pc < 0)
        return 0;
    // Finds the first start beyond pc and steps back one. With starts 0, 10 and 25, pc 12 finds 25
    // and answers the method at 10.
    auto after = std::upper_bound(methodStarts_.begin(), methodStarts_.end(), static_cast<uint32_t>(pc),
                                  [](uint32_t at, const auto& start) { return at < start.first; });
    return after == methodStarts_.begin() ? 0 : std::prev(after)->second;
}

// Gives the opcode of the instruction that covers the byte at this address, be it the opcode
// itself or part of its operand. Instructions vary in width, so it must walk forward from a known
// boundary, the method's start.
int32_t CClassVM::OpcodeHolding(int32_t at)
{
    using vm_opcodes::Operand;
    if (at < 0 || static_cast<size_t>(at) >= code_.size())
        return -1;
    const int32_t method = MethodAt(at);
    int64_t pc = method != 0 ? int64_t{methods_[static_cast<size_t>(method)].code} : 0;
    const int64_t size = static_cast<int64_t>(code_.size());
    while (pc <= at) {
        const uint8_t opcode = code_[static_cast<size_t>(pc)];
        int64_t width = 0;
        switch (vm_opcodes::kOperand[opcode]) {
        case Operand::kNone: width = 0; break;
        case Operand::kU8: case Operand::kS8: case Operand::kR8: width = 1; break;
        case Operand::kU16: case Operand::kS16: case Operand::kR16: width = 2; break;
        case Operand::kSwitch: {
            // The count, then count pairs of value and offset.
            if (pc + 5 > size)
                return opcode;
            uint32_t n = 0;
            for (int k = 0; k < 4; ++k)
                n |= uint32_t{code_[static_cast<size_t>(pc + 1 + k)]} << (8 * k);
            // Taken in 64 bits since a large count would overflow 32. Three pairs give 28 bytes,
            // and the next instruction is 29 after the switch.
            width = 4 + 8 * int64_t{n};
            break;
        }
        default: width = 4; break;  // 32-bit operands and the jumps' 4-byte fields
        }
        // An opcode at 100 with a 2-byte operand covers 100 to 102; address 103 belongs to the
        // next one.
        if (at < pc + 1 + width)
            return opcode;
        pc += 1 + width;
    }
    return -1;
}

CString8 CClassVM::MethodName(int32_t methodId)
{
    if (scene_)
        names_.Load(scene_->services, imageSize_);
    const std::string_view name = names_.Method(methodId);
    // Without a name the id stands in, as "method 12". The view need not end in a zero byte, so
    // the string is built with its length.
    return name.empty() ? CString8::Formatted("method %d", methodId)
                        : CString8(name.data(), static_cast<int32_t>(name.size()));
}

CString8 CClassVM::ClassName(int32_t classId)
{
    if (scene_)
        names_.Load(scene_->services, imageSize_);
    const std::string_view name = names_.Class(classId);
    return name.empty() ? CString8::Formatted("class %d", classId)
                        : CString8::Formatted("class %s", name);
}

CString8 CClassVM::NativeName(int32_t id) const
{
    // The range is tested before the table is indexed. An entry without a name falls through to
    // the bare number.
    if (id > 0 && id <= kLastNativeId && kNativeTable[id].name != nullptr)
        return CString8(kNativeTable[id].name);
    return CString8::Formatted("%d", id);
}

CString8 CClassVM::ThreadPlace(const CVMThread& thread, int32_t nativeId, bool afterInstruction)
{
    const int32_t pc = thread.pc;
    CString8 place("in ");
    if (nativeId != 0)
        place = CString8::Formatted("in native %s called from ", NativeName(nativeId));
    // After an instruction has been read, pc may already be the start of the next method. If one
    // method ends at 9 and another starts at 10, pc 10 would name the wrong one, while pc - 1
    // names the right one. The printed pc is not adjusted.
    const int32_t method = MethodAt(afterInstruction && pc > 0 ? pc - 1 : pc);
    place.Append(method != 0 ? MethodName(method) : CString8("the code"));
    place.Append(CString8::Formatted(" at pc=%04x", pc));
    // The receiver is tested first. The callback thread also runs the main code, and
    // callbackEvent_ tells the two apart: it is negative when no event is being handled.
    if (thread.receiver != 0)
        place.Append(CString8::Formatted(", the thread of %s", ClassName(ClassIdOf(thread.receiver))));
    else if (&thread == callback_.get() && callbackEvent_ >= 0)
        place.Append(CString8::Formatted(", a callback of event %d to %s", callbackEvent_,
                                         ClassName(ClassIdOf(callbackListener_))));
    else if (&thread == callback_.get())
        place.Append(", the main code");
    return place;
}

// Condenses the running thread's place into numbers that can be compared without building text. If
// ThreadPlace starts to tell more apart, this key must follow, or different places would share one
// key.
bool CClassVM::RunningPlaceKey(CodePlaceKey& key) const
{
    if (running_ == nullptr)
        return false;
    const CVMThread& thread = *running_;
    // What ThreadPlace tells apart: the pc, the native, and whose thread (an object's class, a
    // callback's event and listener class, the main code).
    int32_t whose = -1;
    int32_t callback = 0;
    if (thread.receiver != 0) {
        whose = ClassIdOf(thread.receiver);
    } else if (&thread == callback_.get() && callbackEvent_ >= 0) {
        whose = -2;
        // The event goes above the listener's 16-bit class id: event 2 to class 7 gives 0x20007.
        callback = (callbackEvent_ << 16) | (ClassIdOf(callbackListener_) & 0xFFFF);
    }
    key = {thread.pc, thread.NativeId(), whose, callback};
    return true;
}

CString8 CClassVM::RunningPlace()
{
    // The running thread's pc already stands past its instruction, hence the true. With no thread
    // running the place is empty.
    return running_ != nullptr ? ThreadPlace(*running_, running_->NativeId(), true) : CString8();
}

// The instruction's address comes in as pc, which must lie within the code; thread.pc is not used.
void CClassVM::TraceInstruction(const CVMThread& thread, uint32_t frame, int32_t pc)
{
    const uint8_t opcode = code_[static_cast<size_t>(pc)];
    const int32_t method = MethodAt(pc);
    // A static call names what it calls: a method of the package or a native.
    CString8 callee;
    const int width = opcode == vm_opcodes::kOpCallStatic8 ? 1 : opcode == vm_opcodes::kOpCallStatic16 ? 2 : 0;
    // The operand is read only if it lies wholly within the code.
    if (width != 0 && static_cast<size_t>(pc) + 1 + width <= code_.size()) {
        // The 16-bit id is stored low byte first: bytes 34 12 are id 0x1234.
        const int32_t id = width == 1 ? code_[static_cast<size_t>(pc) + 1]
                                      : code_[static_cast<size_t>(pc) + 1] | code_[static_cast<size_t>(pc) + 2] << 8;
        // An id outside the method table leaves the callee empty, and the line is logged without
        // it.
        if (id >= 1 && static_cast<size_t>(id) < methods_.size()) {
            const VmMethod& m = methods_[static_cast<size_t>(id)];
            callee = m.IsNative() ? CString8::Formatted(" -> native %s", NativeName(static_cast<int32_t>(m.code)))
                                  : CString8::Formatted(" -> %s", MethodName(id));
        }
    }
    Log(kLogScriptTrace, "f%u obj%d pc=%04x %s: %s Op: 0x%x%s", frame, thread.receiver, pc,
        method != 0 ? MethodName(method) : CString8("the code"), MachineOpcodeName(opcode), opcode, callee);
}
