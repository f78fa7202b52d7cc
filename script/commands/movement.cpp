// Grid movement, ground and collision: moves in grid units and pixels with cell tracking, moves
// that stop at solid tiles, settling onto ground and slopes, placements, box searches over the
// other objects, the row scan for target objects and the line-of-sight walk to an object.

#include "script/commands/movement.h"

#include <cstdint>
#include <cstdlib>

#include "core/engine_settings.h"
#include "core/int_math.h"
#include "scene/engine_services.h"
#include "scene/level.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/commands/tiles.h"
#include "script/level_view.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// The offset inside the cell moves by d; whole cells go into the column or row. The floor
// division ends at once whatever the move, and gives what stepping cell by cell would.
void Carry(int32_t& offset, int32_t& cell, int64_t d, int32_t size)
{
    // The sum is 64-bit, so a large d cannot overflow before the split. With size 16, offset 3 and
    // d -5 the sum is -2: FloorDiv gives -1 cell and the offset becomes 14. A size of zero or less
    // skips the division and leaves the cell alone.
    int64_t off = int64_t{offset} + d;
    if (size > 0) {
        const int64_t cells = FloorDiv(off, size);
        off -= cells * size;
        cell = Wrap(int64_t{cell} + cells);
    }
    offset = Wrap(off);
}

// The attribute of a cell index; cells the table does not hold read 0.
int32_t AttributeOf(const LevelState& level, int64_t cell)
{
    if (cell < 0 || cell >= static_cast<int64_t>(level.attributes.size()))
        return 0;
    return level.attributes[static_cast<size_t>(cell)];
}

// Turns a slot number into an object pointer. A number outside the slot table, such as the -1 that
// stands for no object in `other`, gives null, and so does an empty slot, so callers test the
// pointer only.
CScriptObject* ObjectInSlot(ScriptState& script, int64_t n)
{
    if (n < 0 || n >= static_cast<int64_t>(script.objects.size()))
        return nullptr;
    return script.objects[static_cast<size_t>(n)].get();
}

// Edges in pixels, held in 64 bits so that offsets can be added to 32-bit positions without
// overflow.
struct Box {
    int64_t left, right, top, bottom;
};

// The order in spriteBox is left, right, top, bottom; both x edges come first.
Box BoxOf(const CScriptObject& o)
{
    return {o.spriteBox[0], o.spriteBox[1], o.spriteBox[2], o.spriteBox[3]};
}

