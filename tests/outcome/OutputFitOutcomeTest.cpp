// What the output can take, measured in real outputs: a disc page's own settings over the
// effects', a grey picture from encoders without a grey format, GIF's rate, rates and channels
// the AVI, FLV and WMV sound takes, a film's 5.1(side) sound into Opus, PCM and FLAC sound copied
// losslessly into MP4 and MOV, a fit that lowers the sound keeping the source, a canvas smaller
// than the picture; the deinterlacer ahead of a flip, a plain Trim's subtitles and a join written
// "-c copy".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "outcome/EffectOutcome.h"

using namespace effect_outcome;
using namespace outcome;

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

double MeanSaturation(const std::string& path)
{
    const std::vector<FrameStats> frames = PictureStats(path);
    double sum = 0;
    for (const FrameStats& frame : frames)
        sum += frame["SATAVG"];
    return frames.empty() ? -1 : sum / static_cast<double>(frames.size());
}

} // namespace

class OutputFitOutcome : public EffectOutcome {
protected:
    // Three seconds of colour and 48 kHz stereo sound.
    std::string colourClip() { return clip("colour.mkv", "testsrc2=s=320x240:r=25:d=3", "sine=d=3:sample_rate=48000"); }
};

// The VOB page's disc target sets the rate, size, format and sound rate after the effects: the
// output has the page's values and the verdict names each effect it reset.
TEST_F(OutputFitOutcome, TheDiscTargetNamesTheEffectsItResets)
{
    const std::string source = colourClip();
    const std::string out = convert(source,
                                    {{"Frame Rate", "-r 12"},
                                     {"Pixel Format", "-pix_fmt yuv444p"},
                                     {"Audio Resample", "-ar 22050"},
                                     {"Scale Absolute", "-vf scale=320:180"}},
                                    ".vob", encoderPage("VOB"));
    ASSERT_FALSE(out.empty()) << lastBatch;
    const auto picture = StreamFields(out);
    EXPECT_NEAR(Number(picture, "r_frame_rate"), 29.97, 0.01);
    EXPECT_EQ(Text(picture, "pix_fmt"), "yuv420p");
    EXPECT_EQ(Number(StreamFields(out, "a:0"), "sample_rate"), 48000);
    EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
    for (const char* named : {"Frame Rate 12 was not applied: the VOB page sets 29.97 fps",
                              "Pixel Format yuv444p was not applied: the VOB page sets yuv420p",
                              "Audio Resample 22050 was not applied: the VOB page sets 48 kHz",
                              "Scale was not applied: the VOB page sets 720x480"})
        EXPECT_TRUE(Has(lastBatch, named)) << named << "\n" << lastBatch;
}

// Grey asked of VP9 and VP8, which have no grey format, is grey all the same; VP8's 4:2:0 is
// said rather than passed over.
TEST_F(OutputFitOutcome, GreyIsGreyFromEncodersWithoutAGreyFormat)
{
    const std::string source = colourClip();
    ASSERT_GT(MeanSaturation(source), 50);
    for (const char* name : {"WebM (VP9)", "WebM (VP8)"}) {
        SCOPED_TRACE(name);
        const std::string out = convert(source, {{"Pixel Format", "-pix_fmt gray"}}, ".webm", encoderPage(name));
        ASSERT_FALSE(out.empty()) << lastBatch;
        EXPECT_LT(MeanSaturation(out), 2);
        EXPECT_TRUE(Has(lastBatch, "has no grey format, so the grey picture is written as yuv420p")) << lastBatch;
    }
    const std::string vp8 = convert(source, {{"Pixel Format", "-pix_fmt yuv444p"}}, ".webm", encoderPage("WebM (VP8)"));
    ASSERT_FALSE(vp8.empty()) << lastBatch;
    EXPECT_EQ(Text(StreamFields(vp8), "pix_fmt"), "yuv420p");
    EXPECT_TRUE(Has(lastBatch, "Pixel Format yuv444p was not applied: the libvpx encoder takes only yuv420p"))
        << lastBatch;
}

