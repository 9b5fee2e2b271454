// The subtitles of an output whose picture moves in time (Trim, Cut, Speed Adjust, Reverse, a
// join): each line moved with the picture's frames and cut to the part kept, a styled script
// kept whole but for its events' times; from the source's tracks, which such a run waits for.
#include <gtest/gtest.h>

#include <string>

#include "common/NamedRows.h"
#include "engine/base/QKConvertSource.h"
#include "engine/run/KRAFFmpegCommand.h"
#include "engine/words/KRASubtitleClip.h"
#include "platform/XWorkspace.h"

TEST(SubtitleClip, EachLineIsCutToThePartKept)
{
    const auto Clip = [](const std::string& text, int64_t fromMS, int64_t toMS) {
        KRASubtitleRetime retime;
        retime.keepFromMS = fromMS;
        retime.keepToMS = toMS;
        return KRARetimeSRT(text, retime);
    };
    const std::string srt = "1\r\n00:00:00,000 --> 00:00:03,000\r\nOne\r\n\r\n"
                            "2\n00:00:03,000 --> 00:00:06,000\nTwo\nand more\n\n"
                            "3\n00:00:06,000 --> 00:00:10,000\nThree\n\n"
                            "4\n00:00:12,500 --> 01:00:00,000\nFour\n";
    // The line on screen where the part begins starts with it; the last ends with it.
    EXPECT_EQ(Clip(srt, 2000, 7000), "1\n00:00:02,000 --> 00:00:03,000\nOne\n\n"
                                     "2\n00:00:03,000 --> 00:00:06,000\nTwo\nand more\n\n"
                                     "3\n00:00:06,000 --> 00:00:07,000\nThree\n\n");
    // To the end, from a start within a long line.
    EXPECT_EQ(Clip(srt, 3600000 - 1500, -1), "1\n00:59:58,500 --> 01:00:00,000\nFour\n\n");
    // Nothing in the part, or no SRT at all.
    EXPECT_EQ(Clip(srt, 10000, 12000), "");
    EXPECT_EQ(Clip("WEBVTT\n\nnot a cue\n", 0, -1), "");
}

namespace {

// Where the lines of a source go, as text: each row one setting of the picture's time.
struct RetimeRow {
    const char* name;
    KRASubtitleRetime retime;
    const char* lines; // "from-to" of each line kept, in milliseconds, in order
};

void PrintTo(const RetimeRow& row, std::ostream* out)
{
    *out << row.name;
}

// Lines at 1-4 s and 5-8 s of a 10 s source.
const char kTwoLines[] = "1\n00:00:01,000 --> 00:00:04,000\nOne\n\n2\n00:00:05,000 --> 00:00:08,000\nTwo\n\n";

KRASubtitleRetime Retime(int64_t cutFrom, int64_t cutTo, int64_t reversed, double factor, int64_t offset,
                         int64_t keepFrom, int64_t keepTo)
{
    return KRASubtitleRetime{cutFrom, cutTo, reversed, factor, offset, keepFrom, keepTo};
}

const RetimeRow kRetimeRows[] = {
    {"Unchanged", Retime(0, -1, 0, 1, 0, 0, -1), "1000-4000 5000-8000"},
    // Cut 3 s + 2.5 s before the filters: the first line is on screen for the part's first second.
    {"CutBeforeTheFilters", Retime(3000, 5500, 0, 1, 0, 0, -1), "0-1000 2000-2500"},
    // The same by the output's "-ss": the lines stay where they are, and "-ss" moves them.
    {"CutByTheOutput", Retime(0, -1, 0, 1, 0, 3000, 5500), "3000-4000 5000-5500"},
    {"HalfSpeed", Retime(0, -1, 0, 2, 0, 0, -1), "2000-8000 10000-16000"},
    {"Reversed", Retime(0, -1, 10000, 1, 0, 0, -1), "2000-5000 6000-9000"},
    // Reversed after the cut: what is reversed is the part.
    {"CutThenReversed", Retime(3000, 9000, 6000, 1, 0, 0, -1), "1000-4000 5000-6000"},
    {"SecondPartOfAJoin", Retime(0, -1, 0, 1, 4000, 0, -1), "5000-8000 9000-12000"},
    {"NothingInThePart", Retime(8500, 9500, 0, 1, 0, 0, -1), ""},
};

std::string Spans(const std::vector<KRASubtitleLine>& lines)
{
    std::string text;
    for (const KRASubtitleLine& line : lines)
        text += (text.empty() ? "" : " ") + std::to_string(line.fromMS) + "-" + std::to_string(line.toMS);
    return text;
}

// A styled script with two styles, a placement and a comma in its text, in the script's own
// form: CRLF line ends and a byte-order mark.
const char kScript[] = "\xEF\xBB\xBF[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 640\r\nPlayResY: 360\r\n\r\n"
                       "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize\r\nStyle: Default,Arial,20\r\n"
                       "Style: Top,DejaVu Sans,28\r\n\r\n[Events]\r\n"
                       "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
                       "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,{\\pos(100,200)}One, with a comma\r\n"
                       "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,a note\r\n"
                       "Dialogue: 0,0:00:05.00,0:00:08.00,Top,,0,0,0,,{\\an8}Two\r\n";

} // namespace

