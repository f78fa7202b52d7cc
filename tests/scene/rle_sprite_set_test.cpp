/*
 * Covers CRleSpriteSet from file bytes to pixels: loading and refusing sets, charging an image
 * budget, changing palettes, and drawing with clips, mirroring, blending and a light map. Most
 * tests build an Rls value, turn it into bytes and load those. A row is a chain of runs: the top
 * two bits of a control byte choose skip, copy, masked copy or fill, and the low six give the
 * length. Some tests state the expected pixels by hand; others use ExpectDrawing, which decodes
 * the Rls with Decode and places each pixel itself, so the set given to it must come from that
 * same Rls.
 */
#include "scene/sprites/rle_sprite_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "graphics/blend.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_budget.h"
#include "host/files.h"
#include "tests/graphics/draw_surface.h"
#include "tests/scene/rls_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using rlstest::Rls;
using rlstest::Sprite;

// The screen colour depth outlives a single test, and the drawing tests change it to 24. Setting
// 16 before and after each test keeps the tests independent of their order.
class RleSpriteSetTest : public ::testing::Test {
protected:
    void SetUp() override { SetScreenColorDepth(16); }
    void TearDown() override { SetScreenColorDepth(16); }

    static bool Load(CRleSpriteSet& set, const Rls& rls)
    {
        const std::vector<uint8_t> bytes = rls.Bytes();
        return set.LoadFromBytes(bytes, "t.rls");
    }
};

// Builds n colours as 0xRRGGBB, each channel stepping by its own odd factor modulo 256. Entry 0 is
// black, entry 1 is (37, 91, 13) and entry 7 is (3, 125, 91), so a wrong index or swapped channels
// show as a wrong colour.
std::vector<uint32_t> Ramp(int n)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(static_cast<uint32_t>((i * 37 & 255) << 16 | (i * 91 & 255) << 8 | (i * 13 & 255)));
    return p;
}

TEST_F(RleSpriteSetTest, BothFieldSizesReadTheSameSprites)
{
    // Bit 0x02 selects 16-bit widths and bit 0x01 three-byte row offsets; the four values cover
    // each combination.
    for (uint8_t flags : {0x00, 0x03, 0x01, 0x02}) {
        Rls rls;
        rls.flags = flags;
        rls.palette = Ramp(4);
        // The second sprite has palette base 1, so its indices 0 and 1 mean entries 1 and 2. A
        // base is added to each index that is drawn.
        rls.sprites = {{3, 0, {{0x43, 1, 2, 3}, {0xC3, 2}}}, {2, 1, {{0x42, 0, 1}}}};
        CRleSpriteSet set;
        ASSERT_TRUE(Load(set, rls)) << int(flags);
        EXPECT_EQ(set.SpriteCount(), 2);
        EXPECT_EQ(set.SpriteWidth(0), 3);
        EXPECT_EQ(set.SpriteHeight(0), 2);
        EXPECT_EQ(set.SpriteHeight(1), 1);  // the closing record's first row minus its own
        // The file holds a closing record after the two sprites; it must not count as a sprite, so
        // number 2 has no width.
        EXPECT_EQ(set.SpriteWidth(2), 0);
        EXPECT_EQ(set.SpriteWidth(-1), 0);
        EXPECT_EQ(set.PaletteEntry(1), PackScreenRgb(37, 91, 13));
    }
}

// What a set may hold once its sprites are decoded for drawing is charged to the budget before
// the set is kept, and given back with it: a 2 MB file whose runs unfold into 65 million pixels
// (some 1.5 GB decoded) is refused.
TEST_F(RleSpriteSetTest, TheDecodedSizeIsChargedToTheBudget)
{
    ImageBudget budget;
    Rls small;
    small.palette = Ramp(4);
    small.sprites = {{3, 0, {{0x43, 1, 2, 3}, {0xC3, 2}}}};
    {
        CRleSpriteSet set;
        ASSERT_TRUE(set.LoadFromBytes(small.Bytes(), "t.rls", &budget));
        // One byte of index, two for a 16-bit pixel and four for the larger one make 7 bytes a
        // pixel, 42 in all. The upper bound below guards against charging far more than such a
        // small set needs.
        EXPECT_GE(budget.Used(), 6 * 7);  // each of the 6 pixels: an index and two pixels at least
        EXPECT_LT(budget.Used(), 1024);
        // Freeing gives the charge back at once and leaves the set usable. The second load is then
        // given back by the destructor, which is why the budget is declared outside this block.
        set.FreeBuffers();
        EXPECT_EQ(budget.Used(), 0);
        ASSERT_TRUE(set.LoadFromBytes(small.Bytes(), "t.rls", &budget));
    }
    EXPECT_EQ(budget.Used(), 0);

    Rls bomb;
    bomb.flags = 0x03;  // 16-bit widths, 3-byte row offsets
    bomb.palette = Ramp(2);
    std::vector<uint8_t> row;
    // 521 runs of 63 pixels cover 32823 columns, enough for the width of 32767, in only 1042
    // bytes.
    for (int covered = 0; covered < 32767; covered += 63)
        row.insert(row.end(), {0xFF, 1});  // 63 pixels of entry 1
    // The same row 2000 times is about 2 MB of run data, too much for two-byte offsets, and 32767
    // * 2000 = 65534000 pixels, the number in the message.
    bomb.sprites = {{32767, 0, std::vector<std::vector<uint8_t>>(2000, row)}};
    testsupport::LogCapture log;
    CRleSpriteSet set;
    // The refusal must leave neither sprites nor a charge behind. The log names only the last part
    // of the path.
    EXPECT_FALSE(set.LoadFromBytes(bomb.Bytes(), "pkg\\bomb.rls", &budget));
    EXPECT_EQ(set.SpriteCount(), 0);
    EXPECT_EQ(budget.Used(), 0);
    EXPECT_EQ(log.Count([](const std::string& line) {
        return line.find("picture refused: bomb.rls (1 sprites, 65534000 pixels) would take ") == 0;
    }), 1u) << log.All();
}

