#pragma once

// TCP client sockets and their two byte streams. The streams are in-memory queues
// (BufferedSocketStream) that the socket fills (input, in receives of up to 1,500 bytes) or
// drains (output, on Flush). Both hold a pointer to the socket's handle: once the socket is shut
// down (handle -1) they stop touching the network.
//
// Threads: one thread owns a socket and its streams. Another thread may only call
// TCPSocket::Abort, which shuts the connection down so that a blocked receive returns; the
// descriptor is closed by the owner (Close or the destructor), so its number is never reused
// under a running receive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/http_streams.h"
#include "core/string8.h"
#include "host/sync.h"

class SocketInputStream : public BufferedSocketStream {
public:
    explicit SocketInputStream(const std::atomic<int>* handle);
    // Closes the stream, then waits until no receive runs on it.
    ~SocketInputStream() override;

    int Available() override;
    int Read(uint8_t* buffer, int n) override;
    int ReadByte() override;

private:
    static constexpr int kReceiveSize = 1500;
    const std::atomic<int>* handle_;
    host::Event receiveDone_{true, true};
};

class SocketOutputStream : public BufferedSocketStream {
public:
    explicit SocketOutputStream(const std::atomic<int>* handle);
    ~SocketOutputStream() override = default;

    // Sends the queued bytes; a failed send keeps the rest queued.
    void Flush() override;
    void Close() override;

private:
    const std::atomic<int>* handle_;
};

// The platform's network bring-up, asked before every connect while the network is not known
// to be up. Connects run on worker threads: the implementation must be thread-safe.
class NetworkConnector {
public:
    virtual ~NetworkConnector() = default;
    virtual void EnsureNetwork(const CString8& host) = 0;
};
// Null: connects go ahead without asking. The connector must outlive every connect.
void SetNetworkConnector(NetworkConnector* connector);

class Socket {
public:
    virtual ~Socket() = default;
    virtual bool Connect(const CString8& host, int port) = 0;
    virtual void Close() = 0;
    InputStream* GetInputStream() const { return input_.get(); }
    OutputStream* GetOutputStream() const { return output_.get(); }

protected:
    std::unique_ptr<SocketInputStream> input_;
    std::unique_ptr<SocketOutputStream> output_;
};

class TCPSocket : public Socket {
public:
    TCPSocket() = default;
    ~TCPSocket() override;
    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;

    // Closes any previous connection, then resolves the host (IPv4) and connects. Failures are
    // logged and answer false; a socket made before the failure stays until Close.
    bool Connect(const CString8& host, int port) override;
    // Shutdown, then the streams are deleted and the descriptor closed. Owner thread.
    void Close() override;
    // Closes the output (flushing it) and the input stream and shuts the connection down.
    // Owner thread.
    void Shutdown();
    void DeleteStreams();
    // Any thread: the connection is shut down and the streams see no socket; nothing is freed.
    // It holds for a connect under way too, which then fails, until ClearAbort.
    void Abort();
    // The owner, before a new request may be aborted again.
    void ClearAbort();

    // The descriptor the streams use; -1 while not connected or after a shutdown.
    int GetHandle() const { return handle_.load(std::memory_order_acquire); }
    // The peer's IPv4 address (host order); 0 while not connected.
    uint32_t GetPeerAddress() const { return peerAddress_; }

private:
    std::atomic<int> handle_{-1};
    std::mutex descriptorMutex_;
    bool aborted_ = false;  // under descriptorMutex_
    int descriptor_ = -1;  // kept for the owner's close after a shutdown
    uint32_t peerAddress_ = 0;
};
