// Packages that flood the phone's services from their frames: a long vibration 100 times a
// frame, 500 links in one frame. A run stays within a few threads and, on the virtual clock,
// within the processor time of its one busy thread; a headless run lists every link, and the
// files meant for a person hold no control byte a terminal would act on. (With a display, one
// opener a frame: WindowTest.ALinkLoopStartsOneOpener.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "one_module_package.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// User and system time of the process so far.
double ProcessorSecondsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14)
            ticks += std::stoull(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

const char* const kVibrateScript =
    "frame:\n"
    " set_word g1, 100\n"
    "again:\n"
    " vibrate 0, 30000\n"
    " dec g1\n"
    " goto_if_ne 0, again\n"
    " yield\n"
    " goto frame\n";

const char* const kVibrateMachine =
    ".globals 1\n"
    ".start main\n"
    ".native start_thread id=startThread args=3\n"
    ".native vibrate id=vibrate args=2\n"
    ".slot run 0\n"
    ".class Buzz\n"
    ".vtable Buzz.run\n"
    ".event 0 run\n"
    ".method main locals=0 args=0\n"
    "    push 0\n"
    "    new Buzz\n"
    "    push 1\n"
    "    push 32\n"
    "    call_static start_thread\n"
    "    pop\n"
    "    yield\n"
    ".method Buzz.run locals=2 args=1\n"
    "frame:\n"
    "    push 100\n"
    "    store_local 1\n"
    "again:\n"
    "    push 0\n"
    "    push 30000\n"
    "    call_static vibrate\n"
    "    dec_local 1\n"
    "    load_local 1\n"
    "    push 0\n"
    "    if_ne again\n"
    "    yield\n"
    "    jmp frame\n";

// Both languages on both clocks, side by side for 3 s of real time, each run's threads counted
// all along. On the virtual clock the frames follow each other at once, so the run's one engine
// thread is always busy: its processor time stays near the wall time, where waiting threads that
// poll would multiply it.
TEST(PhoneFlood, AHundredVibrationsAFrameKeepAFewThreads)
{
    struct Run {
        std::string what;
        bool virtualClock = false;
        std::unique_ptr<testsupport::TempDir> dir;
        std::unique_ptr<testsupport::RunningProgram> program;
        size_t mostThreads = 0;
    };
    std::vector<Run> runs;
    for (const bool machine : {false, true}) {
        for (const bool virtualClock : {false, true}) {
            Run run;
            run.what = std::string(machine ? "class file" : "command script") + (virtualClock ? ", virtual clock" : "");
            run.virtualClock = virtualClock;
            run.dir = std::make_unique<testsupport::TempDir>();
            const std::string package = apptest::BuildOneModulePackage(
                *run.dir, machine ? kVibrateMachine : kVibrateScript, machine, R"(, "vibrationAllowed": 1)");
            std::vector<std::string> args = {"--headless", "--data", run.dir->Path(), package};
            if (virtualClock)
                args.insert(args.begin(), "--virtual-clock");
            runs.push_back(std::move(run));
            runs.back().program = std::make_unique<testsupport::RunningProgram>(testsupport::CorvelloCommand(args));
            ASSERT_TRUE(runs.back().program->Started());
        }
    }
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        for (Run& run : runs)
            run.mostThreads = std::max(run.mostThreads, testsupport::ThreadCountOf(run.program->Pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (Run& run : runs) {
        SCOPED_TRACE(run.what);
        const double processor = ProcessorSecondsOf(run.program->Pid());
        EXPECT_GT(run.mostThreads, 0u);
        EXPECT_LE(run.mostThreads, 20u);
        if (run.virtualClock) {
            EXPECT_LT(processor, 1.5 * wall + 1.0);
        }
        run.program->Signal(SIGTERM);
        const auto r = run.program->Wait(60000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.err.find("stopped by SIGTERM"), std::string::npos) << "the package still ran at the end:\n" << r.err;
    }
}

// The first byte of text that a terminal would act on (a control other than line end and tab,
// DEL, a C1 control in UTF-8), or -1.
int FirstRawControl(const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool c1 = bytes[i] == 0xc2 && i + 1 < bytes.size() && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9f;
        if ((bytes[i] < 0x20 && bytes[i] != '\n' && bytes[i] != '\t') || bytes[i] == 0x7f || c1)
            return static_cast<int>(i);
    }
    return -1;
}

// A text message and 500 links in the first frame, their text full of terminal controls.
const char* const kLinkScript =
    " text_load_file \"text\"\n"
    " sms_send 3, 4\n"
    " set_word g1, 500\n"
    "again:\n"
    " link_open 2\n"
    " dec g1\n"
    " goto_if_ne 0, again\n"
    "idle:\n"
    " yield\n"
    " goto idle\n";
const char* const kLinkText =
    R"(, {"name": "text.txt", "type": "text", "lines": ["http://example.com/\u001b[2J\u0007\b", "0123\u001b", )"
    R"("hi\u001b]0;title\u0007 \r\n\tok"]})";

TEST(PhoneFlood, AHeadlessRunListsEveryLinkEscaped)
{
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(dir, kLinkScript, false, "", kLinkText);
    std::filesystem::create_directories(dir.File("data"));
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "3", "--data",
                                             dir.File("data"), package});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> links = dir.Get("data/opened_links.txt");
    std::istringstream listed(std::string(links.begin(), links.end()));
    size_t count = 0;
    for (std::string line; std::getline(listed, line); ++count)
        ASSERT_EQ(line, "http://example.com/\\x1b[2J\\x07\\x08") << "line " << count + 1;
    EXPECT_EQ(count, 500u);
    EXPECT_EQ(FirstRawControl(links), -1);

    const std::vector<uint8_t> outbox = dir.Get("data/outbox.txt");
    EXPECT_EQ(std::string(outbox.begin(), outbox.end()), "national\t123\\x1b\thi\\x1b]0;title\\x07 \\r\\n\\tok\n");
    EXPECT_EQ(FirstRawControl(outbox), -1);
}

}  // namespace

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// 2,000 links and 2,000 text messages a frame, each line over 200 bytes, a backslash in each.
const char* const kFloodScript =
    " text_load_file \"text\"\n"
    "frame:\n"
    " set_word g1, 2000\n"
    "again:\n"
    " link_open 2\n"
    " sms_send 3, 4\n"
    " dec g1\n"
    " goto_if_ne 0, again\n"
    " yield\n"
    " goto frame\n";

