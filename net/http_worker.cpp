#include "net/http_worker.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/engine_settings.h"
#include "core/log.h"
#include "host/clock.h"
#include "net/aes_cipher.h"
#include "net/net_state.h"

namespace {

constexpr int32_t kQueued = 30;
constexpr int32_t kReadSize = 1024;

bool HasLineBreakOrNul(const CString8& text, bool colonToo)
{
    for (const char c : text.View())
        if (c == '\r' || c == '\n' || c == '\0' || (colonToo && c == ':'))
            return true;
    return false;
}

}  // namespace

void HttpCompletionMailbox::Post(int32_t requestId, int32_t outcome)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back({requestId, outcome});
}

int32_t HttpCompletionMailbox::Drain(const std::function<void(int32_t, int32_t)>& deliver)
{
    std::deque<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(ids_);
    }
    for (const Entry& e : taken)
        deliver(e.requestId, e.outcome);
    return static_cast<int32_t>(taken.size());
}

void HttpCompletionMailbox::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.clear();
}

bool HttpCompletionMailbox::IsEmpty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.empty();
}

std::atomic<int32_t> HttpWorker::workerCount_{0};

HttpWorker::HttpWorker(const EngineSettings* settings, HttpWorkerHost* owner)
    : CAdvancedThread(true, true, "in an HTTP worker"),
      number_(workerCount_.fetch_add(1)),
      settings_(settings),
      owner_(owner),
      mailbox_(owner ? owner->GetHttpCompletions() : nullptr)
{
    Start();
}

HttpWorker::~HttpWorker()
{
    // No completion is posted any more, and a receive in progress returns.
    destroying_.store(true);
    cancelled_.store(true);
    connection_.Abort();
    const CString8 reason = CString8::Formatted("Killed Httpworker %d", number_);
    Log(kLogInfo, "%s", reason);
    Kill(reason.CStr());
    connection_.Disconnect();
}

int32_t HttpWorker::Get(int32_t requestId, const CString8& url, uint8_t* destination, int32_t maximum)
{
    return Queue(requestId, url, nullptr, -1, destination, maximum);
}

int32_t HttpWorker::Post(int32_t requestId, const CString8& url, const uint8_t* body, int32_t bodyLength,
                         uint8_t* destination, int32_t maximum)
{
    return Queue(requestId, url, body, bodyLength, destination, maximum);
}

const char* HttpWorker::AddressProblem(const CString8& url)
{
    CString8 sent(url);
    sent.ReplaceChar(' ', '+');
    return HttpUrlConnection::UrlProblem(sent);
}

int32_t HttpWorker::Queue(int32_t requestId, const CString8& url, const uint8_t* body, int32_t bodyLength,
                          uint8_t* destination, int32_t maximum)
{
    if (command_.load(std::memory_order_acquire) != 0)
        return kBusy;
    cancelled_.store(false);
    connection_.ClearAbort();
    keepAlive_ = settings_ && settings_->IsKeepAlive();
    if (!keepAlive_)
        connection_.Disconnect();
    const NetState* net = owner_ ? owner_->GetNetState() : nullptr;
    encrypt_ = net && net->encryptBodies;
    bodyKey_ = net ? net->bodyKey : CString8("");
    postCompletion_ = owner_ && owner_->PostsHttpCompletions();
    requestUserAgent_ = userAgent_;
    url_ = url;
    requestId_.store(requestId);
    body_ = body;
    bodyLength_ = bodyLength;
    destination_ = destination;
    maximum_ = maximum;
    contentLength_.store(-1);
    received_.store(0);
    responseCode_.store(-1);
    // Sequentially consistent with the worker's Sleep and its look at the command after it: a
    // wake that arrives while the worker finishes its last step is never lost.
    command_.store(kQueued);
    Wake();
    // Virtual clock: the request runs to its end before the program goes on, so that its answer
    // is there at the same point of the same frame on every run, also for a script that polls
    // for it without yielding. A server that stays silent is waited for no longer than the
    // socket's hold on the clock (host/clock.h).
    host::SettleClockedWork();
    return 0;
}

