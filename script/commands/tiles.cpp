// Tile and grid-coordinate commands: conversions between grid units and pixels, grid modes, tile
// attributes, base-layer and under-layer cells, and the level's row and column remapping.

#include <cstdint>

#include "core/engine_settings.h"
#include "core/int_math.h"
#include "scene/engine_services.h"
#include "scene/level.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/commands/tiles.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// Division toward zero; a cell size of 0 or below gives 0.
int64_t DivCell(int64_t v, int32_t cell)
{
    return cell > 0 ? v / cell : 0;
}

// The index stays 64 bits wide, so the -1 that CellAt gives for a place outside the map is
// rejected here.
bool InCells(const LevelState& level, int64_t cell)
{
    return cell >= 0 && cell < level.cellCount;
}

// The cell's attribute when the table holds it.
bool AttributeOfCell(const LevelState& level, int64_t cell, int32_t& out)
{
    // The attribute table can be shorter than the map, so both limits are tested. On false, out is
    // left untouched.
    if (!InCells(level, cell) || cell >= static_cast<int64_t>(level.attributes.size()))
        return false;
    out = level.attributes[static_cast<size_t>(cell)];
    return true;
}

int64_t CellAt(const CScriptObject& o, int64_t column, int64_t row)
{
    // A column or row beyond the map is outside it, not a cell of the neighbouring row that the
    // row-major index would reach.
    const LevelState& level = o.scene.map;
    // On a map 20 columns wide, column 20 of row 0 would otherwise give index 20, the first cell
    // of row 1. The test runs on the 64-bit values, before they are narrowed for GetCellIndex.
    if (column < 0 || row < 0 || column >= level.mapWidth || row >= level.mapHeight)
        return -1;
    return o.scene.level.GetCellIndex(static_cast<int32_t>(column), static_cast<int32_t>(row), -1);
}

// A screen grid's camera offset in cells, rounded to the nearest cell with halves upwards.
int64_t ScreenGridShift(int32_t camera, int32_t origin, int32_t cell)
{
    // Doubling first makes t count half cells; the odd half is then added back. With cells of 16,
    // a sum of 24 gives t = 3 and a shift of 2, while 20 gives t = 2 and a shift of 1.
    const int64_t t = DivCell((int64_t{camera} + origin) * 2, cell);
    return (t >> 1) + (t & 1);
}

// The screen-grid adjustment of get_tile_attr and set_tile_attr; false when the cell size is 0.
bool AdjustForScreenGrid(const CScriptObject& o, int64_t& column, int64_t& row)
{
    // In mode 0 the coordinates are map cells already and pass unchanged.
    if (o.gridMode == 0)
        return true;
    if (o.cellWidth <= 0 || o.cellHeight <= 0)
        return false;
    const LevelState& level = o.scene.map;
    column += ScreenGridShift(level.cameraX, o.gridOriginX, o.cellWidth);
    row += ScreenGridShift(level.cameraY, o.gridOriginY, o.cellHeight);
    return true;
}

// The operand is in whole pixels, while PixelToGrid expects 1/128 pixels. The product is formed in
// 64 bits and then brought to 32.
int32_t ReadPixelToGrid(CScriptObject& o, int32_t cell)
{
    const int32_t p = o.ReadOperand8();
    return PixelToGrid(Wrap(int64_t{p} * 128), cell);
}

}  // namespace

// A cell is 64 grid units and the result is in 1/128 pixels, hence the factor 2. With cells of 16,
// g = 64 gives 2048, which is 16 pixels.
int32_t GridToPixel128(int32_t g, int32_t cell)
{
    return Wrap(int64_t{g} * cell * 2);
}

// This reverses GridToPixel128, less what the division drops. With cells of 24, pixel 5 is 640,
// which gives 320 / 24 = 13 units; going back gives 624, or pixel 4 after the shift by 7.
int32_t PixelToGrid(int32_t v128, int32_t cell)
{
    return Wrap(DivCell(v128 >> 1, cell));
}

// This and the three conversions after it use the object's own cell size, so their results change
// when SetGridMode changes it.
int32_t GridToPixelX(const CScriptObject& o, int32_t g)
{
    return GridToPixel128(g, o.cellWidth);
}

int32_t GridToPixelY(const CScriptObject& o, int32_t g)
{
    return GridToPixel128(g, o.cellHeight);
}

int32_t PixelToGridX(const CScriptObject& o, int32_t v128)
{
    return PixelToGrid(v128, o.cellWidth);
}

int32_t PixelToGridY(const CScriptObject& o, int32_t v128)
{
    return PixelToGrid(v128, o.cellHeight);
}

