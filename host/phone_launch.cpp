#include "host/phone_launch.h"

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
std::function<void(uint32_t)> droppedLinksListener;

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

LinkLauncher::Result LinkLauncher::Open(const std::string& link, const std::function<void()>& beforeStart)
{
    Reap();
    if (startedThisFrame_) {
        ++dropped_;
        return Result::Dropped;
    }
    // A start that fails takes the frame's turn too: each try is a process made and ended.
    startedThisFrame_ = true;
    if (beforeStart)
        beforeStart();
    std::vector<char*> argv{program_.data(), const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return Result::Failed;
    running_.push_back(pid);
    return Result::Started;
}

uint32_t LinkLauncher::FrameEnds()
{
    Reap();
    startedThisFrame_ = false;
    const uint32_t dropped = std::exchange(dropped_, 0);
    if (dropped > 0) {
        std::function<void(uint32_t)> listener;
        {
            std::lock_guard<std::mutex> guard(listenerMutex);
            listener = droppedLinksListener;
        }
        if (listener)
            listener(dropped);
    }
    return dropped;
}

void LinkLauncher::Reap()
{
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
              const std::function<void()>& beforeLeaving)
{
    Window* window = MainWindow();
    if (window == nullptr)
        return RecordLink(link, dataDir);
    return window->OpenLink(link, dataDir, beforeLeaving);
}

void SetDroppedLinksListener(std::function<void(uint32_t dropped)> listener)
{
    std::lock_guard<std::mutex> guard(listenerMutex);
    droppedLinksListener = std::move(listener);
}

}  // namespace host
