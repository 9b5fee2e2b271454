// The configuration window: the ffmpeg download and its install through the locator, the
// FFmpeg page's queries and sheets, the options page and the one panel that may exist.
#include "app/AppTestSupport.h"
#include "common/MediaTestFiles.h"
#include "common/NetTestServers.h"

#include "app/KRAPanelHost.h"
#include "app/KREConfigFFmpeg.h"
#include "app/KREConfigOptions.h"
#include "app/KREConfigPanel.h"
#include "app/KREFFmpegDownload.h"
#include "engine/run/QKDebugLog.h"
#include "media/QKLocateFFmpeg.h"
#include "setup/KRADSPListPane.h"
#include "xclass/XTempFile.h"

#include <gtest/gtest.h>

#include <QMessageBox>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

// Prints "ffmpeg version " and then its first two arguments, so each answer shows which arguments
// reached the program: "-version" alone gives "ffmpeg version -version \n", where the space comes
// from the empty second argument.
const std::string kScript = "#!/bin/sh\necho \"ffmpeg version $1 $2\"\n";

// Each test gets its own store, its own app-data folder through the override variable, and a site
// folder that is both the source for archives and the root the test servers serve.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the folder name under the override, so the installed copy lands at
        // <override>/<name>/ffmpeg, as the first test checks.
        XSetAppDataFolder(L"MarvoniVideo");
        std::filesystem::create_directories(m_site.file("install"));
        std::filesystem::create_directories(m_site.file("pack"));
        // Archives made by Pack hold a copy of the ffmpeg found on PATH, so every test here needs
        // a real ffmpeg there.
        ASSERT_TRUE(RunProgramQuietly({"cp", ProgramOnPath("ffmpeg"), m_site.file("pack/ffmpeg")}));
    }
    void TearDown() override
    {
        // Puts the locator back on the internal program, so a copy chosen in one test is not the
        // next test's starting state.
        QKLocateFFmpeg::revertToInternal();
        // Drops every panel host, so the one configuration panel does not outlive its test.
        KRAPanelHostBase::releaseAllInstances();
    }
    void Pack(const std::string& archive)
    {
        // Builds a bzip2 archive whose only entry is "ffmpeg" at its top. Because the archive is
        // written under the served folder, the argument is also its path on the server.
        ASSERT_TRUE(RunProgramQuietly({"tar", "-C", m_site.file("pack"), "-cjf", m_site.file(archive), "ffmpeg"}));
    }
    std::string Installed() const { return XStr(QKLocateFFmpeg::pathToExternalFFmpeg()).ToUTF8String(); }
    // A copy an earlier install left, put in place as it is (no install takes a script now).
    void InstallOldCopy()
    {
        // Nothing has been installed yet, so the folder that would hold the copy has to be made
        // first.
        std::filesystem::create_directories(std::filesystem::path(Installed()).parent_path());
        WriteTestFile(Installed(), "#!/bin/sh\necho ffmpeg version old\n", 0755);
    }

    TestStoreScope m_store;
    TestTempDir m_appData;
    // This is declared after m_appData, so that folder exists when its path is read. Members are
    // destroyed in reverse order, so the variable is restored before the folder goes.
    TestEnvScope m_override{"_APPDATA_OVERRIDE", m_appData.path()};
    TestTempDir m_site;
};

TEST_F(ConfigTest, DownloadFallsBackToTheGenericArchiveInstallsItAndReverts)
{
    // Only the generic name is on the server, so the request for the processor's own archive fails
    // and the download must fall back.
    Pack("install/ffmpeg-mac.tar.bz2");
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    // The download builds its URLs on this base, here the local server's port.
    TestEnvScope base("MARVONI_WEB_BASE", "http://127.0.0.1:" + std::to_string(server.port()));

    const KREFFmpegDownloadResult result = KREFFmpegDownload::downloadAndInstall(nullptr);
    ASSERT_TRUE(result.ok) << result.error.ToUTF8String();
    EXPECT_TRUE(result.fromURL.EndsWith(L"/install/ffmpeg-mac.tar.bz2"));
    EXPECT_EQ(Installed(), m_appData.path() + "/MarvoniVideo/ffmpeg");
    // The unpacked copy matches the program on PATH byte for byte.
    EXPECT_EQ(ReadTestFile(Installed()), ReadTestFile(ProgramOnPath("ffmpeg")));
    ToolRunResult run = RunProcess({Installed(), "-version"});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(run.out.rfind("ffmpeg version", 0), 0u) << run.out;
    // A marker file beside the copy records that it came from this download. onUseInternal removes
    // it together with the copy.
    EXPECT_TRUE(std::filesystem::exists(Installed() + ".auto"));

    // The processor's own archive comes first when the server has it.
    Pack("install/ffmpeg-mac-x86_64-qkvideo.tar.bz2");
    EXPECT_TRUE(
        KREFFmpegDownload::downloadAndInstall(nullptr).fromURL.EndsWith(L"/install/ffmpeg-mac-x86_64-qkvideo.tar.bz2"));

    KREConfigFFmpeg page;
    page.refreshOptions();
    EXPECT_TRUE(page.bAuto());
    page.onUseInternal();
    EXPECT_FALSE(std::filesystem::exists(Installed()));
    EXPECT_FALSE(std::filesystem::exists(Installed() + ".auto"));
    EXPECT_TRUE(page.bInternal());
}

