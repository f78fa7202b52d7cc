// The command interpreter's hot path: a counting loop against the same loop in Lua 5.4, and a
// frame of 500 objects running 51 commands each against the same frame of objects running 3.
// bench/script_ir.sh counts their instructions under callgrind, running this program with
// --run-once.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/script_settings.h"
#include "bench/ratio.h"
#include "core/memory_stream.h"
#include "scene/scene_context.h"
#include "script/command_script_engine.h"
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
        scene.UseScriptEngine(engine);
    }
    // The scripts' part of a level frame, as the level's tick runs it: the engine begins the
    // frame (the walk starts again at the first object), then runs the objects.
    void Frame()
    {
        if (engine.BeginTick())
            engine.Tick();
    }
    testsupport::NullEngineServices services;
    BenchSceneContext scene;
    ScriptState script;
    CommandScriptEngine engine{scene, script};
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
    int32_t counted = 0;
    for (auto _ : state)
        counted = bench::Kept(loop.Run());
    bench::Done(state, "iterations counted", counted, kLoopCount);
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
    int64_t counted = 0;
    for (auto _ : state)
        counted = bench::Kept(loop.Run());
    bench::Done(state, "iterations counted", counted, kLoopCount);
}
BENCHMARK(BM_LoopReference)->Name("script_loop_1e7/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("script_loop_1e7", 1.0, "the same loop in Lua 5.4");
#endif

constexpr int32_t kFrameObjects = 500;
// What each working object adds to its local 0 in a frame: 12 x 3.
constexpr int32_t kAddedAFrame = 36;

// Object 0 starts the 499 others at work, which run in the frame they are made in, then yields
// forever. Each runs from work in every frame and comes back there with its goto.
std::vector<uint8_t> Program(const std::vector<uint8_t>& work)
{
    std::vector<uint8_t> code;
    const size_t start = static_cast<size_t>(kFrameObjects - 1) * 4 + 5;
    for (int i = 0; i < kFrameObjects - 1; ++i)
        code.insert(code.end(), {0x35, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), 0});  // new start
    const size_t idle = code.size();
    code.insert(code.end(), {0x11, 0x05, static_cast<uint8_t>(idle), static_cast<uint8_t>(idle >> 8), 0});  // yield; goto idle
    code.insert(code.end(), work.begin(), work.end());
    code.insert(code.end(), {0x11, 0x05, static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), 0});  // yield; goto start
    return code;
}

// 51 commands a frame: 12 x (add l0, 3; mul l1, 5; set_word l2, 77; jump to the next), set_f 1,
// the yield and the goto.
std::vector<uint8_t> FrameProgram()
{
    std::vector<uint8_t> work;
    for (int i = 0; i < 12; ++i)
        work.insert(work.end(), {0x0A, 60, 3, 0x17, 61, 5, 0x03, 62, 77, 0, 0x04, 1});
    work.insert(work.end(), {0x08, 1});
    return Program(work);
}

// The same walk with objects on 3 commands a frame: add l0, 36, the yield and the goto.
std::vector<uint8_t> WalkProgram()
{
    return Program({0x0A, 60, static_cast<uint8_t>(kAddedAFrame)});
}

// An engine of 500 objects on a program, its first frame run (which makes the objects).
struct FrameEngine : Engine {
    explicit FrameEngine(const std::vector<uint8_t>& code) : Engine(512)
    {
        script.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
        Frame();
    }
    // The sum of the working objects' locals 0 (wrapping), or -1 when one of them is missing.
    int64_t Added() const
    {
        if (script.objects.size() < static_cast<size_t>(kFrameObjects))
            return -1;
        uint32_t sum = 0;
        for (size_t n = 1; n < static_cast<size_t>(kFrameObjects); ++n) {
            if (!script.objects[n])
                return -1;
            sum += static_cast<uint32_t>(script.objects[n]->locals.At(0));
        }
        return sum;
    }
    // The sum that frames more frames add.
    static int64_t AddedBy(int64_t frames)
    {
        return static_cast<uint32_t>(frames * kAddedAFrame * (kFrameObjects - 1));
    }
};

void FrameRow(benchmark::State& state, const std::vector<uint8_t>& code)
{
    FrameEngine e(code);
    const int64_t before = e.Added();
    for (auto _ : state)
        e.Frame();
    const int64_t after = e.Added();
    if (bench::Check(state, before >= 0 && after >= 0, "the 499 working objects were not made"))
        bench::Done(state, "what the objects added to their locals 0", static_cast<uint32_t>(after - before),
                    FrameEngine::AddedBy(state.iterations()));
}

void BM_FrameOurs(benchmark::State& state)
{
    FrameRow(state, FrameProgram());
    state.counters["commands/s"] =
        benchmark::Counter(kFrameObjects * 51.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FrameOurs)->Name("script_frame_500x50/ours")->Unit(benchmark::kMicrosecond);

void BM_FrameReference(benchmark::State& state)
{
    FrameRow(state, WalkProgram());
}
BENCHMARK(BM_FrameReference)->Name("script_frame_500x50/reference")->Unit(benchmark::kMicrosecond);

}  // namespace

CORVELLO_REFERENCE("script_frame_500x50", "the same 500 objects on 3 commands");

// --run-once=loop|lua|frame|walk runs one loop (ours or Lua's) or one frame of either program
// (after a first one that makes the objects) inside Measured: bench/script_ir.sh counts its
// instructions under callgrind.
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
        const int64_t counted = Measured(work);
        bench::Require(counted == kLoopCount, "the loop did not count to its end");
        return counted;
    }
#ifdef CORVELLO_HAVE_LUA
    if (std::strcmp(what, "lua") == 0) {
        LuaLoop loop;
        auto work = [&] { return loop.Run(); };
        const int64_t counted = Measured(work);
        bench::Require(counted == kLoopCount, "Lua's loop did not count to its end");
        return counted;
    }
#endif
    if (std::strcmp(what, "frame") == 0 || std::strcmp(what, "walk") == 0) {
        FrameEngine e(std::strcmp(what, "frame") == 0 ? FrameProgram() : WalkProgram());
        const int64_t before = e.Added();
        auto work = [&] {
            e.Frame();
            return e.Added();
        };
        const int64_t after = Measured(work);
        bench::Require(before >= 0 && static_cast<uint32_t>(after - before) == FrameEngine::AddedBy(1),
                       "the frame did not run its 499 working objects");
        return after;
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
