// The text and font natives: text commands read back from the draw list, the font objects'
// fields, the current font and the font table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "host/system_font.h"
#include "scene/text/font.h"
#include "scene/text/system_font.h"
#include "tests/support/log_capture.h"
#include "tests/vm/draw_rig.h"

namespace {

using vmtest::Command;
using vmtest::DrawRig;

// Well-known field numbers of a font object, passed to rig.Field and rig.SetField. In these tests
// kKind 0 binds the font of the sprite named in kSprite and kKind 1 a system font, while kSlot
// receives the font table index, or -1 when no font was bound.
enum : int32_t { kSlot = 18, kKind = 19, kSpacing = 20, kLineHeight = 21, kSprite = 22 };

// Builds the expected fields of a text command in the order Layout reads them: the one-bit header
// flag (0 here), position, the two alignments, font slot, line and value. The order has to follow
// Layout, since commands are compared field by field.
std::vector<int32_t> Text(int32_t x, int32_t y, int32_t h, int32_t v, int32_t font, int32_t line,
                          int32_t value)
{
    return {0, x, y, h, v, font, line, value};
}

TEST(TextNatives, RecordLinesStringsAndNumbers)
{
    DrawRig rig;
    rig.scene.text.currentFont = 0;
    const int32_t hello = rig.NewString("HI");
    rig.Call(115, {2, 10, 20, 1, 2});           // table line 0
    rig.Call(117, {3, 42, 10, 30, 2, 0});       // table line 1 and a number
    rig.Call(114, {hello, 5, 6, 0, 1});         // frame string 1
    rig.Call(116, {hello, -7, 5, 7, 0, 0});     // frame string 2
    rig.Call(118, {123, 1, 2, 0, 0});
    // For native 119 the line field holds the format instead: the digit count in the low four
    // bits, plus 0x10 for leading zeros. Five digits with zeros give 0x15, five without give 0x05.
    rig.Call(119, {42, 5, 1, 3, 4, 2, 1});      // 00042
    rig.Call(119, {42, 5, 0, 3, 4, 0, 0});      // "   42"
    EXPECT_EQ(rig.thread->sp, 0);
    const std::vector<Command> expected = {
        {drawop::kText, Text(10, 20, 1, 2, 0, 0, -32768)},
        {drawop::kTextNumber, Text(10, 30, 2, 0, 0, 1, 42)},
        {drawop::kText, Text(5, 6, 0, 1, 0, -1, -32768)},
        {drawop::kTextNumber, Text(5, 7, 0, 0, 0, -2, -7)},
        {drawop::kNumber, Text(1, 2, 0, 0, 0, 0, 123)},
        {drawop::kNumber, Text(3, 4, 2, 1, 0, 0x15, 42)},
        {drawop::kNumber, Text(3, 4, 0, 0, 0, 0x05, 42)},
    };
    EXPECT_EQ(rig.Commands(), expected);
    // The string travels with the frame as it was when recorded.
    ASSERT_NE(rig.scene.drawList.GetFrameString(1), nullptr);
    // The frame string is fetched by its positive number although the command stores -1, and its
    // text carries the closing '|' that NewString was not given.
    EXPECT_STREQ(rig.scene.drawList.GetFrameString(1)->text.CStr(), "HI|");
}

// Frame strings are numbered from 1 and 498 of them fit, so of 499 calls the last records no
// command and logs the message instead. fields[6] is the line field, which holds -498 in the last
// command kept.
TEST(TextNatives, StringsBeyondTheFrameSlotsAreDropped)
{
    DrawRig rig;
    const int32_t s = rig.NewString("SOS");
    testsupport::LogCapture log;
    for (int i = 0; i < 499; ++i)
        rig.Call(114, {s, i, 0, 0, 0});
    const std::vector<Command> commands = rig.Commands();
    ASSERT_EQ(commands.size(), 498u);
    EXPECT_EQ(commands.back().fields[6], -498);
    EXPECT_TRUE(log.Saw("More than 500 string drawn per frame. Skipping drawing now")) << log.All();
}

// A font object of the kind, bound with native 151.
int32_t BoundFont(DrawRig& rig, int32_t kind, int32_t sprite = 0)
{
    const int32_t f = rig.NewThing();
    rig.SetField(f, kKind, kind);
    rig.SetField(f, kSprite, sprite);
    // Native 151 reads the kind and sprite from the object, so both are set before the call. The
    // second argument binds with 1 and releases with 0; the outcome is read back from the object's
    // fields.
    rig.Call(151, {f, 1});
    return f;
}

TEST(TextNatives, BindFontFillsSlotSpacingAndLineHeight)
{
    // The test face is host state outside the rig, so each test that makes system fonts switches
    // it on first and off again at its end.
    host::UseSystemFontTestFace(true);
    DrawRig rig;
    const int32_t sprite = BoundFont(rig, 0, 0);
    EXPECT_EQ(rig.Field(sprite, kSlot), 0);
    CFont* font0 = rig.scene.text.fonts.Get(0);
    ASSERT_NE(font0, nullptr);
    EXPECT_EQ(rig.Field(sprite, kSpacing), CFont::GetSpacing(font0, rig.scene.text.letterSpacing));
    // The line height is rounded down: 5 * 10 / 8 is 6.25, stored as 6.
    EXPECT_EQ(rig.Field(sprite, kLineHeight), 6) << "10/8 of the 5-pixel A";

    // No font belongs to sprite 77, so binding clears the object's fields: slot -1, spacing 0 and
    // line height 0.
    const int32_t unknown = BoundFont(rig, 0, 77);
    EXPECT_EQ(rig.Field(unknown, kSlot), -1);
    EXPECT_EQ(rig.Field(unknown, kSpacing), 0);
    EXPECT_EQ(rig.Field(unknown, kLineHeight), 0);

    const int32_t system = BoundFont(rig, 1);
    EXPECT_EQ(rig.Field(system, kSlot), 1) << "the first empty slot";
    CFont* font1 = rig.scene.text.fonts.Get(1);
    ASSERT_NE(font1, nullptr);
    EXPECT_TRUE(font1->IsSystemFont());
    EXPECT_EQ(rig.scene.text.fonts.count, 2);
    EXPECT_EQ(rig.Field(system, kLineHeight), font1->Height());
    EXPECT_EQ(rig.thread->sp, 0);
    host::UseSystemFontTestFace(false);
}

// Native 120 copies the object's spacing and line height into the font even when its slot is
// already current. Three more pixels of spacing widen 'A' by three, and the height becomes 11. A
// sprite font records no colour command.
TEST(TextNatives, SetFontOnTheCurrentSpriteFontChangesSpacingOnly)
{
    DrawRig rig;
    const int32_t f = BoundFont(rig, 0, 0);
    rig.scene.text.currentFont = 0;
    CFont* font = rig.scene.text.fonts.Get(0);
    const int32_t before = font->CharWidth('A');
    rig.SetField(f, kSpacing, CFont::GetSpacing(font, rig.scene.text.letterSpacing) + 3);
    rig.SetField(f, kLineHeight, 11);
    rig.Call(120, {f});
    EXPECT_EQ(font->CharWidth('A'), before + 3);
    EXPECT_EQ(font->Height(), 11);
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(rig.scene.text.currentFont, 0);
}

// The colour command holds the font's slot, field 23, and a word with field 24 above the twelve
// bits of field 25. Here 0x13 keeps its low four bits, 3, and 3 << 12 combined with 0x00F gives
// 0x300F. Native 120 also makes the slot the default font.
TEST(TextNatives, SetFontOnASystemFontRecordsItsColoursAndMakesItCurrent)
{
    host::UseSystemFontTestFace(true);
    DrawRig rig;
    rig.scene.text.currentFont = 0;
    const int32_t f = BoundFont(rig, 1);
    rig.SetField(f, 23, 0xF80);
    rig.SetField(f, 24, 0x13);   // up, left; bits above 4 dropped
    rig.SetField(f, 25, 0x00F);
    rig.Call(120, {f});
    const std::vector<Command> expected = {{drawop::kFontColors, {1, 0xF80, 0x300F}}};
    EXPECT_EQ(rig.Commands(), expected);
    EXPECT_EQ(rig.scene.text.currentFont, 1);
    EXPECT_EQ(rig.scene.text.fonts.defaultFont, 1);
    // Already current: a system font records its colours again.
    rig.NewFrame();
    rig.Call(120, {f});
    EXPECT_EQ(rig.Commands(), expected);
    host::UseSystemFontTestFace(false);
}

// Mended: an unbound object or an emptied slot has no font to set or update.
TEST(TextNatives, SetFontAndUpdateFontWithoutAFontDoNothing)
{
    for (int32_t slot : {-1, 5, 40}) {
        DrawRig rig;
        // For -1 and 5 the current font equals the object's slot, so native 154, which ignores
        // fonts that aren't current, gets as far as looking up the handle. For 40 the current font
        // stays 0, and the log is not checked.
        rig.scene.text.currentFont = static_cast<int8_t>(slot == 40 ? 0 : slot);
        const int32_t f = rig.NewThing();
        rig.SetField(f, kSlot, slot);
        rig.SetField(f, kKind, 1);
        testsupport::LogCapture log;
        rig.Call(120, {f});
        rig.Call(154, {f});
        EXPECT_TRUE(rig.Commands().empty()) << slot;
        EXPECT_EQ(rig.scene.text.currentFont, slot == 40 ? 0 : slot) << slot;
        EXPECT_EQ(rig.thread->sp, 0) << slot;
        if (slot != 40) {
            EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(slot) + " in native 120")) << log.All();
            EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(slot) + " in native 154")) << log.All();
        }
    }
}

