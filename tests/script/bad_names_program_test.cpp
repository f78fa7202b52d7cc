// Resource names that a script gives and that lead out of the package (a path up out of it, an
// absolute path) fail exactly as a missing file does: the same exit status and the same error
// line, although the files they name exist.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Where the fixture's absolute names point: a copy of the scenes package, made here.
constexpr const char* kAbsolute = "/tmp/corvello-names";

struct Outcome {
    int status = -1;
    std::string line;  // the first line of the error output, the name replaced by NAME
};

Outcome RunCase(int slot, int form, const std::string& name)
{
    testsupport::TempDir dir;
    // The digit keys that k.map binds to slots 1 to 10 (0 is slot 10).
    const auto digit = [](int n) { return static_cast<char>('0' + n % 10); };
    char input[64];
    std::snprintf(input, sizeof input, "1 key %c\n2 key %c\n", digit(slot), digit(form));
    const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "16", "--input",
                                             dir.Write("in.txt", input),
                                             testsupport::FixturePath("script_bad_names")});
    Outcome o;
    o.status = r.status;
    o.line = r.err.substr(0, r.err.find('\n'));
    for (size_t at = o.line.find(name); at != std::string::npos; at = o.line.find(name))
        o.line.replace(at, name.size(), "NAME");
    return o;
}

TEST(ScriptBadNames, NamesOutOfThePackageFailLikeMissingFiles)
{
    namespace fs = std::filesystem;
    fs::remove_all(kAbsolute);
    fs::copy(testsupport::FixturePath("script_scenes"), kAbsolute, fs::copy_options::recursive);
    const struct {
        const char* what;
        const char* file;  // the resource the good name loads
    } slots[] = {
        {"module name", "lvl"},  {"base set", "lvl"},       {"object set", "spr"},
        {"level data", "lvl"},   {"text file", "text"},     {"palette", "lvl"},
        {"botlay set", "lvl"},   {"botlay data", "lvl"},    {"botlay palette", "lvl"},
        {"loading set", "anim"},
    };
    for (int slot = 1; slot <= 10; ++slot) {
        const auto& s = slots[slot - 1];
        const Outcome missing = RunCase(slot, 1, "nothere");
        const Outcome parent = RunCase(slot, 2, std::string("../script_scenes/") + s.file);
        const Outcome absolute = RunCase(slot, 3, std::string(kAbsolute) + "/" + s.file);
        EXPECT_EQ(parent.status, missing.status) << s.what;
        EXPECT_EQ(parent.line, missing.line) << s.what;
        EXPECT_EQ(absolute.status, missing.status) << s.what;
        EXPECT_EQ(absolute.line, missing.line) << s.what;
    }
    fs::remove_all(kAbsolute);
}

}  // namespace
