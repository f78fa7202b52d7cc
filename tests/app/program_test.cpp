// Whole-program runs of the corvello binary: the command line, start-up failures, frame pacing,
// suspend and resume from the shell's events, screenshots and the single-instance rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCorvello;

// What a --verbose run tells of its frames and of suspend and resume, in order.
struct Trace {
    std::vector<std::pair<uint32_t, uint32_t>> frames;  // frame number, tick at its start
    std::vector<std::string> events;                    // "frame", "suspended", "resumed"
};

Trace ReadTrace(const std::string& err)
{
    Trace trace;
    std::istringstream in(err);
    std::string line;
    const std::regex frame(R"(frame (\d+) at (\d+) ms)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, frame)) {
            trace.frames.emplace_back(std::stoul(m[1]), std::stoul(m[2]));
            trace.events.push_back("frame");
        } else if (line.find("suspended ") != std::string::npos) {
            trace.events.push_back("suspended");
        } else if (line.find("resumed ") != std::string::npos) {
            trace.events.push_back("resumed");
        }
    }
    return trace;
}

TEST(ProgramTest, CommandLineErrorsAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--headless"},
        {"--bogus", "pkg"},
        {"--frames", "0", "pkg"},
        {"--frames", "x", "pkg"},
        {"--frames"},
        {"--screen", "240", "pkg"},
        {"--screen", "240x9999", "pkg"},
        {"--depth", "0", "pkg"},
        {"--scale", "0", "pkg"},
        {"--screenshot", "5", "pkg"},
        {"--screenshot", "x:a.png", "pkg"},
        {"a", "b"},
    };
    for (const auto& args : cases) {
        auto r = RunCorvello(args);
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ(r.status, 64) << joined << r.err;
        EXPECT_NE(r.err.find("usage: corvello"), std::string::npos) << joined;
    }
    auto help = RunCorvello({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--virtual-clock"), std::string::npos);

    testsupport::TempDir dir;
    auto badScript = RunCorvello({"--headless", "--input", dir.Write("in.txt", "3 jump\n"), FixturePath("shell_minimal")});
    EXPECT_EQ(badScript.status, 64);
    EXPECT_NE(badScript.err.find("input script line 1: unknown command 'jump'"), std::string::npos) << badScript.err;
}

// A stylus point of the input script outside the screen is told once, without --verbose, with
// its line of the script and the screen's size; points on the screen are not.
TEST(ProgramTest, AnInputPointOutsideTheScreenIsToldOnceWithItsLine)
{
    struct Case {
        const char* what;
        const char* script;
        std::vector<std::string> screen;
        const char* told;  // nullptr: nothing is told
    };
    const std::vector<Case> cases = {
        {"a tap past the right edge, then one below the screen", "2 tap 10 10\n3 tap 300 40\n4 tap 10 400\n", {},
         "corvello: input script line 2: tap 300 40 lies outside the 240 x 320 screen (logical pixels: "
         "x 0 to 239, y 0 to 319), where no stylus can touch; told once"},
        {"a drag off a wider screen", "2 press 10 10\n3 drag 320 10\n4 release 10 10\n", {"--screen", "320x200"},
         "corvello: input script line 2: drag 320 10 lies outside the 320 x 200 screen"},
        {"the last pixel of each edge", "2 tap 239 319\n3 press 0 0\n4 release 0 319\n", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "6"};
        args.insert(args.end(), c.screen.begin(), c.screen.end());
        args.insert(args.end(), {"--input", dir.Write("in.txt", c.script), FixturePath("shell_minimal")});
        const auto r = RunCorvello(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find("lies outside");
        if (c.told == nullptr) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            continue;
        }
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("lies outside", at + 1), std::string::npos) << "told once\n" << r.err;
    }
}

// --verbose labels the run's state (the screen's figures, suspend and resume) as information,
// so that "E" marks the errors, and names a file read from the data folder where it is: the
// second run reads the record store that the first saved.
TEST(ProgramTest, TheVerboseLogLabelsStatusAndNamesTheDataFolder)
{
    testsupport::TempDir data;
    const std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "30", "--verbose",
                                           "--data", data.Path(), FixturePath("vm_data_program")};
    ASSERT_EQ(RunCorvello(args).status, 0);
    const auto r = RunCorvello(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"\nI DispX=240 DispY=320\n", "\nI resumed 0\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    for (const char* line : {"\nE DispX", "\nE resumed", "\nE before disp", "\nE Initialize"})
        EXPECT_EQ(r.err.find(line), std::string::npos) << line << r.err;
    const std::string read = "saved.rs\",1) success from the data folder: " + (data / "saved.rs") + "\n";
    EXPECT_NE(r.err.find(read), std::string::npos) << r.err;
}

