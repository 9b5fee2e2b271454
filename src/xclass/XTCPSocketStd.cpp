/*
 * Supplies the pieces both socket classes use, plus a second, poll-driven socket class.
 * XNetThrottle is a pacing hook whose shared default does nothing, XNetDeadline is an optional
 * point on the monotonic clock that caps waits, and XTCPConnectTo resolves an IPv4 host and
 * connects with a timeout and a cancel event. XTCPSocketStd keeps its descriptor non-blocking and
 * routes every Send and Receive through WaitReady, which polls for the shortest of three limits:
 * the per-wait TimeoutMS, the Deadline and the stall window set by SetStallRule. m_expired records
 * which limit ran out, so FailWait and WithinLimits can word LastError.
 */
#include "xclass/XTCPSocketStd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "xclass/XEvent.h"
#include "xclass/XFile.h"
#include "xclass/XPlatform.h"

// ---- XNetThrottle --------------------------------------------------------------------------

void XNetThrottle::OnSent(int64_t) {}

void XNetThrottle::OnReceived(int64_t) {}

// The base throttle sleeps for a positive ms and always lets the transfer go on. Send and Receive
// call it with 0, so it never pauses them.
bool XNetThrottle::Wait(int ms)
{
    if (ms > 0)
        Sleep(static_cast<uint32_t>(ms));
    return true;
}

// One process-wide instance, shared by every socket that has no throttle of its own.
XNetThrottle* XNetThrottle::Default()
{
    static XNetThrottle instance;
    return &instance;
}

// ---- Deadlines ----------------------------------------------------------------------------

