// One keyword of an object set in run-length-encoded form (".rls", "SPRT"): sprites as rows of
// runs of palette indices, the palette already in the screen's pixel format.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/package_files.h"
#include "core/string8.h"
#include "graphics/blend.h"
#include "graphics/light_map.h"

class CGraphics;
class ImageBudget;
struct PixelFormat;

// How a sprite is drawn: blended when weights is not null; the light value is painted under
// every drawn pixel when light.Active() (the caller passes a light map only when the target is
// the frame it covers).
struct RleDrawMode {
    const int16_t* weights = nullptr;
    LightPainter light;
};

class CRleSpriteSet {
public:
    CRleSpriteSet() = default;
    ~CRleSpriteSet() { FreeBuffers(); }
    CRleSpriteSet(const CRleSpriteSet&) = delete;
    CRleSpriteSet& operator=(const CRleSpriteSet&) = delete;

    // Reads and checks the file. A file that cannot be opened fails without a message, one past
    // CImage::kMaxEncodedBytes with a warning, before it is read. With a budget, the most the set
    // can hold once every sprite is decoded for drawing is charged to it first, and a set it
    // refuses fails with a warning naming the file and the size.
    bool Load(PackageFiles files, const CString8& fileName, ImageBudget* budget = nullptr);
    // The same from bytes in memory; name is for the log.
    bool LoadFromBytes(std::span<const uint8_t> data, const char* name, ImageBudget* budget = nullptr);
    void FreeBuffers();

    int32_t SpriteCount() const { return spriteCount_; }
    uint32_t PaletteEntry(int32_t i) const { return palette_[static_cast<size_t>(i)]; }
    // 0 when s is not a sprite of the set.
    int32_t SpriteWidth(int32_t s) const;
    int32_t SpriteHeight(int32_t s) const;

    // colours: count triples R, G, B for the entries after the sprite's palette base.
    void ChangePalette(int32_t s, const uint8_t* colours, int32_t count);

    // x, y: the sprite's left and top edge, or for a mirrored axis the edge just past its right
    // (bottom) side. Clipped to the graphics' clip rectangle. Returns the pixels it covered.
    int32_t DrawSprite(CGraphics& graphics, int32_t s, int32_t x, int32_t y, int32_t flip,
                       const RleDrawMode& mode) const;

    // A sprite's rows decoded once for drawing, so that a drawing copies stretches instead of
    // walking runs: per row the stretches of drawn pixels, left to right, with their palette
    // indices (relative to the sprite's palette base) and, per target pixel size, the pixels.
    struct Stretch {
        int32_t row = 0;
        int32_t x = 0;  // first column
        int32_t length = 0;
        uint32_t offset = 0;  // of the first pixel in indices and pixels
    };
    struct DecodedSprite {
        std::vector<uint32_t> rowStarts;  // one per row into stretches, then their end
        std::vector<Stretch> stretches;
        std::vector<uint8_t> indices;
        int32_t lowest = 256;  // the indices used, for dropping the pixels of a palette change
        int32_t highest = -1;
        bool has16 = false;
        bool has32 = false;
        std::vector<uint16_t> pixels16;
        std::vector<uint32_t> pixels32;
    };
    // Sprite s (a sprite of the set with a width above 0) with the pixels of P filled in.
    template <class P>
    const DecodedSprite& Decoded(int32_t s) const;

    template <class P>
    static const std::vector<P>& PixelsOf(const DecodedSprite& d)
    {
        if constexpr (sizeof(P) == 2)
            return d.pixels16;
        else
            return d.pixels32;
    }

private:
    bool Validate() const;
    bool Charge(ImageBudget* budget, const char* name);
    std::unique_ptr<DecodedSprite> Decode(int32_t s) const;
    template <class P>
    static std::vector<P>& PixelsOf(DecodedSprite& d)
    {
        return const_cast<std::vector<P>&>(PixelsOf<P>(std::as_const(d)));
    }

    std::vector<uint8_t> runs_;
    int32_t spriteCount_ = 0;
    std::vector<uint16_t> firstRows_;    // spriteCount_ + 1
    std::vector<int16_t> paletteBases_;  // spriteCount_ + 1
    std::vector<int16_t> widths_;        // spriteCount_ + 1 (8-bit widths are stored widened)
    std::vector<uint32_t> rowOffsets_;   // K + 1, the last 0
    std::vector<uint32_t> palette_;
    // Filled as sprites are first drawn; emptied by a load.
    mutable std::vector<std::unique_ptr<DecodedSprite>> decoded_;
    ImageBudget* budget_ = nullptr;  // what charged_ was taken from
    int64_t charged_ = 0;
};
