// The files a run reads and writes: the destination and the temporary beside it, names at the
// longest a folder takes, names ffmpeg could misread, what is no regular file, a folder the user
// may not write, an output that is not whole, and a source that changes while ffmpeg reads it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "xclass/XFileName.h"

// A destination name near the longest a folder takes leaves no room for the temporary's owner
// id: its stem is shortened, by whole characters, and the output gets exactly the name asked
// for; a name longer than the folder takes is refused with the cause. The progress comes
// through a pipe: with no temporary folder the file converts and its progress is reported
// between the first and the last report.
TEST_F(KRAProcessRun, ConvertsUnderTheLongestNamesAndWithoutATemporaryFolder)
{
    std::string accented;
    for (int i = 0; i < 115; ++i)
        accented += "\xc3\xa9"; // 230 bytes of two-byte characters
    const std::vector<std::string> stems{std::string(230, 'x'), accented, std::string(251, 'y')};
    TestEnvScope noTemporaryFolder("TMPDIR", dir.file("missing"));
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem.size());
        const std::string folder = dir.file("out-" + std::to_string(stem.size()) + "-" + stem.substr(0, 1));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string name = stem + ".mkv";
        const ToolRunResult r = Run({"run", "--src", src, "--dst", folder + "/" + name, "--args", "-vcodec mpeg4"});
        EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{name}) << "exactly the name, and no temporary left";
        EXPECT_NEAR(Duration(folder + "/" + name), 2.0, 0.15);
        // The first report (0) and the last (100) are the run's own; ffmpeg's come between.
        size_t reports = 0;
        for (size_t at = r.out.find("\npercent: "); at != std::string::npos; at = r.out.find("\npercent: ", at + 1))
            ++reports;
        EXPECT_GE(reports, 3u) << r.out;
    }
    // One byte more, and no name could take the output: refused before ffmpeg writes a byte.
    const std::string folder = dir.file("out-256");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string tooLong = folder + "/" + std::string(252, 'z') + ".mkv";
    const ToolRunResult r = Run({"run", "--src", src, "--dst", tooLong, "--args", "-vcodec mpeg4"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: Could not create the output file " + tooLong + ": File name too long\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});
    EXPECT_FALSE(PathExists(dir.file("missing")));
}

