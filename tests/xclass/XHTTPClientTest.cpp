// The HTTP client against real servers on 127.0.0.1: the scripted server of
// common/http_test_server.py shows each way a server answers or misbehaves, and doubles as
// the proxy.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/NetTestServers.h"
#include "xclass/XEvent.h"
#include "xclass/XHTTPClient.h"

namespace {

// Copies exactly Used bytes from Data into a std::string, so zero bytes and binary bodies compare
// byte for byte; the buffer itself stays with the caller, who still has to Free it.
std::string BodyText(const XBuffer& body)
{
    return std::string(reinterpret_cast<const char*>(body.Data), body.Used);
}

// One script server is shared by every test in the suite. Tests therefore measure server-side
// effects as differences, such as hit counts read before and after, and never assume a fresh
// server.
class HTTPClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allocated with new because it lives in a static for the whole suite; TearDownTestSuite
        // deletes it and clears the pointer.
        s_server = new TestServerProcess;
        // A failed ASSERT here stops the suite before any test runs, and the streamed server
        // output shows why the start failed.
        ASSERT_TRUE(StartScriptServer(*s_server)) << s_server->output();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(s_server->port()) + path;
    }

    // GET through a client with the given time-out; the body on success.
    struct Result {
        // Filled whether or not the call succeeds, so failing tests can check the message, the
        // status and that the body stayed empty.
        bool ok = false;
        std::string body;
        std::string error;
        int code = 0;
    };
    // Each call uses a fresh client, so no connection, redirect state or setting carries over
    // between fetches; bodyLimit is passed to the client as given.
    static Result Fetch(const std::string& path, int timeoutMs = 60000, int bodyLimit = -1)
    {
        XHTTPClient client;
        client.TimeoutMs = timeoutMs;
        client.BodyLimit = bodyLimit;
        XBuffer body;
        Result result;
        // Get's return value is the only success flag; error text and status code are read
        // afterwards from LastError and LastStatus.
        result.ok = client.Get(XStr::FromUTF8(Url(path)), body);
        result.body = BodyText(body);
        result.error = client.LastError.ToUTF8String();
        result.code = client.LastStatus.Code;
        // XBuffer storage is released by hand; the body was already copied into the result.
        body.Free();
        return result;
    }

    static int Hits(const std::string& path)
    {
        // The server answers "/hits" plus a path with a decimal count of requests to that path. A
        // failed fetch gives -1, which can never equal a real count.
        const Result result = Fetch("/hits" + path);
        return result.ok ? std::stoi(result.body) : -1;
    }

    static TestServerProcess* s_server;
};

TestServerProcess* HTTPClientTest::s_server = nullptr;

TEST_F(HTTPClientTest, FixedLengthAndReadToCloseBodiesArriveWhole)
{
    // 300000 bytes is far more than one read returns, so the body must be assembled from many
    // pieces.
    const Result fixed = Fetch("/pattern?n=300000");
    ASSERT_TRUE(fixed.ok) << fixed.error;
    EXPECT_EQ(fixed.body, NetTestPattern(300000));

    // Without a length the body runs to the close, whatever version the status line names:
    // an HTTP/1.1 answer without length is not an empty body.
    const Result old = Fetch("/until-close-10");
    ASSERT_TRUE(old.ok) << old.error;
    // The two read-to-close bodies differ in length, 70000 and 5000 bytes, so a mix-up between the
    // paths would show.
    EXPECT_EQ(old.body, NetTestPattern(70000));
    const Result newer = Fetch("/until-close-11");
    ASSERT_TRUE(newer.ok) << newer.error;
    EXPECT_EQ(newer.body, NetTestPattern(5000));
}

