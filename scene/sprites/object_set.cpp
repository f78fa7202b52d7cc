/*
 * Loads a sprite set and draws from it. Load reads the tables first, as they give the keyword
 * count, bits and names; the pictures then sit in one slot per keyword, in images_ or, on a
 * run-length device, in rle_. LoadKeyword fills or empties a slot by the module's keyword mask, so
 * a slot may be null and the drawing methods check for it. DrawSprite clips a sprite to the view,
 * works out the picture's origin and draws it in pieces around the exclusion box. Parse also
 * rebuilds the shared fonts, unless a loading set is named.
 */
#include "scene/sprites/object_set.h"

#include <algorithm>

#include "core/engine_file.h"
#include "core/log.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/light_map.h"
#include "core/engine_settings.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "scene/sprites/rle_sprite_set.h"
#include "scene/draw_list.h"
#include "scene/sprites/sprite_view.h"
#include "scene/loading_screen.h"
#include "scene/text/font.h"
#include "scene/text/sprite_font.h"
#include "scene/text/system_font.h"

namespace {

// The keyword bit value that LoadKeyword accepts without looking at the mask.
constexpr uint16_t kAlwaysActive = 65535;

}  // namespace

CObjectSet::CObjectSet(SceneContext& scene) : scene_(scene) {}

CObjectSet::~CObjectSet()
{
    Unload();
}

bool CObjectSet::IsRleDevice() const
{
    return scene_.services.GetSettings()->IsRleDevice();
}

// Null for an index out of range as well as for an empty slot. On a run-length device images_ has
// no slots, so the answer there is null for every k.
CImage* CObjectSet::KeywordImage(int32_t k) const
{
    return k >= 0 && static_cast<size_t>(k) < images_.size() ? images_[static_cast<size_t>(k)].get() : nullptr;
}

CRleSpriteSet* CObjectSet::KeywordRle(int32_t k) const
{
    return k >= 0 && static_cast<size_t>(k) < rle_.size() ? rle_[static_cast<size_t>(k)].get() : nullptr;
}

void CObjectSet::TellInvalidSprite(int32_t n)
{
    // A frame draws it again and again: once for each number is enough.
    if (toldInvalid_.First({n}))
        Log(kLogError, "Invalid sprite %d", n);
}

void CObjectSet::Unload()
{
    // Forgetting the reported numbers lets the next set log its own invalid sprites, even where
    // the numbers are the same.
    toldInvalid_.Clear();
    rle_.clear();
    images_.clear();
    // Moved, not copied: an unload (the destructor's too) needs no memory.
    std::vector<std::string> names = std::move(tables_.keywordNames);
    tables_.Clear();
    tables_.keywordNames = std::move(names);  // names and the base path stay until the next load
}

// The slots can be sized only after Load, which brings the keyword count. Just one of the two
// vectors is sized; the other stays empty, and the size tests elsewhere rely on that.
bool CObjectSet::LoadByName(const char* name, bool deferKeywords)
{
    Unload();
    if (!Load(name))
        return false;
    const size_t keywords = static_cast<size_t>(KeywordCount());
    if (IsRleDevice())
        rle_.resize(keywords);
    else
        images_.resize(keywords);
    return LoadAllKeywords(deferKeywords);
}

