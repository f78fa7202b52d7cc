/*
 * Keeps numbered byte records in memory and stores them as one .rs file. openRecordStore reads the
 * whole file into a vector; adding, setting and reading then work on that vector, and save writes
 * the complete image back. The dirty flag links the two: changes set it, a successful save clears
 * it, and closeRecordStore writes when it is set. Names are lower-cased on entry, because PathOf
 * uses them as given.
 */
#include "core/record_store.h"

#include <cstring>
#include <string_view>

#include "core/engine_file.h"
#include "core/log.h"
#include "core/res_mgr.h"
#include "host/files.h"

namespace {

// A store is a file of the data folder itself: a name with a folder part names no store and
// fails like a missing one.
bool IsPlainStoreName(const CString8& name)
{
    const std::string_view view = name.View();
    return view.find('/') == std::string_view::npos && view.find('\\') == std::string_view::npos;
}

}  // namespace

RecordStore::RecordStore(CString8 name_, int nextId_)
    : name(std::move(name_)), nextId(nextId_)
{
}

CString8 StoreOfFileName(const CString8& name)
{
    CString8 lower(name);
    lower.ToLower();
    const std::string_view text = lower.View();
    // The suffix alone names no store. "Save.RS" matches through the lower-cased copy but yields
    // "Save" with its case kept.
    if (text.size() <= 3 || !text.ends_with(".rs"))
        return CString8();
    return name.Substring(0, static_cast<int32_t>(text.size()) - 3);
}

CString8 RecordStore::PathOf(const CString8& lowerName)
{
    CString8 path(host::PackageDir().c_str());
    path.Append("\\");
    path.Append(lowerName);
    path.Append(".rs");
    return path;
}

std::unique_ptr<RecordStore> RecordStore::createEmpty(CString8 name)
{
    name.ToLower();
    std::unique_ptr<RecordStore> store(new RecordStore(std::move(name), 1));
    // Makes closeRecordStore write the file even when no record was added.
    store->dirty = true;
    return store;
}

std::unique_ptr<RecordStore> RecordStore::openRecordStore(CString8 name, bool create)
{
    name.ToLower();
    if (!IsPlainStoreName(name))
        return nullptr;
    const CString8 path = PathOf(name);
    CEngineFile file;
    // A new store is made only when the file cannot be opened; one that opens but is malformed
    // gives null, even with create set.
    if (!file.Open(PackageFiles::kSkip, path, CEngineFile::kRead, false))
        return create ? createEmpty(std::move(name)) : nullptr;

    // Counts and lengths are checked against the bytes the file holds before anything is
    // allocated; a file that does not hold what it announces fails the open.
    int64_t left = file.Length();
    uint8_t header[8] = {};
    if (file.Read(header, 8) != 8) {
        Log(kLogError, "RecordStore::openRecordStore bad header: %s", path);
        return nullptr;
    }
    left -= 8;
    // Both header words are little-endian: the record count, then the next id.
    const uint32_t count = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                           uint32_t(header[3]) << 24;
    const int32_t next = static_cast<int32_t>(uint32_t(header[4]) | uint32_t(header[5]) << 8 |
                                              uint32_t(header[6]) << 16 | uint32_t(header[7]) << 24);
    // Each record takes at least 8 bytes for its id and length, so 80 bytes left allow at most 10
    // records. This also bounds the reserve below.
    if (left < 0 || count > static_cast<uint64_t>(left) / 8) {
        Log(kLogError, "RecordStore::openRecordStore bad record count %u: %s", count, path);
        return nullptr;
    }
    std::unique_ptr<RecordStore> store(new RecordStore(std::move(name), next));
    store->records.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Record record;
        record.id = file.ReadS32();
        // The count must be kept now, since the next read replaces it.
        const bool idRead = file.GetReadCount() == 4;
        const int length = file.ReadS32();
        // The length may use what remains after this record's own 8 bytes: with 20 left, at most
        // 12. With fewer than 8 left the limit is negative and even length 0 fails.
        if (!idRead || file.GetReadCount() != 4 || length < 0 || length > left - 8) {
            Log(kLogError, "RecordStore::openRecordStore bad record %d: %s", record.id, path);
            return nullptr;
        }
        left -= 8;
        if (!record.bytes.Allocate(length))
            return nullptr;
        if (length > 0 && file.Read(record.bytes.GetData(), length) != length) {
            Log(kLogError, "RecordStore::openRecordStore short record %d: %s", record.id, path);
            return nullptr;
        }
        left -= length;
        Log(kLogTrace, "RecordStore::openRecordStore record %d", record.id);
        store->records.push_back(std::move(record));
    }
    return store;
}

