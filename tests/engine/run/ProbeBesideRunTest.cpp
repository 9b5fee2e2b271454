// A conversion whose command needs nothing of its source starts ffmpeg without asking ffprobe
// first: the cut of an odd side for a 4:2:0 encoder, its note in the status log and, with
// Delete Source File, the read-back against the source all hold with the source described
// while ffmpeg converts. Wrappers on PATH run the real programs: ffmpeg's notes its process
// number (and can be told to wait for a probe before it ends), ffprobe's the processes its
// parent had running as it started, so the order is read from which processes were there,
// never from times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

namespace {

class ProbeBesideRun : public RealFFmpegRunTest {
protected:
    void SetUp() override
    {
        RealFFmpegRunTest::SetUp();
        if (IsSkipped())
            return;
        if (ProgramOnPath("python3").empty())
            GTEST_SKIP() << "python3 is needed for the ffprobe wrapper";
        const std::string bin = dir.file("bin");
        mkdir(bin.c_str(), 0700);
        // A conversion writes its progress to a file; queries of the encoders do not. Told to,
        // a conversion stays until a probe of that file has started (or a minute has passed):
        // a short one would otherwise be over before the probe beside it looks.
        const std::string real = ProgramOnPath("ffmpeg");
        Wrap("ffmpeg", "#!/bin/sh\ncase \" $* \" in *' -progress '*) ;; *) exec '" + real + "' \"$@\";; esac\n" +
                           "echo \"ffmpeg $$\" >> '" + Log() + "'\n'" + real +
                           "' \"$@\"\nrc=$?\nn=0\nwhile [ -n \"$WAIT_FOR_PROBE_OF\" ] && [ $n -lt 1200 ] && "
                           "! grep -qF \" $WAIT_FOR_PROBE_OF\" '" +
                           Log() + "'; do sleep 0.05; n=$((n+1)); done\nexit $rc\n");
        // The processes its parent has besides this one, as it starts: a conversion started
        // before it is among them. A read of one packet (at a copy's cut) is no probe, and no
        // conversion waits for it.
        Wrap("ffprobe", "#!/usr/bin/env python3\nimport os, sys\nme, parent = os.getpid(), os.getppid()\n"
                        "siblings = []\nfor name in os.listdir('/proc'):\n"
                        "    if not name.isdigit() or int(name) == me:\n        continue\n"
                        "    try:\n        stat = open('/proc/' + name + '/stat').read()\n"
                        "    except OSError:\n        continue\n"
                        "    if int(stat[stat.rindex(')') + 2:].split()[1]) == parent:\n"
                        "        siblings.append(name)\n"
                        "with open('" +
                            Log() +
                            "', 'a') as log:\n"
                            "    packet = '-read_intervals' in sys.argv\n"
                            "    log.write(('packet ' if packet else 'probe ') + ','.join(siblings) + "
                            "(' at:' if packet else ' ') + sys.argv[-1] + '\\n')\n"
                            "os.execv('" +
                            ProgramOnPath("ffprobe") + "', ['ffprobe'] + sys.argv[1:])\n");
        m_path.emplace("PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    }

    void Wrap(const std::string& name, const std::string& text) { WriteTestFile(dir.file("bin/" + name), text, 0755); }

    std::string Log() { return dir.file("calls.log"); }

    struct Calls {
        std::vector<std::string> conversions;                 // ffmpeg's process numbers
        std::vector<std::vector<std::string>> runningAtProbe; // of each probe of the source
        std::string all;
    };

    // What the wrappers noted, the probes of source only.
    Calls Read(const std::string& source)
    {
        Calls calls;
        std::ifstream in(Log());
        for (std::string line; std::getline(in, line);) {
            calls.all += line + "\n";
            std::istringstream fields(line);
            std::string word, value;
            fields >> word >> value;
            if (word == "ffmpeg") {
                calls.conversions.push_back(value);
            } else if (word == "probe" && line.size() >= source.size() &&
                       line.compare(line.size() - source.size(), source.size(), source) == 0) {
                std::vector<std::string> running;
                std::istringstream pids(value == source ? std::string() : value);
                for (std::string pid; std::getline(pids, pid, ',');)
                    running.push_back(pid);
                calls.runningAtProbe.push_back(running);
            }
        }
        return calls;
    }

    ToolRunResult Convert(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"run"};
        all.insert(all.end(), args.begin(), args.end());
        return RunTestTool(TestToolPath("engine-tool"), all, std::string(), 120000);
    }

    static std::pair<int, int> Size(const std::string& path)
    {
        ToolRunOptions options;
        options.searchPath = true;
        const ToolRunResult r = RunProcess({ProgramOnPath("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                            "-show_entries", "stream=width,height", "-of", "csv=p=0", path},
                                           options);
        int width = 0, height = 0;
        char comma = 0;
        std::istringstream(r.out) >> width >> comma >> height;
        return {width, height};
    }

    // An odd 853 x 479 clip in the pixel format, in a file ffmpeg stores it in as it is.
    std::string OddClip(const std::string& name, const std::string& format)
    {
        const std::string path = dir.file(name);
        if (!MakeTestVideo(path, "853x479", "10", "1", {"-c:v", "ffv1", "-pix_fmt", format, "-c:a", "flac"}))
            return std::string();
        return path;
    }

private:
    std::optional<TestEnvScope> m_path;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// How many probes the wrapper noted, of any file (a read of one packet is none).
int Probes(const std::string& all)
{
    int probes = 0;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        probes += line.rfind("probe ", 0) == 0 ? 1 : 0;
    return probes;
}

// No probe of the source ran beside a conversion: it was read, if at all, once its ffmpeg had
// ended, for the measure of the output.
bool NotProbedBesideFFmpeg(const std::vector<std::vector<std::string>>& runningAtProbe,
                           const std::vector<std::string>& conversions)
{
    for (const std::vector<std::string>& running : runningAtProbe)
        for (const std::string& conversion : conversions)
            if (std::find(running.begin(), running.end(), conversion) != running.end())
                return false;
    return true;
}

} // namespace

// The H.264 settings' 4:2:0 over an odd picture: no probe of the source before ffmpeg, which cuts the
// last column and row itself, and the note names the size ffmpeg reported.
TEST_F(ProbeBesideRun, APlainConversionStartsFFmpegWithoutAProbe)
{
    const std::string source = OddClip("odd.mkv", "yuv420p");
    ASSERT_FALSE(source.empty());
    const std::string dest = dir.file("odd-out.mp4");
    const ToolRunResult r = Convert(
        {"--src", source, "--dst", dest, "--args", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -acodec aac"});
    // Read before the test's own probe of the output.
    const Calls calls = Read(source);
    EXPECT_TRUE(Contains(r.out, "result: success")) << r.out << r.err;
    EXPECT_EQ(Size(dest), std::make_pair(852, 478));
    EXPECT_TRUE(Contains(r.out, "The picture is 853x479, and libx264 takes yuv420p only at even sides: it was cut to "
                                "852x478 (its last column and row left out)."))
        << r.out;
    // ffmpeg's own counts measure the output: no ffprobe runs, before ffmpeg or after it.
    EXPECT_EQ(calls.conversions.size(), 1u) << calls.all;
    EXPECT_EQ(Probes(calls.all), 0) << calls.all;
}

// A picture that ends before the source's sound is short by the source's length as ffmpeg
// describes it (the file's): a probe of the output and of the source confirms it before anything
// is named, and finds it as long as its part of the source, so nothing is.
TEST_F(ProbeBesideRun, AStreamTheCountsFindShortIsProbedBeforeItIsNamed)
{
    const std::string source = dir.file("early-end.mkv");
    ASSERT_TRUE(MakeClipOnce({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-f", "lavfi", "-i",
                              "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"},
                             source));
    const std::string dest = dir.file("early-end-out.mkv");
    const ToolRunResult r =
        Convert({"--src", source, "--dst", dest, "--args", "-c:v libx264 -preset ultrafast -acodec aac"});
    EXPECT_TRUE(Contains(r.out, "result: success")) << r.out << r.err;
    EXPECT_FALSE(Contains(r.out, "was expected")) << r.out;
    const Calls calls = Read(source);
    ASSERT_EQ(calls.conversions.size(), 1u) << calls.all;
    EXPECT_EQ(calls.runningAtProbe.size(), 1u) << calls.all;
    EXPECT_TRUE(NotProbedBesideFFmpeg(calls.runningAtProbe, calls.conversions)) << calls.all;
    EXPECT_EQ(Probes(calls.all), 2) << "the source and the output\n" << calls.all;
}

// A GIF's delays are whole hundredths of a second, which its frames at the rate ffmpeg describes
// need not measure: a probe of the output does, after ffmpeg.
TEST_F(ProbeBesideRun, AGIFsLengthIsProbed)
{
    const std::string source = OddClip("gif-source.mkv", "yuv420p");
    ASSERT_FALSE(source.empty());
    const ToolRunResult r = Convert({"--src", source, "--dst", dir.file("moving.gif"), "--args", "-r 10"});
    EXPECT_TRUE(Contains(r.out, "result: success")) << r.out << r.err;
    const Calls calls = Read(source);
    ASSERT_EQ(calls.conversions.size(), 1u) << calls.all;
    EXPECT_TRUE(NotProbedBesideFFmpeg(calls.runningAtProbe, calls.conversions)) << calls.all;
    EXPECT_EQ(Probes(calls.all), 2) << "the source and the output\n" << calls.all;
}

// Where the encoder gets the source's own format, the cut follows that format's chroma: a
// 4:2:2 picture loses its last column only, a 4:4:4 one nothing, and only a cut is said.
TEST_F(ProbeBesideRun, TheCutFollowsTheFormatFFmpegReports)
{
    struct Case {
        const char* format;
        std::pair<int, int> size;
        const char* said; // empty: nothing said
    };
    for (const Case& c :
         {Case{"yuv422p",
               {852, 479},
               "The picture is 853x479, and libx264 takes yuv422p only at even sides: it was cut to 852x479 (its "
               "last column left out)."},
          Case{"yuv444p", {853, 479}, ""}}) {
        const std::string source = OddClip(std::string("odd-") + c.format + ".mkv", c.format);
        ASSERT_FALSE(source.empty()) << c.format;
        const std::string dest = dir.file(std::string("out-") + c.format + ".mkv");
        const ToolRunResult r =
            Convert({"--src", source, "--dst", dest, "--args", "-c:v libx264 -preset ultrafast -acodec flac"});
        EXPECT_TRUE(Contains(r.out, "result: success")) << c.format << "\n" << r.out << r.err;
        EXPECT_EQ(Size(dest), c.size) << c.format;
        if (*c.said)
            EXPECT_TRUE(Contains(r.out, c.said)) << c.format << "\n" << r.out;
        else
            EXPECT_FALSE(Contains(r.out, "The picture is")) << c.format << "\n" << r.out;
        const Calls calls = Read(source);
        EXPECT_TRUE(NotProbedBesideFFmpeg(calls.runningAtProbe, calls.conversions)) << c.format << "\n" << calls.all;
    }
}

// With Delete Source File the source is described once, while its ffmpeg runs, and the output
// read back against that description before the source goes (what a read-back that finds a
// stream missing does is SourceKeptTest's).
TEST_F(ProbeBesideRun, TheReadBackTakesTheSourceWhileFFmpegRuns)
{
    const std::string source = OddClip("gone.mkv", "yuv420p");
    ASSERT_FALSE(source.empty());
    BackdateTestFile(source);
    const std::string dest = dir.file("gone-out.mp4");
    TestEnvScope wait("WAIT_FOR_PROBE_OF", source);
    const ToolRunResult r =
        Convert({"--src", source, "--dst", dest, "--args",
                 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -acodec aac", "--action", "Delete Source File="});
    EXPECT_TRUE(Contains(r.out, "result: success")) << r.out << r.err;
    EXPECT_EQ(Size(dest), std::make_pair(852, 478));
    EXPECT_FALSE(PathExists(source)) << r.out;
    const Calls calls = Read(source);
    ASSERT_EQ(calls.conversions.size(), 1u) << calls.all;
    ASSERT_EQ(calls.runningAtProbe.size(), 1u) << "one probe of the source\n" << calls.all;
    EXPECT_NE(std::find(calls.runningAtProbe[0].begin(), calls.runningAtProbe[0].end(), calls.conversions[0]),
              calls.runningAtProbe[0].end())
        << "the source was probed before its ffmpeg started\n"
        << calls.all;
}

// A copied picture cut at its start is read back without Delete Source File, on the one
// description of the source the run has: Trim's, taken before ffmpeg for the length it counts
// back from; a Cut's, with subtitles or without, taken before ffmpeg for the length that tells
// whether it keeps anything.
TEST_F(ProbeBesideRun, ACopyCutAtItsStartIsReadBackOnTheSourcesOneProbe)
{
    const std::string source = dir.file("one-key.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "10", {"-c:v", "libx264", "-g", "1000", "-c:a", "aac"}));
    struct Case {
        const char* cut;
        bool besideFFmpeg;
    };
    int run = 0;
    for (const Case& c :
         {Case{"-trimstart 2.5 -trimend 2.5", false}, Case{"-ss 2.5 -t 5", false}, Case{"-sn -ss 2.5 -t 5", false}}) {
        SCOPED_TRACE(c.cut);
        std::remove(Log().c_str());
        std::optional<TestEnvScope> wait;
        if (c.besideFFmpeg)
            wait.emplace("WAIT_FOR_PROBE_OF", source);
        const std::string dest = dir.file("cut" + std::to_string(++run) + ".mp4");
        const ToolRunResult r =
            Convert({"--src", source, "--dst", dest, "--args", std::string("-vcodec copy -acodec aac ") + c.cut});
        EXPECT_TRUE(Contains(r.out, "result: converted with warnings")) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "The output holds no picture")) << r.out;
        EXPECT_EQ(Size(dest), std::make_pair(0, 0)) << "the output holds no picture";
        const Calls calls = Read(source);
        ASSERT_EQ(calls.conversions.size(), 1u) << calls.all;
        ASSERT_EQ(calls.runningAtProbe.size(), 1u) << "one probe of the source\n" << calls.all;
        const auto& running = calls.runningAtProbe[0];
        EXPECT_EQ(std::find(running.begin(), running.end(), calls.conversions[0]) != running.end(), c.besideFFmpeg)
            << calls.all;
    }
}
