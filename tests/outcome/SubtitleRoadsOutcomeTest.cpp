// Subtitles on every road that moves the picture in time: a Cut of ffmpeg's own choice of
// streams, a Trim with and without Stream Selection, Speed Adjust, Reverse and a join. Each
// output's lines are read back with ffmpeg and measured against the source's lines as the
// picture moved; a styled script keeps its header, styles and placements; every kept track keeps
// its language. With Delete Source File the source goes only for an output that holds its lines
// in their places and in their kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/RealFFmpegRunTest.h"
#include "common/SubtitledFilm.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "outcome/OutcomeMeasure.h"

namespace {

using outcome::RunOnPath;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

const char kScript[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n"
    "Style: Top,DejaVu Sans,28,&H0000FFFF,&H000000FF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,2,0,8,10,10,10,1\n"
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,{\\pos(100,200)}One\n"
    "Dialogue: 0,0:00:05.00,0:00:08.00,Top,,0,0,0,,{\\an8}Two\n";

// A picture and a sound of the given length, both French and titled, with a subtitle file as
// its third track; H.264 with B-frames when asked (as films are), else lossless.
std::string Source(TestTempDir& dir, const std::string& name, const std::string& seconds, const std::string& subtitles,
                   const std::string& subtitleLanguage)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(MakeSubtitledFilm(path, seconds, subtitles, "copy", {},
                                  {"-metadata:s:v:0", "language=fre", "-metadata:s:v:0", "title=Picture",
                                   "-metadata:s:a:0", "language=fre", "-metadata:s:a:0", "title=Sound",
                                   "-metadata:s:s:0", "language=" + subtitleLanguage}))
        << name;
    return path;
}

// A line as read back: its times in milliseconds.
struct Line {
    int64_t from, to;
};

std::vector<Line> LinesOf(const std::string& path)
{
    std::vector<Line> lines;
    for (const std::string& text : outcome::Lines(
             RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:s:0", "-f", "srt", "-"}).out)) {
        int h1, m1, s1, ms1, h2, m2, s2, ms2;
        if (std::sscanf(text.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &ms1, &h2, &m2, &s2, &ms2) == 8)
            lines.push_back(Line{((h1 * 60LL + m1) * 60 + s1) * 1000 + ms1, ((h2 * 60LL + m2) * 60 + s2) * 1000 + ms2});
    }
    return lines;
}

std::string Show(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines)
        text += std::to_string(line.from) + "-" + std::to_string(line.to) + " ";
    return text;
}

class SubtitleRoads : public RealFFmpegRunTest {
protected:
    // 10 s with lines at 1-4 s and 5-8 s, as SRT or as a styled script.
    std::string plain() { return Source(dir, "lines.mkv", "10", KeptSupportFile("two-lines.srt", kTwoLines), "eng"); }
    std::string styled() { return Source(dir, "styled.mkv", "10", KeptSupportFile("two-styles.ass", kScript), "fre"); }
    // 4 s with one line at 0.5-1.5 s: the second part of a join.
    std::string shortPart()
    {
        return Source(dir, "short.mkv", "4",
                      KeptSupportFile("three-at-half-a-second.srt", "1\n00:00:00,500 --> 00:00:01,500\nThree\n"),
                      "eng");
    }

    ToolRunResult run(const std::vector<std::string>& sources, const std::string& dest, const std::string& args,
                      bool deleteSource)
    {
        std::vector<std::string> command{"run"};
        for (const std::string& source : sources)
            command.insert(command.end(), {"--src", source});
        command.insert(command.end(), {"--dst", dest, "--args", args});
        if (deleteSource)
            command.insert(command.end(), {"--action", "Delete Source File=-DELSOURCEPERM"});
        return RunTestTool(TestToolPath("engine-tool"), command, std::string(), 120000);
    }

