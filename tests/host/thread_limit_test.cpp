// The threads the host makes at start, when the system gives none: each maker answers that it
// could not, with the reason, where std::thread's exception went through main and aborted the
// program. The system is made to refuse for real: a child process, as a user allowed one process
// (RLIMIT_NPROC 1, which root's processes are not held to: as root the child becomes nobody).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/frame_watchdog.h"
#include "host/single_instance.h"
#include "host/wave_out.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs body in a child allowed no thread; the child's exit status: 0 when body held, 2 when the
// child could not be limited.
int InChildWithoutThreads(const std::function<bool()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit one{1, 1};
        if ((geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) || setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ThreadLimit, AThreadThatCannotBeMadeAtStartIsAnswered)
{
    testsupport::TempDir dir;
    // The instance lock's folder, which the child's user writes.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    struct Case {
        const char* what;
        std::function<bool()> body;
    };
    const Case cases[] = {
        {"the frame watchdog",
         [] {
             std::string why;
             const bool watching = host::WatchFrames(1000, &why);
             return !watching && why == "the frame watchdog's thread cannot be made: Resource temporarily unavailable" &&
                    host::FrameBoundMs() == 0;
         }},
        {"the headless sound device",
         [] {
             std::string why;
             const auto device = host::CreateHeadlessAudio({}, why);
             return device == nullptr && why == "the sound's thread cannot be made: Resource temporarily unavailable";
         }},
        {"the single-instance lock's answering",
         [&dir] {
             host::SingleInstance instance;
             return instance.Acquire(dir.Path(), "thread-limit") == host::SingleInstance::Result::NoThread &&
                    instance.Error() == EAGAIN;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InChildWithoutThreads(c.body), 0) << "1: not answered as a failure; 134: aborted";
    }
}

}  // namespace