int32_t HttpWorker::PeekStatus()
{
    const int32_t command = command_.load(std::memory_order_acquire);
    if (cancelled_.load())
        return command != 0 ? kStatusCancelling : kStatusCancelled;
    if (command == kQueued)
        return kStatusOther;
    return connection_.IsConnected() ? kStatusDone : kStatusFailed;
}

int32_t HttpWorker::GetStatus(int32_t requestId)
{
    const int32_t current = requestId_.load();
    if (current != requestId && current != -1)
        return kStatusOther;
    const int32_t status = PeekStatus();
    if (status == kStatusDone || status == kStatusFailed)
        requestId_.store(-1);
    return status;
}

void HttpWorker::Cancel()
{
    if (GetStatus(requestId_.load()) > kStatusOther) {
        std::lock_guard<std::mutex> lock(headerMutex_);
        extraHeaders_.Clear();
    }
    if (command_.load(std::memory_order_acquire) != 0) {
        cancelled_.store(true);
        connection_.Abort();
    }
}

void HttpWorker::AddRequestHeader(const CString8& name, const CString8& value)
{
    if (IsBusy())
        return;
    if (HasLineBreakOrNul(name, true) || HasLineBreakOrNul(value, false)) {
        Log(kLogWarning, "HttpWorker: header refused: %s", name);
        return;
    }
    std::lock_guard<std::mutex> lock(headerMutex_);
    extraHeaders_.Put(name, value);
}

int32_t HttpWorker::GetResponseHeader(const CString8& name, CString8& value)
{
    if (IsBusy() || !connection_.HasResponse() || !connection_.GetHeaderField(name, value))
        return -1;
    return value.GetLength();
}

int32_t HttpWorker::EndOutcome()
{
    if (cancelled_.load())
        return kStatusCancelled;
    // As the status query that reports the end: the request's id is forgotten.
    requestId_.store(-1);
    return connection_.IsConnected() ? responseCode_.load() : kStatusFailed;
}

int32_t HttpWorker::GetResponseCode()
{
    if (IsBusy() || GetStatus(requestId_.load()) != kStatusDone)
        return -1;
    return responseCode_.load();
}

void HttpWorker::Step()
{
    if (command_.load(std::memory_order_acquire) == kQueued) {
        // The caller may queue the next request as soon as the command is 0: what the post needs
        // is taken first.
        const int32_t id = requestId_.load();
        const bool post = postCompletion_;
        RunRequest();
        // The outcome is this request's: once the command is 0 the caller may queue the next
        // request on this worker before the completion is taken.
        const int32_t outcome = post ? EndOutcome() : 0;
        command_.store(0, std::memory_order_release);
        if (post && mailbox_ && !destroying_.load())
            mailbox_->Post(id, outcome);
    }
    CAdvancedThread::Sleep();
    if (command_.load() == kQueued)
        Wake();
}

