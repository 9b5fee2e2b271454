// Finding ffmpeg and ffprobe, and installing the user's own ffmpeg into a private
// application-data folder (_APPDATA_OVERRIDE) of each test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/QtWait.h"
#include "common/TestEnv.h"
#include "common/ToolRun.h"
#include "media/QKExternalFFmpeg.h"
#include "media/QKLocateFFmpeg.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFileName.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> FolderEntries(const std::string& path)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

void WriteScript(const std::string& path, const std::string& body)
{
    WriteTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

bool ShippedInResources(const wchar_t* name)
{
    XFileName shipped(XGetResourcesFolder());
    shipped.AppendPath(name);
    return XFileExists(shipped);
}

class QKLocateFFmpegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XSetAppDataFolder(L"MarvoniVideo");
        m_savedPath = XGetEnv("PATH");
        // The tests change PATH; the scope puts it back as it was.
        m_path.emplace("PATH", m_savedPath);
        m_override.emplace("_APPDATA_OVERRIDE", m_dir.file("app"));
        m_cache.emplace("XDG_CACHE_HOME", m_dir.file("cache"));
        m_realFFmpeg = ProgramOnPath("ffmpeg");
        ASSERT_FALSE(m_realFFmpeg.empty());
        QKLocateFFmpeg::forgetEncoderAnswers();
    }
    void TearDown() override
    {
        m_override.reset();
        m_cache.reset();
        m_path.reset();
        QKExternalFFmpeg::setProbe(nullptr);
        QKLocateFFmpeg::forgetEncoderAnswers();
    }

    std::string appFolder() const { return m_dir.file("app/MarvoniVideo"); }
    std::string installed() const { return appFolder() + "/ffmpeg"; }
    std::string marker() const { return appFolder() + "/ffmpeg.auto"; }

    // An archive of the folder's top-level entry given.
    std::string MakeArchive(const std::string& name, const std::string& root, const std::string& member)
    {
        const std::string archive = m_dir.file(name);
        const bool bz2 = name.size() > 8 && name.substr(name.size() - 8) == ".tar.bz2";
        EXPECT_TRUE(RunProgramQuietly({"tar", "--force-local", "-C", root, bz2 ? "-cjf" : "-czf", archive, member}));
        return archive;
    }
    // An archive holding the real ffmpeg at relative (for example "bin/ffmpeg").
    std::string ArchiveWithFFmpegAt(const std::string& name, const std::string& relative)
    {
        const std::string root = m_dir.file("root-" + std::to_string(m_roots++));
        const std::string target = root + "/" + relative;
        EXPECT_TRUE(RunProgramQuietly({"mkdir", "-p", target.substr(0, target.rfind('/'))}));
        EXPECT_TRUE(RunProgramQuietly({"cp", m_realFFmpeg, target}));
        return MakeArchive(name, root, relative.substr(0, relative.find('/')));
    }
    bool Install(const std::string& path, bool isAuto, XStr* error = nullptr)
    {
        XStr why;
        const bool ok = QKLocateFFmpeg::installFrom(XStr::FromUTF8(path), isAuto, &why);
        if (error)
            *error = why;
        EXPECT_EQ(ok, why.IsEmpty()) << why.ToUTF8String();
        return ok;
    }

    TestTempDir m_dir;
    std::string m_realFFmpeg;
    std::string m_savedPath;
    std::optional<TestEnvScope> m_path;
    std::optional<TestEnvScope> m_override;
    std::optional<TestEnvScope> m_cache;
    int m_roots = 0;
};

TEST_F(QKLocateFFmpegTest, InstallsFromArchivesAndFilesAndReverts)
{
    const std::string before = QKLocateFFmpeg::locateFFmpeg().ToUTF8String();
    EXPECT_NE(before, installed());
    EXPECT_FALSE(QKLocateFFmpeg::haveInstalledFFmpeg());
    EXPECT_EQ(QKLocateFFmpeg::pathToExternalFFmpeg().ToUTF8String(), installed());

    // gzip, the executable in bin/; picked by the user: no marker.
    ASSERT_TRUE(Install(ArchiveWithFFmpegAt("build.tar.gz", "bin/ffmpeg"), false));
    EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg().ToUTF8String(), installed());
    EXPECT_EQ(ReadFile(installed()), ReadFile(m_realFFmpeg));
    EXPECT_EQ(access(installed().c_str(), X_OK), 0);
    EXPECT_FALSE(QKLocateFFmpeg::isAutoInstalled());
    EXPECT_TRUE(QKLocateFFmpeg::haveExternalFFmpeg());

    // bzip2, the executable at the top; downloaded: marker.
    ASSERT_TRUE(Install(ArchiveWithFFmpegAt("top.tar.bz2", "ffmpeg"), true));
    EXPECT_TRUE(QKLocateFFmpeg::isAutoInstalled());

    // A picked executable named exactly "ffmpeg" is copied as it is; the marker goes.
    const std::string picked = m_dir.file("picked");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", picked}));
    ASSERT_TRUE(RunProgramQuietly({"cp", m_realFFmpeg, picked + "/ffmpeg"}));
    ASSERT_TRUE(Install(picked + "/ffmpeg", false));
    EXPECT_FALSE(QKLocateFFmpeg::isAutoInstalled());
    EXPECT_EQ(ReadFile(installed()), ReadFile(m_realFFmpeg));

    // Nothing but the copy is left in the folder: no staging files, no unpacked trees.
    EXPECT_EQ(FolderEntries(appFolder()), (std::set<std::string>{"ffmpeg"}));

    QKLocateFFmpeg::revertToInternal();
    EXPECT_FALSE(PathExists(installed()));
    EXPECT_FALSE(PathExists(marker()));
    EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg().ToUTF8String(), before);
}

