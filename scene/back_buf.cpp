/*
 * Keeps the visible part of the tile map drawn in an off-screen ring image, so that a scroll draws
 * just the tiles that came into view. Create sizes the image and empties the two caches; Update
 * and Scroll choose the map cells and hand them to DrawCell, which skips those whose cached values
 * still match. DrawToFrame then copies the ring to the frame, shifted by the camera, so the ring
 * has to be brought up to date for that camera first. Levels with row parallax take their own path
 * through UpdateRows and DrawRowsToFrame. A mode other than 0 turns the ring into a still copy of
 * the frame, and tile drawing through DrawCell stops.
 */
#include "scene/back_buf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/engine_settings.h"
#include "core/int_math.h"
#include "core/log.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/engine_services.h"
#include "scene/level.h"
#include "scene/level_file.h"
#include "scene/level_geometry.h"
#include "scene/scene_context.h"

namespace {

// The remainder takes the sign of b, where % follows a: -1 with 12 gives 11, not -1. This gives
// positions left of or above the map a valid place in the ring. b must not be 0.
int32_t FloorMod(int32_t a, int32_t b)
{
    const int32_t m = a % b;
    return (m != 0 && (m < 0) != (b < 0)) ? m + b : m;
}

// Cuts the first rectangle down to its overlap with the second: (0, 0, 16, 16) with (10, 4, 100,
// 100) becomes (10, 4, 6, 12). Rectangles that merely touch do not overlap, and on false the
// arguments are unchanged. The edges are summed in 64 bits so that large sizes cannot overflow.
bool Intersect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t cx, int32_t cy,
               int32_t cw, int32_t ch)
{
    const int64_t x0 = std::max<int64_t>(x, cx);
    const int64_t y0 = std::max<int64_t>(y, cy);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + w, int64_t{cx} + cw);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + h, int64_t{cy} + ch);
    if (x1 <= x0 || y1 <= y0)
        return false;
    x = static_cast<int32_t>(x0);
    y = static_cast<int32_t>(y0);
    w = static_cast<int32_t>(x1 - x0);
    h = static_cast<int32_t>(y1 - y0);
    return true;
}

// The frame-format tag of the ring image.
constexpr uint32_t kRingTagRle = 32;
constexpr uint32_t kRingTag = 16;

}  // namespace

LevelState& BackBuf::Level() const
{
    return scene_.map;
}

BackBufState& BackBuf::State() const
{
    return scene_.background;
}

bool BackBuf::HasMap() const
{
    return !scene_.levelFlags.noMap;
}

std::span<const uint8_t> BackBuf::ByteTable() const
{
    return scene_.level.ScriptByteTable();
}

// Callers multiply in 64 bits; a count too large for the services is capped here instead of
// wrapping.
void BackBuf::CountBlits(int32_t blits, int64_t pixels)
{
    scene_.services.CountBufferDrawing(
        blits, static_cast<int32_t>(std::min<int64_t>(pixels, INT32_MAX)));
}

// True also covers the case of nothing to draw, where the ring is released; false means that the
// image could not be created. The level's ring and view sizes must be set beforehand.
bool BackBuf::Create()
{
    LevelState& level = Level();
    BackBufState& state = State();
    const int32_t tw = level.tileWidth;
    const int32_t th = level.tileHeight;
    if (!HasMap() || tw <= 0 || th <= 0 || level.viewWidth <= 0 || level.viewHeight <= 0) {
        Release();
        return true;
    }
    // The image is one tile larger than the ring size each way: a ring width of 176 with 16-pixel
    // tiles gives 192.
    const int32_t width = level.ringWidth + tw;
    const int32_t height = level.ringHeight + th;
    CImage* ring = state.ringImage.get();
    // An image that already has the right size is cleared and kept, which saves an allocation.
    if (ring != nullptr && ring->IsLoaded() && ring->GetWidth() == width &&
        ring->GetHeight() == height) {
        ring->GetGraphics()->Clear();
    } else {
        // The old image goes before the new one is made, so the two do not take memory together.
        // If the creation then fails there is no ring, which the drawing methods test for.
        state.ringImage.reset();
        auto image = std::make_unique<CImage>(&scene_.services, 0u);
        if (!image->CreateForScreen(width, height, false))
            return false;
        image->SetTag(scene_.services.GetSettings()->IsRleDevice() ? kRingTagRle : kRingTag);
        state.ringImage = std::move(image);
    }
    // Neither branch keeps the old tiles, so the caches have to be emptied as well: an entry that
    // still matched would make DrawCell skip a tile that is no longer in the image.
    state.fullRedraw = true;

    // The caches have one entry for each ring cell, at row * ringColumns + column.
    const size_t cells =
        static_cast<size_t>(level.ringColumns) * static_cast<size_t>(level.ringRows);
    if (state.baseCache.size() != cells || state.botlayCache.size() != cells) {
        state.baseCache.assign(cells, BackBufState::kCacheEmpty);
        state.botlayCache.assign(cells, BackBufState::kCacheEmpty);
        state.fullRedraw = true;
    }
    if (state.fullRedraw) {
        std::fill(state.baseCache.begin(), state.baseCache.end(), BackBufState::kCacheEmpty);
        std::fill(state.botlayCache.begin(), state.botlayCache.end(), BackBufState::kCacheEmpty);
    }
    return true;
}

