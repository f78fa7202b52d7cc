/*
 * Hands links to the desktop's opener program, or appends them to a text file when there is no
 * main window. Open starts at most one child process between two calls of FrameEnds and counts the
 * links it turns away, web and mail apart. FrameEnds, Returned and RunEnds pass those counts to
 * one process-wide listener, which is guarded by a mutex; the launcher's own state has no lock.
 * The process ids started stay in a list until Reap finds them ended.
 */
#include "host/phone_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "host/console.h"
#include "host/person_file.h"
#include "host/window.h"

extern char** environ;

namespace host {

namespace {

std::mutex listenerMutex;
std::function<void(uint32_t, LinkKind)> droppedLinksListener;

void TellDropped(uint32_t dropped, LinkKind kind)
{
    std::function<void(uint32_t, LinkKind)> listener;
    {
        // The listener is copied under the lock and called after its release, so it may itself
        // call SetDroppedLinksListener without a deadlock.
        std::lock_guard<std::mutex> guard(listenerMutex);
        listener = droppedLinksListener;
    }
    if (listener)
        listener(dropped, kind);
}

}  // namespace

bool RecordLink(const std::string& link, const std::string& dataDir)
{
    std::string path = dataDir.empty() ? std::string(kOpenedLinksFileName)
                                       : dataDir + (dataDir.back() == '/' ? "" : "/") + kOpenedLinksFileName;
    std::string oneLine;
    for (char c : link) {
        if (c == '\r') {
            oneLine += "%0D";
        } else if (c == '\n') {
            oneLine += "%0A";
        } else if (c == '\\') {
            oneLine += "\\\\";
        } else {
            oneLine.push_back(c);
        }
    }
    std::string line = ConsoleSafeText(oneLine);
    line.push_back('\n');
    return PersonFile(path).Append(line);
}

bool HasDesktop()
{
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::string LinkOpenerProgram()
{
    const char* program = std::getenv("CORVELLO_LINK_OPENER");
    return program != nullptr && *program != '\0' ? program : "xdg-open";
}

LinkLauncher::LinkLauncher(std::string program) : program_(std::move(program)) {}

LinkLauncher::~LinkLauncher()
{
    Reap();
}

LinkLauncher::Result LinkLauncher::Open(const std::string& link, const std::function<void()>& beforeStart,
                                        LinkKind kind)
{
    Reap();
    const bool mail = kind == LinkKind::Mail;
    // A web link is held back only by an earlier start in this frame; a mail link also by
    // mailOut_, which outlasts the frame.
    if (startedThisFrame_ || (mail && mailOut_)) {
        ++(mail ? mailDropped_ : dropped_);
        return Result::Dropped;
    }
    // A start that fails takes the turn too: each try is a process made and ended.
    startedThisFrame_ = true;
    if (mail)
        mailOut_ = true;
    if (beforeStart)
        beforeStart();
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return Result::Failed;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Ignored signals and the signal mask would otherwise pass to the opener through exec; the
    // empty mask and the full default set undo both.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv{program_.data(), const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so errno is not read.
    const int error = posix_spawnp(&pid, program_.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return Result::Failed;
    running_.push_back(pid);
    return Result::Started;
}

uint32_t LinkLauncher::FrameEnds()
{
    Reap();
    startedThisFrame_ = false;
    const uint32_t dropped = std::exchange(dropped_, 0);
    if (dropped > 0)
        TellDropped(dropped, LinkKind::Web);
    // Of three mail links in one frame the first opens and two are dropped: this tells 2. A fourth
    // in a later frame is counted but held until Returned or RunEnds, which tells 1.
    if (mailDropped_ > 0 && !mailDropsTold_) {
        TellDropped(std::exchange(mailDropped_, 0), LinkKind::Mail);
        mailDropsTold_ = true;
    }
    return dropped;
}

void LinkLauncher::Returned()
{
    RunEnds();
    mailOut_ = false;
    mailDropsTold_ = false;
}

void LinkLauncher::RunEnds()
{
    if (mailDropped_ > 0)
        TellDropped(std::exchange(mailDropped_, 0), LinkKind::Mail);
}

void LinkLauncher::Reap()
{
    // Each pid is asked for by itself, not any child with -1, so that children started elsewhere
    // in the process keep their exit status for their own waiter.
    std::erase_if(running_, [](pid_t pid) {
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = waitpid(pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        // 0: still running. Anything else has ended it here, or it is no child to wait for.
        return reaped != 0;
    });
}

bool OpenLink(const std::string& link, const std::string& dataDir,
              const std::function<void()>& beforeLeaving, LinkKind kind)
{
    Window* window = MainWindow();
    if (window == nullptr)
        return RecordLink(link, dataDir);
    return window->OpenLink(link, dataDir, beforeLeaving, kind);
}

void SetDroppedLinksListener(std::function<void(uint32_t dropped, LinkKind kind)> listener)
{
    std::lock_guard<std::mutex> guard(listenerMutex);
    droppedLinksListener = std::move(listener);
}

}  // namespace host
