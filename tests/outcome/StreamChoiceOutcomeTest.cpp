// The streams Stream Selection chooses are the output's, measured in it: the sound track chosen
// through an extracting page (its tone and language, and nothing besides), and the subtitle
// track a Cut keeps, cut with the picture (its lines, their times, the file's length).
#include <gtest/gtest.h>

#include <cstdio>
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

// An extracting page with a choice of Stream Selection, from a film with English sound at
// 440 Hz and French at 880 Hz, and an English subtitle.
struct SoundChoice {
    const char* name;
    const char* page;
    const char* ext;
    const char* selection;
    Chain more;        // effects after Stream Selection
    int hz;            // the tone of the track the output holds
    const char* said;  // the one sentence the file's log has; "" for none
    bool withWarnings; // whether it makes the verdict "converted with warnings"
};

void PrintTo(const SoundChoice& row, std::ostream* out)
{
    *out << row.name;
}

const SoundChoice kSoundChoices[] = {
    {"AACSecond",
     "Audio Extract (AAC)",
     ".m4a",
     "-map 0:v? -map 0:a:1 -map 0:s?",
     {},
     880,
     "Kept 0 of 1 subtitle track: the M4A container holds no subtitles",
     false},
    {"WAVESecondWithBitrate",
     "Audio Extract (WAVE)",
     ".wav",
     "-map 0:v? -map 0:a:1 -sn",
     {{"Audio Bitrate", "-b:a 128k"}},
     880,
     "Audio Bitrate was not applied: the sound is uncompressed PCM, which has no bit rate to choose",
     true},
    {"WAVEFirst", "Audio Extract (WAVE)", ".wav", "-map 0:v? -map 0:a:0 -sn", {}, 440, "", false},
    {"WAVEAll",
     "Audio Extract (WAVE)",
     ".wav",
     "-map 0:v? -map 0:a? -sn",
     {},
     440,
     "Kept 1 of 2 sound tracks: the WAV container holds one sound track",
     false},
};

class StreamChoiceOutcome : public EffectOutcome {};

class ExtractedSoundChoice : public StreamChoiceOutcome, public ::testing::WithParamInterface<SoundChoice> {};

// The page keeps the track Stream Selection chose in place of its own first one: one sound
// track, the chosen one, as long as the source; a setting the output cannot carry is named, one
// the user did not choose never is.
TEST_P(ExtractedSoundChoice, TheOutputHoldsTheChosenTrackAlone)
{
    const SoundChoice& c = GetParam();
    const std::string source = dir.file("languages.mkv");
    ASSERT_TRUE(MakeTwoLanguageVideo(source, "2", true));
    Chain chain = {{"Stream Selection", setting("Stream Selection", c.selection)}};
    for (const auto& [name, args] : c.more)
        chain.push_back({name, setting(name, args)});
    const std::string out = convert(source, chain, c.ext, encoderPage(c.page), c.page);
    ASSERT_FALSE(out.empty()) << lastBatch;

    EXPECT_EQ(StreamTypes(out), std::vector<std::string>{"audio"});
    const int other = c.hz == 440 ? 880 : 440;
    const double chosen = BandVolume(out, c.hz), left = BandVolume(out, other);
    RecordProperty("chosen_band_db", std::to_string(chosen));
    RecordProperty("other_band_db", std::to_string(left));
    EXPECT_GT(chosen, left + 20) << c.hz << " Hz against " << other << " Hz";
    EXPECT_NEAR(Number(StreamFields(out, "a:0"), "duration"), ProbedDuration(source), 0.1);
    if (std::string(c.ext) == ".m4a") {
        EXPECT_EQ(Text(StreamFields(out, "a:0"), "TAG:language"), c.hz == 880 ? "fre" : "eng");
    }

    EXPECT_EQ(Has(lastBatch, "ok with warnings"), c.withWarnings) << lastBatch;
    if (*c.said) {
        EXPECT_TRUE(Has(lastBatch, c.said)) << lastBatch;
    }
    EXPECT_EQ(Has(lastBatch, "Audio Bitrate"), Has(c.said, "Audio Bitrate")) << lastBatch;
    EXPECT_EQ(Has(lastBatch, "Kept "), Has(c.said, "Kept ")) << lastBatch;
}