TEST(TextNatives, UpdateFontActsOnlyOnTheCurrentFont)
{
    host::UseSystemFontTestFace(true);
    DrawRig rig;
    const int32_t sprite = BoundFont(rig, 0, 0);
    const int32_t system = BoundFont(rig, 1);
    rig.scene.text.currentFont = 0;
    CTextTable& table = rig.scene.textTable;
    // Measured before the spacing changes, so the later check also shows that native 154 discards
    // the stored width: a stale measure would still equal this one.
    const int32_t width = table.LineWidth(0);

    // Not current: nothing.
    rig.SetField(system, 23, 0x0F0);
    rig.Call(154, {system});
    EXPECT_TRUE(rig.Commands().empty());

    // The current sprite font: new spacing, every measure forgotten.
    rig.NewFrame();
    rig.SetField(sprite, kSpacing, rig.Field(sprite, kSpacing) + 2);
    rig.Call(154, {sprite});
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(table.LineWidth(0), width + 4) << "two more pixels after each of the first two letters";

    // The current system font records its colours.
    rig.NewFrame();
    rig.scene.text.currentFont = 1;
    rig.Call(154, {system});
    // Field 23 still holds the 0x0F0 set while the font was not current. Fields 24 and 25 were not
    // set, so the last word is 0.
    const std::vector<Command> expected = {{drawop::kFontColors, {1, 0x0F0, 0}}};
    EXPECT_EQ(rig.Commands(), expected);
    host::UseSystemFontTestFace(false);
}

