#include "core/blob_store.h"

#include <cstring>

#include "core/engine_file.h"
#include "core/record_store.h"

namespace {

// Store names, like every text, are read up to their first zero byte: a name holding a NUL would
// reach the store of its first part, so it names no store at all.
bool HoldsNul(const CString8& name)
{
    const int32_t length = name.GetLength();
    return length > 0 && std::memchr(name.GetData(), 0, static_cast<size_t>(length)) != nullptr;
}

}  // namespace

bool BlobStoreExists(const CString8& name)
{
    if (HoldsNul(name))
        return false;
    auto store = RecordStore::openRecordStore(name, false);
    if (!store)
        return false;
    store->closeRecordStore();
    return true;
}

bool BlobStoreDelete(const CString8& name)
{
    if (!BlobStoreExists(name))
        return true;
    return RecordStore::deleteRecordStore(name);
}

bool BlobStoreCreate(const CString8& name, int n)
{
    if (n < 0)
        return false;
    CBuffer<u8> zeros;
    if (!zeros.Allocate(n))
        return false;
    return BlobStoreWrite(name, zeros.GetData(), 0, n, true) == kBlobWritten;
}

int BlobStoreGetSize(const CString8& name)
{
    if (HoldsNul(name))
        return 0;
    auto store = RecordStore::openRecordStore(name, false);
    if (!store)
        return 0;
    const int size = store->getRecordSize(1);
    store->closeRecordStore();
    return size > 0 ? size : 0;
}

int BlobStoreWrite(const CString8& name, const uint8_t* data, int offset,
                   int length, bool overwrite)
{
    if (HoldsNul(name))
        return kBlobFailed;
    if (BlobStoreExists(name) && !overwrite)
        return kBlobExists;
    if (length < 0 || offset < 0 || length > RecordStore::getSizeAvailable() || (length > 0 && !data))
        return kBlobFailed;
    // A fresh store replaces the old file in one step when it is saved; the old blob is never
    // deleted first, so a failed write keeps it.
    auto store = RecordStore::createEmpty(name);
    store->addRecord(data ? data + offset : nullptr, length);
    return store->save() ? kBlobWritten : kBlobFailed;
}

bool BlobStoreRead(const CString8& name, CBuffer<u8>& out)
{
    if (name.IsEmpty() || HoldsNul(name))
        return false;
    auto store = RecordStore::openRecordStore(name, false);
    if (!store)
        return false;
    // The store is only read: its record moves out instead of being copied (blobs are whole
    // packages, megabytes long).
    CBuffer<u8> bytes;
    if (!store->TakeRecord(1, bytes) || bytes.GetLength() < 1)
        return false;
    out = std::move(bytes);
    return true;
}