TEST_F(QKLocateFFmpegTest, RefusedOrFailedInstallsKeepTheCopyThatWorked)
{
    ASSERT_TRUE(Install(ArchiveWithFFmpegAt("good.tar.bz2", "bin/ffmpeg"), true));
    const std::string good = ReadFile(installed());

    // Wrong names: no archive step, nothing touched.
    const std::string odd = m_dir.file("odd");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", odd}));
    for (const char* name : {"FFmpeg", "ffmpeg.exe", "ffmpeg.zip", "ffmpeg.TAR.GZ"}) {
        ASSERT_TRUE(RunProgramQuietly({"cp", m_realFFmpeg, odd + "/" + name}));
        XStr error;
        EXPECT_FALSE(Install(odd + "/" + name, false, &error)) << name;
        EXPECT_FALSE(error.IsEmpty());
    }
    // The executable only deeper than bin/: refused.
    XStr error;
    EXPECT_FALSE(Install(ArchiveWithFFmpegAt("deep.tar.gz", "ffmpeg-5.1-static/bin/ffmpeg"), false, &error));
    EXPECT_NE(error.Find(L"holds no ffmpeg"), 0) << error.ToUTF8String();

    // An archive that is no archive at all.
    WriteTextFile(m_dir.file("broken.tar.gz"), std::string(2000, 'x'));
    EXPECT_FALSE(Install(m_dir.file("broken.tar.gz"), false, &error));
    EXPECT_NE(error.Find(L"tar"), 0) << error.ToUTF8String();
    // A missing one.
    EXPECT_FALSE(Install(m_dir.file("missing.tar.bz2"), false, &error));

    // An "ffmpeg" that is no program, a script, and a program that fails -version.
    const std::string bad = m_dir.file("bad");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", bad + "/bin"}));
    WriteTextFile(bad + "/bin/ffmpeg", "this is not a program\n");
    EXPECT_FALSE(Install(MakeArchive("text.tar.gz", bad, "bin"), false, &error));
    EXPECT_NE(error.Find(L"\"bin/ffmpeg\" is no program for Linux"), 0) << error.ToUTF8String();
    WriteScript(bad + "/bin/ffmpeg", "echo broken >&2\nexit 1\n");
    EXPECT_FALSE(Install(MakeArchive("fails.tar.gz", bad, "bin"), false, &error));
    EXPECT_NE(error.Find(L"is a script"), 0) << error.ToUTF8String();
    ASSERT_TRUE(RunProgramQuietly({"cp", ProgramOnPath("false"), bad + "/bin/ffmpeg"}));
    EXPECT_FALSE(Install(MakeArchive("false.tar.gz", bad, "bin"), false, &error));
    EXPECT_NE(error.Find(L"does not run"), 0) << error.ToUTF8String();

    // Through all of it the working copy and its marker stayed, and nothing was left behind.
    EXPECT_EQ(ReadFile(installed()), good);
    EXPECT_TRUE(QKLocateFFmpeg::isAutoInstalled());
    EXPECT_EQ(FolderEntries(appFolder()), (std::set<std::string>{"ffmpeg", "ffmpeg.auto"}));
}

TEST_F(QKLocateFFmpegTest, ArchiveNamesReachTarAsTheyAre)
{
    const std::string name = "a \"b\" $(touch pwned) `touch pw2` c\\d:e -x.tar.gz";
    const std::string archive = ArchiveWithFFmpegAt(name, "bin/ffmpeg");
    ASSERT_TRUE(PathExists(archive));
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    const bool ok = Install(name, false); // relative, from the archive's folder
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadFile(installed()), ReadFile(m_realFFmpeg));
    EXPECT_FALSE(PathExists(m_dir.file("pwned")));
    EXPECT_FALSE(PathExists(m_dir.file("pw2")));
    EXPECT_FALSE(PathExists("pwned"));
}

