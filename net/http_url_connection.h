#pragma once

// HttpUrlConnection: one plain HTTP/1.1 exchange at a time over a fresh TCP connection: the URL,
// the request head and body, the response head, and the body as a stream that undoes chunked
// coding. No TLS, proxy, redirects or authentication.
//
// States: 0 not connected, 1 connected, 2 request head written, 3 response head read, 4 body
// stream handed out. Every exchange begins with SetUrl.
//
// Scripts and servers are not trusted here: URLs, methods and header fields that could carry a
// line break into the request are refused, and the response head is bounded (a line of 8 KiB,
// a head of 64 KiB) with its Content-Length checked.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/http_streams.h"
#include "core/string8.h"
#include "net/header_map.h"
#include "net/tcp_socket.h"

class HttpUrlConnection {
public:
    static constexpr int32_t kMaxLine = 8 * 1024;
    static constexpr int32_t kMaxHead = 64 * 1024;

    HttpUrlConnection() = default;
    ~HttpUrlConnection();
    HttpUrlConnection(const HttpUrlConnection&) = delete;
    HttpUrlConnection& operator=(const HttpUrlConnection&) = delete;

    // What an address other than "http://..." is refused for: this client speaks no TLS.
    static constexpr const char* kOnlyPlainHttp =
        "only plain HTTP is supported: the address must start with \"http://\"";

    // False (nothing changed) unless the URL starts with "http://" and its host, path and port
    // are safe to put into a request.
    bool SetUrl(const CString8& url);
    // Why SetUrl refuses the URL, in a few words; null when it takes it.
    static const char* UrlProblem(const CString8& url);
    // False (method unchanged) for anything but an HTTP token.
    bool SetRequestMethod(const CString8& method);
    void GetRequestMethod(CString8& out) const { out = method_; }
    // Names or values with CR, LF or NUL (names also ':') are ignored and logged.
    void SetRequestProperty(const CString8& name, const CString8& value);

    bool Connect();
    bool IsConnected();
    bool SendRequest(bool chunked);
    bool IsRequestSent() const { return state_ >= 2 && state_ <= 4; }
    void WriteBody(const uint8_t* data, int32_t n);
    ChunkedOutputStream* GetOutputStream();
    bool ReadResponseHeaders();
    bool HasResponse() const { return state_ == 3 || state_ == 4; }
    int32_t GetResponseCode();
    bool GetResponseMessage(CString8& out);
    bool GetHeaderField(const CString8& name, CString8& out) const;
    int32_t GetContentLength() const { return contentLength_; }
    ChunkedInputStream* GetInputStream();
    bool IsInputTaken() const { return state_ == 4; }
    void Disconnect();

    // Appends the line and CR LF to the output (sent on the next flush).
    void WriteLine(const CString8& line);
    // Up to a CR (the byte after it is dropped); false when the input is closed, the stream ends
    // before any byte, or the line passes kMaxLine.
    bool ReadLine(CString8& line);

    // Reads a response from streams the caller owns, as if the request had been sent over them
    // (the response parser without a socket: fuzzing, tests).
    void AttachStreams(InputStream* input, OutputStream* output);

    // Another thread may call this to cancel: a receive blocked on the connection returns.
    void Abort() { socket_.Abort(); }
    // The owner, before the next request: an abort ends only the request it was meant for.
    void ClearAbort() { socket_.ClearAbort(); }

    // The server a URL names, as "http://host:port" with the host in lower case; empty when the
    // URL is refused.
    static CString8 ServerOf(const CString8& url);
    const CString8& GetHost() const { return host_; }
    const CString8& GetPath() const { return path_; }
    int32_t GetPort() const { return port_; }
    int32_t GetState() const { return state_; }
    bool IsChunked() const { return chunked_; }

private:
    struct ParsedUrl {
        std::string_view host;
        std::string_view path;
        int32_t port = 80;
    };
    static const char* ParseUrl(const CString8& url, ParsedUrl& out);

    CString8 host_;
    CString8 path_;
    CString8 method_ = "GET";
    int32_t port_ = 80;
    bool chunked_ = false;
    int32_t contentLength_ = 0;
    int32_t responseCode_ = 0;
    CString8 responseMessage_;
    HeaderMap headers_;
    InputStream* input_ = nullptr;
    OutputStream* output_ = nullptr;
    std::unique_ptr<ChunkedInputStream> bodyInput_;
    std::unique_ptr<ChunkedOutputStream> bodyOutput_;
    TCPSocket socket_;
    int32_t state_ = 0;
    int32_t headBytes_ = 0;  // bytes of the response head read so far
    bool headTooLong_ = false;
    bool attached_ = false;  // the streams are the caller's, not the socket's
};
