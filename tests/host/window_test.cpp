/*
 * Drives the headless window as a run would: frames end through FrameDone, script events arrive
 * through PumpEvents or WaitIdle, and the results are read from the frame buffer, the main message
 * queue, the clock and files in a temporary folder. The queue and the clock are shared by the
 * whole process, so the fixture restores them around each test. Within a test the order of calls
 * matters, since frame numbers and virtual time only move forward.
 */
#include "host/window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/phone_launch.h"
#include "tests/support/png_file.h"
#include "tests/support/temp_dir.h"

namespace {

class HeadlessWindowTest : public ::testing::Test {
protected:
    // Messages left by an earlier test would be taken for this window's own, so the queue is
    // emptied before as well as after.
    void SetUp() override { host::MainQueue().Clear(); }
    void TearDown() override
    {
        host::MainQueue().Clear();
        // A test may have switched to the virtual clock; without this, later tests in the process
        // would see time stand still.
        host::UseRealClock();
    }
};

TEST_F(HeadlessWindowTest, ScreenFollowsTheDepthSizeAndResolution)
{
    struct Case {
        int depth;
        host::RawFormat format;
        int bits;
    };
    // Depth 15 still takes 16 bits per pixel and 24 takes 32. Depths 8 and 32 get a buffer of
    // their own size, but their format is reported as Unknown.
    const Case cases[] = {{16, host::RawFormat::Rgb565, 16}, {15, host::RawFormat::Rgb555, 16},
                          {24, host::RawFormat::Xrgb8888, 32}, {8, host::RawFormat::Unknown, 8},
                          {32, host::RawFormat::Unknown, 32}};
    for (const Case& c : cases) {
        host::ScreenOptions options;
        options.width = 480;
        options.height = 640;
        options.depth = c.depth;
        // With hires the logical size is half the buffer's, so 480 by 640 pixels are 240 by 320 to
        // the program.
        options.hires = true;
        auto window = host::CreateHeadlessWindow(options, nullptr);
        const host::RawFrameBuffer* fb = window->GetRawFrameBuffer();
        EXPECT_EQ(fb->format, c.format) << c.depth;
        EXPECT_EQ(fb->bitsPerPixel, c.bits);
        EXPECT_EQ(fb->xStride, c.bits / 8);
        EXPECT_EQ(fb->yStride, 480 * c.bits / 8);
        EXPECT_EQ(fb->width, 480);
        EXPECT_EQ(fb->height, 640);
        EXPECT_EQ(window->LogicalWidth(), 240);
        EXPECT_EQ(window->LogicalHeight(), 320);
        // At 16 bits this is byte 960 * 639 + 2 * 479 = 614398, the start of the last two bytes of
        // 614400.
        fb->pixels[fb->yStride * 639 + fb->xStride * 479] = 1;  // the last pixel is ours to write
    }
}

TEST_F(HeadlessWindowTest, ScreenshotsAndTheFrameLimitComeAfterTheirFrame)
{
    testsupport::TempDir dir;
    auto window = host::CreateHeadlessWindow({}, nullptr);
    window->ScheduleScreenshot(2, dir.File("two.png"));
    window->ScheduleScreenshot(3, dir.File("no/such/folder.png"));
    window->ScheduleScreenshot(9, dir.File("nine.png"));
    window->SetFrameLimit(3);
    host::RawFrameBuffer* fb = window->GetRawFrameBuffer();
    // In a 16-bit pixel the low five bits are blue; 0x1F is the full 31, which the picture widens
    // to 255.
    fb->pixels[0] = 0x1F;  // blue at 0, 0

    window->FrameDone(1);
    testsupport::RgbImage image;
    EXPECT_FALSE(testsupport::ReadPng(dir.File("two.png"), image));
    window->FrameDone(2);
    ASSERT_TRUE(testsupport::ReadPng(dir.File("two.png"), image));
    EXPECT_EQ(image.width, 240);
    EXPECT_EQ(image.height, 320);
    EXPECT_EQ(image.At(0, 0), 0x0000FFu);
    EXPECT_EQ(host::MainQueue().Size(), 0u);
    // The list counts pending screenshots as well as failed ones, so it has its final meaning only
    // once the run has ended.
    EXPECT_EQ(window->ScreenshotsNotMade().size(), 2u) << "frames 3 and 9 are still to come";

    window->FrameDone(3);
    host::Message m;
    ASSERT_TRUE(host::MainQueue().Peek(m));
    // Reaching the frame limit asks the program to close by a message; the failed write of frame 3
    // does not prevent it.
    EXPECT_EQ(m.id, host::WM_CLOSE);
    // Each screenshot that was not made, and why: the one that could not be written, and the one
    // of a frame the run did not reach.
    EXPECT_EQ(window->ScreenshotsNotMade(),
              (std::vector<std::string>{"cannot write the screenshot " + dir.File("no/such/folder.png"),
                                        "the screenshot of frame 9 (" + dir.File("nine.png") +
                                            ") was not made: the run ended after frame 3"}));
}

TEST_F(HeadlessWindowTest, WaitingWhileSuspendedRunsTheNextScriptEventAndAdvancesVirtualTime)
{
    auto script = std::make_shared<host::InputScript>();
    std::string error;
    ASSERT_TRUE(script->Parse("1 focus-loss\n50 focus-gain\n", error)) << error;
    host::UseVirtualClock(1000);
    auto window = host::CreateHeadlessWindow({}, script);

    window->PumpEvents();
    host::Message m;
    ASSERT_TRUE(host::MainQueue().Peek(m));
    EXPECT_EQ(m.id, host::WM_KILLFOCUS);
    window->PumpEvents();
    // Peek takes the message it returns off the queue, so the earlier focus loss is not seen again
    // here.
    EXPECT_FALSE(host::MainQueue().Peek(m)) << "frame 50 has not come";

    // While suspended no frames pass, so the wait brings the event of frame 50 forward; otherwise
    // focus would never return.
    window->WaitIdle(100);
    ASSERT_TRUE(host::MainQueue().Peek(m));
    EXPECT_EQ(m.id, host::WM_SETFOCUS);
    EXPECT_EQ(host::TickCount(), 1000u) << "a message came: no time passed";

    // The script has run out, so nothing can cut this wait short and the clock moves from 1000 to
    // 1100.
    window->WaitIdle(100);
    EXPECT_EQ(host::TickCount(), 1100u) << "an empty wait takes its whole time";
}

// Headless, the end of a frame shows nothing and a link is recorded without taking the user away.
TEST_F(HeadlessWindowTest, FramesAreNotShownAndLinksAreRecorded)
{
    testsupport::TempDir dir;
    auto window = host::CreateHeadlessWindow({}, nullptr);
    window->ShowFrame(window->PresentCount());
    EXPECT_EQ(window->PresentCount(), 0u);

    bool left = false;
    EXPECT_TRUE(window->OpenLink("http://example.invalid/a", dir.Path(), [&] { left = true; }));
    EXPECT_FALSE(left);
    std::ifstream in(dir.File(host::kOpenedLinksFileName));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "http://example.invalid/a");
}

}  // namespace
