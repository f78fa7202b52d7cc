// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string File(const std::string& name) const;
    std::string operator/(const std::string& name) const { return File(name); }
    // Writes text into Path()/name and returns the full path.
    std::string Write(const std::string& name, const std::string& text) const;
    // Puts the bytes into Path()/relative, making the folders on the way.
    void Put(const std::string& relative, const std::vector<uint8_t>& bytes) const;
    void Put(const std::string& relative, const std::string& text) const;
    // The bytes of Path()/relative; empty when it cannot be read.
    std::vector<uint8_t> Get(const std::string& relative) const;
    bool Has(const std::string& relative) const;
    // Whether any file below the folder is left with a temporary name (".tmp").
    bool HasTemporaries() const;

private:
    std::string path_;
};

}  // namespace testsupport
