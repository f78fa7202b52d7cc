#include "host/files.h"

#include "host/console.h"
#include "host/store_quota.h"
#include "host/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <map>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace host {

namespace {

std::mutex folderMutex;
std::string packageDir;
std::string dataDir;

std::string Trimmed(std::string dir)
{
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The rest of name after "dir" and a separator, compared without case because the engine
// lower-cases whole paths before it opens them.
std::optional<std::string_view> AfterFolder(std::string_view name, std::string_view dir)
{
    if (dir.empty() || name.size() <= dir.size() || !IsSeparator(name[dir.size()]))
        return std::nullopt;
    for (size_t i = 0; i < dir.size(); ++i) {
        const char a = dir[i], b = name[i];
        if (LowerAscii(a) != LowerAscii(b) && !(IsSeparator(a) && IsSeparator(b)))
            return std::nullopt;
    }
    // "<folder>/\\name" arises when the folder was given with a trailing separator.
    size_t start = dir.size() + 1;
    while (start < name.size() && IsSeparator(name[start]))
        ++start;
    return name.substr(start);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a regular file. A link is not followed unless the caller allows it: names of the data
// folder come from packages and scripts, and a link planted there must not lead out of it.
thread_local int lastOpenError = 0;

std::FILE* OpenRegular(const std::string& path, int flags, const char* mode, bool followLinks = false)
{
    // Non-blocking until it is known to be a regular file: opening a FIFO would wait.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0) {
        lastOpenError = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        lastOpenError = errno;
        ::close(fd);
    }
    return f;
}

std::string Join(const std::string& dir, const std::string& relative)
{
    if (dir.empty())
        return relative;
    return dir + "/" + relative;
}

// Makes the sub-folders of a relative name inside the data folder.
bool MakeParents(const std::string& dir, const std::string& relative)
{
    size_t pos = 0;
    while ((pos = relative.find('/', pos)) != std::string::npos) {
        const std::string sub = Join(dir, relative.substr(0, pos));
        if (::mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        ++pos;
    }
    return true;
}

bool CopyWhole(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) {
        lastOpenError = errno;
        return false;
    }
    std::FILE* out = OpenRegular(to, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    bool ok = out != nullptr;
    char block[8192];
    while (ok) {
        const size_t got = std::fread(block, 1, sizeof block, in);
        if (got == 0)
            break;
        ok = std::fwrite(block, 1, got, out) == got;
    }
    std::fclose(in);
    if (out && std::fclose(out) != 0)
        ok = false;
    return ok;
}

struct Folders {
    std::string package;
    std::string data;
};

Folders CurrentFolders()
{
    std::lock_guard<std::mutex> lock(folderMutex);
    return {packageDir, dataDir.empty() ? packageDir : dataDir};
}

}  // namespace

void SetPackageDir(std::string dir)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    packageDir = Trimmed(std::move(dir));
}

void SetDataDir(std::string dir)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    dataDir = Trimmed(std::move(dir));
}

std::string PackageDir()
{
    return CurrentFolders().package;
}

std::string DataDir()
{
    return CurrentFolders().data;
}

std::optional<std::string> RelativeName(std::string_view engineName)
{
    const Folders folders = CurrentFolders();
    std::string_view rest = engineName;
    if (auto r = AfterFolder(engineName, folders.package))
        rest = *r;
    else if (auto d = AfterFolder(engineName, folders.data))
        rest = *d;
    else if (!engineName.empty() && IsSeparator(engineName.front()))
        return std::nullopt;  // absolute, and outside both folders

    std::string relative;
    relative.reserve(rest.size());
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!relative.empty())
            relative += '/';
        for (char c : part)
            relative += LowerAscii(c);
        if (end == rest.size())
            break;
        start = end + 1;
    }
    return relative;
}

File::~File()
{
    if (file_)
        std::fclose(file_);
}

bool File::SetBufferSize(size_t bytes)
{
    constexpr size_t kPage = 4096;
    if (bytes == 0 || bytes > SIZE_MAX - kPage)
        return false;
    std::unique_ptr<char, FreeBuffer> buffer(
        static_cast<char*>(std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage)));
    if (!buffer || std::setvbuf(file_, buffer.get(), _IOFBF, bytes) != 0)
        return false;
    buffer_ = std::move(buffer);
    return true;
}

int File::Read(void* buffer, int n)
{
    if (n <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), file_));
}

int File::Write(const void* buffer, int n)
{
    if (n <= 0)
        return 0;
    return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(n), file_));
}

