// A native call: 10^7 calls of constant13 through its native method record, against 10^7 static
// calls of an empty bytecode method. Each sample times the loop with the calls and the same loop
// without them, so the row compares the cost of one call of each kind.
#include <chrono>
#include <cstdlib>

#include "bench/ratio.h"
#include "host/files.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace {

constexpr int32_t kCalls = 10000000;
constexpr int32_t kBareMethod = 3, kNativesMethod = 4, kCallsMethod = 6;

class Services : public testsupport::NullEngineServices {
public:
    Services()
    {
        host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
        settings.Load(nullptr, CString8(CORVELLO_BENCH_FIXTURE "\\_set.bin"));
    }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        CString8 name;
        name.FormatV(format, args, argCount);
        CString8 path(CORVELLO_BENCH_FIXTURE "\\");
        path.Append(name);
        return path;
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
    // Seconds to run a method of no arguments with local 1 = n, as a callback would.
    double Seconds(int32_t method, int32_t n)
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
        const auto start = std::chrono::steady_clock::now();
        vm.RunThread(thread);
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(end - start).count();
    }
    // The calls' share of a loop: the loop with them less the bare loop (never below zero).
    double CallSeconds(int32_t method)
    {
        const double with = Seconds(method, kCalls);
        const double bare = Seconds(kBareMethod, kCalls);
        return with > bare ? with - bare : 1e-9;
    }

    Services services;
    SceneContext scene{services};
    CClassVM vm;
    CVMThread thread{vm, 0, 0, 0, 64};
};

void BM_NativeCallOurs(benchmark::State& state)
{
    Machine m;
    for (auto _ : state)
        state.SetIterationTime(m.CallSeconds(kNativesMethod));
}
BENCHMARK(BM_NativeCallOurs)->Name("vm_native_call_1e7/ours")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NativeCallReference(benchmark::State& state)
{
    Machine m;
    for (auto _ : state)
        state.SetIterationTime(m.CallSeconds(kCallsMethod));
}
BENCHMARK(BM_NativeCallReference)
    ->Name("vm_native_call_1e7/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("vm_native_call_1e7", 1.5, "call_static_8 of an empty bytecode method, the bare loop subtracted from both");

}  // namespace

CORVELLO_BENCH_MAIN();
