#pragma once

// What a mistake was told for, so that each is told once: keys of N 32-bit words in one flat
// table, open-addressed. A mistake repeats at every frame or draw, so a key told before costs a
// hash and a probe or two in one array and changes nothing; only a new key is stored (the
// table doubles when three quarters full). No memory is taken before the first key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

template <size_t N>
class ToldOnce {
public:
    using Key = std::array<int32_t, N>;

    // True the first time key is seen; it is kept from then on.
    bool First(const Key& key)
    {
        if (!slots_.empty()) {
            for (size_t i = Hash(key) & mask_;; i = (i + 1) & mask_) {
                const Slot& slot = slots_[i];
                if (!slot.used)
                    break;
                if (Same(slot.key, key))
                    return false;
            }
        }
        Insert(key);
        return true;
    }

    size_t Size() const { return size_; }
    // Forgets every key and keeps the table.
    void Clear()
    {
        for (Slot& slot : slots_)
            slot.used = false;
        size_ = 0;
    }

private:
    struct Slot {
        Key key{};
        bool used = false;
    };

    // Word by word: the array's own == calls memcmp.
    static bool Same(const Key& a, const Key& b)
    {
        for (size_t i = 0; i < N; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    static size_t Hash(const Key& key)
    {
        uint64_t h = 0;
        for (const int32_t word : key)
            h = (h ^ static_cast<uint32_t>(word)) * 0x9E3779B97F4A7C15u;
        return static_cast<size_t>(h ^ (h >> 29));
    }

    [[gnu::noinline]] void Insert(const Key& key)
    {
        if ((size_ + 1) * 4 > slots_.size() * 3)
            Grow();
        size_t i = Hash(key) & mask_;
        while (slots_[i].used)
            i = (i + 1) & mask_;
        slots_[i] = {key, true};
        ++size_;
    }

    void Grow()
    {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        size_ = 0;
        for (const Slot& slot : old)
            if (slot.used)
                Insert(slot.key);
    }

    std::vector<Slot> slots_;  // a power of two of them, or none
    size_t mask_ = 0;
    size_t size_ = 0;
};