// StartUpdate and Scroll take a missing ring or an empty cache as a reason to do nothing, so
// drawing stays off until Create has run again. The mode is not changed.
void BackBuf::Release()
{
    BackBufState& state = State();
    state.ringImage.reset();
    state.baseCache = {};
    state.botlayCache = {};
}

// Any mode but 0 copies the current frame into the ring, which DrawToFrame then shows as it is.
// Mode 0 goes back to tiles. The mode is stored first, so it holds even when one of the tests
// below prevents the copy.
void BackBuf::SetMode(int32_t mode)
{
    BackBufState& state = State();
    state.mode = mode;
    if (mode != 0) {
        // Without a ring (no map, or released for a transition) there is nothing to freeze into.
        CImage* ring = state.ringImage.get();
        CDisplay* display = scene_.services.GetDisplay();
        if (ring == nullptr || !ring->IsLoaded() || display == nullptr)
            return;
        const Surface* frame = display->GetFrameSurface();
        if (frame == nullptr || frame->pixels == nullptr)
            return;
        Surface* target = ring->GetSurface();
        if (frame->bitsPerPixel != target->bitsPerPixel)
            return;
        // The sizes may differ, so the common part is copied: a 240 by 320 frame into a 256 by 336
        // ring fills 240 by 320 pixels from the top left corner.
        const int32_t w = std::min(frame->width, target->width);
        const int32_t h = std::min(frame->height, target->height);
        BlitKernel(*target, 0, 0, *frame, 0, 0, w, h, kFlipNone);
        // The kernel wrote straight into the surface, past the image's own drawing object, so the
        // image has to be told.
        ring->SetModified(true);
        return;
    }
    // The ring may hold frame pixels instead of tiles. Create wipes it together with the caches,
    // and Update then draws the cells for the current camera.
    state.fullRedraw = true;
    if (HasMap() && Create())
        Update();
}

// Chooses the tile set and the tile's place in it. The tile number is changed for the caller when
// it runs on into the level set: with a baseCount of 100, tile 130 becomes tile 30 there. Without
// a loaded base set the numbers count from the level set's start. Layer 1 takes the botlay set,
// and other layers share the base and level sets.
CImage* BackBuf::TileSource(int32_t& tile, int32_t layer, int32_t& sourceX,
                            int32_t& sourceY) const
{
    LevelState& level = Level();
    int32_t set = kTileSetLevel;
    if (layer == 1) {
        set = kTileSetBotlay;
    } else {
        CImage* base = level.tileSets[kTileSetBase].get();
        if (base != nullptr && base->IsLoaded()) {
            if (tile < level.baseCount)
                set = kTileSetBase;
            else
                tile -= level.baseCount;
        }
    }
    CImage* image = level.tileSets[set].get();
    const int32_t perRow = level.tilesPerRow[set];
    // A set narrower than one tile has no tiles to draw.
    if (image == nullptr || perRow <= 0 || tile < 0)
        return nullptr;
    // With 8 tiles a row of 16 by 16 pixels, tile 19 is in column 3 of row 2, at (48, 32).
    sourceX = (tile % perRow) * level.tileWidth;
    sourceY = (tile / perRow) * level.tileHeight;
    // Such a tile draws nothing, which a map or a script made by hand easily asks for.
    if (int64_t{sourceY} + level.tileHeight > image->GetHeight() &&
        State().tilesBeyondTold.First({set, tile})) {
        // Only whole rows count: a set 40 pixels high with 16-pixel tiles has 2 rows, so 16 tiles
        // at 8 a row.
        const int32_t tiles = level.tileHeight > 0 ? perRow * (image->GetHeight() / level.tileHeight) : 0;
        Log(kLogWarning, "tile %d is beyond its tile set of %d tiles: it draws nothing", tile, tiles);
    }
    return image;
}

