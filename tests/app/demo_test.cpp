// The demo package, played headless on the virtual clock from demo/autoplay.txt: screenshots
// of its screens compared exactly with goldens at depth 16 and 24, the best score kept in the
// record store and shown on the title of the next run, and the README's picture kept current.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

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
