// Files of the package and data folders, as the engine names them.
//
// The engine builds names as "<package folder>\<name>" with backslashes, or passes a name relative
// to the package. Here such a name becomes a relative path of plain, lower-case components (the
// package builder writes lower-case names). Any name that would leave the folders (absolute
// elsewhere, "..", ".", an empty component, a NUL) is refused and behaves like a missing file.
//
// Reads look in the data folder first, then in the package folder; every write goes to the data
// folder (by default the package folder itself).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// Set at start-up, before any file is opened. An empty data folder means the package folder.
void SetPackageDir(std::string dir);
void SetDataDir(std::string dir);
std::string PackageDir();
std::string DataDir();

// The relative name ("data/level1.bin") of an engine name, or nothing when it is refused.
std::optional<std::string> RelativeName(std::string_view engineName);

enum class OpenMode {
    Read,       // existing file, reading
    ReadWrite,  // existing file, reading and writing in place
    Create,     // new or truncated file, reading and writing
    Write,      // new or truncated file, writing
    Append,     // writes go to the end
};

// Where a seek counts from; the same three everywhere in the engine (CEngineFile::Seek too).
enum class SeekOrigin {
    Start,
    End,
    Current,
};

class File {
public:
    explicit File(std::FILE* file, std::string path = {}, bool inDataFolder = false)
        : file_(file), path_(std::move(path)), inDataFolder_(inDataFolder)
    {
    }
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Byte counts: what was transferred (0 at the end of the file or on failure).
    int Read(void* buffer, int n);
    int Write(const void* buffer, int n);
    bool Seek(int64_t offset, SeekOrigin origin);
    int64_t Tell();
    int64_t Size();
    bool Flush();
    // A larger read-ahead than the system's default block, for streams read in big pieces; only
    // before the first read, write or seek. The buffer starts on a page boundary: the kernel's
    // copy into one a few bytes past it runs several times slower on some processors.
    bool SetBufferSize(size_t bytes);

    // Where the file is on the system, and whether that is the data folder where it is not the
    // package folder (a file the run wrote, read instead of the package's own).
    const std::string& Path() const { return path_; }
    bool InDataFolder() const { return inDataFolder_; }

private:
    struct FreeBuffer {
        void operator()(char* buffer) const { std::free(buffer); }
    };
    std::FILE* file_ = nullptr;
    std::string path_;
    bool inDataFolder_ = false;
    std::unique_ptr<char, FreeBuffer> buffer_;  // outlives the stream: freed after the close
};

// Null when the name is refused, missing (read, read-write, append) or cannot be opened.
std::unique_ptr<File> OpenFile(std::string_view engineName, OpenMode mode);

// Why the last OpenFile of this thread gave null: the system's error number of the open that
// failed (ENOENT for a missing file), or 0 when the name was refused or the file is no regular
// file.
int LastOpenError();
// EMFILE or ENFILE: the open failed for want of a file descriptor, not for the file.
bool IsOutOfDescriptors(int error);
// "no file descriptors are left (Too many open files)" for those, else the system's text.
std::string OpenErrorText(int error);

// A regular file of that name in the data or the package folder.
bool FileExists(std::string_view engineName);

// Removes the file from the data folder; false when there was none or it could not be removed.
bool RemoveFile(std::string_view engineName);

// Writes the whole file into the data folder through a temporary file that is synced and renamed
// over the old one, so the old contents stay whole when anything fails. Record stores ("*.rs" of
// the folder itself) take at most kStoreQuotaBytes together, whichever instances of the program
// save them (host/store_quota.h): a save past it fails as on a full disk, with "Disk quota
// exceeded".
bool ReplaceFile(std::string_view engineName, std::span<const uint8_t> bytes);

// The same for a path of the system (a screenshot). A failure is told on stderr once for each
// file and reason ("could not save best.rs in /path: Permission denied").
bool ReplaceFileAtPath(const std::string& path, std::span<const uint8_t> bytes);
// The path ReplaceFile writes for this engine name; empty when the name is refused.
std::string SavePath(std::string_view engineName);

struct BatchAccess;

// While one is open, the ReplaceFile saves of its thread are written but neither synced nor put
// in place; Commit (or the end of the batch) syncs them with one sync of their disk and then
// renames each over its file, so that many small files cost the disk's write time and not a
// sync each. Until then the old files stay as they were. Each file once a batch.
class SaveBatch {
public:
    SaveBatch();
    ~SaveBatch();
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    // Puts the saves so far in place; false (and the one warning of ReplaceFile) when any could
    // not be, or the sync failed, which puts none in place.
    bool Commit();

private:
    friend struct BatchAccess;
    SaveBatch* outer_;
    std::vector<std::pair<std::string, std::string>> pending_;  // temporary, file
    bool holdsDataFolder_ = false;  // the data folder's lock, from its first save to the commit
};

// 0 when the folder can be listed, else why not (EACCES): the stores of a data folder are
// counted, and its lock taken, by listing and opening it; without that nothing is saved there.
int FolderListError(const std::string& dir);

// Bytes free to this user on the data folder's file system; -1 when unknown.
int64_t DataFolderFreeBytes();

// Run at start-up: a write beyond the file-size limit then fails with EFBIG and takes the
// failure path instead of killing the program with SIGXFSZ.
void IgnoreFileSizeSignal();

// The temporary files a replace of path may use, in the order it tries them: each is created
// new (never followed through a link, never reused), in the same folder, with a name that marks
// it as the runtime's (host/temporary_files.h).
constexpr int kTemporaryNamesPerProcess = 8;
std::vector<std::string> TemporaryNames(const std::string& path);
// Removes the runtime's temporary files in the data folder itself (not its sub-folders) that
// their writers left behind (see TemporaryIsStale in host/temporary_files.h); those of saves in
// flight stay, and so does every file not named as the runtime names its temporaries.
void RemoveStaleTemporaries();

}  // namespace host
