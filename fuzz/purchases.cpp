// The purchases record: arbitrary bytes as the blob "purchases", then values read and set for a
// few names; a value set must read back, and the rewritten blob must hold exactly its count of
// entries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/blob_store.h"
#include "fuzz/package_folder.h"
#include "vm/class_vm.h"

namespace {

// The number of whole entries after the count, or -1 when the bytes do not end on an entry.
int64_t WholeEntries(const CBuffer<u8>& blob)
{
    const int64_t size = blob.GetLength();
    const uint8_t* d = blob.GetData();
    int64_t pos = 4;
    int64_t n = 0;
    while (pos + 2 <= size) {
        pos += 2 + (d[pos] | d[pos + 1] << 8) + 4;
        ++n;
    }
    return pos == size ? n : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static const std::string& folder = fuzz::PackageFolder();
    (void)folder;
    BlobStoreDelete(CString8("purchases"));
    if (size > 0)
        BlobStoreWrite(CString8("purchases"), data, 0, static_cast<int>(size), true);

    CClassVM vm;
    const char* names[] = {"", "a", "gold", "\x01\x02"};
    for (const char* name : names)
        (void)vm.GetPurchaseValue(CString8(name));
    // A name from the input too.
    const size_t cut = size < 40 ? size : 40;
    CString8 taken;
    for (size_t i = 0; i < cut; ++i) {
        if (data[i] != 0)
            taken.AppendChar(static_cast<char>(data[i]));
    }
    for (const CString8& name : {CString8("gold"), taken, CString8("a")}) {
        vm.SetPurchaseValue(name, 1234);
        if (vm.GetPurchaseValue(name) != (name.GetLength() > 0 ? 1234 : 0))
            __builtin_trap();
    }
    CBuffer<u8> blob;
    if (!BlobStoreRead(CString8("purchases"), blob) || blob.GetLength() < 4)
        __builtin_trap();
    const uint8_t* d = blob.GetData();
    const uint32_t count = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    if (WholeEntries(blob) != static_cast<int64_t>(count))
        __builtin_trap();
    return 0;
}