// Native 152 takes the object, the pool offset of the face name, a size and style bits. With the
// rig's systemFont setting on, the script's face and italic style give way to an upright Tahoma.
// Kind 7 is neither of the kinds used with native 151, yet the font is created and the kind left
// as it was.
TEST(TextNatives, CreateSystemFontTakesFaceAndStyleUnlessTheSettingsForceOne)
{
    host::UseSystemFontTestFace(true);
    for (bool forced : {false, true}) {
        DrawRig rig(forced);
        const int32_t f = rig.NewThing();
        rig.SetField(f, kKind, 7);
        rig.Call(152, {f, rig.PoolOffset("Test Sans"), 14, 3});
        const int32_t slot = rig.Field(f, kSlot);
        EXPECT_EQ(slot, 1) << "after the module's sprite font";
        auto* font = dynamic_cast<CSystemFont*>(rig.scene.text.fonts.Get(slot));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->FaceName(), forced ? "Tahoma" : "Test Sans");
        EXPECT_EQ(font->IsItalic(), !forced);
        EXPECT_EQ(rig.Field(f, kLineHeight), font->Height());
        EXPECT_EQ(rig.Field(f, kKind), 7) << "the kind is the script's";
        EXPECT_EQ(rig.thread->sp, 0);
    }
    host::UseSystemFontTestFace(false);
}

