// Printing, measuring, wrapping and cutting of text lines, in fonts that record what they draw.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/surface.h"
#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/draw_list.h"
#include "scene/text/font.h"
#include "scene/text/text_table.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "vm/machine_engine.h"

namespace {

using testsupport::LogCapture;

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/text_print";

struct Drawn {
    int font;
    std::string text;
    int32_t x;
    int32_t y;
    bool fixed;
    bool operator==(const Drawn&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Drawn& d)
{
    return out << "{font " << d.font << " '" << d.text << "' " << d.x << "," << d.y << (d.fixed ? " fixed" : "") << "}";
}

// Every glyph 10 pixels wide (spacing included), 12 high; the letter spacings of the scene add
// to each advance, as in sprite fonts. Draws are recorded, with the font's number.
class RecordingFont : public CFont {
public:
    RecordingFont(SceneContext& scene, int number, std::vector<Drawn>& log, int32_t height = 12,
                  bool system = false)
        : CFont(scene), number_(number), log_(log), height_(height), system_(system)
    {
    }
    bool IsSystemFont() const override { return system_; }
    int32_t DrawText(CGraphics&, const char* text, int32_t count, int32_t x, int32_t y, bool fixed) override
    {
        const int32_t n = count < 0 ? static_cast<int32_t>(std::string(text).size()) : count;
        log_.push_back({number_, std::string(text, static_cast<size_t>(n)), x, y, fixed});
        return x + (fixed ? n * CharWidth('0') : StringWidth(text, n));
    }
    int32_t CharWidth(uint8_t) override
    {
        return system_ ? 10 : 10 + context_.text.inTextLetterSpacing + context_.text.scriptLetterSpacing;
    }
    int32_t StringWidth(const char* text, int32_t count) override
    {
        int32_t w = 0;
        for (int32_t i = 0; (count < 0 || i < count) && text[i] != 0; ++i)
            w += CharWidth(static_cast<uint8_t>(text[i]));
        return w;
    }
    int32_t Height() override { return height_; }
    int32_t YOffset() override { return system_ ? -height_ / 2 : 0; }
    void SetHeight(int32_t value) override { height_ = value; }

private:
    int number_;
    std::vector<Drawn>& log_;
    int32_t height_;
    bool system_;
};

class TextPrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(kFixture);
        host::SetDataDir(data.Path());
        control.SetBasePath(CString8(kFixture.c_str()));
        context = std::make_unique<EngineContext>(control);
        ASSERT_TRUE(Table().Load(""));
        SetFonts(3);
        context->render.fullRect = {0, 0, 176, 208};
        surface.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        surface.width = surface.extentWidth = 176;
        surface.height = surface.extentHeight = 208;
        surface.pitch = 176 * 2;
        surface.bitsPerPixel = 16;
        surface.formatNumber = 16;
        graphics = std::make_unique<CGraphics>(&surface);
    }
    void TearDown() override
    {
        graphics.reset();
        context.reset();
        host::SetDataDir("");
        host::SetPackageDir("");
    }
    // Fonts 0..n-1; font 2 is 16 high.
    void SetFonts(int n)
    {
        FontTable& fonts = context->text.fonts;
        fonts.DeleteAll();
        for (int i = 0; i < n; ++i)
            fonts.Set(i, std::make_unique<RecordingFont>(*context, i, drawn, i == 2 ? 16 : 12));
        fonts.count = static_cast<int8_t>(n);
    }
    CTextTable& Table() { return context->textTable; }
    std::string Line(int32_t line)
    {
        CString8 text;
        Table().GetLine(line, text);
        return text.CStr();
    }
    void Print(int32_t line, int32_t x, int32_t y, int32_t hAlign = 0, int32_t vAlign = 0,
               int32_t number = CTextTable::kNoNumber, int32_t font = 0)
    {
        drawn.clear();
        Table().PrintLine(graphics.get(), font, x, y, hAlign, vAlign, line, number);
    }
    // The texts drawn, joined.
    std::string Joined() const
    {
        std::string all;
        for (const Drawn& d : drawn)
            all += d.text;
        return all;
    }

