/*
 * Runs one HTTP download at a time on a worker thread and keeps the body, or a redirect's target,
 * in a heap buffer. OpenUrl fills in the request and then stores the command, which hands those
 * fields to the worker; Step picks it up and calls Download. While the command is positive the
 * worker owns the data, and the reading side gets null or -1 for the results. When it ends, the
 * command drops to kIdle or kFailed, which makes the results readable. An idle command does not
 * mean a whole body: that is what complete_ records.
 */
#include "net/download_worker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/log.h"
#include "host/clock.h"
#include "net/http_url_connection.h"
#include "net/netpack.h"

// A download stops where a package file would be refused anyway.
static_assert(DownloadWorker::kMaxAnnounced == kMaxNetpackFileBytes);

DownloadWorker::DownloadWorker() : CAdvancedThread(true, true, "in a download worker")
{
    // The thread is made with the first download: most contexts never download, and a context
    // is made for every run and restart.
    command_.store(kIdle);
}

DownloadWorker::~DownloadWorker()
{
    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        // Set under the same lock as Register uses: either the running connection is seen here and
        // aborted, or the next Register sees the flag and returns false. The abort comes before
        // Kill so that the thread is not left waiting on the network.
        stopping_ = true;
        if (active_)
            active_->Abort();
    }
    Kill("kill download worker");
    FreeData();
}

int32_t DownloadWorker::OpenUrl(const CString8& url, const uint8_t* postData, int32_t postLength)
{
    if (IsBusy())
        return -1;
    if (!threadStarted_) {
        try {
            Start();
        } catch (const char* text) {
            Log(kLogError, "%s", text);
            command_.store(kFailed);
            return -1;
        }
        threadStarted_ = true;
    }
    url_ = url;
    postData_ = postData;
    postLength_ = postLength;
    requestUserAgent_ = userAgent_;
    // Resets the counts before the command is stored, so progress read during the new download
    // cannot be the last one's.
    total_.store(-1);
    received_.store(0);
    SetCommand(kDownloading);
    // Virtual clock: the download runs to its end before the program goes on (see HttpWorker).
    host::SettleClockedWork();
    return 0;
}

void DownloadWorker::SetCommand(int32_t command)
{
    if (IsBusy())
        return;
    // Sequentially consistent with the worker's Sleep and its look at the command after it.
    command_.store(command);
    // Wake comes after the store, so a worker that wakes finds the command already there.
    Wake();
}

const uint8_t* DownloadWorker::GetData() const
{
    if (IsBusy() || !hasData_)
        return nullptr;
    return data_;
}

void DownloadWorker::SetUserAgent(const CString8& text)
{
    userAgent_ = text;
}

void DownloadWorker::FreeData()
{
    if (IsBusy())
        return;
    ReleaseData();
}

void DownloadWorker::ReleaseData()
{
    // Has no busy check, unlike FreeData, because the worker itself calls this in the middle of a
    // download.
    std::free(data_);
    data_ = nullptr;
    dataCapacity_ = 0;
    hasData_ = false;
}

bool DownloadWorker::ReserveData(size_t n, size_t limit)
{
    if (n <= dataCapacity_)
        return true;
    // Doubles the block but stops at limit, unless n itself needs more. With 20000 bytes held and
    // 30000 needed, it asks for 40000, or for 35000 if that is the limit.
    const size_t want = std::max(n, std::min(dataCapacity_ * 2, limit));
    void* block = std::realloc(data_, want);
    // A failed realloc leaves the old block valid and still owned by data_, so the members change
    // only after this check.
    if (!block)
        return false;
    data_ = static_cast<uint8_t*>(block);
    dataCapacity_ = want;
    return true;
}

void DownloadWorker::Step()
{
    if (command_.load(std::memory_order_acquire) == kDownloading) {
        const CString8 url = url_;
        try {
            Download(url, postData_, postLength_);
        } catch (const std::exception&) {
            Log(kLogError, "HttpWorker download exception");
            Fail();
        }
        int32_t running = kDownloading;
        // Only a command still at kDownloading becomes kIdle; a kFailed stored by Fail stays for
        // the caller to see.
        command_.compare_exchange_strong(running, kIdle, std::memory_order_acq_rel);
    }
    CAdvancedThread::Sleep();
    // A command stored just before Sleep could have its Wake cancelled by it, so the command is
    // looked at again afterwards.
    if (command_.load() == kDownloading)
        Wake();
}

void DownloadWorker::Fail()
{
    ReleaseData();
    received_.store(0);
    // Stored last, with release order: it ends the busy state, and a reader that sees it must also
    // see the data gone and the count at 0.
    command_.store(kFailed, std::memory_order_release);
}

bool DownloadWorker::Register(HttpUrlConnection* connection)
{
    std::lock_guard<std::mutex> lock(activeMutex_);
    active_ = connection;
    return !stopping_;
}

