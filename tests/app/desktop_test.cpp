// What the program says about itself on the desktop: its version, the window's title (the
// package's name and the program's), and how to build a folder that holds a package's source.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(DesktopTest, VersionPrintsTheVersionAndExitsZero)
{
    for (const auto& args : {std::vector<std::string>{"--version"}, {"--headless", "--version", "no-such-folder"}}) {
        auto r = testsupport::RunCorvello(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("corvello ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find('.'), std::string::npos) << r.out;
    }
}

TEST(DesktopTest, TheWindowTitleIsThePackagesNameThenTheProgramsName)
{
    testsupport::TempDir dir;
    // A package built from a manifest with a name: pkgtool keeps the name in _name.txt.
    const std::string manifest = dir.File("src/manifest.json");
    dir.Put("src/manifest.json",
        R"({"name": "Star Hop", "files": [{"name": "_set.bin", "type": "settings"},)"
        R"( {"name": "allscripts1.bin", "type": "scripts", "modules": ["m.asm"]}]})");
    dir.Put("src/m.asm", "frame:\n    yield\n    goto frame\n");
    auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir.File("Named")});
    ASSERT_EQ(built.status, 0) << built.err;

    const struct {
        std::string package;
        std::string title;
    } cases[] = {
        {dir.File("Named"), "window title: Star Hop - Corvello"},
        {testsupport::FixturePath("script_scenes"), "window title: script_scenes - Corvello"},
    };
    for (const auto& c : cases) {
        auto r = testsupport::RunCorvello({"--headless", "--verbose", "--frames", "2", c.package});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.title), std::string::npos) << c.package << "\n" << r.err;
    }
}

TEST(DesktopTest, ASourceFolderIsRefusedWithTheCommandThatBuildsIt)
{
    testsupport::TempDir dir;
    dir.Put("mygame/manifest.json", R"({"files": []})");
    // The command runs from the source folder, so the manifest is named absolutely also when the
    // folder was given relative to the current one.
    const std::string shell = "cd '" + dir.Path() + "' && exec '" + testsupport::CorvelloCommand({})[0] +
                              "' --headless mygame";
    const std::vector<std::vector<std::string>> runs = {
        testsupport::CorvelloCommand({"--headless", dir.File("mygame")}),
        {"/bin/sh", "-c", shell},
    };
    for (const auto& argv : runs) {
        auto r = testsupport::RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("source of a package"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("python3 tools/pkgtool.py " + dir.File("mygame") + "/manifest.json -o build/mygame"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
