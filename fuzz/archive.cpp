// The resource archive: the directory of "res.bar" and reads of every entry it names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/data_stream.h"
#include "core/res_mgr.h"
#include "fuzz/package_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = fuzz::WritePackageFile("res.bar", data, size);
    CWinCEResMgr archive;
    if (!archive.Load(CString8((folder + "\\res.bar").c_str())))
        return 0;
    // Read the first entries whole, each by its own name.
    uint8_t buffer[4096];
    for (int i = 0; i < archive.GetEntryCount() && i < 8; ++i) {
        int size = 0;
        CString8 name("pkg\\");
        name.Append(archive.GetEntryName(i));
        std::unique_ptr<DataStream> entry(archive.OpenEntry(name, &size));
        if (!entry)
            continue;
        int total = 0;
        int got;
        while ((got = entry->Read(buffer, sizeof buffer)) > 0 && total < (1 << 22))
            total += got;
    }
    return 0;
}
