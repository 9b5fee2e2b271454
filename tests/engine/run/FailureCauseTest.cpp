// A run that fails on a file of its own (a temporary it cannot make, an output it cannot put in
// place) says which file and why, in the system's words: "it failed" alone leaves the user
// nothing to act on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/RealFFmpegRunTest.h"
#include "common/SubtitledFilm.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

namespace {

struct TemporaryCase {
    const char* name;
    std::vector<std::string> options; // engine-tool's, after the first source
    const char* dest;                 // the output's name in the test folder
    const char* message;              // the sentence before the folder and the cause
};

PRINT_ROWS_BY_NAME(TemporaryCase)
using TemporaryNotMade = RowsOf<RealFFmpegRunTest, TemporaryCase>;

// The temporary folder is gone (a TMPDIR naming nothing): each temporary of its own that a
// run needs before ffmpeg starts fails naming that folder and the cause.
TEST_P(TemporaryNotMade, NamesTheTemporaryFolderAndTheCause)
{
    const TemporaryCase& c = GetParam();
    const std::string src = dir.file("in.mp4");
    ASSERT_TRUE(MakeTestVideo(src, "320x240", "25", "1"));
    const std::string missing = dir.file("missing");
    TestEnvScope noTemporaryFolder("TMPDIR", missing);
    const std::string dest = dir.file(c.dest);
    std::vector<std::string> args{"run", "--src", src, "--dst", dest};
    for (const std::string& option : c.options) {
        if (option == "SUBTITLED") {
            // A part with a line, for a join whose lines go through a file of their own.
            const std::string subtitled = dir.file("subtitled.mkv");
            ASSERT_TRUE(MakeSubtitledFilm(
                subtitled, "1", KeptSupportFile("join-line.srt", "1\n00:00:00,200 --> 00:00:00,800\nLine\n"), "srt"));
            args.push_back(subtitled);
        } else {
            args.push_back(option == "SRC" ? src : option);
        }
    }
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args);
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find(std::string("error: ") + c.message + " in the temporary folder " + missing +
                         "/: " + std::strerror(ENOENT) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(PathExists(dest));
}

INSTANTIATE_TEST_SUITE_P(
    EachTemporary, TemporaryNotMade,
    ::testing::Values(TemporaryCase{"ContactSheetFrames",
                                    {"--encoder", "[Contact Sheet]", "--args",
                                     "-contact_col=2 -contact_row=2 -contact_width=320 -contact_padding=4"},
                                    "sheet.jpg",
                                    "Could not create a folder for the contact sheet's frames"},
                      TemporaryCase{"FirstPassStatistics",
                                    {"--args", "-an -c:v libvpx-vp9 -b:v 200k"},
                                    "out.webm",
                                    "Could not create a folder for the first pass's statistics"},
                      TemporaryCase{"ConcatenationList",
                                    {"--src", "SRC", "--args", "-vcodec copy -acodec copy"},
                                    "joined.mkv",
                                    "Could not create the concatenation list"},
                      TemporaryCase{"JoinedSubtitles",
                                    {"--src", "SUBTITLED", "--args", "-vcodec libx264 -acodec aac -vf scale=160:120"},
                                    "joined.mkv",
                                    "Could not write the joined subtitles"}),
    RowName<TemporaryCase>);

// A finished output that cannot take the destination's name (a stand-in ffmpeg leaves a folder
// with something in it where its output was to be, which no rename puts over a file) fails
// naming the destination and the cause, and the destination stays as it was.
TEST(OutputNotPlaced, NamesTheDestinationAndTheCause)
{
    if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TestTempDir dir;
    TestEnvScope appData("_APPDATA_OVERRIDE", dir.file("appdata"));
    const std::string folder = dir.file("appdata") + "/MarvoniVideo";
    ASSERT_TRUE(RunProgramQuietly({"mkdir", "-p", folder}));
    const std::string ffmpeg = folder + "/ffmpeg";
    WriteTextFile(ffmpeg, "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\n"
                          "rm -f \"$last\" && mkdir \"$last\" && echo x > \"$last/inside\"\n");
    ASSERT_EQ(chmod(ffmpeg.c_str(), 0755), 0);
    const std::string src = dir.file("in.mp4");
    ASSERT_TRUE(MakeTestVideo(src, "320x240", "25", "1"));
    const std::string dest = dir.file("out.mp4");
    WriteTextFile(dest, "previous");
    const ToolRunResult r =
        RunTestTool(TestToolPath("engine-tool"), {"run", "--src", src, "--dst", dest, "--args", "-vcodec mpeg4"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: Error moving temporary file to destination file " + dest + ": " +
                         std::strerror(ENOTDIR) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadTestFile(dest), "previous");
}

} // namespace