TEST(ProgramTest, FramesComeAtTheSettingsInterval)
{
    struct Case {
        const char* fixture;
        uint32_t interval;
        const char* clockStart;
    };
    // The last case starts 4 s before the tick counter wraps: the 200 frames run across it.
    const Case cases[] = {{"shell_minimal", 40, "0"}, {"shell_interval25", 25, "0"},
                          {"shell_archived_settings", 30, "0"}, {"shell_minimal", 40, "0xFFFFF000"}};
    for (const auto& [fixture, interval, clockStart] : cases) {
        SCOPED_TRACE(std::string(fixture) + " from " + clockStart);
        auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "200", "--verbose", FixturePath(fixture)},
                             {{"CORVELLO_VIRTUAL_CLOCK_START", clockStart}});
        ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        Trace trace = ReadTrace(r.err);
        ASSERT_EQ(trace.frames.size(), 200u);
        for (size_t i = 0; i < trace.frames.size(); ++i) {
            EXPECT_EQ(trace.frames[i].first, i + 1);
            if (i > 0) {
                EXPECT_EQ(trace.frames[i].second - trace.frames[i - 1].second, interval) << "frame " << i + 1;
            }
        }
    }
}

TEST(ProgramTest, StartupFailuresEndWithStatusOneAndSayWhy)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{FixturePath("shell_no_settings")}, "\"_set.bin\""},
        {{FixturePath("shell_bad_archive")}, "\"res.bar\" is damaged"},
        {{FixturePath("shell_no_scripts")}, "the engine cannot start the package: Unable to initialize scripts"},
        {{FixturePath("shell_no_scripts")}, "could not open "},
        {{FixturePath("script_truncated")}, "allscripts1.bin\" is corrupt."},
        {{"--depth", "8", FixturePath("shell_minimal")}, "unknown pixel format"},
        {{"--depth", "32", FixturePath("shell_minimal")}, "unknown pixel format"},
        {{FixturePath("no_such_fixture")}, "does not exist"},
        {{"--data", "/no/such/folder", FixturePath("shell_minimal")}, "does not exist"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunCorvello(args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frame 1 at"), std::string::npos) << "no frame runs after a failed start";
    }
}

// The stores' quota and the lock that instances sharing a data folder take are had by listing
// it: a data folder that cannot be listed is refused at the start, named, whether it was given
// or is the package folder.
TEST(ProgramTest, ADataFolderThatCannotBeListedIsRefused)
{
    testsupport::TempDir dir;
    const std::string data = dir / "data";
    const std::string package = dir / "package";
    std::filesystem::create_directory(data);
    std::filesystem::copy(FixturePath("shell_minimal"), package, std::filesystem::copy_options::recursive);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--data", data, FixturePath("shell_minimal")}, "the data folder " + data + " cannot be listed: Permission denied\n"},
        {{package}, "the data folder " + package + " (the package folder) cannot be listed: Permission denied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto command = testsupport::WithFilePermissions(testsupport::CorvelloCommand(args));
        if (!command)
            GTEST_SKIP() << "root's override of file permissions cannot be dropped here (setpriv)";
        for (const std::string& folder : {data, package})
            std::filesystem::permissions(folder, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
        const auto r = testsupport::RunProgram(*command);
        for (const std::string& folder : {data, package})
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "corvello: " + c.message);
        // Listed again, the same folder is run in.
        EXPECT_EQ(testsupport::RunProgram(*command).status, 0);
    }
}