// A set's file is read whole before it is checked, so a file past the picture-file cap is
// refused by its size alone, before a byte of it is read; a small one loads from its file.
TEST_F(RleSpriteSetTest, AFilePastThePictureFileCapIsRefusedBeforeItIsRead)
{
    testsupport::TempDir dir;
    Rls rls;
    rls.palette = Ramp(4);
    rls.sprites = {{3, 0, {{0x43, 1, 2, 3}}}};
    dir.Put("small.rls", rls.Bytes());
    dir.Put("big.rls", rls.Bytes());
    // Lengthens the file with zero bytes to one past the cap. It still begins with a valid set, so
    // its size is the one thing wrong with it.
    ASSERT_EQ(::truncate((dir / "big.rls").c_str(), CImage::kMaxEncodedBytes + 1), 0);
    host::SetPackageDir(dir.Path());
    testsupport::LogCapture log;
    CRleSpriteSet set;
    EXPECT_TRUE(set.Load(PackageFiles::kSkip, "small.rls"));
    EXPECT_EQ(set.SpriteCount(), 1);
    // Loaded into the set that already holds small.rls: a failed load also drops the sprites that
    // were there before.
    EXPECT_FALSE(set.Load(PackageFiles::kSkip, "big.rls"));
    EXPECT_EQ(set.SpriteCount(), 0);
    // The package directory is a setting of the host that outlasts this test, so it is cleared
    // again before the last check.
    host::SetPackageDir("");
    EXPECT_TRUE(log.Saw(kLogWarning, "picture file big.rls is 67108865 bytes, more than the 67108864 a picture file "
                                     "may have"))
        << log.All();
}

TEST_F(RleSpriteSetTest, SixteenBitWidthsAreSigned)
{
    Rls rls;
    rls.flags = 2;
    rls.palette = Ramp(2);
    // Read without a sign, a stored -5 would become 65531. The set loads and reports -5, but such
    // a sprite draws nothing: all 8 * 8 = 64 pixels stay 0.
    rls.sprites = {{-5, 0, {{0x41, 1}}}};
    CRleSpriteSet set;
    ASSERT_TRUE(Load(set, rls));
    EXPECT_EQ(set.SpriteWidth(0), -5);
    DrawSurface target(8, 8, 16);
    CGraphics g(&target.s);
    g.SetClip(0, 0, 8, 8);
    set.DrawSprite(g, 0, 0, 0, 0, {});
    EXPECT_EQ(target.Count(0), 64);
}

TEST_F(RleSpriteSetTest, EveryWrongMagicByteIsRefusedWithItsMessage)
{
    for (int i = 0; i < 4; ++i) {
        Rls rls;
        // Flipping one bit in one byte at a time shows that each of the four bytes is compared.
        rls.magic[i] ^= 0x20;
        testsupport::LogCapture log;
        CRleSpriteSet set;
        EXPECT_FALSE(Load(set, rls));
        EXPECT_TRUE(log.Saw(2, "Not an RLE sprite set: t.rls")) << log.All();
    }
}

