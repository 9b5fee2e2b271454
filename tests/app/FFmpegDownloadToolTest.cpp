// app-tool download, run as a program as a user would: against servers on 127.0.0.1 that
// drip, stall or hand out archives whose ffmpeg is none, with a working copy in place first
// that must come out of every failure byte for byte as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NetTestServers.h"
#include "common/QtWait.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "media/QKLocateFFmpeg.h"
#include "xclass/XEnvironment.h"

namespace {

// The copy in use: what an earlier install left (put there as it is, not installed, since it is
// a script that no install takes any more).
const std::string kOldCopy = "#!/bin/sh\necho 'ffmpeg version old'\n";

// The bytes the files under path take on the disk (holes take none), and the largest size one
// of them claims: tar writes a sparse member with its holes, so only the size shows it was
// unpacked.
struct DiskUse {
    int64_t bytes = 0, largest = 0;
};
DiskUse DiskUseOf(const std::string& path)
{
    DiskUse use;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) == 0) {
            use.bytes += static_cast<int64_t>(st.st_blocks) * 512;
            use.largest = std::max<int64_t>(use.largest, st.st_size);
        }
    }
    return use;
}

std::set<std::string> Entries(const std::string& path)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.insert(entry.path().filename().string());
    return names;
}

class DownloadToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XSetAppDataFolder(L"MarvoniVideo");
        std::filesystem::create_directories(m_appData.file("MarvoniVideo"));
        WriteTestFile(Installed(), kOldCopy, 0755);
        std::filesystem::create_directories(m_site.file("install"));
    }

    std::string Installed() const { return m_appData.path() + "/MarvoniVideo/ffmpeg"; }
    void ExpectOldCopyKept(const std::string& what)
    {
        EXPECT_EQ(ReadTestFile(Installed()), kOldCopy) << what;
        EXPECT_FALSE(std::filesystem::exists(Installed() + ".auto")) << what;
        // No staging copy beside it, and nothing of the download or its unpacking anywhere.
        EXPECT_EQ(Entries(m_appData.file("MarvoniVideo")), (std::set<std::string>{"ffmpeg"})) << what;
        EXPECT_TRUE(Entries(m_tmp.path()).empty()) << what;
    }
    ToolRunResult Download(const std::string& base, const std::vector<std::string>& options = {})
    {
        TestEnvScope scope("MARVONI_WEB_BASE", base);
        // The download's temporaries go to a folder of this test's own, watched for leftovers.
        TestEnvScope tmp("TMPDIR", m_tmp.path());
        std::vector<std::string> args{"download"};
        args.insert(args.end(), options.begin(), options.end());
        return RunTestTool(TestToolPath("app-tool"), args, std::string(), 120000);
    }
    // The download fails with a reason holding expected, and the old copy stays.
    void ExpectRefused(const std::string& base, const std::string& expected, const std::string& what,
                       const std::vector<std::string>& options = {})
    {
        const ToolRunResult run = Download(base, options);
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_NE(run.err.find(expected), std::string::npos) << what << ": " << run.err;
        ExpectOldCopyKept(what);
    }
    // Packs the folder's entry into the archive the server hands out.
    void Serve(const std::string& folder, const std::string& member)
    {
        ASSERT_TRUE(
            RunProgramQuietly({"tar", "-C", folder, "-cjf", m_site.file("install/ffmpeg-mac.tar.bz2"), member}));
    }

    // Packs the real ffmpeg as the archive's bin/ffmpeg.
    void ServeRealFFmpeg()
    {
        std::filesystem::create_directories(m_pack.file("real/bin"));
        ASSERT_TRUE(RunProgramQuietly({"cp", ProgramOnPath("ffmpeg"), m_pack.file("real/bin/ffmpeg")}));
        Serve(m_pack.file("real"), "bin");
    }

    TestTempDir m_appData;
    TestEnvScope m_override{"_APPDATA_OVERRIDE", m_appData.path()};
    TestTempDir m_site;
    TestTempDir m_pack;
    TestTempDir m_tmp;
};

