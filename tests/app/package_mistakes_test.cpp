// Mistakes of a package that the run survives, as an author meets them: each is told under
// --verbose in one line with the place of the code that made it, however often that code runs;
// and a headless run that counts its frames ends by itself when a script holds a frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/one_module_package.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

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

// A mistake a fixture makes, and where: the start of the place, which the fixture's tail ends.
struct Told {
    const char* fixture;
    const char* text;
    std::string place;
};

// Runs each fixture once, 40 frames under --verbose, and checks that each text is told once for
// each of its places, in one line with the place, however often the code there runs; tails: each
// fixture's end of a place (none: the place is whole). Answers the runs by fixture.
std::map<std::string, testsupport::ProgramResult> CheckToldOnce(const std::vector<Told>& cases,
                                                                const std::map<std::string, std::string>& tails)
{
    std::map<std::string, testsupport::ProgramResult> runs;
    std::map<std::pair<std::string, std::string>, size_t> places;
    for (const auto& [fixture, text, place] : cases) {
        SCOPED_TRACE(std::string(fixture) + ": " + text);
        if (!runs.count(fixture))
            runs[fixture] = RunCorvello({"--headless", "--virtual-clock", "--frames", "40", "--verbose", FixturePath(fixture)});
        const auto tail = tails.find(fixture);
        const std::string whole = place + (tail == tails.end() ? "" : tail->second);
        size_t here = 0;
        for (const std::string& line : LinesWith(runs[fixture].err, text))
            here += line.find(whole) != std::string::npos;
        EXPECT_EQ(here, 1u) << whole << "\n" << runs[fixture].err;
        ++places[{fixture, text}];
    }
    for (const auto& [mistake, count] : places)
        EXPECT_EQ(LinesWith(runs[mistake.first].err, mistake.second).size(), count) << mistake.second;
    return runs;
}

// The fixtures make every mistake at one place of a loop that runs each frame, then switch
// modules without naming the tile set again (mistakes_script/play.asm, mistakes_vm/program.asm);
// the no_tile_set fixtures name a level but never a tile set and load a module each frame.
TEST(PackageMistakes, EachIsToldOnceWithItsPlace)
{
    // The source line of each place, from the package's line table.
    const auto script = [](int line) { return " of module 1 (play.asm:" + std::to_string(line) + "))"; };
    const std::string thread = ", the thread of class Game)";
    const char* const levelOnly = "W The module loaded names the level tiles but no tile set: it has no map (every cell "
                                  "is solid, the level is not read)";
    const std::vector<Told> cases = {
        {"mistakes_script", "W Ignore Division by 0", "(in object 0 at pc=0008" + script(6)},
        {"mistakes_script", "W Ignored: mod by 0", "(in object 0 at pc=000b" + script(7)},
        {"mistakes_script", "W Sprite 400 drawn, but the object set holds sprites 0 to 192: nothing is drawn",
         "(in object 0 at pc=000f" + script(8)},
        {"mistakes_script", "W Negative size -5 x 10 in a drawing command: it is drawn as 2043 x 10",
         "(in object 0 at pc=0011" + script(9)},
        {"mistakes_script", "W Text id 3 (line 1) holds 2 characters: a text of 10 is cut to them",
         "(in object 0 at pc=001e" + script(10)},
        {"mistakes_script", "W The module loaded names no tile set (the last one was tiles)",
         "(in object 0 at pc=0032" + script(17)},
        {"mistakes_vm", "W Division by 0: the result is 0", "(in Game.run at pc=002b" + thread},
        {"mistakes_vm", "W Remainder by 0: the result is 0", "(in Game.run at pc=0031" + thread},
        {"mistakes_vm", "W Sprite 40 drawn, but the object set holds sprites 0 to 0: nothing is drawn",
         "(in native drawSprite called from Game.run at pc=003a" + thread},
        {"mistakes_vm", "W Negative size -5 x 10 in a drawing command: it is drawn as 2043 x 10",
         "(in native fillRect called from Game.run at pc=0044" + thread},
        {"mistakes_vm", "W The module loaded names no tile set (the last one was tiles)",
         "(in native loadModule called from Game.run at pc=005c" + thread},
        {"no_tile_set_script", levelOnly, "(in object 0 at pc=000d of module 0 (start.asm:4))"},
        {"no_tile_set_script", levelOnly, "(in object 0 at pc=0005" + script(4)},
        {"no_tile_set_vm", levelOnly, "(in native loadModule called from Game.run at pc=0020" + thread},
    };
    auto runs = CheckToldOnce(cases, {});
    for (const auto& [fixture, r] : runs)
        EXPECT_EQ(r.status, 0) << fixture << r.err;
    // The player says once for each number that it has no such sprite.
    EXPECT_EQ(LinesWith(runs["mistakes_script"].err, "E Invalid sprite 400").size(), 1u);
    EXPECT_EQ(LinesWith(runs["mistakes_vm"].err, "E Invalid sprite 40").size(), 1u);
}

