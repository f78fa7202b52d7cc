// The system-font renderer of the loading screen, on the host's test face.
#include "scene/text/text_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/shell_ordinals.h"
#include "graphics/display.h"
#include "host/system_font.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/win_ce_app.h"
#include "tests/support/log_capture.h"
#include "tests/support/scene_driver.h"

namespace {

using testsupport::LogCapture;
using testsupport::SceneDriver;

// An engine on a memory screen with the application's renderer over it, drawing on the test
// face in white on black.
class RendererTest : public ::testing::Test {
protected:
    // The renderer is built on the driver's control, so the driver starts first, and the previous
    // theApp is kept for TearDown. Depth 16 gets a 16-bit renderer and any other depth a 32-bit
    // one.
    void Open(int32_t depth, const char* fixture = "shell_minimal", int32_t rendererWidth = 176,
              bool highResolution = false)
    {
        host::UseSystemFontTestFace(true);
        driver = std::make_unique<SceneDriver>(176, 208, depth, fixture);
        ASSERT_TRUE(driver->Start());
        saved = theApp;
        theApp = &app;
        app.textRenderer = std::make_unique<CWinCETextRenderer>(&driver->Control(), depth == 16 ? 16 : 32,
                                                                rendererWidth, 208, highResolution);
        for (int k = 0; k < 3; ++k)
            driver->Context().loading.loadingTextColor[k] = 255;
    }
    // Some tests call this by hand and the framework then calls it again, so a second run must do
    // no harm: with driver gone, theApp is left alone. The renderer goes before the driver whose
    // control it was built on.
    void TearDown() override
    {
        if (driver)
            theApp = saved;
        app.textRenderer.reset();
        driver.reset();
        host::UseSystemFontTestFace(false);
        ShellSetUIFontSize(kDefaultUIFontSize);
    }
    CWinCETextRenderer& Renderer() { return *app.textRenderer; }
    Surface& Frame() { return *driver->Control().GetDisplay()->GetFrameSurface(); }
    uint32_t Pixel(int32_t x, int32_t y)
    {
        // pitch counts bytes, so the row is found on the byte pointer and only then indexed as
        // pixels.
        const uint8_t* row = Frame().pixels + static_cast<int64_t>(y) * Frame().pitch;
        return Frame().bitsPerPixel == 16 ? reinterpret_cast<const uint16_t*>(row)[x]
                                          : reinterpret_cast<const uint32_t*>(row)[x];
    }
    // The rows that hold any non-zero pixel.
    std::set<int32_t> InkedRows()
    {
        std::set<int32_t> rows;
        for (int32_t y = 0; y < Frame().height; ++y)
            for (int32_t x = 0; x < Frame().width; ++x)
                if (Pixel(x, y) != 0)
                    rows.insert(y);
        return rows;
    }

