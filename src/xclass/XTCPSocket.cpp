/*
 * Runs an HTTP-style request and response exchange over one IPv4 TCP socket. Connect or Attach
 * sets up the descriptor, and SendRequest builds the request head and body in one buffer. Send
 * then pushes that buffer out in SendChunk-sized pieces, polling in 50 ms steps. ReadResponse
 * fills Response through Receive until the peer closes, an expected byte count arrives, or, in
 * mode 3, the blank line ending the head is seen; GetBody, GetHeaderText and GetHeaderValue read
 * from that buffer afterwards. Each step in Send and Receive rechecks the shared Deadline, the
 * Throttle and an idle timer measured from LastActivityMS, and most failures put a message in
 * LastError and set errno. Free functions at the end escape query and URL text and split URLs into
 * host, port and path.
 */
#include "xclass/XTCPSocket.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "xclass/XBase64.h"
#include "xclass/XEvent.h"
#include "xclass/XFile.h"
#include "xclass/XFileRewrite.h"
#include "xclass/XPlatform.h"
namespace {

// Longest single poll in Send and Receive. Between polls they recheck the deadline, the throttle
// and the idle timeout, so this bounds how late they notice any of them.
constexpr int kPollStepMs = 50;
// Bytes ReadResponse asks Receive for per call; the buffer is grown so at least this much is free
// before each read.
constexpr int kReadPiece = 1024;

// Lowercases ASCII only; bytes outside A to Z, including non-ASCII bytes, pass unchanged.
uint8_t FoldASCII(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
}

// Where "\r\n\r\n" begins in data, or -1.
int64_t FindHeadEnd(const uint8_t* data, uint64_t length, uint64_t from = 0)
{
    if (length < 4)
        return -1;
    // Starting at from lets ReadResponse rescan only the newly read bytes plus the three before
    // them.
    for (uint64_t i = from; i + 4 <= length; i++)
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return static_cast<int64_t>(i);
    return -1;
}

// Tests pattern against data at offset at. A '?' in pattern matches any byte, and with ignoreCase
// only ASCII letters are folded. It fails when the pattern would run past length.
bool MatchAt(const uint8_t* data, uint64_t length, uint64_t at, const char* pattern, bool ignoreCase)
{
    const size_t n = strlen(pattern);
    if (at + n > length)
        return false;
    for (size_t i = 0; i < n; i++) {
        const auto want = static_cast<uint8_t>(pattern[i]);
        if (want == '?')
            continue;
        const uint8_t got = data[at + i];
        if (ignoreCase ? FoldASCII(got) != FoldASCII(want) : got != want)
            return false;
    }
    return true;
}

std::string PortSuffix(int port)
{
    return ":" + std::to_string(port);
}

// A decimal port of 1 to 65535 at the start of text; 0 otherwise.
int ParsePort(const XStr& text)
{
    int value = 0;
    int i = 0;
    // Reads only the leading digits and stops at the first other character, so "8080/x" gives
    // 8080. No digits gives 0, and the check inside the loop returns 0 as soon as the running
    // value passes 65535, which also keeps it from overflowing.
    for (; i < text.Length() && text.p[i] >= L'0' && text.p[i] <= L'9'; i++) {
        value = value * 10 + (text.p[i] - L'0');
        if (value > 65535)
            return 0;
    }
    return value;
}

} // namespace

XTCPSocket::XTCPSocket() : Throttle(XNetThrottle::Default()) {}

XTCPSocket::~XTCPSocket()
{
    Close();
    Response.Free();
}

void XTCPSocket::Close()
{
    // Resetting to -1 makes a second Close do nothing, and -1 is the not-connected mark every
    // other method tests.
    if (Socket != -1) {
        ::close(Socket);
        Socket = -1;
    }
}

void XTCPSocket::ShutdownSend()
{
    // Half-closes the sending direction so the peer reads end of stream, while replies can still
    // be received.
    if (Socket != -1)
        shutdown(Socket, SHUT_WR);
}

void XTCPSocket::ShutdownReceive()
{
    if (Socket != -1)
        shutdown(Socket, SHUT_RD);
}

