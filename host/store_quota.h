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

// What a file of that size counts: whole 4 KiB blocks, at least one, as it takes on disk.
int64_t StoreCharge(int64_t bytes);

// A file name of the data folder itself (no folder part) that a record store has.
bool IsStoreFileName(const std::string& relative);

// One change of the data folder's stores (a save or a deletion): holds the count, and the lock
// on the folder that every instance of the program takes, for its duration, so that no two saves
// both take the last room, whichever programs make them.
class StoreQuotaChange {
public:
    explicit StoreQuotaChange(const std::string& folder);
    ~StoreQuotaChange();
    StoreQuotaChange(const StoreQuotaChange&) = delete;
    StoreQuotaChange& operator=(const StoreQuotaChange&) = delete;

    // 0, or why the folder's lock was not had (EWOULDBLOCK: another program held it for longer
    // than any save takes); a save then fails with it.
    int LockError() const { return lockError_; }
    // The lock stays after this change, until ReleaseStoreFolder: a batch's saves are counted
    // before they reach their files, at its commit.
    void KeepFolderLocked();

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
    int lockError_ = 0;
};

// Lets go of what KeepFolderLocked kept.
void ReleaseStoreFolder();

}  // namespace host
