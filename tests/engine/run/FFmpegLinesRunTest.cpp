// What ffmpeg's lines make of a run: a failed write whatever the folder is called, lines of
// damaged inputs and of encoders over their rate, an MP4 without its index, repeated lines, and
// the tracks an output left out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "engine/words/KRALeftOutTracks.h"
#include "engine/words/KRAPlainReasons.h"
#include "outcome/OutcomeMeasure.h"

namespace {

// The number of video frames a decoder reads from the file.
long FramesRead(const std::string& path)
{
    ToolRunOptions options;
    options.searchPath = true;
    const std::string text = RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
                                        options)
                                 .out;
    return text.empty() ? -1 : std::atol(text.c_str());
}

// What a decoder of the whole file reports as errors (nothing for a whole file).
std::string DecodeErrors(const std::string& path)
{
    ToolRunOptions options;
    options.searchPath = true;
    return RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, options).err;
}

// Runs engine-tool under a file size limit, with its signal ignored (which ffmpeg inherits): a
// write past it fails part-way, and ffmpeg reports the failed write and still exits with 0.
ToolRunResult RunOnAFullDisk(const std::string& prlimit, std::vector<std::string> args)
{
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    args.insert(args.begin(), {"--fsize=300000", TestToolPath("engine-tool")});
    const ToolRunResult r = RunTestTool(prlimit, args);
    sigaction(SIGXFSZ, &previous, nullptr);
    return r;
}

// A run whose write failed: it says so in ffmpeg's words, and the old destination stays with no
// temporary beside it.
void ExpectTheWriteFailed(const ToolRunResult& r, const std::string& said, const std::string& dest,
                          const std::string& folder)
{
    SCOPED_TRACE(folder);
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_EQ(ReadTestFile(dest), "old");
    EXPECT_TRUE(NoTemporaryLeft(folder));
}

} // namespace

// A write that fails part-way: a file size limit, with its signal ignored (which ffmpeg
// inherits), makes ffmpeg report the failed write and still exit with 0. The run fails and
// keeps the old destination whatever words the folder's name holds.
TEST_F(KRAProcessRun, AFailedWriteFailsWhateverTheFolderIsCalled)
{
    const std::string prlimit = ProgramOnPath("prlimit");
    if (prlimit.empty())
        GTEST_SKIP() << "prlimit is needed";
    const std::string big = dir.file("big.mp4");
    ASSERT_TRUE(MakeTestVideo(big, "640x480", "25", "6", {"-c:v", "mpeg4", "-q:v", "2"}));
    struct stat st;
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 350000);
    for (const std::string folder : {"[Info]", "[WARNING]", "a [info] b", "invalidating cache", "plain"}) {
        mkdir(dir.file(folder).c_str(), 0700);
        const std::string dest = dir.file(folder + "/m.mkv");
        WriteTextFile(dest, "old");
        const ToolRunResult r = RunOnAFullDisk(prlimit, {"run", "--src", big, "--dst", dest, "--args", "-c copy"});
        ExpectTheWriteFailed(r, "error: Error writing trailer of ", dest, dir.file(folder));
    }
}

// ffmpeg 5.1 reports a failed write of its trailer and exits with 0; only the line tells.
TEST_F(KRAProcessFakeFFmpeg, AWriteErrorNamingTheOutputFailsWhateverTheName)
{
    Install(kFindOutput + kWriteOutput + "echo \"Error writing trailer of $last: No space left on device\" >&2\n");
    for (const std::string folder : {"[Info]", "[warning]", "x [INFO] y", "invalidating cache", "a GVA info: b",
                                     "unable to decode APP fields", "plain"}) {
        mkdir(dir.file(folder).c_str(), 0700);
        const std::string dest = dir.file(folder + "/m.mkv");
        WriteTextFile(dest, "old");
        const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-c copy"});
        ExpectTheWriteFailed(r, "error: Error writing trailer of " + dir.file(folder), dest, dir.file(folder));
    }
}

