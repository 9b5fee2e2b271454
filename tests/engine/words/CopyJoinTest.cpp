// Which parts a join by copying refuses: every detail of a kept, copied stream that the first
// part's description would misstate for a later one; nothing of one that is encoded.
#include <gtest/gtest.h>

#include <string>

#include "engine/words/KRACopyJoin.h"

namespace {

FFprobeStream Stream(FFprobeStream::Kind kind, const wchar_t* codec)
{
    FFprobeStream stream;
    stream.kind = kind;
    stream.codecName = codec;
    return stream;
}

// 320x240 H.264 at 25 a second, AAC and MP3 sound at 44.1 kHz in stereo, an SRT subtitle.
FFprobeStreamList Part()
{
    FFprobeStreamList list;
    list.readable = true;
    list.formatName = L"mov,mp4,m4a,3gp,3g2,mj2";
    FFprobeStream picture = Stream(FFprobeStream::Picture, L"h264");
    picture.width = 320;
    picture.height = 240;
    picture.pixelFormat = L"yuv420p";
    picture.profile = L"High";
    picture.sampleAspectRatio = L"1:1";
    picture.rFrameRate = 25;
    list.streams.push_back(picture);
    for (const wchar_t* codec : {L"aac", L"mp3"}) {
        FFprobeStream sound = Stream(FFprobeStream::Sound, codec);
        sound.sampleFormat = L"fltp";
        sound.sampleRate = 44100;
        sound.channels = 2;
        sound.channelLayout = L"stereo";
        list.streams.push_back(sound);
    }
    list.streams.push_back(Stream(FFprobeStream::Subtitle, L"subrip"));
    return list;
}

struct JoinCase {
    const char* name;
    void (*change)(FFprobeStreamList& second);
    const wchar_t* args; // the settings' words the kept tracks are read from
    const char* differs; // what the sentence names, and how the parts cannot be joined; "": alike
    const char* values;  // the second part's value as the sentence gives it, its track named
};

void PrintTo(const JoinCase& row, std::ostream* out)
{
    *out << row.name;
}

FFprobeStream& At(FFprobeStreamList& list, size_t i)
{
    return list.streams[i];
}

class CopyJoin : public ::testing::TestWithParam<JoinCase> {};

} // namespace

