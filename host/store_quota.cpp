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
#include <set>
#include <thread>

#include "host/temporary_files.h"

namespace host {

namespace {

constexpr int64_t kBlock = 4096;
// How long a save waits for the saves of other programs in the folder: longer than any save of
// the quota's size takes, short enough that a stopped program does not stop the others for good.
constexpr auto kLongestLockWait = std::chrono::seconds(10);

std::string InFolder(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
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
    // The lock on the folder that every program saving stores there takes around its check,
    // write and rename, so that a save counts what the others are writing (an advisory lock on
    // the folder itself, which the system lets go when its holder dies). Held while holds > 0.
    int lockFd = -1;
    std::string lockFolder;
    pid_t locker = 0;  // a child made by fork shares the parent's lock: it opens its own
    bool locked = false;
    int holds = 0;

    int Hold(const std::string& dir);
    void Release();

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
        known = listing != nullptr;
        if (listing == nullptr)
            return;
        while (const struct dirent* entry = ::readdir(listing))
            Look(entry->d_name);
        ::closedir(listing);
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

// Takes the folder's lock, or one more hold of it; 0, or the error that makes the save fail.
// Without locks on the folder's file system the save goes on unlocked, as a lone program's.
int StoreCount::Hold(const std::string& dir)
{
    if (locker != ::getpid()) {
        // The parent's descriptor: closing it here leaves the parent's lock alone.
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
        holds = 0;
        locked = false;
        locker = ::getpid();
    }
    // A batch open in one folder holds the lock while the data folder changes: that is the one.
    if (holds > 0) {
        ++holds;
        return 0;
    }
    if (lockFd < 0 || lockFolder != dir) {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFolder = dir;
        lockFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    locked = false;
    if (lockFd >= 0) {
        const auto until = std::chrono::steady_clock::now() + kLongestLockWait;
        auto pause = std::chrono::microseconds(200);
        while (!locked) {
            if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0)
                locked = true;
            else if (errno == EINTR)
                continue;
            else if (errno != EWOULDBLOCK)
                break;
            else if (std::chrono::steady_clock::now() >= until)
                return EWOULDBLOCK;
            else {
                std::this_thread::sleep_for(pause);
                pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
            }
        }
    }
    holds = 1;
    return 0;
}

void StoreCount::Release()
{
    if (holds > 0 && --holds == 0 && locked) {
        ::flock(lockFd, LOCK_UN);
        locked = false;
    }
}

StoreCount& Count()
{
    static StoreCount count;
    return count;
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

StoreQuotaChange::StoreQuotaChange(const std::string& folder) : lock_(Count().mutex)
{
    const std::string dir = folder.empty() ? "." : folder;
    lockError_ = Count().Hold(dir);
    Count().Refresh(dir);
}

StoreQuotaChange::~StoreQuotaChange()
{
    if (lockError_ == 0)
        Count().Release();
}

void StoreQuotaChange::KeepFolderLocked()
{
    if (lockError_ == 0)
        ++Count().holds;
}

void ReleaseStoreFolder()
{
    StoreCount& count = Count();
    std::lock_guard<std::mutex> lock(count.mutex);
    count.Release();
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
    std::erase_if(count.temporaries, [&](const std::string& temporary) {
        if (!IsTemporaryOf(temporary, name))
            return false;
        const std::string path = InFolder(count.folder, temporary);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return true;
        if (!S_ISREG(st.st_mode) || !TemporaryIsStale(temporary, st))
            return false;
        ::unlink(path.c_str());
        return true;
    });
}

}  // namespace host
