// What the pictures of one engine may take in all: the pixels, alpha planes and palettes of
// every image made with an owner (image slots, object-set keywords, tile sets, splash and
// preview pictures, fade and transition captures, the frame itself). An image charges its
// buffers here before it allocates them, and a charge past the limit is refused like a failed
// allocation (CImage warns, naming the picture). A package therefore cannot make the runtime
// hold more than the limit in pictures, while one that lets go of what it no longer shows can
// go on loading for ever.
#pragma once

#include <cstdint>

class ImageBudget {
public:
    // Some hundred times what the pictures of a real package take (a few MiB), and well within
    // the memory of the smallest machine the runtime is meant for.
    static constexpr int64_t kDefaultLimit = int64_t{256} << 20;

    explicit ImageBudget(int64_t limit = kDefaultLimit) : limit_(limit) {}

    ImageBudget(const ImageBudget&) = delete;
    ImageBudget& operator=(const ImageBudget&) = delete;

    // False, taking nothing, when bytes do not fit beside what is held.
    bool Take(int64_t bytes)
    {
        if (bytes > limit_ - used_)
            return false;
        used_ += bytes;
        return true;
    }
    void Give(int64_t bytes) { used_ -= bytes; }

    int64_t Used() const { return used_; }
    int64_t Limit() const { return limit_; }

private:
    int64_t limit_;
    int64_t used_ = 0;
};