TEST_F(QKLocateFFmpegTest, ExternalMeansInstalledOrListingLibx264AskedOncePerPath)
{
    if (ShippedInResources(L"ffmpeg") || ShippedInResources(L"ffprobe"))
        GTEST_SKIP() << "the resources folder ships its own ffmpeg or ffprobe";
    const std::string full = m_dir.file("full"), lean = m_dir.file("lean");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", full, lean}));
    const std::string count = m_dir.file("asked");
    WriteScript(full + "/ffmpeg", "echo asked >> '" + count +
                                      "'\n"
                                      "echo 'Encoders:'\necho ' V..... = Video'\necho ' ------'\n"
                                      "echo ' V....D libx264              libx264 H.264 / AVC'\n");
    WriteScript(full + "/ffprobe", "exit 0\n");
    WriteScript(lean + "/ffmpeg", "echo ' V....D mpeg4   MPEG-4 part 2'\necho ' V....D libx264rgb   rgb only'\n");

    QKLocateFFmpeg::installHooks();
    XSetEnv("PATH", (full + ":" + m_savedPath).c_str());
    EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg().ToUTF8String(), full + "/ffmpeg");
    EXPECT_EQ(QKLocateFFmpeg::locateFFprobe().ToUTF8String(), full + "/ffprobe");
    EXPECT_TRUE(QKLocateFFmpeg::haveExternalFFmpeg());
    EXPECT_TRUE(QKExternalFFmpeg::haveExternalFFmpeg());
    EXPECT_EQ(ReadFile(count), "asked\n"); // the second answer came from the cache

    XSetEnv("PATH", (lean + ":" + m_savedPath).c_str());
    EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg().ToUTF8String(), lean + "/ffmpeg");
    EXPECT_FALSE(QKLocateFFmpeg::haveExternalFFmpeg());
    EXPECT_FALSE(QKExternalFFmpeg::haveExternalFFmpeg());
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(XStr::FromUTF8(lean + "/ffmpeg"), L"mpeg4"));

    // An installed copy counts, whatever it lists, and comes before PATH.
    ASSERT_TRUE(Install(ArchiveWithFFmpegAt("mine.tar.gz", "bin/ffmpeg"), false));
    EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg().ToUTF8String(), installed());
    EXPECT_TRUE(QKExternalFFmpeg::haveExternalFFmpeg());

    // No ffmpeg anywhere: none to run, nothing external.
    QKLocateFFmpeg::revertToInternal();
    XSetEnv("PATH", m_dir.file("nowhere").c_str());
    EXPECT_TRUE(QKLocateFFmpeg::locateFFmpeg().IsEmpty());
    EXPECT_TRUE(QKLocateFFmpeg::locateFFprobe().IsEmpty());
    EXPECT_FALSE(QKLocateFFmpeg::haveExternalFFmpeg());
}

} // namespace

TEST_F(QKLocateFFmpegTest, ChangedFFmpegAtTheSamePathIsAskedAgain)
{
    const std::string folder = m_dir.file("swapped");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", folder}));
    const std::string ffmpeg = folder + "/ffmpeg", count = m_dir.file("asked-swapped");
    const auto writeStandIn = [&](bool listsX264, long seconds) {
        WriteScript(ffmpeg, "echo asked >> '" + count + "'\necho ' V....D mpeg4   MPEG-4 part 2'\n" +
                                (listsX264 ? "echo ' V....D libx264   H.264'\n" : ""));
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
    };
    const XStr path = XStr::FromUTF8(ffmpeg);

    writeStandIn(false, 1000000000);
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    // Every other encoder is answered from the same listing.
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"mpeg4"));
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"mpeg"));
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"MPEG-4"));
    EXPECT_EQ(ReadFile(count), "asked\n"); // unchanged: the remembered listing

    // A full build put in its place, with a new time: asked again, and the new answer kept.
    writeStandIn(true, 1000000100);
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_EQ(ReadFile(count), "asked\nasked\n");

    // The same bytes with only a new time: asked again as well.
    writeStandIn(true, 1000000200);
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_EQ(ReadFile(count), "asked\nasked\nasked\n");
}

TEST_F(QKLocateFFmpegTest, ThreadsAskingAtOnceShareOneAnswer)
{
    const std::string folder = m_dir.file("shared");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", folder}));
    const std::string count = m_dir.file("asked-shared");
    WriteScript(folder + "/ffmpeg", "echo asked >> '" + count + "'\necho ' V....D libx264   H.264'\n");
    const XStr path = XStr::FromUTF8(folder + "/ffmpeg");
    std::vector<std::thread> threads;
    std::atomic<int> yes{0};
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] { yes += QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264") ? 1 : 0; });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(yes.load(), 8);
    EXPECT_EQ(ReadFile(count), "asked\n");
}

