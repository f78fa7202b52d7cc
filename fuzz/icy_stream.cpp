// A radio server's reply, split into receives at places the input chooses: the response head,
// then the Icy metadata removal and the stream titles over the audio that follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/icy_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the receive sizes; the rest is the reply.
    const uint32_t salt = data[0];
    data += 1;
    size -= 1;
    size_t at = 0;
    uint32_t turn = 0;
    auto next = [&](size_t room) {
        const size_t piece = 1 + (salt * 53 + turn++ * 97) % 700;
        return std::min({piece, room, size - at});
    };
    IcyHead head;
    IcyHead::Result result = IcyHead::kMore;
    while (result == IcyHead::kMore && at < size) {
        const size_t n = next(static_cast<size_t>(head.Room()));
        std::memcpy(head.Tail(), data + at, n);
        at += n;
        result = head.Added(static_cast<int32_t>(n));
    }
    if (result != IcyHead::kComplete)
        return 0;
    IcyMetadata metadata;
    size_t titleUnits = 0;
    metadata.onTitle = [&](const std::u16string& title) { titleUnits += title.size(); };
    // A small interval when the head named none, so the metadata path always runs.
    metadata.Reset(head.MetadataInterval() > 0 ? head.MetadataInterval() : 1 + salt % 64);
    std::vector<uint8_t> block(2048);
    const int32_t first = head.BodyLength();
    std::memcpy(block.data(), head.Body(), static_cast<size_t>(first));
    const int32_t removed = metadata.StripMetadata(block.data(), first);
    if (removed < 0 || removed > first)
        __builtin_trap();
    while (at < size) {
        const size_t n = next(block.size());
        std::memcpy(block.data(), data + at, n);
        at += n;
        const int32_t gone = metadata.StripMetadata(block.data(), static_cast<int32_t>(n));
        if (gone < 0 || gone > static_cast<int32_t>(n))
            __builtin_trap();
    }
    return titleUnits > 0x7FFFFFFF ? 1 : 0;
}