TEST_P(CopyJoin, RefusesWhatTheFirstPartsDescriptionWouldMisstate)
{
    const JoinCase& c = GetParam();
    FFprobeStreamList second = Part();
    c.change(second);
    XStrList args;
    args.ParseArgs(XStr(c.args));
    const KRAWordList words = KRAWordsOf(args);
    XStr why;
    const bool alike = KRACopyPartsAlike(
        {{L"/a.mp4", Part()}, {L"/b.mp4", second}}, KRAJoinKeptOf(words, KRAStreamKind::Picture),
        KRAJoinKeptOf(words, KRAStreamKind::Sound), KRAJoinKeptOf(words, KRAStreamKind::Subtitle), why);
    const std::string said = why.ToUTF8String();
    EXPECT_EQ(alike, !*c.differs);
    if (!*c.differs) {
        EXPECT_EQ(said, "");
        return;
    }
    EXPECT_EQ(said.rfind(std::string("Files whose ") + c.differs + ": '/a.mp4'", 0), 0u) << said;
    EXPECT_NE(said.find(std::string("'/b.mp4' has ") + c.values + ", and a "), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    CopyJoin, CopyJoin,
    ::testing::Values(
        JoinCase{"Alike", [](FFprobeStreamList&) {}, L"-c copy", "", ""},
        JoinCase{"PixelFormat", [](FFprobeStreamList& s) { At(s, 0).pixelFormat = L"yuv444p"; }, L"-c copy",
                 "pixel formats differ cannot be joined by copying", "yuv444p"},
        JoinCase{"Profile", [](FFprobeStreamList& s) { At(s, 0).profile = L"Main"; }, L"-c copy",
                 "profiles differ cannot be joined by copying", "Main"},
        // Its ticks could carry 30 a second; a player would still show it at the first part's 25.
        JoinCase{"FrameRate", [](FFprobeStreamList& s) { At(s, 0).rFrameRate = 30; }, L"-c copy",
                 "frame rates differ cannot be joined by copying", "30"},
        JoinCase{"NtscRate", [](FFprobeStreamList& s) { At(s, 0).rFrameRate = 30000.0 / 1001; }, L"-c copy",
                 "frame rates differ cannot be joined by copying", "29.97"},
        JoinCase{"Turned", [](FFprobeStreamList& s) { At(s, 0).rotation = 90; }, L"-c copy",
                 "picture turns differ cannot be joined by copying", "90 degrees"},
        JoinCase{"PixelShape", [](FFprobeStreamList& s) { At(s, 0).sampleAspectRatio = L"4:3"; }, L"-c copy",
                 "pixel shapes differ cannot be joined by copying", "4:3"},
        JoinCase{"UnstatedShapeIsSquare", [](FFprobeStreamList& s) { At(s, 0).sampleAspectRatio = L"0:1"; }, L"-c copy",
                 "", ""},
        JoinCase{"Channels", [](FFprobeStreamList& s) { At(s, 1).channels = 6; }, L"-c copy",
                 "sound channel counts differ cannot be joined by copying", "6"},
        JoinCase{"Layout", [](FFprobeStreamList& s) { At(s, 1).channelLayout = L"downmix"; }, L"-c copy",
                 "sound channel layouts differ cannot be joined by copying", "downmix"},
        JoinCase{"SoundLeftOut", [](FFprobeStreamList& s) { At(s, 1).channels = 6; }, L"-c copy -an", "", ""},
        // An encoded stream is decoded from each part by its own decoder and fitted: not compared.
        JoinCase{"PictureEncoded", [](FFprobeStreamList& s) { At(s, 0).rFrameRate = 30; },
                 L"-vcodec libx264 -acodec copy", "", ""},
        JoinCase{"EncodedCodec", [](FFprobeStreamList& s) { At(s, 0).codecName = L"mpeg4"; },
                 L"-vcodec libx264 -acodec copy", "", ""},
        JoinCase{"EncodedSoundRate", [](FFprobeStreamList& s) { At(s, 1).sampleRate = 48000; },
                 L"-vcodec copy -acodec aac", "", ""},
        // The copied one beside it is compared as in a join that copies both.
        JoinCase{"CopiedSoundBesideEncodedPicture", [](FFprobeStreamList& s) { At(s, 1).sampleFormat = L"s16"; },
                 L"-vcodec libx264 -acodec copy", "sound sample formats differ cannot be joined by copying", "s16"},
        JoinCase{"CopiedPictureBesideEncodedSound", [](FFprobeStreamList& s) { At(s, 0).profile = L"Main"; },
                 L"-vcodec copy -acodec aac", "profiles differ cannot be joined by copying", "Main"},
        // ffmpeg's own choice keeps the first sound track; every map of the kind keeps them all.
        JoinCase{"SecondSoundUnkept", [](FFprobeStreamList& s) { At(s, 2).codecName = L"aac"; }, L"-c copy", "", ""},
        JoinCase{"SecondSoundMapped", [](FFprobeStreamList& s) { At(s, 2).codecName = L"aac"; }, L"-map 0 -c copy",
                 "sound codecs differ cannot be joined by copying", "aac in sound track 2"},
        JoinCase{"SecondSoundChosen", [](FFprobeStreamList& s) { At(s, 2).sampleRate = 48000; },
                 L"-map 0:v -map 0:a:1 -c copy", "sound sample rates differ cannot be joined by copying",
                 "48000 Hz in sound track 2"},
        JoinCase{"Subtitle", [](FFprobeStreamList& s) { At(s, 3).codecName = L"ass"; }, L"-map 0:s -c copy",
                 "subtitle codecs differ cannot be joined by copying", "ass in subtitle track 1"},
        JoinCase{"Container", [](FFprobeStreamList& s) { s.formatName = L"matroska,webm"; }, L"-c copy",
                 "containers differ cannot be joined by copying", "matroska"},
        JoinCase{"NotRead", [](FFprobeStreamList& s) { s = FFprobeStreamList{}; }, L"-c copy", "", ""}),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });
