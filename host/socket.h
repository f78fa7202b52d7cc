// TCP client sockets for the engine's HTTP client: IPv4 name resolution, a connect with a time-out,
// receives that give up after a silence, complete sends, and a shutdown that another thread may
// call while the owner is blocked in a receive. Descriptors are plain ints in the engine's terms;
// only the thread that owns a socket closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

constexpr int kNoSocket = -1;

// Time-outs of connects and of silent receives; tests shorten them.
struct SocketTimeouts {
    int connectMs = 15000;
    int idleReceiveMs = 30000;
};
SocketTimeouts GetSocketTimeouts();
void SetSocketTimeouts(const SocketTimeouts& timeouts);

// Resolves a host name to an IPv4 address (host byte order); answers 0 or an error code. The
// default asks getaddrinfo; tests install a table so that no name query leaves the machine.
using Resolver = std::function<int(const std::string& host, uint32_t& address)>;
// An empty resolver restores the default.
void SetResolver(Resolver resolver);
int ResolveIpv4(const std::string& host, uint32_t& address);

// A new TCP socket, or kNoSocket with *error set.
int SocketCreate(int* error);
// Connects within the connect time-out: 0, or an error code (errno values; ETIMEDOUT).
int SocketConnect(int socket, uint32_t address, int port);
// Waits until bytes arrive (at most the idle time-out, or timeoutMs when not negative), then
// receives up to n of them: the count; 0 when the peer closed, after the time-out, or after a
// shutdown; -1 on an error.
int SocketReceive(int socket, void* buffer, int n, int timeoutMs = -1);
// The pieces of a connect that the caller waits for in turns of its own (to look at a stop flag
// between them): starts a non-blocking connect and answers 0 or an error code; then
// SocketWaitConnected answers 1 once connected, 0 while still connecting after timeoutMs, -1
// when the connect failed.
int SocketConnectStart(int socket, uint32_t address, int port);
int SocketWaitConnected(int socket, int timeoutMs);
// Receives what is there without waiting: the count, 0 when the peer closed, kWouldBlock when
// nothing is there yet, -1 on an error.
constexpr int kWouldBlock = -2;
int SocketTryReceive(int socket, void* buffer, int n);
// 1 when bytes (or the peer's close) wait to be received, 0 after timeoutMs, -1 on an error.
int SocketWaitReadable(int socket, int timeoutMs);
// Sends all n bytes, waiting while the send buffer is full (at most the idle time-out): n, or
// the count sent before an error.
int SocketSend(int socket, const void* data, int n);
// Any thread: ends both directions; a receive blocked on the socket returns.
void SocketShutdown(int socket);
// The owner only.
void SocketClose(int socket);
// The system's text for an error code.
std::string SocketErrorText(int error);

}  // namespace host
