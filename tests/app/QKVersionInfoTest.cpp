// The version list and the launcher's update link, against Python's http.server on 127.0.0.1.
#include "app/AppTestSupport.h"
#include "common/NetTestServers.h"

#include "app/KRAPanelHost.h"
#include "app/QKLauncherBase.h"
#include "app/QKVersionInfo.h"
#include "app/QKWebServer.h"
#include "xclass/XHTTPClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace {

// The list is passed as raw bytes with an explicit length, so no terminator is needed.
std::optional<QKVersionRecord> Find(const std::string& list, const wchar_t* name)
{
    return QKFindVersionEntry(reinterpret_cast<const uint8_t*>(list.data()), list.size(), XStr(name));
}

TEST(QKVersionList, GroupsOfThreeLinesWithAnyLineEndAndAsciiCaseOnly)
{
    // The list has a byte-order mark, then groups ending in CRLF, CR and LF. A case-folded copy of
    // the name comes before the exact-case copy and wins, so the first match in list order is
    // returned. The last group is missing its URL line.
    const std::string list = "\xEF\xBB\xBFOther Product\r\n5.0\r\nhttp://a/other\n"
                             "marvoni VIDEO converter mac\r2.5\rhttps://a/new\r\n"
                             "Marvoni Video Converter Mac\n9.9\nhttps://a/second\n"
                             "\xC3\x89t\xC3\xA9\n1\nhttp://a/accent\n"
                             "Cut Off\n7.0";
    const auto found = Find(list, L"Marvoni Video Converter Mac");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Version.ToUTF8String(), "2.5");
    EXPECT_EQ(found->URL.ToUTF8String(), "https://a/new");
    ASSERT_TRUE(Find(list, L"Other Product")); // the byte-order mark is not part of the name
    EXPECT_TRUE(Find(list, L"\u00c9t\u00e9"));
    EXPECT_FALSE(Find(list, L"\u00c9T\u00c9")); // only A-Z fold
    EXPECT_FALSE(Find(list, L"Cut Off"));       // a group without its address is no group
    // The four groups are Other Product, the two spellings of the converter, and the accented
    // name. "Cut Off" has only two lines and is not counted.
    EXPECT_EQ(QKReadVersionList(reinterpret_cast<const uint8_t*>(list.data()), list.size()).size(), 4u);
}

// SetUp serves m_site over HTTP with Python's http.server, and List writes a one-group list into
// it. Because members are destroyed in reverse order, the server stops before the site folder is
// removed.
class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The beta folder exists from the start, so a test can add beta/prog_versions.txt later
        // without a restart.
        std::filesystem::create_directories(m_site.file("beta"));
        ASSERT_TRUE(StartPythonHttpServer(m_server, m_site.path())) << m_server.output();
    }
    void List(const std::string& file, const std::string& version, const std::string& url)
    {
        WriteTestFile(m_site.file(file), "Marvoni Video Converter Mac\r\n" + version + "\r\n" + url + "\r\n");
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_server.port()); }

    TestStoreScope m_store;
    TestTempDir m_site;
    TestServerProcess m_server;
};

TEST_F(VersionCheckTest, TheAnswerIsKeptForTenMinutesAndNoneWithoutAServer)
{
    // This test gives the base with a trailing slash, while the other tests give it without one,
    // and both reach the same list.
    TestEnvScope base("MARVONI_WEB_BASE", Base() + "/");
    List("prog_versions.txt", "99.0", "http://127.0.0.1/new");
    auto globals = QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac");
    const auto first = globals->getVersionInfo();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Version.ToUTF8String(), "99.0");
    // A second launcher within ten minutes asks nobody: the list may be gone meanwhile.
    std::filesystem::remove(m_site.file("prog_versions.txt"));
    const auto second = globals->getVersionInfo();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->URL.ToUTF8String(), "http://127.0.0.1/new");
    // A fresh globals object has nothing kept, and the list is gone by now, so it gets no answer.
    // The kept answer therefore belongs to one object.
    EXPECT_FALSE(QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac")->getVersionInfo());

    TestEnvScope none("MARVONI_WEB_BASE", nullptr);
    std::vector<uint8_t> list;
    XStr error;
    EXPECT_FALSE(QKVersionInfoGlobals::fetchList(list, &error));
    EXPECT_NE(error.ToUTF8String().find("MARVONI_WEB_BASE is not set"), std::string::npos);
    // A file: base is refused like an unset one.
    TestEnvScope file("MARVONI_WEB_BASE", "file:///etc");
    EXPECT_FALSE(QKVersionInfoGlobals::fetchList(list, &error));
}