XNetThrottle* XTCPSocket::SetThrottle(XNetThrottle* throttle)
{
    XNetThrottle* previous = Throttle;
    // A null argument puts back the shared default throttle, so Throttle is never null for Send
    // and Receive. The old one is returned so a caller can restore it.
    Throttle = throttle ? throttle : XNetThrottle::Default();
    return previous;
}

void XTCPSocket::SetBlocking(int receiveTimeoutMs)
{
    if (Socket != -1)
        XClearNonBlocking(Socket);
    // This is the value Receive's idle check uses; 0 or less turns that check off.
    ReceiveTimeoutMS = receiveTimeoutMs;
}

void XTCPSocket::SetNonBlocking()
{
    if (Socket != -1)
        XSetNonBlocking(Socket);
    // Zero here disables Receive's idle timeout and keeps OnConnected from clearing non-blocking
    // mode on a later connect.
    ReceiveTimeoutMS = 0;
}

int XTCPSocket::SetSendBufferSize(int bytes)
{
    if (Socket != -1)
        setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    // SendChunk never drops below 8192 whatever the kernel accepted: asking for 4096 still gives
    // 8192 bytes per send call. The value returned is this chunk size, not the setsockopt result.
    SendChunk = std::max(8192, bytes);
    return SendChunk;
}

