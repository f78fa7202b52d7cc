// The HTTP byte streams over arbitrary bytes: CR LF lines, and response bodies chunked or of a
// plain length read through ChunkedInputStream. The first byte picks the body's framing.
#include <cstddef>
#include <cstdint>

#include "core/http_streams.h"
#include "core/string8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const bool chunked = (data[0] & 1) != 0;
    const int length = data[0] >> 1;
    BufferedSocketStream socket(16, 16);
    socket.Write(data + 1, static_cast<int>(size - 1));

    // A few header lines first, then the body.
    CString8 line;
    for (int i = 0; i < 4 && InputStreamReadLine(&socket, line); ++i)
        (void)line.GetLength();
    ChunkedInputStream body(&socket, chunked, length);
    uint8_t buffer[97];
    for (int i = 0; i < 4096; ++i) {
        (void)body.Available();
        (void)body.Peek(i % 3);
        const int got = (i % 4 == 3) ? body.ReadByte() : body.ReadInto(buffer, i % 7, static_cast<int>(sizeof buffer) - 7);
        if (got < 0)
            break;
    }
    return 0;
}