    testsupport::TempDir data;
    CEngineControl control;
    std::unique_ptr<EngineContext> context;
    std::vector<Drawn> drawn;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(176 * 208);
    Surface surface;
    std::unique_ptr<CGraphics> graphics;
};

// Lines of the fixture's text.txt.
enum : int32_t {
    kAB_C = 0,      // "AB|C"
    kScore,         // "Score: ^"
    kFont2,         // 0xAA '2' "Hi"
    kFont9,         // 0xAA '9' "Hi"
    kTaller,        // "A|" 0xA4 '6' "B|C"
    kTighter,       // "A" 0xAC '2' "BC"
    kOneTwoThree,   // "one two three"
    kHyphens,       // "com~pli~cated"
    kLongWord,      // "abcdefgh"
    kIndent,        // "aa bb cc dd"
    kAbcdef,        // "abcdef"
    kRows,          // "r1|r2|r3|r4|r5"
    kPlain41,       // "abcd" (40 wide)
    kDest0,         // destinations, 20 characters of room each
    kDest1,
    kDest2,
    kNarrow,        // 3 characters of room
    kLast,          // 20 characters of room
    kFirstFits,     // "a|abcdef", the last line
};

TEST_F(TextPrintTest, MeasureTwoRows)
{
    ASSERT_EQ(context->text.letterSpacing, -1);
    Table().MeasureLine(kAB_C, 0);
    EXPECT_EQ(Table().CachedWidth(kAB_C), 21);  // widest row 20, minus the default spacing -1
    EXPECT_EQ(Table().CachedHeight(kAB_C), 24);
    EXPECT_EQ(Table().LineFlags(kAB_C), 0);     // font 0, two rows
    EXPECT_FALSE(Table().NeedsMeasure(kAB_C, 0));
    EXPECT_TRUE(Table().NeedsMeasure(kAB_C, 1));

    Print(kAB_C, 100, 50, 1);
    const std::vector<Drawn> expected = {{0, "AB", 91, 56, false}, {0, "C", 96, 68, false}};
    EXPECT_EQ(drawn, expected);
}

TEST_F(TextPrintTest, SingleRowAlignment)
{
    struct Case {
        int32_t hAlign, vAlign, x, y;
    };
    // "abcd" is 41 wide and 12 high once measured; a single row is one draw at its middle.
    const Case cases[] = {{0, 0, 100, 56}, {1, 0, 80, 56}, {2, 0, 59, 56},
                          {0, 1, 100, 50}, {0, 2, 100, 44}};
    for (const Case& c : cases) {
        Print(kPlain41, 100, 50, c.hAlign, c.vAlign);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0], (Drawn{0, "abcd", c.x, c.y, false})) << c.hAlign << " " << c.vAlign;
    }
    EXPECT_EQ(Table().LineWidth(kPlain41), -1 + 42);
    context->text.currentFont = 2;
    EXPECT_EQ(Table().LineHeight(kPlain41), 16);
}

TEST_F(TextPrintTest, NumberPlace)
{
    Print(kScore, 0, 0, 0, 0, 1234);
    const std::vector<Drawn> expected = {{0, "Score: ", 0, 6, false}, {0, "1234", 70, 6, false}};
    EXPECT_EQ(drawn, expected);
    // Without a number the '^' glyph is drawn as it stands, in one piece.
    Print(kScore, 0, 0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "Score: ^");
    // Measured, '^' counts as three widths of '0'.
    Table().MeasureLine(kScore, 0);
    EXPECT_EQ(Table().CachedWidth(kScore), 7 * 10 + 30 + 1);
    EXPECT_EQ(Table().LineFlags(kScore), CTextTable::kFlagNumber | CTextTable::kFlagOneRow);
}

