#include "core/engine_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/blob_store.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/memory_stream.h"
#include "core/netpack_source.h"
#include "core/owner_services.h"
#include "core/res_mgr.h"
#include "host/files.h"
#include "host/stop_signal.h"

namespace {

// The key under which blobs and packages know a file: the name without the package folder.
CString8 PackageKey(const CString8& name)
{
    const std::string base = host::PackageDir();
    const std::string_view text = name.View();
    if (!base.empty() && text.size() > base.size() && text.compare(0, base.size(), base) == 0 &&
        (text[base.size()] == '\\' || text[base.size()] == '/')) {
        size_t start = base.size() + 1;
        while (start < text.size() && (text[start] == '\\' || text[start] == '/'))
            ++start;
        return CString8(name.GetData() + start);
    }
    return name;
}

// Copies of a name keep only its text up to the first zero byte: a name holding a NUL would open
// the file its first part names, so it opens none.
bool HoldsNul(const CString8& name)
{
    return name.View().find('\0') != std::string_view::npos;
}

std::string_view HostName(const CString8& name)
{
    return name.View();
}

// What a capped read says of a file past its cap: its own name (without the folders) and size.
std::string PastCap(const CString8& name, int64_t size, int64_t cap)
{
    return "the file \"" + std::string(ShownFileName(name.View())) + "\" is " + std::to_string(size) +
           " bytes, more than the " + std::to_string(cap) + " such a file may have";
}

// Big enough that a read costs little per piece, small enough that a stop signal is seen at once.
constexpr int kReadPiece = 1 << 20;

// Above 0 while an open looks for its file in the blobs and the packages: the opens that those
// lookups make in turn are probes, not opens of their own, and log nothing.
thread_local int gProbeDepth = 0;

struct Probing {
    Probing() { ++gProbeDepth; }
    ~Probing() { --gProbeDepth; }
    Probing(const Probing&) = delete;
    Probing& operator=(const Probing&) = delete;
};

// Above 0 while an OptionalFileLookup lives on the thread.
thread_local int gOptionalDepth = 0;

}  // namespace

OptionalFileLookup::OptionalFileLookup()
{
    ++gOptionalDepth;
}

OptionalFileLookup::~OptionalFileLookup()
{
    --gOptionalDepth;
}

CEngineFile::CEngineFile() = default;

CEngineFile::~CEngineFile()
{
    Close();
}

void CEngineFile::UseInner(std::unique_ptr<DataStream> stream, int size)
{
    inner = std::move(stream);
    innerSize = size;
}

bool CEngineFile::OpenFromPackages(const CString8& name)
{
    const CString8 key = PackageKey(name);
    const Probing probing;

    CBuffer<u8> blob;
    if (BlobStoreRead(key, blob)) {
        auto* block = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(blob.GetLength())));
        if (block) {
            std::memcpy(block, blob.GetData(), static_cast<size_t>(blob.GetLength()));
            UseInner(std::make_unique<MemoryStream>(block, blob.GetLength(), true), blob.GetLength());
            // The store is a file of the data folder, not of the package folder the name points into.
            foundIn_ = CString8::Formatted("the record store \"%s\" in the data folder", key);
            return true;
        }
    }

    NetpackSource* packages = GetNetpackSource();
    if (!packages)
        return false;
    const int running = packages->RunningPackageId();
    for (const int id : {running, 0}) {
        uint8_t* block = nullptr;
        int length = 0;
        if (ReadNetpackFile(id, key, &block, &length)) {
            UseInner(std::make_unique<MemoryStream>(block, length, true), length);
            foundIn_ = CString8::Formatted("netpackage %d", id);
            return true;
        }
        if (running == 0)
            break;
    }
    return false;
}

