/*
 * Drives CWaveOutput against a headless audio device, so playback can be checked without sound
 * hardware. A test asks for a free block, fills it, sets its length and writes it; the device then
 * finishes blocks, which brings them back to the ring and moves the position on. With the manual
 * pace, blocks finish when the test calls PlayBlocks, which makes queue counts exact. The other
 * paces play on the device's own thread, so those tests wait for the output to drain before they
 * compare. The last tests cover silence counting, volume scaling and the clamp and event helpers.
 */
#include "audio/wave_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "host/wave_out.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// Every test gets its own headless device; the default one comes back afterwards.
class WaveOutputTest : public ::testing::Test {
protected:
    // Installs a new device in place of the current one. A test that wants another pace or a
    // capture folder calls this before it opens an output, and device_ keeps the handle used to
    // step or inspect that device.
    void UseDevice(host::HeadlessPace pace, const std::string& captureDir = "")
    {
        host::HeadlessAudioOptions options;
        options.pace = pace;
        options.captureDir = captureDir;
        device_ = host::CreateHeadlessAudio(options);
        host::SetAudioDevice(device_);
    }
    // The manual pace is the default because it keeps a queued block queued until the test plays
    // it.
    void SetUp() override { UseDevice(host::HeadlessPace::Manual); }
    void TearDown() override { host::SetAudioDevice(nullptr); }

    // Fills the next free block with value and writes bytes of it.
    static WaveHeader* WriteBlock(CWaveOutput& out, uint32_t bytes, uint8_t value = 0x11)
    {
        // A closed output hands out null. On an open one with a full ring this call waits, so
        // under the manual pace a test must not write more blocks than the ring holds unless
        // another thread frees one.
        WaveHeader* h = out.GetFreeBlock();
        if (!h)
            return nullptr;
        // The whole block is filled, but only the first bufferLength bytes count as written.
        std::memset(h->data, value, out.GetBlockSize());
        h->bufferLength = bytes;
        out.Write(h);
        return h;
    }

    std::shared_ptr<host::HeadlessAudio> device_;
};

TEST_F(WaveOutputTest, SettingsAreFixed)
{
    CWaveOutput out;
    uint32_t length = 0, keepOpen = 9, fadeIn = 9;
    out.GetSettings(&length, &keepOpen, &fadeIn);
    EXPECT_EQ(length, 1000u);
    EXPECT_EQ(keepOpen, 0u);
    EXPECT_EQ(fadeIn, 0u);
}

TEST_F(WaveOutputTest, BlockSizeAndCountFollowTheFormat)
{
    struct Case {
        int channels, rate, bits;
        uint32_t size, count;
    };
    // The count is one second of audio divided by the block size, rounded up. For 44100 Hz stereo
    // at 16 bits, 176400 / 16384 is 10.8, which gives 11. The size steps up between 11025 and
    // 11026 Hz, so the count falls from 11 to 6. At 1000 bytes a second one block would do, and
    // the minimum of 2 applies.
    const Case cases[] = {
        {2, 44100, 16, 16384, 11},
        {1, 8000, 8, 1024, 8},
        {1, 11025, 8, 1024, 11},
        {1, 11026, 8, 2048, 6},
        {1, 22050, 16, 4096, 11},
        {2, 48000, 32, 16384, 24},
        {1, 1000, 8, 1024, 2},  // at least 2
    };
    for (const Case& c : cases) {
        CWaveOutput out;
        ASSERT_TRUE(out.Open(c.channels, c.rate, c.bits)) << c.rate;
        EXPECT_EQ(out.GetBlockSize(), c.size) << c.channels << " " << c.rate << " " << c.bits;
        EXPECT_EQ(out.GetBlockCount(), c.count) << c.channels << " " << c.rate << " " << c.bits;
        EXPECT_EQ(out.GetFormat().blockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(out.GetFormat().avgBytesPerSec, static_cast<uint32_t>(c.rate * c.channels * c.bits / 8));
        EXPECT_EQ(out.GetLeftLevel(), 0);
        EXPECT_EQ(out.GetRightLevel(), 0);
    }
}

TEST_F(WaveOutputTest, RefusesFormatsItCannotPlay)
{
    struct Case {
        int channels, rate, bits;
    };
    // The rates 999 and 192001 lie just outside the accepted range, whose two ends are opened
    // successfully below.
    const Case cases[] = {{0, 44100, 16}, {3, 44100, 16}, {1, 44100, 0}, {1, 44100, 4},  {1, 44100, 12},
                          {2, 999, 16},   {2, 192001, 16}, {2, 0, 16},   {-1, 8000, 8}, {1, 8000, 64}};
    for (const Case& c : cases) {
        CWaveOutput out;
        EXPECT_FALSE(out.Open(c.channels, c.rate, c.bits)) << c.channels << " " << c.rate << " " << c.bits;
        EXPECT_FALSE(out.IsOpen());
        EXPECT_EQ(out.GetFormat().channels, 0);
        // With nothing open, the call has to return null at once. If it waited, no block could
        // ever come back to wake it.
        EXPECT_EQ(out.GetFreeBlock(), nullptr);
    }
    CWaveOutput out;
    EXPECT_TRUE(out.Open(1, 1000, 8));
    EXPECT_TRUE(out.Open(2, 192000, 32));
}

TEST_F(WaveOutputTest, OpenWithTheOpenFormatKeepsTheQueue)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(2, 44100, 16));
    WriteBlock(out, 1000);
    WriteBlock(out, 1000);
    EXPECT_EQ(out.GetQueuedCount(), 2);
    // Opening with the same channels, rate and bits again succeeds and leaves both queued blocks
    // in place.
    EXPECT_TRUE(out.Open(2, 44100, 16));
    EXPECT_EQ(out.GetQueuedCount(), 2);
    // Another format starts afresh.
    EXPECT_TRUE(out.Open(1, 44100, 16));
    EXPECT_EQ(out.GetQueuedCount(), 0);
    // The blocks queued for the old format are gone from the device too, not just from the count.
    EXPECT_EQ(device_->PlayBlocks(10), 0);
}

