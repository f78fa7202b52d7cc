// The engine context's image slots, which both script engines fill and the draw list draws
// from: per slot a picture, the name or address last loaded into it, and whether a script made
// the picture to paint on. Every picture a slot is given is made here, labelled with the slot's
// number, so that a picture the engine's budget refuses is named by its slot.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/string8.h"
#include "graphics/image.h"

class GraphicsServices;

struct ImageSlot {
    std::unique_ptr<CImage> image;  // null: the slot is empty
    CString8 name;
    bool paintable = false;  // made by img_create_mutable: its pixels may be set
};

class ImageSlots {
public:
    explicit ImageSlots(GraphicsServices& services) : services_(services) {}

    ImageSlots(const ImageSlots&) = delete;
    ImageSlots& operator=(const ImageSlots&) = delete;

    int32_t Count() const { return static_cast<int32_t>(slots_.size()); }
    bool Valid(int32_t slot) const { return slot >= 0 && slot < Count(); }
    // The slot itself; the number must be valid.
    ImageSlot& At(int32_t slot) { return slots_[static_cast<size_t>(slot)]; }
    const ImageSlot& At(int32_t slot) const { return slots_[static_cast<size_t>(slot)]; }
    // The slot's picture; null for an empty slot or a number outside the table.
    CImage* Image(int32_t slot) const { return Valid(slot) ? At(slot).image.get() : nullptr; }

    // count empty slots; every picture the table held is released.
    void Reset(int32_t count);
    // At least count slots; those there keep what they hold.
    void Grow(int32_t count)
    {
        if (count > Count())
            slots_.resize(static_cast<size_t>(count));
    }
    // The slot's picture goes; its name becomes "" and it is no longer paintable.
    void Clear(int32_t slot);
    // Only the picture goes; the name and the flag stay.
    void Release(int32_t slot) { At(slot).image.reset(); }

    // A new empty picture for the slot (owned by the caller until it is put in).
    std::unique_ptr<CImage> NewImage(int32_t slot, uint32_t tag) const;
    // The slot's picture, a new empty one when it has none.
    CImage& ImageOrNew(int32_t slot, uint32_t tag);
    // The picture takes the slot; the one it held goes.
    void Put(int32_t slot, std::unique_ptr<CImage> picture);
    // fill makes a new picture for the slot; when it succeeds the picture takes the slot, else
    // the slot keeps what it held. When the budget refused the new picture while the slot's
    // picture held its room, that picture's pixels are let go and fill runs once more: pictures
    // put one after another into one slot need room for one at a time.
    bool Renew(int32_t slot, uint32_t tag, const std::function<bool(CImage&)>& fill);
    // The first slot without a picture, or a new slot at the end, gets a new empty picture;
    // -1 when the table already has limit slots, all holding pictures.
    int32_t Allocate(int32_t limit, uint32_t tag);

private:
    GraphicsServices& services_;
    std::vector<ImageSlot> slots_;
};