void BackBuf::BlitTile(CGraphics* graphics, CImage* set, int32_t x, int32_t y, int32_t sourceX,
                       int32_t sourceY, int32_t flip, int32_t clipX, int32_t clipY,
                       int32_t clipW, int32_t clipH)
{
    const LevelState& level = Level();
    // The whole set is drawn, placed so that the wanted tile falls under the clip.
    int32_t px = x - sourceX;
    int32_t py = y - sourceY;
    // A flip mirrors the whole set, so the tile's distance is taken from the opposite edge. In a
    // set 128 wide, the 16-pixel tile at 48 lies at 128 - 48 - 16 = 64 once mirrored.
    if (flip & kFlipHorizontal)
        px = x - (set->GetWidth() - sourceX - level.tileWidth);
    if (flip & kFlipVertical)
        py = y - (set->GetHeight() - sourceY - level.tileHeight);
    // The clip alone hides the rest of the set, so it must not reach outside the tile's own
    // rectangle. It stays set on the graphics object afterwards.
    graphics->SetClip(clipX, clipY, clipW, clipH);
    graphics->DrawImage(set, px, py, flip & kFlipBoth);
}

// Position is in pixels of the target, and a null graphics stands for the ring image. Tiles
// without a source are skipped.
void BackBuf::DrawTile(int32_t x, int32_t y, int32_t tile, int32_t flip, int32_t layer,
                       CGraphics* graphics)
{
    LevelState& level = Level();
    int32_t sourceX = 0;
    int32_t sourceY = 0;
    CImage* set = TileSource(tile, layer, sourceX, sourceY);
    if (set == nullptr)
        return;
    if (graphics == nullptr) {
        CImage* ring = State().ringImage.get();
        if (ring == nullptr)
            return;
        graphics = ring->GetGraphics();
    }
    int32_t cx = x;
    int32_t cy = y;
    int32_t cw = level.tileWidth;
    int32_t ch = level.tileHeight;
    // Layer -1 marks drawing straight to the frame, where a tile at the edge must not spill over
    // the borders. TileSource treats it like layer 0.
    if (layer == -1) {
        const Rect view = View();
        if (!Intersect(cx, cy, cw, ch, view.x, view.y, view.w, view.h))
            return;
    }
    BlitTile(graphics, set, x, y, sourceX, sourceY, flip, cx, cy, cw, ch);
    // The full tile is counted, even when the clip cut part of it away.
    CountBlits(1, int64_t{level.tileWidth} * level.tileHeight);
}

// Has two uses. With a null graphics, ringColumn and ringRow name a ring cell and the caches
// decide whether to draw. With a graphics object they are pixel positions in the frame, as
// DrawRegion passes them.
void BackBuf::DrawCell(int32_t column, int32_t row, int32_t ringColumn, int32_t ringRow,
                       int32_t key, CGraphics* graphics)
{
    BackBufState& state = State();
    if (state.mode != 0)
        return;
    LevelState& level = Level();
    const int64_t cell = scene_.level.GetCellIndex(column, row, key);
    const int64_t ringIndex =
        int64_t{ringColumn} + int64_t{std::max(ringRow, 0)} * level.ringColumns;
    if (cell < 0 || ringIndex < 0 || cell >= level.base.Size())
        return;
    const uint32_t baseValue = level.base.At(cell);
    const LevelCell base = DecodeCell(baseValue, level.base.cellsAreBytes);

    // Direct drawing covers the base layer alone and leaves the ring and its caches untouched.
    // Tile 0 is an empty cell.
    if (graphics != nullptr) {
        if (base.tile != 0)
            DrawTile(ringColumn, ringRow, base.tile, base.flip, -1, graphics);
        return;
    }

    // Into the ring, which may have been released under a running scroll.
    if (state.ringImage == nullptr || ringIndex >= static_cast<int64_t>(state.baseCache.size()))
        return;
    const size_t at = static_cast<size_t>(ringIndex);
    uint32_t botlayValue = 0;
    // Both layers are read at the same cell index. A cell past the end of botlay is left undrawn,
    // and its cache entries stay as they were.
    if (level.botlayPresent) {
        if (cell >= level.botlay.Size())
            return;
        botlayValue = level.botlay.At(cell);
    }
    // A 16-bit cell of 0xFFFF looks like an empty cache entry: it is drawn every time.
    if (state.baseCache[at] == baseValue && baseValue != BackBufState::kCacheEmpty &&
        (!level.botlayPresent || state.botlayCache[at] == botlayValue))
        return;
    // The raw cell values are stored, flip included, so a cell whose flip alone changed is drawn
    // again.
    state.baseCache[at] = static_cast<uint16_t>(baseValue);
    state.botlayCache[at] = static_cast<uint16_t>(botlayValue);

    const int32_t x = ringColumn * level.tileWidth;
    const int32_t y = ringRow * level.tileHeight;
    // With a single layer, tile 0 is passed on to DrawTile like other tiles; with two layers a
    // base tile of 0 is skipped.
    if (!level.botlayPresent) {
        DrawTile(x, y, base.tile, base.flip, 0, nullptr);
        return;
    }
    const LevelCell under = DecodeCell(botlayValue, level.botlay.cellsAreBytes);
    // The lower layer goes first because the base tile has to lie over it; an empty base cell
    // leaves it showing.
    DrawTile(x, y, under.tile, under.flip, 1, nullptr);
    if (base.tile != 0)
        DrawTile(x, y, base.tile, base.flip, 0, nullptr);
}