    // A 5 s picture and a 6 s sound with lines at 1-2 s and 3-9 s: the container lasts 9 s.
    std::string overlong()
    {
        const std::string path = dir.file("overlong.mkv");
        const std::string lines = KeptSupportFile(
            "past-the-picture.srt", "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 --> 00:00:09,000\nTwo\n");
        std::vector<std::string> args{"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=5"};
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=d=6", "-i", lines, "-map", "0", "-map", "1", "-map", "2"});
        args.insert(args.end(),
                    {"-c:v", "ffv1", "-c:a", "pcm_s16le", "-c:s", "srt", "-metadata:s:s:0", "language=eng"});
        for (const char* track : {"-metadata:s:v:0", "-metadata:s:a:0"})
            args.insert(args.end(), {track, "language=fre", track, track[12] == 'v' ? "title=Picture" : "title=Sound"});
        EXPECT_TRUE(MakeClipOnce(args, path));
        return path;
    }
    // 10 s with a line at 1-4 s and a stray one at one hour.
    std::string stray()
    {
        return Source(dir, "stray.mkv", "10",
                      KeptSupportFile("stray-line.srt", "1\n00:00:01,000 --> 00:00:04,000\nOne\n\n2\n"
                                                        "01:00:00,000 --> 01:00:01,000\nStray\n"),
                      "eng");
    }

