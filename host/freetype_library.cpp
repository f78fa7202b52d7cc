#include "host/freetype_library.h"

#include FT_MODULE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/out_of_memory.h"

namespace host {

namespace {

// Room for what FreeType asks for between a refused allocation and the end of the run: the
// glyphs of the frame being drawn, not a new face.
constexpr size_t kReserveBytes = size_t{1} << 20;
alignas(std::max_align_t) unsigned char reserve[kReserveBytes];
std::atomic<size_t> reserveUsed{0};

bool InReserve(const void* block)
{
    const auto* at = static_cast<const unsigned char*>(block);
    return at >= reserve && at < reserve + kReserveBytes;
}

// A block of the reserve, or null once it is spent (FreeType then reports its own failure).
void* FromReserve(size_t size)
{
    NoteOutOfMemory("in the font library");
    const size_t rounded = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    size_t used = reserveUsed.load();
    do {
        if (kReserveBytes - used < rounded)
            return nullptr;
    } while (!reserveUsed.compare_exchange_weak(used, used + rounded));
    return reserve + used;
}

void* Allocate(FT_Memory, long size)
{
    const size_t bytes = static_cast<size_t>(std::max(size, 1L));
    if (void* block = std::malloc(bytes))
        return block;
    return FromReserve(bytes);
}

void Free(FT_Memory, void* block)
{
    if (!InReserve(block))
        std::free(block);
}

void* Reallocate(FT_Memory, long currentSize, long newSize, void* block)
{
    const size_t bytes = static_cast<size_t>(std::max(newSize, 1L));
    if (!InReserve(block)) {
        if (void* moved = std::realloc(block, bytes))
            return moved;
    }
    void* moved = std::malloc(bytes);
    if (moved == nullptr)
        moved = FromReserve(bytes);
    if (moved == nullptr)
        return nullptr;  // the old block stays, as realloc's does
    if (block != nullptr)
        std::memcpy(moved, block, std::min(static_cast<size_t>(std::max(currentSize, 0L)), bytes));
    Free(nullptr, block);
    return moved;
}

FT_MemoryRec_ memory{nullptr, Allocate, Free, Reallocate};

}  // namespace

FT_Error NewFreeTypeLibrary(FT_Library* library)
{
    *library = nullptr;
    const FT_Error error = FT_New_Library(&memory, library);
    if (error != 0)
        return error;
    FT_Add_Default_Modules(*library);
    FT_Set_Default_Properties(*library);
    return 0;
}

void DoneFreeTypeLibrary(FT_Library library)
{
    if (library != nullptr)
        FT_Done_Library(library);
}

}  // namespace host