    std::unique_ptr<SceneDriver> driver;
    CWinCEApp app;
    CWinCEApp* saved = nullptr;
};

TEST_F(RendererTest, OneRenderPerTextAndPlace)
{
    // The place is part of the key as well as the text: one pixel right, one pixel down and one
    // more character cost three renders on top of the first. Going back to 89, 100 finds entry 1
    // and leaves the count at 4.
    Open(16);
    Renderer().RenderText("Loading", 88, 100);
    Renderer().RenderText("Loading", 88, 100);
    EXPECT_EQ(Renderer().RenderCount(), 1);
    EXPECT_EQ(Renderer().CurrentEntry(), 0);
    Renderer().RenderText("Loading", 89, 100);
    Renderer().RenderText("Loading", 88, 101);
    Renderer().RenderText("Loading!", 88, 100);
    EXPECT_EQ(Renderer().RenderCount(), 4);
    Renderer().RenderText("Loading", 89, 100);
    EXPECT_EQ(Renderer().RenderCount(), 4);
    EXPECT_EQ(Renderer().CurrentEntry(), 1);
}

TEST_F(RendererTest, EntriesAreBounded)
{
    Open(16);
    // These are kMaxEntries + 5 distinct texts, so 0% to 4% are pushed out.
    for (size_t i = 0; i < CWinCETextRenderer::kMaxEntries + 5; ++i)
        Renderer().RenderText(CString8::Formatted("%d%%", static_cast<int>(i)), 88, 100);
    EXPECT_EQ(Renderer().EntryCount(), CWinCETextRenderer::kMaxEntries);
    // The oldest went first: the first text is rendered again, the last is found.
    Renderer().RenderText("0%", 88, 100);
    // The loop made kMaxEntries + 5 renders and the evicted 0% one more; the lookup of the newest
    // text below adds none.
    EXPECT_EQ(Renderer().RenderCount(), static_cast<int32_t>(CWinCETextRenderer::kMaxEntries) + 6);
    Renderer().RenderText(CString8::Formatted("%d%%", static_cast<int>(CWinCETextRenderer::kMaxEntries + 4)), 88, 100);
    EXPECT_EQ(Renderer().RenderCount(), static_cast<int32_t>(CWinCETextRenderer::kMaxEntries) + 6);
}

TEST_F(RendererTest, TheTextLandsAboveItsBottomEdge)
{
    for (int32_t depth : {16, 24}) {
        SCOPED_TRACE(depth);
        Open(depth);
        // With 16 rows of text and a bottom edge at 200, the strip covers rows 200 - 16 = 184 to
        // 199, which the bounds below rely on.
        ASSERT_EQ(host::TestFaceMeasuresFor(-kDefaultUIFontSize, false).ascent +
                      host::TestFaceMeasuresFor(-kDefaultUIFontSize, false).descent,
                  16);
        DrawSystemText(driver->Control(), "Loading 5%", 88, 200);
        const std::set<int32_t> rows = InkedRows();
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(*rows.begin(), 184);
        EXPECT_LE(*rows.rbegin(), 199);
        // Text pixels are white in the frame's own format; the black background is left out.
        uint32_t ink = 0;
        for (int32_t x = 0; x < 176 && ink == 0; ++x)
            for (int32_t y = 184; y < 200 && ink == 0; ++y)
                ink = Pixel(x, y);
        // Green stays just short of full in both formats: 0xFFDF is red 31, green 62, blue 31, and
        // 0xFFFBFF has green 251.
        EXPECT_EQ(ink, depth == 16 ? 0xFFDFu : 0xFFFBFFu);
        // Without this the next Open would store &app itself in saved, and the real theApp would
        // be lost.
        TearDown();
    }
}

TEST_F(RendererTest, StripsOutsideTheFrameAreClipped)
{
    Open(16);
    // Half above the top, then wholly below the bottom: no write lands outside the frame.
    DrawSystemText(driver->Control(), "Top", 88, 8);
    DrawSystemText(driver->Control(), "Gone", 88, 400);
    const std::set<int32_t> rows = InkedRows();
    ASSERT_FALSE(rows.empty());
    // A 16-row strip ending at 8 covers rows -8 to 7, so row 7 is the last that may hold ink.
    EXPECT_LE(*rows.rbegin(), 7);
}

TEST_F(RendererTest, ZoomedTextIsCentredInHalfTheCoordinates)
{
    Open(16, "text_zoomed", 480);
    // 12 letters of 8 pixels and a space of 4: 100 pixels wide.
    Renderer().RenderText("ABCDEF GHIJKL", 480, 100);
    const CWinCETextRenderer::Entry* entry = Renderer().Current();
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->width, 100);
    int32_t first = -1, last = -1;
    for (int32_t row = 0; row < entry->height; ++row)
        for (int32_t column = 0; column < 480; ++column)
            if (entry->strip[static_cast<size_t>(row) * 480 + column] != entry->key) {
                first = first < 0 || column < first ? column : first;
                last = std::max(last, column);
            }
    // 480 halves to 240, and 100 pixels centred there run from 190 to 289. The first ink may sit
    // up to 7 columns in, as a letter need not fill the left of its cell.
    EXPECT_GE(first, 190);
    EXPECT_LT(first, 190 + 8);
    EXPECT_LT(last, 290);
}

TEST_F(RendererTest, UIFontHeight)
{
    struct Case {
        const char* fixture;
        bool highResolution;
        int32_t height;
    };
    // The heights fit 13, doubled when zoomed, then times 3/2 with the fraction dropped last: 13
    // gives 19, but 26 gives 39 and not 2 x 19 = 38.
    const Case cases[] = {{"shell_minimal", false, 13}, {"text_zoomed", false, 26},
                          {"shell_minimal", true, 19}, {"text_zoomed", true, 39}};
    for (const Case& c : cases) {
        Open(16, c.fixture, 176, c.highResolution);
        EXPECT_EQ(GetUIFontHeight(driver->Control()), c.height) << c.fixture << " " << c.highResolution;
        TearDown();
    }
    Open(16);
    ShellSetUIFontSize(0);
    LogCapture log;
    EXPECT_EQ(GetUIFontHeight(driver->Control()), 0);
    EXPECT_TRUE(log.Saw(kLogError, "GetUIFontHeight() error"));
}

}  // namespace