bool File::Seek(int64_t offset, SeekOrigin origin)
{
    int whence = SEEK_SET;
    switch (origin) {
    case SeekOrigin::Start: whence = SEEK_SET; break;
    case SeekOrigin::End: whence = SEEK_END; break;
    case SeekOrigin::Current: whence = SEEK_CUR; break;
    default: return false;
    }
    return ::fseeko(file_, static_cast<off_t>(offset), whence) == 0;
}

int64_t File::Tell()
{
    return ::ftello(file_);
}

int64_t File::Size()
{
    const off_t here = ::ftello(file_);
    if (here < 0 || ::fseeko(file_, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ::ftello(file_);
    ::fseeko(file_, here, SEEK_SET);
    return end;
}

bool File::Flush()
{
    return std::fflush(file_) == 0;
}

int LastOpenError()
{
    return lastOpenError;
}

bool IsOutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

std::string OpenErrorText(int error)
{
    if (IsOutOfDescriptors(error))
        return std::string("no file descriptors are left (") + std::strerror(error) + ")";
    return std::strerror(error);
}

std::unique_ptr<File> OpenFile(std::string_view engineName, OpenMode mode)
{
    lastOpenError = 0;
    const auto relative = RelativeName(engineName);
    if (!relative)
        return nullptr;
    const Folders folders = CurrentFolders();
    const std::string inData = Join(folders.data, *relative);
    const std::string inPackage = Join(folders.package, *relative);

    std::FILE* f = nullptr;
    bool inPackageFolder = false;
    switch (mode) {
    case OpenMode::Read:
        f = OpenRegular(inData, O_RDONLY, "rb");
        if (!f && inData != inPackage) {
            f = OpenRegular(inPackage, O_RDONLY, "rb", true);
            inPackageFolder = true;
        }
        break;
    case OpenMode::ReadWrite:
    case OpenMode::Append:
        // Changing a file that only the package holds starts from a copy in the data folder.
        if (!IsRegularFile(inData)) {
            if (inData == inPackage || !IsRegularFile(inPackage) ||
                !MakeParents(folders.data, *relative) || !CopyWhole(inPackage, inData))
                return nullptr;
        }
        f = mode == OpenMode::Append ? OpenRegular(inData, O_WRONLY | O_APPEND, "ab")
                                     : OpenRegular(inData, O_RDWR, "r+b");
        break;
    case OpenMode::Create:
    case OpenMode::Write: {
        struct stat st {};
        if (::lstat(inData.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return nullptr;
        if (!MakeParents(folders.data, *relative))
            return nullptr;
        f = mode == OpenMode::Create ? OpenRegular(inData, O_RDWR | O_CREAT | O_TRUNC, "w+b")
                                     : OpenRegular(inData, O_WRONLY | O_CREAT | O_TRUNC, "wb");
        break;
    }
    }
    if (!f)
        return nullptr;
    return std::make_unique<File>(f, inPackageFolder ? inPackage : inData, !inPackageFolder && inData != inPackage);
}

bool FileExists(std::string_view engineName)
{
    const auto relative = RelativeName(engineName);
    if (!relative)
        return false;
    const Folders folders = CurrentFolders();
    return IsRegularFile(Join(folders.data, *relative)) ||
           IsRegularFile(Join(folders.package, *relative));
}

bool RemoveFile(std::string_view engineName)
{
    const auto relative = RelativeName(engineName);
    if (!relative)
        return false;
    const std::string dir = CurrentFolders().data;
    const std::string path = Join(dir, *relative);
    if (!IsStoreFileName(*relative))
        return IsRegularFile(path) && ::unlink(path.c_str()) == 0;
    StoreQuotaChange change(dir);
    if (!IsRegularFile(path) || ::unlink(path.c_str()) != 0)
        return false;
    change.Removed(*relative);
    return true;
}

std::vector<std::string> TemporaryNames(const std::string& path)
{
    // A few names per process: two writers of one file never share a temporary file, and a
    // name already taken (a leftover, or something planted) is skipped, never reused.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string target = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::vector<std::string> names;
    for (int i = 0; i < kTemporaryNamesPerProcess; ++i)
        names.push_back(folder + TemporaryName(target, ::getpid(), i));
    return names;
}

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The temporaries in folder that writers which no longer run left behind: those of the file
// named target, or of any file. folderLocked: the data folder's lock is had (TemporaryIsStale).
void RemoveStaleTemporariesIn(const std::string& folder, const std::optional<std::string>& target,
                              bool folderLocked)
{
    std::optional<struct timespec> now;
    // readdir, not std::filesystem: its iterator's increment ends the process when it cannot
    // have the memory for a name.
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    struct Close {
        DIR* listing;
        ~Close() { ::closedir(listing); }
    } close{listing};
    while (const struct dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (target ? !IsTemporaryOf(name, *target) : !IsTemporaryName(name))
            continue;
        const std::string full = Join(folder, name);
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!now)
            now = FolderNow(folder);
        if (TemporaryIsStale(name, full, st, *now, folderLocked))
            ::unlink(full.c_str());
    }
}

void RemoveStaleTemporariesOf(const std::string& path, bool folderLocked)
{
    RemoveStaleTemporariesIn(FolderOf(path), path.substr(path.rfind('/') + 1), folderLocked);
}

// One warning on stderr for each file and reason, however often the save is tried again.
void WarnSaveFailed(const std::string& path, int error)
{
    static std::mutex mutex;
    static std::set<std::pair<std::string, int>> told;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!told.emplace(path, error).second)
            return;
    }
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    WriteConsoleLine("corvello: could not save " + name + " in " + FolderOf(path) + ": " +
                     (error != 0 ? std::strerror(error) : "not a regular file"));
}

// The temporaries of this program's saves in flight, each open with its lock held from its
// making to its rename (or removal), so that no other program's sweep takes it for a leftover.
class HeldTemporaries {
public:
    void Hold(const std::string& name, int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_[name] = fd;
    }
    void Release(const std::string& name)
    {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = fds_.find(name);
            if (it == fds_.end())
                return;
            fd = it->second;
            fds_.erase(it);
        }
        ::close(fd);
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> fds_;
};

HeldTemporaries& Held()
{
    static HeldTemporaries* held = new HeldTemporaries;  // lives as long as the saves of any thread
    return *held;
}

// Writes bytes into a new temporary file beside path, synced when asked, and keeps it open with
// its lock held until PutInPlace or RemoveTemporary. Its name, or empty with errno saying why
// (nothing is left behind then).
std::string WriteTemporary(const std::string& path, std::span<const uint8_t> bytes, bool sync)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return {};
    }
    std::string temporary;
    int fd = -1;
    for (const std::string& name : TemporaryNames(path)) {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = name;
            break;
        }
        if (errno != EEXIST)
            return {};
    }
    if (fd < 0)
        return {};
    // A file system without locks still saves; the writer's id and the file's age speak for it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1 << 20);
        const ssize_t wrote = ::write(fd, bytes.data() + done, chunk);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            ok = false;
        else
            done += static_cast<size_t>(wrote);
    }
    if (ok && sync && ::fsync(fd) != 0)
        ok = false;
    if (!ok) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = error;
        return {};
    }
    Held().Hold(temporary, fd);
    return temporary;
}

