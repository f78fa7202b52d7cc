#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "host/message_queue.h"
#include "tests/support/temp_dir.h"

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
    // Never a newline, one byte every 100 ms, for up to 8 seconds.
    std::thread peer([&] {
        for (int i = 0; i < 80 && !stop; ++i) {
            if (send(fd, "r", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // After the answering thread gave up on the peer, the next start is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    host::SingleInstance second;
    EXPECT_EQ(second.Acquire(dir.Path(), "corvello-trickle"), Result::Raised);

    const auto before = std::chrono::steady_clock::now();
    first.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    stop = true;
    peer.join();
    close(fd);
    EXPECT_LT(took, std::chrono::seconds(3)) << "the end waited for the peer";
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
    EXPECT_FALSE(host::RuntimeFolder().empty());
}

}  // namespace
