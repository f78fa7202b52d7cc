// A frame of 1,000 drawSprite natives, called as the interpreter calls them (arguments pushed,
// the native dispatched by id), against 1,000 direct RecordSprite calls.
#include <cstdio>
#include <cstring>

#include "bench/ratio.h"
#include "scene/draw_list.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace {

constexpr int kSprites = 1000;
constexpr int32_t kDrawSprite = 112;

struct Frame {
    Frame()
    {
        scene.drawList.Init();
        vm.Attach(scene);
    }

    testsupport::NullEngineServices services;
    SceneContext scene{services};
    CClassVM vm;
    CVMThread thread{vm, 0, 0, 0, 16};
};

int32_t DrawOurs(Frame& f)
{
    f.scene.drawList.Reset();
    CVMThread& thread = f.thread;
    for (int i = 0; i < kSprites; ++i) {
        // As the interpreter pushes: into the stack past its top, which it keeps in a register
        // and stores into the thread before the call.
        int32_t* top = thread.stack.data() + thread.sp;
        top[0] = i & 0xFFFF;
        top[1] = i & 0x3FF;
        top[2] = -(i & 0x3FF);
        thread.sp += 3;
        thread.CallNative(kDrawSprite);
    }
    return f.scene.drawList.GetWordIndex();
}

int32_t DrawReference(Frame& f)
{
    f.scene.drawList.Reset();
    for (int i = 0; i < kSprites; ++i)
        f.scene.drawList.RecordSprite(0, i & 0xFFFF, i & 0x3FF, -(i & 0x3FF));
    return f.scene.drawList.GetWordIndex();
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

// --run-once=ours|reference records one frame (after a first one that warms the list) inside
// Measured: bench/vm_ir.sh counts its instructions under callgrind.
[[gnu::noinline]] int32_t Measured(Frame& f, bool ours)
{
    return ours ? DrawOurs(f) : DrawReference(f);
}

}  // namespace

CORVELLO_GOAL("vm_draw_1000_sprites", 1.5, "1,000 direct CDrawList::RecordSprite calls");

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0) {
        const bool ours = std::strcmp(argv[1] + 11, "ours") == 0;
        Frame f;
        DrawReference(f);
        std::printf("%d\n", Measured(f, ours));
        return 0;
    }
    return ::bench::Main(argc, argv);
}