TEST_F(WaveOutputTest, ZeroByteWriteQueuesNothingAndHandsOutTheSameBlock)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(1, 8000, 8));
    // A length of zero must not use up the block. The device would have nothing to finish, so the
    // block would never come back.
    WaveHeader* first = WriteBlock(out, 0);
    EXPECT_EQ(out.GetQueuedCount(), 0);
    EXPECT_EQ(out.GetFreeBlock(), first);
    EXPECT_TRUE(out.IsDrained());
}

TEST_F(WaveOutputTest, BlocksComeBackInOrderAndCountPosition)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(2, 44100, 16));
    WriteBlock(out, 4000);
    WriteBlock(out, 400);
    EXPECT_EQ(out.GetQueuedCount(), 2);
    // Remaining and position count frames, not bytes: at 4 bytes a frame, 4000 + 400 bytes are
    // 1000 + 100 frames.
    EXPECT_EQ(out.GetRemaining(), 1100u);
    EXPECT_FALSE(out.IsDrained());
    EXPECT_EQ(device_->PlayBlocks(1), 1);
    EXPECT_EQ(out.GetQueuedCount(), 1);
    // The position moves by the finished block's own length, 1000 frames, not by the size of a
    // full block.
    EXPECT_EQ(out.GetPosition(), 1000u);
    EXPECT_EQ(device_->PlayBlocks(1), 1);
    EXPECT_EQ(out.GetPosition(), 1100u);
    EXPECT_TRUE(out.IsDrained());
    EXPECT_EQ(out.GetQueuedCount(), 0);
}

TEST_F(WaveOutputTest, FullRingWaitsUntilTheDeviceFinishesABlock)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(1, 8000, 8));
    const uint32_t count = out.GetBlockCount();
    // Fills every block of the ring. The device is paced by hand, so none comes back until
    // PlayBlocks is called.
    for (uint32_t i = 0; i < count; ++i)
        WriteBlock(out, 100);
    EXPECT_EQ(out.GetQueuedCount(), static_cast<int32_t>(count));

    std::atomic<bool> got{false};
    WaveHeader* block = nullptr;
    std::thread waiter([&] {
        block = out.GetFreeBlock();
        got = true;
    });
    // Gives the waiter time to reach its wait. A slow start cannot fail the check below, since got
    // is still false then as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    EXPECT_EQ(device_->PlayBlocks(1), 1);
    // The join also makes it valid to read block, which is a plain pointer written by the other
    // thread.
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_NE(block, nullptr);
}

