#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "audio/sound_manager.h"
#include "core/log.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/wave_out.h"
#include "tests/script/media_rig.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_data.h"

using namespace mediarig;
using testsupport::LogCapture;

namespace {

constexpr uint8_t kSound = 0xC6;

std::vector<uint8_t> Str(const std::string& s)
{
    std::vector<uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

std::vector<uint8_t> TrackOpen(const std::string& name, int track, int divisor)
{
    return Cat({{kEsc, kSound, 48}, Str(name), {static_cast<uint8_t>(track), static_cast<uint8_t>(divisor)}});
}

// An event-track file: version 2, one track (id 7) at resolution 96, 120 bpm, 4 beats a bar;
// the events 0xC5 and 0x12 at tick 0 and 0x33 at tick 100.
std::vector<uint8_t> TrackFile()
{
    const std::vector<uint8_t> body = {0, 0xC5, 0, 0x12, 100, 0x33, 0};
    std::vector<uint8_t> f = {2, 1, 96, 120, 4, 0, 7, static_cast<uint8_t>(body.size()), 0};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

class SoundCommands : public MediaTest {
protected:
    SoundCommands()
    {
        const std::vector<uint8_t> file = TrackFile();
        std::ofstream(h.folder.Path() + "/track.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // Runs code followed by set_word g5 = 0x1234, which shows that decoding stayed in step.
    void RunInStep(const std::vector<uint8_t>& code)
    {
        G(5) = 0;
        Run(Cat({code, {0x03, 5}, Le(0x1234, 2)}));
        EXPECT_EQ(G(5), 0x1234);
    }
};

// Without a sound manager every sub-command reads its operands; F follows the table.
TEST_F(SoundCommands, WithoutASoundManager)
{
    h.scene().soundManager.reset();
    const struct {
        std::vector<uint8_t> code;
        int32_t f;  // 99: unchanged
    } cases[] = {
        {{kEsc, kSound, 0, 1}, 99},
        {{kEsc, kSound, 1, 0xFF}, 99},
        {{kEsc, kSound, 2, 50}, 99},
        {{kEsc, kSound, 3, 2}, 99},
        {{kEsc, kSound, 4, 1}, 99},
        {{kEsc, kSound, 5, 1}, 99},
        {{kEsc, kSound, 6}, 0},
        {{kEsc, kSound, 8, 0xFF}, 0},
        {{kEsc, kSound, 16}, 0},
        {{kEsc, kSound, 32, 1, 2, 3}, 99},
        {{kEsc, kSound, 33, 1, 2, 3}, 99},
        {TrackOpen("missing.bin", 0, 16), 1},
        {{kEsc, kSound, 49, 10}, 0},
        {{kEsc, kSound, 50, 0, 6, 7}, 99},
        {{kEsc, kSound, 51, 0}, 0},
        {{kEsc, kSound, 52, 1}, 0},
        {{kEsc, kSound, 53, 6}, 99},
        {{kEsc, kSound, 54, 100}, 99},
        {{kEsc, kSound, 144, 1}, 99},
        {{kEsc, kSound, 146, 1}, 99},
        {{kEsc, kSound, 147}, 99},
        {{kEsc, kSound, 148, 1, 2, 3}, 99},
        {{kEsc, kSound, 151, 1}, 99},
        {{kEsc, kSound, 9}, 99},
        {{kEsc, kSound, 200}, 99},
    };
    for (const auto& c : cases) {
        F() = 99;
        G(6) = 66;
        G(7) = 77;
        RunInStep(c.code);
        EXPECT_EQ(F(), c.f) << int(c.code[2]);
        EXPECT_EQ(G(6), 66);
        EXPECT_EQ(G(7), 77);
    }
    EXPECT_EQ(h.services.quitRequests, 0);
}

// snd_init makes a sound manager and loads the sounds once; later calls do nothing.
TEST_F(SoundCommands, InitCreatesTheManagerOnce)
{
    CSoundManager* first = h.scene().soundManager.get();
    RunInStep({kEsc, kSound, 7});
    EXPECT_EQ(h.scene().soundManager.get(), first);
    EXPECT_EQ(h.services.soundLoads, 0);
    h.scene().soundManager.reset();
    RunInStep({kEsc, kSound, 7, kEsc, kSound, 7});
    ASSERT_NE(h.scene().soundManager, nullptr);
    EXPECT_EQ(h.services.soundLoads, 1);
    RunInStep(TrackOpen("track.bin", 7, 16));
    EXPECT_EQ(F(), 1);
    EXPECT_TRUE(h.scene().soundManager->GetSequencer()->IsActive());
}

TEST_F(SoundCommands, SettingsReachTheManager)
{
    CSoundManager& sound = *h.scene().soundManager;
    const struct {
        uint8_t value;
        int32_t scale;
    } scales[] = {{0xF9, 0}, {120, 100}, {55, 55}, {0, 0}, {100, 100}};
    for (const auto& c : scales) {
        RunInStep({kEsc, kSound, 2, c.value});
        EXPECT_EQ(sound.GetVolumeScale(), c.scale) << int(c.value);
    }
    RunInStep({kEsc, kSound, 3, 0});
    EXPECT_EQ(sound.GetLoopCount(), 1);
    RunInStep({kEsc, kSound, 3, 3});
    EXPECT_EQ(sound.GetLoopCount(), 3);
    RunInStep({kEsc, kSound, 4, 0});
    EXPECT_FALSE(sound.IsEnabled());
    RunInStep({kEsc, kSound, 4, 2});
    EXPECT_TRUE(sound.IsEnabled());
    // No sounds are loaded: nothing plays, and stopping by -1, -2 or an id is harmless.
    F() = 9;
    RunInStep({kEsc, kSound, 0, 1, kEsc, kSound, 1, 0xFF, kEsc, kSound, 1, 0xFE, kEsc, kSound, 1, 5});
    EXPECT_EQ(F(), 9);
    EXPECT_EQ(sound.GetCurrentId(), -1);
    RunInStep({kEsc, kSound, 8, 0xFF});
    EXPECT_EQ(F(), 0);
    // This platform's settings allow no sound.
    F() = 9;
    RunInStep({kEsc, kSound, 16});
    EXPECT_EQ(F(), 0);
}

TEST_F(SoundCommands, TrackBeforeOpenAnswersMinusOne)
{
    for (uint8_t sub : {uint8_t{49}, uint8_t{51}, uint8_t{52}}) {
        RunInStep({kEsc, kSound, sub, 0});
        EXPECT_EQ(F(), -1) << int(sub);
    }
    G(6) = 66;
    G(7) = 77;
    RunInStep({kEsc, kSound, 50, 0, 6, 7, kEsc, kSound, 53, 6, kEsc, kSound, 54, 90});
    EXPECT_EQ(G(6), 66);
    EXPECT_EQ(G(7), 77);
}

TEST_F(SoundCommands, ATrackPolledEachFrame)
{
    RunInStep(TrackOpen("track.bin", 7, 16));
    ASSERT_EQ(F(), 1);
    RunInStep({kEsc, kSound, 49, 0});
    ASSERT_EQ(F(), 2);
    G(6) = 66;
    G(7) = 77;
    RunInStep({kEsc, kSound, 50, 0, 6, 7});
    EXPECT_EQ(G(6), 128);
    EXPECT_EQ(G(7), 0x45);
    RunInStep({kEsc, kSound, 50, 1, 6, 7});
    EXPECT_EQ(G(6), 0);
    EXPECT_EQ(G(7), 0x12);
    // Beyond the collected events, and a negative index: the flag -1, the value untouched.
    for (uint8_t index : {uint8_t{2}, uint8_t{0xFF}}) {
        G(6) = 66;
        RunInStep({kEsc, kSound, 50, index, 6, 7});
        EXPECT_EQ(G(6), -1);
        EXPECT_EQ(G(7), 0x12);
    }
    RunInStep({kEsc, kSound, 51, 0});
    EXPECT_EQ(F(), 1);
    RunInStep({kEsc, kSound, 52, 0});
    EXPECT_EQ(F(), 1);
    RunInStep({kEsc, kSound, 53, 6});
    EXPECT_EQ(G(6), 120);
    RunInStep({kEsc, kSound, 54, 90, kEsc, kSound, 53, 6});
    EXPECT_EQ(G(6), 90);
    RunInStep({kEsc, kSound, 54, 5, kEsc, kSound, 53, 6});
    EXPECT_EQ(G(6), 20);
    // At 120 bpm again the clock runs ahead: the step with the event at tick 100 falls due,
    // then the end.
    RunInStep({kEsc, kSound, 54, 120});
    int32_t collected = 0;
    for (int frame = 0; frame < 20 && F() != -1; ++frame) {
        RunInStep({0xBF, 0x01, kSound, 49, 8});  // the time from variable 8
        G(8) += 100;
        collected += F() > 0 ? F() : 0;
    }
    EXPECT_EQ(F(), -1);
    EXPECT_EQ(collected, 1);
}

// A missing file, and names that leave the package, end the program from the sequencer.
TEST_F(SoundCommands, TrackOpenFailures)
{
    const std::string absolute = h.folder.Path() + "/track.bin";
    for (const std::string& name : {std::string("missing.bin"), std::string("../track.bin"), absolute}) {
        LogCapture log;
        h.services.quitRequests = 0;
        F() = 9;
        Run(TrackOpen(name, 7, 16));
        EXPECT_EQ(F(), 0) << name;
        EXPECT_EQ(h.services.quitRequests, 1) << name;
        EXPECT_NE(log.All().find("Error: could not open"), std::string::npos) << log.All();
    }
}

// A path holding a NUL (no string operand can carry one) fails like a missing file although the
// part before the NUL names the track file.
TEST_F(SoundCommands, TrackPathWithANulFailsLikeAMissingFile)
{
    const std::string path = h.folder.Path() + "\\track.bin";
    ASSERT_TRUE(h.scene().soundManager->GetSequencer()->Open(CString8(path.c_str()), 7, 16));
    h.scene().soundManager = std::make_unique<CSoundManager>(&h.services, &h.services);
    const std::string bytes = path + std::string("\0x", 2);
    CString8 withNul;
    withNul.AssignBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    LogCapture log;
    EXPECT_FALSE(h.scene().soundManager->GetSequencer()->Open(withNul, 7, 16));
    EXPECT_FALSE(h.scene().soundManager->GetSequencer()->IsActive());
    EXPECT_EQ(h.services.quitRequests, 1);
    EXPECT_NE(log.All().find("Error: could not open"), std::string::npos) << log.All();
}

// The package's numbered sounds on a real music player over a headless device: id 0 is sound
// 1, id 1 is sound 0 (tones_8000_mono.wav).
class SoundCommandsWithSounds : public SoundCommands {
protected:
    void Start(host::HeadlessPace pace)
    {
        host::UseVirtualClock(1000);  // the pause after a start passes at once
        data_.Put(".keep", "");
        host::SetDataDir(data_.Path());
        host::HeadlessAudioOptions options;
        options.pace = pace;
        data_.Put("capture/.keep", "");
        options.captureDir = data_.File("capture");
        device_ = host::CreateHeadlessAudio(options);
        host::SetAudioDevice(device_);
        music_ = AudioPlayerCreate();
        h.services.players[1] = music_;
        wav_ = Fixture("tones_8000_mono.wav");
        ASSERT_FALSE(wav_.empty());
        h.folder.Put("0", wav_);
        h.folder.Put("1", Fixture("tones_22050_mono.wav"));
        h.folder.Put("s.map", std::vector<uint8_t>{2, 1, 0, 2, 0, 0});
        ASSERT_TRUE(h.scene().soundManager->LoadSounds(0));
    }
    ~SoundCommandsWithSounds() override
    {
        h.scene().soundManager.reset();
        h.services.players[1] = nullptr;
        if (music_)
            AudioPlayerDestroy(music_);
        host::SetAudioDevice(nullptr);
        host::UseRealClock();
        host::SetDataDir("");
    }

    static std::vector<uint8_t> Fixture(const std::string& name)
    {
        std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/audio/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool WaitStatus(int32_t status)
    {
        // The play thread runs on the real clock here.
        return testsupport::WaitUntil([&] { return AudioPlayerGetStatus(music_) == status; });
    }

    testsupport::TempDir data_;
    std::shared_ptr<host::HeadlessAudio> device_;
    CAudioPlayer* music_ = nullptr;
    std::vector<uint8_t> wav_;
};

// snd_play reaches the music player with the sound its id maps to, which plays whole into the
// device; the loop count is only logged, and F stays.
TEST_F(SoundCommandsWithSounds, PlayPlaysTheMappedSound)
{
    Start(host::HeadlessPace::Immediate);
    LogCapture log;
    F() = 9;
    RunInStep({kEsc, kSound, 3, 3, kEsc, kSound, 0, 1});
    EXPECT_EQ(F(), 9);
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), 1);
    EXPECT_NE(log.All().find("PlaySnd(1) loop=3"), std::string::npos) << log.All();
    ASSERT_TRUE(WaitStatus(kPlayerStopped));
    ASSERT_EQ(device_->OpenCount(), 1);
    std::ifstream in(device_->CapturePath(1), std::ios::binary);
    const std::vector<uint8_t> capture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(testsupport::WaveData(capture) == testsupport::WaveData(wav_)) << "the capture holds the sound's samples as they are";

    // Disabled, beyond the id table, or -1: nothing more opens; -1 forgets the current id.
    RunInStep({kEsc, kSound, 4, 0, kEsc, kSound, 0, 0, kEsc, kSound, 4, 1});
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), -1) << "disabling stops the current sound";
    RunInStep({kEsc, kSound, 0, 2});
    EXPECT_NE(log.All().find("Invalid sound identifier (2) requested."), std::string::npos);
    RunInStep({kEsc, kSound, 0, 0xFF});
    EXPECT_EQ(device_->OpenCount(), 1);
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), -1);
}