bool RecordStore::deleteRecordStore(CString8 name)
{
    name.ToLower();
    return IsPlainStoreName(name) && CEngineFile::Delete(PathOf(name), false);
}

CBuffer<CString8> RecordStore::listRecordStores()
{
    Log(kLogError, "RecordStore::listRecordStores not implemented for this System!");
    return CBuffer<CString8>();
}

// Linear search; the first record with the id wins. The pointer goes into the vector, so adding a
// record or closing the store can invalidate it.
const RecordStore::Record* RecordStore::Find(int id) const
{
    for (const Record& record : records)
        if (record.id == id)
            return &record;
    return nullptr;
}

int RecordStore::addRecord(const uint8_t* data, int length)
{
    Record record;
    record.id = nextId;
    // Null data or a length of 0 or less still adds a record, an empty one, and uses up an id.
    if (length > 0 && data)
        record.bytes.Assign(data, length);
    records.push_back(std::move(record));
    // Added as unsigned, because signed overflow would be undefined.
    nextId = static_cast<int32_t>(static_cast<uint32_t>(nextId) + 1);
    dirty = true;
    return records.back().id;
}

bool RecordStore::setRecord(int id, const uint8_t* data, int length)
{
    dirty = true;
    Record* record = const_cast<Record*>(Find(id));
    if (!record)
        return false;
    if (length > 0 && data)
        record->bytes.Assign(data, length);
    else
        record->bytes.Free();
    return true;
}

// Returns -1 for an unknown id and 0 when there is nothing to copy or no buffer. A 10-byte record
// read with max 4 copies 4 and returns 4.
int RecordStore::getRecord(int id, uint8_t* buffer, int max) const
{
    const Record* record = Find(id);
    if (!record)
        return -1;
    int count = record->bytes.GetLength();
    if (max < count)
        count = max;
    if (count <= 0 || !buffer)
        return 0;
    std::memcpy(buffer, record->bytes.GetData(), static_cast<size_t>(count));
    return count;
}

bool RecordStore::TakeRecord(int id, CBuffer<u8>& out)
{
    Record* record = const_cast<Record*>(Find(id));
    if (!record)
        return false;
    // Moves the bytes out instead of copying them; the record keeps its id and place. The dirty
    // flag is not set, so taking a record does not by itself cause a write on close.
    out = std::move(record->bytes);
    return true;
}

int RecordStore::getRecordSize(int id) const
{
    const Record* record = Find(id);
    return record ? record->bytes.GetLength() : -1;
}

bool RecordStore::save()
{
    const CString8 path = PathOf(name);
    // Named where it is written: the data folder, not the package the engine's path names.
    const std::string target = host::SavePath(path.View());
    Log(kLogTrace, "Save RecordStore: %s", target.empty() ? std::string(path.View()) : target);
    if (!IsPlainStoreName(name)) {
        Log(kLogError, "Could not save RecordStore: %s", path);
        return false;
    }

    // A store that the resource archive supplies can be read but never saved.
    CString8 working(path);
    // The archive is searched with a lower-case, backslash-separated path, so the copy is brought
    // to that form and path stays as it was.
    working.ToLower();
    working.ReplaceChar('/', '\\');
    const CWinCEResMgr* archive = CWinCEResMgr::Current();
    if (archive && archive->FindEntry(working) >= 0) {
        Log(kLogError, "Could not save RecordStore: %s", path);
        return false;
    }

    // The whole image is built in memory first, so the file is replaced in one call. One record of
    // 3 bytes gives 8 + 8 + 3 = 19 bytes.
    std::vector<uint8_t> bytes;
    const auto put32 = [&bytes](uint32_t v) {
        // Lowest byte first, as openRecordStore reads it: 0x0102 becomes 02 01 00 00.
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    put32(static_cast<uint32_t>(records.size()));
    put32(static_cast<uint32_t>(nextId));
    for (const Record& record : records) {
        put32(static_cast<uint32_t>(record.id));
        put32(static_cast<uint32_t>(record.bytes.GetLength()));
        bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
        Log(kLogTrace, "RecordStore::save record %d", record.id);
    }
    if (!host::ReplaceFile(path.View(), bytes)) {
        Log(kLogError, "Could not write to file: %s", target.empty() ? std::string(path.View()) : target);
        return false;
    }
    // Reached only after the write succeeded; a failed save leaves the store dirty, so it can be
    // tried again.
    dirty = false;
    return true;
}

bool RecordStore::closeRecordStore()
{
    // An unchanged store counts as saved and its file is not touched. The records are dropped
    // whatever the result.
    const bool saved = dirty ? save() : true;
    records.clear();
    return saved;
}