// A value of the right form that the program cannot use is told with what is wrong with it,
// before anything starts; a folder option naming a file says so.
TEST(ProgramTest, CommandLineValuesAreToldWhatIsWrong)
{
    testsupport::TempDir dir;
    const std::string file = dir.Write("not_a_folder", "x");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--screenshot", "0:x.png"}, 64,
         "corvello: --screenshot takes FRAME:FILE: frames count from 1, so frame 0 is never drawn\n"},
        {{"--screenshot", "-3:x.png"}, 64,
         "corvello: --screenshot takes FRAME:FILE: frames count from 1, so frame -3 is never drawn\n"},
        {{"--screenshot", "x.png"}, 64, "corvello: --screenshot takes FRAME:FILE: 'x.png' has no ':' between the frame "
                                        "and the file\n"},
        {{"--screenshot", "ten:x.png"}, 64, "corvello: --screenshot takes FRAME:FILE: 'ten' is not a frame number\n"},
        {{"--screenshot", "4294967296:x.png"}, 64,
         "corvello: --screenshot takes FRAME:FILE: frame 4294967296 is past the last frame a run counts, 4294967295\n"},
        {{"--screenshot", "5:"}, 64, "corvello: --screenshot takes FRAME:FILE: no file after the ':'\n"},
        {{"--data", file}, 1, "is not a folder\n"},
        {{"--audio-capture", file}, 1, "is not a folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"--headless", "--virtual-clock", "--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(FixturePath("shell_minimal"));
        const auto r = RunCorvello(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const auto r = RunCorvello({"--headless", "--frames", "2", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("corvello: the package folder " + file + " is not a folder\n"), std::string::npos) << r.err;
}

// A package of only a settings file (frame interval 40, the u32 at each offset set to its
// value) and the smallest class file that starts.
std::string PackageWithSettings(const testsupport::TempDir& dir, const std::vector<std::pair<size_t, uint32_t>>& fields)
{
    std::string settings(89, '\0');
    auto put = [&settings](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i)
            settings[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(16, 40);
    for (const auto& [offset, value] : fields)
        put(offset, value);
    dir.Write("_set.bin", settings);
    std::ifstream idle(FixturePath("shell_minimal") + "/allscripts1.bin", std::ios::binary);
    dir.Write("allscripts1.bin", std::string(std::istreambuf_iterator<char>(idle), std::istreambuf_iterator<char>()));
    return dir.Path();
}

TEST(ProgramTest, SizesInTheSettingsHaveCaps)
{
    struct Case {
        const char* field;
        size_t offset;
        uint32_t cap;
    };
    // Offsets in a file without the loading-bar, extra and keep-alive blocks.
    const Case cases[] = {
        {"drawListSize", 4, 4u * 1024 * 1024},   {"maxDecoSprites", 8, 16384},
        {"maxScriptObjects", 12, 16384},          {"localVariableCount", 34, 4096},
        {"windowedGlobalsBase", 38, 1000000},     {"recordAreaSize", 42, 64u * 1024 * 1024},
        {"vmHeapWords", 80, 16u * 1024 * 1024},   {"vmMaxObjectIds", 84, 1000000},
    };
    std::vector<std::pair<size_t, uint32_t>> allAtCap;
    for (const Case& c : cases)
        allAtCap.emplace_back(c.offset, c.cap);
    testsupport::TempDir atCap;
    auto fine = RunCorvello({"--headless", "--virtual-clock", "--frames", "2", PackageWithSettings(atCap, allAtCap)});
    EXPECT_EQ(fine.status, 0) << fine.err;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "2", PackageWithSettings(dir, {{c.offset, c.cap + 1}})});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("gives ") + c.field + " " + std::to_string(c.cap + 1)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frame 1 at"), std::string::npos);
    }
}

TEST(ProgramTest, ShellEventsSuspendAndResumeTheFrames)
{
    // Each script suspends before frame 5 and resumes with the next event; no frame may run
    // between, and frames go on afterwards.
    const std::pair<const char*, const char*> cases[] = {
        {"focus", "5 focus-loss\n6 focus-gain\n"},
        {"deactivation", "5 deactivate\n6 activate\n"},
        {"phone status", "5 phone-status\n6 focus-gain\n"},
        {"talk key", "5 talk\n6 focus-gain\n"},
        {"end key", "5 end\n6 focus-gain\n"},
    };
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "12", "--verbose", "--input",
                              dir.Write("in.txt", script), FixturePath("shell_minimal")});
        ASSERT_EQ(r.status, 0) << r.err;
        Trace trace = ReadTrace(r.err);
        std::vector<std::string> expected = {"resumed"};  // the end of the start-up
        expected.insert(expected.end(), 4, "frame");
        expected.push_back("suspended");
        expected.push_back("resumed");
        expected.insert(expected.end(), 8, "frame");
        EXPECT_EQ(trace.events, expected);
        ASSERT_EQ(trace.frames.size(), 12u);
        // The timer resumes one interval after the resume, not at once with a backlog.
        EXPECT_EQ(trace.frames[4].second - trace.frames[3].second, 40u);
    }
}