// libx265 prints its own "x265 [info]" lines whatever the level; runs that probe first (trim,
// fade, loop) judged them as errors and threw the finished output away.
TEST_F(KRAProcessRun, H265WithTrimFadeAndLoopSucceeds)
{
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "5"));
    struct Case {
        std::string args;
        double seconds;
    };
    const std::string x265 = " -c:v libx265 -preset ultrafast -crf 24 -acodec aac";
    for (const Case& c : {Case{"-trimstart 2 -trimend 1" + x265, 2.0}, Case{"-fadein 1 -fadeout 1" + x265, 5.0},
                          Case{"-loopvideo 2" + x265, 10.0}}) {
        const std::string out = dir.file("hevc.mp4");
        const ToolRunResult r = Run({"run", "--src", clip, "--dst", out, "--args", c.args});
        EXPECT_EQ(LastLine(r.out), "result: success") << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("error: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("outcome: converted\n"), std::string::npos) << r.out;
        EXPECT_EQ(FFprobeText(out, "stream=codec_name"), "hevc\naac\n") << c.args;
        EXPECT_NEAR(Duration(out), c.seconds, 0.15) << c.args;
        EXPECT_NEAR(FramesRead(out), c.seconds * 25, 3) << c.args;
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
        unlink(out.c_str());
    }
}