// Removes a temporary of WriteTemporary that is not to be put in place, keeping errno.
void RemoveTemporary(const std::string& temporary)
{
    const int error = errno;
    ::unlink(temporary.c_str());
    Held().Release(temporary);
    errno = error;
}

// Renames the temporary over path; a temporary that cannot be put in place is removed.
bool PutInPlace(const std::string& temporary, const std::string& path)
{
    if (::rename(temporary.c_str(), path.c_str()) == 0) {
        Held().Release(temporary);
        return true;
    }
    RemoveTemporary(temporary);
    return false;
}

// The renames in the folder reach the disk with it.
void SyncFolder(const std::string& folder)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

bool WriteReplacing(const std::string& path, std::span<const uint8_t> bytes)
{
    const std::string temporary = WriteTemporary(path, bytes, true);
    if (temporary.empty() || !PutInPlace(temporary, path))
        return false;
    SyncFolder(FolderOf(path));
    return true;
}

thread_local SaveBatch* openBatch = nullptr;

}  // namespace

// A save of ReplaceFile: whole, or into the thread's open batch.
struct BatchAccess {
    static bool Write(const std::string& path, std::span<const uint8_t> bytes)
    {
        if (openBatch == nullptr)
            return WriteReplacing(path, bytes);
        std::string temporary = WriteTemporary(path, bytes, false);
        if (temporary.empty())
            return false;
        openBatch->pending_.emplace_back(std::move(temporary), path);
        return true;
    }

    // A file saved into the open batch: its temporary waits for the commit, and so do the other
    // programs' saves and sweeps.
    static void KeepDataFolder(DataFolderLock& lock)
    {
        if (openBatch == nullptr || openBatch->holdsDataFolder_)
            return;
        lock.Keep();
        openBatch->holdsDataFolder_ = true;
    }
};

SaveBatch::SaveBatch() : outer_(openBatch)
{
    openBatch = this;
}

SaveBatch::~SaveBatch()
{
    Commit();
    openBatch = outer_;
}