// A GIF at 60 pictures a second would run far longer than its source: it has 50 and says so.
TEST_F(OutputFitOutcome, AGifKeepsItsSourcesLength)
{
    const std::string source = colourClip();
    const std::string out = convert(source, {{"Frame Rate", "-r 60"}}, ".gif", encoderPage("GIF Animation"));
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_NEAR(VideoSeconds(out), VideoSeconds(source), 0.1);
    EXPECT_TRUE(Has(lastBatch, "Frame Rate 60 was not applied as set: a GIF shows at most 50 pictures a second"))
        << lastBatch;
}

// The sound of AVI, FLV and WMV takes at most 48 kHz and two channels (FLV four rates alone):
// 96 kHz and six channels convert to the nearest they take, named.
TEST_F(OutputFitOutcome, RatesAndChannelsTheContainersRefuseBecomeTheNearestTheyTake)
{
    const std::string source = colourClip();
    const Chain asked = {{"Audio Resample", "-ar 96000"}, {"Audio Channel Count", "-ac 6"}};
    struct Page {
        const char* name;
        const char* ext;
        const char* sound; // as the sentences call it
    };
    for (const Page& p : {Page{"AVI", ".avi", "MP3"}, Page{"AVI (XviD/DivX)", ".avi", "MP3"},
                          Page{"Flash Video", ".flv", "FLV"}, Page{"WMV (Windows Media Video)", ".wmv", "WMA"}}) {
        SCOPED_TRACE(p.name);
        const std::string out = convert(source, asked, p.ext, encoderPage(p.name));
        ASSERT_FALSE(out.empty()) << lastBatch;
        const auto sound = StreamFields(out, "a:0");
        EXPECT_EQ(Number(sound, "sample_rate"), 48000);
        EXPECT_EQ(Number(sound, "channels"), 2);
        EXPECT_TRUE(
            Has(lastBatch, "Audio Resample was not applied as set: " + std::string(p.sound) + " takes no 96 kHz sound"))
            << lastBatch;
        EXPECT_TRUE(Has(lastBatch, "Audio Channel Count was not applied as set: " + std::string(p.sound) +
                                       " takes at most 2 channels"))
            << lastBatch;
    }
}

// A film's 5.1(side) sound into Opus, 32 kHz sound into FLV and six channels into WMV convert at
// each page's defaults.
TEST_F(OutputFitOutcome, SourcesThePagesRefusedConvertAtTheirDefaults)
{
    const std::string film =
        clip("film.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2:sample_rate=48000,aformat=channel_layouts=5.1(side)",
             {"-c:v", "ffv1", "-c:a", "ac3"});
    for (const char* name : {"WebM (VP9)", "WebM (VP8)"}) {
        SCOPED_TRACE(name);
        const std::string out = convert(film, {}, ".webm", encoderPage(name));
        ASSERT_FALSE(out.empty()) << lastBatch;
        EXPECT_EQ(Number(StreamFields(out, "a:0"), "channels"), 6);
        EXPECT_TRUE(Has(lastBatch, "The source's 5.1(side) sound was written as 5.1: Opus takes no 5.1(side) sound"))
            << lastBatch;
    }
    const std::string wmv = convert(film, {}, ".wmv", encoderPage("WMV (Windows Media Video)"));
    ASSERT_FALSE(wmv.empty()) << lastBatch;
    EXPECT_EQ(Number(StreamFields(wmv, "a:0"), "channels"), 2);
    EXPECT_TRUE(Has(lastBatch, "The source's 6 channels were mixed down to 2: WMA takes at most 2")) << lastBatch;

    const std::string low = clip("low.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2:sample_rate=32000");
    const std::string flv = convert(low, {}, ".flv", encoderPage("Flash Video"));
    ASSERT_FALSE(flv.empty()) << lastBatch;
    const double rate = Number(StreamFields(flv, "a:0"), "sample_rate");
    EXPECT_TRUE(rate == 11025 || rate == 22050 || rate == 44100) << rate;
}

