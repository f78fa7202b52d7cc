// Reading the map through the machine: 10^6 getMapCell natives (arguments pushed, the native
// method called as the interpreter calls it, its answer popped) against the same 10^6 reads
// straight from the level's main layer with the same bounds checks.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/ratio.h"
#include "bench/vm_machine.h"
#include "vm/native_table.h"

namespace {

// Map starts a machine and fills its level with known cells. ReadOurs fetches them through
// benchvm::Caller and the native, ReadReference indexes the layer itself, and ExpectedSum works
// out the total both must reach. main either makes a single counted pass or hands over to the
// benchmark runner.
constexpr int32_t kReads = 1000000;
// Must stay a power of two, since n & (kWidth - 1) stands in for n % kWidth. With 48 rows the
// coordinates repeat every 192 reads.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

struct Map {
    Map()
    {
        // Stops the run if the package's method record names another native, which would otherwise
        // be timed in its place.
        if (m.vm.GetMethod(benchvm::kGetMapCellMethod)->code != native_id::getMapCell)
            std::abort();
        LevelState& level = m.scene.map;
        level.mapWidth = level.strideWidth = kWidth;
        level.mapHeight = level.strideHeight = kHeight;
        level.base.wordCells.resize(kWidth * kHeight);
        // Cut to 16 bits, so some cells read back negative: cell 5 holds 39595, which is summed as
        // -25941.
        for (size_t i = 0; i < level.base.wordCells.size(); ++i)
            level.base.wordCells[i] = static_cast<uint16_t>(i * 7919);
    }

    benchvm::Machine m;
};

int64_t ReadOurs(Map& m)
{
    int64_t sum = 0;
    // Caller copies sp when it is built, so the reset has to come first.
    m.m.thread.sp = 0;
    benchvm::Caller script(m.m.thread);
    for (int32_t n = 0; n < kReads; ++n) {
        // x goes below y; the call replaces both with one answer, and Pop leaves the stack empty
        // for the next read.
        script.Push(n & (kWidth - 1));
        script.Push(n % kHeight);
        script.CallStatic(benchvm::kGetMapCellMethod);
        sum += script.Pop();
    }
    return sum;
}

int64_t ReadReference(const Map& m)
{
    const LevelState& level = m.m.scene.map;
    int64_t sum = 0;
    for (int32_t n = 0; n < kReads; ++n) {
        const int32_t x = n & (kWidth - 1);
        const int32_t y = n % kHeight;
        // Hides the value from the compiler, which could otherwise use the mask to prove x is
        // never negative and drop that check.
        benchmark::DoNotOptimize(x);
        if (x >= 0 && y >= 0 && x < level.strideWidth && y < level.strideHeight) {
            // Widened before multiplying, so the index cannot overflow 32 bits. Read 100 has x =
            // 36 and y = 4, giving cell 292.
            const int64_t i = int64_t{y} * level.strideWidth + x;
            if (i < level.base.Size())
                sum += static_cast<int16_t>(level.base.At(i));
        }
    }
    return sum;
}

// The cells both sides read, summed from the layer's words.
int64_t ExpectedSum(const Map& m)
{
    // Indexed by the constants, not by the strides or At, so a mistake in those would show as a
    // different sum.
    const std::vector<uint16_t>& cells = m.m.scene.map.base.wordCells;
    int64_t sum = 0;
    for (int32_t n = 0; n < kReads; ++n)
        sum += static_cast<int16_t>(cells[static_cast<size_t>((n % kHeight) * kWidth + (n & (kWidth - 1)))]);
    return sum;
}

void BM_GetMapCellOurs(benchmark::State& state)
{
    Map m;
    // Overwritten by each iteration, not added to, so it is compared with the total of one pass.
    int64_t sum = 0;
    for (auto _ : state)
        sum = bench::Kept(ReadOurs(m));
    bench::Done(state, "the sum of the cells read", sum, ExpectedSum(m));
}
BENCHMARK(BM_GetMapCellOurs)->Name("vm_get_map_cell_1e6/ours")->Unit(benchmark::kMillisecond);

void BM_GetMapCellReference(benchmark::State& state)
{
    Map m;
    int64_t sum = 0;
    for (auto _ : state)
        sum = bench::Kept(ReadReference(m));
    bench::Done(state, "the sum of the cells read", sum, ExpectedSum(m));
}
BENCHMARK(BM_GetMapCellReference)->Name("vm_get_map_cell_1e6/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("vm_get_map_cell_1e6", 2.5, "the same cells read from the level's main layer with the same bounds checks");

}  // namespace

// --run-once=...: the 10^6 reads once for bench/vm_ir.sh.
int main(int argc, char** argv)
{
    benchvm::RunOnce run{};
    if (benchvm::RunOnceMode(argc, argv, run)) {
        Map m;
        const int64_t sum = benchvm::Measured(
            run, m.m, benchvm::kCellLoopMethod, kReads, [&] { return ReadOurs(m); }, [&] { return ReadReference(m); });
        // The script and bare runs return 0 from Measured, having no sum to give, so only the
        // other two are checked.
        bench::Require(run == benchvm::RunOnce::kScript || run == benchvm::RunOnce::kBare || sum == ExpectedSum(m),
                       "the cells read are not the layer's");
        std::printf("%lld\n", static_cast<long long>(sum));
        return 0;
    }
    return ::bench::Main(argc, argv);
}
