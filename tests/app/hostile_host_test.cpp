// What the machine around a run can do to it: another program holding a person's file's lock, a
// FIFO or a link in the file's place, a console whose reader went away, a terminal hung up, no
// thread or file descriptor to be had at start. Each ends the run as one of its own ends: a stop,
// status 2 with its line where one can still be written, or a failed start-up, status 1 with the
// reason. Never a run that only SIGKILL ends, a death by a signal, or an abort.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "one_module_package.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

// A link each frame: a headless run (or a window without a desktop) lists each in
// opened_links.txt.
const char* const kLinkEachFrame =
    " text_load_file \"text\"\n"
    "again:\n"
    " link_open 2\n"
    " yield\n"
    " goto again\n";
const char* const kLinkText = R"(, {"name": "text.txt", "type": "text", "lines": ["http://example.com/x"]})";

// Logs a line each frame (with --verbose), from the first frame on.
const char* const kLogEachFrame = "start:\n ini_flag10\n yield\n goto start\n";

// The command line of a windowed run that no desktop is there for: links are listed then, as
// when headless.
std::vector<std::string> WithoutDesktop(const std::vector<std::string>& command)
{
    std::vector<std::string> line = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

const testsupport::EnvList kWindowEnv = {{"SDL_VIDEODRIVER", "dummy"},
                                         {"SDL_AUDIODRIVER", "dummy"},
                                         {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};

// opened_links.txt is what another program of the machine made of it (a lock it holds, a FIFO, a
// link out of the data folder); the run goes on, tells it once, and SIGTERM still ends it as a
// stop, with its line. Nothing is written outside the data folder. The test's own descriptor is
// the other program's: a lock is held by an open file, whoever has it.
TEST(HostileHost, APersonsFileThatCannotBeWrittenLeavesTheRunStoppable)
{
    struct Case {
        const char* what;
        // Makes the file; a descriptor to keep open while the run goes (a lock, a FIFO's reader), or -1.
        std::function<int(const testsupport::TempDir& dir, const std::string& path)> make;
        const char* toldBefore;  // the line told, around the data folder
        const char* toldAfter;
    };
    const Case cases[] = {
        {"another program holds its lock",
         [](const testsupport::TempDir&, const std::string& path) {
             const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return fd;
         },
         "corvello: opened_links.txt in ", " is locked by another program: lines that cannot wait for it are dropped, and counted"},
        {"a FIFO nobody reads",
         [](const testsupport::TempDir&, const std::string& path) {
             EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             return -1;
         },
         "corvello: could not write opened_links.txt in ", ": it is not a regular file; what goes there is lost"},
        {"a FIFO that is read",
         [](const testsupport::TempDir&, const std::string& path) {
             EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         },
         "corvello: could not write opened_links.txt in ", ": it is not a regular file; what goes there is lost"},
        {"a link out of the data folder",
         [](const testsupport::TempDir& dir, const std::string& path) {
             std::filesystem::create_symlink(dir.File("outside.txt"), path);
             return -1;
         },
         "corvello: could not write opened_links.txt in ",
         ": it is a symbolic link, which is not followed; what goes there is lost"},
    };
    for (const Case& c : cases) {
        for (const bool windowed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (windowed ? ", windowed" : ", headless"));
            testsupport::TempDir dir;
            const std::string package = apptest::BuildOneModulePackage(dir, kLinkEachFrame, false, "", kLinkText);
            const std::string data = dir.File("data");
            std::filesystem::create_directory(data);
            dir.Write("outside.txt", "");
            const int kept = c.make(dir, data + "/opened_links.txt");
            std::vector<std::string> args = {"--virtual-clock", "--data", data, package};
            if (!windowed)
                args.insert(args.begin(), "--headless");
            const std::vector<std::string> command = testsupport::CorvelloCommand(args);
            testsupport::RunningProgram run(windowed ? WithoutDesktop(command) : command,
                                            windowed ? kWindowEnv : testsupport::EnvList{});
            ASSERT_TRUE(run.Started());
            EXPECT_TRUE(run.WaitForError(c.toldBefore + data + c.toldAfter, 60000));
            run.Signal(SIGTERM);
            EXPECT_TRUE(run.Ended(60000)) << "the run went on after SIGTERM";
            const auto r = run.Wait(60000);
            if (kept >= 0)
                ::close(kept);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("corvello: stopped by SIGTERM"), std::string::npos) << r.err;
            EXPECT_TRUE(dir.Get("outside.txt").empty());
        }
    }
}

// The console's reader goes away (the pipe to a pager that was quit): the next line finds no one,
// and the run stops as at a stop signal, status 2, instead of dying of SIGPIPE.
TEST(HostileHost, AConsoleWhoseReaderWentAwayStopsTheRun)
{
    for (const bool machine : {false, true}) {
        SCOPED_TRACE(machine ? "object machine" : "command script");
        testsupport::TempDir dir;
        const std::string package = apptest::BuildOneModulePackage(
            dir,
            machine ? ".globals 1\n.start main\n.native println_int id=printlnInt args=1\n.method main locals=0 args=0\n"
                      "again:\n    push 7\n    call_static println_int\n    yield\n    jmp_8 again\n"
                    : kLogEachFrame,
            machine);
        testsupport::RunningProgram run(testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--verbose", package}));
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitForError(machine ? "println" : "ini file not found", 60000));
        run.CloseError();
        const auto r = run.Wait(60000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 2) << "-1: ended by a signal";
    }
}

