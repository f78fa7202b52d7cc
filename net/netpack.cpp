/*
 * Installs, lists, reads and removes packages kept in the blob store. An installed package has a
 * body blob, an entry in one index blob shared by the packages, and a record store for its saved
 * data, the last two names being derived or looked up from its id. Both install paths split the
 * header from the body and end in SaveNetpack, which writes the body first, then the index, and
 * then drops the old saved data. The index is not cached: each lookup reads and parses it again.
 * ReadStoredNetpackFile needs only the body blob, whose directory it walks to hand out one file,
 * copied or unpacked.
 */
#include "net/netpack.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/blob_store.h"
#include "core/buffer.h"
#include "core/engine_file.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/owner_services.h"
#include "core/record_store.h"
#include "net/gunzip.h"

namespace {

constexpr const char* kIndexName = "applist";
// name length, id, version, extra: the least an index entry takes.
constexpr int64_t kMinIndexEntry = 2 + 4 + 4 + 4;

// Null means no hook. SaveNetpack calls it with 1 once the body is stored, 2 once the index is
// written and 3 once old saved data is dealt with.
NetpackSaveStepHook saveStepHook = nullptr;

void SaveStep(int step)
{
    if (saveStepHook)
        saveStepHook(step);
}

// Little-endian reads that never pass the end: a read that would fails the reader for good.
class ByteReader {
public:
    // The bytes are not copied, so they must outlive the reader and each pointer that Take
    // returns.
    ByteReader(const uint8_t* data, int64_t length) : data_(data), length_(length) {}

    bool Ok() const { return ok_; }
    int64_t Position() const { return at_; }
    // Answers 0 after a failure even when bytes remain, so a size check against it cannot pass on
    // a failed reader.
    int64_t Left() const { return ok_ ? length_ - at_ : 0; }

    // The lowest byte comes first: 34 12 read as two bytes gives 0x1234. At most 4 bytes fit the
    // result. A failed read gives 0, which is also a valid value, so callers read several fields
    // and then ask Ok() once.
    uint32_t Read(int bytes)
    {
        if (!Has(bytes))
            return 0;
        uint32_t value = 0;
        for (int k = 0; k < bytes; ++k)
            value |= uint32_t(data_[at_ + k]) << (8 * k);
        at_ += bytes;
        return value;
    }
    // n bytes; null (and failed) when fewer are left.
    const uint8_t* Take(int64_t n)
    {
        if (!Has(n))
            return nullptr;
        const uint8_t* p = data_ + at_;
        at_ += n;
        return p;
    }

private:
    bool Has(int64_t n)
    {
        // Comparing n with what is left, rather than adding it to the position, cannot overflow.
        if (ok_ && n >= 0 && n <= length_ - at_)
            return true;
        ok_ = false;
        return false;
    }

