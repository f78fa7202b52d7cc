#include "host/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(package.Path());
        host::SetDataDir("");
    }
    void TearDown() override
    {
        host::SetPackageDir("");
        host::SetDataDir("");
    }
    testsupport::TempDir package;
};

std::string ReadAll(const std::string& name)
{
    auto file = host::OpenFile(name, host::OpenMode::Read);
    if (!file)
        return "<missing>";
    std::string text(static_cast<size_t>(file->Size()), '\0');
    file->Read(text.data(), static_cast<int>(text.size()));
    return text;
}

TEST_F(FilesTest, EngineNamesBecomeLowerCasePlainComponents)
{
    const std::string base = package.Path();
    const struct {
        std::string name;
        const char* relative;  // null: refused
    } cases[] = {
        {base + "\\Data/Level1.BIN", "data/level1.bin"},
        {base + "\\data\\sub\\x.png", "data/sub/x.png"},
        {base + "/k.map", "k.map"},
        {"Scores.RS", "scores.rs"},
        {"dir\\file", "dir/file"},
        {base + "\\..\\secret", nullptr},
        {base + "\\a\\..\\..\\b", nullptr},
        {"../outside", nullptr},
        {"/etc/passwd", nullptr},
        {"\\enginelog.txt", nullptr},
        {base + "\\", nullptr},
        {base + "\\a\\\\b", nullptr},
        {base + "\\.\\a", nullptr},
        {"", nullptr},
        {std::string("a\0b", 3), nullptr},
        {base + "x\\file", nullptr},  // a sibling folder sharing the prefix is outside
        {base + "/\\k.map", "k.map"},  // the folder given with a trailing separator
    };
    for (const auto& c : cases) {
        const auto relative = host::RelativeName(c.name);
        if (c.relative) {
            ASSERT_TRUE(relative.has_value()) << c.name;
            EXPECT_EQ(*relative, c.relative) << c.name;
        } else {
            EXPECT_FALSE(relative.has_value()) << c.name << " -> " << relative.value_or("");
        }
    }
}

TEST_F(FilesTest, RefusedNamesBehaveLikeMissingFiles)
{
    testsupport::TempDir outside;
    outside.Put("secret", std::string("hidden"));
    package.Put("ok.bin", std::string("fine"));
    const std::string escape = package.Path() + "\\..\\" +
                               std::filesystem::path(outside.Path()).filename().string() + "\\secret";
    EXPECT_EQ(ReadAll(escape), "<missing>");
    EXPECT_FALSE(host::FileExists(escape));
    EXPECT_FALSE(host::FileExists(outside / "secret"));
    EXPECT_EQ(host::OpenFile(outside / "secret", host::OpenMode::Read), nullptr);
    EXPECT_EQ(host::OpenFile(escape, host::OpenMode::Create), nullptr);
    EXPECT_FALSE(host::ReplaceFile(escape, std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(host::RemoveFile(outside / "secret"));
    EXPECT_TRUE(outside.Has("secret"));
    EXPECT_EQ(ReadAll(package.Path() + "\\OK.BIN"), "fine");
}

TEST_F(FilesTest, ReadsPreferTheDataFolderAndWritesGoThere)
{
    testsupport::TempDir data;
    host::SetDataDir(data.Path());
    package.Put("both.txt", std::string("package"));
    package.Put("only.txt", std::string("shipped"));
    data.Put("both.txt", std::string("saved"));
    EXPECT_EQ(ReadAll("both.txt"), "saved");
    EXPECT_EQ(ReadAll("only.txt"), "shipped");

    {
        auto out = host::OpenFile("new/made.txt", host::OpenMode::Create);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->Write("abc", 3), 3);
    }
    EXPECT_TRUE(data.Has("new/made.txt"));
    EXPECT_FALSE(package.Has("new/made.txt"));

    // Appending to a shipped file changes a copy in the data folder, never the package.
    {
        auto out = host::OpenFile("only.txt", host::OpenMode::Append);
        ASSERT_NE(out, nullptr);
        out->Write("+", 1);
    }
    EXPECT_EQ(ReadAll("only.txt"), "shipped+");
    EXPECT_EQ(package.Get("only.txt"), std::vector<uint8_t>({'s', 'h', 'i', 'p', 'p', 'e', 'd'}));

    EXPECT_TRUE(host::RemoveFile("both.txt"));
    EXPECT_EQ(ReadAll("both.txt"), "package");
    EXPECT_FALSE(host::RemoveFile("both.txt"));  // the package's copy is never removed
}

TEST_F(FilesTest, DirectoriesAreNotFiles)
{
    std::filesystem::create_directories(package / "folder");
    EXPECT_FALSE(host::FileExists("folder"));
    EXPECT_EQ(host::OpenFile("folder", host::OpenMode::Read), nullptr);
}

TEST_F(FilesTest, ReplaceLeavesTheOldFileWholeWhenTheWriteFails)
{
    package.Put("save.rs", std::string("old contents"));
    ASSERT_TRUE(host::ReplaceFile("save.rs", std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadAll("save.rs"), "new");
    EXPECT_FALSE(package.Has("save.rs.tmp"));

    // A file size limit makes the write of the temporary file fail part-way.
    const std::vector<uint8_t> big(64 * 1024, 0x5A);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool replaced = host::ReplaceFile("save.rs", big);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(ReadAll("save.rs"), "new");
    EXPECT_FALSE(package.Has("save.rs.tmp"));
}

TEST_F(FilesTest, FileSeekTellAndSize)
{
    package.Put("f.bin", std::string("0123456789"));
    auto f = host::OpenFile("f.bin", host::OpenMode::ReadWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Size(), 10);
    EXPECT_TRUE(f->Seek(4, host::SeekOrigin::Start));
    EXPECT_EQ(f->Tell(), 4);
    EXPECT_EQ(f->Size(), 10);
    EXPECT_EQ(f->Tell(), 4);
    char c = 0;
    EXPECT_EQ(f->Read(&c, 1), 1);
    EXPECT_EQ(c, '4');
    EXPECT_TRUE(f->Seek(-1, host::SeekOrigin::End));
    EXPECT_EQ(f->Read(&c, 1), 1);
    EXPECT_EQ(c, '9');
    EXPECT_EQ(f->Read(&c, 1), 0);
}

}  // namespace
