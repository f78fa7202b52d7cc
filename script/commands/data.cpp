// Data, level and engine-state commands: values read and written in the bytecode, map copies,
// questions to the level and the view, and single engine values.

#include <algorithm>
#include <cstdint>

#include "core/int_math.h"
#include "scene/level.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

// The bytecode belongs to the script, so every object of that script reads and writes the same
// bytes.
CBuffer<u8>& Code(CScriptObject& o)
{
    return o.script.bytecode;
}

// Takes 64-bit offsets so that address + size * index cannot wrap before the test. A size of 0
// passes for an offset up to and including the length.
bool InCode(CScriptObject& o, int64_t a, int64_t size)
{
    return a >= 0 && a + size <= Code(o).GetLength();
}

// Little-endian, lower bytes unsigned; the caller has checked the range.
uint32_t ReadLe(CScriptObject& o, int64_t a, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= uint32_t{Code(o).At(static_cast<int32_t>(a + i))} << (8 * i);
    return v;
}

// Keeps only the low size bytes of v: 0x1234 with size 1 stores 0x34. The caller checks the range
// first.
void WriteLe(CScriptObject& o, int64_t a, int size, uint32_t v)
{
    for (int i = 0; i < size; ++i)
        Code(o).At(static_cast<int32_t>(a + i)) = static_cast<u8>(v >> (8 * i));
}

// a is written before b, so when both operands name the same variable vb is written last.
void SetTwoVars(CScriptObject& o, int32_t a, int32_t b, int64_t va, int64_t vb)
{
    setVar(o, a, Wrap(va));
    setVar(o, b, Wrap(vb));
}

// Distance from centre to target in whole tiles, rounded up and without direction. Both positions
// count 1/128 pixel.
int64_t TilesToGo(int64_t centre, int64_t target, int64_t tile)
{
    if (tile <= 0)
        return 0;
    const int64_t d = centre - target;
    // The shift rounds down, so the two directions differ below one pixel: d = 100 gives 0, d =
    // -100 gives 1. For d = 2560 m is 20 pixels, which is 2 tiles of 16.
    const int64_t m = d >= 128 ? d >> 7 : -(d >> 7);
    return (m + tile - 1) / tile;
}

// Null for an index outside the table, an empty slot or an object whose ownIndex is negative. The
// pointer is borrowed; the script's table keeps the object.
const CScriptObject* LiveObject(CScriptObject& o, int32_t i)
{
    if (i < 0 || static_cast<size_t>(i) >= o.script.objects.size())
        return nullptr;
    const CScriptObject* p = o.script.objects[static_cast<size_t>(i)].get();
    return p && p->ownIndex >= 0 ? p : nullptr;
}

// The attributes that stop a line of sight; cells outside the map stop it too.
bool Blocks(const LevelState& level, int64_t row, int64_t column)
{
    if (row < 0 || row >= level.mapHeight || column < 0 || column >= level.mapWidth)
        return true;
    const int64_t cell = row * level.mapWidth + column;
    // The attribute array may hold fewer cells than width times height, so its own size is tested
    // as well.
    if (cell >= static_cast<int64_t>(level.attributes.size()))
        return true;
    const int32_t a = level.attributes[static_cast<size_t>(cell)];
    return a == ';' || a == '<' || a >= 64;
}

// The row a sight line aims at: the object's own row when its first local is nonzero, otherwise
// the row above. An object without locals counts as the second case.
int32_t EyeRow(const CScriptObject& t)
{
    const bool level = t.locals.GetLength() > 0 && t.locals.At(0) != 0;
    return level ? t.row : t.row - 1;
}

