// Where a join by the concatenation list is planned, the copy join's refusal of unlike parts ends
// the run: ffmpeg never starts, the refusal's one sentence is said, and nothing is written. Alike
// parts join. What the sentence names for each difference is the copy join's own table's
// (tests/engine/words/CopyJoinTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"
#include "engine/base/QKConvertSource.h"
#include "engine/conversion/KRAConversion.h"
#include "platform/XWorkspace.h"

namespace {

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

class CopyJoin : public ::testing::Test {
protected:
    TestTempDir dir;
};
using CopyJoinRefusal = RowsOf<CopyJoin, PartsRow>;

TEST_P(CopyJoinRefusal, EndsTheRunBeforeFFmpegWithItsSentence)
{
    const PartsRow& row = GetParam();
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4"), dest = dir.file("joined.mp4");
    ASSERT_TRUE(MakeTestVideo(first, "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(second, "160x120", "25", "1", row.second));
    auto parts = std::make_shared<QKConvertSourceConcat>();
    parts->setConcatURLs({XFileURL(XStr::FromUTF8(first)), XFileURL(XStr::FromUTF8(second))});
    auto told = std::make_shared<Told>();
    auto arg = std::make_shared<KRAProcessArg>();
    arg->srcFrom = parts;
    arg->urlTo = XFileURL(XStr::FromUTF8(dest));
    arg->args = QStringLiteral("-c copy");
    arg->callback = told;
    arg->events = std::make_shared<KRAProcessEvents>();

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