TEST_F(HTTPClientTest, ChunkedBodiesAreJoinedAndCutOnesFail)
{
    const Result plain = Fetch("/chunked"); // an extension after the first size
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.body, "hello world");
    const Result trailer = Fetch("/chunked-trailer");
    ASSERT_TRUE(trailer.ok) << trailer.error;
    EXPECT_EQ(trailer.body, "abc");

    // A chunked body cut short must fail and leave the body empty, rather than hand over the
    // chunks that did arrive.
    const Result cut = Fetch("/chunked-cut");
    EXPECT_FALSE(cut.ok);
    EXPECT_NE(cut.error.find("cut off"), std::string::npos) << cut.error;
    EXPECT_TRUE(cut.body.empty());
    const Result noEnd = Fetch("/chunked-no-crlf");
    EXPECT_FALSE(noEnd.ok);
    EXPECT_NE(noEnd.error.find("CR LF"), std::string::npos) << noEnd.error;
    // A declared chunk size above the client's cap is refused outright, and the message names the
    // 16 MiB limit.
    const Result huge = Fetch("/chunked-huge");
    EXPECT_FALSE(huge.ok);
    EXPECT_NE(huge.error.find("16 MiB"), std::string::npos) << huge.error;
    // Both a too-long size line and one that never ends must stop at 256 bytes, not wait for the
    // time-out.
    for (const char* path : {"/chunked-long-line", "/chunked-endless-line"}) {
        const Result line = Fetch(path);
        EXPECT_FALSE(line.ok) << path;
        EXPECT_NE(line.error.find("longer than 256 bytes"), std::string::npos) << path << ": " << line.error;
    }
}

TEST_F(HTTPClientTest, ShortBodiesBadLengthsAndOversizedHeadsFail)
{
    const Result cut = Fetch("/cut");
    EXPECT_FALSE(cut.ok);
    // The message must give both counts: 500 bytes received of the 1000 that Content-Length
    // declared.
    EXPECT_NE(cut.error.find("after 500 bytes of 1000 bytes"), std::string::npos) << cut.error;
    EXPECT_TRUE(cut.body.empty());

    // Three ways of getting Content-Length wrong must all lead to the same message.
    for (const char* path : {"/bad-length", "/huge-length", "/two-lengths"}) {
        const Result bad = Fetch(path);
        EXPECT_FALSE(bad.ok) << path;
        EXPECT_NE(bad.error.find("invalid Content-Length"), std::string::npos) << path << ": " << bad.error;
    }
    // A transfer encoding the client does not handle fails, instead of returning the encoded bytes
    // as the body.
    const Result encoded = Fetch("/gzip-encoding");
    EXPECT_FALSE(encoded.ok);
    EXPECT_NE(encoded.error.find("transfer encoding"), std::string::npos) << encoded.error;

    // A large head and one that never ends are both cut off at the 64 KiB cap.
    for (const char* path : {"/big-head", "/endless-head"}) {
        const Result head = Fetch(path);
        EXPECT_FALSE(head.ok) << path;
        EXPECT_NE(head.error.find("larger than 64 KiB"), std::string::npos) << path << ": " << head.error;
    }
    // Bare line feeds are named as the cause, at once, also when the server keeps the line open.
    for (const char* path : {"/bare-lf", "/bare-lf-open"}) {
        // The time-out is twice the default, so a pass cannot come from the timer; the message has
        // to name the bare line feed.
        const Result bare = Fetch(path, 120000);
        EXPECT_FALSE(bare.ok) << path;
        EXPECT_NE(bare.error.find("bare line feed"), std::string::npos) << path << ": " << bare.error;
    }
    const Result notHTTP = Fetch("/not-http");
    EXPECT_FALSE(notHTTP.ok);
    EXPECT_NE(notHTTP.error.find("not an HTTP response"), std::string::npos) << notHTTP.error;
}

