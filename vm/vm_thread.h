#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "core/string8.h"

class CClassVM;
struct VmMethod;

// A cooperative bytecode thread of the machine: a word stack with its pc, sp and fp.
class CVMThread {
public:
    CVMThread(CClassVM& machine, int32_t receiver, int32_t pc, int32_t priority, int32_t stackWords);

    // A string argument of a native: the string object's dynamic line, or a pool constant.
    CString8 GetStringArgument(int32_t refOrOffset, bool fromPool);
    // The bytes of a byte array up to its first zero byte.
    CString8 ByteArrayToString(int32_t ref);
    // A free dynamic line, now in use and unmeasured; the tables grow by 100 lines when none is
    // free (the first call grows them twice and answers line 1).
    int32_t AllocTextLine();
    void FreeTextLine(int32_t line);

    CClassVM& Machine() const { return machine_; }

    // Runs until the thread yields, returns from its base frame, stops in a native or the engine
    // quits (through the machine, which keeps a thread stopped meanwhile until the run is over).
    void Run();
    // true: the thread stops running for now.
    bool Invoke(const VmMethod* method);
    bool Return();
    bool InvokeStatic(int32_t methodId);
    bool InvokeVirtual(int32_t slot);
    bool InvokeSuper(int32_t slot);
    bool ReturnValue();
    bool ReturnThis();
    bool CallNative(int32_t id);

    // Operand stack access for natives: false after a stack fault.
    bool Push(int32_t value);
    bool Pop(int32_t& value);

    // Both calls of a native that waits for the exclusive task (the text input, the module load
    // and the fade-out). The native pops its arguments, then:
    //   if (BlockInNative(id, kind, {a, b}, [&] { start the work })) return true;
    //   push the result; return false;
    // First call (the task's resumed flag is clear): runs start, pushes the arguments back in
    // the order given (the first pushed first), stores id as the pending native id and sets the
    // exclusive task of that kind; answers true, and the thread leaves its run after the invoke.
    // The tick polls the task each frame; when it has ended the tick sets the resumed flag and
    // calls the native again on the same thread, which pops the same arguments.
    // Resumed call (the flag is set): clears the flag and answers false; the native collects
    // the task's result and pushes its own. Without an engine context it answers false.
    bool BlockInNative(int32_t nativeId, int32_t taskKind, std::initializer_list<int32_t> args,
                       const std::function<void()>& start = {});
    // The native is called again after its task has ended (the second call above).
    bool ResumedInNative() const;

    // Natives installed by id (tests); an id without one is a missing native.
    using Native = std::function<bool(CVMThread&)>;
    static void SetNatives(const std::vector<Native>* natives);

    // Set when the thread's object was deleted or its thread stopped while it ran: the run ends
    // after the current instruction and the owner deletes it afterwards.
    bool dead = false;

    int32_t pc = 0;
    int32_t sp = 0;
    int32_t fp = 0;
    int32_t receiver = 0;
    int32_t priority = 0;
    bool runnable = false;
    std::vector<int32_t> stack;

private:
    friend class CClassVM;
    void RunLoop();

    CClassVM& machine_;
};
