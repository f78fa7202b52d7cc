/*
 * Reads an archive's directory into parallel arrays and a hash index, then hands out one stream
 * per requested entry. Load checks the entry count, offsets and sizes against the file length
 * before it succeeds, so OpenEntry seeks straight to a stored position. FindEntry reduces a path
 * to the same lower-case "/name" key that Load put in the index. A process-wide atomic pointer
 * names the current archive without owning it.
 */
#include "core/res_mgr.h"

#include <atomic>
#include <memory>
#include <string>

#include "core/engine_file.h"
#include "core/gzip_input_stream.h"
#include "core/log.h"
#include "host/files.h"

namespace {

std::atomic<CWinCEResMgr*> currentArchive{nullptr};

// Deflate expands data at most 1032 times; a larger inflated size cannot be real.
constexpr int64_t kMaxInflateRatio = 1032;

// A raw entry: the archive file limited to the entry's bytes.
class EntryStream : public DataStream {
public:
    EntryStream(std::unique_ptr<CEngineFile> file, int size)
        : file_(std::move(file)), size_(size), left_(size)
    {
    }

    int Read(uint8_t* buffer, int n) override
    {
        // A null buffer with n 0 asks for the entry's full size, however much has been read
        // already.
        if (!buffer && n == 0)
            return size_;
        // The request is cut to what is left of the entry, so bytes of the next one are never
        // returned. With 40 bytes left a request for 64 reads 40, and the one after it returns 0.
        if (n > left_)
            n = left_;
        if (n <= 0)
            return 0;
        const int got = file_->Read(buffer, n);
        if (got > 0)
            left_ -= got;
        return got;
    }
    int Skip(int n) override
    {
        if (n > left_)
            n = left_;
        const int skipped = file_->Skip(n);
        if (skipped > 0)
            left_ -= skipped;
        return skipped;
    }
    int Write(const uint8_t*, int) override { return 0; }
    // A read-only stream holds no output to flush.
    void Flush() override {}

private:
    std::unique_ptr<CEngineFile> file_;
    int size_;
    int left_;
};

}  // namespace

CWinCEResMgr::~CWinCEResMgr()
{
    // A failed exchange overwrites its first argument, so it gets a local copy of this. The
    // pointer is cleared only while it still names this archive; another one made current since
    // then stays.
    CWinCEResMgr* self = this;
    currentArchive.compare_exchange_strong(self, nullptr);
}

void CWinCEResMgr::SetCurrent(CWinCEResMgr* archive)
{
    currentArchive.store(archive);
}

CWinCEResMgr* CWinCEResMgr::Current()
{
    return currentArchive.load();
}

void CWinCEResMgr::FreeDirectory()
{
    path = static_cast<const char*>(nullptr);
    names.Free();
    offsets.Free();
    index.clear();
}