// The network, JSON, text and file mistakes, made at one place of a loop each frame
// (mistakes_io_script/io.asm, mistakes_io_vm/program.asm): each told once with its place; the
// machine's fifth frame asks for a fourth HTTP connection, a fault that ends the run there.
TEST(PackageMistakes, NetworkDataAndTextMistakesAreToldWithTheirPlace)
{
    const std::string thread = ", the thread of class Game)";
    const std::vector<Told> cases = {
        {"mistakes_io_script",
         "W http_get: no HTTP connection is selected (http_create makes them, http_select picks one): nothing is "
         "requested",
         "(in object 0 at pc=0000 of module 1 (io.asm:8))"},
        {"mistakes_io_script",
         "W http_get: the address is refused (only plain HTTP is supported: the address must start with \"http://\"): "
         "the request fails",
         "(in object 0 at pc=0020 of module 1 (io.asm:17))"},
        {"mistakes_io_script",
         "W json_from_label: the bytes are not a JSON object: expected a member name in '\"' or the '}' that ends the "
         "object, at byte 15 of 28 (a line break: this parser reads JSON written on one line); F = 0",
         "(in object 0 at pc=0028 of module 1 (io.asm:18))"},
        {"mistakes_io_script",
         "W file_read_to_code: best.rs is the file of record store \"best\", read whole (8 header bytes, then each "
         "record's id and length before its data): name the store, \"best\", to read the data of its record 1",
         "(in object 0 at pc=0030 of module 1 (io.asm:19))"},
        {"mistakes_io_vm",
         "W httpGet: the address is refused (only plain HTTP is supported: the address must start with \"http://\"): "
         "the request fails",
         "(in native httpGet called from Game.run at pc=0058"},
        {"mistakes_io_vm",
         "W jsonParseString: the text is not a JSON object: expected a member name in '\"' or the '}' that ends the "
         "object, at byte 15 of 28 (a line break: this parser reads JSON written on one line); the result is 0",
         "(in native jsonParseString called from Game.run at pc=0061"},
        {"mistakes_io_vm",
         "W drawTextLine: line 1 is not a line of the text file (its lines are 2 to 3): it draws dynamic line 1, a "
         "String's text (empty when no String has it)",
         "(in native drawTextLine called from Game.run at pc=006e"},
        {"mistakes_io_vm",
         "W drawTextLine: line 9 is not a line of the text file (its lines are 2 to 3): nothing is drawn",
         "(in native drawTextLine called from Game.run at pc=007a"},
    };
    auto runs = CheckToldOnce(cases, {{"mistakes_io_vm", thread}});
    EXPECT_EQ(runs["mistakes_io_script"].status, 0) << runs["mistakes_io_script"].err;
    // The worker's own line keeps its text and gives the reason, at every request it refuses.
    for (const char* fixture : {"mistakes_io_script", "mistakes_io_vm"}) {
        EXPECT_FALSE(LinesWith(runs[fixture].err, "E Could not set HttpUrlConnection to location "
                                                  "https://127.0.0.1/scores: only plain HTTP is supported")
                         .empty())
            << fixture;
    }
    const testsupport::ProgramResult& vm = runs["mistakes_io_vm"];
    EXPECT_EQ(vm.status, 2) << vm.err;
    EXPECT_NE(vm.err.find("corvello: Maximum number of HttpConnections already created (in native "
                          "createOrFreeHttpConnection called from Game.run at pc=009d" + thread + "\n"),
              std::string::npos)
        << vm.err;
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
        {"frame_held_script", "corvello: frame 1 did not end within 10 s: stopped in object 0 at pc=0000 of module 0 (loop.asm:3)\n"},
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

// Run-time messages that name the mistake as well as the place, over a package the tool builds
// from main.asm (a command script, or the object machine's source) and, where given, the library
// lib.asm that it puts after the module: the line table names the library's own file and line;
// the line after the message, or a warning with the place, says what is wrong. Each run lasts a
// few frames under --verbose.
TEST(PackageMistakes, RunTimeMessagesNameTheSourceLineAndTheMistake)
{
    struct Case {
        const char* what;
        std::string module;
        std::string library;  // empty: none
        int status;
        std::vector<std::string> told;  // each a line of stderr, or the start of one
        bool machine = false;           // module is the object machine's source
        // The settings entry was changed after the scripts were built: the package tool, which
        // refuses a local past the count, checks them against room for 32 locals, and the
        // package runs with 16.
        bool staleSettings = false;
    };
    const Case cases[] = {
        {"a fault and a warning in the library's lines", "start:\n call shared\n yield\n jump start\n",
         "; shared by every module\nshared:\n div g1, 0\n scrollspeed 0\n return\n", 2,
         {"W Ignore Division by 0 (in object 0 at pc=0007 of module 0 (lib.asm:3, assembled with main.asm))",
          "corvello: scrollspeed must not be set to 0! (in object 0 at pc=000a of module 0 (lib.asm:4, assembled "
          "with main.asm))"}},
        {"a text line the module has no text for", "start:\n yield\n draw_text 7, 0, 0\n yield\n", "", 2,
         {"corvello: Invalid text unit number in object 0: 5 (in object 0 at pc=0001 of module 0 (main.asm:3))",
          "E draw_text 7 asks for text line 5, but the module loads no text file (the operand counts from 2, and "
          "line 0 is no text unit)"}},
        {"a local past the settings' count", "start:\n set_word g1, l16\n yield\n jump start\n", "", 0,
         {"E IndexOutOfBounds in CBuffer. i=16 length=16",
          "W Local l16 is past the 16 locals each object has (the settings' localVariableCount): it reads 0 and a "
          "write is lost (in object 0 at pc=0000 of module 0 (main.asm:2))"},
         false, true},
        {"the other object's local past the settings' count", "start:\n set_other g1\n yield\n set_word o20, 1\n jump start\n",
         "", 0,
         {"W Other's local o20 is past the 16 locals each object has (the settings' localVariableCount): it reads 0 "
          "and a write is lost (in object 0 at pc=0003 of module 0 (main.asm:4))"},
         false, true},
        {"a store named with its file's extension", "start:\n rms_load_named \"scores.rs\"\n yield\n jump start\n", "",
         0,
         {"W rms_load_named: \"scores.rs\" names the store whose file is \"scores.rs.rs\", not the store \"scores\" (a "
          "store is named without its file's \".rs\") (in object 0 at pc=0000 of module 0 (main.asm:2))"}},
        // A String object that createOrFreeString never gave a line.
        {"an invalid handle of a native",
         ".globals 1\n.start main\n.class Text\n.field line\n.wellknown 14 Text.line\n"
         ".native set_int id=setStringFromInt args=2\n.method main locals=0 args=0\n    new Text\n    push 5\n"
         "    call_static set_int\n    yield\n",
         "", 0,
         {"W invalid handle 0 in native 215", "W native 215 is setStringFromInt, called in main at pc=0006, the main code"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        std::string pkg;
        if (c.staleSettings) {
            pkg = apptest::BuildOneModulePackage(dir, c.module, c.machine, ", \"localVariableCount\": 32");
            testsupport::TempDir plain;
            const std::string settings =
                apptest::BuildOneModulePackage(plain, "start:\n yield\n jump start\n", false) + "/_set.bin";
            std::filesystem::copy_file(settings, pkg + "/_set.bin", std::filesystem::copy_options::overwrite_existing);
        } else if (c.library.empty()) {
            pkg = apptest::BuildOneModulePackage(dir, c.module, c.machine);
        } else {
            dir.Write("main.asm", c.module);
            dir.Write("lib.asm", c.library);
            const std::string manifest = dir.Write(
                "manifest.json",
                R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4},
  {"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm"], "library": "lib.asm"}
]}
)");
            const auto built = testsupport::RunProgram(
                {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
            ASSERT_EQ(built.status, 0) << built.err;
            pkg = dir / "pkg";
        }
        const auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "5", "--verbose", pkg});
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& line : c.told) {
            // Told once, however often the code runs.
            EXPECT_EQ(LinesWith(r.err, line).size(), line.starts_with("E IndexOutOfBounds") ? 5u : 1u)
                << line << "\n" << r.err;
        }
    }
}

