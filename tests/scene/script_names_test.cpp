// The names file beside a package's scripts: read only for the scripts file it was written with,
// and line by line, a bad line skipped without harm to the others.
#include "scene/script_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScriptNames, AreReadOnlyForTheScriptsFileTheyDescribe)
{
    const std::string file =
        "# a comment\r\nsize 417\r\nmodule 0 scripts/start.asm\nmodule 1 game two.asm\nclass 3 Player\n"
        "method 7 Player.run\n";
    struct Case {
        const char* what;
        std::string text;
        int64_t size;
        bool named;
    };
    const Case cases[] = {
        {"its size", file, 417, true},
        {"another size", file, 418, false},
        {"no size line", "module 0 main.asm\n", 0, false},
        {"an empty file", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptNames names;
        EXPECT_EQ(names.Parse(c.text, c.size), c.named);
        EXPECT_EQ(names.Module(0), c.named ? "scripts/start.asm" : "");
        EXPECT_EQ(names.Module(1), c.named ? "game two.asm" : "");
        EXPECT_EQ(names.Class(3), c.named ? "Player" : "");
        EXPECT_EQ(names.Method(7), c.named ? "Player.run" : "");
        EXPECT_EQ(names.Method(3), "");
        EXPECT_EQ(names.Class(7), "");
    }
}

TEST(ScriptNames, SkipBadLinesAndKeepTheOthers)
{
    const std::string longName(ScriptNames::kMaxName + 1, 'x');
    ScriptNames names;
    ASSERT_TRUE(names.Parse("size 10\nclass 1\nclass x Bad\nclass -1 Neg\nclass 65536 Big\nmodule 2 " + longName +
                                "\nthing 4 What\n\nmethod 1 ok\nclass 2  Two  \n",
                            10));
    EXPECT_EQ(names.Class(1), "");
    EXPECT_EQ(names.Class(-1), "");
    EXPECT_EQ(names.Class(65536), "");
    EXPECT_EQ(names.Module(2), "");
    EXPECT_EQ(names.Method(4), "");
    EXPECT_EQ(names.Method(1), "ok");
    EXPECT_EQ(names.Class(2), "Two");
}

TEST(ScriptNames, LineTableNamesTheFileAndLineOfEachPc)
{
    // Rows out of order and a bad row among them: the others still hold.
    const std::string file =
        "size 50\nmodule 0 main.asm\nsource 0 main.asm\nsource 1 lib/shared.asm\n"
        "line 0 4 0 7\nline 0 0 0 3\nline 0 9 1 12\nline 0 x 0 1\nline 0 20 9 5\nline 0 30 0 0\n"
        "line 1 0 1 2\n";
    ScriptNames names;
    ASSERT_TRUE(names.Parse(file, 50));
    struct Case {
        int32_t module;
        uint32_t pc;
        const char* file;
        int32_t line;
    };
    const Case cases[] = {
        {0, 0, "main.asm", 3},        {0, 3, "main.asm", 3},         {0, 4, "main.asm", 7},
        {0, 9, "lib/shared.asm", 12}, {0, 19, "lib/shared.asm", 12},
        // A row naming no source leaves its range without a line; a line 0 row is skipped.
        {0, 25, "", 0},               {0, 35, "", 0},
        {1, 0, "lib/shared.asm", 2},  {2, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "module " << c.module << " pc " << c.pc);
        const ScriptNames::SourceLine at = names.Line(c.module, c.pc);
        EXPECT_EQ(at.file, c.file);
        EXPECT_EQ(at.line, c.line);
    }
    // Another scripts file: no lines either.
    ASSERT_FALSE(names.Parse(file, 51));
    EXPECT_EQ(names.Line(0, 4).file, "");
}

}  // namespace