// Each process of the program starts by asking its ffmpeg for encoders; the listing one of them
// read answers the next (here: the answers forgotten, as a new process starts without them).
TEST_F(QKLocateFFmpegTest, AKeptListingAnswersTheNextProcessForThatFileOnly)
{
    const std::string folder = m_dir.file("kept");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", folder}));
    const std::string ffmpeg = folder + "/ffmpeg", count = m_dir.file("asked-kept");
    const auto writeStandIn = [&](const std::string& encoders, long seconds, int status = 0) {
        // With the legend above the list, as ffmpeg prints it.
        WriteScript(ffmpeg, "echo asked >> '" + count +
                                "'\necho 'Encoders:'\necho ' V..... = Video'\necho ' ------'\necho ' V....D " +
                                encoders + "   some encoder'\nexit " + std::to_string(status) + "\n");
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, ffmpeg.c_str(), times, 0), 0);
    };
    const XStr path = XStr::FromUTF8(ffmpeg);
    const auto asked = [&] {
        const std::string lines = ReadFile(count);
        return std::count(lines.begin(), lines.end(), '\n');
    };
    const std::string kept = QKLocateFFmpeg::keptEncoderListingPath(ffmpeg).ToUTF8String();
    EXPECT_EQ(kept.rfind(m_dir.file("cache/MarvoniVideo/"), 0), 0u) << kept;

    writeStandIn("libx264", 1000000000);
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"mpeg4"));
    EXPECT_EQ(ReadFile(count), "asked\n");

    // Another build in its place: the kept listing no longer answers, and the new one is kept.
    writeStandIn("mpeg4", 1000000100);
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"mpeg4"));
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"mpeg4"));
    EXPECT_EQ(ReadFile(count), "asked\nasked\n");

    // A kept file changed by anyone (cut, a name added, another file's) is read as nothing.
    const std::string whole = ReadFile(kept);
    ASSERT_NE(whole.find("mpeg4\nend\n"), std::string::npos) << whole;
    int asks = 2;
    for (const std::string& changed :
         {whole.substr(0, whole.size() - 1), whole.substr(0, whole.find("end\n")),
          whole.substr(0, whole.find("end\n")) + "libx264\nend\n" + "libx265\n",
          whole.substr(0, whole.find("mpeg4")) + "mpeg4 and more\nend\n", std::string("garbage"),
          std::string(QKLocateFFmpeg::kMaxKeptListingBytes + 1, 'x')}) {
        {
            std::ofstream out(kept, std::ios::binary | std::ios::trunc);
            out << changed;
        }
        QKLocateFFmpeg::forgetEncoderAnswers();
        EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264")) << changed.substr(0, 200);
        ++asks;
        EXPECT_EQ(asked(), asks);
        // The listing asked again is written back whole.
        EXPECT_EQ(ReadFile(kept), whole);
    }

    // A pipe in the kept file's place is not waited on.
    std::remove(kept.c_str());
    ASSERT_EQ(mkfifo(kept.c_str(), 0600), 0);
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_EQ(asked(), ++asks);
    std::remove(kept.c_str());

    // A listing that failed is never kept: the next process asks again.
    writeStandIn("libx264", 1000000200, 1);
    QKLocateFFmpeg::forgetEncoderAnswers();
    QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264");
    QKLocateFFmpeg::forgetEncoderAnswers();
    QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264");
    EXPECT_EQ(asked(), asks + 2);

    // No cache folder to be had: the answer is still right, from the listing itself.
    writeStandIn("libx264", 1000000300);
    const std::string notAFolder = m_dir.file("not-a-folder");
    WriteScript(notAFolder, "");
    TestEnvScope noCache("XDG_CACHE_HOME", notAFolder);
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
}

// A listing kept by an earlier build of the program answers as it did: its stamp line is the
// file's device, inode, size and modification time. Giving the ffmpeg another mode moves only
// its change time, which the listing does not hold: neither this process nor the next asks again.
TEST_F(QKLocateFFmpegTest, AListingKeptByAnEarlierBuildStillAnswersAfterAChmod)
{
    const std::string folder = m_dir.file("earlier");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", folder}));
    const std::string ffmpeg = folder + "/ffmpeg", count = m_dir.file("asked-earlier");
    WriteScript(ffmpeg, "echo asked >> '" + count + "'\necho ' V....D mpeg4   MPEG-4'\n");
    struct stat st;
    ASSERT_EQ(stat(ffmpeg.c_str(), &st), 0);
    const std::string kept = QKLocateFFmpeg::keptEncoderListingPath(ffmpeg).ToUTF8String();
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", kept.substr(0, kept.rfind('/'))}));
    {
        std::ofstream out(kept, std::ios::binary | std::ios::trunc);
        out << "Marvoni encoder listing 1\npath " << ffmpeg << "\nstamp " << st.st_dev << " " << st.st_ino << " "
            << st.st_size << " " << st.st_mtim.tv_sec << " " << st.st_mtim.tv_nsec << "\nlibx264\nlibx265\nend\n";
    }
    const XStr path = XStr::FromUTF8(ffmpeg);
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx265"));
    EXPECT_FALSE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"mpeg4"));
    ASSERT_EQ(chmod(ffmpeg.c_str(), 0700), 0);
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    QKLocateFFmpeg::forgetEncoderAnswers();
    EXPECT_TRUE(QKLocateFFmpeg::ffmpegHasEncoder(path, L"libx264"));
    EXPECT_EQ(ReadFile(count), "") << "the stand-in was never asked";
}