// A damaged frame in the middle of an MPEG-1, AVI or MP4 file: ffmpeg conceals it, goes on and
// exits with 0. The output is whole, so it is kept; the file is converted with warnings, and
// ffmpeg's lines are warnings.
TEST_F(KRAProcessRun, ADamagedFrameConvertsWithWarnings)
{
    struct Case {
        const char* name;
        std::vector<std::string> encode;
    };
    // The three containers are independent: they convert side by side.
    const auto check = [this](const Case& c) {
        const std::string source = dir.file(c.name);
        ASSERT_TRUE(MakeTestVideo(source, "320x240", "25", "4", c.encode));
        ASSERT_TRUE(DamageMiddle(source, 3000));
        ASSERT_FALSE(DecodeErrors(source).empty()) << c.name << ": the damage took no effect";
        const std::string out = dir.file(std::string(c.name) + ".mkv");
        WriteTextFile(out, "old");
        const ToolRunResult r =
            Run({"run", "--src", source, "--dst", out, "--args", "-vcodec libx264 -preset ultrafast -acodec aac"});
        EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << c.name << "\n" << r.out;
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("outcome: converted with warnings\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("warning: "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("error: "), std::string::npos) << r.out;
        // The output is the whole clip, and decodes without an error: as many frames as plain
        // ffmpeg makes of the damaged file (a frame it cannot decode at all is lost either way).
        const std::string plain = dir.file(std::string(c.name) + ".plain.mkv");
        ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-nostdin", "-v", "quiet", "-i", source, "-vcodec", "libx264",
                                       "-preset", "ultrafast", "-acodec", "aac", "-y", plain}));
        EXPECT_NEAR(Duration(out), 4.0, 0.2) << c.name;
        const int frames = FramesRead(out);
        EXPECT_EQ(frames, FramesRead(plain)) << c.name;
        EXPECT_GE(frames, 90) << c.name;
        EXPECT_EQ(DecodeErrors(out), "") << c.name;
    };
    std::vector<std::thread> runs;
    for (const Case& c : {Case{"bad.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2"}},
                          Case{"bad.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
                          Case{"bad.mp4", {"-c:v", "libx264", "-c:a", "aac"}}})
        runs.emplace_back(check, c);
    for (std::thread& run : runs)
        run.join();
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// A stream copy of an MPEG-TS file with a tenth of its bytes overwritten: ffmpeg says only at
// warning level that packets are corrupt, and copies what it can read at the full length. The
// output is kept with warnings, with ffmpeg's words, and the damaged source stays although
// Delete Source File follows: it may hold what the output lacks.
TEST_F(KRAProcessRun, ACopyOfADamagedTransportStreamKeepsItsSource)
{
    const std::string source = dir.file("bad.ts");
    ASSERT_TRUE(
        MakeTestVideo(source, "320x240", "25", "10", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "mp2"}));
    struct stat st;
    ASSERT_EQ(stat(source.c_str(), &st), 0);
    const long whole = outcome::PacketCount(source, "v:0");
    ASSERT_TRUE(DamageMiddle(source, static_cast<size_t>(st.st_size) / 10));
    // Damaged long ago: one written moments ago could be a recording still arriving.
    BackdateTestFile(source, 600);
    const std::string plain = dir.file("plain.mkv");
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-nostdin", "-v", "quiet", "-i", source, "-c", "copy", "-y", plain}));
    ASSERT_LT(outcome::PacketCount(plain, "v:0"), whole) << "the damage took no effect";

    const std::string out = dir.file("copy.mkv");
    const ToolRunResult r =
        Run({"run", "--src", source, "--dst", out, "--args", "-c copy", "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_NE(r.out.find("outcome: converted with warnings\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] Packet corrupt (stream = 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: " + source + ": corrupt input packet in stream 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: The source file was kept"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("error: "), std::string::npos) << r.out;
    EXPECT_TRUE(PathExists(source));
    // What ffmpeg could read is all there, at the source's length.
    EXPECT_EQ(outcome::PacketCount(out, "v:0"), outcome::PacketCount(plain, "v:0"));
    EXPECT_EQ(outcome::PacketCount(out, "a"), outcome::PacketCount(plain, "a"));
    EXPECT_NEAR(Duration(out), 10.0, 0.2);
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// A damaged MPEG-4 Part 2 file re-encoded to MPEG-4: the decoder and the encoder are both
// "mpeg4", and the decoder's own words tell its context from the encoder's. The output holds
// every frame plain ffmpeg makes of the file; the damaged source stays.
TEST_F(KRAProcessRun, ADamagedMPEG4FileConvertsToMPEG4)
{
    const std::string source = dir.file("bad.avi");
    ASSERT_TRUE(MakeTestVideo(source, "320x240", "25", "4", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}));
    ASSERT_TRUE(DamageMiddle(source, 3000));
    ASSERT_FALSE(DecodeErrors(source).empty()) << "the damage took no effect";
    const std::string args = "-vcodec mpeg4 -q:v 2 -acodec libmp3lame";
    const std::string plain = dir.file("plain.avi");
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-nostdin", "-v", "quiet", "-i", source, "-vcodec", "mpeg4", "-q:v", "2",
                                   "-acodec", "libmp3lame", "-y", plain}));

    const std::string out = dir.file("again.avi");
    const ToolRunResult r =
        Run({"run", "--src", source, "--dst", out, "--args", args, "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_NE(r.out.find("warning: [mpeg4 @ "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("error: "), std::string::npos) << r.out;
    EXPECT_TRUE(PathExists(source));
    EXPECT_EQ(outcome::StreamFields(out, "v:0")["codec_name"], "mpeg4");
    EXPECT_EQ(FramesRead(out), FramesRead(plain));
    EXPECT_GE(FramesRead(out), 90);
    EXPECT_NEAR(Duration(out), 4.0, 0.2);
    EXPECT_EQ(DecodeErrors(out), "");
}

// A damaged input does not excuse a failed write: the disk fills (a file size limit, whose
// signal is ignored, so that ffmpeg reports the failed writes and exits with 0), the run fails
// and the old destination stays.
TEST_F(KRAProcessRun, ADamagedInputOnAFullDiskStillFails)
{
    const std::string prlimit = ProgramOnPath("prlimit");
    if (prlimit.empty())
        GTEST_SKIP() << "prlimit is needed";
    const std::string source = dir.file("bad.avi");
    ASSERT_TRUE(MakeTestVideo(source, "640x480", "25", "6", {"-c:v", "mpeg4", "-q:v", "2"}));
    ASSERT_TRUE(DamageMiddle(source, 3000));
    const std::string dest = dir.file("m.mkv");
    WriteTextFile(dest, "old");
    const ToolRunResult r =
        RunOnAFullDisk(prlimit, {"run", "--src", source, "--dst", dest, "--args", "-vcodec mpeg4 -q:v 2 -an"});
    ExpectTheWriteFailed(r, "outcome: failed\n", dest, dir.path());
}

// The same line a hundred times is one line with its count; the run still fails.
TEST_F(KRAProcessFakeFFmpeg, ALineRepeatedIsShownOnceWithItsCount)
{
    Install(kFindOutput + kWriteOutput +
            "i=0; while [ $i -lt 300 ]; do echo 'av_interleaved_write_frame(): No space left on device' >&2; "
            "i=$((i+1)); done\n");
    const std::string dest = dir.file("full.mkv");
    WriteTextFile(dest, "old");
    const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-c copy"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_EQ(Occurrences(r.out, "No space left on device"), 1u) << r.out;
    EXPECT_NE(r.out.find("error: av_interleaved_write_frame(): No space left on device (300 times)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadTestFile(dest), "old");
}

// An output that ends short of what the source promised is no output of a damaged input that
// can be kept: a stand-in ffmpeg reports a decoder's error, exits with 0 and writes a clip of a
// second where two were expected.
TEST_F(KRAProcessFakeFFmpeg, AShortOutputOfADamagedInputFails)
{
    const std::string shortClip = dir.file("short.mkv");
    ASSERT_TRUE(MakeTestVideo(shortClip, "320x240", "25", "1"));
    Install(kFindOutput + "cp '" + shortClip +
            "' \"$last\"\n"
            "echo \"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x':\" >&2\n"
            "echo '[info]   Duration: 00:00:02.00, start: 0.000000, bitrate: 1 kb/s' >&2\n"
            "echo '[info] Stream mapping:' >&2\n"
            "echo '[info]   Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))' >&2\n"
            "echo \"[info] Output #0, matroska, to 'y':\" >&2\n"
            "echo '[h264 @ 0x1] [error] error while decoding MB 3 4, bytestream -5' >&2\n");
    const std::string dest = dir.file("kept.mkv");
    WriteTextFile(dest, "old");
    const ToolRunResult r = Run({"run", "--src", src, "--dst", dest, "--args", "-vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: The source has damaged parts and the output is not whole: it is 00:00:01"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("error: [h264 @ 0x1] error while decoding MB 3 4, bytestream -5\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadTestFile(dest), "old");
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// A damaged header can understate what ffmpeg then decodes: an output longer than the source
// claimed is whole, kept with ffmpeg's words as warnings; the source, damaged, stays.
TEST_F(KRAProcessFakeFFmpeg, AnOutputLongerThanTheDamagedInputClaimedIsKept)
{
    Install(kFindOutput + "cp '" + src +
            "' \"$last\"\n"
            "echo \"[info] Input #0, mpeg, from 'x':\" >&2\n"
            "echo '[info]   Duration: 00:00:00.01, start: 0.500000, bitrate: 1 kb/s' >&2\n"
            "echo '[info] Stream mapping:' >&2\n"
            "echo '[info]   Stream #0:0 -> #0:0 (mpeg1video (native) -> h264 (libx264))' >&2\n"
            "echo \"[info] Output #0, mp4, to 'y':\" >&2\n"
            "echo '[mpeg1video @ 0x1] [error] ac-tex damaged at 3 4' >&2\n");
    const std::string source = dir.file("damaged.mpg");
    ASSERT_TRUE(CopyWithItsTimes(src, source));
    const std::string dest = dir.file("whole.mp4");
    const ToolRunResult r =
        Run({"run", "--src", source, "--dst", dest, "--args", "-vcodec libx264", "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_NE(r.out.find("warning: [mpeg1video @ 0x1] ac-tex damaged at 3 4"), std::string::npos) << r.out;
    EXPECT_NEAR(Duration(dest), 2.0, 0.2);
    EXPECT_TRUE(PathExists(source));
}

// wmv2 at a ceiling it cannot hold complains at error level on nearly every frame, then ends
// with a whole file: kept with warnings, and, the source being whole, Delete Source File lets
// it go once the output reads back.
TEST_F(KRAProcessRun, AnEncoderOverItsRateKeepsAWholeOutputWithWarnings)
{
    const std::string busy = dir.file("busy.mp4");
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc2=d=3:s=1280x720:r=25,noise=alls=12:allf=t", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-y", busy}));
    BackdateTestFile(busy);
    const std::string dest = dir.file("busy.wmv");
    const ToolRunResult r =
        Run({"run", "--src", busy, "--dst", dest, "--args", "-c:v wmv2 -c:a wmav2 -b:v 1M -maxrate 1M -bufsize 1M",
             "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_NE(r.out.find("rc buffer underflow"), std::string::npos) << r.out;
    EXPECT_NEAR(Duration(dest), 3.0, 0.2);
    EXPECT_EQ(StreamTypes(dest), "video ");
    EXPECT_FALSE(PathExists(busy));
}

// An MP4 without its index (the download stopped early): the log says so plainly, before
// ffmpeg's own words, and the file fails without an output.
TEST_F(KRAProcessRun, AnMP4WithoutItsIndexIsSaidPlainly)
{
    const std::string source = dir.file("cut short.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "3", {"-c:v", "mpeg4", "-c:a", "aac"}));
    ASSERT_EQ(truncate(source.c_str(), 20000), 0);
    const std::string out = dir.file("cut short.mkv");
    const ToolRunResult r = Run({"run", "--src", source, "--dst", out, "--args", "-vcodec libx264 -acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    const size_t plain = r.out.find("error: The source cannot be read: it has no index");
    const size_t ffmpeg = r.out.find("moov atom not found");
    ASSERT_NE(plain, std::string::npos) << r.out;
    EXPECT_NE(ffmpeg, std::string::npos) << r.out;
    EXPECT_LT(plain, ffmpeg) << r.out;
    EXPECT_FALSE(PathExists(out));
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));

    // A whole file gets no such sentence.
    EXPECT_TRUE(KRAPlainReasonFor({XStr(L"Invalid data found when processing input")}).IsEmpty());
}

// A Matroska file with English and French sound and a subtitle, converted to MP4: ffmpeg keeps
// one sound track, as before, and the file's log says what was left out; the file still counts
// as converted. A map of the user's own (as Stream Selection writes) is kept as it is.
TEST_F(KRAProcessRun, SoundAndSubtitleTracksLeftOutAreSaid)
{
    const std::string source = dir.file("two languages.mkv");
    ASSERT_TRUE(MakeTwoLanguageVideo(source, "2", true));
    const std::string out = dir.file("two languages.mp4");
    ToolRunResult r = Run({"run", "--src", source, "--dst", out, "--args", "-vcodec libx264 -acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find("outcome: converted\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: Kept 1 of 2 sound tracks and 0 of 1 subtitle track; Stream Selection chooses "
                         "others\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(FFprobeText(out, "stream=codec_type"), "video\naudio\n");

    // Both sound tracks mapped: only the subtitle is left out.
    unlink(out.c_str());
    r = Run({"run", "--src", source, "--dst", out, "--args", "-map 0:v -map 0:a -vcodec libx264 -acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(FFprobeText(out, "stream=codec_type"), "video\naudio\naudio\n");
    EXPECT_NE(r.out.find("warning: Kept 0 of 1 subtitle track; Stream Selection chooses others\n"), std::string::npos)
        << r.out;

    // One sound track and no subtitles: nothing to say.
    const std::string plain = dir.file("plain.mkv");
    ASSERT_TRUE(MakeTestVideo(plain, "160x120", "25", "1", {"-c:v", "mpeg4", "-c:a", "aac"}));
    r = Run({"run", "--src", plain, "--dst", dir.file("plain.mp4"), "--args", "-vcodec libx264 -acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;

    EXPECT_EQ(KRALeftOutTracksNote({3, 2}, {1, 1}),
              XStr(L"Kept 1 of 3 sound tracks and 1 of 2 subtitle tracks; Stream Selection chooses others"));
    EXPECT_TRUE(KRALeftOutTracksNote({2, 1}, {2, 1}).IsEmpty());
    EXPECT_EQ(KRALeftOutTracksNote({2, 0}, {0, 0}, KRAOutputKind{true, false, XStr(), XStr()}),
              XStr()); // "-an": no sound was wanted
}
