// Text and font natives: lines, strings and numbers into the draw list; binding, creating,
// choosing and updating fonts; line measures and copies of the text table.

#include <memory>

#include "core/engine_settings.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "scene/text/font.h"
#include "scene/text/system_font.h"
#include "scene/text/text_table.h"
#include "vm/natives/draw_support.h"

using namespace drawnatives;

namespace {

// The value of a text command that draws no number.
constexpr int32_t kNoNumber = -32768;
// Script line numbers are the table's plus 2.
constexpr int32_t kLineBase = 2;

int32_t TableLine(int32_t line) { return Sub(line, kLineBase); }

// A string is recorded as its dynamic line, negated.
int32_t StringLine(CVMThread& t, int32_t string)
{
    return Sub(0, Field(t, string, kFieldStringLine));
}

// The common way into the draw list for this file's text and number commands. The line must
// already be in table terms, from TableLine or StringLine, and the world flag is read at this
// moment, so a later change does not reach the record.
void RecordText(CVMThread& t, int32_t opcode, int32_t x, int32_t y, int32_t hAlign, int32_t vAlign,
                int32_t line, int32_t value)
{
    if (SceneContext* scene = t.Machine().Scene())
        scene->drawList.RecordText(World(t), opcode, x, y, hAlign, vAlign, line, value);
}

// A line number outside the text file is drawn as the player reads it: below 2 a String's
// dynamic line, past the file nothing. Told once for each place.
void CheckTextLine(CVMThread& t, const char* native, int32_t line)
{
    SceneContext* scene = t.Scene();
    const int32_t lines = scene ? scene->textTable.GetLineCount() : 0;
    const int32_t tableLine = TableLine(line);
    // The scene test is repeated here because TellMistake below needs a scene. Without one, lines
    // is 0 and no line would count as inside.
    if (!scene || (tableLine >= 0 && tableLine < lines)) [[likely]]
        return;
    if (tableLine < 0)
        TellMistake(*scene, PackageMistake::kTextLineOutside,
                    "%s: line %d is not a line of the text file (its lines are 2 to %d): it draws dynamic "
                    "line %d, a String's text (empty when no String has it)",
                    native, line, lines + 1, Sub(0, tableLine));
    else
        TellMistake(*scene, PackageMistake::kTextLineOutside,
                    "%s: line %d is not a line of the text file (its lines are 2 to %d): nothing is drawn", native,
                    line, lines + 1);
}

bool DrawString(CVMThread& t)
{
    const auto [string, x, y, hAlign, vAlign] = PopArguments<5>(t);
    RecordText(t, drawop::kText, x, y, hAlign, vAlign, StringLine(t, string), kNoNumber);
    return false;
}

bool DrawTextLine(CVMThread& t)
{
    const auto [line, x, y, hAlign, vAlign] = PopArguments<5>(t);
    // The check only reports; the line is recorded either way, so drawing behaves the same whether
    // or not a mistake was told.
    CheckTextLine(t, "drawTextLine", line);
    RecordText(t, drawop::kText, x, y, hAlign, vAlign, TableLine(line), kNoNumber);
    return false;
}

// The number travels in the record beside the line, so the String's own text is not changed.
bool DrawStringNumber(CVMThread& t)
{
    const auto [string, number, x, y, hAlign, vAlign] = PopArguments<6>(t);
    RecordText(t, drawop::kTextNumber, x, y, hAlign, vAlign, StringLine(t, string), number);
    return false;
}

bool DrawTextLineNumber(CVMThread& t)
{
    const auto [line, number, x, y, hAlign, vAlign] = PopArguments<6>(t);
    CheckTextLine(t, "drawTextLineNumber", line);
    RecordText(t, drawop::kTextNumber, x, y, hAlign, vAlign, TableLine(line), number);
    return false;
}

// The number command has no text line. Its line argument carries the padding field instead, and 0
// asks for none.
bool DrawNumber(CVMThread& t)
{
    const auto [number, x, y, hAlign, vAlign] = PopArguments<5>(t);
    RecordText(t, drawop::kNumber, x, y, hAlign, vAlign, 0, number);
    return false;
}

bool DrawNumberPadded(CVMThread& t)
{
    const auto [number, width, padMode, x, y, hAlign, vAlign] = PopArguments<7>(t);
    // Packs both values into one field, the mode above the low 4 bits: mode 2 with width 5 gives
    // 37. They stay apart only while the width is 0 to 15. The multiplication is unsigned because
    // a large mode would overflow a signed one.
    const int32_t field = Add(static_cast<int32_t>(static_cast<uint32_t>(padMode) * 16u), width);
    RecordText(t, drawop::kNumber, x, y, hAlign, vAlign, field, number);
    return false;
}

// Opcode 21 with the object's system-font colours.
void RecordFontColors(CVMThread& t, SceneContext& scene, int32_t font, int32_t slot)
{
    const int32_t text = Field(t, font, kFieldFontTextColor);
    // The outline value takes bits 12 to 15 and its colour the bits below: outline 2 with colour
    // 0x0F0 gives 0x20F0. A colour above 0xFFF would run into the outline bits.
    const int32_t outline = ((Field(t, font, kFieldFontOutline) & 15) << 12) | Field(t, font, kFieldFontOutlineColor);
    scene.drawList.RecordFontParams(slot & 0xFFFF, text & 0xFFFF, outline & 0xFFFF);
}

// The two fields are set together so that they name the same slot. Both are 8-bit signed, so a
// slot number must not exceed 127.
void SetCurrentFont(SceneContext& scene, int32_t slot)
{
    scene.text.currentFont = static_cast<int8_t>(slot);
    scene.text.fonts.defaultFont = static_cast<int8_t>(slot);
}

// Applies the font object's fields to the font in its slot, then makes that slot current. The
// object is the source of the settings: values a script has stored in it take effect here, or
// through UpdateFont if the font is already current.
bool SetFont(CVMThread& t)
{
    const auto [font] = PopArguments<1>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    const int32_t slot = Field(t, font, kFieldFontSlot);
    const int32_t kind = Field(t, font, kFieldFontKind);
    const int32_t spacing = Field(t, font, kFieldFontSpacing);
    const int32_t lineHeight = Field(t, font, kFieldFontLineHeight);
    // An unbound object or an emptied slot has no font to change or choose.
    CFont* f = FontSlot(t, slot);
    if (!f)
        return false;
    // The colours are a draw-list record, so they keep their place among the text commands, unlike
    // the spacing and height set below.
    if (kind == kSystemFontKind)
        RecordFontColors(t, *scene, font, slot);
    // At once: text of this font recorded earlier in the frame changes too.
    f->SetSpacing(spacing);
    f->SetHeight(lineHeight);
    // A system font is chosen again even when its slot is already current; another font only when
    // the slot differs.
    if (slot != scene->text.currentFont || kind == kSystemFontKind)
        SetCurrentFont(*scene, slot);
    return false;
}

// Fields 18, 20 and 21 from the slot found, or -1, 0 and 0.
void StoreBinding(CVMThread& t, SceneContext& scene, int32_t font, int32_t slot)
{
    int32_t spacing = 0;
    int32_t lineHeight = 0;
    // A negative slot is never looked up, and a slot that turns out to hold no font ends the same
    // way, as -1.
    CFont* f = slot >= 0 ? scene.text.fonts.Get(slot) : nullptr;
    if (f) {
        spacing = CFont::GetSpacing(f, scene.text.letterSpacing);
        lineHeight = f->Height();
    } else {
        slot = -1;
    }
    SetField(t, font, kFieldFontSlot, slot);
    SetField(t, font, kFieldFontSpacing, spacing);
    SetField(t, font, kFieldFontLineHeight, lineHeight);
}

// Binds a font object to a slot, or lets its system font go when bind is 0. Binding a system font
// object places a new CSystemFont in a free slot; kind 0 looks for the slot belonging to the
// object's sprite number. Either way StoreBinding writes the outcome back to the object.
bool BindFont(CVMThread& t)
{
    const auto [font, bind] = PopArguments<2>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    const int32_t kind = Field(t, font, kFieldFontKind);
    if (bind == 0) {
        // Only a system font goes, and only at the start of the next frame: text recorded in
        // this frame still draws with it. The object keeps its slot number.
        const int32_t slot = Field(t, font, kFieldFontSlot);
        if (kind != kSystemFontKind || slot == -1)
            return false;
        // Only a mark is set, and the font stays in its slot for now. A slot that is already empty
        // needs nothing.
        if (CFont* f = FontSlot(t, slot))
            f->SetReleased(true);
        return false;
    }
    int32_t slot = -1;
    if (kind != 0) {
        slot = t.FindFontSlot(-1);
        // With no free slot the font is not made, and the negative slot goes on to StoreBinding,
        // which writes -1, 0 and 0.
        if (slot >= 0)
            scene->text.fonts.Set(slot, std::make_unique<CSystemFont>(*scene, 0));
    } else {
        slot = t.FindFontSlot(Field(t, font, kFieldFontSprite));
    }
    StoreBinding(t, *scene, font, slot);
    return false;
}

bool CreateSystemFont(CVMThread& t)
{
    const auto [font, face, size, style] = PopArguments<4>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    const int32_t slot = t.FindFontSlot(-1);
    // With no free slot the object is stored as unbound, so a later SetFont finds no font and does
    // nothing, where an old slot number could have chosen another font.
    if (slot < 0) {
        StoreBinding(t, *scene, font, -1);
        return false;
    }
    const EngineSettings* settings = scene->services.GetSettings();
    std::unique_ptr<CFont> made;
    // Settings may be absent, and then the script's own face and style are used.
    if (settings && settings->UseSystemFont()) {
        // The one system font of the settings, whatever face and style were asked for.
        made = std::make_unique<CSystemFont>(*scene, size);
    } else {
        // The three lowest bits of style are separate switches: 5 turns on the first and third,
        // and higher bits are ignored.
        made = std::make_unique<CSystemFont>(*scene, t.PoolStringArgument(face), size,
                                             (style & 1) != 0, (style & 2) != 0, (style & 4) != 0);
    }
    scene->text.fonts.Set(slot, std::move(made));
    // Has to follow Set: StoreBinding reads the spacing and height back from the font now in the
    // slot.
    StoreBinding(t, *scene, font, slot);
    return false;
}

// Pushes changed fields of the object into the font that is current. Changes to another font wait
// in its object until SetFont applies them.
bool UpdateFont(CVMThread& t)
{
    const auto [font] = PopArguments<1>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    const int32_t slot = Field(t, font, kFieldFontSlot);
    if (slot != scene->text.currentFont)
        return false;
    CFont* f = FontSlot(t, slot);
    if (!f)
        return false;
    f->SetSpacing(Field(t, font, kFieldFontSpacing));
    f->SetHeight(Field(t, font, kFieldFontLineHeight));
    // A system font gets its colours recorded again. For other fonts, what the text table worked
    // out with the old spacing and height no longer holds and is invalidated.
    if (Field(t, font, kFieldFontKind) == kSystemFontKind)
        RecordFontColors(t, *scene, font, slot);
    else
        scene->textTable.InvalidateAll();
    return false;
}

// The number is shifted like that of a drawn line, so values below 2 measure a String's dynamic
// line. No mistake is told here, and without a scene the width is 0.
bool GetTextLineWidth(CVMThread& t)
{
    const auto [line] = PopArguments<1>(t);
    SceneContext* scene = t.Machine().Scene();
    t.Push(scene ? scene->textTable.LineWidth(TableLine(line)) : 0);
    return false;
}

bool GetTextLineHeight(CVMThread& t)
{
    const auto [line] = PopArguments<1>(t);
    SceneContext* scene = t.Machine().Scene();
    t.Push(scene ? scene->textTable.LineHeight(TableLine(line)) : 0);
    return false;
}

// Copies a line of the table into the String, so later edits to the String do not touch the table.
// Without a scene the String keeps its text.
bool GetTextLine(CVMThread& t)
{
    const auto [string, line] = PopArguments<2>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    CString8 text;
    scene->textTable.GetLine(TableLine(line), text);
    t.SetStringText(string, text);
    return false;
}

}  // namespace

CORVELLO_NATIVE(drawString, DrawString)
CORVELLO_NATIVE(drawTextLine, DrawTextLine)
CORVELLO_NATIVE(drawStringNumber, DrawStringNumber)
CORVELLO_NATIVE(drawTextLineNumber, DrawTextLineNumber)
CORVELLO_NATIVE(drawNumber, DrawNumber)
CORVELLO_NATIVE(drawNumberPadded, DrawNumberPadded)
CORVELLO_NATIVE(setFont, SetFont)
CORVELLO_NATIVE(bindFont, BindFont)
CORVELLO_NATIVE(createSystemFont, CreateSystemFont)
CORVELLO_NATIVE(updateFont, UpdateFont)
CORVELLO_NATIVE(getTextLineWidth, GetTextLineWidth)
CORVELLO_NATIVE(getTextLineHeight, GetTextLineHeight)
CORVELLO_NATIVE(getTextLine, GetTextLine)