    const uint8_t* data_;
    int64_t length_;
    int64_t at_ = 0;
    bool ok_ = true;
};

// The counterpart of ByteReader::Read. Negative numbers pass through as their 32-bit pattern: -1
// is written as four FF bytes and reads back as -1.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// The pointer leads into entries and is good only until that list changes or goes away.
const NetpackEntry* FindEntry(const NetpackIndex& entries, int32_t id)
{
    for (const NetpackEntry& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

bool LookUp(int32_t id, NetpackEntry& out)
{
    NetpackIndex entries;
    if (!ReadNetpackIndex(entries))
        return false;
    const NetpackEntry* entry = FindEntry(entries, id);
    if (!entry)
        return false;
    // The entry is copied out because the index it was found in is local to this call.
    out = *entry;
    return true;
}

// What precedes the body in a package file. It is not stored with the body: SaveNetpack keeps id,
// version, extra and name in the index.
struct PackageHeader {
    int32_t id = 0;
    int32_t version = 0;
    int32_t extra = -1;
    CString8 name;
    int64_t length = 0;  // where the body begins
};

// Two bytes of format, four of id, four of version, one of name length, the name, and from format
// 1 on two of extra. With a 5-byte name the body begins at byte 16 in format 0 and at byte 18 in
// format 1. On false, header may be partly filled.
bool ParsePackageHeader(const uint8_t* data, int32_t length, PackageHeader& header)
{
    if (!data || length < 0)
        return false;
    ByteReader in(data, length);
    const uint32_t format = in.Read(2);
    header.id = static_cast<int32_t>(in.Read(4));
    header.version = static_cast<int32_t>(in.Read(4));
    const uint32_t n = in.Read(1);
    const uint8_t* name = in.Take(n);
    // Two bytes are read without a sign, giving 0 to 65535, so -1 stays free to mean that the
    // format has no such field.
    header.extra = format >= 1 ? static_cast<int32_t>(in.Read(2)) : -1;
    if (!in.Ok())
        return false;
    header.name.AssignBytes(name, static_cast<int32_t>(n));
    header.length = in.Position();
    return true;
}

}  // namespace

void SetNetpackSaveStepHook(NetpackSaveStepHook hook)
{
    saveStepHook = hook;
}

CString8 MakeNetpackRecordName(int32_t id)
{
    // Widened to 64 bits first, because the magnitude of the smallest int32_t does not fit 32
    // bits.
    const int64_t magnitude = std::llabs(static_cast<int64_t>(id));
    return CString8(("app_" + std::to_string(magnitude)).c_str());
}

CString8 MakeNetpackStoreName(int32_t id)
{
    return CString8(("store" + std::to_string(id)).c_str());
}

void DeleteAllRecordStores()
{
    const CBuffer<CString8> names = RecordStore::listRecordStores();
    for (int32_t i = 0; i < names.GetLength(); ++i)
        BlobStoreDelete(names[i]);
}

// entries is emptied first and filled only after the whole index has parsed, so a caller that
// ignores a false result sees an empty list, never a partial one.
bool ReadNetpackIndex(NetpackIndex& entries)
{
    entries.clear();
    CBuffer<u8> blob;
    // A package without netpackages has no index.
    const OptionalFileLookup optional;
    if (!BlobStoreRead(CString8(kIndexName), blob))
        return false;
    ByteReader in(blob.GetData(), blob.GetLength());
    const uint32_t format = in.Read(4);
    if (!in.Ok())
        return false;
    // Reading has a side effect here: an index of another format also costs the record stores that
    // are listed.
    if (format != 0) {
        DeleteAllRecordStores();
        return false;
    }
    const uint32_t count = in.Read(4);
    // Checked before reserve, so a damaged count cannot ask for a huge allocation. With 30 bytes
    // left at most 2 entries of 14 bytes fit, and a count of 3 is refused.
    if (!in.Ok() || count > in.Left() / kMinIndexEntry)
        return false;
    NetpackIndex read;
    read.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        NetpackEntry entry;
        const uint32_t n = in.Read(2);
        const uint8_t* name = in.Take(n);
        entry.id = static_cast<int32_t>(in.Read(4));
        entry.version = static_cast<int32_t>(in.Read(4));
        entry.extra = static_cast<int32_t>(in.Read(4));
        if (!in.Ok())
            return false;
        entry.name.AssignBytes(name, static_cast<int32_t>(n));
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return true;
}

// Writes the layout ReadNetpackIndex expects: format 0, the count, then per entry the name length,
// name, id, version and extra. The whole index is replaced each time, so callers pass the complete
// list.
bool WriteNetpackIndex(const NetpackIndex& entries)
{
    std::vector<uint8_t> bytes;
    Put(bytes, 0, 4);
    Put(bytes, static_cast<uint32_t>(entries.size()), 4);
    for (const NetpackEntry& entry : entries) {
        // The length field holds 16 bits; package files carry names of at most 255 bytes.
        const int32_t n = entry.name.GetLength() > 0xFFFF ? 0xFFFF : entry.name.GetLength();
        Put(bytes, static_cast<uint32_t>(n), 2);
        if (n > 0)
            bytes.insert(bytes.end(), entry.name.GetData(), entry.name.GetData() + n);
        Put(bytes, static_cast<uint32_t>(entry.id), 4);
        Put(bytes, static_cast<uint32_t>(entry.version), 4);
        Put(bytes, static_cast<uint32_t>(entry.extra), 4);
    }
    // The blob store takes the size as an int, so a list too large for one is refused before the
    // cast.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return false;
    return BlobStoreWrite(CString8(kIndexName), bytes.data(), 0, static_cast<int>(bytes.size()), true) ==
           kBlobWritten;
}

bool SaveNetpack(int32_t id, const CString8& name, int32_t version, int32_t extra,
                 const uint8_t* body, int32_t bodyLength)
{
    // The new body replaces the old one in a single atomic step; until it is safely stored the
    // installed package, its entry and its data store stay as they were.
    bool stored = bodyLength >= 0 && BlobStoreWrite(MakeNetpackRecordName(id), body, 0, bodyLength, true) ==
                                         kBlobWritten;
    if (stored) {
        SaveStep(1);
        NetpackIndex entries;
        ReadNetpackIndex(entries);  // an unreadable index counts as empty
        bool replaced = false;
        NetpackIndex kept;
        kept.reserve(entries.size() + 1);
        for (NetpackEntry& entry : entries) {
            // Every entry with this id is left out and one new entry goes to the end, so an id is
            // listed once after a save and an updated package moves last.
            if (entry.id == id)
                replaced = true;
            else
                kept.push_back(std::move(entry));
        }
        NetpackEntry added;
        added.name = name;
        added.id = id;
        added.version = version;
        added.extra = extra;
        kept.push_back(std::move(added));
        stored = WriteNetpackIndex(kept);
        if (stored) {
            SaveStep(2);
            // The new version starts with fresh saved data, as an update always has.
            if (replaced)
                RecordStore::deleteRecordStore(MakeNetpackStoreName(id));
            SaveStep(3);
        }
    }
    // The version packs three parts into one number: 1002003 is logged as 1.2.3.
    Log(kLogInfo, "Save Netpack: %s Ver. %d.%d.%d Id %d, ret=%d", name, version / 1000000,
        (version / 1000) % 1000, version % 1000, id, stored ? 1 : 0);
    return stored;
}

bool RemoveNetpack(int32_t id)
{
    // An id that is not listed gives an empty name and ends here, before anything is written.
    if (GetNetpackName(id).IsEmpty())
        return false;
    NetpackIndex entries;
    if (!ReadNetpackIndex(entries))
        return false;
    NetpackIndex kept;
    for (NetpackEntry& entry : entries)
        if (entry.id != id)
            kept.push_back(std::move(entry));
    // The entry goes before the files: a removal cut short leaves an unlisted blob, never an
    // entry whose package is gone.
    if (!WriteNetpackIndex(kept))
        return false;
    const bool deleted = BlobStoreDelete(MakeNetpackRecordName(id));
    RecordStore::deleteRecordStore(MakeNetpackStoreName(id));
    return deleted;
}

// Unlike InstallNetpackFile this compares no versions, so a download replaces whatever is
// installed under the id. notNetpack tells data that is no package (true) from a package that
// could not be stored (false).
bool InstallDownloadedNetpack(int32_t id, const uint8_t* data, int32_t length, bool* notNetpack)
{
    PackageHeader header;
    const bool parsed = ParsePackageHeader(data, length, header);
    if (notNetpack)
        *notNetpack = !parsed;
    if (!parsed)
        return false;
    // An id of -1 keeps the one in the header; another value overrides it, and the package is then
    // listed and stored under that id.
    if (id != -1)
        header.id = id;
    return SaveNetpack(header.id, header.name, header.version, header.extra, data + header.length,
                       static_cast<int32_t>(length - header.length));
}

// Answers the id the package is installed under, or -1 when the file cannot be read, parsed or
// stored.
int32_t InstallNetpackFile(PackageFiles files, const CString8& path, int32_t id)
{
    CEngineFile file;
    if (!file.Open(files, path, CEngineFile::kRead, false))
        return -1;
    // Refused before anything is stored: an installed package stays as it was.
    std::vector<uint8_t> bytes;
    if (file.ReadWithin(path, kMaxNetpackFileBytes, bytes) != CEngineFile::ReadEnd::kRead)
        return -1;
    file.Close();

    const int32_t length = static_cast<int32_t>(bytes.size());
    PackageHeader header;
    if (!ParsePackageHeader(bytes.data(), length, header))
        return -1;
    if (id != -1)
        header.id = id;
    NetpackEntry installed;
    // An equal or newer installed version counts as success with nothing written, so its saved
    // data survives repeated installs of the same file.
    if (LookUp(header.id, installed) && installed.version >= header.version)
        return header.id;
    if (!SaveNetpack(header.id, header.name, header.version, header.extra, bytes.data() + header.length,
                     static_cast<int32_t>(length - header.length)))
        return -1;
    return header.id;
}

bool AutoInstallNetpacks(OwnerServices& services)
{
    const CString8 folder = services.MakePath("");
    // Tries auto0.gz, auto1.gz and so on until one gives -1, normally the first missing number. A
    // gap ends the scan: without auto2.gz, auto3.gz is not tried. Packages already installed
    // answer their id, so the scan goes on past them.
    for (int32_t n = 0; n < INT32_MAX; ++n) {
        const CString8 path = CString8::Formatted("%sauto%d.gz", folder, n);
        if (InstallNetpackFile(services.GetPackageFiles(), path, -1) == -1)
            break;
    }
    return true;
}

CString8 GetNetpackName(int32_t id)
{
    NetpackEntry entry;
    return LookUp(id, entry) ? entry.name : CString8("");
}

int32_t GetNetpackVersion(int32_t id)
{
    NetpackEntry entry;
    return LookUp(id, entry) ? entry.version : -1;
}

int32_t GetNetpackExtraValue(int32_t id)
{
    NetpackEntry entry;
    return LookUp(id, entry) ? entry.extra : -1;
}

// Asks the blob store without consulting the index. The size is that of the body alone, without
// the package header.
int32_t GetNetpackSize(int32_t id)
{
    return BlobStoreGetSize(MakeNetpackRecordName(id));
}

// Gives one file out of a stored body. On success the caller owns the block; on failure, block is
// null and length 0, provided both pointers were given.
bool ReadStoredNetpackFile(int32_t id, const CString8& name, uint8_t** block,
                           int32_t* length)
{
    if (!block || !length)
        return false;
    *block = nullptr;
    *length = 0;
    CString8 wanted(name);
    // Only the requested name is lowered. Stored names are compared byte for byte, so a file is
    // found only if its stored name is in lower case.
    wanted.ToLower();
    CBuffer<u8> blob;
    if (!BlobStoreRead(MakeNetpackRecordName(id), blob))
        return false;

    ByteReader in(blob.GetData(), blob.GetLength());
    const uint32_t count = in.Read(2);
    bool found = false;
    // Each directory entry is a name length, the name, and 8 bytes of offset and size. Those 8 are
    // skipped after a mismatch; after a match the reader stands right before them.
    for (uint32_t i = 0; i < count && in.Ok() && !found; ++i) {
        const uint32_t n = in.Read(1);
        const uint8_t* stored = in.Take(n);
        found = stored && n == wanted.View().size() && std::memcmp(stored, wanted.View().data(), n) == 0;
        if (!found)
            in.Take(8);
    }
    if (!found)
        return false;
    const uint32_t offset = in.Read(4);
    const int32_t size = static_cast<int32_t>(in.Read(4));
    if (!in.Ok() || size < 1)
        return false;
    // The offset counts from the end of this entry, not from the start of the body. If the first
    // entry has a 5-byte name it ends at byte 16, so an offset of 10 means byte 26. The sum is
    // made in 64 bits, so a large offset cannot wrap past the bounds check.
    const int64_t start = in.Position() + int64_t{offset};
    if (start + size > blob.GetLength())
        return false;
    const uint8_t* data = blob.GetData() + start;

    static constexpr uint8_t kPngMagic[4] = {0x89, 'P', 'N', 'G'};
    // PNG files are stored as they are and only copied; everything else is taken to be gzip.
    if (size >= 4 && std::memcmp(data, kPngMagic, 4) == 0) {
        auto* copy = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(size)));
        if (!copy)
            return false;
        std::memcpy(copy, data, static_cast<size_t>(size));
        *block = copy;
        *length = size;
        return true;
    }

