// A machine started on a bench package (CORVELLO_BENCH_FIXTURE, defined per bench) whose methods
// a bench runs to their return, as a callback would.
#pragma once

#include <cstdlib>
#include <cstring>

#include "graphics/graphics.h"
#include "host/files.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace benchvm {

// Paths lead into the bench package.
class FixturePaths : public testsupport::NullEngineServices {
public:
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(CORVELLO_BENCH_FIXTURE, format, args, argCount);
    }
};

class Services : public FixturePaths {
public:
    Services()
    {
        host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
        // As the engine's own owner: its quit answer changes only with a quit request.
        askAtEveryLoop = false;
        settings.Load(PackageFiles::kSkip, CString8(CORVELLO_BENCH_FIXTURE "\\_set.bin"), PackScreenRgb);
    }
};

struct Machine {
    Machine()
    {
        vm.Attach(scene);
        if (!vm.Init(scene))
            std::abort();
        vm.Tick();  // the main code
    }
    // Runs a method of no arguments with local 1 = n as a callback would, to its return.
    void RunMethod(int32_t method, int32_t n)
    {
        const VmMethod* m = vm.GetMethod(method);
        thread.sp = 0;
        thread.Push(-2);
        thread.Push(0);
        thread.Push(0);
        thread.fp = thread.sp;
        thread.sp += m->locals;
        thread.stack[static_cast<size_t>(thread.fp)] = 0;
        thread.stack[static_cast<size_t>(thread.fp) + 1] = n;
        thread.pc = static_cast<int32_t>(m->code);
        vm.RunThread(thread);
    }

    Services services;
    SceneContext scene{services};
    CClassVM vm;
    CVMThread thread{vm, 0, 0, 0, 64};
};

// A script's side of a native call as the interpreter's loop makes it: sp, fp and pc live in
// registers, each push and pop is checked against the stack's size, and the call opcode stores
// them into the thread, runs the static call, reads them back and asks whether the engine may
// be quitting. A fault or a quit aborts: the benchmarks make none.
class Caller {
public:
    explicit Caller(CVMThread& thread)
        : thread_(thread), services_(thread.Scene()->services), stack_(thread.stack.data()), size_(static_cast<uint32_t>(thread.stack.size())),
          pc_(thread.pc), sp_(thread.sp), fp_(thread.fp)
    {
    }
    void Push(int32_t value)
    {
        if (static_cast<uint32_t>(sp_) >= size_) [[unlikely]]
            std::abort();
        stack_[sp_++] = value;
    }
    int32_t Pop()
    {
        if (static_cast<uint32_t>(sp_) - 1 >= size_) [[unlikely]]
            std::abort();
        return stack_[--sp_];
    }
    void CallStatic(int32_t method)
    {
        thread_.pc = pc_;
        thread_.sp = sp_;
        thread_.fp = fp_;
        const bool stopped = thread_.InvokeStatic(method);
        pc_ = thread_.pc;
        sp_ = thread_.sp;
        fp_ = thread_.fp;
        if (stopped || thread_.dead || services_.MayBeQuitting()) [[unlikely]]
            std::abort();
    }
    // The same call, through the same native method record, of the native body that a table of
    // the bench's own holds for the record's id: what InvokeStatic and CallNative do for a
    // native (the record found, its native flag tested, its id checked against the table's size
    // and the body called through the table, which the compiler cannot see into).
    void CallStaticThrough(int32_t method, const NativeBody* const volatile& table, const volatile uint32_t& size)
    {
        thread_.pc = pc_;
        thread_.sp = sp_;
        thread_.fp = fp_;
        bool stopped = true;
        if (const VmMethod* record = thread_.Machine().GetMethod(method); record && record->IsNative()) {
            const uint32_t id = record->code;
            if (id < size) [[likely]]
                stopped = table[id](thread_);
        }
        pc_ = thread_.pc;
        sp_ = thread_.sp;
        fp_ = thread_.fp;
        if (stopped || thread_.dead || services_.MayBeQuitting()) [[unlikely]]
            std::abort();
    }

private:
    CVMThread& thread_;
    const EngineServices& services_;
    int32_t* stack_;
    uint32_t size_;
    int32_t pc_, sp_, fp_;
};

// Methods of the native call package (bench/vm_natives/program.asm): the bare counting loop,
// the two natives' records and the loops that call them from bytecode.
constexpr int32_t kBareLoopMethod = 3, kDrawSpriteMethod = 7, kGetMapCellMethod = 8;
constexpr int32_t kDrawLoopMethod = 9, kCellLoopMethod = 10;

// What a --run-once=ours|reference|script|bare run counts (bench/vm_ir.sh): our calls, the
// reference, the same calls made from a bytecode loop through the interpreter, or that loop
// without them.
enum class RunOnce { kOurs, kReference, kScript, kBare };

// false when argv asks for no --run-once run (the program then runs as a benchmark).
inline bool RunOnceMode(int argc, char** argv, RunOnce& run)
{
    if (argc != 2 || std::strncmp(argv[1], "--run-once=", 11) != 0)
        return false;
    const char* name = argv[1] + 11;
    run = std::strcmp(name, "ours") == 0     ? RunOnce::kOurs
          : std::strcmp(name, "script") == 0 ? RunOnce::kScript
          : std::strcmp(name, "bare") == 0   ? RunOnce::kBare
                                             : RunOnce::kReference;
    return true;
}

// The run callgrind counts (its name is the script's toggle): ours and reference are the pair's
// two sides; the bytecode loops run count times.
template <class Ours, class Reference>
[[gnu::noinline]] int64_t Measured(RunOnce run, Machine& m, int32_t loopMethod, int32_t count, Ours&& ours,
                                   Reference&& reference)
{
    switch (run) {
    case RunOnce::kOurs:
        return ours();
    case RunOnce::kReference:
        return reference();
    case RunOnce::kScript:
        m.RunMethod(loopMethod, count);
        return 0;
    case RunOnce::kBare:
        m.RunMethod(kBareLoopMethod, count);
        return 0;
    }
    return 0;
}

}  // namespace benchvm
