// Conversions made as the user asked them, measured in real outputs: a GIF plays as long as its
// source at whole hundredths a picture; a join lasts as long as its parts' pictures and keeps
// each part's shape under Scale Absolute; a choice the source cannot meet is refused before
// ffmpeg in one sentence with nothing written; a change the output's format makes is said once
// for each change, and a setting the output meets is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/SubtitledFilm.h"
#include "outcome/EffectOutcome.h"

using namespace effect_outcome;
using namespace outcome;

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// How long a GIF shows each picture, in hundredths of a second, as its own delays say.
std::vector<long> GifDelays(const std::string& path)
{
    std::vector<long> delays;
    for (const std::string& line : Lines(RunOnPath({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "packet=duration", "-of", "csv=p=0", path})
                                             .out))
        if (!line.empty())
            delays.push_back(std::atol(line.c_str()));
    return delays;
}

// The width of the picture's lit part at a time (cropdetect over a few frames): the bars of a
// part padded inside a wider size are black.
long LitWidthAt(const std::string& path, double seconds)
{
    const ToolRunResult r = RunOnPath({"ffmpeg", "-v", "info", "-nostdin", "-ss", std::to_string(seconds), "-i", path,
                                       "-frames:v", "3", "-vf", "cropdetect=24:2:0", "-f", "null", "-"});
    const size_t at = r.err.rfind(" w:");
    return at == std::string::npos ? -1 : std::atol(r.err.c_str() + at + 3);
}

} // namespace

class SaidFitsOutcome : public EffectOutcome {
protected:
    // The batch's lines for a conversion refused before ffmpeg; fails when it was converted.
    std::string refused(const std::string& source, const Chain& chain, const std::string& ext,
                        const std::string& encoder)
    {
        const std::string folder = dir.file("refused" + std::to_string(++m_refusals));
        std::vector<std::string> args{"batch", "--src", source,   "--dst-folder", folder,
                                      "--ext", ext,     "--args", encoder};
        for (const auto& [name, text] : chain)
            args.insert(args.end(), {"--effect", name + "=" + text});
        const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), args);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.out, " failed")) << r.out;
        std::string base = source.substr(source.rfind('/') + 1);
        EXPECT_FALSE(PathExists(folder + "/" + base.substr(0, base.rfind('.')) + ext)) << "nothing is written";
        EXPECT_FALSE(Has(r.out, "matches no streams") || Has(r.out, "does not contain any stream")) << r.out;
        return r.out;
    }

    // A subtitle line from 3 s to 9 s, kept beside the clips: a clip made with it is made once a
    // build, where one in the test's own folder made it anew each run.
    static std::string lateLine()
    {
        return KeptSupportFile("late-line.srt", "1\n00:00:03,000 --> 00:00:09,000\nLate\n");
    }

private:
    int m_refusals = 0;
};