TEST(ProgramTest, AVirtualClockRunLeftSuspendedByItsScriptEnds)
{
    // Nothing but the script can resume a headless run on the virtual clock; one that ends
    // suspended must finish instead of waiting for ever.
    testsupport::TempDir dir;
    auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "50", "--verbose", "--input",
                          dir.Write("in.txt", "3 focus-loss\n"), FixturePath("shell_minimal")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadTrace(r.err).frames.size(), 2u);
}

TEST(ProgramTest, ARealClockRunLeftSuspendedByItsScriptEnds)
{
    // Without an instance lock nothing but the script can resume a headless run: once the
    // script is done the run ends at its next idle wait, long before its frames would.
    const char* scripts[] = {"3 focus-loss\n", "3 talk\n", "3 phone-status\n"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        testsupport::TempDir dir;
        auto r = RunCorvello({"--headless", "--frames", "10", "--verbose", "--input", dir.Write("in.txt", script),
                              FixturePath("shell_minimal")},
                             {}, 120000);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadTrace(r.err).frames.size(), 2u);
        EXPECT_NE(r.err.find("nothing left that could resume it"), std::string::npos) << r.err;
    }
}

TEST(ProgramTest, BackKeyEndsTheProgramNormallyAndScreenshotsAreWritten)
{
    testsupport::TempDir dir;
    const std::string script = "3 screenshot " + dir.File("three.png") + "\n8 key BACK\n";
    auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "1000", "--verbose", "--depth", "24",
                          "--screen", "320x200", "--screenshot", "2:" + dir.File("two.png"), "--input",
                          dir.Write("in.txt", script), FixturePath("shell_minimal")});
    ASSERT_EQ(r.status, 0) << r.err;
    Trace trace = ReadTrace(r.err);
    EXPECT_EQ(trace.frames.size(), 7u) << "Back before frame 8 ends the program";
    for (const char* name : {"two.png", "three.png"}) {
        testsupport::RgbImage image;
        std::string error;
        ASSERT_TRUE(testsupport::ReadPng(dir.File(name), image, &error)) << name << ": " << error;
        EXPECT_EQ(image.width, 320);
        EXPECT_EQ(image.height, 200);
    }

    auto unwritable = RunCorvello({"--headless", "--virtual-clock", "--frames", "3", "--screenshot",
                                   "2:" + dir.File("none/x.png"), FixturePath("shell_minimal")});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write the screenshot"), std::string::npos) << unwritable.err;
}

// Package files past the size cap of their kind fail the start, naming the file and its size,
// before they are read. The 2 GiB files are sparse: nothing big touches the disk.
TEST(ProgramTest, PackageFilesPastTheirCapsFailTheStart)
{
    constexpr off_t kSize = off_t{2} << 30;
    const struct {
        const char* file;
        std::string head;
        const char* message;
    } cases[] = {
        {"k.map", "", "\"k.map\" is 2147483648 bytes"},
        {"allscripts1.bin", "KBIN", "\"allscripts1.bin\" is 2147483648 bytes"},  // a class file
        {"allscripts1.bin", "", "\"allscripts1.bin\" is 2147483648 bytes"},      // command scripts
        {"res.bar", std::string("\x40\x42\x0F\0", 4), "\"res.bar\" of 2147483648 bytes has 1000000 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::TempDir dir;
        const std::string package = PackageWithSettings(dir, {});
        dir.Write(c.file, c.head);
        ASSERT_EQ(::truncate(dir.File(c.file).c_str(), kSize), 0);
        auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "2", package});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frame 1 at"), std::string::npos);
    }
}

