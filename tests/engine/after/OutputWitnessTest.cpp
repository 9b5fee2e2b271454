// The witness that lets a source go: wrong outputs made by plain ffmpeg (the mistakes a plan
// could make) are handed to it with the settings they should have followed, and it must find
// each by itself; right outputs of the same settings must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/RealFFmpegRunTest.h"
#include "common/ToolRun.h"
#include "engine/after/KRAOutputWitness.h"
#include "outcome/OutcomeMeasure.h"

namespace {

// Copied packets against their parts, by checksum: the index of the first foreign one.
struct PacketRow {
    const char* name;
    std::vector<std::string> output;
    std::vector<std::vector<std::string>> parts;
    int64_t expected;
};

class CopiedPackets : public ::testing::TestWithParam<PacketRow> {};

TEST_P(CopiedPackets, AreARunOfTheirParts)
{
    const PacketRow& row = GetParam();
    EXPECT_EQ(KRAFirstForeignPacket(row.output, row.parts), row.expected) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    OutputWitness, CopiedPackets,
    testing::Values(PacketRow{"Whole", {"a", "b", "c"}, {{"a", "b", "c"}}, -1},
                    PacketRow{"CutFromTheMiddle", {"b", "c"}, {{"a", "b", "c", "d"}}, -1},
                    PacketRow{"OneChanged", {"a", "x", "c"}, {{"a", "b", "c"}}, 1},
                    PacketRow{"Repeats", {"s", "s", "s", "t"}, {{"s", "s", "s", "s", "t"}}, -1},
                    PacketRow{"JoinWhole", {"a", "b", "c", "d"}, {{"a", "b"}, {"c", "d"}}, -1},
                    PacketRow{"JoinStartsInTheSecond", {"d", "e"}, {{"a", "b"}, {"c", "d", "e"}}, -1},
                    PacketRow{"JoinPartOutOfOrder", {"a", "b", "d", "c"}, {{"a", "b"}, {"c", "d"}}, 2},
                    PacketRow{"JoinPartCutShort", {"a", "b", "c", "a"}, {{"a", "b"}, {"c", "d"}, {"a", "b"}}, 3},
                    PacketRow{"LongerThanItsParts", {"a", "b", "a"}, {{"a", "b"}}, 2},
                    PacketRow{"NothingShared", {"x", "y"}, {{"a", "b"}}, -2},
                    // An encoding that wrote its silence as the source did is no copy.
                    PacketRow{"OnlySilenceShared", {"s", "x", "y", "s", "z"}, {{"s", "a", "s", "b"}}, -2}),
    [](const testing::TestParamInfo<PacketRow>& info) { return std::string(info.param.name); });

// A 10 s film whose every moment looks and sounds unlike the others: the picture brightens
// and the sound grows louder with time; across it, brighter to the right. sar: the shape of its
// pixels, where they are not square.
std::vector<std::string> RampFilm(const std::string& seconds, const std::string& sound,
                                  const std::string& size = "160x120", const std::string& sar = "")
{
    return {"-v",
            "error",
            "-nostdin",
            "-f",
            "lavfi",
            "-i",
            "color=black:size=" + size + ":rate=25:duration=" + seconds +
                ",geq=lum='clip(X*40/W+T*20,0,255)':cb=128:cr=128" + (sar.empty() ? "" : ",setsar=" + sar),
            "-f",
            "lavfi",
            "-i",
            "aevalsrc='0.9*(0.05+t/10)*sin(2*PI*440*t)':s=44100:d=" + seconds,
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            sound};
}

std::vector<std::string> SecondTrack(const std::string& sound)
{
    std::vector<std::string> args = RampFilm("4", "aac");
    args.insert(args.begin() + 11, {"-f", "lavfi", "-i", "sine=frequency=880:duration=4"});
    args.insert(args.end(), {"-c:a:1", sound, "-map", "0:v", "-map", "1:a", "-map", "2:a"});
    return args;
}

// A 5 s film with a line at 1-2 s and one at 7-8 s, past its picture.
std::vector<std::string> LinesPastThePicture()
{
    std::vector<std::string> args = RampFilm("5", "aac");
    args.insert(args.begin() + 11, {"-i", "@lines.srt"});
    args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:s", "srt"});
    return args;
}

// The subtitle files the rows name ("@lines.srt"), kept beside the clips.
std::string Expanded(const std::string& word)
{
    static const std::map<std::string, std::string> kFiles{
        {"@lines.srt", "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:07,000 --> 00:00:08,000\nTwo\n"},
        // Reversed by the picture's 5 s: the first line at 3-4 s, the second before the start.
        {"@by-picture.srt", "1\n00:00:03,000 --> 00:00:04,000\nOne\n"},
        // Reversed by the file's 8 s: each line over another picture.
        {"@by-file.srt", "1\n00:00:00,000 --> 00:00:01,000\nTwo\n\n2\n00:00:06,000 --> 00:00:07,000\nOne\n"}};
    const auto found = kFiles.find(word);
    return found == kFiles.end() ? word : KeptSupportFile("witness-" + word.substr(1), found->second);
}

struct WitnessRow {
    const char* name;
    std::vector<std::vector<std::string>> sources; // each source's clip, in the join's order
    // How plain ffmpeg makes the output from the sources ("{0}", "{1}": their paths).
    std::vector<std::string> make;
    const char* settings; // what the user asked
    const char* damage;   // "" or "middle": the output overwritten in its middle afterwards
    const char* kept;     // what the sentence that keeps the source says; "" when it goes
};

class Witness : public RealFFmpegRunTest, public testing::WithParamInterface<WitnessRow> {};

TEST_P(Witness, FindsWhatTheOutputIsNot)
{
    const WitnessRow& row = GetParam();
    std::vector<std::string> sources;
    KRAWitnessRecord record;
    for (size_t i = 0; i < row.sources.size(); ++i) {
        sources.push_back(dir.file("part" + std::to_string(i) + ".mkv"));
        std::vector<std::string> clip;
        std::transform(row.sources[i].begin(), row.sources[i].end(), std::back_inserter(clip), Expanded);
        ASSERT_TRUE(MakeClipOnce(clip, sources.back()));
        record.sources.push_back(XStr::FromUTF8(sources.back()));
        record.probes.push_back(outcome::RunOnPath({"ffprobe", "-v", "error", "-show_streams", "-show_format",
                                                    "-show_data_hash", "MD5", "-of", "json", sources.back()})
                                    .out);
    }
    const std::string output = dir.file("output.mkv");
    std::vector<std::string> make{"ffmpeg", "-v", "error", "-nostdin"};
    for (std::string word : row.make) {
        word = Expanded(word);
        for (size_t i = 0; i < sources.size(); ++i)
            if (word == "{" + std::to_string(i) + "}")
                word = sources[i];
        if (word == "{list}") {
            word = dir.file("list.txt");
            std::string list;
            for (const std::string& source : sources)
                list += "file '" + source + "'\n";
            WriteTextFile(word, list);
        }
        make.push_back(word);
    }
    make.insert(make.end(), {"-y", output});
    // As a run reads the source while ffmpeg converts: what it read must find the same faults.
    const KRASourceReadAheadRef ahead = KRAReadSourceAhead(XStr::FromUTF8(row.settings), record.sources, {});
    ASSERT_EQ(outcome::RunOnPath(make).status, 0) << row.name;
    if (std::string(row.damage) == "middle") {
        ASSERT_TRUE(DamageMiddle(output, 3000));
        // As a run hands it over: the read-back's answer, with every packet's checksum.
        record.outputProbe =
            outcome::RunOnPath({"ffprobe", "-v", "error", "-show_streams", "-show_data_hash", "MD5", "-show_entries",
                                "packet=stream_index,pts_time,duration_time,data_hash", "-of", "json", output})
                .out;
    }

    record.settings = XStr::FromUTF8(row.settings);
    record.output = XStr::FromUTF8(output);
    const KRAWitnessReport report = KRAWitnessOutput(record);
    EXPECT_EQ(report.notChecked.ToUTF8String(), "") << row.name;
    std::string keeps;
    for (const XStr& sentence : report.keeps)
        keeps += sentence.ToUTF8String() + "\n";
    if (*row.kept) {
        EXPECT_NE(keeps.find(row.kept), std::string::npos) << row.name << ": " << keeps;
    } else {
        EXPECT_EQ(keeps, "") << row.name;
    }
    if (ahead) {
        record.readAhead = ahead;
        std::string early;
        for (const XStr& sentence : KRAWitnessOutput(record).keeps)
            early += sentence.ToUTF8String() + "\n";
        EXPECT_EQ(early, keeps) << row.name << ", with the source read while the output was made";
    }
}

const std::vector<std::string> kFilm = RampFilm("10", "aac");
// Parts of one stored size shown at two shapes, as DVDs are: 16:9 and 4:3.
const std::vector<std::string> kWide = RampFilm("4", "aac", "720x576", "64/45");
const std::vector<std::string> kNarrow = RampFilm("10", "aac", "720x576", "16/15");
constexpr const char* kEncode = "-c:v libx264 -preset ultrafast -c:a aac";

INSTANTIATE_TEST_SUITE_P(
    OutputWitness, Witness,
    testing::Values(
        WitnessRow{"Encoded", {kFilm}, {"-i", "{0}", "-c:v", "libx264", "-c:a", "aac"}, kEncode, "", ""},
        WitnessRow{"TrimmedThenReversed",
                   {kFilm},
                   {"-i", "{0}", "-vf", "trim=2:7,setpts=PTS-STARTPTS,reverse", "-af",
                    "atrim=2:7,asetpts=PTS-STARTPTS,areverse", "-c:v", "libx264", "-c:a", "aac"},
                   "-vf reverse -af areverse -trimstart 2 -trimend 3 -c:v libx264",
                   "",
                   ""},
        // The cut made on the reversed timeline keeps the source's 3-8 s.
        WitnessRow{"ReversedThenTrimmed",
                   {kFilm},
                   {"-i", "{0}", "-vf", "reverse,trim=2:7,setpts=PTS-STARTPTS", "-af",
                    "areverse,atrim=2:7,asetpts=PTS-STARTPTS", "-c:v", "libx264", "-c:a", "aac"},
                   "-vf reverse -af areverse -trimstart 2 -trimend 3 -c:v libx264",
                   "",
                   "the output shows the source's"},
        WitnessRow{"SoundOfAnotherMoment",
                   {kFilm},
                   {"-i", "{0}", "-map", "0:v", "-c:v", "copy", "-af", "areverse", "-map", "0:a", "-c:a", "aac"},
                   "-c:v copy -c:a aac",
                   "",
                   "the output's sound is at"},
        WitnessRow{"EncodedOverwrittenInItsMiddle",
                   {kFilm},
                   {"-i", "{0}", "-c:v", "libx264", "-c:a", "aac"},
                   kEncode,
                   "middle",
                   "cannot be decoded from"},
        WitnessRow{"Copied", {kFilm}, {"-i", "{0}", "-c", "copy"}, "-c copy", "", ""},
        WitnessRow{
            "CopyOverwrittenInItsMiddle", {kFilm}, {"-i", "{0}", "-c", "copy"}, "-c copy", "middle", "the output's"},
        WitnessRow{"CopyJoin",
                   {RampFilm("4", "aac"), RampFilm("4", "aac")},
                   {"-f", "concat", "-safe", "0", "-i", "{list}", "-c", "copy"},
                   "-c copy",
                   "",
                   ""},
        // Parts that differ in their second sound track only: its packets past the first part
        // are MP3 under an AAC header.
        WitnessRow{"CopyJoinOfUnlikeSecondTracks",
                   {SecondTrack("aac"), SecondTrack("libmp3lame")},
                   {"-f", "concat", "-safe", "0", "-i", "{list}", "-map", "0", "-c", "copy"},
                   "-c copy",
                   "",
                   "the output's sound track 2 cannot be decoded from 00:00:0"},
        // The second sound track chosen: the output's one track stands for it, not the first.
        WitnessRow{"ChosenSecondTrack",
                   {SecondTrack("aac")},
                   {"-i", "{0}", "-map", "0:v:0", "-map", "0:a:1", "-c:v", "libx264", "-c:a", "aac"},
                   "-map 0:v:0 -map 0:a:1 -c:v libx264 -c:a aac",
                   "",
                   ""},
        WitnessRow{"LinesReversedWithThePicture",
                   {LinesPastThePicture()},
                   {"-i",  "{0}",     "-i",  "@by-picture.srt", "-map", "0:v",     "-map", "0:a", "-map", "1:s",
                    "-vf", "reverse", "-af", "areverse",        "-c:v", "libx264", "-c:a", "aac", "-c:s", "srt"},
                   "-vf reverse -af areverse -c:v libx264",
                   "",
                   ""},
        // Lines placed by the file's length: the line of 1-2 s shows at 6-7 s of a 5 s picture.
        WitnessRow{"LinesReversedByTheFilesLength",
                   {LinesPastThePicture()},
                   {"-i",  "{0}",     "-i",  "@by-file.srt", "-map", "0:v",     "-map", "0:a", "-map", "1:s",
                    "-vf", "reverse", "-af", "areverse",     "-c:v", "libx264", "-c:a", "aac", "-c:s", "srt"},
                   "-vf reverse -af areverse -c:v libx264",
                   "",
                   "at 00:00:00.5 the output shows the line \"Two\", where the source shows none at 00:00:04.5"},
        // A player shows the 4:3 part between bars; stretched to the first part's 16:9, its edges
        // are lit where bars belong.
        WitnessRow{
            "JoinWithAPartStretched",
            {kWide, kNarrow},
            {"-i", "{0}", "-i", "{1}", "-filter_complex",
             "[0:v]scale=1024:576,setsar=1[a];[1:v]scale=1024:576,setsar=1[b];[a][0:a][b][1:a]concat=n=2:v=1:a=1["
             "v][a]",
             "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-c:a", "aac"},
            kEncode,
            "",
            "the output shows"}),
    [](const testing::TestParamInfo<WitnessRow>& info) { return std::string(info.param.name); });

class ReadAhead : public RealFFmpegRunTest {};

// What was read of the source while ffmpeg converted is what the witness compares: a film put at
// the source's name afterwards (which the run's stamps keep the source for on their own) does
// not change its answer.
TEST_F(ReadAhead, IsWhatTheWitnessCompares)
{
    const std::string source = dir.file("film.mkv"), output = dir.file("output.mkv"), other = dir.file("other.mkv");
    ASSERT_TRUE(MakeClipOnce(kFilm, source));
    KRAWitnessRecord record;
    record.settings = XStr::FromUTF8(kEncode);
    record.sources = {XStr::FromUTF8(source)};
    record.output = XStr::FromUTF8(output);
    record.readAhead = KRAReadSourceAhead(record.settings, record.sources, {});
    ASSERT_EQ(outcome::RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", source, "-c:v", "libx264", "-preset",
                                  "ultrafast", "-c:a", "aac", "-y", output})
                  .status,
              0);
    ASSERT_TRUE(KRAReadAheadComplete(record.readAhead));
    // Described as the run describes it, while ffmpeg converts.
    record.probes = {outcome::RunOnPath({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-show_data_hash",
                                         "MD5", "-of", "json", source})
                         .out};
    // The film played backwards: as long, and at each moment another picture and level.
    ASSERT_EQ(outcome::RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", source, "-vf", "reverse", "-af",
                                  "areverse", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y", other})
                  .status,
              0);
    ASSERT_EQ(std::rename(other.c_str(), source.c_str()), 0);
    const KRAWitnessReport early = KRAWitnessOutput(record);
    EXPECT_TRUE(early.keeps.empty()) << early.keeps.front().ToUTF8String();
    record.readAhead = nullptr;
    EXPECT_FALSE(KRAWitnessOutput(record).keeps.empty());
}

} // namespace