// A 60 fps film through GIF Animation, without a rate and with one asked: every delay is one
// whole number of hundredths of at least two, and the GIF plays as long as its source.
TEST_F(SaidFitsOutcome, AGifPlaysAsLongAsItsSource)
{
    const std::string source = clip("sixty.mkv", "testsrc2=s=160x120:r=60:d=3", "sine=d=3");
    struct Row {
        Chain chain;
        long delay;       // hundredths of a second, every picture's
        const char* said; // empty: nothing
    };
    for (const Row& row :
         {Row{{}, 2, ""},
          Row{{{"Frame Rate", "-r 30"}},
              4,
              "Frame Rate 30 was not applied as set: a GIF shows each picture for whole hundredths of a second, so "
              "it has 25"},
          Row{{{"Frame Rate", "-r 60"}}, 2, "Frame Rate 60 was not applied as set: a GIF shows at most 50"}}) {
        SCOPED_TRACE(Describe(row.chain));
        const std::string out = convert(source, row.chain, ".gif", encoderPage("GIF Animation"));
        ASSERT_FALSE(out.empty()) << lastBatch;
        const std::vector<long> delays = GifDelays(out);
        ASSERT_FALSE(delays.empty());
        EXPECT_EQ(std::count(delays.begin(), delays.end(), row.delay), static_cast<long>(delays.size()));
        EXPECT_NEAR(Number(FormatFields(out), "duration"), 3.0, 0.05) << "as ffmpeg's GIF reader plays it";
        EXPECT_EQ(Has(lastBatch, "was not applied"), *row.said != 0) << lastBatch;
        EXPECT_TRUE(Has(lastBatch, row.said)) << lastBatch;
    }
    // Two of it joined: the sound, which a GIF cannot hold, is left out of the join.
    const std::string joined = dir.file("joined.gif");
    const ToolRunResult join = RunTestTool(
        TestToolPath("engine-tool"), {"run", "--src", source, "--src", source, "--dst", joined, "--args", " -f gif"});
    EXPECT_TRUE(Has(join.out, "result: success")) << join.out << join.err;
    const std::vector<long> both = GifDelays(joined);
    EXPECT_EQ(std::count(both.begin(), both.end(), 2L), static_cast<long>(both.size()));
    EXPECT_NEAR(Number(FormatFields(joined), "duration"), 6.0, 0.05);

    // A preview of a frame every half second, each shown a third of a second: 33 hundredths.
    const std::string preview = dir.file("preview.gif");
    const ToolRunResult r = RunTestTool(
        TestToolPath("engine-tool"),
        {"run", "--src", source, "--dst", preview, "--encoder", "[Preview Generator]", "--args",
         "-prev_gen_ufe 0.333 -prev_gen_gfe 0 -prev_gen_inputval 0.5 -prev_gen_firstdelay 0 -prev_gen_encNset \"GIF "
         "Animation_eSep_\""});
    EXPECT_TRUE(Has(r.out, "result: success")) << r.out << r.err;
    const std::vector<long> shown = GifDelays(preview);
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 33L), static_cast<long>(shown.size()));
}

// A 5 s part whose subtitle line runs to 9 s, joined with a 4 s part: the join lasts 9 s and is
// neither thrown away nor warned about. A 4:3 part joined with a 16:9 one under Scale Absolute
// keeps its shape, padded inside the size.
TEST_F(SaidFitsOutcome, AJoinLastsAsItsPicturesAndKeepsEachShape)
{
    const std::string lines = lateLine();
    const std::string subtitled = dir.file("subtitled.mkv");
    ASSERT_TRUE(MakeSubtitledFilm(subtitled, "5", lines, "srt"));
    ASSERT_NEAR(Number(FormatFields(subtitled), "duration"), 9, 0.1) << "the container runs to the line's end";
    const std::string plain = clip("plain.mkv", "testsrc2=s=160x120:r=25:d=4", "sine=d=4");
    const std::string joined = dir.file("joined.mkv");
    ToolRunResult r = RunTestTool(TestToolPath("engine-tool"),
                                  {"run", "--src", subtitled, "--src", plain, "--dst", joined, "--args", kLossless});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "result: success")) << r.out;
    EXPECT_FALSE(Has(r.out, "was expected")) << r.out;
    EXPECT_NEAR(VideoSeconds(joined), 9, 0.1);
    EXPECT_NEAR(TrackSeconds(joined), 9, 0.1);

    const std::string narrow = clip("narrow.mkv", "testsrc2=s=320x240:r=25:d=1", "sine=d=1");
    const std::string wide = clip("wide.mkv", "testsrc2=s=640x360:r=25:d=1", "sine=d=1");
    const std::string shaped = dir.file("shaped.mkv");
    r = RunTestTool(TestToolPath("engine-tool"), {"run", "--src", narrow, "--src", wide, "--dst", shaped, "--args",
                                                  kLossless + " " + page("Scale Absolute", "-vf scale=640:360")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Size(shaped), std::make_pair(640, 360));
    EXPECT_EQ(Text(StreamFields(shaped), "sample_aspect_ratio"), "1:1");
    EXPECT_NEAR(LitWidthAt(shaped, 0.2), 480, 4) << "the 4:3 part is 480x360 between bars";
    EXPECT_NEAR(LitWidthAt(shaped, 1.2), 640, 4) << "the 16:9 part fills the picture";
}

