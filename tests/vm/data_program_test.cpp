// A class package run twice, headless on the virtual clock, on one data folder: the first run
// stores a JSON document built from edited strings, the second reads it back and prints it.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// What the package printed, in order: the text after "println: " of each log line.
std::vector<std::string> Printed(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    const std::string mark = "println: ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(mark);
        if (at != std::string::npos)
            lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
}

TEST(DataProgram, TheSecondRunReadsWhatTheFirstStored)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.File("data"));
    auto run = [&] {
        return testsupport::RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "30", "--data",
                                         dir.File("data"), testsupport::FixturePath("vm_data_program")});
    };
    const auto first = run();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(Printed(first.err), std::vector<std::string>{"0"}) << first.err;  // the store's status
    EXPECT_TRUE(dir.Has("data/saved.rs"));

    const auto second = run();
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string json = R"({"greeting":"Hello, world!","count":42,"city":"Z\u00fcrich"})";
    EXPECT_EQ(Printed(second.err), (std::vector<std::string>{
                                       std::to_string(json.size()),  // the buffer's length
                                       std::to_string(json.size()),  // the bytes read
                                       "1",                          // parsed
                                       "Hello, world!",
                                       "-1880044555",  // its hash code
                                       "42",
                                       "-1718537538",  // the hash code of "Z", 0xFC, "rich"
                                       // Two rows in the module's sprite font, each ended by a
                                       // bar (the last bar is the line's terminator).
                                       "2",
                                       "one two|three",
                                   }))
        << second.err;
}

}  // namespace
