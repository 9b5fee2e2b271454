// What the run learns of its sources is in what it returns, whoever told it: the command's probe
// before ffmpeg, the probe beside ffmpeg, or ffmpeg's report of its input. The judge reads the
// sources' length there; the command's own record is not written once the command is planned.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"
#include "engine/base/QKConvertSource.h"
#include "engine/run/KRARunState.h"
#include "engine/run/clFFMPEG.h"
#include "platform/XWorkspace.h"

namespace {

struct Learned {
    const char* name;
    const char* args;
    bool joined;   // two clips, of one and of two seconds; else the first alone
    bool measured; // a probe tells the sources' length and streams; else ffmpeg's report only
};

PRINT_ROWS_BY_NAME(Learned)

class Result : public ::testing::Test {
protected:
    TestTempDir dir;
};
using RunResult = RowsOf<Result, Learned>;

TEST_P(RunResult, HoldsWhatTheRunLearnedOfTheSources)
{
    const Learned& row = GetParam();
    std::vector<std::string> sources{dir.file("one.mp4")};
    ASSERT_TRUE(MakeTestVideo(sources[0], "160x120", "25", "1"));
    if (row.joined) {
        sources.push_back(dir.file("two.mp4"));
        ASSERT_TRUE(MakeTestVideo(sources[1], "160x120", "25", "2"));
    }
    auto arg = std::make_shared<KRAProcessArg>();
    if (row.joined) {
        auto concat = std::make_shared<QKConvertSourceConcat>();
        concat->setConcatURLs({XFileURL(XStr::FromUTF8(sources[0])), XFileURL(XStr::FromUTF8(sources[1]))});
        arg->srcFrom = concat;
    } else {
        arg->srcFrom = QKConvertSource::withURL(XFileURL(XStr::FromUTF8(sources[0])));
    }
    arg->urlTo = XFileURL(XStr::FromUTF8(dir.file("out.mkv")));
    arg->args = QString::fromUtf8(row.args);
    arg->events = std::make_shared<KRAProcessEvents>();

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

} // namespace