bool CObjectSet::Load(const char* name)
{
    if (name == nullptr)
        return false;
    const CString8 path = scene_.services.MakePath("%s.bin", name);
    std::vector<uint8_t> data;
    CEngineFile file;
    if (!file.Open(scene_.services.GetPackageFiles(), path, CEngineFile::kRead, false) ||
        !CImage::ReadStream(&file, data)) {
        Log(kLogError, "Objectset in: '%s.bin' could not be opened", name);
        return false;
    }
    file.Close();
    // Cuts the four characters of ".bin", so that "objs.bin" leaves "objs", the stem from which
    // ImageFileName builds the picture names.
    basePath_ = path.Substring(0, std::max(0, path.GetLength() - 4));
    tables_.keywordNames.clear();

    // The file starts with a zero byte and a version byte. The version is read as signed; 0 to 4
    // are refused below, and 6 selects the large table layout.
    if (data.size() < 2 || data[0] != 0) {
        Log(kLogError, "Objectset in: '%s.bin' could not be opened. Maybe it's a too old version?", name);
        return false;
    }
    const int32_t version = static_cast<int8_t>(data[1]);
    if (version >= 0 && version <= 2) {
        Log(kLogError,
            "sprite set \"%s\" uses an old format that is no longer supported. Please use a newer optimizer to recreate this.",
            name);
        return false;
    }
    if (version == 3 || version == 4) {
        Log(kLogError, "Unexpected error. Objset shouldn't have version below 5 at this point");
        return false;
    }
    tables_.large = version == 6;
    // Starts behind the two header bytes. Parse takes pos by reference, and ParseNames goes on
    // from where it was left, so the two calls must keep this order.
    size_t pos = 2;
    if (!Parse(data, pos))
        return false;
    tables_.ParseNames(data, pos);
    // Whether the set is run-length encoded is known only once the tables are parsed. It has to
    // match the device, because the device alone decides which slots exist and which file
    // extension is used.
    const bool rleDevice = IsRleDevice();
    if (tables_.runLengthEncoded && !rleDevice) {
        Log(kLogError, "You can only use RLE graphics for RLE devices. '%s' is in RLE format", name);
        tables_.Clear();
        return false;
    }
    if (!tables_.runLengthEncoded && rleDevice) {
        Log(kLogError, "You have to use RLE graphics for RLE devices '%s' is not in RLE format", name);
        tables_.Clear();
        return false;
    }
    return true;
}

bool CObjectSet::Parse(std::span<const uint8_t> data, size_t& pos)
{
    // While a loading set is named, the tables are parsed for the loading screen, and the fonts in
    // use by the run must not be replaced.
    const bool loadingAnimation = !scene_.loading.loadingSetName.IsEmpty();
    const bool large = tables_.large;
    if (tables_.ParseBody(data, pos, large, !loadingAnimation) != ObjectSetTables::Status::kOk) {
        tables_.Clear();
        return false;
    }
    if (!loadingAnimation) {
        FontTable& fonts = scene_.text.fonts;
        const uint8_t byte = tables_.fontByte;
        fonts.count = static_cast<int8_t>(byte);
        // The top bit picks the glyph count and the low seven bits hold the number of fonts: 0x83
        // gives 224 glyphs and 3 fonts, 0x03 gives 192 glyphs and 3 fonts. A zero byte gives no
        // fonts and leaves glyphCount as it was.
        if (byte != 0) {
            fonts.glyphCount = (byte & 0x80) != 0 ? 224 : 192;
            fonts.count = static_cast<int8_t>(byte & 0x7F);
        }
        BuildFonts();
    }
    return true;
}

