// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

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
    // Writes text into Path()/name and returns the full path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

}  // namespace testsupport