bool SaveBatch::Commit()
{
    if (pending_.empty())
        return true;
    std::vector<std::string> folders;
    for (const auto& [temporary, path] : pending_)
        if (std::find(folders.begin(), folders.end(), FolderOf(path)) == folders.end())
            folders.push_back(FolderOf(path));
    // One sync of each disk for all the files: the cost of writing them, not of a sync each.
    int syncError = 0;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0)
            syncError = errno;
        if (fd >= 0)
            ::close(fd);
    }
    bool ok = true;
    for (const auto& [temporary, path] : pending_) {
        int error = syncError;
        if (error == 0 && PutInPlace(temporary, path))
            continue;
        if (error == 0)
            error = errno;
        else
            RemoveTemporary(temporary);
        if (ok)
            WarnSaveFailed(path, error);
        ok = false;
    }
    for (const std::string& folder : folders)
        SyncFolder(folder);
    pending_.clear();
    if (holdsDataFolder_) {
        ReleaseDataFolder();
        holdsDataFolder_ = false;
    }
    return ok;
}

bool ReplaceFileAtPath(const std::string& path, std::span<const uint8_t> bytes)
{
    errno = 0;
    // Outside the data folder: no lock of other programs' saves here.
    if (WriteReplacing(path, bytes)) {
        RemoveStaleTemporariesOf(path, false);
        return true;
    }
    WarnSaveFailed(path, errno);
    return false;
}

std::string SavePath(std::string_view engineName)
{
    const auto relative = RelativeName(engineName);
    return relative ? Join(CurrentFolders().data, *relative) : std::string();
}

namespace {

// A store's save: within the stores' quota (EDQUOT past it), counted when it is written, under
// the folder's lock from the check to the rename (a batch's commit). The error, 0 when saved.
int ReplaceStore(const std::string& dir, const std::string& name, const std::string& path,
                 std::span<const uint8_t> bytes)
{
    StoreQuotaChange change(dir);
    if (change.Error() != 0)
        return change.Error();
    if (!change.Fits(name, bytes.size()))
        return EDQUOT;
    errno = 0;
    if (!BatchAccess::Write(path, bytes))
        return errno;
    BatchAccess::KeepDataFolder(change.FolderLock());
    change.Stored(name, bytes.size());
    change.SweepTemporariesOf(name);
    return 0;
}

// Any other file's save, also in a sub-folder: under the data folder's lock from its temporary
// to the rename, like a store's, so that a sweep that has the lock meets no save in flight.
int ReplaceOther(const std::string& dir, const std::string& path, std::span<const uint8_t> bytes)
{
    DataFolderLock lock(dir, DataFolderLock::Wait::kForOthers);
    if (lock.Error() != 0)
        return lock.Error();
    errno = 0;
    if (!BatchAccess::Write(path, bytes))
        return errno;
    BatchAccess::KeepDataFolder(lock);
    RemoveStaleTemporariesOf(path, lock.Exclusive());
    return 0;
}

}  // namespace

bool ReplaceFile(std::string_view engineName, std::span<const uint8_t> bytes)
{
    const auto relative = RelativeName(engineName);
    if (!relative)
        return false;
    const std::string dir = CurrentFolders().data;
    const std::string path = Join(dir, *relative);
    errno = 0;
    if (!MakeParents(dir, *relative)) {
        WarnSaveFailed(path, errno);
        return false;
    }
    const int error = IsStoreFileName(*relative) ? ReplaceStore(dir, *relative, path, bytes)
                                                 : ReplaceOther(dir, path, bytes);
    if (error != 0)
        WarnSaveFailed(path, error);
    return error == 0;
}

int FolderListError(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    errno = 0;
    const int error = ::readdir(listing) == nullptr ? (errno != 0 ? errno : EIO) : 0;
    ::closedir(listing);
    return error;
}

int64_t DataFolderFreeBytes()
{
    const std::string dir = CurrentFolders().data;
    struct statvfs fs {};
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0)
        return -1;
    return static_cast<int64_t>(std::min<uint64_t>(uint64_t{fs.f_bavail} * fs.f_frsize, INT64_MAX));
}

void IgnoreFileSizeSignal()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

void RemoveStaleTemporaries()
{
    // The folder itself only: what lies in its sub-folders is swept by the saves of their own
    // files there. A start does not wait for the saves of the others: with one in flight only
    // what is old enough goes.
    const std::string dir = CurrentFolders().data;
    if (dir.empty())
        return;
    const DataFolderLock lock(dir, DataFolderLock::Wait::kNone);
    RemoveStaleTemporariesIn(dir, std::nullopt, lock.Exclusive());
}

}  // namespace host