// Without settings the default is 0.
int32_t DefaultTileAttribute(const CScriptObject& o)
{
    const EngineSettings* settings = o.scene.services.GetSettings();
    return settings ? static_cast<int32_t>(settings->GetDefaultTileAttribute()) : 0;
}

// Cell size and origin are derived from gridMode, so the mode must be stored before the call. They
// also depend on the tile and frame sizes of that moment and do not follow later changes by
// themselves.
void SetGridMode(CScriptObject& o)
{
    const int32_t tw = o.scene.map.tileWidth;
    const int32_t th = o.scene.map.tileHeight;
    const int64_t fw = o.scene.render.frameWidth;
    const int64_t fh = o.scene.render.frameHeight;
    int64_t cw = 0;
    int64_t ch = 0;
    int64_t ox = 0;
    int64_t oy = 0;
    switch (o.gridMode) {
    case 0:
        cw = tw;
        ch = th;
        break;
    case 1:
    case 2:
    case 3: {
        // Modes 1, 2 and 3 divide the frame into 8, 16 or 15 cells each way. Half of the pixels
        // left over become the origin, which centres the grid: 640 / 15 is 42, the cells cover
        // 630, and the origin is 5.
        const int64_t cells = o.gridMode == 1 ? 8 : o.gridMode == 2 ? 16 : 15;
        cw = o.gridMode == 3 ? fw / 15 : fw >> (o.gridMode == 1 ? 3 : 4);
        ch = o.gridMode == 3 ? fh / 15 : fh >> (o.gridMode == 1 ? 3 : 4);
        ox = (fw - cells * cw) >> 1;
        oy = (fh - cells * ch) >> 1;
        break;
    }
    case 4:
    case 5:
    case 6:
        cw = tw;
        ch = th;
        // Modes 4 to 6 centre one tile across the frame and differ in height: on the top edge, in
        // the middle or on the bottom edge. With a frame height of 240 and tiles of 16, oy is -8,
        // 112 or 232.
        ox = (fw - tw) >> 1;
        oy = o.gridMode == 4 ? (-int64_t{th}) >> 1
             : o.gridMode == 5 ? (fh - th) >> 1
                               : fh - (th >> 1);
        break;
    default:
        // An unknown mode returns before the assignments, so the previous cell size and origin
        // stay in force.
        return;
    }
    o.cellWidth = Wrap(cw);
    o.cellHeight = Wrap(ch);
    o.gridOriginX = Wrap(ox);
    o.gridOriginY = Wrap(oy);
}

// Mode 0 uses the object's stored column and row. The other modes work the cell out from its
// screen position, adding camera and origin to reach map pixels; -1 means there is no such cell.
int64_t CellUnderObject(const CScriptObject& o)
{
    if (o.gridMode == 0)
        return CellAt(o, o.column, o.row);
    const LevelState& level = o.scene.map;
    if (level.tileWidth <= 0 || level.tileHeight <= 0)
        return -1;
    const int64_t column = (int64_t{level.cameraX} + o.x + o.gridOriginX) / level.tileWidth;
    const int64_t row = (int64_t{level.cameraY} + o.y + o.gridOriginY) / level.tileHeight;
    return CellAt(o, column, row);
}

// The position is in map pixels. A cell size of 0 or below is caught before the divisions, and a
// place with no attribute gets the default instead.
int32_t AttributeAtPixel(const CScriptObject& o, int64_t px, int64_t py)
{
    int32_t attribute = 0;
    if (o.cellWidth > 0 && o.cellHeight > 0 &&
        AttributeOfCell(o.scene.map, CellAt(o, px / o.cellWidth, py / o.cellHeight), attribute))
        return attribute;
    return DefaultTileAttribute(o);
}

ScriptStep CmdSetGridMode(CScriptObject& o)
{
    o.gridMode = o.ReadOperand8();
    // Returning to mode 0 does not restore the margin that was there before.
    if (o.gridMode != 0)
        o.activityMargin = -1;
    SetGridMode(o);
    // The script's copies are taken after SetGridMode, so that they hold the new cell size.
    o.script.sliceCellWidth = o.cellWidth;
    o.script.sliceCellHeight = o.cellHeight;
    return ScriptStep::kNext;
}

ScriptStep CmdPixelToGridY(CScriptObject& o)
{
    // The variable number is read in its own statement. If both reads were arguments of setVar,
    // their order would not be fixed.
    const int32_t var = o.ReadRawU8();
    setVar(o, var, ReadPixelToGrid(o, o.cellHeight));
    return ScriptStep::kNext;
}

ScriptStep CmdPixelToGridX(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    setVar(o, var, ReadPixelToGrid(o, o.cellWidth));
    return ScriptStep::kNext;
}

