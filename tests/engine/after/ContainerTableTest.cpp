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
#include "common/SplitWords.h"
#include "common/TestFiles.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/words/KRAContainers.h"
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

KRAProbedFile Probe(const std::string& path)
{
    ToolRunOptions options;
    options.searchPath = true;
    return KRAProbedFileOf(
        RunProcess({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", path}, options).out);
}

std::vector<const KRAProbedStream*> OfKind(const KRAProbedFile& file, KRAStreamKind kind)
{
    std::vector<const KRAProbedStream*> streams;
    for (const KRAProbedStream& stream : file.streams)
        if (stream.kind == kind)
            streams.push_back(&stream);
    return streams;
}

class ContainerRow : public testing::TestWithParam<const KRAContainer*> {
protected:
    void SetUp() override
    {
        if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    TestTempDir dir;
};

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
    ToolRunOptions options;
    options.searchPath = true;
    const ToolRunResult run = RunProcess(command, options);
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
    ASSERT_EQ(RunProcess(unasked, options).status, 0);
    EXPECT_EQ(OfKind(Probe(plain), KRAStreamKind::Subtitle).size(), row.subtitlesUnasked ? 1u : 0u);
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