// Replaces the sprite fonts by those of the new tables, in one of three ways: around the engine's
// system fonts, by a single system font when the settings ask for it, or one slot per font entry.
void CObjectSet::BuildFonts()
{
    scene_.textTable.InvalidateAll();
    FontTable& fonts = scene_.text.fonts;
    const std::vector<uint16_t>& entries = tables_.fontEntries;
    if (scene_.conventions.engineSystemFonts) {
        // System fonts belong to the virtual machine and stay.
        for (int32_t i = 0; i < FontTable::kSlots; ++i) {
            CFont* font = fonts.Get(i);
            if (font != nullptr && !font->IsSystemFont())
                fonts.Delete(i);
        }
        for (uint16_t entry : entries) {
            // The system fonts keep their slots, so a sprite font goes wherever a slot is free and
            // its slot need not equal its entry's index.
            const int32_t slot = fonts.FirstFree();
            if (slot < 0) {
                Log(kLogWarning, "CObjectSet: no free font slot for font entry %d", entry);
                continue;
            }
            fonts.Set(slot, std::make_unique<CSpriteFont>(scene_, entry));
        }
        // Kept fonts may leave gaps, so the count comes from the end of the used slots and not
        // from the number of entries. It is at least 1, even with no font.
        fonts.count = static_cast<int8_t>(std::max(fonts.UsedEnd(), 1));
        return;
    }
    fonts.DeleteAll();
    if (scene_.services.GetSettings()->UseSystemFont()) {
        fonts.Set(0, std::make_unique<CSystemFont>(scene_, 0));
        fonts.count = 1;
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i >= FontTable::kSlots) {
            Log(kLogWarning, "CObjectSet: font entry %d ignored, the font table has %d slots",
                static_cast<int32_t>(i), FontTable::kSlots);
            continue;
        }
        fonts.Set(static_cast<int32_t>(i), std::make_unique<CSpriteFont>(scene_, entries[i]));
    }
    // The count came from the font byte in Parse, not from the entries, so it needs its own limit
    // to the table's size.
    fonts.count = static_cast<int8_t>(std::min<int32_t>(fonts.count, FontTable::kSlots));
}

// With the base path "objs", keyword 3 is "objs3.png", or "objs3.rls" on a run-length device.
CString8 CObjectSet::ImageFileName(int32_t k) const
{
    CString8 name;
    name.Format("%s%d%s", basePath_.CStr() != nullptr ? basePath_.CStr() : "", k,
                IsRleDevice() ? ".rls" : ".png");
    return name;
}

bool CObjectSet::LoadAllKeywords(bool defer)
{
    // A deferred load reads no picture: the slots stay empty until LoadKeyword is called for them,
    // as LoadKeywordsStep does in batches.
    if (defer)
        return true;
    for (int32_t k = 0; k < KeywordCount(); ++k)
        if (!LoadKeyword(k))
            return false;
    return true;
}

// Loads one batch from first on and returns the keyword to go on with, -1 when all are done, or -2
// when one failed. The batch is a little over a fifth of the count, so five calls at most are
// needed: with 12 keywords it is 3, and the calls return 3, 6, 9 and -1.
int32_t CObjectSet::LoadKeywordsStep(int32_t first)
{
    const int32_t count = KeywordCount();
    if (first >= count)
        return -1;
    const int32_t batch = count / 5 + 1;
    int32_t k = std::max(first, 0);
    for (int32_t i = 0; i < batch && k < count; ++i, ++k)
        if (!LoadKeyword(k))
            return -2;
    return k >= count ? -1 : k;
}

// Tries both vectors, as the one not in use is empty and fails its size test. A negative k becomes
// a huge size_t and fails both.
void CObjectSet::UnloadKeyword(int32_t k)
{
    if (static_cast<size_t>(k) < rle_.size())
        rle_[static_cast<size_t>(k)].reset();
    if (static_cast<size_t>(k) < images_.size())
        images_[static_cast<size_t>(k)].reset();
}