INSTANTIATE_TEST_SUITE_P(ExtractPages, ExtractedSoundChoice, ::testing::ValuesIn(kSoundChoices),
                         [](const ::testing::TestParamInfo<SoundChoice>& info) {
                             return std::string(info.param.name);
                         });

// A subtitle line as read back: its times in milliseconds and its text.
struct Line {
    int64_t from, to;
    std::string text;
};

std::vector<Line> SubtitleLines(const std::string& path)
{
    std::vector<Line> lines;
    const std::vector<std::string> text =
        Lines(RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:s:0", "-f", "srt", "-"}).out);
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        int h1, m1, s1, ms1, h2, m2, s2, ms2;
        if (std::sscanf(text[i].c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &ms1, &h2, &m2, &s2, &ms2) != 8)
            continue;
        lines.push_back(
            Line{((h1 * 60LL + m1) * 60 + s1) * 1000 + ms1, ((h2 * 60LL + m2) * 60 + s2) * 1000 + ms2, text[i + 1]});
    }
    return lines;
}

// A Cut of the source with three subtitle lines (0-3 s, 3-6 s, 6-10 s), with Stream Selection's
// choice of its subtitle track; what the output's subtitle then holds.
struct SubtitleCut {
    const char* name;
    const char* selection;
    const char* cut;
    double seconds;
    std::vector<Line> lines;
};

void PrintTo(const SubtitleCut& row, std::ostream* out)
{
    *out << row.name;
}

const SubtitleCut kSubtitleCuts[] = {
    {"ChosenTrack",
     "-map 0:v? -map 0:a? -map 0:s:0",
     "-ss 00:00:02.500 -t 00:00:02.500",
     2.5,
     {{0, 500, "One"}, {500, 2500, "Two"}}},
    {"EveryTrack",
     "-map 0:v? -map 0:a? -map 0:s?",
     "-ss 00:00:04 -t 00:00:04",
     4,
     {{0, 2000, "Two"}, {2000, 4000, "Three"}}},
    {"StartOnly", "-map 0:v? -map 0:a? -map 0:s:0", "-ss 00:00:07", 3, {{0, 3000, "Three"}}},
};

class CutSubtitles : public StreamChoiceOutcome, public ::testing::WithParamInterface<SubtitleCut> {};

// The line on screen where the part begins is there from its start, each line moves as the
// picture does, and the last ends with the part: the file is as long as the part asked for.
TEST_P(CutSubtitles, TheSubtitleIsCutWithThePicture)
{
    const SubtitleCut& c = GetParam();
    const std::string source = subtitledSource();
    ASSERT_FALSE(HasFailure());
    const Chain chain = {{"Stream Selection", setting("Stream Selection", c.selection)},
                         {"Cut", setting("Cut", c.cut)}};
    const std::string out = convert(source, chain);
    ASSERT_FALSE(out.empty()) << lastBatch;

    EXPECT_NEAR(Number(FormatFields(out), "duration"), c.seconds, 0.1);
    EXPECT_NEAR(VideoSeconds(out), c.seconds, 0.1);
    const std::vector<Line> lines = SubtitleLines(out);
    ASSERT_EQ(lines.size(), c.lines.size()) << lastBatch;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, c.lines[i].text);
        EXPECT_NEAR(lines[i].from, c.lines[i].from, 50) << lines[i].text;
        EXPECT_NEAR(lines[i].to, c.lines[i].to, 50) << lines[i].text;
    }
    EXPECT_EQ(Text(StreamFields(out, "s:0"), "TAG:language"), "eng") << "the track's language stays";
    EXPECT_FALSE(Has(lastBatch, "with warnings")) << lastBatch;
}

INSTANTIATE_TEST_SUITE_P(Cut, CutSubtitles, ::testing::ValuesIn(kSubtitleCuts),
                         [](const ::testing::TestParamInfo<SubtitleCut>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
