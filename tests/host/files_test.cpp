#include "host/files.h"
#include "host/store_quota.h"
#include "host/temporary_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
    EXPECT_FALSE(package.HasTemporaries());

    // A file size limit makes the write of the temporary file fail part-way; the program's
    // start-up has made that an error instead of a fatal signal.
    host::IgnoreFileSizeSignal();
    const std::vector<uint8_t> big(64 * 1024, 0x5A);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool replaced = host::ReplaceFile("save.rs", big);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(ReadAll("save.rs"), "new");
    EXPECT_FALSE(package.HasTemporaries());
}

TEST_F(FilesTest, ReplaceNeverWritesThroughWhatIsPlantedAtItsTemporaryNames)
{
    testsupport::TempDir outside;
    outside.Put("victim", std::string("untouched"));
    package.Put("scores.rs", std::string("old"));
    const std::string target = package / "scores.rs";
    std::vector<std::string> names = host::TemporaryNames(target);
    names.push_back(target + ".tmp");  // the fixed name of older versions

    for (const bool asLinks : {true, false}) {
        SCOPED_TRACE(asLinks ? "symbolic links" : "regular files");
        for (const std::string& name : names) {
            std::filesystem::remove(name);
            if (asLinks)
                std::filesystem::create_symlink(outside / "victim", name);
            else
                std::ofstream(name) << "planted";
        }
        // Every name taken: the save fails and nothing is followed or reused.
        EXPECT_FALSE(host::ReplaceFile("scores.rs", std::vector<uint8_t>{'n', 'e', 'w'}));
        EXPECT_EQ(ReadAll("scores.rs"), "old");
        EXPECT_EQ(outside.Get("victim"), std::vector<uint8_t>({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
        for (const std::string& name : names) {
            EXPECT_EQ(std::filesystem::is_symlink(name), asLinks) << name;
            if (!asLinks) {
                std::ifstream in(name);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "planted") << name;
            }
        }
    }

    // With the last of its own names free the save goes through; the old fixed name is not used.
    std::filesystem::remove(names[names.size() - 2]);
    std::filesystem::remove(names.back());
    std::filesystem::create_symlink(outside / "victim", names.back());
    EXPECT_TRUE(host::ReplaceFile("scores.rs", std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadAll("scores.rs"), "new");
    EXPECT_EQ(outside.Get("victim"), std::vector<uint8_t>({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
}

// Version v of a store: its number, then bytes that all depend on it, then the number again.
std::vector<uint8_t> Version(uint32_t v)
{
    std::vector<uint8_t> bytes(4 + 48 * 1024 + 4);
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(v >> (8 * i));
    for (size_t i = 4; i < bytes.size() - 4; ++i)
        bytes[i] = static_cast<uint8_t>(v * 31 + i);
    return bytes;
}

TEST_F(FilesTest, TwoKilledWritersOfOneFileLeaveOnlyWholeVersions)
{
    // A writer killed inside fsync dies only when the disk is done: in memory the rounds stay
    // short, and what is checked (which file the rename puts in place) is the same.
    std::string folder = package.Path();
    char shm[] = "/dev/shm/corvello-XXXXXX";
    const bool inMemory = std::filesystem::is_directory("/dev/shm") && ::mkdtemp(shm) != nullptr;
    if (inMemory)
        folder = shm;
    host::SetPackageDir(folder);
    const std::string target = folder + "/shared.rs";

    // Each writer alternates between two versions of its own; made once, so that the rounds
    // fork a small process.
    const std::vector<std::vector<uint8_t>> versions = {Version(0), Version(1), Version(2), Version(3), Version(4)};
    ASSERT_TRUE(host::ReplaceFile("shared.rs", versions[0]));
    std::vector<uint8_t> seen(versions[0].size() + 1);
    auto readIsWhole = [&] {
        const int fd = ::open(target.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        const ssize_t got = ::read(fd, seen.data(), seen.size());
        ::close(fd);
        if (got != static_cast<ssize_t>(versions[0].size()))
            return false;
        for (const auto& version : versions)
            if (std::equal(version.begin(), version.end(), seen.begin()))
                return true;
        return false;
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                for (size_t k = 0;; k ^= 1)
                    host::ReplaceFile("shared.rs", versions[1 + 2 * w + k]);
            }
        }
        // Readers see whole versions while the writers run; then both die mid-write.
        for (int i = 0; i < 1 + round % 7; ++i)
            EXPECT_TRUE(readIsWhole());
        for (pid_t pid : writers) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        EXPECT_TRUE(readIsWhole());
    }
    if (inMemory)
        std::filesystem::remove_all(folder);
}

// The name the runtime gives a temporary of file (a relative name) written by process writer:
// hidden, beside the file, and marked with a capital that no name the engine opens has.
std::string TemporaryOf(const std::string& file, const std::string& writer, int n)
{
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    return folder + "." + file.substr(slash + 1) + ".Corvello-" + writer + "-" + std::to_string(n) + ".tmp";
}

// A temporary file is a save in flight until its writer is known to be gone; the start-up sweep
// (the data folder itself, not its sub-folders) and a save (its own file's, in its folder)
// remove only what was left behind, and only files the runtime names as its temporaries.
TEST_F(FilesTest, TemporariesGoOnlyOnceTheirWritersHave)
{
    // A writer that runs while the sweeps look: it started before the files were written.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    using std::chrono::hours;
    const std::string me = std::to_string(::getpid());
    const std::string live = std::to_string(writer);
    struct Case {
        std::string writer;
        int n;
        hours age;
        bool kept;
        const char* why;
    };
    const Case cases[] = {
        {live, 0, hours(0), true, "its writer runs: a save in flight"},
        {"4194305", 0, hours(0), false, "no process has the id (pid_max is at most 2^22)"},
        {"0", 0, hours(0), false, "names no process"},
        {live, 1, hours(1), false, "the process with the id started after the file was written"},
        {me, 0, hours(0), true, "this program's own, in flight"},
        {me, 1, hours(1), false, "an earlier process that had this program's id"},
        {"1", 0, hours(0), true, "a process older than the file: taken as its writer"},
        {"1", 1, hours(25), false, "older than any save could take"},
    };
    // Names like the runtime's temporaries that it never writes (a package's own files, older
    // versions' leftovers): never removed, however old and whatever process id they hold.
    const std::vector<std::string> lookAlikes = {
        ".tmp", ".12.tmp", ".99999999-0.tmp", ".0-0.tmp", ".Corvello-4194305-0.tmp", ".corvello-4194305-0.tmp",
    };
    const auto lowerCase = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    };
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto plant = [&](const std::string& file) {
        for (const Case& c : cases) {
            package.Put(TemporaryOf(file, c.writer, c.n), std::string("left behind"));
            std::filesystem::last_write_time(package / TemporaryOf(file, c.writer, c.n), now - c.age);
        }
        for (const std::string& suffix : lookAlikes) {
            package.Put(file + suffix, std::string("someone's"));
            std::filesystem::last_write_time(package / (file + suffix), now - hours(25));
        }
        // A lower-case name, which a package may ship and the engine may write.
        package.Put(lowerCase(TemporaryOf(file, "4194305", 2)), std::string("shipped"));
        // A link named like a stale temporary is neither followed nor removed.
        std::filesystem::create_symlink(package / (file + ".tmp"), package / TemporaryOf(file, "4194305", 3));
    };
    const auto check = [&](const std::string& file, const char* sweep, bool swept) {
        for (const Case& c : cases)
            EXPECT_EQ(package.Has(TemporaryOf(file, c.writer, c.n)), c.kept || !swept)
                << sweep << ": " << TemporaryOf(file, c.writer, c.n) << ": " << c.why;
        for (const std::string& suffix : lookAlikes)
            EXPECT_TRUE(package.Has(file + suffix)) << sweep << ": " << file << suffix;
        EXPECT_TRUE(package.Has(lowerCase(TemporaryOf(file, "4194305", 2)))) << sweep << ": " << file;
        EXPECT_TRUE(std::filesystem::is_symlink(package / TemporaryOf(file, "4194305", 3))) << sweep << ": " << file;
    };

    plant("a.rs");
    plant("notes/report");
    host::RemoveStaleTemporaries();
    check("a.rs", "start-up", true);
    // A sub-folder's are left to the saves of their own files.
    check("notes/report", "start-up", false);

    // A save sweeps its own file's: a store's and any other file's, also in a sub-folder.
    for (const std::string file : {"c.rs", "d.txt", "notes/report"}) {
        if (file != "notes/report")
            plant(file);
        plant("other-" + file.substr(file.rfind('/') + 1));
        EXPECT_TRUE(host::ReplaceFile(file, std::vector<uint8_t>{'n', 'e', 'w'}));
        EXPECT_EQ(ReadAll(file), "new");
        check(file, "save", true);
        EXPECT_TRUE(package.Has(TemporaryOf("other-" + file.substr(file.rfind('/') + 1), "4194305", 0)))
            << "another file's stay to its own save";
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

// A save also removes what killed writers of the same file left behind since the start: the
// temporaries of processes that no longer run. Those of live writers and other files stay.
TEST_F(FilesTest, ASaveRemovesTheStaleTemporariesOfItsFile)
{
    // pid_max is at most 2^22: no process has a larger id.
    const std::string gone = TemporaryOf("scores.rs", "4194305", 0);
    const std::string mine = TemporaryOf("scores.rs", std::to_string(::getpid()), 7);
    const std::string live = TemporaryOf("scores.rs", std::to_string(::getppid()), 0);
    const std::string other = TemporaryOf("other.rs", "4194305", 0);
    for (const std::string& name : {gone, mine, live, other})
        package.Put(name, std::string("left behind"));
    std::filesystem::create_symlink(package / other, package / TemporaryOf("scores.rs", "4194305", 1));

    ASSERT_TRUE(host::ReplaceFile("scores.rs", std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(package.Has(gone));
    for (const std::string& kept : {mine, live, other})
        EXPECT_TRUE(package.Has(kept)) << kept;
    EXPECT_TRUE(std::filesystem::is_symlink(package / TemporaryOf("scores.rs", "4194305", 1)));
    EXPECT_EQ(ReadAll("scores.rs"), "new");
}

// The data folder's lock as another program holds it: a descriptor of the test's own, which the
// system tells apart from the runtime's even in one process.
class HeldFolderLock {
public:
    explicit HeldFolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldFolderLock() { Release(); }
    bool Held() const { return held_; }
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Another program's save in flight holds the folder's lock: a sweep that cannot have it cannot
// tell such a save by its process id (the writer may run in another process-id namespace, where
// the id names no process here, or another one), so it leaves every young temporary alone and
// takes only those older than an hour. Once the lock is had, the ids tell as before.
TEST_F(FilesTest, WhileTheFolderIsLockedOnlyOldLeftoversGo)
{
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    using std::chrono::minutes;
    const std::string me = std::to_string(::getpid());
    struct Case {
        std::string writer;
        int n;
        minutes age;
        bool keptWhileLocked;
        bool kept;
        const char* why;
    };
    const Case cases[] = {
        {"4194305", 0, minutes(0), true, false, "no process here has the id: a writer in another namespace may"},
        {"4194305", 1, minutes(50), true, false, "younger than an hour"},
        {"4194305", 2, minutes(70), false, false, "older than an hour, and its writer gone"},
        {me, 0, minutes(30), true, false, "this program's id, older than it: another namespace's writer may have it"},
        {me, 1, minutes(0), true, true, "this program's own, in flight"},
        {std::to_string(writer), 0, minutes(0), true, true, "its writer runs"},
    };
    // A store's and another file's, which the sweep treats alike.
    const std::vector<std::string> files = {"a.rs", "d.txt"};
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const std::string& file : files)
        for (const Case& c : cases) {
            package.Put(TemporaryOf(file, c.writer, c.n), std::string("in flight?"));
            std::filesystem::last_write_time(package / TemporaryOf(file, c.writer, c.n), now - c.age);
        }
    const auto check = [&](const char* when, bool locked) {
        for (const std::string& file : files)
            for (const Case& c : cases)
                EXPECT_EQ(package.Has(TemporaryOf(file, c.writer, c.n)), locked ? c.keptWhileLocked : c.kept)
                    << when << ": " << TemporaryOf(file, c.writer, c.n) << ": " << c.why;
    };
    HeldFolderLock other(package.Path());
    ASSERT_TRUE(other.Held());
    const auto before = std::chrono::steady_clock::now();
    host::RemoveStaleTemporaries();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(host::kLongestFolderLockWaitMs))
        << "the start waited for the lock";
    check("another program saves", true);
    other.Release();
    host::RemoveStaleTemporaries();
    check("the folder free", false);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

// Every save into the data folder, a store, any other file and one in a sub-folder, takes the
// folder's lock before it writes its temporary and holds it to the rename, and a batch to its
// commit: a sweep that has the lock meets no save in flight.
TEST_F(FilesTest, EverySaveHoldsTheFolderLockFromItsTemporaryToItsRename)
{
    for (const std::string file : {"a.rs", "d.txt", "notes/report"}) {
        SCOPED_TRACE(file);
        HeldFolderLock other(package.Path());
        ASSERT_TRUE(other.Held());
        bool saved = false;
        std::thread save([&] { saved = host::ReplaceFile(file, std::vector<uint8_t>{'n', 'e', 'w'}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(package.Has(file));
        EXPECT_FALSE(package.HasTemporaries()) << "a temporary written before the lock was had";
        other.Release();
        save.join();
        EXPECT_TRUE(saved);
        EXPECT_EQ(ReadAll(file), "new");

        int written[2], commit[2];
        ASSERT_EQ(::pipe(written), 0);
        ASSERT_EQ(::pipe(commit), 0);
        const pid_t batching = ::fork();
        ASSERT_GE(batching, 0);
        if (batching == 0) {
            host::SaveBatch batch;
            const bool ok = host::ReplaceFile(file, std::vector<uint8_t>{'b'});
            (void)!::write(written[1], "w", 1);
            char go = 0;
            (void)!::read(commit[0], &go, 1);
            ::_exit(ok && batch.Commit() ? 0 : 1);
        }
        char seen = 0;
        ASSERT_EQ(::read(written[0], &seen, 1), 1);
        EXPECT_FALSE(HeldFolderLock(package.Path()).Held()) << "the batch let the lock go before its commit";
        (void)!::write(commit[1], "c", 1);
        int status = 0;
        ASSERT_EQ(::waitpid(batching, &status, 0), batching);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(HeldFolderLock(package.Path()).Held());
        EXPECT_EQ(ReadAll(file), "b");
        for (int fd : {written[0], written[1], commit[0], commit[1]})
            ::close(fd);
    }
}

// Files of the data folder are opened without following links: a link planted there does not
// lead out of it, for reading or writing.
TEST_F(FilesTest, LinksInTheDataFolderAreNotFollowed)
{
    testsupport::TempDir outside;
    outside.Put("secret", std::string("outside"));
    std::filesystem::create_symlink(outside / "secret", package / "linked.txt");
    std::filesystem::create_symlink(outside / "absent", package / "dangling.txt");
    for (const host::OpenMode mode : {host::OpenMode::Read, host::OpenMode::ReadWrite, host::OpenMode::Append,
                                      host::OpenMode::Create, host::OpenMode::Write}) {
        EXPECT_EQ(host::OpenFile("linked.txt", mode), nullptr) << static_cast<int>(mode);
        EXPECT_EQ(host::OpenFile("dangling.txt", mode), nullptr) << static_cast<int>(mode);
    }
    EXPECT_EQ(outside.Get("secret"), std::vector<uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_FALSE(outside.Has("absent"));

    // A separate data folder: its links are refused too, the package folder's are the package's.
    testsupport::TempDir data;
    host::SetDataDir(data.Path());
    std::filesystem::create_symlink(outside / "secret", data / "planted.txt");
    EXPECT_EQ(host::OpenFile("planted.txt", host::OpenMode::Read), nullptr);
    EXPECT_EQ(ReadAll("linked.txt"), "outside");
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

namespace {

// Whether the sweep takes a temporary for a leftover: by its writer's lock, its writer's id and
// its age on the folder's clock. Without the folder's lock a live writer's file stays however
// old it looks (a clock ahead of the one that wrote it).
TEST(TemporarySweep, ALiveWritersFileStaysWithoutTheFoldersLock)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    struct Case {
        const char* what;
        pid_t writer;
        int agoSeconds;  // the file's time, this long before the folder's now
        bool held;       // its writer holds the file's lock
        bool locked;     // the sweep has the folder's lock
        bool stale;
    };
    const pid_t self = ::getpid();
    const Case cases[] = {
        {"live writer, a moment", self, 0, false, false, false},
        {"live writer, an hour ahead", self, 3700, false, false, false},
        {"live writer, a day ahead", self, 90000, false, false, false},
        {"live writer, locked, written since it started", self, 0, false, true, false},
        {"live writer, locked, older than the process", self, 3700, false, true, true},
        {"gone writer, a moment", gone, 0, false, false, false},
        {"gone writer, an hour", gone, 3700, false, false, true},
        {"gone writer, locked", gone, 0, false, true, true},
        {"held, writer unseen, a day", gone, 90000, true, false, false},
        {"held, writer unseen, locked", gone, 90000, true, true, false},
    };
    testsupport::TempDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = host::TemporaryName("store0.rs", c.writer, 0);
        const std::string path = folder.Path() + "/" + name;
        std::ofstream(path) << "saving";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (c.held) {
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        struct timespec now = host::FolderNow(folder.Path());
        now.tv_sec += c.agoSeconds;
        EXPECT_EQ(host::TemporaryIsStale(name, path, st, now, c.locked), c.stale);
        ::close(fd);
        std::filesystem::remove(path);
    }
}

}  // namespace