// Draws the map cells from the first column and row up to, but not including, the end ones. An
// empty range draws nothing.
void BackBuf::DrawRange(int32_t firstColumn, int32_t endColumn, int32_t firstRow, int32_t endRow)
{
    const LevelState& level = Level();
    const bool centred = level.cameraMode == kCameraCentred;
    // Cells left of or above the map are not drawn; their ring cells keep what they hold.
    const int32_t c0 = std::max(firstColumn, 0);
    const int32_t r0 = std::max(firstRow, 0);
    // Outside the centred mode a map cell has a fixed ring place, its position modulo the ring
    // size: with 12 columns, map column 14 is in ring column 2. In the centred mode places count
    // from the first cell: with firstRow -2, map row 0 goes to ring row 2.
    int32_t ringRow = centred ? r0 - firstRow : FloorMod(r0, level.ringRows);
    for (int32_t r = r0; r < endRow; ++r) {
        int32_t ringColumn = centred ? c0 - firstColumn : FloorMod(c0, level.ringColumns);
        for (int32_t c = c0; c < endColumn; ++c) {
            DrawCell(c, r, ringColumn, ringRow, -1, nullptr);
            // Stepping and wrapping at the ring's edge gives the same place as a fresh modulo for
            // the next column.
            if (++ringColumn == level.ringColumns)
                ringColumn = 0;
        }
        if (++ringRow == level.ringRows)
            ringRow = 0;
    }
}

// Takes the camera for this update and the ring's first cell; false when there is no ring or
// the ring already shows this camera.
bool BackBuf::StartUpdate(const LevelState& level, BackBufState& state)
{
    if (state.ringImage == nullptr || state.baseCache.empty())
        return false;
    // fullRedraw is cleared below but forceRedraw is not, so the latter lets further updates
    // through while it stays set. Either flag only gets the cells visited: DrawCell still skips
    // those its caches know.
    if (!state.fullRedraw && !state.forceRedraw && level.cameraX == state.lastCameraX &&
        level.cameraY == state.lastCameraY)
        return false;
    state.lastCameraX = level.cameraX;
    state.lastCameraY = level.cameraY;
    state.fullRedraw = false;
    // Rounding down puts a camera at -1 in column -1; plain division would give 0.
    state.firstColumn = FloorDiv(level.cameraX, level.tileWidth);
    state.firstRow = FloorDiv(level.cameraY, level.tileHeight);
    return true;
}

// Visits all cells the ring can show for the current camera, whatever was there before.
void BackBuf::Update()
{
    LevelState& level = Level();
    if (level.RowParallax()) {
        UpdateRows();
        return;
    }
    BackBufState& state = State();
    if (!StartUpdate(level, state))
        return;
    // The end stops at the map's edge: from column 5 with 12 ring columns and a map 15 wide,
    // columns 5 to 14 are visited. The sum is made in 64 bits.
    const int32_t endColumn =
        static_cast<int32_t>(std::min<int64_t>(int64_t{state.firstColumn} + level.ringColumns,
                                               level.mapWidth));
    const int32_t endRow = static_cast<int32_t>(
        std::min<int64_t>(int64_t{state.firstRow} + level.ringRows, level.mapHeight));
    DrawRange(state.firstColumn, endColumn, state.firstRow, endRow);
    // Scroll measures its next move from these values, so they must match what the ring now holds.
    state.previousFirstColumn = state.firstColumn;
    state.previousFirstRow = state.firstRow;
}

