#include "net/tcp_socket.h"

#include <cerrno>
#include <string>
#include <vector>

#include "core/log.h"
#include "host/clock.h"
#include "host/socket.h"

namespace {
constexpr int kQueueSize = 1500;
constexpr int kDrainLimit = 64 * 1024;
}

SocketInputStream::SocketInputStream(const std::atomic<int>* handle)
    : BufferedSocketStream(kQueueSize, kQueueSize), handle_(handle)
{
}

SocketInputStream::~SocketInputStream()
{
    Close();
    receiveDone_.Wait();
}

int SocketInputStream::Available()
{
    const int socket = handle_->load(std::memory_order_acquire);
    if (socket < 0 || IsClosed())
        return -1;
    // What already arrived joins the queue, without waiting, up to a bound: a fast body must
    // not be pulled whole into the queue while the head is read a byte at a time.
    uint8_t chunk[kReceiveSize];
    while (BufferedSocketStream::Available() < kDrainLimit) {
        const int got = host::SocketReceive(socket, chunk, kReceiveSize, 0);
        if (got <= 0)
            break;
        BufferedSocketStream::Write(chunk, got);
    }
    return BufferedSocketStream::Available();
}

int SocketInputStream::ReadByte()
{
    if (Available() > 0)
        return BufferedSocketStream::ReadByte();
    const int socket = handle_->load(std::memory_order_acquire);
    if (IsClosed() || socket < 0)
        return -1;
    uint8_t chunk[kReceiveSize];
    receiveDone_.Reset();
    const int got = host::SocketReceive(socket, chunk, kReceiveSize);
    if (got < 1) {
        Close();
        receiveDone_.Set();
        return -1;
    }
    BufferedSocketStream::Write(chunk, got);
    receiveDone_.Set();
    return BufferedSocketStream::ReadByte();
}

int SocketInputStream::Read(uint8_t* buffer, int n)
{
    if (!buffer || n < 1)
        return 0;
    int count = 0;
    while (count < n && BufferedSocketStream::Available() > 0) {
        const int got = BufferedSocketStream::Read(buffer + count, n - count);
        if (got <= 0)
            break;
        count += got;
    }
    const int socket = handle_->load(std::memory_order_acquire);
    if (IsClosed() || socket < 0)
        return count;
    receiveDone_.Reset();
    while (count < n) {
        const int got = host::SocketReceive(socket, buffer + count, n - count);
        if (got < 1)
            break;
        count += got;
    }
    receiveDone_.Set();
    return count;
}

SocketOutputStream::SocketOutputStream(const std::atomic<int>* handle)
    : BufferedSocketStream(kQueueSize, kQueueSize), handle_(handle)
{
}

void SocketOutputStream::Flush()
{
    const int socket = handle_->load(std::memory_order_acquire);
    if (socket < 0)
        return;
    std::vector<uint8_t> pending;
    while (BufferedSocketStream::Available() > 0) {
        // Look before taking: bytes a failed send leaves stay queued.
        const int queued = BufferedSocketStream::Available();
        pending.resize(static_cast<size_t>(queued));
        for (int i = 0; i < queued; ++i)
            pending[static_cast<size_t>(i)] = static_cast<uint8_t>(Peek(i));
        const int sent = host::SocketSend(socket, pending.data(), queued);
        if (sent < 1)
            return;
        BufferedSocketStream::Read(pending.data(), sent);
    }
}

void SocketOutputStream::Close()
{
    Flush();
    BufferedSocketStream::Close();
}

TCPSocket::~TCPSocket()
{
    Close();
}

namespace {
std::atomic<NetworkConnector*> networkConnector{nullptr};
}  // namespace

void SetNetworkConnector(NetworkConnector* connector)
{
    networkConnector.store(connector);
}

bool TCPSocket::Connect(const CString8& host, int port)
{
    Close();
    if (NetworkConnector* connector = networkConnector.load())
        connector->EnsureNetwork(host);
    const std::string name(host.CStr());

    int error = 0;
    descriptor_ = host::SocketCreate(&error);
    if (descriptor_ < 0) {
        Log(kLogError, "TCPSocket::Connect() invalid socket (%d)", error);
        return false;
    }
    uint32_t address = 0;
    error = host::ResolveIpv4(name, address);
    if (error != 0) {
        Log(kLogError, "TCPSocket::Connect() hostent == NULL error (%d)", error);
        return false;
    }
    // Virtual clock: the waits for this server are known by the address the name resolves to,
    // so that a server that spent its hold does not hold again under another spelling of its
    // name ("127.0.0.01", "LOCALHOST", a second name).
    host::NameClockHold(CString8::Formatted("http://%u.%u.%u.%u:%d", address >> 24, (address >> 16) & 0xFF,
                                            (address >> 8) & 0xFF, address & 0xFF, port)
                            .View());
    error = port < 1 || port > 65535 ? EINVAL : host::SocketConnect(descriptor_, address, port);
    if (error != 0) {
        Log(kLogError, "SOCKET_ERROR res=%d", -1);
        Log(kLogError, "TCPSocket::Connect() failed (%d): %s", error, host::SocketErrorText(error).c_str());
        return false;
    }
    {
        // An abort that came while the connect was under way had no handle to shut down.
        std::lock_guard<std::mutex> lock(descriptorMutex_);
        if (aborted_) {
            Log(kLogInfo, "TCPSocket::Connect() aborted");
            return false;
        }
        handle_.store(descriptor_, std::memory_order_release);
    }
    input_ = std::make_unique<SocketInputStream>(&handle_);
    output_ = std::make_unique<SocketOutputStream>(&handle_);
    peerAddress_ = address;
    return true;
}

void TCPSocket::Shutdown()
{
    if (output_)
        output_->Close();
    if (input_)
        input_->Close();
    {
        std::lock_guard<std::mutex> lock(descriptorMutex_);
        host::SocketShutdown(handle_.exchange(-1, std::memory_order_acq_rel));
    }
    peerAddress_ = 0;
}

void TCPSocket::Abort()
{
    std::lock_guard<std::mutex> lock(descriptorMutex_);
    aborted_ = true;
    host::SocketShutdown(handle_.exchange(-1, std::memory_order_acq_rel));
}

void TCPSocket::ClearAbort()
{
    std::lock_guard<std::mutex> lock(descriptorMutex_);
    aborted_ = false;
}

void TCPSocket::DeleteStreams()
{
    input_.reset();
    output_.reset();
}

void TCPSocket::Close()
{
    Shutdown();
    DeleteStreams();
    // Under the lock: an Abort that took the handle has finished its shutdown before the
    // number can be given to another socket.
    std::lock_guard<std::mutex> lock(descriptorMutex_);
    if (descriptor_ >= 0) {
        host::SocketClose(descriptor_);
        descriptor_ = -1;
    }
}