// String mistakes of a class-based package, told on the console without --verbose, once at their
// place however often the code runs: a String that createOrFreeString never gave a line (its
// text reads empty), and a String object where a pool string stands.
TEST(PackageMistakes, StringMistakesOfTheMachineAreToldWithoutVerbose)
{
    testsupport::TempDir dir;
    const std::string pkg = apptest::BuildOneModulePackage(dir,
        ".globals 4\n"
        ".global lineless 1\n"
        ".global named 2\n"
        ".global count 3\n"
        ".start main\n"
        ".string hello \"hello\"\n"
        ".class Str\n"
        ".field line\n"
        ".vtable\n"
        ".wellknown 14 Str.line\n"
        ".native println_string id=printlnString args=1\n"
        ".native set_constant id=setStringFromConstant args=2\n"
        ".native create_string id=createOrFreeString args=2\n"
        ".method main locals=0 args=0\n"
        "    new Str\n"
        "    store_global lineless\n"
        "    new Str\n"
        "    store_global named\n"
        "    load_global named\n"
        "    push 1\n"
        "    call_static create_string\n"
        "again:\n"
        "    load_global lineless\n"
        "    call_static println_string\n"
        "    load_global named\n"
        "    load_global lineless\n"
        "    call_static set_constant\n"
        "    load_global named\n"
        "    push @hello\n"
        "    call_static set_constant\n"
        "    load_global named\n"
        "    call_static println_string\n"
        "    load_global count\n"
        "    push 1\n"
        "    add\n"
        "    store_global count\n"
        "    load_global count\n"
        "    push 3\n"
        "    if_lt again\n"
        "    yield\n",
        true);
    const auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "5", pkg});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string told[] = {
        "corvello: A String (an object of class Str) is used before createOrFreeString gave it a text line: its text "
        "reads as empty and what is written to it is lost (in native printlnString called from main at pc=0012, the "
        "main code)",
        "corvello: A String object (of class Str) is given where a pool string stands (push @label): it reads as "
        "empty (in native setStringFromConstant called from main at pc=0018, the main code)",
    };
    for (const std::string& line : told)
        EXPECT_EQ(LinesWith(r.err, line).size(), 1u) << line << "\n" << r.err;
    EXPECT_EQ(LinesWith(r.err, "corvello: ").size(), 2u) << r.err;
}