bool CEngineFile::Open(PackageFiles files, const CString8& name, uint32_t mode_, bool preloadWanted)
{
    CString8 working(name);
    working.ToLower();
    mode = mode_;
    const bool quiet = (mode & kQuiet) != 0;
    const bool silent = quiet || gProbeDepth > 0;
    const bool silentFailure = silent || gOptionalDepth > 0;
    Close();
    if (HoldsNul(name)) {
        if (!silentFailure)
            Log(kLogTrace, "CEngineFile::Open(\"%s\",%d) failed", name, static_cast<int>(mode));
        return false;
    }

    if (files == PackageFiles::kSearchFirst && (mode & kRead) && OpenFromPackages(name)) {
        // The blob and package reads log nothing of their own: the search says once where it
        // found the file.
        if (!silent)
            Log(kLogTrace, "CEngineFile::Open(\"%s\",%d) success from %s", name, static_cast<int>(mode), foundIn_);
        return true;
    }

    if ((mode & kDeleteFirst) && (mode & (kCreate | kAppend)))
        Delete(name, false);

    working.ReplaceChar('/', '\\');

    host::OpenMode hostMode;
    const uint32_t rwc = mode & (kRead | kWrite | kCreate);
    if (rwc == (kRead | kWrite | kCreate)) {
        if (Exists(files, name))
            return false;
        hostMode = host::OpenMode::Create;
    } else if ((mode & (kRead | kWrite)) == (kRead | kWrite)) {
        hostMode = host::OpenMode::ReadWrite;
    } else if (mode & kRead) {
        hostMode = host::OpenMode::Read;
    } else if (mode & kCreate) {
        if (Exists(files, name))
            return false;
        hostMode = host::OpenMode::Create;
    } else if (mode & kWrite) {
        if (!Exists(files, name))
            return false;
        hostMode = host::OpenMode::Write;
    } else if (mode & kAppend) {
        if (!Exists(files, name))
            return false;
        hostMode = host::OpenMode::Append;
    } else {
        return false;
    }

    file = host::OpenFile(HostName(working), hostMode);
    if (file) {
        if (preloadWanted && !quiet) {
            const int length = Length();
            preload = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(length > 0 ? length : 0)));
            if (preload) {
                preloadSize = file->Read(preload, length);
                preloadPosition = 0;
            }
        }
        // A file of the data folder is named there: the name the engine built points into the
        // package folder.
        if (!silent && file->InDataFolder())
            Log(kLogTrace, "CEngineFile::Open(\"%s\",%d) success from the data folder: %s", name,
                static_cast<int>(mode), file->Path().c_str());
        else if (!silent)
            Log(kLogTrace, "CEngineFile::Open(\"%s\",%d) success", name, static_cast<int>(mode));
        return true;
    }

    if ((mode & kRead) && !(mode & kNoArchive)) {
        if (CWinCEResMgr* archive = CWinCEResMgr::Current()) {
            int size = 0;
            if (DataStream* entry = archive->OpenEntry(working, &size)) {
                if (!silent)
                    Log(kLogTrace, "CEngineFile::OpenFromBar(\"%s\") success", name);
                UseInner(std::unique_ptr<DataStream>(entry), size);
                return true;
            }
        }
    }
    // A lack of descriptors is no missing file: it is told even where a miss is expected.
    if (const int error = host::LastOpenError(); host::IsOutOfDescriptors(error))
        Log(kLogWarning, "CEngineFile::Open(\"%s\",%d) failed: %s", name, static_cast<int>(mode),
            host::OpenErrorText(error).c_str());
    else if (!silentFailure)
        Log(kLogTrace, "CEngineFile::Open(\"%s\",%d) failed", name, static_cast<int>(mode));
    return false;
}

bool CEngineFile::Exists(PackageFiles files, const CString8& name)
{
    CEngineFile probe;
    return probe.Open(files, name, kRead | kQuiet, false);
}

bool CEngineFile::Delete(const CString8& name, bool /*clearReadOnly*/)
{
    // Files here carry no read-only attribute that would stop the removal.
    return host::RemoveFile(name.View());
}

