/*
 * Keeps the enrolled images in list_, most recently used first. Touch moves an image to the front
 * and, if its pixels were purged, unloads others from the tail until it fits under kBudgetPixels,
 * then reloads it. Remove and Enrol keep the first count_ slots filled without gaps.
 */
#include "graphics/image_cache.h"

#include "graphics/image.h"

namespace {

int64_t Area(CImage* image)
{
    const Surface& s = image->RawSurface();
    return static_cast<int64_t>(s.width) * s.height;
}

}  // namespace

int32_t CImageCache::IndexOf(const CImage* image) const
{
    for (int32_t i = 0; i < count_; ++i)
        if (list_[i] == image)
            return i;
    return -1;
}

int64_t CImageCache::LoadedPixels() const
{
    int64_t total = 0;
    for (int32_t i = 0; i < count_; ++i)
        if (list_[i]->IsLoaded())
            total += Area(list_[i]);
    return total;
}

void CImageCache::Touch(CImage* image)
{
    const int32_t position = IndexOf(image);
    if (position < 0)
        return;
    for (int32_t i = position; i > 0; --i)
        list_[i] = list_[i - 1];
    list_[0] = image;
    if (image->IsLoaded())
        return;
    // The kept size tells the room needed before anything is decoded. With 1000000 pixels loaded,
    // a 320 x 200 picture brings the total to 1064000, so Evict is asked for 40000.
    const int64_t need = static_cast<int64_t>(image->GetKeptWidth()) * image->GetKeptHeight();
    const int64_t total = LoadedPixels() + need;
    if (total > kBudgetPixels)
        Evict(total - kBudgetPixels);
    image->Reload();
}

void CImageCache::Evict(int64_t pixels)
{
    int64_t freed = 0;
    // Slot 0 is spared, because Touch has just put the wanted image there.
    for (int32_t i = count_ - 1; i >= 1; --i) {
        CImage* image = list_[i];
        if (!image->IsLoaded() || image->IsLoading())
            continue;
        freed += Area(image);
        image->Unload();
        if (freed >= pixels)
            return;
    }
}

void CImageCache::Remove(CImage* image)
{
    const int32_t position = IndexOf(image);
    if (position < 0)
        return;
    for (int32_t i = position; i + 1 < count_; ++i)
        list_[i] = list_[i + 1];
    --count_;
    list_[count_] = nullptr;
}

bool CImageCache::Enrol(CImage* image)
{
    if (image == nullptr || count_ >= kSlots || IndexOf(image) >= 0)
        return false;
    for (int32_t i = count_; i > 0; --i)
        list_[i] = list_[i - 1];
    list_[0] = image;
    ++count_;
    image->SetInCache(true);
    return true;
}