TEST_F(TextPrintTest, InTextCodes)
{
    Table().MeasureLine(kFont2, 0);
    EXPECT_EQ(Table().CachedHeight(kFont2), 16);  // measured in font 2
    Print(kFont2, 0, 0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].font, 2);
    EXPECT_EQ(drawn[0].text, "Hi");

    {
        LogCapture log;
        Table().MeasureLine(kFont9, 0);
        EXPECT_TRUE(log.Saw(kLogError, "Illegal Font number in text 3: 9")) << log.All();
    }
    {
        LogCapture log;
        Print(kFont9, 0, 0);
        EXPECT_TRUE(log.Saw(kLogError, "Illegal Font number: 9")) << log.All();
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.back().font, 0);
        EXPECT_EQ(Joined(), "Hi");
    }

    // 0xA4 '6': the rows after it are 2 pixels taller than the font.
    Table().MeasureLine(kTaller, 0);
    EXPECT_EQ(Table().CachedHeight(kTaller), 3 * 14);
    // 0xAC '2': each glyph after it advances 2 pixels less.
    Table().MeasureLine(kTighter, 0);
    EXPECT_EQ(Table().CachedWidth(kTighter), 10 + 8 + 8 + 1);
    Print(kTighter, 0, 0);
    const std::vector<Drawn> expected = {{0, "A", 0, 6, false}, {0, "BC", 10, 6, false}};
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(context->text.inTextLetterSpacing, -2);
}

TEST_F(TextPrintTest, RowsOutsideTheDrawingBounds)
{
    // Rows more than three row heights above the top are skipped; printing stops below the bottom.
    context->render.fullRect = {0, 100, 176, 30};
    Print(kRows, 0, 20);
    std::vector<std::string> rows;
    for (const Drawn& d : drawn)
        rows.push_back(d.text);
    // From y 20, rows step by 12: the walk stops at r5 (68), the first row whose top is less
    // than three rows above the bounds' top (100).
    const std::vector<std::string> expected = {"r5"};
    EXPECT_EQ(rows, expected);
    context->render.fullRect = {0, 0, 176, 30};
    Print(kRows, 0, 0);
    EXPECT_EQ(drawn.size(), 3u);  // r1 at 0, r2 at 12, r3 at 24; y 36 is past the bottom
}

TEST_F(TextPrintTest, Numbers)
{
    struct Case {
        int32_t value, digits, zeroFill, hAlign;
        const char* text;
        int32_t x;
    };
    const Case cases[] = {
        {7, 3, 1, 0, "007", 100},  {7, 3, 0, 0, "  7", 100}, {7, 3, 1, 2, "007", 71},
        {7, 3, 1, 1, "007", 86},   {7, 5, 1, 0, "00007", 100}, {1234, 2, 0, 0, "1234", 100},
        {-7, 3, 1, 0, "0-7", 100}, {7, 12, 1, 0, "000000000007", 100}, {7, 0, 0, 0, "7", 100},
    };
    for (const Case& c : cases) {
        drawn.clear();
        Table().PrintNumber(graphics.get(), 0, 100, 50, c.hAlign, 0, c.value, c.digits, c.zeroFill);
        ASSERT_EQ(drawn.size(), 1u) << c.text;
        EXPECT_EQ(drawn[0], (Drawn{0, c.text, c.x, 56, true})) << c.text;
    }
    struct Width {
        int32_t value, width;
    };
    for (const Width& w : {Width{0, 11}, Width{7, 11}, Width{-123, 41}, Width{123456, 61}, Width{INT32_MIN, 111}})
        EXPECT_EQ(MeasureNumberWidth(Table(), w.value, 0), (12 << 16) | w.width) << w.value;
}

TEST_F(TextPrintTest, ANumberThroughTheDrawList)
{
    CDrawList& list = context->drawList;
    ASSERT_TRUE(list.Init());
    list.Reset();
    list.RecordText(0, 5, 100, 50, 0, 0, 0x15, 7);
    drawn.clear();
    list.Play(graphics.get(), nullptr);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "00007");
}