// Edges are inclusive: boxes that share just one edge coordinate, such as right 10 and left 10,
// overlap.
bool Overlaps(const Box& a, const Box& b)
{
    return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

// A candidate must be a live object other than the searcher: the slot is filled, ownIndex is not
// -1 and the script has not ended.
bool Qualifies(const CScriptObject& searcher, const CScriptObject* candidate, const Box& rect)
{
    return candidate && candidate->ownIndex != -1 && candidate != &searcher && candidate->ended == 0 &&
           Overlaps(BoxOf(*candidate), rect);
}

// collide_next and collide_rect: the search resumes after the slot it found last, so that
// repeated searches in a frame visit every overlapping object in turn.
void RoundRobinSearch(CScriptObject& o, const Box& rect)
{
    o.accumulator = 0;
    o.other = -1;
    const int32_t count = o.script.objectSlotCount;
    for (int32_t i = 0; i < count; ++i) {
        // The cursor advances before the test and wraps to 0, so the slot found last is tried
        // last. With 4 slots and the cursor at 2, the order is 3, 0, 1, 2. The loop bound lets one
        // call try each slot once at most.
        o.scanCursor = o.scanCursor >= count - 1 ? 0 : o.scanCursor + 1;
        if (Qualifies(o, ObjectInSlot(o.script, o.scanCursor), rect)) {
            o.accumulator = 1;
            o.other = o.scanCursor;
            return;
        }
    }
}

// Converts a grid distance to whole pixels. GridToPixelX works in 1/128 pixel, and the shift
// rounds down, so a small negative distance becomes -1 and not 0.
int32_t GridPixelsX(const CScriptObject& o, int32_t g)
{
    return GridToPixelX(o, g) >> 7;
}

int32_t GridPixelsY(const CScriptObject& o, int32_t g)
{
    return GridToPixelY(o, g) >> 7;
}

// Guards the code that divides by the cell size; an object may have no usable cell size yet.
bool CellSizeValid(const CScriptObject& o)
{
    return o.cellWidth > 0 && o.cellHeight > 0;
}

// Attributes are ordered: everything from the object's default tile attribute upwards blocks,
// lower values can be passed.
bool IsSolid(const CScriptObject& o, int32_t attribute)
{
    return attribute >= DefaultTileAttribute(o);
}

// The attribute of a walk cell; cells outside the map are solid.
bool WalkCellSolid(const CScriptObject& o, int64_t column, int64_t row)
{
    const LevelState& level = o.scene.map;
    if (column < 0 || row < 0 || column >= level.mapWidth || row >= level.mapHeight)
        return true;
    // The range check above comes first, so the casts to 32 bits cannot change the column or row.
    const int64_t cell = o.scene.level.GetCellIndex(static_cast<int32_t>(column), static_cast<int32_t>(row), -1);
    if (cell < 0 || cell >= level.cellCount || cell >= static_cast<int64_t>(level.attributes.size()))
        return true;
    return IsSolid(o, level.attributes[static_cast<size_t>(cell)]);
}

// The walk of trace_to_object along its long axis: `along` steps towards the target's line
// `goal`, `across` follows the slope in 1/128 of a cell. Each turn leaves the map one cell
// sooner, so the walk ends.
bool WalkInSight(const CScriptObject& o, bool steep, int64_t& along, int64_t& across, int64_t goal, int64_t step,
                 int64_t slope, int64_t frac, int32_t m)
{
    for (;;) {
        // The goal is tested before the step budget and before the tile, so the cell on the
        // target's own line never blocks the view.
        if (along == goal)
            return true;
        // m is the number of cells the walk may still enter; -1 means no limit. At 0 the walk
        // fails unless it has already reached the goal.
        if (m != -1) {
            if (m <= 0)
                return false;
            --m;
        }
        // The caller walks along the longer axis, so slope stays within -128 to 128, and frac
        // starts inside -127 to 127. One sideways cell per step is therefore enough to bring frac
        // back into range.
        frac += slope;
        if (frac >= 128) {
            ++across;
            frac -= 128;
        } else if (frac <= -128) {
            --across;
            frac += 128;
        }
        // A steep walk runs along rows, so the two coordinates swap places. On failure along and
        // across still hold the blocking cell, which the caller stores.
        if (steep ? WalkCellSolid(o, across, along) : WalkCellSolid(o, along, across))
            return false;
        along += step;
    }
}

}  // namespace

// Refreshes the two tile attributes that GroundTest and GroundSnap rely on, so it has to run after
// the column, row and offsets are up to date. Objects on the screen grid, or without a map, keep
// their previous attributes.
void UpdateGroundAttributes(CScriptObject& o)
{
    if (o.gridMode != 0 || !GetLevelView(o.scene).hasMap)
        return;
    const LevelState& level = o.scene.map;
    int64_t cell = o.scene.level.GetCellIndex(o.column, o.row, -1);
    if (cell < 0 || cell >= level.cellCount)
        cell = 0;
    o.cellAttribute = AttributeOf(level, cell);
    o.groundAttribute = o.cellAttribute;
    // Only on the last pixel row of a cell does the ground come from the cell below. With a cell
    // height of 16, offset 15 looks one row down, while offset 14 still uses the object's own cell
    // for both attributes.
    if (int64_t{o.cellOffsetY} >= int64_t{o.cellHeight} - 1) {
        int64_t below = cell + level.strideWidth;
        if (below < 0 || below >= level.cellCount)
            below = 0;
        o.groundAttribute = AttributeOf(level, below);
    }
}

