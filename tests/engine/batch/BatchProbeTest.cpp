// A batch whose command needs the sources' length (a fade-out) probes each source at most
// once, and not in a slot: what was read before the batch is used as it is, the rest is read
// ahead while earlier files encode. Each slot's first file starts as soon as its own probe is
// done, and a cancel in the middle of the reading ahead leaves nothing running. Wrappers on
// PATH log each ffprobe call and each ffmpeg conversion's start and end, and run the real
// programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/MediaTestFiles.h"
#include "common/QtWait.h"
#include "common/TestBatchRunner.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestStore.h"
#include "common/ToolRun.h"
#include "engine/after/KRARunVerdict.h"
#include "engine/batch/KRABatchRunner.h"
#include "media/FFprobeInfo.h"
#include "media/QKMediaFileInfo.h"

namespace {

class BatchProbes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ffmpeg = ProgramOnPath("ffmpeg");
        ffprobe = ProgramOnPath("ffprobe");
        if (ffmpeg.empty() || ffprobe.empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        const std::string bin = dir.file("bin"), log = this->log();
        mkdir(bin.c_str(), 0700);
        // An output's probe (of its temporary name) is told apart from a source's.
        wrap("ffprobe", "for a; do last=$a; done\ncase \"$last\" in *.tmp-*) what=outprobe;; *) what=probe;; esac\n"
                        "printf '%s %s\\n' $what \"$last\" >> '" +
                            log + "'\nexec '" + ffprobe + "' \"$@\"\n");
        // Every conversion holds until the files AHEAD past the conversions started so far have
        // been probed, WANT_PROBES at most (or a minute has passed): a batch that reads ahead
        // has read the next files while these encode.
        wrap("ffmpeg",
             "case \" $* \" in *' -progress '*) ;; *) exec '" + ffmpeg + "' \"$@\";; esac\necho start >> '" + log +
                 "'\nwant=$(( $(grep -c '^start' '" + log +
                 "') + ${AHEAD:-0} ))\n[ $want -gt \"$WANT_PROBES\" ] && want=$WANT_PROBES\nn=0\nwhile [ \"$(grep "
                 "-c '^probe ' '" +
                 log + "')\" -lt $want ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n'" + ffmpeg +
                 "' \"$@\"\nrc=$?\necho end >> '" + log + "'\nexit $rc\n");
        m_path.emplace("PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    }

    // The program on PATH that stands for name: a shell script of the body.
    void wrap(const std::string& name, const std::string& body)
    {
        WriteTestFile(dir.file("bin/" + name), "#!/bin/sh\n" + body, 0755);
    }

    std::string log() { return dir.file("calls.log"); }

    // Clips of 160 x 120, one per name (name.mp4); none when one could not be made.
    std::vector<std::string> Clips(std::initializer_list<const char*> names, const char* seconds)
    {
        std::vector<std::string> paths;
        for (const char* name : names) {
            paths.push_back(dir.file(std::string(name) + ".mp4"));
            if (!MakeTestVideo(paths.back(), "160x120", "25", seconds))
                return {};
        }
        return paths;
    }

    // The sources converted without the fade on one slot, started, by a stand-in that notes each
    // conversion's start and stops those of the sources whose names end in cut after a second,
    // exiting with 0 as if all went well.
    std::shared_ptr<TestBatchRunner> StartOnOneSlot(const std::vector<std::string>& sources, const QString& out,
                                                    const std::string& cut);
    std::vector<std::string> lines()
    {
        std::ifstream in(log());
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }

    std::string ffmpeg, ffprobe; // the real ones
    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
    TestEnvScope debug{"MARVONI_DEBUG", nullptr};

private:
    std::optional<TestEnvScope> m_path;
};

std::shared_ptr<QKConversionSpec> FadeSpec(const std::vector<std::string>& sources, const QString& folder)
{
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (MPEG-4)"), QStringLiteral(".mkv"));
    spec->EncoderArgsV2.strArgs = QStringLiteral("-vcodec mpeg4 -q:v 3 -acodec aac");
    spec->dspEffects = {QKDSPSpec(QStringLiteral("Fade"),
                                  QStringLiteral("-fadein=\"0\" -fadeout=\"0.5\" -afadein=\"0\" -afadeout=\"0\"")),
                        QKDSPSpec(QStringLiteral("Multi-CPU Force"), QStringLiteral("-marvoni_thread_count=\"1\""))};
    for (const std::string& source : sources) {
        auto entry = std::make_shared<QKConversionEntry>();
        const QString path = QString::fromStdString(source);
        entry->convertFrom = QKConvertSource::withURL(QUrl::fromLocalFile(path));
        entry->urlTo = QUrl::fromLocalFile(folder + "/" + QFileInfo(path).completeBaseName() + ".mkv");
        entry->sourceSizeBytes = static_cast<uint64_t>(QFileInfo(path).size());
        spec->entries.append(entry);
    }
    return spec;
}

std::shared_ptr<TestBatchRunner> BatchProbes::StartOnOneSlot(const std::vector<std::string>& sources,
                                                             const QString& out, const std::string& cut)
{
    const std::string standIn = dir.file("bin/ffmpeg");
    WriteTextFile(standIn,
                  "#!/usr/bin/env python3\nimport os, sys\na = sys.argv[1:]\nif '-progress' in a:\n    open('" + log() +
                      "', 'a').write('start\\n')\n    if any(w.endswith('" + cut +
                      "') for w in a):\n        a = a[:-1] + ['-t', '1'] + a[-1:]\nos.execv('" + ffmpeg +
                      "', ['ffmpeg'] + a)\n");
    chmod(standIn.c_str(), 0755);
    QDir().mkpath(out);
    auto spec = FadeSpec(sources, out);
    spec->dspEffects.removeFirst();
    auto runner = std::make_shared<TestBatchRunner>(spec);
    runner->start();
    return runner;
}

// The sources converted with the fade on two slots into folder, to the batch's end, without an
// error; the calls the wrappers noted are the test's to read.
void RunOnTwoSlots(const std::vector<std::string>& sources, const QString& folder)
{
    QDir().mkpath(folder);
    auto spec = FadeSpec(sources, folder);
    spec->dspEffects.last() =
        QKDSPSpec(QStringLiteral("Multi-CPU Force"), QStringLiteral("-marvoni_thread_count=\"2\""));
    auto runner = std::make_shared<TestBatchRunner>(spec);
    ASSERT_EQ(runner->cpus().size(), 2u);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_TRUE(runner->logErrors().isEmpty());
}

// Each probe of a later source came before that source's conversion started, and no earlier
// than the conversions started by then and the slots allow: the k-th source probed in the
// batch (from 0, in the batch's order) while at least k - slotCount others had started.
void ExpectProbedAheadByTheSlotsAlone(const std::vector<std::string>& calls, const std::vector<std::string>& sources,
                                      size_t slotCount, const std::string& all)
{
    for (size_t k = 0; k < sources.size(); ++k) {
        size_t starts = 0, at = calls.size();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "probe " + sources[k]) {
                at = i;
                break;
            }
            starts += calls[i] == "start" ? 1 : 0;
        }
        if (at == calls.size())
            continue;
        EXPECT_LE(starts, k) << sources[k] << " probed before its own conversion\n" << all;
        EXPECT_GE(starts + slotCount, k) << sources[k] << " probed further ahead than the slots need\n" << all;
    }
}

