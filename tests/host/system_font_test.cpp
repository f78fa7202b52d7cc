#include "host/system_font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "host/out_of_memory.h"
#include "tests/support/memory_limit.h"
#include "tests/support/sanitizers.h"

namespace {

class TestFaceSelected : public ::testing::Test {
protected:
    void SetUp() override { host::UseSystemFontTestFace(true); }
    void TearDown() override { host::UseSystemFontTestFace(false); }
};

struct HeightCase {
    int32_t requested;
    int32_t ascent;
    int32_t descent;
};

TEST_F(TestFaceSelected, RequestedHeightNamesCellOrCharacter)
{
    // > 0 the cell, < 0 the character (ascent), 0 the default cell of 16.
    const HeightCase cases[] = {{15, 12, 3}, {16, 13, 3}, {-12, 12, 3}, {0, 13, 3}, {1, 1, 0}};
    for (const HeightCase& c : cases) {
        auto font = host::SystemFont::Open("Tahoma", c.requested, false, false, false);
        EXPECT_EQ(font->Ascent(), c.ascent) << c.requested;
        EXPECT_EQ(font->Descent(), c.descent) << c.requested;
        EXPECT_EQ(font->CellHeight(), c.ascent + c.descent) << c.requested;
        EXPECT_EQ(font->Description(), "test face");
    }
}

TEST_F(TestFaceSelected, WidthsCountEveryUnitAndBoldAddsOne)
{
    auto plain = host::SystemFont::Open("Tahoma", 16, false, false, false);
    auto bold = host::SystemFont::Open("Tahoma", 16, true, false, false);
    const std::u16string text = u"AB C";
    EXPECT_EQ(plain->TextWidth(text.data(), 4), 8 + 8 + 4 + 8);
    EXPECT_EQ(plain->TextWidth(text.data(), 2), 16);
    EXPECT_EQ(bold->TextWidth(text.data(), 4), 9 + 9 + 5 + 9);
    EXPECT_EQ(plain->TextWidth(text.data(), 0), 0);
}

TEST_F(TestFaceSelected, GlyphBoxSitsInsideTheCellFromItsTopLeft)
{
    // Cell 15: ascent 12, advance 7. Ink: columns x+1..x+5, rows y+1..y+11.
    for (bool antialiased : {false, true}) {
        auto font = host::SystemFont::Open("Tahoma", 15, false, false, antialiased);
        host::TextCoverage plane;
        plane.Reset(0, 0, 40, 30);
        font->Render(u"A", 1, 10, 5, plane);
        std::set<int> values;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool ink = x >= 11 && x <= 15 && y >= 6 && y <= 16;
                EXPECT_EQ(plane.At(x, y) != 0, ink) << x << "," << y << " aa " << antialiased;
                values.insert(plane.At(x, y));
            }
        }
        const std::set<int> expected =
            antialiased ? std::set<int>{0, 128, 255} : std::set<int>{0, 255};
        EXPECT_EQ(values, expected);
    }
}

TEST_F(TestFaceSelected, RenderKeepsToThePlane)
{
    auto font = host::SystemFont::Open("", 15, false, false, false);
    host::TextCoverage plane;
    plane.Reset(12, 8, 3, 2);
    font->Render(u"AA", 2, 10, 5, plane);
    for (int y = 8; y < 10; ++y)
        for (int x = 12; x < 15; ++x)
            EXPECT_EQ(plane.At(x, y), 255);
    EXPECT_EQ(plane.At(11, 8), 0);  // outside the plane reads 0
    host::TextCoverage empty;
    empty.Reset(0, 0, -1, 5);
    font->Render(u"A", 1, 0, 0, empty);
    EXPECT_TRUE(empty.cells.empty());
    // Far-away positions draw nothing and do not overflow.
    font->Render(u"AAAA", 4, INT32_MAX - 3, INT32_MIN + 1, plane);
}

TEST(SystemFontInstalled, FreeTypeFaceFollowsTheSizeRules)
{
    host::UseSystemFontTestFace(false);
    auto font = host::SystemFont::Open("Tahoma", 20, false, false, false);
    if (font->Description() == "test face")
        GTEST_SKIP() << "no installed face";
    EXPECT_NEAR(font->CellHeight(), 20, 1);
    const std::u16string a = u"AAAA";
    EXPECT_EQ(font->TextWidth(a.data(), 4), 4 * font->TextWidth(a.data(), 1));
    host::TextCoverage plane;
    plane.Reset(0, 0, 100, 30);
    font->Render(a.data(), 4, 0, 0, plane);
    int ink = 0;
    for (uint8_t v : plane.cells) {
        EXPECT_TRUE(v == 0 || v == 255);  // not antialiased: one-bit coverage
        ink += v != 0;
    }
    EXPECT_GT(ink, 0);
    auto smaller = host::SystemFont::Open("Tahoma", -20, false, false, true);
    EXPECT_GT(smaller->CellHeight(), 20);  // the character height leaves room for the descent
}

// A glyph loaded when the system refuses every allocation: FreeType is served from its reserve
// and the run is told it is out of memory, in the font library (FreeType's own failure paths
// inside a glyph's loading are not all safe). The glyph cache's own allocation then fails as
// any allocation of a frame does. Runs in a child under an address-space limit, which the
// sanitizers' shadow memory cannot run under.
TEST(SystemFontInstalled, GlyphsLoadedWithNoMemoryLeftTellTheRunItIsOutOfMemory)
{
#if defined(CORVELLO_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit: the build without sanitizers runs this";
#endif
    host::UseSystemFontTestFace(false);
    if (host::SystemFont::Open("Tahoma", 16, false, false, true)->Description() == "test face")
        GTEST_SKIP() << "no installed face";
    const bool ok = testsupport::RunWithMemoryHeadroom(uint64_t{256} << 20, [] {
        auto font = host::SystemFont::Open("Tahoma", 16, false, false, true);
        host::TextCoverage plane;
        plane.Reset(0, 0, 400, 20);
        const std::u16string text = u"The quick brown fox jumps over the lazy dog";
        std::vector<void*> held;
        held.reserve(size_t{1} << 21);
        for (const size_t size : {size_t{1} << 20, size_t{4096}, size_t{64}}) {
            while (held.size() < held.capacity()) {
                void* block = std::malloc(size);
                if (block == nullptr)
                    break;
                held.push_back(block);
            }
        }
        try {
            font->Render(text.data(), static_cast<int32_t>(text.size()), 0, 0, plane);
        } catch (const std::bad_alloc&) {
        }
        for (void* block : held)
            std::free(block);
        return host::OutOfMemory() && std::strcmp(host::OutOfMemoryText(), "out of memory in the font library") == 0;
    });
    EXPECT_TRUE(ok);
}

}  // namespace
