// A frame of 1,000 drawSprite natives, called as the interpreter calls them (arguments pushed,
// the native method called by its record), against 1,000 direct RecordSprite calls with the
// same arguments and the frame's draw flag.
#include <array>
#include <cstdio>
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
        scene.drawList.RecordSprite(scene.draw.flag, sprite, x, y);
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

}  // namespace

CORVELLO_GOAL("vm_draw_1000_sprites", 1.5, "1,000 direct CDrawList::RecordSprite calls with the frame's draw flag");

// --run-once=...: one frame (after a first one that warms the list) for bench/vm_ir.sh.
int main(int argc, char** argv)
{
    benchvm::RunOnce run{};
    if (benchvm::RunOnceMode(argc, argv, run)) {
        Frame f;
        DrawReference(f);
        f.m.scene.drawList.Reset();
        const int64_t words = benchvm::Measured(
            run, f.m, benchvm::kDrawLoopMethod, kSprites, [&] { return DrawOurs(f); }, [&] { return DrawReference(f); });
        std::printf("%lld\n", static_cast<long long>(words));
        return 0;
    }
    return ::bench::Main(argc, argv);
}