int XTCPSocket::SetReceiveBufferSize(int bytes)
{
    // Returns setsockopt's result: 0 on success, or -1 with errno set, including when no socket is
    // open.
    return setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Gate called before each connect and before each send or receive step. A Deadline that was never
// set counts as not passed.
bool XTCPSocket::BeforeDeadline()
{
    if (!Deadline.Passed())
        return true;
    LastError =
        L"the exchange with " + Host + L" took longer than " + XDurationText(Deadline.SpanMs()) + L" and was stopped";
    errno = ETIMEDOUT;
    return false;
}

// Shared by Connect and Attach once the descriptor is in place. It marks the descriptor as not
// inherited by child processes and makes it blocking when a receive timeout is in force. It also
// sizes SendChunk from the kernel's send buffer, with 8192 as the minimum, also when the query
// fails.
bool XTCPSocket::OnConnected()
{
    XSetInheritable(Socket, false);
    if (ReceiveTimeoutMS != 0)
        XClearNonBlocking(Socket);
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
        size = 0;
    SendChunk = std::max(8192, size);
    return true;
}

bool XTCPSocket::Connect(const char* host, int port, const char* userAgent, const XProxySettings* proxy,
                         int receiveTimeoutMs, bool numericOnly, XEvent* stop)
{
    ReceiveTimeoutMS = receiveTimeoutMs;
    // Any earlier connection is dropped and all per-connection state (agent, host, port, proxy
    // credentials) is replaced before the new attempt. Every failure path below closes the socket
    // it made.
    Close();
    LastError = L"";
    UserAgent = XStr::FromAnsi(userAgent ? userAgent : "");
    Host = XStr::FromAnsi(host ? host : "");
    Port = port;
    const XProxySettings none;
    // An all-default settings object stands for no proxy when proxy is null.
    const XProxySettings& settings = proxy ? *proxy : none;
    UseProxy = settings.UseProxy != 0;
    ProxyUser = settings.User;
    ProxyPassword = settings.Password;
    // Checked before any socket is made, so this error leaves nothing open.
    if (UseProxy && (settings.Server.IsEmpty() || settings.Port <= 0)) {
        LastError = L"a proxy is switched on, but its server or port is not set";
        errno = EINVAL;
        return false;
    }
    Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Socket == -1) {
        LastError = L"cannot make a socket";
        return false;
    }
    if (!BeforeDeadline()) {
        Close();
        return false;
    }
    // Cap gives the smaller of the chosen timeout and the time left to Deadline. A result that is
    // not positive (no deadline and no timeout, or a deadline already passed) becomes 1 ms, so the
    // connect fails almost at once instead of waiting without limit. Example: a 5000 ms timeout
    // with 1200 ms left on the deadline gives 1200.
    const int wanted = Deadline.Cap(receiveTimeoutMs > 0 ? receiveTimeoutMs : SendTimeoutMS);
    const int connectTimeout = wanted > 0 ? wanted : 1;
    // Through a proxy, the TCP connection goes to the proxy's server and port. Host and Port stay
    // those of the target and are used later in the request line and the Host header.
    if (!XTCPConnectTo(Socket, UseProxy ? settings.Server : Host, UseProxy ? settings.Port : Port, numericOnly,
                       connectTimeout, stop, &LastError) ||
        !OnConnected()) {
        // Close may change errno, so the failure code is saved and restored for the caller.
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    return true;
}

bool XTCPSocket::Attach(int fd, const char* userAgent, const char* host, int receiveTimeoutMs)
{
    // Takes over an already connected descriptor; from here Close and the destructor close fd.
    Close();
    LastError = L"";
    ReceiveTimeoutMS = receiveTimeoutMs;
    UserAgent = XStr::FromAnsi(userAgent ? userAgent : "");
    Host = XStr::FromAnsi(host ? host : "");
    Port = 0;
    UseProxy = false;
    Socket = fd;
    if (!OnConnected()) {
        Close();
        return false;
    }
    return true;
}

bool XTCPSocket::SendRequest(const char* method, const char* path, const char* extraHeaders, const void* body,
                             int bodyLength, const char* version, bool forceContentLength)
{
    // A body with length 0 is taken as NUL-terminated text and measured; the scan stops at INT_MAX
    // - 2 bytes.
    if (body && bodyLength == 0)
        bodyLength = static_cast<int>(strnlen(static_cast<const char*>(body), INT_MAX - 2));
    // The limit leaves room for the two CRLF bytes that follow the body and are counted in
    // Content-Length.
    if (bodyLength < 0 || bodyLength > INT_MAX - 2) {
        LastError = L"the request body is too large";
        errno = EINVAL;
        return false;
    }
    std::string head;
    head.reserve(2000);
    head += method ? method : "GET";
    XStr host(Host);
    const std::string hostBytes = host.Ansi();
    if (UseProxy) {
        head += " http://" + hostBytes;
        if (Port != 80)
            head += PortSuffix(Port);
    }
    if (path) {
        if (!UseProxy)
            head += ' ';
        head += path;
    }
    if (version) {
        head += ' ';
        head += version;
    }
    // Each header starts with CRLF, which also ends the line before it; this is how the request
    // line gets its own CRLF.
    if (!UserAgent.IsEmpty()) {
        XStr agent(UserAgent);
        head += "\r\nUser-Agent: ";
        head += agent.Ansi();
    }
    if (!Host.IsEmpty()) {
        head += "\r\nHost: " + hostBytes;
        // Port 80 is left out only when talking directly. Through a proxy the Host header always
        // names the port, e.g. "Host: h:80".
        if (Port != 80 || UseProxy)
            head += PortSuffix(Port);
    }
    // Basic proxy credentials are user:password in UTF-8, base64-encoded on one line.
    if (UseProxy && !ProxyUser.IsEmpty()) {
        const std::string credentials = ProxyUser.ToUTF8String() + ":" + ProxyPassword.ToUTF8String();
        head += "\r\nProxy-Authorization: Basic ";
        head += XBase64EncodeToStr(credentials.data(), credentials.size(), XBASE64_NO_LINE_BREAKS).ToUTF8String();
    }
    // extraHeaders is inserted verbatim. Several headers need CRLF between them inside it, and a
    // trailing CRLF would put a blank line before the headers that follow.
    if (extraHeaders) {
        head += "\r\n";
        head += extraHeaders;
    }
    // Content-Length covers the body plus the CRLF appended after it: a 10-byte body is sent as
    // "Content-Length: 12", then the 10 bytes and CRLF. With forceContentLength and no body, as
    // Post does, the header reads 2 and only CRLF follows.
    const bool withLength = bodyLength != 0 || forceContentLength;
    if (withLength)
        head += "\r\nContent-Length: " + std::to_string(bodyLength + 2);
    head += "\r\n\r\n";
    if (withLength) {
        if (bodyLength > 0)
            head.append(static_cast<const char*>(body), static_cast<size_t>(bodyLength));
        head += "\r\n";
    }
    // Head and body go out in one SendBytes call, whose size is an int.
    if (head.size() > static_cast<size_t>(INT_MAX)) {
        LastError = L"the request is too large";
        errno = EINVAL;
        return false;
    }
    return SendBytes(head.data(), static_cast<int>(head.size()));
}

bool XTCPSocket::SendBytes(const void* data, int size)
{
    // NotConnected lets a caller tell afterwards whether the failure was only the missing socket.
    // The request is passed to XFileWriteAll for RequestLogName even when not connected.
    NotConnected = 0;
    if (!RequestLogName.IsEmpty())
        XFileWriteAll(RequestLogName.p, data, static_cast<size_t>(size));
    if (Socket == -1) {
        NotConnected = 1;
        LastError = L"not connected";
        errno = ENOTCONN;
        return false;
    }
    // Send's idle timeout counts from here, so time spent before sending is not charged to it.
    LastActivityMS = GetTickCount();
    return Send(data, size);
}

bool XTCPSocket::Send(const void* data, int size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    int left = size;
    // Each pass rechecks the deadline and throttle, waits at most 50 ms for writability, then
    // sends up to SendChunk bytes without blocking. It fails on idle only after SendTimeoutMS with
    // no byte accepted since LastActivityMS.
    while (left > 0) {
        if (!BeforeDeadline())
            return false;
        // A throttle may pause here or refuse. The default one does neither.
        if (!Throttle->Wait(0)) {
            LastError = L"sending was stopped";
            errno = ECONNABORTED;
            return false;
        }
        // With WatchForReply, data arriving from the peer ends sending early and reports success.
        // The rest of the buffer is left unsent so the reply can be read.
        if (WatchForReply && XCanReadNow(Socket))
            return true;
        const int events = XPollEvents(Socket, POLLOUT, kPollStepMs);
        // POLLHUP counts as ready; send then returns the real error.
        const int ready = (events & (POLLERR | POLLNVAL)) ? -1 : (events & (POLLOUT | POLLHUP)) ? 1 : 0;
        if (ready < 0) {
            LastError = L"the connection to " + Host + L" broke";
            errno = ECONNRESET;
            return false;
        }
        if (ready == 0) {
            // Unsigned tick subtraction stays correct across GetTickCount wrap-around. A negative
            // SendTimeoutMS becomes a huge limit that is never reached.
            if (GetTickCount() - LastActivityMS > static_cast<uint32_t>(SendTimeoutMS)) {
                LastError = L"the connection to " + Host + L" takes no data";
                errno = ETIMEDOUT;
                return false;
            }
            continue;
        }
        const int piece = SendChunk > 0 ? std::min(left, SendChunk) : left;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE. MSG_DONTWAIT
        // keeps the call from blocking on a socket left in blocking mode.
        const ssize_t sent = ::send(Socket, bytes, static_cast<size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // Temporary failures go back to polling, and the idle timer keeps running.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            const int error = errno;
            LastError = L"sending to " + Host + L" failed: " + ErrnoText(error);
            errno = error;
            return false;
        }
        Throttle->OnSent(sent);
        LastActivityMS = GetTickCount();
        bytes += sent;
        left -= static_cast<int>(sent);
    }
    return true;
}

int XTCPSocket::Receive(void* buffer, int size, XEvent* stop)
{
    // Returns the bytes read, 0 when the peer closed the connection (or size is 0 or less), or -1
    // with LastError and errno set. The stop event and the deadline are checked every 50 ms step.
    for (;;) {
        if (stop && stop->IsSet()) {
            LastError = L"receiving was cancelled";
            errno = ECONNABORTED;
            return -1;
        }
        if (!BeforeDeadline())
            return -1;
        if (!Throttle->Wait(0)) {
            LastError = L"receiving was stopped";
            errno = ECONNABORTED;
            return -1;
        }
        // An ended connection may show as POLLHUP alone; recv then returns 0 (or its error).
        const int events = XPollEvents(Socket, POLLIN, kPollStepMs);
        // An error flag with data still pending counts as readable, so bytes already buffered are
        // still delivered.
        const int ready = (events & (POLLERR | POLLNVAL)) && !(events & POLLIN) ? -1
                          : (events & (POLLIN | POLLHUP))                       ? 1
                                                                                : 0;
        if (ready < 0) {
            LastError = L"the connection to " + Host + L" broke";
            errno = ECONNRESET;
            return -1;
        }
        if (ready > 0) {
            const ssize_t got = ::recv(Socket, buffer, static_cast<size_t>(std::max(size, 0)), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got < 0) {
                const int error = errno;
                LastError = L"the connection to " + Host + L" broke: " + ErrnoText(error);
                errno = error;
                return -1;
            }
            if (got > 0) {
                Throttle->OnReceived(got);
                LastActivityMS = GetTickCount();
            }
            return static_cast<int>(got);
        }
        // Only a positive ReceiveTimeoutMS limits idle time. It is counted from the last byte sent
        // or received, or from the start of ReadResponse.
        if (ReceiveTimeoutMS > 0 && GetTickCount() - LastActivityMS > static_cast<uint32_t>(ReceiveTimeoutMS)) {
            LastError = L"no data from " + Host + L" within " + XStr::FromLong(ReceiveTimeoutMS) + L" ms";
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

// Bytes up to and including the blank line after the headers. The result is 0 while that line has
// not arrived, and callers use 0 as the no-head mark.
uint64_t XTCPSocket::HeadLength() const
{
    const int64_t end = FindHeadEnd(Response.Data, Response.Used);
    return end < 0 ? 0 : static_cast<uint64_t>(end) + 4;
}

bool XTCPSocket::ReadResponse(int mode, int64_t expectedSize, XEvent* stop)
{
    LastError = L"";
    if (Socket == -1) {
        LastError = L"not connected";
        errno = ENOTCONN;
        return false;
    }
    // Each call starts a fresh answer, and resetting Used discards earlier data. A positive
    // expectedSize pre-sizes the buffer with 10000 bytes to spare; otherwise it starts at 20000.
    Response.Used = 0;
    const uint64_t expected = expectedSize > 0 ? static_cast<uint64_t>(expectedSize) : 0;
    if (expected > MaxResponseSize) {
        LastError = L"the expected answer is larger than the limit";
        errno = EFBIG;
        return false;
    }
    if (!Response.SetSize(expected ? expected + 10000 : 20000, false)) {
        LastError = L"out of memory";
        errno = ENOMEM;
        return false;
    }
    LastActivityMS = GetTickCount();
    bool headSeen = false;
    bool closed = false;
    // Reading ends on peer close, on reaching expectedSize, or in mode 3 once the head is
    // complete. With neither expectedSize nor mode 3, it reads until the peer closes.
    for (;;) {
        if (Response.Used >= MaxResponseSize) {
            LastError = L"the answer from " + Host + L" is larger than " + XStr::FromULong(MaxResponseSize) + L" bytes";
            errno = EFBIG;
            return false;
        }
        // Keeps at least kReadPiece bytes free before each read, growing the buffer when fewer
        // remain.
        if (Response.Size - Response.Used < kReadPiece &&
            !Response.SetSize(Response.Used + kReadPiece, true, false, (Response.Used + 2048) / 3)) {
            LastError = L"out of memory";
            errno = ENOMEM;
            return false;
        }
        const uint64_t before = Response.Used;
        const int got = Receive(Response.Data + Response.Used, kReadPiece, stop);
        if (got < 0)
            return false; // a failed or timed-out read may have cut the answer anywhere
        if (got == 0) {
            closed = true;
            break;
        }
        Response.Used += static_cast<uint64_t>(got);
        // Reaching expectedSize ends reading without waiting for the close; any extra bytes in the
        // last piece are kept.
        if (expected && Response.Used >= expected)
            break;
        if (!headSeen) {
            // Rescanning from three bytes before the new data finds a terminator split across
            // reads. Example: if 1024 bytes are held and end in CR LF CR, the next read's LF is
            // found by scanning from offset 1021.
            const uint64_t from = before >= 3 ? before - 3 : 0;
            headSeen = FindHeadEnd(Response.Data, Response.Used, from) >= 0;
            if (headSeen && mode == 3)
                break;
        }
    }
    const bool complete = expected && Response.Used >= expected;
    // Without a complete expected size, an answer that never finished its head is rejected, and an
    // empty answer gets its own message.
    if (!complete && !headSeen) {
        LastError = Response.Used ? L"the answer from " + Host + L" ended in the middle of its head"
                                  : L"the connection to " + Host + L" closed without an answer";
        errno = ECONNRESET;
        return false;
    }
    if (closed && mode != 3 && headSeen) {
        // The peer ended the answer: it must hold the whole body it announced.
        XStr lengthText;
        GetHeaderValue(lengthText, "Content-Length:", true, 0);
        lengthText.TrimLeft();
        lengthText.TrimRight();
        if (!lengthText.IsEmpty()) {
            uint64_t length = 0;
            bool valid = true;
            // Only digits are accepted. The test length <= (MaxResponseSize - d) / 10 equals
            // length * 10 + d <= MaxResponseSize, so a value over the limit is caught before it
            // can overflow. An empty value skips the whole check.
            for (int i = 0; i < lengthText.Length() && valid; i++) {
                const wchar_t c = lengthText.p[i];
                valid = c >= L'0' && c <= L'9' && length <= (MaxResponseSize - (c - L'0')) / 10;
                length = valid ? length * 10 + static_cast<uint64_t>(c - L'0') : 0;
            }
            if (!valid) {
                LastError = L"the answer from " + Host + L" has an invalid Content-Length";
                errno = EPROTO;
                return false;
            }
            // Bytes after the head are compared with the announced length; more than announced is
            // accepted.
            const uint64_t body = Response.Used - HeadLength();
            if (body < length) {
                LastError = L"the connection to " + Host + L" closed after " + XStr::FromULong(body) + L" of " +
                            XStr::FromULong(length) + L" bytes: the answer is cut off";
                errno = ECONNRESET;
                return false;
            }
        }
    }
    // A NUL after the data lets the answer be read as a C string; Size is then set to exactly Used
    // + 1.
    Response.SetSize(Response.Used + 1, true);
    Response.Data[Response.Used] = 0;
    Response.Size = Response.Used + 1;
    if (!ResponseLogName.IsEmpty()) {
        XStr name(ResponseLogName);
        // The response log is appended to and created with mode 0600 if missing. Partial writes
        // continue until all bytes are out or write fails.
        const int fd = open(name.UTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            for (uint64_t done = 0; done < Response.Used;) {
                const ssize_t n = write(fd, Response.Data + done, Response.Used - done);
                if (n <= 0)
                    break;
                done += static_cast<uint64_t>(n);
            }
            ::close(fd);
        }
    }
    return true;
}

bool XTCPSocket::Get(const char* path, const char* extraHeaders, int mode, int64_t expectedSize, const char* version,
                     bool shutdownSend, XEvent* stop)
{
    if (!SendRequest("GET", path, extraHeaders, nullptr, 0, version, false))
        return false;
    // Half-closing after the request signals the end of input to the peer, while the answer can
    // still arrive.
    if (shutdownSend)
        ShutdownSend();
    return ReadResponse(mode, expectedSize, stop);
}

bool XTCPSocket::Post(const void* body, int length, const char* path, const char* extraHeaders, int mode,
                      int64_t expectedSize, const char* version, bool shutdownSend, XEvent* stop)
{
    if (!SendRequest("POST", path, extraHeaders, body, length, version, true))
        return false;
    if (shutdownSend)
        ShutdownSend();
    return ReadResponse(mode, expectedSize, stop);
}

// Points into Response, so it stays valid only until the next ReadResponse or destruction, and
// size is capped at INT_MAX. Without a complete head, it returns null and size 0.
const uint8_t* XTCPSocket::GetBody(int* size) const
{
    const uint64_t head = HeadLength();
    if (head == 0) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (size)
        *size = static_cast<int>(std::min<uint64_t>(Response.Used - head, INT_MAX));
    return Response.Data + head;
}

// Text of the head including its blank line, or everything received when no head end was found,
// cut at maxChars. A negative maxChars gives empty text.
XStr XTCPSocket::GetHeaderText(int maxChars) const
{
    const uint64_t head = HeadLength();
    const uint64_t length =
        std::min<uint64_t>(head ? head : Response.Used, static_cast<uint64_t>(std::max(maxChars, 0)));
    return XStr::FromAnsiData(reinterpret_cast<const char*>(Response.Data), length);
}

// Finds the occurrence-th (0-based) match of pattern in the head and returns the rest of that
// line, also stored in out. Example: for "Content-Length: 12\r\n" and pattern "Content-Length:",
// the value is " 12" with its leading space. No match gives empty text.
XStr XTCPSocket::GetHeaderValue(XStr& out, const char* pattern, bool ignoreCase, int occurrence) const
{
    out = L"";
    if (!pattern || !*pattern || !Response.Data)
        return out;
    const uint64_t head = HeadLength();
    const uint64_t end = head ? head : Response.Used;
    const size_t patternLength = strlen(pattern);
    int seen = 0;
    for (uint64_t at = 0; at + patternLength <= end; at++) {
        if (!MatchAt(Response.Data, end, at, pattern, ignoreCase))
            continue;
        if (seen++ < occurrence) {
            // Skipping past the matched text means overlapping matches do not count as separate
            // occurrences.
            at += patternLength - 1;
            continue;
        }
        uint64_t stopAt = at + patternLength;
        // The value ends at CR, LF, a NUL byte or the end of the head; surrounding spaces are
        // kept.
        while (stopAt < end && Response.Data[stopAt] != '\r' && Response.Data[stopAt] != '\n' && Response.Data[stopAt])
            stopAt++;
        out = XStr::FromAnsiData(reinterpret_cast<const char*>(Response.Data + at + patternLength),
                                 stopAt - at - patternLength);
        return out;
    }
    return out;
}

// ---- Text helpers ------------------------------------------------------------------------

XStr XQueryEscape(const XStr& text, bool escapeAmpersand)
{
    XStr out;
    // '@' and space become '+', and '&' becomes "&amp;" when asked. All other characters,
    // including '%' and '=', pass unchanged.
    for (int i = 0; i < text.Length(); i++) {
        const wchar_t c = text.p[i];
        if (c == L'@' || c == L' ')
            out.CatChar(L'+');
        else if (c == L'&' && escapeAmpersand)
            out.Cat(L"&amp;");
        else
            out.CatChar(c);
    }
    return out;
}

XStr XURLEscape(const XStr& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Percent-encodes every UTF-8 byte that is not an ASCII letter or digit, in uppercase hex: a
    // space becomes "%20" and "é" becomes "%C3%A9".
    for (const char ch : text.ToUTF8String()) {
        const auto c = static_cast<uint8_t>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return XStr::FromUTF8(out);
}

namespace {

// Host, port and path of a URL; what the two forms differ in is the port and the path a URL
// without them gets.
void SplitHostPortPath(const XStr& url, XStr& host, int& port, XStr& path, int defaultPort, const wchar_t* noPath)
{
    // Positions here are 1-based, with 0 for not found. The part after "//" (or the whole URL)
    // holds the host, and everything from the first '/' on is the path, slash included.
    const int slashes = url.Find(L"//");
    host = slashes ? url.MidToEnd(slashes + 2) : url;
    const int slash = host.FindChar(L'/');
    if (slash) {
        path = host.MidToEnd(slash);
        host = host.Left(slash - 1);
    } else {
        path = noPath;
    }
    port = defaultPort;
    const int portColon = host.FindChar(L':');
    // The ":port" text is cut from the host even when ParsePort rejects it, and the default port
    // stays: "h:0" or "h:99999" gives host "h" with defaultPort.
    if (portColon) {
        const int given = ParsePort(host.MidToEnd(portColon + 1));
        if (given > 0)
            port = given;
        host = host.Left(portColon - 1);
    }
}

} // namespace

void XSplitURL(const XStr& url, XStr& host, int& port, XStr& path, XStr& scheme)
{
    // The scheme is whatever precedes the first ':', lowercased, so "h:81/x" gets scheme "h". Only
    // "https" switches the default port to 443, and a missing path becomes "/".
    const int colon = url.FindChar(L':');
    scheme = colon ? url.Left(colon - 1).ToLower() : XStr();
    SplitHostPortPath(url, host, port, path, scheme == L"https" ? 443 : 80, L"/");
}

void XSplitURL(const XStr& url, XStr& host, int& port, XStr& path)
{
    // No scheme handling: the default port is 80, and a URL without a path gets an empty one.
    SplitHostPortPath(url, host, port, path, 80, L"");
}