// Draws the strips that came into view since the last update, and falls back to Update when the
// ring cannot be carried on. Row parallax has no such shortcut, as its rows move by different
// amounts.
void BackBuf::Scroll()
{
    LevelState& level = Level();
    if (level.RowParallax()) {
        UpdateRows();
        return;
    }
    BackBufState& state = State();
    if (state.ringImage == nullptr || state.baseCache.empty())
        return;
    // Only a camera a whole tile or more outside the map stops the scroll: a glide stops short
    // of its target by under a pixel, which can leave the camera a pixel above or left of the
    // map, and the view must go on following it. Cells outside the map are skipped as drawn.
    if (level.cameraX / level.tileWidth < 0 || level.cameraY / level.tileHeight < 0)
        return;
    const int32_t first = FloorDiv(level.cameraX, level.tileWidth);
    const int32_t top = FloorDiv(level.cameraY, level.tileHeight);
    const int32_t columns = level.ringColumns;
    const int32_t rows = level.ringRows;
    // The move is in whole tiles. A move of a full ring or more leaves nothing to keep, which is
    // why the test below then takes the full update.
    const int32_t moveX = first - state.previousFirstColumn;
    const int32_t moveY = top - state.previousFirstRow;
    // The centred mode keeps the first cell in ring cell (0, 0): no incremental scroll there.
    if (std::abs(moveX) >= columns || std::abs(moveY) >= rows || state.fullRedraw ||
        level.cameraMode == kCameraCentred) {
        Update();
        return;
    }
    state.firstColumn = first;
    state.firstRow = top;
    const int32_t endColumn = std::min(first + columns, level.mapWidth);
    const int32_t endRow = std::min(top + rows, level.mapHeight);

    // The columns that came in, over every visible row.
    int32_t newC0 = 0;
    // Moving right from column 5 to 7 with 12 ring columns brings in 17 and 18, which take over
    // the ring places of 5 and 6. Moving left from 5 to 3 brings in 3 and 4. The end is exclusive,
    // and equal ends mean no new columns.
    int32_t newC1 = 0;
    if (moveX < 0) {
        newC0 = first;
        newC1 = state.previousFirstColumn;
    } else if (moveX > 0) {
        newC0 = state.previousFirstColumn + columns;
        newC1 = endColumn;
    }
    newC1 = std::min(newC1, level.mapWidth);
    if (newC0 < newC1)
        DrawRange(newC0, newC1, top, endRow);

    // The rows that came in, over the visible columns the column pass did not draw.
    int32_t newR0 = 0;
    // Worked out as for the columns: moving down adds rows after the old last one, moving up adds
    // those before the old first one.
    int32_t newR1 = 0;
    if (moveY < 0) {
        newR0 = top;
        newR1 = state.previousFirstRow;
    } else if (moveY > 0) {
        newR0 = state.previousFirstRow + rows;
        newR1 = endRow;
    }
    newR1 = std::min(newR1, level.mapHeight);
    if (newR0 < newR1) {
        // The corner where new rows and new columns meet is already drawn, so the rows are done
        // left and right of it. One of the two ranges is empty: the left one after a move left,
        // the right one after a move right.
        if (newC0 < newC1) {
            DrawRange(first, newC0, newR0, newR1);
            DrawRange(newC1, endColumn, newR0, newR1);
        } else {
            DrawRange(first, endColumn, newR0, newR1);
        }
    }
    state.previousFirstColumn = first;
    state.previousFirstRow = top;
}

// Goes over every visible row with its own start column and leaves it to the caches to skip
// unchanged cells. It serves both Update and Scroll.
void BackBuf::UpdateRows()
{
    LevelState& level = Level();
    BackBufState& state = State();
    if (!StartUpdate(level, state))
        return;
    const std::span<const uint8_t> table = ByteTable();
    const int32_t endRow = static_cast<int32_t>(
        std::min<int64_t>(int64_t{state.firstRow} + level.ringRows, level.mapHeight));
    for (int32_t r = std::max(state.firstRow, 0); r < endRow; ++r) {
        const int32_t key = ParallaxFactor(level, r, table);
        // The row's own scroll replaces the camera's x: a scroll of 40 with 16-pixel tiles starts
        // at column 2.
        const int32_t c0 = FloorDiv(ParallaxScrollX(level, r, table), level.tileWidth);
        const int32_t c1 = static_cast<int32_t>(
            std::min<int64_t>(int64_t{c0} + level.ringColumns, level.mapWidth));
        const int32_t ringRow = FloorMod(r, level.ringRows);
        for (int32_t c = std::max(c0, 0); c < c1; ++c)
            DrawCell(c, r, FloorMod(c, level.ringColumns), ringRow, key, nullptr);
    }
    state.previousFirstColumn = state.firstColumn;
    state.previousFirstRow = state.firstRow;
}