class SubtitleRetimeRows : public ::testing::TestWithParam<RetimeRow> {};

// SRT and a styled script move alike; the script's every other byte stays.
TEST_P(SubtitleRetimeRows, EachLineGoesWhereThePictureGoes)
{
    const RetimeRow& row = GetParam();
    EXPECT_EQ(Spans(KRASubtitleLinesOf(KRARetimeSRT(kTwoLines, row.retime))), row.lines);
    const std::string script = KRARetimeASS(kScript, row.retime);
    EXPECT_EQ(Spans(KRASubtitleLinesOf(script)), row.lines);
    const std::string header = std::string(kScript).substr(0, std::string(kScript).find("Dialogue:"));
    EXPECT_EQ(script.substr(0, header.size()), header) << "the header and styles stay byte for byte";
    EXPECT_EQ(script.find("{\\pos(100,200)}One, with a comma\r\n") != std::string::npos, *row.lines != '\0')
        << "an event kept keeps its placement and text: " << script;
}

INSTANTIATE_TEST_SUITE_P(Timelines, SubtitleRetimeRows, ::testing::ValuesIn(kRetimeRows),
                         [](const ::testing::TestParamInfo<RetimeRow>& info) { return std::string(info.param.name); });

TEST(SubtitleRetime, AStyledScriptKeepsItsEventsWholeWithNewTimes)
{
    // Cut 3 s + 2.5 s: the first event clipped to the part's start, the comment dropped with the
    // part it lay outside of, the second event clipped to the part's end.
    const std::string cut = KRARetimeASS(kScript, Retime(3000, 5500, 0, 1, 0, 0, -1));
    EXPECT_NE(cut.find("Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,{\\pos(100,200)}One, with a comma\r\n"),
              std::string::npos)
        << cut;
    EXPECT_EQ(cut.find("Comment:"), std::string::npos) << cut;
    EXPECT_NE(cut.find("Dialogue: 0,0:00:02.00,0:00:02.50,Top,,0,0,0,,{\\an8}Two\r\n"), std::string::npos) << cut;
    // Times where the script's own "Format:" puts them, in SSA's older order.
    const std::string ssa = "[Events]\nFormat: Marked, Start, End, Style, Text\n"
                            "Dialogue: Marked=0,0:00:01.5,0:01:00.00,Default,Line\n";
    EXPECT_EQ(KRARetimeASS(ssa, Retime(0, -1, 0, 1, 0, 30000, 45000)),
              "[Events]\nFormat: Marked, Start, End, Style, Text\nDialogue: Marked=0,0:00:30.00,0:00:45.00,Default,"
              "Line\n");
    // A script whose events are in another order ("Format: Start, End, ...") and one without
    // events at all.
    EXPECT_EQ(Spans(KRASubtitleLinesOf("[Events]\nFormat: End, Start, Text\nDialogue: 0:00:02.00,0:00:01.00,a, b\n")),
              "1000-2000");
    EXPECT_EQ(KRARetimeASS("[Script Info]\nTitle: x\n", Retime(0, -1, 0, 1, 0, 0, -1)), "");
}