TEST_F(HTTPClientTest, BodyLimitRefusesLargerBodiesInsteadOfCuttingThem)
{
    // A limit equal to the body size, 5000 of 5000 bytes, still succeeds: the limit is inclusive.
    EXPECT_TRUE(Fetch("/pattern?n=5000", 60000, 5000).ok);
    // One byte over the limit fails, and the test expects the body to stay empty rather than be
    // cut to 4000 bytes.
    const Result tooLarge = Fetch("/pattern?n=5000", 60000, 4000);
    EXPECT_FALSE(tooLarge.ok);
    EXPECT_NE(tooLarge.error.find("larger than the limit"), std::string::npos) << tooLarge.error;
    EXPECT_TRUE(tooLarge.body.empty());
    // 69999 is one byte short of the 70000-byte read-to-close body. "hello world" is 11 bytes, so
    // 10 fails and 11 passes; the limit counts the joined body, not the chunk framing.
    EXPECT_FALSE(Fetch("/until-close-10", 60000, 69999).ok);
    EXPECT_FALSE(Fetch("/chunked", 60000, 10).ok);
    EXPECT_TRUE(Fetch("/chunked", 60000, 11).ok);
}

TEST_F(HTTPClientTest, SilentAndSlowServersRunIntoTheTimeout)
{
    for (const char* path : {"/silent", "/slow"}) {
        // Wall time is measured to show that the client's own 400 ms limit ended the call. The 60
        // s bound is loose, so a loaded machine cannot fail the test.
        const auto start = std::chrono::steady_clock::now();
        const Result result = Fetch(path, 400);
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(result.ok) << path;
        // A server that says nothing and one that sends slowly must both fail with the message
        // naming the 400 ms time-out.
        EXPECT_NE(result.error.find("within 400 ms"), std::string::npos) << path << ": " << result.error;
        EXPECT_LT(spent, std::chrono::seconds(60)) << path; // its own limit ended it
    }
}

TEST_F(HTTPClientTest, StopEventEndsTheCallEarly)
{
    XEvent stop;
    XHTTPClient client;
    // The client holds only a pointer to the event, and the event stays in scope for both Get
    // calls below.
    client.StopEvent = &stop;
    XBuffer body;
    // The event is set 300 ms in, while Get is still waiting on the silent server.
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get(XStr::FromUTF8(Url("/silent")), body));
    // errno is saved right after Get, before join or any other call can overwrite it; a stopped
    // call must report ECONNABORTED.
    const int error = errno;
    setter.join();
    EXPECT_EQ(error, ECONNABORTED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // A stop event that is set already starts nothing.
    const int before = Hits("/pattern");
    EXPECT_FALSE(client.Get(XStr::FromUTF8(Url("/pattern")), body));
    EXPECT_EQ(Hits("/pattern"), before);
    body.Free();
}

TEST_F(HTTPClientTest, RedirectsAreFollowedABoundedNumberOfTimes)
{
    // The target's ? and = are percent-encoded so the whole URL survives as a single query value;
    // this redirect is absolute.
    const Result absolute = Fetch("/redirect?to=" + Url("/pattern%3Fn%3D10"));
    ASSERT_TRUE(absolute.ok) << absolute.error;
    EXPECT_EQ(absolute.body, NetTestPattern(10));
    // A relative target with status 307 is resolved against the redirecting URL.
    const Result relative = Fetch("/redirect?code=307&to=pattern%3Fn%3D20");
    ASSERT_TRUE(relative.ok) << relative.error;
    EXPECT_EQ(relative.body, NetTestPattern(20));

    // Three requests at most: the first and two redirects.
    const Result loop = Fetch("/loop");
    EXPECT_FALSE(loop.ok);
    EXPECT_NE(loop.error.find("too many redirects"), std::string::npos) << loop.error;
    // The server counts the first request and two redirects, three in all, before the client gives
    // up.
    EXPECT_EQ(Hits("/loop"), 3);

    // A redirect with no target fails, and its 302 stays in LastStatus.
    const Result nowhere = Fetch("/redirect");
    EXPECT_FALSE(nowhere.ok);
    EXPECT_EQ(nowhere.code, 302);
    // An error status fails the call and leaves the body empty, so error pages are never returned
    // as content.
    const Result missing = Fetch("/no-such-thing");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.code, 404);
    EXPECT_TRUE(missing.body.empty());
}

