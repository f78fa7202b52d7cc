#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/message_queue.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using Result = host::SingleInstance::Result;

bool RaiseArrived()
{
    host::Message m;
    while (host::MainQueue().Peek(m)) {
        if (m.id == host::WM_HOST_RAISE)
            return true;
    }
    return false;
}

TEST(SingleInstanceTest, ASecondStartRaisesTheFirstAndTheLockIsFreedAtTheEnd)
{
    host::MainQueue().Clear();
    testsupport::TempDir dir;
    {
        host::SingleInstance first;
        ASSERT_EQ(first.Acquire(dir.Path(), "corvello-test"), Result::First);
        host::SingleInstance other;
        EXPECT_EQ(other.Acquire(dir.Path(), "corvello-other"), Result::First) << "another key is another instance";

        host::SingleInstance second;
        EXPECT_EQ(second.Acquire(dir.Path(), "corvello-test"), Result::Raised);
        EXPECT_TRUE(RaiseArrived()) << "the first instance was asked to come to the front";
    }
    host::SingleInstance later;
    EXPECT_EQ(later.Acquire(dir.Path(), "corvello-test"), Result::First) << "the lock went with the first instance";
}

TEST(SingleInstanceTest, AStaleSocketDoesNotStopAStartAndASilentHolderIsNotWaitedFor)
{
    host::MainQueue().Clear();
    testsupport::TempDir dir;
    // A socket file left by an instance that crashed.
    std::ofstream(dir.File("corvello-test.sock")) << "x";
    host::SingleInstance first;
    ASSERT_EQ(first.Acquire(dir.Path(), "corvello-test"), Result::First);
    host::SingleInstance second;
    EXPECT_EQ(second.Acquire(dir.Path(), "corvello-test"), Result::Raised);
    first.Release();
    host::MainQueue().Clear();

    // The lock is held, but nothing answers on the socket: this start runs anyway.
    host::SingleInstance holder;
    ASSERT_EQ(holder.Acquire(dir.Path(), "corvello-silent"), Result::First);
    std::remove(dir.File("corvello-silent.sock").c_str());
    host::SingleInstance third;
    EXPECT_EQ(third.Acquire(dir.Path(), "corvello-silent"), Result::NotFound);

    host::SingleInstance nowhere;
    EXPECT_EQ(nowhere.Acquire(dir.File("missing"), "corvello-test"), Result::Error);
}

