#pragma once

// MemoryStream: a DataStream over a fixed block of memory. The block never grows; reads and
// writes stop at its end. An owning stream frees the block (FreeBlock) when destroyed.

#include <cstdint>

#include "core/data_stream.h"

class MemoryStream : public DataStream {
public:
    MemoryStream(uint8_t* data, int size, bool owns);
    ~MemoryStream() override;

    // A null buffer with n 0 returns the block size and moves nothing.
    int Read(uint8_t* buffer, int n) override;
    // Moves by n within [0, size]; a backward move that would pass the start moves nothing.
    int Skip(int n) override;
    int Write(const uint8_t* buffer, int n) override;
    // Writes go straight into the block: nothing waits to be flushed.
    void Flush() override {}

    void SetPosition(int offset) { position = offset < 0 ? 0 : offset; }
    int GetPosition() const { return position; }
    int GetSize() const { return size; }
    uint8_t* GetData() { return data; }

private:
    uint8_t* data = nullptr;
    bool owns = false;
    int32_t size = 0;
    int32_t position = 0;
};