// snd_stop -1 stops the current sound; -2 stops nothing; any id 0 or more stops whatever plays.
// snd_is_playing asks the player, whichever id it names.
TEST_F(SoundCommandsWithSounds, StopAndIsPlaying)
{
    Start(host::HeadlessPace::Manual);  // a started sound plays until stopped
    RunInStep({kEsc, kSound, 0, 0});
    ASSERT_TRUE(WaitStatus(kPlayerPlaying));
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), 0);
    const struct {
        uint8_t id;
        int32_t f;
    } asks[] = {{0xFF, 1}, {0, 1}, {7, 1}};
    for (const auto& c : asks) {
        F() = 9;
        RunInStep({kEsc, kSound, 8, c.id});
        EXPECT_EQ(F(), c.f) << int(c.id);
    }

    RunInStep({kEsc, kSound, 1, 0xFE});
    EXPECT_EQ(AudioPlayerGetStatus(music_), kPlayerPlaying);
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), 0);

    RunInStep({kEsc, kSound, 1, 0xFF});
    EXPECT_TRUE(WaitStatus(kPlayerStopped));
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), -1);
    F() = 9;
    RunInStep({kEsc, kSound, 8, 0xFF});
    EXPECT_EQ(F(), 0);

    RunInStep({kEsc, kSound, 0, 1});
    ASSERT_TRUE(WaitStatus(kPlayerPlaying));
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), 1);
    RunInStep({kEsc, kSound, 1, 5});
    EXPECT_TRUE(WaitStatus(kPlayerStopped));
    EXPECT_EQ(h.scene().soundManager->GetCurrentId(), -1);
    EXPECT_EQ(device_->OpenCount(), 2);
}

}  // namespace