// Fills every free slot, leaving the module's sprite font in place, so neither native 152 nor 151
// can find room. The slot and spacing of 3 set beforehand show that a failed creation overwrites
// old values with -1 and 0 rather than leaving the object pointing at another font.
TEST(TextNatives, FullFontTableLeavesTheObjectUnbound)
{
    host::UseSystemFontTestFace(true);
    DrawRig rig;
    for (int32_t i = 0; i < FontTable::kSlots; ++i) {
        if (!rig.scene.text.fonts.Get(i))
            rig.scene.text.fonts.Set(i, std::make_unique<CSystemFont>(rig.scene, 0));
    }
    const int32_t a = rig.NewThing();
    rig.SetField(a, kSlot, 3);
    rig.SetField(a, kSpacing, 3);
    rig.Call(152, {a, rig.PoolOffset("Test Sans"), 14, 0});
    EXPECT_EQ(rig.Field(a, kSlot), -1);
    EXPECT_EQ(rig.Field(a, kSpacing), 0);
    const int32_t b = BoundFont(rig, 1);
    EXPECT_EQ(rig.Field(b, kSlot), -1);
    host::UseSystemFontTestFace(false);
}

// Release only marks a system font. It stays in its slot, because text already recorded in this
// frame may still refer to it, and the object keeps slot number 1. The sprite font ignores the
// release.
TEST(TextNatives, ReleasingFlagsOnlySystemFontsAndKeepsTheSlotNumber)
{
    host::UseSystemFontTestFace(true);
    DrawRig rig;
    const int32_t sprite = BoundFont(rig, 0, 0);
    const int32_t system = BoundFont(rig, 1);
    rig.Call(151, {sprite, 0});
    rig.Call(151, {system, 0});
    EXPECT_FALSE(rig.scene.text.fonts.Get(0)->IsReleased());
    ASSERT_NE(rig.scene.text.fonts.Get(1), nullptr) << "usable until the next frame";
    EXPECT_TRUE(rig.scene.text.fonts.Get(1)->IsReleased());
    EXPECT_EQ(rig.Field(system, kSlot), 1);
    EXPECT_EQ(rig.thread->sp, 0);
    host::UseSystemFontTestFace(false);
}

// A system font released while it is the current font: from the next frame its slot is empty,
// and the text of that slot goes through the text table's font check (logged, measured and drawn
// in font 0) instead of a deleted font.
TEST(TextNatives, AReleasedCurrentFontIsNeverUsedAfterTheNextFrame)
{
    host::UseSystemFontTestFace(true);
    DrawRig rig;
    rig.scene.text.currentFont = 0;
    const int32_t sprite = rig.CallForValue(160, {2});
    const int32_t f = BoundFont(rig, 1);
    rig.Call(120, {f});
    ASSERT_EQ(rig.scene.text.currentFont, 1);
    const int32_t system = rig.CallForValue(160, {2});
    // The two fonts must measure the line differently, or the later width checks could not tell
    // which font was used.
    EXPECT_NE(system, sprite);
    rig.Call(151, {f, 0});
    EXPECT_EQ(rig.CallForValue(160, {2}), system) << "still there in this frame";
    // The tick starts the next frame and removes the flagged font. The current font number stays 1
    // and so names an empty slot, which is why measuring has to check it and fall back to font 0.
    rig.vm.Tick();
    EXPECT_EQ(rig.scene.text.fonts.Get(1), nullptr);
    EXPECT_EQ(rig.scene.text.currentFont, 1);
    testsupport::LogCapture log;
    EXPECT_EQ(rig.CallForValue(160, {2}), sprite);
    EXPECT_TRUE(log.Saw("Illegal Font number: 1")) << log.All();
    // Text recorded in the slot plays without the font; choosing the object again does nothing.
    rig.NewFrame();
    rig.Call(115, {2, 10, 10, 0, 0});
    rig.Call(120, {f});
    CGraphics graphics(rig.services.GetDisplay()->GetFrameSurface());
    rig.scene.drawList.Play(&graphics, &rig.scene.moduleObjectSet);
    EXPECT_EQ(rig.TakeFault(), "");
    host::UseSystemFontTestFace(false);
}

TEST(TextNatives, LineMeasuresAndCopies)
{
    DrawRig rig;
    rig.scene.text.currentFont = 0;
    CTextTable& table = rig.scene.textTable;
    EXPECT_EQ(rig.CallForValue(160, {2}), table.LineWidth(0));
    EXPECT_NE(rig.CallForValue(160, {2}), rig.CallForValue(160, {3})) << "ABC and HI differ";
    EXPECT_EQ(rig.CallForValue(161, {2}), table.LineHeight(0));
    const int32_t s = rig.NewString("");
    rig.Call(162, {s, 3});
    EXPECT_EQ(rig.thread->sp, 0);
    EXPECT_STREQ(rig.scene.text.dynamicLines.texts[static_cast<size_t>(rig.Field(s, 14))].CStr(), "HI|");
}

}  // namespace
