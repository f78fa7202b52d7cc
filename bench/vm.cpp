// The machine's interpreter and tick: a counting loop of 10^7 iterations against the same loop
// in Lua 5.4; a static call and return of an empty method against a Lua call of an empty
// function; a tick of 1,000 threads that count their turn and yield against a tick with no
// thread.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/ratio.h"
#include "bench/vm_machine.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

// Times the virtual machine on a counting loop, on empty calls and on a tick with many threads,
// the first two against Lua and the last against a tick without threads. The work is done by
// numbered methods and a class of the Machine's program, and every benchmark reads a count back
// from the machine or from Lua to compare with the expected one. Run with a --run-once argument,
// the program instead does one loop, prints its count and reports through the exit code whether it
// was right.
constexpr int32_t kLoopCount = 10000000;
constexpr int32_t kCallCount = 1000000;
constexpr int32_t kCountMethod = 2, kCallsMethod = 4, kIdlerClass = 1;
constexpr int32_t kThreads = 1000, kTurnsGlobal = 0;

using benchvm::Machine;

// Leaves the compiled chunk on top of the stack without running it, where RunLua expects it. The
// caller closes the state.
lua_State* LuaWith(const char* chunk)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, chunk);
    return L;
}

int64_t RunLua(lua_State* L, int32_t n)
{
    // The call consumes the function and its argument, so a copy is called and the chunk stays for
    // the next pass. The stack goes from chunk to chunk, chunk, n, then chunk, result, and back to
    // chunk.
    lua_pushvalue(L, -1);
    lua_pushinteger(L, n);
    lua_pcall(L, 1, 1, 0);
    // If the call failed, its error message is here instead, and reads as 0.
    const int64_t r = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return r;
}

// Local 0 of the method that RunMethod ran: its count.
int32_t Counted(Machine& m)
{
    // Read straight from the thread's stack, so it is valid only after a run and until the stack
    // is used again.
    return m.thread.stack[3];
}

void BM_LoopOurs(benchmark::State& state)
{
    // The machine is built once, outside the timed loop, and reused by every pass.
    Machine m;
    for (auto _ : state) {
        m.RunMethod(kCountMethod, kLoopCount);
        bench::Kept(m.thread.stack[3]);
    }
    bench::Done(state, "iterations counted", Counted(m), kLoopCount);
}
BENCHMARK(BM_LoopOurs)->Name("vm_loop_1e7/ours")->Unit(benchmark::kMillisecond);

void BM_LoopReference(benchmark::State& state)
{
    // The argument n reaches the chunk through its varargs, so compiling is done once and is not
    // timed.
    lua_State* L = LuaWith("local n = ... local i = 0 while i < n do i = i + 1 end return i");
    int64_t counted = 0;
    for (auto _ : state)
        counted = bench::Kept(RunLua(L, kLoopCount));
    lua_close(L);
    bench::Done(state, "iterations counted", counted, kLoopCount);
}
BENCHMARK(BM_LoopReference)->Name("vm_loop_1e7/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("vm_loop_1e7", 1.0, "the same loop in Lua 5.4");

void BM_CallOurs(benchmark::State& state)
{
    Machine m;
    for (auto _ : state) {
        m.RunMethod(kCallsMethod, kCallCount);
        bench::Kept(m.thread.stack[3]);
    }
    bench::Done(state, "calls made", Counted(m), kCallCount);
}
BENCHMARK(BM_CallOurs)->Name("vm_call_1e6/ours")->Unit(benchmark::kMillisecond);

void BM_CallReference(benchmark::State& state)
{
    // f is a local, so a call needs no lookup in the global table. It is created once per run of
    // the chunk, not once per call.
    lua_State* L = LuaWith(
        "local n = ... local function f() end local i = 0 while i < n do f() i = i + 1 end return i");
    int64_t counted = 0;
    for (auto _ : state)
        counted = bench::Kept(RunLua(L, kCallCount));
    lua_close(L);
    bench::Done(state, "calls made", counted, kCallCount);
}
BENCHMARK(BM_CallReference)->Name("vm_call_1e6/reference")->Unit(benchmark::kMillisecond);
CORVELLO_REFERENCE("vm_call_1e6", "the same loop calling an empty Lua function");

void BM_TickOurs(benchmark::State& state)
{
    Machine m;
    for (int32_t i = 0; i < kThreads; ++i)
        m.vm.StartThread(m.vm.NewObject(kIdlerClass), i % 7, 8);
    // Taken after the threads are started, so that only turns made by the timed ticks are counted.
    const int32_t before = m.vm.GetGlobal(kTurnsGlobal);
    for (auto _ : state)
        m.vm.Tick();
    // One turn per thread and tick is expected: 3 passes make 3,000.
    bench::Done(state, "thread turns", m.vm.GetGlobal(kTurnsGlobal) - before, kThreads * state.iterations());
}
BENCHMARK(BM_TickOurs)->Name("vm_tick_1000_threads/ours")->Unit(benchmark::kMicrosecond);

void BM_TickReference(benchmark::State& state)
{
    Machine m;
    for (auto _ : state)
        m.vm.Tick();
    // No baseline is subtracted here, since without threads the count must still be 0.
    bench::Done(state, "thread turns", m.vm.GetGlobal(kTurnsGlobal), 0);
}
BENCHMARK(BM_TickReference)->Name("vm_tick_1000_threads/reference")->Unit(benchmark::kMicrosecond);
CORVELLO_REFERENCE("vm_tick_1000_threads", "a tick of the same machine without threads");

}  // namespace

// --run-once=loop|lua: one vm_loop_1e7 run, ours or Lua's, inside Measured for bench/vm_ir.sh.
template <typename Work>
[[gnu::noinline]] int64_t Measured(Work&& work)
{
    // Kept out of line so that the work has a function of its own in a profile, apart from the
    // setup.
    return work();
}

int main(int argc, char** argv)
{
    // The option must be the only argument; anything else goes on to the benchmark runner.
    if (argc == 2 && std::strcmp(argv[1], "--run-once=loop") == 0) {
        Machine m;
        const int64_t i = Measured([&] {
            m.RunMethod(kCountMethod, kLoopCount);
            return int64_t{m.thread.stack[3]};
        });
        std::printf("%lld\n", static_cast<long long>(i));
        return i == kLoopCount ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--run-once=lua") == 0) {
        // The same chunk as in BM_LoopReference. Compiling it stays outside Measured, as building
        // the Machine does above.
        lua_State* L = LuaWith("local n = ... local i = 0 while i < n do i = i + 1 end return i");
        const int64_t i = Measured([&] { return RunLua(L, kLoopCount); });
        lua_close(L);
        std::printf("%lld\n", static_cast<long long>(i));
        return i == kLoopCount ? 0 : 1;
    }
    return ::bench::Main(argc, argv);
}