void DownloadWorker::Download(const CString8& url, const uint8_t* postData, int32_t postLength)
{
    HttpUrlConnection connection;
    // Declared after connection, so it is destroyed first on every way out, exceptions included.
    // Taking activeMutex_ there keeps the destructor from aborting a connection that is already
    // gone.
    struct Unregister {
        DownloadWorker* self;
        ~Unregister() { self->Register(nullptr); }
    } unregister{this};
    responseCode_ = -1;
    complete_ = false;
    ReleaseData();
    // Virtual clock: as a request's (HttpWorker::RunRequest).
    host::NameClockHold(HttpUrlConnection::ServerOf(url).View());
    if (!Register(&connection)) {
        Fail();
        return;
    }

    // A refused URL leaves the connection without a host: the connect below fails.
    connection.SetUrl(url);
    if (!requestUserAgent_.IsEmpty())
        connection.SetRequestProperty(CString8("User-agent"), requestUserAgent_);
    // The pointer alone selects POST: a non-null one with length 0 sends a POST with an empty
    // body.
    if (postData) {
        connection.SetRequestMethod(CString8("POST"));
        ChunkedOutputStream* out = connection.GetOutputStream();
        if (!out) {
            connection.Disconnect();
            Fail();
            return;
        }
        if (postLength > 0)
            out->Write(postData, postLength);
    }
    const int32_t code = connection.GetResponseCode();
    responseCode_ = code;

    if (code == 200) {
        ReceiveBody(connection);
        if (complete_)
            host::ClockHoldAnswered();
        return;
    }
    // Other codes, 308 among them, fail the download. A redirect ends as kIdle with complete_
    // still false, so callers tell it apart by the response code.
    if (code == 301 || code == 302 || code == 303 || code == 307) {
        KeepRedirectTarget(connection);
        return;
    }
    connection.Disconnect();
    Fail();
}

void DownloadWorker::ReceiveBody(HttpUrlConnection& connection)
{
    CString8 lengthText;
    int32_t total = -1;
    if (connection.GetHeaderField(CString8("Content-Length"), lengthText)) {
        total = lengthText.ToInt(10);
        if (total < 0 || total > kMaxAnnounced) {
            connection.Disconnect();
            Fail();
            return;
        }
        total_.store(total, std::memory_order_release);
        // An announced empty body is complete but leaves hasData_ false, so GetData returns null
        // for a successful download.
        if (total == 0) {
            complete_ = true;
            return;
        }
    }
    const int32_t size = total >= 0 ? total : kUnannouncedRoom;
    ChunkedInputStream* in = connection.GetInputStream();
    if (!in) {
        connection.Disconnect();
        Fail();
        return;
    }
    int32_t received = 0;
    bool ended = false;
    while (received < size) {
        // An announced 25000 bytes are asked for in steps of at most 10000; if each read is
        // filled, the last asks for 5000.
        const int32_t n = std::min(kReadSize, size - received);
        // The data grows as bytes arrive: an announced length is only a limit.
        if (!ReserveData(static_cast<size_t>(received + n), static_cast<size_t>(size))) {
            in->Close();
            connection.Disconnect();
            Fail();
            return;
        }
        const int32_t r = in->ReadInto(data_, received, n);
        if (r <= 0) {
            ended = true;
            break;
        }
        received += r;
        // Published only after the bytes are in the buffer, so the progress count never runs ahead
        // of them.
        received_.store(received, std::memory_order_release);
        if (IsStopRequested())
            break;
    }
    bool cut = false;
    if (total < 0 && received == size && !ended) {
        uint8_t probe = 0;
        cut = in->ReadInto(&probe, 0, 1) > 0;
    }
    const bool chunked = connection.IsChunked();
    in->Close();
    Log(kLogInfo, "received %d bytes", received);
    // A body that broke off is kept too. If 24000 of 25000 announced bytes arrive, GetData returns
    // them while complete_ stays false.
    hasData_ = true;
    if (chunked)
        complete_ = in->IsComplete() && (total < 0 || received == total);
    else if (total >= 0)
        complete_ = received == total;
    else
        complete_ = ended && !cut;
}

void DownloadWorker::KeepRedirectTarget(HttpUrlConnection& connection)
{
    CString8 location;
    if (!connection.GetHeaderField(CString8("Location"), location)) {
        connection.Disconnect();
        Fail();
        return;
    }
    const size_t n = static_cast<size_t>(location.GetLength());
    // Copies the target without a terminating zero, so a reader must take its length from
    // GetReceivedLength. An empty Location gives no data but does not fail the download.
    if (n > 0 && ReserveData(n, n))
        std::memcpy(data_, location.CStr(), n);
    hasData_ = n > 0;
    received_.store(location.GetLength(), std::memory_order_release);
}
