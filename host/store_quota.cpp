#include "host/store_quota.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "host/temporary_files.h"

namespace host {

namespace {

constexpr int64_t kBlock = 4096;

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
    Count().Refresh(folder.empty() ? "." : folder);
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