// Brings one slot in line with the current keyword mask. An inactive keyword is freed and counts
// as success; an active one is loaded only if its slot is empty, so repeated calls after a mask
// change read just what is new.
bool CObjectSet::LoadKeyword(int32_t k)
{
    if (k < 0 || k >= KeywordCount())
        return false;
    const uint16_t bit = tables_.keywordBits[static_cast<size_t>(k)];
    // Bit numbers past the 32-bit mask never name an active keyword.
    const uint32_t mask = static_cast<uint32_t>(scene_.module.activeKeywordMask);
    // With the mask 0xFFFF of a fresh ModuleLoadState, bits 0 to 15 are active and bit 16 is not.
    // The test for 32 must come first, since shifting a 32-bit value that far is undefined.
    if (bit != kAlwaysActive && (bit >= 32 || ((mask >> bit) & 1u) == 0)) {
        UnloadKeyword(k);
        return true;
    }
    LoadingScreenState& state = scene_.loading;
    bool raised = false;
    // Raises the loading screen only if nobody has; raised remembers this, so that the end of the
    // method takes down its own screen and leaves a caller's alone.
    if (!state.loadingScreenShown) {
        state.loadingScreenShown = true;
        raised = true;
        ShowLoadingProgress(scene_, 0);
    }
    const std::string& keywordName =
        static_cast<size_t>(k) < tables_.keywordNames.size() ? tables_.keywordNames[static_cast<size_t>(k)] : std::string();
    bool ok = true;
    if (IsRleDevice()) {
        if (static_cast<size_t>(k) < rle_.size() && !rle_[static_cast<size_t>(k)]) {
            auto set = std::make_unique<CRleSpriteSet>();
            CRleSpriteSet* raw = set.get();
            // The slot is filled before the load, so a set that failed keeps it and a later call
            // does not read the file again. A failure is passed on only for a keyword without a
            // name.
            rle_[static_cast<size_t>(k)] = std::move(set);
            const CString8 file = ImageFileName(k);
            if (!raw->Load(scene_.services.GetPackageFiles(), file, scene_.services.GetImageBudget())) {
                if (!keywordName.empty()) {
                    Log(kLogInfo, "load inner active gfx, keyword: %s", keywordName.c_str());
                } else {
                    Log(kLogError, "Could not load object set (%s)", file.CStr());
                    ok = false;
                }
            }
        }
    } else if (static_cast<size_t>(k) < images_.size() && !images_[static_cast<size_t>(k)]) {
        const int32_t count = KeywordCount();
        // Under its own screen the progress runs from 0 towards 100; within a larger load it
        // covers 5 to below 20. For k = 2 of 4 keywords that is 50 or 12.
        ShowLoadingProgress(scene_, raised ? k * 100 / count : 5 + k * 15 / count);
        if (!keywordName.empty()) {
            Log(kLogInfo, "load inner active gfx, keyword: %s", keywordName.c_str());
        } else {
            auto image = std::make_unique<CImage>(&scene_.services, 0);
            CImage* raw = image.get();
            images_[static_cast<size_t>(k)] = std::move(image);
            const CString8 file = ImageFileName(k);
            if (!raw->LoadFromFile(file.CStr(), true, kImageTypePng)) {
                Log(kLogError, "Could not load object set (%s)", file.CStr());
                ok = false;
            }
        }
    }
    if (raised) {
        state.loadingScreenShown = false;
        state.loadingBackgroundShown = false;
        state.loadingAnimationShown = false;
        state.loadingBarShown = false;
    }
    return ok;
}

namespace {

// One piece with the sprite's clip, or up to four around the exclusion rectangle; the first
// empty piece ends the drawing.
template <class Piece>
void DrawPieces(int64_t cx, int64_t cy, int64_t w, int64_t h, const ExclusionBox& e, Piece& piece)
{
    const int64_t right = cx + w, bottom = cy + h;
    // Edges that only touch do not overlap: a sprite ending at x 100 beside a box starting at 100
    // is drawn whole.
    if (!(right > e.left && cx < e.right && cy < e.bottom && bottom > e.top)) {
        piece(cx, cy, w, h);
        return;
    }
    // Strips above, below, left and right of the box, each only where the sprite sticks out. A 32
    // by 32 sprite at (0, 0) with a box across its full width from y 10 to 20 gives two pieces, 10
    // rows at y 0 and 12 rows at y 20.
    if (bottom > e.top && cy < e.top && !piece(cx, cy, w, e.top - cy))
        return;
    if (cy < e.bottom && bottom > e.bottom && !piece(cx, e.bottom, w, bottom - e.bottom))
        return;
    if (right > e.left && cx < e.left && !piece(cx, cy, e.left - cx, h))
        return;
    if (cx < e.right && right > e.right)
        piece(e.right, cy, right - e.right, h);
}

}  // namespace

