#include <gtest/gtest.h>

#include <vector>

#include "host/clock.h"
#include "platform/frame_stats.h"
#include "graphics/trig_tables.h"

namespace {

class FrameStatsTest : public ::testing::Test {
protected:
    void SetUp() override { host::UseVirtualClock(50000); }
    void TearDown() override { host::UseRealClock(); }

    // One frame of the given length, after an idle gap.
    void Frame(uint32_t length, uint32_t idle = 0)
    {
        host::Sleep(idle);
        stats.BeginFrame();
        host::Sleep(length);
        stats.EndFrame();
    }

    FrameStats stats;
};

TEST_F(FrameStatsTest, AverageFrameTimeFollowsTheDecayingSum)
{
    std::vector<int> averages;
    for (int i = 0; i < 3; ++i) {
        Frame(40);
        averages.push_back(stats.GetAverageFrameTime());
    }
    EXPECT_EQ(averages, (std::vector<int>{5, 9, 13}));  // sums 40, 75, 106
    for (int i = 0; i < 200; ++i)
        Frame(40);
    EXPECT_GE(stats.GetAverageFrameTime(), 33);
    EXPECT_LE(stats.GetAverageFrameTime(), 40);
    EXPECT_EQ(stats.GetFrameNumber(), 203);
}

TEST_F(FrameStatsTest, IdleTimeIsTheGapBetweenFrames)
{
    Frame(10, 500);
    EXPECT_EQ(stats.GetAverageIdleTime(), 0);  // no previous frame
    Frame(10, 16);
    EXPECT_EQ(stats.GetAverageIdleTime(), 2);  // 16 >> 3
    // A frame that starts before the previous one ended (the counter ran back) counts 0.
    stats.BeginFrame();
    stats.EndFrame();
    EXPECT_EQ(stats.GetAverageIdleTime(), (16 - (16 >> 3)) >> 3);
}

TEST_F(FrameStatsTest, FramesPerSecondChangesOncePerSecond)
{
    Frame(40);
    EXPECT_EQ(stats.GetFps(), 1);
    for (int i = 0; i < 24; ++i) {
        Frame(40);
        EXPECT_EQ(stats.GetFps(), 1) << i;
    }
    Frame(40);  // one second after the first frame's end
    EXPECT_EQ(stats.GetFps(), 25);
}

TEST_F(FrameStatsTest, CharacterAverageOverTheLastTwentyFrames)
{
    EXPECT_EQ(stats.GetAverageChars(), 0);
    for (int i = 0; i < 20; ++i)
        Frame(1);
    EXPECT_EQ(stats.GetAverageChars(), 0);
    stats.BeginFrame();
    stats.AddChars(60);
    stats.AddChars(40);
    stats.EndFrame();
    EXPECT_EQ(stats.GetAverageChars(), 5);
    for (int i = 0; i < 19; ++i)
        Frame(1);
    EXPECT_EQ(stats.GetAverageChars(), 5);
    Frame(1);  // the busy frame leaves the ring
    EXPECT_EQ(stats.GetAverageChars(), 0);
}

TEST_F(FrameStatsTest, RenderTimeCountsTheLastBackgroundUpdate)
{
    stats.BeginFrame();
    stats.StartBackgroundTimer();
    host::Sleep(7);
    EXPECT_EQ(stats.StopBackgroundTimer(), 7);
    stats.StartRenderTimer();
    host::Sleep(3);
    EXPECT_EQ(stats.StopRenderTimer(), 10);
    stats.EndFrame();
    // No background update in this frame: its last time still counts.
    stats.BeginFrame();
    stats.StartRenderTimer();
    host::Sleep(2);
    EXPECT_EQ(stats.StopRenderTimer(), 9);
    stats.EndFrame();
}

TEST_F(FrameStatsTest, LogicSumTakesTwoSamplesPerFrame)
{
    stats.BeginFrame();
    stats.StartLogicTimer();
    host::Sleep(16);
    stats.StopLogicTimer();  // sum 16
    stats.EndFrame();        // sum 16 - 2 + 16 = 30
    EXPECT_EQ(stats.GetAverageLogicTime(), 3);
}

TEST_F(FrameStatsTest, WorkCountersAverageAndResetPerFrame)
{
    stats.BeginFrame();
    stats.Sprites().Add(2, 100, false, 0);
    stats.Sprites().Add(3, 60, true, 0);
    stats.AddBufferPixels(40, 1);
    stats.AddBufferBlits(3);
    stats.AddImagesDrawn(2);
    stats.AddImagePixels(50);
    stats.AddImagePixels(50);  // the flag is spent
    EXPECT_EQ(stats.GetImagePixels(), 50);
    stats.EndFrame();
    EXPECT_EQ(stats.GetAveragePixels(), 200 >> 3);
    EXPECT_EQ(stats.GetAverageBlits(), 8 >> 3);
    stats.BeginFrame();
    EXPECT_EQ(stats.GetImagesDrawn(), 0);
    stats.EndFrame();
    EXPECT_EQ(stats.GetAveragePixels(), (200 - 25) >> 3);
}

TEST(TrigTablesTest, SampleEntriesAreExact)
{
    const std::vector<int32_t> sine = MakeSineTable();
    ASSERT_EQ(sine.size(), 900u);
    EXPECT_EQ(sine[0], 0);
    EXPECT_EQ(sine[1], 573);
    EXPECT_EQ(sine[180], 65535);
    EXPECT_EQ(sine[359], 22);
    EXPECT_EQ(sine[360], -550);
    EXPECT_EQ(sine[720], 1100);

    const std::vector<int32_t> arcsine = MakeArcsineTable();
    ASSERT_EQ(arcsine.size(), 361u);
    EXPECT_EQ(arcsine[0], 0);
    EXPECT_EQ(arcsine[1], 181);
    EXPECT_EQ(arcsine[2], 363);
    EXPECT_EQ(arcsine[180], 34304);
    for (size_t i = 1; i < arcsine.size(); ++i)
        EXPECT_GT(arcsine[i], arcsine[i - 1]) << i;
    EXPECT_LT(arcsine[360], 102944);  // below pi/2
}

}  // namespace

