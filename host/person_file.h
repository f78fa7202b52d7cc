// The files the runtime writes for a person to read beside a package's data (opened_links.txt,
// outbox.txt): appended a line at a time, each held to kPersonFileCapBytes, since a package could
// otherwise fill the disk through them, outside the stores' quota.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr int64_t kPersonFileCapBytes = int64_t{16} << 20;
// How long a line waits for the file's lock that another program holds (other instances hold it
// only for a write); past it, or at a stop, the line is dropped and counted.
inline constexpr int kPersonFileLockWaitMs = 500;

// One such file opened for appending: a regular file only, never a link, FIFO or device. A file
// that cannot be opened or written, a file that reached its cap, and a file whose lock another
// program held past the wait are each told once on the console, naming the file and its folder;
// the lines dropped at the cap or for the lock are counted, and how many is told when the
// program ends.
class PersonFile {
public:
    explicit PersonFile(std::string path);
    ~PersonFile();
    PersonFile(const PersonFile&) = delete;
    PersonFile& operator=(const PersonFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Appends the line (with its line end) whole, or nothing: false when it was dropped or could
    // not be written.
    bool Append(std::string_view line);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace host
