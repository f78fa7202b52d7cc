#include "core/memory.h"

#include <cstdlib>

void* CallocZeroed(uint32_t count, uint32_t size)
{
    const uint64_t bytes = uint64_t{count} * size;
    if (bytes > UINT32_MAX)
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
