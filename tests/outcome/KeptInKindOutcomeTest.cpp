// What a stream holds kept in kind, measured in real outputs: sound the WAVE page writes at the
// source's own depth, copied sound a container cannot hold written in a form it holds (or
// encoded, keeping the source), subtitles a container cannot hold keeping the source, an SRT
// staying SRT in Matroska, Flash Video's sound rates, and the VOB page's two shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/NamedRows.h"
#include "outcome/EffectOutcome.h"

using namespace effect_outcome;
using namespace outcome;

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The decoded sound of the first track as 32-bit samples: equal for two files of the same
// samples, whatever depth or codec each stores them in.
std::string SoundMD5(const std::string& path)
{
    return RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-c:a", "pcm_s32le", "-f",
                      "md5", "-"})
        .out;
}

// Sound whose samples use every bit of a deep format: a 16-bit copy of it differs.
const char* const kDeepSound = "aevalsrc=0.3*sin(2*PI*441*t)+0.01*sin(2*PI*3001*t):s=48000:d=2";
const char* const kPicture = "testsrc2=s=160x120:r=25:d=2";

struct SoundRow {
    const char* name;
    const char* source;
    std::vector<std::string> codecs;
    const char* page;
    const char* stored; // the page's stored text; "": the page as it opens
    const char* ext;
    const char* codec; // the output sound's
    bool sameSamples;  // every decoded sample as the source's
    const char* said;  // a line the run says; "": none asked
};

PRINT_ROWS_BY_NAME(SoundRow)

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

std::vector<std::string> H264With(std::initializer_list<const char*> sound)
{
    std::vector<std::string> codecs = kH264;
    codecs.insert(codecs.end(), sound.begin(), sound.end());
    return codecs;
}

} // namespace

class SoundKeptInKind : public EffectOutcome, public ::testing::WithParamInterface<SoundRow> {};

