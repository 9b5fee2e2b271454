// The one reading of ffmpeg's option words: each spelling ffmpeg takes for an option answers
// the engine's questions alike, and the words that only look like one do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SplitWords.h"
#include "engine/words/KRAOptionWords.h"

namespace {

// Every row's text becomes its word list through this one function, so each query in this file
// reads the same words.
constexpr auto Split = &SplitAtBlanks;

// One row per spelling: the argument text, the option asked about, and the value KRALastValue must
// give back for it.
struct Spelled {
    const char* name;
    const wchar_t* args;
    KRAOption option;
    // An empty value here also covers an option spelled with no word after it, as in the
    // LastWordHasNoValue row.
    const wchar_t* last; // the value ffmpeg takes; "" for none
};

// gtest prints a failing parameter through PrintTo; printing only the name keeps the message to
// the row's name instead of its raw bytes.
void PrintTo(const Spelled& row, std::ostream* out)
{
    *out << row.name;
}

class OptionSpellings : public testing::TestWithParam<Spelled> {};

TEST_P(OptionSpellings, TheLastOfAnySpellingIsTheValue)
{
    const Spelled& row = GetParam();
    // The rows pin down how the option is read. The later of two spellings wins, in either order
    // (LaterPlainCodecWins, LaterKindWins). A plain "-c" counts for every kind. A stream number
    // such as "-c:0" names no kind. A plain "-b" is the picture's bit rate only. A ":v" on a
    // sound-only option such as "-ar" makes it no match. A trailing option with no word after it
    // has no value.
    EXPECT_EQ(KRALastValue(Split(row.args), row.option), row.last);
}

// The name lambda turns each row's name into its test name, so every name in the list must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    OptionWords, OptionSpellings,
    testing::Values(Spelled{"VideoCodecByKind", L"-c:v libx264", KRAOption::VideoCodec, L"libx264"},
                    Spelled{"VideoCodecOldName", L"-vcodec mpeg4", KRAOption::VideoCodec, L"mpeg4"},
                    Spelled{"VideoCodecLongName", L"-codec:v libx265", KRAOption::VideoCodec, L"libx265"},
                    Spelled{"VideoCodecOfOneStream", L"-c:v:0 libvpx", KRAOption::VideoCodec, L"libvpx"},
                    Spelled{"PlainCodecIsEveryKinds", L"-c copy", KRAOption::SubtitleCodec, L"copy"},
                    Spelled{"LaterPlainCodecWins", L"-c:a aac -c copy", KRAOption::AudioCodec, L"copy"},
                    Spelled{"LaterKindWins", L"-c copy -c:a aac", KRAOption::AudioCodec, L"aac"},
                    Spelled{"SoundCodecIsNoPictureCodec", L"-c:a aac", KRAOption::VideoCodec, L""},
                    Spelled{"CodecByStreamNumberNamesNoKind", L"-c:0 aac", KRAOption::AudioCodec, L""},
                    Spelled{"SoundBitrate", L"-b:a 64k", KRAOption::AudioBitrate, L"64k"},
                    Spelled{"SoundBitrateOldName", L"-ab 96k", KRAOption::AudioBitrate, L"96k"},
                    Spelled{"PlainBitrateIsThePictures", L"-b 1M", KRAOption::VideoBitrate, L"1M"},
                    Spelled{"PlainBitrateIsNotTheSounds", L"-b 1M", KRAOption::AudioBitrate, L""},
                    Spelled{"SampleRateForSound", L"-ar:a 22050", KRAOption::SampleRate, L"22050"},
                    Spelled{"SampleRateNotForPicture", L"-ar:v 22050", KRAOption::SampleRate, L""},
                    Spelled{"Channels", L"-ac 2 -ac 6", KRAOption::Channels, L"6"},
                    Spelled{"PixelFormat", L"-pix_fmt:v yuv444p", KRAOption::PixelFormat, L"yuv444p"},
                    Spelled{"SizeIsNotSampleFormat", L"-sample_fmt s16", KRAOption::Size, L""},
                    Spelled{"FrameRate", L"-r 25 -r:v 50", KRAOption::FrameRate, L"50"},
                    Spelled{"PictureFilterLongName", L"-filter:v yadif", KRAOption::VideoFilter, L"yadif"},
                    Spelled{"SoundFrames", L"-frames:a 0", KRAOption::SoundFrames, L"0"},
                    Spelled{"PictureFramesAreNotSound", L"-frames:v 1", KRAOption::SoundFrames, L""},
                    Spelled{"LastWordHasNoValue", L"-r", KRAOption::FrameRate, L""}),
    [](const testing::TestParamInfo<Spelled>& info) { return std::string(info.param.name); });

