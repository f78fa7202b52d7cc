// Netpackages from untrusted bytes: an index ("applist"), a package blob ("app_7") with every
// file it names read back, and a package file installed, read from and removed.
// Input: u16 index length, index, u16 blob length, blob, then the package file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/memory.h"
#include "core/netpack_source.h"
#include "fuzz/package_folder.h"
#include "net/netpack.h"

namespace {

struct Cursor {
    const uint8_t* data;
    size_t left;

    // The next part, preceded by its u16 length (cut to what is left).
    std::vector<uint8_t> Part()
    {
        if (left < 2) {
            left = 0;
            return {};
        }
        size_t n = size_t(data[0]) | size_t(data[1]) << 8;
        data += 2;
        left -= 2;
        if (n > left)
            n = left;
        std::vector<uint8_t> part(data, data + n);
        data += n;
        left -= n;
        return part;
    }
};

void Put(const char* name, const std::vector<uint8_t>& bytes)
{
    BlobStoreWrite(CString8(name), bytes.data(), 0, static_cast<int>(bytes.size()), true);
}

// The names in a package blob's directory, read as loosely as the reader does.
std::vector<CString8> Names(const std::vector<uint8_t>& blob)
{
    std::vector<CString8> names;
    if (blob.size() < 2)
        return names;
    const size_t count = size_t(blob[0]) | size_t(blob[1]) << 8;
    size_t at = 2;
    for (size_t i = 0; i < count && names.size() < 32 && at < blob.size(); ++i) {
        const size_t n = blob[at++];
        if (n > blob.size() - at)
            break;
        CString8 name;
        name.AssignBytes(blob.data() + at, static_cast<int32_t>(n));
        names.push_back(name);
        at += n + 8;
    }
    return names;
}

void ReadBack(int32_t id, const CString8& name)
{
    uint8_t* block = nullptr;
    int length = 0;
    if (ReadNetpackFile(id, name, &block, &length))
        FreeBlock(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    fuzz::PackageFolder();
    static StoredNetpacks source(nullptr);
    SetNetpackSource(&source);

    Cursor in{data, size};
    const std::vector<uint8_t> index = in.Part();
    const std::vector<uint8_t> blob = in.Part();
    const std::vector<uint8_t> file(in.data, in.data + in.left);

    Put("applist", index);
    NetpackIndex entries;
    if (ReadNetpackIndex(entries))
        for (const NetpackEntry& entry : entries)
            (void)GetNetpackExtraValue(entry.id);

    Put("app_7", blob);
    for (const CString8& name : Names(blob))
        ReadBack(7, name);
    ReadBack(7, CString8("a"));

    if (InstallDownloadedNetpack(-1, file.data(), static_cast<int32_t>(file.size()))) {
        NetpackIndex after;
        ReadNetpackIndex(after);
        if (!after.empty()) {
            const int32_t id = after.back().id;
            (void)GetNetpackSize(id);
            ReadBack(id, CString8("a"));
            RemoveNetpack(id);
            // A package with an empty name cannot be removed: its files go by hand.
            BlobStoreDelete(MakeNetpackRecordName(id));
            BlobStoreDelete(MakeNetpackStoreName(id));
        }
    }
    RemoveNetpack(7);
    BlobStoreDelete(CString8("applist"));
    BlobStoreDelete(CString8("app_7"));
    return 0;
}