TEST_F(ConfigTest, ACutOffArchiveLeavesTheOldCopyAndNoTemporaryFile)
{
    InstallOldCopy();
    Pack("whole.tar.bz2");
    const std::string archive = ReadTestFile(m_site.file("whole.tar.bz2"));
    TestListener listener;
    std::thread server([&] {
        // Two connections are served because the download tries both archive names before giving
        // up.
        for (int i = 0; i < 2; i++) { // both addresses answer with a cut body
            const int fd = listener.Accept();
            // A failed accept ends the thread instead of writing to a bad descriptor.
            if (fd < 0)
                return;
            // The whole request head is read before answering.
            ReadUntil(fd, "\r\n\r\n");
            const std::string head =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(archive.size()) + "\r\n\r\n";
            // The header announces the full length, but only half the body follows before the
            // close. For an archive of 1000 bytes, Content-Length is 1000 and 500 bytes are sent,
            // which gives the "cut off" error.
            const std::string answer = head + archive.substr(0, archive.size() / 2);
            EXPECT_EQ(write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
            close(fd);
        }
    });
    TestEnvScope base("MARVONI_WEB_BASE", "http://127.0.0.1:" + std::to_string(listener.port()));
    const KREFFmpegDownloadResult result = KREFFmpegDownload::downloadAndInstall(nullptr);
    // The join comes before the checks, so the thread's own expectations have finished.
    server.join();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.ToUTF8String().find("cut off"), std::string::npos) << result.error.ToUTF8String();
    EXPECT_EQ(ReadTestFile(Installed()), "#!/bin/sh\necho ffmpeg version old\n");
    EXPECT_FALSE(std::filesystem::exists(Installed() + ".auto"));
    // The temporary folder is shared with the other tests running at the same time: only this
    // process's own temporaries (their names carry its process id) count.
    const std::string own = "KREXTempFile-" + std::to_string(getpid()) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(XGetTempFolder().ToUTF8String()))
        EXPECT_NE(entry.path().filename().string().rfind(own, 0), 0u) << entry.path();
}

TEST_F(ConfigTest, QueriesRunFFmpegFromAnArgumentList)
{
    // The folder name holds quotes, command substitution and a comment sign. If the path passed
    // through a shell, a touch would run and create the PWNED files that are checked below.
    const std::string folder = m_site.file("q\"$(touch PWNED)\"'; touch PWNED2 #");
    std::filesystem::create_directories(folder);
    WriteTestFile(folder + "/ffmpeg", kScript, 0755);
    const KREConfigFFmpeg::Answers answers = KREConfigFFmpeg::queryFFmpeg(QString::fromStdString(folder + "/ffmpeg"));
    // Each query starts the program with one argument, so each answer carries that argument.
    EXPECT_EQ(answers.version, QStringLiteral("ffmpeg version -version \n"));
    EXPECT_EQ(answers.license, QStringLiteral("ffmpeg version -L \n"));
    EXPECT_EQ(answers.codecs, QStringLiteral("ffmpeg version -codecs \n"));
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
    EXPECT_FALSE(std::filesystem::exists("PWNED2"));
    // A program that is not there gives an empty version, not an error.
    EXPECT_TRUE(KREConfigFFmpeg::queryFFmpeg(QString::fromStdString(m_site.file("none/ffmpeg"))).version.isEmpty());

    // A file must be named exactly "ffmpeg", and the match is case-sensitive. A folder (second
    // argument true) is accepted as it is, and an archive is refused.
    EXPECT_TRUE(KREOpenPanelDelegateFindFFmpeg::shouldEnable(QStringLiteral("/opt/x/ffmpeg"), false));
    EXPECT_TRUE(KREOpenPanelDelegateFindFFmpeg::shouldEnable(QStringLiteral("/opt/x"), true));
    EXPECT_FALSE(KREOpenPanelDelegateFindFFmpeg::shouldEnable(QStringLiteral("/opt/x/FFmpeg"), false));
    EXPECT_FALSE(KREOpenPanelDelegateFindFFmpeg::shouldEnable(QStringLiteral("/opt/x/ffmpeg.tar.gz"), false));
}

