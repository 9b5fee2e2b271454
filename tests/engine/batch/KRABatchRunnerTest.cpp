// The batch runner without a window: slots, labels, pause and cancel, and real batches on
// parallel slots.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/BatchTestFixture.h"
#include "common/MediaTestFiles.h"
#include "common/QtWait.h"
#include "common/TestBatchRunner.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestStore.h"
#include "common/ToolRun.h"
#include "engine/batch/KRABatchRunner.h"
#include "engine/batch/QKGlobalOptions.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

namespace {

using Runner = TestBatchRunner;

std::shared_ptr<QKConversionSpec> Spec(const QStringList& sources, const QString& folder, const QString& args,
                                       int forcedSlots)
{
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (H264)"), QStringLiteral(".mkv"));
    spec->EncoderArgsV2.strArgs = args;
    if (forcedSlots > 0)
        spec->dspEffects = {QKDSPSpec(QStringLiteral("Multi-CPU Force"),
                                      QStringLiteral("-marvoni_thread_count=\"%1\"").arg(forcedSlots))};
    for (const QString& source : sources) {
        auto entry = std::make_shared<QKConversionEntry>();
        entry->convertFrom = QKConvertSource::withURL(QUrl::fromLocalFile(source));
        entry->urlTo = QUrl::fromLocalFile(folder + "/" + QFileInfo(source).completeBaseName() + ".mkv");
        entry->sourceSizeBytes = static_cast<uint64_t>(QFileInfo(source).size());
        spec->entries.append(entry);
    }
    return spec;
}

// The sources, of which broken is written as no media, to H.264 on two slots in the folder out.
std::shared_ptr<QKConversionSpec> TwoSlotSpec(const std::vector<std::string>& sources, const std::string& broken,
                                              const QString& out)
{
    std::ofstream(broken) << std::string(4096, 'x');
    QDir().mkpath(out);
    QStringList list;
    for (const std::string& source : sources)
        list.append(QString::fromStdString(source));
    return Spec(list, out, "-vcodec libx264 -preset veryfast -acodec aac", 2);
}

using BatchRunner = BatchTestFixture;

} // namespace

TEST_F(BatchRunner, SlotsAndTimeTexts)
{
    auto runner = std::make_shared<Runner>(Spec({"/a.mp4", "/b.mp4", "/c.mp4"}, dir.path().c_str(), "", 8));
    EXPECT_EQ(runner->cpus().size(), 3u);
    EXPECT_EQ(runner->optNumCPUs(), 3u);
    EXPECT_FALSE(runner->setNumCPUs(0));
    EXPECT_FALSE(runner->setNumCPUs(4));
    EXPECT_EQ(runner->optNumCPUs(), 3u);
    EXPECT_EQ(KRABatchRunner::formatTimeSeconds(61), "1 minute 1 second");
    EXPECT_EQ(KRABatchRunner::formatTimeSeconds(120), "2 minutes");
    EXPECT_EQ(KRABatchRunner::formatTimeSeconds(59), "59 seconds");
    EXPECT_EQ(KRABatchRunner::formatTimeSeconds(0), "0 seconds");
    EXPECT_EQ(KRABatchRunner::formatTimeMS(61999), "1 minute 1 second");
    EXPECT_EQ(KRABatchRunner::formatTimeSeconds(3601), "60 minutes 1 second");
    EXPECT_FALSE(runner->started());
    EXPECT_EQ(runner->titleText(), "Converting");
    runner->start(); // (the entries name files that do not exist: they fail at once)
    EXPECT_TRUE(WaitFor([&] { return runner->allDone(); }));
    runner->start(); // once only
    EXPECT_EQ(runner->allDoneCalls, 1);
    EXPECT_EQ(runner->logErrors().size(), 3);
    EXPECT_EQ(runner->titleText(), "[Finished] Converting");
}