// A class-based package that never places the camera after its module load draws every frame and
// shows nothing: that is told once, without --verbose, and the Strings it draws in 600 frames are
// not taken for 500 in one frame.
TEST(PackageMistakes, NoCameraAfterAModuleLoadIsToldOnce)
{
    const auto quiet = RunCorvello({"--headless", "--virtual-clock", "--frames", "600", FixturePath("vm_no_camera")});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(LinesWith(quiet.err, "corvello: Nothing is drawn: no centerCamera has run since loadModule, and the "
                                   "level and every drawing stay hidden until one places the camera")
                  .size(),
              1u)
        << quiet.err;
    const auto verbose =
        RunCorvello({"--headless", "--virtual-clock", "--frames", "600", "--verbose", FixturePath("vm_no_camera")});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(LinesWith(verbose.err, "Nothing is drawn").size(), 1u) << verbose.err;
    EXPECT_TRUE(LinesWith(verbose.err, "string drawn per frame").empty()) << verbose.err;
}

// A store named with its file's ".rs" loads or saves a file of another name than the author
// meant, with no other sign: it is told once at its place without --verbose too (the package tool
// tells it at build time as well), and once under --verbose, where the log line is the one.
TEST(PackageMistakes, AStoreNamedWithItsExtensionIsToldWithoutVerbose)
{
    testsupport::TempDir dir;
    testsupport::TempDir data;
    const std::string pkg = apptest::BuildOneModulePackage(
        dir, "start:\n rms_load_named \"best.rs\"\n yield\n jump start\n", false);
    const std::string told = "rms_load_named: \"best.rs\" names the store whose file is \"best.rs.rs\", not the store "
                             "\"best\" (a store is named without its file's \".rs\") (in object 0 at pc=0000 of module 0 "
                             "(main.asm:2))";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "without --verbose");
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "5", "--data", data.Path(), pkg};
        if (verbose)
            args.insert(args.begin(), "--verbose");
        const auto r = RunCorvello(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LinesWith(r.err, told).size(), 1u) << r.err;
        EXPECT_EQ(LinesWith(r.err, (verbose ? "W " : "corvello: ") + told).size(), 1u) << r.err;
    }
}

