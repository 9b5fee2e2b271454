// HTTPS against `openssl s_server` on 127.0.0.1 with certificates made for the test: one
// signed by a private authority that the client is told to trust, one expired, one for
// another host name and a self-signed one. Only the first may ever be accepted.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/NetTestServers.h"
#include "xclass/XHTTPClient.h"
#include "xclass/XTCPSocket_SSL.h"

namespace {

// Suite fixture. The temporary folder, the certificates and the served folder are made once and
// shared. Each test starts its own server processes.
class HTTPSTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestTempDir;
        s_certs = new TestCertificates;
        // Certificates are made once for the suite; every test uses the same authority and server
        // keys.
        ASSERT_TRUE(s_certs->Make(s_dir->path())) << "openssl could not make the test certificates";
        s_www = s_dir->file("www");
        ASSERT_EQ(mkdir(s_www.c_str(), 0700), 0);
        // 200000 bytes of the test pattern, enough to need several TLS records.
        WriteTestFile(s_www + "/file.bin", NetTestPattern(200000));
    }
    static void TearDownTestSuite()
    {
        // Deleting the folder object last matters because the certificate files live in it.
        delete s_certs;
        delete s_dir;
        s_certs = nullptr;
        s_dir = nullptr;
    }

    // Uses a local client unless one is given. CAFile is set on each call, so an empty ca clears
    // an earlier file on a shared client. The body is copied out only when asked for. LastError is
    // returned whatever the outcome.
    static std::string Get(const std::string& url, const std::string& ca, bool& ok, std::string* body = nullptr,
                           XHTTPClient* with = nullptr)
    {
        XHTTPClient local;
        XHTTPClient& client = with ? *with : local;
        client.CAFile = XStr::FromUTF8(ca);
        XBuffer out;
        ok = client.Get(XStr::FromUTF8(url), out);
        if (body)
            body->assign(reinterpret_cast<const char*>(out.Data), out.Used);
        out.Free();
        return client.LastError.ToUTF8String();
    }

    static std::string FileUrl(const TestServerProcess& server)
    {
        return "https://127.0.0.1:" + std::to_string(server.port()) + "/file.bin";
    }

    static TestTempDir* s_dir;
    static TestCertificates* s_certs;
    static std::string s_www;
};

TestTempDir* HTTPSTest::s_dir = nullptr;
TestCertificates* HTTPSTest::s_certs = nullptr;
std::string HTTPSTest::s_www;

TEST_F(HTTPSTest, ATrustedCertificateForTheHostIsAccepted)
{
    TestServerProcess server;
    ASSERT_TRUE(StartTLSServer(server, s_certs->good, s_certs->goodKey, s_www)) << server.output();
    bool ok = false;
    std::string body;
    // The private authority's file is given as the one to trust.
    const std::string error = Get(FileUrl(server), s_certs->ca, ok, &body);
    ASSERT_TRUE(ok) << error;
    // s_server sends no length: the body ends with the session's close notification.
    EXPECT_EQ(body, NetTestPattern(200000));
}

TEST_F(HTTPSTest, TheSystemStoreAloneDoesNotTrustAPrivateAuthority)
{
    TestServerProcess server;
    ASSERT_TRUE(StartTLSServer(server, s_certs->good, s_certs->goodKey, s_www)) << server.output();
    bool ok = true;
    // An empty CAFile leaves only the system's trust store, which does not know the test
    // authority.
    const std::string error = Get(FileUrl(server), "", ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("is not accepted"), std::string::npos) << error;
}

TEST_F(HTTPSTest, UntrustedExpiredAndMisnamedCertificatesFailWithTheReason)
{
    // References to the suite's strings, which SetUpTestSuite has filled before any test runs.
    const struct {
        const std::string& cert;
        const std::string& key;
        const char* reason;
    } cases[] = {
        {s_certs->selfSigned, s_certs->selfSignedKey, "self-signed certificate"},
        {s_certs->expired, s_certs->expiredKey, "certificate has expired"},
        {s_certs->otherHost, s_certs->otherHostKey, "IP address mismatch"},
    };
    for (const auto& c : cases) {
        TestServerProcess server;
        ASSERT_TRUE(StartTLSServer(server, c.cert, c.key, s_www)) << server.output();
        bool ok = true;
        std::string body;
        const std::string error = Get(FileUrl(server), s_certs->ca, ok, &body);
        EXPECT_FALSE(ok) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // No byte of the body may reach the caller before verification fails.
        EXPECT_TRUE(body.empty());
    }
}

