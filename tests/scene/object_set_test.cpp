/*
 * Loads sprite sets through a running engine and checks what CObjectSet makes of them: refusals
 * and their log lines, sprite tables, image file names, fonts, keyword pictures and palette
 * changes. The fixture starts a fresh engine for each test, and UseSettings switches it between an
 * image device and an RLE device, which decides the sets that may load and whether pictures are
 * found through KeywordImage or KeywordRle. Fonts and the keyword mask live in the shared scene,
 * so several tests depend on the order of their loads.
 */
#include "scene/sprites/object_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/image.h"
#include "scene/scene_context.h"
#include "scene/sprites/rle_sprite_set.h"
#include "scene/text/font.h"
#include "scene/text/sprite_font.h"
#include "scene/text/system_font.h"
#include "tests/platform/engine_harness.h"
#include "tests/support/log_capture.h"
#include "vm/machine_engine.h"

namespace {

class ObjectSetTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so no test runs with an engine
    // that did not start.
    void SetUp() override
    {
        harness_ = std::make_unique<EngineHarness>("sprite_sets", 176, 208);
        ASSERT_TRUE(harness_->Start());
    }

    SceneContext& Scene() { return *harness_->Context(); }
    CObjectSet& Set() { return Scene().moduleObjectSet; }
    // The ASSERT leaves only this helper: if the settings fail to load, the failure is recorded
    // but the calling test goes on.
    void UseSettings(const char* file)
    {
        CEngineControl* control = harness_->control.get();
        ASSERT_TRUE(control->LoadSettings(control->MakePath(file)));
    }
    std::string Path(const char* name) { return harness_->control->MakePath("%s", name).CStr(); }

    std::unique_ptr<EngineHarness> harness_;
};

TEST_F(ObjectSetTest, RefusedFilesSayWhy)
{
    struct Case {
        const char* name;
        const char* settings;
        std::string message;  // empty: refused without a message
    };
    const std::string old = "uses an old format that is no longer supported. Please use a newer optimizer to recreate this.";
    // The version decides the message: 0 to 2 are told to be an old format, 3 and 4 get the
    // internal error. The "rle" and "png" rows are sound sets met by the wrong kind of device,
    // which is why each case names its settings.
    const Case cases[] = {
        {"absent", "_set.bin", "Objectset in: 'absent.bin' could not be opened"},
        {"lead1", "_set.bin", "Objectset in: 'lead1.bin' could not be opened. Maybe it's a too old version?"},
        {"v0", "_set.bin", "sprite set \"v0\" " + old},
        {"v1", "_set.bin", "sprite set \"v1\" " + old},
        {"v2", "_set.bin", "sprite set \"v2\" " + old},
        {"v3", "_set.bin", "Unexpected error. Objset shouldn't have version below 5 at this point"},
        {"v4", "_set.bin", "Unexpected error. Objset shouldn't have version below 5 at this point"},
        {"rle", "_set.bin", "You can only use RLE graphics for RLE devices. 'rle' is in RLE format"},
        {"png", "rle.set", "You have to use RLE graphics for RLE devices 'png' is not in RLE format"},
        {"short", "_set.bin", ""},
    };
    for (const Case& c : cases) {
        UseSettings(c.settings);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        testsupport::LogCapture log;
        EXPECT_FALSE(Set().LoadByName(c.name, false)) << c.name;
        if (!c.message.empty()) {
            EXPECT_TRUE(log.Saw(kLogError, c.message)) << c.name << "\n" << log.All();
        }
        EXPECT_FALSE(Set().IsLoaded()) << c.name;
    }
    EXPECT_FALSE(Set().LoadByName(nullptr, false));
}

TEST_F(ObjectSetTest, UnknownVersionsReadAsVersionFive)
{
    // The second name is loaded over the first in the same set, so a load also has to replace what
    // was there.
    for (const char* name : {"v7", "v255"}) {
        ASSERT_TRUE(Set().LoadByName(name, false)) << name;
        EXPECT_FALSE(Set().IsLarge());
        EXPECT_EQ(Set().SpriteCount(), 1);
        EXPECT_EQ(Set().SpriteWidth(0), 2);
        EXPECT_NE(Set().KeywordImage(0), nullptr);
    }
}

