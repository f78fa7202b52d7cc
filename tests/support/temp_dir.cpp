/*
 * Makes a uniquely named folder under the system's temporary path and removes the whole tree in
 * the destructor. The other methods take names relative to that folder and build the full path
 * through File. Write expects the parent folder to exist, while Put creates it.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvello-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string TempDir::Write(const std::string& name, const std::string& text) const
{
    std::string path = File(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

void TempDir::Put(const std::string& relative, const std::vector<uint8_t>& bytes) const
{
    const std::filesystem::path full = File(relative);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempDir::Put(const std::string& relative, const std::string& text) const
{
    Put(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> TempDir::Get(const std::string& relative) const
{
    std::ifstream in(File(relative), std::ios::binary);
    // A stream that did not open gives an iterator equal to the end one, hence the empty result.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Has(const std::string& relative) const
{
    return std::filesystem::exists(File(relative));
}

bool TempDir::HasTemporaries() const
{
    // Only the last extension counts: "a.rs.tmp" is found, "a.tmp.rs" is not.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
        if (entry.path().extension() == ".tmp")
            return true;
    return false;
}

}  // namespace testsupport