// With Delete Source File: the output's sound is of the row's codec; where it holds every sample
// of the source the source goes, where it does not the source stays with the reason.
TEST_P(SoundKeptInKind, HoldsTheSourcesSamplesOrKeepsTheSource)
{
    const SoundRow& row = GetParam();
    const std::string source = clip(row.source, kPicture, kDeepSound, row.codecs);
    const std::string before = SoundMD5(source);
    const std::string out = convert(source, {{"Delete Source File", "-DELSOURCEPERM"}}, row.ext,
                                    encoderPage(row.page, row.stored), row.page);
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_EQ(Text(StreamFields(out, "a:0"), "codec_name"), row.codec);
    EXPECT_NEAR(TrackSeconds(out), 2, 0.1);
    EXPECT_EQ(SoundMD5(out) == before, row.sameSamples) << "the samples kept";
    EXPECT_NE(PathExists(source), row.sameSamples) << lastBatch;
    if (*row.said) {
        EXPECT_EQ(Occurrences(lastBatch, row.said), 1u) << row.said << "\n" << lastBatch;
    }
    if (!row.sameSamples) {
        EXPECT_TRUE(Has(lastBatch, "The source file was kept: the output's sound")) << lastBatch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KeptInKind, SoundKeptInKind,
    ::testing::Values(
        SoundRow{"Flac24ToWave",
                 "flac24.mkv",
                 {"-c:v", "ffv1", "-c:a", "flac", "-sample_fmt", "s32"},
                 "Audio Extract (WAVE)",
                 "",
                 ".wav",
                 "pcm_s24le",
                 true,
                 ""},
        SoundRow{"Pcm32ToWave",
                 "pcm32.mkv",
                 {"-c:v", "ffv1", "-c:a", "pcm_s32le"},
                 "Audio Extract (WAVE)",
                 "",
                 ".wav",
                 "pcm_s32le",
                 true,
                 ""},
        SoundRow{"FloatToWave",
                 "float.mkv",
                 {"-c:v", "ffv1", "-c:a", "pcm_f32le"},
                 "Audio Extract (WAVE)",
                 "",
                 ".wav",
                 "pcm_f32le",
                 true,
                 ""},
        SoundRow{"OpusCopiedIntoMov", "opus.mkv", H264With({"-c:a", "libopus"}), "MP4 (copy, no encoding)",
                 "-vcodec copy -acodec copy", ".mov", "aac", false,
                 "The source's Opus sound was encoded to AAC, not copied: the MOV container cannot hold Opus sound"},
        SoundRow{"TrueHdCopiedIntoMov", "truehd.mkv", H264With({"-c:a", "truehd", "-strict", "-2"}),
                 "MP4 (copy, no encoding)", "-vcodec copy -acodec copy", ".mov", "alac", true,
                 "The source's TrueHD sound was encoded losslessly to ALAC, not copied: the MOV container cannot hold "
                 "TrueHD sound"},
        SoundRow{"WavPackCopiedIntoMp4", "wavpack.mkv", H264With({"-c:a", "wavpack", "-sample_fmt", "s16p"}),
                 "MP4 (copy, no encoding)", "-vcodec copy -acodec copy", ".mp4", "alac", true,
                 "The source's WavPack sound was encoded losslessly to ALAC, not copied: the MP4 container cannot hold "
                 "WavPack sound"},
        SoundRow{"Pcm8CopiedIntoMatroska", "pcm8.mov", H264With({"-c:a", "pcm_s8"}), "Matroska (copy, no encoding)",
                 "-vcodec copy -acodec copy", ".mkv", "pcm_s16le", true,
                 "The source's 8-bit signed PCM sound was written as 16-bit PCM, not copied: the MKV container cannot "
                 "hold 8-bit signed PCM sound"}),
    RowName<SoundRow>);

namespace {

struct SubtitleRow {
    const char* name;
    const char* page;
    const char* ext;
    const char* codec; // the output subtitle's; "": it holds none, and the source stays
};

PRINT_ROWS_BY_NAME(SubtitleRow)

// The first subtitle track's lines as SRT, without their times: an output whose sound was
// encoded may start all its streams a priming later than its source.
std::string SubtitleText(const std::string& path)
{
    std::string text;
    for (const std::string& line :
         Lines(RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:s:0", "-f", "srt", "-"}).out))
        if (!Has(line, "-->"))
            text += line + "\n";
    return text;
}

} // namespace

class SubtitlesKeptInKind : public EffectOutcome, public ::testing::WithParamInterface<SubtitleRow> {};

// A film's SRT subtitles: where the container holds none the source stays, said; in Matroska they
// stay SRT, line for line, and the source goes.
TEST_P(SubtitlesKeptInKind, StayPlainTextOrKeepTheSource)
{
    const SubtitleRow& row = GetParam();
    const std::string source = subtitledSource();
    ASSERT_FALSE(HasFailure());
    const std::string lines = SubtitleText(source);
    ASSERT_TRUE(Has(lines, "Two")) << lines;
    const std::string out =
        convert(source, {{"Delete Source File", "-DELSOURCEPERM"}}, row.ext, encoderPage(row.page), row.page);
    ASSERT_FALSE(out.empty()) << lastBatch;
    const std::string codec = Text(StreamFields(out, "s:0"), "codec_name");
    EXPECT_EQ(codec, row.codec);
    EXPECT_EQ(PathExists(source), !*row.codec) << lastBatch;
    if (!*row.codec) {
        EXPECT_TRUE(Has(lastBatch, "The source file was kept")) << lastBatch;
        EXPECT_TRUE(Has(lastBatch, "container holds no subtitles")) << lastBatch;
        return;
    }
    EXPECT_EQ(SubtitleText(out), lines) << "line for line as the source's";
}

INSTANTIATE_TEST_SUITE_P(
    KeptInKind, SubtitlesKeptInKind,
    ::testing::Values(SubtitleRow{"IntoAvi", "AVI", ".avi", ""}, SubtitleRow{"IntoFlv", "Flash Video", ".flv", ""},
                      SubtitleRow{"IntoWmv", "WMV (Windows Media Video)", ".wmv", ""},
                      SubtitleRow{"IntoMatroskaCopy", "Matroska (copy, no encoding)", ".mkv", "subrip"},
                      SubtitleRow{"IntoMatroskaH264", "Matroska (H264)", ".mkv", "subrip"}),
    RowName<SubtitleRow>);

namespace {

struct FlvRateRow {
    const char* name;
    int sourceRate;
    int rate; // the output's: the lowest FLV names at or above the source's
};

PRINT_ROWS_BY_NAME(FlvRateRow)

} // namespace

class FlashVideoRates : public EffectOutcome, public ::testing::WithParamInterface<FlvRateRow> {};

// Flash Video at the page's defaults with Delete Source File: the sound at the lowest rate FLV
// names at or above the source's, nothing lowered, so the source goes; MP3's priming silence,
// which starts the sound before the picture, is no late picture.
TEST_P(FlashVideoRates, KeepEveryRateAndGoInStep)
{
    const FlvRateRow& row = GetParam();
    const std::string source = clip(std::string("rate") + std::to_string(row.sourceRate) + ".mkv", kPicture,
                                    "sine=f=440:d=2:sample_rate=" + std::to_string(row.sourceRate));
    const std::string out =
        convert(source, {{"Delete Source File", "-DELSOURCEPERM"}}, ".flv", encoderPage("Flash Video"), "Flash Video");
    ASSERT_FALSE(out.empty()) << lastBatch;
    const auto sound = StreamFields(out, "a:0");
    EXPECT_EQ(Number(sound, "sample_rate"), row.rate);
    EXPECT_FALSE(PathExists(source)) << lastBatch;
    // The picture starts no later than the sound's first sample after LAME's 1,105 of priming.
    const double primed = Number(sound, "start_time", 0) + 1105.0 / row.rate;
    EXPECT_LE(Number(StreamFields(out), "start_time", 0), primed + 0.041);
}

INSTANTIATE_TEST_SUITE_P(KeptInKind, FlashVideoRates,
                         ::testing::Values(FlvRateRow{"At8kHz", 8000, 11025}, FlvRateRow{"At11kHz", 11025, 11025},
                                           FlvRateRow{"At16kHz", 16000, 22050}, FlvRateRow{"At32kHz", 32000, 44100}),
                         RowName<FlvRateRow>);

namespace {

struct DiscShapeRow {
    const char* name;
    const char* picture; // the source's size
    const char* effect;  // an effect before the page ("" none), and its text
    const char* text;
    const char* shown; // the output's display_aspect_ratio
};

PRINT_ROWS_BY_NAME(DiscShapeRow)

} // namespace

class DiscShape : public EffectOutcome, public ::testing::WithParamInterface<DiscShapeRow> {};

// The VOB page writes a DVD's picture at the shape of the picture reaching it, 4:3 or 16:9; an
// Aspect Ratio effect still decides it.
TEST_P(DiscShape, IsTheShapeOfThePicture)
{
    const DiscShapeRow& row = GetParam();
    const std::string source = clip(std::string("disc") + row.picture + ".mkv",
                                    std::string("testsrc2=s=") + row.picture + ":r=25:d=1", "sine=d=1");
    Chain chain;
    if (*row.effect)
        chain.push_back({row.effect, row.text});
    const std::string out = convert(source, chain, ".vob", encoderPage("VOB"), "VOB");
    ASSERT_FALSE(out.empty()) << lastBatch;
    const auto picture = StreamFields(out);
    EXPECT_EQ(Number(picture, "width"), 720);
    EXPECT_EQ(Number(picture, "height"), 480);
    EXPECT_EQ(Text(picture, "display_aspect_ratio"), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    KeptInKind, DiscShape,
    ::testing::Values(DiscShapeRow{"FourThree", "640x480", "", "", "4:3"},
                      DiscShapeRow{"Wide", "1280x720", "", "", "16:9"},
                      DiscShapeRow{"CroppedFourThree", "1280x720", "Crop", "-vf crop=320:240:0:0", "4:3"},
                      DiscShapeRow{"CanvasFourThree", "640x480", "Canvas Size",
                                   "-vf \"scale=iw:ih,pad=800:600:(ow-iw)/2:(oh-ih)/2\"", "4:3"},
                      DiscShapeRow{"AspectRatioWins", "640x480", "Aspect Ratio", "-aspect 16:9", "16:9"}),
    RowName<DiscShapeRow>);

namespace {

// The shape a white box on black is shown at in the output's first pictures: its width over its
// height once the pixels' own shape is counted (cropdetect finds the box).
double ShownBoxShape(const std::string& path)
{
    const ToolRunResult r = RunOnPath({"ffmpeg", "-v", "info", "-nostdin", "-i", path, "-frames:v", "3", "-vf",
                                       "cropdetect=24:2:0", "-f", "null", "-"});
    const size_t w = r.err.rfind(" w:"), h = r.err.rfind(" h:");
    if (w == std::string::npos || h == std::string::npos)
        return -1;
    const std::string sar = Text(StreamFields(path), "sample_aspect_ratio");
    const size_t colon = sar.find(':');
    const double pixel = colon == std::string::npos ? 1 : std::atof(sar.c_str()) / std::atof(sar.c_str() + colon + 1);
    return std::atof(r.err.c_str() + w + 3) * pixel / std::atof(r.err.c_str() + h + 3);
}

// A PAL picture of 64:45 pixels (shown 16:9) with a box shown square: 90 stored columns, 128 rows.
const char* const kWidePixels =
    "color=black:s=720x576:r=25:d=1,drawbox=x=300:y=224:w=90:h=128:color=white:t=fill,setsar=64/45";

struct ShapeRow {
    const char* name;
    const char* effect;
    const char* text;
    double boxShape;   // the box as shown; 0: not measured
    double frameShape; // the whole picture as shown; 0: not measured
};

PRINT_ROWS_BY_NAME(ShapeRow)

} // namespace

class ShownShape : public EffectOutcome, public ::testing::WithParamInterface<ShapeRow> {};

// Effects that turn or pad a picture of pixels that are not square work on the picture as shown:
// a square stays a square, a 16:9 canvas is shown 16:9.
TEST_P(ShownShape, IsKeptOnPixelsThatAreNotSquare)
{
    const ShapeRow& row = GetParam();
    const std::string source = clip("widepixels.mkv", kWidePixels, "sine=d=1");
    ASSERT_NEAR(ShownBoxShape(source), 1, 0.05) << "the measure reads the source's box";
    const std::string out = convert(source, {{row.effect, setting(row.effect, row.text)}});
    ASSERT_FALSE(out.empty()) << lastBatch;
    if (row.boxShape > 0) {
        EXPECT_NEAR(ShownBoxShape(out), row.boxShape, 0.05);
    }
    if (row.frameShape > 0) {
        const auto picture = StreamFields(out);
        const std::string sar = Text(picture, "sample_aspect_ratio");
        const size_t colon = sar.find(':');
        ASSERT_NE(colon, std::string::npos) << sar;
        EXPECT_NEAR(Number(picture, "width") * std::atof(sar.c_str()) / std::atof(sar.c_str() + colon + 1) /
                        Number(picture, "height"),
                    row.frameShape, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(KeptInKind, ShownShape,
                         ::testing::Values(ShapeRow{"Rotate", "Rotate", "-vf rotate='90*PI/180'", 1, 16.0 / 9},
                                           ShapeRow{"CanvasSize", "Canvas Size",
                                                    "-vf \"scale=iw:ih,pad=1920:1080:(ow-iw)/2:(oh-ih)/2\"", 1,
                                                    16.0 / 9}),
                         RowName<ShapeRow>);

namespace {

struct OwnLengthRow {
    const char* name;
    const char* args; // the [Custom FFmpeg settings] page's text: the user's own
    const char* ext;
    double seconds; // the output's picture, as long as the text asks
};

PRINT_ROWS_BY_NAME(OwnLengthRow)

} // namespace

class OwnLength : public EffectOutcome, public ::testing::WithParamInterface<OwnLengthRow> {};

// A count of pictures in the user's own text is the length the output promises: with
// Delete Source File the output is kept as asked and the source goes.
TEST_P(OwnLength, IsTheLengthPromised)
{
    const OwnLengthRow& row = GetParam();
    const std::string source = clip("long.mkv", "testsrc2=s=160x120:r=25:d=4", "sine=d=4");
    const std::string out =
        convert(source, {{"Delete Source File", "-DELSOURCEPERM"}}, row.ext, row.args, "[Custom FFmpeg settings]");
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_FALSE(Has(lastBatch, "with warnings")) << lastBatch;
    EXPECT_FALSE(PathExists(source)) << lastBatch;
    EXPECT_NEAR(FrameCount(out) / 25.0, row.seconds, 0.05);
}

INSTANTIATE_TEST_SUITE_P(KeptInKind, OwnLength,
                         ::testing::Values(OwnLengthRow{"OneFrameToJpeg", "-frames:v 1", ".jpg", 0.04},
                                           OwnLengthRow{"FiftyFramesToMatroska", "-c:v ffv1 -an -frames:v 50", ".mkv",
                                                        2}),
                         RowName<OwnLengthRow>);

namespace {

struct SaidRow {
    const char* name;
    const char* source; // "styled": a film with ASS subtitles; "cover": an MP3 with its cover; "languages":
                        // a film of two sound tracks, a subtitle and chapters
    const char* page;
    const char* ext;
    bool deletes;
    const char* said;    // a line of the run's
    const char* notSaid; // words that would be wrong; "": none
};

PRINT_ROWS_BY_NAME(SaidRow)

} // namespace

class SaidChanges : public EffectOutcome, public ::testing::WithParamInterface<SaidRow> {};

// What the output lacks of its source is said in the run's lines with or without Delete Source
// File, and in words that are true of it.
TEST_P(SaidChanges, AreSaidAsTheyAre)
{
    const SaidRow& row = GetParam();
    const std::string kind = row.source;
    std::string source = dir.file(kind == "cover" ? "cover.mp3" : kind + ".mkv");
    if (kind == "languages") {
        const std::string chapters =
            KeptSupportFile("chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
        const std::string lines = KeptSupportFile("one-line.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
        ASSERT_TRUE(MakeClipOnce({"-v",
                                  "error",
                                  "-nostdin",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  kPicture,
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=d=2",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=d=2:f=880",
                                  "-i",
                                  lines,
                                  "-i",
                                  chapters,
                                  "-map",
                                  "0",
                                  "-map",
                                  "1",
                                  "-map",
                                  "2",
                                  "-map",
                                  "3",
                                  "-map_chapters",
                                  "4",
                                  "-c:v",
                                  "ffv1",
                                  "-c:a",
                                  "pcm_s16le",
                                  "-c:s",
                                  "srt"},
                                 source));
    } else if (kind == "styled") {
        const std::string script = KeptSupportFile(
            "styled.ass", "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, "
                          "PrimaryColour, Bold, Italic, Alignment\nStyle: Default,Arial,20,&H0000FFFF,1,1,8\n\n"
                          "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:01.50,"
                          "Default,Styled\n");
        ASSERT_TRUE(MakeSubtitledFilm(source, "2", script, "ass"));
    } else {
        ASSERT_TRUE(MakeMP3WithCoverArt(source));
    }
    Chain chain;
    if (row.deletes)
        chain.push_back({"Delete Source File", "-DELSOURCEPERM"});
    const std::string out = convert(source, chain, row.ext, encoderPage(row.page), row.page);
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_TRUE(Has(lastBatch, "ok with warnings")) << lastBatch;
    EXPECT_EQ(Occurrences(lastBatch, row.said), 1u) << row.said << "\n" << lastBatch;
    if (*row.notSaid) {
        EXPECT_FALSE(Has(lastBatch, row.notSaid)) << lastBatch;
    }
    EXPECT_TRUE(PathExists(source)) << lastBatch;
}

INSTANTIATE_TEST_SUITE_P(
    KeptInKind, SaidChanges,
    ::testing::Values(SaidRow{"StyledIntoMp4", "styled", "MP4 (H264)", ".mp4", false,
                              "The source's styled subtitles (ASS) were written as plain text, without their styles: "
                              "the MP4 container holds subtitles as plain text only",
                              ""},
                      SaidRow{"StyledIntoWebm", "styled", "WebM (VP8)", ".webm", false,
                              "The source's styled subtitles (ASS) were written as plain text, without their styles: "
                              "the WEBM container holds subtitles as plain text only",
                              ""},
                      SaidRow{"LanguagesIntoWave", "languages", "Audio Extract (WAVE)", ".wav", true,
                              "Converted with warnings: 3 things were not kept.", ""},
                      SaidRow{"CoverIntoWave", "cover", "Audio Extract (WAVE)", ".wav", true,
                              "The source file was kept: the output holds no cover picture: the WAV container holds "
                              "none",
                              "Stream Selection keeps them"}),
    RowName<SaidRow>);
