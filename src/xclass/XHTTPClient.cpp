/*
 * Speaks HTTP/1.x over a buffered socket that may use TLS. XURLParts builds addresses;
 * XHTTPRequest connects directly, through a proxy or through a CONNECT tunnel, sends one request
 * and reads its head and body; XHTTPClient drives requests and follows redirects under one
 * deadline. A request is either executed whole, its body collected into ResponseBody within
 * BodyLimit, or begun as a stream that ReadStream then reads piece by piece. Each exchange resets
 * the status, headers and error first. A failure sets LastError and errno through RequestFailed
 * and drops the connection, and a finished exchange keeps it only when both sides allow it and
 * nothing is left unread.
 */
#include "xclass/XHTTPClient.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "xclass/XBase64.h"
#include "xclass/XEvent.h"
#include "xclass/XPlatform.h"

namespace {

// The first size a body buffer gets (512 KiB), so that small bodies take one allocation and large
// ones double from there.
constexpr uint64_t kFirstBodyBlock = 524288;
constexpr int kMaxTrailerLine = 8192;
// Receive takes an int count, so every single read is cut to at most 1 GiB.
constexpr int kLargestRead = 1 << 30;

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// "name:" at the start of line, A-Z folded.
bool LineNamesHeader(const XStr& line, const wchar_t* name)
{
    const size_t length = wcslen(name);
    // The name must be followed directly by the colon: "Host : x" does not name Host. Only the
    // name's own characters are compared, case folded.
    if (static_cast<size_t>(line.Length()) <= length || line.p[length] != L':')
        return false;
    return XStrCompare(line.p, name, static_cast<int>(length), true) == 0;
}

bool HasHeader(const XStrList& list, const wchar_t* name)
{
    for (int64_t i = 0; i < list.Count(); i++)
        if (list.Get(i) && LineNamesHeader(list[i], name))
            return true;
    return false;
}

// A decimal number of digits only (blanks around allowed), at most max; false otherwise.
bool ParseDecimal(const XStr& text, uint64_t max, uint64_t& value)
{
    const XStr digits = XStr(XTrimBlanks(text.View()));
    if (digits.IsEmpty())
        return false;
    value = 0;
    for (int i = 0; i < digits.Length(); i++) {
        const wchar_t c = digits.p[i];
        if (c < L'0' || c > L'9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        // Checks before multiplying that value * 10 + digit stays within max. With max 65535 and
        // "65536": at the last digit value is 6553 and (65535 - 6) / 10 is 6552, so the text is
        // refused.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// The decimal value at the start of text; text that does not start with a digit, or a value
// beyond 999, gives 0 (no status code).
int ParseCode(const XStr& text)
{
    int value = 0;
    int digits = 0;
    // Stops at the first character that is not a digit, so "200abc" gives 200, and a fourth digit
    // makes the whole code 0.
    for (int i = 0; i < text.Length() && text.p[i] >= L'0' && text.p[i] <= L'9'; i++) {
        value = value * 10 + (text.p[i] - L'0');
        if (++digits > 3)
            return 0;
    }
    return value;
}

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

XStr SizeText(uint64_t bytes)
{
    return XStr::FromULong(bytes) + L" bytes";
}

// Grows buffer so that it holds at least need bytes, doubling from its size but never past
// cap (when cap is not 0). Contents kept.
bool GrowBuffer(XBuffer& buffer, uint64_t need, uint64_t cap)
{
    if (need <= buffer.Size)
        return true;
    // Doubles from at least kFirstBodyBlock, and jumps straight to need where doubling would
    // overflow. From an empty buffer with need 600000 and cap 700000: 524288, then 1048576, which
    // is cut back to the cap of 700000.
    uint64_t size = buffer.Size < kFirstBodyBlock ? kFirstBodyBlock : buffer.Size;
    while (size < need)
        size = size > UINT64_MAX / 2 ? need : size * 2;
    if (cap && size > cap)
        size = cap;
    // A cap below need never leaves the buffer too small; need wins over the cap.
    if (size < need)
        size = need;
    return buffer.SetSize(size, true);
}

// Restores the socket's stop event when an exchange ends, however it ends.
class ActiveStopScope {
public:
    // Keeps the socket's previous stop event so that nested or later exchanges get it back when
    // this scope ends.
    ActiveStopScope(XTCPSocketStd& socket, XEvent* stop) : m_socket(socket), m_saved(socket.ActiveStop)
    {
        socket.ActiveStop = stop;
    }
    ~ActiveStopScope() { m_socket.ActiveStop = m_saved; }
    ActiveStopScope(const ActiveStopScope&) = delete;
    ActiveStopScope& operator=(const ActiveStopScope&) = delete;

private:
    XTCPSocketStd& m_socket;
    XEvent* m_saved;
};

} // namespace

// ---- XURLParts -----------------------------------------------------------------------------

XStr XURLParts::MakeURL(const XStr& reference) const
{
    // A reference that starts with "//" keeps only the scheme; one that starts with "/" replaces
    // the whole path; any other reference goes beside the last "/" of the current path, so with
    // Path "/dir/page" the reference "next" gives "/dir/next".
    XStr url = IsHTTPS ? L"https://" : L"http://";
    if (reference.BeginsWith(L"//"))
        return XStr(IsHTTPS ? L"https:" : L"http:") + reference;
    url += Host;
    if (!IsDefaultPort())
        url += L":" + XStr::FromLong(Port);
    if (reference.BeginsWith(L"/")) {
        url += reference;
    } else {
        const int slash = Path.ReverseFindChar(L'/');
        url += slash ? Path.Left(slash) : XStr(L"/");
        url += reference;
    }
    return url;
}

XStr XURLParts::GetFileName() const
{
    // Positions are counted from 1, and 0 means that no slash was found. The part after the last
    // slash is percent-decoded, so "/dir/a%20b" gives "a b".
    const int slash = Path.ReverseFindChar(L'/');
    if (!slash)
        return Path;
    return XURLDecode(Path.MidToEnd(slash + 1));
}

// ---- XHTTPRequest: set-up ------------------------------------------------------------------

XHTTPRequest::XHTTPRequest(const wchar_t* method, int timeoutMs)
    : XTCPSocketBuffered<XTCPSocket_SSL>(timeoutMs), Method(method ? method : L"GET")
{
}

XHTTPRequest::~XHTTPRequest()
{
    RequestBody.Free();
    ResponseBody.Free();
}

// Records the error and returns false, so that a caller can write return RequestFailed(...) in a
// single step.
bool XHTTPRequest::RequestFailed(int error, const XStr& text)
{
    Fail(error, text);
    return false;
}

bool XHTTPRequest::SetURL(const XStr& url)
{
    // Starts from empty parts, so a failed parse never leaves pieces of a previous address behind.
    URL = XURLParts();
    for (int i = 0; i < url.Length(); i++)
        if (url.p[i] <= L' ' || url.p[i] == 0x7f)
            return RequestFailed(EINVAL, L"the address \"" + url + L"\" holds blanks or control characters");
    XStr rest = url;
    const int scheme = url.Find(L"://");
    const int firstSlash = url.FindChar(L'/');
    // A "://" counts as a scheme only when no "/" comes before it; without one, the address is
    // taken as plain http, as in "host:8080/x".
    if (scheme && scheme < firstSlash) {
        if (url.BeginsWith(L"http://", true)) {
            rest = url.MidToEnd(8);
        } else if (url.BeginsWith(L"https://", true)) {
            rest = url.MidToEnd(9);
            URL.IsHTTPS = true;
        } else {
            return RequestFailed(EINVAL, L"only http and https addresses can be fetched: \"" + url + L"\"");
        }
    }
    const int hash = rest.FindChar(L'#');
    if (hash)
        rest = rest.Left(hash - 1); // a fragment belongs to the reader, not the server
    int pathStart = rest.FindChar(L'/');
    const int query = rest.FindChar(L'?');
    // A query that comes before any slash starts the path, so "host?x=1" gets the path "/?x=1".
    if (query && (!pathStart || query < pathStart))
        pathStart = query;
    XStr authority = rest;
    if (pathStart == 1)
        return RequestFailed(EINVAL, L"the address \"" + url + L"\" names no host");
    if (pathStart) {
        authority = rest.Left(pathStart - 1);
        URL.Path = rest.p[pathStart - 1] == L'?' ? L"/" + rest.MidToEnd(pathStart) : rest.MidToEnd(pathStart);
    } else {
        URL.Path = L"/";
    }
    if (authority.FindChar(L'@'))
        return RequestFailed(EINVAL, L"addresses with a user name are not supported: \"" + url + L"\"");
    // The last colon divides host and port: "host:8080" gives Host "host" and Port 8080, and a
    // missing port falls back to 443 or 80.
    const int colon = authority.ReverseFindChar(L':');
    if (colon == 1)
        return RequestFailed(EINVAL, L"the address \"" + url + L"\" names no host");
    if (colon) {
        uint64_t port = 0;
        if (!ParseDecimal(authority.MidToEnd(colon + 1), 65535, port) || port == 0)
            return RequestFailed(EINVAL, L"the address \"" + url + L"\" has no valid port");
        URL.Port = static_cast<int>(port);
        URL.Host = authority.Left(colon - 1);
    } else {
        URL.Port = URL.IsHTTPS ? 443 : 80;
        URL.Host = authority;
    }
    if (URL.Host.IsEmpty())
        return RequestFailed(EINVAL, L"the address \"" + url + L"\" names no host");
    return true;
}

XStr XHTTPRequest::ProxyAuthorization() const
{
    if (Proxy.User.IsEmpty())
        return XStr();
    // Basic credentials are "user:password" in UTF-8, sent in Base64 without line breaks; an empty
    // user sends none.
    const std::string credentials = Proxy.User.ToUTF8String() + ":" + Proxy.Password.ToUTF8String();
    return L"Basic " + XBase64EncodeToStr(credentials.data(), credentials.size(), XBASE64_NO_LINE_BREAKS);
}

// ---- Connecting ----------------------------------------------------------------------------

void XHTTPRequest::Disconnect()
{
    // Clearing the remembered target keeps ConnectTarget from taking a closed socket for a
    // reusable one.
    Close();
    ConnectedHost = L"";
    ConnectedPort = 0;
    ConnectedTLS = false;
    ConnectedTunnel = L"";
}

bool XHTTPRequest::ConnectTarget(XEvent* stop)
{
    if (stop && stop->IsSet())
        return RequestFailed(ECONNABORTED, L"the request was cancelled");
    XStr host;
    int port = 0;
    bool tls = false;
    XStr tunnel;
    // Through a proxy the socket always goes to the proxy. An https target also needs a CONNECT
    // tunnel to host:port, over which TLS is started later, while plain http is sent to the proxy
    // as it is.
    if (ProxyInUse()) {
        if (Proxy.Server.IsEmpty() || Proxy.Port <= 0 || Proxy.Port > 65535)
            return RequestFailed(EINVAL, L"a proxy is switched on, but its server or port is not set");
        host = Proxy.Server;
        port = Proxy.Port;
        if (URL.IsHTTPS)
            tunnel = URL.Host + L":" + XStr::FromLong(URL.Port);
    } else {
        host = URL.Host;
        port = URL.Port;
        tls = URL.IsHTTPS;
    }
    const bool secure = tls || !tunnel.IsEmpty();
    // An open connection is reused only when host, port, security and tunnel all match the ones it
    // was opened for.
    if (IsConnected() && ConnectedHost == host && ConnectedPort == port && ConnectedTLS == secure &&
        ConnectedTunnel == tunnel)
        return true;
    Disconnect();
    // The first try plus ConnectRetries retries, five seconds apart. A cancel (ECONNABORTED) is
    // never retried, and a stop event set during the wait ends it at once.
    for (int attempt = 0;; attempt++) {
        UseSSL = tls;
        bool ok = Connect(host, port, false, stop);
        if (ok && !tunnel.IsEmpty())
            ok = OpenTunnel(tunnel, stop);
        if (ok)
            break;
        // errno and LastError are saved before Disconnect, which could change them, so that the
        // failure reports the reason of the connect itself.
        const int error = errno;
        const XStr reason = LastError;
        Disconnect();
        if (attempt >= ConnectRetries || error == ECONNABORTED)
            return RequestFailed(error, reason);
        if (stop) {
            if (stop->WaitUntilSet(5000))
                return RequestFailed(ECONNABORTED, L"the request was cancelled");
        } else {
            Sleep(5000);
        }
    }
    ConnectedHost = host;
    ConnectedPort = port;
    ConnectedTLS = secure;
    ConnectedTunnel = tunnel;
    return true;
}

bool XHTTPRequest::OpenTunnel(const XStr& target, XEvent* stop)
{
    // The CONNECT request goes to the proxy in plain text, with Proxy-Authorization when a proxy
    // user is set.
    XStr head = L"CONNECT " + target + L" HTTP/1.1\r\nHost: " + target + L"\r\n";
    if (!UserAgent.IsEmpty())
        head += L"User-Agent: " + UserAgent + L"\r\n";
    const XStr authorization = ProxyAuthorization();
    if (!authorization.IsEmpty())
        head += L"Proxy-Authorization: " + authorization + L"\r\n";
    head += L"\r\n";
    const std::string bytes = head.ToUTF8String();
    if (!Send(bytes.data(), static_cast<int>(bytes.size())))
        return false;
    XHTTPStatusLine status;
    XStrList headers;
    if (!ReadFinalHead(stop, L"the proxy", status, headers))
        return false;
    if (status.Code < 200 || status.Code > 299)
        return RequestFailed(ECONNREFUSED, L"the proxy refused the tunnel to " + target + L": " + status.Line);
    // Bytes already buffered past the proxy's head would come before the TLS handshake and corrupt
    // it.
    if (Buffered() > 0)
        return RequestFailed(EPROTO, L"the proxy sent data before the tunnel was open");
    UseSSL = true;
    // TLS is started inside the tunnel in the name of the target host, not of the proxy.
    return StartTLS(URL.Host);
}

// ---- Sending -------------------------------------------------------------------------------

bool XHTTPRequest::SendRequest(XEvent* stop)
{
    if (stop && stop->IsSet())
        return RequestFailed(ECONNABORTED, L"the request was cancelled");
    // Only plain http through a proxy uses the absolute address as the target; through a tunnel
    // the server itself gets the path alone.
    const bool viaProxy = ProxyInUse() && !URL.IsHTTPS;
    const XStr target = viaProxy ? URL.GetURL() : URL.Path;
    XStrList headers(RequestHeaders);
    if (!UserAgent.IsEmpty() && !HasHeader(headers, L"User-Agent"))
        headers.Add(L"User-Agent: " + UserAgent);
    if (!HasHeader(headers, L"Host"))
        headers.Add(L"Host: " + URL.Host + (URL.IsDefaultPort() ? XStr() : L":" + XStr::FromLong(URL.Port)));
    if (KeepAlive && !IsHTTP11())
        headers.Add(L"Connection: keep-alive");
    if (!KeepAlive && IsHTTP11())
        headers.Add(L"Connection: close");
    if (viaProxy) {
        const XStr authorization = ProxyAuthorization();
        if (!authorization.IsEmpty() && !HasHeader(headers, L"Proxy-Authorization"))
            headers.Add(L"Proxy-Authorization: " + authorization);
    }
    XStr head;
    head.Grow(2000, 0);
    head = Method + L" " + target + L" " + Version + L"\r\n";
    // Every method but GET and HEAD gets a Content-Length, even when it is 0, so that the server
    // does not wait for a body.
    if (!head.BeginsWith(L"GET ") && !head.BeginsWith(L"HEAD "))
        head += L"Content-Length: " + XStr::FromULong(RequestBody.Used) + L"\r\n";
    for (int64_t i = 0; i < headers.Count(); i++)
        if (headers.Get(i) && !headers[i].IsEmpty())
            head += headers[i] + L"\r\n";
    head += L"\r\n";
    const std::string bytes = head.ToUTF8String();
    if (bytes.size() > static_cast<size_t>(INT_MAX) || !Send(bytes.data(), static_cast<int>(bytes.size())))
        return false;
    if (RequestBody.Used == 0)
        return true;
    if (RequestBody.Used > static_cast<uint64_t>(INT_MAX))
        return RequestFailed(EFBIG, L"the request body is too large");
    // A server may answer before it has read the body (to refuse it, say). TLS records of
    // the session itself can arrive at any time, so only a plain connection is watched.
    WatchForReply = !HasTLS();
    const bool sent = Send(RequestBody.Data, static_cast<int>(RequestBody.Used));
    WatchForReply = false;
    if (sent)
        return true;
    // The send broke off, but the server has something to say: the request is treated as sent so
    // that ReadResponse reads that answer, and the connection is marked as not reusable because
    // the rest of the body was never delivered.
    if (errno == ECONNABORTED && !(stop && stop->IsSet()) && IsReadable()) {
        m_reusable = false;
        LastError = L"";
        return true;
    }
    return false;
}

bool XHTTPRequest::SendRequestText(const XStr& requestLine, const XStrList& headers, const XStr& body, int)
{
    XStrList lines(headers);
    if (!HasHeader(lines, L"Content-Type"))
        lines.Add(L"Content-Type: text/plain");
    // Content-Type text/plain is added unless the caller named one. The body is sent as the
    // string's Ansi bytes up to the first NUL.
    const std::string head = (requestLine + L"\r\n" + JoinHeaderLines(lines) + L"\r\n").ToUTF8String();
    if (!Send(head.data(), static_cast<int>(head.size())))
        return false;
    XStr text(body);
    const char* bytes = text.Ansi();
    const size_t length = strlen(bytes);
    return length == 0 || Send(bytes, static_cast<int>(length));
}

// ---- Reading -------------------------------------------------------------------------------

bool XHTTPRequest::ReadHead(XBuffer& head, XEvent* stop, const wchar_t* who)
{
    std::string bytes;
    bytes.reserve(16384);
    for (;;) {
        uint8_t byte = 0;
        // Reads one byte at a time so that reading stops exactly at the blank line; any body bytes
        // behind it stay in the socket's buffer for the body readers.
        const int got = Receive(&byte, 1, stop);
        if (got < 0)
            return false;
        if (got == 0) {
            return RequestFailed(ECONNRESET, bytes.empty()
                                                 ? XStr(who) + L" closed the connection without an answer"
                                                 : XStr(who) + L" closed the connection in the middle of its answer");
        }
        // A line ended by LF alone is no HTTP line end; waiting for CR LF would only end in a
        // closed connection or the time-out, either of them a misleading reason.
        if (byte == '\n' && (bytes.empty() || bytes.back() != '\r'))
            return RequestFailed(EPROTO, L"the answer from " + XStr(who) +
                                             L" ends its lines with a bare line feed instead of CR LF");
        bytes.push_back(static_cast<char>(byte));
        const size_t n = bytes.size();
        if (n >= 4 && bytes.compare(n - 4, 4, "\r\n\r\n") == 0)
            break;
        if (n > kMaxHeadBytes)
            return RequestFailed(EMSGSIZE, L"the head of the answer from " + XStr(who) + L" is larger than 64 KiB");
    }
    return head.Assign(bytes.data(), bytes.size() - 4) ||
           RequestFailed(ENOMEM, L"out of memory"); // the final CR LF CR LF is not kept
}

bool XHTTPRequest::ReadFinalHead(XEvent* stop, const wchar_t* who, XHTTPStatusLine& status, XStrList& headers)
{
    // Interim 1xx answers are read and thrown away until a final one arrives, up to
    // kMaxInterimAnswers of them.
    for (int interim = 0;; interim++) {
        XBuffer head;
        const bool read = ReadHead(head, stop, who);
        const bool parsed = read && ParseHead(head.Data, head.Used, status, headers);
        head.Free();
        if (!read)
            return false;
        if (!parsed)
            return RequestFailed(EPROTO, XStr(L"the answer from ") + who + L" is not an HTTP response");
        // "100 Continue" and its kin say that the real answer is still to come.
        if (status.Code < 100 || status.Code > 199)
            return true;
        if (interim >= kMaxInterimAnswers)
            return RequestFailed(EPROTO, XStr(who) + L" sent more than " + XStr::FromLong(kMaxInterimAnswers) +
                                             L" interim answers and no real one");
    }
}

bool XHTTPRequest::ParseStatusLine(const XStr& line, XHTTPStatusLine& status)
{
    // "HTTP/1.1 200 OK" gives Version "HTTP/1.1", Code 200 and Reason "OK"; "HTTP/1.1 204" has no
    // reason. A code that cannot be read is 0, and that line still parses when the version starts
    // with "HTTP/".
    status = XHTTPStatusLine();
    status.Line = line;
    const int blank = line.FindChar(L' ');
    if (!blank)
        return false;
    status.Version = line.Left(blank - 1);
    const XStr rest = line.MidToEnd(blank + 1);
    const int second = rest.FindChar(L' ');
    if (second) {
        status.Code = ParseCode(rest.Left(second - 1));
        status.Reason = rest.MidToEnd(second + 1);
    } else {
        status.Code = ParseCode(rest);
    }
    return status.Version.BeginsWith(L"HTTP/");
}

bool XHTTPRequest::ParseHead(const uint8_t* data, size_t length, XHTTPStatusLine& status, XStrList& headers)
{
    headers.Clear();
    status = XHTTPStatusLine();
    if (!data || length == 0)
        return false;
    // The head is split at each CR LF: the first line is the status line, and every other line,
    // kept as it is, is a header.
    const XStr text = XStr::FromUTF8Bytes(data, length);
    int start = 1;
    bool first = true;
    for (;;) {
        const int end = text.Find(L"\r\n", start);
        const XStr line = end ? text.Mid(start, end - 1) : text.MidToEnd(start);
        if (first) {
            if (!ParseStatusLine(line, status))
                return false;
            first = false;
        } else {
            headers.Add(line);
        }
        if (!end)
            break;
        start = end + 2;
    }
    return true;
}

XStr XHTTPRequest::FindHeader(const XStrList& headers, const wchar_t* name, bool* found)
{
    if (found)
        *found = false;
    const size_t length = wcslen(name);
    for (int64_t i = 0; i < headers.Count(); i++) {
        const XStr* line = headers.Get(i);
        if (line && LineNamesHeader(*line, name)) {
            if (found)
                *found = true;
            // The value starts right after "name:", so "Host:  x " gives "x" once the blanks
            // around it are trimmed.
            return XStr(XTrimBlanks(line->MidToEnd(static_cast<int>(length) + 2).View()));
        }
    }
    return XStr();
}

XStr XHTTPRequest::GetResponseHeader(const wchar_t* name, const wchar_t* defaultText) const
{
    bool found = false;
    const XStr value = FindHeader(ResponseHeaders, name, &found);
    // A missing header gives defaultText, while a header that is present but empty gives an empty
    // value.
    return found ? value : XStr(defaultText ? defaultText : L"");
}

bool XHTTPRequest::IsRedirectStatus(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

XStr XHTTPRequest::GetRedirectURL() const
{
    if (!IsRedirectStatus(Status.Code))
        return XStr();
    const XStr location = GetResponseHeader(L"location");
    if (location.IsEmpty())
        return XStr();
    // Any location that contains "://" is taken as absolute; every other one is resolved against
    // the current address.
    if (location.Find(L"://"))
        return location;
    return URL.MakeURL(location);
}

bool XHTTPRequest::RemoveRequestHeader(XStrList& list, const wchar_t* name)
{
    bool removed = false;
    // Walks backwards so that removing one line does not shift the lines still to be checked;
    // every line with that name goes.
    for (int64_t i = list.Count() - 1; i >= 0; i--) {
        if (list.Get(i) && LineNamesHeader(list[i], name)) {
            list.RemoveAt(i);
            removed = true;
        }
    }
    return removed;
}

XStr XHTTPRequest::JoinHeaderLines(const XStrList& list)
{
    XStr text;
    for (int64_t i = 0; i < list.Count(); i++)
        if (list.Get(i))
            text += list[i] + L"\r\n";
    return text;
}

bool XHTTPRequest::ResponseKeepsConnection() const
{
    const XStr connection = GetResponseHeader(L"Connection");
    // An explicit "close" always ends the connection; otherwise HTTP/1.1 keeps it by default, and
    // older versions keep it only on "keep-alive".
    if (XStrCompare(connection.p, L"close", 0, true) == 0)
        return false;
    return Status.Version == L"HTTP/1.1" || XStrCompare(connection.p, L"keep-alive", 0, true) == 0;
}

// Returns 0 for no body, 1 for a chunked body, 2 for a body whose length is set (in length), 3 for
// a body that runs until the connection closes, and -1 after reporting an answer that cannot be
// read.
int XHTTPRequest::BodyKind(int64_t& length)
{
    length = 0;
    // Answers to HEAD, 204, 304 and 1xx carry no body, whatever their headers say.
    if (Method == L"HEAD" || Status.Code == 204 || Status.Code == 304 || (Status.Code >= 100 && Status.Code < 200))
        return 0;
    bool chunkedNamed = false;
    const XStr encoding = FindHeader(ResponseHeaders, L"Transfer-Encoding", &chunkedNamed);
    // Any Transfer-Encoding other than exactly "chunked" is refused, since its framing cannot be
    // read here.
    if (chunkedNamed) {
        if (XStrCompare(encoding.p, L"chunked", 0, true) == 0)
            return 1;
        RequestFailed(EPROTO, L"the answer uses a transfer encoding that cannot be read: " + encoding);
        return -1;
    }
    bool haveLength = false;
    uint64_t value = 0;
    for (int64_t i = 0; i < ResponseHeaders.Count(); i++) {
        const XStr* line = ResponseHeaders.Get(i);
        if (!line || !LineNamesHeader(*line, L"Content-Length"))
            continue;
        uint64_t one = 0;
        // The value starts after "Content-Length:" (15 characters), and repeated lines must all
        // agree. Two lines of "10" give a length of 10; "10" and "12" are refused.
        if (!ParseDecimal(line->MidToEnd(16), static_cast<uint64_t>(INT64_MAX), one) || (haveLength && one != value)) {
            RequestFailed(EPROTO, L"the answer has an invalid Content-Length: " + *line);
            return -1;
        }
        value = one;
        haveLength = true;
    }
    if (haveLength) {
        length = static_cast<int64_t>(value);
        return 2;
    }
    return 3;
}

bool XHTTPRequest::ReadLine(XStr& line, int limit, XEvent* stop, const wchar_t* what)
{
    std::string bytes;
    for (;;) {
        uint8_t byte = 0;
        const int got = Receive(&byte, 1, stop);
        if (got < 0)
            return false;
        if (got == 0)
            return RequestFailed(ECONNRESET, L"the connection closed in the middle of " + XStr(what));
        if (byte == '\n') {
            if (bytes.empty() || bytes.back() != '\r')
                return RequestFailed(EPROTO, XStr(what) + L" has a line that does not end with CR LF");
            bytes.pop_back();
            line = XStr::FromUTF8Bytes(bytes.data(), bytes.size());
            return true;
        }
        bytes.push_back(static_cast<char>(byte));
        // limit bounds the bytes before the CR LF, so a peer cannot make a line grow without end.
        if (bytes.size() > static_cast<size_t>(limit))
            return RequestFailed(EMSGSIZE,
                                 XStr(what) + L" has a line longer than " + XStr::FromLong(limit) + L" bytes");
    }
}

// Returns 1 when all length bytes arrived, 0 when the connection closed before that, and -1 when
// Receive failed, which has then already reported the error.
int XHTTPRequest::ReadExact(uint8_t* destination, uint64_t length, XEvent* stop)
{
    uint64_t done = 0;
    while (done < length) {
        const int ask = static_cast<int>(std::min<uint64_t>(length - done, kLargestRead));
        const int got = Receive(destination + done, ask, stop);
        if (got < 0)
            return -1;
        if (got == 0)
            return 0;
        done += static_cast<uint64_t>(got);
    }
    return 1;
}

bool XHTTPRequest::ReadChunkSize(uint64_t& size, XEvent* stop)
{
    XStr line;
    if (!ReadLine(line, kMaxChunkLine, stop, L"the chunked body"))
        return false;
    size = 0;
    int digits = 0;
    // Reads hex digits up to the first character that is not one: "1A  ;name=v" gives 26, and its
    // extension after the ";" is ignored.
    for (; digits < line.Length(); digits++) {
        const wchar_t c = line.p[digits];
        const int value = c < 0x80 ? HexValue(static_cast<uint8_t>(c)) : -1;
        if (value < 0)
            break;
        size = size * 16 + static_cast<uint64_t>(value);
        // The cap is checked after every digit, so a long run of digits cannot overflow size.
        if (size > kMaxChunkSize)
            return RequestFailed(EMSGSIZE, L"the answer announces a chunk larger than 16 MiB");
    }
    // After the digits only blanks, and an extension after ";": "0x5" is no zero chunk.
    int rest = digits;
    while (rest < line.Length() && IsBlank(line.p[rest]))
        rest++;
    if (digits == 0 || (rest < line.Length() && line.p[rest] != L';'))
        return RequestFailed(EPROTO, L"the chunked body has an invalid size line: \"" + line + L"\"");
    return true;
}

bool XHTTPRequest::SkipTrailer(XEvent* stop)
{
    uint64_t total = 0;
    for (;;) {
        XStr line;
        if (!ReadLine(line, kMaxTrailerLine, stop, L"the chunked body's trailer"))
            return false;
        if (line.IsEmpty())
            return true;
        // Each line counts with its CR LF, and the trailer's lines are read and dropped.
        total += static_cast<uint64_t>(line.Length()) + 2;
        if (total > kMaxHeadBytes)
            return RequestFailed(EMSGSIZE, L"the chunked body's trailer is larger than 64 KiB");
    }
}

bool XHTTPRequest::ReadChunkedBody(int64_t limit, XEvent* stop)
{
    ResponseBody.Used = 0;
    for (;;) {
        uint64_t size = 0;
        if (!ReadChunkSize(size, stop))
            return false;
        if (size == 0)
            return SkipTrailer(stop);
        const uint64_t need = ResponseBody.Used + size;
        // The limit is checked against the total before the buffer grows, so a chunk past the
        // limit takes no memory. A negative limit means no limit.
        if (limit >= 0 && need > static_cast<uint64_t>(limit))
            return RequestFailed(EFBIG, L"the answer's body is larger than the limit of " +
                                            SizeText(static_cast<uint64_t>(limit)));
        if (!GrowBuffer(ResponseBody, need, limit >= 0 ? static_cast<uint64_t>(limit) : 0))
            return RequestFailed(ENOMEM, L"out of memory for the answer's body");
        const int got = ReadExact(ResponseBody.Data + ResponseBody.Used, size, stop);
        if (got < 0)
            return false;
        if (got == 0)
            return RequestFailed(ECONNRESET, L"the connection closed in the middle of a chunk: the body is cut off");
        ResponseBody.Used = need;
        // Every chunk's data is followed by its own CR LF, which is checked before the next size
        // line is read.
        uint8_t end[2] = {0, 0};
        const int ended = ReadExact(end, 2, stop);
        if (ended < 0)
            return false;
        if (ended == 0)
            return RequestFailed(ECONNRESET, L"the connection closed after a chunk: the body is cut off");
        if (end[0] != '\r' || end[1] != '\n')
            return RequestFailed(EPROTO, L"a chunk of the body does not end with CR LF");
    }
}

bool XHTTPRequest::ReadFixedBody(int64_t length, bool untilClose, int64_t limit, XEvent* stop)
{
    ResponseBody.Used = 0;
    // A known length caps the buffer at exactly that length. A body read until close is capped at
    // the limit, with 0 meaning no cap.
    const uint64_t cap = untilClose ? (limit >= 0 ? static_cast<uint64_t>(limit) : 0) : static_cast<uint64_t>(length);
    for (;;) {
        uint64_t want;
        if (untilClose) {
            // One byte past the limit tells a body that is too large from one that fits.
            if (ResponseBody.Used >= ResponseBody.Size &&
                !GrowBuffer(ResponseBody, ResponseBody.Used + 1, cap ? cap + 1 : 0))
                return RequestFailed(ENOMEM, L"out of memory for the answer's body");
            want = ResponseBody.Size - ResponseBody.Used;
        } else {
            const uint64_t left = static_cast<uint64_t>(length) - ResponseBody.Used;
            if (left == 0)
                break;
            if (ResponseBody.Used >= ResponseBody.Size && !GrowBuffer(ResponseBody, ResponseBody.Used + 1, cap))
                return RequestFailed(ENOMEM, L"out of memory for the answer's body");
            want = std::min(left, ResponseBody.Size - ResponseBody.Used);
        }
        const int got = Receive(ResponseBody.Data + ResponseBody.Used,
                                static_cast<int>(std::min<uint64_t>(want, kLargestRead)), stop);
        if (got < 0)
            return false;
        if (got == 0) {
            // For a body that runs until close, the closing of the connection is the normal end;
            // for a known length it means the body is cut off.
            if (untilClose)
                break;
            return RequestFailed(ECONNRESET, L"the connection closed after " + SizeText(ResponseBody.Used) + L" of " +
                                                 SizeText(static_cast<uint64_t>(length)) + L": the body is cut off");
        }
        ResponseBody.Used += static_cast<uint64_t>(got);
        if (untilClose && limit >= 0 && ResponseBody.Used > static_cast<uint64_t>(limit))
            return RequestFailed(EFBIG, L"the answer's body is larger than the limit of " +
                                            SizeText(static_cast<uint64_t>(limit)));
    }
    return true;
}

bool XHTTPRequest::ReadResponse(XEvent* stop)
{
    ResponseHeaders.Clear();
    ResponseBody.Used = 0;
    Status = XHTTPStatusLine();
    if (!ReadFinalHead(stop, L"the server", Status, ResponseHeaders))
        return false;
    int64_t length = 0;
    const int kind = BodyKind(length);
    if (kind < 0)
        return false;
    if (kind == 0)
        return true;
    // BodyLimit 0 asks for the head only. The connection can still be reused only when the body is
    // known to be empty, that is, a Content-Length of 0.
    if (BodyLimit == 0) {
        // Nothing is read, so whatever body follows stays on the connection.
        if (kind != 2 || length > 0)
            m_reusable = false;
        return true;
    }
    bool ok;
    if (kind == 1) {
        ok = ReadChunkedBody(BodyLimit, stop);
    } else if (kind == 2) {
        // A positive limit refuses a declared length that is too large before any byte of it is
        // read; a negative limit does not check.
        if (BodyLimit > 0 && length > BodyLimit)
            return RequestFailed(EFBIG, L"the answer's body (" + SizeText(static_cast<uint64_t>(length)) +
                                            L") is larger than the limit of " +
                                            SizeText(static_cast<uint64_t>(BodyLimit)));
        ok = ReadFixedBody(length, false, BodyLimit, stop);
    } else {
        // A body that runs until close uses up the connection, so it can never be reused.
        m_reusable = false;
        ok = ReadFixedBody(-1, true, BodyLimit, stop);
    }
    if (!ok)
        return false;
    // Size is cut to Used so that a caller handed the buffer sees only the body, not the spare
    // room of the last doubling.
    ResponseBody.Size = ResponseBody.Used; // the body is what was read, nothing behind it
    // Bytes buffered after the body belong to no request that was sent, so the connection is not
    // used again.
    if (Buffered() > 0)
        m_reusable = false;
    return true;
}

bool XHTTPRequest::Execute(XEvent* stop)
{
    ActiveStopScope scope(*this, stop);
    ResponseBody.Used = 0;
    ResponseHeaders.Clear();
    Status = XHTTPStatusLine();
    LastError = L"";
    m_reusable = true;
    m_stream = StreamState();
    if (!ConnectTarget(stop))
        return false;
    if (!SendRequest(stop) || !ReadResponse(stop)) {
        // errno is kept across Disconnect so that the caller sees the reason of the failure, not
        // an error from closing the socket.
        const int error = errno;
        Disconnect();
        errno = error;
        return false;
    }
    // Keep-alive is switched off for good once either side or an unread leftover rules it out, so
    // the next request on this object connects afresh.
    if (!m_reusable || !ResponseKeepsConnection())
        KeepAlive = false;
    if (!KeepAlive)
        Disconnect();
    return true;
}

bool XHTTPRequest::BeginStream(XEvent* stop)
{
    ActiveStopScope scope(*this, stop);
    ResponseBody.Used = 0;
    Status = XHTTPStatusLine();
    LastError = L"";
    m_reusable = false; // a stream is read to its end by the caller, or dropped
    m_stream = StreamState();
    if (!ConnectTarget(stop))
        return false;
    const bool ok = SendRequest(stop) && ReadFinalHead(stop, L"the server", Status, ResponseHeaders);
    int64_t length = 0;
    const int kind = ok ? BodyKind(length) : -1;
    if (kind < 0) {
        const int error = errno;
        Disconnect();
        errno = error;
        return false;
    }
    m_stream.Active = true;
    m_stream.Chunked = kind == 1;
    // ContentLength is 0 for no body, the declared length for kind 2, and -1 for chunked bodies
    // and bodies that run until close.
    m_stream.ContentLength = kind == 2 ? length : (kind == 0 ? 0 : -1);
    m_stream.EndOfBody = kind == 0 || (kind == 2 && length == 0);
    return true;
}

int64_t XHTTPRequest::ReadStream(void* destination, int64_t length, XEvent* stop)
{
    if (!m_stream.Active) {
        RequestFailed(ENOTCONN, L"no answer is being read");
        return -1;
    }
    if (m_stream.EndOfBody || length <= 0)
        return 0;
    ActiveStopScope scope(*this, stop);
    int64_t ask = std::min<int64_t>(length, kLargestRead);
    if (m_stream.Chunked) {
        // At the end of a chunk, first the CR LF behind its data is consumed, then the next size
        // line is read; a zero size ends the body after its trailer.
        if (m_stream.ChunkLeft == 0) {
            if (m_stream.InChunk) {
                uint8_t end[2] = {0, 0};
                const int ended = ReadExact(end, 2, stop);
                if (ended <= 0 || end[0] != '\r' || end[1] != '\n') {
                    if (ended >= 0)
                        RequestFailed(EPROTO, L"a chunk of the body is cut off or does not end with CR LF");
                    return -1;
                }
                m_stream.InChunk = false;
            }
            uint64_t size = 0;
            if (!ReadChunkSize(size, stop))
                return -1;
            if (size == 0) {
                if (!SkipTrailer(stop))
                    return -1;
                m_stream.EndOfBody = true;
                return 0;
            }
            m_stream.ChunkLeft = static_cast<int64_t>(size);
            m_stream.InChunk = true;
        }
        // A read never goes past the current chunk, so the CR LF behind it is never handed to the
        // caller as body.
        ask = std::min(ask, m_stream.ChunkLeft);
    } else if (m_stream.ContentLength >= 0) {
        const int64_t left = m_stream.ContentLength - m_stream.BytesRead;
        if (left <= 0) {
            m_stream.EndOfBody = true;
            return 0;
        }
        ask = std::min(ask, left);
    }
    const int got = Receive(destination, static_cast<int>(ask), stop);
    if (got < 0)
        return -1;
    if (got == 0) {
        // Only a body without a length or chunks may end with the connection; any other kind is
        // cut off by the close.
        if (!m_stream.Chunked && m_stream.ContentLength < 0) {
            m_stream.EndOfBody = true;
            return 0;
        }
        RequestFailed(ECONNRESET, L"the connection closed after " +
                                      SizeText(static_cast<uint64_t>(m_stream.BytesRead)) + L": the body is cut off");
        return -1;
    }
    m_stream.BytesRead += got;
    if (m_stream.Chunked)
        m_stream.ChunkLeft -= got;
    return got;
}

// ---- XHTTPClient ---------------------------------------------------------------------------

void XHTTPClient::PrepareRequest(XHTTPRequest& request) const
{
    request.UserAgent = UserAgent;
    request.Proxy = Proxy;
    request.RequestHeaders = ExtraHeaders;
    // A negative BodyLimit on the client leaves the request's own limit in place.
    if (BodyLimit >= 0)
        request.BodyLimit = BodyLimit;
    request.CAFile = CAFile;
}

// mode 0 is a GET into out, 1 a POST of data, 2 a GET that reads the head alone for its content
// type, and 3 a GET whose body goes to sink. Each pass of the loop is one request, and a redirect
// starts the next pass.
bool XHTTPClient::Run(int mode, const XStr& url, const void* data, uint64_t size, XBuffer* out, XStr* contentType,
                      const BodySink* sink)
{
    LastError = L"";
    LastStatus = XHTTPStatusLine();
    LastHeaders.Clear();
    if (out)
        out->Free();
    XStr current = url;
    bool fromHTTPS = false;
    // One deadline for every request of the call: redirects do not buy more time.
    const XNetDeadline deadline = XNetDeadline::In(DeadlineMs);
    for (int attempt = 0; attempt < Attempts; attempt++) {
        if (StopEvent && StopEvent->IsSet()) {
            LastError = L"the request was cancelled";
            errno = ECONNABORTED;
            return false;
        }
        if (deadline.Passed()) {
            LastError = L"the request took longer than " + XDurationText(deadline.SpanMs()) + L" and was stopped";
            errno = ETIMEDOUT;
            return false;
        }
        XHTTPRequest request(mode == 1 ? L"POST" : L"GET", TimeoutMs);
        PrepareRequest(request);
        request.Deadline = deadline;
        request.SetStallRule(StallWindowMs, StallMinBytes);
        // The content-type check reads only the head, so no body is taken, whatever its size.
        if (mode == 2)
            request.BodyLimit = 0;
        if (mode == 1) {
            if (size && !request.RequestBody.Assign(data, size)) {
                LastError = L"out of memory";
                return false;
            }
            // A POST without out has its answer's body left unread.
            if (!out)
                request.BodyLimit = 0;
        }
        if (!request.SetURL(current)) {
            LastError = request.LastError;
            return false;
        }
        // After an https address, a redirect to plain http is refused rather than followed.
        if (fromHTTPS && !request.URL.IsHTTPS) {
            LastError = L"a secure address redirects to an insecure one, which is not followed: " + current;
            errno = EACCES;
            return false;
        }
        const bool ok = mode == 3 ? request.BeginStream(StopEvent) : request.Execute(StopEvent);
        const int error = errno;
        LastStatus = request.Status;
        LastHeaders = request.ResponseHeaders;
        if (!ok) {
            LastError = request.LastError.IsEmpty() ? XStr(L"the request failed") : request.LastError;
            errno = error;
            return false;
        }
        // Only 200 counts as success; any other code ends the call unless it is a redirect with a
        // location.
        if (request.Status.Code == 200) {
            if (mode == 3)
                return StreamBody(request, *sink);
            if (mode == 2) {
                *contentType = request.GetResponseHeader(L"content-type");
                if (contentType->IsEmpty())
                    LastError = L"the answer names no content type";
                return !contentType->IsEmpty();
            }
            if (out) {
                if (request.ResponseBody.Used == 0) {
                    out->Free();
                } else {
                    *out = request.ResponseBody; // handed over, not copied: bodies can be large
                    request.ResponseBody = XBuffer();
                }
            }
            return true;
        }
        const XStr next = request.GetRedirectURL();
        if (next.IsEmpty()) {
            LastError = L"the server answered \"" + request.Status.Line + L"\"";
            errno = EPROTO;
            return false;
        }
        // Remembers whether this hop was secure, so that the check above catches a downgrade on
        // the next hop.
        fromHTTPS = request.URL.IsHTTPS;
        current = next;
    }
    // Attempts requests allow Attempts - 1 redirects; the message counts those.
    LastError = L"too many redirects: more than " + XStr::FromLong(Attempts > 0 ? Attempts - 1 : 0) + L" in a row";
    errno = ELOOP;
    return false;
}

bool XHTTPClient::StreamBody(XHTTPRequest& request, const BodySink& sink)
{
    // The body passes through a 64 KiB piece on the stack, so it is never held whole in memory.
    uint8_t piece[65536];
    uint64_t total = 0;
    for (;;) {
        const int64_t got = request.ReadStream(piece, sizeof piece, StopEvent);
        if (got < 0) {
            const int error = errno;
            LastError = request.LastError.IsEmpty() ? XStr(L"the body could not be read") : request.LastError;
            errno = error;
            return false;
        }
        if (got == 0)
            return true;
        total += static_cast<uint64_t>(got);
        // BodyLimit is checked against the running total before the piece goes to the sink, so the
        // sink never receives bytes past the limit.
        if (BodyLimit >= 0 && total > static_cast<uint64_t>(BodyLimit)) {
            LastError = L"the body is larger than " + XStr::FromLong(BodyLimit) + L" bytes";
            errno = EFBIG;
            return false;
        }
        if (!sink(piece, static_cast<size_t>(got))) {
            // A message the sink left in LastError is kept; only an empty one is filled in here.
            if (LastError.IsEmpty())
                LastError = L"the body could not be kept";
            return false;
        }
    }
}

bool XHTTPClient::GetStream(const XStr& url, const BodySink& sink)
{
    return Run(3, url, nullptr, 0, nullptr, nullptr, &sink);
}

bool XHTTPClient::Get(const XStr& url, XBuffer& out)
{
    return Run(0, url, nullptr, 0, &out, nullptr);
}

bool XHTTPClient::Post(const XStr& url, const void* data, uint64_t size, XBuffer* out)
{
    return Run(1, url, data, size, out, nullptr);
}

bool XHTTPClient::GetContentType(const XStr& url, XStr& out)
{
    out = L"";
    return Run(2, url, nullptr, 0, nullptr, &out);
}

XStr XHTTPClient::ContentType(const XStr& url)
{
    XStr type;
    if (!GetContentType(url, type))
        return XStr();
    return type;
}

// ---- URL text ------------------------------------------------------------------------------

XStr XURLEncode(const XStr& text)
{
    static const char* hex = "0123456789ABCDEF";
    const std::string bytes = text.ToUTF8String();
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        // A space becomes "+", letters, digits, "-", "." and "_" stay as they are, and every other
        // UTF-8 byte becomes "%" and two upper-case hex digits: "a b/c" gives "a+b%2Fc".
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                   c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return XStr::FromUTF8(out);
}

XStr XURLDecode(const XStr& text)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.Length()));
    for (int i = 0; i < text.Length(); i++) {
        const wchar_t c = text.p[i];
        // "%" is decoded only when two hex digits follow; otherwise it stays as a literal "%".
        // "%41+b" gives "A b".
        if (c == L'%' && i + 2 < text.Length() && text.p[i + 1] < 0x80 && text.p[i + 2] < 0x80 &&
            HexValue(static_cast<uint8_t>(text.p[i + 1])) >= 0 && HexValue(static_cast<uint8_t>(text.p[i + 2])) >= 0) {
            bytes += static_cast<char>(HexValue(static_cast<uint8_t>(text.p[i + 1])) * 16 +
                                       HexValue(static_cast<uint8_t>(text.p[i + 2])));
            i += 2;
        } else if (c == L'+') {
            bytes += ' ';
        } else {
            // A character outside a byte keeps only its low byte; the bytes are then read back as
            // UTF-8.
            bytes += static_cast<char>(c & 0xff);
        }
    }
    return XStr::FromUTF8Bytes(bytes.data(), bytes.size());
}