// A folder the user may not write, or not make a folder in: the run of an ordinary user (as
// root: "nobody") fails, naming the destination or the folder and the cause, and leaves nothing
// there.
TEST_F(KRAProcessRun, AFolderTheUserMayNotWriteIsNamedWithTheCause)
{
    if (!CanRunAsOrdinaryUser())
        GTEST_SKIP() << "running as root without setpriv: cannot act as an ordinary user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(src.c_str(), 0644), 0);
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    const std::vector<std::pair<std::string, std::string>> refused{
        {locked + "/out.mp4", "Could not create the output file " + locked + "/out.mp4: Permission denied"},
        {locked + "/sub/out.mp4", "Could not create the folder " + locked + "/sub/ for the output: Permission denied"},
    };
    for (const auto& [dest, message] : refused) {
        const ToolRunResult r = RunTestToolAsOrdinaryUser(TestToolPath("engine-tool"),
                                                          {"run", "--src", src, "--dst", dest, "--args", "-an"});
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out << r.err;
        EXPECT_NE(r.out.find("error: " + message + "\n"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(FolderEntries(locked), std::vector<std::string>{});
}

TEST_F(KRAProcessRun, HostileNamesReachFFmpegUnchanged)
{
    const std::vector<std::string> names{"sp ace \"q\" $(touch pwned) `x` *?.mp4", "back\\slash\\", "new\nline.mkv",
                                         std::string("bad\xff\xfe name.mp4"), "-leading-dash.mp4"};
    for (const std::string& name : names) {
        const std::string source = dir.file(name + ".src.mp4");
        ASSERT_TRUE(CopyWithItsTimes(src, source));
        const std::string dest = dir.file(name);
        const ToolRunResult r = Run({"run", "--src", source, "--dst", dest, "--args", "-vcodec libx264 -f matroska"});
        EXPECT_EQ(LastLine(r.out), "result: success") << name << "\n" << r.out;
        EXPECT_GT(Duration(dest), 1.5) << name;
        EXPECT_TRUE(PathExists(source)) << name;
    }
    EXPECT_FALSE(PathExists("pwned"));
    EXPECT_FALSE(PathExists(dir.file("pwned")));
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

TEST_F(KRAProcessRun, ConvertingAFileOntoItselfReplacesItOnlyAfterSuccess)
{
    const std::string self = dir.file("self.mp4");
    ASSERT_TRUE(CopyWithItsTimes(src, self));
    const std::string link = dir.file("link.mp4");
    ASSERT_EQ(symlink(self.c_str(), link.c_str()), 0);
    // Through a link: a failing run leaves the file as it was.
    const std::string before = ReadTestFile(self);
    ToolRunResult r = Run({"run", "--src", link, "--dst", self, "--args", "-vcodec no_such_codec"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_EQ(ReadTestFile(self), before);
    // A successful run replaces it with the converted file.
    r = Run({"run", "--src", self, "--dst", self, "--args", "-vcodec libx264 -acodec copy"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(ReadTestFile(self), before);
    EXPECT_NEAR(Duration(self), 2.0, 0.2);
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

TEST_F(KRAProcessRun, AFailedRunLeavesTheDestinationAlone)
{
    const std::string bad = dir.file("bad.mp4");
    std::string noise(100000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919) ^ (i >> 3));
    WriteTextFile(bad, noise);
    const std::string fresh = dir.file("fresh.mp4");
    ToolRunResult r = Run({"run", "--src", bad, "--dst", fresh, "--args", "-vcodec libx264"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.out.find("error: "), std::string::npos);
    EXPECT_FALSE(PathExists(fresh));
    const std::string existing = dir.file("existing.mp4");
    WriteTextFile(existing, "keep me");
    r = Run({"run", "--src", bad, "--dst", existing, "--args", "-vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_EQ(ReadTestFile(existing), "keep me");
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// ffmpeg's image writer reads "%d", "%03d" and "%%" in a name as a frame-number pattern.
TEST_F(KRAProcessRun, APercentInTheOutputNameIsNoPattern)
{
    int n = 0;
    for (const std::string name : {"clip%03d.png", "c%d.png", "c%5d.png", "c%%.png", "f%d/x.png", "50%/y%1d.png"}) {
        const std::string caseDir = dir.file("case" + std::to_string(++n));
        const std::string dest = caseDir + "/" + name;
        XCreateFolderTree(XFileName(XStr::FromUTF8(dest)).GetFolder());
        WriteTextFile(dest, "OLD");
        const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-frames:v 1"});
        EXPECT_EQ(LastLine(r.out), "result: success") << name << "\n" << r.out;
        EXPECT_EQ(ReadTestFile(dest).substr(0, 4), "\x89PNG") << name;
        // Nothing but the destination: no numbered picture beside it or in a numbered folder.
        const size_t slash = name.find('/');
        EXPECT_EQ(FolderEntries(caseDir), std::vector<std::string>{name.substr(0, slash)}) << name;
        if (slash != std::string::npos) {
            EXPECT_EQ(FolderEntries(caseDir + "/" + name.substr(0, slash)),
                      std::vector<std::string>{name.substr(slash + 1)});
        }
    }
}

TEST_F(KRAProcessRun, DestinationsAndSourcesThatAreNoFilesAreRefused)
{
    const std::string fifo = dir.file("fifo.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.mp4");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = dir.file("socket.mp4");
    MakeTestSocket(socketPath);
    const std::string linkToFifo = dir.file("link.mp4");
    ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    std::vector<std::string> destinations{fifo, folder, socketPath, linkToFifo};
    const std::string device = dir.file("nulldev");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        destinations.push_back(device);
    for (const std::string& dest : destinations) {
        struct stat before, after;
        ASSERT_EQ(lstat(dest.c_str(), &before), 0);
        const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec mpeg4"});
        EXPECT_EQ(LastLine(r.out), "result: failure") << dest;
        EXPECT_NE(r.out.find("error: The destination is not a regular file: " + dest), std::string::npos) << r.out;
        ASSERT_EQ(lstat(dest.c_str(), &after), 0) << dest;
        EXPECT_EQ(after.st_mode, before.st_mode) << dest;
        EXPECT_EQ(after.st_ino, before.st_ino) << dest;
    }
    // A pipe without a writer as the source would hold the run for ever.
    for (const std::string& source : {fifo, folder, linkToFifo}) {
        const std::string dest = dir.file("from-pipe.mp4");
        const ToolRunResult r = Run({"run", "--src", source, "--dst", dest, "--args", "-vcodec mpeg4"});
        EXPECT_EQ(LastLine(r.out), "result: failure") << source;
        EXPECT_NE(r.out.find("error: The source is not a regular file: " + source), std::string::npos) << r.out;
        EXPECT_FALSE(PathExists(dest));
        // One of several joined files is enough.
        const ToolRunResult joined = Run({"run", "--src", src, "--src", source, "--dst", dest, "--args", "-c copy"});
        EXPECT_EQ(LastLine(joined.out), "result: failure") << source;
    }
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

TEST_F(KRAProcessFakeFFmpeg, AnEmptyOrMissingOutputNeverReplacesTheDestination)
{
    const std::string dest = dir.file("kept.mp4");
    for (const std::string& body : {std::string("exit 0\n"), kFindOutput + "rm -f \"$last\"\n"}) {
        WriteTextFile(dest, "previous");
        Install(body);
        const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec libx264"});
        EXPECT_EQ(LastLine(r.out), "result: failure") << body;
        EXPECT_NE(r.out.find("error: FFmpeg wrote no output file"), std::string::npos) << r.out;
        EXPECT_EQ(ReadTestFile(dest), "previous") << body;
    }
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// While it is written, the output is as closed to others as the file it replaces.
TEST_F(KRAProcessFakeFFmpeg, TheTemporaryOutputIsNoMoreOpenThanTheDestination)
{
    Install(kFindOutput + "stat -c %a \"$last\" > \"$ARGV_OUT\"\n" + kWriteOutput);
    const mode_t mask = umask(0);
    umask(mask);
    const std::string dest = dir.file("private.mp4");
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
        WriteTextFile(dest, "old");
        ASSERT_EQ(chmod(dest.c_str(), mode), 0);
        const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec libx264"});
        EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
        char expected[8];
        snprintf(expected, sizeof expected, "%o\n", mode & ~mask);
        EXPECT_EQ(ReadTestFile(dir.file("argv")), expected);
        struct stat st;
        ASSERT_EQ(stat(dest.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadTestFile(dest), "converted");
    }
    const std::string fresh = dir.file("fresh.mp4");
    const ToolRunResult r = Run({"run", "--src", src, "--dst", fresh, "--args", "-vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    char expected[8];
    snprintf(expected, sizeof expected, "%o\n", 0666 & ~mask);
    EXPECT_EQ(ReadTestFile(dir.file("argv")), expected);
}

// An ffmpeg that exits 0 proves nothing about what it wrote: before Delete Source File lets a
// source go, the output is read back. Junk, the wrong kind of stream and a cut output keep
// the source, fail the file and never reach the destination; real media lets it go.
TEST_F(KRAProcessFakeFFmpeg, OnlyAnOutputReadBackWholeLetsTheSourceGo)
{
    const std::string source = dir.file("source.mp4");
    const std::string shortClip = dir.file("short.mp4");
    const std::string silent = dir.file("silent.mp4");
    ASSERT_TRUE(MakeTestVideo(shortClip, "160x120", "25", "0.5"));
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-i", src, "-an", "-c", "copy", "-y", silent}));
    const std::string sound = dir.file("sound.m4a");
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-i", src, "-vn", "-c", "copy", "-y", sound}));
    // The length ffmpeg reports of its input, as a real one does on standard error.
    const std::string reportLength = "echo '[info]   Duration: 00:00:02.00, start: 0.000000, bitrate: 300 kb/s' >&2\n";
    const std::vector<std::tuple<std::string, std::string, std::string>> junk{
        {kWriteOutput, "-an", "cannot be read by FFprobe"},
        {"cp '" + sound + "' \"$last\"\n", "-vcodec libx264 -acodec aac", "holds no picture"},
        {"cp '" + silent + "' \"$last\"\n", "-vn", "holds no sound"},
        {reportLength + "cp '" + shortClip + "' \"$last\"\n", "-an", "long, where 00:00:02.000 was expected"},
    };
    for (const auto& [body, args, why] : junk) {
        SCOPED_TRACE(why);
        ASSERT_TRUE(CopyWithItsTimes(src, source));
        Install(kFindOutput + body);
        const std::string dest = dir.file("out.mp4");
        const ToolRunResult r =
            Run({"run", "--src", source, "--dst", dest, "--args", args, "--action", "Delete Source File="});
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("error: The source file was kept, and the output was not written: the output "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
        EXPECT_TRUE(ReadTestFile(source) == ReadTestFile(src)) << "the source changed";
        EXPECT_FALSE(PathExists(dest));
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
    // Random bytes: whatever ffprobe makes of them, they are no H.264 video of two seconds.
    Install(kFindOutput + reportLength + "head -c 100000 /dev/urandom > \"$last\"\n");
    ToolRunResult r = Run({"run", "--src", source, "--dst", dir.file("out.mp4"), "--args",
                           "-vcodec libx264 -acodec aac", "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_TRUE(PathExists(source));
    EXPECT_FALSE(PathExists(dir.file("out.mp4")));

    Install(reportLength + kCopyInput);
    r = Run({"run", "--src", source, "--dst", dir.file("out.mp4"), "--args", "-vcodec libx264 -acodec aac", "--action",
             "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(source));
}

// The sources are compared, when ffmpeg ends, with what they were when it started: a source
// written to while ffmpeg read it, the only one or the second of a join, leaves no output, and
// stays as its writer left it.
TEST_F(KRAProcessFakeFFmpeg, ASourceWrittenToWhileFFmpegReadItLeavesNoOutput)
{
    // The stand-in writes a copy of its first input, then writes over the start of its last
    // one (an edit in place; a source that only grew is a recording, whose beginning stands).
    Install("prev=; first=; for a in \"$@\"; do\n"
            "  if [ \"$prev\" = -i ]; then [ -z \"$first\" ] && first=$a; in=$a; fi; prev=$a; last=$a\n"
            "done\n"
            "cp \"$first\" \"$last\"\n"
            "printf more | dd of=\"$in\" conv=notrunc status=none\n");
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4");
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join ? "the second source of a join" : "the only source");
        ASSERT_TRUE(CopyWithItsTimes(src, first));
        ASSERT_TRUE(CopyWithItsTimes(src, second));
        const std::string dest = dir.file(join ? "joined.mp4" : "out.mp4");
        std::vector<std::string> args{"run", "--src", first};
        if (join)
            args.insert(args.end(), {"--src", second});
        args.insert(args.end(), {"--dst", dest, "--args", "-vcodec libx264 -acodec aac"});
        // Deleting the only source reads its output back first, which a copy of it passes.
        if (!join)
            args.insert(args.end(), {"--action", "Delete Source File="});
        const ToolRunResult r = Run(args);
        const std::string changed = join ? second : first;
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("The source changed during its conversion and was kept; the output was not written: '" +
                             changed + "'"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(ReadTestFile(changed), "more" + ReadTestFile(src).substr(4));
        EXPECT_TRUE(ReadTestFile(first) == ReadTestFile(src) || changed == first) << "the unchanged source changed";
        EXPECT_FALSE(PathExists(dest));
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
}

// What has become something else than a file at the destination while ffmpeg ran (a pipe, a
// folder of someone's files) is neither replaced nor stood beside: the run fails and says so,
// and the source stays.
TEST_F(KRAProcessFakeFFmpeg, ADestinationThatBecameNoFileWhileFFmpegRanIsLeftAsItIs)
{
    // The stand-in writes its output, then makes the destination (DEST_NOW) what the case asks.
    Install(kCopyInput + "case \"$MAKE\" in\n"
                         "  fifo) mkfifo \"$DEST_NOW\";;\n"
                         "  folder) mkdir \"$DEST_NOW\" && printf kept > \"$DEST_NOW/inside\";;\n"
                         "esac\n");
    for (const std::string make : {"fifo", "folder"}) {
        SCOPED_TRACE(make);
        const std::string folder = dir.file("out-" + make);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string dest = folder + "/film.mp4";
        const std::string source = dir.file("source.mp4");
        ASSERT_TRUE(CopyWithItsTimes(src, source));
        const TestEnvScope what("MAKE", make);
        const TestEnvScope destNow("DEST_NOW", dest);
        const ToolRunResult r = Run({"run", "--src", source, "--dst", dest, "--args", "-vcodec libx264 -acodec aac",
                                     "--action", "Delete Source File="});
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("error: The destination is not a regular file: " + dest), std::string::npos) << r.out;
        struct stat st;
        ASSERT_EQ(lstat(dest.c_str(), &st), 0);
        EXPECT_TRUE(make == "fifo" ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
        if (make == "folder") {
            EXPECT_EQ(FolderEntries(dest), std::vector<std::string>{"inside"});
            EXPECT_EQ(ReadTestFile(dest + "/inside"), "kept");
        }
        // Nothing written beside it, and no temporary left.
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"film.mp4"});
        EXPECT_TRUE(ReadTestFile(source) == ReadTestFile(src)) << "the source changed";
    }
}