// The map's window in frame pixels, inside the borders. Ring copies, direct tiles and overlays are
// clipped to it.
BackBuf::Rect BackBuf::View() const
{
    const LevelState& level = Level();
    const FrameRect& bounds = scene_.render.fullRect;
    return {bounds.x + level.borders.left, bounds.y + level.borders.top, level.viewWidth,
            level.viewHeight};
}

// Splits the view into the parts outside the exclusion rectangle, so that nothing is drawn under
// it. Returns how many entries of parts are filled, from 0 when the view is fully covered up to 4.
int32_t BackBuf::VisibleParts(Rect parts[4]) const
{
    const Rect view = View();
    const DrawClip& ex = scene_.render.exclusion;
    if (ex.x1 - ex.x0 <= 0) {
        parts[0] = view;
        return 1;
    }
    // The exclusion rectangle clamped to the view; the view around it in up to four bands.
    const int32_t vx1 = view.x + view.w;
    const int32_t vy1 = view.y + view.h;
    const int32_t x0 = std::clamp(ex.x0, view.x, vx1);
    const int32_t x1 = std::clamp(ex.x1, view.x, vx1);
    const int32_t y0 = std::clamp(ex.y0, view.y, vy1);
    const int32_t y1 = std::clamp(ex.y1, view.y, vy1);
    // An exclusion that lies outside the view collapses to nothing when clamped: 200 to 240
    // against a view ending at 176 becomes 176 to 176. The whole view is then one part.
    if (x1 <= x0 || y1 <= y0) {
        parts[0] = view;
        return 1;
    }
    int32_t n = 0;
    // Above, left, right and below, without overlap. For a view of 176 by 208 at the origin and an
    // exclusion from (40, 50) to (100, 80) they are 176 by 50, 40 by 30, 76 by 30 and 176 by 128.
    const Rect bands[4] = {
        {view.x, view.y, view.w, y0 - view.y},
        {view.x, y0, x0 - view.x, y1 - y0},
        {x1, y0, vx1 - x1, y1 - y0},
        {view.x, y1, view.w, vy1 - y1},
    };
    for (const Rect& band : bands) {
        if (band.w > 0 && band.h > 0)
            parts[n++] = band;
    }
    return n;
}

// Draws the ring at one place, once for each part that the clip touches, so a copy stays within
// its own period or row and out of the exclusion. The ring must exist, which DrawToFrame tests
// beforehand.
void BackBuf::DrawRingPiece(CGraphics* graphics, int32_t x, int32_t y, const Rect& clip,
                            const Rect* parts, int32_t partCount)
{
    CImage* ring = State().ringImage.get();
    for (int32_t i = 0; i < partCount; ++i) {
        Rect r = parts[i];
        if (!Intersect(r.x, r.y, r.w, r.h, clip.x, clip.y, clip.w, clip.h))
            continue;
        graphics->SetClip(r.x, r.y, r.w, r.h);
        graphics->DrawImage(ring, x, y, kFlipNone);
    }
}