namespace {

// The mean brightness of the picture's middle (half its width and height) at the moment, as
// ffmpeg's signalstats measures it; -1 when none was read. The film brightens evenly across, so
// its middle is as bright wherever it lies between bars.
double Brightness(const std::string& path, const std::string& seconds)
{
    const ToolRunResult r =
        outcome::RunOnPath({"ffmpeg", "-nostdin", "-v", "info", "-ss", seconds, "-i", path, "-frames:v", "1", "-vf",
                            "crop=iw/2:ih/2,signalstats,metadata=print:key=lavfi.signalstats.YAVG", "-f", "null", "-"});
    const std::string key = "lavfi.signalstats.YAVG=";
    const size_t at = r.err.find(key);
    return at == std::string::npos ? -1 : std::atof(r.err.c_str() + at + key.size());
}

struct RunRow {
    const char* name;
    const char* args;
    const char* outputAt; // a moment of the output...
    const char* sourceAt; // ...and the source's moment the settings place there
    // A 4:3 film (kNarrow) joined after a 16:9 part (kWide), the film between bars: the output's
    // moment is one of the film's, and both parts go or stay.
    bool afterAWidePart = false;
};

class WatchedRun : public RealFFmpegRunTest, public testing::WithParamInterface<RunRow> {};

// A real conversion with Delete Source File: the source goes exactly when the output shows, at
// a moment, the source's picture the settings place there; otherwise it stays with the
// witness's sentence.
TEST_P(WatchedRun, TheSourceGoesOnlyWithTheOutputItStandsFor)
{
    const RunRow& row = GetParam();
    const std::string source = dir.file("film.mkv"), dest = dir.file("out.mkv"), wide = dir.file("wide.mkv");
    ASSERT_TRUE(MakeClipOnce(row.afterAWidePart ? kNarrow : kFilm, source));
    const double expected = Brightness(source, row.sourceAt);
    ASSERT_GT(expected, 0);
    std::vector<std::string> args{
        "run", "--src", source, "--dst", dest, "--args", row.args, "--action", "Delete Source File="};
    if (row.afterAWidePart) {
        ASSERT_TRUE(MakeClipOnce(kWide, wide));
        args.insert(args.begin() + 1, {"--src", wide});
    }
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args, std::string(), 120000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double shown = Brightness(dest, row.outputAt);
    const bool right = std::abs(shown - expected) < 6;
    EXPECT_EQ(PathExists(source), !right) << row.name << ": output " << shown << ", source " << expected << "\n"
                                          << r.out;
    if (row.afterAWidePart) {
        EXPECT_EQ(PathExists(wide), !right) << r.out;
    }
    if (!right) {
        EXPECT_NE(r.out.find("the output shows the source's"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OutputWitness, WatchedRun,
    testing::Values(RunRow{"Encoded", "-c:v libx264 -preset ultrafast -c:a aac", "3", "3"},
                    RunRow{"TrimAndReverse",
                           "-c:v libx264 -preset ultrafast -c:a aac -vf reverse -af areverse -trimstart 2 -trimend 3",
                           "1.5", "5.5"},
                    RunRow{"SlowerAfterTrim",
                           "-c:v libx264 -preset ultrafast -an -vf setpts='2.000000*PTS' -trimstart 3", "4", "5"},
                    RunRow{"JoinedAfterAWidePart", "-c:v libx264 -preset ultrafast -c:a aac", "9", "5", true}),
    [](const testing::TestParamInfo<RunRow>& info) { return std::string(info.param.name); });

} // namespace