TEST_F(HTTPClientTest, RequestHeadsCarryTheHostPortAndOneUserAgent)
{
    XHTTPClient client;
    client.UserAgent = L"Marvoni Test";
    XBuffer body;
    ASSERT_TRUE(client.Get(XStr::FromUTF8(Url("/echo")), body)) << client.LastError.ToUTF8String();
    // "/echo" sends back the request head it received, so the test can inspect what the client
    // sent.
    std::string head = BodyText(body);
    // The request line must start the head and name HTTP/1.0, the default version here.
    EXPECT_EQ(head.find("GET /echo HTTP/1.0\r\n"), 0u) << head;
    EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(s_server->port()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("User-Agent: Marvoni Test\r\n"), std::string::npos) << head;
    // A GET sends neither a Content-Length nor a Connection header.
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("Connection"), std::string::npos) << head;

    // The extra header's name differs from the built-in one only in case, yet it replaces it: the
    // configured user agent must vanish from the head.
    client.ExtraHeaders.Add(L"user-agent: Mine");
    ASSERT_TRUE(client.Get(XStr::FromUTF8(Url("/echo")), body));
    head = BodyText(body);
    EXPECT_NE(head.find("user-agent: Mine"), std::string::npos) << head;
    EXPECT_EQ(head.find("Marvoni Test"), std::string::npos) << head;
    body.Free();
}

TEST_F(HTTPClientTest, PostSendsItsBodyWithALengthEvenWhenEmpty)
{
    XHTTPClient client;
    XBuffer body;
    // Post takes the data, its size and an optional buffer for the answer.
    ASSERT_TRUE(client.Post(XStr::FromUTF8(Url("/echo")), "hello", 5, &body)) << client.LastError.ToUTF8String();
    std::string echo = BodyText(body);
    // Content-Length follows the request line directly, and the echoed body is the last five
    // bytes.
    EXPECT_EQ(echo.find("POST /echo HTTP/1.0\r\nContent-Length: 5\r\n"), 0u) << echo;
    EXPECT_EQ(echo.substr(echo.size() - 5), "hello");

    // Null data with size 0 still sends an explicit "Content-Length: 0".
    ASSERT_TRUE(client.Post(XStr::FromUTF8(Url("/echo")), nullptr, 0, &body));
    EXPECT_NE(BodyText(body).find("Content-Length: 0\r\n"), std::string::npos);
    // Without a buffer for the answer the status alone counts.
    EXPECT_TRUE(client.Post(XStr::FromUTF8(Url("/echo")), "x", 1, nullptr));
    // With no answer buffer, a 500 status alone makes the call fail.
    EXPECT_FALSE(client.Post(XStr::FromUTF8(Url("/status?code=500")), "x", 1, nullptr));
    body.Free();
}

TEST_F(HTTPClientTest, ContentTypeIsReadWithoutTheBody)
{
    XHTTPClient client;
    // Only the Content-Type of the 100000-byte resource is read. A missing resource yields an
    // empty string, not the type of its error page.
    EXPECT_EQ(client.ContentType(XStr::FromUTF8(Url("/pattern?n=100000"))).ToUTF8String(), "application/x-test");
    EXPECT_TRUE(client.ContentType(XStr::FromUTF8(Url("/no-such-thing"))).IsEmpty());
}

