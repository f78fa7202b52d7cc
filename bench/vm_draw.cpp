// A frame of 1,000 drawSprite natives, called as the interpreter calls them (arguments pushed,
// the native dispatched by id), against 1,000 direct RecordSprite calls.
#include "bench/ratio.h"
#include "scene/draw_list.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace {

constexpr int kSprites = 1000;
constexpr int32_t kDrawSprite = 112;

void BM_DrawSpriteNatives(benchmark::State& state)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    scene.drawList.Init();
    CClassVM vm;
    vm.Attach(scene);
    CVMThread thread(vm, 0, 0, 0, 16);
    for (auto _ : state) {
        scene.drawList.Reset();
        for (int i = 0; i < kSprites; ++i) {
            // As the interpreter pushes: into the stack past its top, which it keeps in a
            // register and stores into the thread before the call.
            int32_t* top = thread.stack.data() + thread.sp;
            top[0] = i & 0xFFFF;
            top[1] = i & 0x3FF;
            top[2] = -(i & 0x3FF);
            thread.sp += 3;
            thread.CallNative(kDrawSprite);
        }
        benchmark::DoNotOptimize(scene.drawList.GetWordIndex());
    }
}
BENCHMARK(BM_DrawSpriteNatives)->Name("vm_draw_1000_sprites/ours")->Unit(benchmark::kMicrosecond);

void BM_RecordSprites(benchmark::State& state)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    scene.drawList.Init();
    for (auto _ : state) {
        scene.drawList.Reset();
        for (int i = 0; i < kSprites; ++i)
            scene.drawList.RecordSprite(0, i & 0xFFFF, i & 0x3FF, -(i & 0x3FF));
        benchmark::DoNotOptimize(scene.drawList.GetWordIndex());
    }
}
BENCHMARK(BM_RecordSprites)->Name("vm_draw_1000_sprites/reference")->Unit(benchmark::kMicrosecond);

}  // namespace

CORVELLO_GOAL("vm_draw_1000_sprites", 1.5, "1,000 direct CDrawList::RecordSprite calls");

CORVELLO_BENCH_MAIN()