// Follows a pixel move that was already applied to x and y: the sprite box and the cell position
// shift by the same amount, then the attributes are read for the new cell. The caller passes the
// change in whole pixels, not the new position.
void TrackCell(CScriptObject& o, int64_t ddx, int64_t ddy)
{
    o.spriteBox[0] = Wrap(o.spriteBox[0] + ddx);
    o.spriteBox[1] = Wrap(o.spriteBox[1] + ddx);
    o.spriteBox[2] = Wrap(o.spriteBox[2] + ddy);
    o.spriteBox[3] = Wrap(o.spriteBox[3] + ddy);
    Carry(o.cellOffsetX, o.column, ddx, o.cellWidth);
    Carry(o.cellOffsetY, o.row, ddy, o.cellHeight);
    UpdateGroundAttributes(o);
}

// Adds the move to the 1/128 pixel position and derives the whole pixels from it, so small moves
// add up. From x128 = 100, a step of 20 leaves x at 0, and a second one reaches 140 and x = 1.
// GroundSnap calls this with 0, 0 to bring x, y, box and cell into line after changing y128.
void GridMove(CScriptObject& o, int32_t dx, int32_t dy)
{
    if (dx != 0)
        o.x128 = Wrap(int64_t{o.x128} + GridToPixelX(o, dx));
    if (dy != 0)
        o.y128 = Wrap(int64_t{o.y128} + GridToPixelY(o, dy));
    const int32_t x = o.x128 >> 7;
    const int32_t y = o.y128 >> 7;
    const int64_t ddx = int64_t{x} - o.x;
    const int64_t ddy = int64_t{y} - o.y;
    o.x = x;
    o.y = y;
    TrackCell(o, ddx, ddy);
}

// Moves the fine and the whole position by the same pixels, so the fraction held in x128 and y128
// survives.
void PixelMove(CScriptObject& o, int32_t dx, int32_t dy)
{
    o.x128 = Wrap(int64_t{o.x128} + int64_t{dx} * 128);
    o.y128 = Wrap(int64_t{o.y128} + int64_t{dy} * 128);
    o.x = Wrap(int64_t{o.x} + dx);
    o.y = Wrap(int64_t{o.y} + dy);
    TrackCell(o, dx, dy);
}

// Returns 1 when the object stands on ground. A v of 1 or more asks for exactly that ground
// attribute; 0 accepts solid ground and slopes; a negative v accepts solid ground only.
int32_t GroundTest(const CScriptObject& o, int32_t v)
{
    const int32_t g = o.groundAttribute;
    const int32_t a = o.cellAttribute;
    if (v >= 1)
        return g == v ? 1 : 0;
    // Attributes 1 to 4 are slopes, whose surface lies inside the cell. Empty ground therefore
    // settles the answer only when the object's own cell is not a slope.
    if (g == 0 && (a == 0 || a >= 5))
        return 0;
    if (IsSolid(o, g))
        return 1;
    if (g > 5 || v < 0)
        return 0;
    const int64_t height = o.cellHeight;
    const int64_t yo = o.cellOffsetY;
    // Slopes fall or rise one pixel for every two across, hence half the x offset. The quarter
    // height q is a tolerance: the object already counts as standing when it is that far above the
    // surface.
    int64_t h = o.cellOffsetX >> 1;
    const int64_t q = height >> 2;
    switch (a) {
    // Slope 1 is slope 2 set half a cell lower. In a 16 pixel cell at x offset 8 the surface is at
    // 4 + 8 = 12, and with q = 4 any y offset from 8 on counts as standing.
    case 1:
        h += height >> 1;
        [[fallthrough]];
    case 2:
        return h - q <= yo ? 1 : 0;
    case 3:
        return height - h - q <= yo ? 1 : 0;
    case 4:
        return (height >> 1) - h - q <= yo ? 1 : 0;
    default:
        return 1;
    }
}