size_t FirstLine(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0)
            return i;
    }
    return lines.size();
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// The mean brightness (0-255) of the frame at the given time of the file.
int Brightness(const std::string& path, const std::string& at)
{
    ToolRunOptions options;
    options.searchPath = true;
    const std::string bytes = RunProcess({"ffmpeg", "-v", "error", "-ss", at, "-i", path, "-frames:v", "1", "-vf",
                                          "format=gray,scale=1:1:flags=area", "-f", "rawvideo", "-"},
                                         options)
                                  .out;
    return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : -1;
}

// Each source was probed once, the next of each slot ahead of its turn and none further, and
// the fade-out was placed by the lengths the batch was handed: dark at the end only.
void ExpectReadAheadOnceAndFaded(const std::vector<std::string>& calls, const std::vector<std::string>& sources,
                                 size_t slotCount, const QString& out)
{
    const std::string all = Joined(calls);
    std::map<std::string, int> probed;
    for (const std::string& call : calls) {
        if (call.rfind("probe ", 0) == 0)
            ++probed[call.substr(6)];
    }
    EXPECT_EQ(probed.size(), sources.size()) << all;
    for (const std::string& source : sources)
        EXPECT_EQ(probed[source], 1) << source << "\n" << all;
    ExpectProbedAheadByTheSlotsAlone(calls, sources, slotCount, all);
    for (const std::string& source : sources) {
        const std::string output = out.toStdString() + "/" +
                                   QFileInfo(QString::fromStdString(source)).completeBaseName().toStdString() + ".mkv";
        EXPECT_NEAR(ProbedDuration(output), 2.0, 0.1) << output;
        EXPECT_GT(Brightness(output, "1.0"), 60) << output;
        EXPECT_LT(Brightness(output, "1.95"), 30) << output;
    }
}

} // namespace