void BackBuf::DrawToFrame(CGraphics* graphics)
{
    BackBufState& state = State();
    CImage* ring = state.ringImage.get();
    if (ring == nullptr || graphics == nullptr)
        return;
    LevelState& level = Level();
    // The still picture was copied from the frame's corner, so it goes back to (0, 0) over the
    // whole target, without the borders, the view or the exclusion.
    if (state.mode != 0) {
        const Surface* target = graphics->GetTarget();
        graphics->SetClip(0, 0, target->width, target->height);
        graphics->DrawImage(ring, 0, 0, kFlipNone);
        return;
    }
    if (level.RowParallax()) {
        DrawRowsToFrame(graphics);
        return;
    }
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    if (level.cameraMode == kCameraCentred) {
        // Half the difference goes on either side. A ring of 192 in a view of 176 starts at -8, so
        // both edges are cut alike.
        offsetX = (level.viewWidth - level.ringWidth) / 2;
        offsetY = (level.viewHeight - level.ringHeight) / 2;
    } else {
        // With a period of 192, a camera at 200 gives -8: the ring begins 8 pixels left of the
        // view, and the copy one period further on fills the rest.
        offsetX = -FloorMod(level.cameraX, level.periodWidth);
        offsetY = -FloorMod(level.cameraY, level.periodHeight);
    }
    Rect parts[4];
    const int32_t partCount = VisibleParts(parts);
    const Rect view = View();
    const int32_t x = view.x + offsetX;
    const int32_t y = view.y + offsetY;
    const int32_t pw = level.periodWidth;
    const int32_t ph = level.periodHeight;
    // Top-left, top-right, bottom-left, bottom-right: each copy is one period, side by side.
    DrawRingPiece(graphics, x, y, {x, y, pw, ph}, parts, partCount);
    DrawRingPiece(graphics, x + pw, y, {x + pw, y, pw, ph}, parts, partCount);
    DrawRingPiece(graphics, x, y + ph, {x, y + ph, pw, ph}, parts, partCount);
    DrawRingPiece(graphics, x + pw, y + ph, {x + pw, y + ph, pw, ph}, parts, partCount);
    CountBlits(4, int64_t{level.viewWidth} * level.viewHeight);
}

// Each row is cut from the ring as its own band, because its horizontal shift differs from its
// neighbours'. Vertical wrapping is settled per row, so two copies side by side are enough.
void BackBuf::DrawRowsToFrame(CGraphics* graphics)
{
    LevelState& level = Level();
    const std::span<const uint8_t> table = ByteTable();
    Rect parts[4];
    const int32_t partCount = VisibleParts(parts);
    const Rect view = View();
    const int32_t th = level.tileHeight;
    const int32_t pw = level.periodWidth;
    const int32_t firstRow = FloorDiv(level.cameraY, th);
    for (int32_t r = firstRow; r < firstRow + level.ringRows; ++r) {
        Rect band{view.x, view.y + r * th - level.cameraY, view.w, th};
        if (!Intersect(band.x, band.y, band.w, band.h, view.x, view.y, view.w, view.h))
            continue;
        // Places the whole ring so that this row's ring row falls on the band. With 12 ring rows,
        // 16-pixel tiles and a camera at 200, row 14 shows at 24; it is ring row 2, so the ring
        // goes 32 higher, at -8 from the view's top.
        const int32_t ringY = view.y + r * th - level.cameraY - FloorMod(r, level.ringRows) * th;
        const int32_t ringX = view.x - FloorMod(ParallaxScrollX(level, r, table), pw);
        DrawRingPiece(graphics, ringX, ringY, band, parts, partCount);
        DrawRingPiece(graphics, ringX + pw, ringY, band, parts, partCount);
    }
    CountBlits(level.ringRows * 2, int64_t{level.viewWidth} * level.viewHeight);
    // A negative offset means no list, and a negative first byte switches the list off. The
    // overlay comes last so that it lies over the rows.
    const int32_t list = level.overlayOffsets[0];
    if (list >= 0 && static_cast<size_t>(list) < table.size() &&
        static_cast<int8_t>(table[static_cast<size_t>(list)]) >= 0)
        DrawOverlay(graphics, 0);
}

// Shows map rows at the height of other rows, straight in the frame and without touching the ring.
// The pair (20, 3) draws the cells of map row 20 where row 3 would be. The source row's own
// parallax applies, not that of the row it covers.
void BackBuf::DrawOverlay(CGraphics* graphics, int32_t pass)
{
    LevelState& level = Level();
    if (pass < 0 || pass > 1 || level.mapWidth <= 0 || level.tileWidth <= 0 ||
        level.tileHeight <= 0)
        return;
    const int32_t offset = level.overlayOffsets[pass];
    const std::span<const uint8_t> table = ByteTable();
    if (offset < 0)
        return;
    const int32_t tw = level.tileWidth;
    const int32_t th = level.tileHeight;
    const int32_t firstRow = FloorDiv(level.cameraY, th);
    // Pairs (source row, screen row) until a source row of 0 or less, or the table's end.
    for (size_t i = static_cast<size_t>(offset); i + 1 < table.size(); i += 2) {
        // The bytes are signed, so a list can name rows up to 127, and a source byte of 0x80 or
        // more ends it.
        const int32_t source = static_cast<int8_t>(table[i]);
        const int32_t screen = static_cast<int8_t>(table[i + 1]);
        if (source <= 0)
            break;
        // An unusable pair is passed over without ending the list.
        if (screen < firstRow || screen >= firstRow + level.ringRows || source >= level.mapHeight)
            continue;
        const int32_t key = ParallaxFactor(level, source, table);
        const int32_t scroll = ParallaxScrollX(level, source, table);
        const int32_t startColumn = FloorDiv(scroll, tw);
        // Overlay rows repeat sideways: the column starts inside the map and returns to 0 at its
        // width.
        int32_t column = FloorMod(startColumn, level.mapWidth);
        const int32_t y = screen * th - level.cameraY;
        // x is relative to the view and may begin left of it: a scroll of 40 with 16-pixel tiles
        // starts with column 2 at -8.
        for (int32_t x = startColumn * tw - scroll; x < level.viewWidth; x += tw) {
            const int64_t cell = scene_.level.GetCellIndex(column, source, key);
            if (cell >= 0 && cell < level.base.Size()) {
                const LevelCell c = DecodeCell(level.base.At(cell), level.base.cellsAreBytes);
                if (c.tile != 0)
                    DrawOverlayTile(graphics, x, y, c.tile, c.flip);
            }
            if (++column == level.mapWidth)
                column = 0;
        }
    }
}