ScriptStep CmdGridToPixelX(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    // The shift turns 1/128 pixels into whole ones and rounds down: with cells of 16, g = 1 gives
    // 0 and g = -1 gives -1.
    setVar(o, var, GridToPixelX(o, o.ReadOperand8()) >> 7);
    return ScriptStep::kNext;
}

ScriptStep CmdGridToPixelY(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    setVar(o, var, GridToPixelY(o, o.ReadOperand8()) >> 7);
    return ScriptStep::kNext;
}

ScriptStep CmdGridXOf(CScriptObject& o)
{
    // x128 is already in 1/128 pixels, so it is not scaled by 128 as a pixel operand is.
    setVar(o, o.ReadRawU8(), PixelToGridX(o, o.x128));
    return ScriptStep::kNext;
}

ScriptStep CmdGridYOf(CScriptObject& o)
{
    setVar(o, o.ReadRawU8(), PixelToGridY(o, o.y128));
    return ScriptStep::kNext;
}

ScriptStep CmdTileAttrAt(CScriptObject& o)
{
    const int32_t dx = GridToPixelX(o, o.ReadOperand8()) >> 7;
    const int32_t dy = GridToPixelY(o, o.ReadOperand8()) >> 7;
    const int32_t s = o.ReadOperand8();
    const int32_t anchor = o.ReadOperand8();
    // A sprite of -1 keeps the current one. Anchor 5 measures from the object's position and needs
    // no sprite box, so the sprite is not changed for it.
    if (s != -1 && anchor != 5)
        SetSprite(o, s, -1, -1);
    const int64_t left = o.spriteBox[0];
    const int64_t right = o.spriteBox[1];
    const int64_t top = o.spriteBox[2];
    const int64_t bottom = o.spriteBox[3];
    const int64_t midX = (left + right) >> 1;
    int64_t px = o.x;
    int64_t py = o.y;
    // Anchors 0 to 4 take points of the sprite box: centre, bottom left, bottom right, top middle
    // and bottom middle. With left 10 and right 26, the middle is 18. An unknown anchor uses the
    // object's position without the offsets.
    switch (anchor) {
    case 0:
        px = midX + dx;
        py = ((top + bottom) >> 1) + dy;
        break;
    case 1:
        px = left + dx;
        py = bottom + dy;
        break;
    case 2:
        px = right + dx;
        py = bottom + dy;
        break;
    case 3:
        px = midX + dx;
        py = top + dy;
        break;
    case 4:
        px = midX + dx;
        py = bottom + dy;
        break;
    case 5:
        px += dx;
        py += dy;
        break;
    default:
        break;
    }
    // In a screen grid the position is relative to the camera, so camera and origin are added to
    // reach the map pixels that AttributeAtPixel expects.
    if (o.gridMode != 0) {
        px += int64_t{o.scene.map.cameraX} + o.gridOriginX;
        py += int64_t{o.scene.map.cameraY} + o.gridOriginY;
    }
    o.accumulator = AttributeAtPixel(o, px, py);
    return ScriptStep::kNext;
}

