// An HTTP server on 127.0.0.1 for the network benchmarks: one connection at a time, it reads the
// request head, sends the whole reply picked for that head, half-closes and drains. No threads
// or pauses per connection, so that it costs both sides of a comparison alike.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/loopback_server.h"

namespace benchnet {

class LoopbackHttpServer {
public:
    // The reply to a request head; what it answers must outlive the server.
    using Replies = std::function<const std::string&(const std::string& head)>;

    explicit LoopbackHttpServer(Replies replies) : replies_(std::move(replies))
    {
        listener_ = testsupport::ListenOnLoopback(64, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer()
    {
        stopping_.store(true);
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Serve()
    {
        while (!stopping_.load()) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                break;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(c, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(got));
            }
            const std::string& reply = replies_(head);
            for (size_t sent = 0; sent < reply.size();) {
                const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(c);
        }
    }

    Replies replies_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace benchnet