// Each flag is the expected answer of one query on the same words, and maps lists, in order, the
// input maps KRAInputMaps is expected to return.
struct Chosen {
    const char* name;
    const wchar_t* args;
    bool copiesPicture, copiesSound, dropsPicture, dropsSound, silenced, mapsSubtitles;
    std::vector<std::wstring> maps;
};

void PrintTo(const Chosen& row, std::ostream* out)
{
    *out << row.name;
}

class StreamChoices : public testing::TestWithParam<Chosen> {};

TEST_P(StreamChoices, EachKindIsDroppedCopiedOrMappedAsTheWordsSay)
{
    const Chosen& row = GetParam();
    const KRAWordList words = Split(row.args);
    // "-c copy -c:a aac" still copies the picture: only a later word for the same kind takes a
    // copy back (CopyTakenBackForSound), and "COPY" in capitals counts as a copy.
    EXPECT_EQ(KRACopies(words, KRAStreamKind::Picture), row.copiesPicture);
    EXPECT_EQ(KRACopies(words, KRAStreamKind::Sound), row.copiesSound);
    EXPECT_EQ(KRADrops(words, KRAStreamKind::Picture), row.dropsPicture);
    EXPECT_EQ(KRADrops(words, KRAStreamKind::Sound), row.dropsSound);
    // Silence is read only from option words. In MuteAsAValueOfAnotherOption, "-frames:a" is the
    // value of "-metadata", so it mutes nothing.
    EXPECT_EQ(KRASilencesSound(words), row.silenced);
    // A left-out "-0:s" does not map subtitles, and "0:sub" is a map with an "s" in a name rather
    // than a subtitle kind.
    EXPECT_EQ(KRAMapsKind(words, KRAStreamKind::Subtitle), row.mapsSubtitles);
    // In the Maps row, "1:v" and "[out]" are not returned, while the left-out "-0:a:1" and the
    // optional "0:s:1?" are kept as written. So only maps of input 0 come back, left-out maps
    // included.
    EXPECT_EQ(KRAInputMaps(words), row.maps);
}

INSTANTIATE_TEST_SUITE_P(
    OptionWords, StreamChoices,
    testing::Values(
        Chosen{"PlainCopy", L"-c copy", true, true, false, false, false, false, {}},
        Chosen{"CopyOfThePictureOnly", L"-vcodec copy -acodec aac", true, false, false, false, false, false, {}},
        Chosen{"CopyTakenBackForSound", L"-c copy -c:a aac", true, false, false, false, false, false, {}},
        Chosen{"UpperCaseCopy", L"-c:v COPY", true, false, false, false, false, false, {}},
        Chosen{"SoundOnly", L"-vn -c:a aac", false, false, true, false, false, false, {}},
        Chosen{"Mute", L"-frames:a 0 -aframes 0", false, false, false, false, true, false, {}},
        Chosen{"MuteAsAValueOfAnotherOption", L"-metadata -frames:a", false, false, false, false, false, false, {}},
        Chosen{"Maps",
               L"-map 0:v -map 0:s:1? -map -0:a:1 -map 1:v -map [out]",
               false,
               false,
               false,
               false,
               false,
               true,
               {L"0:v", L"0:s:1?", L"-0:a:1"}},
        Chosen{"LeftOutSubtitlesAreNoMapOfThem",
               L"-map 0 -map -0:s",
               false,
               false,
               false,
               false,
               false,
               false,
               {L"0", L"-0:s"}},
        Chosen{
            "SubtitlesByKindNotByLetterInAName", L"-map 0:sub", false, false, false, false, false, false, {L"0:sub"}}),
    [](const testing::TestParamInfo<Chosen>& info) { return std::string(info.param.name); });

} // namespace

