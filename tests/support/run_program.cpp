/*
 * Starts programs with their output captured and waits for them within a time limit. The
 * constructor forks and keeps the read ends of two pipes; Drain moves what they hold into result_,
 * and WaitForError and Wait call it in turns until the text, the end or the deadline comes. pid_
 * is set only once the program counts as started and becomes -1 when Wait has reaped it. Further
 * helpers wrap a command in a prefix program or pick lines out of captured error text.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> MergedEnvironment(const EnvList& env)
{
    // Keyed by name, so a value from env replaces the inherited one and no name is passed twice.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // The first '=' divides: "A=b=c" is A with the value "b=c". An entry without one is
        // dropped.
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env)
        vars[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const EnvList& env)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    // Built before the fork, because allocating in the child could hang on a heap lock another
    // thread held at that moment. The pointers lead into argv and envStrings, which must stay
    // unchanged until the fork.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> envp;
    for (const std::string& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The program gets SIGKILL when the test's process goes, even killed itself (a test run cut
    // short by its timeout or by hand), so no program it started stays behind running. Between
    // fork and exec only system calls; a child that cannot start the program writes why to
    // failPipe, which the exec closes, and then the program counts as not started.
    int failPipe[2] = {-1, -1};
    if (pipe2(failPipe, O_CLOEXEC) == 0) {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            int error = 0;
            // If the parent died before prctl took effect, its death sends no signal; the changed
            // parent id reveals that case.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                error = ECHILD;
            else if (dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0)
                error = errno;
            else
                execvpe(args[0], args.data(), envp.data());
            // execvpe returns only when it failed, so errno still holds its reason.
            if (error == 0)
                error = errno;
            ssize_t ignored = write(failPipe[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        // The parent's copy of the write end has to go first, or the read below would never see
        // the end of the pipe after a successful exec.
        close(failPipe[1]);
        if (pid > 0) {
            int error = 0;
            ssize_t n = 0;
            while ((n = read(failPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
            }
            // Bytes arrived, so the exec did not happen: the child is reaped here and pid_ stays
            // unset. A read of 0 means the exec closed the pipe.
            if (n > 0)
                waitpid(pid, nullptr, 0);
            else
                pid_ = pid;
        }
        close(failPipe[0]);
    }
    // While the parent held these write ends, Drain could never see the end of the program's
    // output.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

RunningProgram::~RunningProgram()
{
    // Only a program that Wait has not reaped is still here; it is killed and reaped, so it does
    // not stay as a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

void RunningProgram::Drain(int timeoutMs)
{
    // poll skips negative descriptors, so a pipe already closed is passed over. One call reads at
    // most 4096 bytes from each pipe.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0)
            continue;
        // After a hang-up the bytes still buffered are read first; only then does read give 0 and
        // the pipe is closed.
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? result_.out : result_.err).append(buffer, static_cast<size_t>(n));
        } else {
            close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
}

void RunningProgram::Signal(int signal)
{
    // The test matters: kill with -1, the value after Wait, would signal every process this one
    // may signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

void RunningProgram::CloseError()
{
    if (errFd_ >= 0)
        close(errFd_);
    errFd_ = -1;
}

size_t RunningProgram::UnreadError() const
{
    // Counts only what still sits in the pipe, not what Drain has already moved to result_.err.
    int unread = 0;
    return errFd_ >= 0 && ioctl(errFd_, FIONREAD, &unread) == 0 ? static_cast<size_t>(unread) : 0;
}

bool RunningProgram::Ended(int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        siginfo_t info {};
        // WNOWAIT leaves the ended program unreaped, so that Wait can still collect its status and
        // memory use. With WNOHANG waitid also returns 0 when nothing has ended, hence the check
        // of si_pid.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(5000);
    }
    return false;
}

bool RunningProgram::WaitForError(const std::string& text, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches all error text collected so far, so text that came before the call counts too. The
    // last bytes are searched before a closed pipe gives false.
    while (result_.err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end || errFd_ < 0)
            return false;
        Drain(50);
    }
    return true;
}

ProgramResult RunningProgram::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return result_;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading comes before reaping: a program that fills an unread pipe would block and never
    // exit.
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (std::chrono::steady_clock::now() >= end) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
        Drain(50);
    }
    int status = 0;
    struct rusage usage {};
    while (true) {
        // Polled, because a program may close both outputs and run on; the deadline must still
        // apply to it. timedOut keeps the kill from being repeated.
        pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_)
            break;
        if (std::chrono::steady_clock::now() >= end && !result_.timedOut) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
        }
        usleep(10000);
    }
    pid_ = -1;
    // A program that exits with 3 gives 3; one that timed out or was ended by a signal gives -1.
    result_.status = (!result_.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    result_.peakKib = usage.ru_maxrss;
    return result_;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const EnvList& env, int timeoutMs)
{
    RunningProgram program(argv, env);
    return program.Wait(timeoutMs);
}

std::vector<std::string> CorvelloCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {CORVELLO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProgramResult RunCorvello(const std::vector<std::string>& args, const EnvList& env, int timeoutMs)
{
    return RunProgram(CorvelloCommand(args), env, timeoutMs);
}

namespace {

// The command behind the prefix, when the prefix runs a program here at all.
std::optional<std::vector<std::string>> Prefixed(std::vector<std::string> prefix,
                                                 const std::vector<std::string>& command)
{
    // A trial run of the prefix with "true" shows whether the tool exists and is permitted here;
    // the caller gets nullopt if not.
    std::vector<std::string> probe = prefix;
    probe.push_back("true");
    if (RunProgram(probe).status != 0)
        return std::nullopt;
    prefix.insert(prefix.end(), command.begin(), command.end());
    return prefix;
}

}  // namespace

std::optional<std::vector<std::string>> WithFilePermissions(const std::vector<std::string>& command)
{
    // Root passes file permission checks through capabilities, so they are taken from the command;
    // for another user the checks apply already and the command stays as it is.
    if (geteuid() != 0)
        return command;
    return Prefixed({"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--"}, command);
}

size_t ThreadCountOf(pid_t pid)
{
    size_t n = 0;
    // /proc lists one entry per thread. The error_code forms do not throw when the process is
    // gone: the loop ends, with 0 if it was gone at the start.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

std::optional<std::vector<std::string>> InOwnPidNamespace(const std::vector<std::string>& command)
{
    // --kill-child: unshare's own child, the namespace's first process, gets SIGKILL when unshare
    // goes (killed at a timeout too), and every process of the namespace with it.
    return Prefixed({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"}, command);
}

std::vector<std::string> PrintedLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // 9 is the length of "println: ", so "x println: hi" gives "hi". A line with "log:"
        // anywhere in it is left out.
        const size_t at = line.find("println: ");
        if (at != std::string::npos && line.find("log:") == std::string::npos)
            lines.push_back(line.substr(at + 9));
    }
    return lines;
}

std::vector<std::string> StatusLines(const std::string& err)
{
    std::vector<std::string> values;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // 18 is the length of the searched text; what follows it is kept, in order and with
        // repeats.
        const size_t at = line.find("ad_update_status: ");
        if (at != std::string::npos)
            values.push_back(line.substr(at + 18));
    }
    return values;
}

std::string FixturePath(const std::string& name)
{
    return std::string(CORVELLO_FIXTURES_DIR) + "/" + name;
}

}  // namespace testsupport