TEST_F(HTTPClientTest, KeptConnectionsCarrySeveralExchanges)
{
    // HTTP/1.1 with KeepAlive leaves the connection open, so this one request object runs Execute
    // twice over a single connection.
    XHTTPRequest request(nullptr, 20000);
    request.SetHTTP11();
    request.KeepAlive = true;
    ASSERT_TRUE(request.SetURL(XStr::FromUTF8(Url("/keep-alive"))));
    ASSERT_TRUE(request.Execute(nullptr)) << request.LastError.ToUTF8String();
    // The test takes this answer as the connection's identity: an equal body later means the same
    // connection, and a different one means a new connection.
    const std::string first = BodyText(request.ResponseBody);
    ASSERT_TRUE(request.IsConnected());
    ASSERT_TRUE(request.Execute(nullptr)) << request.LastError.ToUTF8String();
    EXPECT_EQ(BodyText(request.ResponseBody), first);

    // Without KeepAlive, even under HTTP/1.1, the connection is closed after one exchange, and a
    // new connection gives a different body.
    XHTTPRequest once(nullptr, 20000);
    once.SetHTTP11();
    ASSERT_TRUE(once.SetURL(XStr::FromUTF8(Url("/keep-alive"))));
    ASSERT_TRUE(once.Execute(nullptr));
    EXPECT_FALSE(once.IsConnected());
    EXPECT_NE(BodyText(once.ResponseBody), first);
}

TEST_F(HTTPClientTest, StreamedBodiesEndCleanlyOrFail)
{
    XHTTPRequest chunked(nullptr, 20000);
    ASSERT_TRUE(chunked.SetURL(XStr::FromUTF8(Url("/chunked"))));
    // BeginStream reads the head; ReadStream then pulls the body into the caller's buffer.
    ASSERT_TRUE(chunked.BeginStream(nullptr)) << chunked.LastError.ToUTF8String();
    std::string got;
    // A three-byte buffer forces many small reads that cross chunk boundaries.
    char piece[3];
    int64_t n;
    while ((n = chunked.ReadStream(piece, sizeof piece, nullptr)) > 0)
        got.append(piece, static_cast<size_t>(n));
    // ReadStream returns 0 for a clean end of body and -1 for a failure, as the cut case below
    // shows.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "hello world");

    XHTTPRequest cut(nullptr, 20000);
    ASSERT_TRUE(cut.SetURL(XStr::FromUTF8(Url("/cut"))));
    ASSERT_TRUE(cut.BeginStream(nullptr));
    char buffer[4096];
    int64_t total = 0;
    while ((n = cut.ReadStream(buffer, sizeof buffer, nullptr)) > 0)
        total += n;
    EXPECT_EQ(n, -1);
    // The 500 bytes that did arrive are handed over before the -1, unlike Get, which keeps none of
    // them.
    EXPECT_EQ(total, 500);
}

TEST_F(HTTPClientTest, GetStreamHandsTheBodyOverInPiecesAndOnlyWhole)
{
    XHTTPClient client;
    std::string got;
    size_t pieces = 0;
    // The sink returns true to continue; the call count shows how the body was split.
    const XHTTPClient::BodySink keep = [&](const uint8_t* data, size_t size) {
        got.append(reinterpret_cast<const char*>(data), size);
        pieces++;
        return true;
    };
    // The relative redirect is followed before any body bytes reach the sink.
    ASSERT_TRUE(client.GetStream(XStr::FromUTF8(Url("/redirect?to=pattern%3Fn%3D300000")), keep))
        << client.LastError.ToUTF8String();
    EXPECT_EQ(got, NetTestPattern(300000));
    // More than one call proves the body is handed over in pieces, not buffered whole first.
    EXPECT_GT(pieces, 1u);

    got.clear();
    EXPECT_FALSE(client.GetStream(XStr::FromUTF8(Url("/cut")), keep));
    EXPECT_NE(client.LastError.ToUTF8String().find("cut off"), std::string::npos) << client.LastError.ToUTF8String();
    EXPECT_FALSE(client.GetStream(XStr::FromUTF8(Url("/chunked-cut")), keep));
    // A 404 fails before any body is passed on, and its status stays readable.
    EXPECT_FALSE(client.GetStream(XStr::FromUTF8(Url("/no-such-thing")), keep));
    EXPECT_EQ(client.LastStatus.Code, 404);

    // A sink that returns false stops the transfer and makes GetStream fail.
    EXPECT_FALSE(
        client.GetStream(XStr::FromUTF8(Url("/pattern?n=1000")), [](const uint8_t*, size_t) { return false; }));
    // BodyLimit is one byte short of the 1000-byte body, so the streamed call is refused as well.
    client.BodyLimit = 999;
    EXPECT_FALSE(client.GetStream(XStr::FromUTF8(Url("/pattern?n=1000")), keep));
}