TEST_F(BatchProbes, EachSourceIsProbedOnceAndAheadOfItsSlot)
{
    const std::vector<std::string> sources = Clips({"a", "b", "c", "d"}, "2");
    ASSERT_FALSE(sources.empty());
    // What the destination check or the converter's table read before the batch.
    ASSERT_TRUE(QKMediaFileInfo::readFromFile(XStr::FromUTF8(sources[0].c_str())));
    TestEnvScope want("WANT_PROBES", "4");
    TestEnvScope ahead("AHEAD", "1");

    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto runner = std::make_shared<TestBatchRunner>(FadeSpec(sources, out));
    ASSERT_EQ(runner->cpus().size(), 1u);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_TRUE(runner->logErrors().isEmpty());

    // The one before the batch is one of the sources' probes.
    ExpectReadAheadOnceAndFaded(lines(), sources, 1, out);
}

// A batch whose command needs nothing of the sources before ffmpeg starts reads nothing ahead:
// what it asks ffprobe (each output measured against its source) comes after an ffmpeg's end.
TEST_F(BatchProbes, APlainBatchProbesNothingAhead)
{
    const std::vector<std::string> sources = Clips({"p", "q"}, "1");
    ASSERT_FALSE(sources.empty());
    TestEnvScope want("WANT_PROBES", "0");
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto spec = FadeSpec(sources, out);
    spec->dspEffects.removeFirst();
    auto runner = std::make_shared<TestBatchRunner>(spec);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_TRUE(runner->logErrors().isEmpty());
    const std::vector<std::string> calls = lines();
    const size_t firstEnd = FirstLine(calls, "end");
    ASSERT_LT(firstEnd, calls.size()) << Joined(calls);
    EXPECT_EQ(FirstLine(calls, "start"), 0u) << Joined(calls);
    for (size_t i = 0; i < firstEnd; ++i)
        EXPECT_EQ(calls[i].find("probe "), std::string::npos) << Joined(calls);
    EXPECT_TRUE(QFileInfo::exists(out + "/p.mkv"));
}

