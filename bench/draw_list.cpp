// Recording a frame's draw list and reading it back, against copying the same words.
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "scene/draw_list.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"

namespace {

constexpr int kCommands = 1000000;

void RecordSprites(CDrawList& list)
{
    list.Reset();
    for (int i = 0; i < kCommands; ++i)
        list.RecordSprite(i & 1, i & 0xFFFF, i & 0x3FFFF, -(i & 0x3FFFF));
}

// One sprite command (62 bits) per i, then every field read back. The array grows once, as in
// a running engine, before the timing starts.
void BM_DrawListOurs(benchmark::State& state)
{
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    CDrawList& list = scene.drawList;
    list.Init();
    RecordSprites(list);
    for (auto _ : state) {
        RecordSprites(list);
        list.StartReading();
        uint32_t sum = 0;
        for (int i = 0; i < kCommands; ++i) {
            sum += list.ReadBits(drawbits::kOpcode, false);
            sum += list.ReadBits(drawbits::kWorld, false);
            sum += list.ReadBits(drawbits::kCoordinate, true);
            sum += list.ReadBits(drawbits::kCoordinate, true);
            sum += list.ReadBits(drawbits::kSprite, false);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DrawListOurs)->Name("draw_list_1m_sprites/ours")->Unit(benchmark::kMillisecond);

// The same number of words, copied.
void BM_DrawListReference(benchmark::State& state)
{
    const size_t words = (static_cast<size_t>(kCommands) * 62 + 31) / 32;
    std::vector<uint32_t> from(words, 0x5A5A5A5Au);
    std::vector<uint32_t> to(words);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), words * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawListReference)->Name("draw_list_1m_sprites/reference")->Unit(benchmark::kMillisecond);

}  // namespace

CORVELLO_GOAL("draw_list_1m_sprites", 3.0, "memcpy of the list's words");

CORVELLO_BENCH_MAIN()