void CObjectSet::DrawSprite(CGraphics& graphics, int32_t n, int32_t x, int32_t y, bool blended)
{
    if (n < 0 || n >= SpriteCount()) {
        TellInvalidSprite(n);
        return;
    }
    // The sprite number gives anchor and flip; source position, size and keyword belong to the
    // image it refers to.
    const int32_t image = tables_.ImageOf(n);
    const int32_t srcX = tables_.ImageSourceX(image), srcY = tables_.ImageSourceY(image);
    const int32_t fullW = tables_.ImageWidth(image), fullH = tables_.ImageHeight(image);
    const int32_t flip = tables_.Flip(n);
    const int32_t k = tables_.ImageKeyword(image);
    CImage* png = KeywordImage(k);
    if (png != nullptr)
        png->Touch();

    const SpriteView view = SpriteView::Of(scene_);
    int64_t left = int64_t{x} - tables_.AnchorX(n);
    int64_t top = int64_t{y} - tables_.AnchorY(n);
    int64_t cx = left, cy = top, w = fullW, h = fullH;
    const int64_t extentW = view.world ? view.targetWidth : view.viewWidth;
    const int64_t extentH = view.world ? view.targetHeight : view.viewHeight;
    const int64_t boundsL = view.boundsLeft, boundsT = view.boundsTop;
    // Moving the left edge takes the same amount off the width, so the right edge stays put for
    // the later test. With bounds from 0 to 100, a sprite at -5 of width 20 becomes 0 and 15; one
    // at 90 becomes 10 wide.
    if (cx < boundsL) {
        w -= boundsL - cx;
        cx = boundsL;
    }
    if (cy < boundsT) {
        h -= boundsT - cy;
        cy = boundsT;
    }
    if (cy + h > boundsT + extentH)
        h = boundsT + extentH - cy;
    if (cx + w > boundsL + extentW)
        w = boundsL + extentW - cx;
    if (w <= 0 || h <= 0)
        return;

    const bool rleDevice = IsRleDevice();
    CRleSpriteSet* rle = rleDevice ? KeywordRle(k) : nullptr;
    // An empty slot, as an inactive keyword leaves it, draws nothing and is not reported.
    if (rleDevice ? rle == nullptr : png == nullptr)
        return;
    // Clipping was done without the border. The unclipped corner must move together with the
    // clipped one, or the picture would shift inside its clip.
    if (!view.world) {
        left += view.borderLeft;
        cx += view.borderLeft;
        top += view.borderTop;
        cy += view.borderTop;
    }

    int64_t originX = left, originY = top;
    // The run-length path is given the far edge on a flipped axis. The PNG path places the whole
    // sheet so that the sprite's part lands at left: with srcX 40 and left 100 the sheet starts at
    // 60. Flipped, with a sheet 200 wide and a sprite 16 wide, it starts at -44, and the mirrored
    // part, 144 in, again lands at 100.
    if (rleDevice) {
        if (flip & 1)
            originX += fullW;
        if (flip & 2)
            originY += fullH;
    } else {
        originX = (flip & 1) ? left - png->GetDisplayWidth() + srcX + fullW : left - srcX;
        originY = (flip & 2) ? top - png->GetDisplayHeight() + srcY + fullH : top - srcY;
    }
    // Positions come from 20-bit fields and 12-bit sizes: far inside 32 bits.
    const int32_t ox = static_cast<int32_t>(std::clamp<int64_t>(originX, INT32_MIN / 2, INT32_MAX / 2));
    const int32_t oy = static_cast<int32_t>(std::clamp<int64_t>(originY, INT32_MIN / 2, INT32_MAX / 2));

    RleDrawMode mode;
    if (rleDevice) {
        // The run-length path blends whenever blending is on, whatever the caller asked.
        if (view.blendOn)
            mode.weights = view.weights;
        CDisplay* display = scene_.services.GetDisplay();
        // Light is applied only when drawing straight to the display's frame surface, not to
        // another target.
        if (display != nullptr && graphics.GetTarget() == display->GetFrameSurface())
            mode.light = LightPainterFor(&scene_.render);
    }
    // Run-length sprites are numbered by their source fields, Y above the low eight bits: Y 2 and
    // X 5 give 517. ChangePalette builds the same number.
    const int32_t rleSprite = (srcY << 8) | srcX;
    // The frame statistics take the pieces drawn and the pixels their clips let through.
    int32_t runs = 0, pixels = 0, rlePixels = 0;
    // Sets the clip to one piece and draws the whole sprite from the same origin, so the pieces
    // fit together without offsets of their own. False tells DrawPieces to stop.
    auto piece = [&](int64_t px, int64_t py, int64_t pw, int64_t ph) {
        if (!IntersectAndSetClip(&graphics, scene_.render, static_cast<int32_t>(px), static_cast<int32_t>(py),
                       static_cast<int32_t>(pw), static_cast<int32_t>(ph)))
            return false;
        runs += 1;
        pixels += graphics.ClipArea();  // at most four pieces inside the frame
        if (rleDevice)
            rlePixels += rle->DrawSprite(graphics, rleSprite, ox, oy, flip, mode);
        else if (blended)
            graphics.DrawImageBlended(png, ox, oy, flip, view.weights);
        else
            graphics.DrawImage(png, ox, oy, flip);
        return true;
    };
    DrawPieces(cx, cy, w, h, view.exclusion, piece);
    // A sprite with no piece drawn is not counted. The blended flag follows the path taken: the
    // view's setting for run-length sprites, the caller's argument for PNG.
    if (runs > 0)
        scene_.services.CountSpriteDrawing(runs, pixels, rleDevice ? view.blendOn : blended, rlePixels);
}

