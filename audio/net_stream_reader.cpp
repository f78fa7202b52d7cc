#include "audio/net_stream_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "host/clock.h"
#include "host/message_queue.h"
#include "host/socket.h"
#include "host/utf.h"

namespace {

std::mutex timingsMutex;
NetStreamTimings timings;

// A dotted IPv4 address of four decimal parts (host byte order); names go to the resolver.
bool ParseDottedQuad(const std::string& text, uint32_t& address)
{
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        uint32_t part = 0;
        size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
        if (digits == 0 || part > 255)
            return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    address = value;
    return true;
}

}  // namespace

NetStreamTimings GetNetStreamTimings()
{
    std::lock_guard<std::mutex> lock(timingsMutex);
    return timings;
}

void SetNetStreamTimings(const NetStreamTimings& value)
{
    std::lock_guard<std::mutex> lock(timingsMutex);
    timings = value;
}

bool CEventHandle::Create(bool manualReset, bool initiallySet)
{
    event_.reset(new (std::nothrow) host::Event(manualReset, initiallySet));
    return event_ != nullptr;
}

void CEventHandle::Set()
{
    if (event_)
        event_->Set();
}

void CEventHandle::Reset()
{
    if (event_)
        event_->Reset();
}

bool CEventHandle::Wait(uint32_t timeoutMs)
{
    return event_ && event_->Wait(timeoutMs);
}

void CEventHandle::Close()
{
    event_.reset();
}

CNetStreamReader::CNetStreamReader()
{
    connected_.Create(true, false);
    dataEvent_.Create(true, true);
    freeEvent_.Create(true, true);
    metadata_.onTitle = [this](const std::u16string& title) { PostTitle(title); };
}

CNetStreamReader::~CNetStreamReader()
{
    Close();
    connected_.Close();
    dataEvent_.Close();
    freeEvent_.Close();
}

bool CNetStreamReader::SetUrl(const std::u16string& url)
{
    if (url.size() >= static_cast<size_t>(kNetUrlUnits) || url.rfind(u"http://", 0) != 0 || !IsPlainRequestText(url))
        return false;
    std::string host;
    std::string path;
    int port = 0;
    if (!ParseStreamUrl(host::Utf16ToUtf8(url), host, port, path))
        return false;
    std::lock_guard<std::mutex> lock(textMutex_);
    url_ = url;
    return true;
}

std::u16string CNetStreamReader::GetUrl() const
{
    std::lock_guard<std::mutex> lock(textMutex_);
    return url_;
}

void CNetStreamReader::SetStationNameIfEmpty(const std::u16string& name)
{
    std::lock_guard<std::mutex> lock(textMutex_);
    if (stationName_.empty())
        stationName_ = name.substr(0, kNetUrlUnits - 1);
}

std::u16string CNetStreamReader::GetStationName() const
{
    std::lock_guard<std::mutex> lock(textMutex_);
    return stationName_;
}

void CNetStreamReader::PostTitle(const std::u16string& title)
{
    host::MessageQueue* queue = notify_.load();
    if (!queue)
        return;
    // The title travels with the message (wParam and lParam 0, the UTF-16 units as the payload):
    // no buffer of the reader is shared with the receiver.
    host::Message message;
    message.id = host::WM_STREAM_TITLE;
    message.payload.resize(title.size() * 2);
    for (size_t i = 0; i < title.size(); ++i) {
        message.payload[2 * i] = static_cast<uint8_t>(title[i] & 0xFF);
        message.payload[2 * i + 1] = static_cast<uint8_t>(title[i] >> 8);
    }
    queue->Post(std::move(message));
}

bool CNetStreamReader::Connect(const std::atomic<bool>* cancelled)
{
    CAutoLock connection(&connectionLock_);
    Disconnect();
    {
        CAutoLock lists(&listLock_);
        try {
            // Every block passes through both lists again and again; their storage stays.
            filled_.Reserve(kNetBlockCount);
            free_.Reserve(kNetBlockCount);
        } catch (const std::bad_alloc&) {
            FreeBlocks();
            return false;
        }
        for (int32_t i = 0; i < kNetBlockCount; ++i) {
            std::unique_ptr<CNetBlock> block(new (std::nothrow) CNetBlock());
            if (!block) {
                FreeBlocks();
                return false;
            }
            free_.Add(block.get());
            blocks_.push_back(std::move(block));
        }
        PublishFreeCount();
        try {
            receiveBuffer_.resize(kNetReceiveBytes);
        } catch (const std::bad_alloc&) {
            FreeBlocks();
            return false;
        }
        freeEvent_.Set();
        dataEvent_.Reset();
    }
    stationAnnounced_.store(false);
    stop_.store(cancelled != nullptr && cancelled->load());
    endOfStream_.store(false);
    connectResult_.store(0);
    connected_.Reset();
    SetReceiving(Receiving::kBusy);
    // A clocked thread: on the virtual clock time moves only while it waits for free blocks.
    if (!thread_.StartClocked([this] { ThreadProc(this); }, "in the radio stream reader")) {
        SetReceiving(Receiving::kEnded);
        FreeBlocks();
        return false;
    }
    connected_.Wait(host::kWaitForever);
    if (connectResult_.load() != 1) {
        thread_.Join();
        FreeBlocks();
        return false;
    }
    return true;
}

