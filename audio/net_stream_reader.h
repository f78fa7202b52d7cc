// The network side of a player: the stream's URL and the calls a player makes on it. The
// connection and its receive thread come with the stream playback.
#pragma once

#include <atomic>
#include <string>

namespace host {
class MessageQueue;
}

class CNetStreamReader {
public:
    // Takes an "http://" URL (scheme in any case) of at most 519 units without control
    // characters; false and nothing kept for anything else.
    bool SetUrl(const std::u16string& url);
    const std::u16string& GetUrl() const { return url_; }
    void Close();
    // Ends any wait of the reader on another thread.
    void RequestStop() { stopRequested_.store(true); }
    void Disconnect();
    void SetNotifyWindow(host::MessageQueue* window) { notify_.store(window); }

private:
    std::u16string url_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<host::MessageQueue*> notify_{nullptr};
};