// Moves the object vertically onto the surface: along the slope line when it is in or directly
// above a slope, otherwise to the bottom pixel row of the nearest cell. A nonzero s keeps an
// object that is only above a slope from being pulled down into it.
void GroundSnap(CScriptObject& o, int32_t s)
{
    if (!CellSizeValid(o))
        return;
    const int32_t g = o.groundAttribute;
    const int32_t a = o.cellAttribute;
    const int64_t height = o.cellHeight;
    const int64_t xo = o.cellOffsetX;
    const int64_t yo = o.cellOffsetY;
    const bool groundSolid = IsSolid(o, g);
    if ((a >= 1 && a <= 4 && !groundSolid) || (g >= 1 && g <= 4)) {
        // t is the wanted y offset inside the current cell. A t equal to the height lies one pixel
        // past the cell, so the GridMove below carries the object into the next row.
        int64_t t = 0;
        switch (a) {
        case 1:
            // At the foot of a slope, on the last pixel row, the object leaves the cell downwards
            // if the tile below continues the ground; otherwise it follows the slope line.
            t = (g == 4 || groundSolid) && yo == height - 1 ? height : (xo >> 1) + (height >> 1);
            break;
        case 2:
            t = xo >> 1;
            break;
        case 3:
            t = (g == 2 || groundSolid) && yo == height - 1 ? height : height - (xo >> 1) - 1;
            break;
        case 4:
            t = (height >> 1) - (xo >> 1);
            break;
        default:
            // Here the object's own cell is no slope but the ground is. One pixel down takes it
            // into the slope cell, where the next call finds the slope line.
            t = g == 5 || s != 0 ? yo : yo + 1;
            break;
        }
        // In slope cell 2 with x offset 6 and y offset 5, t is 3, so the object rises two pixels.
        // Only y128 is written here; GridMove derives the rest.
        o.y128 = Wrap(int64_t{o.y128} + (t - yo) * 128);
        GridMove(o, 0, 0);
        // Forgets the flat snap, so that returning to the same height later is not taken for an
        // object already settled.
        o.lastSnappedY = -1;
        return;
    }
    if (o.y == o.lastSnappedY)
        return;
    // Picks the nearest bottom row. With height 16, y = 20 gives r = 0 and the target row 15, so d
    // = 5 moves up; y = 28 gives r = 1 and row 31, so d = -3 moves down.
    const int64_t r = (int64_t{o.y} - (height >> 1)) / height;
    const int64_t d = o.y - (r * height + height - 1);
    o.y128 = Wrap(int64_t{o.y128} - d * 128);
    GridMove(o, 0, 0);
    o.lastSnappedY = o.y;
}

// Places the object at a pixel offset from an anchor point of the view. The low two bits of anchor
// choose left, centre or right, the next two top, middle or bottom; anchor 5 with offsets 0, 0 is
// the centre. Level objects are measured against the level view and camera, others against the
// frame.
void PlaceOnView(CScriptObject& o, int32_t dx, int32_t dy, int32_t anchor)
{
    const SceneContext& scene = o.scene;
    int64_t x = dx;
    int64_t y = dy;
    const bool screenGrid = o.gridMode != 0;
    const int64_t w = screenGrid ? scene.render.frameWidth : scene.map.viewWidth;
    const int64_t h = screenGrid ? scene.render.frameHeight : scene.map.viewHeight;
    switch (anchor & 3) {
    case 1:
        x += w >> 1;
        break;
    case 2:
    case 3:
        x += w;
        break;
    default:
        break;
    }
    switch (anchor & 12) {
    case 4:
        y += h >> 1;
        break;
    case 8:
    case 12:
        y += h;
        break;
    default:
        break;
    }
    if (!screenGrid) {
        x += scene.map.cameraX;
        y += scene.map.cameraY;
    }
    // Converts to the object's own coordinates, whose zero point is the grid origin. The fine
    // position is rebuilt from whole pixels below, so any earlier fraction is dropped.
    x += int64_t{scene.render.fullRect.x} - o.gridOriginX;
    y += int64_t{scene.render.fullRect.y} - o.gridOriginY;
    o.x = Wrap(x);
    o.y = Wrap(y);
    o.x128 = Wrap(int64_t{o.x} * 128);
    o.y128 = Wrap(int64_t{o.y} * 128);
    if (CellSizeValid(o)) {
        o.column = o.x / o.cellWidth;
        o.row = o.y / o.cellHeight;
        o.cellOffsetX = o.x % o.cellWidth;
        o.cellOffsetY = o.y % o.cellHeight;
    }
}