TEST_F(WaveOutputTest, ResetReleasesAWaitForAFreeBlock)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(1, 8000, 8));
    for (uint32_t i = 0; i < out.GetBlockCount(); ++i)
        WriteBlock(out, 100);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        out.GetFreeBlock();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    // Reset gives every queued block back, so the waiter wakes although the device has played
    // nothing.
    out.Reset();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(out.GetQueuedCount(), 0);
}

TEST_F(WaveOutputTest, CloseReleasesAWaitAndTheWaiterFindsNoBlock)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(1, 8000, 8));
    for (uint32_t i = 0; i < out.GetBlockCount(); ++i)
        WriteBlock(out, 100);
    // The starting value is a marker that is never dereferenced. It differs from null, so the
    // check at the end proves that the waiter really stored null.
    WaveHeader* block = reinterpret_cast<WaveHeader*>(1);
    std::thread waiter([&] { block = out.GetFreeBlock(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stop has to wake the waiter; otherwise the join would hang. Unlike after Reset, no block is
    // handed out.
    out.Stop();
    waiter.join();
    EXPECT_EQ(block, nullptr);
}

TEST_F(WaveOutputTest, ResetDrainsAtOnceAndLeavesTheDevicePaused)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(2, 22050, 16));
    WriteBlock(out, 4000);
    WriteBlock(out, 4000);
    out.Reset();
    EXPECT_TRUE(out.IsDrained());
    EXPECT_EQ(out.GetRemaining(), 0u);
    EXPECT_EQ(out.GetQueuedCount(), 0);
    // Blocks returned by a reset do not count as played, so the position stays at 0 instead of
    // showing 2000 frames.
    EXPECT_EQ(out.GetPosition(), 0u);
    // The blocks the reset gave back never count again: the queue does not go negative.
    EXPECT_EQ(device_->PlayBlocks(10), 0);
    EXPECT_EQ(out.GetQueuedCount(), 0);

    // Writing still works while the device is paused; the block just stays queued until
    // Pause(false).
    ASSERT_NE(WriteBlock(out, 400), nullptr);
    EXPECT_EQ(device_->PlayBlocks(1), 0) << "paused after a reset";
    out.Pause(false);
    EXPECT_EQ(device_->PlayBlocks(1), 1);
    EXPECT_EQ(out.GetQueuedCount(), 0);
    // Counting starts again from zero after the reset: 400 bytes at 4 bytes a frame are 100
    // frames.
    EXPECT_EQ(out.GetPosition(), 100u);
}

TEST_F(WaveOutputTest, PauseHoldsTheQueue)
{
    CWaveOutput out;
    out.Pause(true);  // closed: nothing
    ASSERT_TRUE(out.Open(1, 8000, 16));
    WriteBlock(out, 200);
    out.Pause(true);
    // A paused device finishes nothing even when told to play, and the same block plays once the
    // pause ends.
    EXPECT_EQ(device_->PlayBlocks(1), 0);
    out.Pause(false);
    EXPECT_EQ(device_->PlayBlocks(1), 1);
}

TEST_F(WaveOutputTest, OpenPlaysBothChannelsAtFullVolume)
{
    CWaveOutput out;
    out.SetVolume(0x1234);  // closed: does not survive
    ASSERT_TRUE(out.Open(2, 44100, 16));
    EXPECT_EQ(out.GetDeviceVolume(), 0xFFFFFFFFu);
    // The two 16-bit halves differ, so swapping them or copying one over the other would show.
    out.SetVolume(0x80004000u);
    EXPECT_EQ(out.GetDeviceVolume(), 0x80004000u);
    // A volume lasts as long as the device is open. The next Open goes back to full volume.
    out.Close();
    ASSERT_TRUE(out.Open(2, 44100, 16));
    EXPECT_EQ(out.GetDeviceVolume(), 0xFFFFFFFFu);
}

