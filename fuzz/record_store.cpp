// Record store files: the loader, the record accessors, the blob calls on top of them, and the
// writers: a store changed and saved, read back, listed and deleted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/record_store.h"
#include "fuzz/package_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    fuzz::WritePackageFile("f.rs", data, size);
    CBuffer<u8> blob;
    BlobStoreRead(CString8("f"), blob);
    (void)BlobStoreGetSize(CString8("f"));
    auto store = RecordStore::openRecordStore(CString8("F"), false);
    if (store) {
        std::vector<uint8_t> buffer(64);
        for (int id = -1; id < 8; ++id) {
            const int length = store->getRecordSize(id);
            if (length >= 0)
                store->getRecord(id, buffer.data(), static_cast<int>(buffer.size()));
        }
        // Changed, saved, and read back whole.
        const size_t cut = size / 3;
        store->addRecord(data, static_cast<int>(cut));
        store->setRecord(1, data + cut, static_cast<int>(size - cut));
        store->setRecord(store->getNextRecordId() - 1, nullptr, 0);
        store->save();
        store->closeRecordStore();
        store = RecordStore::openRecordStore(CString8("f"), false);
        if (store)
            (void)store->GetNumRecords();
    }
    // A blob written from the input over the damaged file, then the stores listed and deleted.
    BlobStoreWrite(CString8("f"), data, 0, static_cast<int>(size / 2), true);
    BlobStoreWrite(CString8("g"), data, static_cast<int>(size / 2), static_cast<int>(size - size / 2), false);
    const CBuffer<CString8> names = RecordStore::listRecordStores();
    (void)names.GetLength();
    RecordStore::deleteRecordStore(CString8("g"));
    BlobStoreDelete(CString8("f"));
    return 0;
}
