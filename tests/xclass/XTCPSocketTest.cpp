// The socket HTTP client: the request text it writes, read byte for byte by a listening
// socket of the test, and what it makes of the answers written back.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/NetTestServers.h"
#include "xclass/XProxySettings.h"
#include "xclass/XTCPSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects a socket to the listener and hands back the accepted side.
int ConnectPair(TestListener& listener, XTCPSocket& socket, const char* host, const XProxySettings* proxy = nullptr,
                int receiveTimeoutMs = 5000)
{
    // Through a proxy the socket is given the target host and port 80, and the proxy settings
    // carry the listener's address; without one it connects straight to the listener on 127.0.0.1.
    const int port = listener.port();
    if (!socket.Connect(proxy ? host : "127.0.0.1", proxy ? 80 : port, "Test Agent", proxy, receiveTimeoutMs))
        return -1;
    if (!proxy)
        socket.Host = XStr::FromUTF8(host);
    return listener.Accept();
}

TEST(XTCPSocket, TheAnswerIsKeptWholeAndTerminated)
{
    TestListener listener;
    XTCPSocket socket;
    const int peer = ConnectPair(listener, socket, "127.0.0.1");
    ASSERT_GE(peer, 0);
    socket.Port = 8080;
    // The peer answers on its own thread because SendRequest and ReadResponse block this one; it
    // waits for the body line "hello\r\n" so the whole request is read before the answer goes out.
    std::thread reply([peer] {
        ReadUntil(peer, "hello\r\n");
        SendAllTo(peer, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        close(peer);
    });
    // Body "hello" is 5 bytes; with the last argument true a CR LF is added, so the request says
    // Content-Length 7 (see the text checked below).
    ASSERT_TRUE(socket.SendRequest("POST", "/form", "X-One: 1", "hello", 5, "HTTP/1.0", true));
    ASSERT_TRUE(socket.ReadResponse(0, 0, nullptr)) << socket.LastError.ToUTF8String();
    reply.join();
    int size = 0;
    const uint8_t* body = socket.GetBody(&size);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(size)), "ok");
    // One byte past Used is kept as a zero, so the answer can also be read as a C string.
    EXPECT_EQ(socket.Response.Data[socket.Response.Used], 0);
}