namespace {

// Whether a child of this process has that number still (running, or ended and not yet
// reaped): a number taken again by someone else's process does not count.
bool ProcessIsThere(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return false;
    std::istringstream fields(stat.substr(name + 1));
    std::string state;
    long parent = 0;
    return fields >> state >> parent && parent == getpid();
}

std::vector<pid_t> PidsIn(const std::string& path)
{
    std::vector<pid_t> pids;
    std::ifstream in(path);
    for (long pid; in >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Waits up to a minute, without running the event loop, until the log holds what is asked.
bool LogHolds(const std::function<std::vector<std::string>()>& lines,
              const std::function<bool(const std::vector<std::string>&)>& holds)
{
    for (int i = 0; i < 6000; ++i) {
        if (holds(lines()))
            return true;
        usleep(10000);
    }
    return false;
}

// The same until it holds such a line.
bool LogShows(const std::function<std::vector<std::string>()>& lines, const std::string& prefix)
{
    return LogHolds(lines,
                    [&prefix](const std::vector<std::string>& now) { return FirstLine(now, prefix) < now.size(); });
}

} // namespace

// On several slots too, the next file of each slot is read while those encode, and no file
// further ahead: every conversion here holds until the next files have been probed, which only
// a batch that reads ahead gets to before a slot is free. Each source is probed once all the same.
TEST_F(BatchProbes, LaterSourcesAreReadWhileEverySlotEncodes)
{
    const std::vector<std::string> sources = Clips({"a", "b", "c", "d", "e", "f"}, "2");
    ASSERT_FALSE(sources.empty());
    TestEnvScope want("WANT_PROBES", "6");
    TestEnvScope ahead("AHEAD", "2");
    const QString out = QString::fromStdString(dir.file("out"));
    RunOnTwoSlots(sources, out);
    if (HasFatalFailure())
        return;

    ExpectReadAheadOnceAndFaded(lines(), sources, 2, out);
}

// A slot whose file is probed starts it, whatever another slot's probe is doing: the probe of
// the second slot's file waits here until the first slot's ffmpeg has started.
TEST_F(BatchProbes, EachSlotStartsAsSoonAsItsOwnFileIsProbed)
{
    const std::string quick = dir.file("quick.mp4"), slow = dir.file("slow.mp4");
    ASSERT_TRUE(MakeTestVideo(quick, "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(slow, "160x120", "25", "1"));
    wrap("ffprobe", "for a; do last=$a; done\nif [ \"$last\" = '" + slow + "' ]; then n=0\n  until grep -q '^start' '" +
                        log() + "' || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n  echo 'slow probe' >> '" +
                        log() + "'\nfi\nexec '" + ffprobe + "' \"$@\"\n");
    TestEnvScope want("WANT_PROBES", "0");
    const QString out = QString::fromStdString(dir.file("out"));
    RunOnTwoSlots({quick, slow}, out);
    if (HasFatalFailure())
        return;
    const std::vector<std::string> calls = lines();
    const std::string all = Joined(calls);
    ASSERT_LT(FirstLine(calls, "slow probe"), calls.size()) << all;
    EXPECT_LT(FirstLine(calls, "start"), FirstLine(calls, "slow probe")) << all;
    EXPECT_NEAR(ProbedDuration(out.toStdString() + "/quick.mkv"), 1.0, 0.1);
    EXPECT_NEAR(ProbedDuration(out.toStdString() + "/slow.mkv"), 1.0, 0.1);
}

namespace {

// Stands for a system that takes its time to answer the request to stay awake: the request
// is held until the first conversion has started (or a minute has passed).
class SlowToStayAwake : public TestBatchRunner {
public:
    SlowToStayAwake(std::shared_ptr<QKConversionSpec> spec, std::function<std::vector<std::string>()> log)
        : TestBatchRunner(std::move(spec)), m_log(std::move(log))
    {
    }
    int asked = 0;
    bool startedBeforeTheAnswer = false;

protected:
    void preventSleep() override
    {
        if (asked++ == 0)
            startedBeforeTheAnswer = LogShows(m_log, "start");
    }

private:
    std::function<std::vector<std::string>()> m_log;
};

} // namespace

TEST_F(BatchProbes, NoFileWaitsForTheRequestToStayAwake)
{
    const std::string source = dir.file("awake.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "1"));
    TestEnvScope want("WANT_PROBES", "0");
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto runner = std::make_shared<SlowToStayAwake>(FadeSpec({source}, out), [this] { return lines(); });
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_GE(runner->asked, 1);
    EXPECT_TRUE(runner->startedBeforeTheAnswer) << "the conversion waited for the request to keep the computer awake";
    EXPECT_NEAR(ProbedDuration(out.toStdString() + "/awake.mkv"), 1.0, 0.1);
}

// A cancel while later sources are being read ahead ends those probes as well as the running
// conversion: nothing of the batch runs on, nothing is left in the output folder, and the
// batch never says it is done. The probes of the later files would take five minutes, the
// conversion of the first (read at its own pace) twenty seconds.
TEST_F(BatchProbes, CancelDuringTheLookAheadLeavesNothingRunning)
{
    const std::string first = dir.file("first.mp4");
    ASSERT_TRUE(MakeTestVideo(first, "160x120", "25", "20"));
    std::vector<std::string> sources = Clips({"later1", "later2", "later3"}, "1");
    ASSERT_FALSE(sources.empty());
    sources.insert(sources.begin(), first);
    const std::string pids = dir.file("pids");
    wrap("ffprobe", "for a; do last=$a; done\ncase \"$last\" in *later*) echo $$ >> '" + pids +
                        "'; printf 'probe %s\\n' \"$last\" >> '" + log() + "'; exec sleep 300;; esac\nexec '" +
                        ffprobe + "' \"$@\"\n");
    // The conversion reads its input at its own pace: it is still running at the cancel.
    wrap("ffmpeg", "case \" $* \" in *' -progress '*) echo $$ >> '" + pids + "'; echo start >> '" + log() +
                       "'; exec '" + ffmpeg + "' -re \"$@\";; esac\nexec '" + ffmpeg + "' \"$@\"\n");
    // Only the cancel ends those probes, not ffprobe's own time limit.
    const int savedLimit = ffprobeTimeoutMs();
    setFFprobeTimeoutMs(-1);
    const std::shared_ptr<void> restore(nullptr, [savedLimit](void*) { setFFprobeTimeoutMs(savedLimit); });
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto runner = std::make_shared<TestBatchRunner>(FadeSpec(sources, out));
    runner->start();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> now = lines();
        return FirstLine(now, "start") < now.size() && FirstLine(now, "probe ") < now.size();
    }));
    const std::vector<pid_t> started = PidsIn(pids);
    ASSERT_GE(started.size(), 2u);
    for (pid_t pid : started)
        ASSERT_TRUE(ProcessIsThere(pid)) << pid;

    runner->cancel();
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::vector<pid_t> now = PidsIn(pids);
            return std::none_of(now.begin(), now.end(), ProcessIsThere);
        },
        120000))
        << "a probe or the conversion ran on after the cancel";
    EXPECT_TRUE(WaitFor([&] { return QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(); }, 120000))
        << QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(runner->allDone());
    EXPECT_EQ(runner->allDoneCalls, 0);
    // Two readers were held in the probes of the first later files: once the runner is gone
    // (its threads joined), the last one was never probed.
    runner.reset();
    for (const std::string& line : lines())
        EXPECT_NE(line, "probe " + sources.back());
}

