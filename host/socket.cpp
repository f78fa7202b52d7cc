/*
 * Runs IPv4 TCP connections with time limits. Receiving and sending try the operation first
 * without blocking and, where they must wait, do so in PollFor, which also deals with the virtual
 * clock. A connection goes from ResolveIpv4 and SocketCreate to SocketConnect, or to
 * SocketConnectStart followed by SocketWaitConnected, and ends with SocketClose. Addresses and
 * ports are in host byte order at this boundary. The time-outs and the resolver are shared by all
 * threads behind one mutex and are copied out before use.
 */
#include "host/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "host/clock.h"

namespace host {

namespace {

std::mutex settingsMutex;
SocketTimeouts timeouts;
Resolver resolver;

int SystemResolve(const std::string& host, uint32_t& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found)
        return result != 0 ? result : EAI_NONAME;
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return 0;
}

// The steady clock measures real time, so neither the virtual clock nor a change of the system's
// time alters a wait.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often a wait that holds the virtual clock looks for a stop signal.
constexpr int64_t kStopLookMs = 100;

// Waits for the events within timeoutMs; the poll result (0 after the time-out).
int PollFor(int socket, short events, int timeoutMs, short* revents)
{
    // The end is fixed once, so interrupted polls and short slices do not lengthen the wait.
    const int64_t end = NowMs() + timeoutMs;
    int result = 0;
    int error = 0;
    pollfd entry{socket, events, 0};
    {
        // A clocked thread holds the virtual clock while it waits, as long as the hold lasts.
        ClockHold hold;
        for (;;) {
            int64_t until = end;
            // While the hold lasts, the wait is cut into slices of at most kStopLookMs: 250 ms
            // become 100, 100 and 50. Once Left() gives 0, a single poll covers the remaining
            // time.
            if (const uint32_t left = hold.Left())
                until = std::min(end, NowMs() + std::min<int64_t>(left, kStopLookMs));
            entry.revents = 0;
            const int64_t wait = until - NowMs();
            // With no time left the poll still takes one look, so a time-out of 0 reports events
            // that are already there.
            result = ::poll(&entry, 1, wait > 0 ? static_cast<int>(wait) : 0);
            if (result < 0 && errno == EINTR)
                continue;
            if (result == 0 && until < end)
                continue;
            // Saved before the hold's destructor runs, which could change errno; SocketConnect
            // reads it after the return.
            error = errno;
            break;
        }
    }
    if (revents)
        *revents = entry.revents;
    errno = error;
    return result;
}

}  // namespace

SocketTimeouts GetSocketTimeouts()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return timeouts;
}

void SetSocketTimeouts(const SocketTimeouts& value)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    timeouts = value;
}

void SetResolver(Resolver value)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    resolver = std::move(value);
}

int ResolveIpv4(const std::string& host, uint32_t& address)
{
    Resolver use;
    {
        // The lock covers only the copy. A slow lookup therefore does not hold up the other
        // settings, and a resolver may itself call functions that take this mutex.
        std::lock_guard<std::mutex> lock(settingsMutex);
        use = resolver;
    }
    return use ? use(host, address) : SystemResolve(host, address);
}

int SocketCreate(int* error)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 && error)
        *error = errno;
    return socket < 0 ? kNoSocket : socket;
}

// 0 means connected or still under way, anything else is an errno value. The socket stays
// non-blocking afterwards.
int SocketConnectStart(int socket, uint32_t address, int port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(address);
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    for (;;) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return errno == EINPROGRESS ? 0 : errno;
    }
}

int SocketConnect(int socket, uint32_t address, int port)
{
    if (const int error = SocketConnectStart(socket, address, port))
        return error;
    // Connected or under way: a connected socket is writable at once.
    short revents = 0;
    const int ready = PollFor(socket, POLLOUT, GetSocketTimeouts().connectMs, &revents);
    if (ready < 0)
        return errno;
    if (ready == 0)
        return ETIMEDOUT;
    // A socket turns writable when the connection fails, too; SO_ERROR tells the two apart, with 0
    // for success.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// 1 when connected, 0 when the time ran out with the attempt still under way, so that the caller
// can ask again, and -1 on failure.
int SocketWaitConnected(int socket, int timeoutMs)
{
    if (socket < 0)
        return -1;
    short revents = 0;
    const int ready = PollFor(socket, POLLOUT, timeoutMs, &revents);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return -1;
    return (revents & (POLLERR | POLLNVAL)) != 0 ? -1 : 1;
}

// For a positive n, 0 means the peer closed its side; kWouldBlock means that nothing has arrived
// yet.
int SocketTryReceive(int socket, void* buffer, int n)
{
    if (socket < 0 || n <= 0)
        return socket < 0 ? -1 : 0;
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
}

int SocketWaitReadable(int socket, int timeoutMs)
{
    if (socket < 0)
        return -1;
    short revents = 0;
    const int ready = PollFor(socket, POLLIN, timeoutMs, &revents);
    if (ready < 0 || (revents & POLLNVAL) != 0)
        return -1;
    // Poll reports a hang-up or an error without being asked, so 1 can also mean that the next
    // receive will find the end or a failure.
    return ready > 0 ? 1 : 0;
}

int SocketReceive(int socket, void* buffer, int n, int timeoutMs)
{
    if (socket < 0 || n <= 0)
        return socket < 0 ? -1 : 0;
    // A negative timeoutMs selects the shared idle limit. Zero means no wait: with nothing there,
    // the call gives -1 and not 0, which would look like a closed connection.
    const int wait = timeoutMs >= 0 ? timeoutMs : GetSocketTimeouts().idleReceiveMs;
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (wait == 0)
            return -1;
        short revents = 0;
        const int ready = PollFor(socket, POLLIN, wait, &revents);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;  // silent for too long: ends like a closed connection
        // Gives up only when no data is readable; bytes that came before a hang-up are fetched by
        // the next round first.
        if ((revents & POLLIN) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return (revents & POLLHUP) ? 0 : -1;
    }
}

// May send less than n: if 600 of 1000 bytes went out before a time-out or an error, the answer is
// 600. Only when nothing was sent is it -1.
int SocketSend(int socket, const void* data, int n)
{
    if (socket < 0 || n <= 0)
        return socket < 0 ? -1 : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by
        // default end the process.
        const ssize_t result = ::send(socket, bytes + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            sent += static_cast<int>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The idle limit starts anew for each wait, so it bounds a standstill and not the
            // whole transfer.
            if (PollFor(socket, POLLOUT, GetSocketTimeouts().idleReceiveMs, nullptr) > 0)
                continue;
        }
        break;
    }
    return sent > 0 ? sent : -1;
}

// Ends the traffic both ways and wakes a thread waiting on the socket, but the descriptor stays
// taken until SocketClose, so its number cannot be reused meanwhile.
void SocketShutdown(int socket)
{
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

void SocketClose(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

std::string SocketErrorText(int error)
{
    char text[256] = {};
    // The GNU strerror_r answers its own text pointer.
    return std::string(::strerror_r(error, text, sizeof text));
}

}  // namespace host