TEST_F(VersionCheckTest, BetaListFirstAndTheNormalOneOnlyWhenBetaDoesNotArrive)
{
    TestEnvScope base("MARVONI_WEB_BASE", Base());
    // With CheckBetaUpdates set to 1, the beta list is asked for first. While the beta file is
    // missing, the normal list answers.
    XRegistry::SetDWORD(1, L"CheckBetaUpdates");
    List("prog_versions.txt", "2.0", "http://127.0.0.1/normal");
    auto ask = [] { return QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac")->getVersionInfo(); };
    ASSERT_TRUE(ask()); // no beta list: the normal one
    EXPECT_EQ(ask()->Version.ToUTF8String(), "2.0");
    List("beta/prog_versions.txt", "3.0b1", "http://127.0.0.1/beta");
    EXPECT_EQ(ask()->Version.ToUTF8String(), "3.0b1");
    WriteTestFile(m_site.file("beta/prog_versions.txt"), "Someone Else\n1\nhttp://x/\n");
    // The beta list arrived but does not name this product, and the normal list is not consulted.
    EXPECT_FALSE(ask()); // the beta list arrived: its answer stands

    // NoInternetForQK set to 1 makes the fetch fail even though the server is running.
    XRegistry::SetDWORD(1, L"NoInternetForQK");
    std::vector<uint8_t> list;
    EXPECT_FALSE(QKVersionInfoGlobals::fetchList(list));
}

TEST_F(VersionCheckTest, OversizedListsAndAddressesThatAreNoWebPagesGiveNoLink)
{
    TestEnvScope base("MARVONI_WEB_BASE", Base());
    // The whole file is kMaxListBytes plus the first group, so it is over the limit and rejected,
    // even though a valid group comes first.
    WriteTestFile(m_site.file("prog_versions.txt"), "Marvoni Video Converter Mac\n99.0\nhttp://127.0.0.1/new\n" +
                                                        std::string(QKVersionInfoGlobals::kMaxListBytes, '\n'));
    auto globals = QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac");
    EXPECT_FALSE(globals->getVersionInfo());

    List("prog_versions.txt", "99.0", "file:///etc/passwd");
    auto lookup =
        QKVersionInfoGlobals::launcherLookup(QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac"));
    // The listed URL is file:, not a web address, so the lookup gives no link.
    EXPECT_FALSE(lookup(QStringLiteral("Marvoni Video Converter Mac")));
    // The scheme test ignores case: HTTPS passes, while javascript: is refused.
    EXPECT_FALSE(QKWebServer::isWebAddress(L"javascript:alert(1)"));
    EXPECT_TRUE(QKWebServer::isWebAddress(L"HTTPS://example.org/x"));
}

TEST_F(VersionCheckTest, ADrippingServerGivesNoAnswerWithinTheListsShortDeadline)
{
    // The list's own deadline, the download's stays as it is: the list is a few lines.
    const QKWebTimes saved = QKWebServer::times();
    // The destructor puts back the shared times even when an ASSERT below leaves the test early.
    struct Restore {
        QKWebTimes times;
        ~Restore() { QKWebServer::setTimes(times); }
    } restore{saved};
    QKWebTimes times = saved;
    times.listDeadlineMs = 800;
    QKWebServer::setTimes(times);
    XHTTPClient list, download;
    QKWebServer::prepareClient(list, QKWebServer::Request::List);
    QKWebServer::prepareClient(download, QKWebServer::Request::Download);
    EXPECT_EQ(list.DeadlineMs, 800);
    // The list keeps a 20000 ms timeout alongside its 800 ms deadline.
    EXPECT_EQ(list.TimeoutMs, 20000);
    EXPECT_EQ(download.DeadlineMs, saved.downloadDeadlineMs);
    EXPECT_GT(download.StallWindowMs, 0);

    // A byte every 200 ms, for both the beta list and the normal one.
    TestServerProcess script;
    ASSERT_TRUE(StartScriptServer(script)) << script.output();
    // At one byte every 200 ms, about four bytes arrive before the 800 ms deadline.
    TestEnvScope base("MARVONI_WEB_BASE", "http://127.0.0.1:" + std::to_string(script.port()) + "/drip/0.2");
    XRegistry::SetDWORD(1, L"CheckBetaUpdates");
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> got;
    XStr error;
    EXPECT_FALSE(QKVersionInfoGlobals::fetchList(got, &error));
    EXPECT_NE(error.ToUTF8String().find("took longer than 800 ms"), std::string::npos) << error.ToUTF8String();
    EXPECT_FALSE(QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac")->getVersionInfo());
    // Both the beta list and the normal one are tried, and the whole run must still stay under 90
    // s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
}

// This returns null when the current panel is not a QKLauncherBase.
QKLauncherBase* LauncherOf(const std::shared_ptr<KRAPanelHost>& host)
{
    return dynamic_cast<QKLauncherBase*>(host->currentPanel().get());
}

TEST_F(VersionCheckTest, TheLauncherShowsTheLinkForAnotherVersionOnly)
{
    TestEnvScope base("MARVONI_WEB_BASE", Base());
    // Port 1 is only shown in the link and is never contacted.
    List("prog_versions.txt", "99.0", "http://127.0.0.1:1/new");
    QKLauncherBase::setVersionLookup(
        QKVersionInfoGlobals::launcherLookup(QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac")));
    auto other = KRAPanelHost::newLauncher();
    QKLauncherBase* launcher = LauncherOf(other);
    ASSERT_TRUE(launcher && launcher->updateLink());
    // The link is filled in after the launcher appears, so the test polls for it instead of
    // checking at once.
    ASSERT_TRUE(WaitFor([&] { return !launcher->updateURL().isEmpty(); }));
    EXPECT_EQ(launcher->updateLink()->text(), QStringLiteral("update to 99.0"));
    EXPECT_EQ(launcher->updateURL(), QStringLiteral("http://127.0.0.1:1/new"));

    // The list now names the running version, so the lookup still finds a record but the launcher
    // must post no link.
    List("prog_versions.txt", MARVONI_APP_VERSION, "http://127.0.0.1:1/same");
    auto inner =
        QKVersionInfoGlobals::launcherLookup(QKVersionInfoGlobals::createWithAppName(L"Marvoni Video Converter Mac"));
    // The count is held through a shared_ptr, so the lambda copy held by the launcher and this
    // test see one counter.
    auto asked = std::make_shared<std::atomic<int>>(0);
    QKLauncherBase::setVersionLookup([inner, asked](const QString& name) {
        auto listed = inner(name);
        EXPECT_TRUE(listed); // listed, and the same version as ours
        ++*asked;
        return listed;
    });
    auto ours = KRAPanelHost::newLauncher();
    launcher = LauncherOf(ours);
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(WaitFor([&] { return *asked == 1; }));
    WaitFor([] { return false; }, 300); // time for a link that would be posted
    EXPECT_TRUE(launcher->updateURL().isEmpty());
    // The global lookup and all hosts are cleared, so later tests start without them.
    QKLauncherBase::setVersionLookup(nullptr);
    KRAPanelHostBase::releaseAllInstances();
}

} // namespace
