// The record stores of the data folder take at most the quota together, counted in 4 KiB blocks
// and kept up to date whoever changes the folder; batched saves reach their files together.
#include "host/store_quota.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/frame_watchdog.h"
#include "host/stop_signal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// The exit status of a child, or -1 when it has not ended within the bound (it is killed then).
int ExitOf(pid_t child)
{
    int status = 0;
    pid_t ended = 0;
    const bool done = testsupport::WaitUntil([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; },
                                             std::chrono::seconds(120));
    if (!done) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes from this process what lets root past file permissions, so that a folder's mode holds
// for it as for any user; false when the system does not let it go.
bool DropPermissionOverride()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// What a child process that ran body said on stderr, and its exit status (-1: killed, or past
// the bound); meanwhile, when given, runs in this process with the child's id.
struct ChildRun {
    int status = -1;
    std::string err;
};
ChildRun InChild(const std::function<int()>& body, const std::function<void(pid_t)>& meanwhile = {})
{
    int told[2];
    if (::pipe(told) != 0)
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        ::close(told[0]);
        ::dup2(told[1], STDERR_FILENO);
        ::_exit(body());
    }
    ::close(told[1]);
    if (meanwhile)
        meanwhile(child);
    ChildRun run;
    run.status = ExitOf(child);
    char part[256];
    for (ssize_t got; (got = ::read(told[0], part, sizeof part)) > 0;)
        run.err.append(part, static_cast<size_t>(got));
    ::close(told[0]);
    return run;
}

constexpr int kCannotDrop = 77;

class StoreQuotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(package.Path());
        host::SetDataDir("");
    }
    void TearDown() override { host::SetPackageDir(""); }

    // A store that another program wrote: sparse, so that it takes no disk.
    void Outside(const std::string& name, int64_t size) const
    {
        package.Put(name, std::string());
        std::filesystem::resize_file(package / name, static_cast<uintmax_t>(size));
    }

    // What the folder's stores count, each in whole blocks.
    int64_t Counted() const
    {
        int64_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(package.Path()))
            if (entry.is_regular_file() && host::IsStoreFileName(entry.path().filename().string()))
                total += host::StoreCharge(static_cast<int64_t>(entry.file_size()));
        return total;
    }

    testsupport::TempDir package;
};

TEST_F(StoreQuotaTest, StoresTakeAtMostTheQuotaTogether)
{
    // All but 64 KiB already taken.
    Outside("filler.rs", host::kStoreQuotaBytes - 64 * kKiB);
    enum Action { kSave, kRemove, kAddOutside, kRemoveOutside };
    struct Step {
        const char* what;
        Action action;
        const char* name;
        int64_t size;
        bool ok;  // for saves and removals
    };
    const Step steps[] = {
        {"a store that fits", kSave, "a.rs", 60 * kKiB, true},
        {"one byte takes a whole block: the last one", kSave, "b.rs", 1, true},
        {"the folder is full", kSave, "c.rs", 1, false},
        {"a file replaced by its save counts once", kSave, "a.rs", 60 * kKiB, true},
        {"but not a block more", kSave, "a.rs", 60 * kKiB + 1, false},
        {"a save that makes its file smaller", kSave, "a.rs", 10, true},
        {"other files do not count", kSave, "notes.txt", 1024 * kKiB, true},
        {"the room a smaller file left", kSave, "c.rs", 56 * kKiB, true},
        {"full again", kSave, "d.rs", 1, false},
        {"a removed store leaves its room", kRemove, "c.rs", 0, true},
        {"which the next save takes", kSave, "d.rs", 56 * kKiB, true},
        {"another program removes the filler", kRemoveOutside, "filler.rs", 0, true},
        {"and its room is seen", kSave, "e.rs", 1024 * kKiB, true},
        {"another program fills the folder past the quota", kAddOutside, "outside.rs", host::kStoreQuotaBytes, true},
        {"which is seen too", kSave, "f.rs", 1, false},
        {"while a save no larger than its file goes through", kSave, "e.rs", 1024 * kKiB, true},
    };
    uint8_t version = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.what) + " (" + step.name + ")");
        switch (step.action) {
        case kSave: {
            const std::vector<uint8_t> before = package.Get(step.name);
            const bool existed = package.Has(step.name);
            const std::vector<uint8_t> bytes(static_cast<size_t>(step.size), ++version);
            EXPECT_EQ(host::ReplaceFile(step.name, bytes), step.ok);
            if (step.ok) {
                EXPECT_EQ(package.Get(step.name), bytes);
            } else {
                EXPECT_EQ(package.Has(step.name), existed);
                EXPECT_EQ(package.Get(step.name), before);
            }
            EXPECT_FALSE(package.HasTemporaries());
            break;
        }
        case kRemove:
            EXPECT_EQ(host::RemoveFile(step.name), step.ok);
            break;
        case kAddOutside:
            Outside(step.name, step.size);
            break;
        case kRemoveOutside:
            std::filesystem::remove(package / step.name);
            break;
        }
        if (step.action != kAddOutside && !package.Has("outside.rs")) {
            EXPECT_LE(Counted(), host::kStoreQuotaBytes);
        }
    }
}

