// Runs of several inputs: joins by a list and by a filter graph, loops, files with and without
// sound or picture joined, and the watermark's picture joined into the picture's graph.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "common/SubtitledFilm.h"

namespace {

// The text's lines, without their ends.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find('\r')));
    return lines;
}

} // namespace

TEST_F(KRAProcessRun, ConcatenatesByListAndByFilterGraph)
{
    const std::string second = dir.file("second.mp4");
    ASSERT_TRUE(CopyWithItsTimes(src, second));
    const std::string copied = dir.file("copied.mkv");
    ToolRunResult r =
        Run({"run", "--src", src, "--src", second, "--dst", copied, "--args", "-vcodec copy -acodec copy"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find("-f concat -safe 0 -i"), std::string::npos);
    EXPECT_NEAR(Duration(copied), 4.0, 0.3);
    const std::string filtered = dir.file("filtered.mkv");
    r = Run({"run", "--src", src, "--src", second, "--dst", filtered, "--args", "-vcodec libx264 -vf scale=160:120"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find(",setsar=1,pad=160:120:(ow-iw)/2:(oh-ih)/2,setsar=1[1v];[0v][0:a][1v][1:a] "
                         "concat=n=2:v=1:a=1[v][a]"),
              std::string::npos)
        << r.out;
    EXPECT_NEAR(Duration(filtered), 4.0, 0.3);
}

// The concatenation list is a text file ffmpeg parses: a quote, a backslash or a line break in
// a name must not end an entry early or name another file.
TEST_F(KRAProcessRun, ConcatenationListKeepsHostileNames)
{
    const std::vector<std::string> names{"it's 'quoted' #1?.mp4", "back\\slash\\ name.mp4", "new\nline.mp4"};
    std::vector<std::string> args{"run"};
    for (const std::string& name : names) {
        const std::string source = dir.file(name);
        ASSERT_TRUE(CopyWithItsTimes(src, source));
        args.insert(args.end(), {"--src", source});
    }
    const std::string joined = dir.file("joined.mkv");
    args.insert(args.end(), {"--dst", joined, "--args", "-vcodec copy -acodec copy"});
    const ToolRunResult r = Run(args);
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NE(r.out.find("-f concat -safe 0 -i"), std::string::npos);
    EXPECT_NEAR(Duration(joined), 6.0, 0.4);
    for (const std::string& name : names)
        EXPECT_TRUE(PathExists(dir.file(name))) << name;
    EXPECT_TRUE(NoTemporaryLeft(dir.path()));
}

// A stored loop count of a few hundred million must end in a clear failure, not in a run that
// exhausts the memory listing the repeated inputs. Limited, so that a run that tries does not
// take the machine with it (left unlimited under the address sanitizer, which needs the room).
TEST_F(KRAProcessRun, AnAbsurdLoopCountFailsClearly)
{
    const std::string out = dir.file("looped.mkv");
    std::vector<std::string> args{
        "run", "--src", src, "--dst", out, "--args", "-loopvideo=400000000 -vcodec copy -acodec copy"};
#if !defined(__SANITIZE_ADDRESS__)
    if (!ProgramOnPath("prlimit").empty()) {
        args.insert(args.begin(), {"--as=4000000000", TestToolPath("engine-tool")});
        const ToolRunResult r = RunTestTool(ProgramOnPath("prlimit"), args);
        EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
        EXPECT_NE(r.out.find("error: The loop count 400000000 is too large"), std::string::npos) << r.out;
        EXPECT_FALSE(PathExists(out));
        return;
    }
#endif
    const ToolRunResult r = Run(args);
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: The loop count 400000000 is too large"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(out));
}

// Looping or joining by re-encoding takes from each file the streams it has.
TEST_F(KRAProcessRun, JoiningByReencodingFollowsTheStreamsTheSourcesHave)
{
    const std::string silent = dir.file("silent.mp4");
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "testsrc=duration=1:size=160x120:rate=25", "-y", silent}));
    const std::string sound = dir.file("sound.m4a");
    ASSERT_TRUE(MakeTestAudio(sound, "1"));

    const std::string looped = dir.file("looped.mkv");
    ToolRunResult r = Run({"run", "--src", silent, "--dst", looped, "--args", "-loopvideo=2 -vcodec mpeg4"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NEAR(Duration(looped), 2.0, 0.2);
    EXPECT_EQ(StreamTypes(looped), "video ");

    // A file without sound joined with one that has it: silence for the first one's length.
    const std::string mixed = dir.file("mixed.mkv");
    r = Run(
        {"run", "--src", silent, "--src", src, "--dst", mixed, "--args", "-vcodec mpeg4 -vf scale=80:60 -af volume=2"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NEAR(Duration(mixed), 3.0, 0.2);
    EXPECT_EQ(StreamTypes(mixed), "video audio ");

    const std::string sounds = dir.file("sounds.m4a");
    r = Run({"run", "--src", sound, "--src", sound, "--dst", sounds, "--args", "-acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NEAR(Duration(sounds), 2.0, 0.2);
    EXPECT_EQ(StreamTypes(sounds), "audio ");

    const std::string refused = dir.file("refused.mkv");
    r = Run({"run", "--src", sound, "--src", silent, "--dst", refused, "--args", "-vcodec mpeg4"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: Files with and without a picture cannot be joined"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(refused));
}

// The colour of one pixel of the frame at a time (seconds), as "R G B".
std::string PixelAt(const std::string& path, int x, int y, const char* at = "1")
{
    ToolRunOptions options;
    options.searchPath = true;
    const std::string crop = "format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y);
    const std::string bytes = RunProcess({"ffmpeg", "-v", "error", "-ss", at, "-i", path, "-frames:v", "1", "-vf", crop,
                                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                         options)
                                  .out;
    if (bytes.size() != 3)
        return "no pixel";
    return std::to_string(static_cast<unsigned char>(bytes[0]) / 64) + " " +
           std::to_string(static_cast<unsigned char>(bytes[1]) / 64) + " " +
           std::to_string(static_cast<unsigned char>(bytes[2]) / 64);
}

TEST_F(KRAProcessRun, AWatermarkJoinsThePictureFiltersInOneGraph)
{
    const std::string logo = dir.file("logo with blank.png");
    ASSERT_TRUE(RunProgramQuietly(
        {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=red:s=40x30", "-frames:v", "1", "-y", logo}));
    // The watermark's picture follows the crop, which ffmpeg would otherwise apply to it as an
    // input option; the two graphs become one, and the mark sits in the cropped frame's corner.
    const std::string args = "-vf crop=200:100:0:0 -i \"" + logo +
                             "\" -filter_complex overlay=main_w-overlay_w:main_h-overlay_h -vcodec libx264 -acodec aac";
    const std::string out = dir.file("marked.mp4");
    ToolRunResult r = Run({"run", "--src", src, "--dst", out, "--args", args});
    ASSERT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_EQ(FFprobeText(out, "stream=width,height").substr(0, 8), "200,100\n");
    EXPECT_EQ(StreamTypes(out), "video audio ");
    EXPECT_EQ(PixelAt(out, 195, 95), "3 0 0");
    EXPECT_NE(PixelAt(out, 5, 5), "3 0 0");

    // A looped source is joined by a graph of its own: the mark goes over the joined picture.
    const std::string looped = dir.file("looped.mp4");
    r = Run({"run", "--src", src, "--dst", looped, "--args", "-loopvideo=2 " + args});
    ASSERT_EQ(LastLine(r.out), "result: success") << r.out;
    EXPECT_NEAR(Duration(looped), 4.0, 0.2);
    EXPECT_EQ(PixelAt(looped, 195, 95), "3 0 0");

    // A watermark without a picture says so, rather than leaving ffmpeg to find no stream.
    r = Run(
        {"run", "--src", src, "--dst", dir.file("bare.mp4"), "--args", "-filter_complex overlay=0:0 -vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.out.find("The watermark has no picture"), std::string::npos) << r.out;

    // A picture that is not there is named before ffmpeg starts.
    r = Run({"run", "--src", src, "--dst", dir.file("none.mp4"), "--args",
             "-i " + dir.file("missing.png") + " -filter_complex overlay=0:0 -vcodec libx264"});
    EXPECT_EQ(LastLine(r.out), "result: failure");
    EXPECT_NE(r.out.find("The picture of the Watermark effect does not exist: " + dir.file("missing.png")),
              std::string::npos)
        << r.out;
}

// The concat filter takes pictures of one size: a join of two sizes is refused before ffmpeg in
// one sentence naming both, and with Scale Absolute every part takes its size.
TEST_F(KRAProcessRun, AJoinOfTwoPictureSizesNamesThemOrScalesEachPart)
{
    const std::string small = dir.file("small.mp4"), large = dir.file("large.mp4");
    ASSERT_TRUE(MakeTestVideo(small, "320x240", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(large, "640x360", "25", "1"));
    const std::string refused = dir.file("refused.mkv");
    ToolRunResult r =
        Run({"run", "--src", small, "--src", large, "--dst", refused, "--args", "-vcodec libx264 -acodec aac"});
    EXPECT_EQ(LastLine(r.out), "result: failure") << r.out;
    EXPECT_NE(r.out.find("error: Files of different picture sizes cannot be joined: '" + small + "' is 320x240 and '" +
                         large + "' is 640x360; add Scale Absolute to give every part one size"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("do not match"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(refused));

    const std::string scaled = dir.file("scaled.mkv");
    r = Run({"run", "--src", small, "--src", large, "--dst", scaled, "--args",
             "-vcodec libx264 -acodec aac -vf scale=320:240"});
    EXPECT_EQ(LastLine(r.out), "result: success") << r.out;
    ToolRunOptions onPath;
    onPath.searchPath = true;
    EXPECT_EQ(RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                          "-of", "csv=p=0", scaled},
                         onPath)
                  .out,
              "320,240\n");
    EXPECT_NEAR(Duration(scaled), 2.0, 0.3);
}

// A join by copying writes every part's packets under the first part's description: parts
// whose kept streams differ in anything a player reads from it, or whose containers differ, are
// refused before ffmpeg in one sentence naming both, nothing is written, and with Delete Source
// File every part stays. Parts alike in all of it join.
TEST_F(KRAProcessRun, ACopyJoinOfUnlikePartsIsRefused)
{
    const std::vector<std::string> h264{"-c:v", "libx264", "-c:a", "aac", "-ar", "44100"};
    // A second sound track of its own codec after the tone.
    const auto twoSounds = [](const char* second) {
        return std::vector<std::string>{"-filter_complex",
                                        "sine=f=880:d=2[s]",
                                        "-map",
                                        "0:v",
                                        "-map",
                                        "1:a",
                                        "-map",
                                        "[s]",
                                        "-c:v",
                                        "libx264",
                                        "-c:a:0",
                                        "aac",
                                        "-c:a:1",
                                        second,
                                        "-ar",
                                        "44100"};
    };
    const std::string first = dir.file("first.mp4"), twoFirst = dir.file("two-first.mp4");
    ASSERT_TRUE(MakeTestVideo(first, "320x240", "25", "2", h264));
    ASSERT_TRUE(MakeTestVideo(twoFirst, "320x240", "25", "2", twoSounds("libmp3lame")));
    struct Row {
        const char* name;
        std::string first;
        std::function<bool(const std::string&)> make; // the second part
        const char* args;
        const char* said; // after "'FIRST' has "; "": the join is made
    };
    const auto made = [](const char* size, const char* rate, std::vector<std::string> codecs) {
        return [=](const std::string& path) { return MakeTestVideo(path, size, rate, "2", codecs); };
    };
    for (const Row& r : {
             Row{"size.mp4", first, made("640x360", "25", h264), "-vcodec copy -acodec copy",
                 "320x240 and '%' has 640x360, and a copy keeps each part as it is. Choose an encoder that encodes, "
                 "with Scale Absolute to give every part one size."},
             Row{"rate.mp4", first, made("320x240", "25", {"-c:v", "libx264", "-c:a", "aac", "-ar", "48000"}),
                 "-c copy",
                 "44100 Hz and '%' has 48000 Hz, and a copy keeps each part as it is. Choose an encoder that "
                 "encodes, which makes every part alike."},
             Row{"codec.mp4", first, made("320x240", "25", {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100"}),
                 "-vcodec copy -acodec aac",
                 "h264 and '%' has mpeg4, and a copy keeps each part as it is. Choose an encoder that encodes, which "
                 "makes every part alike."},
             // Alike but for their frame rate, whose second part a player would show at the first's.
             Row{"fps.mp4", first, made("320x240", "30", h264), "-c copy",
                 "25 and '%' has 30, and a copy keeps each part as it is."},
             Row{"second-track.mp4", twoFirst, made("320x240", "25", twoSounds("aac")), "-map 0 -c copy",
                 "mp3 in sound track 2 and '%' has aac in sound track 2, and a copy"},
             Row{"turned.mp4", first, [&](const std::string& path) { return MakeTurnedCopy(first, path, "90"); },
                 "-c copy", "0 degrees and '%' has "},
             Row{"other-container.mkv", first, made("320x240", "25", h264), "-c copy",
                 "mov and '%' has matroska, and a copy"},
             Row{"alike.mp4", first, made("320x240", "25", h264), "-c copy", ""},
         }) {
        SCOPED_TRACE(r.name);
        const std::string second = dir.file(std::string("second-") + r.name);
        ASSERT_TRUE(r.make(second));
        BackdateTestFile(second); // a turned copy is new: Delete Source File would keep it anyway
        const std::string joined = dir.file(std::string("joined-") + r.name);
        std::vector<std::string> args{"run", "--src", r.first, "--src", second, "--dst", joined, "--args", r.args};
        if (*r.said)
            args.insert(args.end(), {"--action", "Delete Source File="});
        const ToolRunResult run = Run(args);
        EXPECT_TRUE(PathExists(r.first) && PathExists(second)) << run.out;
        if (!*r.said) {
            EXPECT_EQ(LastLine(run.out), "result: success") << run.out;
            EXPECT_NEAR(Duration(joined), 4.0, 0.3);
            continue;
        }
        std::string said = std::string(r.said);
        said.replace(said.find('%'), 1, second);
        EXPECT_EQ(LastLine(run.out), "result: failure") << run.out;
        EXPECT_NE(run.out.find("' has " + said), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": '" + r.first + "' has "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("-f concat"), std::string::npos) << "refused before ffmpeg\n" << run.out;
        EXPECT_FALSE(PathExists(joined));
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
}

// An encoded join brings every part to the first part's frame rate and fits every part inside its
// shape, with square pixels, before the concat filter: the join is written at that rate, each
// part's length kept, in the time an encoding of that length takes; a part of another pixel
// shape sits between black bars, not stretched.
TEST_F(KRAProcessRun, AnEncodedJoinBringsEveryPartToOneRateAndShape)
{
    struct Row {
        const char* name;
        const char *firstRate, *secondRate;
        std::vector<std::string> firstMaking, secondMaking; // after the codecs
        const char* args;
        const char* rate; // the joined picture's
        int frames;
        const char* size; // the joined picture's, "w,h"
    };
    const std::vector<std::string> codecs{"-c:v", "libx264", "-c:a", "aac"};
    for (const Row& r : {
             Row{"rates.mp4", "25", "30", {}, {}, "-vcodec libx264 -acodec aac", "25/1", 100, "320,240"},
             Row{"ntsc.mov", "30", "30000/1001", {}, {}, "-vcodec libx265 -acodec aac", "30/1", 120, "320,240"},
             Row{"shapes.mkv",
                 "25",
                 "25",
                 {"-vf", "scale=720:576,setsar=64/45"},
                 {"-vf", "scale=720:576,setsar=16/15"},
                 "-vcodec libx264 -acodec aac",
                 "25/1",
                 100,
                 "1024,576"},
         }) {
        SCOPED_TRACE(r.name);
        const std::string first = dir.file(std::string("first-") + r.name),
                          second = dir.file(std::string("second-") + r.name);
        std::vector<std::string> making = codecs;
        making.insert(making.end(), r.firstMaking.begin(), r.firstMaking.end());
        ASSERT_TRUE(MakeTestVideo(first, "320x240", r.firstRate, "2", making));
        making = codecs;
        making.insert(making.end(), r.secondMaking.begin(), r.secondMaking.end());
        ASSERT_TRUE(MakeTestVideo(second, "320x240", r.secondRate, "2", making));
        const std::string joined = dir.file(std::string("joined-") + r.name);
        const ToolRunResult run =
            Run({"run", "--src", first, "--src", second, "--dst", joined, "--args", r.args}, 60000);
        ASSERT_EQ(LastLine(run.out), "result: success") << run.out;
        EXPECT_EQ(FFprobeText(joined, "stream=r_frame_rate").substr(0, 5), std::string(r.rate) + "\n") << run.out;
        ToolRunOptions onPath;
        onPath.searchPath = true;
        const std::string counted =
            RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                        "stream=nb_read_frames,width,height,sample_aspect_ratio", "-of", "csv=p=0", joined},
                       onPath)
                .out;
        const std::string shape = std::string(r.size) + ",1:1,";
        ASSERT_EQ(counted.substr(0, shape.size()), shape);
        // Each part's own length at the one rate: a frame more where a part's last one is held.
        EXPECT_NEAR(std::atoi(counted.c_str() + shape.size()), r.frames, 1);
        EXPECT_NEAR(Duration(joined), 4.0, 0.15);
        if (std::string(r.size) != "1024,576")
            continue;
        // The 4:3 part between bars of (1024 - 768) / 2 pixels; the 16:9 part to the frame's edge.
        EXPECT_EQ(PixelAt(joined, 60, 500, "3"), "0 0 0");
        EXPECT_NE(PixelAt(joined, 60, 500, "1"), "0 0 0");
    }
}

// Each part's subtitle lines lie where the part lies and end with it: a line running past its
// part's picture does not show over the next part's own; parts whose tracks name different
// languages give a track of each, tagged with it. Where the parts mix styled scripts and plain
// lines, the one track holds them as plain lines, the run says so, and Delete Source File keeps
// every part; a join that holds all of them lets them go.
TEST_F(KRAProcessRun, AJoinsSubtitlesEndWithTheirParts)
{
    const std::string late = KeptSupportFile("join-late.srt", "1\n00:00:03,000 --> 00:00:09,000\nLate\n");
    const std::string early = KeptSupportFile("join-early.srt", "1\n00:00:00,500 --> 00:00:02,000\nEarly\n");
    const std::string styled =
        KeptSupportFile("join-styled.ass",
                        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\n\n[V4+ Styles]\n"
                        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: Big,Serif,40,&H0000FFFF,"
                        "&H0000FFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n[Events]\n"
                        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                        "Dialogue: 0,0:00:01.00,0:00:02.00,Big,,0,0,0,,{\\pos(50,60)}Styled\n");
    // An output track: its language tag, and its lines' times (from, to) in milliseconds.
    using Track = std::pair<std::string, std::vector<long>>;
    struct Row {
        const char* name;
        std::string firstLines, firstCodec;
        const char *firstLanguage, *secondLanguage; // the parts' tracks' tags; "": none
        const char* said;                           // the warning; "": none
        std::vector<Track> tracks;
        const char* moreLanguage = "";                     // a second track in every part, in this language, all kept
        std::array<const char*, 2> soundLanguages{"", ""}; // the parts' sound's tags
    };
    for (const Row& r : {
             Row{"clipped", late, "srt", "eng", "eng", "", {{"eng", {3000, 5000, 5500, 7000}}}},
             Row{"mixed",
                 styled,
                 "ass",
                 "",
                 "",
                 "The styled subtitles were joined as plain text: some parts have styled scripts and others plain "
                 "lines, which one track cannot hold",
                 {{"", {1000, 2000, 5500, 7000}}}},
             // German lines under the English part's tag would be lost to a player choosing German.
             Row{"languages", late, "srt", "eng", "ger", "", {{"eng", {3000, 5000}}, {"ger", {5500, 7000}}}},
             // Stream Selection's All keeps every part's second track too, its own lines under its tag.
             Row{"all tracks",
                 late,
                 "srt",
                 "eng",
                 "eng",
                 "",
                 {{"eng", {3000, 5000, 5500, 7000}}, {"fre", {500, 2000, 5500, 7000}}},
                 "fre"},
             // One joined sound track holds both parts' sound: the first part's tag would name the
             // second's wrongly.
             Row{"sound languages",
                 late,
                 "srt",
                 "eng",
                 "eng",
                 "The parts' sound track 1 name the languages 'eng' and 'fre': the joined track holds both and names "
                 "neither",
                 {{"eng", {3000, 5000, 5500, 7000}}},
                 "",
                 {"eng", "fre"}},
         }) {
        SCOPED_TRACE(r.name);
        const std::string first = dir.file(std::string(r.name) + "-first.mkv"),
                          second = dir.file(std::string(r.name) + "-second.mkv");
        const auto tagged = [](const char* language, const char* sound = "") {
            std::vector<std::string> words;
            if (*language)
                words.insert(words.end(), {"-metadata:s:s:0", std::string("language=") + language});
            if (*sound)
                words.insert(words.end(), {"-metadata:s:a:0", std::string("language=") + sound});
            return words;
        };
        const auto make = [&](const std::string& path, const std::string& lines, const std::string& codec,
                              const char* language, const char* sound) {
            if (!*r.moreLanguage)
                return MakeSubtitledFilm(path, "5", lines, codec, {}, tagged(language, sound));
            std::vector<std::string> args{"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=s=160x120:d=5",
                                          "-i", lines,   "-i",       early};
            for (const char* input : {"0", "1", "2"})
                args.insert(args.end(), {"-map", input});
            args.insert(args.end(), {"-c:v", "ffv1", "-c:s", codec, "-c:s:1", "srt", "-metadata:s:s:1",
                                     std::string("language=") + r.moreLanguage});
            for (const std::string& word : tagged(language))
                args.push_back(word);
            return MakeClipOnce(args, path);
        };
        ASSERT_TRUE(make(first, r.firstLines, r.firstCodec, r.firstLanguage, r.soundLanguages[0]));
        ASSERT_TRUE(make(second, early, "srt", r.secondLanguage, r.soundLanguages[1]));
        const std::string joined = dir.file(std::string(r.name) + "-joined.mkv");
        std::vector<std::string> words{"run",
                                       "--src",
                                       first,
                                       "--src",
                                       second,
                                       "--dst",
                                       joined,
                                       "--args",
                                       "-vcodec libx264 -acodec aac",
                                       "--action",
                                       "Delete Source File="};
        if (*r.moreLanguage)
            words.insert(words.end(), {"--encoder", "Matroska (H264)", "--effect",
                                       "Stream Selection=-map 0:v? -map 0:a? -map 0:s?"});
        const ToolRunResult run = Run(words);
        ASSERT_EQ(LastLine(run.out), *r.said ? "result: converted with warnings" : "result: success") << run.out;
        ToolRunOptions onPath;
        onPath.searchPath = true;
        std::vector<Track> found;
        for (const std::string& language :
             Lines(RunProcess({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                               "stream_tags=language", "-of", "csv=p=0", joined},
                              onPath)
                       .out)) {
            // The times as the output shows them, within a frame: the container may start the
            // whole a few milliseconds late, the encoder's sound delay.
            std::istringstream text(RunProcess({"ffmpeg", "-v", "error", "-i", joined, "-map",
                                                "0:s:" + std::to_string(found.size()), "-f", "srt", "-"},
                                               onPath)
                                        .out);
            found.emplace_back(language, std::vector<long>());
            for (std::string line; std::getline(text, line);)
                for (size_t at = line.find(" --> ") == std::string::npos ? line.size() : 0; at + 12 <= line.size();
                     at += 17)
                    found.back().second.push_back(
                        std::stol(line.substr(at, 2)) * 3600000 + std::stol(line.substr(at + 3, 2)) * 60000 +
                        std::stol(line.substr(at + 6, 2)) * 1000 + std::stol(line.substr(at + 9, 3)));
        }
        ASSERT_EQ(found.size(), r.tracks.size()) << run.out;
        for (size_t t = 0; t < found.size(); ++t) {
            EXPECT_EQ(found[t].first, r.tracks[t].first) << t;
            ASSERT_EQ(found[t].second.size(), r.tracks[t].second.size()) << t;
            for (size_t i = 0; i < found[t].second.size(); ++i)
                EXPECT_NEAR(found[t].second[i], r.tracks[t].second[i], 40) << t << " " << i;
        }
        EXPECT_NEAR(Duration(joined), 10.0, 0.2);
        const std::string soundTag = std::string(r.soundLanguages[0]) == r.soundLanguages[1] ? r.soundLanguages[0] : "";
        std::string soundTagFound = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream_tags=language", "-of", "csv=p=0", joined},
                                               onPath)
                                        .out;
        soundTagFound.erase(soundTagFound.find_last_not_of('\n') + 1);
        EXPECT_EQ(soundTagFound, soundTag);
        if (*r.said) {
            EXPECT_NE(run.out.find(r.said), std::string::npos) << run.out;
            EXPECT_TRUE(PathExists(first) && PathExists(second)) << run.out;
        } else {
            EXPECT_FALSE(PathExists(first) || PathExists(second)) << "a whole join stands for its parts\n" << run.out;
        }
    }
}

// A join by copying writes every track under the first part's tags: where the parts' tags
// differ the output's track names none, the run says so, and Delete Source File keeps the parts;
// a tag the parts that name one agree on is the output's, whichever part names it.
TEST_F(KRAProcessRun, ACopyJoinsTracksNameWhatThePartsAgreeOn)
{
    const std::string english = dir.file("english.mkv"), french = dir.file("french.mkv");
    ASSERT_TRUE(MakeTestVideo(english, "320x240", "25", "2",
                              {"-c:v", "mpeg4", "-c:a", "aac", "-metadata:s:a:0", "language=eng"}));
    ASSERT_TRUE(MakeTestVideo(
        french, "320x240", "25", "2",
        {"-c:v", "mpeg4", "-c:a", "aac", "-metadata:s:a:0", "language=fre", "-metadata:s:a:0", "title=Tone"}));
    const std::string joined = dir.file("joined.mkv");
    const ToolRunResult run = Run({"run", "--src", english, "--src", french, "--dst", joined, "--args", "-c copy",
                                   "--action", "Delete Source File="});
    ASSERT_EQ(LastLine(run.out), "result: converted with warnings") << run.out;
    EXPECT_NE(run.out.find("The parts' sound track 1 name the languages 'eng' and 'fre': the joined track holds both "
                           "and names neither"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(PathExists(english) && PathExists(french)) << run.out;
    EXPECT_NEAR(Duration(joined), 4.0, 0.2);
    ToolRunOptions onPath;
    onPath.searchPath = true;
    EXPECT_EQ(RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream_tags=language,title", "-of", "default=nw=1", joined},
                         onPath)
                  .out,
              "TAG:title=Tone\n");
}
