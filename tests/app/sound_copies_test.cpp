// The package's numbered sounds: a run copies each into the data folder when the engine starts
// and removes the copies when it stops.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FixturePath;

TEST(SoundCopiesTest, AHeadlessRunCopiesTheNumberedSoundsIntoTheDataFolder)
{
    testsupport::TempDir data;
    const std::string package = FixturePath("sound_copies");
    // No frame limit: the run goes on until the test has looked at the copies, however slowly
    // the machine starts it; the signal then ends it.
    testsupport::RunningProgram run({CORVELLO_BINARY, "--headless", "--verbose", "--data", data.Path(), package});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForError("frame 3 at", 120000));
    for (const char* n : {"0", "1"}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(data.Has(std::string(n) + ".snd"));
        std::ifstream in(package + "/" + n, std::ios::binary);
        const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(original.empty());
        EXPECT_TRUE(data.Get(std::string(n) + ".snd") == original);
    }
    run.Signal(SIGTERM);
    const auto result = run.Wait(120000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.err.find("opened sound map"), std::string::npos);
    EXPECT_FALSE(data.Has("0.snd")) << "a run stopped by a signal removes the copies too";
    EXPECT_FALSE(data.Has("1.snd"));
}

TEST(SoundCopiesTest, TheEndOfARunRemovesTheCopies)
{
    testsupport::TempDir data;
    const auto result = testsupport::RunCorvello(
        {"--headless", "--virtual-clock", "--frames", "5", "--data", data.Path(), FixturePath("sound_copies")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(data.Has("0.snd"));
    EXPECT_FALSE(data.Has("1.snd"));
}

}  // namespace