// Walks from the cell above o toward a and returns a when its column is reached, b when the walk
// meets b's cell first, and -1 when a cell blocks, either object is not live, or a lies too steep.
int32_t LineOfSight(CScriptObject& o, int32_t a, int32_t b)
{
    const CScriptObject* pa = LiveObject(o, a);
    const CScriptObject* pb = LiveObject(o, b);
    if (!pa || !pb)
        return -1;
    const LevelState& level = o.scene.map;
    const int64_t aColumn = pa->column;
    const int64_t bColumn = pb->column;
    const int64_t bRow = EyeRow(*pb);
    int64_t row = int64_t{o.row} - 1;
    int64_t column = o.column;
    const int64_t dx = aColumn - column;
    const int64_t dy = EyeRow(*pa) - row;
    if (dx == 0 && dy == 0)
        return a;
    // Past this test dx is not 0, so the division below is defined, and the slope stays within
    // -128 to 128, so one row step per column is enough.
    if (std::llabs(dx) < std::llabs(dy))
        return -1;
    const int64_t step = dx < 0 ? -1 : 1;
    // Rows per column in 1/128: dx = 4 and dy = 2 give 64, so the row changes on every second
    // column.
    const int64_t slope = dy * 128 / std::llabs(dx);
    int64_t acc = 0;
    // The column moves one step toward a's column each turn.
    for (;;) {
        // Tested before Blocks, so a's own column never stops the line.
        if (column == aColumn)
            return a;
        if (Blocks(level, row, column))
            return -1;
        if (column == bColumn && row == bRow)
            return b;
        acc += slope;
        if (acc >= 128) {
            ++row;
            acc -= 128;
        } else if (acc <= -128) {
            --row;
            acc += 128;
        }
        // The row has moved but the column has not, so this tests the cell at the corner too;
        // without it a diagonal step could slip past a blocking cell.
        if (row < 0 || Blocks(level, row, column))
            return -1;
        if (column == bColumn && row == bRow)
            return b;
        column += step;
    }
}

// Copies the rows and columns of the rectangle whose cells lie in the map; the others are
// never visited.
void MapCopy(CScriptObject& o, int32_t x, int32_t y, int32_t w, int32_t h, int64_t base, int32_t bits,
             int32_t layer)
{
    // Cells are addressed by one running index, so a rectangle past the right edge goes on in the
    // next map row: width 10, x = 8, y = 0, w = 4 covers cells 8 to 11.
    LevelState& level = o.scene.map;
    if (layer != 0 && layer != 1)
        return;
    const int64_t mapWidth = level.mapWidth;
    int64_t cells = level.cellCount;
    // The smaller of the cell count and the layer's own storage bounds each index written below.
    cells = std::min<int64_t>(cells, layer == 0 ? static_cast<int64_t>(level.attributes.size()) : level.base.Size());
    if (mapWidth <= 0 || cells <= 0 || w <= 0 || h <= 0)
        return;
    const int64_t element = bits / 8;
    // The stride may exceed 4 bytes, but at most 4 are read. With bits from 0 to 7 both are 0, and
    // the value read is 0.
    const int readSize = static_cast<int>(std::clamp<int64_t>(element, 0, 4));
    // Rows whose start lies before the last cell and whose end after the first.
    const int64_t rFirst = std::max<int64_t>(0, FloorDiv(-int64_t{x} - w, mapWidth) + 1 - y);
    // With width 10, 100 cells, x = 0, y = -3, w = 5 and h = 20, rFirst is 3 and rEnd 13: the rows
    // that land on map rows 0 to 9.
    const int64_t rEnd = std::min<int64_t>(h, FloorDiv(cells - x - 1, mapWidth) + 1 - y);
    for (int64_t r = rFirst; r < rEnd; ++r) {
        const int64_t rowStart = (r + y) * mapWidth + x;
        // The first and last rows may lie partly outside the map: a rowStart of -2 begins at
        // column 2.
        const int64_t cFirst = std::max<int64_t>(0, -rowStart);
        const int64_t cEnd = std::min<int64_t>(w, cells - rowStart);
        for (int64_t c = cFirst; c < cEnd; ++c) {
            const int64_t source = base + (r * w + c) * element;
            // A source outside the bytecode leaves its cell as it was; the remaining cells are
            // still copied.
            if (!InCode(o, source, readSize))
                continue;
            const uint32_t v = ReadLe(o, source, readSize);
            const auto cell = static_cast<size_t>(rowStart + c);
            if (layer == 0)
                level.attributes[cell] = static_cast<int8_t>(v);
            else
                level.base.Set(static_cast<int64_t>(cell), static_cast<int32_t>(v));
        }
    }
    o.scene.background.forceRedraw = true;
}