// Left automatic, the slots are as many as the processors the program may use: a narrower
// affinity (as "taskset -c 0,1" gives) means fewer, a count set by the user stays as set.
TEST_F(BatchRunner, AutomaticSlotsFollowTheAffinity)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original))
            allowed.push_back(cpu);
    }
    if (allowed.size() < 2)
        GTEST_SKIP() << "two processors are needed";
    const QStringList sources = {"/a.mp4", "/b.mp4", "/c.mp4", "/d.mp4", "/e.mp4",
                                 "/f.mp4", "/g.mp4", "/h.mp4", "/i.mp4"};
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(allowed[0], &two);
    CPU_SET(allowed[1], &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const size_t automatic = Runner(Spec(sources, dir.path().c_str(), "", 0)).cpus().size();
    const size_t forced = Runner(Spec(sources, dir.path().c_str(), "", 5)).cpus().size();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(automatic, 2u);
    EXPECT_EQ(forced, 5u);
    // Back on every processor, as many as the program may use (or the files).
    EXPECT_EQ(Runner(Spec(sources, dir.path().c_str(), "", 0)).cpus().size(),
              std::min<size_t>(sources.size(), QKGlobalOptions::numThreads()));
}

namespace {

bool WriteCgroupFile(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}

// A cpu cgroup of its own holding one processor's time, in the hierarchy that has
// the cpu controller here (cgroup v1's, else the unified one); removed again at the end. No
// path where none can be made (no privilege, no such controller).
struct QuotaCgroup {
    QuotaCgroup()
    {
        const std::string name = "/marvoni-test-" + std::to_string(getpid());
        const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ways = {
            {"/sys/fs/cgroup/cpu" + name, {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", "100000"}}},
            {"/sys/fs/cgroup" + name, {{"cpu.max", "100000 100000"}}}};
        for (const auto& [folder, files] : ways) {
            if (mkdir(folder.c_str(), 0755) != 0) {
                why += folder + ": " + strerror(errno) + "; ";
                continue;
            }
            bool set = true;
            for (const auto& [file, text] : files)
                set = set && WriteCgroupFile(folder + "/" + file, text);
            if (set) {
                path = folder;
                return;
            }
            why += folder + ": the quota cannot be set; ";
            rmdir(folder.c_str());
        }
    }
    ~QuotaCgroup()
    {
        if (!path.empty())
            rmdir(path.c_str());
    }
    std::string path, why;
};

} // namespace

// The tool's batch started inside a cgroup held to one processor's time runs on one slot,
// however many processors it may run on and however many are online: the quota alone says so.
TEST_F(BatchRunner, AutomaticSlotsFollowARealProcessorQuota)
{
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 2)
        GTEST_SKIP() << "one processor: its affinity alone would give one slot";
    const QuotaCgroup quota;
    if (quota.path.empty())
        GTEST_SKIP() << "no cgroup with a processor quota can be made here: " << quota.why;
    std::vector<std::string> command = {
        "sh",    "-c",   "echo $$ > \"$0/cgroup.procs\" && exec \"$@\"", quota.path, TestToolPath("engine-tool"),
        "batch", "--src"};
    // What becomes of the files is not the question here: they are not even media.
    for (const char* name : {"q1.mp4", "q2.mp4", "q3.mp4", "q4.mp4"}) {
        WriteTestFile(dir.file(name), "x");
        command.push_back(dir.file(name));
    }
    command.insert(command.end(), {"--dst-folder", dir.file("out"), "--ext", ".mkv", "--args", "-c copy"});
    ToolRunOptions options;
    options.searchPath = true;
    const ToolRunResult r = RunProcess(command, options);
    EXPECT_NE(r.out.find("slots: 1\n"), std::string::npos) << r.out << r.err;
}

TEST_F(BatchRunner, AnEmptySpecIsFinishedAtOnce)
{
    auto runner = std::make_shared<Runner>(std::make_shared<QKConversionSpec>());
    runner->start();
    EXPECT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_TRUE(runner->titleText().startsWith("[Finished] "));
    EXPECT_EQ(runner->allDoneCalls, 1);
    EXPECT_GT(runner->changes, 0);
}

TEST_F(BatchRunner, ARealBatchWithADamagedFile)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string a = dir.file("a.mp4"), c = dir.file("c.mp4"), bad = dir.file("b.mp4");
    ASSERT_TRUE(MakeTestVideo(a, "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(c, "160x120", "25", "1"));
    const QString out = QString::fromStdString(dir.file("out"));
    auto spec = TwoSlotSpec({a, bad, c}, bad, out);
    auto runner = std::make_shared<Runner>(spec);
    EXPECT_EQ(runner->cpus().size(), 2u);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_TRUE(QFile::exists(out + "/a.mkv"));
    EXPECT_TRUE(QFile::exists(out + "/c.mkv"));
    EXPECT_FALSE(QFile::exists(out + "/b.mkv"));
    // Only what was converted counts as converted; the outputs share a folder, which is named.
    EXPECT_EQ(runner->mainLabelText(), "Converted 2 files to Matroska (H264), 1 failed");
    EXPECT_EQ(runner->outputFolderText(), "Saved in " + out);
    EXPECT_TRUE(runner->titleText().startsWith("[Finished] "));
    EXPECT_EQ(runner->allDoneCalls, 1);
    ASSERT_EQ(runner->logErrors().size(), 1);
    const KRAStatusLogEntryRef failed = runner->logErrors().first();
    EXPECT_EQ(failed->source2->strPerceivedFilename(), "b.mp4");
    // The file's messages say first, in plain words, what became of it.
    ASSERT_GE(failed->entries.size(), 2);
    EXPECT_TRUE(failed->entries[0].startsWith("Failed: ")) << failed->entries[0].toStdString();
    EXPECT_TRUE(spec->entries[1]->hadErrors);
    EXPECT_FALSE(spec->entries[0]->hadErrors);
    EXPECT_EQ(runner->getPercentDone(), 100);
    EXPECT_EQ(runner->entryAtIndex(2), spec->entries[2]);
    EXPECT_EQ(runner->entryAtIndex(3), nullptr);
    EXPECT_EQ(runner->numWorkingCores(), 0u);
    EXPECT_TRUE(runner->leftText().isEmpty()) << "nothing is left";
    EXPECT_TRUE(runner->elapsedText().startsWith("Finished in ")) << runner->elapsedText().toStdString();

    // Every file's info lines are kept, whatever the finished screen shows of them.
    EXPECT_EQ(runner->logInfos().size(), 3);
    for (const KRAStatusLogEntryRef& entry : runner->logInfos()) {
        EXPECT_FALSE(entry->entries.isEmpty());
        EXPECT_EQ(entry->encoderName, "Matroska (H264)");
    }
}

TEST_F(BatchRunner, PauseHoldsBackNewFilesAndCancelEndsEverything)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    QStringList sources;
    for (const char* name : {"p1.mp4", "p2.mp4", "p3.mp4"}) {
        ASSERT_TRUE(MakeTestVideo(dir.file(name), "160x120", "25", "1"));
        sources.append(QString::fromStdString(dir.file(name)));
    }
    const QString out = QString::fromStdString(dir.file("paused"));
    QDir().mkpath(out);
    auto runner = std::make_shared<Runner>(Spec(sources, out, "-vcodec libx264 -preset veryfast", 1));
    runner->togglePause(); // paused before any file could start
    runner->start();
    EXPECT_TRUE(runner->paused());
    EXPECT_TRUE(runner->events()->bPause());
    WaitFor([] { return false; }, 1000);
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 0); // nothing starts while paused
    EXPECT_FALSE(runner->allDone());
    runner->togglePause(); // resumed: the batch goes on to its end
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);

    auto cancelled = std::make_shared<Runner>(Spec(sources, out + "/none", "-vcodec libx264", 1));
    cancelled->togglePause();
    cancelled->start();
    cancelled->cancel(); // during the pause: ends at once
    EXPECT_TRUE(cancelled->cancelled());
    EXPECT_TRUE(cancelled->events()->bEvtQuit());
    EXPECT_FALSE(cancelled->events()->bPause()) << "paused children are woken to be stopped";
    QElapsedTimer timer;
    timer.start();
    cancelled.reset(); // waits for the slot's thread
    EXPECT_LT(timer.elapsed(), 5000);
    WaitFor([] { return false; }, 200); // completions posted by gone threads find no runner
}

