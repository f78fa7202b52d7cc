#pragma once

// One-shot gzip inflation of a buffer held in memory: netpackage files and gzip response bodies.
// Only the gzip wrapper is accepted (no zlib header, no raw deflate).

#include <cstdint>

// Inflates source into the fixed room of dest in one sync-flushed call. True when the member
// ended or inflate made progress without reaching its end (a room too small, input that stops
// early); *destLength then holds the number of bytes produced, which callers compare with what
// they expected. Corrupt data, or no progress at all, answers false and leaves *destLength
// unchanged. Netpackage files do not come through here: a member without its end fails them.
bool GunzipBuffer(uint8_t* dest, int32_t* destLength, const uint8_t* source, int32_t sourceLength);

// The gzip trailer's ISIZE: the little-endian 32-bit value in the last four bytes (0 for fewer
// than four). A claim of the sender, not a size to allocate.
uint32_t GetGzipISize(const uint8_t* data, int32_t length);

// The most that an unpack of compressedLength bytes may produce: deflate expands at most 1032
// times, and nothing a package or a server sends needs more than 64 MiB.
constexpr uint32_t kGunzipMaxOutput = 64u << 20;
uint32_t GunzipOutputCap(int64_t compressedLength);

enum class GunzipStatus {
    kDone,
    kCorrupt,    // not gzip, damaged, or its trailer does not match the data
    kTruncated,  // the input ended before the member did
    kTooLarge,  // the output would pass the limit
    kNoMemory,
    kStopped,  // Ctrl+C or SIGTERM came while it ran
};

// Inflates the gzip member at source; the output grows as inflate produces it, never past limit
// bytes, in steps between which a stop signal ends the unpack. On kDone *block is a new block
// from AllocZeroed that the caller releases with FreeBlock (it may be longer than *length) and
// *length the number of bytes produced; otherwise *block is null.
GunzipStatus GunzipToBlock(const uint8_t* source, int32_t sourceLength, uint32_t limit, uint8_t** block,
                           int32_t* length);
