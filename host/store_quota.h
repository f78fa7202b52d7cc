// The room that record stores may take in the data folder, and the running count of what they
// take. Used by the file code of host/ only (host/files.h tells the rest).
//
// The count is made by reading the folder once; from then on only the files that something (this
// program, another one, a person) added, changed, renamed or removed there since the last change
// are looked at again, as a watch on the folder names them. The file a save replaces is looked at
// on every save.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace host {

// Every record store of the data folder (a "*.rs" file of the folder itself) together.
constexpr int64_t kStoreQuotaBytes = int64_t{256} << 20;

// How long a save waits for the saves of other programs in the folder: longer than any save of
// the quota's size takes, short enough that a stopped program does not stop the others for good,
// and well within the bound of a frame (host/frame_watchdog.h), which a save may be part of.
constexpr uint32_t kLongestFolderLockWaitMs = 5000;

// What a file of that size counts: whole 4 KiB blocks, at least one, as it takes on disk.
int64_t StoreCharge(int64_t bytes);

// A file name of the data folder itself (no folder part) that a record store has.
bool IsStoreFileName(const std::string& relative);

// The lock on a data folder that every instance of the program takes around each save there,
// from its temporary file to the rename (a batch's saves to their commit), and around each look
// for the temporaries that writers left behind: an advisory lock on the folder itself, which the
// system lets go when its holder dies. A program that has it knows that no other one sharing it
// is between a temporary and its rename, whatever process ids the others see. Taken again by the
// same program (a batch open, another thread) it is had at once.
class DataFolderLock {
public:
    enum class Wait {
        kForOthers,  // for the other programs' saves, up to the longest a save takes or a stop signal
        kNone,       // only if no other program holds it
    };
    DataFolderLock(const std::string& folder, Wait wait);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // 0, or why the lock was not had, which a save then fails with: EWOULDBLOCK (another program
    // held it for longer than any save takes, or Wait::kNone), ECANCELED (a stop signal came
    // while waiting), or why the folder could not be opened (EACCES for one that cannot be read).
    int Error() const { return error_; }
    // Had from the system, not only without error: on a file system without locks a save goes
    // on unlocked, as a lone program's.
    bool Exclusive() const { return exclusive_; }
    // The lock stays after this object, until ReleaseDataFolder: a batch's saves are put in
    // place at its commit.
    void Keep();

private:
    int error_ = 0;
    bool exclusive_ = false;
};

// Lets go of what DataFolderLock::Keep kept.
void ReleaseDataFolder();

// One change of the data folder's stores (a save or a deletion): holds the count, and the
// folder's lock for its duration, so that no two saves both take the last room, whichever
// programs make them.
class StoreQuotaChange {
public:
    explicit StoreQuotaChange(const std::string& folder);
    StoreQuotaChange(const StoreQuotaChange&) = delete;
    StoreQuotaChange& operator=(const StoreQuotaChange&) = delete;

    // 0, or why the change cannot be made: the folder's lock was not had (DataFolderLock::Error),
    // or the folder's stores cannot be counted (it cannot be listed). A save then fails with it.
    int Error() const;
    DataFolderLock& FolderLock() { return folder_; }

    // Whether the store file name, holding bytes, keeps the stores within the quota; what the
    // file holds now counts once, replaced.
    bool Fits(const std::string& name, uint64_t bytes);
    // The file now holds bytes / is gone.
    void Stored(const std::string& name, uint64_t bytes);
    void Removed(const std::string& name);
    // Removes the temporaries of name in the folder that their writers left behind.
    void SweepTemporariesOf(const std::string& name);

private:
    std::unique_lock<std::mutex> lock_;
    DataFolderLock folder_;
};

}  // namespace host
