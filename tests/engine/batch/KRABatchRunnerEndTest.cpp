// How a batch ends: the request after it, and the tool that runs one without a window.

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "common/BatchTestFixture.h"
#include "common/NamedRows.h"
#include "common/QtWait.h"
#include "common/TestBatchRunner.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestStore.h"
#include "common/ToolRun.h"
#include "engine/batch/KRABatchRunner.h"

namespace {

using Runner = TestBatchRunner;

// One entry whose source does not exist: it fails at once.
std::shared_ptr<QKConversionSpec> Missing(const QString& name)
{
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (H264)"), QStringLiteral(".mkv"));
    auto entry = std::make_shared<QKConversionEntry>();
    entry->convertFrom = QKConvertSource::withURL(QUrl::fromLocalFile("/nonexistent/" + name + ".mp4"));
    entry->urlTo = QUrl::fromLocalFile("/nonexistent/out/" + name + ".mkv");
    spec->entries.append(entry);
    return spec;
}

using BatchEnd = BatchTestFixture;

} // namespace

// What to do after the batch is asked once it is over; a refusal is a line of the log, of no
// file; a request that ends the session leaves nothing to show.
TEST_F(BatchEnd, TheRequestAfterTheBatch)
{
    // A batch that asks for after once it is over, answered so.
    const auto ended = [](std::shared_ptr<QKConversionSpec> spec, int after, KRAPowerAction::Result answer) {
        auto runner = std::make_shared<Runner>(std::move(spec));
        if (after != KRABatchRunner::AfterNothing)
            runner->setOptAfterConversion(after);
        runner->powerAnswer = answer;
        runner->start();
        EXPECT_TRUE(WaitFor([&] { return runner->allDone(); }));
        return runner;
    };
    auto shutDown = ended(std::make_shared<QKConversionSpec>(), KRABatchRunner::AfterShutDown, {true, QString()});
    EXPECT_EQ(shutDown->powerRequests, QList<int>({KRABatchRunner::AfterShutDown}));
    EXPECT_TRUE(shutDown->afterConversionEndsSession());
    EXPECT_TRUE(shutDown->logErrors().isEmpty());

    auto sleep = ended(std::make_shared<QKConversionSpec>(), KRABatchRunner::AfterSleep, {true, QString()});
    EXPECT_EQ(sleep->powerRequests.size(), 1);
    EXPECT_FALSE(sleep->afterConversionEndsSession()) << "the user comes back to the outcome";

    auto refused = ended(Missing("r"), KRABatchRunner::AfterRestart, {false, "not allowed"});
    EXPECT_FALSE(refused->afterConversionEndsSession());
    ASSERT_TRUE(refused->logErrors().contains(1));
    EXPECT_EQ(refused->logErrors()[1]->entries,
              QStringList({"The computer could not be told what to do after the conversion: not allowed"}));
    EXPECT_EQ(refused->logErrors()[1]->source2, nullptr);

    EXPECT_TRUE(ended(std::make_shared<QKConversionSpec>(), KRABatchRunner::AfterNothing, {true, QString()})
                    ->powerRequests.isEmpty());

    auto cancelled = std::make_shared<Runner>(Missing("c"));
    cancelled->setOptAfterConversion(KRABatchRunner::AfterShutDown);
    cancelled->togglePause();
    cancelled->start();
    cancelled->cancel();
    WaitFor([] { return false; }, 300);
    EXPECT_FALSE(cancelled->allDone()) << "a cancelled batch never ends: no shut-down after it";
    EXPECT_TRUE(cancelled->powerRequests.isEmpty());
    EXPECT_EQ(cancelled->allDoneCalls, 0);
}