    static constexpr char kTwoLines[] =
        "1\n00:00:01,000 --> 00:00:04,000\nOne\n\n2\n00:00:05,000 --> 00:00:08,000\nTwo\n";
};

const std::string kLossless = "-c:v ffv1 -c:a pcm_s16le";
const std::string kMP4 = "-c:v libx264 -preset ultrafast -c:a aac";

// One road of a run: its source (styled or not, joined or not), settings and container, the
// lines the output must show, and whether its subtitle stays a styled script.
struct Road {
    const char* name;
    enum Source { Plain, Styled, Joined, Looped, Overlong, Stray } source;
    std::string args;
    const char* ext;
    std::vector<Line> lines;
    // Whether the source goes: ffmpeg's own choice keeps no subtitle in MP4, which keeps the
    // source (the output left it out).
    bool goes = true;
    long frames = -1; // the picture's frames (25 a second); -1: not counted
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

const std::string kSelection = "-map 0:v? -map 0:a? -map 0:s? ";
const std::string kCut = "-ss 00:00:03 -t 00:00:02.500 ";
const std::string kTrim = "-trimstart 3 -trimend 4.5 ";
const std::string kReverse = "-vf reverse -af areverse ";

const Road kRoads[] = {
    // Cut 3 s + 2.5 s: the first line is on screen for the part's first second.
    {"PlainCut", Road::Plain, kCut + kLossless, ".mkv", {{0, 1000}, {2000, 2500}}},
    {"PlainCutIntoMP4", Road::Plain, kCut + kMP4, ".mp4", {}, false},
    {"CutWithSelectionIntoMP4",
     Road::Plain,
     kSelection + kCut + "-c:s mov_text " + kMP4,
     ".mp4",
     {{0, 1000}, {2000, 2500}}},
    {"TrimIntoMP4", Road::Plain, kTrim + kMP4, ".mp4", {}, false},
    {"TrimWithSelection", Road::Plain, kSelection + kTrim + kLossless, ".mkv", {{0, 1000}, {2000, 2500}}},
    {"HalfSpeed",
     Road::Plain,
     "-vf setpts='2.000000*PTS' -af atempo=0.5 " + kLossless,
     ".mkv",
     {{2000, 8000}, {10000, 16000}}},
    {"Reverse", Road::Plain, kReverse + kLossless, ".mkv", {{2000, 5000}, {6000, 9000}}},
    {"Joined", Road::Joined, kLossless, ".mkv", {{1000, 4000}, {5000, 8000}, {10500, 11500}}},
    {"Looped", Road::Looped, "-loopvideo=2 " + kLossless, ".mkv", {{500, 1500}, {4500, 5500}}},
    {"StyledTrim", Road::Styled, kTrim + kLossless, ".mkv", {{0, 1000}, {2000, 2500}}},
    {"StyledTrimWithSelection", Road::Styled, kSelection + kTrim + kLossless, ".mkv", {{0, 1000}, {2000, 2500}}},
    {"StyledReverse", Road::Styled, kReverse + kLossless, ".mkv", {{2000, 5000}, {6000, 9000}}},
    // The part asked (3-5.5 s) kept, then turned over.
    {"CutReversed", Road::Plain, kCut + kReverse + kLossless, ".mkv", {{0, 500}, {1500, 2500}}},
    {"StyledTrimReversed", Road::Styled, kTrim + kReverse + kLossless, ".mkv", {{0, 500}, {1500, 2500}}},
    // Turned and trimmed on the picture's 5 s, not the container's 9 s.
    {"ReverseOverThePicture", Road::Overlong, kReverse + kLossless, ".mkv", {{0, 2000}, {3000, 4000}}, true, 125},
    {"TrimOverThePicture",
     Road::Overlong,
     "-trimstart 1 -trimend 1 " + kLossless,
     ".mkv",
     {{0, 1000}, {2000, 3000}},
     true,
     75},
    {"TrimPastAStrayLine", Road::Stray, "-trimstart 2 -trimend 2 " + kLossless, ".mkv", {{0, 2000}}, true, 150},
};

} // namespace

class SubtitleRoad : public SubtitleRoads, public ::testing::WithParamInterface<Road> {};

// Each line where the picture shows it, within a frame; a styled script keeps its resolution,
// both its styles and its placements; the picture's and the sound's language and title and the
// subtitle's language stay. Delete Source File then lets the source go.
TEST_P(SubtitleRoad, TheLinesGoWhereThePictureGoes)
{
    const Road& road = GetParam();
    std::vector<std::string> sources{road.source == Road::Styled     ? styled()
                                     : road.source == Road::Looped   ? shortPart()
                                     : road.source == Road::Overlong ? overlong()
                                     : road.source == Road::Stray    ? stray()
                                                                     : plain()};
    if (road.source == Road::Joined)
        sources.push_back(shortPart());
    ASSERT_FALSE(HasFailure());
    const std::string dest = dir.file(std::string("out") + road.ext);
    const ToolRunResult r = run(sources, dest, road.args, true);
    ASSERT_TRUE(PathExists(dest)) << r.out << r.err;

    const std::vector<Line> lines = LinesOf(dest);
    ASSERT_EQ(lines.size(), road.lines.size()) << Show(lines) << "\n" << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NEAR(lines[i].from, road.lines[i].from, 40) << Show(lines);
        EXPECT_NEAR(lines[i].to, road.lines[i].to, 40) << Show(lines);
    }
    // A join's (a loop's) picture and sound, out of its filter graph, carry the first part's.
    for (const char* track : {"v:0", "a:0"}) {
        const auto fields = outcome::StreamFields(dest, track);
        EXPECT_EQ(outcome::Text(fields, "TAG:language"), "fre") << track;
        // MP4 keeps no track's title.
        if (std::string(road.ext) == ".mkv") {
            EXPECT_EQ(outcome::Text(fields, "TAG:title"), std::string(track) == "v:0" ? "Picture" : "Sound") << track;
        }
    }
    if (!road.lines.empty()) {
        EXPECT_EQ(outcome::Text(outcome::StreamFields(dest, "s:0"), "TAG:language"),
                  road.source == Road::Styled ? "fre" : "eng");
    }
    if (road.source == Road::Styled) {
        const std::string script = RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", dest, "-map", "0:s:0", "-c:s",
                                              "copy", "-f", "ass", "-"})
                                       .out;
        for (const char* kept : {"PlayResX: 640", "PlayResY: 360", "Style: Default,Arial,20,",
                                 "Style: Top,DejaVu Sans,28,", "{\\pos(100,200)}One", "{\\an8}Two"})
            EXPECT_TRUE(Has(script, kept)) << kept << "\n" << script;
    }
    if (road.frames >= 0) {
        EXPECT_EQ(outcome::FrameCount(dest), road.frames);
    }
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    for (const std::string& source : sources)
        EXPECT_EQ(PathExists(source), !road.goes) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Roads, SubtitleRoad, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// What the read-back of a source that would go finds in the output's subtitles: a styled script
