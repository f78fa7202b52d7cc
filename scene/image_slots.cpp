/*
 * Builds pictures for numbered slots, labels them and moves them into the table. Renew fills a
 * picture outside the table first, while Allocate looks for room and may lengthen the table.
 * Clear, ImageOrNew, Put and Renew index without a range check, so the slot must already be valid.
 */
#include "scene/image_slots.h"

#include <string>

#include "graphics/graphics_services.h"

void ImageSlots::Reset(int32_t count)
{
    slots_.clear();
    slots_.resize(static_cast<size_t>(count > 0 ? count : 0));
}

void ImageSlots::Clear(int32_t slot)
{
    ImageSlot& s = At(slot);
    s.image.reset();
    s.name = "";
    s.paintable = false;
}

std::unique_ptr<CImage> ImageSlots::NewImage(int32_t slot, uint32_t tag) const
{
    auto image = std::make_unique<CImage>(&services_, tag);
    image->SetLabel("image slot " + std::to_string(slot));
    return image;
}

CImage& ImageSlots::ImageOrNew(int32_t slot, uint32_t tag)
{
    std::unique_ptr<CImage>& image = At(slot).image;
    if (!image)
        image = NewImage(slot, tag);
    return *image;
}

void ImageSlots::Put(int32_t slot, std::unique_ptr<CImage> picture)
{
    if (picture)
        picture->SetLabel("image slot " + std::to_string(slot));
    At(slot).image = std::move(picture);
}

bool ImageSlots::Renew(int32_t slot, uint32_t tag, const std::function<bool(CImage&)>& fill)
{
    std::unique_ptr<CImage> picture = NewImage(slot, tag);
    bool ok = fill(*picture);
    CImage* old = At(slot).image.get();
    // Retried only if the old picture holds charged bytes to give back. If the second fill fails
    // too, the slot keeps the old object, already freed.
    if (!ok && picture->WasRefused() && old != nullptr && old->ChargedBytes() > 0) {
        old->Free();
        picture = NewImage(slot, tag);
        ok = fill(*picture);
    }
    if (ok)
        At(slot).image = std::move(picture);
    return ok;
}

int32_t ImageSlots::Allocate(int32_t limit, uint32_t tag)
{
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot].image)
        ++slot;
    // A gap at or past limit is refused too: with six slots, limit 4 and only slot 5 empty, the
    // result is -1.
    if (slot >= static_cast<size_t>(limit))
        return -1;
    // Growing may move the slots, so ImageSlot references taken earlier become invalid; the
    // pictures themselves stay put.
    if (slot == slots_.size())
        slots_.emplace_back();
    ImageSlot& s = slots_[slot];
    s.image = NewImage(static_cast<int32_t>(slot), tag);
    s.name = "";
    s.paintable = false;
    return static_cast<int32_t>(slot);
}
