/*
 * Plays scripted replies over real TCP connections on 127.0.0.1. A constructor fills in the
 * scripts and then starts one accept thread, which gives each connection a slot in requests_ and a
 * thread running Serve; Serve starts a second thread that records incoming bytes while it sends.
 * mutex_ guards the request texts, the replacement and the list of connection threads, and wake_
 * is notified on new bytes and on a stop. Scripts and paths are read without a lock, so they must
 * be complete before Listen.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/socket.h"

namespace testsupport {

namespace {
// The longest a polling loop sleeps before it looks at stopping_ again, so it notices a stop
// within about 20 ms.
constexpr int kPollMs = 20;
// The script of a connection the server has none for: it reads and closes.
const ConnectionScript kNoScript;
}

LoopbackServer::LoopbackServer(std::vector<ConnectionScript> scripts, int lifetimeMs)
    : scripts_(std::move(scripts)), lifetimeMs_(lifetimeMs)
{
    Listen();
}

LoopbackServer::LoopbackServer(ByPath, const PathScripts& scripts, int lifetimeMs) : lifetimeMs_(lifetimeMs)
{
    // paths_ and scripts_ share their index, which ScriptOfPath relies on. A non-empty paths_ is
    // also what makes Serve choose by path.
    for (const auto& [path, script] : scripts) {
        paths_.push_back(path);
        scripts_.push_back(script);
    }
    Listen();
}

int ListenOnLoopback(int backlog, int* port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads the choice back, so it has to follow
    // bind. *port is written only on success.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

RefusedPort::RefusedPort()
{
    // Without SO_REUSEADDR: another socket that asks for it cannot be bound to this port either.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort()
{
    if (socket_ >= 0)
        ::close(socket_);
}

void LoopbackServer::Listen()
{
    listener_ = ListenOnLoopback(16, &port_);
    // Without a listener no thread starts and port_ stays 0; Stop copes with that, as it tests
    // each part before using it.
    if (listener_ >= 0)
        acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    Stop();
}

// The order matters: once the acceptor is joined nothing adds to connections_, and the listener is
// closed only after the thread that polls it has ended. A second call, such as the destructor's
// after an explicit one, finds nothing left to do.
void LoopbackServer::Stop()
{
    stopping_.store(true);
    wake_.notify_all();
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> threads;
    {
        // The threads are taken out under the lock but joined without it: Serve and its reader
        // lock mutex_ themselves, so joining under it could deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(connections_);
    }
    for (std::thread& t : threads)
        t.join();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

std::vector<std::string> LoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool LoopbackServer::Pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value: false after the full time, which makes Pause true.
    // Readers notify wake_ for new bytes too; the predicate sends those wake-ups back to sleep.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void LoopbackServer::AcceptLoop()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs_);
    while (!stopping_.load() && std::chrono::steady_clock::now() < end) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, kPollMs) <= 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Index and slot are made under one lock, so they match the accept order. Serve has to
        // reach its text through requests_[index] under the lock, since a later emplace_back can
        // move the strings.
        const size_t index = requests_.size();
        requests_.emplace_back();
        accepted_.fetch_add(1);
        connections_.emplace_back([this, connection, index] { Serve(connection, index); });
    }
    // Also reached when the lifetime has run out: this ends the connections' waits, while joining
    // them is left to Stop.
    stopping_.store(true);
    wake_.notify_all();
}

void LoopbackServer::Serve(int connection, size_t index)
{
    std::atomic<bool> writing{true};
    // Reads everything the client sends until it closes or the server stops.
    std::thread reader([&] {
        char buffer[4096];
        while (!stopping_.load()) {
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, kPollMs) <= 0)
                continue;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_[index].append(buffer, static_cast<size_t>(got));
            }
            wake_.notify_all();
        }
    });
    // The scripts never change once the server runs: no copy of their (possibly large) bytes.
    const ConnectionScript& script = !paths_.empty()           ? ScriptOfPath(index)
                                     : index < scripts_.size() ? scripts_[index]
                                                               : kNoScript;
    if (!script.waitFor.empty()) {
        // The reply starts as soon as the awaited text came, not at the next poll.
        std::unique_lock<std::mutex> lock(mutex_);
        const auto ready = [&] { return stopping_.load() || requests_[index].find(script.waitFor) != std::string::npos; };
        // Bounded turns: a stop is stored without the lock.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), ready)) {
        }
    }
    for (const ServerChunk& chunk : script.chunks) {
        if (chunk.delayMs > 0 && !Pause(chunk.delayMs))
            break;
        // sendWhen is called without mutex_ held, so it may use Requests(), which locks it.
        if (chunk.sendWhen) {
            bool stopped = false;
            while (!stopped && !chunk.sendWhen())
                stopped = !Pause(kPollMs);
            if (stopped)
                break;
        }
        // A copy only when a replacement is set, so that large replies cost no copy.
        std::string replaced;
        const std::string* bytes = &chunk.bytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!replaceFrom_.empty() && chunk.bytes.find(replaceFrom_) != std::string::npos) {
                replaced = chunk.bytes;
                // The search goes on behind the inserted text, so a replacement that contains the
                // searched text is not replaced again: "80" to "8080" turns "x80" into "x8080" and
                // continues at 5.
                for (size_t at = replaced.find(replaceFrom_); at != std::string::npos;
                     at = replaced.find(replaceFrom_, at + replaceTo_.size()))
                    replaced.replace(at, replaceFrom_.size(), replaceTo_);
                bytes = &replaced;
            }
        }
        // The lock is already released, so a slow client holds up only its own connection.
        // MSG_NOSIGNAL makes a send to a closed connection an error instead of a SIGPIPE, which
        // would by default end the test process.
        if (::send(connection, bytes->data(), bytes->size(), MSG_NOSIGNAL) < 0)
            break;
    }
    writing.store(false);
    if (script.end == ServerEnd::kHalfClose)
        ::shutdown(connection, SHUT_WR);
    // Shutting down both directions also ends the reader's recv, so the join below does not wait
    // for the client.
    if (script.end == ServerEnd::kClose) {
        ::shutdown(connection, SHUT_RDWR);
    } else {
        while (Pause(kPollMs)) {
        }
    }
    reader.join();
    ::close(connection);
}

const ConnectionScript& LoopbackServer::ScriptOfPath(size_t index)
{
    std::string head;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            head = requests_[index];
        }
        if (head.find("\r\n\r\n") != std::string::npos)
            break;
        if (!Pause(kPollMs))
            return kNoScript;
    }
    // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from 4.
    // Without two spaces it is empty.
    const size_t from = head.find(' ');
    const size_t to = from == std::string::npos ? from : head.find(' ', from + 1);
    const std::string target = to == std::string::npos ? "" : head.substr(from + 1, to - from - 1);
    for (size_t i = 0; i < paths_.size(); ++i)
        if (paths_[i] == target)
            return scripts_[i];
    return kNoScript;
}

void LoopbackServer::SetReplacement(std::string from, std::string to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replaceFrom_ = std::move(from);
    replaceTo_ = std::move(to);
}

LoopbackHost::LoopbackHost()
{
    host::SetResolver([](const std::string& name, uint32_t& address) {
        if (name != "loopback.test")
            return 1;
        address = 0x7F000001;
        return 0;
    });
    host::SetSocketTimeouts({2000, 3000});
}

LoopbackHost::~LoopbackHost()
{
    host::SetResolver({});
    host::SetSocketTimeouts({});
}

std::string LoopbackUrl(const LoopbackServer& server, const std::string& path)
{
    return "http://loopback.test:" + std::to_string(server.Port()) + path;
}

int OpenDescriptorCount()
{
    // The count includes the descriptor the directory iteration itself holds open; it is there in
    // each call, so a difference between two calls is unaffected.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

}  // namespace testsupport
