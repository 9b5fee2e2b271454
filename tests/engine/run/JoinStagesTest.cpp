// Runs of a join through the run's stages. What the run learns of its sources is in what it
// returns, whoever told it: the command's probe before ffmpeg, the probe beside ffmpeg, or
// ffmpeg's report of its input; the command's own record is not written once it is planned.
// Where a join by the concatenation list is planned, the copy join's refusal of unlike parts ends
// the run: ffmpeg never starts, the refusal's one sentence is said, and nothing is written. What
// the sentence names for each difference is the copy join's own table's
// (tests/engine/words/CopyJoinTest.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"
#include "engine/base/QKConvertSource.h"
#include "engine/conversion/KRAConversion.h"
#include "engine/run/KRARunState.h"
#include "engine/run/clFFMPEG.h"
#include "platform/XWorkspace.h"

namespace {

class JoinStages : public ::testing::Test {
protected:
    TestTempDir dir;
    // The run's argument: the sources (joined when more than one) into dest, by args.
    static std::shared_ptr<KRAProcessArg> ArgOf(const std::vector<std::string>& sources, const std::string& dest,
                                                const char* args)
    {
        auto arg = std::make_shared<KRAProcessArg>();
        if (sources.size() > 1) {
            auto concat = std::make_shared<QKConvertSourceConcat>();
            QList<QUrl> urls;
            for (const std::string& source : sources)
                urls.push_back(XFileURL(XStr::FromUTF8(source)));
            concat->setConcatURLs(urls);
            arg->srcFrom = concat;
        } else {
            arg->srcFrom = QKConvertSource::withURL(XFileURL(XStr::FromUTF8(sources[0])));
        }
        arg->urlTo = XFileURL(XStr::FromUTF8(dest));
        arg->args = QString::fromUtf8(args);
        arg->events = std::make_shared<KRAProcessEvents>();
        return arg;
    }
};

struct Learned {
    const char* name;
    const char* args;
    bool joined;   // two clips, of one and of two seconds; else the first alone
    bool measured; // a probe tells the sources' length and streams; else ffmpeg's report only
};

PRINT_ROWS_BY_NAME(Learned)

using RunResult = RowsOf<JoinStages, Learned>;

TEST_P(RunResult, HoldsWhatTheRunLearnedOfTheSources)
{
    const Learned& row = GetParam();
    std::vector<std::string> sources{dir.file("one.mp4")};
    ASSERT_TRUE(MakeTestVideo(sources[0], "160x120", "25", "1"));
    if (row.joined) {
        sources.push_back(dir.file("two.mp4"));
        ASSERT_TRUE(MakeTestVideo(sources[1], "160x120", "25", "2"));
    }
    const std::shared_ptr<KRAProcessArg> arg = ArgOf(sources, dir.file("out.mkv"), row.args);

    clFFMPEG runner;
    runner.Arg = arg;
    std::vector<XTempFile> temporaryFiles;
    // As the conversion's loop keeps it: the result outlives the run's record.
    std::optional<KRARunResult> result;
    {
        KRARunState run(*arg);
        ASSERT_TRUE(runner.planCommand(run, temporaryFiles));
        const KRACommand& command = run;
        result = runner.runFFmpeg(command, run);
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->endedNormally) << result->exitCode;
    EXPECT_TRUE(result->inputs.lengthKnown);
    if (!row.measured)
        return;
    double seconds = 0;
    for (const std::string& source : sources)
        seconds += ProbedDuration(source);
    EXPECT_NEAR(static_cast<double>(result->inputs.sourcesMS) / 1000.0, seconds, 0.15);
    EXPECT_TRUE(result->inputs.picture);
    EXPECT_TRUE(result->inputs.sound);
}

INSTANTIATE_TEST_SUITE_P(Learned, RunResult,
                         testing::Values(Learned{"JoinByEncodingProbedFirst", "-c:v mpeg4 -c:a aac", true, true},
                                         Learned{"CopyJoinProbedBesideFFmpeg", "-vcodec copy -acodec copy", true, true},
                                         Learned{"OneFileReportedByFFmpeg", "-c:v mpeg4 -c:a aac", false, false}),
                         RowName<Learned>);

// What the run told, in order: "free" once ffmpeg has ended, "error: LINE", "outcome N".
class Told : public KRAStatusCallback {
public:
    std::vector<std::string> calls;
    void onLengthMS(uint64_t) override {}
    void onPercentDone(int) override {}
    void onFPS(double) override {}
    void onInfoLine(const QString&) override {}
    void onErrorLine(const QString& line) override { calls.push_back("error: " + line.toStdString()); }
    void onAction(const QString&) override {}
    void onEncoderFree() override { calls.push_back("free"); }
    void onOutcome(KRAConversionOutcome outcome, const QString&) override { calls.push_back(Said(outcome)); }
    static std::string Said(KRAConversionOutcome outcome)
    {
        return "outcome " + std::to_string(static_cast<int>(outcome));
    }
};

struct PartsRow {
    const char* name;
    std::vector<std::string> second; // how the second 1 s part is made unlike the first
    const char* refused;             // the sentence's start, before the first part is named; "": joined
    const char* secondHas;           // what the sentence says the second part has
};
PRINT_ROWS_BY_NAME(PartsRow)

using CopyJoinRefusal = RowsOf<JoinStages, PartsRow>;

TEST_P(CopyJoinRefusal, EndsTheRunBeforeFFmpegWithItsSentence)
{
    const PartsRow& row = GetParam();
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4"), dest = dir.file("joined.mp4");
    ASSERT_TRUE(MakeTestVideo(first, "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(second, "160x120", "25", "1", row.second));
    auto told = std::make_shared<Told>();
    const std::shared_ptr<KRAProcessArg> arg = ArgOf({first, second}, dest, "-c copy");
    arg->callback = told;

    const bool placed = KRAConversion::convertWithArg(arg);

    EXPECT_EQ(placed, !*row.refused);
    if (!*row.refused) {
        EXPECT_EQ(told->calls, (std::vector<std::string>{"free", Told::Said(KRAConversionOutcome::Converted)}));
        EXPECT_NEAR(ProbedDuration(dest), ProbedDuration(first) + ProbedDuration(second), 0.1);
        return;
    }
    // No slot was freed: ffmpeg never started.
    ASSERT_EQ(told->calls.size(), 2u) << ::testing::PrintToString(told->calls);
    EXPECT_EQ(told->calls[0].rfind(std::string("error: ") + row.refused + ": '" + first + "' has ", 0), 0u)
        << told->calls[0];
    EXPECT_NE(told->calls[0].find("'" + second + "' has " + row.secondHas + ", and a copy"), std::string::npos)
        << told->calls[0];
    EXPECT_EQ(told->calls[1], Told::Said(KRAConversionOutcome::Failed));
    EXPECT_FALSE(PathExists(dest));
}

INSTANTIATE_TEST_SUITE_P(CopyJoin, CopyJoinRefusal,
                         ::testing::Values(PartsRow{"Alike", {}, "", ""},
                                           PartsRow{"SoundRatesDiffer",
                                                    {"-ar", "48000"},
                                                    "Files whose sound sample rates differ cannot be joined by copying",
                                                    "48000 Hz"}),
                         RowName<PartsRow>);

} // namespace