ScriptStep CmdGridMove(CScriptObject& o)
{
    const int32_t dx = o.ReadOperand8();
    const int32_t dy = o.ReadOperand8();
    GridMove(o, dx, dy);
    return ScriptStep::kNext;
}

// Takes 16-bit pixel distances, where CmdGridMove takes 8-bit grid distances; neither tests for
// solid tiles.
ScriptStep CmdPixelMove(CScriptObject& o)
{
    const int32_t dx = o.ReadOperand16();
    const int32_t dy = o.ReadOperand16();
    PixelMove(o, dx, dy);
    return ScriptStep::kNext;
}

ScriptStep CmdPlaceOnView(CScriptObject& o)
{
    const int32_t dx = o.ReadOperand8();
    const int32_t dy = o.ReadOperand8();
    const int32_t anchor = o.ReadOperand8();
    PlaceOnView(o, dx, dy, anchor & 255);
    return ScriptStep::kNext;
}

// Centres the object in a cell: column 2 with width 16 gives x = 32 + 8 plus the left edge of the
// full rectangle. Column, row and offsets are set directly, without dividing, so a cell size of
// zero does no harm here.
ScriptStep CmdPlaceAtCell(CScriptObject& o)
{
    const int32_t col = o.ReadOperand16();
    const int32_t row = o.ReadOperand16();
    const int64_t w = o.cellWidth;
    const int64_t h = o.cellHeight;
    const FrameRect& bounds = o.scene.render.fullRect;
    o.sprite = -1;
    o.column = col;
    o.row = row;
    o.cellOffsetX = Wrap(w >> 1);
    o.cellOffsetY = Wrap(h >> 1);
    o.x = Wrap(col * w + (w >> 1) + bounds.x);
    o.y = Wrap(row * h + (h >> 1) + bounds.y);
    o.x128 = Wrap(int64_t{o.x} * 128);
    o.y128 = Wrap(int64_t{o.y} * 128);
    UpdateGroundAttributes(o);
    return ScriptStep::kNext;
}

ScriptStep CmdPlaceAtGrid(CScriptObject& o)
{
    const int32_t gx = o.ReadOperand16();
    const int32_t gy = o.ReadOperand16();
    // Both operands are read before this exit, so the script continues at the next command even
    // when nothing is placed.
    if (!CellSizeValid(o))
        return ScriptStep::kNext;
    o.sprite = -1;
    o.x128 = GridToPixelX(o, gx);
    o.y128 = GridToPixelY(o, gy);
    o.x = o.x128 >> 7;
    o.y = o.y128 >> 7;
    o.column = o.x / o.cellWidth;
    o.row = o.y / o.cellHeight;
    o.cellOffsetX = o.x - o.column * o.cellWidth;
    o.cellOffsetY = o.y - o.row * o.cellHeight;
    UpdateGroundAttributes(o);
    return ScriptStep::kNext;
}

// Vertical move that stops at solid tiles. It looks up the attributes where the leading edge, top
// or bottom, would arrive, and moves only if both probes are passable.
ScriptStep CmdMoveYBlocked(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    const int32_t dy = o.ReadOperand8();
    SetSprite(o, s, -1, -1);
    const int64_t d = GridPixelsY(o, dy);
    const Box box = BoxOf(o);
    // A zero move, or one whose leading edge would reach the map's border, ends here with the
    // accumulator untouched. With the top at 10, a move of -10 is refused and one of -9 goes on.
    if (d < 0 ? !(box.top > -d) : (d == 0 || !(box.bottom < o.scene.map.mapPixelHeight - d)))
        return ScriptStep::kNext;
    const int64_t probe = (d < 0 ? box.top : box.bottom) + d;
    // The probes sit three pixels in from the sides, so a wall the object merely brushes does not
    // stop it.
    const int32_t a1 = AttributeAtPixel(o, box.left + 3, probe);
    const int32_t a2 = AttributeAtPixel(o, box.right - 3, probe);
    if (!IsSolid(o, a1) && !IsSolid(o, a2)) {
        GridMove(o, 0, dy);
        o.accumulator = 0;
    } else {
        o.accumulator = a2 != 0 ? a1 : 0;
    }
    return ScriptStep::kNext;
}