void CEngineFile::Close()
{
    if (file) {
        file->Flush();
        FreeBlock(preload);
        preload = nullptr;
        preloadSize = 0;
        preloadPosition = 0;
        file.reset();
    }
    if (inner) {
        inner.reset();
        innerSize = 0;
    }
}

int CEngineFile::Length()
{
    if (inner)
        return innerSize;
    if (!file)
        return 0;
    const int64_t size = file->Size();
    if (size < 0)
        return 0;
    return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

int64_t CEngineFile::FullLength()
{
    if (inner)
        return innerSize;
    return file ? std::max<int64_t>(file->Size(), 0) : 0;
}

std::string_view ShownFileName(std::string_view path)
{
    return path.substr(path.find_last_of("\\/") + 1);
}

bool CEngineFile::WithinCap(OwnerServices& services, const CString8& name, int64_t cap)
{
    const int64_t size = FullLength();
    if (size <= cap)
        return true;
    services.Fail(PastCap(name, size, cap).c_str());
    return false;
}

CEngineFile::ReadEnd CEngineFile::ReadWithin(const CString8& name, int64_t cap, std::vector<uint8_t>& out)
{
    out.clear();
    const int64_t size = FullLength();
    if (size > cap) {
        Log(kLogWarning, "%s: it is not read", PastCap(name, size, cap));
        return ReadEnd::kTooLarge;
    }
    // Reserved, not filled: the pages are touched only as the pieces arrive.
    const size_t total = static_cast<size_t>(size);
    out.reserve(total);
    while (out.size() < total) {
        if (host::StopSignal() != 0)
            return ReadEnd::kStopped;
        const size_t at = out.size();
        out.resize(at + std::min<size_t>(total - at, kReadPiece));
        const int n = Read(out.data() + at, static_cast<int>(out.size() - at));
        out.resize(at + static_cast<size_t>(std::max(n, 0)));
        if (n <= 0)
            return ReadEnd::kShort;
    }
    return ReadEnd::kRead;
}

int CEngineFile::Read(uint8_t* buffer, int n)
{
    if (!(mode & kRead))
        return -1;
    if (!buffer && n == 0)
        return Length();
    if (inner)
        return inner->Read(buffer, n);
    if (!buffer || n <= 0)
        return 0;
    if (preload) {
        Log(kLogScriptTrace, "CEngineFile::Read() buffer read");
        const int left = preloadSize - preloadPosition;
        const int count = n < left ? n : left;
        if (count <= 0)
            return 0;
        std::memcpy(buffer, preload + preloadPosition, static_cast<size_t>(count));
        preloadPosition += count;
        return count;
    }
    if (!file)
        return 0;
    Log(kLogScriptTrace, "CEngineFile::Read() fread");
    return file->Read(buffer, n);
}

int CEngineFile::Skip(int n)
{
    if (!(mode & kRead) || n <= 0)
        return 0;
    if (inner)
        return inner->Skip(n);
    if (!file)
        return 0;
    if (preload) {
        const int left = preloadSize - preloadPosition;
        preloadPosition += n < left ? n : left;
    }
    file->Seek(n, host::SeekOrigin::Current);
    return n;
}

int CEngineFile::Write(const uint8_t* buffer, int n)
{
    if (!(mode & (kWrite | kCreate | kAppend)))
        return 0;
    if (inner)
        return inner->Write(buffer, n);
    if (!file || !buffer || n <= 0)
        return 0;
    return file->Write(buffer, n);
}

void CEngineFile::Flush()
{
    if (file)
        file->Flush();
}

bool CEngineFile::Seek(int offset, SeekOrigin origin)
{
    if (inner || !file)
        return false;
    if (!file->Seek(offset, origin))
        return false;
    if (preload) {
        const int64_t at = file->Tell();
        preloadPosition = at < 0 ? 0 : (at > preloadSize ? preloadSize : static_cast<int32_t>(at));
    }
    return true;
}