TEST_F(WaveOutputTest, VolumeSetWhileAPlayIsStartingIsAppliedAtOpen)
{
    CWaveOutput out;
    // While a play is marked as starting, a volume set on the closed output is kept for the next
    // Open instead of being lost.
    out.SetPlayStarting(true);
    out.SetVolume(0x40004000u);
    ASSERT_TRUE(out.Open(1, 8000, 8));
    EXPECT_EQ(out.GetDeviceVolume(), 0x40004000u);
    out.Close();
    // Once the mark is cleared, the kept volume no longer applies and Open uses full volume.
    out.SetPlayStarting(false);
    ASSERT_TRUE(out.Open(1, 8000, 8));
    EXPECT_EQ(out.GetDeviceVolume(), 0xFFFFFFFFu);
    out.Close();

    // Only a word set after this play's start counts: one from before (the device closed, or
    // open for the last play) does not carry into it.
    for (const bool openMeanwhile : {false, true}) {
        // The first pass sets the volume with the device closed, the second with it open. Both
        // must end at full volume.
        SCOPED_TRACE(openMeanwhile);
        out.SetPlayStarting(true);
        if (openMeanwhile) {
            ASSERT_TRUE(out.Open(1, 8000, 8));
        }
        out.SetVolume(0x20002000u);
        out.Close();
        out.SetPlayStarting(false);
        // Set with no play starting and the device closed, so this word is lost as well.
        out.SetVolume(0x30003000u);
        // A new start must begin without a kept volume. If 0x20002000 or 0x30003000 were still
        // held, the Open below would apply it.
        out.SetPlayStarting(true);
        ASSERT_TRUE(out.Open(1, 8000, 8));
        EXPECT_EQ(out.GetDeviceVolume(), 0xFFFFFFFFu);
        out.Close();
        out.SetPlayStarting(false);
    }
}

TEST_F(WaveOutputTest, CloseWithBlocksQueuedReturnsThemAndClears)
{
    {
        CWaveOutput out;
        ASSERT_TRUE(out.Open(2, 44100, 16));
        for (int i = 0; i < 5; ++i)
            WriteBlock(out, 16384);
        // Close has to take back blocks that are still queued, and it clears the format, the count
        // and the position.
        out.Close();
        EXPECT_FALSE(out.IsOpen());
        EXPECT_EQ(out.GetFormat().channels, 0);
        EXPECT_EQ(out.GetQueuedCount(), 0);
        EXPECT_EQ(out.GetPosition(), 0u);
        ASSERT_TRUE(out.Open(2, 44100, 16));
        WriteBlock(out, 16384);
        // Destroyed open, with a block queued.
    }
    // The output and its blocks are gone by now. The device must hold none of them, or playing
    // would read freed memory.
    EXPECT_EQ(device_->PlayBlocks(10), 0);
}

TEST_F(WaveOutputTest, ManyOpenCloseCycles)
{
    UseDevice(host::HeadlessPace::Immediate);
    CWaveOutput out;
    for (int i = 0; i < 10000; ++i) {
        // Alternates mono and stereo, so each Open has a different format from the one before.
        const bool stereo = (i & 1) != 0;
        ASSERT_TRUE(out.Open(stereo ? 2 : 1, 8000, 8));
        // Every hundredth cycle closes straight after a write, while the device's thread may still
        // be busy with the block.
        if (i % 100 == 0)
            WriteBlock(out, 64);
        out.Close();
    }
}

TEST_F(WaveOutputTest, ThreadedWritesAllCompleteThroughTheImmediateDevice)
{
    UseDevice(host::HeadlessPace::Immediate);
    CWaveOutput out;
    ASSERT_TRUE(out.Open(2, 44100, 16));
    // The ring has 11 blocks for 300 writes, so the writer has to reuse blocks as the device gives
    // them back. The fill value wraps after 255, which does not matter because only counts are
    // checked.
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            WriteBlock(out, 4096, static_cast<uint8_t>(i));
    });
    writer.join();
    // The device plays on its own thread in real time.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return out.IsDrained(); }));
    // Each write is 4096 bytes, or 1024 stereo 16-bit frames. A lost or doubled completion would
    // change the total.
    EXPECT_EQ(out.GetPosition(), 300u * 1024u);
    EXPECT_EQ(out.GetQueuedCount(), 0);
}

