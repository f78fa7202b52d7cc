/*
 * Checks how EngineSettings reads a binary settings file, using prepared files from one fixture
 * directory. Parsed loads a file into memory, runs it through Parse with the screen's colour
 * packer and returns the filled object, so the getters are asked after the bytes are gone. The
 * tests cover a full file, files with optional blocks left out, files cut short and a second parse
 * over an object already filled. The last test needs no file: it sets two timing values directly
 * and reads the frame interval derived from them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "graphics/graphics.h"
#include "core/engine_settings.h"

namespace {

// A file that cannot be opened records a failure and yields an empty vector, so the test goes on
// with no bytes. ASSERT cannot be used in a function that returns a value, hence EXPECT.
std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/settings_variants/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parse must report success for each file read through here, the cut and empty ones included:
// running out of bytes is not an error.
EngineSettings Parsed(const std::string& name)
{
    std::vector<uint8_t> bytes = ReadFixture(name);
    MemoryStream stream(bytes.data(), static_cast<int>(bytes.size()), false);
    EngineSettings settings;
    EXPECT_TRUE(settings.Parse(stream, PackScreenRgb));
    return settings;
}

class EngineSettingsTest : public ::testing::Test {
protected:
    // Set before each test, so the colours packed while parsing and those packed in the
    // expectations are made at the same depth.
    void SetUp() override { SetScreenColorDepth(16); }
};

TEST_F(EngineSettingsTest, EveryFieldOfAFullFile)
{
    const EngineSettings s = Parsed("full.bin");
    EXPECT_TRUE(s.IsRotationEnabled());
    EXPECT_TRUE(s.IsRleDevice());
    EXPECT_TRUE(s.IsVibrationAllowed());
    EXPECT_EQ(s.GetDrawListSize(), 70000u);
    EXPECT_EQ(s.GetMaxDecoSprites(), 33u);
    EXPECT_EQ(s.GetMaxScriptObjects(), 201u);
    EXPECT_EQ(s.GetFixedFrameInterval(), 35u);
    // No frame rate is set here, so the interval falls back to the fixed one.
    EXPECT_EQ(s.GetFrameInterval(), 35);
    EXPECT_TRUE(s.IsKeyBuffering());
    EXPECT_EQ(s.GetCameraOffsetY(), -12);
    // Above 2147483647, so a signed 32-bit field would turn it negative.
    EXPECT_EQ(s.GetDefaultTileAttribute(), 4000000000u);
    EXPECT_TRUE(s.IsColorizeAllowed());
    EXPECT_TRUE(s.IsZoomed());
    EXPECT_TRUE(s.GetCreateObjectsOnDemand());
    EXPECT_EQ(s.GetLocalVariableCount(), 21u);
    EXPECT_EQ(s.GetWindowedGlobalsBase(), 300u);
    EXPECT_EQ(s.GetRmsSize(), 4096u);

    const EngineSettings::LoadingBar* bar = s.GetLoadingBar();
    EXPECT_TRUE(bar->present);
    EXPECT_EQ(bar->outlineColor, PackScreenRgb(255, 0, 0));
    EXPECT_EQ(bar->progressColor, PackScreenRgb(0, 255, 0));
    EXPECT_EQ(bar->troughColor, PackScreenRgb(0, 0, 255));
    EXPECT_EQ(bar->backgroundColor, PackScreenRgb(255, 255, 255));
    // The equalities above would also hold if the packer gave one value for every colour; this
    // rules that out for red and blue.
    EXPECT_NE(bar->outlineColor, bar->troughColor);
    EXPECT_TRUE(bar->backgroundOn);
    EXPECT_EQ(bar->inset, 2);
    EXPECT_EQ(bar->leftMargin, 11);
    EXPECT_EQ(bar->rightMargin, 12);
    EXPECT_EQ(bar->bottomMargin, 13);
    EXPECT_EQ(bar->barHeight, 9u);

    // After the extra block and the keep-alive value.
    EXPECT_TRUE(s.UseSystemFont());
    EXPECT_TRUE(s.IsKeepAlive());
    EXPECT_TRUE(s.IsAnyKeyTracking());
    int w = 0, h = 0;
    s.GetLayoutValues(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(s.GetVmHeapWords(), 123456);
    EXPECT_EQ(s.GetVmMaxObjectIds(), 999);

    // Not in the file.
    EXPECT_EQ(s.GetKeyLayout(), 0u);
    // The one default here that is not zero, so a zeroed object would fail.
    EXPECT_EQ(s.GetSoundSet(), 8u);
    EXPECT_FALSE(s.IsTouchScreen());
    EXPECT_FALSE(s.IsSoundEnabled());
}

TEST_F(EngineSettingsTest, OptionalBlocksMoveTheFieldsAfterThem)
{
    struct Case {
        const char* file;
        bool keepAlive;
        int layoutWidth;
        int layoutHeight;
        // The values include a negative one and 65536, which 16 bits would reduce to 0.
        int heapWords;
    };
    const Case cases[] = {
        {"nobar.bin", false, 176, 208, -1},         // useSystemFont at 55, not 88
        {"keepalive_off.bin", false, 1, 2, 65536},  // no value after keepAlive 0
        {"full.bin", true, 320, 240, 123456},       // bar, extra block and keep-alive value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const EngineSettings s = Parsed(c.file);
        int w = 0, h = 0;
        s.GetLayoutValues(w, h);
        EXPECT_EQ(s.IsKeepAlive(), c.keepAlive);
        EXPECT_TRUE(s.IsAnyKeyTracking());
        EXPECT_EQ(w, c.layoutWidth);
        EXPECT_EQ(h, c.layoutHeight);
        EXPECT_EQ(s.GetVmHeapWords(), c.heapWords);
    }
    EXPECT_TRUE(Parsed("nobar.bin").UseSystemFont());
    EXPECT_FALSE(Parsed("nobar.bin").GetLoadingBar()->present);
}

TEST_F(EngineSettingsTest, OnlyTheByteAtOffset32DecidesObjectsOnDemand)
{
    EXPECT_FALSE(Parsed("offset1.bin").GetCreateObjectsOnDemand());
}

TEST_F(EngineSettingsTest, ShortFilesReadTheMissingFieldsAsZero)
{
    const EngineSettings cut = Parsed("cut_after_records.bin");
    EXPECT_TRUE(cut.IsRotationEnabled());
    EXPECT_EQ(cut.GetRmsSize(), 512u);
    EXPECT_FALSE(cut.GetLoadingBar()->present);
    EXPECT_FALSE(cut.UseSystemFont());
    EXPECT_FALSE(cut.IsAnyKeyTracking());
    EXPECT_FALSE(cut.IsKeepAlive());
    // Started at -1, so the zeros below must come from the call.
    int w = -1, h = -1;
    cut.GetLayoutValues(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(cut.GetVmHeapWords(), 0);
    EXPECT_EQ(cut.GetVmMaxObjectIds(), 0);

    // Cut inside the loading bar: the values read so far stay, the rest are 0.
    const EngineSettings inBar = Parsed("cut_in_bar.bin");
    EXPECT_EQ(inBar.GetFrameInterval(), 20);
    EXPECT_TRUE(inBar.GetLoadingBar()->present);
    EXPECT_EQ(inBar.GetLoadingBar()->inset, 3);
    EXPECT_EQ(inBar.GetLoadingBar()->barHeight, 0u);

    const EngineSettings empty = Parsed("empty.bin");
    EXPECT_EQ(empty.GetFrameInterval(), 0);
    EXPECT_FALSE(empty.IsRotationEnabled());
}

TEST_F(EngineSettingsTest, ReloadKeepsFieldsTheFileDoesNotCarry)
{
    std::vector<uint8_t> full = ReadFixture("full.bin");
    std::vector<uint8_t> nobar = ReadFixture("nobar.bin");
    EngineSettings s;
    s.SetFramesPerSecond(25);
    MemoryStream first(full.data(), static_cast<int>(full.size()), false);
    s.Parse(first, PackScreenRgb);
    MemoryStream second(nobar.data(), static_cast<int>(nobar.size()), false);
    s.Parse(second, PackScreenRgb);
    // A bar flag of 0 leaves the block's earlier values; the frame rate survives.
    EXPECT_FALSE(s.GetLoadingBar()->present);
    // 9 comes from the first file, so the bar's sizes mean nothing until its present flag is
    // checked.
    EXPECT_EQ(s.GetLoadingBar()->barHeight, 9u);
    EXPECT_EQ(s.GetFramesPerSecond(), 25);
    EXPECT_EQ(s.GetSoundSet(), 8u);
}

TEST_F(EngineSettingsTest, FrameIntervalPrefersTheFrameRate)
{
    struct Case {
        int fps;
        uint32_t fixed;
        int expected;
    };
    // A rate above 0 wins and gives 1000 / fps, cut to whole milliseconds: 30 gives 33 and 3 gives
    // 333. A rate of 0 or below leaves the fixed interval in force, as -5 gives 50.
    const Case cases[] = {{0, 40, 40}, {25, 40, 40}, {30, 40, 33}, {3, 40, 333}, {-5, 50, 50}, {1, 0, 1000}};
    for (const Case& c : cases) {
        EngineSettings s;
        s.SetFixedFrameInterval(c.fixed);
        s.SetFramesPerSecond(c.fps);
        EXPECT_EQ(s.GetFrameInterval(), c.expected) << "fps " << c.fps;
    }
}

}  // namespace
