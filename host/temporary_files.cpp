#include "host/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace host {

namespace {

// A save writes its temporary and renames it within one call: one untouched for a day is
// nobody's, whatever process now has its id (another PID namespace sharing the folder, a
// writer stopped and never resumed).
constexpr double kLongestSaveSeconds = 24 * 3600;
// Without the folder's lock a writer that this program cannot see (another process-id
// namespace) may be saving: a temporary whose writer looks gone is left behind only once it is
// this old.
constexpr double kUnlockedSaveSeconds = 3600;
// A process's start is known on the boot clock in ticks, a file's time on the wall clock: a
// process counts as started after a file only when it is by more than this.
constexpr double kClockSlackSeconds = 5;

double Seconds(const struct timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr std::string_view kMark = ".Corvello-";
constexpr std::string_view kSuffix = ".tmp";

// The parts of ".<target>.Corvello-<pid>-<n>.tmp": the target, and the writer's process id
// (INT64_MAX for more digits than any id has).
struct TemporaryParts {
    std::string_view target;
    int64_t writer = 0;
};

std::optional<TemporaryParts> SplitTemporary(std::string_view name)
{
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    size_t i = name.size() - kSuffix.size();
    auto digits = [&name, &i]() {
        const size_t endAt = i;
        while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
            --i;
        return i < endAt;
    };
    if (!digits() || i == 0 || name[--i] != '-')
        return std::nullopt;
    const size_t pidEnd = i;
    if (!digits())
        return std::nullopt;
    const size_t pidStart = i;
    // A target of one character at least, after the leading dot.
    if (i < kMark.size() + 2 || name.substr(i - kMark.size(), kMark.size()) != kMark || name[0] != '.')
        return std::nullopt;
    TemporaryParts parts;
    parts.target = name.substr(1, i - kMark.size() - 1);
    const std::string_view pid = name.substr(pidStart, pidEnd - pidStart);
    if (pid.size() > 10) {
        parts.writer = INT64_MAX;
        return parts;
    }
    for (char c : pid)
        parts.writer = parts.writer * 10 + (c - '0');
    return parts;
}

// Seconds since the process started, from its start in ticks after boot (/proc/PID/stat, the
// 22nd field); nothing when it cannot be read.
std::optional<double> ProcessAge(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    const std::string_view line(text, static_cast<size_t>(got));
    // The command name, field 2, is in parentheses and may hold anything, spaces included.
    size_t at = line.rfind(')');
    if (at == std::string_view::npos)
        return std::nullopt;
    for (int field = 2; field < 22; ++field) {
        at = line.find(' ', at + 1);
        if (at == std::string_view::npos)
            return std::nullopt;
    }
    uint64_t ticks = 0;
    size_t k = at + 1;
    if (k >= line.size() || line[k] < '0' || line[k] > '9')
        return std::nullopt;
    for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k)
        ticks = ticks * 10 + static_cast<uint64_t>(line[k] - '0');
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    struct timespec boot {};
    if (perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    return Seconds(boot) - static_cast<double>(ticks) / static_cast<double>(perSecond);
}

// Whether a writer holds the temporary's own lock: a save holds it from the file's making to its
// rename, so this tells a save in flight whatever the clocks and the process ids say (a writer
// in another process-id namespace, a clock stepped since the file was written).
bool HeldByItsWriter(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

std::string TemporaryName(std::string_view target, long pid, int n)
{
    std::string name = ".";
    name.append(target).append(kMark).append(std::to_string(pid)).append("-").append(std::to_string(n));
    name.append(kSuffix);
    return name;
}

bool IsTemporaryName(std::string_view fileName)
{
    return SplitTemporary(fileName).has_value();
}

bool IsTemporaryOf(std::string_view fileName, std::string_view target)
{
    const std::optional<TemporaryParts> parts = SplitTemporary(fileName);
    return parts && parts->target == target;
}

struct timespec FolderNow(const std::string& folder)
{
    // An unnamed file made in the folder carries the folder's own clock (a file server's), the
    // clock its other files' times were written by; where none can be made, the local one.
    struct timespec now {};
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        now = st.st_mtim;
    else
        ::clock_gettime(CLOCK_REALTIME, &now);
    if (fd >= 0)
        ::close(fd);
    return now;
}

bool TemporaryIsStale(std::string_view fileName, const std::string& path, const struct stat& st,
                      const struct timespec& folderNow, bool folderLocked)
{
    const std::optional<TemporaryParts> parts = SplitTemporary(fileName);
    if (!parts || HeldByItsWriter(path))
        return false;
    const int64_t writer = parts->writer;
    // The file's age on the clock that wrote its time; process ages are on the boot clock.
    const double age = Seconds(folderNow) - Seconds(st.st_mtim);
    const bool named = writer > 0 && writer <= INT_MAX;
    const auto pid = static_cast<pid_t>(named ? writer : 0);
    const bool alive = named && (::kill(pid, 0) == 0 || errno != ESRCH);
    if (!folderLocked) {
        // A save may be in flight: only a writer that is gone leaves its file behind, and only
        // once the file is older than any save, since a writer this program cannot see (another
        // process-id namespace) looks gone.
        return !alive && age >= kUnlockedSaveSeconds;
    }
    // With the lock no save is in flight; what is left is a leftover unless its writer may
    // still come back to it (stopped, or slow past the lock's wait).
    if (!alive || age > kLongestSaveSeconds)
        return true;
    // The process that has the id started after the file was last written: the id went to a
    // new process (this program too, after an earlier one of its id). Unknown start: taken as
    // the writer.
    const std::optional<double> running = ProcessAge(pid);
    return running && *running + kClockSlackSeconds < age;
}

}  // namespace host
