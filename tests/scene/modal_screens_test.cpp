/*
 * Runs the splash and preview screens to their end without a real clock or display, and checks
 * which names may be used to reach package files. The screens block in their own loops and call
 * back into ModalRig once a pass. There the rig records the time and the centre pixel, lets a test
 * callback write keys and stylus into the scene's input, and moves a simulated clock on. Tests set
 * up the rig, call the screen function once and then compare the recorded passes, opened links and
 * final pixels.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/files.h"
#include "scene/package_name.h"
#include "scene/preview_screen.h"
#include "scene/splash_screen.h"
#include "tests/scene/level_rig.h"

using leveltest::LevelRig;

namespace {

constexpr int kW = 176;
constexpr int kH = 208;
// The clock moves by this much in each completed pass, so a 500 ms wait takes 10 passes.
constexpr uint32_t kFrameMs = 50;

// Keeps the top 5, 6 and 5 bits of the channels: full red is 31 << 11 = 0xF800 and full green is
// 63 << 5 = 0x07E0.
uint16_t Rgb565(int r, int g, int b)
{
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// A scene on a memory screen whose modal pump is the test's: each pass notes the time and the
// centre pixel, lets the test put input in place, and moves the clock one frame.
class ModalRig : public LevelRig, public DeviceHost {
public:
    // The package folder is set here, before a test loads anything by name. The key tables get 35
    // slots, enough for the highest slot used below, 32.
    explicit ModalRig(const char* fixture) : LevelRig(16, kW, kH)
    {
        basePath = std::string(CORVELLO_FIXTURES_DIR) + "/" + fixture;
        host::SetPackageDir(basePath);
        InputState& input = scene->input;
        for (CBuffer<u8>* t : {&input.keyPressed, &input.keyReleased, &input.keyHeld})
            t->Allocate(35);
    }
    // The package folder outlives the rig, so it is cleared for whichever test comes next.
    ~ModalRig() override { host::SetPackageDir(""); }

    // Time stands still between passes, so a wait can end only by going through ModalPass.
    uint32_t GetTickCount() const override { return now; }
    DeviceHost* GetDeviceHost() override { return this; }

    bool ModalPass() override
    {
        passes.push_back({now, FramePixel(kW / 2, kH / 2)});
        // The pass is recorded before this check, so quitAtPass 3 leaves 4 entries. The quitting
        // pass reads no input and does not move the clock.
        if (quitAtPass >= 0 && static_cast<int>(passes.size()) > quitAtPass)
            return false;
        if (input) {
            InputState& in = scene->input;
            // Keys last for one pass unless the callback sets them again. The pointer count and
            // position are not cleared, so the stylus is lifted by slot 32 falling back to 0.
            for (CBuffer<u8>* t : {&in.keyPressed, &in.keyReleased, &in.keyHeld})
                for (int32_t i = 0; i < t->GetLength(); ++i)
                    t->GetData()[i] = 0;
            input(static_cast<int>(passes.size()) - 1, in);
        }
        now += kFrameMs;
        return true;
    }
    // Links are collected in order and not opened.
    void OpenUrlFormatted(const CString8& url) override { opened.emplace_back(url.CStr()); }

    struct Pass {
        uint32_t tick;
        uint32_t centre;
    };
    uint32_t now = 1000;
    // A negative value means the pump never asks to quit, and the screen has to end by itself.
    int quitAtPass = -1;
    std::vector<Pass> passes;
    std::vector<std::string> opened;
    std::function<void(int pass, InputState& input)> input;
};

TEST(SplashScreen, TwoPicturesHoldTheirTimeThroughThePump)
{
    ModalRig rig("system_cmds");
    ShowSplashFile(*rig.scene, "two", 500);
    // The first picture at once, the second after 500 ms, kept 500 ms more.
    ASSERT_EQ(rig.passes.size(), 20u);
    EXPECT_EQ(rig.passes[0].tick, 1000u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(rig.passes[i].centre, Rgb565(255, 0, 0)) << i;
    for (size_t i = 10; i < 20; ++i)
        EXPECT_EQ(rig.passes[i].centre, Rgb565(0, 255, 0)) << i;
    EXPECT_EQ(rig.now, 2000u);
    // The second picture: 4 x 4 centred on colour 0.
    EXPECT_EQ(rig.FramePixel(0, 0), 0u);
    // The picture covers x 86 to 89 and y 102 to 105. This is its top left pixel; the next two
    // checks look just outside its left and right edges.
    EXPECT_EQ(rig.FramePixel(kW / 2 - 2, kH / 2 - 2), Rgb565(0, 255, 0));
    EXPECT_EQ(rig.FramePixel(kW / 2 - 3, kH / 2 - 2), 0u);
    EXPECT_EQ(rig.FramePixel(kW / 2 + 2, kH / 2), 0u);
}

TEST(SplashScreen, TheTickCountMayWrapDuringAWait)
{
    ModalRig rig("system_cmds");
    // This is 256 ms before the 32-bit count wraps, within the first 500 ms wait. An end time of
    // start + 500 would wrap to 244 and seem already past, so the wait has to go by the unsigned
    // difference.
    rig.now = 0xFFFFFF00u;
    ShowSplashFile(*rig.scene, "two", 500);
    EXPECT_EQ(rig.passes.size(), 20u);
}

TEST(SplashScreen, QuittingEndsTheWait)
{
    ModalRig rig("system_cmds");
    rig.quitAtPass = 3;
    ShowSplashFile(*rig.scene, "two", 500);
    EXPECT_EQ(rig.passes.size(), 4u);
    // Still the first picture: quitting during its wait keeps the second from being drawn.
    EXPECT_EQ(rig.FramePixel(kW / 2, kH / 2), Rgb565(255, 0, 0));
}

TEST(SplashScreen, MissingOrConfinedNamesLeaveTheFrameAlone)
{
    ModalRig rig("system_cmds");
    CString8 withNul;
    // The explicit length keeps the NUL inside the string. Read as a C string it would be "two",
    // which exists, so accepting it would show up as passes.
    withNul.AssignBytes("two\0x", 5);
    // Copies of a string stop at a NUL, so the names are passed as they are.
    const CString8 nope("nope");
    // Leads back to the very file that the plain name "two" finds, so it is refused for its form
    // and not for a missing file.
    const CString8 up("../system_cmds/two");
    const CString8 absolute("/tmp/two");
    const CString8 empty("");
    for (const CString8* p : std::initializer_list<const CString8*>{&nope, &up, &absolute, &withNul, &empty}) {
        const CString8& name = *p;
        rig.ClearFrame(0x1234);
        ShowSplashFile(*rig.scene, name, 500);
        EXPECT_TRUE(rig.passes.empty()) << name.CStr();
        EXPECT_EQ(rig.FramePixel(kW / 2, kH / 2), 0x1234u) << name.CStr();
    }
}

// No picture at the last pass: the colour alone, and no time passes for pictures that could
// not be read.
TEST(SplashScreen, AbsentPicturesAreNeverDrawn)
{
    const struct {
        const char* name;
        // A picture that is shown takes 500 / 50 = 10 passes. "short" therefore shows one picture
        // and still ends on the plain colour.
        size_t passes;
        uint32_t centre;
    } cases[] = {
        {"none", 0, 0u},
        {"absent", 0, 0xFF00u},
        {"short", 10, 0u},
        {"huge", 0, 0xFFu},
    };
    for (const auto& c : cases) {
        ModalRig rig("system_cmds");
        // Replacing this value proves that the colour is painted even when no picture can be read.
        rig.ClearFrame(0x1234);
        ShowSplashFile(*rig.scene, c.name, 500);
        EXPECT_EQ(rig.passes.size(), c.passes) << c.name;
        EXPECT_EQ(rig.FramePixel(kW / 2, kH / 2), c.centre) << c.name;
    }
}

struct PreviewRun {
    explicit PreviewRun(const char* fixture) : rig(fixture)
    {
        // The rig member is built first, so the package folder is already set. EXPECT is used
        // because a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(rig.scene->textTable.Load(CString8("text")));
    }
    ModalRig rig;
};

TEST(PreviewScreen, KeysAndTheStylusBrowseScrollOpenAndLeave)
{
    PreviewRun run("system_cmds");
    ModalRig& rig = run.rig;
    PreviewState& p = rig.scene->preview;
    std::vector<int32_t> entries;
    std::vector<int32_t> scrolls;
    rig.input = [&](int pass, InputState& in) {
        entries.push_back(p.entry);
        scrolls.push_back(p.scroll);
        // Slot 30 is set along with whichever key is held. The link key also needs its pressed
        // flag, which the browsing and scrolling keys do without.
        const auto key = [&](int slot, bool pressed = false) {
            in.keyHeld[slot] = 1;
            in.keyHeld[30] = 1;
            if (pressed)
                in.keyPressed[slot] = 1;
        };
        const auto touch = [&](int x, int y) {
            in.keyHeld[32] = 1;
            in.pointerCount = 1;
            in.pointerX.GetData()[0] = x;
            in.pointerY.GetData()[0] = y;
        };
        switch (pass) {
        case 0: key(20); break;                      // next
        case 1: key(19); break;                      // previous
        case 2: case 3: case 4: case 5: key(22); break;  // down four times
        case 6: key(21); break;                      // up
        case 7: key(18, true); break;                // link by key
        // The point (7, 205) stays down for two passes and must open the link once. The empty pass
        // 10 releases it, so that the touch in pass 11 counts as a new one.
        case 8: case 9: touch(2 + 5, kH - 6 - 2 + 5); break;  // the link picture, held
        case 10: break;                              // stylus up
        // 9 pixels right of and above the first point, at (16, 196), and still a hit although the
        // picture is only 6 pixels wide.
        case 11: touch(2 + 5 + 9, kH - 6 - 2 + 5 - 9); break;  // again, at the edge of its reach
        case 12: key(13); break;                     // exit
        default: break;
        }
    };
    EXPECT_TRUE(RunPreviewScreen(*rig.scene, 0, 0));
    // Scrolling goes in steps of 10 and another step is taken while the position is below 25. It
    // therefore reaches 30, where the fourth press changes nothing.
    EXPECT_EQ(p.maxScroll, 25);
    EXPECT_EQ(entries, (std::vector<int32_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Each pass notes the state its drawing showed, before its own input.
    EXPECT_EQ(scrolls, (std::vector<int32_t>{0, 0, 0, 10, 20, 30, 30, 20, 20, 20, 20, 20, 20}));
    // One from the key in pass 7, one from the touch held over passes 8 and 9, and one from pass
    // 11.
    EXPECT_EQ(rig.opened, (std::vector<std::string>{"http://example.com/one", "http://example.com/one",
                                                    "http://example.com/one"}));
    EXPECT_EQ(rig.passes.size(), 13u);
    // Left: the slots are freed, the description line stays.
    EXPECT_FALSE(p.entryPicture);
    EXPECT_FALSE(p.images[0]);
}

TEST(PreviewScreen, ArrowsShowWhereThereIsSomewhereToGo)
{
    for (const char* fixture : {"system_cmds", "preview_one"}) {
        PreviewRun run(fixture);
        ModalRig& rig = run.rig;
        // Stops at the first pass, so the frame holds exactly the first drawing. Quitting still
        // counts as a shown screen and returns true.
        rig.quitAtPass = 0;
        EXPECT_TRUE(RunPreviewScreen(*rig.scene, 0, 0));
        const bool many = std::string(fixture) == "system_cmds";
        // Next at the right edge, previous never on the first entry; exit and link always.
        EXPECT_EQ(rig.FramePixel(kW - 8 - 2, kH / 2 - 4) == Rgb565(0, 255, 0), many) << fixture;
        EXPECT_NE(rig.FramePixel(2, kH / 2 - 4), Rgb565(255, 0, 0)) << fixture;
        EXPECT_EQ(rig.FramePixel(kW - 6 - 2, kH - 6 - 2), Rgb565(255, 0, 255)) << fixture;
        EXPECT_EQ(rig.FramePixel(2, kH - 6 - 2), Rgb565(0, 255, 255)) << fixture;
    }
}

TEST(PreviewScreen, AbsentPicturesAreNotDrawnNorTouched)
{
    PreviewRun run("preview_absent");
    ModalRig& rig = run.rig;
    PreviewState& p = rig.scene->preview;
    rig.input = [&](int pass, InputState& in) {
        if (pass < 2) {
            in.keyHeld[20] = in.keyHeld[30] = 1;
        } else if (pass < 4) {
            // Where the exit and link pictures would be with a size of 0.
            in.keyHeld[32] = 1;
            in.pointerCount = 1;
            in.pointerX.GetData()[0] = pass == 2 ? kW - 2 + 5 : 2 + 5;
            in.pointerY.GetData()[0] = kH - 2 + 5;
        } else {
            in.keyHeld[13] = in.keyHeld[30] = 1;
        }
    };
    EXPECT_TRUE(RunPreviewScreen(*rig.scene, 0, 0));
    // Passes 2 and 3 touch where the exit and link pictures would react. Reaching a fifth pass
    // shows that the exit touch did not leave the screen; the key in pass 4 did.
    EXPECT_EQ(rig.passes.size(), 5u);
    EXPECT_TRUE(rig.opened.empty());
    EXPECT_EQ(p.entry, 2);
    EXPECT_EQ(rig.FramePixel(kW / 2, kH / 2), 31u);
}

// A refused screen leaves the background buffer as it found it.
TEST(PreviewScreen, MissingOrOtherVersionRebuildsTheBackground)
{
    for (const char* fixture : {"shell_minimal", "preview_absent/bad_version"}) {
        ModalRig rig(fixture);
        rig.UseMap(20, 20, 16, [](int c, int r) { return static_cast<uint32_t>((c + r) % 4); });
        rig.UseTileSet(0, 4, 1, 10);
        // Start makes the ring image, so the last check can tell whether the refused screen gave
        // it back.
        ASSERT_TRUE(rig.Start());
        EXPECT_FALSE(RunPreviewScreen(*rig.scene, 0, 0)) << fixture;
        EXPECT_TRUE(rig.passes.empty());
        EXPECT_NE(rig.Buffer().ringImage, nullptr) << fixture;
    }
}

}  // namespace

namespace {

TEST(PackageName, OnlyPlainComponentsUnderTheFolders)
{
    CString8 withNul;
    // Tested apart from the table, whose names are C strings and would end at the NUL.
    withNul.AssignBytes("a\0b", 3);
    EXPECT_FALSE(IsPackageRelativeName(withNul));
    // Both slashes separate components, and an empty, "." or ".." component is refused. That
    // covers a leading, doubled or trailing slash, while "a..b" passes because the dots are only
    // part of a name.
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"two", true},       {"dir/two", true}, {"dir\\two", true}, {"", false},         {"../x", false},
        {"a/../x", false},   {"/tmp/x", false}, {"\\x", false},     {"a//b", false},     {"./x", false},
        {"x/", false},       {"..", false},     {"a..b", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPackageRelativeName(CString8(c.name)), c.ok) << c.name;
}

}  // namespace