TEST(SubtitleRetime, JoinedScriptsShareOneHeaderOrAreNotJoined)
{
    const std::string a = "[Script Info]\nPlayResX: 640\n\n[Events]\nFormat: Layer, Start, End, Text\n"
                          "Dialogue: 0,0:00:01.00,0:00:02.00,A\n";
    const std::string b = "[Script Info]\nPlayResX: 640\n\n[Events]\nFormat: Layer, Start, End, Text\n"
                          "Dialogue: 0,0:00:05.00,0:00:06.00,B\n";
    EXPECT_EQ(KRAJoinASS({a, b}), a + "Dialogue: 0,0:00:05.00,0:00:06.00,B\n");
    std::string other = b;
    other.replace(other.find("640"), 3, "1280");
    EXPECT_EQ(KRAJoinASS({a, other}), "") << "another script's styles would be restyled";
}

namespace {

// A line at 1-4 s with timed styles, and what they become as the line moves.
struct TimedStyleRow {
    const char* name;
    const char* text;
    KRASubtitleRetime retime;
    const char* moved;
    const char* unmoved; // the first style said to stay as it was
};

PRINT_ROWS_BY_NAME(TimedStyleRow)

const char kFadeAndMove[] = "{\\fad(1500,0)\\move(0,300,600,300)}Hi, there";

const TimedStyleRow kTimedStyleRows[] = {
    {"Unchanged", kFadeAndMove, Retime(0, -1, 0, 1, 0, 0, -1), kFadeAndMove, ""},
    // Cut at 3 s: two seconds of the fade and of the move have passed where the line starts.
    {"CutWithinTheLine", kFadeAndMove, Retime(3000, -1, 0, 1, 0, 0, -1),
     "{\\fade(255,0,255,-2000,-500,1000,1000)\\move(0,300,600,300,-2000,1000)}Hi, there", ""},
    {"CutByTheOutput", kFadeAndMove, Retime(0, -1, 0, 1, 0, 3000, -1),
     "{\\fade(255,0,255,-2000,-500,1000,1000)\\move(0,300,600,300,-2000,1000)}Hi, there", ""},
    // Twice as fast: the fade takes half as long, and so does the move.
    {"TwiceAsFast", kFadeAndMove, Retime(0, -1, 0, 0.5, 0, 0, -1),
     "{\\fade(255,0,255,0,750,1500,1500)\\move(0,300,600,300,0,1500)}Hi, there", ""},
    // Backwards: the fade in becomes a fade out, and the move runs from its end to its start.
    {"Reversed", kFadeAndMove, Retime(0, -1, 10000, 1, 0, 0, -1),
     "{\\fade(255,0,255,0,0,1500,3000)\\move(600,300,0,300,0,3000)}Hi, there", ""},
    {"ChangeOverTimeCut", "{\\t(500,1500,\\fs40)}Grows", Retime(2000, -1, 0, 2, 0, 0, -1),
     "{\\t(-1000,1000,\\fs40)}Grows", ""},
    {"ChangeOverTimeWholeLine", "{\\t(0.5,\\fs40)}Grows", Retime(0, -1, 0, 2, 0, 0, -1),
     "{\\t(0,6000,0.5,\\fs40)}Grows", ""},
    {"ChangeOverTimeReversed", "{\\t(0,1000,\\fs40)}Grows", Retime(0, -1, 10000, 1, 0, 0, -1),
     "{\\t(0,1000,\\fs40)}Grows", "\\t"},
    {"KaraokeFaster", "{\\k50}A{\\kf100}B", Retime(0, -1, 0, 0.5, 0, 0, -1), "{\\k25}A{\\kf50}B", ""},
    {"KaraokeCut", "{\\k50}A{\\kf100}B", Retime(2000, -1, 0, 1, 0, 0, -1), "{\\k50}A{\\kf100}B", "\\k"},
};

} // namespace

