// GzipInputStream over arbitrary bytes: zlib and gzip headers, reads of odd sizes, skips, and an
// allowance raised piece by piece as the PNG reader does. The first two bytes pick the limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/gzip_input_stream.h"
#include "core/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    const int step = 1 + data[0] % 64;     // the allowance is raised by this much at a time
    const bool limited = (data[1] & 1) != 0;
    const int readSize = 1 + data[1] / 2 * 37;
    std::vector<uint8_t> bytes(data + 2, data + size);
    auto* source = new MemoryStream(bytes.data(), static_cast<int>(bytes.size()), false);
    GzipInputStream stream;
    int allowance = limited ? step : -1;
    if (!stream.Open(source, true, allowance)) {
        delete source;
        return 0;
    }
    std::vector<uint8_t> out(static_cast<size_t>(readSize));
    int total = 0;
    for (int round = 0; round < 4096 && total < (1 << 24); ++round) {
        const int got = (round % 5 == 4) ? stream.Skip(readSize) : stream.Read(out.data(), readSize);
        if (got > 0) {
            total += got;
            continue;
        }
        if (stream.IsComplete() || !limited || allowance >= static_cast<int>(bytes.size()))
            break;
        allowance += step;
        stream.SetLimit(allowance);
    }
    return 0;
}
