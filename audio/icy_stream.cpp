/*
 * Turns the bytes of an internet radio connection into plain audio and titles. ParseStreamUrl
 * splits the address; IcyHead gathers the response until its blank line and learns the status, the
 * redirect target and the metadata interval. That interval goes to IcyMetadata::Reset, after which
 * StripMetadata must see every audio byte in order, starting with the ones that came with the
 * head, since its count carries over from call to call. Completed metadata blocks pass through
 * ParseStreamTitle to onTitle, on the calling thread.
 */
#include "audio/icy_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "host/utf.h"

namespace {

std::string_view View(const uint8_t* bytes, int32_t n)
{
    return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

bool ParseStreamUrl(const std::string& url, std::string& host, int& port, std::string& path)
{
    const bool http = url.rfind("http://", 0) == 0;
    const std::string rest = http ? url.substr(7) : url;
    const size_t hostEnd = rest.find_first_of(":/");
    host = rest.substr(0, hostEnd);
    if (host.empty())
        return false;
    port = 80;
    if (hostEnd != std::string::npos && rest[hostEnd] == ':') {
        size_t i = hostEnd + 1;
        while (i < rest.size() && IsBlank(rest[i]))
            ++i;
        bool negative = false;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
            negative = rest[i++] == '-';
        int64_t value = 0;
        bool digits = false;
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            digits = true;
            // The cap stops long digit runs from overflowing and still lies above 65535, so they
            // are refused below.
            value = std::min<int64_t>(value * 10 + (rest[i] - '0'), 1000000);
        }
        // A colon without digits behind it, as in "host:/live", keeps port 80.
        if (digits) {
            if (negative || value < 1 || value > 65535)
                return false;
            port = static_cast<int>(value);
        }
    }
    const size_t slash = rest.find('/');
    path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    return true;
}

bool IsPlainRequestText(std::u16string_view text)
{
    // An empty text passes, and so does every unit above 0x7F.
    return std::none_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

IcyHead::Result IcyHead::Added(int32_t n)
{
    // A count of zero or less, as a closed or failed receive gives, ends the head as a failure.
    if (n <= 0 || n > Room())
        return kFailed;
    held_ += n;
    area_[held_] = 0;
    const std::string_view held = View(area_, held_);
    const size_t end = held.find("\r\n\r\n");
    // The status line counts once it is whole, however the receives split it.
    if (!statusRead_ && (held.find('\n') != std::string_view::npos || end != std::string_view::npos)) {
        if (!ReadStatusLine())
            return kFailed;
    }
    if (end == std::string_view::npos)
        return Room() == 0 ? kFailed : kMore;
    // The four bytes of the blank line belong to the head; whatever follows is audio and is
    // reached through Body().
    headEnd_ = static_cast<int32_t>(end + 4);
    // A redirect also comes back as kFailed. The caller tells it apart by status 302 and a filled
    // Location().
    return ReadHead() ? kComplete : kFailed;
}

// " %*s %d" on the first line: a word (HTTP/1.0, ICY), then the code; 200 and 302 go on.
bool IcyHead::ReadStatusLine()
{
    statusRead_ = true;
    const std::string_view held = View(area_, held_);
    const std::string_view line = held.substr(0, held.find('\n'));
    size_t i = 0;
    while (i < line.size() && (IsBlank(line[i]) || line[i] == '\r'))
        ++i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '\r')
        ++i;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    int64_t code = 0;
    bool digits = false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        digits = true;
        // The cap prevents overflow and is itself no accepted code.
        code = std::min<int64_t>(code * 10 + (line[i] - '0'), 100000);
    }
    if (!digits || negative)
        return false;
    // Stored before it is judged, so Status() still reports a refused code such as 404.
    status_ = static_cast<int32_t>(code);
    return status_ == 200 || status_ == 302;
}

bool IcyHead::ReadHead()
{
    const std::string_view head = View(area_, headEnd_);
    if (status_ == 302) {
        const size_t at = head.find("Location: ");
        if (at == std::string_view::npos)
            return false;
        const size_t from = at + 10;
        // The head ends in two line ends, so one is always found after the value.
        const size_t to = head.find_first_of("\r\n", from);
        const std::string_view value = head.substr(from, to - from);
        // A target that does not fit is refused rather than cut into another address.
        if (value.empty() || value.size() > static_cast<size_t>(kIcyLocationLimit))
            return false;
        for (const char c : value) {
            if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
                return false;
        }
        location_.assign(value);
        return false;  // a redirect ends this connection
    }
    static constexpr const char* kStationHeaders[] = {"icy-name", "ice-name", "icy-genre", "ice-genre", "icy-url", "ice-url"};
    // One of these names anywhere in the head is enough; the values are not kept.
    stationAnnounced_ = std::any_of(std::begin(kStationHeaders), std::end(kStationHeaders),
                                    [&](const char* name) { return head.find(name) != std::string_view::npos; });
    metaint_ = 0;
    const size_t at = head.find("icy-metaint");
    if (at != std::string_view::npos) {
        // Only a positive decimal that fits 31 bits frames the audio; anything else would count
        // the stream wrong from the first byte.
        size_t i = at + 11;
        if (i >= head.size() || head[i] != ':')
            return false;
        ++i;
        while (i < head.size() && IsBlank(head[i]))
            ++i;
        int64_t value = 0;
        bool digits = false;
        for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
            digits = true;
            // Checked after every digit, value is at most INT32_MAX before the next
            // multiplication, which 64 bits hold easily. "16000" followed by a blank or line end
            // is accepted, "16000x" is not.
            value = value * 10 + (head[i] - '0');
            if (value > INT32_MAX)
                return false;
        }
        if (!digits || value <= 0 || (i < head.size() && head[i] != '\r' && head[i] != '\n' && !IsBlank(head[i])))
            return false;
        metaint_ = static_cast<int32_t>(value);
    }
    return true;
}

