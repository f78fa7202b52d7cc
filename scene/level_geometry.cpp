/*
 * Computes view, ring, camera and cell lookups purely from the level record and the byte table
 * passed in. Sizes flow one way: borders give the view, the view and tile size give the ring and
 * the centre limits, and the half view turns a centre into a camera corner. A change near the
 * start of that chain therefore needs the later steps run again, as ComputeViewLimits does. Per
 * frame, SetCameraTarget sets where to go and StepCamera moves there. Intermediate values are
 * mostly 64-bit and saturated when stored.
 */
#include "scene/level_geometry.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The factor 2 / 128 is 1/64 of a tile: a value of 96 with 16-pixel tiles gives 24 pixels, one and
// a half tiles. Fractions are cut toward zero.
int32_t PendingBorder(int32_t value, int32_t tileSide, bool inTiles)
{
    if (!inTiles)
        return value;
    return Saturate(static_cast<int64_t>(value) * tileSide * 2 / 128);
}

// The centre keeps half a view away from the map's edges; 64 is half of the 128 units in a pixel.
// A 240-pixel view on a 1600-pixel map allows 15360 to 189440, that is pixels 120 to 1480. Needs
// the view and the map pixel size to be current.
void ComputeCameraLimits(LevelState& level)
{
    const int64_t halfX = static_cast<int64_t>(level.viewWidth) * 64;
    const int64_t halfY = static_cast<int64_t>(level.viewHeight) * 64;
    level.minCentreX = Saturate(halfX);
    level.maxCentreX = Saturate(static_cast<int64_t>(level.mapPixelWidth) * 128 - halfX);
    level.minCentreY = Saturate(halfY);
    level.maxCentreY = Saturate(static_cast<int64_t>(level.mapPixelHeight) * 128 - halfY);
}

// The halves are whole pixels. For a view of 241 the half is 120, or 15360 units, while the lowest
// centre is 15424; the 64 units left over vanish in PlaceCamera's shift, so the camera still
// reaches 0.
void ComputeHalfView(LevelState& level)
{
    level.halfViewX = level.viewWidth / 2;
    level.halfViewY = level.viewHeight / 2;
    level.halfViewX128 = level.halfViewX * 128;
    level.halfViewY128 = level.halfViewY * 128;
}

void SetViewSize(LevelState& level, int32_t targetWidth, int32_t targetHeight)
{
    const ViewBorders& b = level.borders;
    level.viewWidth = Saturate(std::max<int64_t>(
        0, static_cast<int64_t>(targetWidth) - b.left - b.right));
    level.viewHeight = Saturate(std::max<int64_t>(
        0, static_cast<int64_t>(targetHeight) - b.top - b.bottom));
}

// Adding a whole tile makes the later division round up: a view of 250 with 16-pixel tiles becomes
// 266, and 266 / 16 is 16 tiles, the last one partly visible. A view of 240 stays as it is and
// gives 15.
int32_t RingSide(int32_t view, int32_t tile)
{
    return (tile > 0 && view % tile != 0) ? view + tile : view;
}

// Glides one coordinate of the centre toward its target.
int32_t Glide(int32_t centre, int32_t target, int32_t divisor)
{
    // The division drops the remainder, so the glide slows as it nears the target and stops once
    // the distance is smaller than the divisor. With divisor 8, a distance of 1280 moves 160 units
    // and a distance of 7 moves none.
    const int64_t distance = static_cast<int64_t>(target) - centre;
    return Saturate(centre + (divisor > 0 ? distance / divisor : distance));
}

bool InTable(std::span<const uint8_t> table, int64_t index, int64_t count)
{
    return index >= 0 && index + count <= static_cast<int64_t>(table.size());
}

}  // namespace