void CNetStreamReader::Disconnect()
{
    CAutoLock connection(&connectionLock_);
    if (thread_.Started()) {
        stop_.store(true);
        freeEvent_.Set();
        dataEvent_.Set();
        thread_.Join();
    }
    FreeBlocks();
    freeEvent_.Set();
    dataEvent_.Set();
    stationAnnounced_.store(false);
    metadata_.ClearBlock();
    stop_.store(false);
    endOfStream_.store(false);
}

void CNetStreamReader::Close()
{
    Disconnect();
    std::lock_guard<std::mutex> lock(textMutex_);
    url_.clear();
    stationName_.clear();
}

void CNetStreamReader::FreeBlocks()
{
    CAutoLock lists(&listLock_);
    filled_.Clear();
    free_.Clear();
    PublishFreeCount();
    blocks_.clear();
    // The receive buffer goes with the blocks: a reader that holds it after its connection
    // would later, when destroyed, release with it whatever was freed below it meanwhile.
    std::vector<uint8_t>().swap(receiveBuffer_);
}

int32_t CNetStreamReader::GetFilledCount()
{
    CAutoLock lists(&listLock_);
    return filled_.GetCount();
}

bool CNetStreamReader::Read(void* buffer, uint32_t count, uint32_t* bytesRead)
{
    uint32_t got = 0;
    if (bytesRead)
        *bytesRead = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t turn = static_cast<uint32_t>(std::max(1, GetNetStreamTimings().readTurnMs));
    while (got < count) {
        if (!dataEvent_.Wait(turn)) {
            if (socket_.load() == -1)
                return false;
            continue;
        }
        CAutoLock lists(&listLock_);
        if (filled_.IsEmpty())
            return false;
        // Every filled block that the request takes, in one hold of the lock.
        bool freed = false;
        while (got < count) {
            auto* block = static_cast<CNetBlock*>(filled_.Get(0));
            if (!block)
                break;
            const uint32_t take = std::min(block->fill - block->readOffset, count - got);
            std::memcpy(out + got, block->data + block->readOffset, take);
            block->readOffset += take;
            got += take;
            if (block->readOffset < block->fill)
                break;
            filled_.RemoveAt(0);
            block->fill = 0;
            block->readOffset = 0;
            free_.Add(block);
            freed = true;
        }
        if (freed)
            PublishFreeCount();
        if (bytesRead)
            *bytesRead = got;
        // A receive thread that found no free block waits until one receive's worth is free (or
        // nothing is left to read), rather than waking for every block a slow reader frees.
        if (freed && (free_.GetCount() >= kNetReceiveBytes / kNetBlockBytes || filled_.IsEmpty())) {
            WakeReceiver();
            freeEvent_.Set();
        }
        // Once the receive thread has ended the event stays set, so that the next Read finds the
        // list empty at once instead of after a turn.
        if (filled_.IsEmpty() && socket_.load() != -1)
            dataEvent_.Reset();
    }
    return true;
}

void CNetStreamReader::ThreadProc(CNetStreamReader* reader)
{
    reader->ReceiveThread();
    reader->SetReceiving(Receiving::kEnded);
}

void CNetStreamReader::SetReceiving(Receiving state)
{
    {
        std::lock_guard<std::mutex> lock(receiveMutex_);
        receiving_ = state;
    }
    receiveChanged_.notify_all();
}

void CNetStreamReader::WakeReceiver()
{
    std::lock_guard<std::mutex> lock(receiveMutex_);
    if (receiving_ == Receiving::kBlocked)
        receiving_ = Receiving::kBusy;
}

void CNetStreamReader::WaitUntilReceived()
{
    if (!host::IsVirtualClock())
        return;
    std::unique_lock<std::mutex> lock(receiveMutex_);
    // The receive thread's own limits end a busy spell well within this; the bound only keeps
    // a fault from hanging the run.
    receiveChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return receiving_ != Receiving::kBusy; });
}

void CNetStreamReader::ParkUntilNextStep()
{
    SetReceiving(Receiving::kParked);
    // A timed wait of a clocked thread ends at the clock's next step.
    host::Event step(false, false);
    step.Wait(1);
    SetReceiving(Receiving::kBusy);
}

void CNetStreamReader::CloseSocket()
{
    const int socket = socket_.exchange(-1);
    host::SocketClose(socket);
}

