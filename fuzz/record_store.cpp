// Record store files: the loader, the record accessors and the blob read on top of them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/blob_store.h"
#include "core/record_store.h"
#include "host/files.h"

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("corvello-fuzz-rs-" + std::to_string(::getpid())))
                               .string();
        std::filesystem::create_directories(path);
        host::SetPackageDir(path);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = Folder();
    {
        std::ofstream out(folder + "/f.rs", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
