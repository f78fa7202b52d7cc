#include "host/person_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "host/console.h"
#include "host/stop_signal.h"

namespace host {

namespace {

std::pair<std::string, std::string> NameAndFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {path, "."};
    return {path.substr(slash + 1), slash == 0 ? "/" : path.substr(0, slash)};
}

// What was told of each file; the lines dropped at its cap are told when the program ends.
class Told {
public:
    void Report()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [path, file] : files_) {
            const auto [name, folder] = NameAndFolder(path);
            if (file.dropped > 0)
                WriteConsoleLine("corvello: " + std::to_string(file.dropped) + " lines were not written to " + name +
                                 " in " + folder + ": it is at its 16 MiB");
            if (file.unlocked > 0)
                WriteConsoleLine("corvello: " + std::to_string(file.unlocked) + " lines were not written to " + name +
                                 " in " + folder + ": another program held its lock");
        }
    }

    void Failed(const std::string& path, const std::string& why)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::exchange(files_[path].failed, true))
            return;
        const auto [name, folder] = NameAndFolder(path);
        WriteConsoleLine("corvello: could not write " + name + " in " + folder + ": " + why +
                         "; what goes there is lost");
    }

    void Failed(const std::string& path, int error) { Failed(path, std::string(std::strerror(error))); }

    // A line given up because another program held the file's lock past the wait.
    void Unlocked(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        File& file = files_[path];
        file.held = true;
        if (file.unlocked++ == 0) {
            const auto [name, folder] = NameAndFolder(path);
            WriteConsoleLine("corvello: " + name + " in " + folder +
                             " is locked by another program: lines that cannot wait for it are dropped, and counted");
        }
    }

    // While another program keeps the lock, a line does not wait for it again: one wait, not one
    // a line.
    bool HeldElsewhere(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = files_.find(path);
        return found != files_.end() && found->second.held;
    }

    void Locked(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = files_.find(path);
        if (found != files_.end())
            found->second.held = false;
    }

    void Dropped(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        File& file = files_[path];
        if (file.dropped++ == 0) {
            const auto [name, folder] = NameAndFolder(path);
            WriteConsoleLine("corvello: " + name + " in " + folder +
                             " has reached its 16 MiB: later lines are dropped, and counted");
        }
    }

private:
    struct File {
        bool failed = false;
        bool held = false;      // the last line found the lock held elsewhere
        uint64_t dropped = 0;   // at the cap
        uint64_t unlocked = 0;  // for the lock
    };
    std::mutex mutex_;
    std::map<std::string, File> files_;
};

// Never destroyed: a line may come from any thread up to the end.
Told& TheTold()
{
    static Told* told = [] {
        auto* made = new Told;
        std::atexit([] { TheTold().Report(); });
        return made;
    }();
    return *told;
}

// Takes the file's lock, waiting at most kPersonFileLockWaitMs for another program that holds it,
// and not at all once a stop was asked for: the lock is anyone's who can read the file.
bool LockFor(int fd, bool wait)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPersonFileLockWaitMs);
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // Without locks on the folder's file system the line goes unlocked.
        if (errno != EWOULDBLOCK)
            return true;
        if (!wait || StopSignal() != 0 || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

PersonFile::PersonFile(std::string path) : path_(std::move(path))
{
    // Neither a link (it would write outside the folder) nor a FIFO or device (opening or writing
    // one can wait without end): a regular file only.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ELOOP && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            TheTold().Failed(path_, "it is a symbolic link, which is not followed");
        else if (error == ENXIO)
            TheTold().Failed(path_, "it is not a regular file");
        else
            TheTold().Failed(path_, error);
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        TheTold().Failed(path_, "it is not a regular file");
        ::close(fd_);
        fd_ = -1;
    }
}

PersonFile::~PersonFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PersonFile::Append(std::string_view line)
{
    if (fd_ < 0)
        return false;
    // Other runs sharing the folder append too: the size and the write under one lock.
    if (!LockFor(fd_, !TheTold().HeldElsewhere(path_))) {
        TheTold().Unlocked(path_);
        return false;
    }
    TheTold().Locked(path_);
    struct stat st {};
    bool ok = ::fstat(fd_, &st) == 0;
    int error = errno;
    const bool fits = ok && st.st_size + static_cast<int64_t>(line.size()) <= kPersonFileCapBytes;
    if (ok && fits) {
        ssize_t wrote = 0;
        do {
            wrote = ::write(fd_, line.data(), line.size());
        } while (wrote < 0 && errno == EINTR);
        error = wrote < 0 ? errno : ENOSPC;
        ok = wrote == static_cast<ssize_t>(line.size());
        // No half line: what cannot go whole goes not at all.
        if (!ok && wrote > 0 && ::ftruncate(fd_, st.st_size) != 0) {
        }
    }
    ::flock(fd_, LOCK_UN);
    if (!ok) {
        TheTold().Failed(path_, error);
        return false;
    }
    if (!fits) {
        TheTold().Dropped(path_);
        return false;
    }
    return true;
}

}  // namespace host