TEST_F(WaveOutputTest, CaptureEqualsTheWrittenBlocks)
{
    testsupport::TempDir dir;
    UseDevice(host::HeadlessPace::Immediate, dir.Path());
    std::vector<uint8_t> written;
    {
        CWaveOutput out;
        ASSERT_TRUE(out.Open(1, 22050, 16));
        for (int i = 0; i < 40; ++i) {
            WaveHeader* h = out.GetFreeBlock();
            ASSERT_NE(h, nullptr);
            // Lengths run from 200 to 2 * (100 + 37 * 39) = 3086 bytes, which fits the 4096-byte
            // block of this format. Changing lengths and contents make lost, repeated or reordered
            // blocks visible.
            const uint32_t bytes = 2 * static_cast<uint32_t>(100 + 37 * i);
            for (uint32_t b = 0; b < bytes; ++b)
                h->data[b] = static_cast<uint8_t>(b * 7 + i);
            h->bufferLength = bytes;
            // The copy is made before Write, because afterwards the block is in the output's hands
            // and may be reused.
            written.insert(written.end(), h->data, h->data + bytes);
            out.Write(h);
        }
        // The wait stays inside the scope: all blocks must have played before the output is
        // destroyed and the capture is read.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return out.IsDrained(); }));
    }
    ASSERT_EQ(device_->OpenCount(), 1);
    std::ifstream in(device_->CapturePath(1), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The canonical header takes 44 bytes, with the data size at offset 40 and the samples after
    // it.
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(file[22], 1);                          // channels
    EXPECT_EQ(file[24] | file[25] << 8, 22050);      // rate
    EXPECT_EQ(file[34], 16);                         // bits
    // The top byte is widened to unsigned before the shift, since a value of 128 or more would not
    // fit a signed int.
    const uint32_t dataSize = file[40] | file[41] << 8 | file[42] << 16 | static_cast<uint32_t>(file[43]) << 24;
    EXPECT_EQ(dataSize, written.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), written);
}

// A capture that cannot be written is told, while it is open and after it closed; one written
// whole is not.
TEST_F(WaveOutputTest, ACaptureThatCannotBeWrittenIsTold)
{
    testsupport::TempDir dir;
    // The second capture's name is taken by a folder.
    std::filesystem::create_directory(dir / "output-002.wav");
    UseDevice(host::HeadlessPace::Immediate, dir.Path());
    {
        // Opened first so that it takes capture number 1. The second output then gets number 2,
        // whose file name is blocked.
        CWaveOutput first;
        ASSERT_TRUE(first.Open(1, 8000, 8));
        WriteBlock(first, 80);
        CWaveOutput second;
        // Open and the write still succeed: a capture that fails does not stop playback.
        ASSERT_TRUE(second.Open(1, 8000, 8));
        WriteBlock(second, 80);
        const auto open = device_->CapturesNotMade();
        ASSERT_EQ(open.size(), 1u);
        // Finding the text at position 0 means that the message starts with it. The reason after
        // the colon is left unchecked.
        EXPECT_EQ(open[0].rfind("cannot write the capture " + device_->CapturePath(2) + ": ", 0), 0u) << open[0];
    }
    // Both outputs are closed here, yet the failure is still listed, and still just once.
    const auto closed = device_->CapturesNotMade();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].rfind("cannot write the capture " + device_->CapturePath(2) + ": ", 0), 0u) << closed[0];
}

TEST_F(WaveOutputTest, ClockPacedDevicePlaysInRealTime)
{
    UseDevice(host::HeadlessPace::Clock);
    CWaveOutput out;
    ASSERT_TRUE(out.Open(1, 8000, 8));
    WriteBlock(out, 80);  // 10 ms
    // The device plays on its own thread in real time.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return out.IsDrained(); }));
    EXPECT_EQ(out.GetQueuedCount(), 0);
}