std::string FloodText()
{
    return R"(, {"name": "text.txt", "type": "text", "lines": ["http://example.com/\\x1b)" + std::string(200, 'a') +
           R"(", "0123", "hi \\ there )" + std::string(200, 'b') + R"("]})";
}

// Each file a person reads stops growing at its cap, told once, and the lines dropped are
// counted; every line kept is whole, a backslash doubled so that it cannot read as an escape.
// (The cap is reached in the 38th frame.)
TEST(PhoneFlood, APersonsFilesStopAtTheirCap)
{
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(dir, kFloodScript, false, "", FloodText());
    std::filesystem::create_directories(dir.File("data"));
    const auto r = testsupport::RunCorvello(
        {"--headless", "--virtual-clock", "--frames", "60", "--data", dir.File("data"), package}, {}, 300000);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string link = "http://example.com/\\\\x1b" + std::string(200, 'a');
    const std::string message = "national\t123\thi \\\\ there " + std::string(200, 'b');
    for (const auto& [file, line] : {std::pair{"opened_links.txt", link}, std::pair{"outbox.txt", message}}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = dir.Get(std::string("data/") + file);
        EXPECT_LE(bytes.size(), 16u << 20);
        EXPECT_GT(bytes.size(), (16u << 20) - line.size() - 1);
        std::istringstream kept(std::string(bytes.begin(), bytes.end()));
        size_t count = 0;
        for (std::string got; std::getline(kept, got); ++count)
            ASSERT_EQ(got, line) << "line " << count + 1;
        EXPECT_EQ(count, bytes.size() / (line.size() + 1));
        const std::string folder = " in " + dir.File("data");
        EXPECT_EQ(Count(r.err, "corvello: " + std::string(file) + folder + " has reached its 16 MiB"), 1u) << r.err;
        const size_t dropped = 60 * 2000 - count;
        EXPECT_EQ(Count(r.err, "corvello: " + std::to_string(dropped) + " lines were not written to " + file + folder),
                  1u)
            << r.err;
    }
}

// Where the data folder cannot be written, the links and the messages are lost, and that is
// told once for each file, however many come.
TEST(PhoneFlood, AFolderThatCannotBeWrittenIsToldOnce)
{
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(dir, kFloodScript, false, "", FloodText());
    std::filesystem::create_directories(dir.File("data"));
    std::filesystem::permissions(dir.File("data"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto command = testsupport::WithFilePermissions(testsupport::CorvelloCommand(
        {"--headless", "--virtual-clock", "--frames", "3", "--data", dir.File("data"), package}));
    ASSERT_TRUE(command);
    const auto r = testsupport::RunProgram(*command);
    std::filesystem::permissions(dir.File("data"), std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* file : {"opened_links.txt", "outbox.txt"}) {
        EXPECT_EQ(Count(r.err, std::string("corvello: could not write ") + file + " in " + dir.File("data") +
                                   ": Permission denied; what goes there is lost"),
                  1u)
            << r.err;
        EXPECT_FALSE(dir.Has(std::string("data/") + file));
    }
}

}  // namespace
