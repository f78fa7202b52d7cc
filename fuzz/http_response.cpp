// HTTP responses from untrusted bytes: the status line and head through
// HttpUrlConnection::ReadResponseHeaders, then the body through the chunked or identity reader
// in uneven reads.
#include <cstddef>
#include <cstdint>

#include "core/http_streams.h"
#include "net/http_url_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 17))
        return 0;
    BufferedSocketStream input(1500, 1500);
    BufferedSocketStream output(64, 64);
    input.Write(data, static_cast<int>(size));
    HttpUrlConnection connection;
    connection.AttachStreams(&input, &output);
    if (!connection.ReadResponseHeaders())
        return 0;
    (void)connection.GetResponseCode();
    CString8 value;
    connection.GetHeaderField(CString8("Location"), value);
    ChunkedInputStream* body = connection.GetInputStream();
    if (!body)
        return 0;
    uint8_t buffer[700];
    int want = 1;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const int got = body->ReadInto(buffer, 0, want);
        if (got <= 0)
            break;
        want = want * 3 % 700 + 1;
    }
    (void)body->IsComplete();
    return 0;
}