// A slot starts its next ffmpeg as soon as the last one has ended, while that file's output is
// measured. ffmpeg's own counts measure the first output without a probe; the second, whose
// ffmpeg wrote its picture short, is confirmed by a probe before it is named, and that probe
// answers only once the test lets it, after the third file's ffmpeg has started on the batch's
// one slot. Until then the second file is not done and has no verdict; in the end each file has
// its own.
TEST_F(BatchProbes, TheNextFFmpegStartsWhileTheLastOutputIsMeasured)
{
    const std::vector<std::string> sources = Clips({"first", "short", "third"}, "2");
    ASSERT_FALSE(sources.empty());
    const std::string released = dir.file("released");
    wrap("ffprobe", "for a; do last=$a; done\ncase \"$last\" in *.tmp-*) echo \"outprobe $last\" >> '" + log() +
                        "';; esac\ncase \"$last\" in *short.tmp-*)\n  n=0; until [ -e '" + released +
                        "' ] || [ $n -ge 1200 ]; do sleep 0.1; n=$((n+1)); done\n"
                        "  echo 'answer short' >> '" +
                        log() + "';;\nesac\nexec '" + ffprobe + "' \"$@\"\n");
    // The second file's ffmpeg stops after a second and exits with 0, as if all went well.
    const QString out = QString::fromStdString(dir.file("out"));
    const auto runner = StartOnOneSlot(sources, out, "short.mp4");
    ASSERT_EQ(runner->cpus().size(), 1u);
    const auto probedShort = [&] {
        const std::vector<std::string> now = lines();
        return std::any_of(now.begin(), now.end(), [](const std::string& line) {
            return line.rfind("outprobe ", 0) == 0 && line.find("short.tmp-") != std::string::npos;
        });
    };
    const auto thirdStartedWhileShortProbed = [&] {
        const std::vector<std::string> now = lines();
        return std::count(now.begin(), now.end(), "start") >= 3 && probedShort();
    };
    // A batch that ends without the probe has failed already: the wait ends with it, and has a
    // limit of its own well below the suite's.
    WaitFor([&] { return thirdStartedWhileShortProbed() || runner->allDone(); }, 120000);
    ASSERT_TRUE(thirdStartedWhileShortProbed()) << Joined(lines());
    EXPECT_EQ(FirstLine(lines(), "answer short"), lines().size());
    EXPECT_EQ(runner->counts().converted, 1u);
    EXPECT_GE(runner->counts().running, 2u);
    EXPECT_EQ(runner->numChecking(), 1u);
    EXPECT_FALSE(runner->logErrors().contains(1));
    WriteTextFile(released, "");
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));

    const KRABatchRunner::Counts counts = runner->counts();
    EXPECT_EQ(counts.converted, 3u);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_FALSE(runner->logErrors().contains(0));
    EXPECT_FALSE(runner->logErrors().contains(2));
    ASSERT_TRUE(runner->logErrors().contains(1));
    const KRAStatusLogEntryRef named = runner->logErrors().value(1);
    EXPECT_EQ(named->outcome, KRAConversionOutcome::ConvertedWithWarnings);
    EXPECT_TRUE(named->entries.join("\n").contains(
        QStringLiteral("The output has a picture 00:00:01.000 long, where 00:00:02.000 was expected")))
        << named->entries.join("\n").toStdString();
    for (const char* name : {"first", "short", "third"})
        EXPECT_TRUE(QFileInfo::exists(out + "/" + name + ".mkv")) << name;
    // Only the output the counts found short was probed.
    for (const std::string& line : lines())
        EXPECT_TRUE(line.rfind("outprobe ", 0) != 0 || line.find("short.tmp-") != std::string::npos) << line;
}

