// The parts of an Icy (Shoutcast/Icecast) stream that need no socket: the response head, the
// metadata blocks woven into the audio, and their stream titles. The network stream reader runs
// them on its receive thread; the fuzz target runs them on bytes alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr int32_t kIcyHeadArea = 2048;
constexpr int32_t kIcyLocationLimit = 512;
// The longest metadata block: length byte 255, 255 x 16 bytes of text.
constexpr int32_t kIcyMetadataLimit = 255 * 16 + 1;
constexpr int32_t kIcyTitleUnits = 520;

// "http://host[:port][/path]", or for a redirect target also "host[:port][/path]". False for an
// empty host or a port outside 1..65535; no port means 80, no path "/".
bool ParseStreamUrl(const std::string& url, std::string& host, int& port, std::string& path);

// True when the text has no control character (CR, LF, NUL, ...) to smuggle into a request.
bool IsPlainRequestText(std::u16string_view text);

// The response head, collected from receives of any size.
class IcyHead {
public:
    enum Result { kMore, kFailed, kComplete };

    // Where the next receive goes, and how much fits (the head area keeps one byte for its end).
    uint8_t* Tail() { return area_ + held_; }
    int32_t Room() const { return kIcyHeadArea - 1 - held_; }
    // Takes n bytes written at Tail().
    Result Added(int32_t n);

    int32_t Status() const { return status_; }
    // A 302's target; empty when there was none or it was refused (too long, control bytes).
    const std::string& Location() const { return location_; }
    bool StationAnnounced() const { return stationAnnounced_; }
    // 0: the stream carries no metadata.
    int32_t MetadataInterval() const { return metaint_; }
    // The first audio bytes, which came with the head.
    const uint8_t* Body() const { return area_ + headEnd_; }
    int32_t BodyLength() const { return held_ - headEnd_; }

private:
    bool ReadStatusLine();
    bool ReadHead();

    uint8_t area_[kIcyHeadArea] = {};
    int32_t held_ = 0;
    int32_t headEnd_ = 0;
    int32_t status_ = 0;
    bool statusRead_ = false;
    std::string location_;
    bool stationAnnounced_ = false;
    int32_t metaint_ = 0;
};

// Takes the metadata blocks out of the audio: after every interval of audio bytes comes a length
// byte L and L x 16 bytes of text. Each completed block with a "StreamTitle" calls onTitle.
class IcyMetadata {
public:
    void Reset(int32_t interval);
    void ClearBlock() { metaLength_ = 0; }
    // Removes the metadata from the bytes, moving the audio together at the front; answers the
    // number of bytes removed.
    int32_t StripMetadata(uint8_t* bytes, int32_t count);
    // Reads the title of the block held; calls onTitle with it.
    void ParseStreamTitle();

    std::function<void(const std::u16string&)> onTitle;

private:
    int32_t interval_ = 0;
    int32_t counter_ = 0;
    uint8_t block_[kIcyMetadataLimit] = {};
    int32_t metaLength_ = 0;
};