// Turns a tile count into a limit for the view's centre in 1/128 pixel. Half the view is added for
// a minimum and subtracted for a maximum: n = 2, tile 16, half 120 and sign 1 give (32 + 120) *
// 128 = 19456.
int32_t ScrollLimit(int32_t n, int32_t tile, int32_t half, int32_t sign)
{
    return Wrap((int64_t{n} * tile + sign * int64_t{half}) * 128);
}

}  // namespace

// read_byte, read_word and read_long: size 1, 2 or 4.
ScriptStep CmdReadValue(CScriptObject& o, int32_t size)
{
    // All operands are read before the range test, so pc ends behind the command even when the
    // read is refused and the variable keeps its value.
    const int32_t var = o.ReadRawU8();
    const int32_t address = o.ReadOperand24();
    const int32_t index = o.ReadOperand8();
    const int64_t a = int64_t{address} + int64_t{size} * index;
    if (!InCode(o, a, size))
        return ScriptStep::kNext;
    const uint32_t v = ReadLe(o, a, size);
    // Bytes and words are sign-extended: 0xFF read as a byte becomes -1.
    setVar(o, var, size == 1 ? static_cast<int8_t>(v) : size == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v));
    return ScriptStep::kNext;
}

// write_byte, write_word and write_long.
ScriptStep CmdWriteValue(CScriptObject& o, int32_t size)
{
    const int32_t value = o.ReadOperand8();
    const int32_t address = o.ReadOperand24();
    const int32_t index = o.ReadOperand8();
    const int64_t a = int64_t{address} + int64_t{size} * index;
    // Writes into the live bytecode, so later reads of these bytes see the new value. Outside it
    // the command does nothing.
    if (InCode(o, a, size))
        WriteLe(o, a, size, static_cast<uint32_t>(value));
    return ScriptStep::kNext;
}

// Stores a bytecode offset given relative to the operand's last byte: an operand at 200 to 203
// holding 50 yields 253.
ScriptStep CmdLoadAddress(CScriptObject& o)
{
    const int32_t var = o.ReadRawU8();
    uint32_t d = 0;
    for (int i = 0; i < 4; ++i)
        d |= static_cast<uint32_t>(o.ReadRawU8()) << (8 * i);
    // pc is behind the operand: its last byte is at pc - 1.
    setVar(o, var, Wrap(int64_t{static_cast<int32_t>(d)} + o.pc - 1));
    return ScriptStep::kNext;
}

// fill_bytes, fill_words and fill_longs; only the elements inside the bytecode are visited.
ScriptStep CmdFill(CScriptObject& o, int32_t size)
{
    const int32_t address = o.ReadOperand24();
    const int32_t index = o.ReadOperand8();
    const int32_t count = o.ReadOperand8();
    const int32_t value = o.ReadOperand8();
    const int64_t base = int64_t{address} + int64_t{size} * index;
    // Skips the elements that start before offset 0: base -3 with size 2 gives first = 2, at
    // offset 1.
    const int64_t first = base < 0 ? (-base + size - 1) / size : 0;
    const int64_t room = Code(o).GetLength() - size - base;
    // Counts only elements that fit whole: length 100, size 4 and base 90 leave room 6, so end is
    // at most 2 (offsets 90 and 94). A negative count makes the loop empty.
    const int64_t end = room < 0 ? 0 : std::min<int64_t>(count, room / size + 1);
    for (int64_t k = first; k < end; ++k)
        WriteLe(o, base + k * size, size, static_cast<uint32_t>(value));
    return ScriptStep::kNext;
}

