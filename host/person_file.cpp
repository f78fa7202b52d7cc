#include "host/person_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "host/console.h"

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
        for (const auto& [path, file] : files_)
            if (file.dropped > 0) {
                const auto [name, folder] = NameAndFolder(path);
                WriteConsoleLine("corvello: " + std::to_string(file.dropped) + " lines were not written to " + name +
                                 " in " + folder + ": it is at its 16 MiB");
            }
    }

    void Failed(const std::string& path, int error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::exchange(files_[path].failed, true))
            return;
        const auto [name, folder] = NameAndFolder(path);
        WriteConsoleLine("corvello: could not write " + name + " in " + folder + ": " + std::strerror(error) +
                         "; what goes there is lost");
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
        uint64_t dropped = 0;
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

}  // namespace

PersonFile::PersonFile(std::string path) : path_(std::move(path))
{
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        TheTold().Failed(path_, errno);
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
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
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
