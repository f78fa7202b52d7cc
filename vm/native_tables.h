#pragma once

// The engine objects that bytecode names by small numbers: JSON values, HTTP connection slots and
// byte buffers. The image slots are the scene context's table, which the command scripts' image
// commands share; the font slots are the scene's font table. The machine holds one record, and
// every start and restart makes a new machine, so each run begins with empty tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer.h"

class JsonValue;

// The one cap on an allocation whose size a script chooses: byte buffers and their growth, files
// read whole, blob sizes.
inline constexpr int32_t kMaxNativeBytes = 64 * 1024 * 1024;
// Draw commands keep an image slot in 10 bits and read 1,023 back as the screen.
inline constexpr int32_t kMaxImageSlots = 1023;
inline constexpr int32_t kHttpConnectionSlots = 3;

struct NativeTables {
    NativeTables();
    ~NativeTables();
    NativeTables(const NativeTables&) = delete;
    NativeTables& operator=(const NativeTables&) = delete;

    // Start values of a new run: every table empty, the three HTTP connection slots free.
    void Reset();

    // A null pointer is a free slot. Every slot below firstFreeJson is in use, so that making
    // many values does not search the table from its start each time.
    std::vector<std::unique_ptr<JsonValue>> jsonSlots;
    size_t firstFreeJson = 0;
    // An in-use slot holds 1.
    std::vector<uint8_t> httpConnections;
    // A buffer without data is a free slot.
    std::vector<CBuffer<u8>> byteBuffers;

    // The buffer of a slot in use; null for a free slot or a number outside the table.
    CBuffer<u8>* ByteBufferAt(int32_t slot)
    {
        if (static_cast<uint32_t>(slot) >= byteBuffers.size() || byteBuffers[static_cast<size_t>(slot)].GetLength() <= 0)
            return nullptr;
        return &byteBuffers[static_cast<size_t>(slot)];
    }
};
