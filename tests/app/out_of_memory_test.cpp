// A run short of memory ends as a failure of the run, told with the phase it failed in (status
// 2, "out of memory ..."), never in std::terminate: the largest level the engine takes, loaded
// under a limited address space. tools/fail_allocations.py (ctest app_failed_allocations) fails
// the demo's allocations one a run.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(OutOfMemory, TheLargestLevelUnderAnAddressSpaceLimitEndsWithItsPhase)
{
#if defined(CORVELLO_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot run under an address-space limit: the build "
                    "without sanitizers runs this";
#endif
    struct Case {
        const char* limitKib;
        int status;
        const char* told;  // a line of stderr's; nullptr: stderr is empty
    };
    const Case cases[] = {
        // The level is within the engine's caps: it loads where memory suffices.
        {"unlimited", 0, nullptr},
        {"98304", 2, "corvello: out of memory while loading module 1 (frame "},
    };
    for (const Case& c : cases) {
        testsupport::TempDir data;
        // The shell sets the limit in the child and runs the program in its place.
        const std::string shell = std::string("ulimit -v ") + c.limitKib + " && exec \"$0\" \"$@\"";
        const testsupport::ProgramResult result = testsupport::RunProgram(
            {"/bin/sh", "-c", shell, CORVELLO_BINARY, "--headless", "--virtual-clock", "--frames", "30", "--data",
             data.Path(), testsupport::FixturePath("level_huge")});
        EXPECT_EQ(result.status, c.status) << c.limitKib << "\n" << result.err;
        if (c.told != nullptr)
            EXPECT_NE(result.err.find(c.told), std::string::npos) << c.limitKib << "\n" << result.err;
        else
            EXPECT_EQ(result.err, "") << c.limitKib;
    }
}

}  // namespace