bool CWinCEResMgr::Load(PackageFiles files, const CString8& archivePath)
{
    FreeDirectory();
    failure = CString8("");
    path = archivePath;
    // Only the directory is read, through the file's buffer: the entries stay on the disk
    // until they are opened, however large the archive is.
    CEngineFile file;
    const OptionalFileLookup optional;
    if (!file.Open(files, path, CEngineFile::kRead | CEngineFile::kNoArchive, false))
        return true;
    const int64_t fileSize = file.Length();

    // Every directory entry takes at least 13 bytes, so the count is bounded by the file.
    const uint32_t count = file.ReadU32();
    if (file.GetReadCount() == 0 && fileSize == 0)
        return true;  // an empty file holds no entries
    // The read count is tested first, so fileSize is at least 4 when the subtraction is made. A
    // 30-byte file has room for at most (30 - 4) / 13 = 2 entries.
    if (file.GetReadCount() != 4 || count > static_cast<uint64_t>(fileSize - 4) / 13) {
        Log(kLogError, "CWinCEResMgr::Load bad entry count %u", count);
        FreeDirectory();
        return false;
    }
    if (count > kMaxEntries) {
        failure = CString8(("the archive \"res.bar\" of " + std::to_string(file.FullLength()) + " bytes has " +
                            std::to_string(count) + " entries, more than " + std::to_string(kMaxEntries))
                               .c_str());
        Log(kLogError, "CWinCEResMgr::Load %s", failure);
        FreeDirectory();
        return false;
    }
    const int n = static_cast<int>(count);
    if (!names.Allocate(n) || !offsets.Allocate(n) || !sizes.Allocate(n) || !compressed.Allocate(n)) {
        FreeDirectory();
        return false;
    }
    // Counts the directory's bytes, because stored offsets are relative to its end. A single entry
    // with a 5-byte name gives 4 + 6 + 12 = 22, so its stored offset 10 means file position 32.
    int64_t total = 4;
    for (int i = 0; i < n; ++i) {
        CString8 name;
        const int got = file.ReadString(name, 1, 1);
        if (got < 1 || got != 1 + name.GetLength()) {
            FreeDirectory();
            return false;
        }
        total += got;
        name.ToLower();
        CString8 entry("/");
        if (name.GetLength() > 0)
            entry.AppendBytes(name.GetData(), name.GetLength());
        names[i] = entry;
        offsets[i] = static_cast<int>(file.ReadU32());
        const bool offsetRead = file.GetReadCount() == 4;
        sizes[i] = static_cast<int>(file.ReadU32());
        const bool sizeRead = file.GetReadCount() == 4;
        compressed[i] = file.ReadU32() != 0 ? 1 : 0;
        if (!offsetRead || !sizeRead || file.GetReadCount() != 4) {
            FreeDirectory();
            return false;
        }
        total += 12;
    }
    // Every entry's data must start inside the file, and a raw entry must end inside it.
    for (int i = 0; i < n; ++i) {
        // Going back through uint32_t keeps large values positive: a stored offset of 0xFFFFFFFF
        // is 4294967295 here, not -1, and is refused below.
        const int64_t start = total + static_cast<uint32_t>(offsets[i]);
        const int64_t size = static_cast<uint32_t>(sizes[i]);
        // A compressed entry's size is its inflated size, so it is held against the bytes left
        // times the ratio: 100 bytes left allow at most 103200.
        const bool fits = compressed[i] ? start < fileSize && size <= INT32_MAX &&
                                              size <= (fileSize - start) * kMaxInflateRatio
                                        : start + size <= fileSize;
        if (!fits || start > INT32_MAX) {
            Log(kLogError, "CWinCEResMgr::Load entry %d lies outside the archive", i);
            FreeDirectory();
            return false;
        }
        offsets[i] = static_cast<int>(start);
        // The key ends at the first zero byte, as in FindEntry. emplace leaves an existing key
        // alone, which is what makes the first of equal names win.
        const std::string_view key = names[i].View();
        index.emplace(std::string(key.substr(0, key.find('\0'))), i);
    }
    file.Close();
    return true;
}

int CWinCEResMgr::FindEntry(const CString8& name) const
{
    CString8 copy(name);
    copy.ToLower();
    // Both kinds of slash are accepted: "\Img\A.PNG" is looked up as "/a.png". The slash is part
    // of the key, so a name without one finds nothing.
    copy.ReplaceChar('\\', '/');
    const int slash = copy.LastIndexOf('/');
    if (slash < 0)
        return -1;
    const std::string_view key = copy.View().substr(static_cast<size_t>(slash));
    const auto found = index.find(std::string(key.substr(0, key.find('\0'))));
    return found == index.end() ? -1 : found->second;
}

DataStream* CWinCEResMgr::OpenEntry(const CString8& name, int* size) const
{
    const int i = FindEntry(name);
    if (i < 0)
        return nullptr;
    // Each stream gets its own file object, so open entries do not disturb each other's position.
    auto file = std::make_unique<CEngineFile>();
    if (!file->Open(PackageFiles::kSkip, path, CEngineFile::kRead | CEngineFile::kQuiet | CEngineFile::kNoArchive,
                    true))
        return nullptr;
    if (!file->Seek(offsets[i], CEngineFile::SeekOrigin::Start))
        return nullptr;
    if (size)
        *size = sizes[i];
    if (!compressed[i])
        return new EntryStream(std::move(file), sizes[i]);
    // Declared after file, so when the open fails the gzip stream is destroyed before the file it
    // was given. The file is released only once the open has succeeded.
    auto gzip = std::make_unique<GzipInputStream>();
    if (!gzip->Open(file.get(), true, -1))
        return nullptr;
    file.release();
    return gzip.release();
}