TEST(ProgramTest, AWriteBeyondTheFileSizeLimitFailsAndTheProgramGoesOn)
{
    // The screenshot of frame 2 does not fit under the limit: the write fails, the old picture
    // stays whole, and the frames after it still run.
    testsupport::TempDir dir;
    const std::string shot = dir.Write("shot.png", "old picture");
    std::vector<std::string> command = {"prlimit", "--fsize=100"};
    for (const std::string& arg : testsupport::CorvelloCommand(
             {"--headless", "--virtual-clock", "--frames", "5", "--verbose", "--screenshot", "2:" + shot,
              FixturePath("shell_minimal")}))
        command.push_back(arg);
    auto r = testsupport::RunProgram(command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the screenshot"), std::string::npos) << r.err;
    EXPECT_EQ(ReadTrace(r.err).frames.size(), 5u);
    std::ifstream in(shot, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old picture");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(ProgramTest, ASecondStartRaisesTheFirstAndEndsWithStatusZero)
{
    testsupport::TempDir dir;
    const testsupport::EnvList env = {{"CORVELLO_INSTANCE_KEY", "program-test-" + dir.Path()}, {"XDG_RUNTIME_DIR", dir.Path()}};
    // The first instance loses the focus at once and waits, suspended, on the real clock.
    testsupport::RunningProgram first(
        testsupport::CorvelloCommand({"--headless", "--frames", "3", "--verbose", "--input",
                                      dir.Write("in.txt", "1 focus-loss\n"), FixturePath("shell_minimal")}),
        env);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForError("suspended", 120000));

    auto second = RunCorvello({"--headless", "--frames", "3", FixturePath("shell_minimal")}, env);
    EXPECT_EQ(second.status, 0) << second.err;
    // The second start says where its window went, in one line.
    EXPECT_EQ(second.err, "corvello: another instance runs: brought it to the front\n");

    // Brought to the front, the first window is activated: it resumes and runs its frames.
    auto r = first.Wait(120000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("window brought to the front by another start"), std::string::npos) << r.err;
    EXPECT_EQ(ReadTrace(r.err).frames.size(), 3u);

    // Without an instance key headless runs share no lock.
    auto a = RunCorvello({"--headless", "--virtual-clock", "--frames", "2", FixturePath("shell_minimal")},
                         {{"XDG_RUNTIME_DIR", dir.Path()}});
    EXPECT_EQ(a.status, 0) << a.err;
}

// The instance lock never stops a start. With the shared /tmp/corvello-UID made first by another
// user the lock goes into the user's cache folder, said once with both folders; the run is
// one of a mount namespace of its own, where that folder is another user's, so the machine's
// stays as it is.
TEST(ProgramTest, AnotherUsersInstanceFolderDoesNotStopARun)
{
    testsupport::TempDir dir, home;
    const std::string theirs = dir / "theirs";
    std::filesystem::create_directory(theirs);
    if (geteuid() != 0 || chown(theirs.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "making a folder another user's needs root";
    const std::string own = "/tmp/corvello-" + std::to_string(getuid());
    std::vector<std::string> command = {"unshare", "--mount", "sh", "-c",
                                        "mkdir -p -m 0700 \"$1\" && mount --bind \"$2\" \"$1\" && shift 2 && exec \"$@\"",
                                        "sh", own, theirs};
    if (testsupport::RunProgram({"unshare", "--mount", "true"}).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare --mount)";
    for (const std::string& arg :
         testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--frames", "3", FixturePath("shell_minimal")}))
        command.push_back(arg);
    const testsupport::EnvList env = {{"CORVELLO_INSTANCE_KEY", "program-test-" + dir.Path()},
                                      {"XDG_RUNTIME_DIR", ""},
                                      {"XDG_CACHE_HOME", ""},
                                      {"HOME", home.Path()}};
    const auto r = testsupport::RunProgram(command, env);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string cache = home / ".cache/corvello";
    EXPECT_EQ(r.err, "corvello: the instance lock is in " + cache + ", since " + own + " belongs to user 65534\n");
    size_t locks = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        locks += entry.path().extension() == ".lock";
    EXPECT_EQ(locks, 1u) << "the lock was made in " << cache;
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

// Where the lock cannot be made in a folder of the user's own, the run goes on without it and
// says why, naming the folder.
TEST(ProgramTest, ALockThatCannotBeMadeDoesNotStopARun)
{
    testsupport::TempDir dir;
    const std::string runtime = dir / "runtime";
    std::filesystem::create_directory(runtime);
    const auto command = testsupport::WithFilePermissions(
        testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--frames", "3", FixturePath("shell_minimal")}));
    if (!command)
        GTEST_SKIP() << "root's override of file permissions cannot be dropped here (setpriv)";
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto r = testsupport::RunProgram(
        *command, {{"CORVELLO_INSTANCE_KEY", "program-test-" + dir.Path()}, {"XDG_RUNTIME_DIR", runtime}});
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "corvello: cannot make the instance lock in " + runtime +
                         ": Permission denied; running without the single-instance lock\n");
}

}  // namespace