// A stop while the outputs are measured leaves a half answer that nothing acts on: the sources
// Delete Source File would delete stay, and each file says why. The outputs, placed whole when
// ffmpeg had ended, count as converted, not checked, and once the running files have ended the
// summary names them.
TEST_F(BatchProbes, AStopWhileTheOutputIsMeasuredKeepsTheSource)
{
    const std::vector<std::string> sources = Clips({"kept", "other"}, "1");
    ASSERT_FALSE(sources.empty());
    for (const std::string& source : sources)
        BackdateTestFile(source, 600);
    TestEnvScope want("WANT_PROBES", "0");
    wrap("ffprobe", "for a; do last=$a; done\ncase \"$last\" in *.tmp-*) echo outprobe >> '" + log() +
                        "'; exec sleep 300;; esac\nexec '" + ffprobe + "' \"$@\"\n");
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto spec = FadeSpec(sources, out);
    spec->dspEffects.removeFirst();
    spec->dspEffects.append(QKDSPSpec(QStringLiteral("Delete Source File"), QStringLiteral("-DELSOURCEPERM")));
    auto runner = std::make_shared<TestBatchRunner>(spec);
    runner->start();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> now = lines();
        return std::count(now.begin(), now.end(), "outprobe") >= 2;
    })) << Joined(lines());
    runner->cancel();
    const auto said = [&](uint64_t index) {
        const KRAStatusLogEntryRef entry = runner->logErrors().value(index);
        return entry ? entry->entries.join(QLatin1Char('\n')) : QString();
    };
    ASSERT_TRUE(WaitFor([&] { return runner->stopSettled(); }));
    const KRABatchRunner::Counts counts = runner->counts();
    EXPECT_EQ(counts.converted, 2u);
    EXPECT_EQ(counts.notChecked, 2u);
    EXPECT_EQ(counts.failed, 0u);
    for (uint64_t index : {0u, 1u}) {
        EXPECT_TRUE(said(index).contains(QStringLiteral("The source file was kept")) &&
                    said(index).contains(QStringLiteral("the output could not be checked (the conversion was stopped")))
            << said(index).toStdString();
        EXPECT_EQ(runner->logErrors().value(index)->outcomeLine, QString::fromWCharArray(KRANotCheckedLine));
        EXPECT_FALSE(runner->fileFailed(index));
        EXPECT_TRUE(PathExists(sources[index]));
    }
    EXPECT_NEAR(ProbedDuration(dir.file("out/kept.mkv")), 1.0, 0.2);
    EXPECT_NEAR(ProbedDuration(dir.file("out/other.mkv")), 1.0, 0.2);
    EXPECT_TRUE(runner->mainLabelText().contains(QStringLiteral("2 converted (2 not checked: kept.mkv, other.mkv)")))
        << runner->mainLabelText().toStdString();
    EXPECT_FALSE(runner->allDone());
}