TEST_F(TextPrintTest, FrameStringsInMachineMode)
{
    // Lines 1, 2 and 3 in use, as the machine hands them out.
    DynamicLines& dynamic = context->text.dynamicLines;
    dynamic.Resize(DynamicLines::kGrowth);
    dynamic.inUse.assign(dynamic.texts.size(), 0);
    for (int i = 1; i <= 3; ++i)
        dynamic.inUse[i] = 1;
    Table().SetLine(-1, "one");
    Table().SetLine(-2, "two");
    Table().SetLine(-3, "three");
    context->conventions = kMachineConventions;
    CDrawList& list = context->drawList;
    ASSERT_TRUE(list.Init());
    list.Reset();
    // Dynamic lines 1, 2 and 3 become per-frame strings 1, 2 and 3, then the machine changes
    // line 3: the frame prints what was recorded.
    list.RecordText(0, 3, 0, 0, 0, 0, -2, 0);
    list.RecordText(0, 3, 0, 20, 0, 0, -1, 0);
    list.RecordText(0, 3, 0, 40, 0, 0, -3, 0);
    Table().SetLine(-3, "changed");
    drawn.clear();
    list.Play(graphics.get(), nullptr);
    std::vector<std::string> texts;
    for (const Drawn& d : drawn)
        texts.push_back(d.text);
    const std::vector<std::string> expected = {"two", "one", "three"};
    EXPECT_EQ(texts, expected);
    // After the playback negative lines are the dynamic lines again.
    EXPECT_EQ(Line(-3), "changed");
}

TEST_F(TextPrintTest, SystemFontRowsInMachineMode)
{
    FontTable& fonts = context->text.fonts;
    fonts.Set(1, std::make_unique<RecordingFont>(*context, 1, drawn, 14, true));
    context->conventions = kMachineConventions;
    Table().MeasureLine(kAB_C, 1);
    EXPECT_EQ(Table().CachedWidth(kAB_C), 20 + 1);
    EXPECT_EQ(Table().CachedHeight(kAB_C), 28);
    Print(kScore, 100, 50, 2, 0, 42, 1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], (Drawn{1, "Score: 42", 10, 50, false}));
    // In-text codes are characters here.
    Print(kTaller, 0, 0, 0, 0, CTextTable::kNoNumber, 1);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1], (Drawn{1, "\xA4" "6B", 0, 14, false}));
}

TEST_F(TextPrintTest, Wrapping)
{
    EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kOneTwoThree, 75), 2);
    EXPECT_EQ(Line(kDest0), "one two");
    EXPECT_EQ(Line(kDest1), "three");
    EXPECT_EQ(Table().WrapLineWithConstants(1, kDest0, kOneTwoThree, 75), 2);
    EXPECT_EQ(Line(kDest0), "one two|three");

    // Breaks at a '~' end the row with '-' and resume after it.
    EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kHyphens, 45), 3);
    EXPECT_EQ(Line(kDest0), "com-");
    EXPECT_EQ(Line(kDest1), "pli-");
    EXPECT_EQ(Line(kDest2), "cated");

    // A word longer than the width is cut after the character that first exceeds it.
    EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kLongWord, 35), 2);
    EXPECT_EQ(Line(kDest0), "abcd");
    EXPECT_EQ(Line(kDest1), "efgh");

    // Mode 2 keeps the source's rows.
    EXPECT_EQ(Table().WrapLineWithConstants(2, kDest0, kAB_C, 200), 2);
    EXPECT_EQ(Line(kDest0), "AB");
    EXPECT_EQ(Line(kDest1), "C");
    EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kAB_C, 200), 1);
    EXPECT_EQ(Line(kDest0), "AB C");
}