// Programs started together (here six) wait for the first one's listing instead of each
// starting ffmpeg for the same answer.
TEST_F(QKLocateFFmpegTest, ProcessesStartedTogetherListOnce)
{
    if (ShippedInResources(L"ffmpeg"))
        GTEST_SKIP() << "the resources folder ships its own ffmpeg";
    const std::string folder = m_dir.file("together");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", folder}));
    const std::string count = m_dir.file("asked-together");
    // Slow enough that every process asks while the first is still listing.
    WriteScript(folder + "/ffmpeg", "echo asked >> '" + count + "'\nsleep 0.5\necho ' V....D libx264   H.264'\n");
    XSetEnv("PATH", (folder + ":" + m_savedPath).c_str());
    std::vector<std::thread> starts;
    std::atomic<int> external{0};
    for (int i = 0; i < 6; ++i)
        starts.emplace_back([&] {
            const ToolRunResult r = RunTestTool(TestToolPath("media-tool"), {"locate"});
            if (r.out.find("external=1") != std::string::npos)
                ++external;
        });
    for (std::thread& start : starts)
        start.join();
    EXPECT_EQ(external.load(), 6);
    EXPECT_EQ(ReadFile(count), "asked\n");
}

TEST(QKKeptEncoderListing, OnlyAWholeListingOfThatFileReadsBack)
{
    const std::set<std::string> names = {"aac", "libx264", "mpeg4"};
    const std::string text = QKLocateFFmpeg::keptEncoderListingText("/usr/bin/ffmpeg", "1 2 3 4 5", names);
    EXPECT_EQ(QKLocateFFmpeg::readKeptEncoderListing(text, "/usr/bin/ffmpeg", "1 2 3 4 5"), names);
    EXPECT_EQ(QKLocateFFmpeg::readKeptEncoderListing(text, "/usr/local/bin/ffmpeg", "1 2 3 4 5"), std::nullopt);
    EXPECT_EQ(QKLocateFFmpeg::readKeptEncoderListing(text, "/usr/bin/ffmpeg", "1 2 3 4 6"), std::nullopt);
    EXPECT_EQ(QKLocateFFmpeg::readKeptEncoderListing(text, "/usr/bin/ffmpe", "1 2 3 4 5"), std::nullopt);
    EXPECT_EQ(QKLocateFFmpeg::readKeptEncoderListing(text + "aac\n", "/usr/bin/ffmpeg", "1 2 3 4 5"), std::nullopt);
    // What cannot be read back whole is not written: a path over two lines, a name with a space.
    EXPECT_EQ(QKLocateFFmpeg::keptEncoderListingText("/a\nstamp 1 2 3 4 5", "1 2 3 4 5", names), "");
    EXPECT_EQ(QKLocateFFmpeg::keptEncoderListingText("/usr/bin/ffmpeg", "1 2 3 4 5", {"lib x264"}), "");
}

namespace {

class QKInstallCheckTest : public QKLocateFFmpegTest {
protected:
    void SetUp() override
    {
        QKLocateFFmpegTest::SetUp();
        // The working copy every refused archive must leave as it is, marker included.
        ASSERT_TRUE(Install(ArchiveWithFFmpegAt("good.tar.bz2", "bin/ffmpeg"), true));
        m_good = ReadFile(installed());
    }
    void TearDown() override
    {
        QKLocateFFmpeg::setCheckTimeoutMsForTests(0);
        QKLocateFFmpegTest::TearDown();
    }

    // A fresh folder to pack; made beside the archives.
    std::string Root()
    {
        const std::string root = m_dir.file("hostile-" + std::to_string(m_roots++));
        EXPECT_TRUE(RunProgramQuietly({"mkdir", "-p", root}));
        return root;
    }
    // Installing the archive is refused with a reason holding expected, and the working copy
    // is byte for byte what it was.
    void ExpectRefused(const std::string& archive, const std::string& expected)
    {
        XStr error;
        EXPECT_FALSE(Install(archive, true, &error)) << archive;
        EXPECT_NE(error.ToUTF8String().find(expected), std::string::npos) << archive << ": " << error.ToUTF8String();
        EXPECT_TRUE(ReadFile(installed()) == m_good) << archive;
        EXPECT_TRUE(QKLocateFFmpeg::isAutoInstalled()) << archive;
        EXPECT_EQ(FolderEntries(appFolder()), (std::set<std::string>{"ffmpeg", "ffmpeg.auto"})) << archive;
    }