TEST_F(BatchRunner, SameDestinationRunsOnceAndZeroSizesCountFiles)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string a = dir.file("same.mp4");
    ASSERT_TRUE(MakeTestVideo(a, "160x120", "25", "1"));
    const QString out = QString::fromStdString(dir.file("same"));
    QDir().mkpath(out);
    auto spec =
        Spec({QString::fromStdString(a), QString::fromStdString(a)}, out, "-vcodec libx264 -preset veryfast", 2);
    for (const QKConversionEntryRef& entry : spec->entries)
        entry->sourceSizeBytes = 0;
    auto runner = std::make_shared<Runner>(spec);
    EXPECT_EQ(runner->getRatioDone(), 0.0);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(runner->getPercentDone(), 100); // no sizes: the files themselves are counted
    ASSERT_EQ(runner->logErrors().size(), 1);
    EXPECT_TRUE(runner->logErrors().first()->entries.join("\n").contains("also the destination of 'same.mp4'"));
    EXPECT_TRUE(QFile::exists(out + "/same.mkv"));
}

// A file with a damaged frame converts with warnings: its output is kept, it is not counted as
// failed, and the log shows it (with its warnings) beside the file that failed.
TEST_F(BatchRunner, ABatchWithADamagedFrameAndABrokenFile)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string a = dir.file("a.mp4"), damaged = dir.file("d.mpg"), broken = dir.file("b.mp4");
    ASSERT_TRUE(MakeTestVideo(a, "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(damaged, "320x240", "25", "4", {"-c:v", "mpeg1video", "-c:a", "mp2"}));
    ASSERT_TRUE(DamageMiddle(damaged, 3000));
    const QString out = QString::fromStdString(dir.file("out"));
    auto spec = TwoSlotSpec({a, damaged, broken}, broken, out);
    auto runner = std::make_shared<Runner>(spec);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(runner->mainLabelText(), "Converted 2 files to Matroska (H264), 1 with warnings, 1 failed");
    EXPECT_TRUE(QFile::exists(out + "/d.mkv"));
    EXPECT_NEAR(ProbedDuration(dir.file("out/d.mkv")), 4.0, 0.2);
    EXPECT_FALSE(spec->entries[1]->hadErrors);
    EXPECT_TRUE(spec->entries[2]->hadErrors);
    ASSERT_EQ(runner->logErrors().size(), 2);
    ASSERT_TRUE(runner->logErrors().contains(1) && runner->logErrors().contains(2));
    const KRAStatusLogEntryRef warned = runner->logErrors().value(1);
    EXPECT_EQ(warned->source2->strPerceivedFilename(), "d.mpg");
    EXPECT_TRUE(warned->convertedWithWarnings());
    ASSERT_GE(warned->entries.size(), 2);
    EXPECT_TRUE(warned->entries[0].startsWith("Converted with warnings: ")) << warned->entries[0].toStdString();
    EXPECT_TRUE(warned->entries[1].startsWith("[mpeg1video @ ")) << warned->entries[1].toStdString();
    EXPECT_TRUE(runner->logErrors().value(2)->entries[0].startsWith("Failed: "));
}

// The tool runs the batch without a display and without a platform plugin to fall back on.
TEST_F(BatchRunner, EngineToolBatchNamesEveryFileAndFailsOnADamagedOne)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    TestEnvScope platform{"QT_QPA_PLATFORM", nullptr};
    TestEnvScope display{"DISPLAY", nullptr};
    TestEnvScope wayland{"WAYLAND_DISPLAY", nullptr};
    std::vector<std::string> args = {"batch", "--src"};
    for (const char* name : {"t1.mp4", "t2.mp4", "t3.mp4"}) {
        ASSERT_TRUE(MakeTestVideo(dir.file(name), "160x120", "25", "1"));
        args.push_back(dir.file(name));
    }
    args.insert(args.end(),
                {"--dst-folder", dir.file("tool"), "--ext", ".mkv", "--args", "-vcodec libx264", "--slots", "3"});
    ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("done: 2 " + dir.file("t3.mp4") + " -> " + dir.file("tool/t3.mkv") + " ok\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("label: Converted 3 files to "), std::string::npos);
    EXPECT_NE(r.out.find("title: [Finished] "), std::string::npos);
    // What it says it wrote is there and reads back as the one-second clips.
    for (const char* name : {"tool/t1.mkv", "tool/t2.mkv", "tool/t3.mkv"})
        EXPECT_NEAR(ProbedDuration(dir.file(name)), 1.0, 0.2) << name;

    std::ofstream(dir.file("t0.mp4")) << std::string(3000, 'z');
    args.insert(args.begin() + 2, dir.file("t0.mp4"));
    r = RunTestTool(TestToolPath("engine-tool"), args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("done: 0 " + dir.file("t0.mp4") + " -> " + dir.file("tool/t0.mkv") + " failed\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(dir.file("tool/t1.mkv") + " ok\n"), std::string::npos);
}

// A name in Latin-1 is bytes that are not UTF-8: they reach ffmpeg and the output's name as
// they are, in the runner's own road, behind the probes a fade needs, and in a plain copy.
TEST_F(BatchRunner, Latin1NamesKeepTheirBytesToTheOutput)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string cafe = dir.file("caf\xe9.mp4"), other = dir.file("\xc5ngstr\xf6m clip.mp4");
    ASSERT_TRUE(MakeTestVideo(cafe, "160x120", "25", "2"));
    ASSERT_TRUE(MakeTestVideo(other, "160x120", "25", "1"));
    const std::vector<std::string> common = {"--dst-folder", dir.file("out\xe9"), "--ext",   ".mkv",
                                             "--args",       "-vcodec mpeg4",     "--slots", "1"};
    std::filesystem::create_directories(dir.file("out\xe9"));
    for (const bool fade : {false, true}) {
        SCOPED_TRACE(fade ? "with a fade, whose probes run ahead of the slots" : "plain");
        std::vector<std::string> args = {"batch", "--src", cafe, other};
        args.insert(args.end(), common.begin(), common.end());
        if (fade)
            args.insert(args.end(), {"--effect", "Fade=-fadein=\"0\" -fadeout=\"0.5\" -afadein=\"0\" -afadeout=\"0\""});
        const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string outCafe = dir.file("out\xe9/caf\xe9.mkv"),
                          outOther = dir.file("out\xe9/\xc5ngstr\xf6m clip.mkv");
        EXPECT_NE(r.out.find("done: 0 " + cafe + " -> " + outCafe + " ok\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("label: Converted 2 files to Batch\n"), std::string::npos) << r.out;
        EXPECT_NEAR(ProbedDuration(outCafe), 2.0, 0.2);
        EXPECT_NEAR(ProbedDuration(outOther), 1.0, 0.2);
        std::filesystem::remove(outCafe);
        std::filesystem::remove(outOther);
    }

    // A file only copied goes the same way.
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (H264)"), QStringLiteral(".mkv"));
    auto entry = std::make_shared<QKConversionEntry>();
    entry->convertFrom = QKConvertSource::withURL(XFileURL(XStr::FromUTF8(cafe)));
    entry->urlTo = XFileURL(XStr::FromUTF8(dir.file("out\xe9/copy \xe9.mp4")));
    entry->justCopy = true;
    spec->entries.append(entry);
    auto runner = std::make_shared<Runner>(spec);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_TRUE(runner->logErrors().isEmpty());
    EXPECT_NEAR(ProbedDuration(dir.file("out\xe9/copy \xe9.mp4")), 2.0, 0.2);
    // Copied again, the existing file stops it, and the message names the source.
    runner = std::make_shared<Runner>(spec);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    ASSERT_EQ(runner->logErrors().size(), 1);
    const QString said = runner->logErrors().first()->entries.join("\n");
    EXPECT_TRUE(said.contains(XStrToQString(XStr::FromUTF8(cafe)) + "' could not be copied: File exists"))
        << said.toStdString();
    EXPECT_EQ(XStrFromQString(runner->logErrors().first()->fnTo).ToUTF8String(), dir.file("out\xe9/copy \xe9.mp4"));
}

TEST_F(BatchRunner, RaisingTheCountStartsMoreFilesAtOnce)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    QStringList sources;
    for (const char* name : {"r1.mp4", "r2.mp4", "r3.mp4", "r4.mp4"}) {
        ASSERT_TRUE(MakeTestVideo(dir.file(name), "160x120", "25", "1"));
        sources.append(QString::fromStdString(dir.file(name)));
    }
    const QString out = QString::fromStdString(dir.file("raised"));
    QDir().mkpath(out);
    auto runner = std::make_shared<Runner>(Spec(sources, out, "-vcodec libx264 -preset veryfast", 3));
    EXPECT_TRUE(runner->setNumCPUs(1));
    runner->start();
    EXPECT_EQ(runner->numWorkingCores(), 1u);
    EXPECT_TRUE(runner->setNumCPUs(3)); // completions arrive on later turns: the count is exact here
    EXPECT_EQ(runner->numWorkingCores(), 3u);
    EXPECT_EQ(runner->optNumCPUs(), 3u);
    EXPECT_EQ(runner->mainLabelText(), "Converting 4 files to Matroska (H264): 0 done, 3 running");
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 4);
}

// Run under the sanitizers by ./test.sh --sanitize: reports and completions of cancelled runs
// must never reach a runner that is gone.
TEST_F(BatchRunner, CancellingAFourSlotBatchAgainAndAgainLeavesNothingBehind)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    QStringList sources;
    for (int i = 0; i < 6; ++i) {
        const std::string name = dir.file("k" + std::to_string(i) + ".mp4");
        ASSERT_TRUE(MakeTestVideo(name, "160x120", "25", "1"));
        sources.append(QString::fromStdString(name));
    }
    for (int round = 0; round < 5; ++round) {
        const QString out = QString::fromStdString(dir.file("cancel" + std::to_string(round)));
        auto runner = std::make_shared<Runner>(Spec(sources, out, "-vcodec libx264", 4));
        runner->start();
        WaitFor([] { return false; }, 50 * round); // cancelled at different moments of the runs
        runner->cancel();
        EXPECT_TRUE(runner->cancelled());
        runner.reset();
        WaitFor([] { return false; }, 50);
    }
}

// A source with English and French sound: the batch keeps one, as ffmpeg does, and the file's
// log says so as a note; the file counts as converted, not as failed.
TEST_F(BatchRunner, ASoundTrackLeftOutIsANoteInTheFilesLog)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string source = dir.file("film.mkv");
    ASSERT_TRUE(MakeTwoLanguageVideo(source, "1", false));
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto runner = std::make_shared<Runner>(
        Spec({QString::fromStdString(source)}, out, "-vcodec libx264 -preset veryfast -acodec aac", 1));
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(runner->mainLabelText(), "Converted 1 file to Matroska (H264)");
    ASSERT_EQ(runner->logErrors().size(), 1);
    const KRAStatusLogEntryRef entry = runner->logErrors().first();
    EXPECT_TRUE(entry->convertedWithNotes());
    EXPECT_EQ(entry->entries, QStringList{"Kept 1 of 2 sound tracks; Stream Selection chooses others"});
}