// The same through the batch tool, a process of its own: a copied picture's length is measured
// by a probe (ffmpeg counts its packets, not its frames), and the first output's probe sees
// the second file's ffmpeg start while it waits; both files are converted whole.
TEST_F(BatchProbes, TheBatchToolStartsTheNextFFmpegWhileTheLastOutputIsMeasured)
{
    std::vector<std::string> args = {"batch", "--src"};
    for (const char* name : {"one", "two"}) {
        args.push_back(dir.file(std::string(name) + ".mp4"));
        ASSERT_TRUE(MakeTestVideo(args.back(), "160x120", "25", "1"));
    }
    TestEnvScope want("WANT_PROBES", "0");
    // Well within ffprobe's own time limit, so that an answer alone is seen as such.
    wrap("ffprobe",
         "for a; do last=$a; done\ncase \"$last\" in *one.tmp-*)\n  n=0; until [ \"$(grep -c '^start' '" + log() +
             "')\" -ge 2 ] || [ $n -ge 200 ]; do sleep 0.1; n=$((n+1)); done\n"
             "  if [ $n -lt 200 ]; then echo 'answered with the next' >> '" +
             log() + "'; else echo 'answered alone' >> '" + log() + "'; fi;;\nesac\nexec '" + ffprobe + "' \"$@\"\n");
    args.insert(args.end(), {"--dst-folder", dir.file("out"), "--ext", ".mkv", "--args", "-vcodec copy -acodec aac",
                             "--slots", "1"});
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> calls = lines();
    EXPECT_LT(FirstLine(calls, "answered with the next"), calls.size()) << Joined(calls);
    for (const char* name : {"one", "two"}) {
        EXPECT_NE(r.out.find(std::string(name) + ".mkv ok\n"), std::string::npos) << r.out;
        EXPECT_NEAR(ProbedDuration(dir.file(std::string("out/") + name + ".mkv")), 1.0, 0.2) << name;
    }
}

// A slot starts its next ffmpeg from its own thread: the runner's main thread, held here from
// before the first ffmpeg ends until the second has started, is not waited for.
TEST_F(BatchProbes, ASlotStartsItsNextFFmpegWithoutTheMainThread)
{
    const std::vector<std::string> sources = Clips({"first", "second"}, "1");
    ASSERT_FALSE(sources.empty());
    const std::string go = dir.file("go");
    wrap("ffmpeg", "case \" $* \" in *' -progress '*) echo start >> '" + log() +
                       "';; esac\ncase \" $* \" in *first.mp4*)\n"
                       "  n=0; until [ -e '" +
                       go + "' ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done;;\nesac\nexec '" + ffmpeg +
                       "' \"$@\"\n");
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto spec = FadeSpec(sources, out);
    spec->dspEffects.removeFirst();
    auto runner = std::make_shared<TestBatchRunner>(spec);
    ASSERT_EQ(runner->cpus().size(), 1u);
    runner->start();
    ASSERT_TRUE(WaitFor([&] { return FirstLine(lines(), "start") < lines().size(); }));
    WriteTextFile(go, "");
    EXPECT_TRUE(
        LogHolds([this] { return lines(); },
                 [](const std::vector<std::string>& now) { return std::count(now.begin(), now.end(), "start") >= 2; }))
        << Joined(lines());
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(runner->counts().converted, 2u);
    for (const char* name : {"first", "second"})
        EXPECT_NEAR(ProbedDuration(out.toStdString() + "/" + name + ".mkv"), 1.0, 0.1) << name;
}

