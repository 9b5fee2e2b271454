// Every setting on screen is in the output, or the verdict names the one that is not: measured
// in real outputs of the pages and effects that pass a setting over (a copied stream, a
// container's own rate or size), of sources that used to fail (subtitles into containers of
// their own kind or of none, 44.1 kHz into Opus), and of effects in pairs (Loop with Stream
// Selection, Scale with Deinterlace, Audio Mute with the WAVE page).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "outcome/EffectOutcome.h"

using namespace effect_outcome;
using namespace outcome;

namespace {

long StreamsOf(const std::string& path, const std::string& type)
{
    long count = 0;
    for (const std::string& found : StreamTypes(path))
        count += found == type ? 1 : 0;
    return count;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

class SettingsOutcome : public EffectOutcome {
protected:
    // The source with English (440 Hz) and French (880 Hz) sound and an English subtitle.
    std::string twoLanguages(const std::string& seconds, bool subtitle)
    {
        const std::string path = dir.file("languages" + seconds + (subtitle ? "s" : "") + ".mkv");
        EXPECT_TRUE(MakeTwoLanguageVideo(path, seconds, subtitle));
        return path;
    }
    // A two-second clip with AAC sound at 48 kHz, stereo, as phones and cameras write it.
    std::string aacClip()
    {
        return clip("aac.mp4", "testsrc2=s=160x120:r=25:d=2", "sine=d=2:sample_rate=48000",
                    {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                     "-b:a", "192k"});
    }
};

// Stream Selection keeps every stream by default: each container gets the subtitle in the codec
// it takes, or none where it takes none, and the log says why.
TEST_F(SettingsOutcome, SubtitlesGoIntoEveryContainerThatTakesThem)
{
    const std::string source = twoLanguages("2", true);
    const Chain all = {{"Stream Selection", page("Stream Selection")}};
    struct Page {
        const char* name;
        const char* ext;
        const char* subtitleCodec; // "" where the container holds none
    };
    for (const Page& p :
         {Page{"MOV (Quicktime Movie)", ".mov", "mov_text"}, Page{"3GP", ".3gp", "mov_text"}, Page{"AVI", ".avi", ""},
          Page{"WMV (Windows Media Video)", ".wmv", ""}, Page{"Flash Video", ".flv", ""}}) {
        SCOPED_TRACE(p.name);
        const std::string out = convert(source, all, p.ext, encoderPage(p.name));
        ASSERT_FALSE(out.empty()) << lastBatch;
        EXPECT_EQ(StreamsOf(out, "video"), 1);
        // Both languages, but for FLV, which holds one sound track and says so.
        const bool flv = std::string(p.ext) == ".flv";
        EXPECT_EQ(StreamsOf(out, "audio"), flv ? 1 : 2);
        EXPECT_EQ(Has(lastBatch, "Kept 1 of 2 sound tracks: the FLV container holds one sound track"), flv)
            << lastBatch;
        if (*p.subtitleCodec) {
            EXPECT_EQ(StreamsOf(out, "subtitle"), 1);
            EXPECT_EQ(Text(StreamFields(out, "s:0"), "codec_name"), p.subtitleCodec);
        } else {
            EXPECT_EQ(StreamsOf(out, "subtitle"), 0);
            EXPECT_TRUE(Has(lastBatch, "ept 0 of 1 subtitle track: the ")) << lastBatch;
        }
    }
}

// Opus takes 48 kHz, not the 44.1 the resample effect starts at: the output has the nearest rate
// and the verdict says so.
TEST_F(SettingsOutcome, AudioResampleIntoOpusTakesTheNearestRate)
{
    const std::string source = aacClip();
    const Chain resample = {{"Audio Resample", page("Audio Resample")}};
    ASSERT_EQ(resample[0].second, "-ar 44100");
    for (const char* name : {"WebM (VP9)", "WebM (VP8)"}) {
        SCOPED_TRACE(name);
        const std::string out = convert(source, resample, ".webm", encoderPage(name));
        ASSERT_FALSE(out.empty()) << lastBatch;
        const auto sound = StreamFields(out, "a:0");
        EXPECT_EQ(Text(sound, "codec_name"), "opus");
        EXPECT_EQ(Number(sound, "sample_rate"), 48000);
        EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
        EXPECT_TRUE(Has(lastBatch, "Opus takes no 44.1 kHz sound")) << lastBatch;
    }
}

// A loop joins exactly the streams Stream Selection keeps, each as often as the loop says.
TEST_F(SettingsOutcome, LoopJoinsTheStreamsTheSelectionKeeps)
{
    const std::string source = twoLanguages("2", false);
    const std::string loop = page("Loop", "-loopvideo=2");
    const double length = ProbedDuration(source);
    ASSERT_GT(length, 1.5);

    const std::string second = convert(
        source, {{"Loop", loop}, {"Stream Selection", setting("Stream Selection", "-map 0:v? -map 0:a:1 -map 0:s?")}});
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(StreamsOf(second, "video"), 1) << "no unlooped picture besides the joined one";
    ASSERT_EQ(StreamsOf(second, "audio"), 1);
    EXPECT_GT(BandVolume(second, 880), BandVolume(second, 440) + 10) << "the French track, not the English";
    EXPECT_NEAR(TrackSeconds(second), 2 * length, 0.2);
    EXPECT_NEAR(VideoSeconds(second), 2 * length, 0.2);

    const std::string none =
        convert(source, {{"Loop", loop}, {"Stream Selection", setting("Stream Selection", "-map 0:v? -an -map 0:s?")}});
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(StreamsOf(none, "audio"), 0);
    EXPECT_EQ(StreamsOf(none, "video"), 1);
    EXPECT_NEAR(VideoSeconds(none), 2 * length, 0.2);

    // The selection after the loop in the chain: all tracks, each looped.
    const std::string all = convert(source, {{"Stream Selection", page("Stream Selection")}, {"Loop", loop}});
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(StreamsOf(all, "audio"), 2);
    EXPECT_EQ(StreamsOf(all, "video"), 1);
    EXPECT_GT(BandVolume(all, 440, "a:0"), BandVolume(all, 880, "a:0") + 10);
    EXPECT_GT(BandVolume(all, 880, "a:1"), BandVolume(all, 440, "a:1") + 10);
    for (const char* track : {"a:0", "a:1"})
        EXPECT_NEAR(TrackSeconds(all, track), 2 * length, 0.2) << track;
}

// A deinterlacer works on the fields: whichever way round the chain has Scale and Deinterlace,
// the fields are joined before the picture is scaled.
TEST_F(SettingsOutcome, DeinterlaceComesBeforeScaleWhateverTheChainsOrder)
{
    // Fifty moments a second woven into 25 frames of two fields each, and the progressive
    // moments of the first fields at the output's size to compare with.
    const std::string woven = clip("woven.mkv", "testsrc2=s=320x240:r=50:d=2,interlace=scan=tff,setfield=tff", "",
                                   {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const std::string reference = clip("reference.mkv", "testsrc2=s=320x240:r=50:d=2,fps=25,scale=160:120", "",
                                       {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const std::string deinterlace = setting("Deinterlace (yadif)", "-vf yadif='mode=0:parity=-1:deint=0'");
    const std::string scale = setting("Scale Absolute", "-vf scale=160:120");

    const std::string scaledOnly = convert(woven, {{"Scale Absolute", scale}});
    const std::string deinterlaceFirst =
        convert(woven, {{"Deinterlace (yadif)", deinterlace}, {"Scale Absolute", scale}});
    const std::string scaleFirst = convert(woven, {{"Scale Absolute", scale}, {"Deinterlace (yadif)", deinterlace}});
    ASSERT_FALSE(scaledOnly.empty() || deinterlaceFirst.empty() || scaleFirst.empty());
    const double without = PSNR(scaledOnly, reference);
    const double right = PSNR(deinterlaceFirst, reference);
    const double reversed = PSNR(scaleFirst, reference);
    RecordProperty("psnr_scale_only", std::to_string(without));
    RecordProperty("psnr_deinterlace_then_scale", std::to_string(right));
    RecordProperty("psnr_scale_then_deinterlace", std::to_string(reversed));
    EXPECT_GT(right, without + 3) << "the deinterlace does its work";
    EXPECT_NEAR(reversed, right, 0.2) << "the chain's order does not undo it";
    EXPECT_EQ(Size(scaleFirst), std::make_pair(160, 120));
    EXPECT_GE(DetectInterlace(scaleFirst).progressive, DetectInterlace(scaledOnly).progressive);
}

// Audio Mute on a page of sound alone: silence as long as the source, not an empty file.
TEST_F(SettingsOutcome, MuteIntoWaveIsSilenceOfTheSourcesLength)
{
    const std::string source = aacClip();
    const std::string out =
        convert(source, {{"Audio Mute", page("Audio Mute")}}, ".wav", encoderPage("Audio Extract (WAVE)"));
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_NEAR(TrackSeconds(out), TrackSeconds(source), 0.1);
    EXPECT_LT(MaxVolume(out), -90);
    EXPECT_FALSE(Has(lastBatch, "ok with warnings")) << lastBatch;
}

// A picture never has sound: no note on tracks left out of a GIF.
TEST_F(SettingsOutcome, APictureLeavesNoTracksOut)
{
    const std::string source = aacClip();
    const std::string gif = convert(source, {}, ".gif", encoderPage("GIF Animation"));
    ASSERT_FALSE(gif.empty()) << lastBatch;
    EXPECT_EQ(StreamsOf(gif, "video"), 1);
    EXPECT_FALSE(Has(lastBatch, "sound track")) << lastBatch;
    EXPECT_FALSE(Has(lastBatch, "ok with warnings")) << lastBatch;
}

// A copied sound keeps the source's values: the verdict names each setting it passed over.
TEST_F(SettingsOutcome, ACopiedStreamNamesTheSettingsItPassedOver)
{
    const std::string source = aacClip();
    const auto before = StreamFields(source, "a:0");
    const Chain sound = {{"Audio Bitrate", setting("Audio Bitrate", "-b:a 64k")},
                         {"Audio Channel Count", setting("Audio Channel Count", "-ac 1")},
                         {"Audio Resample", setting("Audio Resample", "-ar 22050")}};
    const std::string extracted = convert(source, sound, ".m4a", encoderPage("Audio Extract (AAC)"));
    ASSERT_FALSE(extracted.empty()) << lastBatch;
    const auto after = StreamFields(extracted, "a:0");
    EXPECT_EQ(Number(after, "channels"), Number(before, "channels"));
    EXPECT_EQ(Number(after, "sample_rate"), Number(before, "sample_rate"));
    EXPECT_NEAR(StreamKbps(extracted, "a:0"), StreamKbps(source, "a:0"), 0.05 * StreamKbps(source, "a:0"));
    EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
    for (const char* name : {"Audio Bitrate", "Audio Channel Count", "Audio Resample"})
        EXPECT_TRUE(Has(lastBatch, std::string(name) + " was not applied: the sound is copied unchanged")) << lastBatch;

    // The same settings with a sound that is encoded all reach the output, without a warning.
    const std::string encoded = convert(source, sound, ".mp4", kMP4);
    ASSERT_FALSE(encoded.empty());
    const auto fields = StreamFields(encoded, "a:0");
    EXPECT_EQ(Number(fields, "channels"), 1);
    EXPECT_EQ(Number(fields, "sample_rate"), 22050);
    EXPECT_LT(StreamKbps(encoded, "a:0"), 64 * 1.15);
    EXPECT_FALSE(Has(lastBatch, "ok with warnings")) << lastBatch;

    // A copied picture passes over the pixel format and the frame rate.
    const std::string remux = convert(source, {{"Frame Rate", setting("Frame Rate", "-r 50")}}, ".mp4",
                                      encoderPage("MP4 (copy, no encoding)"));
    ASSERT_FALSE(remux.empty()) << lastBatch;
    EXPECT_NEAR(Number(StreamFields(remux), "avg_frame_rate"), 25, 0.1);
    EXPECT_TRUE(Has(lastBatch, "Frame Rate was not applied: the picture is copied unchanged")) << lastBatch;
}

// A filter on a copied stream cannot run: the run says why in plain words, naming the effect
// that asked, or the user's own text as theirs (never an effect that was not added), and writes
// nothing.
TEST_F(SettingsOutcome, AFilterOnACopiedStreamFailsInPlainWords)
{
    const std::string source = aacClip();
    struct Row {
        std::string effect, page, ext, said;
    };
    // Audio Extract (AAC) copies the AAC sound of the source.
    for (const Row& row :
         {Row{"Scale Absolute=-vf scale=80:60", "MP4 (copy, no encoding)", ".mp4",
              "Scale cannot be applied: the picture is copied unchanged"},
          Row{"[Custom]=-af volume=2", "Audio Extract (AAC)", ".m4a",
              "Your own ffmpeg text's sound filter (-af volume=2) cannot be applied: the sound is copied unchanged"},
          Row{"Audio Normalize=" + page("Audio Normalize"), "Audio Extract (AAC)", ".m4a",
              "Audio Normalize cannot be applied: the sound is copied unchanged"}}) {
        SCOPED_TRACE(row.effect);
        const std::string folder = dir.file("refused");
        const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"),
                                            {"batch", "--src", source, "--dst-folder", folder, "--ext", row.ext,
                                             "--args", encoderPage(row.page), "--effect", row.effect});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Has(r.out, row.said)) << r.out;
        EXPECT_FALSE(Has(r.out, "Audio Mute")) << r.out;
        EXPECT_FALSE(Has(r.out, "Filtergraph")) << r.out;
        EXPECT_FALSE(PathExists(folder + "/aac" + row.ext));
    }
}

// The older encoders take 4:2:0 only, and 3GP's H.263 its own sizes and (with AMR-NB) its own
// 8 kHz mono: the output has what the encoder takes, and the verdict names what it did not.
TEST_F(SettingsOutcome, EncodersThatTakeOnlyTheirOwnValuesSaySo)
{
    const std::string source = aacClip();
    const std::string wmv =
        convert(source, {{"Pixel Format", "-pix_fmt yuv444p"}}, ".wmv", encoderPage("WMV (Windows Media Video)"));
    ASSERT_FALSE(wmv.empty()) << lastBatch;
    EXPECT_EQ(Text(StreamFields(wmv), "pix_fmt"), "yuv420p");
    EXPECT_TRUE(Has(lastBatch, "Pixel Format yuv444p was not applied")) << lastBatch;

    const std::string gpArgs = encoderPage("3GP");
    const bool amr = Has(gpArgs, "amr_nb");
    const std::string gp = convert(source,
                                   {{"Audio Resample", setting("Audio Resample", "-ar 22050")},
                                    {"Audio Channel Count", setting("Audio Channel Count", "-ac 2")},
                                    {"Scale Absolute", setting("Scale Absolute", "-vf scale=320:240")}},
                                   ".3gp", gpArgs);
    ASSERT_FALSE(gp.empty()) << lastBatch;
    const auto fields = StreamFields(gp, "a:0");
    EXPECT_EQ(Number(fields, "sample_rate"), amr ? 8000 : 22050);
    EXPECT_EQ(Number(fields, "channels"), amr ? 1 : 2);
    EXPECT_EQ(Has(lastBatch, "Audio Resample 22050 was not applied"), amr) << lastBatch;
    EXPECT_EQ(Size(gp), std::make_pair(128, 96));
    EXPECT_TRUE(Has(lastBatch, "Scale was not applied: H.263 takes only the sizes of its page")) << lastBatch;
}

// Audio Extract (MP3) copies the sound: from a source with other sound it says so plainly, and
// from an MP3 sound it extracts the very packets.
TEST_F(SettingsOutcome, ExtractingMP3FromOtherSoundIsRefusedPlainly)
{
    const std::string mp3Page = encoderPage("Audio Extract (MP3)");
    const std::string folder = dir.file("mp3");
    const ToolRunResult refused =
        RunTestTool(TestToolPath("engine-tool"),
                    {"batch", "--src", aacClip(), "--dst-folder", folder, "--ext", ".mp3", "--args", mp3Page});
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(Has(refused.out, "Audio Extract (MP3) copies MP3 sound unchanged, and the source's sound is AAC"))
        << refused.out;
    EXPECT_FALSE(PathExists(folder + "/aac.mp3"));

    const std::string withMP3 = clip("withmp3.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2",
                                     {"-c:v", "ffv1", "-c:a", "libmp3lame", "-b:a", "128k"});
    const std::string out = convert(withMP3, {}, ".mp3", mp3Page);
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_EQ(Text(StreamFields(out, "a:0"), "codec_name"), "mp3");
    EXPECT_NEAR(PacketCount(out, "a:0"), PacketCount(withMP3, "a:0"), 1) << "the packets are the source's";
    EXPECT_NEAR(StreamKbps(out, "a:0"), 128, 8);
}

// A preview of a source shorter than the first delay and one interval is its first frame, as
// plain ffmpeg makes it: judged as a preview, not by a length it never promised, whether the
// source is damaged or Delete Source File follows.
TEST_F(SettingsOutcome, APreviewOfAShortSourceIsItsOneFrame)
{
    const std::string previewPage = encoderPage("[Preview Generator]");
    const std::string damaged = dir.file("damaged.avi");
    ASSERT_TRUE(MakeTestVideo(damaged, "320x240", "25", "4", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}));
    ASSERT_TRUE(DamageMiddle(damaged, 3000));
    // Damaged long ago: one written moments ago could be a recording still arriving.
    BackdateTestFile(damaged, 600);
    // The page's text with the first frame taken at the start, so that the frames read cross
    // the damage.
    std::string fromStart = previewPage;
    const size_t delay = fromStart.find("-prev_gen_firstdelay ");
    ASSERT_NE(delay, std::string::npos) << previewPage;
    fromStart.replace(delay, fromStart.find(' ', delay + 21) - delay, "-prev_gen_firstdelay 0");
    const std::string out = convert(damaged, {}, ".gif", fromStart);
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_EQ(FrameCount(out), 1);
    EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
    EXPECT_TRUE(Has(lastBatch, "the source is damaged")) << lastBatch;

    const std::string whole = dir.file("whole.avi");
    ASSERT_TRUE(MakeTestVideo(whole, "320x240", "25", "4", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}));
    const std::string kept = convert(whole, {{"Delete Source File", "-DELSOURCEPERM"}}, ".gif", previewPage);
    ASSERT_FALSE(kept.empty()) << lastBatch;
    EXPECT_EQ(FrameCount(kept), 1);
    EXPECT_FALSE(Has(lastBatch, "not whole")) << lastBatch;
    EXPECT_FALSE(PathExists(whole)) << "the preview stands for what it promised, so the source went";
}

// VP9's average bit rate holds within 10% on a clip of 10 s, at either speed, and its first
// second is not several times the rate; the page's stored text stays as it was.
TEST_F(SettingsOutcome, VP9AverageRateHoldsOnAShortClip)
{
    const std::string source = clip("noisy10.mkv", "testsrc2=d=10:s=320x240:r=25,noise=alls=12:allf=t", "",
                                    {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    for (const char* stored : {"-c:v libvpx-vp9 -b:v 500k", "-c:v libvpx-vp9 -b:v 500k -deadline realtime"}) {
        SCOPED_TRACE(stored);
        const std::string text = encoderPage("WebM (VP9)", stored);
        ASSERT_TRUE(Has(text, "-b:v 500k") && !Has(text, "-pass")) << text;
        const std::string out = convert(source, {}, ".webm", text);
        ASSERT_FALSE(out.empty()) << lastBatch;
        const double kbps = StreamKbps(out);
        RecordProperty(Has(text, "realtime") ? "vp9_realtime_kbps" : "vp9_kbps", std::to_string(kbps));
        EXPECT_NEAR(kbps, 500, 50);
        const std::vector<double> seconds = KbitPerSecond(out);
        ASSERT_FALSE(seconds.empty());
        EXPECT_LT(seconds.front(), 2 * 500);
    }
}

// Trim with a subtitle track, of ffmpeg's own choice of streams and of Stream Selection's: the
// line on screen where the part begins is in the output from its start, and the last line ends
// with the picture, so the file is as long as the part asked for; the track keeps its language.
TEST_F(SettingsOutcome, TrimCutsTheSubtitlesWithThePicture)
{
    const std::string source = subtitledSource();
    ASSERT_FALSE(HasFailure());
    struct Row {
        const char* name;
        Chain chain;
        int endSlackMS; // how far from 5 s the last line may end
    };
    for (const Row& row :
         {Row{"plain", {{"Trim", "-trimstart 2 -trimend 3"}}, 0},
          Row{"with Stream Selection",
              {{"Stream Selection", page("Stream Selection")}, {"Trim", setting("Trim", "-trimstart 2 -trimend 3")}},
              150}}) {
        SCOPED_TRACE(row.name);
        const std::string out = convert(source, row.chain);
        ASSERT_FALSE(out.empty()) << lastBatch;
        EXPECT_NEAR(Number(FormatFields(out), "duration"), 5, 0.15);
        EXPECT_NEAR(VideoSeconds(out), 5, 0.15);
        const std::string text =
            RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-map", "0:s:0", "-f", "srt", "-"}).out;
        EXPECT_TRUE(Has(text, "One")) << text;
        EXPECT_TRUE(Has(text, "Two")) << text;
        // The last line ends where the picture does.
        const size_t last = text.rfind(" --> ");
        ASSERT_NE(last, std::string::npos) << text;
        const int64_t endMS = std::atoi(text.c_str() + last + 5) * 3600000LL +
                              std::atoi(text.c_str() + last + 8) * 60000LL +
                              std::atoi(text.c_str() + last + 11) * 1000LL + std::atoi(text.c_str() + last + 14);
        EXPECT_NEAR(endMS, 5000, row.endSlackMS) << text;
        EXPECT_FALSE(Has(lastBatch, "subtitle track")) << lastBatch;
        EXPECT_EQ(Text(StreamFields(out, "s:0"), "TAG:language"), "eng") << "the track's language stays";
    }
}

namespace {

// A copy page cut at a time after the source's start, from a source with key frames this far
// apart; what the output's picture then measures.
struct CopyCut {
    const char* name;
    const char* keyFrames; // "-g" of the source's H.264
    const char* page;
    Chain cut;
    enum Picture { Whole, None, Empty, Late } picture;
    // The source's H.264 preset: "veryfast" gives the picture B-frames, decoded ahead of the
    // pictures shown before them.
    const char* preset = "ultrafast";
    int firstFrame = -1; // the source's frame the output starts with; -1: not checked
    // The source's container: in Matroska a picture with B-frames starts a frame's delay after
    // the sound, so its key frames lie that much past the whole seconds.
    const char* container = ".mp4";
};

void PrintTo(const CopyCut& row, std::ostream* out)
{
    *out << row.name;
}

const char kMP4Copy[] = "MP4 (copy, no encoding)";
const char kMKVCopy[] = "Matroska (copy, no encoding)";
const Chain kMidTrim = {{"Trim", "-trimstart 2.5 -trimend 2.5"}};

const CopyCut kCopyCuts[] = {
    {"OneKeyFrameIntoMP4", "1000", kMP4Copy, kMidTrim, CopyCut::None},
    {"OneKeyFrameIntoMatroska", "1000", kMKVCopy, kMidTrim, CopyCut::Empty},
    {"KeyFrameEveryTwoSeconds", "50", kMP4Copy, {{"Cut", "-ss 00:00:02.500 -t 00:00:05"}}, CopyCut::Late},
    {"EveryFrameAKeyFrame", "1", kMKVCopy, kMidTrim, CopyCut::Whole},
    {"TrimOnAKeyFrame", "50", kMP4Copy, {{"Trim", "-trimstart 2 -trimend 3"}}, CopyCut::Whole, "veryfast", 50},
    {"CutOnAKeyFrame", "50", kMP4Copy, {{"Cut", "-ss 00:00:04 -t 00:00:05"}}, CopyCut::Whole, "veryfast", 100},
    {"CutOnAKeyFrameOfMatroska",
     "50",
     kMKVCopy,
     {{"Cut", "-ss 00:00:02 -t 00:00:05"}},
     CopyCut::Whole,
     "veryfast",
     50,
     ".mkv"},
    {"TrimOnAKeyFrameOfMatroskaIntoMP4",
     "50",
     kMP4Copy,
     {{"Trim", "-trimstart 4 -trimend 1"}},
     CopyCut::Whole,
     "veryfast",
     100,
     ".mkv"},
};

} // namespace

class CopyCutAtItsStart : public SettingsOutcome, public ::testing::WithParamInterface<CopyCut> {};

// Without Delete Source File too, a copied picture that could not start where the cut does
// (none, an empty track, or one that starts late) is named and the run converted with
// warnings; one that starts with the sound is "ok" without a word.
TEST_P(CopyCutAtItsStart, APictureThatCouldNotStartThereIsNamed)
{
    const CopyCut& c = GetParam();
    const std::string source =
        clip(std::string("keys") + c.keyFrames + c.preset + c.container, "testsrc2=s=160x120:r=25:d=10", "sine=d=10",
             {"-c:v", "libx264", "-preset", c.preset, "-g", c.keyFrames, "-keyint_min", c.keyFrames, "-sc_threshold",
              "0", "-c:a", "aac"});
    for (const auto& [name, args] : c.cut)
        setting(name, args);
    const std::string ext = std::string(c.page).rfind("MP4", 0) == 0 ? ".mp4" : ".mkv";
    const std::string out = convert(source, c.cut, ext, encoderPage(c.page));
    ASSERT_FALSE(out.empty()) << lastBatch;

    // The part kept is 5 s of sound, and the picture promised with it from its first frame.
    const double rate = Number(StreamFields(source), "avg_frame_rate");
    ASSERT_GT(rate, 0);
    EXPECT_NEAR(TrackSeconds(out), 5, 0.1);
    const auto picture = StreamFields(out);
    const long packets = picture.empty() ? -1 : PacketCount(out);
    const double late = Number(picture, "start_time", 0) - Number(StreamFields(out, "a:0"), "start_time", 0);
    const CopyCut::Picture measured = picture.empty()   ? CopyCut::None
                                      : packets == 0    ? CopyCut::Empty
                                      : late > 2 / rate ? CopyCut::Late
                                                        : CopyCut::Whole;
    ASSERT_EQ(measured, c.picture) << "picture packets " << packets << ", " << late << " s after the sound";
    if (c.firstFrame >= 0) {
        // The key frame the cut starts on is the output's first picture, with the sound.
        const std::vector<std::string> kept = FrameHashes(out), had = FrameHashes(source);
        ASSERT_FALSE(kept.empty());
        ASSERT_GT(had.size(), static_cast<size_t>(c.firstFrame));
        EXPECT_EQ(kept.front(), had[static_cast<size_t>(c.firstFrame)]);
        // As together as in the source, where a picture with B-frames may start a little late.
        const double sourceLate =
            Number(StreamFields(source), "start_time", 0) - Number(StreamFields(source, "a:0"), "start_time", 0);
        EXPECT_LE(std::fabs(late - sourceLate), 1 / rate) << "the streams start together";
    }

    const bool whole = measured == CopyCut::Whole;
    EXPECT_EQ(Has(lastBatch, "ok with warnings"), !whole) << lastBatch;
    const char* said = measured == CopyCut::None    ? "The output holds no picture"
                       : measured == CopyCut::Empty ? "The output has a picture 00:00:00.000 long"
                       : measured == CopyCut::Late  ? "The output has a copied picture that starts "
                                                    : "The output";
    EXPECT_EQ(Has(lastBatch, said), !whole) << lastBatch;
    // The first line names what the copy lacks, and how to cut exactly.
    EXPECT_EQ(Has(lastBatch, std::string("Converted with warnings: t") + (said + 1)), !whole) << lastBatch;
    EXPECT_EQ(Has(lastBatch, "; to cut exactly, choose an encoder that encodes the picture."), !whole) << lastBatch;
    EXPECT_TRUE(PathExists(source));
}

INSTANTIATE_TEST_SUITE_P(CopyPages, CopyCutAtItsStart, ::testing::ValuesIn(kCopyCuts),
                         [](const ::testing::TestParamInfo<CopyCut>& info) { return std::string(info.param.name); });