// A command-script module draws nothing, neither its map nor its objects' drawing, until a camera
// command places the camera: a module that never places it is told once, without --verbose, after
// a second of such frames; one that places it, at once or a few frames in, is not.
TEST(PackageMistakes, AModuleThatNeverPlacesTheCameraIsToldOnce)
{
    struct Case {
        const char* what;
        const char* module;  // module 1, after module 0 names the level and loads it
        bool told;
    };
    const Case cases[] = {
        {"no camera command", "spin:\n yield\n jump spin\n", true},
        {"a camera jump at the start", " camera_jump_cell 0, 0\nspin:\n yield\n jump spin\n", false},
        {"a camera target three frames in", " yield\n yield\n yield\n camera_target 0, 0\nspin:\n yield\n jump spin\n",
         false},
    };
    const std::string told = "corvello: the level has not been drawn for 25 frames: since the module loaded no "
                             "camera command (camera_jump_cell, camera_jump_grid, camera_target, camera_target_cell, "
                             "camera_to_object) has run, and until one does neither the map nor what the objects draw "
                             "is shown; place the camera after each load_module";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        dir.Write("start.asm", " set_module_name \"lvl\"\n load_module 1\n end\n");
        dir.Write("play.asm", c.module);
        std::string grid;
        for (int row = 0; row < 16; ++row)
            grid += std::string(row ? ", " : "") + "\"0000000000000000\"";
        const std::string manifest = dir.Write("manifest.json", R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4},
  {"name": "allscripts1.bin", "type": "scripts", "modules": ["start.asm", "play.asm"]},
  {"name": "lvl.bin", "type": "level", "tileWidth": 16, "tileHeight": 16, "cells": [[0, 0], [0, 0]]},
  {"name": "lvl.png", "type": "png", "colorType": 3, "palette": [[60, 60, 60]], "legend": {"0": 0}, "grid": [)" +
                                                                grid + "]}\n]}\n");
        const auto built = testsupport::RunProgram(
            {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
        ASSERT_EQ(built.status, 0) << built.err;
        const auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "80", dir / "pkg"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LinesWith(r.err, told).size(), c.told ? 1u : 0u) << r.err;
    }
}

}  // namespace

