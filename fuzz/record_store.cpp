// Record store files: the loader, the record accessors and the blob read on top of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/record_store.h"
#include "fuzz/package_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WritePackageFile("f.rs", data, size);
    CBuffer<u8> blob;
    BlobStoreRead(nullptr, CString8("f"), blob);
    auto store = RecordStore::openRecordStore(nullptr, CString8("F"), false);
    if (!store)
        return 0;
    std::vector<uint8_t> buffer(64);
    for (int id = -1; id < 8; ++id) {
        const int length = store->getRecordSize(id);
        if (length >= 0)
            store->getRecord(id, buffer.data(), static_cast<int>(buffer.size()));
    }
    const uint8_t x = 'x';
    store->addRecord(&x, 1);
    store->setRecord(1, &x, 1);
    // Changes stay in memory: the store is dropped without saving.
    return 0;
}
