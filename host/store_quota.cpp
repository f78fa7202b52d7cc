#include "host/store_quota.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "host/stop_signal.h"
#include "host/temporary_files.h"

namespace host {

namespace {

constexpr int64_t kBlock = 4096;

std::string InFolder(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

// The data folder by the name that the count and the lock keep: an empty one is the current folder.
std::string FolderName(const std::string& folder)
{
    return folder.empty() ? "." : folder;
}

// The count of one folder's stores. A watch on the folder names every file that anything adds,
// changes, renames or removes there; only those are looked at again before the next change.
struct StoreCount {
    std::mutex mutex;
    std::string folder;
    bool known = false;
    int watch = -1;  // without one (no inotify, or its limits reached) the folder is read every time
    pid_t watcher = 0;  // a child made by fork shares the watch's events: it starts its own
    std::map<std::string, int64_t> charges;  // store file name: its charge
    int64_t total = 0;
    std::set<std::string> temporaries;
    int readError = 0;  // why the folder could not be listed, when !known

    void Set(const std::string& name, int64_t charge)
    {
        auto [at, added] = charges.emplace(name, charge);
        if (!added) {
            total -= at->second;
            at->second = charge;
        }
        total += charge;
    }

    void Erase(const std::string& name)
    {
        const auto at = charges.find(name);
        if (at == charges.end())
            return;
        total -= at->second;
        charges.erase(at);
    }

    // What the file of that name is now.
    void Look(const std::string& name)
    {
        const bool store = IsStoreFileName(name);
        if (!store && !IsTemporaryName(name))
            return;
        struct stat st {};
        const bool regular = ::lstat(InFolder(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (store && regular)
            Set(name, StoreCharge(st.st_size));
        else if (store)
            Erase(name);
        else if (regular)
            temporaries.insert(name);
        else
            temporaries.erase(name);
    }

    void Watch()
    {
        if (watch >= 0)
            ::close(watch);
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watcher = ::getpid();
        const uint32_t events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
        if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), events) < 0) {
            ::close(watch);
            watch = -1;
        }
    }

    // The whole folder; the watch starts first, so that nothing changed meanwhile is missed.
    void Read(const std::string& dir)
    {
        folder = dir;
        Watch();
        charges.clear();
        temporaries.clear();
        total = 0;
        DIR* listing = ::opendir(dir.c_str());
        readError = listing == nullptr ? errno : 0;
        while (listing != nullptr) {
            errno = 0;
            const struct dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                readError = errno;
                break;
            }
            Look(entry->d_name);
        }
        if (listing != nullptr)
            ::closedir(listing);
        known = readError == 0;
    }

    void Refresh(const std::string& dir)
    {
        if (!known || folder != dir || watch < 0 || watcher != ::getpid()) {
            Read(dir);
            return;
        }
        std::set<std::string> changed;
        alignas(struct inotify_event) char events[16384];
        while (true) {
            const ssize_t got = ::read(watch, events, sizeof events);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                // Events lost, or the folder itself gone or moved: only a new reading tells.
                if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    Read(dir);
                    return;
                }
                if (event->len > 0)
                    changed.insert(event->name);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        for (const std::string& name : changed)
            Look(name);
    }
};

StoreCount& Count()
{
    static StoreCount count;
    return count;
}

// The data folder's lock of this program: the system's lock, had while holds > 0.
struct FolderLockState {
    std::mutex mutex;
    int fd = -1;
    std::string folder;
    pid_t owner = 0;  // a child made by fork shares the parent's lock: it opens its own
    bool locked = false;
    int holds = 0;

