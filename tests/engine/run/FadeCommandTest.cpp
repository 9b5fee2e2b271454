// The fades in the command the run builds: after every other filter of their stream, with
// their times on the output's timeline (trim, cut, loop and speed counted), and joined files
// faded once, after the join. And a crop larger than the picture reported in plain words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "common/NamedRows.h"

namespace {

class FadeCommand : public KRAProcessRun {
protected:
    FadeCommand() : KRAProcessRun({"in.mkv", "160x120", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}}) {}

    // The run's output as printed; command: the ffmpeg command line it showed.
    std::string Convert(const std::string& args, std::string* command = nullptr)
    {
        const ToolRunResult r = Run(
            {"run", "--src", src, "--dst", dir.file("out.mkv"), "--args", "-vcodec mpeg4 -acodec pcm_s16le " + args});
        if (command) {
            const size_t at = r.out.find("info: ");
            const size_t end = at == std::string::npos ? at : r.out.find('\n', at);
            *command = at == std::string::npos ? std::string() : r.out.substr(at + 6, end - at - 6);
        }
        return r.out;
    }
};

struct FadeRow {
    const char* name;
    const char* args;
    std::vector<std::string> inCommand; // each found in the command as it is
    double seconds;                     // of the output; 0: not measured
};

PRINT_ROWS_BY_NAME(FadeRow)
using FadesInTheCommand = RowsOf<FadeCommand, FadeRow>;

TEST_P(FadesInTheCommand, AreWhereTheOutputNeedsThem)
{
    std::string command;
    const std::string out = Convert(GetParam().args, &command);
    EXPECT_EQ(LastLine(out), "result: success") << out;
    for (const std::string& part : GetParam().inCommand)
        EXPECT_NE(command.find(part), std::string::npos) << part << "\n" << command;
    if (GetParam().seconds > 0) {
        EXPECT_NEAR(ProbedDuration(dir.file("out.mkv")), GetParam().seconds, 0.1);
    }
}

const FadeRow kFadeRows[] = {
    // Given before the reverse; the filters' own order stays.
    {"FadesFollowTheOtherFiltersOfTheirStream",
     "-fadein=1 -afadein=1 -vf reverse -af areverse -vf hflip",
     {"-vf \"reverse, hflip, fade=type=in:duration=1\"", "-af \"areverse, afade=type=in:duration=1\""},
     0},
    // The picture lasts 4 s, the sound keeps its 2 s. The fade out is complete two frames
    // (0.08 s apart now) before the end.
    {"ASlowerPictureFadesOutAtItsOwnEnd",
     "-vf setpts='2.000000*PTS' -fadeout=1 -afadeout=0.5",
     {"fade=type=out:duration=1:start_time=2.84\"", "afade=type=out:duration=0.5:start_time=1.5"},
     0},
    // Kept: 0.5 to 1.5. The first frame kept is at most one frame (0.04 s) past the start.
    {"ATrimMovesTheFadesIntoThePartKept",
     "-trimstart 0.5 -trimend 0.5 -fadein=0.5 -fadeout=0.5 -afadein=0.5",
     {"-ss \"00:00:00.500\" -to \"00:00:01.500\"",
      "fade=type=in:duration=0.5:start_time=0.54, fade=type=out:duration=0.5:start_time=0.92",
      "afade=type=in:duration=0.5:start_time=0.5\""},
     1.0},
    // The source's 2 s less 1 s off its end, cut before the stretch: 0 to 1, then 2 s long.
    {"ATrimOfAStretchedPictureCutsTheSourceFirst",
     "-vf setpts='2.000000*PTS' -trimend 1",
     {"-t 00:00:01.000  -i "},
     2.0},
    {"ALoopIsFadedOnceAfterTheJoin",
     "-loopvideo=2 -vf hflip -fadein=1 -fadeout=1 -afadeout=1",
     {"[0:v]hflip[0v];",
      "[v]fade=type=in:duration=1, fade=type=out:duration=1:start_time=2.92[marvoni_fv];"
      "[a]afade=type=out:duration=1:start_time=3[marvoni_fa]",
      "-map \"[marvoni_fv]\" -map \"[marvoni_fa]\""},
     4.0},
};

INSTANTIATE_TEST_SUITE_P(FadeCommand, FadesInTheCommand, ::testing::ValuesIn(kFadeRows), RowName<FadeRow>);

} // namespace

TEST_F(FadeCommand, ACropLargerThanThePictureSaysWhichAndHowLarge)
{
    std::string out = Convert("-vf crop=1024:768:0:0");
    EXPECT_EQ(LastLine(out), "result: failure");
    EXPECT_NE(out.find("error: The crop of 1024x768 at 0,0 is larger than the picture of 160x120.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Invalid too big"), std::string::npos) << out;
    // After a scale the source's size says nothing of the picture the crop gets.
    out = Convert("-vf scale=100:80,crop=120:90:4:2");
    EXPECT_EQ(LastLine(out), "result: failure");
    EXPECT_NE(out.find("error: The crop of 120x90 at 4,2 is larger than the picture.\n"), std::string::npos) << out;
    // A crop that fits converts.
    out = Convert("-vf crop=100:60:10:10");
    EXPECT_EQ(LastLine(out), "result: success") << out;
}
