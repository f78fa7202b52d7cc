/*
 * Speaks the client side of HTTP/1.1 over a socket or over streams handed in. state_ records the
 * progress: 0 idle, 1 connected, 2 request sent, 3 response head read, 4 body stream handed out.
 * SetUrl comes first, since it drops the connection and all headers set so far. Asking for the
 * response code, the message or the body runs whatever steps are still due, down to connecting and
 * sending. headers_ serves both directions: it holds the request's headers until they are sent,
 * then the response's.
 */
#include "net/http_url_connection.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace {

// Such a byte in a path or header would end its line early on the wire, and the rest would be read
// as a header of its own.
bool HasLineBreakOrNul(std::string_view text)
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// RFC 9110 token characters.
bool IsToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

// A view has no terminating zero, so the bytes are copied by length.
CString8 Text(std::string_view text)
{
    CString8 out;
    out.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

void ToUpperAscii(CString8& text)
{
    text.ToUpper();
}

// Only spaces go; tabs stay, so ContentLengthValue steps over leading tabs itself.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A Content-Length value: its ToInt reading, or false when it is negative or above INT32_MAX.
bool ContentLengthValue(const CString8& text, int32_t& value)
{
    value = text.ToInt(10);
    std::string_view digits = text.View();
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() >= '0' && digits.front() <= '9')
            return false;  // a negative length
    } else if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    // A second, 64-bit count serves only to detect the overflow. It is at most INT32_MAX before
    // each step, so the multiplication cannot overflow; "2147483648" is refused at its last digit.
    int64_t exact = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            break;
        exact = exact * 10 + (c - '0');
        if (exact > INT32_MAX)
            return false;
    }
    return true;
}

}  // namespace

HttpUrlConnection::~HttpUrlConnection()
{
    Disconnect();
}

// Answers null for a usable URL, else the reason for refusing it. Behind the scheme,
// "me@box:8080/a" gives host "box", port 8080 and path "/a", while "box" alone gives port 80 and
// path "/".
const char* HttpUrlConnection::ParseUrl(const CString8& url, ParsedUrl& out)
{
    const std::string_view whole = url.View();
    if (whole.substr(0, 7) != "http://")
        return kOnlyPlainHttp;
    std::string_view rest = whole.substr(7);
    const size_t slash = rest.find('/');
    const size_t at = rest.find('@');
    // An '@' marks user information only ahead of the first slash; one inside the path is left
    // alone.
    if (slash != std::string_view::npos && at != std::string_view::npos && at > 0 && at < slash)
        rest.remove_prefix(at + 1);
    const size_t pathAt = rest.find('/');
    const std::string_view hostPart = pathAt == std::string_view::npos ? rest : rest.substr(0, pathAt);
    out.path = pathAt == std::string_view::npos ? std::string_view("/") : rest.substr(pathAt);
    out.host = hostPart;
    out.port = 80;
    const size_t colon = hostPart.find(':');
    if (colon != std::string_view::npos && colon >= 1) {
        out.host = hostPart.substr(0, colon);
        // "host:" keeps the default port; anything else must be a port, whole: a stray byte after
        // it is refused rather than dropped, and port 0 rather than taken for 80.
        const std::string_view digits = hostPart.substr(colon + 1);
        int64_t asked = 0;
        for (const char c : digits) {
            if (c == '\r' || c == '\n' || c == '\0')
                return "a line break or a NUL follows the port";
            if (c < '0' || c > '9')
                return "the port is not a decimal number";
            // The value sticks at 65536, so a long row of digits cannot overflow, yet the loop
            // still checks every remaining byte.
            asked = std::min<int64_t>(asked * 10 + (c - '0'), 65536);
        }
        if (asked > 65535)
            return "the port is past 65535";
        if (!digits.empty() && asked == 0)
            return "port 0 is no port a server listens on";
        if (!digits.empty())
            out.port = static_cast<int>(asked);
    }
    // The comparison is unsigned, as bytes from 0x80 up could be negative in a signed char and
    // would be refused with the control characters.
    for (const char c : out.host)
        if (static_cast<unsigned char>(c) < 0x21)
            return "the host name holds a space or a control character";
    if (HasLineBreakOrNul(out.path))
        return "the path holds a line break or a NUL";
    return nullptr;
}

