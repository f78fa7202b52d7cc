// The README's first-game examples, built and run with the commands its sections print: each
// example is built by the pkgtool line of its section and played headless from the session
// that ships with it (examples/first-game/keys.txt, which takes every coin), and the screens up
// to the win screen are compared with goldens at depth 16 and 24. The guide of each language
// prints the same two commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSource = CORVELLO_SOURCE_DIR;

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The first code block after the heading of the page: its command lines, split into words.
std::vector<std::vector<std::string>> SectionCommands(const std::string& page, const std::string& heading)
{
    std::ifstream in(kSource + "/" + page);
    std::vector<std::vector<std::string>> commands;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (!inSection) {
            inSection = line == heading;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (inBlock)
                break;
            inBlock = true;
            continue;
        }
        if (inBlock && !line.empty())
            commands.push_back(Words(line));
    }
    return commands;
}

struct Example {
    const char* heading;
    const char* guide;         // the language's guide under docs/, with the same commands
    const char* guideHeading;
    const char* name;
    const char* goldens;  // the folder of tests/golden/ holding its screens
};

// The walk of both examples, as the README names it: every coin, then the message.
const std::string kWalk = kSource + "/examples/first-game/keys.txt";
constexpr int kFrames = 760;

struct Shot {
    const char* name;
    int frame;
};
constexpr Shot kShots[] = {{"start", 15}, {"walking", 50}, {"coin", 150}, {"won", 750}};

class FirstGameTest : public ::testing::TestWithParam<Example> {};

TEST_P(FirstGameTest, BuildsWithTheReadmesCommandsAndPlaysTheGoldens)
{
    const Example& example = GetParam();
    const auto commands = SectionCommands("README.md", example.heading);
    ASSERT_EQ(commands.size(), 2u) << "the section \"" << example.heading << "\" prints two commands";
    EXPECT_EQ(SectionCommands(example.guide, example.guideHeading), commands)
        << example.guide << ", \"" << example.guideHeading << "\": the README's two commands";

    // 1: python3 tools/pkgtool.py examples/NAME/manifest.json -o build/NAME
    const auto& build = commands[0];
    ASSERT_EQ(build.size(), 5u);
    EXPECT_EQ(build[0], "python3");
    EXPECT_EQ(build[1], "tools/pkgtool.py");
    EXPECT_EQ(build[2], std::string("examples/") + example.name + "/manifest.json");
    EXPECT_EQ(build[3], "-o");
    testsupport::TempDir dir;
    const std::string package = dir.File("package");
    auto built = testsupport::RunProgram({CORVELLO_PYTHON, kSource + "/" + build[1], kSource + "/" + build[2], "-o", package});
    ASSERT_EQ(built.status, 0) << built.err;

    // 2: build/release/corvello build/NAME, the folder the first command wrote.
    const auto& run = commands[1];
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0], "build/release/corvello");
    EXPECT_EQ(run[1], build[4]);

    // The README's headless line names the same session.
    std::ifstream readme(kSource + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    EXPECT_NE(text.str().find("--input examples/first-game/keys.txt"), std::string::npos);

    for (int depth : {16, 24}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", std::to_string(kFrames),
                                         "--depth", std::to_string(depth), "--input", kWalk};
        std::vector<std::string> shots;
        for (const Shot& shot : kShots) {
            shots.push_back(dir.File(std::string(shot.name) + "_" + std::to_string(depth) + ".png"));
            args.push_back("--screenshot");
            args.push_back(std::to_string(shot.frame) + ":" + shots.back());
        }
        args.push_back(package);
        auto result = testsupport::RunCorvello(args);
        ASSERT_EQ(result.status, 0) << result.err;
        for (size_t i = 0; i < std::size(kShots); ++i) {
            const std::string golden =
                std::string(example.goldens) + "/" + kShots[i].name + "_" + std::to_string(depth) + ".png";
            EXPECT_EQ(golden::CompareShotWithGolden(shots[i], golden), "") << kShots[i].name;
        }
    }

    // An example warns of nothing, up to its win screen, and its normal lookups are no failures.
    auto verbose = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", std::to_string(kFrames),
                                             "--verbose", "--input", kWalk, package});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err.find("\nW "), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.err.find(") failed"), std::string::npos) << verbose.err;
}

INSTANTIATE_TEST_SUITE_P(Examples, FirstGameTest,
                         ::testing::Values(Example{"## Make your first game", "docs/command-scripts.md",
                                                   "## Make your first game", "first-game", "first_game"},
                                           // The machine's camera trails the scripts' by a step
                                           // while it glides, so its screens have their own.
                                           Example{"### The same game on the object machine",
                                                   "docs/class-packages.md",
                                                   "## The same game on the object machine", "first-game-vm",
                                                   "first_game_vm"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
