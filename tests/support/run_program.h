// Runs a program (usually the corvello binary) and collects its exit status and output.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int status = -1;        // exit status; -1 when killed by a signal or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
    long peakKib = 0;       // the program's largest resident set
};

// Environment variables added to (or replacing in) the test's environment.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// A started program; Wait collects it.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const EnvList& env = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    // The program's process id while it was not collected yet.
    pid_t Pid() const { return pid_; }
    // Waits at most timeoutMs, then kills the program.
    ProgramResult Wait(int timeoutMs);
    // True once the program's standard error holds text (read while waiting up to timeoutMs).
    bool WaitForError(const std::string& text, int timeoutMs);
    // Sends the program a signal (SIGTERM, SIGINT).
    void Signal(int signal);
    // Closes the test's end of the program's standard error, as a reader that went away does.
    void CloseError();
    // The bytes of standard error the program wrote and the test has not read yet.
    size_t UnreadError() const;
    // True once the program has ended (within timeoutMs), without reading its output: Wait
    // still collects it.
    bool Ended(int timeoutMs) const;

private:
    void Drain(int timeoutMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ProgramResult result_;
};

// The default time-out only keeps a hung program from holding the test: minutes, far past what a
// loaded machine takes for any run.
ProgramResult RunProgram(const std::vector<std::string>& argv, const EnvList& env = {}, int timeoutMs = 300000);

// Runs the corvello binary with these arguments.
ProgramResult RunCorvello(const std::vector<std::string>& args, const EnvList& env = {}, int timeoutMs = 300000);
std::vector<std::string> CorvelloCommand(const std::vector<std::string>& args);

// The command run so that file permissions hold for it as for any user: as it is when the test
// is not root, else under setpriv without root's override of them. Nothing when that cannot be.
std::optional<std::vector<std::string>> WithFilePermissions(const std::vector<std::string>& command);
// The command run in a process-id namespace of its own, as a sandbox or a container runs it
// (unshare). Nothing when that cannot be (not root).
std::optional<std::vector<std::string>> InOwnPidNamespace(const std::vector<std::string>& command);

// The threads of a running process; 0 once it is gone.
size_t ThreadCountOf(pid_t pid);

// The lines a --verbose run printed with println, without the log's copies of them.
std::vector<std::string> PrintedLines(const std::string& err);
// The values a --verbose run logged with ad_update_status, in order.
std::vector<std::string> StatusLines(const std::string& err);

// The folder of a fixture package built from tests/fixtures/<name>.
std::string FixturePath(const std::string& name);

}  // namespace testsupport
