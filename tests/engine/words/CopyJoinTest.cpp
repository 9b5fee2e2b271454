// Which parts a join by copying refuses: every detail of a copied stream that the first part's
// description would misstate for a later one, the codec alone of a stream that is encoded.
#include <gtest/gtest.h>

#include <string>

#include "engine/words/KRACopyJoin.h"

namespace {

FFprobeStreamList Part(const wchar_t* pixelFormat, const wchar_t* profile, const wchar_t* timeBase, double rate,
                       int sampleRate, int channels)
{
    FFprobeStreamList list;
    list.readable = true;
    FFprobeStream picture;
    picture.kind = FFprobeStream::Picture;
    picture.codecName = L"h264";
    picture.width = 320;
    picture.height = 240;
    picture.pixelFormat = pixelFormat;
    picture.profile = profile;
    picture.timeBase = timeBase;
    picture.rFrameRate = rate;
    FFprobeStream sound;
    sound.kind = FFprobeStream::Sound;
    sound.codecName = L"aac";
    sound.sampleFormat = L"fltp";
    sound.sampleRate = sampleRate;
    sound.channels = channels;
    list.streams = {picture, sound};
    return list;
}

const FFprobeStreamList kFirst = Part(L"yuv420p", L"High", L"1/12800", 25, 44100, 2);

struct JoinCase {
    const char* name;
    FFprobeStreamList second;
    bool pictureCopied, soundKept;
    const char* differs; // what the sentence names; "": alike
};

void PrintTo(const JoinCase& row, std::ostream* out)
{
    *out << row.name;
}

class CopyJoin : public ::testing::TestWithParam<JoinCase> {};

} // namespace

TEST_P(CopyJoin, RefusesWhatTheFirstPartsDescriptionWouldMisstate)
{
    const JoinCase& c = GetParam();
    const std::string said =
        KRAUnlikeCopyParts({{L"/a.mp4", kFirst}, {L"/b.mp4", c.second}}, true, c.pictureCopied, c.soundKept, true)
            .ToUTF8String();
    if (!*c.differs)
        EXPECT_EQ(said, "");
    else
        EXPECT_EQ(
            said.rfind(std::string("Files whose ") + c.differs + " differ cannot be joined by copying: '/a.mp4'", 0),
            0u)
            << said;
}

INSTANTIATE_TEST_SUITE_P(
    CopyJoin, CopyJoin,
    ::testing::Values(
        JoinCase{"Alike", Part(L"yuv420p", L"High", L"1/12800", 25, 44100, 2), true, true, ""},
        JoinCase{"PixelFormat", Part(L"yuv444p", L"High", L"1/12800", 25, 44100, 2), true, true, "pixel formats"},
        JoinCase{"Profile", Part(L"yuv420p", L"Main", L"1/12800", 25, 44100, 2), true, true, "profiles"},
        // 30 pictures a second fit the first part's ticks of 1/12800 s.
        JoinCase{"RateTheTicksCarry", Part(L"yuv420p", L"High", L"1/15360", 30, 44100, 2), true, true, ""},
        JoinCase{"Channels", Part(L"yuv420p", L"High", L"1/12800", 25, 44100, 6), true, true, "sound channel counts"},
        JoinCase{"SoundLeftOut", Part(L"yuv420p", L"High", L"1/12800", 25, 48000, 6), true, false, ""},
        JoinCase{"PictureEncoded", Part(L"yuv444p", L"Main", L"1/12800", 25, 44100, 2), false, true, ""},
        JoinCase{"NotRead", FFprobeStreamList{}, true, true, ""}),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// The first part's ticks, in an AVI one a picture at 25 a second, cannot time a later part of
// 30 pictures a second.
TEST(CopyJoinRate, APartFasterThanTheFirstPartsTicksIsRefused)
{
    const std::vector<KRAJoinPart> parts{{L"/a.avi", Part(L"yuv420p", L"High", L"1/25", 25, 44100, 2)},
                                         {L"/b.avi", Part(L"yuv420p", L"High", L"1/30", 30, 44100, 2)}};
    EXPECT_EQ(KRAUnlikeCopyParts(parts, true, true, true, true).ToUTF8String(),
              "Files whose frame rates differ cannot be joined by copying: '/a.avi' has 25 and '/b.avi' has 30, and a "
              "copy keeps each part as it is. Choose an encoder that encodes, which makes every part alike.");
}
