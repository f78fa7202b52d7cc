// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the test, and small helpers to put files into it and read them back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The object owns its folder for its whole lifetime, so paths taken from it are useless once it is
// destroyed.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the unique name over the six X in place and creates the folder, hence the
        // writable buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "corvello-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            path_ = made;
    }
    ~TempFolder()
    {
        // The overload with an error code reports failures without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it. With the copy deleted
    // there is no implicit move either.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Creates missing parent folders and replaces an existing file. The stream closes on return,
    // so a reader opened afterwards sees the complete contents.
    void Put(const std::string& relative, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path full = *this / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void Put(const std::string& relative, const std::string& text) const
    {
        Put(relative, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // A missing file reads as empty, just like a file of no bytes; Has tells them apart.
    std::vector<uint8_t> Get(const std::string& relative) const
    {
        std::ifstream in(*this / relative, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Has(const std::string& relative) const { return std::filesystem::exists(*this / relative); }

private:
    std::string path_;
};
