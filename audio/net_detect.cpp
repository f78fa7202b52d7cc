/*
 * Works on bytes and tag fields the caller owns and keeps no state between calls; only the
 * reconnect delay reads shared data, a fresh copy of the timings. Both title builders turn
 * fixed-size UTF-16 fields into strings through UnitsOf before joining them.
 */
#include "audio/net_detect.h"

#include <algorithm>

#include "audio/id3_tag.h"
#include "audio/net_stream_reader.h"

namespace {

constexpr size_t kTitleLimit = 519;

// Stops at capacity, so a field filled to its last unit needs no terminator.
std::u16string UnitsOf(const char16_t* text, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return std::u16string(text, n);
}

}  // namespace

bool DetectMpegStream(const uint8_t* data, int32_t length, MpegFrameHeader* header)
{
    if (!data || length < 5)
        return false;
    for (int32_t i = 0; i < length - 4; ++i) {
        MpegFrameHeader found;
        if (!ReadMpegHeader(data + i, &found) || found.frameLength <= 0)
            continue;
        const int64_t next = static_cast<int64_t>(i) + found.frameLength;
        // A successor must start before length - 4, which keeps its four header bytes inside the
        // chunk.
        if (next >= length - 4 || !IsMpegSyncHeader(data + next))
            continue;
        if (header)
            *header = found;
        return found.version != 0 && found.layer != 0 && found.sampleRate != 0 && found.channels != 0;
    }
    return false;
}

std::u16string Id3StationTitle(const uint8_t* data, int32_t length)
{
    Id3TagInfo tag;
    if (!Id3ReadTag(data, length, &tag))
        return {};
    const std::u16string title = UnitsOf(tag.title, kId3TextUnits);
    const std::u16string artist = UnitsOf(tag.artist, kId3TextUnits);
    if (title.empty())
        return {};
    // The 3 is the separator: artist 200 and title 316 make 519 and fit; one unit more gives the
    // title alone.
    if (!artist.empty() && artist.size() + 3 + title.size() < kTitleLimit + 1)
        return artist + u" - " + title;
    return title.substr(0, kTitleLimit);
}

std::u16string OggStreamTitle(const OggTagInfo& tags)
{
    const std::u16string title = UnitsOf(tags.title, kOggTagUnits);
    const std::u16string artist = UnitsOf(tags.artist, kOggTagUnits);
    if (title.empty())
        return {};
    return artist.empty() ? title : artist + u" - " + title;
}

int ReconnectDelayMs(int attempt)
{
    const NetStreamTimings t = GetNetStreamTimings();
    int64_t delay = std::max(1, t.reconnectFirstMs);
    // Stopping at the limit keeps large attempts from overflowing: by default attempt 5 reaches
    // 32000, returned as 30000.
    for (int i = 0; i < attempt && delay < t.reconnectLastMs; ++i)
        delay *= 2;
    return static_cast<int>(std::min<int64_t>(delay, t.reconnectLastMs));
}
