#include "net/json_arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log.h"
#include "net/json_value.h"

// ---------------------------------------------------------------------------------------------
// JsonBlocks: free lists by size class, four classes to each power of two from 2 KiB, so a
// block taken for a size is at most a quarter larger. A document parsed again takes the same
// sizes in the same order, so it finds every block it needs. Blocks of a size no one asked for
// in a while are freed (a stack's sizes on its way to the size it grew to, the sizes of a
// document not seen again), and when a block given back does not fit, blocks of the sizes
// asked for longest ago make room.

namespace {

// Under AddressSanitizer a kept block is poisoned past its link, so a document used after its
// release is still caught although its blocks were not freed.
#if defined(__SANITIZE_ADDRESS__)
#define CORVELLO_JSON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVELLO_JSON_ASAN 1
#endif
#endif
#if defined(CORVELLO_JSON_ASAN)
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
void Poison(void* block, size_t bytes)
{
    __asan_poison_memory_region(static_cast<char*>(block) + sizeof(void*), bytes - sizeof(void*));
}
void Unpoison(void* block, size_t bytes)
{
    __asan_unpoison_memory_region(block, bytes);
}
#else
void Poison(void*, size_t) {}
void Unpoison(void*, size_t) {}
#endif

constexpr size_t kSmallest = 2048;
constexpr int kSmallestLog = 11;
constexpr int kClassCount = 64;
// Takes and gives after which a size not asked for again is let go; every so many, the
// classes are looked over.
constexpr uint64_t kStale = 8192;
constexpr uint64_t kLookOver = 1024;

struct Pool {
    void* free[kClassCount];
    uint64_t asked[kClassCount];  // when a block of the class was last taken or given
    uint64_t clock;
    size_t kept;
    bool closing;  // the thread is ending: blocks given back are freed
    bool watched;
};
// Trivially destructible, so a document released while the thread ends still finds it.
thread_local Pool gPool;

struct PoolCloser {
    ~PoolCloser()
    {
        gPool.closing = true;
        for (void*& list : gPool.free) {
            while (void* block = list) {
                std::memcpy(&list, block, sizeof(void*));
                std::free(block);
            }
        }
        gPool.kept = 0;
    }
};
thread_local PoolCloser gCloser;

void* Pop(int c, size_t bytes)
{
    void* block = gPool.free[c];
    std::memcpy(&gPool.free[c], block, sizeof(void*));
    gPool.kept -= bytes;
    Unpoison(block, bytes);
    return block;
}

size_t ClassSize(int c)
{
    return (size_t(1) << (kSmallestLog + c / 4)) + size_t(c % 4) * (size_t(1) << (kSmallestLog + c / 4 - 2));
}

void FreeStale()
{
    for (int c = 0; c < kClassCount; c++)
        while (gPool.free[c] && gPool.asked[c] + kStale < gPool.clock)
            std::free(Pop(c, ClassSize(c)));
}

// Frees kept blocks, of the classes asked for longest ago, until bytes more fit; false when they
// cannot without a block of the class keep.
bool MakeRoom(size_t bytes, int keep)
{
    while (gPool.kept + bytes > JsonBlocks::kKeptBytes) {
        int oldest = -1;
        for (int c = 0; c < kClassCount; c++)
            if (c != keep && gPool.free[c] && (oldest < 0 || gPool.asked[c] < gPool.asked[oldest]))
                oldest = c;
        if (oldest < 0)
            return false;
        std::free(Pop(oldest, ClassSize(oldest)));
    }
    return true;
}

// The class of a block of bytes (at most kKeptBytes) and its size.
int ClassOf(size_t& bytes)
{
    if (bytes <= kSmallest) {
        bytes = kSmallest;
        return 0;
    }
    const int log = 63 - __builtin_clzll(bytes - 1);  // 2^log < bytes <= 2^(log + 1)
    const size_t step = size_t(1) << (log - 2);
    const size_t quarters = (bytes - (size_t(1) << log) + step - 1) / step;
    bytes = (size_t(1) << log) + quarters * step;
    return (log - kSmallestLog) * 4 + static_cast<int>(quarters);
}

}  // namespace