TEST_F(DownloadToolTest, DrippingAndStalledServersFailLongBeforeTheyWouldFinish)
{
    TestServerProcess server;
    ASSERT_TRUE(StartScriptServer(server)) << server.output();
    const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* prefix;
        std::vector<std::string> options;
        const char* expected;
    };
    // A byte every 200 ms (hours for the body), a head that never ends, a body that stops:
    // each against the least progress, and the first against the deadline alone as well. Each
    // case waits out its limit twice (both addresses), so the limits are short.
    const std::vector<Case> cases = {
        {"/drip/0.2", {"--stall-ms", "800"}, "made no progress"},
        {"/drip-head/0.2", {"--stall-ms", "800"}, "made no progress"},
        {"/stall/5000", {"--stall-ms", "800"}, "made no progress"},
        {"/drip/0.2", {"--stall-ms", "0", "--deadline-ms", "800"}, "took longer than 800 ms"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const ToolRunResult run = Download(host + c.prefix, c.options);
        EXPECT_EQ(run.status, 1) << c.prefix;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.prefix << ": " << run.err;
        EXPECT_NE(run.err.find("ffmpeg-mac.tar.bz2"), std::string::npos) << "both addresses tried: " << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << c.prefix;
        ExpectOldCopyKept(c.prefix);
    }
}

TEST_F(DownloadToolTest, ArchivesWithoutARealFFmpegOfTheirOwnAreRefused)
{
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    std::filesystem::create_directories(m_pack.file("hello"));
    WriteTestFile(m_pack.file("hello/ffmpeg"), "#!/bin/sh\necho hello\n", 0755);
    Serve(m_pack.file("hello"), "ffmpeg");
    ExpectRefused(base, "\"ffmpeg\" is a script", "a script printing hello");

    std::filesystem::create_directories(m_pack.file("echo"));
    ASSERT_EQ(symlink("/bin/echo", m_pack.file("echo/ffmpeg").c_str()), 0);
    Serve(m_pack.file("echo"), "ffmpeg");
    ExpectRefused(base, "is a link (to \"/bin/echo\")", "a link to /bin/echo");

    std::filesystem::create_directories(m_pack.file("usr"));
    ASSERT_EQ(symlink("/usr/bin", m_pack.file("usr/bin").c_str()), 0);
    Serve(m_pack.file("usr"), "bin");
    ExpectRefused(base, "\"bin\" is a link (to \"/usr/bin\")", "bin -> /usr/bin");

    WriteTestFile(m_site.file("install/ffmpeg-mac.tar.bz2"), "");
    ExpectRefused(base, "empty file", "an empty archive");

    // A real ffmpeg from inside the archive replaces the copy, marked as downloaded.
    ServeRealFFmpeg();
    const ToolRunResult run = Download(base);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("installed=" + Installed()), std::string::npos) << run.out;
    EXPECT_EQ(ReadTestFile(Installed()), ReadTestFile(ProgramOnPath("ffmpeg")));
    EXPECT_TRUE(std::filesystem::exists(Installed() + ".auto"));
    EXPECT_EQ(Entries(m_appData.file("MarvoniVideo")), (std::set<std::string>{"ffmpeg", "ffmpeg.auto"}));
    EXPECT_TRUE(Entries(m_tmp.path()).empty());
}

// The stand-in of the report: a script that answers "-version" and "-encoders" as ffmpeg
// does, and would write junk for every conversion. It is refused unrun.
TEST_F(DownloadToolTest, ABannerPrintingStandInIsRefusedScriptOrProgram)
{
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    const std::string ran = m_pack.file("stand-in-ran");
    std::filesystem::create_directories(m_pack.file("script/bin"));
    WriteTestFile(m_pack.file("script/bin/ffmpeg"),
                  "#!/bin/sh\ntouch '" + ran +
                      "'\n"
                      "case \"$*\" in\n"
                      "*-version*) echo 'ffmpeg version 6.1.1 Copyright (c) 2000-2023 the FFmpeg developers' ;;\n"
                      "*-encoders*) printf ' V....D libx264   H.264\\n A....D aac   AAC\\n' ;;\n"
                      "*) for last; do :; done; head -c 100000 /dev/urandom > \"$last\"; echo ok ;;\n"
                      "esac\n",
                  0755);
    Serve(m_pack.file("script"), "bin");
    ExpectRefused(base, "The archive's \"bin/ffmpeg\" is a script (it begins with \"#!\")", "the script stand-in");
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the script was run";

    // The same made a program of this machine: it answers "-version" but converts nothing.
    std::filesystem::create_directories(m_pack.file("program/bin"));
    ASSERT_TRUE(RunProgramQuietly({"cp", TestToolPath("fake-ffmpeg"), m_pack.file("program/bin/ffmpeg")}));
    Serve(m_pack.file("program"), "bin");
    ExpectRefused(base, "asked to convert one generated frame, it did not report the frame converted",
                  "a program printing the banner");
}