TEST_F(TextPrintTest, WrapIndentsTheFirstRows)
{
    context->text.textIndentWidth = 30;
    context->text.textIndentHeight = 20;
    EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kIndent, 55), 3);
    EXPECT_EQ(Line(kDest0), "   aa");
    EXPECT_EQ(Line(kDest1), "   bb");
    EXPECT_EQ(Line(kDest2), "cc dd");
    EXPECT_EQ(context->text.textIndentWidth, 0);
    EXPECT_EQ(context->text.textIndentHeight, 0);
}

TEST_F(TextPrintTest, WrapExpandsTextConstants)
{
    CTextConstants constants(context->text.textSlots, context->text.textSlots2);
    constants.Add("WHO", "Ann Lee");
    Table().SetLine(kDest2, "Hi $(WHO)!");
    EXPECT_EQ(Table().WrapLineWithConstants(1, kDest0, kDest2, 200), 1);
    EXPECT_EQ(Line(kDest0), "Hi Ann Lee!");
}

TEST_F(TextPrintTest, WrapStaysInsideTheTable)
{
    // Three rows from the last line but one: only two lines are there to take them.
    EXPECT_EQ(Table().WrapLineWithConstants(0, kLast, kHyphens, 45), 2);
    EXPECT_EQ(Line(kLast), "com-");
    EXPECT_EQ(Line(kFirstFits), "pli-");
    // Rows are cut to the room of their line.
    EXPECT_EQ(Table().WrapLineWithConstants(0, kNarrow, kOneTwoThree, 75), 2);
    EXPECT_EQ(Line(kNarrow), "one");
    EXPECT_EQ(Line(kLast), "three");
}

TEST_F(TextPrintTest, Truncate)
{
    EXPECT_TRUE(Table().TruncateLine(kAbcdef, 35));
    EXPECT_EQ(Line(kAbcdef), "abc");
    EXPECT_FALSE(Table().TruncateLine(kAbcdef, 35));
    EXPECT_EQ(Line(kAbcdef), "abc");
    // Only the first row can be cut.
    EXPECT_FALSE(Table().TruncateLine(kFirstFits, 35));
    EXPECT_EQ(Line(kFirstFits), "a|abcdef");
}

TEST_F(TextPrintTest, MissingFonts)
{
    {
        LogCapture log;
        context->text.fonts.defaultFont = 7;
        EXPECT_TRUE(Table().TruncateLine(kAbcdef, 35));  // font 0 stands in
        EXPECT_TRUE(log.Saw(kLogError, "Illegal Font number: 7"));
        EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kOneTwoThree, 75), 2);
    }
    // With no font 0 either, nothing is measured, drawn, wrapped or cut.
    context->text.fonts.Delete(0);
    context->text.fonts.defaultFont = -1;
    Table().InvalidateAll();
    Print(kAB_C, 0, 0, 0, 0, CTextTable::kNoNumber, 5);
    EXPECT_TRUE(drawn.empty());
    Table().MeasureLine(kAB_C, 5);
    EXPECT_EQ(Table().CachedWidth(kAB_C), -1);
    Table().PrintNumber(graphics.get(), 5, 0, 0, 0, 0, 7, 1, 0);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(MeasureNumberWidth(Table(), 7, 5), 0);
    context->text.textIndentWidth = 30;
    EXPECT_EQ(Table().WrapLineWithConstants(0, kDest0, kOneTwoThree, 75), 0);
    EXPECT_EQ(context->text.textIndentWidth, 0);
    EXPECT_FALSE(Table().TruncateLine(kOneTwoThree, 5));
}

TEST_F(TextPrintTest, LinesBeyondTheTable)
{
    LogCapture log;
    Print(kFirstFits + 1, 0, 0);
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(log.Saw(kLogError, "print: Line 19 does not exist."));
    Print(-4, 0, 0);  // names no dynamic line: an empty line
    EXPECT_TRUE(drawn.empty());
}

}  // namespace