// Reads fd to its end, appending to text; false when it did not end within the bound.
bool ReadToEnd(int fd, std::string& text, std::chrono::seconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;  // the end, or EIO once the terminal's other side is gone
        text.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// The exit status of the child, or -1 when a signal ended it or it did not end within the bound
// (then it is killed).
int WaitForChild(pid_t pid, std::chrono::seconds bound, int& rawStatus)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
        const pid_t r = ::waitpid(pid, &rawStatus, WNOHANG);
        if (r == pid)
            return WIFEXITED(rawStatus) ? WEXITSTATUS(rawStatus) : -1;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &rawStatus, 0);
            return -1;
        }
        ::usleep(10000);
    }
}

// The run's terminal is closed (its window shut, the connection to it lost): the run, which
// leads the terminal's session, gets SIGHUP and stops with status 2; its stop line is written
// where standard error still goes, here a pipe. With standard error on the terminal too there is
// nowhere left to write, and the status still says it stopped.
TEST(HostileHost, AClosedTerminalStopsTheRun)
{
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(dir, kLogEachFrame, false);
    for (const bool errorOnTerminal : {false, true}) {
        SCOPED_TRACE(errorOnTerminal ? "standard error on the terminal" : "standard error to a pipe");
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string slaveName = ::ptsname(master);
        int errorPipe[2] = {-1, -1};
        ASSERT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
        const std::vector<std::string> argv =
            testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--verbose", package});
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A new session, whose controlling terminal the first one it opens becomes.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || ::setsid() < 0)
                _exit(126);
            const int slave = ::open(slaveName.c_str(), O_RDWR);
            if (slave < 0 || ::dup2(slave, 0) < 0 || ::dup2(slave, 1) < 0 ||
                ::dup2(errorOnTerminal ? slave : errorPipe[1], 2) < 0)
                _exit(126);
            ::execve(args[0], args.data(), environ);
            _exit(127);
        }
        ::close(errorPipe[1]);
        std::string seen;
        const int watched = errorOnTerminal ? master : errorPipe[0];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find("ini file not found") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {watched, POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(watched, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                seen.append(buffer, static_cast<size_t>(n));
            }
        }
        EXPECT_NE(seen.find("ini file not found"), std::string::npos) << seen;
        ::close(master);
        std::string rest;
        EXPECT_TRUE(ReadToEnd(errorPipe[0], rest, std::chrono::seconds(60)));
        ::close(errorPipe[0]);
        int raw = 0;
        const int status = WaitForChild(pid, std::chrono::seconds(60), raw);
        EXPECT_EQ(status, 2) << "raw status " << raw << (WIFSIGNALED(raw) ? ", ended by a signal" : "");
        if (!errorOnTerminal) {
            EXPECT_NE(rest.find("corvello: stopped by SIGHUP"), std::string::npos)
                << rest.substr(rest.size() > 2000 ? rest.size() - 2000 : 0);
        }
    }
}

// The command run with the limit (prlimit's option), as a user the limit holds for: root's
// processes are not held to RLIMIT_NPROC, so as root the command runs as nobody.
std::vector<std::string> Limited(const std::string& limit, const std::vector<std::string>& command)
{
    std::vector<std::string> line;
    if (::geteuid() == 0)
        line = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    line.insert(line.end(), {"prlimit", limit, "--"});
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// A folder whose package and data nobody (the user the limited runs are) can read and write.
void OpenToAll(const std::string& folder)
{
    namespace fs = std::filesystem;
    constexpr fs::perms kFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    fs::permissions(folder, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : kFile);
}

// As a user who may have one process (RLIMIT_NPROC 1), no thread can be made: the start-up fails
// with status 1 and says which thread and why, where the sound's thread threw through main and
// aborted (134). Every thread of the start is made before the package runs, so every way of
// running meets one (the host's own tests take each thread alone).
TEST(HostileHost, NoThreadAtStartIsAFailedStart)
{
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(dir, "start:\n yield\n goto start\n", false);
    std::filesystem::create_directory(dir.File("capture"));
    OpenToAll(dir.Path());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        testsupport::EnvList env;
    };
    // LeakSanitizer's check at the end needs a thread of its own.
    const testsupport::EnvList noLeakCheck = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
    const Case cases[] = {
        {"headless", {"--headless", "--virtual-clock", package}, noLeakCheck},
        {"headless, frames counted", {"--headless", "--frames", "3", package}, noLeakCheck},
        {"sound captured", {"--headless", "--audio-capture", dir.File("capture"), package}, noLeakCheck},
        {"windowed", {"--virtual-clock", package}, kWindowEnv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = testsupport::RunProgram(Limited("--nproc=1", testsupport::CorvelloCommand(c.args)), c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("thread cannot be made: Resource temporarily unavailable"), std::string::npos) << r.err;
    }
}

// With no file descriptor left to open the settings with, the reason says so: the file is there.
// (The sanitizers' own check of a dynamic type probes memory through a pipe, which it cannot
// make here either: that check is left out of the run, which stays checked for the rest.)
TEST(HostileHost, NoFileDescriptorLeftIsToldAsSuch)
{
    testsupport::TempDir dir;
    const std::string package = apptest::BuildOneModulePackage(dir, "start:\n yield\n goto start\n", false);
    const std::string suppressions = dir.Write("checks.supp", "vptr:*\n");
    // The run has standard input, output and error, and the one descriptor more the limit leaves:
    // none that the test itself was given (ctest's) goes with it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd > 2)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    std::vector<std::string> command = {"prlimit", "--nofile=4", "--"};
    for (const std::string& arg : testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--frames", "3", package}))
        command.push_back(arg);
    const auto r = testsupport::RunProgram(
        command, {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
                  {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:suppressions=" + suppressions}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no file descriptors are left (Too many open files)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("has no settings file"), std::string::npos) << r.err;
}

}  // namespace
