// Recording a frame's draw list and reading it back, against a plain bit packer doing the same.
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

// The same fields packed by a plain bit packer: 64-bit words, each command's fields ORed in at a
// bit cursor (a local, kept in a register) and continued in the next word, which is assigned so
// that it holds nothing of an earlier pass; read back field by field. No checks at all.
void BM_DrawListReference(benchmark::State& state)
{
    std::vector<uint64_t> words((static_cast<size_t>(kCommands) * 62 + 63) / 64 + 2, 0);
    uint64_t* w = words.data();
    for (auto _ : state) {
        uint64_t bit = 0;
        w[0] = 0;
        const auto put = [&](uint64_t value, int n) {
            const unsigned shift = bit & 63;
            w[bit >> 6] |= value << shift;
            w[(bit >> 6) + 1] = (value >> 1) >> (63 - shift);
            bit += static_cast<uint64_t>(n);
        };
        // The command's fields packed into one value and put at once, as the recorder does.
        for (int i = 0; i < kCommands; ++i)
            put(uint64_t{drawop::kSprite} | uint64_t(i & 1) << 5 | uint64_t(i & 0x3FFFF) << 6 |
                    (uint64_t(-(i & 0x3FFFF)) & 0xFFFFF) << 26 | uint64_t(i & 0xFFFF) << 46,
                62);
        benchmark::ClobberMemory();
        bit = 0;
        const auto get = [&](int n) {
            const unsigned shift = bit & 63;
            const uint64_t value =
                (w[bit >> 6] >> shift) | ((w[(bit >> 6) + 1] << 1) << (63 - shift));
            bit += static_cast<uint64_t>(n);
            return value & ((uint64_t{1} << n) - 1);
        };
        const auto getSigned = [&](int n) {
            return static_cast<int64_t>(get(n) << (64 - n)) >> (64 - n);
        };
        uint32_t sum = 0;
        for (int i = 0; i < kCommands; ++i) {
            sum += static_cast<uint32_t>(get(drawbits::kOpcode));
            sum += static_cast<uint32_t>(get(drawbits::kWorld));
            sum += static_cast<uint32_t>(getSigned(drawbits::kCoordinate));
            sum += static_cast<uint32_t>(getSigned(drawbits::kCoordinate));
            sum += static_cast<uint32_t>(get(drawbits::kSprite));
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DrawListReference)->Name("draw_list_1m_sprites/reference")->Unit(benchmark::kMillisecond);

}  // namespace

CORVELLO_GOAL("draw_list_1m_sprites", 1.5, "a plain packer of the same fields, no checks");

CORVELLO_BENCH_MAIN()
