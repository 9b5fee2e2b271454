// The table of what each output container holds, row by row against what ffmpeg writes and
// ffprobe reads back: one film of two pictures, two sound tracks (the first French, titled) and
// a subtitle, with the file's artist and album, goes into each container through the words the
// settings fit makes of "keep every stream". ffmpeg must take those words; the output must hold
// the tracks the row says (one of a kind where it holds one, the subtitle in the row's codec or
// none), be read back under the row's name, be encoded by the encoders the row says ffmpeg
// picks, and keep each tag the row says it keeps, so that the read-back names no tag lost.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/RealFFmpegRunTest.h"
#include "common/SplitWords.h"
#include "common/TestFiles.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/words/KRAContainers.h"
#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASettingsFit.h"

namespace {

// The words a container's page would add: a sound file leaves the picture out, a GIF the sound,
// and 3GP's own encoders (H.263 takes only a few sizes, AMR is not in every ffmpeg) are
// replaced by ones it also holds.
const std::map<std::wstring, std::wstring> kPageWords = {{L"m4a", L"-vn"},
                                                         {L"m4b", L"-vn"},
                                                         {L"mka", L"-vn"},
                                                         {L"mp3", L"-vn"},
                                                         {L"wav", L"-vn"},
                                                         {L"aiff", L"-vn"},
                                                         {L"aac", L"-vn"},
                                                         {L"adts", L"-vn"},
                                                         {L"flac", L"-vn"},
                                                         {L"oga", L"-vn"},
                                                         {L"opus", L"-vn"},
                                                         {L"gif", L"-an"},
                                                         {L"apng", L"-an"},
                                                         {L"png", L"-an -frames:v 1"},
                                                         {L"jpg", L"-an -frames:v 1"},
                                                         {L"jpeg", L"-an -frames:v 1"},
                                                         {L"webp", L"-an -frames:v 1"},
                                                         {L"bmp", L"-an -frames:v 1"},
                                                         {L"tif", L"-an -frames:v 1"},
                                                         {L"tiff", L"-an -frames:v 1"},
                                                         {L"image2", L"-an -frames:v 1"},
                                                         {L"image2pipe", L"-an -frames:v 1 -c:v png"},
                                                         {L"3gp", L"-c:v mpeg4 -c:a aac"},
                                                         {L"3g2", L"-c:v mpeg4 -c:a aac"}};

// The extension of a file that a container named only by "-f" writes.
const std::map<std::wstring, std::string> kFormatOnly = {
    {L"ipod", "m4a"}, {L"matroska", "mkv"}, {L"image2", "png"}, {L"image2pipe", "png"}};

// The codec ffprobe names what an encoder writes.
const std::map<std::wstring, std::wstring> kCodecOfEncoder = {
    {L"libvpx-vp9", L"vp9"},      {L"libopus", L"opus"},       {L"mpeg4", L"mpeg4"}, {L"libmp3lame", L"mp3"},
    {L"flv1", L"flv1"},           {L"msmpeg4", L"msmpeg4v3"},  {L"wmav2", L"wmav2"}, {L"mpeg2video", L"mpeg2video"},
    {L"pcm_s16le", L"pcm_s16le"}, {L"pcm_s16be", L"pcm_s16be"}};

constexpr auto Split = &SplitAtBlanks;

std::string Narrow(const std::wstring& text)
{
    return XStr(text.c_str()).ToUTF8String();
}

ToolRunResult RunTool(const std::vector<std::string>& command)
{
    ToolRunOptions options;
    options.searchPath = true;
    return RunProcess(command, options);
}

KRAProbedFile Probe(const std::string& path)
{
    return KRAProbedFileOf(
        RunTool({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", path}).out);
}

// The first sound track decoded to 32-bit samples: the same for two files of the same samples.
std::string SoundMD5(const std::string& path)
{
    return RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "md5",
                    "-"})
        .out;
}

std::vector<const KRAProbedStream*> OfKind(const KRAProbedFile& file, KRAStreamKind kind)
{
    std::vector<const KRAProbedStream*> streams;
    for (const KRAProbedStream& stream : file.streams)
        if (stream.kind == kind)
            streams.push_back(&stream);
    return streams;
}

using ContainerRow = RowsOf<RealFFmpegRunTest, const KRAContainer*>;

} // namespace

TEST_P(ContainerRow, IsWhatFFmpegWritesAndReadsBack)
{
    const KRAContainer& row = *GetParam();
    const std::string subtitle = KeptSupportFile("one-line.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    const std::string source = dir.file("film.mkv");
    std::vector<std::string> clip;
    for (const std::wstring& word :
         Split(L"-v error -nostdin -f lavfi -i testsrc=duration=1:size=64x48:rate=10 -f lavfi -i sine=duration=1 "
               L"-f lavfi -i sine=duration=1:frequency=880 -i SUBTITLE -map 0 -map 0 -map 1 -map 2 -map 3 "
               L"-c:v mpeg4 -c:a aac -c:s srt -metadata artist=Me -metadata album=Al -metadata:s:a:0 language=fra "
               L"-metadata:s:a:0 title=Voice"))
        clip.push_back(word == L"SUBTITLE" ? subtitle : Narrow(word));
    ASSERT_TRUE(MakeClipOnce(clip, source));

    // "-f ipod" is how the words name the M4A muxer, "-f matroska" an MKV's.
    const std::wstring name = row.name;
    const auto formatOnly = kFormatOnly.find(name);
    const std::string extension = formatOnly != kFormatOnly.end() ? formatOnly->second : Narrow(name);
    const std::string dest = dir.file("out." + extension);
    const auto page = kPageWords.find(name);
    std::wstring asked = L"-map 0:v? -map 0:a?";
    if (row.subtitles)
        asked += L" -map 0:s?";
    if (formatOnly != kFormatOnly.end())
        asked += L" -f " + name;
    if (page != kPageWords.end())
        asked += L" " + page->second;
    std::vector<std::wstring> words = Split(asked);
    const KRASettingsFit fit = KRAFitSettings(words, std::wstring(dest.begin(), dest.end()));
    ASSERT_TRUE(fit.refused.IsEmpty()) << fit.refused.ToUTF8String();

    std::vector<std::string> command{"ffmpeg", "-v", "error", "-nostdin", "-i", source};
    for (const std::wstring& word : words)
        command.push_back(Narrow(word));
    command.insert(command.end(), {"-y", dest});
    const ToolRunResult run = RunTool(command);
    ASSERT_EQ(run.status, 0) << run.err;

    const KRAProbedFile output = Probe(dest);
    ASSERT_TRUE(output.readable);
    EXPECT_EQ(output.formatName, *row.readBackAs ? row.readBackAs : L"png_pipe");
    const auto pictures = OfKind(output, KRAStreamKind::Picture);
    const auto sounds = OfKind(output, KRAStreamKind::Sound);
    const auto subtitles = OfKind(output, KRAStreamKind::Subtitle);
    const bool soundFile = page != kPageWords.end() && page->second == L"-vn";
    if (!soundFile) {
        EXPECT_EQ(pictures.size(), row.onePicture ? 1u : 2u);
    }
    if (!row.picturesOnly) {
        EXPECT_EQ(sounds.size(), row.oneSound ? 1u : 2u);
    }
    if (row.subtitles) {
        ASSERT_EQ(subtitles.size(), std::wstring(row.subtitles).empty() ? 0u : 1u);
        if (!subtitles.empty()) {
            EXPECT_EQ(subtitles[0]->codec, row.subtitles);
        }
    }
    if (*row.pictureEncoder && !pictures.empty()) {
        EXPECT_EQ(pictures[0]->codec, kCodecOfEncoder.at(row.pictureEncoder));
    }
    if (*row.soundEncoder && !sounds.empty()) {
        EXPECT_EQ(sounds[0]->codec, kCodecOfEncoder.at(row.soundEncoder));
    }

    // A tag the row says the container keeps is there (a language perhaps under its other code).
    if (row.languages && !sounds.empty()) {
        EXPECT_FALSE(sounds[0]->language.empty());
    }
    if (row.trackTitles && !sounds.empty()) {
        EXPECT_EQ(sounds[0]->title, L"Voice");
    }
    if (row.fileTags) {
        EXPECT_EQ(output.artist, L"Me");
        EXPECT_EQ(output.album, L"Al");
    }
    // ... and the read-back, told the container written, names none of them lost (a 3GP is
    // read back as the MOV family, whose first row, MP4, keeps the file's tags a 3GP loses).
    KRAStreamChoice choice = KRAStreamChoiceOf(words);
    choice.container = &row;
    for (const XStr& line : KRACompareStreams(Probe(source), output, choice, {}).lost)
        ADD_FAILURE() << "lost: " << line.ToUTF8String();

    // Without maps, ffmpeg gives the output the source's subtitle where the row says so.
    std::vector<std::string> unasked{"ffmpeg", "-v", "error", "-nostdin", "-i", source};
    if (formatOnly != kFormatOnly.end())
        unasked.insert(unasked.end(), {"-f", Narrow(name)});
    if (page != kPageWords.end())
        for (const std::wstring& word : Split(page->second))
            unasked.push_back(Narrow(word));
    const std::string plain = dir.file("plain." + extension);
    unasked.insert(unasked.end(), {"-y", plain});
    ASSERT_EQ(RunTool(unasked).status, 0);
    EXPECT_EQ(OfKind(Probe(plain), KRAStreamKind::Subtitle).size(), row.subtitlesUnasked ? 1u : 0u);
}

// The sound and the subtitles a row says the film pages may offer and name: ffmpeg writes each
// sound the row holds into the container, and ffprobe reads it back as that codec; it refuses the
// others (or writes what ffprobe reads as something else). A text subtitle asked for as mov_text
// is MPEG-4 timed text where the row says so.
TEST_P(ContainerRow, HoldsTheSoundAndTimedTextItSays)
{
    const KRAContainer& row = *GetParam();
    const std::wstring name = row.name;
    const auto formatOnly = kFormatOnly.find(name);
    const std::string extension = formatOnly != kFormatOnly.end() ? formatOnly->second : Narrow(name);
    const auto write = [&](std::vector<std::string> command, const std::string& file) {
        if (formatOnly != kFormatOnly.end())
            command.insert(command.end(), {"-f", Narrow(name)});
        command.insert(command.end(), {"-y", file});
        return RunTool(command).status == 0;
    };
    for (const auto& [encoder, codec] : {std::pair{"aac", L"aac"}, {"libopus", L"opus"}, {"libvorbis", L"vorbis"}}) {
        const std::string out = dir.file(std::string(encoder) + "." + extension);
        bool held =
            write({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a", encoder}, out);
        if (held) {
            const KRAProbedFile written = Probe(out);
            const auto sounds = OfKind(written, KRAStreamKind::Sound);
            held = sounds.size() == 1 && sounds[0]->codec == codec;
        }
        EXPECT_EQ(held, KRAHoldsSound(row, codec)) << encoder;
    }

    const std::string subtitle = KeptSupportFile("one-line.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    const std::string timed = dir.file("timed." + extension);
    const bool written = write({"ffmpeg", "-v", "error", "-nostdin", "-i", subtitle, "-c:s", "mov_text"}, timed);
    const std::string tag = written ? RunTool({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                                               "stream=codec_tag_string", "-of", "csv=p=0", timed})
                                          .out
                                    : std::string();
    EXPECT_EQ(tag.rfind("tx3g", 0) == 0, row.timedText) << tag;
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerRow, testing::ValuesIn([] {
                             std::vector<const KRAContainer*> rows;
                             for (const KRAContainer& row : KRAContainerRows())
                                 rows.push_back(&row);
                             return rows;
                         }()),
                         [](const testing::TestParamInfo<const KRAContainer*>& info) {
                             std::string name = Narrow(info.param->name);
                             // Test names begin with a letter.
                             return std::isdigit(static_cast<unsigned char>(name[0])) ? "f" + name : name;
                         });

// The container table's copied sound it refuses, row by row against ffmpeg: a copy of that sound
// into the container fails in ffmpeg's own words, and the words the settings fit makes of the
// same copy write it, keeping every decoded sample where the sound was lossless (and naming the
// reason the source stays where it was not).
namespace {

struct RefusedRow {
    const char* name;
    const char* source;            // the clip's file name
    std::vector<std::string> made; // the sound's codec words for ffmpeg
    const wchar_t* container;      // the output's extension
    const char* written;           // ffprobe's codec of the fitted output's sound
    bool lossless;                 // every decoded sample kept
};

PRINT_ROWS_BY_NAME(RefusedRow)

using RefusedCopiedSound = RowsOf<RealFFmpegRunTest, RefusedRow>;

} // namespace

TEST_P(RefusedCopiedSound, FailsCopiedAndIsWrittenAsTheFitSays)
{
    const RefusedRow& row = GetParam();
    const std::string source = dir.file(row.source);
    std::vector<std::string> clip{"-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=d=1:sample_rate=48000"};
    clip.insert(clip.end(), row.made.begin(), row.made.end());
    ASSERT_TRUE(MakeClipOnce(clip, source));
    const std::string copied = dir.file(std::string("copied.") + Narrow(row.container));
    EXPECT_NE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", source, "-c", "copy", "-y", copied}).status, 0)
        << "ffmpeg takes the copy: the row is wrong";

    // The track as ffprobe gives it, the way the run reads the source.
    const std::string fields = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=codec_name,sample_fmt,channel_layout,bits_per_raw_sample,channels",
                                        "-of", "csv=p=0:nk=0", source})
                                   .out;
    const auto field = [&](const std::string& key) {
        const size_t at = fields.find(key + "=");
        const size_t end = fields.find_first_of(",\n", at);
        return at == std::string::npos ? std::string() : fields.substr(at + key.size() + 1, end - at - key.size() - 1);
    };
    const auto wide = [&](const std::string& key) {
        const std::string value = field(key);
        return std::wstring(value.begin(), value.end());
    };
    const KRACopiedSound sound{wide("codec_name"), wide("sample_fmt"), wide("channel_layout"),
                               std::atoi(field("bits_per_raw_sample").c_str()), std::atoi(field("channels").c_str())};
    std::vector<std::wstring> words = SplitAtBlanks(L"-vcodec copy -acodec copy");
    const std::wstring dest = L"/out/film." + std::wstring(row.container);
    ASSERT_TRUE(KRACopiedSoundCodecsMatter(words, dest));
    const KRASettingsFit fit = KRAFitSettings(words, dest, false, {sound});
    ASSERT_TRUE(fit.refused.IsEmpty()) << fit.refused.ToUTF8String();
    ASSERT_EQ(fit.notApplied.size(), 1u);
    EXPECT_EQ(fit.lowered.IsEmpty(), row.lossless) << fit.lowered.ToUTF8String();

    std::vector<std::string> command{"ffmpeg", "-v", "error", "-nostdin", "-i", source};
    for (const std::wstring& word : words)
        command.push_back(Narrow(word));
    const std::string out = dir.file(std::string("fitted.") + Narrow(row.container));
    command.insert(command.end(), {"-y", out});
    const ToolRunResult run = RunTool(command);
    ASSERT_EQ(run.status, 0) << run.err;
    const KRAProbedFile written = Probe(out);
    ASSERT_EQ(written.streams.size(), 1u);
    EXPECT_EQ(Narrow(written.streams[0].codec), row.written);
    if (row.lossless) {
        EXPECT_EQ(SoundMD5(out), SoundMD5(source)) << "every sample as the source's";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, RefusedCopiedSound,
    testing::Values(
        RefusedRow{"OpusIntoMov", "opus.webm", {"-c:a", "libopus"}, L"mov", "aac", false},
        RefusedRow{"TrueHdIntoMov", "truehd.mka", {"-c:a", "truehd", "-strict", "-2"}, L"mov", "alac", true},
        RefusedRow{"WavPackIntoMp4", "wavpack.mka", {"-c:a", "wavpack"}, L"mp4", "alac", true},
        RefusedRow{
            "WavPack32IntoMov", "wavpack32.mka", {"-c:a", "wavpack", "-sample_fmt", "s32p"}, L"mov", "pcm_s32le", true},
        RefusedRow{"Pcm8IntoMkv", "pcm8.mov", {"-c:a", "pcm_s8"}, L"mkv", "pcm_s16le", true},
        RefusedRow{"Pcm8IntoMka", "pcm8.mov", {"-c:a", "pcm_s8"}, L"mka", "pcm_s16le", true}),
    RowName<RefusedRow>);
