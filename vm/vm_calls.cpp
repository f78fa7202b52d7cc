// Calls and returns of the machine's threads: the frames on the thread's stack.
#include "core/string8.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

bool CVMThread::StackFault(bool overflow)
{
    machine_.FaultOfCall(StackFaultText(overflow));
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
        StackFault(true);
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
        StackFault(false);
        return true;
    }
    const int32_t argumentCount = stack[static_cast<size_t>(fp - 1)];
    const int32_t callerFp = stack[static_cast<size_t>(fp - 2)];
    const int32_t callerPc = stack[static_cast<size_t>(fp - 3)];
    if (callerPc >= 0) {
        const int64_t base = link - argumentCount;
        // pc stays at the return until the frame is known good: the fault names the return.
        if (base < 0 || base > static_cast<int64_t>(stack.size())) {
            StackFault(false);
            return true;
        }
        pc = callerPc;
        sp = static_cast<int32_t>(base);
        fp = callerFp;
        return false;
    }
    pc = callerPc;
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
        StackFault(false);
        return true;
    }
    const int32_t self = stack[static_cast<size_t>(at)];
    if (Return())
        return true;
    return !Push(self);
}

bool CVMThread::InvokeVirtual(int32_t slot)
{
    return InvokeOnReceiver(slot, &CClassVM::getVirtualMethodInfo);
}

bool CVMThread::InvokeSuper(int32_t slot)
{
    return InvokeOnReceiver(slot, &CClassVM::getSuperMethodInfo);
}

// Pops the argument count; the receiver lies below the arguments.
bool CVMThread::InvokeOnReceiver(int32_t slot, MethodLookup lookup)
{
    int32_t n = 0;
    if (!Pop(n))
        return true;
    const int64_t at = int64_t{sp} - n - 1;
    if (at < 0 || at >= sp) {
        StackFault(false);
        return true;
    }
    return Invoke((machine_.*lookup)(stack[static_cast<size_t>(at)], slot));
}