// A file that another program changes in place (no new name in the folder) is counted as it is
// when it is saved again.
TEST_F(StoreQuotaTest, AFileChangedInPlaceCountsAsItIs)
{
    ASSERT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(10, 1)));
    std::filesystem::resize_file(package / "a.rs", static_cast<uintmax_t>(host::kStoreQuotaBytes));
    EXPECT_FALSE(host::ReplaceFile("b.rs", std::vector<uint8_t>(10, 2)));
    EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(10, 3)));
    EXPECT_TRUE(host::ReplaceFile("b.rs", std::vector<uint8_t>(10, 4)));
}

// A batch's saves reach their files only at its commit, all together; a save that fails in it
// (here the quota) leaves the earlier ones to the commit and changes nothing itself.
TEST_F(StoreQuotaTest, ABatchPutsItsSavesInPlaceTogether)
{
    Outside("filler.rs", host::kStoreQuotaBytes - 12 * kKiB);
    package.Put("b.rs", std::string("old b"));
    {
        host::SaveBatch batch;
        EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(4 * kKiB, 'a')));
        EXPECT_TRUE(host::ReplaceFile("b.rs", std::vector<uint8_t>(4 * kKiB, 'b')));
        EXPECT_FALSE(package.Has("a.rs"));
        EXPECT_EQ(package.Get("b.rs"), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'b'}));
        // Counted already: the third takes the last room, a fourth finds none.
        EXPECT_TRUE(host::ReplaceFile("c.rs", std::vector<uint8_t>(4 * kKiB, 'c')));
        EXPECT_FALSE(host::ReplaceFile("d.rs", std::vector<uint8_t>(1, 'd')));
        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(4 * kKiB, 'a'));
        EXPECT_EQ(package.Get("b.rs"), std::vector<uint8_t>(4 * kKiB, 'b'));
        EXPECT_EQ(package.Get("c.rs"), std::vector<uint8_t>(4 * kKiB, 'c'));
        EXPECT_FALSE(package.Has("d.rs"));
        EXPECT_FALSE(package.HasTemporaries());
        // Open until it ends: later saves wait for its end.
        EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(1, 'A')));
        EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(4 * kKiB, 'a'));
    }
    EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(1, 'A'));
    EXPECT_FALSE(package.HasTemporaries());
    // Without a batch a save is in place when it returns.
    EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(1, 'Z')));
    EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(1, 'Z'));
}