// ---- Chunk sizes, interim answers ---------------------------------------------------------

TEST_F(HTTPClientTest, ChunkSizesArePlainHexadecimalWithExtensionsOnly)
{
    // Blanks may stand before an extension (or alone after the digits); nothing else may.
    for (const char* line : {"5", "05", "5;name=value", "5%20;x", "5%09;%20a=%22b%20c%22", "5%20", "0000000000005"}) {
        // The server decodes the query, so %20 is a blank, %09 a tab and %22 a quote; each
        // accepted form must yield the five-byte body "hello".
        const Result result = Fetch(std::string("/chunked-size?line=") + line);
        EXPECT_TRUE(result.ok) << line << ": " << result.error;
        EXPECT_EQ(result.body, "hello") << line;
    }
    // "0x5" once read as the last chunk: an empty body and success.
    for (const char* line : {"0x5", "0X5", "%2B5", "-5", "%205", "5x", "5%206", "x5", "5,6", "0%205", "", "%3B5"}) {
        // Each rejected form must fail with an empty body and the same message, including forms a
        // loose number parser would take.
        const Result result = Fetch(std::string("/chunked-size?line=") + line);
        EXPECT_FALSE(result.ok) << line;
        EXPECT_TRUE(result.body.empty()) << line;
        EXPECT_NE(result.error.find("invalid size line"), std::string::npos) << line << ": " << result.error;
    }
    XHTTPClient client;
    // The streaming path applies the same size-line rule as Get.
    EXPECT_FALSE(
        client.GetStream(XStr::FromUTF8(Url("/chunked-size?line=0x5")), [](const uint8_t*, size_t) { return true; }));
    EXPECT_NE(client.LastError.ToUTF8String().find("invalid size line"), std::string::npos)
        << client.LastError.ToUTF8String();

    // A body of the last chunk alone is empty and whole; a head with no chunk at all is cut.
    const Result empty = Fetch("/chunked-empty");
    EXPECT_TRUE(empty.ok) << empty.error;
    EXPECT_TRUE(empty.body.empty());
    // Headers that announce chunking with no chunk after them count as a connection closed early,
    // not as an empty body.
    const Result none = Fetch("/chunked-none");
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error.find("closed"), std::string::npos) << none.error;
}

TEST_F(HTTPClientTest, InterimAnswersBeforeTheRealOneAreSkipped)
{
    // Interim answers come before the real one, both with a fixed-length body and a chunked one;
    // only the final 200 and its body are kept.
    for (const char* path : {"/continue", "/continue-chunked"}) {
        const Result result = Fetch(path);
        ASSERT_TRUE(result.ok) << path << ": " << result.error;
        EXPECT_EQ(result.code, 200) << path;
        EXPECT_EQ(result.body, "hello") << path;
    }
    XHTTPClient client;
    std::string streamed;
    EXPECT_TRUE(client.GetStream(XStr::FromUTF8(Url("/continue")), [&](const uint8_t* data, size_t size) {
        streamed.append(reinterpret_cast<const char*>(data), size);
        return true;
    })) << client.LastError.ToUTF8String();
    EXPECT_EQ(streamed, "hello");

    // A server that never stops sending interim answers fails with a message that names them.
    const Result endless = Fetch("/continue-for-ever");
    EXPECT_FALSE(endless.ok);
    EXPECT_NE(endless.error.find("interim answers"), std::string::npos) << endless.error;
}