TEST_F(HTTPSTest, ASessionCutWithoutItsCloseNotificationFails)
{
    // s_server without a mode relays its standard input to the client: the answer is written
    // there, and the server is then killed, so the connection ends without the session's end.
    TestServerProcess server;
    // s_server runs without a web mode, so whatever is written to its standard input goes to the
    // client.
    ASSERT_TRUE(server.Start(
        {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", s_certs->good, "-key", s_certs->goodKey},
        "ACCEPT 127.0.0.1:", "", 60000, true))
        << server.output();
    bool ok = true;
    std::string error;
    // The server is killed only once the client has the whole answer: a kill before that
    // would cut the answer itself, which is another failure.
    std::mutex lock;
    std::condition_variable arrived;
    size_t received = 0;
    std::thread fetch([&] {
        XHTTPClient client;
        client.TimeoutMs = 60000;
        client.CAFile = XStr::FromUTF8(s_certs->ca);
        // The callback counts bytes under the lock and wakes the waiter. Returning true keeps the
        // transfer going.
        ok = client.GetStream(XStr::FromUTF8("https://127.0.0.1:" + std::to_string(server.port()) + "/"),
                              [&](const uint8_t*, size_t size) {
                                  {
                                      std::lock_guard<std::mutex> guard(lock);
                                      received += size;
                                  }
                                  arrived.notify_all();
                                  return true;
                              });
        error = client.LastError.ToUTF8String();
    });
    const auto start = std::chrono::steady_clock::now();
    // Polls the server's log until the request has arrived, so the answer is written only after
    // it. Gives up after five minutes.
    while (server.output().find("GET / HTTP/1.0") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No Content-Length, so only the end of the connection can end the body.
    EXPECT_TRUE(server.Input("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(1000, 'b')));
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate guards against spurious wakeups; wait_for returns false if the 1000 bytes
        // never arrive in time.
        EXPECT_TRUE(arrived.wait_for(guard, std::chrono::minutes(5), [&] { return received >= 1000; }));
    }
    // The kill cuts the TCP connection without a TLS close. Joining afterwards lets the client
    // thread see that ending.
    server.Kill();
    fetch.join();
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("without the TLS close notification"), std::string::npos) << error;
}

TEST_F(HTTPSTest, AHostNameIsCheckedAgainstTheCertificatesNames)
{
    // The good certificate names localhost and 127.0.0.1; the other one names neither.
    XTCPSocket_SSL socket(10000);
    socket.UseSSL = true;
    socket.CAFile = XStr::FromUTF8(s_certs->ca);
    TestServerProcess good;
    ASSERT_TRUE(StartTLSServer(good, s_certs->good, s_certs->goodKey, s_www)) << good.output();
    ASSERT_TRUE(socket.Connect("127.0.0.1", good.port())) << socket.LastError.ToUTF8String();
    EXPECT_TRUE(socket.HasTLS());
    // Closed so the same object can be reused for the second server.
    socket.Close();

    TestServerProcess other;
    ASSERT_TRUE(StartTLSServer(other, s_certs->otherHost, s_certs->otherHostKey, s_www)) << other.output();
    EXPECT_FALSE(socket.Connect("127.0.0.1", other.port()));
    // A refused handshake leaves no open descriptor and no TLS state behind.
    EXPECT_EQ(socket.Socket, -1);
    EXPECT_FALSE(socket.HasTLS());
}

TEST_F(HTTPSTest, TLSToAPlainServerFailsAndClosesTheSocket)
{
    TestServerProcess plain;
    ASSERT_TRUE(StartPythonHttpServer(plain, s_www)) << plain.output();
    // Only UseSSL makes the client attempt TLS to a server that speaks plain HTTP.
    XTCPSocket_SSL socket(3000);
    socket.UseSSL = true;
    EXPECT_FALSE(socket.Connect("127.0.0.1", plain.port()));
    EXPECT_EQ(socket.Socket, -1);
    EXPECT_NE(socket.LastError.ToUTF8String().find("TLS handshake"), std::string::npos)
        << socket.LastError.ToUTF8String();
}

TEST_F(HTTPSTest, ARedirectFromHttpsToHttpIsNotFollowed)
{
    TestServerProcess target;
    ASSERT_TRUE(StartScriptServer(target)) << target.output();
    const std::string insecure = "http://127.0.0.1:" + std::to_string(target.port()) + "/pattern";
    // The files hold whole responses, status line and headers included, which s_server sends as
    // they are in -HTTP mode.
    WriteTestFile(s_www + "/down.http", "HTTP/1.0 302 Found\r\nLocation: " + insecure + "\r\n\r\n");
    WriteTestFile(s_www + "/over.http", "HTTP/1.0 301 Moved\r\nLocation: /file.http\r\n\r\n");
    WriteTestFile(s_www + "/file.http", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    TestServerProcess server;
    ASSERT_TRUE(StartTLSServer(server, s_certs->good, s_certs->goodKey, s_www, "-HTTP")) << server.output();
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

    bool ok = true;
    // The redirect leads from https to http and must be refused with an error that says so.
    const std::string error = Get(base + "/down.http", s_certs->ca, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("insecure"), std::string::npos) << error;
    bool counted = false;
    std::string hits;
    // The script server's count of requests for /pattern must be "0", proving the refused redirect
    // made no request.
    Get("http://127.0.0.1:" + std::to_string(target.port()) + "/hits/pattern", "", counted, &hits);
    EXPECT_TRUE(counted);
    EXPECT_EQ(hits, "0");

    std::string body;
    // A relative redirect keeps the https scheme and is followed to the 2-byte body.
    const std::string sameScheme = Get(base + "/over.http", s_certs->ca, ok, &body);
    EXPECT_TRUE(ok) << sameScheme;
    EXPECT_EQ(body, "ok");
}

TEST_F(HTTPSTest, HttpsThroughAProxyGoesThroughATunnel)
{
    TestServerProcess server;
    ASSERT_TRUE(StartTLSServer(server, s_certs->good, s_certs->goodKey, s_www)) << server.output();
    TestServerProcess proxy;
    ASSERT_TRUE(StartScriptServer(proxy, "user:secret")) << proxy.output();
    XHTTPClient client;
    // Setting the proxy on this client and passing it to Get routes the fetch through the script
    // server with credentials.
    client.Proxy.UseProxy = 1;
    client.Proxy.Server = L"127.0.0.1";
    client.Proxy.Port = proxy.port();
    client.Proxy.User = L"user";
    client.Proxy.Password = L"secret";
    bool ok = false;
    std::string body;
    const std::string error = Get(FileUrl(server), s_certs->ca, ok, &body, &client);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(body, NetTestPattern(200000));

    bool logged = false;
    std::string log;
    Get("http://127.0.0.1:" + std::to_string(proxy.port()) + "/proxy-log", "", logged, &log);
    ASSERT_TRUE(logged);
    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    // The log must begin with the CONNECT request for the target host and port.
    EXPECT_EQ(log.find("CONNECT " + target + " HTTP/1.1\r\n"), 0u) << log;
    EXPECT_NE(log.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << log;
    // The first byte through the tunnel opens a TLS handshake (22): the request itself, and
    // anything in it, is encrypted for the target.
    EXPECT_NE(log.find("tunnel-first-byte 22\r\n"), std::string::npos) << log;
    // No plain GET may show in the proxy's log, because the request travels inside TLS.
    EXPECT_EQ(log.find("GET "), std::string::npos) << log;

    // A tunnel goes through the same certificate check as a direct connection.
    client.Proxy.User = L"user";
    // The same client with no CA file, so the tunnelled connection gets no trust beyond the system
    // store.
    const std::string untrusted = Get(FileUrl(server), "", ok, nullptr, &client);
    EXPECT_FALSE(ok);
    EXPECT_NE(untrusted.find("is not accepted"), std::string::npos) << untrusted;
    // A wrong password makes the proxy answer 407, and the error must carry that code.
    client.Proxy.Password = L"guess";
    const std::string refused = Get(FileUrl(server), s_certs->ca, ok, nullptr, &client);
    EXPECT_FALSE(ok);
    EXPECT_NE(refused.find("refused the tunnel"), std::string::npos) << refused;
    EXPECT_NE(refused.find("407"), std::string::npos) << refused;
}

TEST_F(HTTPSTest, BufferedReadsFetchABlockAndServeTheRestFromMemory)
{
    TestServerProcess plain;
    ASSERT_TRUE(StartPythonHttpServer(plain, s_www)) << plain.output();
    XTCPSocketBuffered<XTCPSocket_SSL> socket(10000);
    // UseSSL is left unset, so this is a plain TCP connection to the plain server.
    ASSERT_TRUE(socket.Connect("127.0.0.1", plain.port()));
    const std::string request = "GET /file.bin HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(socket.Send(request.data(), static_cast<int>(request.size())));
    char first = 0;
    // A one-byte read fills the buffer with a block, leaving between 1 and 32767 bytes held.
    ASSERT_EQ(socket.Receive(&first, 1, nullptr), 1);
    EXPECT_EQ(first, 'H');
    const int64_t buffered = socket.Buffered();
    EXPECT_GT(buffered, 0);
    EXPECT_LE(buffered, 32767);
    // The rest of the fill comes without touching the socket, even after it is shut.
    socket.ShutdownReceive();
    std::string rest(static_cast<size_t>(buffered), '\0');
    // Exactly the held bytes come back although receiving is shut, so they come from memory.
    EXPECT_EQ(socket.Receive(rest.data(), static_cast<int>(buffered), nullptr), buffered);
    EXPECT_EQ(rest.substr(0, 14), "TTP/1.0 200 OK");
}

} // namespace