TEST(XTCPSocket, RequestTextDirectAndThroughAProxy)
{
    TestListener listener;
    {
        XTCPSocket socket;
        const int peer = ConnectPair(listener, socket, "example.test");
        ASSERT_GE(peer, 0);
        socket.Port = 8080;
        ASSERT_TRUE(socket.SendRequest("POST", "/form", "X-One: 1", "hello", 5, "HTTP/1.0", true));
        // Order: request line, the User-Agent given to Connect, Host with the Port set above, the
        // extra header, then Content-Length 7 = 5 body bytes + 2 for CR LF.
        EXPECT_EQ(ReadUntil(peer, "hello\r\n"), "POST /form HTTP/1.0\r\nUser-Agent: Test Agent\r\n"
                                                "Host: example.test:8080\r\nX-One: 1\r\nContent-Length: 7\r\n\r\n"
                                                "hello\r\n");
        // Without a path: method, blank, version.
        ASSERT_TRUE(socket.SendRequest("GET", nullptr, nullptr, nullptr, 0, "HTTP/1.0", false));
        // 14 characters cover "GET", a blank, "HTTP/1.0" and CR LF: 3 + 1 + 8 + 2.
        EXPECT_EQ(ReadUntil(peer, "\r\n\r\n").substr(0, 14), "GET HTTP/1.0\r\n");
        close(peer);
    }
    {
        XProxySettings proxy;
        proxy.UseProxy = 1;
        proxy.Server = L"127.0.0.1";
        proxy.Port = listener.port();
        proxy.User = L"user";
        proxy.Password = L"secret";
        XTCPSocket socket;
        const int peer = ConnectPair(listener, socket, "example.test", &proxy);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(socket.SendRequest("GET", "/list.txt", nullptr, nullptr, 0, "HTTP/1.0", false));
        // Through a proxy the request line holds the absolute URL, Host carries the port 80 passed
        // in ConnectPair, and a Proxy-Authorization header follows.
        EXPECT_EQ(ReadUntil(peer, "\r\n\r\n"), "GET http://example.test/list.txt HTTP/1.0\r\nUser-Agent: Test Agent\r\n"
                                               "Host: example.test:80\r\n"
                                               "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
        close(peer);
    }
}

TEST(XTCPSocket, HeaderValuesAndTheBodyComeFromTheRawAnswer)
{
    TestListener listener;
    XTCPSocket socket;
    const int peer = ConnectPair(listener, socket, "127.0.0.1");
    ASSERT_GE(peer, 0);
    std::thread reply([peer] {
        ReadUntil(peer, "\r\n\r\n");
        // Content-Length appears twice, the second in lower case, so the case flag and the
        // occurrence index of GetHeaderValue can be told apart.
        SendAllTo(peer, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Note: first\r\ncontent-length: 4\r\n\r\nbody");
        close(peer);
    });
    ASSERT_TRUE(socket.Get("/", nullptr, 0, 0, "HTTP/1.0", false, nullptr)) << socket.LastError.ToUTF8String();
    reply.join();
    XStr value;
    // In the pattern '?' stands for any one character; the value is the rest of that header line.
    EXPECT_EQ(socket.GetHeaderValue(value, "HTTP/?.? ", false, 0), L"200 OK");
    // With true the lower-case copy matches as well, so index 1 (the second match) finds it; with
    // false only one match exists and index 1 finds nothing.
    EXPECT_EQ(socket.GetHeaderValue(value, "Content-Length: ", true, 1), L"4");
    EXPECT_TRUE(socket.GetHeaderValue(value, "Content-Length: ", false, 1).IsEmpty());
    EXPECT_TRUE(socket.GetHeaderValue(value, "X-Missing:", false, 0).IsEmpty());
    // The argument is a count of characters from the start of the raw answer.
    EXPECT_EQ(socket.GetHeaderText(8), L"HTTP/1.1");
    int size = 0;
    const uint8_t* body = socket.GetBody(&size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), 4), "body");

    // No CR LF CR LF: no body.
    socket.Response.Assign("HTTP/1.0 200 OK\r\n", 17);
    EXPECT_EQ(socket.GetBody(&size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(XTCPSocket, HeadOnlyReadsStopAfterTheHead)
{
    TestListener listener;
    XTCPSocket socket;
    // A long receive limit, so waiting for the missing 84 body bytes would show in the timing
    // check below.
    const int peer = ConnectPair(listener, socket, "127.0.0.1", nullptr, 60000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(SendAllTo(peer, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart of the body"));
    // The peer stays open: only the head was asked for, so nothing waits for the rest.
    const auto start = Clock::now();
    // With 3 the read ends after the head; the body holds only the 16 bytes of "part of the body"
    // that came with it, though Content-Length says 100.
    ASSERT_TRUE(socket.ReadResponse(3, 0, nullptr)) << socket.LastError.ToUTF8String();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)); // far below the receive limit
    int size = 0;
    socket.GetBody(&size);
    EXPECT_EQ(size, 16);
    close(peer);
}

TEST(XTCPSocket, CutSilentAndOversizedAnswersFail)
{
    TestListener listener;
    {
        XTCPSocket socket;
        const int peer = ConnectPair(listener, socket, "127.0.0.1");
        ASSERT_GE(peer, 0);
        // "only this" is 9 of the 100 promised bytes; closing the peer cuts the answer short.
        ASSERT_TRUE(SendAllTo(peer, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this"));
        close(peer);
        EXPECT_FALSE(socket.ReadResponse(0, 0, nullptr));
        EXPECT_NE(socket.LastError.ToUTF8String().find("after 9 of 100 bytes"), std::string::npos)
            << socket.LastError.ToUTF8String();
    }
    {
        XTCPSocket socket;
        // A 300 ms receive limit; the answer has no Content-Length and the peer stays open, so
        // with 1, unlike 3 above, the read keeps waiting past the head until the limit.
        const int peer = ConnectPair(listener, socket, "127.0.0.1", nullptr, 300);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(SendAllTo(peer, "HTTP/1.0 200 OK\r\n\r\nsome"));
        const auto start = Clock::now();
        EXPECT_FALSE(socket.ReadResponse(1, 0, nullptr));
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
        close(peer);
    }
    {
        XTCPSocket socket;
        // 200000 body bytes against a 50000-byte limit; the flood runs on a thread because the
        // send can block while this side is not reading.
        socket.MaxResponseSize = 50000;
        const int peer = ConnectPair(listener, socket, "127.0.0.1");
        ASSERT_GE(peer, 0);
        std::thread flood([peer] {
            SendAllTo(peer, "HTTP/1.0 200 OK\r\n\r\n" + std::string(200000, 'f'));
            close(peer);
        });
        EXPECT_FALSE(socket.ReadResponse(0, 0, nullptr));
        EXPECT_EQ(errno, EFBIG);
        flood.join();
    }
    {
        XTCPSocket socket;
        const int peer = ConnectPair(listener, socket, "127.0.0.1");
        ASSERT_GE(peer, 0);
        // The peer closes before sending a single byte.
        close(peer);
        EXPECT_FALSE(socket.ReadResponse(0, 0, nullptr));
        EXPECT_NE(socket.LastError.ToUTF8String().find("without an answer"), std::string::npos);
    }
}

TEST(XTCPSocket, ADeadlineEndsAnAnswerThatComesAByteAtATime)
{
    TestListener listener;
    XTCPSocket socket;
    // The whole answer must arrive within 1000 ms; a byte every 100 ms never trips the 5000 ms
    // receive limit, so only this deadline can end the read.
    socket.Deadline = XNetDeadline::In(1000);
    const int peer = ConnectPair(listener, socket, "127.0.0.1", nullptr, 5000);
    ASSERT_GE(peer, 0);
    std::atomic<bool> done{false};
    std::thread drip([&] {
        SendAllTo(peer, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // The drip stops once done is set or a send fails, so join below returns soon.
        for (int i = 0; i < 100000 && !done; i++) {
            if (!SendAllTo(peer, "d"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(socket.ReadResponse(0, 0, nullptr));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_NE(socket.LastError.ToUTF8String().find("took longer than 1 s"), std::string::npos)
        << socket.LastError.ToUTF8String();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    done = true;
    drip.join();
    close(peer);
}

TEST(XTCPSocket, TextHelpers)
{
    // Without escaping, both the blank and '@' become '+' and '&' stays; with true, '&' becomes
    // "&amp;".
    EXPECT_EQ(XQueryEscape(XStr(L"a b@c&d"), false), L"a+b+c&d");
    EXPECT_EQ(XQueryEscape(XStr(L"a&b"), true), L"a&amp;b");
    // Blank and '/' are percent-encoded, and the accented letter becomes its two UTF-8 bytes.
    EXPECT_EQ(XURLEscape(XStr(L"a b/\u00e9")), L"a%20b%2F%C3%A9");

    XStr host, path, scheme;
    int port = 0;
    // The scheme is lower-cased, the host keeps its case, and the path keeps its query.
    XSplitURL(XStr(L"HTTPS://Example.test:8443/a/b?c"), host, port, path, scheme);
    EXPECT_EQ(scheme, L"https");
    EXPECT_EQ(host, L"Example.test");
    EXPECT_EQ(port, 8443);
    EXPECT_EQ(path, L"/a/b?c");
    // Without a port https gives 443, and an empty path becomes "/".
    XSplitURL(XStr(L"https://example.test"), host, port, path, scheme);
    EXPECT_EQ(port, 443);
    EXPECT_EQ(path, L"/");
    // Port 0 counts as none, so the http default 80 is used.
    XSplitURL(XStr(L"http://example.test:0/x"), host, port, path, scheme);
    EXPECT_EQ(port, 80);
    EXPECT_EQ(host, L"example.test");
    // Without a scheme the scheme stays empty and the port falls back to 80.
    XSplitURL(XStr(L"example.test"), host, port, path, scheme);
    EXPECT_TRUE(scheme.IsEmpty());
    EXPECT_EQ(port, 80);

    // The form without a scheme leaves an empty path empty, unlike the five-argument call above,
    // which gave "/".
    XSplitURL(XStr(L"ftp://example.test:21"), host, port, path);
    EXPECT_EQ(host, L"example.test");
    EXPECT_EQ(port, 21);
    EXPECT_TRUE(path.IsEmpty());
}

} // namespace
