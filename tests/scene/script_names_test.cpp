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

}  // namespace
