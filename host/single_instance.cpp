#include "host/single_instance.h"

#include "host/out_of_memory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/clock.h"
#include "host/message_queue.h"

namespace host {
namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "ok\n";

// FNV-1a, enough to turn a folder name into a short file name.
uint64_t HashText(const std::string& text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads until a newline, the peer closes, timeoutMs passes in all, or wakeFd becomes readable.
// The limit is for the whole line: a peer that sends a byte now and then must not keep the
// answering thread, and so the program's end, waiting.
std::string ReadLine(int fd, int timeoutMs, int wakeFd = -1)
{
    std::string line;
    // Real time: the program's clock may be a virtual one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.size() < 64) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left)) <= 0 || p[1].revents != 0)
            break;
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            break;
        line.push_back(c);
        if (c == '\n')
            break;
    }
    return line;
}

// How long a start waits for the running instance's answer. The answering thread replies at once,
// so only a machine whose cores are all busy, or an instance that hangs, takes long; the bound is
// for the one that hangs.
constexpr int kAnswerWaitMs = 10000;

enum class Asked { Raised, Unanswered, Unreachable };

Asked AskToRaise(const std::string& path)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return Asked::Unreachable;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Asked::Unreachable;
    Asked asked = Asked::Unreachable;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
        asked = ReadLine(fd, kAnswerWaitMs) == kAnswer ? Asked::Raised : Asked::Unanswered;
    }
    close(fd);
    return asked;
}

// Why folder is no place for the lock and the socket, naming it; empty when it is the user's own
// folder (itself, not a link to one) that no one else can write to.
std::string Unsafe(const std::string& folder)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return folder + (errno == ENOENT ? " does not exist" : std::string(": ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return folder + " is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    if (st.st_uid != getuid())
        return folder + " belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return folder + " can be written by others";
    return {};
}

// The value of an environment variable naming an absolute path; empty for any other.
std::string AbsoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : "";
}

}  // namespace

InstanceFolder RuntimeFolder(const std::string& shared)
{
    std::vector<std::string> passedOver;
    const auto usable = [&passedOver](const std::string& folder) {
        std::string why = Unsafe(folder);
        if (why.empty())
            return true;
        passedOver.push_back(std::move(why));
        return false;
    };
    const auto since = [&passedOver] {
        std::string text = ", since ";
        for (size_t i = 0; i < passedOver.size(); ++i)
            text += (i == 0 ? "" : i + 1 < passedOver.size() ? ", " : " and ") + passedOver[i];
        return text;
    };
    const std::string xdg = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (!xdg.empty() && usable(xdg))
        return {xdg, {}};
    const std::string own = shared + "/corvello-" + std::to_string(getuid());
    mkdir(own.c_str(), 0700);
    if (usable(own)) {
        chmod(own.c_str(), 0700);
        return {own, passedOver.empty() ? std::string() : "the instance lock is in " + own + since()};
    }
    // Someone else's folder of that name must not receive our lock and socket: one in the
    // user's own cache folder instead.
    std::string cache = AbsoluteFromEnvironment("XDG_CACHE_HOME");
    if (cache.empty()) {
        const std::string home = AbsoluteFromEnvironment("HOME");
        if (!home.empty()) {
            cache = home + "/.cache";
            mkdir(cache.c_str(), 0700);
        }
    }
    if (cache.empty()) {
        passedOver.push_back("no cache folder is known (no $HOME)");
    } else {
        const std::string fallback = cache + "/corvello";
        mkdir(fallback.c_str(), 0700);
        if (usable(fallback))
            return {fallback, "the instance lock is in " + fallback + since()};
    }
    return {{}, "running without the single-instance lock" + since()};
}

std::string InstanceKey(const std::string& dataFolder)
{
    const char* env = std::getenv("CORVELLO_INSTANCE_KEY");
    std::string source;
    if (env != nullptr && env[0] != '\0') {
        source = std::string("key:") + env;
    } else {
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(dataFolder, ec);
        std::string folder = ec ? dataFolder : canonical.string();
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        source = "data:" + folder;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(HashText(source)));
    return std::string("corvello-") + hex;
}

SingleInstance::~SingleInstance()
{
    Release();
}

SingleInstance::Result SingleInstance::Acquire(const std::string& folder, const std::string& key)
{
    error_ = 0;
    if (folder.empty()) {
        error_ = ENOENT;
        return Result::Error;
    }
    const std::string lockPath = folder + "/" + key + ".lock";
    const std::string socketPath = folder + "/" + key + ".sock";
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = errno;
        return Result::Error;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        // Another instance runs: two tries to reach it, the second a little later, in case it
        // is still starting.
        // One that took the request and did not answer is not asked again.
        for (uint32_t wait : {0u, 250u}) {
            Sleep(wait);
            const Asked asked = AskToRaise(socketPath);
            if (asked == Asked::Raised)
                return Result::Raised;
            if (asked == Asked::Unanswered)
                break;
        }
        return Result::NotFound;
    }
    lockFd_ = fd;

    sockaddr_un address;
    if (!FillAddress(socketPath, address))
        return Result::First;  // no answering, but the lock still keeps this instance first
    unlink(socketPath.c_str());  // left by an instance that did not end cleanly
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 4) != 0 || pipe2(wakePipe_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0)
            close(listenFd_);
        listenFd_ = -1;
        return Result::First;
    }
    socketPath_ = socketPath;
    try {
        server_ = std::thread([this] { RunNotingOutOfMemory("in the single-instance listener", [this] { Serve(); }); });
    } catch (const std::system_error& e) {
        error_ = e.code().value();
        Release();
        return Result::NoThread;
    }
    return Result::First;
}

void SingleInstance::Serve()
{
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (ReadLine(client, 1000, wakePipe_[0]) == kRequest) {
            MainQueue().Post(WM_HOST_RAISE);
            send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        }
        close(client);
    }
}

void SingleInstance::Release()
{
    if (server_.joinable()) {
        char c = 'q';
        if (write(wakePipe_[1], &c, 1) < 0) {
            // The thread then ends with the process.
        }
        server_.join();
    }
    for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!socketPath_.empty())
        unlink(socketPath_.c_str());
    socketPath_.clear();
    if (lockFd_ >= 0)
        close(lockFd_);
    lockFd_ = -1;
}

}  // namespace host
