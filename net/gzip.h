#pragma once

// One-shot gzip inflate of a buffer, and the gzip trailer's length field.

#include <cstdint>

// Inflates the gzip stream of src (srcLength bytes) into dst, which holds *dstLength bytes, in
// one inflate call with a sync flush. True only when the stream ended inside the room (a cut or
// truncated stream is a failure); *dstLength is then the number of bytes produced. On failure
// *dstLength is left as it was; what was written into dst stays.
bool GunzipBuffer(uint8_t* dst, int32_t* dstLength, const uint8_t* src, int32_t srcLength);

// ISIZE: the little-endian 32-bit value in the last four bytes; 0 for fewer than four bytes.
uint32_t GetGzipISize(const uint8_t* data, int32_t length);
