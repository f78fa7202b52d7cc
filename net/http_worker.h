#pragma once

// HttpWorker: a thread that runs one HTTP GET or POST at a time for its caller, who polls
// GetStatus each frame. In machine mode a finished request's id and outcome also go into the
// owner's completion mailbox, which the UI thread drains at the start of the next machine tick.
//
// Threads: the caller (UI thread) queues, polls, cancels and reads results; the worker's thread
// runs Step. The command is the hand-over: the caller writes the request fields only while it is
// 0 and reads the results only after the status says the request has ended; the worker writes
// the response while it is 30. Cancel and the destructor only shut the socket down; the streams
// are released by the worker's thread or by the next request.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "core/advanced_thread.h"
#include "core/buffer.h"
#include "core/string8.h"
#include "net/header_map.h"
#include "net/http_url_connection.h"

class EngineSettings;
struct NetState;

// Finished machine-mode requests, in the order the workers finished them: the request id and
// its outcome as the worker saw it at the end (the response code when done, else the status).
// Workers post from their threads; the UI thread drains.
class HttpCompletionMailbox {
public:
    void Post(int32_t requestId, int32_t outcome);
    // Hands every completion posted so far to deliver, oldest first, outside the lock (a
    // delivery may queue the next request). Returns how many were delivered.
    int32_t Drain(const std::function<void(int32_t requestId, int32_t outcome)>& deliver);
    void Clear();
    bool IsEmpty() const;

private:
    struct Entry {
        int32_t requestId;
        int32_t outcome;
    };
    mutable std::mutex mutex_;
    std::deque<Entry> ids_;
};

// What a worker asks of its owner, on the caller's thread when a request is queued (the
// mailbox once, when the worker is made). The engine control implements it.
class HttpWorkerHost {
public:
    virtual ~HttpWorkerHost() = default;
    // The engine takes finished requests as events: they are posted to the mailbox.
    virtual bool PostsHttpCompletions() { return false; }
    // The encrypted-body mode and key; null: no encryption.
    virtual const NetState* GetNetState() { return nullptr; }
    // Outlives every worker of the owner; null: nothing is posted.
    virtual HttpCompletionMailbox* GetHttpCompletions() { return nullptr; }
};

class HttpWorker : public CAdvancedThread {
public:
    // Statuses of GetStatus.
    static constexpr int32_t kStatusOther = -20;  // another request, or this one still runs
    static constexpr int32_t kStatusCancelling = -10;
    static constexpr int32_t kStatusFailed = 10;
    static constexpr int32_t kStatusCancelled = 20;
    static constexpr int32_t kStatusDone = 30;
    static constexpr int32_t kBusy = -30;
    // Each worker is a thread: a package may have this many at once.
    static constexpr int32_t kMaxWorkers = 32;
    // Without a destination the body grows as it arrives, up to this; a longer body ends the
    // request as failed.
    static constexpr int32_t kMaxResponse = 16 * 1024 * 1024;
    static constexpr const char* kDefaultUserAgent =
        "Z9k Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)";

    // Starts the thread (idle); throws "Failed to create thread" when it cannot.
    HttpWorker(const EngineSettings* settings, HttpWorkerHost* owner);
    ~HttpWorker() override;

    int32_t Get(int32_t requestId, const CString8& url, uint8_t* destination, int32_t maximum);
    // body null: the request body buffer is sent (in clear) when it holds bytes.
    int32_t Post(int32_t requestId, const CString8& url, const uint8_t* body, int32_t bodyLength,
                 uint8_t* destination, int32_t maximum);
    // Why a request to url would fail before it connects (the address as the worker sends it,
    // spaces as '+'), in a few words; null when the address is usable.
    static const char* AddressProblem(const CString8& url);
    int32_t GetStatus(int32_t requestId);
    // The status GetStatus would answer for the current request, without taking it as seen.
    int32_t PeekStatus();
    bool IsBusy() const { return command_.load(std::memory_order_acquire) != 0; }
    void Cancel();
    void AddRequestHeader(const CString8& name, const CString8& value);
    int32_t GetResponseHeader(const CString8& name, CString8& value);
    int32_t GetResponseCode();
    int32_t GetReceivedLength() const { return received_.load(std::memory_order_acquire); }
    int32_t GetContentLength() const { return contentLength_.load(std::memory_order_acquire); }
    void SetUserAgent(const CString8& text) { userAgent_ = text; }
    const CString8& GetUserAgent() const { return userAgent_; }
    int32_t GetNumber() const { return number_; }

    // The caller's buffers: the response when there is no destination, and the body of a POST
    // queued without a body pointer. Touch them only while the worker is not busy.
    CBuffer<uint8_t>& Response() { return response_; }
    CBuffer<uint8_t>& RequestBody() { return requestBody_; }
    // After the caller replaced or freed the response (an unpacked body, a released one).
    void SetReceivedLength(int32_t n) { received_.store(n, std::memory_order_release); }

protected:
    void Step() override;

private:
    int32_t Queue(int32_t requestId, const CString8& url, const uint8_t* body, int32_t bodyLength,
                  uint8_t* destination, int32_t maximum);
    void RunRequest();
    // The ended request's outcome while the command still holds it: 20 cancelled, 10 failed,
    // else the response code (-1 without a usable head).
    int32_t EndOutcome();
    // Reads the body into the destination's limit or the growing response; false when the
    // request was cancelled or passed the cap.
    bool ReadBody(ChunkedInputStream* in, int32_t limit);

    static std::atomic<int32_t> workerCount_;

    const int32_t number_;
    const EngineSettings* settings_;
    HttpWorkerHost* owner_;
    HttpCompletionMailbox* mailbox_;
    HttpUrlConnection connection_;
    CString8 url_;
    CString8 userAgent_;
    const uint8_t* body_ = nullptr;
    int32_t bodyLength_ = -1;
    uint8_t* destination_ = nullptr;
    int32_t maximum_ = 0;
    std::atomic<int32_t> received_{0};
    std::atomic<int32_t> contentLength_{-1};
    std::atomic<bool> destroying_{false};
    CBuffer<uint8_t> response_;
    CBuffer<uint8_t> requestBody_;
    std::atomic<int32_t> requestId_{-1};
    std::atomic<bool> cancelled_{false};
    std::atomic<int32_t> command_{0};
    std::atomic<int32_t> responseCode_{-1};
    // Taken at queuing, on the caller's thread, so that the worker never reads engine state.
    bool keepAlive_ = false;
    bool encrypt_ = false;
    bool postCompletion_ = false;
    CString8 bodyKey_;
    CString8 requestUserAgent_;
    // Cancel may empty the headers while a cancelled request is still winding down.
    std::mutex headerMutex_;
    HeaderMap extraHeaders_;
};