void HttpWorker::RunRequest()
{
    url_.ReplaceChar(' ', '+');
    // Virtual clock: a server that held the clock past its budget does not hold it again until
    // one of its requests is answered whole, whatever each request asks of it (host/clock.h);
    // the connect names it again by the address its name resolves to.
    host::NameClockHold(HttpUrlConnection::ServerOf(url_).View());
    if (!connection_.SetUrl(url_)) {
        Log(kLogError, "Could not set HttpUrlConnection to location %s: %s", url_,
            HttpUrlConnection::UrlProblem(url_));
        // The previous exchange must not read as this request's open connection.
        connection_.Disconnect();
        return;
    }
    connection_.SetRequestMethod(CString8(bodyLength_ >= 0 ? "POST" : "GET"));
    connection_.SetRequestProperty(CString8("CONNECTION"), CString8(keepAlive_ ? "KEEP-ALIVE" : "CLOSE"));
    if (!requestUserAgent_.IsEmpty())
        connection_.SetRequestProperty(CString8("User-Agent"), requestUserAgent_);
    if (encrypt_)
        connection_.SetRequestProperty(CString8("Encrypted"), CString8("true"));
    {
        std::lock_guard<std::mutex> lock(headerMutex_);
        for (int32_t i = 0; i < extraHeaders_.Count(); ++i) {
            CString8 value(*extraHeaders_.ValueAt(i));
            value.ReplaceChar(' ', '+');
            connection_.SetRequestProperty(*extraHeaders_.NameAt(i), value);
        }
        extraHeaders_.Clear();
    }

    if (bodyLength_ > 0) {
        if (!body_) {
            if (requestBody_.GetLength() > 0) {
                connection_.WriteBody(requestBody_.GetData(), requestBody_.GetLength());
                requestBody_.Free();
            }
        } else if (encrypt_) {
            const int32_t padded = AesCipher::PaddedLength(bodyLength_);
            if (padded > 0) {
                std::vector<uint8_t> sealed(static_cast<size_t>(padded));
                AesCipher cipher;
                if (cipher.Encrypt(body_, bodyKey_.CStr(), sealed.data(), bodyLength_, padded))
                    connection_.WriteBody(sealed.data(), padded);
            }
        } else {
            connection_.WriteBody(body_, bodyLength_);
        }
    }

    // A cancel that came before the socket existed could not shut it down.
    if (cancelled_.load()) {
        return;
    }
    responseCode_.store(connection_.GetResponseCode());
    const int32_t length = connection_.GetContentLength();
    contentLength_.store(length, std::memory_order_release);
    if (length != -1 && length < maximum_)
        maximum_ = length;

    received_.store(0);
    // Without a response head there is no body; asking for one would read the head again.
    ChunkedInputStream* in = connection_.HasResponse() ? connection_.GetInputStream() : nullptr;
    if (!in) {
        return;
    }
    int32_t limit = length != -1 ? length : maximum_;
    if (destination_ && limit > maximum_)
        limit = maximum_;
    if (ReadBody(in, limit)) {
        in->Close();
        const int32_t n = received_.load();
        // Answered whole: a length that arrived, or a chunked body's last chunk; a body that ends
        // with the connection cannot tell its end from a cut.
        if (!cancelled_.load() && (connection_.IsChunked() ? in->IsComplete() : length != -1 && n == limit))
            host::ClockHoldAnswered();
        response_.EnsureLength(n);
        if (destination_) {
            if (encrypt_) {
                AesCipher cipher;
                if (n % AesCipher::kBlockSize == 0 && n > 0)
                    cipher.Decrypt(response_.GetData(), bodyKey_.CStr(), destination_, n);
            } else if (n > 0) {
                std::memcpy(destination_, response_.GetData(), static_cast<size_t>(n));
            }
            response_.Free();
        }
    }
}

bool HttpWorker::ReadBody(ChunkedInputStream* in, int32_t limit)
{
    response_.Free();
    int32_t received = 0;
    while (received < limit) {
        int32_t n = std::min(kReadSize, limit - received);
        if (!destination_ && received >= kMaxResponse) {
            // At the cap: one more byte means the body is longer than the worker keeps.
            uint8_t probe = 0;
            if (in->ReadInto(&probe, 0, 1) <= 0)
                break;
            in->Close();
            connection_.Disconnect();
            response_.Free();
            return false;
        }
        if (!destination_)
            n = std::min(n, kMaxResponse - received);
        if (!response_.EnsureLength(received + n)) {
            in->Close();
            connection_.Disconnect();
            response_.Free();
            return false;
        }
        const int32_t r = in->ReadInto(response_.GetData(), received, n);
        if (r < 0)
            break;
        received += r;
        received_.store(received, std::memory_order_release);
        if (cancelled_.load()) {
            in->Close();
            response_.Free();
            return false;
        }
        if (r == 0)
            break;
    }
    return true;
}
