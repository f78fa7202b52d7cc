#include "host/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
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

const struct timespec programStart = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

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

bool OlderThanProgram(const struct stat& st)
{
    return st.st_mtim.tv_sec < programStart.tv_sec ||
           (st.st_mtim.tv_sec == programStart.tv_sec && st.st_mtim.tv_nsec < programStart.tv_nsec);
}

}  // namespace

std::string TemporaryName(std::string_view target, long pid, int n)
{
    return "." + std::string(target) + std::string(kMark) + std::to_string(pid) + "-" + std::to_string(n) +
           std::string(kSuffix);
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

bool TemporaryIsStale(std::string_view fileName, const struct stat& st, bool folderLocked)
{
    const std::optional<TemporaryParts> parts = SplitTemporary(fileName);
    if (!parts)
        return false;
    const int64_t writer = parts->writer;
    // This program's id on a file newer than the program: a save of this program in flight.
    if (writer == ::getpid() && !OlderThanProgram(st))
        return false;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double age = Seconds(now) - Seconds(st.st_mtim);
    if (age > kLongestSaveSeconds)
        return true;
    if (!folderLocked && age < kUnlockedSaveSeconds)
        return false;
    // Older than the program: a leftover of an earlier process that had the id.
    if (writer == ::getpid())
        return true;
    if (writer <= 0 || writer > INT_MAX)
        return true;  // names no process
    const auto pid = static_cast<pid_t>(writer);
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A live process with that id that started after the file was last written is not its
    // writer: the id went to a new process. Unknown start: taken as the writer.
    const std::optional<double> running = ProcessAge(pid);
    return running && *running + kClockSlackSeconds < age;
}

}  // namespace host