// Passes x and y on as they come, without DrawSprite's view clipping, border or exclusion box. The
// shift is added to the sprite's anchor. Run-length devices draw nothing here.
void CObjectSet::DrawSpriteTransformed(CGraphics& graphics, int32_t n, int32_t x, int32_t y,
                                       int32_t angle, int32_t scaleX, int32_t scaleY,
                                       int32_t shiftX, int32_t shiftY, bool /*blendFlag*/)
{
    if (IsRleDevice())
        return;
    if (n < 0 || n >= SpriteCount()) {
        TellInvalidSprite(n);
        return;
    }
    const int32_t image = tables_.ImageOf(n);
    CImage* png = KeywordImage(tables_.ImageKeyword(image));
    if (png == nullptr)
        return;
    png->Touch();
    // The transform's own pixels are not known here: the frame counts the sprite's rectangle.
    scene_.services.CountSpriteDrawing(1, tables_.ImageWidth(image) * tables_.ImageHeight(image), false, 0);
    graphics.DrawImageTransformed(png, x, y, tables_.ImageSourceX(image), tables_.ImageSourceY(image),
                                  tables_.ImageWidth(image), tables_.ImageHeight(image), angle,
                                  scaleX, scaleY, tables_.AnchorX(n) + shiftX,
                                  tables_.AnchorY(n) + shiftY, tables_.Flip(n));
}

void CObjectSet::ChangePalette(int32_t n, const uint8_t* colours, int32_t count)
{
    if (!IsRleDevice()) {
        Log(kLogError, "Use of changepalette with non-RLE sprite data!");
        return;
    }
    if (n < 0 || n >= SpriteCount()) {
        TellInvalidSprite(n);
        return;
    }
    // A sprite without width has no pixels to recolour, so its keyword is not looked up.
    if (SpriteWidth(n) == 0)
        return;
    CRleSpriteSet* rle = KeywordRle(SpriteImageFile(n));
    if (rle == nullptr)
        return;
    rle->ChangePalette((SpriteSourceY(n) << 8) | SpriteSourceX(n), colours, count);
}