// A local peer is outside input: one that connects and then sends a byte now and then must
// neither keep the end of the program waiting nor hold the answering thread for long.
TEST(SingleInstanceTest, ATricklingPeerHoldsNeitherTheEndNorTheNextStart)
{
    host::MainQueue().Clear();
    testsupport::TempDir dir;
    auto first = std::make_unique<host::SingleInstance>();
    ASSERT_EQ(first->Acquire(dir.Path(), "corvello-trickle"), Result::First);

    const std::string path = dir.File("corvello-trickle.sock");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::atomic<bool> stop{false};
    // Never a newline, one byte every 100 ms, for up to 20 seconds.
    std::thread peer([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            if (send(fd, "r", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Once the answering thread gave up on the peer, the next start is answered (while the peer
    // still trickles).
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        host::SingleInstance second;
        return second.Acquire(dir.Path(), "corvello-trickle") == Result::Raised;
    }));

    const auto before = std::chrono::steady_clock::now();
    first.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    stop = true;
    peer.join();
    close(fd);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the end waited for the peer";
}

TEST(SingleInstanceTest, KeysComeFromTheEnvironmentOrTheDataFolder)
{
    unsetenv("CORVELLO_INSTANCE_KEY");
    const std::string a = host::InstanceKey("/tmp/a");
    EXPECT_EQ(a, host::InstanceKey("/tmp/a/"));
    EXPECT_EQ(a, host::InstanceKey("/tmp/./a"));
    EXPECT_NE(a, host::InstanceKey("/tmp/b"));
    setenv("CORVELLO_INSTANCE_KEY", "run-1", 1);
    EXPECT_NE(host::InstanceKey("/tmp/a"), a);
    EXPECT_EQ(host::InstanceKey("/tmp/a"), host::InstanceKey("/tmp/b"));
    unsetenv("CORVELLO_INSTANCE_KEY");
    EXPECT_EQ(a.rfind("corvello-", 0), 0u);
    EXPECT_FALSE(host::RuntimeFolder().path.empty());
}

// Environment variables set (or unset) for one test, as they were afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment& Set(const char* name, const std::optional<std::string>& value)
    {
        const char* was = std::getenv(name);
        saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
        return *this;
    }
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The lock and the socket go only into a folder of the user's own that no one else can write to:
// the shared folder's corvello-UID that another user made first, a link, a file or one that
// others can write to is passed over for a private folder in the user's cache folder, told in
// one note that names them; when that is no better, the run goes without the lock.
TEST(SingleInstanceTest, AFolderNotTheUsersOwnIsPassedOver)
{
    host::MainQueue().Clear();
    testsupport::TempDir shared, home, runtime, elsewhere;
    ScopedEnvironment environment;
    environment.Set("XDG_RUNTIME_DIR", std::nullopt).Set("XDG_CACHE_HOME", std::nullopt).Set("HOME", home.Path());
    const std::string own = shared / ("corvello-" + std::to_string(getuid()));
    const std::string cache = home / ".cache/corvello";
    const bool root = geteuid() == 0;
    const auto folder = [](const std::string& path, mode_t mode) {
        std::filesystem::create_directories(path);
        chmod(path.c_str(), mode);
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        bool needsRoot;
        std::string path;
        std::string note;
    };
    const Case cases[] = {
        {"made when missing", [] {}, false, own, ""},
        {"the user's own", [&] { folder(own, 0700); }, false, own, ""},
        {"another user's", [&] { folder(own, 0700), chown(own.c_str(), 65534, 65534); }, true, cache,
         "the instance lock is in " + cache + ", since " + own + " belongs to user 65534"},
        {"a link to a folder of the user's", [&] { std::filesystem::create_symlink(elsewhere.Path(), own); }, false,
         cache, "the instance lock is in " + cache + ", since " + own + " is a symbolic link"},
        {"a file", [&] { std::ofstream(own) << "x"; }, false, cache,
         "the instance lock is in " + cache + ", since " + own + " is not a folder"},
        {"others can write to it", [&] { folder(own, 0777); }, false, cache,
         "the instance lock is in " + cache + ", since " + own + " can be written by others"},
        {"and the cache folder no better",
         [&] {
             folder(own, 0733);
             folder(home / ".cache", 0700);
             std::filesystem::create_symlink(elsewhere.Path(), cache);
         },
         false, "",
         "running without the single-instance lock, since " + own + " can be written by others and " + cache +
             " is a symbolic link"},
        {"$XDG_RUNTIME_DIR", [&] { setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1); }, false, runtime.Path(), ""},
        {"$XDG_RUNTIME_DIR that others can write to",
         [&] {
             setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
             chmod(runtime.Path().c_str(), 0770);
         },
         false, own, "the instance lock is in " + own + ", since " + runtime.Path() + " can be written by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("skipped \"%s\": making a folder another user's needs root\n", c.what);
            continue;
        }
        c.make();
        const host::InstanceFolder chosen = host::RuntimeFolder(shared.Path());
        EXPECT_EQ(chosen.path, c.path);
        EXPECT_EQ(chosen.note, c.note);
        if (!chosen.path.empty()) {
            struct stat st {};
            ASSERT_EQ(lstat(chosen.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, getuid());
            EXPECT_EQ(st.st_mode & 077, 0u);
            host::SingleInstance instance;
            EXPECT_EQ(instance.Acquire(chosen.path, "corvello-chosen"), Result::First);
        }
        unsetenv("XDG_RUNTIME_DIR");
        chmod(runtime.Path().c_str(), 0700);
        std::filesystem::remove_all(own);
        std::filesystem::remove_all(home / ".cache");
    }
}

}  // namespace