    std::string m_good;
};

TEST_F(QKInstallCheckTest, OnlyAProgramForThisMachineThatAnswersAndConvertsAsFFmpegIsInstalled)
{
    // A script is refused unrun, whatever it would print.
    const std::string ran = m_dir.file("script-ran");
    std::string root = Root();
    WriteScript(root + "/ffmpeg", "touch '" + ran + "'\necho 'ffmpeg version 6.0'\n");
    ExpectRefused(MakeArchive("script.tar.bz2", root, "ffmpeg"), "\"ffmpeg\" is a script");
    EXPECT_FALSE(PathExists(ran));

    // Programs of this machine that answer otherwise: the words must begin the answer, on
    // standard output.
    root = Root();
    ASSERT_TRUE(RunProgramQuietly({"cp", ProgramOnPath("echo"), root + "/ffmpeg"}));
    ExpectRefused(MakeArchive("echo.tar.bz2", root, "ffmpeg"), "begins with \"-version\", not \"ffmpeg version\"");
    root = Root();
    ASSERT_TRUE(RunProgramQuietly({"cp", ProgramOnPath("true"), root + "/ffmpeg"}));
    ExpectRefused(MakeArchive("true.tar.bz2", root, "ffmpeg"), "prints nothing");

    // One that answers as ffmpeg but converts nothing.
    root = Root();
    ASSERT_TRUE(RunProgramQuietly({"cp", TestToolPath("fake-ffmpeg"), root + "/ffmpeg"}));
    ExpectRefused(MakeArchive("banner.tar.bz2", root, "ffmpeg"), "did not report the frame converted");

    // A file the user picks is held to the same rules.
    const std::string picked = Root();
    WriteScript(picked + "/ffmpeg", "echo 'ffmpeg version 6.0'\n");
    XStr error;
    EXPECT_FALSE(Install(picked + "/ffmpeg", false, &error));
    EXPECT_NE(error.Find(L"is a script"), 0) << error.ToUTF8String();
    EXPECT_TRUE(ReadFile(installed()) == m_good);
    EXPECT_TRUE(QKLocateFFmpeg::isAutoInstalled());

    // What does answer and convert as ffmpeg is installed: the check shows what a program is
    // for, not who made it.
    {
        TestEnvScope mode("FAKE_FFMPEG_MODE", "converts");
        root = Root();
        ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", root + "/bin"}));
        ASSERT_TRUE(RunProgramQuietly({"cp", TestToolPath("fake-ffmpeg"), root + "/bin/ffmpeg"}));
        ASSERT_TRUE(Install(MakeArchive("converts.tar.bz2", root, "bin"), true));
        EXPECT_EQ(ReadFile(installed()), ReadFile(TestToolPath("fake-ffmpeg")));
        EXPECT_EQ(FolderEntries(appFolder()), (std::set<std::string>{"ffmpeg", "ffmpeg.auto"}));
    }
}

// The first bytes of the real ffmpeg with the bytes at offset replaced.
std::string PatchedHead(const std::string& program, size_t offset, const std::string& bytes)
{
    std::string head = ReadFile(program).substr(0, 65536);
    head.replace(offset, bytes.size(), bytes);
    return head;
}

TEST_F(QKLocateFFmpegTest, ProgramsOfOtherMachinesAndCutOnesAreToldApart)
{
    const std::string real = ReadFile(m_realFFmpeg);
    const int64_t size = static_cast<int64_t>(real.size());
    const auto why = [](const std::string& head, int64_t fileSize) {
        return QKLocateFFmpeg::whyNoProgramForThisMachine(head, fileSize).ToUTF8String();
    };
    EXPECT_EQ(why(real.substr(0, 65536), size), "");
    EXPECT_NE(why("#!/bin/sh\necho ffmpeg version\n", 30).find("is a script"), std::string::npos);
    EXPECT_NE(why(std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8), 4096).find("macOS"), std::string::npos);
    EXPECT_NE(why("MZ\x90", 3).find("no ELF header"), std::string::npos);
    EXPECT_NE(why("", 0).find("no ELF header"), std::string::npos);
    // e_machine (offset 18, little-endian): ARM64 is 183.
    EXPECT_NE(why(PatchedHead(m_realFFmpeg, 18, std::string("\xb7\x00", 2)), size).find("for ARM64 processors"),
              std::string::npos);
    EXPECT_NE(why(PatchedHead(m_realFFmpeg, 18, std::string("\x34\x12", 2)), size).find("ELF machine 4660"),
              std::string::npos);
    EXPECT_NE(why(PatchedHead(m_realFFmpeg, 4, std::string("\x01", 1)), size).find("32-bit"), std::string::npos);
    // e_type (offset 16): a relocatable object.
    EXPECT_NE(why(PatchedHead(m_realFFmpeg, 16, std::string("\x01\x00", 2)), size).find("no executable"),
              std::string::npos);
    // The whole header, but the file cut before the end of what it loads.
    EXPECT_NE(why(real.substr(0, 65536), size / 2).find("is cut short"), std::string::npos);
    EXPECT_NE(why(real.substr(0, 40), size).find("cut short"), std::string::npos);
}