// A 2 GB member that bzip2 packs into a few hundred bytes is refused from the archive's list,
// before a byte of it is written: the download's folders never hold more than the archive.
TEST_F(DownloadToolTest, AnArchiveOfAFewBytesThatUnpacksToGigabytesIsRefusedUnwritten)
{
    std::filesystem::create_directories(m_pack.file("sparse/bin"));
    const std::string member = m_pack.file("sparse/bin/ffmpeg");
    WriteTestFile(member, "", 0755);
    ASSERT_EQ(truncate(member.c_str(), int64_t(2) << 30), 0);
    ASSERT_TRUE(RunProgramQuietly(
        {"tar", "-S", "-C", m_pack.file("sparse"), "-cjf", m_site.file("install/ffmpeg-mac.tar.bz2"), "bin"}));
    const int64_t archiveBytes =
        static_cast<int64_t>(std::filesystem::file_size(m_site.file("install/ffmpeg-mac.tar.bz2")));
    ASSERT_LT(archiveBytes, 4096);

    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    // The disk use of every folder the download writes to, watched while it runs.
    std::atomic<bool> running{true};
    std::atomic<int64_t> most{0}, largest{0};
    std::thread watcher([&] {
        while (running) {
            const DiskUse tmp = DiskUseOf(m_tmp.path()), data = DiskUseOf(m_appData.path());
            most = std::max<int64_t>(most, tmp.bytes + data.bytes);
            largest = std::max({largest.load(), tmp.largest, data.largest});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    ExpectRefused(base, "The archive's \"bin/ffmpeg\" would unpack to 2.0 GB, more than any ffmpeg (at most 512 MB)",
                  "a sparse member of 2 GB");
    const auto took = std::chrono::steady_clock::now() - start;
    running = false;
    watcher.join();
    // The old copy, the downloaded archive and a folder or two: nothing near a member's size.
    EXPECT_LT(most.load(), 1 << 20) << "bytes on the disk at most";
    EXPECT_LT(largest.load(), 1 << 20) << "the largest file seen";
    EXPECT_LT(took, std::chrono::seconds(60));
}

// Each bound of the archive's list refuses what only it can: one member over 512 MB in an
// archive under 1 GB, and members each under 512 MB that come to more than 1 GB.
TEST_F(DownloadToolTest, EachBoundOfTheArchivesListRefusesWhatOnlyItCatches)
{
    struct Case {
        const char* name;
        std::vector<int64_t> members; // sizes in MB, sparse
        const char* said;
    };
    const Case cases[] = {
        {"one member",
         {600},
         "The archive's \"bin/ffmpeg\" would unpack to 600 MB, more than any ffmpeg (at most 512 MB)"},
        {"all members",
         {400, 400, 400},
         "The archive would unpack to 1.2 GB, more than an ffmpeg build (at most 1.0 GB)"},
    };
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_pack.file(std::string("bounds-") + std::to_string(c.members.size()));
        std::filesystem::create_directories(folder + "/bin");
        for (size_t i = 0; i < c.members.size(); ++i) {
            const std::string member = folder + "/bin/" + (i == 0 ? std::string("ffmpeg") : "part" + std::to_string(i));
            WriteTestFile(member, "", 0755);
            ASSERT_EQ(truncate(member.c_str(), c.members[i] << 20), 0);
        }
        ASSERT_TRUE(
            RunProgramQuietly({"tar", "-S", "-C", folder, "-cjf", m_site.file("install/ffmpeg-mac.tar.bz2"), "bin"}));
        ExpectRefused(base, c.said, c.name);
    }
}

// tar cannot write a member whole (here: the unpacking may write no file past 64 KB, as a
// temporary folder with that little room): the install stops at tar's failure and says so,
// and the cut member is never looked at, let alone run.
TEST_F(DownloadToolTest, AMemberThatDoesNotFitStopsTheInstallUnrun)
{
    ServeRealFFmpeg();
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const ToolRunResult run = Download(base, {"--unpack-file-limit", "65536"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("The archive could not be unpacked into the temporary folder"), std::string::npos)
        << run.err;
    // tar's own words for the write that failed.
    EXPECT_NE(run.err.find("tar: bin/ffmpeg: Wrote only"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("does not run"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Exec format error"), std::string::npos) << run.err;
    ExpectOldCopyKept("a member past the room");

    // With the room it needs, the same archive installs.
    const ToolRunResult whole = Download(base);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(ReadTestFile(Installed()), ReadTestFile(ProgramOnPath("ffmpeg")));
}

// A temporary folder on a volume of 1 MB, where the machine lets the test mount one (as root):
// the archive's list says it needs more, so it is refused before tar writes anything.
TEST_F(DownloadToolTest, AnArchiveLargerThanTheTemporaryFoldersRoomIsRefusedUnwritten)
{
    struct SmallVolume {
        std::string path;
        bool mounted = false;
        ~SmallVolume()
        {
            if (mounted)
                RunProgramQuietly({"umount", path});
        }
    } volume{m_pack.file("small")};
    std::filesystem::create_directories(volume.path);
    if (geteuid() != 0 ||
        !(volume.mounted = RunProgramQuietly({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", volume.path})))
        GTEST_SKIP() << "no volume of 1 MB can be mounted here";

    std::filesystem::create_directories(m_pack.file("large/bin"));
    ASSERT_TRUE(RunProgramQuietly({"cp", ProgramOnPath("ffmpeg"), m_pack.file("large/bin/ffmpeg")}));
    WriteTestFile(m_pack.file("large/bin/ffprobe"), std::string(3 << 20, '\0'), 0755);
    Serve(m_pack.file("large"), "bin");
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    TestEnvScope base("MARVONI_WEB_BASE", "http://127.0.0.1:" + std::to_string(server.port()));
    TestEnvScope tmp("TMPDIR", volume.path);
    const ToolRunResult run = RunTestTool(TestToolPath("app-tool"), {"download"}, std::string(), 120000);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would unpack to 3 MB, but the temporary folder"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("free; it was not unpacked"), std::string::npos) << run.err;
    EXPECT_TRUE(Entries(volume.path).empty());
    EXPECT_EQ(ReadTestFile(Installed()), kOldCopy);
}

// A candidate that starts a child in a session of its own: the child has ended by the time
// the download has, whether the candidate was refused or passed every check.
TEST_F(DownloadToolTest, WhatACandidateStartsEndsWithTheCheckSetsidIncluded)
{
    std::filesystem::create_directories(m_pack.file("setsid/bin"));
    ASSERT_TRUE(RunProgramQuietly({"cp", TestToolPath("fake-ffmpeg"), m_pack.file("setsid/bin/ffmpeg")}));
    Serve(m_pack.file("setsid"), "bin");
    TestServerProcess server;
    ASSERT_TRUE(StartPythonHttpServer(server, m_site.path())) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string pids = m_pack.file("pids");
    TestEnvScope note("FAKE_FFMPEG_PIDS", pids);
    const auto noted = [&] {
        std::istringstream lines(ReadTestFile(pids));
        std::vector<pid_t> list;
        for (pid_t pid; lines >> pid;)
            list.push_back(pid);
        return list;
    };

    {
        TestEnvScope mode("FAKE_FFMPEG_MODE", "setsid");
        ExpectRefused(base, "did not report the frame converted", "a candidate leaving a setsid child");
    }
    std::vector<pid_t> started = noted();
    ASSERT_EQ(started.size(), 2u) << "one child for \"-version\", one for the frame";
    for (const pid_t pid : started)
        EXPECT_TRUE(ProcessGone(pid)) << "process " << pid << " outlived the check";

    std::filesystem::remove(pids);
    {
        TestEnvScope mode("FAKE_FFMPEG_MODE", "setsid,converts");
        const ToolRunResult run = Download(base);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    started = noted();
    ASSERT_EQ(started.size(), 2u);
    for (const pid_t pid : started)
        EXPECT_TRUE(ProcessGone(pid)) << "process " << pid << " outlived the check";
}

} // namespace