// For a cell without an attribute, the accumulator and the variable keep their values. The
// variable number is read before that test, so the operands are consumed either way.
ScriptStep CmdGetTileAttr(CScriptObject& o)
{
    int64_t column = o.ReadOperand8();
    int64_t row = o.ReadOperand8();
    const int32_t var = o.ReadRawU8();
    int32_t attribute = 0;
    if (AdjustForScreenGrid(o, column, row) &&
        AttributeOfCell(o.scene.map, CellAt(o, column, row), attribute)) {
        o.accumulator = attribute;
        setVar(o, var, attribute);
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSetTileAttr(CScriptObject& o)
{
    int64_t column = o.ReadOperand8();
    int64_t row = o.ReadOperand8();
    const int32_t a = o.ReadOperand8();
    LevelState& level = o.scene.map;
    int32_t old = 0;
    if (!AdjustForScreenGrid(o, column, row))
        return ScriptStep::kNext;
    // The old value is not used; the lookup serves as the bounds test for the write. The new value
    // is cut to 8 signed bits, so 200 becomes -56.
    if (const int64_t cell = CellAt(o, column, row); AttributeOfCell(level, cell, old))
        level.attributes[static_cast<size_t>(cell)] = static_cast<int8_t>(a);
    return ScriptStep::kNext;
}

// The search begins after the cell held in the two position variables and leaves the match there,
// so repeating the command finds the next one. Order 0 goes along rows, any other value down
// columns.
ScriptStep CmdFindTileAttr(CScriptObject& o)
{
    const int32_t vc = o.ReadRawU8();
    const int32_t vr = o.ReadRawU8();
    const int32_t va = o.ReadRawU8();
    const int32_t lo = o.ReadOperand8();
    const int32_t hi = o.ReadOperand8();
    const int32_t order = o.ReadOperand8();
    const LevelState& level = o.scene.map;
    int64_t col = getVar(o, vc);
    int64_t row = getVar(o, vr);
    // The coordinate that moves first may stay at -1, because the loop advances before it looks.
    // Starting with both variables at -1 therefore makes cell (0, 0) the first one tested.
    if (order == 0) {
        if (row < 0)
            row = 0;
        if (col < 0)
            col = -1;
    } else {
        if (col < 0)
            col = 0;
        if (row < 0)
            row = -1;
    }
    o.accumulator = 0;
    // Each turn advances one cell of the map, so the scan ends within its cell count.
    for (;;) {
        if (order == 0) {
            if (++col >= level.mapWidth) {
                col = 0;
                if (++row >= level.mapHeight)
                    break;
            }
        } else {
            if (++row >= level.mapHeight) {
                row = 0;
                if (++col >= level.mapWidth)
                    break;
            }
        }
        int32_t a = 0;
        if (!AttributeOfCell(level, CellAt(o, col, row), a))
            break;
        // Both limits are inclusive.
        if (a < lo || a > hi)
            continue;
        o.accumulator = 1;
        setVar(o, va, a);
        break;
    }
    // The position is written back even without a match. After a full scan by rows, the column is
    // 0 and the row equals the map height; the attribute variable is left alone.
    setVar(o, vc, Wrap(col));
    setVar(o, vr, Wrap(row));
    return ScriptStep::kNext;
}

ScriptStep CmdGetTile(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    const LevelState& level = o.scene.map;
    const int64_t cell = CellUnderObject(o);
    if (InCells(level, cell) && cell < level.base.Size()) {
        o.accumulator = level.base.SignedAt(cell);
        setVar(o, var, o.accumulator);
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSetTile(CScriptObject& o)
{
    const int32_t value = o.ReadOperand8();
    LevelState& level = o.scene.map;
    const int64_t cell = CellUnderObject(o);
    if (InCells(level, cell) && cell < level.base.Size()) {
        level.base.Set(cell, value);
        // The base layer has changed, so the background is marked for redrawing.
        o.scene.background.forceRedraw = true;
        o.accumulator = Wrap(cell);
    }
    return ScriptStep::kNext;
}

// Column and row are taken as map cells; no screen-grid shift is applied, unlike in get_tile_attr.
ScriptStep CmdGetBotlayTile(CScriptObject& o)
{
    const int32_t column = o.ReadOperand8();
    const int32_t row = o.ReadOperand8();
    const LevelLayer& botlay = o.scene.map.botlay;
    const int64_t cell = CellAt(o, column, row);
    o.accumulator = botlay.SignedAt(cell);
    return ScriptStep::kNext;
}

ScriptStep CmdSetBotlayTile(CScriptObject& o)
{
    const int32_t column = o.ReadOperand8();
    const int32_t row = o.ReadOperand8();
    const int32_t value = o.ReadOperand8();
    LevelLayer& botlay = o.scene.map.botlay;
    const int64_t cell = CellAt(o, column, row);
    if (cell < 0 || cell >= botlay.Size())
        return ScriptStep::kNext;
    // The low 8 bits are stored: 300 becomes 44 and -1 becomes 255.
    botlay.Set(cell, value & 255);
    o.scene.background.forceRedraw = true;
    return ScriptStep::kNext;
}

// remap_rows, remap_rows_offset and remap_columns: remapping mode 0, 1 or 2.
ScriptStep CmdRemap(CScriptObject& o, int32_t mode)
{
    const int32_t n = o.ReadOperand8();
    const int32_t t = o.ReadOperand24();
    // The table holds n entries: a row per entry, a shift and a row in mode 1, a column in mode 2.
    const int64_t entry = mode == 1 ? 2 : 1;
    // The sum is formed in 64 bits, so a large count can't overflow past the test. In mode 1, ten
    // entries at offset 1000 end at 1020, and the bytecode must be at least that long.
    const int64_t end = int64_t{t} + int64_t{n} * entry;
    if (n < 0 || t < 0 || end > o.script.bytecode.GetLength())
        return ScriptStep::kNext;
    // The level receives the table's offset in the bytecode, not its entries. A table that does
    // not fit is ignored, and the remapping set earlier remains.
    o.scene.level.SetRemap(mode, n, t);
    return ScriptStep::kNext;
}