TEST(QKArchiveListing, SizesComeFromTarsVerboseListing)
{
    QKArchiveMeasure m;
    ASSERT_TRUE(
        QKLocateFFmpeg::measureListing("drwxr-xr-x 0/0               0 2026-12-12 14:02:18 ./\n"
                                       "-rw-r--r-- 0/0               1 2026-12-12 14:02:18 ./we ird\\nname\n"
                                       "lrwxrwxrwx 0/0               0 2026-12-12 14:02:18 ./lnk -> /usr/bin\n"
                                       "-rwxr-xr-x 1000/1000    293288 2026-12-12 14:02:18.337798499 ./bin/ffmpeg\n"
                                       "crw-r--r-- 0/0             1,3 2026-12-12 14:02:18 ./null\n"
                                       "hrwxr-xr-x 0/0               0 2026-12-12 14:02:18 ./ff link to ./bin/ffmpeg\n",
                                       m));
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.members, 6);
    EXPECT_EQ(m.totalBytes, 293289);
    EXPECT_EQ(m.largestBytes, 293288);
    EXPECT_EQ(m.largestName, "./bin/ffmpeg");
    ASSERT_TRUE(QKLocateFFmpeg::measureListing("-rw-r--r-- 0/0      2147483648 2026-12-12 14:02:18 big\n", m));
    EXPECT_EQ(m.largestBytes, 2147483648LL);
    EXPECT_EQ(m.largestName, "big");
    EXPECT_FALSE(QKLocateFFmpeg::measureListing("tar: something else\n", m));
    EXPECT_FALSE(QKLocateFFmpeg::measureListing("-rw-r--r-- 0/0 12x 2026-12-12 14:02:18 x\n", m));
    EXPECT_FALSE(QKLocateFFmpeg::measureListing("-rw-r--r-- 0/0 99999999999999999999 2026-12-12 14:02 x\n", m));
}

// A local archive whose members each fit (an ffmpeg and three 400 MB files, sparse) but that
// would unpack to more than any ffmpeg build: refused by its list, before tar writes a byte.
TEST_F(QKInstallCheckTest, AnArchivePastTheTotalBoundIsRefusedUnpacked)
{
    const std::string root = Root();
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", root + "/bin"}));
    ASSERT_TRUE(RunProgramQuietly({"cp", m_realFFmpeg, root + "/bin/ffmpeg"}));
    for (int part = 1; part <= 3; ++part) {
        const std::string member = root + "/bin/part" + std::to_string(part);
        WriteTextFile(member, "");
        ASSERT_EQ(truncate(member.c_str(), int64_t(400) << 20), 0);
    }
    const std::string archive = m_dir.file("total.tar.bz2");
    ASSERT_TRUE(RunProgramQuietly({"tar", "--force-local", "-S", "-C", root, "-cjf", archive, "bin"}));
    ExpectRefused(archive, "The archive would unpack to 1.2 GB, more than an ffmpeg build (at most 1.0 GB)");
}

TEST_F(QKInstallCheckTest, LinksInTheArchiveAreNotFollowed)
{
    // ffmpeg itself a link to another program.
    std::string root = Root();
    ASSERT_EQ(symlink("/bin/echo", (root + "/ffmpeg").c_str()), 0);
    ExpectRefused(MakeArchive("echo.tar.bz2", root, "ffmpeg"), "\"ffmpeg\" is a link (to \"/bin/echo\")");

    // bin a link to the system's folder, where a real ffmpeg lies: still not the archive's.
    root = Root();
    ASSERT_EQ(symlink("/usr/bin", (root + "/bin").c_str()), 0);
    ExpectRefused(MakeArchive("usrbin.tar.bz2", root, "bin"), "\"bin\" is a link (to \"/usr/bin\")");
    root = Root();
    ASSERT_EQ(symlink(m_realFFmpeg.c_str(), (root + "/ffmpeg").c_str()), 0);
    ExpectRefused(MakeArchive("real-elsewhere.tar.bz2", root, "ffmpeg"), "is a link");

    // A link that stays inside the archive is no program of the archive's own either.
    root = Root();
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", root + "/pack/bin"}));
    WriteScript(root + "/pack/real", "echo 'ffmpeg version 9'\n");
    ASSERT_EQ(symlink("../real", (root + "/pack/bin/ffmpeg").c_str()), 0);
    ExpectRefused(MakeArchive("inner-link.tar.bz2", root + "/pack", "."), "\"bin/ffmpeg\" is a link");

    // A folder named ffmpeg is passed over for bin/ffmpeg, which must be a file.
    root = Root();
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", root + "/pack/ffmpeg", root + "/pack/bin/ffmpeg"}));
    ExpectRefused(MakeArchive("folders.tar.bz2", root + "/pack", "."), "holds no ffmpeg");
}

