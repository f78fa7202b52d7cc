// Whole-program runs of command-script packages.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

TEST(ScriptProgram, ACallStackOverflowEndsTheProgramWithStatusTwo)
{
    auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "3",
                                       testsupport::FixturePath("script_deep_call")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("Attention: The call depth can be max. 20"), std::string::npos) << r.err;
}

}  // namespace
