// The package's numbered sounds: a run copies each into the data folder when the engine starts
// and removes the copies when it stops.
#include <gtest/gtest.h>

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
    testsupport::RunningProgram run(
        {CORVELLO_BINARY, "--headless", "--verbose", "--frames", "60", "--data", data.Path(), package});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForError("frame 3 at", 20000));
    for (const char* n : {"0", "1"}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(data.Has(std::string(n) + ".snd"));
        std::ifstream in(package + "/" + n, std::ios::binary);
        const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(original.empty());
        EXPECT_TRUE(data.Get(std::string(n) + ".snd") == original);
    }
    const auto result = run.Wait(20000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("opened sound map"), std::string::npos);
    EXPECT_FALSE(data.Has("0.snd")) << "the engine's end removes the copies";
    EXPECT_FALSE(data.Has("1.snd"));
}

}  // namespace