ScriptStep CmdMapCopy(CScriptObject& o)
{
    const int32_t x = o.ReadOperand8();
    const int32_t y = o.ReadOperand8();
    const int32_t w = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    const int32_t address = o.ReadOperand24();
    const int32_t offset = o.ReadOperand8();
    const int32_t bits = o.ReadOperand8();
    const int32_t layer = o.ReadOperand8();
    // offset is added in bytes; it is not scaled by the element size.
    MapCopy(o, x, y, w, h, int64_t{address} + offset, bits, layer);
    return ScriptStep::kNext;
}

// visible_rows (rows 1) and visible_columns (0).
ScriptStep CmdVisibleCells(CScriptObject& o, int32_t rows)
{
    const int32_t a = o.ReadRawU8();
    const int32_t b = o.ReadRawU8();
    const LevelState& level = o.scene.map;
    const int64_t tile = rows ? level.tileHeight : level.tileWidth;
    // The tile size may be 0 before a level is loaded, and it is the divisor below.
    if (tile <= 0) {
        SetTwoVars(o, a, b, 0, 0);
        return ScriptStep::kNext;
    }
    const int64_t camera = rows ? level.cameraY : level.cameraX;
    const int64_t view = o.gridMode != 0 ? (rows ? o.scene.render.frameHeight : o.scene.render.frameWidth)
                                         : (rows ? level.viewHeight : level.viewWidth);
    // One tile of margin on each side, not clamped to the map: camera 160, view 240 and tile 16
    // give 9 and 26.
    SetTwoVars(o, a, b, camera / tile - 1, (camera + view) / tile + 1);
    return ScriptStep::kNext;
}

ScriptStep CmdScrollDistance(CScriptObject& o)
{
    const int32_t a = o.ReadRawU8();
    const int32_t b = o.ReadRawU8();
    const LevelState& level = o.scene.map;
    SetTwoVars(o, a, b, TilesToGo(level.centreX, level.targetX, level.tileWidth),
               TilesToGo(level.centreY, level.targetY, level.tileHeight));
    return ScriptStep::kNext;
}

ScriptStep CmdGetMapSize(CScriptObject& o)
{
    const int32_t a = o.ReadRawU8();
    const int32_t b = o.ReadRawU8();
    SetTwoVars(o, a, b, o.scene.map.mapWidth, o.scene.map.mapHeight);
    return ScriptStep::kNext;
}

ScriptStep CmdGetScreenSize(CScriptObject& o)
{
    const int32_t a = o.ReadRawU8();
    const int32_t b = o.ReadRawU8();
    SetTwoVars(o, a, b, o.scene.render.frameWidth, o.scene.render.frameHeight);
    return ScriptStep::kNext;
}

ScriptStep CmdLineOfSight(CScriptObject& o)
{
    const int32_t a = o.ReadOperand8();
    const int32_t b = o.ReadOperand8();
    // The result is an object index or -1, so 0 is a hit on object 0 and not a failure.
    o.accumulator = LineOfSight(o, a, b);
    return ScriptStep::kNext;
}

