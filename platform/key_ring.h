#pragma once

#include <cstdint>

// The ring that spreads quick key changes over successive frames: pairs of (virtual-key code,
// down flag). Codes are kept as unsigned bytes, so keys of 128 and above come back unchanged.
// A full ring drops the newest pair: the pairs already waiting keep their order.
class KeyRing {
public:
    static constexpr int kBytes = 40;
    static constexpr int kCapacity = kBytes / 2 - 1;  // read == write means empty

    struct Pair {
        int code = 0;
        bool down = false;
    };

    bool Empty() const { return read_ == write_; }
    int Count() const { return ((write_ - read_ + kBytes) % kBytes) / 2; }

    // False when the ring is full and the pair was dropped.
    bool Push(int code, bool down);
    // Only on a ring that is not empty.
    Pair Front() const { return At(read_); }
    void Pop();
    // The pair after the front one; only when Count() >= 2.
    Pair Second() const { return At((read_ + 2) % kBytes); }

private:
    Pair At(int index) const { return {bytes_[index], bytes_[index + 1] != 0}; }

    uint8_t bytes_[kBytes] = {};
    int read_ = 0;
    int write_ = 0;
};
