// The byte source of internet radio: an HTTP/1.0 client of its own that asks for Icy metadata,
// follows redirects, and runs a receive thread that fills 2048-byte blocks with the audio (the
// metadata taken out, its titles posted to the notify queue). The play thread takes the audio
// from the filled blocks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/icy_stream.h"
#include "audio/ptr_array.h"
#include "core/crit_sec.h"
#include "host/sync.h"

namespace host {
class MessageQueue;
}

constexpr int32_t kNetBlockBytes = 2048;
constexpr int32_t kNetBlockCount = 64;
constexpr int32_t kNetPrebufferBlocks = 32;
constexpr int32_t kNetUrlUnits = 520;
constexpr int32_t kNetRedirectLimit = 10;
// One receive takes up to this many bytes, never more than the current block and the free blocks
// can hold, so the audio buffered stays within the blocks.
constexpr int32_t kNetReceiveBytes = 32 * 1024;

struct CNetBlock {
    uint8_t data[kNetBlockBytes];
    uint32_t fill = 0;        // bytes of audio in the block
    uint32_t readOffset = 0;  // bytes already handed out
};

// A manual- or auto-reset event in the reader's terms.
class CEventHandle {
public:
    bool Create(bool manualReset, bool initiallySet);
    void Set();
    void Reset();
    // False when the time-out passed first (host::kWaitForever: none).
    bool Wait(uint32_t timeoutMs);
    void Close();

private:
    std::unique_ptr<host::Event> event_;
};

// The waits of the connection and the receive thread; tests shorten them.
struct NetStreamTimings {
    int turnMs = 200;            // one poll of the socket
    int connectLimitMs = 15000;  // counted in turns
    int silenceLimitMs = 5000;   // counted in turns: the 26th silent turn in a row ends the stream
    int readTurnMs = 100;        // one wait of Read for data
    int reconnectFirstMs = 1000; // the player's wait before its first reconnect, doubled after
    int reconnectLastMs = 30000; // each fruitless one up to this
};
NetStreamTimings GetNetStreamTimings();
void SetNetStreamTimings(const NetStreamTimings& timings);

class CNetStreamReader {
public:
    CNetStreamReader();
    ~CNetStreamReader();
    CNetStreamReader(const CNetStreamReader&) = delete;
    CNetStreamReader& operator=(const CNetStreamReader&) = delete;

    // Where titles go; null: nowhere.
    void SetNotifyWindow(host::MessageQueue* queue) { notify_.store(queue); }
    // An "http://" URL of fewer than 520 units, without control characters, with a host and a
    // port in 1..65535; anything else answers false.
    bool SetUrl(const std::u16string& url);
    std::u16string GetUrl() const;
    // Opens the stream and starts the receive thread: true once the response head was read.
    // cancelled is the caller's own stop flag: a stop it raised before this call is kept rather
    // than cleared with the previous connection's.
    bool Connect(const std::atomic<bool>* cancelled = nullptr);
    // Stops the receive thread and frees the blocks.
    void Disconnect();
    // Disconnect, then forgets the URL and the station name.
    void Close();
    // Copies exactly count bytes from the filled blocks, waiting for them; false when the
    // connection ended first (*bytesRead tells how many came).
    bool Read(void* buffer, uint32_t count, uint32_t* bytesRead);
    int32_t GetFilledCount();
    int32_t GetPrebufferBlocks() const { return kNetPrebufferBlocks; }
    // Any thread, no lock: the waits of a connection attempt end within one turn.
    void RequestStop() { stop_.store(true); }
    bool IsConnected() const { return socket_.load() != -1; }
    bool IsEndOfStream() const { return endOfStream_.load(); }
    // The head announced a station (icy-name, ice-name, icy-genre, ice-genre, icy-url, ice-url).
    bool HasIcyName() const { return stationAnnounced_.load(); }
    void SetStationNameIfEmpty(const std::u16string& name);
    std::u16string GetStationName() const;
    // Returns once the receive thread has taken in what the server sends while it has room: it
    // waits for free blocks, for the virtual clock, or has ended. On the virtual clock the player
    // looks at the blocks only then, so that what it finds is the same on every run.
    void WaitUntilReceived();

private:
    static void ThreadProc(CNetStreamReader* reader);
    void ReceiveThread();
    // ReceiveThread's parts. The request, following redirects up to the limit; false (and the
    // connection told failed) when no server answered it.
    bool RequestStream();
    // Receives into the block (and the blocks StoreAudio moves on to) until it is full or the
    // stream ends; false when the thread is to leave: a stop, a socket fault or a long silence.
    // held: the real time the virtual clock has been held waiting for the server.
    bool FillBlock(CNetBlock*& current, int socket, const NetStreamTimings& t, int& held);
    // One request; false on any failure, with redirect set to a 302's target.
    bool ConnectAndRequest(const std::u16string& url, std::u16string& redirect);
    void CloseSocket();
    void PostTitle(const std::u16string& title);
    // What the receive thread does, for WaitUntilReceived: it takes bytes from the socket (or
    // waits for them), waits for free blocks, waits for the virtual clock, or has ended.
    enum class Receiving { kBusy, kBlocked, kParked, kEnded };
    void SetReceiving(Receiving state);
    // A block freed for a receive thread that waits for one: it counts as busy from now on.
    void WakeReceiver();
    // Virtual clock: lets time move on once, for a server that trickles its bytes.
    void ParkUntilNextStep();
    // Gives every block and the receive buffer back and forgets the lists.
    void FreeBlocks();
    // Bytes the next receive may take: the room of the current block and of the free blocks.
    int32_t ReceiveRoom(const CNetBlock* current);
    // Moves audio bytes into the current block and, when it fills, on into free blocks, handing
    // every filled block to the reader at once. The room was measured by ReceiveRoom.
    void StoreAudio(CNetBlock*& current, const uint8_t* audio, int32_t count);

    std::atomic<host::MessageQueue*> notify_{nullptr};
    CCritSec listLock_;
    CCritSec connectionLock_;
    host::Thread thread_;
    std::atomic<int> socket_{-1};
    IcyMetadata metadata_;  // the receive thread's, and Connect's before it starts
    mutable std::mutex textMutex_;
    std::u16string url_;
    std::u16string userAgent_ = u"Unknown";
    std::u16string stationName_;
    std::atomic<bool> stationAnnounced_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> endOfStream_{false};
    std::atomic<int> connectResult_{0};
    std::mutex receiveMutex_;
    std::condition_variable receiveChanged_;
    Receiving receiving_ = Receiving::kEnded;
    CEventHandle connected_;
    CEventHandle dataEvent_;
    CEventHandle freeEvent_;
    CPtrArray filled_;
    CPtrArray free_;
    // The free list's count, stored under the list lock whenever it changes, so that the
    // receive thread measures its room without taking the lock from a reader copying out.
    std::atomic<int32_t> freeCount_{0};
    void PublishFreeCount() { freeCount_.store(free_.GetCount(), std::memory_order_relaxed); }
    std::vector<std::unique_ptr<CNetBlock>> blocks_;
    std::vector<uint8_t> receiveBuffer_;  // the receive thread's; allocated and freed with the blocks
};
