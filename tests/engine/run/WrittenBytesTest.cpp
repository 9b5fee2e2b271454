// An output stands on what the program itself saw of it: the bytes ffmpeg said it wrote, the
// times of its last packets before a source goes, and a source that only grew is read for what
// had arrived. The ffmpeg in the data folder is a stand-in around the real one that, after a
// whole run, cuts the output to a third (a quiet write failure) or lets a recording's writer add
// the rest of the source (a live recording): the order of the run itself times it, no sleep.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

namespace {

class WrittenBytes : public RealFFmpegRunTest {
protected:
    // after: python lines run once the real ffmpeg has ended well, with o the output's name.
    void InstallStandIn(const std::string& after, bool hideReport = false)
    {
        const std::string folder = dir.file("appdata") + "/MarvoniVideo";
        mkdir(folder.c_str(), 0700);
        WriteTextFile(folder + "/ffmpeg", "#!/usr/bin/env python3\nimport os, subprocess, sys\na = sys.argv[1:]\n"
                                          "r = subprocess.run(['" +
                                              ProgramOnPath("ffmpeg") + "'] + a" +
                                              (hideReport ? ", stdout=subprocess.DEVNULL" : "") +
                                              ")\nif r.returncode == 0 and '-progress' in a:\n    o = a[-1]\n" + after +
                                              "sys.exit(r.returncode)\n");
        chmod((folder + "/ffmpeg").c_str(), 0755);
    }
    ToolRunResult Convert(const std::string& source, const std::string& dest, const std::string& args, bool deletion)
    {
        std::vector<std::string> all{"run", "--src", source, "--dst", dest, "--args", args};
        if (deletion)
            all.insert(all.end(), {"--action", "Delete Source File="});
        return RunTestTool(TestToolPath("engine-tool"), all, std::string(), 120000);
    }
};

const std::string kCutToAThird = "    os.truncate(o, os.path.getsize(o) // 3)\n";
const std::string kEncode = "-vcodec libx264 -preset ultrafast -acodec aac";

struct Cut {
    const char* name;
    const char* ext;
    const char* extra; // output options
    bool deletion;     // Delete Source File follows
    bool hideReport;   // the stand-in keeps ffmpeg's count of bytes to itself
    const char* said;  // what the run must say of it
};

PRINT_ROWS_BY_NAME(Cut)
using CutOutputs = RowsOf<WrittenBytes, Cut>;

// The output's header still gives the whole length; it holds a third. Without ffmpeg's count,
// only the read of its last packets before a source goes sees it.
TEST_P(CutOutputs, AreNotKeptAndTheSourceStays)
{
    const Cut& c = GetParam();
    const std::string source = dir.file("film.mkv"), dest = dir.file(std::string("out.") + c.ext);
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "6"));
    BackdateTestFile(source, 600);
    InstallStandIn(kCutToAThird, c.hideReport);
    const ToolRunResult r = Convert(source, dest, kEncode + " " + c.extra, c.deletion);
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(dest));
    EXPECT_TRUE(PathExists(source));
    EXPECT_EQ(r.out.find("result: success"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    WrittenBytes, CutOutputs,
    testing::Values(Cut{"MatroskaWithDeletion", "mkv", "", true, false,
                        "outcome line: Failed: the output file does not hold what FFmpeg wrote; it was not kept.\n"},
                    Cut{"FaststartMP4", "mp4", "-movflags +faststart", false, false,
                        "it was cut short after FFmpeg wrote it"},
                    Cut{"UnplayableMP4", "mp4", "", false, false, "it was cut short after FFmpeg wrote it"},
                    Cut{"MatroskaWithoutTheCount", "mkv", "", true, true,
                        "The source file was kept, and the output was not written: the output has a"},
                    Cut{"FaststartMP4WithoutTheCount", "mp4", "-movflags +faststart", true, true,
                        "The source file was kept, and the output was not written: the output has a"}),
    RowName<Cut>);

// A faststart MP4 is written twice, its index moved to the front at the end: the count of the
// finished file still matches it, and the source goes.
TEST_F(WrittenBytes, AWholeFaststartOutputIsKept)
{
    const std::string source = dir.file("film.mkv"), dest = dir.file("out.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "2"));
    BackdateTestFile(source, 600);
    const ToolRunResult r = Convert(source, dest, kEncode + " -movflags +faststart", true);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NEAR(ProbedDuration(dest), 2.0, 0.2);
    EXPECT_FALSE(PathExists(source));
}

struct Growing {
    const char* name;
    const char* ext;
    bool deletion;
};

PRINT_ROWS_BY_NAME(Growing)
using GrowingRecordings = RowsOf<WrittenBytes, Growing>;

// The first third of a recording is there when ffmpeg reads it, cut in the middle of a cluster
// or a packet, and its writer adds the rest before the run looks again: the output holds what
// had arrived, said with its measured length; the source, whole now, stays, and nothing calls
// it damaged.
TEST_P(GrowingRecordings, GiveWhatHadArrived)
{
    const Growing& g = GetParam();
    const std::string whole = dir.file(std::string("whole.") + g.ext);
    ASSERT_TRUE(MakeTestVideo(whole, "320x240", "25", "6", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}));
    const std::string bytes = ReadTestFile(whole);
    const size_t arrived = bytes.size() / 3 + 7;
    const std::string source = dir.file(std::string("live.") + g.ext), dest = dir.file("live.mp4");
    WriteTestFile(source, bytes.substr(0, arrived));
    BackdateTestFile(source, 600);
    WriteTestFile(dir.file("rest"), bytes.substr(arrived));
    InstallStandIn("    open('" + source + "', 'ab').write(open('" + dir.file("rest") + "', 'rb').read())\n");
    const ToolRunResult r = Convert(source, dest, kEncode, g.deletion);
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    const std::string said =
        "outcome line: Converted with warnings: the source was still being written; the output holds its first ";
    const size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    const double held = ProbedDuration(dest);
    EXPECT_GT(held, 0.5);
    EXPECT_LT(held, 4.0);
    EXPECT_NEAR(std::atof(r.out.c_str() + at + said.size()), held, 1.0) << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadTestFile(source) == bytes) << "the recording is not whole";
    if (g.deletion) {
        EXPECT_NE(r.out.find("The source file was kept: it grew during its conversion"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(WrittenBytes, GrowingRecordings,
                         testing::Values(Growing{"Matroska", "mkv", false}, Growing{"MatroskaToGo", "mkv", true},
                                         Growing{"TransportStream", "ts", true}),
                         RowName<Growing>);

// One file under two names (hard links), both in a batch: while the second name converts,
// another program puts a new file at the first. The second name's file only lost a name, its
// bytes are those ffmpeg read: its whole output is placed. With Delete Source File, both
// outputs are whole, so none is said not to be; the source stays, said to because its name now
// holds another file, and that file stays too.
struct Relinked {
    const char* name;
    bool deletion; // Delete Source File follows
};

PRINT_ROWS_BY_NAME(Relinked)
using HardLinkReplaced = RowsOf<WrittenBytes, Relinked>;

TEST_P(HardLinkReplaced, LeavesTheOtherNamesOutputPlaced)
{
    const Relinked& row = GetParam();
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4");
    ASSERT_TRUE(MakeTestVideo(first, "160x120", "25", "1"));
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    if (row.deletion)
        BackdateTestFile(first, 600);
    WriteTestFile(dir.file("new.mp4"), "another program's");
    InstallStandIn("    if any(w.endswith('second.mp4') for w in a):\n        os.rename('" + dir.file("new.mp4") +
                   "', '" + first + "')\n");
    std::vector<std::string> args{"batch", "--src", first,    second,  "--dst-folder", dir.file("out"),
                                  "--ext", ".mkv",  "--args", kEncode, "--slots",      "1"};
    if (row.deletion)
        args.insert(args.end(), {"--effect", "Delete Source File=-DELSOURCEPERM"});
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args, std::string(), 120000);
    EXPECT_NEAR(ProbedDuration(dir.file("out/second.mkv")), 1.0, 0.2) << r.out;
    EXPECT_EQ(ReadTestFile(first), "another program's");
    if (!row.deletion) {
        EXPECT_NE(r.out.find(" -> " + dir.file("out/second.mkv") + " ok\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("changed"), std::string::npos) << r.out;
        return;
    }
    EXPECT_EQ(r.out.find("not converted whole"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("The source file was kept: its name '" + first + "' was replaced or removed during its conversion"),
        std::string::npos)
        << r.out;
    EXPECT_NEAR(ProbedDuration(dir.file("out/first.mkv")), 1.0, 0.2) << r.out;
    EXPECT_TRUE(PathExists(second)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(WrittenBytes, HardLinkReplaced,
                         testing::Values(Relinked{"Kept", false}, Relinked{"WithDeleteSourceFile", true}),
                         RowName<Relinked>);

struct RemoteOutput {
    const char* name;
    const char* after; // python lines of the server's side once ffmpeg has ended: b is the output there
    const char* said;  // what the run must say of it
    bool whole;        // the output is placed and its source goes
};

PRINT_ROWS_BY_NAME(RemoteOutput)
using RemoteDestination = RowsOf<WrittenBytes, RemoteOutput>;

// The output is written on a FUSE mount whose kernel keeps attributes ten minutes and which
// numbers inodes by name, as sshfs does. The stand-in acts between ffmpeg's end and the run's
// judgement: a file manager's look through the mount fills the kernel's cache, then the server
// side changes the output or leaves it. A plain stat answers the size ffmpeg's own writes left.
TEST_P(RemoteDestination, IsJudgedByWhatTheServerHolds)
{
    const RemoteOutput& row = GetParam();
    const std::string upper = dir.file("upper"), mounted = dir.file("mounted"), source = dir.file("film.mkv");
    ASSERT_EQ(mkdir(upper.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "3"));
    BackdateTestFile(source, 600);
    InstallStandIn("    os.stat(o)\n    b = '" + upper + "/' + os.path.basename(o)\n" + row.after);
    ToolRunOptions options;
    options.searchPath = true;
    options.timeoutMs = 120000;
    const ToolRunResult r =
        RunProcess({"unshare", "--mount", "--propagation", "private", TestToolPath("fuse-passthrough"),
                    "--kernel-cache=600", "--path-inodes", upper, mounted, TestToolPath("engine-tool"), "run", "--src",
                    source, "--dst", mounted + "/out.mkv", "--args", kEncode, "--action", "Delete Source File="},
                   options);
    if (r.status == 77 || r.err.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "no FUSE mount can be made here: " << r.err;
    EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), row.whole ? "result: success" : "result: failure") << r.out;
    EXPECT_EQ(PathExists(source), !row.whole) << r.out;
    if (row.whole) {
        EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
        EXPECT_NEAR(ProbedDuration(upper + "/out.mkv"), 3.0, 0.2) << r.out;
    } else {
        EXPECT_FALSE(PathExists(upper + "/out.mkv")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(WrittenBytes, RemoteDestination,
                         testing::Values(RemoteOutput{"CutOnTheServer",
                                                      "    os.truncate(b, os.path.getsize(b) - 1500)\n",
                                                      "it was cut short after FFmpeg wrote it", false},
                                         RemoteOutput{"WholeLetsTheSourceGo", "", "outcome: converted\n", true}),
                         RowName<RemoteOutput>);

} // namespace
