// Whole-program runs on the virtual clock with the sound captured: sound time is the engine's
// time, so a WAVE and an MPEG audio file that end are captured whole, a sound still playing when
// the run ends is captured exactly up to then, and every run gives the same bytes, however busy
// the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/libmad_reference.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_data.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCorvello;
using testsupport::WaveData;

struct Played {
    int status = -1;
    std::vector<std::vector<uint8_t>> captures;  // output-001.wav ... as files
    std::vector<uint8_t> shot;
};

// The fixture plays sound 0 (a 1 s WAVE) at the script's first tick, sound 1 (here an MPEG audio
// file of 1.5 s) at its 40th and sound 2 (a 3 s WAVE) at its 100th; frames are 40 ms apart.
Played PlayFixture(const testsupport::TempDir& dir, const std::string& package, int n)
{
    const std::string capture = dir.File("capture" + std::to_string(n));
    std::filesystem::create_directories(capture);
    std::filesystem::create_directories(dir.File("data" + std::to_string(n)));
    const std::string shot = dir.File("shot" + std::to_string(n) + ".png");
    auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "130", "--screen", "176x208", "--data",
                          dir.File("data" + std::to_string(n)), "--audio-capture", capture, "--screenshot",
                          "120:" + shot, package});
    Played run;
    run.status = r.status;
    for (int i = 1; std::filesystem::exists(capture + "/output-00" + std::to_string(i) + ".wav"); ++i)
        run.captures.push_back(dir.Get("capture" + std::to_string(n) + "/output-00" + std::to_string(i) + ".wav"));
    run.shot = dir.Get("shot" + std::to_string(n) + ".png");
    return run;
}

TEST(SoundLockstep, CapturesEachSoundFromItsFrameTheSameOnEveryRun)
{
    testsupport::TempDir dir;
    const std::string package = dir.File("package");
    std::filesystem::copy(FixturePath("sound_lockstep"), package, std::filesystem::copy_options::recursive);
    std::ifstream in(FixturePath("audio") + "/mpeg2_22050_mono.mp3", std::ios::binary);
    const std::vector<uint8_t> mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mp3.empty());
    dir.Put("package/1", mp3);

    const Played first = PlayFixture(dir, package, 0);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.captures.size(), 3u);
    ASSERT_FALSE(first.shot.empty());

    // The two sounds that ended are there whole, sample for sample.
    EXPECT_TRUE(WaveData(first.captures[0]) == WaveData(dir.Get("package/0")));
    EXPECT_TRUE(WaveData(first.captures[1]) == testsupport::BareLibmad(mp3));

    // Sound 2 (11025 Hz stereo) starts at the script's 100th tick: the sound manager's 500 ms
    // pause after a start, then 29 frame sleeps of 40 ms play before the run ends: 1660 ms,
    // 18301 sample frames of 4 bytes.
    const std::vector<uint8_t> whole = WaveData(dir.Get("package/2"));
    const std::vector<uint8_t> played = WaveData(first.captures[2]);
    constexpr size_t kPlayedBytes = 18301u * 4u;
    EXPECT_EQ(played.size(), kPlayedBytes);
    ASSERT_GE(whole.size(), kPlayedBytes);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), whole.begin()));

    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const Played again = PlayFixture(dir, package, n);
        EXPECT_EQ(again.status, first.status);
        EXPECT_TRUE(again.captures == first.captures);
        EXPECT_TRUE(again.shot == first.shot);
    }
}

}  // namespace
