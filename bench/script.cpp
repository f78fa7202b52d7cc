// The command interpreter's hot path: a counting loop against the same loop in Lua 5.4, and a
// frame of 500 objects running 50 commands each against an empty frame. bench/script_ir.sh
// counts their instructions under callgrind, running this program with --run-once.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/script_settings.h"
#include "bench/ratio.h"
#include "core/memory_stream.h"
#include "scene/scene_context.h"
#include "script/script_object.h"
#include "script/script_state.h"
#include "tests/support/null_engine_services.h"

#ifdef CORVELLO_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

constexpr int32_t kLoopCount = 10000000;

class BenchSceneContext : public SceneContext {
public:
    explicit BenchSceneContext(EngineServices& services) : SceneContext(services) { ResetShared(); }
};

struct Engine {
    explicit Engine(uint32_t maxObjects) : scene(services)
    {
        testsupport::ScriptTableSizes sizes;
        sizes.maxObjects = maxObjects;
        sizes.maxDecoSprites = 0;
        sizes.windowedGlobalsBase = 52;
        testsupport::MakeScriptSettings(services.settings, sizes);
        // As the engine's own: the answer to IsQuitting changes only with a quit request.
        services.askAtEveryLoop = false;
        script.Reset(&services.settings);
        CScriptObject::CreateObjects(scene, script);
    }
    testsupport::NullEngineServices services;
    BenchSceneContext scene;
    ScriptState script;
};

// inc g0; test_lt g0, $g1 (mode 2); jump_if_eq 1, back; yield
struct Loop : Engine {
    Loop() : Engine(2)
    {
        script.bytecode.Assign(std::vector<uint8_t>{0x0B, 0, 0x8E, 0x01, 0, 1, 0x01, 1, static_cast<uint8_t>(-8), 0x11}.data(), 10);
    }
    int32_t Run()
    {
        script.globals.At(0) = 0;
        script.globals.At(1) = kLoopCount;
        CScriptObject& o = *script.objects[0];
        o.pc = 0;
        o.Run(0);
        return script.globals.At(0);
    }
};

void BM_LoopOurs(benchmark::State& state)
{
    Loop loop;
    for (auto _ : state)
        benchmark::DoNotOptimize(loop.Run());
}
BENCHMARK(BM_LoopOurs)->Name("script_loop_1e7/ours")->Unit(benchmark::kMillisecond);

#ifdef CORVELLO_HAVE_LUA
struct LuaLoop {
    LuaLoop()
    {
        luaL_openlibs(L);
        luaL_loadstring(L, "local n = ... local i = 0 while i < n do i = i + 1 end return i");
    }
    ~LuaLoop() { lua_close(L); }
    int64_t Run()
    {
        lua_pushvalue(L, -1);
        lua_pushinteger(L, kLoopCount);
        lua_pcall(L, 1, 1, 0);
        const int64_t i = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return i;
    }
    lua_State* L = luaL_newstate();
};

void BM_LoopReference(benchmark::State& state)
{
    LuaLoop loop;
    for (auto _ : state)
        benchmark::DoNotOptimize(loop.Run());
}
BENCHMARK(BM_LoopReference)->Name("script_loop_1e7/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("script_loop_1e7", 1.0, "the same loop in Lua 5.4");
#endif

// 500 objects, each running 49 arithmetic, data and jump commands and a yield per frame.
std::vector<uint8_t> FrameProgram()
{
    std::vector<uint8_t> code;
    // object 0: new x499, then yield forever
    for (int i = 0; i < 499; ++i)
        code.insert(code.end(), {0x35, 0, 0, 0});
    const size_t idle = code.size();
    code.insert(code.end(), {0x11, 0x05, static_cast<uint8_t>(idle), static_cast<uint8_t>(idle >> 8), 0});
    const size_t work = code.size();
    for (int i = 0; i < 499; ++i) {
        code[static_cast<size_t>(i) * 4 + 1] = static_cast<uint8_t>(work);
        code[static_cast<size_t>(i) * 4 + 2] = static_cast<uint8_t>(work >> 8);
    }
    // 12 x (add l0, 3; mul l1, 5; set_word l2, 77; jump 0 -> next) = 48, then yield; goto work
    for (int i = 0; i < 12; ++i)
        code.insert(code.end(), {0x0A, 60, 3, 0x17, 61, 5, 0x03, 62, 77, 0, 0x04, 1});
    code.insert(code.end(), {0x08, 1, 0x11, 0x05, static_cast<uint8_t>(work), static_cast<uint8_t>(work >> 8), 0});
    return code;
}

void BM_FrameOurs(benchmark::State& state)
{
    Engine e(512);
    const std::vector<uint8_t> code = FrameProgram();
    e.script.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
    RunScriptObjects(e.scene, e.script);  // creates the objects
    for (auto _ : state)
        RunScriptObjects(e.scene, e.script);
    state.counters["commands/s"] = benchmark::Counter(500.0 * 50, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FrameOurs)->Name("script_frame_500x50/ours")->Unit(benchmark::kMicrosecond);

// The same frame's walk with objects that only yield.
void BM_FrameReference(benchmark::State& state)
{
    Engine e(512);
    std::vector<uint8_t> code;
    for (int i = 0; i < 499; ++i)
        code.insert(code.end(), {0x35, static_cast<uint8_t>(499 * 4), static_cast<uint8_t>((499 * 4) >> 8), 0});
    code.insert(code.end(), {0x11, 0x05, static_cast<uint8_t>(499 * 4), static_cast<uint8_t>((499 * 4) >> 8), 0});
    e.script.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
    RunScriptObjects(e.scene, e.script);
    for (auto _ : state)
        RunScriptObjects(e.scene, e.script);
}
BENCHMARK(BM_FrameReference)->Name("script_frame_500x50/reference")->Unit(benchmark::kMicrosecond);

}  // namespace

CORVELLO_REFERENCE("script_frame_500x50", "500 objects on one command");

// --run-once=loop|lua|frame runs one loop (ours or Lua's) or one frame (after a first one that
// creates the objects) inside Measured: bench/script_ir.sh counts its instructions under callgrind.
template <typename Work>
[[gnu::noinline]] int64_t Measured(Work& work)
{
    return work();
}

int64_t RunOnce(const char* what)
{
    if (std::strcmp(what, "loop") == 0) {
        Loop loop;
        auto work = [&] { return int64_t{loop.Run()}; };
        return Measured(work);
    }
#ifdef CORVELLO_HAVE_LUA
    if (std::strcmp(what, "lua") == 0) {
        LuaLoop loop;
        auto work = [&] { return loop.Run(); };
        return Measured(work);
    }
#endif
    if (std::strcmp(what, "frame") == 0) {
        Engine e(512);
        const std::vector<uint8_t> code = FrameProgram();
        e.script.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
        RunScriptObjects(e.scene, e.script);
        auto work = [&] {
            RunScriptObjects(e.scene, e.script);
            return int64_t{e.script.objects[1]->locals.At(0)};
        };
        return Measured(work);
    }
    return -1;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0) {
        const int64_t result = RunOnce(argv[1] + 11);
        std::printf("%lld\n", static_cast<long long>(result));
        return result < 0 ? 1 : 0;
    }
    return ::bench::Main(argc, argv);
}
