// A scripted TCP server on 127.0.0.1 (port 0: the system picks one) for network tests. Each
// accepted connection plays the next script: chunks of bytes, each after its delay, then a
// close, a half-close (no more writes, reads go on) or a hold (the connection stays silent until
// the server stops). Everything the client sends is recorded per connection. Every wait is
// bounded: the server stops by itself after its lifetime, and when it is destroyed. The default
// lifetime is minutes: a loaded machine's run must never outlast it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct ServerChunk {
    std::string bytes;
    int delayMs = 0;  // before these bytes are sent
    // When set, the bytes wait (after the delay) until this holds: a test orders a reply after
    // something it has seen instead of after a time that a loaded machine may overrun.
    std::function<bool()> sendWhen = {};
};

enum class ServerEnd { kClose, kHalfClose, kHold };

struct ConnectionScript {
    // Wait for this text in the request before replying (empty: reply at once).
    std::string waitFor;
    std::vector<ServerChunk> chunks;
    ServerEnd end = ServerEnd::kClose;
};

// Scripts chosen by the request's target ("/a?b") instead of the accept order: a connection
// waits for its request head and plays the script of its target, as often as it is asked for;
// an unknown target is closed at once.
struct ByPath {};
using PathScripts = std::vector<std::pair<std::string, ConnectionScript>>;

class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<ConnectionScript> scripts, int lifetimeMs = 120000);
    LoopbackServer(ByPath, const PathScripts& scripts, int lifetimeMs = 120000);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    // The bytes each connection received so far, in accept order.
    std::vector<std::string> Requests() const;
    int Accepted() const { return accepted_.load(); }
    // From now on every chunk sent has each `from` replaced by `to` (a port known only once
    // another server listens, as in two servers that redirect to each other).
    void SetReplacement(std::string from, std::string to);
    void Stop();

private:
    void AcceptLoop();
    void Serve(int connection, size_t index);
    void Listen();
    // Sleeps up to ms; false when the server stops first.
    bool Pause(int ms);
    // The script of the connection's request target (by path).
    const ConnectionScript& ScriptOfPath(size_t index);

    std::vector<ConnectionScript> scripts_;
    std::vector<std::string> paths_;  // by path: the target of each script
    int listener_ = -1;
    int port_ = 0;
    int lifetimeMs_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> requests_;
    std::string replaceFrom_;
    std::string replaceTo_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A listening TCP socket on 127.0.0.1 at a port the system picks (into *port), or -1.
int ListenOnLoopback(int backlog, int* port);

// A port on 127.0.0.1 that refuses every connection for as long as this lives: a socket is bound
// there and never listens. A server stopped to free its port would leave the port to any other
// test that binds one meanwhile; this holds it.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int Port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// For as long as it lives: "loopback.test" resolves to 127.0.0.1 (every other name fails, so no
// name query leaves the machine) and the socket time-outs are short; then both are the default.
class LoopbackHost {
public:
    LoopbackHost();
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;
};

// "http://loopback.test:<port><path>" of the server.
std::string LoopbackUrl(const LoopbackServer& server, const std::string& path);

// The number of open descriptors of this process.
int OpenDescriptorCount();

}  // namespace testsupport
