/*
 * Checks how the two font kinds measure and draw text against a running engine whose sprites and
 * glyph shapes have known sizes. The base fixture starts the engine and loads the sprite set; the
 * derived one also switches the host to a test face, so that system-font output can be predicted
 * pixel by pixel. Fonts are built on the scene context and read spacing, colours and clipping from
 * it, so a test sets those fields and then looks at the widths, the returned x position or the
 * pixels of the frame surface. Sprite-font tests mostly check numbers, while system-font tests
 * compare whole sets of coloured pixels.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "host/system_font.h"
#include "scene/scene_context.h"
#include "scene/sprites/object_set.h"
#include "scene/text/sprite_font.h"
#include "scene/text/system_font.h"
#include "tests/platform/engine_harness.h"
#include "tests/support/log_capture.h"
#include "vm/machine_engine.h"

namespace {

// The sprite-set fixture: the glyph sheet starts at sprite 7; 'A' is 3 x 12 anchored (0, 6),
// 'B', 'H', '0' 3 x 5, 'I' 1 x 5, '!' 1 x 5 anchored (-1, 2), 'j' 2 x 5 anchored (1, 2).
class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The harness has to be started first: Scene() dereferences its context and Frame() goes
        // through its display. A fatal assertion here makes gtest skip the test body.
        harness_ = std::make_unique<EngineHarness>("sprite_sets", 176, 208);
        ASSERT_TRUE(harness_->Start());
        ASSERT_TRUE(Scene().moduleObjectSet.LoadByName("png", false));
        RenderState& r = Scene().render;
        // The drawing area covers the whole 176 x 208 frame, so clipping does not interfere unless
        // a test narrows it.
        r.areaWidth = 176;
        r.areaHeight = 208;
        r.fullRect = {0, 0, 176, 208};
    }

    SceneContext& Scene() { return *harness_->Context(); }
    Surface* Frame() { return harness_->control->GetDisplay()->GetFrameSurface(); }

    std::unique_ptr<EngineHarness> harness_;
};

TEST_F(FontTest, GlyphNumbers)
{
    struct Case {
        uint8_t glyphs;
        uint8_t code;
        int32_t glyph;
    };
    // Codes below 0x80 map to code - 32, with control codes sharing glyph 0 with the space. With
    // 192 glyphs the upper half starts at 0xA0: 0xA0 - 64 = 96 and 0xFF - 64 = 191, and 0x80 lands
    // on 96 too. With 224 glyphs the offset stays 32, so 0xFF gives 223.
    const Case cases[] = {{192, 0x0A, 0}, {192, ' ', 0},   {192, 'A', 33},  {192, 0x80, 96}, {192, 0xA0, 96},
                          {192, 0xFF, 191}, {224, 0x80, 96}, {224, 0xA0, 128}, {224, 0xFF, 223}};
    for (const Case& c : cases) {
        // The count is set before the font is built, so each case gets a new font made under its
        // own glyph count.
        Scene().text.fonts.glyphCount = c.glyphs;
        CSpriteFont font(Scene(), 7);
        EXPECT_EQ(font.GlyphIndex(c.code), c.glyph) << int(c.glyphs) << " " << int(c.code);
    }
}

TEST_F(FontTest, AdvancesFromTheSprites)
{
    // Default spacing -1 after the reset.
    ASSERT_EQ(Scene().text.letterSpacing, -1);
    CSpriteFont font(Scene(), 7);
    struct Case {
        uint8_t code;
        int32_t advance;
    };
    // An advance is the glyph's width plus the letter spacing of -1: 'B' is 3 wide and advances 2,
    // 'I' is 1 wide and advances 0. The space's division is in integers: 4 / 3 is 1, less 1 is 0.
    const Case cases[] = {
        {'A', 2}, {'B', 2}, {'I', 0},
        {'!', 0},   // right of 'A''s left edge: its own width
        {'j', -1},  // left of 'A''s left edge: cut to it
        {'Z', -1},  // no sprite: width 0
        {' ', 0},   // 2 * 2 / 3 - 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(font.CharWidth(c.code), c.advance) << c.code;
    // A length of -1 measures the whole string; a length of 2 stops after "AB".
    EXPECT_EQ(font.StringWidth("AB I", -1), 2 + 2 + 0 + 0);
    EXPECT_EQ(font.StringWidth("AB I", 2), 4);
    EXPECT_EQ(CFont::TextWidth(&font, "ABAB"), 8);
    EXPECT_EQ(font.Advance(128), font.Advance(0));
    // The letter spacings of the line and of the scripts add to every character.
    Scene().text.inTextLetterSpacing = 2;
    // The font already exists when these change, so it must read them at each measurement: 2 + 2 +
    // 1 = 5 for 'A', 10 for two.
    Scene().text.scriptLetterSpacing = 1;
    EXPECT_EQ(font.CharWidth('A'), 5);
    EXPECT_EQ(font.StringWidth("AA", -1), 10);
}

TEST_F(FontTest, SpacingChanges)
{
    CSpriteFont font(Scene(), 7);
    const int32_t a = font.CharWidth('A'), space = font.CharWidth(' ');
    font.SetSpacing(2);  // from the default -1: +3, the space excepted
    EXPECT_EQ(font.CharWidth('A'), a + 3);
    EXPECT_EQ(font.CharWidth(' '), space);
    // Setting the same spacing again must add nothing, because the change is taken from the font's
    // current spacing and not from the default.
    font.SetSpacing(2);
    EXPECT_EQ(font.CharWidth('A'), a + 3);
    EXPECT_EQ(CFont::GetSpacing(&font, -1), 2);

    CSpriteFont plain(Scene(), 7);
    EXPECT_EQ(CFont::GetSpacing(&plain, -1), -1);
    plain.OnDefaultSpacingChanged(-1, 1);  // no spacing of its own: unchanged
    EXPECT_EQ(plain.CharWidth('A'), a);
    // A font with its own spacing moves by the difference of the two defaults, 1 - (-1) = 2, on
    // top of the earlier 3.
    font.OnDefaultSpacingChanged(-1, 1);
    EXPECT_EQ(font.CharWidth('A'), a + 5);
}

TEST_F(FontTest, HeightAndLeftEdges)
{
    CSpriteFont font(Scene(), 7);
    EXPECT_EQ(font.Height(), 15);  // 'A' is 12 high
    font.SetHeight(20);
    EXPECT_EQ(font.Height(), 20);
    // A negative height drops the override and brings back the height worked out from the sprites.
    font.SetHeight(-1);
    EXPECT_EQ(font.Height(), 15);
    // The left edge is the negated x anchor: -1 for '!' gives 1, and 1 for 'j' gives -1.
    EXPECT_EQ(font.LeftEdge('A'), 0);
    EXPECT_EQ(font.LeftEdge('!'), 1);  // a missing second layer has no edge of its own
    EXPECT_EQ(font.LeftEdge('j'), -1);
    EXPECT_EQ(font.LeftEdge(' '), font.LeftEdge('A'));
    EXPECT_EQ(font.YOffset(), 0);
    EXPECT_FALSE(font.IsSystemFont());
}

TEST_F(FontTest, SingleLayerFont)
{
    // Bit 0x8000 marks a single-layer font and the remaining bits hold the first sprite, so 0x8007
    // is sprite 7 with one layer. Widths and edges must agree with the layered font on the same
    // sprites.
    CSpriteFont font(Scene(), 0x8007);
    EXPECT_EQ(font.GetFirstSprite(), 7);
    EXPECT_TRUE(font.IsSingleLayer());
    CSpriteFont layered(Scene(), 7);
    EXPECT_EQ(font.CharWidth('B'), layered.CharWidth('B'));
    EXPECT_EQ(font.LeftEdge('!'), 1);
    EXPECT_EQ(layered.LeftEdge('!'), 1);
}

TEST_F(FontTest, GlyphSpritesOutsideTheSetCountAsEmpty)
{
    // First sprite 190: most glyphs, 'A' and the second layer lie past the set's 199 sprites.
    CSpriteFont font(Scene(), 190);
    // 'A' is glyph 33, so its sprite would be 190 + 33 = 223. It counts as width 0, leaving just
    // the spacing of -1, and three of them move x from 10 back to 7.
    EXPECT_EQ(font.Height(), 0);
    EXPECT_EQ(font.LeftEdge('A'), 0);
    EXPECT_EQ(font.CharWidth('A'), -1);
    CGraphics g(Frame());
    EXPECT_EQ(font.DrawText(g, "AAA", -1, 10, 10, false), 10 - 3);
    // The highest first sprite that leaves the single-layer bit clear; adding a glyph number to it
    // must still be treated as outside the set.
    CSpriteFont huge(Scene(), 0x7FFF);
    EXPECT_EQ(huge.Height(), 0);
}

TEST_F(FontTest, DrawTextAdvancesByGlyphOrFixedWidth)
{
    CSpriteFont font(Scene(), 7);
    CGraphics g(Frame());
    // DrawText returns the x position after the text, so the start x is part of each expected
    // value and an empty string returns it unchanged.
    EXPECT_EQ(font.DrawText(g, "AB", -1, 10, 50, false), 10 + 2 + 2);
    EXPECT_EQ(font.DrawText(g, "ABI", 2, 10, 50, false), 14);
    // Fixed: every character advances like '0'; the measure still sums the glyphs.
    EXPECT_EQ(font.DrawText(g, "I!I", -1, 10, 50, true), 10 + 3 * 2);
    EXPECT_EQ(font.StringWidth("I!I", -1), 0);
    EXPECT_EQ(font.DrawText(g, "", -1, 10, 50, false), 10);
}

// A character the font has no glyph for draws nothing and is told once per font; the space is
// no glyph and is never told.
TEST_F(FontTest, AGlyphMissingFromTheFontIsToldOnce)
{
    testsupport::LogCapture log;
    CSpriteFont font(Scene(), 7);
    CGraphics g(Frame());
    // Two rounds of a text holding 'Z' twice and 'Q' once meet the missing glyphs six times, yet
    // one line for each character is expected.
    for (int i = 0; i < 2; ++i)
        font.DrawText(g, "AZ Z BQ", -1, 10, 50, false);
    auto told = [&](char c) {
        const std::string line = std::string("the sprite font from sprite 7 has no glyph for '") + c + "' (code " +
                                 std::to_string(static_cast<int>(c)) + "): it draws nothing";
        // The whole line is compared, so a change to the wording of the message must be made here
        // as well.
        return log.Count([&](const std::string& l) { return l == line; });
    };
    EXPECT_EQ(told('Z'), 1u);
    EXPECT_EQ(told('Q'), 1u);
    EXPECT_EQ(told('A'), 0u);
    EXPECT_EQ(told('B'), 0u);
    EXPECT_EQ(log.Count([](const std::string& l) { return l.find("has no glyph for ' '") != std::string::npos; }), 0u);
}

// Puts the system font on the host's test face, whose glyphs are plain boxes, and offers helpers
// that turn the frame into sets of coordinates. Comparing sets catches stray pixels as well as
// missing ones.
class SystemFontTest : public FontTest {
protected:
    void SetUp() override
    {
        // The face is switched on before the engine starts and off again in TearDown, which gtest
        // also runs after a failed SetUp, so later tests do not inherit it.
        host::UseSystemFontTestFace(true);
        FontTest::SetUp();
    }
    void TearDown() override { host::UseSystemFontTestFace(false); }

    uint16_t Pixel(int32_t x, int32_t y)
    {
        Surface* f = Frame();
        // The pitch counts bytes, so the row offset is added before the cast to 16-bit pixels; x
        // then counts pixels.
        return reinterpret_cast<const uint16_t*>(f->pixels + static_cast<ptrdiff_t>(y) * f->pitch)[x];
    }
    std::set<std::pair<int, int>> PixelsOf(uint16_t value)
    {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < 208; ++y)
            for (int x = 0; x < 176; ++x)
                if (Pixel(x, y) == value)
                    out.insert({x, y});
        return out;
    }
    // The test face's ink of one glyph of a 15-pixel cell at (x, y): columns x+1..x+5, rows
    // y+1..y+11.
    static std::set<std::pair<int, int>> Box(int x, int y)
    {
        std::set<std::pair<int, int>> out;
        for (int yy = y + 1; yy <= y + 11; ++yy)
            for (int xx = x + 1; xx <= x + 5; ++xx)
                out.insert({xx, yy});
        return out;
    }
};

TEST_F(SystemFontTest, MeasuresOnTheTestFace)
{
    CSystemFont font(Scene(), 15);
    EXPECT_TRUE(font.IsSystemFont());
    EXPECT_EQ(font.Height(), 15);
    EXPECT_EQ(font.YOffset(), -7);
    EXPECT_EQ(font.CharWidth('A'), 7);
    EXPECT_EQ(font.StringWidth("AB C", -1), 7 + 7 + 3 + 7);
    EXPECT_EQ(font.StringWidth("AB C", 2), 14);
    // Spacings do not apply to the system font.
    Scene().text.scriptLetterSpacing = 4;
    EXPECT_EQ(font.CharWidth('A'), 7);
    CSystemFont character(Scene(), CString8("Tahoma"), -12, true, false, true);
    EXPECT_EQ(character.Height(), 15);
    EXPECT_EQ(character.CharWidth('A'), 8);
    EXPECT_EQ(CSystemFont(Scene(), 0).Height(), 16);
}

TEST_F(SystemFontTest, FaceNameIsCutTo31Characters)
{
    const std::string longName(40, 'x');
    CSystemFont font(Scene(), CString8(longName.c_str()), 12, false, false, false);
    EXPECT_EQ(font.FaceName(), std::string(31, 'x'));
    CSystemFont plain(Scene(), 12);
    EXPECT_EQ(plain.FaceName(), "Tahoma");
}

TEST_F(SystemFontTest, TextLandsInTheFrameAtItsCellAndSkipsBars)
{
    CSystemFont font(Scene(), 15);
    Scene().render.defaultTextColor = 0xF00;
    // Text colours have four bits a channel, each placed in the high half of a byte: 0xF00 becomes
    // (0xF0, 0, 0).
    const uint16_t red = static_cast<uint16_t>(PackScreenRgb(0xF0, 0, 0));
    // Drawing into an image still lands in the frame (clipped as the image is).
    CImage image;
    ASSERT_TRUE(image.Create(40, 40, false, 16, 16));
    CGraphics g(&image);
    Scene().render.areaWidth = 40;
    Scene().render.areaHeight = 40;
    // Each 'A' advances 7, so the second cell starts at 27, with no gap for the bar. The bar draws
    // nothing but still adds 1 to the returned x: 20 + 14 + 1 = 35.
    EXPECT_EQ(font.DrawText(g, "A|A", -1, 20, 5, false), 20 + 14 + 1);
    auto expected = Box(20, 5);
    expected.merge(Box(27, 5));
    EXPECT_EQ(PixelsOf(red), expected);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(image.GetPixel(x, y), 0) << x << "," << y;
}

TEST_F(SystemFontTest, OutlinePassesDrawTheOutlineColourAroundTheText)
{
    struct Case {
        uint32_t bit;
        int dx, dy;
    };
    // The low 12 bits of the outline value are its colour and the high four choose the sides:
    // 0x1000 above, 0x2000 left, 0x4000 right, 0x8000 below.
    const Case cases[] = {{0x1000, 0, -1}, {0x2000, -1, 0}, {0x4000, 1, 0}, {0x8000, 0, 1}};
    for (bool vm : {false, true}) {
        for (const Case& c : cases) {
            // Without this the outline of the previous case would remain in the frame and be
            // counted in this one.
            std::memset(Frame()->pixels, 0, static_cast<size_t>(Frame()->pitch) * 208);
            Scene().conventions = vm ? kMachineConventions : SceneConventions{};
            CSystemFont font(Scene(), 15);
            if (vm) {
                font.SetColours(0xF00, 0x00F | c.bit);
                // Under the machine conventions the colours come from the font itself; the scene
                // defaults are zeroed so that they cannot produce the expected pixels.
                Scene().render.defaultTextColor = 0;
                Scene().render.defaultOutlineColor = 0;
            } else {
                Scene().render.defaultTextColor = 0xF00;
                Scene().render.defaultOutlineColor = static_cast<uint16_t>(0x00F | c.bit);
            }
            CGraphics g(Frame());
            font.DrawText(g, "A", -1, 40, 40, false);
            const auto text = Box(40, 40);
            std::set<std::pair<int, int>> outline;
            // The text covers the outline where they overlap, so what remains is the part of the
            // shifted box outside it. For 0x1000 that is row 40, columns 41 to 45.
            for (const auto& p : Box(40 + c.dx, 40 + c.dy))
                if (!text.count(p))
                    outline.insert(p);
            EXPECT_EQ(PixelsOf(static_cast<uint16_t>(PackScreenRgb(0xF0, 0, 0))), text) << c.bit;
            EXPECT_EQ(PixelsOf(static_cast<uint16_t>(PackScreenRgb(0, 0, 0xF0))), outline) << c.bit;
        }
    }
}

TEST_F(SystemFontTest, TextIsDrawnAroundTheExclusionRectangle)
{
    CSystemFont font(Scene(), 15);
    Scene().render.defaultTextColor = 0xFFF;
    const uint16_t white = static_cast<uint16_t>(PackScreenRgb(0xF0, 0xF0, 0xF0));
    // Over the middle of the first glyph's box.
    Scene().render.exclusion = {22, 34, 24, 38};
    CGraphics g(Frame());
    font.DrawText(g, "A", -1, 20, 30, false);
    auto expected = Box(20, 30);
    for (int y = 34; y < 38; ++y)
        for (int x = 22; x < 24; ++x)
            expected.erase({x, y});
    EXPECT_EQ(PixelsOf(white), expected);

    // Suspended, the rectangle counts as none.
    std::memset(Frame()->pixels, 0, static_cast<size_t>(Frame()->pitch) * 208);
    Scene().render.exclusionSuspended = true;
    font.DrawText(g, "A", -1, 20, 30, false);
    EXPECT_EQ(PixelsOf(white), Box(20, 30));
}

}  // namespace
