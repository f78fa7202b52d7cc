// An object set: the package's sprites by number (which keyword image, which rectangle, which
// anchor and flip), the list of its keyword images, switched on and off by the active-keyword
// mask, and the fonts built from its sprites. Keywords are PNG images, or run-length-encoded
// sprite sets on run-length-encoding devices.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/string8.h"
#include "core/told_once.h"
#include "scene/sprites/object_set_tables.h"

class CGraphics;
class CImage;
class CRleSpriteSet;
class SceneContext;

class CObjectSet {
public:
    explicit CObjectSet(SceneContext& scene);
    ~CObjectSet();
    CObjectSet(const CObjectSet&) = delete;
    CObjectSet& operator=(const CObjectSet&) = delete;


    // Unloads, loads "<name>.bin" and makes the keyword slots; unless deferring, loads every
    // active keyword.
    bool LoadByName(const char* name, bool deferKeywords);
    bool Load(const char* name);
    // From the image count up to the sprite table, then the fonts (unless a loading-animation
    // set is being loaded). pos is where the image count starts and moves past the tables.
    bool Parse(std::span<const uint8_t> data, size_t& pos);
    void Unload();
    bool IsLoaded() const { return tables_.imageCount != -1 && tables_.spriteCount != -1; }

    bool LoadAllKeywords(bool defer);
    // One batch of module loading: keyword count / 5 + 1 keywords from first on. The next
    // keyword number, -1 when the last was reached, -2 on a failure.
    int32_t LoadKeywordsStep(int32_t first);
    // Loads or unloads keyword k by the active-keyword mask.
    bool LoadKeyword(int32_t k);
    CString8 ImageFileName(int32_t k) const;

    int32_t SpriteCount() const { return tables_.spriteCount; }
    int32_t KeywordCount() const { return tables_.KeywordCount(); }
    bool IsLarge() const { return tables_.large; }
    bool IsRunLengthEncoded() const { return tables_.runLengthEncoded; }
    const ObjectSetTables& Tables() const { return tables_; }
    // The keyword's loaded image or run-length-encoded set; null when not loaded.
    CImage* KeywordImage(int32_t k) const;
    CRleSpriteSet* KeywordRle(int32_t k) const;

    // Field accessors of a valid sprite number.
    int32_t SpriteSourceX(int32_t n) const { return tables_.ImageSourceX(tables_.ImageOf(n)); }
    int32_t SpriteSourceY(int32_t n) const { return tables_.ImageSourceY(tables_.ImageOf(n)); }
    int32_t SpriteWidth(int32_t n) const { return tables_.ImageWidth(tables_.ImageOf(n)); }
    int32_t SpriteHeight(int32_t n) const { return tables_.ImageHeight(tables_.ImageOf(n)); }
    int32_t SpriteImageFile(int32_t n) const { return tables_.ImageKeyword(tables_.ImageOf(n)); }
    int32_t SpriteFlip(int32_t n) const { return tables_.Flip(n); }
    // Minus the anchor: what to add to a drawing position for the top-left corner.
    int32_t SpriteOffsetX(int32_t n) const { return -tables_.AnchorX(n); }
    int32_t SpriteOffsetY(int32_t n) const { return -tables_.AnchorY(n); }

    // Draws sprite n anchored at (x, y), clipped to the view (or the target for world
    // commands) and around the exclusion rectangle.
    void DrawSprite(CGraphics& graphics, int32_t n, int32_t x, int32_t y, bool blended);
    // Rotated and scaled from the keyword's image; never on run-length-encoding devices.
    void DrawSpriteTransformed(CGraphics& graphics, int32_t n, int32_t x, int32_t y,
                               int32_t angle, int32_t scaleX, int32_t scaleY, int32_t shiftX,
                               int32_t shiftY, bool blendFlag);
    // The draw-list player's forms; a null graphics draws nothing.
    void DrawSprite(CGraphics* graphics, int32_t n, int32_t x, int32_t y, bool blended)
    {
        if (graphics != nullptr)
            DrawSprite(*graphics, n, x, y, blended);
    }
    void DrawSpriteTransformed(CGraphics* graphics, int32_t n, int32_t x, int32_t y, int32_t angle,
                               int32_t scaleX, int32_t scaleY, int32_t shiftX, int32_t shiftY,
                               bool blendFlag)
    {
        if (graphics != nullptr)
            DrawSpriteTransformed(*graphics, n, x, y, angle, scaleX, scaleY, shiftX, shiftY, blendFlag);
    }
    // colours: count triples R, G, B for the sprite's palette after its base entry.
    void ChangePalette(int32_t n, const uint8_t* colours, int32_t count);

private:
    void BuildFonts();
    void UnloadKeyword(int32_t k);
    // "Invalid sprite %d", once for each number until the next load.
    void TellInvalidSprite(int32_t n);
    bool IsRleDevice() const;

    SceneContext& scene_;
    ObjectSetTables tables_;
    CString8 basePath_;
    std::vector<std::unique_ptr<CRleSpriteSet>> rle_;
    std::vector<std::unique_ptr<CImage>> images_;
    ToldOnce<1> toldInvalid_;
};
