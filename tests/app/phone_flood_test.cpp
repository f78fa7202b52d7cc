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

size_t ThreadsOf(pid_t pid)
{
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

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
            run.mostThreads = std::max(run.mostThreads, ThreadsOf(run.program->Pid()));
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
