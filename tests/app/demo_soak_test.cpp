// The demo played by a fixed-seed monkey for 30,000 frames (headless, virtual clock): Left,
// Right and Up, Enter, Space, taps in the top band and focus loss and gain. Screenshots taken
// along the way show that the game keeps going round title, level and game over, and that whenever the
// level's score line shows, the player is on the screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kFrames = 30000;
// A pair of shots every kShotEvery frames, kBlink frames apart: a hurt player blinks, hidden
// for 4 frames of every 8, so one shot of a pair shows him.
constexpr int kShotEvery = 300;
constexpr int kBlink = 4;

// The monkey's session in the input-script grammar. std::mt19937 gives the same numbers on
// every platform; the distributions of the standard library may not, so none is used.
std::string MonkeyInput(uint32_t seed)
{
    std::mt19937 random(seed);
    auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
    std::ostringstream out;
    const char* held = nullptr;
    for (int frame = 40; frame < kFrames;) {
        switch (below(10)) {
        case 0:
        case 1:
        case 2: {
            // Walk: let go of the old direction, hold a new one.
            if (held != nullptr)
                out << frame << " up " << held << "\n";
            held = below(2) == 0 ? "LEFT" : "RIGHT";
            out << frame << " down " << held << "\n";
            break;
        }
        case 3:
            if (held != nullptr)
                out << frame << " up " << held << "\n";
            held = nullptr;
            break;
        case 4:
        case 5:
            out << frame << " key " << (below(2) == 0 ? "UP" : "SPACE") << "\n";
            break;
        case 6:
            // No Down: on the title it would move to Quit, and the next Enter would end the run.
            out << frame << " key ENTER\n";
            break;
        case 7:
            out << frame << " tap " << below(176) << " " << below(40) << "\n";
            break;
        case 8:
            if (below(8) == 0) {
                const int back = frame + 1 + below(20);
                out << frame << " focus-loss\n" << back << " focus-gain\n";
                frame = back;
            }
            break;
        default:
            break;
        }
        frame += 1 + below(40);
    }
    out << kFrames << " quit\n";
    return out.str();
}

int CountColour(const testsupport::RgbImage& image, uint32_t rgb, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1 && y < image.height; ++y)
        for (int x = x0; x < x1 && x < image.width; ++x)
            n += image.At(x, y) == rgb ? 1 : 0;
    return n;
}

constexpr uint32_t kWhite = 0xFAFAF0;   // the font and the score line
constexpr uint32_t kGold = 0xFFD640;    // the title's logo (and coins)
constexpr uint32_t kPlayer = 0x46AAE6;  // only the player's sprites use this blue

enum class Screen { kTitle, kLevel, kOther };

Screen Classify(const testsupport::RgbImage& image)
{
    if (CountColour(image, kWhite, 0, 0, 40, 14) > 20)
        return Screen::kLevel;  // the score line at the top left
    if (CountColour(image, kGold, 40, 55, 200, 95) > 400)
        return Screen::kTitle;  // the big logo
    return Screen::kOther;      // splash, loading, a fade
}

// Disabled in the app suite; ctest runs it as its own entry, app_demo_soak, beside the others.
TEST(DemoSoakTest, DISABLED_MonkeyKeepsCyclingAndThePlayerStaysOnScreen)
{
    testsupport::TempDir dir;
    const std::string input = dir.Write("monkey.txt", MonkeyInput(20261217));
    std::vector<std::string> args = {"--headless", "--virtual-clock", "--depth", "24", "--data", dir.Path(),
                                     "--input", input};
    std::vector<std::pair<int, std::string>> shots;
    for (int frame = kShotEvery; frame + kBlink < kFrames; frame += kShotEvery) {
        for (int f : {frame, frame + kBlink}) {
            shots.emplace_back(f, dir.File("shot" + std::to_string(f) + ".png"));
            args.push_back("--screenshot");
            args.push_back(std::to_string(f) + ":" + shots.back().second);
        }
    }
    args.push_back(CORVELLO_DEMO_DIR);
    // The bound only keeps a hung run from holding the test: a loaded machine takes minutes.
    auto result = testsupport::RunCorvello(args, {{"CORVELLO_TEST_FACE", "1"}}, 3000000);
    ASSERT_EQ(result.status, 0) << result.err;

    int titles = 0;   // title screens that follow a level
    int levels = 0;   // levels that follow a title
    Screen last = Screen::kOther;
    for (size_t i = 0; i < shots.size(); i += 2) {
        testsupport::RgbImage a;
        testsupport::RgbImage b;
        std::string error;
        ASSERT_TRUE(testsupport::ReadPng(shots[i].second, a, &error)) << error;
        ASSERT_TRUE(testsupport::ReadPng(shots[i + 1].second, b, &error)) << error;
        const Screen screen = Classify(a);
        if (screen == Screen::kLevel && Classify(b) == Screen::kLevel) {
            EXPECT_GT(CountColour(a, kPlayer, 0, 0, a.width, a.height) + CountColour(b, kPlayer, 0, 0, b.width, b.height),
                      0)
                << "no player on the level at frames " << shots[i].first << " and " << shots[i + 1].first;
        }
        if (screen == Screen::kTitle && last == Screen::kLevel)
            ++titles;
        if (screen == Screen::kLevel && last == Screen::kTitle)
            ++levels;
        if (screen != Screen::kOther)
            last = screen;
    }
    EXPECT_GE(levels, 3) << "new games started from the title";
    EXPECT_GE(titles, 3) << "games that ended back on the title";
}

}  // namespace