// Takes a position relative to the view and draws the tile once for each visible part it touches,
// so it respects the exclusion, which DrawTile does not. It counts as one blit however many pieces
// there are.
void BackBuf::DrawOverlayTile(CGraphics* graphics, int32_t x, int32_t y, int32_t tile,
                              int32_t flip)
{
    LevelState& level = Level();
    int32_t sourceX = 0;
    int32_t sourceY = 0;
    CImage* set = TileSource(tile, 0, sourceX, sourceY);
    if (set == nullptr)
        return;
    const Rect view = View();
    const Rect cell{view.x + x, view.y + y, level.tileWidth, level.tileHeight};
    Rect parts[4];
    const int32_t partCount = VisibleParts(parts);
    for (int32_t i = 0; i < partCount; ++i) {
        Rect r = parts[i];
        if (Intersect(r.x, r.y, r.w, r.h, cell.x, cell.y, cell.w, cell.h))
            BlitTile(graphics, set, cell.x, cell.y, sourceX, sourceY, flip, r.x, r.y, r.w, r.h);
    }
    CountBlits(1, int64_t{level.tileWidth} * level.tileHeight);
}

// Draws base-layer cells from the map directly into the frame, for an area the ring copy does not
// serve. Right and bottom are exclusive, and an empty region or a frozen picture draws nothing.
void BackBuf::DrawRegion(CGraphics* graphics, int32_t left, int32_t right, int32_t top,
                         int32_t bottom)
{
    LevelState& level = Level();
    const int32_t tw = level.tileWidth;
    const int32_t th = level.tileHeight;
    if (graphics == nullptr || tw <= 0 || th <= 0 || State().mode != 0)
        return;
    const Rect view = View();
    // The region in frame pixels.
    const int64_t rx0 = int64_t{left} + level.borders.left;
    const int64_t rx1 = int64_t{right} + level.borders.left;
    const int64_t ry0 = int64_t{top} + level.borders.top;
    const int64_t ry1 = int64_t{bottom} + level.borders.top;
    if (rx1 <= rx0 || ry1 <= ry0)
        return;
    // Starts at the tile under the frame's left edge, not the view's: a camera at 40 with a border
    // of 8 and 16-pixel tiles gives column 2. The two extra columns and rows below widen the range
    // to match.
    const int32_t c0 = std::max(0, FloorDiv(level.cameraX - level.borders.left, tw));
    const int32_t r0 = std::max(0, FloorDiv(level.cameraY - level.borders.top, th));
    const int32_t c1 = static_cast<int32_t>(
        std::min<int64_t>(int64_t{c0} + level.ringColumns + 2, level.mapWidth));
    const int32_t r1 = static_cast<int32_t>(
        std::min<int64_t>(int64_t{r0} + level.ringRows + 2, level.mapHeight));
    for (int32_t r = r0; r < r1; ++r) {
        const int64_t y = int64_t{r} * th - level.cameraY + view.y;
        // The test is per tile: one that lies partly in the region is not cut to it, since
        // DrawTile clips to the view alone.
        if (y + th <= ry0 || y >= ry1)
            continue;
        for (int32_t c = c0; c < c1; ++c) {
            const int64_t x = int64_t{c} * tw - level.cameraX + view.x;
            if (x + tw <= rx0 || x >= rx1)
                continue;
            DrawCell(c, r, static_cast<int32_t>(x), static_cast<int32_t>(y), -1, graphics);
        }
    }
}
