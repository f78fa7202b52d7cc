// One keyword of an object set in run-length-encoded form (".rls", "SPRT"): sprites as rows of
// runs of palette indices, the palette already in the screen's pixel format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/string8.h"
#include "graphics/blend.h"
#include "graphics/light_map.h"

class CEngineControl;
class CGraphics;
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

    // Reads and checks the file. A file that cannot be opened fails without a message.
    bool Load(CEngineControl* owner, const CString8& fileName);
    // The same from bytes in memory; name is for the log.
    bool LoadFromBytes(std::span<const uint8_t> data, const char* name);
    void FreeBuffers();

    int32_t SpriteCount() const { return spriteCount_; }
    int32_t PaletteCount() const { return static_cast<int32_t>(palette_.size()); }
    uint32_t PaletteEntry(int32_t i) const { return palette_[static_cast<size_t>(i)]; }
    // 0 when s is not a sprite of the set.
    int32_t SpriteWidth(int32_t s) const;
    int32_t SpriteHeight(int32_t s) const;

    // colours: count triples R, G, B for the entries after the sprite's palette base.
    void ChangePalette(int32_t s, const uint8_t* colours, int32_t count);

    // x, y: the sprite's left and top edge, or for a mirrored axis the edge just past its right
    // (bottom) side. Clipped to the graphics' clip rectangle.
    void DrawSprite(CGraphics& graphics, int32_t s, int32_t x, int32_t y, int32_t flip,
                    const RleDrawMode& mode) const;

    // What the row blitters read.
    const uint8_t* RowData(int32_t row) const { return runs_.data() + rowOffsets_[static_cast<size_t>(row)]; }
    int32_t FirstRow(int32_t s) const { return firstRows_[static_cast<size_t>(s)]; }
    int32_t PaletteBase(int32_t s) const { return paletteBases_[static_cast<size_t>(s)]; }
    const uint32_t* PaletteData() const { return palette_.data(); }

private:
    bool Validate() const;

    std::vector<uint8_t> runs_;
    int32_t spriteCount_ = 0;
    std::vector<uint16_t> firstRows_;    // spriteCount_ + 1
    std::vector<int16_t> paletteBases_;  // spriteCount_ + 1
    std::vector<int16_t> widths_;        // spriteCount_ + 1 (8-bit widths are stored widened)
    std::vector<uint32_t> rowOffsets_;   // K + 1, the last 0
    std::vector<uint32_t> palette_;
};

// The row blitters: one per target pixel size and variant, each with its table of run handlers.
// They take what the dispatcher chose: the weights and blend function of the blended variants
// and the light painter of the light variants.
struct RleBlitArgs {
    const CRleSpriteSet* set = nullptr;
    CGraphics* graphics = nullptr;
    int32_t sprite = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t flip = 0;
    const int16_t* weights = nullptr;
    BlendFunction blend = nullptr;
    LightPainter light;
};

void RleBlit16(const RleBlitArgs& a);
void RleBlit16Blend(const RleBlitArgs& a);
void RleBlit16Light(const RleBlitArgs& a);
void RleBlit16BlendLight(const RleBlitArgs& a);
void RleBlit32(const RleBlitArgs& a);
void RleBlit32Blend(const RleBlitArgs& a);
void RleBlit32Light(const RleBlitArgs& a);
void RleBlit32BlendLight(const RleBlitArgs& a);