TEST_F(WaveOutputTest, CountSilence)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(2, 8000, 16));
    // Copies samples into bytes. The guard skips the copy for an empty list, whose data pointers
    // may be null, which memcpy does not allow.
    auto frames16 = [](std::vector<int16_t> s) {
        std::vector<uint8_t> b(s.size() * 2);
        if (!b.empty())
            std::memcpy(b.data(), s.data(), b.size());
        return b;
    };
    struct Case {
        std::vector<int16_t> samples;
        uint32_t fromStart, fromEnd;
    };
    // Results are bytes in whole 4-byte frames, and samples from -16 to 16 count as silence. In
    // {17, 0, 0, 0} the three quiet samples at the end make 6 bytes, but the first shares its
    // frame with 17, so the count is 4. In {0, 0, 100, 0, 0, 0} the same rounding gives 4 from the
    // end.
    const Case cases[] = {
        {{16, -16, 0, 3, -5, 16}, 12, 12},
        {{17, 0, 0, 0}, 0, 4},
        {{0, 0, 0, -17}, 4, 0},
        {{0, 0, 100, 0, 0, 0}, 4, 4},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto bytes = frames16(c.samples);
        EXPECT_EQ(out.CountSilence(true, bytes.data(), static_cast<uint32_t>(bytes.size())), c.fromStart);
        EXPECT_EQ(out.CountSilence(false, bytes.data(), static_cast<uint32_t>(bytes.size())), c.fromEnd);
    }
    ASSERT_TRUE(out.Open(1, 8000, 8));
    // Silence in 8-bit audio is centred on 0x80, and here even 0x81 ends the run: two bytes from
    // the start, one from the end.
    const uint8_t eight[] = {0x80, 0x80, 0x81, 0x80};
    EXPECT_EQ(out.CountSilence(true, eight, 4), 2u);
    EXPECT_EQ(out.CountSilence(false, eight, 4), 1u);
    out.Close();
    EXPECT_EQ(out.CountSilence(true, eight, 4), 0u) << "no format: nothing counts";
}

TEST_F(WaveOutputTest, ScaleVolume)
{
    CWaveOutput out;
    ASSERT_TRUE(out.Open(1, 8000, 16));
    // The level is in 256ths, so 128 halves. Fractions are dropped: 32767 becomes 16383 and 3
    // becomes 1.
    int16_t s[] = {1000, -1000, 32767, -32768, 3};
    out.ScaleVolume(reinterpret_cast<uint8_t*>(s), sizeof s, 128);
    EXPECT_EQ(s[0], 500);
    EXPECT_EQ(s[1], -500);
    EXPECT_EQ(s[2], 16383);
    EXPECT_EQ(s[3], -16384);
    EXPECT_EQ(s[4], 1);
    // Doubling gives 40000 and -40000, which must stop at the 16-bit limits and not wrap round.
    int16_t loud[] = {20000, -20000};
    out.ScaleVolume(reinterpret_cast<uint8_t*>(loud), sizeof loud, 512);
    EXPECT_EQ(loud[0], 32767);
    EXPECT_EQ(loud[1], -32768);
    // A level of 256 is a factor of one and leaves the samples as they are.
    int16_t same[] = {123, -77};
    out.ScaleVolume(reinterpret_cast<uint8_t*>(same), sizeof same, 256);
    EXPECT_EQ(same[0], 123);
    EXPECT_EQ(same[1], -77);

    ASSERT_TRUE(out.Open(1, 8000, 8));
    // Bytes are scaled by their distance from 0x80: 0xFF lies 127 above, and half of that is 63
    // once the fraction is dropped.
    uint8_t b[] = {0x80, 0xC0, 0x40, 0xFF, 0x00};
    out.ScaleVolume(b, sizeof b, 128);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(b[1], 0x80 + 0x20);
    EXPECT_EQ(b[2], 0x80 - 0x20);
    EXPECT_EQ(b[3], 0x80 + 63);
    EXPECT_EQ(b[4], 0x80 - 64);
    // At a factor of four, 0xF0 gives 128 + 112 * 4 = 576 and 0x10 gives 128 - 448 = -320, so both
    // are clamped to the ends of the byte range.
    uint8_t c[] = {0xF0, 0x10};
    out.ScaleVolume(c, sizeof c, 1024);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 0);
}

TEST(WaveClampTest, Clamps)
{
    EXPECT_EQ(ClampToInt16(40000), 32767);
    EXPECT_EQ(ClampToInt16(-40000), -32768);
    EXPECT_EQ(ClampToInt16(-5), -5);
    EXPECT_EQ(ClampToByte(300), 255);
    EXPECT_EQ(ClampToByte(-1), 0);
    EXPECT_EQ(ClampToByte(77), 77);
    // Waiting with a time of 0 reads the event's state without blocking. The event helpers report
    // success as a bool, and EventSet returns false for a null pointer.
    host::Event e(true, false);
    EXPECT_TRUE(EventSet(&e));
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(EventReset(&e));
    EXPECT_FALSE(e.Wait(0));
    EXPECT_FALSE(EventSet(nullptr));
}

}  // namespace
