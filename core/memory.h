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
