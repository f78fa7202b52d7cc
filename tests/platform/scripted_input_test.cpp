// The whole program on a fixture package, driven by an input script.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// A status of -1 means that the program could not be started or did not end through a normal exit.
struct RunResult {
    int status = -1;
    std::string output;
};

// The command goes through the shell, so arguments are split at blanks and the paths must not
// contain any. Error output is merged into the same pipe. Reading runs to the end of the pipe
// before pclose, which waits for the program and returns its raw wait status.
RunResult RunProgram(const std::string& arguments)
{
    RunResult result;
    const std::string command = std::string(CORVELLO_BINARY) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

TEST(ScriptedInputTest, KeysAndStylusSessionEndsNormally)
{
    const std::string package = std::string(CORVELLO_FIXTURES_DIR) + "/engine_keys";
    const std::string script = std::string(CORVELLO_SOURCE_DIR) + "/tests/platform/input/keys.txt";
    const RunResult run =
        RunProgram("--headless --virtual-clock --verbose --input " + script + " --frames 30 " + package);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("CEngineControl::InitEngine done"), std::string::npos);
    // The focus loss in the script suspends the engine and the gain resumes it.
    const size_t suspended = run.output.find("suspended ");
    ASSERT_NE(suspended, std::string::npos) << run.output;
    // The search begins at the suspension, so a resume logged only before it does not count.
    EXPECT_NE(run.output.find("resumed ", suspended), std::string::npos);
    EXPECT_EQ(run.output.find("key ring full"), std::string::npos);
}

TEST(ScriptedInputTest, MachinePackageTakesTheSameSession)
{
    const std::string package = std::string(CORVELLO_FIXTURES_DIR) + "/engine_vm";
    const std::string script = std::string(CORVELLO_SOURCE_DIR) + "/tests/platform/input/keys.txt";
    const RunResult run = RunProgram("--headless --virtual-clock --input " + script + " --frames 30 " + package);
    EXPECT_EQ(run.status, 0) << run.output;
}

// The exit status has to be exactly 1: a refused start is expected, and a run that ended without a
// normal exit, reported as -1, would not pass.
TEST(ScriptedInputTest, PackageWithoutScriptsFailsToStart)
{
    const std::string package = std::string(CORVELLO_FIXTURES_DIR) + "/settings_variants";
    const RunResult run = RunProgram("--headless --virtual-clock --frames 5 " + package);
    EXPECT_EQ(run.status, 1) << run.output;
}

}  // namespace