void ApplyViewBorders(LevelState& level, int32_t targetWidth, int32_t targetHeight)
{
    // Pending borders are converted once, with the tile size of this moment; a later change of
    // tile size does not rescale them.
    if (level.bordersPending) {
        const ViewBorders& p = level.pendingBorders;
        const bool tiles = level.pendingInTiles;
        level.borders.top = PendingBorder(p.top, level.tileHeight, tiles);
        level.borders.bottom = PendingBorder(p.bottom, level.tileHeight, tiles);
        level.borders.left = PendingBorder(p.left, level.tileWidth, tiles);
        level.borders.right = PendingBorder(p.right, level.tileWidth, tiles);
        level.bordersPending = false;
    }
    SetViewSize(level, targetWidth, targetHeight);
    // These limits use the map pixel size of the last ComputeLevelMetrics, so after loading a map
    // that function has to run next.
    ComputeCameraLimits(level);
    ComputeHalfView(level);
}

bool ComputeLevelMetrics(LevelState& level, bool hasMap)
{
    const int32_t tw = level.tileWidth;
    const int32_t th = level.tileHeight;
    if (hasMap && (tw <= 0 || th <= 0))
        return false;
    level.mapPixelWidth = Saturate(static_cast<int64_t>(level.mapWidth) * tw);
    level.mapPixelHeight = Saturate(static_cast<int64_t>(level.mapHeight) * th);
    level.ringWidth = RingSide(level.viewWidth, tw);
    level.ringHeight = RingSide(level.viewHeight, th);
    ComputeCameraLimits(level);
    level.tilesPerViewX = tw > 0 ? level.ringWidth / tw : 16;
    level.tilesPerViewY = th > 0 ? level.ringHeight / th : 16;
    // One tile more than the view holds leaves room for the partly scrolled tile at the edge: 15
    // tiles per view give 16 columns and, at 16 pixels each, a period of 256.
    level.ringColumns = level.tilesPerViewX + 1;
    level.ringRows = level.tilesPerViewY + 1;
    level.periodWidth = Saturate(static_cast<int64_t>(level.ringColumns) * std::max(tw, 0));
    level.periodHeight = Saturate(static_cast<int64_t>(level.ringRows) * std::max(th, 0));
    return true;
}

bool ComputeViewLimits(LevelState& level, int32_t targetWidth, int32_t targetHeight, bool hasMap)
{
    SetViewSize(level, targetWidth, targetHeight);
    if (!ComputeLevelMetrics(level, hasMap))
        return false;
    // The half view must be renewed before PlaceCamera, which subtracts it from the centre.
    ComputeHalfView(level);
    PlaceCamera(level);
    level.cameraX = std::max(level.cameraX, 0);
    level.cameraY = std::max(level.cameraY, 0);
    return true;
}

void ClampCameraTarget(LevelState& level)
{
    if (level.targetX < level.minCentreX)
        level.targetX = level.minCentreX;
    else if (level.targetX > level.maxCentreX)
        level.targetX = level.maxCentreX;
    if (level.targetY < level.minCentreY)
        level.targetY = level.minCentreY;
    else if (level.targetY > level.maxCentreY)
        level.targetY = level.maxCentreY;
}

void SetCameraTarget(LevelState& level, BackBufState& buffer, int32_t x, int32_t y)
{
    level.targetX = Saturate(static_cast<int64_t>(x) * 128);
    level.targetY = Saturate(static_cast<int64_t>(y) * 128);
    ClampCameraTarget(level);
    // In the other modes only the target moves here, and a pending snap stays pending until a call
    // in a jumping mode.
    if (level.cameraMode != kCameraJump && level.cameraMode != kCameraJumpParallax)
        return;
    const int64_t dx = static_cast<int64_t>(level.centreX) - level.targetX;
    const int64_t dy = static_cast<int64_t>(level.centreY) - level.targetY;
    // The distance is measured against the old centre, so this test has to come before the centre
    // is overwritten below.
    if (std::abs(dx) > static_cast<int64_t>(level.ringWidth) * 128 ||
        std::abs(dy) > static_cast<int64_t>(level.ringHeight) * 128)
        buffer.fullRedraw = true;
    level.centreX = level.targetX;
    level.centreY = level.targetY;
    if (level.snapCamera) {
        PlaceCamera(level);
        buffer.forceRedraw = true;
        buffer.fullRedraw = true;
        level.snapCamera = false;
    }
}

