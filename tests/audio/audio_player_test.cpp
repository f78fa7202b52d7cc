#include "audio/audio_player.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "host/clock.h"
#include "tests/audio/player_rig.h"
#include "tests/support/libmad_reference.h"
#include "tests/support/wait_until.h"

namespace {

using playertest::PlayerRig;
using playertest::ReadFixture;
using testsupport::BareLibmad;

// MPEG-1 layer III frames (128 kbit/s, 44100 Hz, joint stereo) with empty side information.
std::vector<uint8_t> SilentFrames(int count)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> frame(417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x64;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// A first frame carrying a "Xing" (or "VBRI") tag with this frame count.
std::vector<uint8_t> Tagged(const char* tag, uint32_t count, int frames)
{
    std::vector<uint8_t> bytes = SilentFrames(frames);
    const size_t at = 4 + 32;
    std::memcpy(&bytes[at], tag, 4);
    const size_t countAt = std::strcmp(tag, "Xing") == 0 ? at + 8 : at + 14;
    for (int i = 0; i < 4; ++i)
        bytes[countAt + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (24 - 8 * i));
    return bytes;
}

class AudioPlayerTest : public PlayerRig {
protected:
    void SetUp() override
    {
        PlayerRig::SetUp();
        player_ = AudioPlayerCreate();
        ASSERT_NE(player_, nullptr);
        AudioPlayerSetNotifyWindow(player_, &queue_);
    }
    void TearDown() override
    {
        AudioPlayerDestroy(player_);
        PlayerRig::TearDown();
    }

    CAudioPlayer* player_ = nullptr;
};

TEST_F(AudioPlayerTest, MpegFilesPlayLikeBareLibmadLastFrameIncluded)
{
    const char* const fixtures[] = {"cbr128_44100_stereo.mp3", "vbr_44100_stereo.mp3", "mpeg2_22050_mono.mp3",
                                    "mpeg25_8000_mono.mp3", "layer2_44100_stereo.mp2"};
    int opens = 0;
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFixture(name);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(AudioPlayerOpen(player_, Put(name, file).c_str()), 1);
        EXPECT_EQ(player_->GetSourceKind(), kSourceMpegFile);
        ASSERT_EQ(AudioPlayerPlay(player_), 1);
        const auto statuses = StatusesUntilStopped();
        EXPECT_EQ(statuses, (std::vector<std::pair<int, int>>{{3, 0}, {1, 0}, {0, 0}}));
        ++opens;
        const std::vector<uint8_t> played = Capture(device_->OpenCount());
        const std::vector<uint8_t> reference = BareLibmad(file);
        EXPECT_EQ(played.size(), reference.size());
        EXPECT_TRUE(played == reference);
    }
}

TEST_F(AudioPlayerTest, MpegLengths)
{
    // CBR: (size / frame length) x samples per frame, tag bytes counted in the size.
    std::vector<uint8_t> cbr(100, 'j');
    const std::vector<uint8_t> frames = SilentFrames(10);
    cbr.insert(cbr.end(), frames.begin(), frames.end());
    ASSERT_EQ(player_->OpenFile(Put("cbr.mp3", cbr)), 1);
    EXPECT_EQ(player_->GetLength(), (cbr.size() / 417) * 1152);
    EXPECT_EQ(player_->GetFormat().sampleRate, 44100);

    // "Xing": frames x samples per frame, whatever the size.
    ASSERT_EQ(player_->OpenFile(Put("xing.mp3", Tagged("Xing", 50, 4))), 1);
    EXPECT_EQ(player_->GetLength(), 50u * 1152);
    EXPECT_EQ(player_->GetFormat().frameLength, static_cast<int32_t>(4 * 417 / 50));
    // 50 frames are 1.3 s: whole seconds 1, so the bit rate is the file's bits in a second.
    EXPECT_EQ(player_->GetFormat().bitRate, static_cast<int32_t>((4 * 417 * 8 + 500) / 1000));

    ASSERT_EQ(player_->OpenFile(Put("vbri.mp3", Tagged("VBRI", 7, 4))), 1);
    EXPECT_EQ(player_->GetLength(), 7u * 1152);
    EXPECT_EQ(player_->GetFormat().bitRate, 128) << "under a second the header's bit rate stands";

    // The exact scan counts every frame.
    player_->SetExactScan(true);
    ASSERT_EQ(player_->OpenFile(Put("exact.mp3", cbr)), 1);
    EXPECT_EQ(player_->GetLength(), 10u * 1152);
    EXPECT_EQ(player_->GetFormat().frameLength, 417);
}

TEST_F(AudioPlayerTest, HostileMpegFiles)
{
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(i * 37 % 200);
    EXPECT_EQ(player_->OpenFile(Put("junk.mp3", junk)), 0);
    EXPECT_EQ(player_->GetSourceKind(), kSourceNone);

    std::vector<uint8_t> lone = junk;
    std::memcpy(&lone[100], "\xFF\xFB\x90\x64", 4);
    EXPECT_EQ(player_->OpenFile(Put("lone.mp3", lone)), 0) << "a header without a successor is skipped";

    const uint8_t id3Header[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    std::vector<uint8_t> id3(30, 0);
    std::copy(std::begin(id3Header), std::end(id3Header), id3.begin());
    const auto frames = SilentFrames(6);
    id3.insert(id3.end(), frames.begin(), frames.end());
    EXPECT_EQ(player_->OpenFile(Put("id3.mp3", id3)), 1);

    // A count of 0 or one too long for the length word: the tag says nothing, the size counts.
    for (const auto& [tag, count] : {std::pair<const char*, uint32_t>{"Xing", 0}, {"Xing", 0xFFFFFFFFu}, {"VBRI", 0}}) {
        SCOPED_TRACE(tag);
        ASSERT_EQ(player_->OpenFile(Put("t.mp3", Tagged(tag, count, 5))), 1);
        EXPECT_EQ(player_->GetLength(), 5u * 1152);
        EXPECT_EQ(player_->GetFormat().bitRate, 128);
        EXPECT_EQ(player_->GetFormat().frameLength, 417);
    }

    // Short and cut files play to their end.
    const std::vector<uint8_t> tones = ReadFixture("cbr128_44100_stereo.mp3");
    for (size_t size : {tones.size() / 3, tones.size() / 2 + 211}) {
        std::vector<uint8_t> cut(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_EQ(player_->OpenFile(Put("cut.mp3", cut)), 1);
        ASSERT_EQ(player_->Play(), 1);
        EXPECT_EQ(StatusesUntilStopped().back(), std::make_pair(0, 0));
        EXPECT_TRUE(Capture(device_->OpenCount()) == BareLibmad(cut));
    }
}

// The exact scan ends on any file: every turn moves on or takes a frame back.
TEST_F(AudioPlayerTest, ExactScanEndsOnHostileFiles)
{
    player_->SetExactScan(true);
    std::vector<uint8_t> mixed(20000, 0x11);
    for (size_t at = 0; at + 4 < mixed.size(); at += 97)
        std::memcpy(&mixed[at], "\xFF\xFB\x90\x64", 4);
    player_->OpenFile(Put("mixed.mp3", mixed));

    std::vector<uint8_t> pairs = SilentFrames(3);
    pairs.resize(pairs.size() + 300, 0x22);
    const auto more = SilentFrames(2);
    pairs.insert(pairs.end(), more.begin(), more.end());
    pairs.resize(pairs.size() + 5, 0xFF);
    ASSERT_EQ(player_->OpenFile(Put("pairs.mp3", pairs)), 1);
    EXPECT_GE(player_->GetLength(), 3u * 1152);
    EXPECT_EQ(player_->Seek(50), 1) << player_->GetLength();
}

TEST_F(AudioPlayerTest, PlayPauseAndStop)
{
    EXPECT_EQ(AudioPlayerPlay(player_), 0) << "no source";
    UseDevice(host::HeadlessPace::Manual);
    ASSERT_EQ(player_->OpenFile(Put("a.mp3", ReadFixture("cbr128_44100_stereo.mp3"))), 1);
    ASSERT_EQ(AudioPlayerPlay(player_), 1);
    host::Message m;
    // Blocks play only when the test says so, so the player stays busy. The play thread sets the
    // status before it posts it: wait for the message, so that none arrives after the drain below.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return queue_.Peek(m) && m.id == host::WM_PLAYER_STATUS && m.wParam == kPlayerPlaying; }));
    EXPECT_EQ(AudioPlayerPlay(player_), 0) << "already playing";
    AudioPlayerPause(player_);
    EXPECT_EQ(AudioPlayerGetStatus(player_), kPlayerPaused);
    EXPECT_EQ(AudioPlayerPlay(player_), 1) << "play resumes a paused player";
    EXPECT_EQ(AudioPlayerGetStatus(player_), kPlayerPlaying);
    device_->PlayBlocks(3);

    while (queue_.Peek(m)) {
    }
    AudioPlayerStop(player_);
    int finalLevels = 0;
    EXPECT_EQ(StatusesUntilStopped(nullptr, &finalLevels), (std::vector<std::pair<int, int>>{{0, 0}}));
    // The stop always posts the final level; one posted by the play thread just before the stop
    // may still wait in the queue (levels carry 0, 0 here).
    EXPECT_GE(finalLevels, 1);
    EXPECT_LE(finalLevels, 2);

    // Rewound: the next play starts from the beginning and plays the whole file.
    UseDevice(host::HeadlessPace::Immediate);
    ASSERT_EQ(AudioPlayerPlay(player_), 1);
    EXPECT_EQ(StatusesUntilStopped().back(), std::make_pair(0, 0));
    EXPECT_TRUE(Capture(1) == BareLibmad(ReadFixture("cbr128_44100_stereo.mp3")));
}

TEST_F(AudioPlayerTest, SeekingAnMpegFile)
{
    UseDevice(host::HeadlessPace::Manual);
    const std::vector<uint8_t> frames = SilentFrames(200);  // 5.2 s
    ASSERT_EQ(player_->OpenFile(Put("s.mp3", frames)), 1);
    EXPECT_EQ(player_->Seek(-5), 1) << "a negative time counts as 0";
    EXPECT_EQ(player_->Seek(6000), 0) << "past the end";
    EXPECT_EQ(player_->Seek(1000), 1);
    EXPECT_TRUE(player_->SeekPending());
}

TEST_F(AudioPlayerTest, NetworkStreamRefusesAddressesItCannotRequest)
{
    // Radio playback itself is tested against the loopback server (radio_test.cpp).
    EXPECT_EQ(AudioPlayerOpenUrl(player_, u"ftp://x/"), 0);
    EXPECT_EQ(AudioPlayerOpenUrl(player_, u"http://radio.test/a\r\nX: y"), 0);
    EXPECT_EQ(AudioPlayerOpenUrl(player_, u"HTTP://radio.test/live"), 0) << "the scheme is matched exactly";
    EXPECT_EQ(AudioPlayerGetStatus(player_), kPlayerStopped);
}

TEST_F(AudioPlayerTest, OutputThatDoesNotOpenEndsWithAnError)
{
    host::SetAudioDevice(nullptr);
    struct NoDevice : host::WaveDevice {
        int DeviceCount() override { return 0; }
        std::unique_ptr<host::WaveOut> Open(const host::WaveFormat&, host::WaveDoneCallback, void*,
                                            host::WaveResult& result) override
        {
            result = host::WaveResult::NoDevice;
            return nullptr;
        }
        void SetVolume(uint32_t) override {}
        uint32_t Volume() const override { return 0; }
    };
    host::SetAudioDevice(std::make_shared<NoDevice>());
    ASSERT_EQ(player_->OpenFile(Put("a.mp3", SilentFrames(5))), 1);
    ASSERT_EQ(player_->Play(), 1);
    EXPECT_EQ(StatusesUntilStopped(), (std::vector<std::pair<int, int>>{{3, 0}, {0, 1}}));
}

// Level messages never pile up while nobody reads them: at most one waits, beside the final 0, 0.
// On the virtual clock the whole play and its drain run while the test sleeps, on any machine.
TEST_F(AudioPlayerTest, LevelMessagesDoNotFloodTheQueue)
{
    struct VirtualClock {
        VirtualClock() { host::UseVirtualClock(1000); }
        ~VirtualClock() { host::UseRealClock(); }
    } clock;
    UseDevice(host::HeadlessPace::Clock);
    ASSERT_EQ(player_->OpenFile(Put("a.mp3", SilentFrames(30))), 1);  // 784 ms
    ASSERT_EQ(player_->Play(), 1);
    for (int frame = 0; frame < 30; ++frame)
        host::Sleep(40);
    int levels = 0;
    bool stopped = false;
    host::Message m;
    while (queue_.Peek(m)) {
        levels += m.id == host::WM_PLAYER_LEVEL;
        stopped = stopped || (m.id == host::WM_PLAYER_STATUS && m.wParam == kPlayerStopped);
    }
    EXPECT_TRUE(stopped) << "the play and its drain are over";
    EXPECT_GE(levels, 1);
    EXPECT_LE(levels, 2);
    player_->Stop();
}

// Play, stop, seek and close from the UI thread at random moments, and destroy while playing:
// every call returns and the player ends stopped.
TEST_F(AudioPlayerTest, PlayStopSeekCloseCycles)
{
    UseDevice(host::HeadlessPace::Clock);
    const std::u16string mp3 = Put("a.mp3", ReadFixture("cbr128_44100_stereo.mp3"));
    const std::u16string wav = Put("b.wav", ReadFixture("tones_22050_mono.wav"));
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        if (player_->GetSourceKind() == kSourceNone || random() % 10 == 0) {
            ASSERT_EQ(player_->OpenFile(random() % 2 ? mp3 : wav), 1);
        }
        switch (random() % 6) {
        case 0:
        case 1: player_->Play(); break;
        case 2: player_->Stop(); break;
        case 3: player_->Seek(static_cast<int32_t>(random() % 1600)); break;
        case 4: player_->Pause(); break;
        default: player_->Close(); break;
        }
        if (random() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    player_->Stop();
    EXPECT_EQ(player_->GetStatus(), kPlayerStopped);
    ASSERT_EQ(player_->OpenFile(mp3), 1);
    ASSERT_EQ(player_->Play(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    AudioPlayerDestroy(player_);
    player_ = nullptr;
}

TEST(AudioPlayerFacadeTest, NullPlayers)
{
    AudioPlayerDestroy(nullptr);
    EXPECT_EQ(AudioPlayerOpen(nullptr, u"x"), 0);
    EXPECT_EQ(AudioPlayerPlay(nullptr), 0);
    EXPECT_EQ(AudioPlayerGetStatus(nullptr), 0);
    AudioPlayerStop(nullptr);
    AudioPlayerPause(nullptr);
    AudioPlayerClose(nullptr);
    AudioPlayerSetVolume(nullptr, 0, 0);
    AudioPlayerSetNotifyWindow(nullptr, nullptr);
}

}  // namespace