// One operand per channel, each cut to its low byte. The colour stays set for later commands, such
// as CmdSetBorderColor.
ScriptStep CmdSetColor(CScriptObject& o)
{
    for (uint8_t& channel : o.scene.draw.color)
        channel = static_cast<uint8_t>(o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdSetFont(CScriptObject& o)
{
    // The number is narrowed to a signed byte before it is stored: 200 becomes -56.
    const auto n = static_cast<int8_t>(o.ReadOperand8());
    o.scene.text.fonts.defaultFont = n;
    o.scene.text.currentFont = n;
    return ScriptStep::kNext;
}

ScriptStep CmdSetCharSpacing(CScriptObject& o)
{
    o.scene.text.scriptLetterSpacing = static_cast<int8_t>(o.ReadOperand8());
    return ScriptStep::kNext;
}

ScriptStep CmdSetCameraMode(CScriptObject& o)
{
    o.scene.map.cameraMode = o.ReadRawS8();
    return ScriptStep::kNext;
}

ScriptStep CmdSetParallaxTable(CScriptObject& o)
{
    o.scene.map.parallaxOffset = o.ReadOperand24();
    return ScriptStep::kNext;
}

ScriptStep CmdSetOverlayList(CScriptObject& o)
{
    const int32_t which = o.ReadOperand8();
    // Any nonzero selector means the second entry, so the operand cannot index past it.
    o.scene.map.overlayOffsets[which == 0 ? 0 : 1] = o.ReadOperand24();
    return ScriptStep::kNext;
}

// The limit is computed from the tile size and half view of this moment; when those change later,
// nothing here recomputes it.
ScriptStep CmdSetScrollLimit(CScriptObject& o, int side)
{
    const int32_t n = o.ReadOperand8();
    LevelState& level = o.scene.map;
    switch (side) {
    case 0:
        level.minCentreX = ScrollLimit(n, level.tileWidth, level.halfViewX, 1);
        break;
    case 1:
        level.maxCentreX = ScrollLimit(n, level.tileWidth, level.halfViewX, -1);
        break;
    case 2:
        level.minCentreY = ScrollLimit(n, level.tileHeight, level.halfViewY, 1);
        break;
    default:
        level.maxCentreY = ScrollLimit(n, level.tileHeight, level.halfViewY, -1);
        break;
    }
    return ScriptStep::kNext;
}

// Only records the borders, counted in tiles; CmdPendingViewBorders fills the same fields in
// pixels, and the later of the two wins.
ScriptStep CmdSetViewBorders(CScriptObject& o)
{
    LevelState& level = o.scene.map;
    level.pendingBorders.left = o.ReadOperand8();
    level.pendingBorders.top = o.ReadOperand8();
    level.pendingBorders.right = o.ReadOperand8();
    level.pendingBorders.bottom = o.ReadOperand8();
    level.pendingInTiles = true;
    level.bordersPending = true;
    return ScriptStep::kNext;
}

// Copies the current draw colour, so the script sets that first; a later colour change does not
// reach the border.
ScriptStep CmdSetBorderColor(CScriptObject& o)
{
    std::copy(std::begin(o.scene.draw.color), std::end(o.scene.draw.color),
              std::begin(o.scene.render.letterboxColor));
    o.scene.render.letterboxPending = true;
    return ScriptStep::kNext;
}

ScriptStep CmdSetKeywordMask(CScriptObject& o)
{
    o.scene.module.activeKeywordMask = o.ReadOperand32();
    return ScriptStep::kNext;
}

// Reads no operand and always answers 0.
ScriptStep CmdModuleReady(CScriptObject& o)
{
    o.accumulator = 0;
    return ScriptStep::kNext;
}

// The byte has no effect but must be consumed, or pc would stand on it instead of the next
// command.
ScriptStep CmdSkipRawByte(CScriptObject& o)
{
    (void)o.ReadRawU8();
    return ScriptStep::kNext;
}

ScriptStep CmdSkipOperand8(CScriptObject& o)
{
    (void)o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdSetExclusionBypass(CScriptObject& o)
{
    // Only the low byte counts: 256 turns this off, -1 turns it on.
    o.scene.render.exclusionSuspended = (o.ReadOperand8() & 0xFF) != 0;
    return ScriptStep::kNext;
}

ScriptStep CmdImageSelect(CScriptObject& o)
{
    // Kept in the script and not in the object, so the selection holds for all its objects.
    o.script.imageSlot = o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdImageFreeAll(CScriptObject& o)
{
    o.scene.imageSlots.Reset(0);
    return ScriptStep::kNext;
}

ScriptStep CmdLastKey(CScriptObject& o)
{
    const int32_t v = o.ReadRawU8();
    // The value goes to both the accumulator and the variable, and is not cleared, so a repeated
    // call can return it again.
    o.accumulator = o.scene.input.lastNumberSlot;
    setVar(o, v, o.accumulator);
    return ScriptStep::kNext;
}

ScriptStep CmdSetGestureMode(CScriptObject& o)
{
    o.scene.input.dragMode = o.ReadOperand8();
    return ScriptStep::kNext;
}