TEST(OptionWords, WordsThatEndTheOutputEarlyOrTimeItsFrames)
{
    // "-frames:a 0" alone only mutes, but followed by "-aframes 12" the later, non-zero sound
    // frame count ends the output early.
    for (const wchar_t* early :
         {L"-frames:v 1", L"-vframes 10", L"-frames 5", L"-fs 1M", L"-shortest", L"-frames:a 0 -aframes 12"})
        EXPECT_TRUE(KRAEndsEarly(Split(early))) << early;
    // Audio Mute's "-frames:a 0" leaves the sound out; it does not end the output.
    for (const wchar_t* whole : {L"-frames:a 0", L"-c:v libx264 -r 25", L"-map 0:v -fs"})
        EXPECT_FALSE(KRAEndsEarly(Split(whole))) << whole;
    // Each of these words leaves frame timing to ffmpeg's own choice. A rate set by "-r" or by an
    // fps filter sets no frame times.
    for (const wchar_t* timed : {L"-vsync vfr", L"-fps_mode:v passthrough", L"-enc_time_base -1", L"-copyts"})
        EXPECT_TRUE(KRASetsFrameTimes(Split(timed))) << timed;
    EXPECT_FALSE(KRASetsFrameTimes(Split(L"-r 25 -vf fps=25")));
}

TEST(OptionWords, AMapNamesItsTrackOfItsKind)
{
    // KRAMappedTrack returns the track index of a map of input 0 naming the asked kind, with any
    // trailing "?" ignored. It returns -1 when the map has no index, is of another kind, is a
    // left-out map, or names another input.
    EXPECT_EQ(KRAMappedTrack(L"0:a:2", KRAStreamKind::Sound), 2);
    EXPECT_EQ(KRAMappedTrack(L"0:a:2?", KRAStreamKind::Sound), 2);
    EXPECT_EQ(KRAMappedTrack(L"0:a", KRAStreamKind::Sound), -1);
    EXPECT_EQ(KRAMappedTrack(L"0:s:1", KRAStreamKind::Sound), -1);
    EXPECT_EQ(KRAMappedTrack(L"-0:a:1", KRAStreamKind::Sound), -1);
    EXPECT_EQ(KRAMappedTrack(L"1:a:1", KRAStreamKind::Sound), -1);
}

TEST(OptionWords, EveryNamedArgumentIsTakenOutAndGoesToItsPlace)
{
    // The program's own options, mixed among ffmpeg's, including one "-i" input.
    XStr args(L"-fextension mkv -loopvideo 3 -i /w.png -prev_gen_encNset x -contact_col 4 -contact_padding 2 "
              L"-fadein 1 -afadeout 2 -trimstart 0:01 -trimend 0:02 -vcodec libx264");
    // KRAPullNamedArguments edits args in place. Each named option and its value are removed and
    // land in the returned fields, so only ffmpeg's own words remain in args.
    const KRANamedArguments named = KRAPullNamedArguments(args);
    EXPECT_EQ(args.ToUTF8String(), "-vcodec libx264");
    EXPECT_EQ(named.loop.ToUTF8String(), "3");
    // ASSERT stops the test here, so the index below never reads past an empty inputs list.
    ASSERT_EQ(named.inputs.size(), 1u);
    EXPECT_EQ(named.inputs[0].ToUTF8String(), "/w.png");
    EXPECT_EQ(named.special.prevGenEncNset.ToUTF8String(), "x");
    EXPECT_EQ(named.special.contactCol.ToUTF8String(), "4");
    EXPECT_EQ(named.special.contactPadding.ToUTF8String(), "2");
    EXPECT_EQ(named.effects.fadeIn.ToUTF8String(), "1");
    EXPECT_EQ(named.effects.aFadeOut.ToUTF8String(), "2");
    EXPECT_EQ(named.effects.trimStart.ToUTF8String(), "0:01");
    EXPECT_EQ(named.effects.trimEnd.ToUTF8String(), "0:02");
}
