// A recording still being written, converted faster than it grows: its writer adds nothing
// while ffmpeg runs, and ffmpeg finds its end cut in the middle of a packet, with no length in
// its header (a live muxer cannot go back to write one). Written moments ago, it is a recording
// still arriving, whose beginning the output holds; long at rest, the same bytes are a damaged
// file. One whose bytes are spoilt in the middle is damaged however recently it was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

namespace {

struct Arriving {
    const char* name;
    bool rested;                    // untouched ten minutes when the run begins
    bool deletion;                  // Delete Source File follows
    const char* said;               // the run's outcome line begins so
    bool spoiltInTheMiddle = false; // whole, but 3000 bytes at its middle zeroed, rather than cut
};

PRINT_ROWS_BY_NAME(Arriving)
using ArrivingRecordings = RowsOf<RealFFmpegRunTest, Arriving>;

// Six seconds of Matroska as a recorder writes it, to a stream it cannot seek back in.
const std::string& LiveRecording()
{
    static const std::string bytes = [] {
        ToolRunOptions options;
        options.searchPath = true;
        return RunProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6",
                           "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f", "matroska", "-"},
                          options)
            .out;
    }();
    return bytes;
}

} // namespace

TEST_P(ArrivingRecordings, AreConvertedForWhatHadArrived)
{
    const Arriving& row = GetParam();
    const std::string& whole = LiveRecording();
    ASSERT_GT(whole.size(), 10000u);
    const std::string source = dir.file("live.mkv"), dest = dir.file("out.mp4");
    std::string arrived = whole.substr(0, whole.size() / 3 + 7);
    if (row.spoiltInTheMiddle)
        arrived = whole.substr(0, whole.size() / 2) + std::string(3000, '\0') + whole.substr(whole.size() / 2 + 3000);
    WriteTestFile(source, arrived);
    if (row.rested)
        BackdateTestFile(source, 600);
    std::vector<std::string> args{"run", "--src", source, "--dst", dest, "--args", "-vcodec libx264 -preset ultrafast"};
    if (row.deletion)
        args.insert(args.end(), {"--action", "Delete Source File="});
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args, std::string(), 120000);
    const std::string said = std::string("outcome line: ") + row.said;
    const size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_TRUE(ReadTestFile(source) == arrived) << "the recording stays as its writer left it";
    if (row.rested || row.spoiltInTheMiddle) {
        EXPECT_FALSE(PathExists(dest));
        EXPECT_EQ(r.out.find("still being written"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("The source has damaged parts"), std::string::npos) << r.out;
        return;
    }
    const double held = ProbedDuration(dest);
    EXPECT_GT(held, 0.5);
    EXPECT_LT(held, 4.0);
    EXPECT_NEAR(std::atof(r.out.c_str() + at + said.size()), held, 1.0) << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    if (row.deletion) {
        EXPECT_NE(r.out.find("The source file was kept: it was still being written shortly before its conversion"),
                  std::string::npos)
            << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ArrivingRecordings, ArrivingRecordings,
    testing::Values(
        Arriving{"WrittenMomentsAgo", false, false,
                 "Converted with warnings: the source was still being written; the output holds its first "},
        Arriving{"WrittenMomentsAgoToGo", false, true,
                 "Converted with warnings: the source was still being written; the output holds its first "},
        Arriving{"LongAtRest", true, false, "Failed"},
        Arriving{"SpoiltInTheMiddleMomentsAgo", false, true, "Failed", true}),
    RowName<Arriving>);
