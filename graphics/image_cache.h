// A most-recently-used list of purgeable images kept within a pixel budget: when a purged image is
// needed again, the least recently used loaded images are purged until its reload fits. The
// pixel budget only decides which enrolled images stay decoded; what pictures hold in all is
// accounted by the owner's ImageBudget alone, which a reload is charged to like any load (a
// reload it refuses fails, and the image leaves the list).
#pragma once

#include <array>
#include <cstdint>

class CImage;

class CImageCache {
public:
    static constexpr int32_t kSlots = 100;
    static constexpr int64_t kBudgetPixels = 0xFA000;

    CImageCache() = default;
    ~CImageCache() = default;

    CImageCache(const CImageCache&) = delete;
    CImageCache& operator=(const CImageCache&) = delete;

    int32_t IndexOf(const CImage* image) const;
    int64_t LoadedPixels() const;
    void Touch(CImage* image);
    void Evict(int64_t pixels);
    void Remove(CImage* image);

    // Enrols an image as the most recently used one (sets its in-cache flag); false when the list
    // is full or the image is already in it.
    bool Enrol(CImage* image);

    int32_t Count() const { return count_; }
    CImage* At(int32_t slot) const { return slot >= 0 && slot < count_ ? list_[slot] : nullptr; }

private:
    int32_t count_ = 0;
    std::array<CImage*, kSlots> list_{};
};