void* JsonBlocks::Take(size_t& bytes)
{
    if (bytes <= kKeptBytes) {
        const int c = ClassOf(bytes);
        gPool.asked[c] = ++gPool.clock;
        if (gPool.free[c])
            return Pop(c, bytes);
    }
    void* block = std::malloc(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* JsonBlocks::Grow(void* block, size_t& bytes)
{
    if (!block)
        return Take(bytes);
    if (bytes <= kKeptBytes)
        ClassOf(bytes);
    void* grown = std::realloc(block, bytes);
    if (!grown)
        throw std::bad_alloc();
    return grown;
}

void JsonBlocks::Give(void* block, size_t bytes) noexcept
{
    if (bytes > kKeptBytes || gPool.closing) {
        std::free(block);
        return;
    }
    const int c = ClassOf(bytes);
    gPool.asked[c] = ++gPool.clock;
    if (gPool.clock % kLookOver == 0)
        FreeStale();
    if (!MakeRoom(bytes, c)) {
        std::free(block);
        return;
    }
    if (!gPool.watched) {
        // Frees what the thread keeps when it ends.
        gPool.watched = true;
        static_cast<void>(&gCloser);
    }
    std::memcpy(block, &gPool.free[c], sizeof(void*));
    Poison(block, bytes);
    gPool.free[c] = block;
    gPool.kept += bytes;
}

// ---------------------------------------------------------------------------------------------
// JsonArena: bump allocation from chunks, with freed blocks kept by size class for reuse, so a
// document that is changed for a long time grows only with what it holds.

void JsonArena::Drop(JsonArena* arena) noexcept
{
    // Iterative: a chain of documents stored in one another costs no stack.
    std::vector<JsonArena*> doomed;
    for (;;) {
        if (--arena->owners == 0) {
            for (JsonArena* inner : arena->borrowed)
                doomed.push_back(inner);
            arena->borrowed.clear();
            delete arena;
        }
        if (doomed.empty())
            return;
        arena = doomed.back();
        doomed.pop_back();
    }
}

JsonArena::~JsonArena()
{
    for (JsonArena* inner : borrowed)
        Drop(inner);
    while (Chunk* chunk = chunks_) {
        chunks_ = chunk->next;
        JsonBlocks::Give(chunk, chunk->size);
    }
    while (Big* big = big_) {
        big_ = big->next;
        JsonBlocks::Give(big, big->size);
    }
}

void* JsonArena::AllocateMore(size_t bytes)
{
    if (bytes >= kBigBlock) {
        size_t size = sizeof(Big) + bytes;
        void* block = JsonBlocks::Take(size);  // size becomes what was taken
        return AdoptBig(block, size);
    }
    size_t size = std::max(nextChunk_, bytes + sizeof(Chunk));
    nextChunk_ = std::min<size_t>(nextChunk_ * 2, size_t(64) << 10);
    auto* chunk = static_cast<Chunk*>(JsonBlocks::Take(size));
    chunk->next = chunks_;
    chunk->size = size;
    chunks_ = chunk;
    reserved += int64_t(size);
    bump_ = reinterpret_cast<char*>(chunk + 1) + bytes;
    end_ = reinterpret_cast<char*>(chunk) + size;
    return chunk + 1;
}

void* JsonArena::AdoptBig(void* block, size_t bytes)
{
    auto* big = static_cast<Big*>(block);
    big->prev = nullptr;
    big->next = big_;
    big->size = bytes;
    reserved += int64_t(bytes);
    if (big_)
        big_->prev = big;
    big_ = big;
    return big + 1;
}

void JsonArena::Free(void* block, size_t bytes)
{
    if (!block)
        return;
    bytes = bytes < 8 ? 8 : (bytes + 7) & ~size_t(7);
    if (bytes >= kBigBlock) {
        Big* big = static_cast<Big*>(block) - 1;
        (big->prev ? big->prev->next : big_) = big->next;
        if (big->next)
            big->next->prev = big->prev;
        reserved -= int64_t(big->size);
        JsonBlocks::Give(big, big->size);
        return;
    }
    const int have = 63 - __builtin_clzll(bytes);
    std::memcpy(block, &free_[have], sizeof(void*));
    free_[have] = block;
}

void JsonArena::FreeText(const char* bytes, int32_t length)
{
    if (length <= 0)
        return;
    Free(const_cast<char*>(bytes), size_t(length));
    textBytes -= length;
}

bool JsonArena::Refuse(int64_t more, int64_t text, int32_t depth)
{
    if (depth <= JsonValue::kMaxDepth && nodes + 1 + more <= JsonValue::kMaxNodes &&
        textBytes + text <= JsonValue::kMaxTextBytes)
        return false;
    if (!warned) {
        warned = true;
        Log(kLogWarning,
            "JSON document full: a copy of %d values refused (a document holds at most %d values, %d "
            "text bytes, depth %d)",
            static_cast<int32_t>(std::min<int64_t>(more, INT32_MAX)), JsonValue::kMaxNodes,
            static_cast<int32_t>(JsonValue::kMaxTextBytes), JsonValue::kMaxDepth);
    }
    return true;
}
