#include "vm/object_heap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory.h"
#include "core/string8.h"

void CObjectHeap::FreeWords::operator()(int32_t* words) const
{
    FreeBlock(words);
}

CObjectHeap::CObjectHeap(MachineFaults* faults, int32_t capacity, int32_t idCount)
    : faults_(faults),
      starts_(static_cast<size_t>(std::clamp(idCount, 1, 65536)), -1),
      sizes_(starts_.size(), -1),
      freeIds_((starts_.size() + 63) / 64, ~uint64_t{0})
{
    capacity_ = std::max(capacity, 1);
    words_.reset(static_cast<int32_t*>(CallocZeroed(static_cast<uint32_t>(capacity_), sizeof(int32_t))));
    allocated_ = words_ != nullptr;
    if (!allocated_) {
        capacity_ = 1;
        words_.reset(static_cast<int32_t*>(CallocZeroed(1, sizeof(int32_t))));
    }
    idCount_ = static_cast<int32_t>(starts_.size());
    starts_[0] = 0;
    sizes_[0] = 0;
    freeIds_.front() &= ~uint64_t{1};
    if (const size_t tail = starts_.size() % 64; tail != 0)
        freeIds_.back() &= (uint64_t{1} << tail) - 1;
    for (int i = 0; i < kCacheSlots; ++i)
        cache_[i] = i + 1 < IdCount() ? i + 1 : -1;
}

int32_t CObjectHeap::FindFreeId()
{
    int32_t found = -1;
    for (int32_t& slot : cache_) {
        if (slot != -1) {
            found = slot;
            slot = -1;
            break;
        }
    }
    if (found == -1) {
        // The lowest free id, and the next ones up in the cache.
        int cached = 0;
        for (size_t w = 0; w < freeIds_.size() && cached < kCacheSlots; ++w) {
            for (uint64_t bits = freeIds_[w]; bits != 0 && cached < kCacheSlots; bits &= bits - 1) {
                const int32_t id = static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
                if (found == -1)
                    found = id;
                else
                    cache_[cached++] = id;
            }
        }
    }
    if (found == -1) {
        if (faults_)
            faults_->Fault("could not find any free id for creating an object");
        return -1;
    }
    if (found > highestId_)
        highestId_ = found;
    return found;
}

int32_t CObjectHeap::Alloc(int32_t n)
{
    if (n < 0)
        return -1;
    const int32_t id = FindFreeId();
    if (id == -1)
        return -1;
    if (int64_t{top_} + n >= Capacity()) {
        Compact();
        if (int64_t{top_} + n >= Capacity())
            return -1;
    }
    starts_[static_cast<size_t>(id)] = top_;
    sizes_[static_cast<size_t>(id)] = n;
    freeIds_[static_cast<size_t>(id) / 64] &= ~(uint64_t{1} << (id % 64));
    if (clean_ > top_)
        std::fill_n(words_.get() + top_, std::min(n, clean_ - top_), 0);
    top_ += n;
    clean_ = std::max(clean_, top_);
    return id;
}

int32_t CObjectHeap::Free(int32_t id)
{
    if (!IsValidId(id))
        return 0;
    const size_t i = static_cast<size_t>(id);
    deferredStarts_[deferredCount_] = starts_[i];
    deferredSizes_[deferredCount_] = sizes_[i];
    ++deferredCount_;
    starts_[i] = -1;
    sizes_[i] = -1;
    freeIds_[i / 64] |= uint64_t{1} << (i % 64);
    if (deferredCount_ >= kDeferredFrees)
        Compact();
    if (id == highestId_)
        --highestId_;
    for (int32_t& slot : cache_) {
        if (slot == -1) {
            slot = id;
            break;
        }
    }
    return 1;
}

void CObjectHeap::Compact()
{
    const int32_t count = deferredCount_;
    deferredCount_ = 0;
    if (count == 0)
        return;
    struct Entry {
        int32_t start, size;
    };
    Entry entries[kDeferredFrees];
    for (int32_t i = 0; i < count; ++i)
        entries[i] = {deferredStarts_[i], deferredSizes_[i]};
    // An empty block shares its start with the block allocated after it: put it first, so that
    // the live words behind the other one are taken from its end, never from inside it.
    std::sort(entries, entries + count, [](const Entry& a, const Entry& b) {
        return a.start != b.start ? a.start < b.start : a.size < b.size;
    });

    // Close every gap with one move of the live words behind it; then lower each live start by
    // the freed words below it (the same result as one pass over the ids per freed block).
    int64_t moved = 0;
    int64_t freedBelow[kDeferredFrees];
    for (int32_t i = 0; i < count; ++i) {
        const int64_t from = int64_t{entries[i].start} + entries[i].size;
        const int64_t end = i + 1 < count ? entries[i + 1].start : top_;
        if (end > from) {
            std::memmove(words_.get() + (entries[i].start - moved), words_.get() + from,
                         static_cast<size_t>(end - from) * sizeof(int32_t));
        }
        moved += entries[i].size;
        freedBelow[i] = moved;
    }
    // Freed blocks below a start: a table over the heap in buckets gives the first entry at or
    // above each bucket and, for a bucket where no freed block starts, the words freed below it,
    // so that most ids need one look-up and the others a step or two from the first.
    constexpr int kBuckets = 4096;
    int shiftBits = 0;
    while ((static_cast<int64_t>(top_) >> shiftBits) >= kBuckets)
        ++shiftBits;
    int32_t firstAbove[kBuckets + 1];
    int64_t freedBelowBucket[kBuckets + 1];  // -1: a freed block starts inside the bucket
    for (int32_t b = 0, i = 0; b <= kBuckets; ++b) {
        while (i < count && (static_cast<int64_t>(entries[i].start) >> shiftBits) < b)
            ++i;
        firstAbove[b] = i;
        const bool startsInside = i < count && (static_cast<int64_t>(entries[i].start) >> shiftBits) == b;
        freedBelowBucket[b] = startsInside ? -1 : i > 0 ? freedBelow[i - 1] : 0;
    }
    const int32_t last = std::min(highestId_, IdCount() - 1);
    for (int32_t id = 1; id <= last; ++id) {
        int32_t& start = starts_[static_cast<size_t>(id)];
        if (start < 0)
            continue;
        const int64_t bucket = std::min<int64_t>(start >> shiftBits, kBuckets);
        int64_t freed = freedBelowBucket[bucket];
        if (freed < 0) [[unlikely]] {
            int32_t below = firstAbove[bucket];
            while (below < count && entries[below].start < start)
                ++below;
            freed = below > 0 ? freedBelow[below - 1] : 0;
        }
        start = static_cast<int32_t>(start - freed);
    }
    top_ = static_cast<int32_t>(top_ - moved);
}

int32_t CObjectHeap::AccessFault(int32_t id, int32_t i)
{
    if (!faults_)
        return -1;
    if (!IsValidId(id))
        faults_->Fault("invalid object id");
    else
        faults_->Fault(CString8::Formatted("field index out of bounds: index %d, size %d", i,
                                           sizes_[static_cast<size_t>(id)])
                           .CStr());
    return -1;
}
