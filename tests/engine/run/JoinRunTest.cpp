// Runs of several inputs: joins by a list and by a filter graph, loops, files with and without
// sound or picture joined, and the watermark's picture joined into the picture's graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KRAProcessRunTest.h"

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

// The colour of one pixel of the frame at one second, as "R G B".
std::string PixelAt(const std::string& path, int x, int y)
{
    ToolRunOptions options;
    options.searchPath = true;
    const std::string crop = "format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y);
    const std::string bytes = RunProcess({"ffmpeg", "-v", "error", "-ss", "1", "-i", path, "-frames:v", "1", "-vf",
                                          crop, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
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
// whose copied streams differ are refused before ffmpeg in one sentence naming both, nothing is
// written, and with Delete Source File every part stays. Parts alike in all of it join.
TEST_F(KRAProcessRun, ACopyJoinOfUnlikePartsIsRefused)
{
    struct Row {
        const char* name;
        const char* size;
        std::vector<std::string> codecs; // of the second part; the first is 320x240 at 44.1 kHz
        const char* args;
        const char* said; // after "'FIRST' has "; "": the join is made
    };
    const std::string first = dir.file("first.mp4");
    ASSERT_TRUE(MakeTestVideo(first, "320x240", "25", "2", {"-c:v", "libx264", "-c:a", "aac", "-ar", "44100"}));
    for (const Row& r : {
             Row{"size",
                 "640x360",
                 {"-c:v", "libx264", "-c:a", "aac", "-ar", "44100"},
                 "-vcodec copy -acodec copy",
                 "320x240 and '%' has 640x360, and a copy keeps each part as it is. Choose an encoder that encodes, "
                 "with Scale Absolute to give every part one size."},
             Row{"rate",
                 "320x240",
                 {"-c:v", "libx264", "-c:a", "aac", "-ar", "48000"},
                 "-c copy",
                 "44100 Hz and '%' has 48000 Hz, and a copy keeps each part as it is. Choose an encoder that "
                 "encodes, which makes every part alike."},
             Row{"codec",
                 "320x240",
                 {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100"},
                 "-vcodec copy -acodec aac",
                 "h264 and '%' has mpeg4, and a copy keeps each part as it is. Choose an encoder that encodes, which "
                 "makes every part alike."},
             Row{"alike", "320x240", {"-c:v", "libx264", "-c:a", "aac", "-ar", "44100"}, "-c copy", ""},
         }) {
        SCOPED_TRACE(r.name);
        const std::string second = dir.file(std::string(r.name) + ".mp4");
        ASSERT_TRUE(MakeTestVideo(second, r.size, "25", "2", r.codecs));
        const std::string joined = dir.file(std::string(r.name) + "-joined.mp4");
        std::vector<std::string> args{"run", "--src", first, "--src", second, "--dst", joined, "--args", r.args};
        if (*r.said)
            args.insert(args.end(), {"--action", "Delete Source File="});
        const ToolRunResult run = Run(args);
        EXPECT_TRUE(PathExists(first) && PathExists(second)) << run.out;
        if (!*r.said) {
            EXPECT_EQ(LastLine(run.out), "result: success") << run.out;
            EXPECT_NEAR(Duration(joined), 4.0, 0.3);
            continue;
        }
        std::string said = std::string(r.said);
        said.replace(said.find('%'), 1, second);
        EXPECT_EQ(LastLine(run.out), "result: failure") << run.out;
        EXPECT_NE(run.out.find("' has " + said), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("cannot be joined by copying: '" + first + "'"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("-f concat"), std::string::npos) << "refused before ffmpeg\n" << run.out;
        EXPECT_FALSE(PathExists(joined));
        EXPECT_TRUE(NoTemporaryLeft(dir.path()));
    }
}