void IcyMetadata::Reset(int32_t interval)
{
    // An interval of 0 switches stripping off: StripMetadata then leaves the bytes alone and
    // answers 0.
    interval_ = std::max(0, interval);
    counter_ = interval_;
    metaLength_ = 0;
}

// counter_ holds the place between calls: above zero, the audio bytes still due before the next
// length byte; zero, the length byte comes next; below zero, the metadata bytes still missing.
// With interval 8, a receive of 8 audio bytes, a 17-byte block (L = 1) and 5 audio bytes leaves 13
// bytes at the front, answers 17 and ends with counter_ at 3.
int32_t IcyMetadata::StripMetadata(uint8_t* bytes, int32_t count)
{
    if (interval_ == 0 || count <= 0)
        return 0;
    int32_t in = 0;
    int32_t out = 0;
    while (in < count) {
        const int32_t left = count - in;
        if (counter_ < 0) {
            // Inside a metadata block that an earlier receive began.
            const int32_t take = std::min(-counter_, left);
            // The limit keeps the copy inside block_; bytes beyond it would still be counted and
            // removed.
            const int32_t keep = std::min(take, kIcyMetadataLimit - metaLength_);
            if (keep > 0) {
                std::memcpy(block_ + metaLength_, bytes + in, static_cast<size_t>(keep));
                metaLength_ += keep;
            }
            in += take;
            counter_ += take;
            if (counter_ == 0) {
                counter_ = interval_;
                ParseStreamTitle();
            }
            continue;
        }
        if (counter_ >= left) {
            // Audio that nothing was taken out before stays where it is.
            if (out != in)
                std::memmove(bytes + out, bytes + in, static_cast<size_t>(left));
            out += left;
            counter_ -= left;
            break;
        }
        // The ranges can overlap once a block has been taken out, hence memmove.
        if (out != in)
            std::memmove(bytes + out, bytes + in, static_cast<size_t>(counter_));
        out += counter_;
        in += counter_;
        const int32_t length = bytes[in];
        // The length byte counts as part of the block and is stored with it, since
        // ParseStreamTitle checks the size against it.
        const int32_t blockSize = length * 16 + 1;
        const int32_t present = std::min(blockSize, count - in);
        if (length > 0) {
            std::memcpy(block_, bytes + in, static_cast<size_t>(present));
            metaLength_ = present;
        }
        in += present;
        if (present == blockSize) {
            counter_ = interval_;
            if (length > 0)
                ParseStreamTitle();
        } else {
            // Only a block with text can be cut off, as a zero length byte is complete by itself.
            // If 10 of 17 bytes came, counter_ becomes -7 and the next call collects the rest.
            counter_ = -(blockSize - present);
        }
    }
    return count - out;
}

void IcyMetadata::ParseStreamTitle()
{
    // The bytes held must be exactly as many as the length byte promises, so a partial or cleared
    // block yields no title.
    if (metaLength_ < 1 || metaLength_ != block_[0] * 16 + 1)
        return;
    const std::string_view block = View(block_, metaLength_);
    const size_t match = block.find("StreamTitle=");
    if (match == std::string_view::npos)
        return;
    const size_t start = match + 13;  // past "StreamTitle='"
    if (start > block.size())
        return;
    const size_t semicolon = block.find(';', start);
    if (semicolon == std::string_view::npos)
        return;
    size_t end = semicolon;
    // Drops the closing quote: "StreamTitle='A - B';" gives "A - B".
    if (end > 0 && block[end - 1] == '\'')
        --end;
    // For "StreamTitle=';" the quote dropped is the opening one and end falls before start; the
    // test turns that into length 0 instead of a huge unsigned number. An empty title is still
    // reported.
    const size_t length = end > start ? std::min<size_t>(end - start, kIcyTitleUnits - 1) : 0;
    std::u16string title;
    host::AppendUtf8AsUtf16(title, block.substr(start, length), host::BadUnits::Keep);
    if (title.size() > static_cast<size_t>(kIcyTitleUnits - 1))
        title.resize(kIcyTitleUnits - 1);
    if (onTitle)
        onTitle(title);
}
