// The loop over a conversion's stages, driven as the batch runner drives it: whatever ends the
// run, the verdict is told once, after the slot was freed where ffmpeg ran, and nothing of the
// run's temporary output stays beside the destination.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"
#include "engine/base/QKConvertSource.h"
#include "engine/conversion/KRAConversion.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

namespace {

class Recorder : public KRAStatusCallback {
public:
    std::vector<std::string> calls; // "free", "outcome N"
    void onLengthMS(uint64_t) override {}
    void onPercentDone(int) override {}
    void onFPS(double) override {}
    void onInfoLine(const QString&) override {}
    void onErrorLine(const QString&) override {}
    void onAction(const QString&) override {}
    void onEncoderFree() override { calls.push_back("free"); }
    void onOutcome(KRAConversionOutcome outcome, const QString&) override
    {
        calls.push_back("outcome " + std::to_string(static_cast<int>(outcome)));
    }
};

struct Ending {
    const char* name;
    const char* args;
    bool destinationIsFolder; // refused before ffmpeg starts
    KRAConversionOutcome outcome;
};

PRINT_ROWS_BY_NAME(Ending)

class Conversion : public ::testing::Test {
protected:
    TestTempDir dir;
};
using ConversionLoop = RowsOf<Conversion, Ending>;

// The names in folder other than the destination's own.
std::vector<std::string> Leftovers(const std::string& folder, const std::string& keep)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != keep)
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

TEST_P(ConversionLoop, TellsTheVerdictOnceAndLeavesNoTemporaryOutput)
{
    const Ending& row = GetParam();
    const std::string source = dir.file("in.mp4"), folder = dir.file("out"), dest = folder + "/clip.mkv";
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "1"));
    ASSERT_TRUE(XCreateFolderTree(XStr::FromUTF8(row.destinationIsFolder ? dest : folder).p));
    auto recorder = std::make_shared<Recorder>();
    auto arg = std::make_shared<KRAProcessArg>();
    arg->srcFrom = QKConvertSource::withURL(XFileURL(XStr::FromUTF8(source)));
    arg->urlTo = XFileURL(XStr::FromUTF8(dest));
    arg->args = QString::fromUtf8(row.args);
    arg->callback = recorder;
    arg->events = std::make_shared<KRAProcessEvents>();

    const bool placed = KRAConversion::convertWithArg(arg);

    const bool converted = row.outcome == KRAConversionOutcome::Converted;
    EXPECT_EQ(placed, converted);
    const std::string told = "outcome " + std::to_string(static_cast<int>(row.outcome));
    // ffmpeg ran: its slot is freed before the output is judged; refused: it never had one.
    const std::vector<std::string> expected =
        row.destinationIsFolder ? std::vector<std::string>{told} : std::vector<std::string>{"free", told};
    EXPECT_EQ(recorder->calls, expected);
    EXPECT_TRUE(Leftovers(folder, "clip.mkv").empty());
    if (converted) {
        EXPECT_NEAR(ProbedDuration(dest), 1.0, 0.1);
    } else if (!row.destinationIsFolder) {
        EXPECT_FALSE(PathExists(dest));
    }
    EXPECT_TRUE(PathExists(source));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ConversionLoop,
    testing::Values(Ending{"Converted", "-c:v mpeg4 -c:a aac", false, KRAConversionOutcome::Converted},
                    Ending{"FFmpegRefusesTheEncoder", "-c:v nosuchencoder", false, KRAConversionOutcome::Failed},
                    Ending{"RefusedBeforeFFmpeg", "-c:v mpeg4", true, KRAConversionOutcome::Failed}),
    RowName<Ending>);

} // namespace
