#pragma once

// DownloadWorker: the engine context's one content download at a time (images, named blobs,
// netpackages, the update package), fetched on its own thread into a heap buffer while the UI
// thread draws the loading screen. A POST body goes out chunked; a redirect answers its target
// as data and is not followed.
//
// Threads: the UI thread queues (OpenUrl), reads the progress counts while the worker is busy and
// the data only once it is not. The destructor shuts the running download's socket down and
// joins the thread before the data goes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/advanced_thread.h"
#include "core/string8.h"

class HttpUrlConnection;

class DownloadWorker : public CAdvancedThread {
public:
    static constexpr int32_t kNotStarted = INT32_MIN;       // 0x80000000
    static constexpr int32_t kFailed = INT32_MIN + 1;       // 0x80000001
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kDownloading = 1;
    // The room of a body whose length was not announced; a longer one is cut (and incomplete).
    static constexpr int32_t kUnannouncedRoom = 10485760;
    // An announced length above this fails the download.
    static constexpr int32_t kMaxAnnounced = 64 * 1024 * 1024;
    static constexpr int32_t kReadSize = 10000;

    DownloadWorker();
    ~DownloadWorker() override;

    // 0 queued, -1 busy (or no thread could be made). The post data stays the caller's and must
    // live until the download ends.
    int32_t OpenUrl(const CString8& url, const uint8_t* postData, int32_t postLength);
    void SetCommand(int32_t command);
    bool IsBusy() const { return command_.load(std::memory_order_acquire) > 0; }
    bool HasFailed() const { return command_.load(std::memory_order_acquire) < 0; }
    int32_t GetCommand() const { return command_.load(std::memory_order_acquire); }
    // Null while busy or when the last download gave no data.
    const uint8_t* GetData() const;
    int32_t GetReceivedLength() const { return received_.load(std::memory_order_acquire); }
    int32_t GetTotalLength() const { return total_.load(std::memory_order_acquire); }
    void SetUserAgent(const CString8& text);
    void FreeData();

    // The status code of the last download, -1 when no response head was read.
    int32_t GetResponseCode() const { return IsBusy() ? -1 : responseCode_; }
    // The last download was a 200 whose whole body arrived: every announced byte, the final
    // chunk of a chunked body, or a clean end within the room when no length was announced.
    bool IsComplete() const { return !IsBusy() && complete_; }


    // One download, on the worker's thread.
    void Download(const CString8& url, const uint8_t* postData, int32_t postLength);

protected:
    void Step() override;

private:
    void Fail();
    bool Register(HttpUrlConnection* connection);
    // Download's answers to a 200: the body, at most the announced length, and whether it came
    // whole; to a redirect: the target as the data.
    void ReceiveBody(HttpUrlConnection& connection);
    void KeepRedirectTarget(HttpUrlConnection& connection);
    // Room for n bytes of data (never more than limit), keeping what is there; the block grows
    // geometrically and in place where the allocator can (no zero fill: only received bytes are
    // ever read).
    bool ReserveData(size_t n, size_t limit);
    void ReleaseData();

    std::atomic<int32_t> command_{kNotStarted};
    CString8 url_;
    const uint8_t* postData_ = nullptr;
    int32_t postLength_ = 0;
    uint8_t* data_ = nullptr;
    size_t dataCapacity_ = 0;
    bool hasData_ = false;
    std::atomic<int32_t> total_{-1};
    std::atomic<int32_t> received_{0};
    CString8 userAgent_;         // the caller's
    CString8 requestUserAgent_;  // taken when a download is queued
    int32_t responseCode_ = -1;
    bool complete_ = false;
    bool threadStarted_ = false;
    // The running download's connection, for the destructor's shutdown.
    std::mutex activeMutex_;
    HttpUrlConnection* active_ = nullptr;
    bool stopping_ = false;
};