const char* HttpUrlConnection::UrlProblem(const CString8& url)
{
    ParsedUrl parsed;
    return ParseUrl(url, parsed);
}

// Lower-casing the host and always writing the port makes URLs of one server compare equal: "Box"
// and "box:80" give the same text. A URL that ParseUrl refuses gives an empty string.
CString8 HttpUrlConnection::ServerOf(const CString8& url)
{
    ParsedUrl parsed;
    if (ParseUrl(url, parsed))
        return CString8("");
    std::string server = "http://";
    for (const char c : parsed.host)
        server += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    server += ':' + std::to_string(parsed.port);
    return Text(server);
}

bool HttpUrlConnection::SetUrl(const CString8& url)
{
    ParsedUrl parsed;
    // Parsing comes before Disconnect, so a refused URL leaves the current connection and its
    // settings untouched.
    if (ParseUrl(url, parsed))
        return false;
    Disconnect();
    host_ = Text(parsed.host);
    path_ = Text(parsed.path);
    port_ = parsed.port;
    chunked_ = false;
    contentLength_ = 0;
    responseCode_ = 0;
    method_ = "GET";
    headers_.Clear();
    // Being the first entry of the cleared map, HOST is also the first header on the wire.
    headers_.Put(CString8("HOST"), host_);
    return true;
}

bool HttpUrlConnection::SetRequestMethod(const CString8& method)
{
    // The method goes into the request line as it stands; a space in it would shift the path out
    // of its place.
    if (!IsToken(method.View())) {
        Log(kLogWarning, "HttpUrlConnection: request method refused");
        return false;
    }
    method_ = method;
    return true;
}

void HttpUrlConnection::SetRequestProperty(const CString8& name, const CString8& value)
{
    // A colon in the name would move the point at which the receiver splits name from value.
    if (HasLineBreakOrNul(name.View()) || name.View().find(':') != std::string_view::npos ||
        HasLineBreakOrNul(value.View())) {
        Log(kLogWarning, "HttpUrlConnection: request header refused");
        return;
    }
    headers_.Put(name, value);
}

// Not a pure query: when the input is missing or closed, state_ falls back to 0, so the next step
// connects again.
bool HttpUrlConnection::IsConnected()
{
    if (input_ && !input_->IsClosed() && state_ >= 1)
        return true;
    state_ = 0;
    return false;
}

bool HttpUrlConnection::Connect()
{
    if (IsConnected())
        return true;
    if (host_.IsEmpty())
        return false;
    if (!socket_.Connect(host_, port_)) {
        Log(kLogError, "cannot connect host=%s port=%d", host_, port_);
        return false;
    }
    input_ = socket_.GetInputStream();
    output_ = socket_.GetOutputStream();
    state_ = 1;
    return true;
}

void HttpUrlConnection::WriteLine(const CString8& line)
{
    OutputStreamWriteLine(output_, line);
}

// Reads up to a CR LF and returns the line without it. False means that the stream ended with
// nothing read or that a limit was passed; headTooLong_ is set only for the latter.
bool HttpUrlConnection::ReadLine(CString8& line)
{
    if (!input_ || input_->IsClosed())
        return false;
    std::string bytes;
    for (;;) {
        const int byte = input_->ReadByte();
        if (byte < 0) {
            line = Text(bytes);
            // A last line without a line end still counts if it holds any bytes.
            return !bytes.empty();
        }
        // This counter runs over the whole head, not one line, so many short lines reach the limit
        // as well.
        if (++headBytes_ > kMaxHead) {
            headTooLong_ = true;
            return false;
        }
        if (byte == '\r') {
            // The LF is consumed with its CR; otherwise it would open the next line, and the blank
            // line that ends the head would not look empty.
            input_->ReadByte();
            ++headBytes_;
            line = Text(bytes);
            return true;
        }
        if (static_cast<int32_t>(bytes.size()) >= kMaxLine) {
            headTooLong_ = true;
            return false;
        }
        bytes += static_cast<char>(byte);
    }
}

