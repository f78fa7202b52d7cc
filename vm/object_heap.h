#pragma once

// The machine's word heap: every object, array and the global object live in one array of
// 32-bit words, addressed by small integer ids. An id is a handle: blocks move when the heap is
// compacted, so nobody keeps a position in the word array across a call that allocates or frees.

#include <cstdint>
#include <memory>
#include <vector>

// Where the heap reports a fault that ends the program (the machine implements it).
class MachineFaults {
public:
    virtual ~MachineFaults() = default;
    virtual void Fault(const char* text) = 0;
};

class CObjectHeap {
public:
    static constexpr int kCacheSlots = 10;
    static constexpr int kDeferredFrees = 100;

    // capacity: words, at least 1; idCount: 1..65536 (heap ids are 16 bits of a reference).
    CObjectHeap(MachineFaults* faults, int32_t capacity, int32_t idCount);
    // False when the words could not be allocated (the heap then holds one word).
    bool Allocated() const { return allocated_; }

    // A zeroed block of n words placed at top under a free id; -1 when n < 0, no id is free, or
    // the block would reach the last word even after compaction.
    int32_t Alloc(int32_t n);
    // 1 when the id was live and is now free, 0 when it is ignored.
    int32_t Free(int32_t id);
    // Word i of a live id's block; a bad id or an index outside the block is a fault (-1).
    // Inline: natives and field access go through these on every call.
    int32_t GetWord(int32_t id, int32_t i)
    {
        if (!Holds(id, i)) [[unlikely]]
            return AccessFault(id, i);
        return words_[starts_[static_cast<size_t>(id)] + i];
    }
    void SetWord(int32_t id, int32_t i, int32_t value)
    {
        if (!Holds(id, i)) [[unlikely]] {
            AccessFault(id, i);
            return;
        }
        words_[starts_[static_cast<size_t>(id)] + i] = value;
    }
    // Where a live id's block starts, when it has word i: for a caller that reads or writes its
    // words in place (valid until the next Alloc, Free or Compact). False where GetWord(id, i)
    // would fault. A free id's size is -1 and id 0's is 0, so the compare against the size
    // also tells a live block.
    bool BlockWith(int32_t id, int32_t i, int32_t*& block)
    {
        if (i < 0 || static_cast<uint32_t>(id) >= static_cast<uint32_t>(idCount_) || i >= sizes_[static_cast<size_t>(id)])
            return false;
        block = &words_[starts_[static_cast<size_t>(id)]];
        return true;
    }
    bool IsValidId(int32_t id) const
    {
        return id >= 1 && id < IdCount() && starts_[static_cast<size_t>(id)] != -1;
    }
    int32_t FindFreeId();
    void Compact();

    // A live id's block length in words, -1 for an id that is not live.
    int32_t SizeOf(int32_t id) const { return IsValidId(id) ? sizes_[static_cast<size_t>(id)] : -1; }
    // Reads a word without a fault: false for a bad id or index.
    bool PeekWord(int32_t id, int32_t i, int32_t& value) const
    {
        if (!Holds(id, i))
            return false;
        value = words_[starts_[static_cast<size_t>(id)] + i];
        return true;
    }

    int32_t Top() const { return top_; }
    int32_t Capacity() const { return capacity_; }
    int32_t IdCount() const { return idCount_; }
    int32_t HighestId() const { return highestId_; }
    int32_t DeferredCount() const { return deferredCount_; }
    int32_t StartOf(int32_t id) const { return IsValidId(id) ? starts_[static_cast<size_t>(id)] : -1; }

private:
    // A live id whose block has word i.
    bool Holds(int32_t id, int32_t i) const
    {
        return IsValidId(id) && i >= 0 && i < sizes_[static_cast<size_t>(id)];
    }
    // Reports a bad id or index (when a fault sink is set); answers -1.
    int32_t AccessFault(int32_t id, int32_t i);

    struct FreeWords {
        void operator()(int32_t* words) const;
    };

    MachineFaults* faults_;
    int32_t top_ = 0;
    // Zeroed by the system when allocated: a large heap costs only the pages it touches.
    std::unique_ptr<int32_t[], FreeWords> words_;
    int32_t capacity_ = 0;
    bool allocated_ = false;
    // Every word from here on is still zero, so a new block needs clearing only below it.
    int32_t clean_ = 0;
    std::vector<int32_t> starts_;
    std::vector<int32_t> sizes_;
    // Bit id is set while id (1 and up) is free: the scan for free ids reads 64 ids a word, in
    // the same order as a walk over starts_.
    std::vector<uint64_t> freeIds_;
    // The size of both tables, fixed when the heap is made: kept apart so that a lookup need
    // not work it out from the vector.
    int32_t idCount_ = 0;
    int32_t cache_[kCacheSlots];
    int32_t highestId_ = -1;
    int32_t deferredStarts_[kDeferredFrees] = {};
    int32_t deferredSizes_[kDeferredFrees] = {};
    int32_t deferredCount_ = 0;
};
