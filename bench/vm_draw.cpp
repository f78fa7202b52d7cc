// A frame of 1,000 drawSprite natives, called as the interpreter calls them (arguments pushed,
// the native method called by its record), against 1,000 direct RecordSprite calls with the
// same arguments and the frame's draw flag.
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "bench/vm_machine.h"
#include "scene/draw_list.h"
#include "vm/native_table.h"

namespace {

constexpr int kSprites = 1000;

using benchvm::Machine;

struct Frame {
    Frame()
    {
        if (m.vm.GetMethod(benchvm::kDrawSpriteMethod)->code != native_id::drawSprite)
            std::abort();
        // Both sides read the arguments from memory, so that the compiler sees no more of them
        // in the reference's loop than the native sees on the stack.
        for (int i = 0; i < kSprites; ++i)
            args.push_back({i & 0xFFFF, i & 0x3FF, -(i & 0x3FF)});
    }

    Machine m;
    std::vector<std::array<int32_t, 3>> args;
};

int32_t DrawOurs(Frame& f)
{
    f.m.scene.drawList.Reset();
    f.m.thread.sp = 0;
    benchvm::Caller script(f.m.thread);
    for (const auto& [sprite, x, y] : f.args) {
        script.Push(sprite);
        script.Push(x);
        script.Push(y);
        script.CallStatic(benchvm::kDrawSpriteMethod);
    }
    return f.m.scene.drawList.GetWordIndex();
}

int32_t DrawReference(Frame& f)
{
    SceneContext& scene = f.m.scene;
    scene.drawList.Reset();
    for (const auto& [sprite, x, y] : f.args)
        scene.drawList.RecordSprite(scene.run.drawFlag, sprite, x, y);
    return scene.drawList.GetWordIndex();
}

void BM_DrawSpriteNatives(benchmark::State& state)
{
    Frame f;
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawOurs(f));
}
BENCHMARK(BM_DrawSpriteNatives)->Name("vm_draw_1000_sprites/ours")->Unit(benchmark::kMicrosecond);

void BM_RecordSprites(benchmark::State& state)
{
    Frame f;
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawReference(f));
}
BENCHMARK(BM_RecordSprites)->Name("vm_draw_1000_sprites/reference")->Unit(benchmark::kMicrosecond);

// --run-once=ours|reference|script|bare records one frame (after a first one that warms the
// list) inside Measured: bench/vm_ir.sh counts its instructions under callgrind. script makes the
// calls from a bytecode loop through the interpreter, bare runs that loop without them.
enum class Run { kOurs, kReference, kScript, kBare };

[[gnu::noinline]] int32_t Measured(Frame& f, Run run)
{
    switch (run) {
    case Run::kOurs:
        return DrawOurs(f);
    case Run::kReference:
        return DrawReference(f);
    case Run::kScript:
        f.m.scene.drawList.Reset();
        f.m.RunMethod(benchvm::kDrawLoopMethod, kSprites);
        return f.m.scene.drawList.GetWordIndex();
    case Run::kBare:
        f.m.RunMethod(benchvm::kBareLoopMethod, kSprites);
        return 0;
    }
    return 0;
}

}  // namespace

CORVELLO_GOAL("vm_draw_1000_sprites", 1.5, "1,000 direct CDrawList::RecordSprite calls with the frame's draw flag");

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0) {
        const char* name = argv[1] + 11;
        const Run run = std::strcmp(name, "ours") == 0        ? Run::kOurs
                        : std::strcmp(name, "script") == 0    ? Run::kScript
                        : std::strcmp(name, "bare") == 0      ? Run::kBare
                                                              : Run::kReference;
        Frame f;
        DrawReference(f);
        std::printf("%d\n", Measured(f, run));
        return 0;
    }
    return ::bench::Main(argc, argv);
}