// Choices the source cannot meet: each refused before ffmpeg in a sentence of the program's.
TEST_F(SaidFitsOutcome, ChoicesTheSourceCannotMeetAreSaidBeforeFFmpeg)
{
    const std::string oneTrack = clip("one.mkv", "testsrc2=s=160x120:r=25:d=1", "sine=d=1");
    const std::string silent = clip("silent.mkv", "testsrc2=s=160x120:r=25:d=1", "");
    EXPECT_TRUE(Has(refused(oneTrack, {{"Stream Selection", "-map 0:v? -map 0:a:1 -map 0:s?"}}, ".mkv", kLossless),
                    "Stream Selection chooses the second audio stream (-map 0:a:1), and the source has only one"));
    for (const auto& [name, ext] :
         {std::pair{"Audio Extract (AAC)", ".m4a"}, std::pair{"Audio Extract (MP3)", ".mp3"}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Has(refused(silent, {}, ext, encoderPage(name)),
                        "The source has no sound, and the settings keep only the sound"));
    }
}

// A change the output's format makes is said once for each change, with the output as said; a
// good source's own rate into FLV is no change, and Scale Absolute at a copy's own size passes.
TEST_F(SaidFitsOutcome, EachChangeIsSaidAndASettingMetIsNot)
{
    const std::string film =
        clip("film.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2:sample_rate=48000,aformat=channel_layouts=5.1",
             {"-c:v", "ffv1", "-c:a", "pcm_s16le"});
    for (const auto& [name, ext, by] : {std::tuple{"AVI", ".avi", "MP3"}, std::tuple{"Flash Video", ".flv", "FLV"}}) {
        SCOPED_TRACE(name);
        const std::string out = convert(film, {}, ext, encoderPage(name));
        ASSERT_FALSE(out.empty()) << lastBatch;
        const auto sound = StreamFields(out, "a:0");
        EXPECT_EQ(Number(sound, "channels"), 2);
        EXPECT_EQ(Number(sound, "sample_rate"), 48000) << "FLV holds 48 kHz MP3";
        EXPECT_TRUE(Has(lastBatch, std::string("The source's 6 channels were mixed down to 2: ") + by)) << lastBatch;
        EXPECT_FALSE(Has(lastBatch, "kHz sound was written at")) << lastBatch;
        EXPECT_NEAR(TrackSeconds(out), 2, 0.1) << "48 kHz MP3 read back from the file";
    }

    const std::string tracks = dir.file("tracks.mkv");
    ASSERT_TRUE(MakeSubtitledFilm(tracks, "1", lateLine(), "srt", {"sine=d=1:f=880"}))
        << "a film of two sound tracks and a subtitle";
    const std::string flac = convert(tracks, {{"Stream Selection", "-map 0:v? -map 0:a? -map 0:s?"}}, ".flac",
                                     "-c:a flac", "[Custom FFmpeg settings]");
    ASSERT_FALSE(flac.empty()) << lastBatch;
    EXPECT_EQ(StreamTypes(flac), std::vector<std::string>{"audio"});
    EXPECT_TRUE(Has(lastBatch, "Kept 1 of 2 sound tracks: the FLAC container holds one sound track")) << lastBatch;

    const std::string gp = convert(film, {{"Audio Bitrate", "-b:a 64k"}}, ".3gp", encoderPage("3GP"));
    ASSERT_FALSE(gp.empty()) << lastBatch;
    const double kbps = StreamKbps(gp, "a:0");
    EXPECT_LT(kbps, 49);
    EXPECT_TRUE(Has(lastBatch, "Audio Bitrate 64k was not applied: the output has at most 48 kbit/s sound"))
        << lastBatch << " " << kbps;

    const std::string copied = convert(film, {{"Scale Absolute", page("Scale Absolute", "-vf scale=160:120")}}, ".mkv",
                                       encoderPage("Matroska (copy, no encoding)"));
    ASSERT_FALSE(copied.empty()) << lastBatch;
    EXPECT_FALSE(Has(lastBatch, "with warnings")) << lastBatch;
    EXPECT_EQ(FrameHashes(copied), FrameHashes(film)) << "copied as it was";
}