    // The lock, or one more hold of it; 0, or the error that makes the save fail.
    int Hold(const std::string& dir, DataFolderLock::Wait wait)
    {
        if (owner != ::getpid()) {
            // The parent's descriptor: closing it here leaves the parent's lock alone.
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            holds = 0;
            locked = false;
            owner = ::getpid();
        }
        // A batch open in one folder holds the lock while the data folder changes: that is the one.
        if (holds > 0) {
            ++holds;
            return 0;
        }
        if (fd < 0 || folder != dir) {
            if (fd >= 0)
                ::close(fd);
            folder = dir;
            fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return errno;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongestFolderLockWaitMs);
        auto pause = std::chrono::microseconds(200);
        bool lockable = true;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            // Without locks on the folder's file system the save goes on unlocked.
            if (errno != EWOULDBLOCK) {
                lockable = false;
                break;
            }
            if (wait == DataFolderLock::Wait::kNone || std::chrono::steady_clock::now() >= until)
                return EWOULDBLOCK;
            // A stopped program ends now, not when the wait does: the save fails as refused.
            if (StopSignal() != 0)
                return ECANCELED;
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        }
        locked = lockable;
        holds = 1;
        return 0;
    }

    void Release()
    {
        if (holds > 0 && --holds == 0 && locked) {
            ::flock(fd, LOCK_UN);
            locked = false;
        }
    }
};

FolderLockState& FolderLocks()
{
    static FolderLockState state;
    return state;
}

}  // namespace

int64_t StoreCharge(int64_t bytes)
{
    return std::max<int64_t>(1, (bytes + kBlock - 1) / kBlock) * kBlock;
}

bool IsStoreFileName(const std::string& relative)
{
    const std::string suffix = ".rs";
    return relative.size() > suffix.size() && relative.find('/') == std::string::npos &&
           relative.compare(relative.size() - suffix.size(), suffix.size(), suffix) == 0;
}

DataFolderLock::DataFolderLock(const std::string& folder, Wait wait)
{
    FolderLockState& state = FolderLocks();
    std::lock_guard<std::mutex> lock(state.mutex);
    error_ = state.Hold(FolderName(folder), wait);
    exclusive_ = error_ == 0 && state.locked;
}

DataFolderLock::~DataFolderLock()
{
    if (error_ == 0)
        ReleaseDataFolder();
}

void DataFolderLock::Keep()
{
    FolderLockState& state = FolderLocks();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (error_ == 0)
        ++state.holds;
}

void ReleaseDataFolder()
{
    FolderLockState& state = FolderLocks();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.Release();
}

StoreQuotaChange::StoreQuotaChange(const std::string& folder)
    : lock_(Count().mutex), folder_(folder, DataFolderLock::Wait::kForOthers)
{
    if (folder_.Error() == 0)
        Count().Refresh(FolderName(folder));
}

int StoreQuotaChange::Error() const
{
    if (folder_.Error() != 0)
        return folder_.Error();
    // A folder whose stores cannot be counted has no room known: nothing is saved there.
    return Count().known ? 0 : (Count().readError != 0 ? Count().readError : EIO);
}

bool StoreQuotaChange::Fits(const std::string& name, uint64_t bytes)
{
    StoreCount& count = Count();
    // The file being replaced as it is now, whatever the count says.
    count.Look(name);
    const auto it = count.charges.find(name);
    const int64_t replaced = it == count.charges.end() ? 0 : it->second;
    if (bytes > static_cast<uint64_t>(kStoreQuotaBytes))
        return false;
    const int64_t charge = StoreCharge(static_cast<int64_t>(bytes));
    // A save that takes no more room than the file had always goes through, also in a folder
    // that other programs filled beyond the quota.
    return charge <= replaced || count.total - replaced + charge <= kStoreQuotaBytes;
}

void StoreQuotaChange::Stored(const std::string& name, uint64_t bytes)
{
    Count().Set(name, StoreCharge(static_cast<int64_t>(bytes)));
}

void StoreQuotaChange::Removed(const std::string& name)
{
    Count().Erase(name);
}

void StoreQuotaChange::SweepTemporariesOf(const std::string& name)
{
    StoreCount& count = Count();
    std::optional<struct timespec> now;
    std::erase_if(count.temporaries, [&](const std::string& temporary) {
        if (!IsTemporaryOf(temporary, name))
            return false;
        const std::string path = InFolder(count.folder, temporary);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return true;
        if (!now)
            now = FolderNow(count.folder);
        if (!S_ISREG(st.st_mode) || !TemporaryIsStale(temporary, path, st, *now, folder_.Exclusive()))
            return false;
        ::unlink(path.c_str());
        return true;
    });
}

}  // namespace host