// Stream Selection keeps turned to plain text by a container that holds no other, and lines an ffmpeg put elsewhere
// (here one that moves every line of the SRT it is given by half a second). Each output is kept with the
// sentence; the source stays.
TEST_F(SubtitleRoads, SubtitlesNotAsTheSourceHeldThemKeepIt)
{
    const std::string intoMP4 = dir.file("styled.mp4");
    ToolRunResult r = run({styled()}, intoMP4, kSelection + kMP4, true);
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_TRUE(Has(r.out, "warning: The source file was kept: the output has subtitle track 1 as plain text "
                           "(mov_text), where the source's is a styled script"))
        << r.out;
    EXPECT_TRUE(PathExists(dir.file("styled.mkv")));

    // An ffmpeg that moves the lines of every SRT it reads by half a second.
    const std::string folder = dir.file("appdata") + "/MarvoniVideo";
    mkdir(folder.c_str(), 0700);
    WriteTextFile(folder + "/ffmpeg",
                  "#!/usr/bin/env python3\nimport os, re, sys\n"
                  "def later(m):\n"
                  "    t = (int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3])) * 1000 + int(m[4]) + 500\n"
                  "    return '%02d:%02d:%02d,%03d' % (t // 3600000, t // 60000 % 60, t // 1000 % 60, t % 1000)\n"
                  "for a in sys.argv[1:]:\n"
                  "    if a.endswith('.srt') and os.path.isfile(a):\n"
                  "        text = open(a).read()\n"
                  "        open(a, 'w').write(re.sub(r'(\\d+):(\\d+):(\\d+),(\\d+)', later, text))\n"
                  "os.execv('" +
                      ProgramOnPath("ffmpeg") + "', ['ffmpeg'] + sys.argv[1:])\n");
    chmod((folder + "/ffmpeg").c_str(), 0755);
    const std::string reversed = dir.file("reversed.mkv");
    r = run({plain()}, reversed, kReverse + kLossless, true);
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    EXPECT_TRUE(Has(r.out, "warning: The source file was kept: the output shows line 1 of its subtitle track 1 from "
                           "2.5 s to 5.5 s, where it belongs from 2 s to 5 s"))
        << r.out;
    EXPECT_TRUE(PathExists(dir.file("lines.mkv")));
}

// A script's timed styles move with their line: cut at 3 s, a fade and a move begun at 1 s are
// two seconds on where the part starts, and the source goes. A change over time cannot be
// turned backwards: said once, the line keeps it as it was, and the source stays.
TEST_F(SubtitleRoads, TimedStylesMoveWithTheirLineOrAreSaidOnce)
{
    std::string script = kScript;
    script = script.substr(0, script.find("Dialogue:")) +
             "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,{\\fad(1500,0)\\move(0,300,600,300)}One\n"
             "Dialogue: 0,0:00:05.00,0:00:08.00,Top,,0,0,0,,{\\t(0,1000,\\fs40)}Two\n";
    const auto timed = [&] {
        return Source(dir, "timed.mkv", "10", KeptSupportFile("timed-styles.ass", script), "fre");
    };
    const auto scriptOf = [](const std::string& path) {
        return RunOnPath(
                   {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:s:0", "-c:s", "copy", "-f", "ass", "-"})
            .out;
    };
    std::string source = timed();
    const std::string cut = dir.file("cut.mkv");
    ToolRunResult r = run({source}, cut, kCut + kLossless, true);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_TRUE(Has(scriptOf(cut), "{\\fade(255,0,255,-2000,-500,1000,1000)\\move(0,300,600,300,-2000,1000)}One"))
        << scriptOf(cut);
    EXPECT_FALSE(PathExists(source));

    source = timed();
    const std::string reversed = dir.file("reversed.mkv");
    r = run({source}, reversed, kReverse + kLossless, true);
    EXPECT_EQ(LastLine(r.out), "result: converted with warnings") << r.out;
    // One warning; the outcome's line sums it up.
    const std::string said = "warning: Subtitle track 1 keeps some of its timed styles (\\t) as they were";
    EXPECT_TRUE(Has(r.out, said)) << r.out;
    EXPECT_EQ(r.out.find(said), r.out.rfind(said)) << "said once\n" << r.out;
    EXPECT_TRUE(Has(scriptOf(reversed), "{\\fade(255,0,255,0,0,1500,3000)\\move(600,300,0,300,0,3000)}One"))
        << scriptOf(reversed);
    EXPECT_TRUE(PathExists(source));
}
