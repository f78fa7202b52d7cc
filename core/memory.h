#pragma once

#include <cstdint>

// Raw zero-filled blocks for code that manages storage by hand (decoders, blobs handed across
// threads). Objects use value-initialised members and RAII instead.

// count * size zero bytes, or null when the product does not fit in 32 bits or the heap is
// exhausted. A request of zero bytes yields a distinct (one-byte) block.
void* CallocZeroed(uint32_t count, uint32_t size);

// CallocZeroed(n, 1).
void* AllocZeroed(uint32_t n);

// Returns a block from AllocZeroed or CallocZeroed; null is ignored.
void FreeBlock(void* block);

// Test hook: the nth zero-filled allocation from now on (1: the next one) fails as if the heap
// were exhausted, then allocations succeed again; 0 cancels. Counts CallocZeroed, AllocZeroed,
// the storage of CBuffer and the decoders' unfilled pixel buffers, so that the loaders' paths
// for a failed allocation can be run.
// Returns how many allocations were still to go before the refusal: 0 once it has happened.
uint32_t FailNthZeroedAllocation(uint32_t nth);

namespace memorydetail {
// True for the one allocation the hook refuses; one relaxed load while the hook is off.
bool AllocationRefused();
}  // namespace memorydetail
