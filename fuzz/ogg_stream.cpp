// Ogg Vorbis network streams through the push decoder: the bytes arrive in chunks of varying
// sizes (taken from the last byte, so the seeds stay valid streams), into small output blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/ogg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t salt = data[size - 1];
    COggStreamDecoder* decoder = COggStreamDecoder::Create();
    if (!decoder)
        return 0;
    size_t at = std::min(size, size_t{kOggInputSpan});
    std::memcpy(decoder->InputBuffer(), data, at);
    decoder->SetInputLength(static_cast<int32_t>(at));
    if (decoder->Sync() == 1) {
        OggStreamInfo info;
        decoder->GetInfo(&info);
        uint8_t block[2048];
        const uint32_t room = 4 + (salt * 61) % (sizeof block - 4);
        for (uint32_t turn = 0; turn < 4096; ++turn) {
            OggTagInfo tags;
            decoder->GetTags(&tags);
            if (decoder->InputLength() != 0) {
                const size_t chunk = 1 + (salt * 37 + turn * 131) % kOggInputSpan;
                const size_t n = std::min({chunk, size - at, static_cast<size_t>(decoder->InputLength())});
                if (n == 0)
                    break;
                std::memcpy(decoder->InputBuffer(), data + at, n);
                decoder->SetInputLength(static_cast<int32_t>(n));
                at += n;
            }
            uint32_t produced = 0;
            if (decoder->Decode(block, room, &produced) < 0)
                break;
        }
    }
    COggStreamDecoder::Destroy(decoder);
    return 0;
}