TEST_F(ConfigTest, OneDownloadSheetAtATimeAndResultsAfterCloseAreDropped)
{
    InstallOldCopy();
    // Because the listener never answers, the download can only end by being cancelled.
    TestListener silent; // takes the connection and never answers
    TestEnvScope base("MARVONI_WEB_BASE", "http://127.0.0.1:" + std::to_string(silent.port()));
    auto host = KRAPanelHost::newWindow();
    auto panel = KREConfigPanel::showIn(host);
    KREConfigFFmpeg* page = panel->contentFFmpeg();
    ASSERT_TRUE(page);
    // The page queries the installed copy in the background, so the test waits for its version to
    // appear.
    ASSERT_TRUE(WaitFor([&] {
        return page->strVersion() == QStringLiteral("ffmpeg version -version \n") ||
               page->strVersion() == QStringLiteral("ffmpeg version old\n");
    }));
    EXPECT_TRUE(page->bCustom());

    page->onAutoInstall();
    QPointer<KREDownloadFFmpeg> sheet = page->downloadWindow();
    ASSERT_TRUE(sheet);
    // A second request while a sheet is open reuses that sheet. QPointer would turn null if the
    // first sheet had been deleted.
    page->onAutoInstall();
    EXPECT_EQ(page->downloadWindow(), sheet.data());
    EXPECT_TRUE(page->openInProgress());
    sheet->cancelButton()->click();
    // Cancelling reports through an alert with this object name, and the old copy stays in place.
    ASSERT_TRUE(WaitFor([&] { return host->mainWindow()->findChild<QMessageBox*>(QStringLiteral("ffmpegAlert")); }));
    EXPECT_FALSE(page->openInProgress());
    EXPECT_TRUE(page->bCustom());
    EXPECT_EQ(ReadTestFile(Installed()), "#!/bin/sh\necho ffmpeg version old\n");

    // A query and a download still running when their page goes answer into nothing.
    page->refresh();
    page->onAutoInstall();
    host->returnToRootOrClose();
    panel.reset();
    // The predicate is never true, so this only waits out the 500 ms, giving any late answers time
    // to arrive at a page that no longer exists.
    WaitFor([] { return false; }, 500); // room for the answers that come into nothing
    // current() turns null once the panel is really gone.
    EXPECT_TRUE(WaitFor([] { return !KREConfigPanel::current(); }));
}

TEST_F(ConfigTest, OptionsAreStoredAtOnceAndTheDebugSwitchLeavesTheEnvironment)
{
    // A null value removes the variable for the duration of the test.
    TestEnvScope debug("MARVONI_DEBUG", nullptr);
    KREConfigOptions options;
    options.view();
    EXPECT_FALSE(options.enableProfiles()->isChecked());
    options.enableProfiles()->click();
    options.checkForBetaUpdates()->click();
    // Each click is stored at once, with no separate save step. The option nobody touched reads 0.
    EXPECT_EQ(XRegistry::GetDWORD(KREConfigOptions::kAllowProfiles), 1u);
    EXPECT_EQ(XRegistry::GetDWORD(KREConfigOptions::kCheckBetaUpdates), 1u);
    EXPECT_EQ(XRegistry::GetDWORD(KREConfigOptions::kShowAudioOnly), 0u);
    options.checkForBetaUpdates()->click();
    EXPECT_EQ(XRegistry::GetDWORD(KREConfigOptions::kCheckBetaUpdates), 0u);

    const bool wasOn = isDebugEnv();
    options.converterDebug()->setChecked(!wasOn);
    // The switch flips the debug state but does not set the variable in the environment, as the
    // next lines check.
    EXPECT_EQ(isDebugEnv(), !wasOn);
    bool isSet = true;
    XGetEnv("MARVONI_DEBUG", &isSet);
    EXPECT_FALSE(isSet);
    // Restores the debug state this test found.
    setDebugEnv(wasOn);
}

TEST_F(ConfigTest, ASecondRequestBringsTheOnePanelToTheFront)
{
    auto first = KRAPanelHost::newWindow();
    auto panel = KREConfigPanel::showIn(first);
    EXPECT_EQ(first->currentPanel(), panel);
    EXPECT_EQ(panel->panelName(), QStringLiteral("Marvoni Configuration"));
    EXPECT_EQ(panel->contentNow(), panel->contentFFmpeg());
    panel->switchToOptions();
    EXPECT_EQ(panel->contentNow(), panel->contentOptions());

    // The hook lets any host open the configuration. It always reaches the one existing panel
    // rather than making a second one.
    KRAPanelHost::setConfigWindowOpener(
        [](const std::shared_ptr<KRAPanelHost>& host, bool ffmpegPage) { KREConfigPanel::showIn(host, ffmpegPage); });
    auto second = KRAPanelHost::newLauncher();
    const auto launcher = second->currentPanel();
    // The second window keeps its launcher, and the existing panel comes forward at its ffmpeg
    // page.
    second->showConfigWindow(true); // "Install missing codecs" from another window
    EXPECT_EQ(second->currentPanel(), launcher);
    EXPECT_EQ(KREConfigPanel::current(), panel);
    EXPECT_EQ(panel->contentNow(), panel->contentFFmpeg());

    // "Install missing effects" in an effect list reaches the same panel, at its ffmpeg page.
    panel->switchToOptions();
    KRADSPListPane effects;
    // Parenting the list to the second window makes its request come from that window.
    effects.view()->setParent(second->window());
    effects.onInstallFFmpeg();
    // Clears the hook so that later tests do not open panels through it.
    KRAPanelHost::setConfigWindowOpener(nullptr);
    EXPECT_EQ(second->currentPanel(), launcher);
    EXPECT_EQ(panel->contentNow(), panel->contentFFmpeg());
}

} // namespace
