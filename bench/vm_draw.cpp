// A frame of 1,000 drawSprite natives, called as the interpreter calls them (arguments pushed,
// the native method called by its record), against 1,000 direct RecordSprite calls with the
// same arguments and the frame's draw flag. The sprites are the module's: its object set is the
// bench package's sprites.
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
// The bits of one sprite command: opcode, world flag, two coordinates and the sprite.
constexpr int64_t kSpriteCommandBits = drawbits::kOpcode + drawbits::kWorld + 2 * drawbits::kCoordinate + drawbits::kSprite;

using benchvm::Machine;

struct Frame {
    // beyond: sprite numbers past the object set's, each a mistake told once for its place (the
    // --run-once=mistake count).
    explicit Frame(bool beyond = false)
    {
        if (m.vm.GetMethod(benchvm::kDrawSpriteMethod)->code != native_id::drawSprite)
            std::abort();
        // The object set a module names, loaded as its load loads it.
        bench::Require(m.scene.moduleObjectSet.LoadByName("sprites", false) && m.scene.moduleObjectSet.SpriteCount() > 0,
                       "the bench package's object set did not load");
        const int32_t held = m.scene.moduleObjectSet.SpriteCount();
        // Both sides read the arguments from memory, so that the compiler sees no more of them
        // in the reference's loop than the native sees on the stack.
        for (int i = 0; i < kSprites; ++i)
            args.push_back({i % held + (beyond ? held : 0), i & 0x3FF, -(i & 0x3FF)});
    }

    Machine m;
    std::vector<std::array<int32_t, 3>> args;
};

// The bits the frame recorded: a sprite command for each sprite drawn.
int64_t RecordedBits(const CDrawList& list)
{
    return int64_t{list.GetWordIndex()} * 32 + list.GetBitIndex();
}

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
    bench::Done(state, "bits of sprite commands recorded", RecordedBits(f.m.scene.drawList), kSprites * kSpriteCommandBits);
}
BENCHMARK(BM_DrawSpriteNatives)->Name("vm_draw_1000_sprites/ours")->Unit(benchmark::kMicrosecond);

void BM_RecordSprites(benchmark::State& state)
{
    Frame f;
    for (auto _ : state)
        benchmark::DoNotOptimize(DrawReference(f));
    bench::Done(state, "bits of sprite commands recorded", RecordedBits(f.m.scene.drawList), kSprites * kSpriteCommandBits);
}
BENCHMARK(BM_RecordSprites)->Name("vm_draw_1000_sprites/reference")->Unit(benchmark::kMicrosecond);

}  // namespace

CORVELLO_GOAL("vm_draw_1000_sprites", 1.5, "1,000 direct CDrawList::RecordSprite calls with the frame's draw flag");

namespace {

// One frame of the same calls of sprites the set lacks, after a first frame that told the
// mistake: what a repeated, already told mistake costs.
[[gnu::noinline]] int64_t MeasuredMistakes(Frame& f)
{
    return DrawOurs(f);
}

}  // namespace

// --run-once=...: one frame (after a first one that warms the list) for bench/vm_ir.sh;
// --run-once=mistake the same of sprites the set lacks.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--run-once=mistake") == 0) {
        Frame f(true);
        DrawOurs(f);
        const size_t told = f.m.scene.mistakes.Told();
        const int64_t words = MeasuredMistakes(f);
        bench::Require(told > 0 && f.m.scene.mistakes.Told() == told, "the mistake was not told once");
        bench::Require(RecordedBits(f.m.scene.drawList) == kSprites * kSpriteCommandBits,
                       "the frame did not record its sprite commands");
        std::printf("%lld\n", static_cast<long long>(words));
        return 0;
    }
    benchvm::RunOnce run{};
    if (benchvm::RunOnceMode(argc, argv, run)) {
        Frame f;
        DrawReference(f);
        f.m.scene.drawList.Reset();
        const int64_t words = benchvm::Measured(
            run, f.m, benchvm::kDrawLoopMethod, kSprites, [&] { return DrawOurs(f); }, [&] { return DrawReference(f); });
        const int64_t expected = run == benchvm::RunOnce::kBare ? 0 : kSprites * kSpriteCommandBits;
        bench::Require(RecordedBits(f.m.scene.drawList) == expected, "the frame did not record its sprite commands");
        std::printf("%lld\n", static_cast<long long>(words));
        return 0;
    }
    return ::bench::Main(argc, argv);
}
