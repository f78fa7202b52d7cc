// The machine's heap: compacting 100 deferred frees in a heap of 2^22 words holding 65,535 live
// ids, against moving the same live words with memmove. Also alloc and free pairs per second.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench/ratio.h"
#include "vm/object_heap.h"

namespace {

constexpr int32_t kWords = 1 << 22;
constexpr int32_t kIds = 65536;

struct NoFaults : MachineFaults {
    void Fault(const char*) override {}
};

// A full id table of blocks of 1..64 words.
void Fill(CObjectHeap& heap, std::vector<int32_t>& sizes)
{
    std::mt19937 rng(7);
    sizes.assign(kIds, 0);
    for (int32_t i = 1; i < kIds; ++i) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
        const int32_t id = heap.Alloc(n);
        sizes[static_cast<size_t>(id)] = n;
    }
}

// 100 frees spread over the heap; the hundredth compacts and is timed. The same blocks are made
// again between the timings.
void BM_CompactOurs(benchmark::State& state)
{
    NoFaults faults;
    CObjectHeap heap(&faults, kWords, kIds);
    std::vector<int32_t> sizes;
    Fill(heap, sizes);
    int32_t round = 0;
    int64_t compactions = 0;
    for (auto _ : state) {
        std::vector<int32_t> freed;
        for (int32_t k = 0; k < CObjectHeap::kDeferredFrees; ++k)
            freed.push_back(1 + (k * 655 + round * 7) % (kIds - 1));
        const int32_t top = heap.Top();
        int32_t words = 0;
        for (const int32_t id : freed)
            words += std::max(heap.SizeOf(id), 0);
        for (size_t k = 0; k + 1 < freed.size(); ++k)
            heap.Free(freed[k]);
        const auto start = std::chrono::steady_clock::now();
        heap.Free(freed.back());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The hundredth free compacted the heap: nothing is left deferred, and the top moved
        // down by the words freed.
        compactions += heap.DeferredCount() == 0 && heap.Top() == top - words;
        for (size_t k = 0; k < freed.size(); ++k)
            heap.Alloc(1 + static_cast<int32_t>((k * 37) % 64));
        ++round;
    }
    bench::Done(state, "compactions", compactions, state.iterations());
}
BENCHMARK(BM_CompactOurs)->Name("vm_heap_compact_100_frees/ours")->UseManualTime()->Unit(benchmark::kMicrosecond);

// The live words moved down by one word.
void BM_CompactReference(benchmark::State& state)
{
    NoFaults faults;
    CObjectHeap heap(&faults, kWords, kIds);
    std::vector<int32_t> sizes;
    Fill(heap, sizes);
    std::vector<int32_t> words(static_cast<size_t>(heap.Top()) + 1);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<int32_t>(i);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memmove(words.data(), words.data() + 1, (words.size() - 1) * sizeof(int32_t));
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Each move brought the next word to the front.
    bench::Done(state, "words moved to the front", words[0], std::min<int64_t>(state.iterations(), words.size() - 1));
}
BENCHMARK(BM_CompactReference)
    ->Name("vm_heap_compact_100_frees/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
CORVELLO_GOAL("vm_heap_compact_100_frees", 2.0, "memmove of the live words");

void BM_AllocFreePairs(benchmark::State& state)
{
    NoFaults faults;
    CObjectHeap heap(&faults, kWords, kIds);
    int32_t n = 1;
    int64_t allocated = 0;
    for (auto _ : state) {
        const int32_t id = heap.Alloc(n);
        allocated += id > 0;
        heap.Free(id);
        n = n % 64 + 1;
    }
    state.SetItemsProcessed(state.iterations());
    bench::Done(state, "blocks allocated", allocated, state.iterations());
}
BENCHMARK(BM_AllocFreePairs)->Name("vm_heap_alloc_free_pairs");

}  // namespace

CORVELLO_BENCH_MAIN()
