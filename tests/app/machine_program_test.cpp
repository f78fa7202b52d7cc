// Whole-program runs of class-based packages: how a bytecode fault and a class file that does
// not load end the program.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;
using testsupport::RunCorvello;

TEST(MachineProgramTest, EndingsOfTheMachine)
{
    testsupport::TempDir dir;
    const std::string keys = dir.Write("in.txt", "2 key 5\n3 tap 10 20\n");
    struct Case {
        const char* fixture;
        int status;
        const char* text;  // on standard error; "" for none
    } cases[] = {
        {"engine_vm", 0, ""},
        {"engine_vm_undefined", 2, "undefined OpCode called"},
        {"engine_vm_cut", 1, "unable to load class file"},
    };
    for (const Case& c : cases) {
        auto r = RunCorvello({"--headless", "--virtual-clock", "--frames", "10", "--input", keys, FixturePath(c.fixture)});
        EXPECT_EQ(r.status, c.status) << c.fixture << "\n" << r.err;
        if (*c.text) {
            EXPECT_NE(r.err.find(c.text), std::string::npos) << c.fixture << "\n" << r.err;
        }
    }
}

}  // namespace