// Writes the request line, the headers and the blank line. Whatever describes the body must be in
// headers_ before this call, as the head goes out in one go. It refuses when a request has already
// been sent.
bool HttpUrlConnection::SendRequest(bool chunked)
{
    if (IsRequestSent())
        return false;
    if (IsConnected()) {
        // Every request goes over a fresh connection.
        input_->Close();
        input_ = nullptr;
        output_ = nullptr;
        socket_.Close();
        state_ = 0;
    }
    if (!Connect())
        return false;
    CString8 requestLine(method_);
    requestLine.Append(" ");
    requestLine.Append(path_);
    requestLine.Append(" HTTP/1.1");
    WriteLine(requestLine);
    if (chunked) {
        // A chunked body carries its own end, so a length from the caller must not go out beside
        // it.
        headers_.Remove(CString8("CONTENT-LENGTH"));
        headers_.Remove(CString8("TRANSFER-ENCODING"));
        headers_.Put(CString8("TRANSFER-ENCODING"), CString8("CHUNKED"));
    } else if (method_ == "PUT") {
        headers_.Remove(CString8("TRANSFER-ENCODING"));
        headers_.Put(CString8("TRANSFER-ENCODING"), CString8("IDENTITY"));
    }
    for (int32_t i = 0; i < headers_.Count(); ++i) {
        CString8 line(*headers_.NameAt(i));
        line.Append(": ");
        line.Append(*headers_.ValueAt(i));
        WriteLine(line);
    }
    // The map is emptied for the response, whose headers will be stored in it.
    headers_.Clear();
    WriteLine(CString8(""));
    state_ = 2;
    return true;
}

void HttpUrlConnection::WriteBody(const uint8_t* data, int32_t n)
{
    if (bodyOutput_ || n < 0)
        return;
    // The length has to be set before SendRequest writes the head. An empty body still announces
    // "CONTENT-LENGTH: 0" and writes nothing after the head.
    headers_.Put(CString8("CONTENT-LENGTH"), CString8::Formatted("%d", n));
    if (SendRequest(false) && n > 0 && data)
        output_->Write(data, n);
}

// The first call sends the head with chunked coding; later calls return the same stream, which
// this connection owns.
ChunkedOutputStream* HttpUrlConnection::GetOutputStream()
{
    if (!bodyOutput_) {
        if (!SendRequest(true))
            return nullptr;
        bodyOutput_ = std::make_unique<ChunkedOutputStream>(output_, 1024);
    }
    return bodyOutput_.get();
}

