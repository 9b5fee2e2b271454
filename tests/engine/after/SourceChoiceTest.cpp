// What the source must have for the settings, on ffprobe answers written out: a track chosen by
// its number that the source lacks and sound to extract from a source without any are said in
// a sentence before ffmpeg; and how long a part of a join lasts when a subtitle runs past it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/SplitWords.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/words/KRAUnmetChoice.h"

namespace {

// "v" picture, "c" cover, "a" sound, "s" subtitle, each from start for length seconds.
KRAProbedFile File(const std::vector<std::string>& kinds, double start, double length, double container)
{
    std::string json = "{\"streams\":[";
    for (size_t i = 0; i < kinds.size(); ++i) {
        const char kind = kinds[i][0];
        const std::string type = kind == 'a' ? "audio" : kind == 's' ? "subtitle" : "video";
        // A subtitle line runs on to the container's end.
        const double own = kind == 's' ? container - start : length;
        json += std::string(i ? "," : "") + "{\"codec_type\":\"" + type + "\",\"start_time\":\"" +
                std::to_string(start) + "\",\"duration\":\"" + std::to_string(own) +
                "\",\"disposition\":{\"attached_pic\":" + (kind == 'c' ? "1" : "0") + "}}";
    }
    return KRAProbedFileOf(json + "],\"format\":{\"duration\":\"" + std::to_string(container) + "\"}}");
}

struct ChoiceCase {
    const char* name;
    const wchar_t* words; // ffmpeg's output options, as fitted
    std::vector<std::string> source;
    std::string said; // empty: the source meets them
};

void PrintTo(const ChoiceCase& row, std::ostream* out)
{
    *out << row.name;
}

// The source's kinds, as a call: a braced list would lay each row out a field a line.
template <typename... K>
std::vector<std::string> Kinds(K... kinds)
{
    return {kinds...};
}

class UnmetChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(UnmetChoice, IsSaidBeforeFFmpeg)
{
    const ChoiceCase& row = GetParam();
    const KRAWordList words = SplitAtBlanks(row.words);
    XStr why;
    EXPECT_EQ(KRASourceMeetsChoice(words, File(row.source, 0, 4, 4), why), row.said.empty());
    EXPECT_EQ(why.ToUTF8String(), row.said);
    // Only a choice the source may lack asks for its probe.
    if (!row.said.empty()) {
        EXPECT_TRUE(KRAChoiceNeedsSource(words));
    }
}

INSTANTIATE_TEST_SUITE_P(
    SourceChoice, UnmetChoice,
    testing::Values(
        ChoiceCase{"SecondSoundOfOne", L"-map 0:v? -map 0:a:1 -map 0:s? -c:v libx264", Kinds("v", "a"),
                   "Stream Selection chooses the second audio stream (-map 0:a:1), and the source has only one: choose "
                   "another audio stream in Stream Selection."},
        ChoiceCase{"SecondSoundOfTwo", L"-map 0:v? -map 0:a:1 -c:v libx264", Kinds("v", "a", "a"), ""},
        ChoiceCase{"FirstSubtitleOfNone", L"-map 0:v? -map 0:a? -map 0:s:0", Kinds("v", "a"),
                   "Stream Selection chooses the first subtitle stream (-map 0:s:0), and the source has none: choose "
                   "another subtitle stream in Stream Selection."},
        ChoiceCase{"ThirdPictureCountsCovers", L"-map 0:v:2", Kinds("v", "c", "a"),
                   "Stream Selection chooses the third video stream (-map 0:v:2), and the source has only two: choose "
                   "another video stream in Stream Selection."},
        ChoiceCase{"AMapThatMayFindNothing", L"-map 0:a:3? -map 0:s:1?", Kinds("v", "a"), ""},
        ChoiceCase{"AKindLeftOut", L"-map 0:v? -an -map 0:a:1", Kinds("v", "a"), ""},
        ChoiceCase{"SoundExtractedOfNone", L"-vn -acodec copy -map 0:a:0", Kinds("v"),
                   "The source has no sound, and the settings keep only the sound (the picture is left out): there is "
                   "nothing to convert. Choose an encoder that keeps the picture."},
        ChoiceCase{"SoundExtracted", L"-vn -acodec copy -map 0:a:0", Kinds("v", "a"), ""},
        ChoiceCase{"PictureOfASoundlessFilm", L"-c:v libx264 -c:a aac", Kinds("v"), ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

} // namespace

TEST(SourceChoice, OnlyAChoiceTheSourceMayLackAsksForItsProbe)
{
    EXPECT_FALSE(KRAChoiceNeedsSource(SplitAtBlanks(L"-map 0:v? -map 0:a? -map 0:s? -c:v libx264")));
    EXPECT_FALSE(KRAChoiceNeedsSource(SplitAtBlanks(L"-c:v libx264 -c:a aac")));
    EXPECT_TRUE(KRAChoiceNeedsSource(SplitAtBlanks(L"-vn -c:a libmp3lame")));
    EXPECT_TRUE(KRAChoiceNeedsSource(SplitAtBlanks(L"-map 0:a:1 -c:v libx264")));
    // A source ffprobe could not read says nothing: ffmpeg's own words then stand.
    XStr why;
    EXPECT_TRUE(KRASourceMeetsChoice(SplitAtBlanks(L"-vn -c:a aac"), KRAProbedFileOf(std::string("not json")), why));
    EXPECT_TRUE(why.IsEmpty());
}

// A part of a join adds its picture and sound: a subtitle line past them adds nothing.
TEST(SourceChoice, APartLastsAsLongAsItsPictureAndSound)
{
    EXPECT_EQ(KRAMediaLengthMS(File({"v", "a", "s"}, 0, 5, 9)), 5000);
    EXPECT_EQ(KRAMediaLengthMS(File({"v", "a"}, 0, 5, 5)), 5000);
    EXPECT_EQ(KRAMediaLengthMS(File({"a"}, 1, 3, 4)), 3000) << "counted from the part's own start";
    EXPECT_EQ(KRAMediaLengthMS(File({"s"}, 0, 0, 6)), 6000) << "nothing else tells: the container's length";
    EXPECT_EQ(KRAMediaLengthMS(KRAProbedFileOf(std::string("{\"streams\":[{\"codec_type\":\"video\"}],"
                                                           "\"format\":{\"duration\":\"7\"}}"))),
              7000)
        << "a picture of no length of its own";
}
