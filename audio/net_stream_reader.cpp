#include "audio/net_stream_reader.h"

namespace {

constexpr size_t kMaxUrlUnits = 519;

}  // namespace

bool CNetStreamReader::SetUrl(const std::u16string& url)
{
    static const char16_t prefix[] = u"http://";
    if (url.size() < 7 || url.size() > kMaxUrlUnits)
        return false;
    for (size_t i = 0; i < 7; ++i) {
        char16_t c = url[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    // A control character would end up in the request line.
    for (char16_t c : url) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    url_ = url;
    stopRequested_.store(false);
    return true;
}

void CNetStreamReader::Close()
{
    Disconnect();
    url_.clear();
}

void CNetStreamReader::Disconnect()
{
    stopRequested_.store(false);
}
