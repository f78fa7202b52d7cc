// The demo package, played headless on the virtual clock from demo/autoplay.txt: screenshots
// of its screens compared exactly with goldens at depth 16 and 24, its sounds captured from the
// frames that play them to the frames that cut them (the tunes stopped by the pause and started
// again after it and at their end), the best score kept in the record store and shown on the
// title of the next run, and the README's picture kept current.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_data.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = CORVELLO_DEMO_DIR;
const std::string kSource = CORVELLO_SOURCE_DIR;

bool UpdatingGoldens()
{
    const char* flag = std::getenv("CORVELLO_UPDATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when the screenshot equals the golden, else what differs. With CORVELLO_UPDATE_GOLDEN=1
// the golden is written from the screenshot.
std::string CompareShot(const std::string& shot, const std::string& golden)
{
    if (UpdatingGoldens()) {
        fs::create_directories(fs::path(golden).parent_path());
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
        return "";
    }
    testsupport::RgbImage actual;
    testsupport::RgbImage expected;
    std::string error;
    if (!testsupport::ReadPng(shot, actual, &error))
        return "no screenshot " + shot + ": " + error;
    if (!testsupport::ReadPng(golden, expected, &error))
        return "no golden " + golden + " (CORVELLO_UPDATE_GOLDEN=1 writes it): " + error;
    if (actual.width != expected.width || actual.height != expected.height)
        return "size differs from " + golden;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            if (actual.At(x, y) != expected.At(x, y)) {
                const std::string kept = fs::path(golden).filename().replace_extension(".actual.png").string();
                fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
                return "first difference at " + std::to_string(x) + "," + std::to_string(y) + " from " + golden +
                       " (the picture drawn is " + kept + ")";
            }
        }
    }
    return "";
}

// The screens of the scripted session: the frame after which each is taken.
struct Shot {
    const char* name;
    int frame;
};
constexpr Shot kShots[] = {
    {"splash", 20}, {"loading", 45},     {"title", 80},       {"level", 230},
    {"paused", 350}, {"hurt", 490},      {"game_over", 720}, {"title_best", 805},
};
constexpr int kFrames = 840;

struct Session {
    testsupport::ProgramResult result;
    std::vector<std::string> shots;
};

Session Play(const testsupport::TempDir& dir, int depth, const std::string& data)
{
    std::vector<std::string> args = {"--headless", "--virtual-clock", "--depth", std::to_string(depth),
                                     "--frames", std::to_string(kFrames), "--data", data,
                                     "--input", kSource + "/demo/autoplay.txt"};
    Session session;
    for (const Shot& shot : kShots) {
        session.shots.push_back(dir.File(std::string(shot.name) + "_" + std::to_string(depth) + ".png"));
        args.push_back("--screenshot");
        args.push_back(std::to_string(shot.frame) + ":" + session.shots.back());
    }
    args.push_back(kDemo);
    session.result = testsupport::RunCorvello(args, {{"CORVELLO_TEST_FACE", "1"}});
    return session;
}

TEST(DemoTest, ScriptedSessionMatchesTheGoldensAtDepth16And24)
{
    for (int depth : {16, 24}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        testsupport::TempDir dir;
        fs::create_directories(dir.File("data"));
        Session session = Play(dir, depth, dir.File("data"));
        ASSERT_EQ(session.result.status, 0) << session.result.err;
        for (size_t i = 0; i < std::size(kShots); ++i) {
            const std::string golden =
                kSource + "/tests/golden/demo/" + kShots[i].name + "_" + std::to_string(depth) + ".png";
            EXPECT_EQ(CompareShot(session.shots[i], golden), "") << kShots[i].name;
        }
    }
}

// A sound's start holds the game for 500 ms, which the frame that starts it takes instead of
// its 40 ms; the sound is cut when the scripts of a later frame stop it or start another, or
// when the run stops.
constexpr int kHoldMs = 500;
constexpr int kFrameMs = 40;
constexpr size_t kRate = 22050u;  // the synthesised sounds: 16-bit mono

// A sound the session plays: the frame whose scripts start it, its file in the package, and the
// frame that cuts it (0: it plays to its end).
struct Heard {
    int frame;
    const char* sound;
    int cut;
};

// The scripted session (demo/autoplay.txt) up to frame 770.
constexpr Heard kSession[] = {
    {66, "0", 114},   // the title's tune, as the title fades in, until the level starts its own
    {114, "3", 340},  // the level's tune, until the window loses the focus and the game pauses
    {361, "3", 469},  // after the pause (Enter at 360) the tune starts afresh, until the first hit
    {469, "1", 0},    // the spiked ball's first hit, whole
    {470, "3", 565},  // the level's tune again on the frame after, until the second hit
    {565, "1", 0},    // the second
    {566, "3", 661},  //
    {661, "2", 0},    // the third ends the game; the game-over sound plays to its end
    {758, "0", 770},  // the title's tune again, until the run stops
};
constexpr int kSessionFrames = 770;

// Enter on the title, then the player stands at the level's start until its tune has played to
// its end once (9.6 s) and starts again.
constexpr const char* kIdleInput = "92 key ENTER\n";
constexpr Heard kIdle[] = {
    {66, "0", 114},
    {114, "3", 0},    // its 9.6 s end during frame 342 (500 ms, then frames 115 to 342)
    {343, "3", 360},  // the next frame starts it again
};
constexpr int kIdleFrames = 360;

struct Capture {
    testsupport::ProgramResult result;
    std::vector<std::vector<uint8_t>> outputs;  // output-001.wav ... as files
    std::vector<int> playFrames;                // of each snd_play the trace shows
    std::vector<int> stopFrames;                // of each snd_stop
};