namespace {

// The JSON and network mistakes whose only sign would be a command that does nothing, or an
// answer that reads as the network's failure: told once at their place on the console without
// --verbose ("corvello: ..."), and with --verbose once as the log's warning, not twice. Each
// fixture makes its mistake at one place of a loop that runs every frame.
TEST(PackageMistakes, JsonAndConnectionMistakesAreToldWithoutVerbose)
{
    struct Case {
        const char* what;
        std::string module;
        bool machine;
        std::vector<std::pair<std::string, std::string>> told;  // the text, and the end of its place
    };
    const std::string machineHead =
        ".globals 1\n.start main\n.string reply \"{\\\"questions\\\":[{\\\"right\\\":1.0}]}\"\n"
        ".native new_string id=createOrFreeString args=2\n.native set_constant id=setStringFromConstant args=2\n"
        ".native to_bytes id=stringToUtf8Bytes args=1\n.native new_json id=createOrFreeJson args=2\n"
        ".native parse_bytes id=jsonParseBytes args=2\n.class Box words=3\n.field line 1\n.field json 2\n"
        ".wellknown 14 Box.line\n.wellknown 15 Box.json\n";
    const Case cases[] = {
        {"a fraction deep inside the document",
         "    json_alloc 1\nstart:\n    json_from_label reply, 29, 0\n    yield\n    goto start\nreply:\n"
         "    .string \"{\\\"questions\\\":[{\\\"right\\\":1.0}]}\"\n",
         false,
         {{"json_from_label: the bytes are not a JSON object: a fraction or an exponent: this parser reads whole "
           "numbers only, at byte 24 of 29 ('.'); F = 0 (in object 0 at pc=",
           "(main.asm:3))"}}},
        {"a fraction deep inside the document, on the machine",
         machineHead +
             ".method main locals=1 args=0\n    new Box\n    store_local_8 0\n    load_local_8 0\n    push 1\n"
             "    call_static new_string\n    load_local_8 0\n    push @reply\n    call_static set_constant\n"
             "    load_local_8 0\n    push 1\n    call_static new_json\nagain:\n    load_local_8 0\n"
             "    load_local_8 0\n    call_static to_bytes\n    call_static parse_bytes\n    pop\n    yield\n"
             "    jmp again\n",
         true,
         {{"jsonParseBytes: the text is not a JSON object: a fraction or an exponent: this parser reads whole "
           "numbers only, at byte 24 of 29 ('.'); the result is 0 (in native jsonParseBytes called from main at pc=",
           "the main code)"}}},
        {"slots past those json_alloc made",
         "    json_alloc 4\nstart:\n    json_new 7\n    json_from_label reply, 2, 7\n    json_to_text 9, 2\n"
         "    yield\n    goto start\nreply:\n    .string \"{}\"\n",
         false,
         {{"json_new: slot 7 is not one of the 4 slots json_alloc made (0 to 3): nothing is done (in object 0 at pc=",
           "(main.asm:3))"},
          {"json_from_label: slot 7 is not one of the 4 slots json_alloc made (0 to 3): nothing is done, F = 0 (in "
           "object 0 at pc=",
           "(main.asm:4))"},
          {"json_to_text: slot 9 is not one of the 4 slots json_alloc made (0 to 3): nothing is done, F = 0 (in "
           "object 0 at pc=",
           "(main.asm:5))"}}},
        {"no json_alloc",
         "start:\n    json_new 2\n    json_from_label reply, 2, 2\n    yield\n    goto start\nreply:\n"
         "    .string \"{}\"\n",
         false,
         {{"json_new: slot 2, but no JSON slots are made (json_alloc makes them): nothing is done (in object 0 at pc=",
           "(main.asm:2))"},
          {"json_from_label: slot 2, but no JSON slots are made (json_alloc makes them): nothing is done, F = 0 (in "
           "object 0 at pc=",
           "(main.asm:3))"}}},
        {"a member looked up in an array",
         "    json_alloc 2\nstart:\n    json_from_label reply, 11, 0\n    json_get_member 0, \"a\", 1\n"
         "    json_get_member 1, \"b\", 0\n    yield\n    goto start\nreply:\n    .string \"{\\\"a\\\":[1,2]}\"\n",
         false,
         {{"json_get_member: slot 1 holds an array (json_get_element reads its elements), not an object: no member "
           "\"b\" is found, F = 0 (in object 0 at pc=",
           "(main.asm:5))"}}},
        {"the status of a connection that has had no request",
         "    http_create 1\n    http_select 0\nstart:\n    http_status g1, g2\n    yield\n    goto start\n", false,
         {{"http_status: the selected connection has had no request since http_create (http_get or http_post makes "
           "one): it answers 10, as for a request that failed (in object 0 at pc=",
           "(main.asm:4))"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string pkg = apptest::BuildOneModulePackage(dir, c.module, c.machine);
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(verbose ? "--verbose" : "without --verbose");
            std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "5", pkg};
            if (verbose)
                args.insert(args.begin(), "--verbose");
            const auto r = RunCorvello(args);
            EXPECT_EQ(r.status, 0) << r.err;
            for (const auto& [text, placeEnd] : c.told) {
                const std::vector<std::string> lines = LinesWith(r.err, text);
                EXPECT_EQ(lines.size(), 1u) << text << "\n" << r.err;
                if (lines.size() != 1)
                    continue;
                EXPECT_EQ(lines[0].rfind(verbose ? "W " : "corvello: ", 0), 0u) << lines[0];
                EXPECT_NE(lines[0].find(placeEnd), std::string::npos) << lines[0];
            }
        }
    }
}

}  // namespace
