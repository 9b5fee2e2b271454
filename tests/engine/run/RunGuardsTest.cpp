// The guards after ffmpeg, each met by a real run in which no other guard stands in for it:
// an ffmpeg that did not end well leaves a whole-looking file that is still not placed; an
// output replaced before Delete Source File looks at it keeps the source; and a [Multi Encoder]
// member that fails after its sibling was placed keeps the source the sibling stood for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "common/NamedRows.h"

namespace {

class RunGuards : public KRAProcessRun {
protected:
    RunGuards() : KRAProcessRun({"clip.mp4", "160x120", {}}) {}
};

struct BadEnd {
    const char* name;
    const char* end; // the stand-in's last line
    const char* said;
};

PRINT_ROWS_BY_NAME(BadEnd)
using EndedBadly = RowsOf<RunGuards, BadEnd>;

// The file is readable media as long as the source, and ffmpeg said no error: only how it
// ended tells that nothing of it can be trusted. Nothing is placed, and the source stays.
TEST_P(EndedBadly, PlacesNothingAndKeepsTheSource)
{
    InstallStandIn("#!/bin/sh\n" + kCopyInput + GetParam().end + "\n");
    const std::string dest = dir.file("out.mp4");
    const ToolRunResult r =
        Run({"run", "--src", src, "--dst", dest, "--args", "-c copy", "--action", "Delete Source File="}, 120000);
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find(std::string("error: ") + GetParam().said), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(dest)) << r.out;
    EXPECT_TRUE(PathExists(src)) << r.out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedBadly,
                         ::testing::Values(BadEnd{"KilledByASignal", "kill -KILL $$", "FFmpeg ended by signal 9"},
                                           BadEnd{"ExitStatusWithoutAnErrorLine", "exit 1",
                                                  "FFmpeg ended with exit code 1"}),
                         RowName<BadEnd>);

// Another program puts a file at the destination after the run placed its output and before
// Delete Source File looks: a whole, readable file, not the source, but not this run's either.
// The source stays, and the other program's file is left as it is.
TEST_F(RunGuards, AnOutputReplacedBeforeTheDeletionKeepsTheSource)
{
    const std::string dest = dir.file("out.mkv");
    const std::string other = dir.file("other.mkv");
    ASSERT_TRUE(RunProgramQuietly({"cp", src, other}));
    const std::string replace = dir.file("replace.sh");
    WriteTestFile(replace, "#!/bin/sh\ncp '" + other + "' '" + dest + ".new' && mv '" + dest + ".new' '" + dest + "'\n",
                  0755);
    const ToolRunResult r =
        Run({"run", "--src", src, "--dst", dest, "--args", "-c:v libx264 -preset ultrafast -acodec aac", "--action",
             "Delete Source File=", "--on-outcome", replace},
            120000);
    EXPECT_NE(r.out.find("error: The source file was kept: the output file " + dest +
                         " is not the file this conversion wrote"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(src)) << r.out;
    EXPECT_TRUE(ReadTestFile(dest) == ReadTestFile(other));
}

// [Multi Encoder], one member at a time: the first is placed and stands for the source, the
// second fails only then (its ffmpeg waits for the first output to be placed, up to a minute).
// The source goes only when every member stands, so it stays.
TEST_F(RunGuards, AMemberFailingAfterItsSiblingWasPlacedKeepsTheSource)
{
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    BackdateTestFile(src, 600); // at rest: only its outputs keep it
    InstallStandIn("#!/bin/sh\nfor a; do last=$a; done\ncase \"$last\" in *.avi)\n  n=0; until [ -e '" + out +
                   "/clip.mkv' ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n  exit 1;;\nesac\nexec '" +
                   ProgramOnPath("ffmpeg") + "' \"$@\"\n");
    const ToolRunResult r =
        Run({"batch", "--src", src, "--dst-folder", out, "--ext", ".mkv", "--slots", "1", "--effect",
             "Delete Source File=", "--multi", ".mkv=-c:v libx264 -preset ultrafast -acodec aac", "--multi",
             ".avi=-f avi -c:v mpeg4"},
            120000);
    EXPECT_NEAR(ProbedDuration(out + "/clip.mkv"), 2.0, 0.3) << r.out;
    EXPECT_FALSE(PathExists(out + "/clip.avi")) << r.out;
    EXPECT_TRUE(PathExists(src)) << r.out;
    EXPECT_EQ(r.out.find("changed during its conversion"), std::string::npos) << r.out;
    // Kept by the failing member's word, not by its run holding the file when the first output
    // tried to let it go.
    EXPECT_NE(r.out.find("The source file was kept: 1 of the 2 outputs made from it was not converted whole"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("another program is reading it"), std::string::npos) << r.out;
}

} // namespace
