#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> MergedEnvironment(const EnvList& env)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> envp;
    for (const std::string& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

RunningProgram::~RunningProgram()
{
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
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0)
            continue;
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
    if (pid_ > 0)
        ::kill(pid_, signal);
}

bool RunningProgram::WaitForError(const std::string& text, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
    if (geteuid() != 0)
        return command;
    return Prefixed({"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--"}, command);
}

std::optional<std::vector<std::string>> InOwnPidNamespace(const std::vector<std::string>& command)
{
    return Prefixed({"unshare", "--pid", "--fork", "--mount-proc"}, command);
}

std::vector<std::string> PrintedLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("println: ");
        if (at != std::string::npos && line.find("log:") == std::string::npos)
            lines.push_back(line.substr(at + 9));
    }
    return lines;
}

std::string FixturePath(const std::string& name)
{
    return std::string(CORVELLO_FIXTURES_DIR) + "/" + name;
}

}  // namespace testsupport