namespace {

// Uses the steady clock, so deadlines do not move when the wall clock is changed.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// A ms of 0 or less leaves m_at at 0, the mark for no deadline, which Passed and Cap treat as
// unlimited.
XNetDeadline XNetDeadline::In(int64_t ms)
{
    XNetDeadline deadline;
    if (ms > 0) {
        deadline.m_at = NowMs() + ms;
        deadline.m_span = ms;
    }
    return deadline;
}

bool XNetDeadline::Passed() const
{
    return m_at != 0 && NowMs() >= m_at;
}

// Narrows a wait to the time left. With 1200 ms left, Cap(5000) and Cap(-1) both give 1200 and
// Cap(500) gives 500. With no deadline, a negative cap gives -1, meaning wait forever. Once the
// deadline has passed, the result is 0.
int XNetDeadline::Cap(int capMs) const
{
    if (m_at == 0)
        return capMs < 0 ? -1 : capMs;
    const int64_t left = std::max<int64_t>(0, m_at - NowMs());
    if (capMs >= 0 && capMs < left)
        return capMs;
    return static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

XStr XDurationText(int64_t ms)
{
    // Whole seconds from 1 s, and anything from 10 s up rounded to the nearest second, are shown
    // in s; the rest in ms. Examples: 2000 gives "2 s", 1500 gives "1500 ms", 12600 gives "13 s".
    if (ms >= 10000 || (ms >= 1000 && ms % 1000 == 0))
        return XStr::FromLong(static_cast<long>((ms + 500) / 1000)) + L" s";
    return XStr::FromLong(static_cast<long>(ms)) + L" ms";
}

// ---- Address helpers ---------------------------------------------------------------------

void XSplitAtDot(const XStr& text, XStr& before, XStr& rest)
{
    const int dot = text.FindChar(L'.');
    if (dot == 0) {
        before = text;
        rest = L"";
        return;
    }
    before = text.Mid(1, dot - 1);
    rest = text.MidToEnd(dot + 1);
}

bool XIsAllDigits(const XStr& text)
{
    // Empty text is not all digits, so an empty part fails a numeric check.
    if (text.IsEmpty())
        return false;
    for (int i = 0; i < text.Length(); i++)
        if (text.p[i] < L'0' || text.p[i] > L'9')
            return false;
    return true;
}

namespace {

void SetError(XStr* error, const XStr& text)
{
    if (error)
        *error = text;
}

XStr HostAndPort(const XStr& host, int port)
{
    return host + L":" + XStr::FromLong(port);
}

// Four dot-separated parts, each non-empty and all digits (the fourth keeps further dots).
bool LooksNumeric(const XStr& host)
{
    // A host with fewer than three dots runs out of parts and fails on an empty one, e.g. "1.2.3".
    // Extra dots stay in the fourth part and fail its digit test, so "1.2.3.4.5" is not numeric.
    XStr rest = host;
    for (int i = 0; i < 4; i++) {
        XStr part, after;
        if (i < 3) {
            XSplitAtDot(rest, part, after);
            rest = after;
        } else {
            part = rest;
        }
        if (!XIsAllDigits(part))
            return false;
    }
    return true;
}

bool Resolve(const XStr& host, bool numericOnly, in_addr& out, XStr* error)
{
    XStr copy(host);
    const char* bytes = copy.Ansi();
    // Dotted-quad text, or any text when numericOnly is set, goes to inet_addr only and never to
    // the name service.
    if (numericOnly || LooksNumeric(host)) {
        const in_addr_t value = inet_addr(bytes);
        if (value == INADDR_NONE) {
            SetError(error, L"\"" + host + L"\" is not an IPv4 address");
            errno = EINVAL;
            return false;
        }
        out.s_addr = value;
        return true;
    }
    if (inet_aton(bytes, &out)) // short dotted forms such as 127.1
        return true;
    // Name lookup is limited to IPv4 stream addresses, and the first result is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = getaddrinfo(bytes, nullptr, &hints, &found);
    if (r != 0 || !found) {
        SetError(error, L"cannot find the host \"" + host + L"\": " + XStr::FromUTF8(gai_strerror(r)));
        if (found)
            freeaddrinfo(found);
        errno = EHOSTUNREACH;
        return false;
    }
    out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Milliseconds left of limit since start; -1 stays -1 (no limit).
int Remaining(int limit, uint32_t start)
{
    // Tick arithmetic is unsigned, so it stays correct across wrap-around. Limit 1000 with 300 ms
    // spent gives 700; anything at or past the limit gives 0.
    if (limit < 0)
        return -1;
    const uint32_t spent = GetTickCount() - start;
    return spent >= static_cast<uint32_t>(limit) ? 0 : limit - static_cast<int>(spent);
}

} // namespace

bool XTCPConnectTo(int fd, const XStr& host, int port, bool numericOnly, int timeoutMs, XEvent* stop, XStr* error)
{
    // Connects fd to host:port, waiting at most timeoutMs (0 or less means no limit) and giving up
    // when stop is set. On failure it returns false with errno set and, if error is given, a
    // message in it.
    in_addr address{};
    if (!Resolve(host, numericOnly, address, error))
        return false;
    if (port <= 0 || port > 65535) {
        SetError(error, L"port " + XStr::FromLong(port) + L" is out of range");
        errno = EINVAL;
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;

    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) {
        SetError(error, L"no socket to connect");
        return false;
    }
    // A blocking socket is made non-blocking only for the connect, so the wait can be bounded and
    // cancelled. Its flags are put back afterwards, whatever the outcome.
    const bool wasBlocking = !(flags & O_NONBLOCK);
    if (wasBlocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        SetError(error, L"cannot prepare the socket: " + ErrnoText(errno));
        return false;
    }
    int result = 0;
    int savedErrno = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        // EINPROGRESS, and EINTR after which the connect carries on, mean the result comes later.
        // Any other error is final at once.
        if (errno != EINPROGRESS && errno != EINTR) {
            savedErrno = errno;
            SetError(error, L"cannot connect to " + HostAndPort(host, port) + L": " + ErrnoText(savedErrno));
            result = -1;
        } else {
            const int limit = timeoutMs > 0 ? timeoutMs : -1;
            const uint32_t start = GetTickCount();
            for (;;) {
                // The stop event's fd[0] turns readable when the event is set. Without stop, only
                // the socket is polled.
                pollfd fds[2] = {{fd, POLLOUT, 0}, {stop ? stop->fd[0] : -1, POLLIN, 0}};
                const int left = Remaining(limit, start);
                const int r = poll(fds, stop ? 2 : 1, left);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0) {
                    savedErrno = errno;
                    SetError(error, L"cannot wait for the connection: " + ErrnoText(savedErrno));
                    result = -1;
                    break;
                }
                if (stop && (fds[1].revents & POLLIN)) {
                    savedErrno = ECONNABORTED;
                    SetError(error, L"connecting to " + HostAndPort(host, port) + L" was cancelled");
                    result = -1;
                    break;
                }
                // Writability or an error flag means the connect has finished, and SO_ERROR tells
                // whether it worked.
                if (fds[0].revents) {
                    int soError = 0;
                    socklen_t length = sizeof soError;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
                        soError = errno;
                    if (soError != 0) {
                        savedErrno = soError;
                        SetError(error, L"cannot connect to " + HostAndPort(host, port) + L": " + ErrnoText(soError));
                        result = -1;
                    }
                    break;
                }
                // After poll runs out, the next pass computes left as 0, polls without waiting,
                // and then reports the timeout here.
                if (left == 0) {
                    savedErrno = ETIMEDOUT;
                    SetError(error, L"no answer from " + HostAndPort(host, port) + L" within " +
                                        XStr::FromLong(timeoutMs) + L" ms");
                    result = -1;
                    break;
                }
            }
        }
    }
    // fcntl may change errno, so the saved code is restored after it.
    if (wasBlocking)
        fcntl(fd, F_SETFL, flags);
    if (result != 0) {
        errno = savedErrno;
        return false;
    }
    return true;
}

// ---- XTCPSocketStd ----------------------------------------------------------------------

XTCPSocketStd::XTCPSocketStd(int timeoutMs) : TimeoutMS(timeoutMs), Throttle(XNetThrottle::Default()) {}

XTCPSocketStd::~XTCPSocketStd()
{
    // The qualified call always runs this class's Close.
    XTCPSocketStd::Close();
}

// Keeps LastError and errno in step on each failure path that uses it.
void XTCPSocketStd::Fail(int error, const XStr& text)
{
    LastError = text;
    errno = error;
}

void XTCPSocketStd::FailWait(const char* what)
{
    // Turns the errno left by a failed WaitReady into LastError. A timeout is worded by the limit
    // recorded in m_expired, a cancel by what, and anything else as a broken connection.
    const int error = errno;
    XStr text;
    if (error == ETIMEDOUT && (m_expired == Expired::Deadline || m_expired == Expired::Stall))
        text = ExpiredText(m_expired);
    else if (error == ETIMEDOUT)
        text = L"no data from " + HostAndPort(Host, Port) + L" within " + XStr::FromLong(TimeoutMS) + L" ms";
    else if (error == ECONNABORTED)
        text = XStr::FromUTF8(what) + L" was cancelled";
    else
        text = L"the connection to " + HostAndPort(Host, Port) + L" broke: " + ErrnoText(error);
    Fail(error, text);
}

XStr XTCPSocketStd::ExpiredText(Expired what) const
{
    // Any value other than Deadline is worded as a stall.
    if (what == Expired::Deadline)
        return L"the exchange with " + HostAndPort(Host, Port) + L" took longer than " +
               XDurationText(Deadline.SpanMs()) + L" and was stopped";
    return L"the transfer from " + HostAndPort(Host, Port) + L" made no progress: fewer than " +
           XStr::FromLong(static_cast<long>(m_stallMinBytes)) + L" bytes in " + XDurationText(m_stallWindowMs);
}

void XTCPSocketStd::SetStallRule(int windowMs, int64_t minBytes)
{
    // Both values must be positive, otherwise the rule is off. With 10000 ms and 4096 bytes, each
    // 10 s window must see at least 4096 bytes sent or received. The window restarts from now.
    m_stallWindowMs = windowMs > 0 && minBytes > 0 ? windowMs : 0;
    m_stallMinBytes = m_stallWindowMs ? minBytes : 0;
    RestartProgressWindow();
}

void XTCPSocketStd::RestartProgressWindow()
{
    m_windowStart = NowMs();
    m_windowBytes = 0;
}

int XTCPSocketStd::StallLeftMs() const
{
    // Returns -1 when no stall rule is set; otherwise the ms until the current window ends, or 0
    // once it has.
    if (m_stallWindowMs <= 0)
        return -1;
    return static_cast<int>(std::max<int64_t>(0, m_windowStart + m_stallWindowMs - NowMs()));
}

void XTCPSocketStd::CountProgress(int64_t bytes)
{
    // Once a window has moved m_stallMinBytes, a new window starts at zero and any surplus is
    // dropped. With a 4096 minimum, 3000 then 2000 bytes restart the window.
    if (m_stallWindowMs <= 0 || bytes <= 0)
        return;
    m_windowBytes += bytes;
    if (m_windowBytes >= m_stallMinBytes)
        RestartProgressWindow();
}

bool XTCPSocketStd::WithinLimits()
{
    // Checked before each connect, send and receive step. The overall deadline wins over the stall
    // rule when both have run out.
    Expired what = Expired::None;
    if (Deadline.Passed())
        what = Expired::Deadline;
    else if (StallLeftMs() == 0)
        what = Expired::Stall;
    if (what == Expired::None)
        return true;
    m_expired = what;
    Fail(ETIMEDOUT, ExpiredText(what));
    return false;
}

void XTCPSocketStd::ShutdownSend()
{
    if (Socket != -1)
        shutdown(Socket, SHUT_WR);
}

void XTCPSocketStd::ShutdownReceive()
{
    if (Socket != -1)
        shutdown(Socket, SHUT_RD);
}

void XTCPSocketStd::Close()
{
    if (Socket != -1) {
        ::close(Socket);
        Socket = -1;
    }
}

bool XTCPSocketStd::Connect(const XStr& host, int port, bool numericOnly, XEvent* stop)
{
    Close();
    LastError = L"";
    Host = host;
    Port = port;
    // The stall window starts here, so time spent connecting counts against it.
    RestartProgressWindow();
    if (!WithinLimits())
        return false;
    Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (Socket == -1) {
        Fail(errno, L"cannot make a socket: " + ErrnoText(errno));
        return false;
    }
    XStr error;
    // A connect that the deadline cuts short says so, not that the host is silent.
    const int connectLimit = Deadline.Cap(TimeoutMS > 0 ? TimeoutMS : -1);
    // Cap gives 0 once the deadline has passed, and 0 would mean no limit to XTCPConnectTo, so it
    // becomes 1 ms. A -1, meaning no limit at all, passes through.
    if (!XTCPConnectTo(Socket, host, port, numericOnly, connectLimit == 0 ? 1 : connectLimit, stop, &error)) {
        const int saved = errno;
        Close();
        if (saved == ETIMEDOUT && Deadline.Passed())
            error = ExpiredText(Expired::Deadline);
        Fail(saved, error);
        return false;
    }
    // If setup fails, the message it left is kept when there is one.
    if (!OnConnected(false)) {
        const int saved = errno;
        const XStr reason = LastError.IsEmpty() ? XStr(L"the connection could not be set up") : LastError;
        Close();
        Fail(saved, reason);
        return false;
    }
    return true;
}

bool XTCPSocketStd::Connect(const char* host, int port, bool numericOnly, XEvent* stop)
{
    return Connect(XStr::FromAnsi(host ? host : ""), port, numericOnly, stop);
}

bool XTCPSocketStd::Attach(int fd, const char* host)
{
    // Takes over a connected descriptor, which Close and the destructor will later close.
    Close();
    LastError = L"";
    Host = XStr::FromAnsi(host ? host : "");
    Port = 0;
    Socket = fd;
    RestartProgressWindow();
    if (!OnConnected(true)) {
        const int saved = errno;
        Close();
        errno = saved;
        return false;
    }
    return true;
}

bool XTCPSocketStd::OnConnected(bool)
{
    // Every later wait goes through poll in WaitReady, so the descriptor must not block. Failing
    // to switch it fails the connection.
    if (!XSetNonBlocking(Socket)) {
        Fail(errno, L"cannot switch the socket to non-blocking mode");
        return false;
    }
    XSetInheritable(Socket, false);
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
        size = 0;
    // Sends go out in pieces the size of the kernel send buffer, at least 8192 bytes.
    SendChunk = std::max(8192, size);
    return true;
}

XNetThrottle* XTCPSocketStd::SetThrottle(XNetThrottle* throttle)
{
    XNetThrottle* previous = Throttle;
    Throttle = throttle ? throttle : XNetThrottle::Default();
    return previous;
}

int XTCPSocketStd::SetSendBufferSize(int bytes)
{
    if (Socket != -1)
        setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    // Returns the chunk size, at least 8192, not the setsockopt result.
    SendChunk = std::max(8192, bytes);
    return SendChunk;
}

int XTCPSocketStd::SetReceiveBufferSize(int bytes)
{
    // Returns setsockopt's result, which is -1 when no socket is open.
    return setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

unsigned XTCPSocketStd::EffectiveTimeout(unsigned requestedMs) const
{
    // A positive TimeoutMS caps the requested wait. With TimeoutMS 30000, a request of -1 cast to
    // unsigned (no own limit) gets 30000, and a request of 0 stays 0.
    if (TimeoutMS > 0 && static_cast<unsigned>(TimeoutMS) < requestedMs)
        return static_cast<unsigned>(TimeoutMS);
    return requestedMs;
}

bool XTCPSocketStd::WaitReady(bool* readable, bool* writable, XEvent* stop, unsigned timeoutMs)
{
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    const unsigned effective = EffectiveTimeout(timeoutMs);
    // Values above INT_MAX mean wait without limit. One example is the -1 cast that Send and
    // Receive pass when TimeoutMS is not positive.
    const int limit = effective > 0x7fffffffu ? -1 : static_cast<int>(effective);
    const uint32_t start = GetTickCount();
    // Cleared at each call, so FailWait only sees a reason from this wait.
    m_expired = Expired::None;
    for (;;) {
        short events = 0;
        if (readable)
            events |= POLLIN;
        if (writable)
            events |= POLLOUT;
        pollfd fds[2] = {{Socket, events, 0}, {stop ? stop->fd[0] : -1, POLLIN, 0}};
        const int left = Remaining(limit, start);
        // The actual poll wait is the smallest of the per-wait limit, the time to Deadline and the
        // time left in the stall window. When all three are -1, the poll has no limit.
        int wait = Deadline.Cap(left);
        const int stall = StallLeftMs();
        if (stall >= 0 && (wait < 0 || stall < wait))
            wait = stall;
        const int r = poll(fds, stop ? 2 : 1, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (stop && (fds[1].revents & POLLIN)) {
            errno = ECONNABORTED;
            return false;
        }
        const short got = fds[0].revents;
        if (got & POLLNVAL) {
            errno = EBADF;
            return false;
        }
        // A peer that closed shows as POLLHUP or POLLERR: a read then tells what happened
        // (0 or the socket's error), so a reader is let through.
        if ((got & POLLERR) && !readable) {
            errno = ECONNRESET;
            return false;
        }
        bool any = false;
        if (readable && (got & (POLLIN | POLLHUP | POLLERR))) {
            *readable = true;
            any = true;
        }
        // A connection closed both ways shows as POLLHUP alone: a send then says why.
        if (writable && (got & (POLLOUT | POLLHUP))) {
            *writable = true;
            any = true;
        }
        if (any)
            return true;
        // Nothing ready after a zero-length wait means a limit ran out. The per-wait limit is
        // named first, then the deadline, else the stall window.
        if (wait == 0) {
            m_expired = left == 0 ? Expired::Wait : (Deadline.Passed() ? Expired::Deadline : Expired::Stall);
            errno = ETIMEDOUT;
            return false;
        }
    }
}

bool XTCPSocketStd::IsReadable()
{
    // Immediate probe with a 0 wait. It returns false when no data is waiting or on any error,
    // with errno and m_expired set by WaitReady.
    bool readable = false;
    return WaitReady(&readable, nullptr, nullptr, 0) && readable;
}

bool XTCPSocketStd::IsWritable()
{
    // Immediate probe of writability, in the same way as IsReadable.
    bool writable = false;
    return WaitReady(nullptr, &writable, nullptr, 0) && writable;
}

bool XTCPSocketStd::Send(const void* data, int size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    int left = size;
    // Sends all bytes in SendChunk pieces. Before each piece it rechecks limits and throttle, then
    // waits in WaitReady with no own timeout, so TimeoutMS bounds each wait and ActiveStop can
    // cancel it.
    while (left > 0) {
        if (Socket == -1) {
            Fail(ENOTCONN, L"not connected");
            return false;
        }
        if (!WithinLimits())
            return false;
        if (!Throttle->Wait(0)) {
            Fail(ECONNABORTED, L"sending was stopped");
            return false;
        }
        bool readable = false;
        bool writable = false;
        if (!WaitReady(WatchForReply ? &readable : nullptr, &writable, ActiveStop, static_cast<unsigned>(-1))) {
            FailWait("sending");
            return false;
        }
        // With WatchForReply, any data from the peer during sending fails the send with
        // ECONNABORTED. A peer close shows up the same way, since WaitReady reports POLLHUP and
        // POLLERR as readable.
        if (readable) {
            Fail(ECONNABORTED, L"the peer answered before everything was sent");
            return false;
        }
        if (!writable) {
            Fail(ETIMEDOUT, L"the connection to " + HostAndPort(Host, Port) + L" takes no data");
            return false;
        }
        const int piece = SendChunk > 0 ? std::min(left, SendChunk) : left;
        // MSG_NOSIGNAL makes a closed peer an EPIPE error rather than SIGPIPE.
        const ssize_t sent = ::send(Socket, bytes, static_cast<size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            const int error = errno;
            Fail(error, L"sending to " + HostAndPort(Host, Port) + L" failed: " + ErrnoText(error));
            return false;
        }
        Throttle->OnSent(sent);
        // Sent bytes count toward the stall window.
        CountProgress(sent);
        bytes += sent;
        left -= static_cast<int>(sent);
    }
    return true;
}

int XTCPSocketStd::Receive(void* buffer, int size, XEvent* stop)
{
    // Returns the bytes read, 0 when the peer closed (or size is 0 or less), or -1 with LastError
    // and errno set. stop cancels the wait, and temporary recv failures go back to waiting.
    for (;;) {
        if (Socket == -1) {
            Fail(ENOTCONN, L"not connected");
            return -1;
        }
        if (!WithinLimits())
            return -1;
        if (!Throttle->Wait(0)) {
            Fail(ECONNABORTED, L"receiving was stopped");
            return -1;
        }
        bool readable = false;
        if (!WaitReady(&readable, nullptr, stop, static_cast<unsigned>(-1))) {
            FailWait("receiving");
            return -1;
        }
        if (!readable) {
            Fail(ETIMEDOUT, L"no data from " + HostAndPort(Host, Port));
            return -1;
        }
        const ssize_t got = ::recv(Socket, buffer, static_cast<size_t>(std::max(size, 0)), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (got < 0) {
            const int error = errno;
            Fail(error, L"the connection to " + HostAndPort(Host, Port) + L" broke: " + ErrnoText(error));
            return -1;
        }
        if (got > 0) {
            Throttle->OnReceived(got);
            // Received bytes count toward the stall window, like sent ones.
            CountProgress(got);
        }
        return static_cast<int>(got);
    }
}