bool CNetStreamReader::ConnectAndRequest(const std::u16string& url, std::u16string& redirect)
{
    redirect.clear();
    const NetStreamTimings t = GetNetStreamTimings();
    if (url.empty() || url.size() >= static_cast<size_t>(kNetUrlUnits) || !IsPlainRequestText(url))
        return false;
    std::string host;
    std::string path;
    int port = 0;
    if (!ParseStreamUrl(host::Utf16ToUtf8(url), host, port, path))
        return false;
    uint32_t address = 0;
    if (!ParseDottedQuad(host, address) && host::ResolveIpv4(host, address) != 0)
        return false;
    if (stop_.load())
        return false;

    int error = 0;
    const int socket = host::SocketCreate(&error);
    if (socket == host::kNoSocket)
        return false;
    socket_.store(socket);
    auto fail = [this] {
        CloseSocket();
        return false;
    };
    if (host::SocketConnectStart(socket, address, port) != 0)
        return fail();
    for (int counted = 0;;) {
        const int state = host::SocketWaitConnected(socket, t.turnMs);
        if (stop_.load() || state < 0)
            return fail();
        if (state == 1)
            break;
        counted += t.turnMs;
        if (counted > t.connectLimitMs)
            return fail();
    }

    std::string agent = host::Utf16ToUtf8(userAgent_);
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nAccept: */*\r\nIcy-MetaData:1\r\nUser-Agent: " + agent + "\r\n\r\n";
    if (host::SocketSend(socket, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
        return fail();

    auto head = std::make_unique<IcyHead>();
    for (int silent = 0;;) {
        const int state = host::SocketWaitReadable(socket, t.turnMs);
        if (stop_.load() || state < 0)
            return fail();
        if (state == 0) {
            silent += t.turnMs;
            if (silent > t.silenceLimitMs)
                return fail();
            continue;
        }
        silent = 0;
        const int n = host::SocketReceive(socket, head->Tail(), head->Room(), 0);
        if (n <= 0)
            return fail();
        const IcyHead::Result result = head->Added(n);
        if (result == IcyHead::kComplete)
            break;
        if (result == IcyHead::kFailed) {
            if (head->Status() == 302 && !head->Location().empty()) {
                std::u16string target;
                host::AppendUtf8AsUtf16(target, head->Location(), host::BadUnits::Keep);
                if (IsPlainRequestText(target))
                    redirect = target;
            }
            return fail();
        }
    }

    stationAnnounced_.store(head->StationAnnounced());
    metadata_.Reset(head->MetadataInterval());
    CAutoLock lists(&listLock_);
    auto* first = static_cast<CNetBlock*>(free_.Get(0));
    if (!first)
        return fail();
    const int32_t body = head->BodyLength();
    std::memcpy(first->data, head->Body(), static_cast<size_t>(body));
    first->fill = static_cast<uint32_t>(body - metadata_.StripMetadata(first->data, body));
    first->readOffset = 0;
    return true;
}

int32_t CNetStreamReader::ReceiveRoom(const CNetBlock* current)
{
    // Only this thread takes free blocks, so the room can only grow until it stores: a count
    // stored before the reader's latest frees only measures less room.
    const int32_t freeBlocks = freeCount_.load(std::memory_order_relaxed);
    const int64_t room = (kNetBlockBytes - static_cast<int64_t>(current->fill)) + int64_t{kNetBlockBytes} * freeBlocks;
    return static_cast<int32_t>(std::min<int64_t>(room, static_cast<int64_t>(receiveBuffer_.size())));
}

void CNetStreamReader::StoreAudio(CNetBlock*& current, const uint8_t* audio, int32_t count)
{
    const int32_t first = std::min(count, kNetBlockBytes - static_cast<int32_t>(current->fill));
    std::memcpy(current->data + current->fill, audio, static_cast<size_t>(first));
    current->fill += static_cast<uint32_t>(first);
    if (first == count)
        return;
    // The rest goes into free blocks; the full ones reach the filled list together.
    CNetBlock* taken[kNetReceiveBytes / kNetBlockBytes + 1] = {};
    int32_t takenCount = 0;
    {
        CAutoLock lists(&listLock_);
        for (int32_t left = count - first; left > 0 && takenCount < static_cast<int32_t>(std::size(taken)); left -= kNetBlockBytes) {
            auto* block = static_cast<CNetBlock*>(free_.RemoveAt(0));
            if (!block)
                break;
            taken[takenCount++] = block;
        }
        PublishFreeCount();
        if (free_.IsEmpty())
            freeEvent_.Reset();
    }
    int32_t at = first;
    CNetBlock* full = current;
    for (int32_t i = 0; i < takenCount; ++i) {
        CNetBlock* block = taken[i];
        const int32_t n = std::min(count - at, kNetBlockBytes);
        std::memcpy(block->data, audio + at, static_cast<size_t>(n));
        block->fill = static_cast<uint32_t>(n);
        block->readOffset = 0;
        at += n;
    }
    CAutoLock lists(&listLock_);
    // The data event is reset only when the filled list empties, under the list lock: it is set
    // still unless the reader took every block, and only then does it need setting (and the
    // reader's wait a wake).
    const bool wasEmpty = filled_.IsEmpty();
    filled_.Add(full);
    for (int32_t i = 0; i + 1 < takenCount; ++i)
        filled_.Add(taken[i]);
    current = takenCount > 0 ? taken[takenCount - 1] : nullptr;
    if (wasEmpty)
        dataEvent_.Set();
}

bool CNetStreamReader::RequestStream()
{
    std::u16string url = GetUrl();
    for (int redirects = 0;;) {
        std::u16string redirect;
        if (ConnectAndRequest(url, redirect))
            break;
        // Two servers that send each other's address would keep the thread busy for ever.
        if (redirect.empty() || stop_.load() || ++redirects > kNetRedirectLimit) {
            connectResult_.store(-1);
            connected_.Set();
            return false;
        }
        url = redirect;
    }
    return true;
}

bool CNetStreamReader::FillBlock(CNetBlock*& current, int socket, const NetStreamTimings& t, int& held)
{
    bool leave = false;
    int silent = 0;
    while (current && current->fill < static_cast<uint32_t>(kNetBlockBytes)) {
        if (stop_.load()) {
            leave = true;
            break;
        }
        // Bytes that are there already are taken at once; the wait is for a quiet socket.
        const int n = host::SocketTryReceive(socket, receiveBuffer_.data(), ReceiveRoom(current));
        if (n == host::kWouldBlock) {
            const int state = host::SocketWaitReadable(socket, t.turnMs);
            if (stop_.load() || state < 0) {
                leave = true;
                break;
            }
            if (state == 0) {
                silent += t.turnMs;
                if (silent > t.silenceLimitMs) {
                    leave = true;
                    break;
                }
                // On the virtual clock the server's bytes are taken before time moves, but a
                // server that trickles them holds the clock no longer than a silence would.
                held += t.turnMs;
                if (held > t.silenceLimitMs && host::IsVirtualClock()) {
                    ParkUntilNextStep();
                    held = 0;
                }
            }
            continue;
        }
        silent = 0;
        if (n == 0) {
            endOfStream_.store(true);
            break;
        }
        if (n < 0) {
            leave = true;
            break;
        }
        const int32_t audio = n - metadata_.StripMetadata(receiveBuffer_.data(), n);
        StoreAudio(current, receiveBuffer_.data(), audio);
    }
    return !leave;
}

void CNetStreamReader::ReceiveThread()
{
    if (!RequestStream())
        return;
    const NetStreamTimings t = GetNetStreamTimings();
    CNetBlock* current = nullptr;
    {
        CAutoLock lists(&listLock_);
        current = static_cast<CNetBlock*>(free_.RemoveAt(0));
        PublishFreeCount();
        if (free_.IsEmpty())
            freeEvent_.Reset();
    }
    connectResult_.store(1);
    connected_.Set();
    const int socket = socket_.load();
    // Virtual clock: real time spent waiting for the server since time last moved.
    int held = 0;
    for (;;) {
        if (!current) {
            bool wait = true;
            {
                CAutoLock lists(&listLock_);
                if (free_.IsEmpty())
                    SetReceiving(Receiving::kBlocked);
                else if (host::IsVirtualClock())
                    wait = false;  // busy until every block is full: no batching of free blocks
            }
            if (wait) {
                freeEvent_.Wait(host::kWaitForever);
                held = 0;
            }
            if (stop_.load())
                break;
            CAutoLock lists(&listLock_);
            current = static_cast<CNetBlock*>(free_.RemoveAt(0));
            PublishFreeCount();
            if (free_.IsEmpty())
                freeEvent_.Reset();
            if (!current)
                continue;
            current->fill = 0;
            current->readOffset = 0;
        }
        const bool leave = !FillBlock(current, socket, t, held);
        if (leave || stop_.load())
            break;
        if (current && current->fill > 0) {
            CAutoLock lists(&listLock_);
            if (filled_.IsEmpty())
                dataEvent_.Set();
            filled_.Add(current);
            current = nullptr;
        }
        if (endOfStream_.load())
            break;
    }
    CAutoLock lists(&listLock_);
    CloseSocket();
    dataEvent_.Set();
    if (current) {
        // The block in hand goes back, so that every connection keeps all of its blocks.
        current->fill = 0;
        current->readOffset = 0;
        free_.Add(current);
        PublishFreeCount();
        freeEvent_.Set();
    }
}