bool HttpUrlConnection::ReadResponseHeaders()
{
    if (HasResponse())
        return true;
    if (!IsRequestSent() && !SendRequest(false))
        return false;
    // The request must be complete and pushed out before the wait for an answer, or the server
    // might still be waiting for the rest of it.
    if (bodyOutput_)
        bodyOutput_->Close();
    else if (output_)
        output_->Flush();

    headBytes_ = 0;
    headTooLong_ = false;
    CString8 status;
    // Blank lines ahead of the status line are skipped; the head limit bounds how many.
    do {
        if (!ReadLine(status))
            return false;
    } while (status.IsEmpty());

    // The pieces are views into status, which must stay unchanged while they are in use. "HTTP/1.1
    // 404 Not Found" splits into four, giving code 404 and message "Not Found"; repeated spaces
    // leave no empty pieces.
    std::vector<std::string_view> pieces;
    std::string_view rest = status.View();
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        if (!piece.empty())
            pieces.push_back(piece);
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    if (pieces.size() < 3)
        return false;
    responseCode_ = Text(pieces[1]).ToInt(10);
    std::string message(pieces[2]);
    for (size_t i = 3; i < pieces.size(); ++i)
        message.append(" ").append(pieces[i]);
    responseMessage_ = Text(message);

    headers_.Clear();
    bool lengthSeen = false;
    int32_t length = 0;
    CString8 line;
    while (ReadLine(line) && !line.IsEmpty()) {
        const std::string_view text = line.View();
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            continue;
        CString8 name = Text(text.substr(0, colon));
        // Names are stored in upper case because the map compares byte for byte; GetHeaderField
        // converts its key the same way.
        ToUpperAscii(name);
        const CString8 value = Text(Trim(text.substr(colon + 1)));
        if (name == "CONTENT-LENGTH") {
            int32_t v = 0;
            // Two different lengths leave the end of the body undecided, so the response is
            // refused; a repeat of the same length is accepted.
            if (!ContentLengthValue(value, v) || (lengthSeen && v != length))
                return false;
            lengthSeen = true;
            length = v;
        }
        headers_.Put(name, value);
    }
    // Passing the limit also ends the loop above, so without this check a head cut there would
    // count as complete.
    if (headTooLong_)
        return false;

    const int32_t coding = headers_.IndexOfName(CString8("TRANSFER-ENCODING"));
    // A transfer coding takes precedence over any Content-Length, which is then set to -1. Only
    // the exact values CHUNKED and IDENTITY are accepted, in any case; a list such as "gzip,
    // chunked" is refused.
    if (coding >= 0) {
        contentLength_ = -1;
        CString8 value(*headers_.ValueAt(coding));
        ToUpperAscii(value);
        if (value == "CHUNKED")
            chunked_ = true;
        else if (value == "IDENTITY")
            chunked_ = false;
        else
            return false;
    } else {
        chunked_ = false;
        contentLength_ = lengthSeen ? length : 0;
    }
    state_ = 3;
    return true;
}

int32_t HttpUrlConnection::GetResponseCode()
{
    if (!HasResponse() && !ReadResponseHeaders())
        return -1;
    return responseCode_;
}

bool HttpUrlConnection::GetResponseMessage(CString8& out)
{
    if (!HasResponse() && !ReadResponseHeaders())
        return false;
    out = responseMessage_;
    return true;
}

// Unlike the other getters this one never sends or reads anything; before the response head is in,
// it answers false.
bool HttpUrlConnection::GetHeaderField(const CString8& name, CString8& out) const
{
    if (!HasResponse())
        return false;
    CString8 key(name);
    key.ToUpper();
    const int32_t i = headers_.IndexOfName(key);
    if (i < 0)
        return false;
    out = *headers_.ValueAt(i);
    return true;
}

// Hands the body out once: a second call finds state 4 and gets null. The stream stays owned by
// the connection and ends with Disconnect.
ChunkedInputStream* HttpUrlConnection::GetInputStream()
{
    if (state_ == 4 || (!HasResponse() && !ReadResponseHeaders()))
        return nullptr;
    if (!bodyInput_)
        bodyInput_ = std::make_unique<ChunkedInputStream>(input_, chunked_, contentLength_);
    state_ = 4;
    return bodyInput_.get();
}

void HttpUrlConnection::AttachStreams(InputStream* input, OutputStream* output)
{
    // Disconnect has to come first, since it clears the streams, attached_ and state_ that are set
    // next. State 2 stands for a request already sent, so the next step reads a response from the
    // given input.
    Disconnect();
    input_ = input;
    output_ = output;
    attached_ = true;
    state_ = 2;
}

void HttpUrlConnection::Disconnect()
{
    // The body streams go first, because they work on input_ and output_, which are dropped below.
    bodyInput_.reset();
    bodyOutput_.reset();
    headers_.Clear();
    responseCode_ = -1;
    if (input_ || state_ > 0) {
        input_ = nullptr;
        output_ = nullptr;
        // Streams handed in by AttachStreams did not come from socket_, so they are only forgotten
        // and the socket is left alone.
        if (!attached_)
            socket_.Close();
    }
    attached_ = false;
    state_ = 0;
}