TEST_F(RleSpriteSetTest, InconsistentSetsFailToLoad)
{
    // Each case breaks one promise that drawing relies on.
    struct Case {
        const char* what;
        Rls rls;
    };
    auto base = [] {
        Rls r;
        r.palette = Ramp(6);
        // Both sprites fit the six entries exactly as they must: base 1 with indices 0 to 2 uses
        // entries 1 to 3, and the fill uses entry 5, the last one.
        r.sprites = {{3, 1, {{0x43, 0, 1, 2}}}, {2, 0, {{0xC2, 5}}}};
        return r;
    };
    std::vector<Case> cases;
    {
        Case c{"index past the palette", base()};
        // Index 5 is within the palette by itself; with base 1 it becomes entry 6, one past the
        // end.
        c.rls.sprites[0].rows[0] = {0x43, 0, 1, 5};
        cases.push_back(c);
    }
    {
        Case c{"fill index past the palette", base()};
        c.rls.sprites[1].rows[0] = {0xC2, 6};
        cases.push_back(c);
    }
    {
        Case c{"negative base", base()};
        // Base -1 with index 0 gives entry -1. The row must draw such an index, as a negative base
        // alone does not refuse a set.
        c.rls.sprites[1].paletteBase = -1;
        c.rls.sprites[1].rows[0] = {0x42, 0, 1};
        cases.push_back(c);
    }
    {
        Case c{"row ends before the width", base()};
        // The copy covers two columns of a width of three, so drawing would read on into the next
        // row's runs.
        c.rls.sprites[0].rows[0] = {0x42, 0, 1};
        cases.push_back(c);
    }
    {
        Case c{"zero-length runs to the end of the data", base()};
        // Runs of length zero are allowed, but these never advance toward the width, so the reader
        // must stop at the end of the data.
        c.rls.sprites[1].rows[0] = {0x00, 0x00, 0x40};
        cases.push_back(c);
    }
    {
        Case c{"run data cut inside a copy", base()};
        // The control byte promises five indices and only two follow. This is the last row, so the
        // copy would read past the data.
        c.rls.sprites[1].rows[0] = {0x45, 1, 2};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        CRleSpriteSet set;
        EXPECT_FALSE(Load(set, c.rls)) << c.what;
        EXPECT_EQ(set.SpriteCount(), 0) << c.what;
    }
    CRleSpriteSet set;
    // The unchanged base must load, or the refusals above would prove nothing about the single
    // change in each case.
    EXPECT_TRUE(Load(set, base()));

    // Patched tables: a row offset past the data, first rows that fall, a row count past K.
    const std::vector<uint8_t> good = base().Bytes();
    // With the default flags a record is a 16-bit first row, a 16-bit palette base and an 8-bit
    // width. The fixed fields and the six colours of three bytes put the first record at byte 27.
    const size_t records = 4 + 1 + 2 + 6 * 3 + 2;  // sprite records start here (5 bytes each)
    // Two sprites and the closing record take 15 bytes, so the row offsets begin at byte 42.
    const size_t offsets = records + 3 * 5;
    struct Patch {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Low bytes come first. Sprite 0 is moved to row 2 while sprite 1 starts at row 1; sprite 1 is
    // moved to row 5 of only two; and base 4 with index 2 reaches entry 6 of a palette of six.
    const Patch patches[] = {
        {"offset past the data", offsets, {0xFF, 0x00}},
        {"first rows fall", records, {0x02, 0x00}},
        {"sprite 1 starts past K", records + 5, {0x05, 0x00}},
        {"masked index with a bad base", records + 2, {0x04, 0x00}},
    };
    for (const Patch& p : patches) {
        std::vector<uint8_t> bytes = good;
        std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(p.at));
        CRleSpriteSet patched;
        EXPECT_FALSE(patched.LoadFromBytes(bytes, "t.rls")) << p.what;
    }
}

TEST_F(RleSpriteSetTest, EveryTruncationFails)
{
    Rls rls;
    rls.flags = 1;
    rls.palette = Ramp(3);
    // The second row ends with a fill, whose index is the file's last byte, so a file one byte
    // short already cuts a run.
    rls.sprites = {{3, 0, {{0x43, 0, 1, 2}, {0x81, 2, 0xC2, 1}}}};
    const std::vector<uint8_t> bytes = rls.Bytes();
    for (size_t n = 0; n < bytes.size(); ++n) {
        CRleSpriteSet set;
        EXPECT_FALSE(set.LoadFromBytes({bytes.data(), n}, "t.rls")) << n;
    }
}