TEST_F(ObjectSetTest, LargeFormatDecodesTheSameSprites)
{
    // A second set on the same scene, so that both formats are held at once and can be compared
    // sprite by sprite. As a local it is destroyed before the harness that owns its scene.
    CObjectSet large(Scene());
    ASSERT_TRUE(Set().LoadByName("png", false));
    ASSERT_TRUE(large.LoadByName("big", false));
    EXPECT_TRUE(large.IsLarge());
    // Seven sprites of the sheet come first, then 192 glyphs, so glyph g is sprite 7 + g.
    ASSERT_EQ(Set().SpriteCount(), 7 + 192);
    ASSERT_EQ(large.SpriteCount(), Set().SpriteCount());
    for (int32_t n = 0; n < Set().SpriteCount(); ++n) {
        EXPECT_EQ(large.SpriteSourceX(n), Set().SpriteSourceX(n)) << n;
        EXPECT_EQ(large.SpriteSourceY(n), Set().SpriteSourceY(n)) << n;
        EXPECT_EQ(large.SpriteWidth(n), Set().SpriteWidth(n)) << n;
        EXPECT_EQ(large.SpriteHeight(n), Set().SpriteHeight(n)) << n;
        EXPECT_EQ(large.SpriteImageFile(n), Set().SpriteImageFile(n)) << n;
        EXPECT_EQ(large.SpriteFlip(n), Set().SpriteFlip(n)) << n;
        EXPECT_EQ(large.SpriteOffsetX(n), Set().SpriteOffsetX(n)) << n;
        EXPECT_EQ(large.SpriteOffsetY(n), Set().SpriteOffsetY(n)) << n;
    }
    // The sheet's sprites: 6 x 4 at 0, 5 x 7 at 7, ... anchored as the sheet says.
    EXPECT_EQ(Set().SpriteSourceX(1), 7);
    EXPECT_EQ(Set().SpriteOffsetX(1), -2);
    EXPECT_EQ(Set().SpriteOffsetY(1), -6);
    EXPECT_EQ(Set().SpriteOffsetX(4), 3);
    EXPECT_EQ(Set().SpriteFlip(4), 3);
    // Glyph 33, sprite 40, lies in image file 1, which shows that the glyphs do not come from the
    // sheet in file 0.
    EXPECT_EQ(Set().SpriteImageFile(7 + 33), 1);
}

TEST_F(ObjectSetTest, ImageFileNamesFollowTheDevice)
{
    // The second argument true leaves the keyword pictures unloaded; the names are formed from the
    // set's path, the number and the device's extension without them.
    ASSERT_TRUE(Set().LoadByName("png", true));
    EXPECT_EQ(std::string(Set().ImageFileName(3).CStr()), Path("png") + "3.png");
    UseSettings("rle.set");
    ASSERT_TRUE(Set().LoadByName("rle", true));
    EXPECT_EQ(std::string(Set().ImageFileName(12).CStr()), Path("rle") + "12.rls");
}

