// Reading the map through the machine: 10^6 getMapCell natives (arguments pushed, the native
// called, its answer popped) against the same 10^6 reads straight from the level's main layer
// with the same bounds checks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "scene/scene_context.h"
#include "tests/support/null_engine_services.h"
#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/vm_thread.h"

namespace {

constexpr int32_t kReads = 1000000;
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

struct Map {
    Map()
    {
        vm.Attach(scene);
        LevelState& level = scene.run.level;
        level.mapWidth = level.strideWidth = kWidth;
        level.mapHeight = level.strideHeight = kHeight;
        level.base.wordCells.resize(kWidth * kHeight);
        for (size_t i = 0; i < level.base.wordCells.size(); ++i)
            level.base.wordCells[i] = static_cast<uint16_t>(i * 7919);
    }

    testsupport::NullEngineServices services;
    SceneContext scene{services};
    CClassVM vm;
    CVMThread thread{vm, 0, 0, 0, 16};
};

int64_t ReadOurs(Map& m)
{
    int64_t sum = 0;
    for (int32_t n = 0; n < kReads; ++n) {
        m.thread.Push(n & (kWidth - 1));
        m.thread.Push(n % kHeight);
        m.thread.CallNative(native_id::getMapCell);
        int32_t v = 0;
        m.thread.Pop(v);
        sum += v;
    }
    return sum;
}

int64_t ReadReference(const Map& m)
{
    const LevelState& level = m.scene.run.level;
    int64_t sum = 0;
    for (int32_t n = 0; n < kReads; ++n) {
        const int32_t x = n & (kWidth - 1);
        const int32_t y = n % kHeight;
        benchmark::DoNotOptimize(x);
        if (x >= 0 && y >= 0 && x < level.strideWidth && y < level.strideHeight) {
            const int64_t i = int64_t{y} * level.strideWidth + x;
            if (i < level.base.Size())
                sum += static_cast<int16_t>(level.base.At(i));
        }
    }
    return sum;
}

void BM_GetMapCellOurs(benchmark::State& state)
{
    Map m;
    int64_t sum = 0;
    for (auto _ : state)
        sum += ReadOurs(m);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GetMapCellOurs)->Name("vm_get_map_cell_1e6/ours")->Unit(benchmark::kMillisecond);

void BM_GetMapCellReference(benchmark::State& state)
{
    Map m;
    int64_t sum = 0;
    for (auto _ : state)
        sum += ReadReference(m);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GetMapCellReference)->Name("vm_get_map_cell_1e6/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("vm_get_map_cell_1e6", 2.5, "the same cells read from the level's main layer with the same bounds checks");

// --run-once=ours|reference makes the 10^6 reads once inside Measured: bench/vm_ir.sh counts
// their instructions under callgrind.
[[gnu::noinline]] int64_t Measured(Map& m, bool ours)
{
    return ours ? ReadOurs(m) : ReadReference(m);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--run-once=", 11) == 0) {
        Map m;
        std::printf("%lld\n", static_cast<long long>(Measured(m, std::strcmp(argv[1] + 11, "ours") == 0)));
        return 0;
    }
    return ::bench::Main(argc, argv);
}
