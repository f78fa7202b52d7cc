/*
 * Hands out zero-filled heap blocks from calloc, with a process-wide atomic countdown that can
 * refuse one chosen request. Both allocators pass the same size check and countdown before the
 * heap is touched.
 */
#include "core/memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<uint32_t> gRefuseCountdown{0};
}  // namespace

uint32_t FailNthZeroedAllocation(uint32_t nth)
{
    return gRefuseCountdown.exchange(nth, std::memory_order_relaxed);
}

bool memorydetail::AllocationRefused()
{
    uint32_t left = gRefuseCountdown.load(std::memory_order_relaxed);
    // Each caller takes one number: with 2 set, the first sees 2 and passes, the second sees 1 and
    // is refused.
    while (left != 0 && !gRefuseCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 1;
}

void* CallocZeroed(uint32_t count, uint32_t size)
{
    const uint64_t bytes = uint64_t{count} * size;
    if (bytes > UINT32_MAX || memorydetail::AllocationRefused())
        return nullptr;
    return std::calloc(bytes == 0 ? 1 : static_cast<size_t>(bytes), 1);
}

void* AllocZeroed(uint32_t n)
{
    return CallocZeroed(n, 1);
}

void FreeBlock(void* block)
{
    std::free(block);
}