class TimedStyles : public ::testing::TestWithParam<TimedStyleRow> {};

TEST_P(TimedStyles, MoveWithTheLineOrAreNamed)
{
    const TimedStyleRow& row = GetParam();
    const std::string head = "[Events]\nFormat: Layer, Start, End, Style, Text\n";
    std::string unmoved = "not asked";
    const std::string script =
        KRARetimeASS(head + "Dialogue: 0,0:00:01.00,0:00:04.00,Default," + row.text + "\n", row.retime, &unmoved);
    const size_t text = script.find("Default,");
    ASSERT_NE(text, std::string::npos) << script;
    EXPECT_EQ(script.substr(text + 8), std::string(row.moved) + "\n");
    EXPECT_EQ(unmoved, row.unmoved);
}

INSTANTIATE_TEST_SUITE_P(Timelines, TimedStyles, ::testing::ValuesIn(kTimedStyleRows), RowName<TimedStyleRow>);

// A run whose picture moves in time, with subtitles that may reach the output, waits for the
// source's probe (the batch reads it ahead): which tracks there are and their kind decide the
// command. A plain conversion, one that keeps no subtitles, or one into a container without
// them starts at once.
TEST(SubtitleClip, ARunThatMovesThePictureWithItsSubtitlesIsProbedFirst)
{
    struct Row {
        const char* args;
        const wchar_t* dest;
        bool probed;
    };
    const Row rows[] = {
        {"-map 0:v? -map 0:a? -map 0:s:0 -ss 00:00:02.500 -t 00:00:02.500 -c:v ffv1", L"/out/a.mkv", true},
        {"-map 0:v? -map 0:a? -map 0:s? -ss 00:00:07 -c:v ffv1", L"/out/a.mkv", true},
        {"-ss 00:00:02.500 -t 00:00:02.500 -c:v ffv1", L"/out/a.mkv", true},
        {"-vf reverse -af areverse -c:v ffv1", L"/out/a.mkv", true},
        {"-vf setpts='2.0*PTS' -af atempo=0.5 -c:v ffv1", L"/out/a.mp4", true},
        // A cut waits for the length whatever the subtitles: a part past the end keeps nothing,
        // and is refused before ffmpeg writes a file of it.
        {"-ss 00:00:02.500 -t 00:00:02.500 -c:v ffv1", L"/out/a.mp3", true},
        {"-map 0:v? -map 0:a? -sn -ss 00:00:02.500 -c:v ffv1", L"/out/a.mkv", true},
        {"-map 0:v? -map 0:a? -ss 00:00:02.500 -c:v ffv1", L"/out/a.mkv", true},
        {"-map 0:v? -map 0:a? -sn -vf setpts='2.0*PTS' -c:v ffv1", L"/out/a.mkv", false},
        {"-map 0:v? -map 0:a? -map 0:s? -c:v ffv1", L"/out/a.mkv", false},
        {"-c:v ffv1", L"/out/a.mkv", false},
    };
    for (const Row& row : rows) {
        KRAProcessArg arg;
        arg.srcFrom = QKConvertSource::withURL(XFileURL(XStr(L"/films/a film.mkv")));
        arg.urlTo = XFileURL(XStr(row.dest));
        arg.args = QString::fromUtf8(row.args);
        EXPECT_EQ(!probesOfRun(arg).paths.empty(), row.probed) << row.args;
    }
}