void StepCamera(LevelState& level, int32_t divisor)
{
    // Modes that do not glide keep their centre, yet the camera is placed again, which picks up a
    // changed half view.
    if (level.cameraMode == kCameraSmooth || level.cameraMode == kCameraSmoothParallax) {
        level.centreX = Glide(level.centreX, level.targetX, divisor);
        level.centreY = Glide(level.centreY, level.targetY, divisor);
    }
    PlaceCamera(level);
}

void PlaceCamera(LevelState& level)
{
    // The shift by 7 converts units to pixels and rounds down, also below zero: (19200 - 15360) >>
    // 7 is 30, and -1 >> 7 is -1.
    level.cameraX = Saturate((static_cast<int64_t>(level.centreX) - level.halfViewX128) >> 7);
    level.cameraY = Saturate((static_cast<int64_t>(level.centreY) - level.halfViewY128) >> 7);
}

int64_t GetRemappedCellIndex(const LevelState& level, int32_t column, int32_t row, int32_t key,
                             std::span<const uint8_t> table)
{
    int64_t c = column;
    int64_t r = row;
    const CellRemap& remap = level.remap;
    if (remap.count > 0) {
        switch (remap.mode) {
        // With base 10, row 3 reads entry 13; if that holds 7, column 5 at a stride of 100 becomes
        // index 705.
        case 0:
            if (const int64_t i = static_cast<int64_t>(remap.base) + r; InTable(table, i, 1))
                r = table[static_cast<size_t>(i)];
            break;
        case 1:
            // Each row has two bytes, a signed shift and a source row, and both must be in the
            // table before either is applied. With stride 100 and column 98, a shift of -4 gives
            // 102, which wraps to 2.
            if (const int64_t i = static_cast<int64_t>(remap.base) + 2 * r; InTable(table, i, 2)) {
                c -= static_cast<int8_t>(table[static_cast<size_t>(i)]);
                r = table[static_cast<size_t>(i) + 1];
                if (c < 0)
                    c += level.strideWidth;
                else if (c >= level.strideWidth)
                    c -= level.strideWidth;
            }
            break;
        case 2: {
            int64_t offset = remap.base;
            // The first pair with the cell's key selects its own column table; a key without a
            // pair uses the common base.
            for (const auto& [pairKey, pairOffset] : remap.pairs) {
                if (pairKey == key) {
                    offset = pairOffset;
                    break;
                }
            }
            if (const int64_t i = offset + c; InTable(table, i, 1))
                c = table[static_cast<size_t>(i)];
            break;
        }
        default:
            break;
        }
    }
    return c + r * level.strideWidth;
}

int32_t ParallaxFactor(const LevelState& level, int32_t row, std::span<const uint8_t> table)
{
    const int64_t i = static_cast<int64_t>(level.parallaxOffset) + 2 * static_cast<int64_t>(row);
    if (level.parallaxOffset < 0 || !InTable(table, i, 2))
        return 1024;
    const size_t at = static_cast<size_t>(i);
    // The two bytes are joined low first and read as signed: 00 02 is 512, half the camera's
    // speed, and a negative factor moves the row against the camera.
    return static_cast<int16_t>(table[at] | (table[at + 1] << 8));
}

int32_t ParallaxScrollX(const LevelState& level, int32_t row, std::span<const uint8_t> table)
{
    // Rows scale around the scroll position that centres the view on the map, where factors have
    // no effect. For a 1600-pixel map and a 240-pixel view that is 680; at camera 780 a factor of
    // 512 gives 730, and 1024 gives 780 itself.
    const int64_t centre = level.mapPixelWidth / 2 - level.viewWidth / 2;
    const int64_t d = static_cast<int64_t>(level.cameraX) - centre;
    return Saturate(centre + ((d * ParallaxFactor(level, row, table)) >> 10));
}

int32_t TilesPerImageRow(CImage* image, int32_t tileWidth)
{
    if (image == nullptr || tileWidth <= 0 || !image->IsLoaded())
        return 0;
    // A partial tile at the right edge is dropped: an image 130 pixels wide holds 8 tiles of 16.
    return image->GetWidth() / tileWidth;
}
