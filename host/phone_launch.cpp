#include "host/phone_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "host/window.h"

extern char** environ;

namespace host {

namespace {

bool RecordLink(const std::string& link, const std::string& dataDir)
{
    std::string path = dataDir.empty() ? std::string(kOpenedLinksFileName)
                                       : dataDir + (dataDir.back() == '/' ? "" : "/") + kOpenedLinksFileName;
    std::string line;
    for (char c : link) {
        if (c == '\r') {
            line += "%0D";
        } else if (c == '\n') {
            line += "%0A";
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool OpenExternalLink(const std::string& link, const std::string& dataDir, bool recordOnly)
{
    bool headless = recordOnly || (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr);
    if (headless) {
        return RecordLink(link, dataDir);
    }
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    // The launcher exits once it has handed the link on; reap it so that no zombie stays.
    auto reap = [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        reap();  // no thread to spare: wait here, the launcher is quick
    }
    return true;
}

bool OpenLink(const std::string& link, const std::string& dataDir,
              const std::function<void()>& beforeLeaving)
{
    Window* window = MainWindow();
    if (window == nullptr)
        return OpenExternalLink(link, dataDir, true);
    return window->OpenLink(link, dataDir, beforeLeaving);
}

}  // namespace host