    // The trailer only bounds the unpack: the output grows as inflate produces it and has to
    // come out at exactly the announced length.
    const uint32_t expected = GetGzipISize(data, size);
    // Refused on the announced length alone, before any unpacking is done.
    if (expected > GunzipOutputCap(size)) {
        Log(kLogWarning, "the file \"%s\" of package %d unpacks to %u bytes, more than the %u it may: it is not read",
            wanted, id, expected, GunzipOutputCap(size));
        return false;
    }
    uint8_t* unpacked = nullptr;
    int32_t produced = 0;
    const GunzipStatus status = GunzipToBlock(data, size, expected, &unpacked, &produced);
    // inflate checks the trailer's length itself: a member that ends always gave ISIZE bytes
    // (modulo 2^32). What is left to tell is output that runs past the claim or stops short of it.
    if (status == GunzipStatus::kTooLarge || status == GunzipStatus::kTruncated ||
        (status == GunzipStatus::kDone && static_cast<uint32_t>(produced) != expected)) {
        Log(kLogWarning, "inconsistent gz uncompressed len");
        FreeBlock(unpacked);
        return false;
    }
    if (status != GunzipStatus::kDone)
        return false;
    *block = unpacked;
    *length = produced;
    return true;
}

int StoredNetpacks::RunningPackageId()
{
    // Without services no package is known to be running, and the answer is 0.
    return services_ ? services_->GetRunningPackageId() : 0;
}

bool StoredNetpacks::ReadFile(int packageId, const CString8& name, uint8_t** block, int* length)
{
    return ReadStoredNetpackFile(packageId, name, block, length);
}
