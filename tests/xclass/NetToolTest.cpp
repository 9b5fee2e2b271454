// xclass-tool's http-get and serve-once, run as programs against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/NetTestServers.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

namespace {

ToolRunResult Tool(const std::vector<std::string>& args)
{
    return RunTestTool(TestToolPath("xclass-tool"), args, std::string(), 120000);
}

class NetToolTest : public TempFolderTest {};

TEST_F(NetToolTest, HttpGetFetchesALargeFileWhole)
{
    WriteTestFile(Path("blob"), TestPattern(3000000, 17));
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, dir)) << server.output();
    const ToolRunResult run =
        Tool({"http-get", "http://127.0.0.1:" + std::to_string(server.port()) + "/blob", "--out", Path("got")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Position 0 means the status line is the very first thing on standard output, before the
    // headers.
    EXPECT_EQ(run.out.find("HTTP/1.0 200 OK\n"), 0u) << run.out;
    // 3000000 is the byte count of the pattern written above, so the server reported the whole
    // file.
    EXPECT_NE(run.out.find("Content-Length: 3000000\n"), std::string::npos) << run.out;
    // The saved copy must match the source byte for byte, not just in length.
    EXPECT_TRUE(ReadTestFile(Path("got")) == ReadTestFile(Path("blob")));

    const ToolRunResult missing =
        Tool({"http-get", "http://127.0.0.1:" + std::to_string(server.port()) + "/none", "--out", Path("none")});
    // A 404 ends with status 1, yet the response head is still printed on standard output and
    // stderr names the code.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.find("HTTP/1.0 404"), 0u) << missing.out;
    EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
    // ReadTestFile gives back "absent" when the file is not there, so this shows no --out file was
    // left for the failed fetch.
    EXPECT_EQ(ReadTestFile(Path("none"), "absent"), "absent");
}

TEST_F(NetToolTest, HttpGetGivesUpOnADrippingServerAtItsDeadline)
{
    // One byte every 200 ms: 100000 bytes would take hours, and no single wait runs out.
    TestServerProcess server;
    ASSERT_TRUE(StartScriptServer(server)) << server.output();
    const auto start = std::chrono::steady_clock::now();
    const ToolRunResult run = Tool({"http-get", "http://127.0.0.1:" + std::to_string(server.port()) + "/drip/0.2/x",
                                    "--deadline-ms", "1500", "--out", Path("dripped")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("took longer than 1500 ms"), std::string::npos) << run.err;
    // 50 seconds is far beyond the 1500 ms deadline yet far short of the dripped body, so passing
    // shows the deadline ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    // The partly received body is not kept under the --out name.
    EXPECT_EQ(ReadTestFile(Path("dripped"), "absent"), "absent");
}

TEST_F(NetToolTest, ServeOnceAnswersOneRequestAndExits)
{
    WriteTestFile(Path("served"), TestPattern(100000, 3));
    TestServerProcess server;
    ASSERT_TRUE(
        server.Start({TestToolPath("xclass-tool"), "serve-once", "0", Path("served")}, "listening on 127.0.0.1:"))
        << server.output();
    const ToolRunResult run =
        Tool({"http-get", "http://127.0.0.1:" + std::to_string(server.port()) + "/any/name", "--out", Path("copy")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadTestFile(Path("copy")) == ReadTestFile(Path("served")));
    std::string output;
    // serve-once may write its log line after the client already has the body, so the output is
    // polled every 10 ms, at most 30000 times (300 s).
    for (int i = 0; i < 30000 && output.find("served") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        output = server.output();
    }
    // The log echoes the request line, so the arbitrary path /any/name shows it served the one
    // file whatever was asked.
    EXPECT_NE(output.find("served GET /any/name HTTP/1.0\n"), std::string::npos) << output;

    // Its port is taken while it runs; a second one says so.
    TestServerProcess first;
    ASSERT_TRUE(
        first.Start({TestToolPath("xclass-tool"), "serve-once", "0", Path("served")}, "listening on 127.0.0.1:"));
    // This asks for the exact port the running instance holds, so the bind must fail.
    const ToolRunResult taken = Tool({"serve-once", std::to_string(first.port()), Path("served")});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("cannot listen"), std::string::npos) << taken.err;
    // A file that does not exist fails with status 1 as well.
    EXPECT_EQ(Tool({"serve-once", "0", Path("no-such-file")}).status, 1);
}

TEST_F(NetToolTest, HttpGetVerifiesCertificatesAndTunnelsThroughAProxy)
{
    TestCertificates certs;
    ASSERT_TRUE(certs.Make(dir));
    ASSERT_EQ(mkdir(Path("www").c_str(), 0700), 0);
    WriteTestFile(Path("www/page.txt"), "secure content\n");
    TestServerProcess server;
    ASSERT_TRUE(StartTLSServer(server, certs.good, certs.goodKey, Path("www"))) << server.output();
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/page.txt";

    // Without --ca the test server's certificate must be refused.
    const ToolRunResult untrusted = Tool({"http-get", url, "--out", Path("page")});
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_NE(untrusted.err.find("is not accepted"), std::string::npos) << untrusted.err;

    // Passing the CA that certs.Make produced makes the same URL succeed.
    const ToolRunResult trusted = Tool({"http-get", url, "--ca", certs.ca, "--out", Path("page")});
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_EQ(ReadTestFile(Path("page")), "secure content\n");

    TestServerProcess proxy;
    ASSERT_TRUE(StartScriptServer(proxy)) << proxy.output();
    // The same HTTPS fetch, now routed through the script server given as --proxy, must deliver
    // identical content.
    const ToolRunResult tunnelled = Tool({"http-get", url, "--ca", certs.ca, "--proxy",
                                          "127.0.0.1:" + std::to_string(proxy.port()), "--out", Path("via-proxy")});
    ASSERT_EQ(tunnelled.status, 0) << tunnelled.err;
    EXPECT_EQ(ReadTestFile(Path("via-proxy")), "secure content\n");

    // A missing URL and a proxy given without a port both end with status 1.
    EXPECT_EQ(Tool({"http-get"}).status, 1);
    EXPECT_EQ(Tool({"http-get", url, "--proxy", "no-port"}).status, 1);
}

} // namespace
