// The resource archive: the directory of "res.bar" and reads of every entry it names.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "core/data_stream.h"
#include "core/res_mgr.h"
#include "host/files.h"

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("corvello-fuzz-archive-" + std::to_string(::getpid())))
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
        std::ofstream out(folder + "/res.bar", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
