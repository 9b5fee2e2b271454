// The ffmpeg run, whole conversions through engine-tool: the child's arguments, its progress,
// pause and quit, an ffmpeg that is broken, cannot start, crashes or exits with a code, the
// words it would misread, and every failure reaching the actions after the conversion; with the
// real ffmpeg and with a stand-in that records its arguments, fails or crashes.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/KRAProcessRunTest.h"

TEST_F(KRAProcessRun, TrimsAndReportsProgress)
{
    const std::string out = dir.file("out.mkv");
    const ToolRunResult r =
        Run({"run", "--src", src, "--dst", out, "--args", "-vcodec libx264 -acodec aac -trimstart=0.5 -fadein=0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(LastLine(r.out), "result: success");
    EXPECT_NE(r.out.find("percent: 100\n"), std::string::npos);
    EXPECT_NE(r.out.find("length: 2000\n"), std::string::npos);
    EXPECT_EQ(r.out.find("fade=type=in"), std::string::npos); // a fade of "0" adds nothing
    EXPECT_NEAR(Duration(out), 1.5, 0.15);
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// An ffmpeg in the data folder that cannot be run is named in the file's log with the cause,
// and the one on the PATH converts the file; with none on the PATH the file fails with that
// reason, and the source stays.
TEST_F(KRAProcessRun, ABrokenFFmpegInTheDataFolderIsNamedAndPassedOver)
{
    const std::string folder = dir.file("appdata") + "/MarvoniVideo";
    mkdir(folder.c_str(), 0700);
    const std::string copy = folder + "/ffmpeg";
    const std::string real = ProgramOnPath("ffmpeg");
    const std::vector<std::pair<std::function<void()>, std::string>> broken{
        {[&] { mkdir(copy.c_str(), 0755); }, "it is a folder"},
        {[&] {
             WriteTextFile(copy, "");
             chmod(copy.c_str(), 0755);
         },
         "the file is empty"},
        {[&] {
             WriteTextFile(copy, "#!/bin/sh\nexec '" + real + "' \"$@\"\n");
             chmod(copy.c_str(), 0644);
         },
         "Permission denied"},
    };
    const std::string empty = dir.file("empty-path");
    mkdir(empty.c_str(), 0700);
    int n = 0;
    for (const auto& [make, why] : broken) {
        SCOPED_TRACE(why);
        ASSERT_TRUE(RunProgramQuietly({"rm", "-rf", copy}));
        make();
        const std::string dest = dir.file("out" + std::to_string(n++) + ".mkv");
        const std::string named = "The FFmpeg in the application-data folder cannot be run (" + copy + ": " + why + ")";
        ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec mpeg4"});
        EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
        EXPECT_NE(r.out.find("warning: " + named + "; the one at " + real + " is used instead\n"), std::string::npos)
            << r.out;
        EXPECT_NEAR(Duration(dest), 2.0, 0.15);

        const std::string none = dir.file("none" + std::to_string(n) + ".mkv");
        {
            TestEnvScope noPath("PATH", empty);
            r = RunTestTool(TestToolPath("engine-tool"),
                            {"run", "--src", src, "--dst", none, "--args", "-vcodec mpeg4"});
        }
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("error: " + named + ", and there is no other FFmpeg on the PATH\n"), std::string::npos)
            << r.out;
        EXPECT_FALSE(PathExists(none));
        EXPECT_TRUE(PathExists(src));
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
}

TEST_F(KRAProcessRun, DebugLogKeepsEveryLineWithoutFailing)
{
    const std::string home = dir.file("home");
    mkdir(home.c_str(), 0700);
    mkdir((home + "/Documents").c_str(), 0700);
    TestEnvScope homeScope("HOME", home);
    TestEnvScope debugScope("MARVONI_DEBUG", "1");
    const ToolRunResult r = Run({"run", "--src", src, "--dst", dir.file("dbg.mkv"), "--args", "-vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find("-loglevel level+verbose"), std::string::npos);
    DIR* d = opendir((home + "/Documents").c_str());
    ASSERT_NE(d, nullptr);
    std::string logText;
    while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind("QKDebug-", 0) == 0)
            logText = ReadTestFile(home + "/Documents/" + e->d_name);
    }
    closedir(d);
    EXPECT_NE(logText.find("[info]"), std::string::npos);
    // ffmpeg's words below the information level are read for its counts, and logged nowhere.
    EXPECT_EQ(logText.find("[verbose]"), std::string::npos);
}

TEST_F(KRAProcessRun, QuitAndPause)
{
    const std::string longer = dir.file("longer.mp4");
    ASSERT_TRUE(MakeTestVideo(longer, "320x240", "25", "8"));
    const std::string out = dir.file("stopped.mkv");
    // Paused, then quit while paused: the stopped child is ended at once.
    ToolRunResult r = Run({"run", "--src", longer, "--dst", out, "--args", "-vcodec libx264 -preset veryslow",
                           "--pause-after", "300", "--quit-after", "800"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(PathExists(out));
    // Paused and resumed: the conversion completes.
    r = Run({"run", "--src", src, "--dst", out, "--args", "-vcodec libx264", "--pause-after", "50", "--resume-after",
             "600"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_TRUE(PathExists(out));
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

TEST_F(KRAProcessRun, ContactSheetsAndPreviewsAreMadeOrFailClearly)
{
    const std::string sheet = dir.file("sheet.jpg");
    ToolRunResult r = Run({"run", "--src", src, "--dst", sheet, "--encoder", "[Contact Sheet]", "--args",
                           "-contact_col=4 -contact_row=3 -contact_width=800 -contact_padding=4 -contact_topinfo=1 "
                           "-contact_backcol=000000 -contact_png=0"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(FFprobeText(sheet, "stream=codec_name,width"), "mjpeg,800\n");
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));

    // A hand-edited width far beyond what a sheet can be is refused before ffmpeg starts.
    const std::string huge = dir.file("huge.jpg");
    r = Run({"run", "--src", src, "--dst", huge, "--encoder", "[Contact Sheet]", "--args",
             "-contact_col=4 -contact_row=3 -contact_width=100000 -contact_padding=4"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.out.find("error: The contact sheet's width 100000 is out of range"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(huge));

    // The preview generator's default settings, a skip at the start included, write a picture.
    const std::string preview = dir.file("preview.gif");
    r = Run({"run", "--src", src, "--dst", preview, "--encoder", "[Preview Generator]", "--args",
             "-prev_gen_ufe 0.5 -prev_gen_gfe 1 -prev_gen_inputval 1 -prev_gen_firstdelay 1 -prev_gen_encNset \"GIF "
             "Animation_eSep_\""});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(FFprobeText(preview, "stream=codec_name"), "gif\n");
}

// A file whose command needs nothing of the probe before ffmpeg starts is not probed before
// it: ffmpeg's report of its input gives the length, and the output is measured after.
TEST_F(KRAProcessRun, APlainConversionTakesItsLengthFromFFmpeg)
{
    const std::string bin = dir.file("bin"), calls = dir.file("calls");
    mkdir(bin.c_str(), 0700);
    WriteTextFile(bin + "/ffprobe", "#!/bin/sh\necho probe >> '" + calls + "'\ntouch '" + dir.file("probed") +
                                        "'\nexec " + ProgramOnPath("ffprobe") + " \"$@\"\n");
    WriteTextFile(bin + "/ffmpeg", "#!/bin/sh\necho start >> '" + calls + "'\n" + ProgramOnPath("ffmpeg") +
                                       " \"$@\"\nrc=$?\necho end >> '" + calls + "'\nexit $rc\n");
    chmod((bin + "/ffprobe").c_str(), 0755);
    chmod((bin + "/ffmpeg").c_str(), 0755);
    TestEnvScope path("PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    ToolRunResult r = Run({"run", "--src", src, "--dst", dir.file("plain.mkv"), "--args", "-vcodec mpeg4"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find("length: 2000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("percent: 100\n"), std::string::npos);
    const std::string order = ReadTestFile(calls);
    EXPECT_EQ(order.rfind("start\nend\n", 0), 0u) << order;
    std::filesystem::remove(dir.file("probed"));
    // A fade at the end needs the length before ffmpeg starts: that run probes.
    r = Run({"run", "--src", src, "--dst", dir.file("faded.mkv"), "--args", "-vcodec mpeg4 -fadeout=1"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_TRUE(PathExists(dir.file("probed")));
}

TEST_F(KRAProcessFakeFFmpeg, TheChildGetsExactlyTheIntendedArguments)
{
    Install("for a in \"$@\"; do printf '%s\\0' \"$a\"; last=$a; done > \"$ARGV_OUT\"\n" + kWriteOutput);
    const std::string source = dir.file("a \"b\" c\\ $(x)\nd\xff.mp4");
    ASSERT_TRUE(CopyWithItsTimes(src, source));
    const std::string dest = dir.file("out\\");
    const ToolRunResult r =
        Run({"run", "--src", source, "--dst", dest, "--args", "-metadata \"title=a \\\"b\\\"\" -an"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    std::vector<std::string> argv;
    const std::string recorded = ReadTestFile(dir.file("argv"));
    size_t begin = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] == '\0') {
            argv.push_back(recorded.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    ASSERT_GE(argv.size(), 13u);
    EXPECT_EQ(argv[0], "-i");
    EXPECT_EQ(argv[1], source);
    EXPECT_EQ(argv[2], "-metadata");
    EXPECT_EQ(argv[3], "title=a \"b\"");
    EXPECT_EQ(argv[4], "-an");
    EXPECT_EQ(argv[5], "-loglevel");
    EXPECT_EQ(argv[6], "level+verbose"); // the length comes from ffmpeg's report of its input
    EXPECT_EQ(argv[7], "-nostats");
    EXPECT_EQ(argv[argv.size() - 3], "-progress");
    EXPECT_EQ(argv[argv.size() - 2], "pipe:1");                       // on standard output: no file to make for it
    EXPECT_EQ(argv.back().substr(0, dest.size() + 4), dest + ".tmp"); // written beside, then moved
    EXPECT_TRUE(PathExists(dest));
}

// The progress is read from ffmpeg's standard output as ffmpeg writes it there: the percent of
// the probed length and the speed are reported exactly, with no temporary folder at all.
TEST_F(KRAProcessFakeFFmpeg, TheProgressComesThroughThePipe)
{
    Install("printf 'frame=25\\nfps=7.50\\nout_time_ms=1000000\\nprogress=continue\\n'\n" + kCopyInput);
    TestEnvScope noTemporaryFolder("TMPDIR", dir.file("missing"));
    const std::string dest = dir.file("out.mkv");
    // The fade needs the length before ffmpeg starts: it is probed, 2 s.
    const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-an -fadeout=1"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    const size_t half = r.out.find("\npercent: 50\n");
    EXPECT_NE(half, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nfps: 7.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\npercent: 100\n", half), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("out_time_ms"), std::string::npos) << "progress lines are no log lines";
    EXPECT_TRUE(ReadTestFile(dest) == ReadTestFile(src));
}

// An ffmpeg that is there but does not start (its interpreter missing, no program for this
// machine), and none at all: the file fails naming the program and the cause, and leaves
// nothing beside the destination.
TEST_F(KRAProcessFakeFFmpeg, AnFFmpegThatCannotStartIsNamedWithTheCause)
{
    Install(kCopyInput);
    const std::string ffmpeg = dir.file("appdata") + "/MarvoniVideo/ffmpeg";
    const std::vector<std::pair<std::string, std::string>> unstartable{
        {"#!" + dir.file("no-such-shell") + "\n", "No such file or directory"},
        {std::string("\x7f"
                     "ELF and nothing more",
                     20),
         "Exec format error"},
    };
    for (const auto& [content, cause] : unstartable) {
        SCOPED_TRACE(cause);
        WriteTextFile(ffmpeg, content);
        chmod(ffmpeg.c_str(), 0755);
        const std::string dest = dir.file("out.mp4");
        const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-an"});
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("error: Could not start FFmpeg (" + ffmpeg + "): " + cause + "\n"), std::string::npos)
            << r.out;
        EXPECT_FALSE(PathExists(dest));
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
    ASSERT_EQ(unlink(ffmpeg.c_str()), 0);
    const std::string empty = dir.file("empty-path");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    ToolRunResult r;
    {
        TestEnvScope noPath("PATH", empty);
        r = RunTestTool(TestToolPath("engine-tool"),
                        {"run", "--src", src, "--dst", dir.file("none.mp4"), "--args", "-an"});
    }
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: Could not start FFmpeg: there is none in the application-data folder, the resources "
                         "or on the PATH\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

TEST_F(KRAProcessFakeFFmpeg, ACrashOrAnExitCodeIsAFailure)
{
    const std::string dest = dir.file("crash.mp4");
    WriteTextFile(dest, "previous");
    Install("kill -SEGV $$\n");
    ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.out.find("error: FFmpeg ended by signal 11"), std::string::npos) << r.out;
    EXPECT_EQ(ReadTestFile(dest), "previous");
    Install("exit 3\n");
    r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.out.find("error: FFmpeg ended with exit code 3"), std::string::npos) << r.out;
    EXPECT_EQ(ReadTestFile(dest), "previous");
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// A word ffmpeg would write as a second output (overwriting it, "-y") ends the run before
// ffmpeg starts.
TEST_F(KRAProcessFakeFFmpeg, ALooseWordEndsTheRunBeforeFFmpegStarts)
{
    Install("printf started > \"$ARGV_OUT\"\n" + kFindOutput + kWriteOutput);
    const std::string dest = dir.file("one.mp4");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--args", "-vcodec mpeg4 -metadata title=My Film.mp4 -acodec aac"}, "Film.mp4"},
        {{"--args", "extra.mkv -vcodec mpeg4"}, "extra.mkv"},
        {{"--args", "-vcodec mpeg4 -an \"my clip.mkv\""}, "\"my clip.mkv\""},
        {{"--args", "-vcodec mpeg4 -- -x.mkv"}, "-"}, // "--" comes back from the rewrite as "-"
        {{"--args", "-vcodec mpeg4 -"}, "-"},
        {{"--pre", "-re stray", "--args", "-vcodec mpeg4"}, "stray"},
    };
    for (const auto& [options, word] : cases) {
        std::vector<std::string> args{"run", "--src", src, "--dst", dest};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRunResult r = Run(args);
        EXPECT_EQ(LastLine(r.out), "result: failure") << options.back();
        EXPECT_NE(
            r.out.find("error: The arguments hold a word ffmpeg would write as another output file: " + word + "\n"),
            std::string::npos)
            << r.out;
        EXPECT_FALSE(PathExists(dir.file("argv"))) << options.back();
        EXPECT_FALSE(PathExists(dest));
    }
    // Quoted, the same words are one value.
    const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-metadata \"title=My Film.mp4\" -an"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_TRUE(PathExists(dir.file("argv")));
}

// Every way a run can fail reaches the actions after a conversion as a failure: the failure
// sound plays and the source stays. A stand-in sound player writes what it plays to a log;
// the sound plays in the background, so this process adopts the players the tool leaves
// behind and waits for them before reading the log.
TEST_F(KRAProcessFakeFFmpeg, EveryFailureReachesTheActionsAfterTheConversion)
{
    const std::string env = ProgramOnPath("env");
    ASSERT_FALSE(env.empty());
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string players = dir.file("players");
    mkdir(players.c_str(), 0700);
    const std::string soundLog = dir.file("sounds.log");
    WriteTextFile(players + "/paplay", "#!/bin/sh\necho \"sound: $1\" >> \"$SOUND_LOG\"\n");
    chmod((players + "/paplay").c_str(), 0755);
    const std::string path = players + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    Install(kCopyInput);

    auto run = [&](const std::string& source, const std::string& dest, const std::string& args,
                   const std::vector<std::string>& environment = {}) {
        unlink(soundLog.c_str());
        std::vector<std::string> argv{"PATH=" + path, "SOUND_LOG=" + soundLog};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {TestToolPath("engine-tool"), "run", "--src", source, "--dst", dest, "--args", args,
                                 "--action", "Play Sound After Conversion=-playsound=/ok.wav -playsounderr=/failed.wav",
                                 "--action", "Delete Source File="});
        const std::string out = RunTestTool(env, argv).out;
        int status = 0;
        while (waitpid(-1, &status, 0) > 0) {}
        return out + ReadTestFile(soundLog);
    };
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string source = dir.file("source.mp4");
    ASSERT_TRUE(CopyWithItsTimes(src, source));
    // A name one byte past the longest a folder takes, a folder that cannot be made since a
    // file stands on its way, no temporary folder for the link a "%" in a name needs: each
    // named with its cause.
    const std::string tooLong = dir.file(std::string(252, 'n') + ".mp4");
    const std::string plain = dir.file("plain");
    WriteTextFile(plain, "a file, not a folder");
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>, std::string>> failures{
        {"", "-an", {}, "No destination file given."},
        {tooLong, "-an", {}, "Could not create the output file " + tooLong + ": File name too long"},
        {plain + "/sub/out.mp4",
         "-an",
         {},
         "Could not create the folder " + plain + "/sub/ for the output: Not a directory"},
        // A name ffmpeg would read as a pattern goes to it through a link in the temporary folder.
        {dir.file("50%.mp4"),
         "-an",
         {"TMPDIR=" + dir.file("missing")},
         "Could not create the output file " + dir.file("50%.mp4") + ": no link to it could be made in the " +
             "temporary folder " + dir.file("missing") + "/: No such file or directory"},
        {dir.file("out.mp4"), "-an stray", {}, "The arguments hold a word"},
        {fifo, "-an", {}, "The destination is not a regular file"},
        {dir.file("out.mp4"), "-loopvideo=400000000 -an", {}, "The loop count 400000000 is too large"},
    };
    for (const auto& [dest, args, environment, message] : failures) {
        const std::string out = run(source, dest, args, environment);
        EXPECT_NE(out.find("error: " + message), std::string::npos) << out;
        EXPECT_NE(out.find("result: failure"), std::string::npos) << out;
        EXPECT_NE(out.find("sound: /failed.wav\n"), std::string::npos) << message << "\n" << out;
        EXPECT_EQ(out.find("sound: /ok.wav"), std::string::npos) << out;
        EXPECT_TRUE(PathExists(source)) << message;
    }
    EXPECT_EQ(ReadTestFile(plain), "a file, not a folder");
    // What failed before for want of room in a name, or of a temporary folder, converts: the
    // longest name a folder takes, the temporary folder missing or a file.
    const std::vector<std::pair<std::string, std::vector<std::string>>> converting{
        {dir.file(std::string(251, 'n') + ".mp4"), {}},
        {dir.file("out.mp4"), {"TMPDIR=" + dir.file("missing")}},
        {dir.file("out2.mp4"), {"TMPDIR=" + plain}},
    };
    for (const auto& [dest, environment] : converting) {
        SCOPED_TRACE(dest + (environment.empty() ? "" : " " + environment[0]));
        ASSERT_TRUE(CopyWithItsTimes(src, source));
        const std::string out = run(source, dest, "-an", environment);
        EXPECT_NE(out.find("result: success"), std::string::npos) << out;
        EXPECT_NE(out.find("sound: /ok.wav\n"), std::string::npos) << out;
        EXPECT_TRUE(ReadTestFile(dest) == ReadTestFile(src)) << "the output is not the copy";
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
    EXPECT_FALSE(PathExists(dir.file("missing")));
    ASSERT_TRUE(CopyWithItsTimes(src, source));
    // The same run succeeding plays the other sound and lets the source go.
    const std::string out = run(source, dir.file("done.mp4"), "-an");
    EXPECT_NE(out.find("result: success"), std::string::npos) << out;
    EXPECT_NE(out.find("sound: /ok.wav\n"), std::string::npos) << out;
    EXPECT_FALSE(PathExists(source));
}

TEST_F(KRAProcessRun, StoredMacEncoderNamesConvertWithTheLinuxEncoders)
{
    const std::string out = dir.file("old profile.mp4");
    const ToolRunResult r = Run({"run", "--src", src, "--dst", out, "--args",
                                 "-c:v h264_videotoolbox --allow_sw 1 -c:s mov_text -b:v 1M -acodec aac_at"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(LastLine(r.out), "result: success");
    EXPECT_NE(r.out.find(" libx264 "), std::string::npos);
    EXPECT_EQ(r.out.find("videotoolbox"), std::string::npos);
    EXPECT_EQ(r.out.find("allow_sw"), std::string::npos);
    EXPECT_EQ(r.out.find("aac_at"), std::string::npos);
    EXPECT_NEAR(Duration(out), 2.0, 0.15);
}

namespace {

// The arguments an encoder page writes by default, as setup-tool lists them.
std::string PageArgs(const std::string& encoder)
{
    const ToolRunResult r = RunTestTool(TestToolPath("setup-tool"), {"encoder-defaults"}, std::string(), 120000);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, '\t'))
            fields.push_back(field);
        if (fields.size() == 3 && fields[0] == encoder)
            return fields[2];
    }
    return std::string();
}

} // namespace

// An MP3's cover art is no video: a video encoder converts the sound, and ffmpeg is not left to
// encode the cover into a container that refuses it.
TEST_F(KRAProcessRun, AVideoEncoderConvertsTheSoundOfAFileWithCoverArt)
{
    TestEnvScope platform("QT_QPA_PLATFORM", "offscreen");
    const std::string mp4Args = PageArgs("MP4 (H264)");
    ASSERT_NE(mp4Args.find("libx264"), std::string::npos) << mp4Args;
    const std::string cover = dir.file("cover.mp3");
    ASSERT_TRUE(MakeMP3WithCoverArt(cover));

    const std::string out = dir.file("cover.mp4");
    ToolRunResult r = Run({"run", "--src", cover, "--dst", out, "--encoder", "MP4 (H264)", "--args", mp4Args});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(StreamTypes(out), "audio ");
    EXPECT_NEAR(Duration(out), 2.0, 0.2);

    // A run that probes first (a trim) decides from that probe.
    const std::string trimmed = dir.file("trimmed.mp4");
    r = Run(
        {"run", "--src", cover, "--dst", trimmed, "--encoder", "MP4 (H264)", "--args", mp4Args + " -trimstart=0.5"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(StreamTypes(trimmed), "audio ");
    EXPECT_NEAR(Duration(trimmed), 1.5, 0.2);

    // An encoder that writes only a picture has nothing to take from it, and says so.
    const std::string silent = dir.file("silent.mp4");
    r = Run({"run", "--src", cover, "--dst", silent, "--args", "-vcodec libx264 -an"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: The source holds sound and no video"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(silent));

    // A video keeps its picture, and a copy of the cover is still a copy.
    const std::string video = dir.file("video.mp4");
    r = Run({"run", "--src", src, "--dst", video, "--encoder", "MP4 (H264)", "--args", mp4Args});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(StreamTypes(video), "video audio ");
    const std::string copied = dir.file("copied.mp3");
    r = Run({"run", "--src", cover, "--dst", copied, "--args", "-vcodec copy -acodec copy"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(StreamTypes(copied), "audio video ");
}