// ---- Slow servers ----------------------------------------------------------------------
//
// The servers send a byte every 100 or 200 ms: each single wait is short, and the whole body
// would take hours. The limits below are a second or two; the bound asserted is far above
// them, so that a loaded machine cannot fail the test, and far below the server's own pace.

TEST_F(HTTPClientTest, AWholeCallDeadlineCutsOffADrippingServer)
{
    const auto keep = [](const uint8_t*, size_t) { return true; };
    // Each call waits out its deadline: they wait side by side.
    std::vector<std::thread> calls;
    // A dripping body, a dripping head, and a redirect to a dripping body: the deadline has to
    // cover the head and any redirect too.
    for (const char* path : {"/drip/0.2/file", "/drip-head/0.2/file", "/redirect?to=/drip/0.2/file"}) {
        for (const bool streamed : {false, true}) {
            // Each thread builds its own client and captures the path by value, so the six calls
            // share nothing but the server.
            calls.emplace_back([this, path, streamed, keep] {
                XHTTPClient client;
                // DeadlineMs bounds the whole call, whereas each single wait here is only 100 to
                // 200 ms.
                client.DeadlineMs = 1500;
                XBuffer body;
                const auto start = std::chrono::steady_clock::now();
                const bool ok = streamed ? client.GetStream(XStr::FromUTF8(Url(path)), keep)
                                         : client.Get(XStr::FromUTF8(Url(path)), body);
                // errno is read in the same thread right after the call; a missed deadline must
                // report ETIMEDOUT.
                const int error = errno;
                const auto spent = std::chrono::steady_clock::now() - start;
                body.Free();
                EXPECT_FALSE(ok) << path;
                EXPECT_EQ(error, ETIMEDOUT) << path;
                EXPECT_NE(client.LastError.ToUTF8String().find("took longer than 1500 ms"), std::string::npos)
                    << path << ": " << client.LastError.ToUTF8String();
                EXPECT_LT(spent, std::chrono::seconds(60)) << path;
            });
        }
    }
    // The fixture and server must outlive every call, so all threads are joined before the test
    // ends.
    for (std::thread& call : calls)
        call.join();
}

TEST_F(HTTPClientTest, TooLittleProgressFailsATransferThatHasNoDeadline)
{
    const auto keep = [](const uint8_t*, size_t) { return true; };
    std::vector<std::thread> calls;
    for (const char* path : {"/drip/0.1/file", "/stall/5000/file"}) {
        calls.emplace_back([this, path, keep] {
            XHTTPClient client;
            // With DeadlineMs at 0, only the progress rule can end these calls; the expected
            // message writes the 1000 ms window as "1 s".
            client.DeadlineMs = 0;
            client.StallWindowMs = 1000;
            client.StallMinBytes = 16384;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(client.GetStream(XStr::FromUTF8(Url(path)), keep)) << path;
            EXPECT_NE(client.LastError.ToUTF8String().find("made no progress: fewer than 16384 bytes in 1 s"),
                      std::string::npos)
                << path << ": " << client.LastError.ToUTF8String();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << path;
        });
    }
    // Slow but steady is progress: here the deadline ends it, not the rule.
    calls.emplace_back([this, keep] {
        XHTTPClient steady;
        // One byte per 1500 ms window is easily met by a 100 ms drip, so only the 3000 ms deadline
        // can end this call, written as "3 s".
        steady.DeadlineMs = 3000;
        steady.StallWindowMs = 1500;
        steady.StallMinBytes = 1;
        EXPECT_FALSE(steady.GetStream(XStr::FromUTF8(Url("/drip/0.1/file")), keep));
        EXPECT_NE(steady.LastError.ToUTF8String().find("took longer than 3 s"), std::string::npos)
            << steady.LastError.ToUTF8String();
    });
    // Joined before the single-threaded check below reuses the server.
    for (std::thread& call : calls)
        call.join();

    // A body that keeps coming is not cut. (The window is wide here: the server makes the
    // body before it sends a byte, and a busy machine may take its time over that.)
    XHTTPClient client;
    // 16384 bytes in 20 s is trivial for a body that flows steadily, so any failure here would be
    // a false stall.
    client.StallWindowMs = 20000;
    client.StallMinBytes = 16384;
    XBuffer body;
    EXPECT_TRUE(client.Get(XStr::FromUTF8(Url("/pattern?n=300000")), body)) << client.LastError.ToUTF8String();
    // The byte count proves the whole 300000-byte body arrived.
    EXPECT_EQ(body.Used, 300000u);
    body.Free();
}

