#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/sound_manager.h"
#include "core/log.h"
#include "tests/script/media_rig.h"
#include "tests/support/log_capture.h"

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

}  // namespace
