/*
 * Saves and restores script code positions for calls and returns, and reads signed 16-bit values
 * from the bytecode. In 16-bit mode the return address sits in the object's returnSlot or in a
 * stack inside the bytecode itself. Otherwise each call pushes a five-byte frame on a call stack,
 * normally the root object's, so that calls between objects unwind in reverse order. Call and
 * Return choose mode and stack by the same tests, so each pop finds what the matching push left.
 */
#include <cstdint>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// 16-bit mode: the return-stack entry at address, when both of its bytes lie in the bytecode.
uint8_t* ReturnStackEntry(ScriptState& script, int32_t address)
{
    if (address < 0 || address + 2 > script.bytecode.GetLength())
        return nullptr;
    return script.bytecode.GetData() + address;
}

}  // namespace

uint8_t CScriptObject::Call(int32_t target, int32_t caller)
{
    if (script.returnMode16) {
        // From -1 up, returnSlot holds one return address, with -1 for none. Below -1, its low 15
        // bits are the bytecode address of the next free entry: 0x8100 writes at 256, then becomes
        // 0x8102.
        if (returnSlot >= -1) {
            returnSlot = static_cast<int16_t>(pc);
        } else {
            const int32_t address = returnSlot & 32767;
            // An entry outside the bytecode is not written; the return that would read it ends
            // the object.
            if (uint8_t* entry = ReturnStackEntry(script, address)) {
                entry[0] = static_cast<uint8_t>(pc);
                entry[1] = static_cast<uint8_t>(pc >> 8);
            }
            returnSlot = static_cast<int16_t>(returnSlot + 2);
        }
        pc = jumpTarget;
        return 0;
    }

    // The root's stack serves all objects; without a live root, or when this object is the root,
    // its own is used.
    const int32_t root = script.rootObject;
    if (root != ownIndex && root >= 0 && root < static_cast<int32_t>(script.objects.size()) &&
        script.objects[static_cast<size_t>(root)])
        return script.objects[static_cast<size_t>(root)]->CallOnStack(target, caller);
    return CallOnStack(target, caller);
}

uint8_t CScriptObject::CallOnStack(int32_t target, int32_t caller)
{
    EngineServices& services = scene.services;
    const int32_t size = callStack.GetLength();
    // A 100-byte stack takes 20 frames: at stackTop 95 the last one fits, at 100 the call is
    // refused.
    if (stackTop + 5 > size) {
        Log(kLogError, "Callstack overflow in object");
        services.Fail(CString8::Formatted("Attention: The call depth can be max. %d", size / 5).CStr());
        return 1;
    }
    const int32_t tableSize = static_cast<int32_t>(script.objects.size());
    if (target < 0 || target >= tableSize) {
        services.Fail(CString8::Formatted("Invalid object used. (%d of %d)", target, tableSize).CStr());
        return 1;
    }
    CScriptObject* callee = script.objects[static_cast<size_t>(target)].get();
    // The target is checked before anything is pushed, so that a failed call leaves the stack
    // as it was.
    if (!callee) {
        services.Fail("Invalid object access");
        return 0;
    }
    const CScriptObject* callerObject =
        caller >= 0 && caller < tableSize ? script.objects[static_cast<size_t>(caller)].get() : nullptr;
    // The callee continues at the caller's last jumpTarget, or at 0 when caller names no object.
    const uint32_t address = callerObject ? callerObject->jumpTarget : 0;
    uint8_t* frame = callStack.GetData() + stackTop;
    // High bytes come first: caller 3 and callee pc 0x01A2F4 give 00 03 01 A2 F4. A pc keeps only
    // its low 24 bits.
    frame[0] = static_cast<uint8_t>(caller >> 8);
    frame[1] = static_cast<uint8_t>(caller);
    frame[2] = static_cast<uint8_t>(callee->pc >> 16);
    frame[3] = static_cast<uint8_t>(callee->pc >> 8);
    frame[4] = static_cast<uint8_t>(callee->pc);
    stackTop += 5;
    callee->pc = address;
    if (target == caller)
        return 0;
    script.runningObject = target;
    return 1;
}

uint8_t CScriptObject::Return(int32_t index)
{
    if (script.returnMode16) {
        if (returnSlot == -1)
            return 1;
        if (returnSlot < -1) {
            // Call left returnSlot behind the entry it wrote, so step back before reading.
            returnSlot = static_cast<int16_t>(returnSlot - 2);
            const int32_t address = returnSlot & 32767;
            if (!CheckBytecode(address, 2))
                return 1;
            const uint8_t* entry = script.bytecode.GetData() + address;
            pc = entry[0] | (uint32_t{entry[1]} << 8);
            return 0;
        }
        pc = static_cast<uint32_t>(returnSlot);
        returnSlot = -1;
        return 0;
    }

    const int32_t root = script.rootObject;
    if (root != ownIndex && root >= 0 && root < static_cast<int32_t>(script.objects.size()) &&
        script.objects[static_cast<size_t>(root)])
        return script.objects[static_cast<size_t>(root)]->ReturnOnStack(index);
    return ReturnOnStack(index);
}

uint8_t CScriptObject::ReturnOnStack(int32_t index)
{
    if (stackTop < 5) {
        scene.services.Fail("Callstack underun in object");
        return 1;
    }
    stackTop -= 5;
    const uint8_t* frame = callStack.GetData() + stackTop;
    const int32_t caller = (frame[0] << 8) | frame[1];
    const uint32_t address = (uint32_t{frame[2]} << 16) | (uint32_t{frame[3]} << 8) | frame[4];
    // The frame does not name the callee, so index must be the object whose pc was saved.
    if (index >= 0 && index < static_cast<int32_t>(script.objects.size()) && script.objects[static_cast<size_t>(index)])
        script.objects[static_cast<size_t>(index)]->pc = address;
    // A self-call never changed runningObject, so its return leaves it alone too.
    if (caller == index)
        return 0;
    script.runningObject = caller;
    return 1;
}

int32_t CScriptObject::ReadRawS16()
{
    int32_t v = 0;
    if (CheckBytecode(pc, 2)) {
        const uint8_t* p = script.bytecode.GetData() + pc;
        // Low byte first, sign-extended: FE FF reads as -2.
        v = static_cast<int16_t>(p[0] | (p[1] << 8));
    }
    // pc advances even when the read fails and gives 0.
    pc += 2;
    return v;
}
