// Parsers that read from the package folder get their input as a file there: one private
// folder per fuzzing process, made the package folder on first use and removed at exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/files.h"

namespace fuzz {

class PackageFolderHolder {
public:
    PackageFolderHolder()
        : path((std::filesystem::temp_directory_path() / ("corvello-fuzz-" + std::to_string(::getpid()))).string())
    {
        std::filesystem::create_directories(path);
        host::SetPackageDir(path);
    }
    ~PackageFolderHolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    const std::string path;
};

inline const std::string& PackageFolder()
{
    static const PackageFolderHolder holder;
    return holder.path;
}

// Writes the input as the named file of the package folder; returns the folder.
inline const std::string& WritePackageFile(const char* name, const uint8_t* data, size_t size)
{
    const std::string& folder = PackageFolder();
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return folder;
}

}  // namespace fuzz
