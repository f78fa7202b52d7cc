/*
 * Inflates a whole gzip stream into a buffer of known size with a single zlib call, and reads the
 * length its trailer claims.
 */
#include "net/gzip.h"

#include <zlib.h>

bool GunzipBuffer(uint8_t* dst, int32_t* dstLength, const uint8_t* src, int32_t srcLength)
{
    if (dstLength == nullptr || *dstLength < 0 || srcLength < 0 || (dst == nullptr && *dstLength > 0) ||
        (src == nullptr && srcLength > 0))
        return false;
    z_stream stream{};
    // 31 is 15 + 16: a 32 KB window, and the gzip wrapper only.
    if (inflateInit2(&stream, 31) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(src);
    stream.avail_in = static_cast<uInt>(srcLength);
    stream.next_out = dst;
    stream.avail_out = static_cast<uInt>(*dstLength);
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    const uLong produced = stream.total_out;
    // Ended before the status is judged, so failure frees zlib's state too.
    inflateEnd(&stream);
    // Z_OK means the end was not reached, so partial output fails.
    if (status != Z_STREAM_END)
        return false;
    *dstLength = static_cast<int32_t>(produced);
    return true;
}

uint32_t GetGzipISize(const uint8_t* data, int32_t length)
{
    if (data == nullptr || length < 4)
        return 0;
    const uint8_t* p = data + length - 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
