// Font and text layout commands: font spacing and height, line and number sizes in grid units,
// wrapping and truncating lines to a width.

#include <cstdint>

#include "core/log.h"
#include "scene/scene_context.h"
#include "scene/text/font.h"
#include "scene/text/text_table.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/commands/tiles.h"
#include "script/script_object.h"

namespace {

// A pixel length in grid units: (p x 128 / 2) / cell; a cell size of 0 gives 0.
int32_t GridX(const CScriptObject& o, int32_t p)
{
    // One cell is 64 grid units, so 8 pixels in a 16-pixel cell give 8 * 128 / 2 / 16 = 32. The
    // unsigned multiplication lets huge lengths wrap instead of overflowing.
    return PixelToGridX(o, static_cast<int32_t>(static_cast<uint32_t>(p) * 128u));
}

// The vertical counterpart of GridX: 24 pixels against a cell height of 16 give 96, one and a half
// cells.
int32_t GridY(const CScriptObject& o, int32_t p)
{
    return PixelToGridY(o, static_cast<int32_t>(static_cast<uint32_t>(p) * 128u));
}

// A count of cells in pixels, as 32-bit script arithmetic.
int32_t CellsToPixels(int32_t cells, int32_t cell)
{
    return static_cast<int32_t>(static_cast<uint32_t>(cells) * static_cast<uint32_t>(cell));
}

}  // namespace

ScriptStep CmdGetTextSize(CScriptObject& o)
{
    const int32_t line = TextLine(o.ReadOperand8());
    // These raw bytes are variable numbers, and both are read before either variable is written.
    const int32_t w = o.ReadRawU8();
    const int32_t h = o.ReadRawU8();
    CTextTable& table = o.scene.textTable;
    setVar(o, w, GridX(o, table.LineWidth(line)));
    setVar(o, h, GridY(o, table.LineHeight(line)));
    return ScriptStep::kNext;
}

ScriptStep CmdGetTextWidth(CScriptObject& o)
{
    // Here the variable number comes before the text operand, the reverse of CmdGetTextSize, so
    // the two reads cannot be swapped.
    const int32_t w = o.ReadRawU8();
    const int32_t line = TextLine(o.ReadOperand8());
    setVar(o, w, GridX(o, o.scene.textTable.LineWidth(line)));
    return ScriptStep::kNext;
}

ScriptStep CmdGetNumberSize(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    const int32_t w = o.ReadRawU8();
    const int32_t h = o.ReadRawU8();
    // One value carries both sizes, width in the low 16 bits and height in the high 16: 0x000C0030
    // is 48 wide and 12 high. Held as unsigned, the shift below cannot drag a sign into the
    // height.
    const auto m = static_cast<uint32_t>(MeasureNumberWidth(o.scene.textTable, n, o.scene.text.currentFont));
    setVar(o, w, GridX(o, static_cast<int32_t>(m & 0xFFFF)));
    setVar(o, h, GridY(o, static_cast<int32_t>(m >> 16)));
    return ScriptStep::kNext;
}

ScriptStep CmdSetDefaultSpacing(CScriptObject& o)
{
    TextState& state = o.scene.text;
    // Kept before the overwrite because the fonts are told both the old and the new spacing.
    const int32_t old = state.letterSpacing;
    // Spacing is held in 8 signed bits, so an operand of 200 becomes -56.
    state.letterSpacing = static_cast<int8_t>(o.ReadOperand8());
    for (int32_t i = 0; i < state.fonts.count; ++i) {
        if (CFont* font = state.fonts.Get(i))
            font->OnDefaultSpacingChanged(old, state.letterSpacing);
    }
    // Comes after the fonts have been told, so that lines are measured again with the new spacing.
    o.scene.textTable.InvalidateAll();
    return ScriptStep::kNext;
}

// Colour and outline exist only for fonts of another platform.
ScriptStep CmdFontSetOutline(CScriptObject& o)
{
    // The four operands are read and dropped to bring the script to its next command.
    for (int i = 0; i < 4; ++i)
        (void)o.ReadOperand8();
    Log(kLogWarning, "font_set_outline works only with WIN32/systemfonts!");
    return ScriptStep::kNext;
}

ScriptStep CmdFontSetSpacing(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    const int32_t s = o.ReadOperand8();
    // An unknown font number is ignored here, while CmdSetFontHeight ends the program for one.
    if (CFont* font = o.scene.text.fonts.Get(n)) {
        font->SetSpacing(s);
        o.scene.textTable.InvalidateAll();
    }
    return ScriptStep::kNext;
}

ScriptStep CmdSetFontHeight(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    const int32_t h = o.ReadOperand8();
    CFont* font = o.scene.text.fonts.Valid(n);
    if (!font)
        return EndProgram(o, "invalid font number %d in set_font_height", n);
    font->SetHeight(h);
    o.scene.textTable.InvalidateAll();
    return ScriptStep::kNext;
}

// Widths in cells when grid is nonzero, else in pixels.
ScriptStep CmdTextWrap(CScriptObject& o, int32_t grid)
{
    const auto mode = static_cast<int8_t>(o.ReadOperand8());
    const int32_t src = TextLine(o.ReadOperand8());
    const int32_t dst = TextLine(o.ReadOperand8());
    const int32_t width = o.ReadOperand8();
    // The width is cut to 16 signed bits after any conversion: 3 cells of 16 pixels give 48, but
    // 40000 pixels would arrive as -25536.
    const auto pixels = static_cast<int16_t>(grid != 0 ? CellsToPixels(width, o.cellWidth) : width);
    // The script names the source line before the destination, while this call takes the
    // destination first.
    o.accumulator = o.scene.textTable.WrapLineWithConstants(mode, dst, src, pixels);
    return ScriptStep::kNext;
}

ScriptStep CmdTextTruncate(CScriptObject& o, int32_t grid)
{
    const int32_t line = TextLine(o.ReadOperand8());
    const int32_t width = o.ReadOperand8();
    // Unlike in CmdTextWrap, the width keeps its full 32 bits.
    const int32_t pixels = grid != 0 ? CellsToPixels(width, o.cellWidth) : width;
    o.accumulator = o.scene.textTable.TruncateLine(line, pixels) ? 1 : 0;
    return ScriptStep::kNext;
}