// ---- Through the proxy -------------------------------------------------------------------

class HTTPProxyTest : public HTTPClientTest {
protected:
    // Each proxy test starts its own script server, told which user and password to demand, so its
    // log holds only that test's requests.
    void SetUp() override { ASSERT_TRUE(StartScriptServer(m_proxy, "user:secret")) << m_proxy.output(); }

    // UseProxy set to 1 switches the proxy on, aimed at this test's proxy port; the target URLs
    // still name the shared server.
    XHTTPClient ProxiedClient(const wchar_t* user, const wchar_t* password)
    {
        XHTTPClient client;
        client.Proxy.UseProxy = 1;
        client.Proxy.Server = L"127.0.0.1";
        client.Proxy.Port = m_proxy.port();
        client.Proxy.User = user;
        client.Proxy.Password = password;
        return client;
    }

    // The log is fetched from the proxy server directly, with no proxy settings, so this request
    // itself is not proxied.
    std::string ProxyLog()
    {
        XHTTPClient client;
        XBuffer body;
        EXPECT_TRUE(
            client.Get(XStr::FromUTF8("http://127.0.0.1:" + std::to_string(m_proxy.port()) + "/proxy-log"), body));
        const std::string log = BodyText(body);
        body.Free();
        return log;
    }

    TestServerProcess m_proxy;
};

TEST_F(HTTPProxyTest, PlainRequestsGoToTheProxyWithItsCredentialsOnly)
{
    XHTTPClient client = ProxiedClient(L"user", L"secret");
    XBuffer body;
    ASSERT_TRUE(client.Get(XStr::FromUTF8(Url("/echo")), body)) << client.LastError.ToUTF8String();
    const std::string target = BodyText(body);
    // The target sees the short request line and no Proxy-Authorization, so the credentials go to
    // the proxy only.
    EXPECT_EQ(target.find("GET /echo HTTP/1.0\r\n"), 0u) << target;
    EXPECT_EQ(target.find("Proxy-Authorization"), std::string::npos) << target;
    const std::string log = ProxyLog();
    // The proxy receives the full URL in its request line, along with the Basic credentials
    // header.
    EXPECT_NE(log.find("GET " + Url("/echo") + " HTTP/1.0\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << log;

    // A wrong password fails the call and leaves the proxy's 407 in LastStatus.
    XHTTPClient wrong = ProxiedClient(L"user", L"guess");
    EXPECT_FALSE(wrong.Get(XStr::FromUTF8(Url("/echo")), body));
    EXPECT_EQ(wrong.LastStatus.Code, 407);
    body.Free();
}

TEST_F(HTTPProxyTest, ASwitchedOnProxyWithoutServerFailsClearly)
{
    // The proxy is switched on but no server is set; the call must fail with a message that
    // mentions the proxy.
    XHTTPClient client;
    client.Proxy.UseProxy = 1;
    XBuffer body;
    EXPECT_FALSE(client.Get(XStr::FromUTF8(Url("/pattern")), body));
    EXPECT_NE(client.LastError.ToUTF8String().find("proxy"), std::string::npos) << client.LastError.ToUTF8String();
}

} // namespace