TEST_F(ObjectSetTest, FontsInInterpreterMode)
{
    ASSERT_TRUE(Set().LoadByName("png", false));
    FontTable& fonts = Scene().text.fonts;
    EXPECT_EQ(fonts.count, 2);
    EXPECT_EQ(fonts.glyphCount, 192);
    auto* first = dynamic_cast<CSpriteFont*>(fonts.Get(0));
    auto* second = dynamic_cast<CSpriteFont*>(fonts.Get(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both fonts draw from the same glyphs, starting right after the seven sheet sprites; they
    // differ in their layering.
    EXPECT_EQ(first->GetFirstSprite(), 7);
    EXPECT_FALSE(first->IsSingleLayer());
    EXPECT_EQ(second->GetFirstSprite(), 7);
    EXPECT_TRUE(second->IsSingleLayer());

    // With the system-font setting exactly one font exists, whatever the file holds.
    UseSettings("sysfont.set");
    // This load replaces the fonts in the table, so first and second must not be used beyond this
    // point.
    ASSERT_TRUE(Set().LoadByName("png", false));
    EXPECT_EQ(fonts.count, 1);
    ASSERT_NE(fonts.Get(0), nullptr);
    EXPECT_TRUE(fonts.Get(0)->IsSystemFont());
    EXPECT_EQ(fonts.Get(1), nullptr);
}

TEST_F(ObjectSetTest, FontsBesideTheMachinesSystemFonts)
{
    // Under these conventions a system font already in the table survives a load, unlike in the
    // test above, where the set's fonts begin at slot 0.
    Scene().conventions = kMachineConventions;
    FontTable& fonts = Scene().text.fonts;
    fonts.Set(0, std::make_unique<CSystemFont>(Scene(), 12));
    fonts.Set(4, std::make_unique<CSpriteFont>(Scene(), 0));  // a sprite font of an earlier set
    // The load keeps the system font in slot 0, clears the sprite font in slot 4 and puts its own
    // two fonts in slots 1 and 2, which makes the count 3.
    ASSERT_TRUE(Set().LoadByName("png", false));
    EXPECT_TRUE(fonts.Get(0)->IsSystemFont());
    ASSERT_NE(fonts.Get(1), nullptr);
    ASSERT_NE(fonts.Get(2), nullptr);
    EXPECT_FALSE(fonts.Get(1)->IsSystemFont());
    EXPECT_EQ(fonts.Get(4), nullptr);
    EXPECT_EQ(fonts.count, 3);
}

TEST_F(ObjectSetTest, FontSectionEdges)
{
    FontTable& fonts = Scene().text.fonts;
    {
        // Entries past the 32 slots are left out, with a log line.
        testsupport::LogCapture log;
        // Slots are numbered from 0, so entry 31 is the last one kept and entry 32 the first that
        // the log names.
        ASSERT_TRUE(Set().LoadByName("fonts40", false));
        EXPECT_EQ(fonts.glyphCount, 224);
        EXPECT_EQ(fonts.count, 32);
        EXPECT_NE(fonts.Get(31), nullptr);
        EXPECT_TRUE(log.Saw(kLogWarning, "CObjectSet: font entry 32 ignored, the font table has 32 slots"))
            << log.All();
    }
    {
        // A font count byte of 0 leaves the glyph count as it was.
        ASSERT_TRUE(Set().LoadByName("nofonts", false));
        EXPECT_EQ(fonts.glyphCount, 224);
        EXPECT_EQ(fonts.count, 0);
    }
    {
        // A loading-animation set passes over its font section, entries included.
        fonts.glyphCount = 192;
        Scene().loading.loadingSetName = "anim";
        CObjectSet& anim = Scene().loadingObjectSet;
        ASSERT_TRUE(anim.LoadByName("anim", false));
        // The right sprite size proves that reading went on at the correct byte after the font
        // entries were passed over.
        EXPECT_EQ(anim.SpriteWidth(0), 2);
        EXPECT_EQ(anim.SpriteHeight(0), 2);
        EXPECT_NE(anim.KeywordImage(0), nullptr);
        EXPECT_EQ(fonts.glyphCount, 192);
        EXPECT_EQ(fonts.count, 0);
        Scene().loading.loadingSetName = "";
    }
}

TEST_F(ObjectSetTest, KeywordsFollowTheMask)
{
    // Bit numbers of kw: 65535, 3, 0, 1, 2, 65535, 4, 5, 6, 40, 7, 65535.
    for (const char* settings : {"_set.bin", "rle.set"}) {
        UseSettings(settings);
        const bool rle = std::string(settings) == "rle.set";
        CObjectSet& set = Set();
        // With true nothing is loaded yet; the pictures come in through LoadKeywordsStep below.
        ASSERT_TRUE(set.LoadByName(rle ? "kwrle" : "kw", true));
        auto loaded = [&](int32_t k) { return rle ? set.KeywordRle(k) != nullptr : set.KeywordImage(k) != nullptr; };
        EXPECT_FALSE(loaded(0));
        // Batches of 12 / 5 + 1 = 3 keywords.
        EXPECT_EQ(set.LoadKeywordsStep(0), 3);
        EXPECT_EQ(set.LoadKeywordsStep(3), 6);
        EXPECT_EQ(set.LoadKeywordsStep(6), 9);
        // Each step returns the keyword to go on with, or -1 when the list is done: 9 + 3 reaches
        // 12, the end. Starting at 12 is allowed and ends at once.
        EXPECT_EQ(set.LoadKeywordsStep(9), -1);
        EXPECT_EQ(set.LoadKeywordsStep(12), -1);
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_EQ(loaded(k), k != 9) << settings << " keyword " << k;  // bit 40: never active

        // Clears bit 3 alone. Keyword 1 carries that bit and goes; keywords 0 and 5 carry 65535,
        // which loads whatever the mask says.
        Scene().module.activeKeywordMask = 0xFFFF & ~(1 << 3);
        ASSERT_TRUE(set.LoadAllKeywords(false));
        EXPECT_FALSE(loaded(1));
        EXPECT_TRUE(loaded(0));
        EXPECT_TRUE(loaded(5));
        // With no bit set only the three keywords numbered 65535 remain, so loading again also
        // drops pictures that are no longer active.
        Scene().module.activeKeywordMask = 0;
        ASSERT_TRUE(set.LoadAllKeywords(false));
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_EQ(loaded(k), k == 0 || k == 5 || k == 11) << settings << " keyword " << k;
        // The mask belongs to the scene, so it is put back before the second device takes its
        // turn.
        Scene().module.activeKeywordMask = 0xFFFF;
    }
}

TEST_F(ObjectSetTest, NamedAndMissingKeywords)
{
    {
        // A named keyword is never loaded on an image device.
        testsupport::LogCapture log;
        // The load succeeds without the named picture: keyword 0 stays empty while keyword 1,
        // which has no name, is loaded.
        ASSERT_TRUE(Set().LoadByName("named", false));
        EXPECT_EQ(Set().KeywordImage(0), nullptr);
        EXPECT_NE(Set().KeywordImage(1), nullptr);
        EXPECT_TRUE(log.Saw("load inner active gfx, keyword: extra")) << log.All();
    }
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(Set().LoadByName("missing", false));
        EXPECT_TRUE(log.Saw(kLogError, "Could not load object set (" + Path("missing") + "0.png)")) << log.All();
    }
    UseSettings("rle.set");
    {
        // On an RLE device it is loaded, and its absence is tolerated.
        testsupport::LogCapture log;
        ASSERT_TRUE(Set().LoadByName("namedrle", false));
        // The missing file leaves an RLE set with no sprites in place of a null pointer, and the
        // load still succeeds.
        ASSERT_NE(Set().KeywordRle(0), nullptr);
        EXPECT_EQ(Set().KeywordRle(0)->SpriteCount(), 0);
        EXPECT_EQ(Set().KeywordRle(1)->SpriteCount(), 1);
        EXPECT_TRUE(log.Saw("load inner active gfx, keyword: extra")) << log.All();
    }
}

TEST_F(ObjectSetTest, BadSpriteNumbersAndPaletteChanges)
{
    ASSERT_TRUE(Set().LoadByName("png", false));
    CGraphics g(harness_->control->GetDisplay()->GetFrameSurface());
    {
        testsupport::LogCapture log;
        // The set has 199 sprites, numbered 0 to 198, so 199 is the first number past the end.
        Set().DrawSprite(g, 199, 0, 0, false);
        Set().DrawSprite(g, -1, 0, 0, false);
        Set().DrawSpriteTransformed(g, 500, 0, 0, 0, 100, 100, 0, 0, false);
        const uint8_t colours[3] = {1, 2, 3};
        Set().ChangePalette(0, colours, 1);
        EXPECT_TRUE(log.Saw(kLogError, "Invalid sprite 199"));
        EXPECT_TRUE(log.Saw(kLogError, "Invalid sprite -1"));
        EXPECT_TRUE(log.Saw(kLogError, "Invalid sprite 500"));
        EXPECT_TRUE(log.Saw(kLogError, "Use of changepalette with non-RLE sprite data!"));
    }
    UseSettings("rle.set");
    ASSERT_TRUE(Set().LoadByName("rle", false));
    // The sheet belongs to the set, so the pointer is good only until the next load.
    CRleSpriteSet* sheet = Set().KeywordRle(0);
    ASSERT_NE(sheet, nullptr);
    const uint32_t before = sheet->PaletteEntry(1);
    const uint8_t colours[6] = {1, 2, 3, 4, 5, 6};
    Set().ChangePalette(6, colours, 2);  // width 0: nothing
    EXPECT_EQ(sheet->PaletteEntry(1), before);
    // Three bytes for each colour, written from the entry after the sprite's base: with base 0 the
    // two colours land in entries 1 and 2.
    Set().ChangePalette(0, colours, 2);
    EXPECT_EQ(sheet->PaletteEntry(1), PackScreenRgb(1, 2, 3));
    EXPECT_EQ(sheet->PaletteEntry(2), PackScreenRgb(4, 5, 6));
}

}  // namespace
