// Counts a package gives from a variable, in whole runs: HTTP connections, JSON slots, the record
// area, a call stack and the call stacks of all objects past their caps end the run as a fault
// that names the count and the place, before anything of that size is made; the run stays small
// and no allocation failure escapes. Counts within the caps run on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "tests/app/one_module_package.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Far below what any of the refused counts would take.
constexpr long kPeakKibLimit = 300 * 1024;

// The count into n (g3), then the command with n as its count, then an idle loop.
std::string CountThen(const std::string& setCount, const std::string& command)
{
    return ".var n, g3\n" + setCount + "    " + command + " n\nidle:\n    yield\n    goto idle\n";
}

// 0x7fff0000: near 2^31.
const std::string kHuge = "    set_word n, 32767\n    shl n, 16\n";

// Twenty objects that each ask for a call stack of 786,432 frames (3.75 MiB, within one object's
// cap): together past what all call stacks may take.
std::string ManyLargeCallStacks()
{
    std::string source = ".var n, g3\n    set_word n, 12\n    shl n, 16\n";
    for (int i = 0; i < 20; i++)
        source += "    new child\n";
    return source + "idle:\n    yield\n    goto idle\nchild:\n    call_stack_size_set n\nrest:\n    yield\n    goto rest\n";
}

TEST(CountCaps, CountsPastTheirCapsEndTheRunNamingTheCount)
{
    struct Case {
        const char* command;
        std::string setCount;
        const char* told;  // the fault's text; empty: the run goes on
        std::string source;  // instead of CountThen(setCount, command)
    } cases[] = {
        {"http_create", "    set_word n, 2500\n", "http_create 2500: more HTTP connections than the 32", ""},
        {"http_create", kHuge, "http_create 2147418112: more HTTP connections", ""},
        {"json_alloc", kHuge, "json_alloc 2147418112: more JSON slots than the 65536", ""},
        {"rms_resize", kHuge, "rms_resize 2147418112: a record area larger than the 67108864 bytes", ""},
        {"call_stack_size_set", kHuge, "call_stack_size_set 2147418112: more call frames than the 838860", ""},
        {"http_create", "    set_byte n, 32\n", "", ""},
        {"json_alloc", "    set_word n, 1\n    shl n, 16\n", "", ""},
        {"call_stack_size_set", "    set_word n, 1000\n", "", ""},
        {"call_stack_size_set", "", "the call stacks of all objects would take more than the 67108864 bytes",
         ManyLargeCallStacks()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.told[0] ? ": " + std::string(c.told) : " within the cap"));
        testsupport::TempDir dir;
        const std::string pkg = apptest::BuildOneModulePackage(
            dir, c.source.empty() ? CountThen(c.setCount, c.command) : c.source, false, ", \"maxScriptObjects\": 40");
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "5", pkg});
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_LT(r.peakKib, kPeakKibLimit);
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        if (!c.told[0]) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;
        const size_t at = r.err.find(c.told);
        ASSERT_NE(at, std::string::npos) << r.err;
        // The place follows on the same line.
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_NE(line.find("main.asm"), std::string::npos) << r.err;
    }
}

// The most connections a package may have keep a few dozen threads, and a count past them makes
// none before the run ends.
TEST(CountCaps, HttpConnectionsKeepAFewDozenThreads)
{
    const std::pair<const char*, bool> cases[] = {{"    set_byte n, 32\n", false}, {"    set_word n, 2500\n", true}};
    for (const auto& [setCount, refused] : cases) {
        SCOPED_TRACE(setCount);
        testsupport::TempDir dir;
        const std::string pkg = apptest::BuildOneModulePackage(dir, CountThen(setCount, "http_create"), false);
        testsupport::RunningProgram program(testsupport::CorvelloCommand({"--headless", "--virtual-clock", pkg}));
        ASSERT_TRUE(program.Started());
        // Counted for 2 s at least, and until the run has made its connections or has ended (a
        // loaded machine may take longer to get there); the bound only keeps a broken run from
        // hanging the test.
        size_t most = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!program.Ended(20)) {
            most = std::max(most, testsupport::ThreadCountOf(program.Pid()));
            const auto took = std::chrono::steady_clock::now() - start;
            if (took > std::chrono::minutes(2) || (took > std::chrono::seconds(2) && !refused && most > 32u))
                break;
        }
        EXPECT_LE(most, 64u);
        if (!refused) {
            EXPECT_GT(most, 32u);  // each connection has its worker thread
            program.Signal(SIGTERM);
        }
        const auto r = program.Wait(120000);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(refused ? "more HTTP connections than the 32" : "stopped by SIGTERM"), std::string::npos)
            << r.err;
    }
}

}  // namespace
