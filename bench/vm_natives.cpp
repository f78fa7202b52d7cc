// A native call: 10^7 calls of constant13 through its native method record, against 10^7 static
// calls of an empty bytecode method. Each sample times the loop with the calls and the same loop
// without them, so the row compares the cost of one call of each kind.
#include <chrono>

#include "bench/ratio.h"
#include "bench/vm_machine.h"

namespace {

constexpr int32_t kCalls = 10000000;
constexpr int32_t kBareMethod = 3, kNativesMethod = 4, kCallsMethod = 6;

using benchvm::Machine;

// Seconds to run a method of no arguments with local 1 = n; counted adds its local 0, the
// iterations it ran.
double Seconds(Machine& m, int32_t method, int32_t n, int64_t& counted)
{
    const auto start = std::chrono::steady_clock::now();
    m.RunMethod(method, n);
    const auto end = std::chrono::steady_clock::now();
    counted += m.thread.stack[3];
    return std::chrono::duration<double>(end - start).count();
}

// The calls' share of a loop: the loop with them less the bare loop (never below zero).
double CallSeconds(Machine& m, int32_t method, int64_t& counted)
{
    const double with = Seconds(m, method, kCalls, counted);
    const double bare = Seconds(m, kBareMethod, kCalls, counted);
    return with > bare ? with - bare : 1e-9;
}

// Both loops of every sample ran to their end.
void CheckLoops(benchmark::State& state, int64_t counted)
{
    bench::Done(state, "iterations of the loops", counted, 2 * kCalls * state.iterations());
}

void BM_NativeCallOurs(benchmark::State& state)
{
    Machine m;
    int64_t counted = 0;
    for (auto _ : state)
        state.SetIterationTime(CallSeconds(m, kNativesMethod, counted));
    CheckLoops(state, counted);
}
BENCHMARK(BM_NativeCallOurs)->Name("vm_native_call_1e7/ours")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NativeCallReference(benchmark::State& state)
{
    Machine m;
    int64_t counted = 0;
    for (auto _ : state)
        state.SetIterationTime(CallSeconds(m, kCallsMethod, counted));
    CheckLoops(state, counted);
}
BENCHMARK(BM_NativeCallReference)
    ->Name("vm_native_call_1e7/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("vm_native_call_1e7", 1.5, "call_static_8 of an empty bytecode method, the bare loop subtracted from both");

}  // namespace

CORVELLO_BENCH_MAIN();