// Flip before Deinterlace in the chain: the deinterlacer still sees the fields as they were
// woven, so the order of the two makes no difference.
TEST_F(OutputFitOutcome, DeinterlaceComesBeforeAFlip)
{
    const std::string woven = clip("woven.mkv", "testsrc2=s=320x240:r=50:d=2,interlace=scan=tff,setfield=tff", "",
                                   {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const std::string reference =
        clip("flipped.mkv", "testsrc2=s=320x240:r=50:d=2,fps=25,vflip", "", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    const std::string deinterlace = "-vf yadif='mode=0:parity=-1:deint=0'";
    const std::string flip = "-vf vflip";
    const std::string deinterlaceFirst = convert(woven, {{"Deinterlace (yadif)", deinterlace}, {"Flip", flip}});
    const std::string flipFirst = convert(woven, {{"Flip", flip}, {"Deinterlace (yadif)", deinterlace}});
    ASSERT_FALSE(deinterlaceFirst.empty() || flipFirst.empty());
    const double right = PSNR(deinterlaceFirst, reference);
    const double reversed = PSNR(flipFirst, reference);
    RecordProperty("psnr_deinterlace_then_flip", std::to_string(right));
    RecordProperty("psnr_flip_then_deinterlace", std::to_string(reversed));
    ASSERT_GT(right, 20) << "the measure reads both";
    EXPECT_GE(reversed, right - 0.5) << "a flip before the deinterlacer swaps the fields it weaves";
}

// A Trim cut before the source (Speed Adjust after it) cuts the subtitle track ffmpeg chooses at the
// same place: the line on screen at the cut starts the output, as the picture does, and each line
// lasts half as long as the picture plays twice as fast.
TEST_F(OutputFitOutcome, ASubtitleCutBeforeTheSourceStartsWithThePicture)
{
    const std::string source = subtitledSource();
    ASSERT_FALSE(HasFailure());
    const std::string out =
        convert(source, {{"Speed Adjust", "-vf setpts='0.500000*PTS'"}, {"Trim", "-trimstart 4 -trimend 2"}});
    ASSERT_FALSE(out.empty()) << lastBatch;
    const std::string text =
        RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-map", "0:s:0", "-f", "srt", "-"}).out;
    EXPECT_TRUE(Has(text, "00:00:00,000 --> 00:00:01,000\nTwo")) << text;
    EXPECT_TRUE(Has(text, "00:00:01,000 --> 00:00:02,000\nThree")) << text;
    EXPECT_FALSE(Has(text, "One")) << text;
}

// A join written with "-c copy", the usual spelling of a stream copy, copies the packets of
// both files one after the other.
TEST_F(OutputFitOutcome, AJoinWrittenCopyIsAStreamCopy)
{
    const std::vector<std::string> h264 = {"-c:v",     "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-c:a",    "aac"};
    const std::string first = clip("first.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2", h264);
    const std::string second = clip("second.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2", h264);
    const std::string out = dir.file("joined.mkv");
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"),
                                        {"run", "--src", first, "--src", second, "--dst", out, "--args", "-c copy"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(PacketCount(out), PacketCount(first) + PacketCount(second));
    EXPECT_NEAR(VideoSeconds(out), VideoSeconds(first) + VideoSeconds(second), 0.1);
}

// What no table foresaw is measured in ffmpeg's description of the output: a pixel format the
// encoder lacks is named with the one the output has; a setting a copy passes over is not named
// where the source has it already.
TEST_F(OutputFitOutcome, EachSettingIsMeasuredInTheOutput)
{
    const std::string source =
        clip("h264.mp4", "testsrc2=s=160x120:r=25:d=2", "sine=d=2:sample_rate=48000",
             {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
    const std::string rgb = convert(source, {{"Pixel Format", "-pix_fmt gbrp"}}, ".mp4", kMP4);
    ASSERT_FALSE(rgb.empty()) << lastBatch;
    const std::string has = Text(StreamFields(rgb), "pix_fmt");
    EXPECT_NE(has, "gbrp");
    EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
    EXPECT_TRUE(Has(lastBatch, "Pixel Format gbrp was not applied: the output has " + has)) << lastBatch;

    const std::string copyPage = encoderPage("MP4 (copy, no encoding)");
    const std::string met = convert(
        source, {{"Pixel Format", "-pix_fmt yuv420p"}, {"Frame Rate", "-r 25"}, {"Audio Resample", "-ar 48000"}},
        ".mp4", copyPage);
    ASSERT_FALSE(met.empty()) << lastBatch;
    EXPECT_FALSE(Has(lastBatch, "ok with warnings")) << lastBatch;
    EXPECT_FALSE(Has(lastBatch, "was not applied")) << lastBatch;
    const std::string unmet = convert(source, {{"Pixel Format", "-pix_fmt yuv444p"}}, ".mp4", copyPage);
    ASSERT_FALSE(unmet.empty()) << lastBatch;
    EXPECT_TRUE(Has(lastBatch, "Pixel Format was not applied: the picture is copied unchanged")) << lastBatch;
}

// A watermark on a copied picture and an AAC page's copy of MP3 sound: each refused before ffmpeg
// in one plain sentence, nothing written.
TEST_F(OutputFitOutcome, CopiesThatCannotBeMadeAreSaidPlainly)
{
    const std::string withMP3 = clip("withmp3.mkv", "testsrc2=s=160x120:r=25:d=2", "sine=d=2",
                                     {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libmp3lame"});
    const std::string folder = dir.file("refused");
    const ToolRunResult watermark = RunTestTool(
        TestToolPath("engine-tool"),
        {"batch", "--src", withMP3, "--dst-folder", folder, "--ext", ".mkv", "--args", "-vcodec copy -acodec copy",
         "--effect", "Watermark=" + page("Watermark", "-i " + logo() + " " + page("Watermark"))});
    EXPECT_NE(watermark.status, 0);
    EXPECT_TRUE(Has(watermark.out, "Watermark cannot be applied: the picture is copied unchanged")) << watermark.out;
    EXPECT_FALSE(Has(watermark.out, "complex filtergraph")) << watermark.out;

    const ToolRunResult aac =
        RunTestTool(TestToolPath("engine-tool"), {"batch", "--src", withMP3, "--dst-folder", folder, "--ext", ".m4a",
                                                  "--args", encoderPage("Audio Extract (AAC)")});
    EXPECT_NE(aac.status, 0);
    EXPECT_TRUE(Has(aac.out, "Audio Extract (AAC) copies AAC sound unchanged, and the source's sound is MP3"))
        << aac.out;
    EXPECT_FALSE(PathExists(folder + "/withmp3.m4a"));
    EXPECT_FALSE(PathExists(folder + "/withmp3.mkv"));
}

// A join by re-encoding into WebM: the joined sound comes out of the run's own graph, which the
// format filter for Opus does not reach; the join converts.
TEST_F(OutputFitOutcome, AJoinIntoWebMConverts)
{
    const std::string first = clip("first.mkv", "testsrc2=s=160x120:r=25:d=1", "sine=d=1");
    const std::string second = clip("second.mkv", "testsrc2=s=160x120:r=25:d=1", "sine=d=1");
    const std::string out = dir.file("joined.webm");
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"), {"run", "--src", first, "--src", second, "--dst",
                                                                      out, "--args", encoderPage("WebM (VP9)")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NEAR(VideoSeconds(out), 2, 0.15);
    EXPECT_EQ(Text(StreamFields(out, "a:0"), "codec_name"), "opus");
}

namespace {

// The decoded sound of the first track, as 32-bit samples: equal for two files whose sound holds
// the same samples, whatever depth or codec each stores them in.
std::string SoundMD5(const std::string& path)
{
    return RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-c:a", "pcm_s32le", "-f",
                      "md5", "-"})
        .out;
}

} // namespace

// Sound the container cannot hold copied (PCM and FLAC into MP4, FLAC into MOV) goes into ALAC,
// sample for sample at the source's rate, depth and channels, said once; the picture stays
// copied, and with Delete Source File the source goes. 32-bit PCM, which no lossless sound of MP4
// keeps, is AAC, and the source stays with the reason.
TEST_F(OutputFitOutcome, SoundTheContainerCannotHoldStaysLosslessWhereItCan)
{
    const std::string copyPage = encoderPage("MP4 (copy, no encoding)", "-vcodec copy -acodec copy -c:s mov_text");
    ASSERT_TRUE(Has(copyPage, "-acodec copy")) << copyPage;
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    const auto with = [&](std::initializer_list<const char*> sound) {
        std::vector<std::string> codecs = h264;
        codecs.insert(codecs.end(), sound.begin(), sound.end());
        return codecs;
    };
    struct Source {
        const char* name;
        const char* sound;
        std::vector<std::string> codecs;
        const char* ext;
        bool copyPage; // the MP4 copy page, else "-c copy"
        bool deletes;  // with Delete Source File
        const char* codec;
        int bits; // the output's bits_per_raw_sample; 0: lossy
        std::string said;
    };
    const auto alac = [](const char* codec, const char* container) {
        return std::string("The source's ") + codec + " sound was encoded losslessly to ALAC, not copied: the " +
               container + " container cannot hold " + codec + " sound";
    };
    for (const Source& s : {
             Source{"pcm24.mov", "sine=d=3:sample_rate=32000", with({"-c:a", "pcm_s24le", "-ac", "2"}), ".mp4", true,
                    true, "alac", 24, alac("PCM", "MP4")},
             Source{"flac.mkv", "sine=d=3:sample_rate=44100", with({"-c:a", "flac"}), ".mp4", true, false, "alac", 16,
                    alac("FLAC", "MP4")},
             Source{"flac24.mkv", "sine=d=3:sample_rate=96000",
                    with({"-c:a", "flac", "-sample_fmt", "s32", "-ac", "6"}), ".mov", false, true, "alac", 24,
                    alac("FLAC", "MOV")},
             Source{"pcm32.mov", "sine=d=3:sample_rate=48000", with({"-c:a", "pcm_s32le", "-ac", "2"}), ".mp4", true,
                    true, "aac", 0,
                    "The source's PCM sound was encoded to AAC, not copied: the MP4 container cannot hold PCM sound, "
                    "and no lossless sound it holds keeps its 32-bit samples"},
             Source{"pcm32b.mov", "sine=d=3:sample_rate=48000", with({"-c:a", "pcm_s32le", "-ac", "2"}), ".mp4", true,
                    false, "aac", 0, "The source's PCM sound was encoded to AAC"},
         }) {
        SCOPED_TRACE(s.name);
        const std::string source = clip(s.name, "testsrc2=s=160x120:r=25:d=3", s.sound, s.codecs);
        const auto had = StreamFields(source, "a:0");
        const std::string soundBefore = SoundMD5(source);
        const std::vector<std::string> picturesBefore = FrameHashes(source);
        Chain chain;
        if (s.deletes)
            chain.push_back({"Delete Source File", "-DELSOURCEPERM"});
        const std::string out = convert(source, chain, s.ext, s.copyPage ? copyPage : "-c copy");
        ASSERT_FALSE(out.empty()) << lastBatch;
        EXPECT_EQ(FrameHashes(out), picturesBefore) << "the picture is copied";
        const auto sound = StreamFields(out, "a:0");
        EXPECT_EQ(Text(sound, "codec_name"), s.codec);
        EXPECT_EQ(Number(sound, "sample_rate"), Number(had, "sample_rate"));
        EXPECT_EQ(Number(sound, "channels"), Number(had, "channels"));
        EXPECT_NEAR(TrackSeconds(out), 3, 0.1);
        EXPECT_EQ(Occurrences(lastBatch, s.said), 1u) << s.said << "\n" << lastBatch;
        if (s.bits > 0) {
            EXPECT_EQ(Number(sound, "bits_per_raw_sample"), s.bits);
            EXPECT_EQ(SoundMD5(out), soundBefore) << "every sample as the source's";
            EXPECT_NE(PathExists(source), s.deletes) << lastBatch;
        } else {
            EXPECT_TRUE(PathExists(source)) << lastBatch;
            EXPECT_EQ(Has(lastBatch, "The source file was kept: the output's sound is lossy, the source's is not"),
                      s.deletes)
                << lastBatch;
        }
    }
}

// A fit that leaves the output less than the source (FLV's sound rates, which take no 96 kHz)
// keeps the source that Delete Source File would have removed, in one sentence; one that kept
// what the source holds lets it go.
TEST_F(OutputFitOutcome, AFitThatLowersTheSoundKeepsTheSource)
{
    struct Row {
        const char* name;
        const char* page;
        const char* ext;
        bool deletes;
        int sourceRate;
        int rate; // the output's
        bool kept;
    };
    for (const Row& r : {Row{"flv96.mkv", "Flash Video", ".flv", true, 96000, 48000, true},
                         Row{"flv96b.mkv", "Flash Video", ".flv", false, 96000, 48000, true},
                         Row{"avi48.mkv", "AVI", ".avi", true, 48000, 48000, false}}) {
        SCOPED_TRACE(r.name);
        const std::string source =
            clip(r.name, "testsrc2=s=160x120:r=25:d=2", "sine=d=2:sample_rate=" + std::to_string(r.sourceRate));
        Chain chain;
        if (r.deletes)
            chain.push_back({"Delete Source File", "-DELSOURCEPERM"});
        const std::string out = convert(source, chain, r.ext, encoderPage(r.page));
        ASSERT_FALSE(out.empty()) << lastBatch;
        EXPECT_EQ(Number(StreamFields(out, "a:0"), "sample_rate"), r.rate);
        EXPECT_EQ(PathExists(source), r.kept) << lastBatch;
        EXPECT_EQ(Occurrences(lastBatch, "The source file was kept: the output's sound has a rate of 48 kHz, the "
                                         "source's 96 kHz"),
                  r.kept && r.deletes ? 1u : 0u)
            << lastBatch;
    }
}

namespace {

// A canvas smaller than the picture on one side or both.
struct SmallCanvas {
    const char* name;
    const char* picture; // the source's size
    const char* canvas;  // Canvas Size's text
    const char* encoder; // the page's arguments, into Matroska
    int width, height;   // what the output has
    const char* area;    // where the picture lies in it, as crop's arguments (an odd side's last line aside)
    const char* said;
};

void PrintTo(const SmallCanvas& row, std::ostream* out)
{
    *out << row.name;
}

} // namespace

class CanvasSmallerThanThePicture : public OutputFitOutcome, public ::testing::WithParamInterface<SmallCanvas> {};

// Canvas Size extends the picture: a side smaller than the picture's is grown to hold it, the
// picture whole on it, and the sentence names both sizes.
TEST_P(CanvasSmallerThanThePicture, GrowsToHoldThePictureWhole)
{
    const SmallCanvas& c = GetParam();
    // testsrc, for testsrc2 makes every side even.
    const std::string source = clip(std::string("canvas") + c.picture + ".mkv",
                                    std::string("testsrc=s=") + c.picture + ":r=25:d=2", "sine=d=2");
    const std::string out = convert(source, {{"Canvas Size", setting("Canvas Size", c.canvas)}}, ".mkv", c.encoder);
    ASSERT_FALSE(out.empty()) << lastBatch;
    const auto picture = StreamFields(out);
    EXPECT_EQ(Number(picture, "width"), c.width);
    EXPECT_EQ(Number(picture, "height"), c.height);
    // Both encoders are lossless: the picture's area is the source's, pixel for pixel.
    const std::string area(c.area);
    const double psnr =
        PSNROfGraph(out, source,
                    "[0:v]crop=" + area + "[a];[1:v]crop=" + area.substr(0, area.find(':', area.find(':') + 1)) +
                        ":0:0[b];[a][b]psnr");
    RecordProperty("psnr_picture_area", std::to_string(psnr));
    EXPECT_GT(psnr, 99);
    EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
    EXPECT_TRUE(Has(lastBatch, c.said)) << lastBatch;
}

INSTANTIATE_TEST_SUITE_P(
    OutputFit, CanvasSmallerThanThePicture,
    ::testing::Values(
        SmallCanvas{"BothSides", "320x240", "-vf \"scale=iw:ih,pad=160:120:(ow-iw)/2:(oh-ih)/2\"", kLossless.c_str(),
                    320, 240, "320:240:0:0",
                    "Canvas Size 160x120 was grown to 320x240: the picture is 320x240, and a canvas extends the "
                    "picture, it never cuts it"},
        SmallCanvas{"OneSide", "320x240", "-vf \"scale=iw:ih,pad=640:120:ow-iw:oh-ih\"", kLossless.c_str(), 640, 240,
                    "320:240:320:0", "Canvas Size 640x120 was grown to 640x240: the picture is 320x240"},
        SmallCanvas{"OddPictureIntoH264", "321x241", "-vf \"scale=iw:ih,pad=160:120:0:0\"",
                    "-c:v libx264 -preset ultrafast -qp 0 -c:a aac", 322, 242, "320:240:0:0",
                    "Canvas Size 160x120 was grown to 322x242: the picture is 321x241"}),
    [](const ::testing::TestParamInfo<SmallCanvas>& info) { return std::string(info.param.name); });