// Instances of the program that share the data folder take at most the quota together: each
// save counts what the others have stored and what they are writing at that moment. Here the
// instances are processes saving at once, each its own store; a refused save keeps the old file.
TEST_F(StoreQuotaTest, InstancesSavingAtOnceStayWithinTheQuotaTogether)
{
    // Zero pages for the bytes: the saves write them, but no process holds them in memory.
    constexpr int64_t kLargest = 64 * kMiB;
    void* zeros = ::mmap(nullptr, kLargest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    struct Case {
        const char* what;
        int instances;
        int64_t size;     // of each save
        int64_t filler;   // stores that others left, besides the instances' own
        bool oldStores;   // each instance's store is there (one block) before its save
        int saved;        // the saves that fit
    };
    const Case cases[] = {
        {"six 64 MiB stores into an empty folder", 6, 64 * kMiB, 0, false, 4},
        {"six 64 MiB stores replacing small ones", 6, 64 * kMiB, 0, true, 3},
        {"two saves for the room of one", 2, 16 * kKiB, host::kStoreQuotaBytes - 24 * kKiB, false, 1},
        {"eight saves for the room of three", 8, 8 * kKiB, host::kStoreQuotaBytes - 44 * kKiB, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(package.Path()))
            std::filesystem::remove(entry.path());
        if (c.filler > 0)
            Outside("filler.rs", c.filler);
        const auto storeOf = [](int i) { return "instance" + std::to_string(i) + ".rs"; };
        const std::vector<uint8_t> old = {'o', 'l', 'd'};
        if (c.oldStores)
            for (int i = 0; i < c.instances; ++i)
                package.Put(storeOf(i), old);
        // They start together: each waits for the end of the pipe.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> instances;
        for (int i = 0; i < c.instances; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                char go = 0;
                (void)!::read(start[0], &go, 1);
                const bool ok = host::ReplaceFile(
                    storeOf(i), std::span<const uint8_t>(static_cast<const uint8_t*>(zeros), static_cast<size_t>(c.size)));
                ::_exit(ok ? 0 : 1);
            }
            instances.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        int saved = 0;
        for (int i = 0; i < c.instances; ++i) {
            const int status = ExitOf(instances[static_cast<size_t>(i)]);
            ASSERT_TRUE(status == 0 || status == 1) << storeOf(i);
            if (status == 0) {
                ++saved;
                EXPECT_EQ(std::filesystem::file_size(package / storeOf(i)), static_cast<uintmax_t>(c.size));
            } else if (c.oldStores) {
                EXPECT_EQ(package.Get(storeOf(i)), old) << storeOf(i);
            } else {
                EXPECT_FALSE(package.Has(storeOf(i))) << storeOf(i);
            }
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_LE(Counted(), host::kStoreQuotaBytes);
        EXPECT_FALSE(package.HasTemporaries());
    }
    ::munmap(zeros, kLargest);
}

// A batch's saves count for the other instances from the moment they are written, before its
// commit puts them in place; an instance that dies with a batch open leaves its room free.
TEST_F(StoreQuotaTest, ABatchOfAnotherInstanceCountsUntilItEnds)
{
    Outside("filler.rs", host::kStoreQuotaBytes - 8 * kKiB);
    const std::vector<uint8_t> bytes(8 * kKiB, 'x');
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "the batch's instance dies" : "the batch commits");
        std::filesystem::remove(package / "batch.rs");
        std::filesystem::remove(package / "other.rs");
        int written[2], commit[2];
        ASSERT_EQ(::pipe(written), 0);
        ASSERT_EQ(::pipe(commit), 0);
        const pid_t batching = ::fork();
        ASSERT_GE(batching, 0);
        if (batching == 0) {
            ::close(written[0]);
            ::close(commit[1]);
            bool ok = false;
            {
                host::SaveBatch batch;
                ok = host::ReplaceFile("batch.rs", bytes);
                (void)!::write(written[1], "w", 1);
                char go = 0;
                (void)!::read(commit[0], &go, 1);
                ok = batch.Commit() && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        ::close(written[1]);
        ::close(commit[0]);
        char seen = 0;
        ASSERT_EQ(::read(written[0], &seen, 1), 1);
        ::close(written[0]);
        // Written, not in place.
        EXPECT_FALSE(package.Has("batch.rs"));
        if (dies) {
            ::kill(batching, SIGKILL);
            ::waitpid(batching, nullptr, 0);
            ::close(commit[1]);
            // Its room is free, its temporary a leftover.
            EXPECT_TRUE(host::ReplaceFile("other.rs", bytes));
            EXPECT_FALSE(package.Has("batch.rs"));
            continue;
        }
        // This save waits for the batch, which commits a moment later, and then finds no room.
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            ::close(commit[1]);
            ::dup2(told[1], STDERR_FILENO);
            ::_exit(host::ReplaceFile("other.rs", bytes) ? 0 : 1);
        }
        ::close(told[1]);
        ::usleep(200 * 1000);
        ::close(commit[1]);
        EXPECT_EQ(ExitOf(batching), 0);
        EXPECT_EQ(ExitOf(other), 1);
        std::string warning;
        char part[256];
        for (ssize_t got; (got = ::read(told[0], part, sizeof part)) > 0;)
            warning.append(part, static_cast<size_t>(got));
        ::close(told[0]);
        EXPECT_NE(warning.find("could not save other.rs in " + package.Path() + ": Disk quota exceeded"),
                  std::string::npos)
            << warning;
        EXPECT_EQ(package.Get("batch.rs"), bytes);
        EXPECT_FALSE(package.Has("other.rs"));
        EXPECT_LE(Counted(), host::kStoreQuotaBytes);
    }
}

// A data folder that cannot be listed when the program first saves there has no count of its
// stores and no lock: nothing is saved, store or other file, each told once with the folder,
// until it can be listed again, when the stores that others left count. One that stops being
// listable later keeps both: the lock's descriptor and the watch on the folder were had before.
// (Started on such a folder, the program refuses it: tests/app.)
TEST_F(StoreQuotaTest, NothingIsSavedInAFolderThatCannotBeListed)
{
    // The quota taken already by another program's store.
    Outside("filler.rs", host::kStoreQuotaBytes);
    const std::string folder = package.Path();
    const std::vector<uint8_t> bytes(4 * kKiB, 's');
    const auto expect = [](bool ok, const char* what) {
        if (!ok)
            std::fprintf(stderr, "FAILED: %s\n", what);
        return ok ? 0 : 1;
    };
    struct Case {
        const char* what;
        std::function<int()> body;
        std::vector<std::string> told;  // % for the folder
    };
    const Case cases[] = {
        {"unlistable from the first save",
         [&] {
             ::chmod(folder.c_str(), 0300);
             int failed = expect(host::FolderListError(folder) == EACCES, "the folder cannot be listed");
             for (int i = 0; i < 2; ++i) {
                 failed += expect(!host::ReplaceFile("b.rs", bytes), "a store is not saved uncounted");
                 failed += expect(!host::ReplaceFile("notes.txt", bytes), "nor another file unlocked");
             }
             host::RemoveStaleTemporaries();
             ::chmod(folder.c_str(), 0700);
             failed += expect(!host::ReplaceFile("b.rs", bytes), "listed again, the other program's store counts");
             std::filesystem::remove(std::filesystem::path(folder) / "filler.rs");
             failed += expect(host::ReplaceFile("b.rs", bytes), "and its room, once gone, is taken");
             failed += expect(host::ReplaceFile("notes.txt", bytes), "as another file's save goes through");
             return failed;
         },
         {"could not save b.rs in %: Permission denied\n", "could not save notes.txt in %: Permission denied\n",
          "could not save b.rs in %: Disk quota exceeded\n"}},
        {"unlistable after the first save",
         [&] {
             Outside("filler.rs", host::kStoreQuotaBytes - host::StoreCharge(4 * kKiB));
             int failed = expect(!host::ReplaceFile("a.rs", bytes), "the quota holds");
             ::chmod(folder.c_str(), 0300);
             failed += expect(!host::ReplaceFile("c.rs", bytes), "and still holds");
             failed += expect(host::ReplaceFile("notes.txt", bytes), "another file's save is locked as before");
             return failed;
         },
         {"could not save a.rs in %: Disk quota exceeded\n", "could not save c.rs in %: Disk quota exceeded\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = InChild([&] { return DropPermissionOverride() ? c.body() : kCannotDrop; });
        ::chmod(folder.c_str(), 0700);
        if (run.status == kCannotDrop)
            GTEST_SKIP() << "root's override of file permissions cannot be dropped here";
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& line : c.told) {
            std::string expected = line;
            expected.replace(expected.find('%'), 1, folder);
            const size_t at = run.err.find(expected);
            EXPECT_NE(at, std::string::npos) << expected << run.err;
            EXPECT_EQ(run.err.find(expected, at + 1), std::string::npos) << "told once: " << expected << run.err;
        }
        EXPECT_FALSE(package.HasTemporaries());
    }
    EXPECT_EQ(package.Get("b.rs"), bytes);
    EXPECT_FALSE(package.Has("a.rs"));
    EXPECT_FALSE(package.Has("c.rs"));
}

// A save that waits for another program's hold of the folder's lock gives up within a moment
// when a stop signal comes, and by itself well within the frame watchdog's bound: it fails as a
// refused save does, the old store whole and the warning told.
TEST_F(StoreQuotaTest, ASaveWaitingForTheFolderLockGivesUpInTime)
{
    static_assert(host::kLongestFolderLockWaitMs + 2000 < host::kFrameBoundMs);
    package.Put("a.rs", std::string("old"));
    const int held = ::open(package.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "SIGTERM while it waits" : "no signal");
        int waiting[2];
        ASSERT_EQ(::pipe(waiting), 0);
        std::chrono::steady_clock::duration took{};
        const ChildRun run = InChild(
            [&] {
                host::InstallStopSignals();
                (void)!::write(waiting[1], "w", 1);
                return host::ReplaceFile("a.rs", std::vector<uint8_t>{'n', 'e', 'w'}) ? 1 : 0;
            },
            [&](pid_t child) {
                char seen = 0;
                (void)!::read(waiting[0], &seen, 1);
                auto from = std::chrono::steady_clock::now();
                if (signalled) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    from = std::chrono::steady_clock::now();
                    ::kill(child, SIGTERM);
                }
                siginfo_t ended {};
                ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT);
                took = std::chrono::steady_clock::now() - from;
            });
        ::close(waiting[0]);
        ::close(waiting[1]);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("could not save a.rs in " + package.Path() + ": " +
                               std::strerror(signalled ? ECANCELED : EWOULDBLOCK)),
                  std::string::npos)
            << run.err;
        if (signalled)
            EXPECT_LT(took, std::chrono::seconds(2));
        else
            EXPECT_LT(took, std::chrono::milliseconds(host::kLongestFolderLockWaitMs + 2000));
        EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>({'o', 'l', 'd'}));
        EXPECT_FALSE(package.HasTemporaries());
    }
    ::close(held);
}

}  // namespace
