// Mistakes of a package that the run survives, as an author meets them: each is told under
// --verbose in one line with the place of the code that made it, however often that code runs;
// and a headless run that counts its frames ends by itself when a script holds a frame.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCorvello;

std::vector<std::string> LinesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// The fixtures make every mistake at one place of a loop that runs each frame, then switch
// modules without naming the tile set again (mistakes_script/play.asm, mistakes_vm/program.asm);
// the no_tile_set fixtures name a level but never a tile set and load a module each frame.
TEST(PackageMistakes, EachIsToldOnceWithItsPlace)
{
    struct Case {
        const char* fixture;
        const char* text;
        std::string place;
    };
    const std::string script = " of module 1 (play.asm))";
    const std::string thread = ", the thread of class Game)";
    const char* const levelOnly = "W The module loaded names the level tiles but no tile set: it has no map (every cell "
                                  "is solid, the level is not read)";
    const Case cases[] = {
        {"mistakes_script", "W Ignore Division by 0", "(in object 0 at pc=0008" + script},
        {"mistakes_script", "W Ignored: mod by 0", "(in object 0 at pc=000b" + script},
        {"mistakes_script", "W Sprite 400 drawn, but the object set holds sprites 0 to 192: nothing is drawn",
         "(in object 0 at pc=000f" + script},
        {"mistakes_script", "W Negative size -5 x 10 in a drawing command: it is drawn as 2043 x 10",
         "(in object 0 at pc=0011" + script},
        {"mistakes_script", "W Text id 3 (line 1) holds 2 characters: a text of 10 is cut to them",
         "(in object 0 at pc=001e" + script},
        {"mistakes_script", "W The module loaded names no tile set (the last one was tiles)",
         "(in object 0 at pc=0032" + script},
        {"mistakes_vm", "W Division by 0: the result is 0", "(in Game.run at pc=002b" + thread},
        {"mistakes_vm", "W Remainder by 0: the result is 0", "(in Game.run at pc=0031" + thread},
        {"mistakes_vm", "W Sprite 40 drawn, but the object set holds sprites 0 to 0: nothing is drawn",
         "(in native drawSprite called from Game.run at pc=003a" + thread},
        {"mistakes_vm", "W Negative size -5 x 10 in a drawing command: it is drawn as 2043 x 10",
         "(in native fillRect called from Game.run at pc=0044" + thread},
        {"mistakes_vm", "W The module loaded names no tile set (the last one was tiles)",
         "(in native loadModule called from Game.run at pc=005c" + thread},
        {"no_tile_set_script", levelOnly, "(in object 0 at pc=000d of module 0 (start.asm))"},
        {"no_tile_set_script", levelOnly, "(in object 0 at pc=0005" + script},
        {"no_tile_set_vm", levelOnly, "(in native loadModule called from Game.run at pc=0020" + thread},
    };
    std::map<std::string, testsupport::ProgramResult> runs;
    std::map<std::pair<std::string, std::string>, size_t> places;
    for (const auto& [fixture, text, place] : cases) {
        SCOPED_TRACE(std::string(fixture) + ": " + text);
        if (!runs.count(fixture))
            runs[fixture] = RunCorvello({"--headless", "--virtual-clock", "--frames", "40", "--verbose", FixturePath(fixture)});
        const testsupport::ProgramResult& r = runs[fixture];
        ASSERT_EQ(r.status, 0) << r.err;
        size_t here = 0;
        for (const std::string& line : LinesWith(r.err, text))
            here += line.find(place) != std::string::npos;
        EXPECT_EQ(here, 1u) << r.err;
        ++places[{fixture, text}];
    }
    // One line for each place, however often the code there runs.
    for (const auto& [mistake, count] : places)
        EXPECT_EQ(LinesWith(runs[mistake.first].err, mistake.second).size(), count) << mistake.second;
    // The player says once for each number that it has no such sprite.
    EXPECT_EQ(LinesWith(runs["mistakes_script"].err, "E Invalid sprite 400").size(), 1u);
    EXPECT_EQ(LinesWith(runs["mistakes_vm"].err, "E Invalid sprite 40").size(), 1u);
}

// A script that loops without yielding holds its first frame: a headless run given --frames
// stops it after the frame's bound (real time, which the virtual clock does not hold back) and
// says where it was. Both runs wait out the bound side by side.
TEST(PackageMistakes, AHeadlessRunWithFramesEndsWhenAFrameIsHeld)
{
    struct Case {
        const char* fixture;
        const char* message;
    };
    const Case cases[] = {
        {"frame_held_script", "corvello: frame 1 did not end within 10 s: stopped in object 0 at pc=0000 of module 0 (loop.asm)\n"},
        {"frame_held_vm", "corvello: frame 1 did not end within 10 s: stopped in Spin.run at pc=000c, the thread of class Spin\n"},
    };
    std::vector<std::unique_ptr<testsupport::RunningProgram>> programs;
    for (const Case& c : cases) {
        programs.push_back(std::make_unique<testsupport::RunningProgram>(
            testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--frames", "100", FixturePath(c.fixture)})));
        ASSERT_TRUE(programs.back()->Started());
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(cases[i].fixture);
        const testsupport::ProgramResult r = programs[i]->Wait(120000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(cases[i].message), std::string::npos) << r.err;
    }
}

}  // namespace