#include "tests/platform/engine_harness.h"

namespace {

// A run's frame statistics count the sprites each frame draws beside the background: the
// decaying sums settle on the background's four blits and view pixels plus the sprites' runs and
// covered pixels, and a run-length-encoded sprite's pixels are counted as such. The stray set's
// frame draws two 8 x 8 sprites (the third names a keyword the set lacks); the light package's
// one 32 x 24 run-length-encoded sprite. Frames run until the sums hold what is due (on the
// virtual clock); the bound only stops a broken run.
TEST(FrameStatsRun, SpritesCountTowardTheFramesBlitsAndPixels)
{
    const struct {
        const char* fixture;
        int runs;
        int pixels;
        int rlePixels;
    } cases[] = {
        {"stray_keyword", 2, 2 * 64, 0},
        {"script_light", 1, 32 * 24, 32 * 24},
    };
    for (const auto& c : cases) {
        EngineHarness h(c.fixture, 176, 208);
        ASSERT_TRUE(h.Start()) << c.fixture;
        const FrameStats& stats = *h.control->GetFrameStats();
        int wantBlits = -1, wantPixels = -1;
        bool settled = false;
        for (int frame = 0; frame < 2000 && !settled; ++frame) {
            h.Frame();
            const LevelState& map = h.Context()->map;
            wantBlits = 4 + c.runs;
            wantPixels = map.viewWidth * map.viewHeight + c.pixels;
            settled = h.Context()->run.levelDrawable && stats.GetAverageBlits() == wantBlits &&
                      stats.GetAveragePixels() == wantPixels && stats.GetRlePixels() == c.rlePixels;
        }
        EXPECT_TRUE(settled) << c.fixture << ": blits " << stats.GetAverageBlits() << " of " << wantBlits
                             << ", pixels " << stats.GetAveragePixels() << " of " << wantPixels << ", rle pixels "
                             << stats.GetRlePixels() << " of " << c.rlePixels;
    }
}

}  // namespace