std::vector<pid_t> PidsIn(const std::string& file)
{
    std::istringstream lines(ReadFile(file));
    std::vector<pid_t> pids;
    for (pid_t pid; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

TEST_F(QKInstallCheckTest, ACandidateThatHangsIsKilledWithWhatItStarted)
{
    const std::string root = Root();
    ASSERT_TRUE(RunProgramQuietly({"cp", TestToolPath("fake-ffmpeg"), root + "/ffmpeg"}));
    const std::string archive = MakeArchive("hangs.tar.bz2", root, "ffmpeg");
    const std::string pids = m_dir.file("pids");
    // It starts a child that holds the answer's pipe open and one that leaves its process
    // group, then sleeps itself. The candidate needs the time to note its children's ids
    // before the check gives up on it: a loaded machine gets a longer time.
    std::vector<pid_t> started;
    for (const int seconds : {2, 10, 30}) {
        std::remove(pids.c_str());
        QKLocateFFmpeg::setCheckTimeoutMsForTests(seconds * 1000);
        TestEnvScope mode("FAKE_FFMPEG_MODE", "setsid,hang");
        TestEnvScope note("FAKE_FFMPEG_PIDS", pids);
        const auto start = std::chrono::steady_clock::now();
        ExpectRefused(archive, "did not answer \"-version\" within " + std::to_string(seconds) + " seconds");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
        started = PidsIn(pids);
        if (started.size() == 3)
            break;
    }
    ASSERT_EQ(started.size(), 3u) << ReadFile(pids);
    for (const pid_t pid : started)
        EXPECT_TRUE(WaitFor([pid] { return ProcessGone(pid); })) << "process " << pid << " still runs";
}

TEST_F(QKInstallCheckTest, WhatAPassingCandidateStartedEndsWithEachCheck)
{
    // Answers and converts at once, each time leaving a child in a session of its own.
    const std::string root = Root();
    ASSERT_TRUE(RunProgramQuietly({"cp", TestToolPath("fake-ffmpeg"), root + "/ffmpeg"}));
    const std::string pids = m_dir.file("pids-passing");
    {
        TestEnvScope mode("FAKE_FFMPEG_MODE", "setsid,converts");
        TestEnvScope note("FAKE_FFMPEG_PIDS", pids);
        ASSERT_TRUE(Install(MakeArchive("passes.tar.bz2", root, "ffmpeg"), false));
    }
    const std::vector<pid_t> started = PidsIn(pids);
    ASSERT_EQ(started.size(), 2u) << ReadFile(pids); // "-version" and the frame
    // Ended before the install returned, not some time later.
    for (const pid_t pid : started)
        EXPECT_TRUE(ProcessGone(pid)) << "process " << pid << " still runs";
}

// A copy in the data folder that cannot be run (no run bit, a folder, an empty file) is passed
// over for the one on the PATH, and the note names the copy and the cause; it does not make a
// lean ffmpeg count as a full one. With nothing on the PATH there is nothing to run, and the
// note says so. A copy that runs is used without a note.
TEST_F(QKLocateFFmpegTest, AnInstalledCopyThatCannotRunIsPassedOverWithANote)
{
    if (ShippedInResources(L"ffmpeg"))
        GTEST_SKIP() << "the resources folder ships its own ffmpeg";
    const std::string lean = m_dir.file("lean");
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", lean, appFolder()}));
    WriteScript(lean + "/ffmpeg", "echo ' V....D mpeg4   MPEG-4 part 2'\n");
    XSetEnv("PATH", (lean + ":" + m_savedPath).c_str());
    ASSERT_EQ(QKLocateFFmpeg::pathToExternalFFmpeg().ToUTF8String(), installed());

    const std::vector<std::pair<std::function<void()>, std::string>> broken{
        {[&] { ASSERT_EQ(mkdir(installed().c_str(), 0755), 0); }, "it is a folder"},
        {[&] {
             WriteTextFile(installed(), "");
             chmod(installed().c_str(), 0755);
         },
         "the file is empty"},
        {[&] {
             WriteScript(installed(), "exit 0\n");
             chmod(installed().c_str(), 0644);
         },
         "Permission denied"},
    };
    for (const auto& [make, why] : broken) {
        SCOPED_TRACE(why);
        XSetEnv("PATH", (lean + ":" + m_savedPath).c_str());
        ASSERT_TRUE(RunProgramQuietly({"rm", "-rf", installed()}));
        make();
        XStr note;
        EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg(&note).ToUTF8String(), lean + "/ffmpeg");
        EXPECT_EQ(note.ToUTF8String(), "The FFmpeg in the application-data folder cannot be run (" + installed() +
                                           ": " + why + "); the one at " + lean + "/ffmpeg is used instead");
        EXPECT_FALSE(QKLocateFFmpeg::haveExternalFFmpeg());

        XSetEnv("PATH", m_dir.file("nowhere").c_str());
        note = XStr();
        EXPECT_TRUE(QKLocateFFmpeg::locateFFmpeg(&note).IsEmpty());
        EXPECT_EQ(note.ToUTF8String(), "The FFmpeg in the application-data folder cannot be run (" + installed() +
                                           ": " + why + "), and there is no other FFmpeg on the PATH");
    }

    XSetEnv("PATH", m_savedPath.c_str());
    ASSERT_TRUE(RunProgramQuietly({"rm", "-rf", installed()}));
    WriteScript(installed(), "exit 0\n");
    XStr note;
    EXPECT_EQ(QKLocateFFmpeg::locateFFmpeg(&note).ToUTF8String(), installed());
    EXPECT_TRUE(note.IsEmpty()) << note.ToUTF8String();
}

} // namespace