// One file reached by three names in one batch (a folder through a link, a second hard link):
// its outputs wait for each other, and it goes once, after the last, with no entry finding it
// gone.
TEST_F(BatchRunner, OneFileUnderThreeNamesIsDeletedOnceAfterItsLastOutput)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    const std::string folder = dir.file("films"), linked = dir.file("linked"), hard = dir.file("second.mp4");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(folder.c_str(), linked.c_str()), 0);
    const std::string file = folder + "/first.mp4";
    ASSERT_TRUE(MakeTestVideo(file, "160x120", "25", "1"));
    ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
    BackdateTestFile(file, 600);
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto spec = Spec(
        {QString::fromStdString(file), QString::fromStdString(linked + "/first.mp4"), QString::fromStdString(hard)},
        out, "-vcodec libx264 -preset veryfast -acodec aac", 3);
    // Each from its own name: the first two share a name, so the second goes to a folder of its own.
    QDir().mkpath(out + "/again");
    spec->entries[1]->urlTo = QUrl::fromLocalFile(out + "/again/first.mkv");
    spec->dspEffects.append(QKDSPSpec(QStringLiteral("Delete Source File"), QStringLiteral("-DELSOURCEPERM")));
    auto runner = std::make_shared<Runner>(spec);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    for (const QString& output : {out + "/first.mkv", out + "/again/first.mkv", out + "/second.mkv"})
        EXPECT_TRUE(QFile::exists(output)) << output.toStdString();
    // Two names: the folder reached through its link names the same entry.
    EXPECT_EQ(runner->mainLabelText().toStdString(),
              "Converted 3 files to Matroska (H264); 2 source files were deleted: first.mp4, second.mp4");
    for (const KRAStatusLogEntryRef& entry : runner->logErrors())
        EXPECT_TRUE(entry->entries.isEmpty()) << entry->entries.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(PathExists(file));
    EXPECT_FALSE(PathExists(hard));
}