// The tool's batch is the runner alone: the widget library is not even loaded.
TEST(BatchTool, NeedsNoWidgetLibrary)
{
    ToolRunOptions options;
    options.searchPath = true;
    ToolRunResult r = RunProcess({"readelf", "-d", TestToolPath("engine-tool")}, options);
    if (r.status != 0)
        GTEST_SKIP() << "readelf is needed";
    EXPECT_NE(r.out.find("libQt6Core.so"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libQt6Widgets.so"), std::string::npos) << r.out;
}

// ---- How a file's lines and outcome come to a count -----------------------------------------

namespace {

// One file's reports, in the order they reach the runner.
struct CountRow {
    const char* name;
    std::vector<std::pair<char, const char*>> reports; // 'o' outcome (C, W, F, S), 'w' warning, 'e' error, 'g' gone
    bool failed;
    const char* heading; // of its status-log entry; "" for none
    const char* totals;
};

PRINT_ROWS_BY_NAME(CountRow)
using BatchCounts = RowsOf<BatchEnd, CountRow>;

KRAConversionOutcome OutcomeOf(const char* letter)
{
    switch (letter[0]) {
    case 'C':
        return KRAConversionOutcome::Converted;
    case 'W':
        return KRAConversionOutcome::ConvertedWithWarnings;
    case 'S':
        return KRAConversionOutcome::Stopped;
    default:
        return KRAConversionOutcome::Failed;
    }
}

} // namespace

// Whatever comes after a placed output (the source kept, its deletion refused, the source
// gone), the file is converted: not failed, not headed "Error", not in the totals as failed.
TEST_P(BatchCounts, APlacedOutputIsConvertedWhateverFollows)
{
    const CountRow& row = GetParam();
    Runner runner(Missing("f"));
    for (const auto& [kind, text] : row.reports) {
        const QString line = QString::fromUtf8(text);
        if (kind == 'o')
            runner.onStatusOutcome(OutcomeOf(text), 0);
        else if (kind == 'w')
            runner.onStatusWarningLine(line, 0);
        else if (kind == 'e')
            runner.onStatusErrorLine(line, 0);
        else
            runner.onStatusSourceGone(line, true, 0);
    }
    EXPECT_EQ(runner.fileFailed(0), row.failed);
    EXPECT_EQ(runner.spec()->entries[0]->hadErrors, row.failed);
    const auto logged = runner.logErrors().constFind(0);
    EXPECT_EQ(logged == runner.logErrors().constEnd() ? QString() : KRAStatusLogKind(**logged), row.heading);
    EXPECT_EQ(KRAStatusLogTotals(runner.logErrors(), 1), row.totals);
    // Re-Convert offers what has no output.
    if (logged != runner.logErrors().constEnd()) {
        EXPECT_EQ((*logged)->converted(), QString(row.heading) != "Error");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BatchCounts,
    ::testing::Values(
        CountRow{"kept source said after the outcome",
                 {{'o', "C"}, {'w', "The source file was kept: another program is reading it"}},
                 false,
                 "Note",
                 ""},
        CountRow{"deletion refused after the outcome",
                 {{'o', "C"}, {'e', "The source file /a.mp4 was kept: another program is reading it"}},
                 false,
                 "Warning",
                 ""},
        CountRow{"kept source said before the outcome",
                 {{'w', "The source file was kept: the output could not be checked"}, {'o', "C"}},
                 false,
                 "Note",
                 ""},
        CountRow{"with warnings, then the source gone",
                 {{'w', "Audio Bitrate was not applied"}, {'o', "W"}, {'g', "The source file /a.mp4 was deleted"}},
                 false,
                 "Warning",
                 ", 1 with warnings"},
        CountRow{
            "converted, the source gone", {{'o', "C"}, {'g', "The source file /a.mp4 was deleted"}}, false, "", ""},
        CountRow{
            "a sibling failed", {{'o', "C"}, {'w', "The source file was kept: 1 of the 3 outputs"}}, false, "Note", ""},
        CountRow{"failed", {{'e', "Conversion failed!"}, {'o', "F"}}, true, "Error", ", 1 failed"},
        CountRow{"refused before a run",
                 {{'e', "'/a.mkv' is also the destination of 'b.mp4'"}},
                 true,
                 "Error",
                 ", 1 failed"},
        CountRow{"stopped", {{'e', "Exiting normally, received signal 15."}, {'o', "S"}}, false, "Error", ""}));
