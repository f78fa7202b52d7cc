#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