Capture PlayCapturingSound(const testsupport::TempDir& dir, const std::string& name, const std::string& input,
                           int frames, bool trace)
{
    fs::create_directories(dir.File(name + "/data"));
    fs::create_directories(dir.File(name + "/sound"));
    std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", std::to_string(frames),
                                     "--data", dir.File(name + "/data"), "--audio-capture", dir.File(name + "/sound"),
                                     "--input", input, kDemo};
    if (trace)
        args.insert(args.begin(), "--trace");
    Capture capture;
    capture.result = testsupport::RunCorvello(args);
    for (int i = 1; i < 100; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "/sound/output-%03d.wav", i);
        if (!dir.Has(name + file))
            break;
        capture.outputs.push_back(dir.Get(name + file));
    }
    // Trace lines read "S f469 obj31 pc=0349 snd_play Cmd: 0x3fc6".
    std::istringstream err(capture.result.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("S f", 0) != 0)
            continue;
        if (line.find(" snd_play ") != std::string::npos)
            capture.playFrames.push_back(std::atoi(line.c_str() + 3));
        if (line.find(" snd_stop ") != std::string::npos)
            capture.stopFrames.push_back(std::atoi(line.c_str() + 3));
    }
    return capture;
}

// Each capture holds its sound's samples from the first: whole where it plays to its end, else
// the time from its start to the frame that cuts it.
template <size_t N>
void ExpectHeard(const Capture& capture, const Heard (&heard)[N])
{
    std::vector<int> frames;
    for (const Heard& sound : heard)
        frames.push_back(sound.frame);
    EXPECT_EQ(capture.playFrames, frames);
    ASSERT_EQ(capture.outputs.size(), N);
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE("sound " + std::string(heard[i].sound) + " at frame " + std::to_string(heard[i].frame));
        const std::string file = ReadFile(kDemo + "/" + heard[i].sound);
        const std::vector<uint8_t> whole = testsupport::WaveData(std::vector<uint8_t>(file.begin(), file.end()));
        const std::vector<uint8_t> played = testsupport::WaveData(capture.outputs[i]);
        ASSERT_FALSE(whole.empty());
        if (heard[i].cut == 0) {
            EXPECT_TRUE(played == whole);
            continue;
        }
        const size_t ms = kHoldMs + static_cast<size_t>(heard[i].cut - heard[i].frame - 1) * kFrameMs;
        ASSERT_EQ(played.size(), ms * kRate / 1000u * 2u);
        ASSERT_GT(whole.size(), played.size());
        EXPECT_TRUE(std::equal(played.begin(), played.end(), whole.begin()));
    }
}

TEST(DemoTest, EachSoundIsCapturedFromTheFrameThatPlaysItTheSameOnEveryRun)
{
    testsupport::TempDir dir;
    const std::string input = kSource + "/demo/autoplay.txt";
    const Capture first = PlayCapturingSound(dir, "first", input, kSessionFrames, true);
    ASSERT_EQ(first.result.status, 0) << first.result.err.substr(0, 2000);
    ExpectHeard(first, kSession);
    // The pause stops the level's tune (its capture ends there) and nothing plays until Enter.
    EXPECT_EQ(first.stopFrames, std::vector<int>{340});

    // Without the trace, another run captures the same bytes.
    const Capture again = PlayCapturingSound(dir, "again", input, kSessionFrames, false);
    ASSERT_EQ(again.result.status, 0) << again.result.err;
    EXPECT_TRUE(again.outputs == first.outputs);
}

TEST(DemoTest, TheLevelsTuneStartsAgainWhenItEnds)
{
    testsupport::TempDir dir;
    dir.Put("idle.txt", kIdleInput);
    const Capture idle = PlayCapturingSound(dir, "idle", dir.File("idle.txt"), kIdleFrames, true);
    ASSERT_EQ(idle.result.status, 0) << idle.result.err.substr(0, 2000);
    ExpectHeard(idle, kIdle);
}

// The record store the first run leaves behind holds the best score; a second run starts from
// it and shows it on its title.
TEST(DemoTest, BestScoreIsKeptInTheRecordStoreAndShownByTheNextRun)
{
    testsupport::TempDir dir;
    fs::create_directories(dir.File("data"));
    Session first = Play(dir, 16, dir.File("data"));
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    std::vector<std::string> stores;
    for (const auto& entry : fs::directory_iterator(dir.File("data")))
        if (entry.path().extension() == ".rs")
            stores.push_back(entry.path().string());
    ASSERT_EQ(stores.size(), 1u) << "one record store in the data folder";
    const std::string store = ReadFile(stores[0]);
    EXPECT_NE(store.find(std::string("\xEF\xBE\xAD\xDE", 4)), std::string::npos) << "the record area's magic";

    // The second run's title (before any game) shows the best score of the first.
    testsupport::TempDir second;
    auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "85", "--data", dir.File("data"),
                                       "--screenshot", "80:" + second.File("title.png"), kDemo},
                                      {{"CORVELLO_TEST_FACE", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CompareShot(second.File("title.png"), kSource + "/tests/golden/demo/title_again_16.png"), "")
        << "the second run's title shows the best score";
}

// The README shows the level as the golden has it.
TEST(DemoTest, ReadmePictureIsTheLevelGolden)
{
    const std::string picture = kSource + "/docs/demo.png";
    const std::string golden = kSource + "/tests/golden/demo/level_24.png";
    if (UpdatingGoldens()) {
        fs::create_directories(fs::path(picture).parent_path());
        fs::copy_file(golden, picture, fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(ReadFile(picture), ReadFile(golden)) << "docs/demo.png: copy tests/golden/demo/level_24.png";
}

}  // namespace