TEST_F(RleSpriteSetTest, ChangePaletteWritesOnlyEntriesOfThePalette)
{
    struct Case {
        int16_t base;
        int32_t count;
        int32_t n;
        int32_t firstChanged;
        int32_t lastChanged;  // inclusive; first > last: nothing changes
    };
    // Colour i goes to entry base + 1 + i. Base 10 with 8 colours would reach 18 and is cut at 14;
    // base -4 with 6 covers -3 to 2, of which 0 to 2 exist; base -30 with 3 ends at -27 and
    // touches nothing.
    const Case cases[] = {
        {10, 8, 15, 11, 14},  // cut at the palette's end
        {0, 2, 15, 1, 2},     // entry base itself keeps its colour
        {-4, 6, 15, 0, 2},    // before the palette: only entries 0..2
        {-30, 3, 15, 1, 0},
        {3, 0, 15, 1, 0},
    };
    for (const Case& c : cases) {
        Rls rls;
        rls.palette.assign(static_cast<size_t>(c.n), 0);
        // Without rows or width no index is ever looked up, so a set with a negative base still
        // loads and the palette change can be tried on it.
        rls.sprites = {{0, c.base, {}}};
        CRleSpriteSet set;
        ASSERT_TRUE(Load(set, rls));
        std::vector<uint8_t> colours(static_cast<size_t>(3 * c.count), 255);
        set.ChangePalette(0, colours.data(), c.count);
        // The only sprite is number 0; number 1 must be ignored and must not fall through to the
        // closing record.
        set.ChangePalette(1, colours.data(), c.count);  // not a sprite: nothing
        for (int32_t i = 0; i < c.n; ++i) {
            const bool changed = i >= c.firstChanged && i <= c.lastChanged;
            EXPECT_EQ(set.PaletteEntry(i), changed ? PackScreenRgb(255, 255, 255) : 0u)
                << "base " << c.base << " entry " << i;
        }
    }
}

// ---- Drawing: the edge cases by hand, then every variant against a per-pixel reference.

struct DrawCase {
    const char* what;
    std::vector<uint8_t> row;  // one row, palette base 0 unless said
    int32_t width;
    int32_t x;
    int32_t flip;
    std::vector<int> expect;  // palette entry per column 0..9 of row 0, -1 untouched
};

