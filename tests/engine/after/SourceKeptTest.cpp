// Delete Source File lets a source go only for outputs that hold, stream by stream, all of it
// that the settings kept; otherwise the source stays with one sentence saying why. Each road
// is a real conversion through engine-tool with the real ffmpeg and ffprobe, measured on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "engine/after/KRARunOutcome.h"

namespace {

std::string Count(const std::string& path, const char* kind)
{
    ToolRunOptions options;
    options.searchPath = true;
    const ToolRunResult r = RunProcess(
        {"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", "stream=index", "-of", "csv=p=0", path},
        options);
    return std::to_string(std::count(r.out.begin(), r.out.end(), '\n'));
}

// A child that holds a file open (">>" for writing, "<" for reading) until it is let go.
class Holder {
public:
    Holder(const std::string& path, const char* how)
    {
        int input[2];
        if (pipe(input) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], 0);
            close(input[1]);
            const std::string script = std::string("exec 3") + how + "\"$1\"; read x";
            execl("/bin/sh", "sh", "-c", script.c_str(), "sh", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        m_release = input[1];
        // Until the descriptor is there (a hang guard, not a timing).
        const std::string fd = "/proc/" + std::to_string(m_pid) + "/fd/3";
        for (int i = 0; i < 6000 && !PathExists(fd); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Holder()
    {
        if (m_release >= 0)
            close(m_release);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    bool holds() const { return m_pid > 0 && PathExists("/proc/" + std::to_string(m_pid) + "/fd/3"); }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

// A home of the test's own, so that a source moved to the trash goes to the test's trash.
struct OwnHome {
    explicit OwnHome(const std::string& folder)
        : path(folder), made(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST), home("HOME", folder),
          data("XDG_DATA_HOME", folder + "/.local/share")
    {
        EXPECT_TRUE(made) << folder << ": " << std::strerror(errno);
    }
    std::string path;
    bool made;
    TestEnvScope home, data;
};

class SourceKept : public RealFFmpegRunTest {
protected:
    ToolRunResult Run(const std::vector<std::string>& args)
    {
        return RunTestTool(TestToolPath("engine-tool"), args, std::string(), 120000);
    }

    ToolRunResult Convert(const std::string& source, const std::string& dest, const std::string& args,
                          const std::string& deletion = "")
    {
        return Run(
            {"run", "--src", source, "--dst", dest, "--args", args, "--action", "Delete Source File=" + deletion});
    }

    // A batch of one source into the folder out, as .mkv; the rest (settings, effects) follows.
    static std::vector<std::string> Batch(const std::string& source, const std::string& out,
                                          const std::vector<std::string>& rest)
    {
        std::vector<std::string> args{"batch", "--src", source, "--dst-folder", out, "--ext", ".mkv"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    // A folder holding the real ffmpeg and no ffprobe: a PATH under which no output can be
    // looked at.
    std::string ffmpegOnly()
    {
        const std::string bin = dir.file("bin");
        EXPECT_EQ(mkdir(bin.c_str(), 0700), 0);
        EXPECT_EQ(symlink(ProgramOnPath("ffmpeg").c_str(), (bin + "/ffmpeg").c_str()), 0);
        return bin;
    }

    // An ffmpeg in the data folder that runs the real one with extra output options: whatever
    // runs as ffmpeg may leave out what it likes.
    void InstallStandIn(const std::string& extra)
    {
        const std::string folder = dir.file("appdata") + "/MarvoniVideo";
        mkdir(folder.c_str(), 0700);
        WriteTextFile(folder + "/ffmpeg", "#!/usr/bin/env python3\nimport os, sys\na = sys.argv[1:]\n"
                                          "os.execv('" +
                                              ProgramOnPath("ffmpeg") + "', ['ffmpeg'] + a[:-1] + '" + extra +
                                              "'.split() + a[-1:])\n");
        chmod((folder + "/ffmpeg").c_str(), 0755);
    }
};

// The quickest whole conversion of a clip, picture and sound.
const std::string kQuick = "-c:v libx264 -preset ultrafast -acodec aac";
const std::string kH264 = "-c:v libx264 -preset ultrafast -c:s mov_text -pix_fmt yuv420p -acodec aac";

// What the batch tool said of its file 0: its "done:" word, its status-log heading, and the
// batch's label.
struct BatchSaid {
    std::string done, heading, label, log;
};

BatchSaid ReadBatch(const std::string& out)
{
    BatchSaid said;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("done: 0 ", 0) == 0) {
            for (const char* word : {" ok with warnings", " ok", " failed"})
                if (said.done.empty() && line.size() > strlen(word) &&
                    line.compare(line.size() - strlen(word), std::string::npos, word) == 0)
                    said.done = word + 1;
        } else if (line.rfind("heading: 0 ", 0) == 0)
            said.heading = line.substr(11);
        else if (line.rfind("label: ", 0) == 0 && said.label.empty())
            said.label = line.substr(7);
        else if (line.rfind("log: 0 ", 0) == 0)
            said.log += line.substr(7) + "\n";
    }
    return said;
}

} // namespace

// A copy can only start at a key frame: a trim of a source whose only key frame is its first
// leaves no picture, one with a key frame every two seconds a picture that starts late. Both
// outputs are kept with the reason, and the source stays.
TEST_F(SourceKept, ACopyThatCouldNotStartWhereTheTrimDoesKeepsTheSource)
{
    const std::string once = dir.file("once.mp4"), every2 = dir.file("every2.mp4");
    ASSERT_TRUE(MakeTestVideo(once, "160x120", "25", "10", {"-c:v", "libx264", "-g", "1000", "-c:a", "aac"}));
    ASSERT_TRUE(
        MakeTestVideo(every2, "160x120", "25", "10",
                      {"-c:v", "libx264", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-c:a", "aac"}));
    struct Case {
        std::string source, dest, trim, said;
    };
    for (const Case& c :
         {Case{once, dir.file("once-out.mp4"), "-trimstart 2 -trimend 3", "the output holds no picture"},
          Case{once, dir.file("once-out.mkv"), "-trimstart 3 -trimend 2.5",
               "the output has a picture 00:00:00.000 long"},
          Case{every2, dir.file("every2-out.mp4"), "-trimstart 2.5 -trimend 2.5",
               "the output has a copied picture that starts 1.5 s late: a copy can only start at a "
               "key frame"}}) {
        SCOPED_TRACE(c.dest);
        const ToolRunResult r = Convert(c.source, c.dest, "-vcodec copy -acodec aac " + c.trim);
        EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
        EXPECT_NE(r.out.find("warning: The source file was kept: " + c.said), std::string::npos) << r.out;
        // The first line names what the copy lacks, and how a cut is made exact.
        const size_t line = r.out.find("outcome line: Converted with warnings: " + c.said);
        EXPECT_NE(line, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("; to cut exactly, choose an encoder that encodes the picture.\n", line),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(PathExists(c.source));
        EXPECT_NEAR(ProbedDuration(c.dest), 5.0, 0.6);
    }
}

// ffmpeg keeps one sound track unless told otherwise: the German one is gone from the output,
// which is what was asked, but the source is its only copy. With Stream Selection keeping all
// of them, the output holds both and the source goes; a cover an output cannot hold keeps its
// MP3.
TEST_F(SourceKept, TracksAnOutputLeftOutKeepTheSource)
{
    const std::string film = dir.file("film.mkv");
    ASSERT_TRUE(MakeTwoLanguageVideo(film, "2", true));
    ToolRunResult r = Convert(film, dir.file("one.mp4"), kH264);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find("warning: The source file was kept: the output left out 1 of 2 sound tracks (Stream "
                         "Selection keeps them)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(film));
    EXPECT_EQ(Count(dir.file("one.mp4"), "a"), "1");

    r = Convert(film, dir.file("all.mp4"), "-map 0:v? -map 0:a? -map 0:s? " + kH264);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(Count(dir.file("all.mp4"), "a"), "2");
    EXPECT_EQ(Count(dir.file("all.mp4"), "s"), "1");
    EXPECT_FALSE(PathExists(film)) << r.out;

    const std::string song = dir.file("song.mp3");
    ASSERT_TRUE(MakeMP3WithCoverArt(song));
    r = Convert(song, dir.file("song.wav"), "-acodec pcm_s16le");
    EXPECT_NE(r.out.find("warning: The source file was kept: the output holds no cover picture: the WAV container "
                         "holds none"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(song));
}

// Whatever runs as ffmpeg can drop the sound or stop early and still exit with 0: the output
// does not hold what the settings keep, so it is not written and the source stays. Without
// Delete Source File the same output is measured all the same: kept, and named, never "ok".
TEST_F(SourceKept, AnOutputWithoutItsSoundOrItsEndIsNotAConversion)
{
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "10"));
    const OwnHome own(dir.file("home"));
    struct Case {
        const char* extra;
        const char* said;
    };
    // A tenth of a two-hour film is 12 minutes: the container's length is no measure.
    for (const Case& c :
         {Case{"-an", "the output holds no sound track"}, Case{"-t 9.1", "long, where 00:00:10.000 was expected"},
          Case{"-t 1 -output_ts_offset 9", "long, where 00:00:10.000 was expected"}}) {
        SCOPED_TRACE(c.extra);
        InstallStandIn(c.extra);
        const std::string dest = dir.file("out.mkv");
        const ToolRunResult r = Convert(clip, dest, kQuick, "-DELSOURCERECYCLE");
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("error: The source file was kept, and the output was not written: "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_TRUE(PathExists(clip));
        EXPECT_FALSE(PathExists(dest));

        const std::string kept = dir.file("kept.mkv");
        const ToolRunResult plain = Run({"run", "--src", clip, "--dst", kept, "--args", kQuick});
        EXPECT_EQ(LastLine(plain.out), "result: converted with warnings") << plain.out;
        EXPECT_NE(plain.out.find("warning: The output "), std::string::npos) << plain.out;
        EXPECT_NE(plain.out.find(c.said), std::string::npos) << plain.out;
        EXPECT_TRUE(PathExists(kept));
        EXPECT_TRUE(PathExists(clip));
        std::filesystem::remove(kept);
    }
    // The real ffmpeg's output of the same settings is whole: nothing is named.
    std::filesystem::remove(dir.file("appdata") + "/MarvoniVideo/ffmpeg");
    const ToolRunResult whole = Run({"run", "--src", clip, "--dst", dir.file("whole.mkv"), "--args", kQuick});
    EXPECT_EQ(LastLine(whole.out), "result: success") << whole.out;
    EXPECT_EQ(whole.out.find("warning: "), std::string::npos) << whole.out;
}

// A source written moments ago, or held open for writing (a recorder between two pieces), may
// not be whole yet; one another program is reading when it would go stays too. The same file,
// left alone, goes.
TEST_F(SourceKept, ASourceStillWrittenOrReadElsewhereStays)
{
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
    const std::string& args = kQuick;

    ASSERT_EQ(utimensat(AT_FDCWD, clip.c_str(), nullptr, 0), 0); // written now
    ToolRunResult r = Convert(clip, dir.file("fresh.mkv"), args);
    EXPECT_NE(r.out.find("warning: The source file was kept: it was still being written shortly before its conversion"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_TRUE(PathExists(clip));
    BackdateTestFile(clip);
    {
        Holder writer(clip, ">>");
        ASSERT_TRUE(writer.holds());
        r = Convert(clip, dir.file("written.mkv"), args);
        EXPECT_NE(r.out.find("it was still being written shortly before its conversion"), std::string::npos) << r.out;
        EXPECT_TRUE(PathExists(clip));
    }
    {
        Holder reader(clip, "<");
        ASSERT_TRUE(reader.holds());
        r = Convert(clip, dir.file("read.mkv"), args);
        EXPECT_NE(r.out.find("was kept: another program is reading it"), std::string::npos) << r.out;
        EXPECT_TRUE(PathExists(clip));
        EXPECT_NEAR(ProbedDuration(dir.file("read.mkv")), 1.0, 0.2);
    }
    r = Convert(clip, dir.file("alone.mkv"), args);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(clip)) << r.out;
}

// Without ffprobe the output cannot be looked at: it is kept, and so is the source.
TEST_F(SourceKept, WithoutFFprobeBothAreKept)
{
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
    const std::string bin = ffmpegOnly();
    ASSERT_FALSE(HasFailure());
    const std::string dest = dir.file("out.mkv");
    const ToolRunResult r =
        RunTestTool("/usr/bin/env", {"PATH=" + bin, TestToolPath("engine-tool"), "run", "--src", clip, "--dst", dest,
                                     "--args", "-c:v libx264 -preset ultrafast", "--action", "Delete Source File="});
    EXPECT_NE(r.out.find("warning: The source file was kept: the output could not be checked (ffprobe was not found)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(clip));
    EXPECT_NEAR(ProbedDuration(dest), 1.0, 0.2);
}

// [Multi Encoder]: the source goes after the last of its outputs, and only when all of them
// stand; a sibling that fails keeps it, and no sibling finds it gone.
TEST_F(SourceKept, ASourceOfSeveralOutputsGoesAfterTheLastOfThem)
{
    const OwnHome own(dir.file("home"));
    const std::string& home = own.path;
    for (const bool oneFails : {true, false}) {
        SCOPED_TRACE(oneFails ? "one fails" : "all stand");
        const std::string clip = dir.file(oneFails ? "a.mp4" : "b.mp4");
        ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "2"));
        const std::string out = dir.file(oneFails ? "out-a" : "out-b");
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        std::vector<std::string> args =
            Batch(clip, out, {"--slots", "3", "--effect", "Delete Source File=-DELSOURCERECYCLE"});
        for (const char* member : {".mkv=-c:v libx264 -preset ultrafast -acodec aac", ".mp4=-c:v mpeg4 -acodec aac",
                                   ".avi=-f avi -qscale 3"})
            args.insert(args.end(), {"--multi", member});
        if (oneFails)
            args.back() = ".avi=-f avi -c:v no_such_encoder";
        const ToolRunResult r = Run(args);
        EXPECT_EQ(r.out.find("changed during its conversion"), std::string::npos) << r.out;
        // The two whole outputs are converted, the sibling that failed is the one failure, and
        // a source that went is said to have gone.
        EXPECT_EQ(r.status, oneFails ? 1 : 0) << r.out;
        EXPECT_NE(r.out.find(
                      oneFails ? "\nlabel: Converted 2 files to Batch, 1 failed\n"
                               : "\nlabel: Converted 3 files to Batch; the source file b.mp4 was moved to the trash\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(ReadBatch(r.out).done, "ok") << r.out;
        for (const char* ext : {".mkv", ".mp4"})
            EXPECT_NEAR(ProbedDuration(out + "/" + (oneFails ? "a" : "b") + ext), 2.0, 0.3) << r.out;
        EXPECT_EQ(PathExists(clip), oneFails) << r.out;
        EXPECT_EQ(PathExists(home + "/.local/share/Trash/files/" + (oneFails ? "a.mp4" : "b.mp4")), !oneFails);
    }
}

namespace {

// One source made by ffmpeg from lavfi (MakeClipOnce's arguments), converted with Delete Source
// File by a page, whole: the output is written and the source goes.
struct WholeCase {
    const char* name;
    std::vector<std::string> clip; // ffmpeg's arguments, the output's name left out
    const char* sourceName;
    const char* encoder;
    const char* args;
    const char* dest;
    std::string patchFrom, patchTo; // bytes of the source changed after it was made
};

class WholeFromTheSource : public SourceKept, public ::testing::WithParamInterface<WholeCase> {};

void PrintTo(const WholeCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<std::string> kLavfi{"-v", "error", "-nostdin", "-f", "lavfi"};

std::vector<std::string> Lavfi(std::vector<std::string> rest)
{
    std::vector<std::string> args = kLavfi;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A broadcast recording cut anywhere: its picture starts 1.5 s after its sound.
std::vector<std::string> LatePictureTS()
{
    return Lavfi({"-i",         "sine=duration=6",
                  "-itsoffset", "1.5",
                  "-f",         "lavfi",
                  "-i",         "testsrc=duration=4.5:size=160x120:rate=25",
                  "-map",       "1:v",
                  "-map",       "0:a",
                  "-c:v",       "libx264",
                  "-preset",    "ultrafast",
                  "-c:a",       "aac",
                  "-f",         "mpegts"});
}

} // namespace

// What the output must hold comes from the source's own streams: a sound file the extension
// list does not know holds no picture to demand, a picture that starts late in the source may
// start as late in its copy, a sound track without packets holds nothing, a DURATION tag that
// says far more than the file holds is not believed, and a GIF holds no sound. Each converts
// whole, and its source (ten minutes old) goes, to the trash or for good.
TEST_P(WholeFromTheSource, ConvertsAndTheSourceGoes)
{
    const WholeCase& c = GetParam();
    const OwnHome own(dir.file("home"));
    const std::string& home = own.path;
    const std::string source = dir.file(c.sourceName);
    ASSERT_TRUE(MakeClipOnce(c.clip, source));
    if (!c.patchFrom.empty()) {
        ASSERT_TRUE(PatchFileBytes(source, c.patchFrom, c.patchTo));
        BackdateTestFile(source, 600);
    }
    const double length = ProbedDuration(source);
    const bool trash = std::string(c.name).find("Trash") != std::string::npos;
    const std::string dest = dir.file(c.dest);
    const ToolRunResult r = Run({"run", "--src", source, "--dst", dest, "--encoder", c.encoder, "--args", c.args,
                                 "--action", std::string("Delete Source File=") + (trash ? "-DELSOURCERECYCLE" : "")});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(r.out.find("The source file was kept"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(source)) << r.out;
    EXPECT_EQ(PathExists(home + "/.local/share/Trash/files/" + c.sourceName), trash);
    EXPECT_NEAR(ProbedDuration(dest), std::min(length, 10.05), 0.6) << r.out;
}

const char kH264Page[] = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -acodec aac";

INSTANTIATE_TEST_SUITE_P(
    Roads, WholeFromTheSource,
    ::testing::Values(
        WholeCase{"SoundFileOffTheListToTrash",
                  Lavfi({"-i", "sine=duration=3"}),
                  "tone.au",
                  "MP4 (H264)",
                  kH264Page,
                  "tone.mp4",
                  {},
                  {}},
        WholeCase{"OpusRingToneInMatroska",
                  Lavfi({"-i", "sine=duration=3", "-c:a", "libopus"}),
                  "ring.mkv",
                  "MP4 (H264)",
                  kH264Page,
                  "ring.mp4",
                  {},
                  {}},
        WholeCase{"LatePictureReencoded", LatePictureTS(), "late.ts", "MP4 (H264)", kH264Page, "late.mp4", {}, {}},
        WholeCase{"LatePictureCopiedToTrash",
                  LatePictureTS(),
                  "late-copied.ts",
                  "Matroska (copy, no encoding)",
                  "-c copy",
                  "late.mkv",
                  {},
                  {}},
        WholeCase{
            "EmptySoundTrack",
            Lavfi({"-i", "testsrc=duration=4:size=160x120:rate=25", "-f", "lavfi", "-i", "anullsrc=duration=4", "-map",
                   "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-frames:a", "0"}),
            "silent.mkv",
            "MP4 (H264)",
            kH264Page,
            "silent.mp4",
            {},
            {}},
        // The sound's tag is made to say 19 s of a 10 s file, its picture's stays.
        WholeCase{"LyingDurationTag",
                  Lavfi({"-i", "testsrc=duration=10:size=160x120:rate=25", "-f", "lavfi", "-i", "sine=duration=9.5",
                         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
                  "lying.mkv", "MP4 (H264)", kH264Page, "lying.mp4", "00:00:09.", "00:00:19."},
        WholeCase{"GifOfASourceWithSoundToTrash",
                  Lavfi({"-i", "testsrc=duration=2:size=80x60:rate=10", "-f", "lavfi", "-i", "sine=duration=2", "-c:v",
                         "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
                  "animated.mp4",
                  "GIF Animation",
                  "-f gif",
                  "animated.gif",
                  {},
                  {}}),
    RowName<WholeCase>);

// A page's own maps and the run's own "-vn" choose nothing: Audio Extract keeps one of two
// languages, and leaves out a film's picture but not a song's cover, which an MP3 carries; a
// cover the output does not carry keeps its MP3. Stream Selection's choice is the user's, and
// lets the film go.
TEST_F(SourceKept, OnlyTheUsersOwnChoicesLeaveTracksOut)
{
    const std::string film = dir.file("film.mkv");
    struct Case {
        const char* encoder;
        const char* args;
        const char* dest;
        const char* said;
    };
    for (const Case& c :
         {Case{"Audio Extract (WAVE)", "-vn -map 0:a:0", "film.wav", "1 of 2 sound tracks"},
          Case{"Audio Extract (AAC)", "-vn -acodec copy -map 0:a:0", "film.m4a", "1 of 2 sound tracks"}}) {
        SCOPED_TRACE(c.encoder);
        ASSERT_TRUE(MakeTwoLanguageVideo(film, "2", false));
        const ToolRunResult r = Run({"run", "--src", film, "--dst", dir.file(c.dest), "--encoder", c.encoder, "--args",
                                     c.args, "--action", "Delete Source File="});
        EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
        EXPECT_NE(r.out.find(std::string("warning: The source file was kept: the output left out ") + c.said),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(PathExists(film));
        EXPECT_EQ(Count(dir.file(c.dest), "a"), "1");
    }

    ASSERT_TRUE(MakeTwoLanguageVideo(film, "2", false));
    ToolRunResult r =
        Run({"run", "--src", film, "--dst", dir.file("english.mp4"), "--encoder", "MP4 (H264)", "--effect",
             "Stream Selection=-map 0:v:0 -map 0:a:0 -sn", "--args", kH264Page, "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(film)) << r.out;
    EXPECT_EQ(Count(dir.file("english.mp4"), "a"), "1");

    // A song's cover: carried where the container holds one, else the song stays with it. Only
    // a "-vn" word of the user's own leaves it out, not those letters inside another word.
    const std::string song = dir.file("song.mp3");
    struct CoverCase {
        const char* encoder;
        const char* args;
        const char* dest;
        bool carried;
        const char* effect = nullptr;
    };
    for (const CoverCase& c : {CoverCase{"Audio Extract (MP3)", "-vn -acodec copy -map 0:a:0", "song-out.mp3", true},
                               CoverCase{"Audio Extract (MP3)", "-vn -acodec copy -map 0:a:0", "song-tagged.mp3", true,
                                         "[Custom]=-metadata comment=take-vn2"},
                               CoverCase{"Audio Extract (WAVE)", "-vn -map 0:a:0", "song.wav", false},
                               CoverCase{"MP4 (H264)", kH264Page, "song.mp4", false}}) {
        SCOPED_TRACE(c.dest);
        ASSERT_TRUE(MakeMP3WithCoverArt(song));
        std::vector<std::string> command{"run",     "--src",  song,   "--dst",    dir.file(c.dest),     "--encoder",
                                         c.encoder, "--args", c.args, "--action", "Delete Source File="};
        if (c.effect)
            command.insert(command.end(), {"--effect", c.effect});
        r = Run(command);
        // What a WAV cannot hold is said: the output lacks it.
        EXPECT_EQ(LastLine(r.out),
                  std::string(c.dest) == "song.wav" ? "result: converted with warnings" : "result: success")
            << r.out;
        EXPECT_EQ(PathExists(song), !c.carried) << r.out;
        EXPECT_EQ(Count(dir.file(c.dest), "v"), c.carried ? "1" : "0");
        // A WAV holds no cover at all; an MP4 would, had the settings kept it.
        if (!c.carried) {
            const std::string why = std::string(c.dest) == "song.wav"
                                        ? "holds no cover picture: the WAV container holds none"
                                        : "left out 1 cover picture";
            EXPECT_NE(r.out.find("warning: The source file was kept: the output " + why), std::string::npos) << r.out;
        }
    }
}

namespace {

// The time (seconds) of the source's picture that the output's first or last picture is, by the
// best PSNR among all the source's pictures at its rate.
double SourceTimeOf(const std::string& source, const std::string& output, bool last, const std::string& work,
                    double rate = 25)
{
    ToolRunOptions options;
    options.searchPath = true;
    const std::string picture = work + (last ? "/last.png" : "/first.png");
    std::vector<std::string> take{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", output};
    if (last)
        take.insert(take.end(), {"-update", "1", picture});
    else
        take.insert(take.end(), {"-frames:v", "1", picture});
    if (RunProcess(take, options).status != 0)
        return -1;
    const std::string stats = work + "/psnr.txt";
    const ToolRunResult compared =
        RunProcess({"ffmpeg", "-v", "error", "-nostdin", "-i", source, "-loop", "1", "-framerate", std::to_string(rate),
                    "-i", picture, "-lavfi",
                    "[0:v]format=yuv420p,setpts=N/FRAME_RATE/TB[a];[1:v]format=yuv420p,setpts=N/FRAME_RATE/TB[b];"
                    "[a][b]psnr=stats_file=" +
                        stats + ":shortest=1",
                    "-f", "null", "-"},
                   options);
    if (compared.status != 0)
        return -1;
    std::istringstream lines(ReadTestFile(stats));
    std::string line;
    double best = -1, at = -1;
    while (std::getline(lines, line)) {
        const size_t n = line.find("n:"), psnr = line.find("psnr_avg:");
        if (n == std::string::npos || psnr == std::string::npos)
            continue;
        const double value = line.compare(psnr + 9, 3, "inf") == 0 ? 1000 : std::atof(line.c_str() + psnr + 9);
        if (value > best) {
            best = value;
            at = (std::atof(line.c_str() + n + 2) - 1) / rate;
        }
    }
    return at;
}

double StreamLength(const std::string& path, const char* kind)
{
    ToolRunOptions options;
    options.searchPath = true;
    const ToolRunResult r = RunProcess(
        {"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", "stream=duration", "-of", "csv=p=0", path},
        options);
    return r.out.empty() ? -1 : std::atof(r.out.c_str());
}

} // namespace

// Trim and Cut take time from the source, whatever Speed Adjust does after: the picture and
// the sound both hold the source's 2 s to 7 s, the picture sped up or slowed down. The first
// and last pictures kept are the source's at the trim's points; a join is cut as one whole.
TEST_F(SourceKept, TrimWithSpeedKeepsTheSamePartOfTheSourceInEveryStream)
{
    const OwnHome own(dir.file("home"));
    struct Case {
        const char* name;
        double factor;
        const char* cut;
        const char* deletion;
    };
    for (const Case& c : {Case{"slower", 2.0, "-trimstart 2 -trimend 3", ""},
                          Case{"faster", 0.5, "-trimstart 2 -trimend 3", "-DELSOURCERECYCLE"},
                          Case{"cut", 2.0, "-ss 00:00:02.000 -t 00:00:05.000", ""}}) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(std::string(c.name) + ".mp4");
        ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "10", {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}));
        const std::string kept = dir.file(std::string(c.name) + "-source.mp4");
        ASSERT_TRUE(MakeTestVideo(kept, "160x120", "25", "10", {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}));
        const std::string dest = dir.file(std::string(c.name) + "-out.mp4");
        const std::string speed = "-vf setpts='" + std::to_string(c.factor) + "*PTS' ";
        const ToolRunResult r = Convert(clip, dest, speed + kH264Page + " " + c.cut, c.deletion);
        EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
        EXPECT_FALSE(PathExists(clip)) << r.out;
        EXPECT_NEAR(StreamLength(dest, "v"), 5.0 * c.factor, 0.15) << r.out;
        EXPECT_NEAR(StreamLength(dest, "a"), 5.0, 0.15) << r.out;
        EXPECT_NEAR(SourceTimeOf(kept, dest, false, dir.path()), 2.0, 0.05);
        EXPECT_NEAR(SourceTimeOf(kept, dest, true, dir.path()), 6.96, 0.1);
        // A trim has the source probed first: its note says which stream runs on.
        if (std::string(c.cut).rfind("-trim", 0) == 0) {
            EXPECT_NE(r.out.find(c.factor > 1 ? "the picture only, so it runs on past the sound"
                                              : "the picture only, so the sound runs on past it"),
                      std::string::npos)
                << r.out;
        }
    }

    // A join is cut as one whole: its 2 s to 17 s, the second part's first 7 s among them.
    const std::vector<std::string> parts{dir.file("one.mp4"), dir.file("two.mp4")};
    for (const std::string& part : parts)
        ASSERT_TRUE(MakeTestVideo(part, "160x120", "25", "10", {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}));
    const std::string kept = dir.file("kept.mp4");
    ASSERT_TRUE(MakeTestVideo(kept, "160x120", "25", "10", {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}));
    const std::string dest = dir.file("joined.mp4");
    const ToolRunResult r = Run({"run", "--src", parts[0], "--src", parts[1], "--dst", dest, "--args",
                                 std::string("-vf setpts='2.000000*PTS' ") + kH264Page + " -trimstart 2 -trimend 3",
                                 "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(parts[0]) || PathExists(parts[1])) << r.out;
    EXPECT_NEAR(StreamLength(dest, "v"), 30.0, 0.2) << r.out;
    EXPECT_NEAR(StreamLength(dest, "a"), 15.0, 0.2) << r.out;
    EXPECT_NEAR(SourceTimeOf(kept, dest, false, dir.path()), 2.0, 0.05);
    EXPECT_NEAR(SourceTimeOf(kept, dest, true, dir.path()), 6.96, 0.1);
}

// A join is judged against every part: tracks only the middle part holds keep all three, and
// the output (one picture, one sound track) is written. Joined by encoding and by copying.
TEST_F(SourceKept, AJoinIsComparedWithEveryPart)
{
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "copied" : "encoded");
        // A copy joins parts of one kind of container only.
        const std::string kind = copied ? ".mkv" : ".mp4";
        std::vector<std::string> parts{dir.file("p1" + kind), dir.file("two.mkv"), dir.file("p3" + kind)};
        for (const size_t i : {size_t(0), size_t(2)})
            ASSERT_TRUE(MakeTestVideo(parts[i], "160x120", "25", "2", {"-c:v", "mpeg4", "-c:a", "aac"}));
        ASSERT_TRUE(MakeTwoLanguageVideo(parts[1], "2", true));
        const std::string dest = dir.file(copied ? "joined.mkv" : "joined.mp4");
        std::vector<std::string> args{"run"};
        for (const std::string& part : parts)
            args.insert(args.end(), {"--src", part});
        args.insert(args.end(), {"--dst", dest, "--args", copied ? "-vcodec copy -acodec copy" : kH264Page, "--action",
                                 "Delete Source File=-DELSOURCEPERM"});
        const ToolRunResult r = Run(args);
        EXPECT_NE(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("warning: The source file was kept: the output left out 1 of 2 sound tracks"),
                  std::string::npos)
            << r.out;
        for (const std::string& part : parts)
            EXPECT_TRUE(PathExists(part)) << part;
        EXPECT_NEAR(ProbedDuration(dest), 6.0, 0.5);
        EXPECT_EQ(Count(dest, "a"), "1");
    }
}

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string TwoChapters()
{
    return KeptSupportFile("two-chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n"
                                               "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\n"
                                               "title=Two\n");
}

std::vector<std::string> PictureAndSound(const std::string& seconds, std::vector<std::string> more)
{
    std::vector<std::string> args = Lavfi({"-i", "testsrc=duration=" + seconds + ":size=160x120:rate=25", "-f", "lavfi",
                                           "-i", "sine=duration=" + seconds});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct LackCase {
    const char* name;
    const char* sourceName;
    const char* args;
    const char* dest;
    const char* said;
    // The first line: what happened, not what a copy cut at a key frame does; empty: the output
    // lacks only what said names, and says so.
    const char* line = "";
    const char* encoder = "";  // the page the arguments are, where one is named
    const char* alsoSaid = ""; // a second thing the output lacks, named on its own line
};

class WhatTheOutputLacks : public SourceKept, public ::testing::WithParamInterface<LackCase> {
protected:
    // Makes the case's source, ten minutes old.
    bool MakeSource(const std::string& name, const std::string& path)
    {
        ToolRunOptions options;
        options.searchPath = true;
        if (name == "font.mkv")
            return PathExists(kFont) &&
                   MakeClipOnce(
                       PictureAndSound("2", {"-attach", kFont, "-metadata:s:t", "mimetype=application/x-truetype-font",
                                             "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
                       path);
        if (name == "chapters.mka" || name == "fontchapters.mkv") {
            const std::string chapters = TwoChapters();
            if (name == "chapters.mka")
                return MakeClipOnce(Lavfi({"-i", "sine=duration=2", "-i", chapters, "-map", "0", "-map_chapters", "1",
                                           "-c:a", "libvorbis", "-metadata", "title=Song"}),
                                    path);
            return PathExists(kFont) &&
                   MakeClipOnce(
                       PictureAndSound("2", {"-i", chapters, "-map", "0", "-map", "1", "-map_chapters", "2", "-attach",
                                             kFont, "-metadata:s:t", "mimetype=application/x-truetype-font", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
                       path);
        }
        if (name == "chapters.mp4") {
            const std::string chapters = TwoChapters();
            return MakeClipOnce(PictureAndSound("2", {"-i", chapters, "-map", "0", "-map", "1", "-map_chapters", "2",
                                                      "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}),
                                path);
        }
        if (name == "data.ts") {
            const std::string data = KeptSupportFile("data-stream.bin", std::string(1500, 'D'));
            return MakeClipOnce(PictureAndSound("2", {"-f",   "data", "-i",   data,   "-map",    "0",       "-map",
                                                      "1",    "-map", "2",    "-c:v", "libx264", "-preset", "ultrafast",
                                                      "-c:a", "aac",  "-c:d", "copy", "-f",      "mpegts"}),
                                path);
        }
        if (name == "phone.mp4") {
            // Turned as a phone notes it: beside the picture, which a copy keeps as it is.
            const std::string plain = dir.file("plain.mp4");
            if (!MakeTestVideo(plain, "160x120", "25", "2", {"-c:v", "libx264", "-c:a", "aac"}))
                return false;
            const bool made = RunProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", plain, "-c", "copy",
                                          "-metadata:s:v:0", "rotate=90", path},
                                         options)
                                  .status == 0;
            BackdateTestFile(path, 600);
            return made;
        }
        // A WAV whose header gives its data half the size it has.
        if (!MakeTestAudio(path, "7.1", {"-c:a", "pcm_s16le"}))
            return false;
        std::string bytes = ReadTestFile(path);
        const size_t at = bytes.find("data");
        if (at == std::string::npos || at + 8 > bytes.size())
            return false;
        uint32_t size = 0;
        memcpy(&size, bytes.data() + at + 4, 4);
        size /= 2;
        memcpy(bytes.data() + at + 4, &size, 4);
        WriteTestFile(path, bytes);
        BackdateTestFile(path, 600);
        return true;
    }
};

void PrintTo(const LackCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

// What an output does not carry though it holds every picture and sound: an attached font,
// chapters into a container without them, a data stream, a phone's turn that the Matroska copy
// drops; and a WAV whose header covers half of what it holds, of which ffmpeg read that half.
// Each output is kept with the reason; each source stays.
TEST_P(WhatTheOutputLacks, KeepsTheSourceWithItsSentence)
{
    const LackCase& c = GetParam();
    const std::string source = dir.file(c.sourceName);
    ASSERT_TRUE(MakeSource(c.sourceName, source));
    const std::string dest = dir.file(c.dest);
    const ToolRunResult r = *c.encoder ? Run({"run", "--src", source, "--dst", dest, "--encoder", c.encoder, "--args",
                                              c.args, "--action", "Delete Source File="})
                                       : Convert(source, dest, c.args);
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_NE(r.out.find(std::string("warning: The source file was kept: ") + c.said), std::string::npos) << r.out;
    const std::string line = *c.line ? c.line : "Converted with warnings: " + std::string(c.said) + ".";
    EXPECT_NE(r.out.find("outcome line: " + line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("key frame"), std::string::npos) << r.out;
    if (*c.alsoSaid) {
        EXPECT_NE(r.out.find(std::string("warning: The output ") + c.alsoSaid), std::string::npos) << r.out;
    }
    EXPECT_TRUE(PathExists(source));
    EXPECT_GT(ProbedDuration(dest), 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, WhatTheOutputLacks,
    ::testing::Values(
        LackCase{"AttachedFont", "font.mkv", kH264Page, "font.mp4", "the output left out 1 attached font"},
        LackCase{"ChaptersIntoTS", "chapters.mp4", "-c:v libx264 -preset ultrafast -acodec aac -f mpegts",
                 "chapters.ts", "the output has no chapters, where the source has 2"},
        LackCase{"FontAndChaptersIntoTS", "fontchapters.mkv", "-c:v libx264 -preset ultrafast -acodec aac -f mpegts",
                 "fontchapters.ts", "the output left out 1 attached font",
                 "Converted with warnings: 2 things were not kept.", "", "has no chapters, where the source has 2"},
        LackCase{"ASoundFileIntoFLAC", "chapters.mka", "-vn -acodec flac", "chapters.flac",
                 "the output has no chapters, where the source has 2"},
        LackCase{"TheWavePage", "chapters.mka", "-vn -map 0:a:0", "chapters.wav",
                 "the output has no chapters, where the source has 2", "", "Audio Extract (WAVE)"},
        LackCase{"DataStream", "data.ts", kH264Page, "data.mp4", "the output left out 1 data stream"},
        LackCase{"RotationOfACopy", "phone.mp4", "-vcodec copy -acodec copy", "phone.mkv",
                 "the output lost the source's rotation (90\u00b0)"},
        LackCase{"HeaderCoversHalfItsData", "half.wav", "-acodec libmp3lame", "half.mp3",
                 "parts of it could not be read",
                 "Converted with warnings: the source is damaged; the output was checked and kept."}),
    RowName<LackCase>);

// What the settings keep of the source's tags is kept: an Ogg song's title and artist (tags of
// its sound track there) become the MP4's; a trim with Stream Selection of subtitles keeps
// every track's language. Each source goes.
TEST_F(SourceKept, TheSourcesTagsAndChaptersAreCarried)
{
    const std::string song = dir.file("song.ogg");
    ASSERT_TRUE(MakeTestAudio(song, "2", {"-c:a", "libvorbis", "-metadata", "title=Song", "-metadata", "artist=Me"}));
    ToolRunResult r = Run({"run", "--src", song, "--dst", dir.file("song.mp4"), "--encoder", "MP4 (H264)", "--args",
                           kH264Page, "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(song)) << r.out;
    ToolRunOptions options;
    options.searchPath = true;
    EXPECT_EQ(RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist", "-of", "csv=p=0",
                          dir.file("song.mp4")},
                         options)
                  .out,
              "Song,Me\n");

    const std::string film = dir.file("film.mkv");
    ASSERT_TRUE(MakeTwoLanguageVideo(film, "3", true));
    r = Run({"run", "--src", film, "--dst", dir.file("trimmed.mkv"), "--encoder", "Matroska (H264)", "--effect",
             "Stream Selection=-map 0:v? -map 0:a? -map 0:s?", "--args",
             "-c:v libx264 -preset ultrafast -acodec aac -trimstart 0.5 -trimend 0.5", "--action",
             "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(film)) << r.out;
    EXPECT_EQ(RunProcess({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream_tags=language",
                          "-of", "csv=p=0", dir.file("trimmed.mkv")},
                         options)
                  .out,
              "eng\nfre\n");
    EXPECT_EQ(Count(dir.file("trimmed.mkv"), "s"), "1");
}

// A 3GP is read back as the MP4 family, but ffprobe finds no title or artist in it (ffmpeg
// writes them in boxes of the phone format's own): it is judged as the 3GP it is, and the film
// goes. An MP4 holds both: one that loses them keeps its source.
TEST_F(SourceKept, TagsAreJudgedByTheContainerWritten)
{
    const std::string film = dir.file("titled.mp4");
    ASSERT_TRUE(MakeTestVideo(film, "160x120", "25", "2",
                              {"-c:v", "libx264", "-c:a", "aac", "-metadata", "title=Film", "-metadata", "artist=Me"}));
    ToolRunResult r = Convert(film, dir.file("phone.3gp"), kH264Page);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(r.out.find("lost"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(film)) << r.out;
    EXPECT_NEAR(ProbedDuration(dir.file("phone.3gp")), 2.0, 0.3);

    ASSERT_TRUE(MakeTestVideo(film, "160x120", "25", "2",
                              {"-c:v", "libx264", "-c:a", "aac", "-metadata", "title=Film", "-metadata", "artist=Me"}));
    InstallStandIn("-map_metadata -1");
    r = Convert(film, dir.file("untitled.mp4"), kH264Page);
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_NE(r.out.find("warning: The source file was kept: the output lost the source's title and artist"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(film));
}

// An Ogg song's tags are those of its sound track; the run moves them to the file's in Matroska,
// where they are kept, not lost: the output holds title, artist and album, and the song goes.
struct OggCase {
    const char* name;
    const char* encoder;
    const char* args;
};

void PrintTo(const OggCase& c, std::ostream* out)
{
    *out << c.name;
}

class AnOggSong : public SourceKept, public ::testing::WithParamInterface<OggCase> {};

TEST_P(AnOggSong, KeepsItsTagsAsTheFilesInMatroska)
{
    const OggCase& c = GetParam();
    const std::string song = dir.file("song.ogg"), dest = dir.file("song.mkv");
    ASSERT_TRUE(MakeTestAudio(
        song, "2",
        {"-c:a", "libvorbis", "-metadata", "title=Song", "-metadata", "artist=Me", "-metadata", "album=Album"}));
    const ToolRunResult r = Run({"run", "--src", song, "--dst", dest, "--encoder", c.encoder, "--args", c.args,
                                 "--action", "Delete Source File="});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(r.out.find("lost"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(song)) << r.out;
    ToolRunOptions options;
    options.searchPath = true;
    std::string tags =
        RunProcess({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", dest}, options)
            .out;
    std::transform(tags.begin(), tags.end(), tags.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (const char* tag : {"tag:title=song\n", "tag:artist=me\n", "tag:album=album\n"})
        EXPECT_NE(tags.find(tag), std::string::npos) << tags;
}

INSTANTIATE_TEST_SUITE_P(Pages, AnOggSong,
                         ::testing::Values(OggCase{"Encoded", "Matroska (H264)", kH264Page},
                                           OggCase{"Copied", "Matroska (copy, no encoding)",
                                                   "-vcodec copy -acodec copy"}),
                         RowName<OggCase>);

// A source goes only once both its times have rested: a writer that sets the modification time
// back after each piece (a downloader keeping the server's time) still moves the change time.
// A time in the future is not a file being written, and says so.
TEST_F(SourceKept, ASourceGoesOnlyWhenBothItsTimesHaveRested)
{
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
    const std::string& args = kQuick;
    struct stat old {};
    ASSERT_EQ(stat(clip.c_str(), &old), 0);
    // The same bytes written again, and the old time put back.
    const int fd = open(clip.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char first = 0;
    ASSERT_EQ(pread(fd, &first, 1, 0), 1);
    ASSERT_EQ(pwrite(fd, &first, 1, 0), 1);
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    ToolRunResult r = Convert(clip, dir.file("set-back.mkv"), args, "-DELSOURCEPERM");
    EXPECT_NE(r.out.find("warning: The source file was kept: it was still being written shortly before its conversion"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(clip));
    EXPECT_NEAR(ProbedDuration(dir.file("set-back.mkv")), 1.0, 0.2);

    struct timespec ahead[2];
    clock_gettime(CLOCK_REALTIME, &ahead[0]);
    ahead[0].tv_sec += 86400;
    ahead[1] = ahead[0];
    ASSERT_EQ(utimensat(AT_FDCWD, clip.c_str(), ahead, 0), 0);
    r = Convert(clip, dir.file("ahead.mkv"), args, "-DELSOURCERECYCLE");
    EXPECT_NE(r.out.find("warning: The source file was kept: its time is in the future"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("still being written"), std::string::npos) << r.out;
    EXPECT_TRUE(PathExists(clip));

    BackdateTestFile(clip, 600);
    r = Convert(clip, dir.file("rested.mkv"), args, "-DELSOURCEPERM");
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_FALSE(PathExists(clip)) << r.out;
}

// On an overlay or a FUSE mount a lease is granted on the mount's own file, which knows
// nothing of a writer holding the backing file open: only a longer rest lets such a source go,
// on FUSE a rest the program saw itself for a minute (here allowed to be any time). Mounted in a mount namespace of the
// run's own, so nothing outlives the test; skipped where such a mount cannot be made.
class StackedVolume : public SourceKept, public ::testing::WithParamInterface<bool> {};

TEST_P(StackedVolume, ASourceMustRestLongerThanWritersElsewhereWrite)
{
    const bool fuse = GetParam();
    const std::string root = dir.file(fuse ? "fuse" : "overlay");
    const std::string lower = root + "/lower", upper = root + "/upper", work = root + "/work",
                      mounted = root + "/mounted";
    for (const std::string& folder : {root, lower, upper, work, mounted})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string backing = upper + "/clip.mp4";
    ASSERT_TRUE(MakeTestVideo(backing, "160x120", "25", "1"));
    const auto convert = [&](const std::string& dest, const std::string& deletion) {
        ToolRunOptions options;
        options.searchPath = true;
        options.timeoutMs = 120000;
        std::vector<std::string> command{"unshare", "--mount", "--propagation", "private"};
        if (fuse)
            command.insert(command.end(), {TestToolPath("fuse-passthrough"), upper, mounted});
        else
            command.insert(command.end(),
                           {"sh", "-c",
                            "mount -t overlay overlay -o lowerdir=\"$1\",upperdir=\"$2\",workdir=\"$3\" \"$4\" "
                            "|| exit 77; shift 4; exec \"$@\"",
                            "sh", lower, upper, work, mounted});
        command.insert(command.end(), {TestToolPath("engine-tool"), "run", "--src", mounted + "/clip.mp4", "--dst",
                                       dest, "--args", kQuick, "--action", "Delete Source File=" + deletion});
        return RunProcess(command, options);
    };

    // A recorder between two pieces: its last a minute ago, on the file the mount stands for.
    BackdateTestFile(backing, 60);
    {
        Holder recorder(backing, ">>");
        ASSERT_TRUE(recorder.holds());
        // This mount has no trash: only a deletion for good would reach the file.
        const ToolRunResult r = convert(root + "/between.mkv", fuse ? "-DELSOURCEPERM" : "-DELSOURCERECYCLE");
        if (r.status == 77)
            GTEST_SKIP() << "no " << (fuse ? "FUSE" : "overlay") << " mount here: " << r.err;
        EXPECT_NE(r.out.find(fuse ? "warning: The source file was kept: it is on a network or FUSE file system, "
                                    "which shows another computer's writes late, and must stay unchanged for a "
                                    "minute during its conversion; convert it from a local disk, or delete it by hand"
                                  : "warning: The source file was kept: it is on a shared or stacked file system "
                                    "where another writer cannot be seen; it has not been at rest long enough"),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_TRUE(PathExists(backing));
        EXPECT_NEAR(ProbedDuration(root + "/between.mkv"), 1.0, 0.2);
    }
    // Ten minutes without a piece: the recording is over.
    BackdateTestFile(backing, 600);
    const TestEnvScope looks("MARVONI_TEST_LOOKS_APART", "0");
    const ToolRunResult r = convert(root + "/over.mkv", "-DELSOURCEPERM");
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out << r.err;
    EXPECT_FALSE(PathExists(backing)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Volumes, StackedVolume, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FUSE" : "Overlay");
                         });

struct RemoteRow {
    const char* name;
    const char* mountOptions; // of fuse-passthrough: each answers as sshfs would
    bool restedBefore;        // untouched ten minutes when the run begins
    const char* during;       // what another computer does to the file (backing) while ffmpeg runs
    const char* kept;         // why the source stays; empty: it goes, the looks two seconds apart sufficing
    bool justWritten = false; // its writer's last piece moments before the run
    bool looksShort = false;  // the looks two seconds apart suffice though it stays
    int seconds = 1;          // the source's length
    const char* volume = "a network or FUSE file system"; // as the sentence names it
};

PRINT_ROWS_BY_NAME(RemoteRow)

class RemoteSource : public SourceKept, public ::testing::WithParamInterface<RemoteRow> {};

// A network or FUSE volume answers from a cache, may number inodes by name and gives times by
// another computer's clock: only the program's own looks, at the start and at the end, as far
// apart as the cache keeps what it saw, show that the source rested.
TEST_P(RemoteSource, ASourceOnANetworkVolumeGoesOnlyWhenTheProgramSawItRest)
{
    const RemoteRow& row = GetParam();
    const std::string upper = dir.file("upper"), mounted = dir.file("mounted"), backing = upper + "/clip.mp4";
    ASSERT_EQ(mkdir(upper.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
    ASSERT_TRUE(MakeTestVideo(backing, "160x120", "25", std::to_string(row.seconds)));
    ASSERT_TRUE(MakeTestVideo(dir.file("newer.mp4"), "160x120", "25", "2"));
    if (row.restedBefore)
        BackdateTestFile(backing, 600);
    if (row.justWritten) {
        ASSERT_EQ(utimensat(AT_FDCWD, backing.c_str(), nullptr, 0), 0);
    }
    // The other computer acts once ffmpeg has read the source, after the run's first look, and
    // the run then lasts longer than the looks must be apart where the source may go.
    InstallStandIn(""); // its folder and mode; its script follows
    WriteTextFile(dir.file("appdata") + "/MarvoniVideo/ffmpeg",
                  "#!/usr/bin/env python3\nimport os, shutil, subprocess, sys, time\nreal = '" +
                      ProgramOnPath("ffmpeg") + "'\nbacking, newer = '" + backing + "', '" + dir.file("newer.mp4") +
                      "'\nif not any(x.endswith('/clip.mp4') for x in sys.argv):\n    os.execv(real, sys.argv)\n"
                      "status = subprocess.call([real] + sys.argv[1:])\n" +
                      row.during + "\nshutil.copy(backing, newer + '.written')\ntime.sleep(3)\nsys.exit(status)\n");
    const TestEnvScope looks("MARVONI_TEST_LOOKS_APART", *row.kept && !row.looksShort ? nullptr : "2");
    std::vector<std::string> command{"unshare", "--mount", "--propagation", "private",
                                     TestToolPath("fuse-passthrough")};
    std::istringstream options(row.mountOptions);
    for (std::string option; options >> option;)
        command.push_back(option);
    command.insert(command.end(),
                   {upper, mounted, TestToolPath("engine-tool"), "run", "--src", mounted + "/clip.mp4", "--dst",
                    dir.file("out.mkv"), "--args", kQuick, "--action", "Delete Source File=-DELSOURCEPERM"});
    ToolRunOptions run;
    run.searchPath = true;
    run.timeoutMs = 120000;
    const ToolRunResult r = RunProcess(command, run);
    if (r.status == 77 || r.err.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "no FUSE mount can be made here: " << r.err;

    EXPECT_EQ(LastLine(r.out), "result: success") << r.out << r.err;
    EXPECT_NEAR(ProbedDuration(dir.file("out.mkv")), row.seconds, 0.2) << r.out;
    const std::string kept = std::string("warning: The source file was kept: it is on ") + row.volume;
    EXPECT_EQ(r.out.find(kept + row.kept) != std::string::npos, *row.kept != 0) << r.out << r.err;
    // What the other computer wrote is all there, or nothing is.
    EXPECT_EQ(ReadTestFile(backing), *row.kept ? ReadTestFile(dir.file("newer.mp4.written"), "none") : "") << r.out;
}

const char* const kBriefly = ", which shows another computer's writes late, and must stay unchanged for a minute "
                             "during its conversion; convert it from a local disk, or delete it by hand";

// The runs take a few seconds: under the minute the mount keeps what it saw.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteSource,
    ::testing::Values(
        RemoteRow{"at_rest", "--attr-cache=2", true, "", ""},
        RemoteRow{"written_during_its_conversion", "--attr-cache=60", true, "open(backing, 'ab').write(bytes(4096))",
                  kBriefly},
        // The attributes the mount answers are the old file's: its last bytes are not.
        RemoteRow{"newer_version_renamed_over_it", "--attr-cache=60 --path-inodes --clock-offset=-600", false,
                  "os.rename(newer, backing)",
                  " and changed during its conversion, so it may not be finished; convert it again once it is, or "
                  "delete it by hand"},
        RemoteRow{"writer_clock_ten_minutes_behind", "--attr-cache=60 --clock-offset=-600", false, "", kBriefly},
        // A tag editor rewriting the title in place, 4 KiB at 30 % of the file, keeping its size
        // and time: the mount's cached attributes say nothing, the bytes read past the cache do.
        RemoteRow{"edited_in_place_keeping_its_time", "--attr-cache=60", true,
                  "st = os.stat(backing)\nf = open(backing, 'r+b')\nf.seek(st.st_size * 3 // 10)\n"
                  "f.write(b'T' * 4096)\nf.close()\nos.utime(backing, ns=(st.st_atime_ns, st.st_mtime_ns))",
                  " and changed during its conversion, so it may not be finished; convert it again once it is, or "
                  "delete it by hand",
                  false, true, 10},
        // A writer that pauses longer than the conversion: its last piece moments before.
        RemoteRow{"written_moments_before", "--attr-cache=2", false, "",
                  " and was written moments before its conversion, so it may not be finished; convert it again once "
                  "it is, or delete it by hand",
                  true, true},
        // The same on a user's NTFS disk through its FUSE driver: the same rules keep it, but
        // the sentence names the disk, not a network.
        RemoteRow{"written_moments_before_on_an_ntfs_disk", "--attr-cache=2 --driver=lowntfs-3g", false, "",
                  " and was written moments before its conversion, so it may not be finished; convert it again once "
                  "it is, or delete it by hand",
                  true, true, 1, "an NTFS disk through its FUSE driver"}),
    RowName<RemoteRow>);

// One file under several names in one batch (itself, a link to it, a second hard link), all
// converting at once: it goes once, after the last of them, and no entry finds it gone.
// Joined with itself, it goes once too.
TEST_F(SourceKept, OneFileUnderSeveralNamesGoesOnceAfterAllItsOutputs)
{
    const OwnHome own(dir.file("home"));
    const std::string& home = own.path;
    for (const std::string deletion : {"-DELSOURCERECYCLE", "-DELSOURCEPERM"}) {
        SCOPED_TRACE(deletion);
        const std::string folder = dir.file(deletion.substr(1));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string base = deletion.substr(10, 4); // "RECY", "PERM"
        const std::string file = folder + "/" + base + ".mp4", link = folder + "/link.mp4", hard = folder + "/hard.mp4";
        ASSERT_TRUE(MakeTestVideo(file, "160x120", "25", "2"));
        ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
        ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);
        BackdateTestFile(file, 600);
        const std::string out = folder + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const ToolRunResult r = Run({"batch", "--src", file, link, hard, "--dst-folder", out, "--ext", ".mkv", "--args",
                                     kQuick, "--slots", "3", "--effect", "Delete Source File=" + deletion});
        EXPECT_EQ(r.out.find("was kept"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        for (const std::string& name : {base, std::string("link"), std::string("hard")})
            EXPECT_NEAR(ProbedDuration(out + "/" + name + ".mkv"), 2.0, 0.3) << r.out;
        for (const std::string& name : {file, link, hard}) {
            struct stat st;
            EXPECT_NE(lstat(name.c_str(), &st), 0) << name << "\n" << r.out;
        }
        EXPECT_EQ(PathExists(home + "/.local/share/Trash/files/" + base + ".mp4"), deletion == "-DELSOURCERECYCLE");
    }

    const std::string clip = dir.file("twice.mp4");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
    const ToolRunResult r = Run({"run", "--src", clip, "--src", clip, "--dst", dir.file("twice.mkv"), "--args", kQuick,
                                 "--action", "Delete Source File=-DELSOURCERECYCLE"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
    EXPECT_NEAR(ProbedDuration(dir.file("twice.mkv")), 2.0, 0.3);
    EXPECT_FALSE(PathExists(clip));
    EXPECT_TRUE(PathExists(home + "/.local/share/Trash/files/twice.mp4"));
}

// [Multi Encoder] with Delete Source File on one member only: a failing member without the
// effect keeps the source; once every member stands, it goes.
TEST_F(SourceKept, EveryMemberOfASetStandsForTheSourceWhicheverCarriesTheEffect)
{
    const OwnHome own(dir.file("home"));
    const std::string& home = own.path;
    for (const bool otherFails : {true, false}) {
        SCOPED_TRACE(otherFails ? "the other member fails" : "both stand");
        const std::string name = otherFails ? "a" : "b";
        const std::string clip = dir.file(name + ".mp4");
        ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "2"));
        const std::string out = dir.file("out-" + name);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        const ToolRunResult r =
            Run(Batch(clip, out,
                      {"--slots", "2", "--multi", ".mkv=-c:v libx264 -preset ultrafast -acodec aac", "--member-effect",
                       std::string("Delete Source File=") + (otherFails ? "-DELSOURCERECYCLE" : "-DELSOURCEPERM"),
                       "--multi", otherFails ? ".mp3=-vn -c:a no_such_encoder" : ".mp3=-vn -c:a libmp3lame"}));
        EXPECT_NEAR(ProbedDuration(out + "/" + name + ".mkv"), 2.0, 0.3) << r.out;
        EXPECT_EQ(PathExists(out + "/" + name + ".mp3"), !otherFails) << r.out;
        EXPECT_EQ(PathExists(clip), otherFails) << r.out;
        EXPECT_FALSE(PathExists(home + "/.local/share/Trash/files/" + name + ".mp4")) << r.out;
        // Whichever member ends last, a kept source is said to be kept, with why.
        EXPECT_EQ(r.out.find("The source file was kept: 1 of the 2 outputs made from it was not converted "
                             "whole") != std::string::npos,
                  otherFails)
            << r.out;
    }
}

// A whole output is converted, whatever keeps its source: the batch's label, its exit status,
// the file's word and the status log's heading say so for each reason the source stays, and
// only the reason is said of the source.
TEST_F(SourceKept, AKeptSourceNeverMakesAWholeOutputFailInTheBatch)
{
    const std::string bin = ffmpegOnly();
    ASSERT_FALSE(HasFailure());
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"written", "it was still being written shortly before its conversion"},
                          Case{"read", "another program is reading it"},
                          Case{"unchecked", "the output could not be checked (ffprobe was not found)"}}) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir.file(std::string(c.name) + ".mp4"), out = dir.file(std::string("out-") + c.name);
        ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        std::vector<std::string> args = Batch(clip, out, {"--args", kQuick, "--effect", "Delete Source File="});
        args.insert(args.begin(), TestToolPath("engine-tool"));
        std::optional<Holder> reader;
        if (std::string(c.name) == "written")
            ASSERT_EQ(utimensat(AT_FDCWD, clip.c_str(), nullptr, 0), 0);
        else if (std::string(c.name) == "read")
            reader.emplace(clip, "<");
        else
            args.insert(args.begin(), "PATH=" + bin);
        const ToolRunResult r = RunTestTool("/usr/bin/env", args, std::string(), 120000);
        const BatchSaid said = ReadBatch(r.out);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(said.done, "ok") << r.out;
        EXPECT_EQ(said.label, "Converted 1 file to Batch") << r.out;
        EXPECT_NE(said.heading, "Error") << r.out;
        EXPECT_NE(said.log.find(c.reason), std::string::npos) << r.out;
        EXPECT_EQ(said.log.find("Failed"), std::string::npos) << r.out;
        EXPECT_TRUE(PathExists(clip));
        EXPECT_NEAR(ProbedDuration(out + "/" + c.name + ".mkv"), 1.0, 0.2);
    }
}

// A source folder the user may not change: the source cannot go, and says why; the output,
// whole, is converted all the same. The batch runs as an ordinary user (as root: "nobody"),
// whom the folder's mode binds.
TEST_F(SourceKept, ASourceInAReadOnlyFolderIsKeptAndItsOutputConverted)
{
    if (!CanRunAsOrdinaryUser())
        GTEST_SKIP() << "running as root without setpriv: cannot act as an ordinary user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string mine = dir.file("mine");
    for (const char* folder : {"", "/in", "/out", "/home", "/app"}) {
        ASSERT_EQ(mkdir((mine + folder).c_str(), 0755), 0);
        ASSERT_EQ(chown((mine + folder).c_str(), OrdinaryTestUid(), OrdinaryTestGid()), 0);
    }
    const std::string clip = mine + "/in/clip.mp4";
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
    ASSERT_EQ(chown(clip.c_str(), OrdinaryTestUid(), OrdinaryTestGid()), 0);
    NoteRestedFile(clip); // given to its owner long ago
    ASSERT_EQ(chmod((mine + "/in").c_str(), 0555), 0);
    const TestEnvScope home("HOME", mine + "/home"), data("XDG_DATA_HOME", mine + "/home/.local/share"),
        cache("XDG_CACHE_HOME", mine + "/home/.cache"), app("_APPDATA_OVERRIDE", mine + "/app");
    const ToolRunResult r = RunTestToolAsOrdinaryUser(
        TestToolPath("engine-tool"), Batch(clip, mine + "/out", {"--args", kQuick, "--effect", "Delete Source File="}));
    const BatchSaid said = ReadBatch(r.out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(said.done, "ok") << r.out;
    EXPECT_EQ(said.label, "Converted 1 file to Batch") << r.out;
    EXPECT_EQ(said.heading, "Warning") << r.out;
    EXPECT_EQ(said.log, "The source file " + clip + " was kept: it could not be deleted (Permission denied)\n")
        << r.out;
    EXPECT_TRUE(PathExists(clip));
    EXPECT_NEAR(ProbedDuration(mine + "/out/clip.mkv"), 1.0, 0.2);
}

// Said plainly when a source goes: after a conversion with warnings, the file's log and the
// finished summary tell that it was deleted for good.
TEST_F(SourceKept, ASourceThatGoesIsSaidToHaveGone)
{
    const std::string clip = dir.file("song.mp4"), out = dir.file("out");
    ASSERT_TRUE(MakeTestVideo(clip, "160x120", "25", "1"));
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const ToolRunResult r = Run(
        Batch(clip, out,
              {"--args", "-c:v libx264 -preset ultrafast -acodec copy -b:a 64k", "--effect", "Delete Source File="}));
    const BatchSaid said = ReadBatch(r.out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(said.label, "Converted 1 file to Batch, 1 with warnings; the source file song.mp4 was deleted") << r.out;
    EXPECT_EQ(said.heading, "Warning") << r.out;
    // The one warning is the first line, and is not said again under it.
    EXPECT_EQ(said.log, "Converted with warnings: Audio Bitrate was not applied: the sound is copied unchanged.\n"
                        "The source file " +
                            clip + " was deleted\n")
        << r.out;
    EXPECT_FALSE(PathExists(clip));
    EXPECT_NEAR(ProbedDuration(out + "/song.mkv"), 1.0, 0.2);
}

// The rule itself, on the clock the run reads: a source modified less than 30 seconds before
// its conversion began (or after), or open for writing at either end, is not known whole.
struct WrittenCase {
    const char* name;
    int64_t modifiedBeforeStart; // seconds; negative: after the start
    bool writtenAtStart;
    bool openForWritingNow;
    bool stillBeingWritten;
};

class StillBeingWritten : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(StillBeingWritten, ByItsTimeOrItsWriters)
{
    const WrittenCase& c = GetParam();
    const int64_t started = 1'800'000'000;
    EXPECT_EQ(KRAStillBeingWritten(started - c.modifiedBeforeStart, started, c.writtenAtStart,
                                   [&c] { return c.openForWritingNow; }),
              c.stillBeingWritten);
}

INSTANTIATE_TEST_SUITE_P(Sources, StillBeingWritten,
                         ::testing::Values(WrittenCase{"AnHourBefore", 3600, false, false, false},
                                           WrittenCase{"ThirtySecondsBefore", 30, false, false, false},
                                           WrittenCase{"TwentyNineSecondsBefore", 29, false, false, true},
                                           WrittenCase{"AtTheStart", 0, false, false, true},
                                           WrittenCase{"DuringTheRun", -5, false, false, true},
                                           WrittenCase{"OldButOpenForWritingAtTheStart", 3600, true, false, true},
                                           WrittenCase{"OldButOpenForWritingAtTheEnd", 3600, false, true, true}),
                         RowName<WrittenCase>);

// The volume's answer given: where another computer's or a backing path's writer cannot be
// seen, a source must have rested five minutes, not thirty seconds.
struct VolumeCase {
    const char* name;
    int64_t touchedBeforeStart; // seconds; negative: after the start
    bool writersHidden;
    const wchar_t* why; // what keeps the source; empty: nothing
};

class WrittenOnItsVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(WrittenOnItsVolume, KeepsTheSourceForTheRestItsVolumeNeeds)
{
    const VolumeCase& c = GetParam();
    const int64_t started = 1'800'000'000;
    XFileStamp stamp;
    stamp.id.exists = true;
    stamp.modifiedSeconds = stamp.changedSeconds = started - c.touchedBeforeStart;
    EXPECT_EQ(std::wstring(KRAWhyStillWritten(stamp, started, false,
                                              c.writersHidden ? XVolumeSight::Stacked : XVolumeSight::Full, XFileLook(),
                                              XFileLook(), [] { return false; })
                               .View()),
              c.why);
}

const wchar_t kHiddenWriter[] =
    L"it is on a shared or stacked file system where another writer cannot be seen; it has not been at rest long "
    L"enough";
const wchar_t kJustWritten[] = L"it was still being written shortly before its conversion";

INSTANTIATE_TEST_SUITE_P(Sources, WrittenOnItsVolume,
                         ::testing::Values(VolumeCase{"SharedAMinuteBefore", 60, true, kHiddenWriter},
                                           VolumeCase{"LocalAMinuteBefore", 60, false, L""},
                                           VolumeCase{"SharedTenMinutesBefore", 600, true, L""},
                                           VolumeCase{"SharedJustWritten", 5, true, kJustWritten},
                                           VolumeCase{"LocalJustWritten", 5, false, kJustWritten},
                                           VolumeCase{"AheadOfTheClock", -3600, true, L"its time is in the future"}),
                         RowName<VolumeCase>);

// How the sentence on a source kept by the looks names its volume: a user's disk through its
// FUSE driver by what it is, by the driver's name or, where the mount names none, by its first
// sector; a share or an unknown FUSE volume as a network or FUSE file system (empty here).
struct VolumeNameRow {
    const char* name;
    const char* mountType;
    const char* diskKind;
    const wchar_t* said;
};

PRINT_ROWS_BY_NAME(VolumeNameRow)

class RemoteVolumeNames : public ::testing::TestWithParam<VolumeNameRow> {};

TEST_P(RemoteVolumeNames, NameTheDiskAsWhatItIs)
{
    const VolumeNameRow& row = GetParam();
    EXPECT_EQ(std::wstring(KRARemoteVolumeName(row.mountType, row.diskKind).View()), row.said);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, RemoteVolumeNames,
    ::testing::Values(VolumeNameRow{"Ntfs3gByItsSector", "fuseblk", "ntfs", L"an NTFS disk through its FUSE driver"},
                      VolumeNameRow{"LowNtfs3gByItsDriver", "fuse.lowntfs-3g", "",
                                    L"an NTFS disk through its FUSE driver"},
                      VolumeNameRow{"ExfatByItsDriver", "fuseblk.exfat", "", L"an exFAT disk through its FUSE driver"},
                      VolumeNameRow{"ExfatByItsSector", "fuseblk", "exfat", L"an exFAT disk through its FUSE driver"},
                      VolumeNameRow{"FatImageByItsDriver", "fuse.fusefat", "", L"a FAT disk through its FUSE driver"},
                      VolumeNameRow{"UnreadDisk", "fuseblk", "", L"a disk through its FUSE driver"},
                      VolumeNameRow{"Sshfs", "fuse.sshfs", "", L""},
                      // A sector is only asked of a disk's driver: a share is never named by one.
                      VolumeNameRow{"ShareWithASectorSaid", "fuse.sshfs", "ntfs", L""},
                      VolumeNameRow{"Nfs", "nfs4", "", L""}, VolumeNameRow{"Unknown", "", "", L""}),
    RowName<VolumeNameRow>);