// Horizontal counterpart with a single probe at half the box height. The accumulator receives the
// blocking attribute, or 0 after a move.
ScriptStep CmdMoveXBlocked(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    const int32_t dx = o.ReadOperand8();
    SetSprite(o, s, -1, -1);
    const int32_t d = GridToPixelX(o, dx);
    const Box box = BoxOf(o);
    // Repeats GridMove's rounding, so the probe matches the pixel the object would reach. With
    // x128 = 1290, d = 200 and the right edge 7 pixels from x, it is (1490 >> 7) + 7 = 18.
    const int64_t px = int64_t{Wrap(int64_t{o.x128} + d) >> 7} + (d < 0 ? box.left - o.x : box.right - o.x);
    const int64_t py = (box.top + box.bottom) >> 1;
    const int32_t a = AttributeAtPixel(o, px, py);
    if (IsSolid(o, a)) {
        o.accumulator = a;
    } else {
        GridMove(o, dx, 0);
        o.accumulator = 0;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdGroundSnap(CScriptObject& o)
{
    GroundSnap(o, 0);
    return ScriptStep::kNext;
}

ScriptStep CmdGroundSnapMode(CScriptObject& o)
{
    GroundSnap(o, o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdGroundTest(CScriptObject& o)
{
    o.accumulator = GroundTest(o, o.ReadOperand8());
    return ScriptStep::kNext;
}

// Sets the collision box relative to the object's position; TrackCell then carries it along with
// each move. Operands come as left, top, right, bottom, unlike the storage order, and a box with
// swapped edges leaves the old one in place.
ScriptStep CmdSetBox(CScriptObject& o)
{
    const int64_t l = GridPixelsX(o, o.ReadOperand8());
    const int64_t t = GridPixelsY(o, o.ReadOperand8());
    const int64_t r = GridPixelsX(o, o.ReadOperand8());
    const int64_t b = GridPixelsY(o, o.ReadOperand8());
    if (r >= l && b >= t) {
        o.spriteBox[0] = Wrap(o.x + l);
        o.spriteBox[1] = Wrap(o.x + r);
        o.spriteBox[2] = Wrap(o.y + t);
        o.spriteBox[3] = Wrap(o.y + b);
    }
    return ScriptStep::kNext;
}

ScriptStep CmdCollideNext(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    // -1 keeps the current sprite. Otherwise the sprite is changed first, so that the search uses
    // the box in effect afterwards.
    if (s != -1)
        SetSprite(o, s, -1, -1);
    RoundRobinSearch(o, BoxOf(o));
    return ScriptStep::kNext;
}

// Searches a rectangle around the object instead of its sprite box. The operand order is left,
// right, top, bottom, which differs from CmdSetBox. It shares scanCursor with CmdCollideNext, so
// mixing the two continues one common round.
ScriptStep CmdCollideRect(CScriptObject& o)
{
    const int64_t l = GridPixelsX(o, o.ReadOperand8());
    const int64_t r = GridPixelsX(o, o.ReadOperand8());
    const int64_t t = GridPixelsY(o, o.ReadOperand8());
    const int64_t b = GridPixelsY(o, o.ReadOperand8());
    RoundRobinSearch(o, Box{o.x + l, o.x + r, o.y + t, o.y + b});
    return ScriptStep::kNext;
}

// Tests the parent's slot alone and leaves the round-robin cursor as it was. Unlike the general
// search it also refuses a parent whose ownIndex is -2.
ScriptStep CmdCollideParent(CScriptObject& o)
{
    const int32_t s = o.ReadOperand8();
    if (s != -1)
        SetSprite(o, s, -1, -1);
    o.accumulator = 0;
    o.other = -1;
    const CScriptObject* parent = ObjectInSlot(o.script, o.parent);
    if (parent && parent->ownIndex != -1 && parent->ownIndex != -2 && parent->ended == 0 &&
        Overlaps(BoxOf(*parent), BoxOf(o))) {
        o.accumulator = 1;
        o.other = o.parent;
    }
    return ScriptStep::kNext;
}

// Looks along a pixel row for the nearest object whose first local is 7, to the right when dir is
// positive and otherwise to the left, then checks the tiles in between. The accumulator gets the
// slot, or -1 when nothing is found or a tile blocks.
ScriptStep CmdScanRow(CScriptObject& o)
{
    const int32_t dx = o.ReadOperand8();
    const int32_t dy = o.ReadOperand8();
    const int64_t dir = o.ReadOperand8();
    const int32_t rangeGrid = o.ReadOperand8();
    o.accumulator = -1;
    if (!CellSizeValid(o))
        return ScriptStep::kNext;
    const int64_t px = int64_t{o.x} + GridPixelsX(o, dx);
    const int64_t py = int64_t{o.y} + GridPixelsY(o, dy);
    int64_t range = GridPixelsX(o, rangeGrid);
    if (range == 0)
        range = 1;
    // Starts far out on the searched side, so that the first edge in range replaces it and later
    // ones must be nearer.
    int64_t best = dir * 32768;

    ScriptState& script = o.script;
    const EngineSettings* settings = o.scene.services.GetSettings();
    // Without settings no slot is scanned and the result is -1.
    const int64_t slots = settings ? settings->GetMaxScriptObjects() : 0;
    for (int64_t n = 0; n < slots; ++n) {
        const CScriptObject* c = ObjectInSlot(script, n);
        if (!c || c->ownIndex == -1 || c->locals.GetLength() < 1 || c->locals.GetData()[0] != 7)
            continue;
        const Box box = BoxOf(*c);
        if (!(box.top <= py && py < box.bottom))
            continue;
        // A box that holds the start point wins at once. Setting best to px puts both ends in the
        // same column, so the tile walk below has nothing to test.
        if (box.left <= px && px <= box.right) {
            o.accumulator = static_cast<int32_t>(n);
            o.other = static_cast<int32_t>(n);
            best = px;
            break;
        }
        if (dir <= 0) {
            // Leftward, the right edge nearest to px wins and must be closer than range. With px
            // 100 and range 50, an edge at 60 counts and one at 50 does not.
            if (px >= box.right && best < box.right && box.right - px > -range) {
                best = box.right;
                o.accumulator = static_cast<int32_t>(n);
            }
        } else if (px <= box.left && best > box.left && box.left - px < range) {
            best = box.left;
            o.accumulator = static_cast<int32_t>(n);
        }
    }
    if (o.accumulator == -1) {
        o.other = -1;
        return ScriptStep::kNext;
    }

    const LevelState& level = o.scene.map;
    const int64_t column = px / o.cellWidth;
    const int64_t row = py / o.cellHeight;
    const int64_t bestColumn = best / o.cellWidth;
    if (bestColumn < 0 || bestColumn >= level.mapWidth) {
        o.accumulator = -1;
        return ScriptStep::kNext;
    }
    // The walk heads for the best column whatever dir says, and a cell outside the map blocks.
    const int64_t step = bestColumn < column ? -1 : 1;
    // The start column is tested, the target's column is not.
    for (int64_t k = column; k != bestColumn; k += step) {
        const int64_t index = k + row * level.mapWidth;
        const bool inside = k >= 0 && k < level.mapWidth && row >= 0 && row < level.mapHeight &&
                            index < static_cast<int64_t>(level.attributes.size());
        const int32_t a = inside ? level.attributes[static_cast<size_t>(index)] : 64;
        if (a == ';' || a == '<' || a >= 64) {
            o.accumulator = -1;
            break;
        }
    }
    o.other = o.accumulator;
    return ScriptStep::kNext;
}

// Checks whether tiles block the line from the object, shifted by a grid offset, to the object in
// slot n. The accumulator gets 1 and `other` the slot when it is in sight, else 0 and -1; m limits
// the walk, see WalkInSight.
ScriptStep CmdTraceToObject(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    const int32_t dx = o.ReadOperand8();
    const int32_t dy = o.ReadOperand8();
    const int32_t m = o.ReadOperand8();
    if (!CellSizeValid(o)) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    const CScriptObject* target = ObjectInSlot(o.script, n);
    if (!target || target->ownIndex == -1) {
        o.accumulator = 0;
        o.other = -1;
        return ScriptStep::kNext;
    }
    const int64_t w = o.cellWidth;
    const int64_t h = o.cellHeight;
    const int32_t ox = GridToPixelX(o, dx);
    const int32_t oy = GridToPixelY(o, dy);
    const int64_t vx = Wrap(int64_t{target->x128} - o.x128 + ox) >> 7;
    const int64_t vy = Wrap(int64_t{target->y128} - o.y128 + oy) >> 7;
    int64_t sx = int64_t{o.x} + (ox >> 7);
    int64_t sy = int64_t{o.y} + (oy >> 7);
    // Screen-grid objects have positions relative to the view, so the camera and grid origin are
    // added to find the level cell.
    if (o.gridMode != 0) {
        sx += int64_t{o.scene.map.cameraX} + o.gridOriginX;
        sy += int64_t{o.scene.map.cameraY} + o.gridOriginY;
    }
    int64_t cx = sx / w;
    int64_t cy = sy / h;
    o.accumulator = 1;
    o.other = n;
    bool inSight = true;
    // Closer than one cell on both axes counts as in sight without a walk.
    if (std::llabs(vx) >= w || std::llabs(vy) >= h) {
        if (std::llabs(vx) < std::llabs(vy)) {
            const int64_t step = vy < 0 ? -1 : 1;
            // Signed cells sideways per step in 1/128: vx = 40 and vy = -80 give 64, one column
            // every two rows. frac starts at the position inside the cell, so 4 pixels into a 16
            // pixel cell is 32.
            const int64_t slope = vx * 128 / std::llabs(vy);
            const int64_t frac = (sx - cx * w) * 128 / w;
            cy = o.row;
            inSight = WalkInSight(o, true, cy, cx, target->row, step, slope, frac, m);
        } else {
            const int64_t step = vx < 0 ? -1 : 1;
            const int64_t slope = vy * 128 / std::llabs(vx);
            const int64_t frac = (sy - cy * h) * 128 / h;
            cx += step;
            inSight = WalkInSight(o, false, cx, cy, target->column, step, slope, frac, m);
        }
    }
    // Stored on success too: the cell where the walk ended, or the start cell when there was no
    // walk.
    o.script.sightColumn = Wrap(cx);
    o.script.sightRow = Wrap(cy);
    if (!inSight) {
        o.accumulator = 0;
        o.other = -1;
    }
    return ScriptStep::kNext;
}

// Writes the x position of the object in `other` to a variable, in this object's grid units. If
// that object is gone the variable stays unchanged and the script's slice ends.
ScriptStep CmdOtherGridX(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    const CScriptObject* other = ObjectInSlot(o.script, o.other);
    if (!other || other->ownIndex == -1)
        return ScriptStep::kEndSlice;
    setVar(o, var, PixelToGridX(o, other->x128));
    return ScriptStep::kNext;
}

ScriptStep CmdOtherGridY(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    const CScriptObject* other = ObjectInSlot(o.script, o.other);
    if (!other || other->ownIndex == -1)
        return ScriptStep::kEndSlice;
    setVar(o, var, PixelToGridY(o, other->y128));
    return ScriptStep::kNext;
}