TEST_F(RleSpriteSetTest, RunsLandWhereTheyShould)
{
    // Unmirrored, index i lands at x + i; mirrored, at x - 1 - i. At x = -3 the first three of
    // five indices are off the target, so column 0 shows the fourth. Mirrored at x = 12 they fall
    // on columns 11 down to 7, and the clip at 10 leaves 5, 4, 3 in columns 7 to 9.
    const DrawCase cases[] = {
        {"masked copy draws only non-zero", {0x83, 0, 5, 0}, 3, 2, 0, {-1, -1, -1, 5, -1, -1, -1, -1, -1, -1}},
        {"fill draws its one index", {0xC4, 7}, 4, 1, 0, {-1, 7, 7, 7, 7, -1, -1, -1, -1, -1}},
        {"clipped left enters the copy at its fourth index", {0x45, 1, 2, 3, 4, 5}, 5, -3, 0, {4, 5, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"mirrored from the right edge", {0x45, 1, 2, 3, 4, 5}, 5, 8, 1, {-1, -1, -1, 5, 4, 3, 2, 1, -1, -1}},
        {"mirrored past the clip's right", {0x45, 1, 2, 3, 4, 5}, 5, 12, 1, {-1, -1, -1, -1, -1, -1, -1, 5, 4, 3}},
        {"skip, copy, fill", {0x02, 0x41, 9, 0xC2, 8}, 5, 0, 0, {-1, -1, 9, 8, 8, -1, -1, -1, -1, -1}},
        {"runs past the width are never drawn", {0xC6, 3}, 2, 0, 0, {3, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"skipped columns pass a whole fill", {0xC3, 2, 0x42, 6, 7}, 5, -3, 0, {6, 7, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const DrawCase& c : cases) {
        Rls rls;
        rls.palette = Ramp(12);
        rls.sprites = {{c.width, 0, {c.row}}};
        CRleSpriteSet set;
        ASSERT_TRUE(Load(set, rls)) << c.what;
        DrawSurface target(10, 3, 16);
        // White marks untouched pixels. No entry of Ramp(12) packs to 0xFFFF, so a drawn pixel
        // cannot be taken for an untouched one.
        target.Fill(0xFFFF);
        CGraphics g(&target.s);
        g.SetClip(0, 0, 10, 3);
        set.DrawSprite(g, 0, c.x, 0, c.flip, {});
        for (int col = 0; col < 10; ++col) {
            const uint32_t want = c.expect[static_cast<size_t>(col)] < 0
                                      ? 0xFFFFu
                                      : set.PaletteEntry(c.expect[static_cast<size_t>(col)]) & 0xFFFF;
            EXPECT_EQ(target.Get(col, 0), want) << c.what << " column " << col;
        }
    }
}

TEST_F(RleSpriteSetTest, MirroredSpriteOfWidthFiveAtTwentyCoversFifteenToNineteen)
{
    Rls rls;
    rls.palette = Ramp(8);
    rls.sprites = {{5, 0, {{0x45, 1, 2, 3, 4, 5}}}};
    CRleSpriteSet set;
    ASSERT_TRUE(Load(set, rls));
    DrawSurface target(30, 1, 16);
    CGraphics g(&target.s);
    g.SetClip(0, 0, 30, 1);
    // When mirrored, x is the first column to the right of the sprite: index 0 lands at 20 - 1 =
    // 19 and the fifth at 15. Columns 14 and 20 prove that nothing spills over on either side.
    set.DrawSprite(g, 0, 20, 0, 1, {});
    EXPECT_EQ(target.Get(19, 0), set.PaletteEntry(1) & 0xFFFF);
    EXPECT_EQ(target.Get(15, 0), set.PaletteEntry(5) & 0xFFFF);
    EXPECT_EQ(target.Get(14, 0), 0u);
    EXPECT_EQ(target.Get(20, 0), 0u);
}

TEST_F(RleSpriteSetTest, UnsupportedTargetsAndBadSpritesDrawNothing)
{
    Rls rls;
    rls.palette = Ramp(4);
    rls.sprites = {{2, 0, {{0xC2, 1}}}};
    CRleSpriteSet set;
    ASSERT_TRUE(Load(set, rls));
    const int16_t weights[6] = {128, 0, 128, 0, 128, 0};
    struct Case {
        int32_t bits;
        int32_t format;
        bool blended;
        int32_t sprite;
    };
    // Plain drawing does not take 8-bit or packed 24-bit pixels. In the blended cases the pixel
    // size does not fit the format. The last two name a sprite before or after the only one.
    const Case cases[] = {{8, 8, false, 0}, {24, 24, false, 0}, {16, 18, true, 0},
                          {32, 16, true, 0}, {16, 16, false, 1}, {16, 16, false, -1}};
    for (const Case& c : cases) {
        // The surface uses two rows of 16 bytes; the other 32 bytes lie behind it, so a write past
        // its end would be noticed as well.
        std::vector<uint8_t> pixels(64, 0xAA);
        Surface s{};
        s.pixels = pixels.data();
        s.width = s.height = s.extentWidth = s.extentHeight = 2;
        s.bitsPerPixel = c.bits;
        s.formatNumber = c.format;
        s.pitch = 16;
        CGraphics g(&s);
        g.SetClip(0, 0, 2, 2);
        RleDrawMode mode;
        mode.weights = c.blended ? weights : nullptr;
        set.DrawSprite(g, c.sprite, 0, 0, 0, mode);
        EXPECT_EQ(pixels, std::vector<uint8_t>(64, 0xAA)) << c.bits << "/" << c.format;
    }
}

// A sprite's pixels as palette entries (-1 transparent), read the way a drawing reads them.
std::vector<std::vector<int>> Decode(const Sprite& s)
{
    std::vector<std::vector<int>> out;
    for (const auto& row : s.rows) {
        std::vector<int> line;
        size_t pos = 0;
        // Relies on a row that covers the width, as the loader demands; a shorter one would be
        // read past its end here.
        while (static_cast<int>(line.size()) < s.width) {
            const uint8_t b = row[pos++];
            const int kind = b >> 6, count = b & 0x3F;
            // A fill carries its index byte even when its length is zero, so the byte must be
            // passed over in any case.
            const int fill = kind == 3 ? row[pos++] : 0;
            for (int i = 0; i < count; ++i) {
                int v = -1;
                if (kind == 1)
                    v = row[pos + static_cast<size_t>(i)];
                else if (kind == 2)
                    v = row[pos + static_cast<size_t>(i)] == 0 ? -1 : row[pos + static_cast<size_t>(i)];
                else if (kind == 3)
                    v = fill;
                line.push_back(v < 0 ? -1 : v + s.paletteBase);
            }
            if (kind == 1 || kind == 2)
                pos += static_cast<size_t>(count);
        }
        // The last run may reach past the width; what it adds there is cut off and never expected
        // on the target.
        line.resize(static_cast<size_t>(s.width));
        out.push_back(line);
    }
    return out;
}

// Uses rng() with a remainder and no library distribution, so one seed gives the same sprites with
// every standard library. The order of the calls is part of that: moving one changes all later
// sprites.
Sprite RandomSprite(std::mt19937& rng, int paletteCount)
{
    Sprite s;
    s.width = static_cast<int32_t>(rng() % 40) + 1;
    s.paletteBase = static_cast<int32_t>(rng() % 4);
    const int height = static_cast<int>(rng() % 10) + 1;
    // Indices stay below paletteCount minus the base, so index plus base is always an existing
    // entry: with 24 entries and base 3 the highest index is 20.
    const int top = paletteCount - s.paletteBase;
    for (int r = 0; r < height; ++r) {
        std::vector<uint8_t> row;
        int covered = 0;
        // Up to five columns more than the width are asked for, and the last run may overshoot
        // further, so rows whose runs end past the sprite come up often.
        const int extra = static_cast<int>(rng() % 6);
        while (covered < s.width + extra) {
            const int kind = static_cast<int>(rng() % 4);
            // Lengths from 0 to 8: empty runs are valid and must not upset the reader.
            const int count = static_cast<int>(rng() % 9);
            row.push_back(static_cast<uint8_t>(kind << 6 | count));
            if (kind == 3)
                row.push_back(static_cast<uint8_t>(rng() % static_cast<unsigned>(top)));
            if (kind == 1 || kind == 2)
                for (int i = 0; i < count; ++i)
                    row.push_back(static_cast<uint8_t>(rng() % static_cast<unsigned>(top)));
            covered += count;
        }
        s.rows.push_back(row);
    }
    return s;
}

// One drawing of a sprite of the set into a 40 x 20 target of noise, checked pixel by pixel
// (and the light map) against the sprite's decoded entries placed, clipped and mixed by hand.
struct Drawing {
    // The order of the fields matters: tests write {s, 3, 2, 1} for sprite, x, y and flip.
    int s = 0;
    int x = 0;
    int y = 0;
    int flip = 0;
    int cx = 0, cy = 0, cw = 40, ch = 20;  // the clip
    const int16_t* weights = nullptr;
    bool lit = false;
};

// Draws d once with the set and once by hand, then compares the two targets. Colours are taken
// from the set and indices from rls, so the reference follows a ChangePalette, but rls must
// describe the sprites now loaded. A failing ASSERT leaves only this function.
void ExpectDrawing(const CRleSpriteSet& set, const Rls& rls, int format, const Drawing& d,
                   const std::string& what)
{
    PixelFormat pf;
    pf.Init(format);
    // The noise is kept within the format's own colour bits, so no target pixel starts with a
    // value the format cannot hold.
    const uint32_t mask = pf.redMask | pf.greenMask | pf.blueMask;
    const BlendFunction blend = GetBlendFunction(format);
    DrawSurface target(40, 20, format);
    for (int py = 0; py < 20; ++py)
        for (int px = 0; px < 40; ++px)
            target.Set(px, py, (static_cast<uint32_t>(px * 2654435761u) ^ static_cast<uint32_t>(py * 40503u)) & mask);
    DrawSurface expected(40, 20, format);
    // Both targets start with the same noise, so a pixel that should stay untouched is compared as
    // strictly as a drawn one.
    expected.storage = target.storage;
    std::vector<uint8_t> map(40 * 20, 0), expectedMap(40 * 20, 0);
    uint8_t inUse = 0;

    CGraphics g(&target.s);
    g.SetClip(d.cx, d.cy, d.cw, d.ch);
    RleDrawMode mode;
    mode.weights = d.weights;
    if (d.lit) {
        mode.light.map = map.data();
        mode.light.width = 40;
        mode.light.height = 20;
        mode.light.value = 77;
        mode.light.inUse = &inUse;
    }
    set.DrawSprite(g, d.s, d.x, d.y, d.flip, mode);

    // The clip is read back from g, so the reference uses the one in force even if SetClip did not
    // keep the rectangle as given.
    int32_t clipX, clipY, clipW, clipH;
    g.GetClip(clipX, clipY, clipW, clipH);
    const auto pixels = Decode(rls.sprites[static_cast<size_t>(d.s)]);
    for (size_t sy = 0; sy < pixels.size(); ++sy) {
        for (size_t sx = 0; sx < pixels[sy].size(); ++sx) {
            const int entry = pixels[sy][sx];
            if (entry < 0)
                continue;
            // Bit 1 mirrors left to right and bit 2 top to bottom. A mirrored sprite ends just
            // before d.x or d.y: at x 23 with width 13 it covers columns 22 down to 10.
            const int px = (d.flip & 1) ? d.x - 1 - static_cast<int>(sx) : d.x + static_cast<int>(sx);
            const int py = (d.flip & 2) ? d.y - 1 - static_cast<int>(sy) : d.y + static_cast<int>(sy);
            if (px < clipX || px >= clipX + clipW || py < clipY || py >= clipY + clipH)
                continue;
            // PaletteEntry returns 32 bits, of which a 16-bit target keeps only the low half.
            uint32_t colour = set.PaletteEntry(entry);
            if (target.s.bitsPerPixel == 16)
                colour &= 0xFFFF;
            const uint32_t old = expected.Get(px, py);
            // Mixing uses the library's own blend function for the format, so this checks that the
            // right pixels are mixed with the right weights, not the arithmetic itself.
            expected.Set(px, py, d.weights != nullptr ? blend(colour, old, d.weights) : colour);
            if (d.lit)
                expectedMap[static_cast<size_t>(py * 40 + px)] = 77;
        }
    }
    // The whole storage is compared, so stray writes anywhere count. Without light both maps stay
    // zero and the second check passes by itself.
    ASSERT_EQ(target.storage, expected.storage) << what;
    ASSERT_EQ(map, expectedMap) << what;
}

TEST_F(RleSpriteSetTest, EveryVariantMatchesPerPixelReference)
{
    // A fixed seed makes a failing format and trial number repeatable.
    std::mt19937 rng(1234);
    // The second set ends with 200 and -40, outside the range 0 to 128, so a mixed channel can
    // leave its range.
    const int16_t weightSets[][6] = {{128, 0, 128, 0, 128, 0}, {64, 64, 32, 96, 200, -40}};
    for (int format : {12, 15, 16, 18, 24}) {
        SetScreenColorDepth(format == 18 || format == 24 ? 24 : 16);
        Rls rls;
        rls.palette = Ramp(24);
        for (int i = 0; i < 6; ++i)
            rls.sprites.push_back(RandomSprite(rng, 24));
        CRleSpriteSet set;
        ASSERT_TRUE(Load(set, rls));
        for (int trial = 0; trial < 120; ++trial) {
            Drawing d;
            d.s = static_cast<int>(rng() % 6);
            d.flip = static_cast<int>(rng() % 4);
            // x runs from -20 to 49 and y from -10 to 19, so sprites hang over each side or miss
            // the target. The clip below may be empty, and may reach past the right side, as 11 +
            // 39 = 50 columns.
            d.x = static_cast<int>(rng() % 70) - 20;
            d.y = static_cast<int>(rng() % 30) - 10;
            d.cx = static_cast<int>(rng() % 12);
            d.cy = static_cast<int>(rng() % 6);
            d.cw = static_cast<int>(rng() % 40);
            d.ch = static_cast<int>(rng() % 20);
            const bool blended = rng() % 2 == 0;
            d.lit = rng() % 2 == 0;
            // Chosen even when the trial is not blended, so that each trial takes the same count
            // of random numbers.
            const int16_t* weights = weightSets[rng() % 2];
            d.weights = blended ? weights : nullptr;
            ExpectDrawing(set, rls, format, d, "format " + std::to_string(format) + " trial " + std::to_string(trial));
        }
    }
}

// A sprite of odd width whose rows hold every kind of stretch a drawing copies: single pixels
// between transparent ones, masked copies with holes, fills meeting copies, a run past the
// width, an empty row and one drawn edge to edge.
Sprite EdgeSprite()
{
    Sprite s;
    s.width = 13;
    // With base 2 an index and its entry differ, so a masked copy that tested the entry would go
    // wrong. The highest index, 9, is entry 11, so the palette needs at least 12 colours.
    s.paletteBase = 2;
    // Each row covers at least the 13 columns. The third joins 4 + 3 + 0 + 6 = 13 with an empty
    // skip in the middle; the sixth has covered 12 when its last fill of nine begins, so only one
    // pixel of that fill is drawn.
    s.rows = {
        {0x41, 3, 0x01, 0x41, 4, 0x01, 0x41, 5, 0x01, 0x41, 6, 0x06},  // 1-pixel stretches
        {0x8D, 1, 0, 2, 0, 0, 3, 4, 0, 5, 6, 7, 0, 8},                  // masked, holes
        {0xC4, 9, 0x43, 1, 2, 3, 0x00, 0xC6, 4},                          // fill + copy, one stretch
        {0x0D},                                                         // nothing drawn
        {0xCD, 7},                                                      // edge to edge
        {0x02, 0xC3, 0, 0x82, 0, 0, 0x45, 0, 1, 0, 2, 3, 0xC9, 5},        // index 0 copied, run past the width
        {0x3F},                                                         // a skip past the width
    };
    return s;
}

TEST_F(RleSpriteSetTest, StretchesCutByTheClipOnEachSideInBothDepths)
{
    const int16_t clamped[6] = {64, 64, 32, 96, 200, -40};
    const int16_t half[6] = {64, 64, 64, 64, 64, 64};
    // The sprite covers columns 10..22 and rows 5..11, or hangs over the target's left side
    // (its right side when mirrored).
    struct Clip {
        const char* what;
        int cx, cy, cw, ch;
        bool overSide;
    };
    // Numbers are x, y, width and height. Against columns 10 to 22 and rows 5 to 11, the left edge
    // at 12 cuts two columns, the top edge at 7 cuts two rows, and "nothing" covers columns 30 to
    // 34 beside the sprite.
    const Clip clips[] = {
        {"whole", 0, 0, 40, 20, false},      {"over the side", 0, 0, 40, 20, true},
        {"left edge", 12, 0, 28, 20, false}, {"right edge", 0, 0, 16, 20, false},
        {"top edge", 0, 7, 40, 13, false},   {"bottom edge", 0, 0, 40, 9, false},
        {"one column", 14, 0, 1, 20, false}, {"one row", 0, 6, 40, 1, false},
        {"every side", 11, 6, 9, 4, false},  {"nothing", 30, 0, 5, 20, false},
    };
    for (int format : {16, 24, 12, 18}) {
        SetScreenColorDepth(format == 18 || format == 24 ? 24 : 16);
        Rls rls;
        rls.palette = Ramp(12);
        rls.sprites = {EdgeSprite()};
        CRleSpriteSet set;
        ASSERT_TRUE(Load(set, rls));
        for (const Clip& c : clips) {
            for (int flip = 0; flip < 4; ++flip) {
                for (int variant = 0; variant < 4; ++variant) {
                    Drawing d;
                    // Mirrored positions name the far edge, so 23 and 12 cover the same columns
                    // and rows as 10 and 5. Over the side, -5 loses five columns on the left and
                    // 45 loses five on the right.
                    d.x = c.overSide ? ((flip & 1) ? 45 : -5) : ((flip & 1) ? 23 : 10);
                    d.y = (flip & 2) ? 12 : 5;
                    d.flip = flip;
                    d.cx = c.cx, d.cy = c.cy, d.cw = c.cw, d.ch = c.ch;
                    // Variant 0 is plain, 1 blended, 2 lit, and 3 lit and blended with the other
                    // weights.
                    d.weights = variant == 1 ? clamped : (variant == 3 ? half : nullptr);
                    d.lit = variant >= 2;
                    ExpectDrawing(set, rls, format, d,
                                  std::string(c.what) + " format " + std::to_string(format) +
                                      " flip " + std::to_string(flip) + " variant " + std::to_string(variant));
                }
            }
        }
    }
}

TEST_F(RleSpriteSetTest, DrawingsAfterAPaletteChangeOrReloadShowTheNewColours)
{
    // Sprite 0 draws entries 2..5, sprite 1 entry 4, sprite 2 entries 8 and 9.
    Rls rls;
    rls.palette = Ramp(12);
    // Sprite 0 and sprite 1 use base 2, so the two colours set below reach both of them, while
    // sprite 2 with entries 8 and 9 must stay as it was.
    rls.sprites = {{4, 2, {{0x44, 1, 2, 3, 0}}}, {3, 2, {{0xC3, 2}}}, {2, 8, {{0x42, 0, 1}}}};
    for (int format : {16, 24}) {
        SetScreenColorDepth(format == 24 ? 24 : 16);
        CRleSpriteSet set;
        ASSERT_TRUE(Load(set, rls));
        const std::string depth = " format " + std::to_string(format);
        // Both pixel sizes drawn first, so a change has both to renew.
        for (int s = 0; s < 3; ++s) {
            ExpectDrawing(set, rls, 16, {s, 3, 2}, "before 16" + depth);
            ExpectDrawing(set, rls, 24, {s, 3, 2}, "before 24" + depth);
        }
        const uint8_t colours[] = {10, 20, 30, 40, 50, 60};
        // ChangePalette starts one entry after the base: 2 + 1 = 3.
        set.ChangePalette(0, colours, 2);  // entries 3 and 4
        for (int s = 0; s < 3; ++s) {
            ExpectDrawing(set, rls, 16, {s, 3, 2, 1}, "after 16" + depth);
            ExpectDrawing(set, rls, 24, {s, 3, 2, 2}, "after 24" + depth);
        }
        EXPECT_EQ(set.PaletteEntry(4), PackScreenRgb(40, 50, 60));

        // The new palette brings entry 3 back to its Ramp colour and the new row fills with it, so
        // either the old pixels or the changed colour would show if anything outlived the reload.
        Rls other = rls;
        other.palette = Ramp(11);
        other.sprites[0].rows[0] = {0xC4, 1};
        ASSERT_TRUE(Load(set, other));
        ExpectDrawing(set, other, format, {0, 3, 2}, "reloaded" + depth);
    }
}

TEST_F(RleSpriteSetTest, LightIsWrittenOnlyOverAMapThatCoversTheTarget)
{
    Rls rls;
    rls.palette = Ramp(4);
    rls.sprites = {{3, 0, {{0x83, 1, 0, 2}}}};
    CRleSpriteSet set;
    ASSERT_TRUE(Load(set, rls));
    DrawSurface target(6, 2, 16);
    CGraphics g(&target.s);
    g.SetClip(0, 0, 6, 2);
    std::vector<uint8_t> map(12, 0);
    uint8_t inUse = 0;
    RleDrawMode mode;
    // The fields are map, width, height, value and the in-use flag. Drawn at column 1 of row 1,
    // indices 1 and 2 light bytes 6 + 1 = 7 and 6 + 3 = 9.
    mode.light = {map.data(), 6, 2, 9, &inUse};
    set.DrawSprite(g, 0, 1, 1, 0, mode);
    EXPECT_EQ(map, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 9, 0, 9, 0, 0}));  // index 0 unlit
    EXPECT_EQ(inUse, 1);

    // A map narrower than the target (an image target larger than the frame) is left alone.
    std::vector<uint8_t> small(4, 0);
    uint8_t smallInUse = 0;
    // This map is as high as the target but only 2 of 6 columns wide. The flag must stay 0 too, as
    // no light was written.
    mode.light = {small.data(), 2, 2, 9, &smallInUse};
    set.DrawSprite(g, 0, 0, 0, 0, mode);
    EXPECT_EQ(small, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(smallInUse, 0);
}

}  // namespace
