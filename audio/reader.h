// Byte sources of the audio players: the reader interface, a local file and a buffer in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/crit_sec.h"

namespace host {
class File;
}

// Positions for "not found" and for a closed reader.
constexpr int64_t kNoPosition = 0x7FFFFFFFFFFFFFFF;

// Seek origins: from the beginning, the current position, the end.
constexpr int kSeekBegin = 0;
constexpr int kSeekCurrent = 1;
constexpr int kSeekEnd = 2;

class CReader {
public:
    virtual ~CReader() = default;
    virtual void Close() {}
    // Answers the new position.
    virtual int64_t Seek(int64_t /*offset*/, int /*origin*/) { return 0; }
    // Answers success; bytesRead is what arrived (0 at the end).
    virtual bool Read(void* /*buffer*/, uint32_t /*count*/, uint32_t* bytesRead)
    {
        if (bytesRead)
            *bytesRead = 0;
        return false;
    }
    virtual int64_t GetSize() { return 0; }
    // The position of the next frame header of that MPEG version and layer, the reader left
    // there; kNoPosition when none follows.
    virtual int64_t FindMatchingFrameSync(int /*version*/, int /*layer*/) { return 0; }
    // The same for a frame header of any kind.
    virtual int64_t FindFrameSync() { return 0; }
    virtual bool IsOpen() { return false; }
};

// The frame-sync search over any reader: reads 512-byte pieces from the current position and
// keeps the few bytes too short to test between them. version 0 accepts any header.
int64_t FindSyncIn(CReader& reader, int version, int layer);

// A local file, opened read-only through the host by its full path (at most 259 units).
class CFileReader : public CReader {
public:
    CFileReader();
    ~CFileReader() override;

    bool Open(const std::u16string& path);
    void Close() override;
    int64_t Seek(int64_t offset, int origin) override;
    bool Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
    int64_t GetSize() override;
    int64_t FindMatchingFrameSync(int version, int layer) override;
    int64_t FindFrameSync() override;
    bool IsOpen() override;

private:
    std::unique_ptr<host::File> file_;
    CCritSec lock_;
};

// Bytes in memory (tests and fuzzing): the same behaviour as a file of those bytes.
class CMemoryReader : public CReader {
public:
    explicit CMemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void Close() override { open_ = false; }
    int64_t Seek(int64_t offset, int origin) override;
    bool Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
    int64_t GetSize() override { return open_ ? static_cast<int64_t>(bytes_.size()) : 0; }
    int64_t FindMatchingFrameSync(int version, int layer) override;
    int64_t FindFrameSync() override;
    bool IsOpen() override { return open_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    bool open_ = true;
};