// At most one output of a slot is measured beside its ffmpeg: every output here is found short
// and probed, and the probes answer only once the test lets them. The second file's ffmpeg ends
// while the first output is measured: it stays on its slot, measured there, and no third ffmpeg
// starts until one of them is done.
TEST_F(BatchProbes, ASlotMeasuresOneOutputBesideItsFFmpeg)
{
    const std::vector<std::string> sources = Clips({"a", "b", "c"}, "2");
    ASSERT_FALSE(sources.empty());
    const std::string released = dir.file("released");
    wrap("ffprobe", "for a; do last=$a; done\ncase \"$last\" in *.tmp-*)\n  echo \"outprobe $last\" >> '" + log() +
                        "'\n  n=0; until [ -e '" + released +
                        "' ] || [ $n -ge 1200 ]; do sleep 0.1; n=$((n+1)); done;;\nesac\nexec '" + ffprobe +
                        "' \"$@\"\n");
    // Each ffmpeg stops after a second and exits with 0: its picture is short of the source's.
    const QString out = QString::fromStdString(dir.file("out"));
    const auto runner = StartOnOneSlot(sources, out, ".mp4");
    ASSERT_EQ(runner->cpus().size(), 1u);
    // Both outputs measured: the word that the second's ffmpeg ended was posted before its probe.
    const auto probed = [&](const char* name) {
        const std::vector<std::string> now = lines();
        return std::any_of(now.begin(), now.end(), [name](const std::string& line) {
            return line.rfind("outprobe ", 0) == 0 && line.find(std::string("/") + name + ".tmp-") != std::string::npos;
        });
    };
    ASSERT_TRUE(WaitFor([&] { return (probed("a") && probed("b")) || runner->allDone(); })) << Joined(lines());
    QCoreApplication::processEvents();
    const std::vector<std::string> now = lines();
    EXPECT_EQ(std::count(now.begin(), now.end(), "start"), 2) << Joined(now);
    EXPECT_EQ(runner->numChecking(), 1u);
    EXPECT_EQ(runner->cpus()[0].currentTaskIndex, 1u);
    WriteTextFile(released, "");
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(runner->counts().converted, 3u);
    for (const char* name : {"a", "b", "c"})
        EXPECT_NEAR(ProbedDuration(out.toStdString() + "/" + name + ".mkv"), 1.0, 0.1) << name;
}

// Both slots go from file to file on their own threads while the runner's main thread is held
// (it never gets back to its event loop here) for longer than three clips take: every file's
// ffmpeg starts, and the main thread, once it is back, counts each of them converted whole.
TEST_F(BatchProbes, BothSlotsGoOnWhileTheMainThreadIsHeld)
{
    const std::vector<std::string> sources = Clips({"a", "b", "c", "d", "e", "f"}, "1");
    ASSERT_FALSE(sources.empty());
    wrap("ffmpeg",
         "case \" $* \" in *' -progress '*) echo start >> '" + log() + "';; esac\nexec '" + ffmpeg + "' \"$@\"\n");
    const QString out = QString::fromStdString(dir.file("out"));
    QDir().mkpath(out);
    auto spec = FadeSpec(sources, out);
    spec->dspEffects = {QKDSPSpec(QStringLiteral("Multi-CPU Force"), QStringLiteral("-marvoni_thread_count=\"2\""))};
    auto runner = std::make_shared<TestBatchRunner>(spec);
    ASSERT_EQ(runner->cpus().size(), 2u);
    runner->start();
    EXPECT_TRUE(
        LogHolds([this] { return lines(); },
                 [](const std::vector<std::string>& now) { return std::count(now.begin(), now.end(), "start") >= 6; }))
        << Joined(lines());
    // Nothing of it has reached the main thread yet.
    EXPECT_EQ(runner->counts().converted, 0u);
    ASSERT_TRUE(WaitFor([&] { return runner->allDone(); }));
    EXPECT_EQ(runner->counts().converted, 6u);
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        EXPECT_NEAR(ProbedDuration(out.toStdString() + "/" + name + ".mkv"), 1.0, 0.1) << name;
}
