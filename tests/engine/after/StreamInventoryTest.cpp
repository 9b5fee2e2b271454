// The read-back stream by stream, on ffprobe answers written out: what an output must hold of
// its source by the arguments ffmpeg ran with, and how each kept stream's length is judged.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/after/KRARunVerdict.h"
#include "engine/after/KRAStreamInventory.h"

namespace {

// One stream of an ffprobe answer: "v" picture, "c" cover, "a" sound, "s" subtitle; length -1
// writes none, tag true writes it as Matroska does (a DURATION tag, the track's end).
std::string Stream(const char* kind, double start, double length, bool tag = false)
{
    const std::string type = kind[0] == 'a' ? "audio" : kind[0] == 's' ? "subtitle" : "video";
    std::string json = "{\"codec_type\":\"" + type + "\",\"start_time\":\"" + std::to_string(start) + "\"";
    json +=
        ",\"avg_frame_rate\":\"25/1\",\"disposition\":{\"attached_pic\":" + std::string(kind[0] == 'c' ? "1" : "0") +
        "}";
    if (length >= 0 && tag)
        json += ",\"duration\":\"99.0\",\"tags\":{\"DURATION\":\"00:00:" + std::to_string(start + length) + "000\"}";
    else if (length >= 0)
        json += ",\"duration\":\"" + std::to_string(length) + "\"";
    return json + "}";
}

KRAProbedFile File(const std::vector<std::string>& streams, double length = 10)
{
    std::string json = "{\"streams\":[";
    for (size_t i = 0; i < streams.size(); ++i)
        json += (i ? "," : "") + streams[i];
    json += "],\"format\":{\"duration\":\"" + std::to_string(length) + "\"}}";
    return KRAProbedFileOf(json);
}

KRAStreamChoice Choice(const std::vector<std::wstring>& argv)
{
    return KRAStreamChoiceOf(argv);
}

std::string Joined(const std::vector<XStr>& lines)
{
    std::string text;
    for (const XStr& line : lines)
        text += line.ToUTF8String() + "\n";
    return text;
}

} // namespace

TEST(StreamInventory, ReadsStreamsAndTheirOwnLengths)
{
    const KRAProbedFile file = File({Stream("v", 0.02, 4.5, true), Stream("a", 0, 5), Stream("c", 0, -1)}, 7);
    ASSERT_TRUE(file.readable);
    ASSERT_EQ(file.streams.size(), 3u);
    EXPECT_EQ(file.streams[0].kind, KRAProbedStream::Picture);
    // Matroska's DURATION tag is the track's end, and comes before the container's duration.
    EXPECT_EQ(file.streams[0].lengthMS, 4500);
    EXPECT_EQ(file.streams[1].lengthMS, 5000);
    EXPECT_EQ(file.streams[2].kind, KRAProbedStream::Cover);
    EXPECT_EQ(file.streams[2].lengthMS, -1);
    EXPECT_EQ(file.lengthMS, 7000);
    for (const char* junk : {"", "[]", "{\"streams\":{}}", "{\"streams\":[{\"duration\":\"1e300\"}]}", "\xff{"}) {
        const KRAProbedFile read = KRAProbedFileOf(junk);
        EXPECT_TRUE(!read.readable || read.streams.size() <= 1u) << junk;
        if (read.readable && !read.streams.empty()) {
            EXPECT_EQ(read.streams[0].lengthMS, -1) << junk;
        }
    }
}

TEST(StreamInventory, TheMapsSayWhatIsLeftOutOnPurpose)
{
    const KRAStreamChoice choice = Choice({L"-i", L"in.mkv", L"-map", L"0:v:0", L"-map", L"0:a:1", L"-map", L"-0:a:1",
                                           L"-map", L"[v]", L"-map", L"1:v", L"-an"});
    EXPECT_TRUE(choice.dropsSound);
    EXPECT_FALSE(choice.dropsPicture);
    EXPECT_TRUE(choice.graphMaps);
    ASSERT_EQ(choice.maps.size(), 3u); // the watermark's input is not the source
    EXPECT_TRUE(choice.mapped(KRAProbedStream::Picture, 0, 0));
    EXPECT_FALSE(choice.mapped(KRAProbedStream::Picture, 1, 1));
    EXPECT_FALSE(choice.mapped(KRAProbedStream::Sound, 1, 3)); // chosen, then taken back
    EXPECT_TRUE(Choice({L"-map", L"0:a?"}).mapped(KRAProbedStream::Sound, 2, 5));
    EXPECT_TRUE(Choice({L"-map", L"0:3"}).mapped(KRAProbedStream::Subtitle, 0, 3));
    EXPECT_TRUE(Choice({L"-map", L"0:v"}).mapped(KRAProbedStream::Cover, 1, 2));
    EXPECT_FALSE(Choice({L"-map", L"0:V"}).mapped(KRAProbedStream::Cover, 1, 2));
    // A form not read here is taken as chosen: what cannot be told is expected, not given up.
    EXPECT_TRUE(Choice({L"-map", L"0:m:language:ger"}).mapped(KRAProbedStream::Sound, 0, 1));
    EXPECT_TRUE(Choice({L"-frames:a", L"0"}).dropsSound);
}

TEST(StreamInventory, AnOutputMustHoldWhatTheSettingsKeep)
{
    const KRAProbedFile film =
        File({Stream("v", 0, 10), Stream("a", 0, 10), Stream("a", 0, 10), Stream("s", 0, 2), Stream("s", 0, 3)});
    const KRAStreamTimeline plain;

    // ffmpeg's own choice, one of each kind: the others are left out, nobody's fault.
    KRAStreamReport report =
        KRACompareStreams(film, File({Stream("v", 0, 10), Stream("a", 0, 10), Stream("s", 0, 2)}), Choice({}), plain);
    EXPECT_EQ(Joined(report.missing), "");
    EXPECT_EQ(report.leftOut.ToUTF8String(), "1 of 2 sound tracks and 1 of 2 subtitle tracks");
    // A container without subtitles leaves them out the same way.
    report = KRACompareStreams(film, File({Stream("v", 0, 10), Stream("a", 0, 10)}), Choice({}), plain);
    EXPECT_EQ(report.leftOut.ToUTF8String(), "1 of 2 sound tracks and 2 subtitle tracks");

    // Stream Selection keeps all sound: an output with one of two lacks what was chosen.
    const KRAStreamChoice allSound = Choice({L"-map", L"0:v?", L"-map", L"0:a?", L"-sn"});
    report = KRACompareStreams(film, File({Stream("v", 0, 10), Stream("a", 0, 10)}), allSound, plain);
    EXPECT_EQ(Joined(report.missing), "holds 1 of 2 sound tracks that the settings keep\n");
    EXPECT_EQ(report.leftOut.ToUTF8String(), "");
    report =
        KRACompareStreams(film, File({Stream("v", 0, 10), Stream("a", 0, 10), Stream("a", 0, 10)}), allSound, plain);
    EXPECT_EQ(Joined(report.missing), "");
    // A container of one sound track (WAV) holds the first of them: the settings could not
    // make more of it, but the source still holds what the output does not.
    KRAStreamChoice oneTrack = Choice({L"-map", L"0:a?"});
    oneTrack.oneSoundTrack = L"the WAV container holds one sound track";
    report = KRACompareStreams(film, File({Stream("a", 0, 10)}), oneTrack, plain);
    EXPECT_EQ(Joined(report.missing), "");
    EXPECT_EQ(Joined(report.lost), "holds 1 of 2 sound tracks: the WAV container holds one sound track\n");
    report = KRACompareStreams(film, File({}), oneTrack, plain);
    EXPECT_EQ(Joined(report.missing), "holds no sound tracks\n");

    // Whatever ran as ffmpeg dropped the sound, or stopped early, or put a second at the end.
    report = KRACompareStreams(film, File({Stream("v", 0, 10)}), Choice({L"-map", L"0:v", L"-map", L"0:a:0"}), plain);
    EXPECT_EQ(Joined(report.missing), "holds no sound track\n");
    report = KRACompareStreams(film, File({Stream("v", 0, 9.1), Stream("a", 0, 9.1)}), Choice({L"-sn"}), plain);
    EXPECT_EQ(Joined(report.missing), "has a picture 00:00:09.100 long, where 00:00:10.000 was expected\n"
                                      "has a sound track 00:00:09.100 long, where 00:00:10.000 was expected\n");
    report =
        KRACompareStreams(film, File({Stream("v", 9, 1, true), Stream("a", 9, 1, true)}, 10), Choice({L"-sn"}), plain);
    EXPECT_EQ(report.missing.size(), 2u) << Joined(report.missing);
    // Within half a second, or 1 %, it is the same length: encoders pad and drop a frame.
    report = KRACompareStreams(film, File({Stream("v", 0, 9.6), Stream("a", 0.02, 9.98)}), Choice({L"-sn"}), plain);
    EXPECT_EQ(Joined(report.missing), "");
}

TEST(StreamInventory, LengthsFollowTheRunsTimeline)
{
    const KRAProbedFile film = File({Stream("v", 0, 10), Stream("a", 0, 10)});
    KRAStreamTimeline trimmed;
    trimmed.keptStartMS = 2000;
    trimmed.keptEndMS = 7000;
    EXPECT_EQ(
        Joined(KRACompareStreams(film, File({Stream("v", 0, 5), Stream("a", 0, 5)}), Choice({}), trimmed).missing), "");
    KRAStreamTimeline faster; // Speed Adjust on the picture only, then a loop of three
    faster.pictureFactor = 0.5;
    faster.repeat = 3;
    EXPECT_EQ(
        Joined(KRACompareStreams(film, File({Stream("v", 0, 15), Stream("a", 0, 30)}), Choice({}), faster).missing),
        "");
    EXPECT_EQ(
        KRACompareStreams(film, File({Stream("v", 0, 15), Stream("a", 0, 15)}), Choice({}), faster).missing.size(), 1u);

    // A copied picture starts at a key frame: said, with the reason, apart from what is missing.
    KRAStreamTimeline copied = trimmed;
    copied.copied = true;
    KRAStreamReport report =
        KRACompareStreams(film, File({Stream("v", 1.5, 3.6), Stream("a", 0.007, 4.99)}), Choice({}), copied);
    EXPECT_EQ(Joined(report.missing), "");
    EXPECT_EQ(Joined(report.copyLimits),
              "has a copied picture that starts 1.5 s late: a copy can only start at a key frame\n");
    report = KRACompareStreams(film, File({Stream("a", 0, 5)}), Choice({}), copied);
    EXPECT_EQ(Joined(report.copyLimits), "holds no picture\n");
    // Two frames late is on time.
    EXPECT_EQ(
        Joined(
            KRACompareStreams(film, File({Stream("v", 0.08, 4.92), Stream("a", 0, 5)}), Choice({}), trimmed).missing),
        "");
}

TEST(StreamInventory, ACoverIsKeptAsACoverOrAsAPicture)
{
    const KRAProbedFile song = File({Stream("a", 0, 3), Stream("c", 0, -1)});
    EXPECT_EQ(
        KRACompareStreams(song, File({Stream("a", 0, 3), Stream("c", 0, -1)}), Choice({}), {}).leftOut.ToUTF8String(),
        "");
    EXPECT_EQ(
        KRACompareStreams(song, File({Stream("a", 0, 3), Stream("v", 0, 3)}), Choice({}), {}).leftOut.ToUTF8String(),
        "");
    EXPECT_EQ(KRACompareStreams(song, File({Stream("a", 0, 3)}), Choice({}), {}).leftOut.ToUTF8String(),
              "1 cover picture");
    // Audio Extract's "-vn" leaves it out on purpose.
    const KRAStreamReport extracted = KRACompareStreams(song, File({Stream("a", 0, 3)}), Choice({L"-vn"}), {});
    EXPECT_EQ(extracted.leftOut.ToUTF8String(), "");
    EXPECT_TRUE(extracted.missing.empty());
}

TEST(StreamInventory, WhatIsExpectedIsWhatTheSourceHolds)
{
    // A sound track without packets, and a tag far past the container's end: Matroska's DURATION.
    KRAProbedFile source = File({Stream("v", 0, 10, true), Stream("a", 0, 0, true), Stream("a", 0, 19, true)}, 10);
    EXPECT_TRUE(source.streams[1].empty);
    EXPECT_FALSE(source.streams[2].empty);
    EXPECT_EQ(source.streams[2].lengthMS, 10000);
    const KRAStreamChoice all = Choice({L"-map", L"0:v?", L"-map", L"0:a?"});
    KRAStreamReport report = KRACompareStreams(source, File({Stream("v", 0, 10), Stream("a", 0, 10)}), all, {});
    EXPECT_EQ(Joined(report.missing), "");
    EXPECT_EQ(report.leftOut.ToUTF8String(), "");

    // A picture 1.5 s after the sound in the source may start as late in the output; 3 s is late.
    source = File({Stream("v", 1.5, 8.5), Stream("a", 0, 10)});
    EXPECT_EQ(
        Joined(KRACompareStreams(source, File({Stream("v", 1.5, 8.5), Stream("a", 0, 10)}), Choice({}), {}).missing),
        "");
    EXPECT_EQ(Joined(KRACompareStreams(source, File({Stream("v", 3, 7), Stream("a", 0, 10)}), Choice({}), {}).missing),
              "has a picture that starts 1.5 s late\n");
    // Trimmed from 2 s, the picture's own delay is half gone.
    KRAStreamTimeline trimmed;
    trimmed.keptStartMS = 2000;
    EXPECT_EQ(
        Joined(KRACompareStreams(source, File({Stream("v", 0, 8), Stream("a", 0, 8)}), Choice({}), trimmed).missing),
        "");

    // Speed Adjust after a trim: the source's 2 s to 7 s, twice as long.
    KRAStreamTimeline slower;
    slower.pictureFactor = 2;
    slower.keptStartMS = 2000;
    slower.keptEndMS = 7000;
    const KRAProbedFile film = File({Stream("v", 0, 10), Stream("a", 0, 10)});
    EXPECT_EQ(
        Joined(KRACompareStreams(film, File({Stream("v", 0, 10), Stream("a", 0, 5)}), Choice({}), slower).missing), "");
    EXPECT_EQ(KRACompareStreams(film, File({Stream("v", 0, 6), Stream("a", 0, 5)}), Choice({}), slower).missing.size(),
              1u);

    // Audio Extract drops the picture, not a cover; "-vn" of the user's drops both.
    const KRAProbedFile song = File({Stream("a", 0, 3), Stream("c", 0, -1)});
    KRAStreamChoice extract;
    extract.dropsPicture = true;
    EXPECT_EQ(KRACompareStreams(song, File({Stream("a", 0, 3)}), extract, {}).leftOut.ToUTF8String(),
              "1 cover picture");
    EXPECT_TRUE(Choice({L"-vn"}).dropsCovers);
}

TEST(StreamInventory, AJoinIsComparedWithEveryPart)
{
    const KRAProbedFile plain = File({Stream("v", 0, 2), Stream("a", 0, 2)}, 2);
    const KRAProbedFile two = File({Stream("v", 0, 2), Stream("a", 0, 2), Stream("a", 0, 2), Stream("s", 0, 1)}, 2);
    KRAStreamTimeline joined;
    joined.joinedMS = 6000;
    const KRAProbedFile output = File({Stream("v", 0, 6), Stream("a", 0, 6)}, 6);
    KRAStreamReport report = KRACompareJoin({plain, two, plain}, output, Choice({}), joined);
    EXPECT_EQ(Joined(report.missing), "");
    EXPECT_EQ(report.leftOut.ToUTF8String(), "1 of 2 sound tracks and 1 subtitle track");
    // Every sound track chosen: a join takes what all parts have, and keeps the parts.
    report = KRACompareJoin({plain, two, plain}, output, Choice({L"-map", L"0:v", L"-map", L"0:a?", L"-map", L"0:s?"}),
                            joined);
    EXPECT_EQ(Joined(report.missing), "");
    EXPECT_EQ(report.leftOut.ToUTF8String(), "1 of 2 sound tracks and 1 subtitle track");
    // The output's length is the parts' together; a sound track missing altogether is missing.
    report = KRACompareJoin({plain, two, plain}, File({Stream("v", 0, 4)}, 4), Choice({}), joined);
    EXPECT_EQ(Joined(report.missing),
              "has a picture 00:00:04.000 long, where 00:00:06.000 was expected\nholds no sound track\n");
    EXPECT_EQ(KRACompareJoin({plain}, output, Choice({}), {}).missing.size(), 0u);
}

TEST(StreamInventory, WhatAnOutputLacksBesideItsStreams)
{
    // A Matroska film with a font, chapters, a data stream, a French track with a title, tags of
    // its own, and a turned picture.
    const std::string film =
        R"({"streams":[{"codec_type":"video","width":160,"height":120,"side_data_list":[{"rotation":-90}]},)"
        R"({"codec_type":"audio","tags":{"language":"fre","title":"Dub"}},)"
        R"({"codec_type":"attachment","codec_name":"ttf"},{"codec_type":"data"}],)"
        R"("chapters":[{},{}],"format":{"format_name":"matroska,webm","duration":"10","tags":{"title":"Film","ARTIST":"Me"}}})";
    const KRAProbedFile source = KRAProbedFileOf(film);
    EXPECT_EQ(source.streams[0].rotation, 270);
    EXPECT_EQ(source.attachments, 1);
    EXPECT_EQ(source.fonts, 1);
    EXPECT_EQ(source.dataStreams, 1);
    EXPECT_EQ(source.chapters, 2);
    EXPECT_EQ(source.artist, L"Me");
    KRAStreamTimeline copied;
    copied.copied = true;
    EXPECT_EQ(Joined(KRACompareStreams(source, source, Choice({}), copied).lost), "");

    const KRAProbedFile bare =
        KRAProbedFileOf(R"({"streams":[{"codec_type":"video","width":160,"height":120},{"codec_type":"audio"}],)"
                        R"("chapters":[{}],"format":{"format_name":"matroska,webm","duration":"10"}})");
    EXPECT_EQ(Joined(KRACompareStreams(source, bare, Choice({}), copied).lost),
              "left out 1 attached font\nleft out 1 data stream\nhas 1 chapter, where the source has 2\n"
              "lost the language of the sound track ('fre')\nlost the title of the sound track ('Dub')\n"
              "lost the source's title and artist\nlost the source's rotation (270\u00b0)\n");
    // An encoded picture is turned as it is encoded; a WAV holds no language and no title.
    const KRAProbedFile wave =
        KRAProbedFileOf(R"({"streams":[{"codec_type":"audio"}],"format":{"format_name":"wav","duration":"10"}})");
    EXPECT_EQ(Joined(KRACompareStreams(source, wave, Choice({L"-vn"}), {}).lost),
              "left out 1 attached font\nleft out 1 data stream\nhas no chapters, where the source has 2\n");

    // A WAV whose header gives half of what its file holds at its rate.
    const KRAProbedFile half =
        KRAProbedFileOf(R"({"streams":[{"codec_type":"audio","codec_name":"pcm_s16le","bit_rate":"705600"}],)"
                        R"("format":{"duration":"3.55","size":"626298"}})");
    EXPECT_EQ(KRAHeldBeyondHeaderMS(half), 7100);
    EXPECT_EQ(KRAHeldBeyondHeaderMS(File({Stream("a", 0, 3.55)}, 3.55)), -1);
}

// A tag is compared where the output holds it: a file's tag found on a track (or a track's the
// run moved to the file, as an Ogg song's into Matroska, measured in real runs) is kept; a tag
// neither holds is lost.
struct TagRow {
    const char* name;
    const char* source; // the streams and format of an ffprobe answer, without the outer braces
    const char* output;
    const char* lost; // the lines said, one each
};

void PrintTo(const TagRow& row, std::ostream* out)
{
    *out << row.name;
}

class TagKept : public testing::TestWithParam<TagRow> {};

TEST_P(TagKept, WhereTheOutputHoldsIt)
{
    const TagRow& row = GetParam();
    const KRAProbedFile source = KRAProbedFileOf(std::string("{") + row.source + "}");
    const KRAProbedFile output = KRAProbedFileOf(std::string("{") + row.output + "}");
    ASSERT_TRUE(source.readable && output.readable);
    EXPECT_EQ(Joined(KRACompareStreams(source, output, Choice({L"-vn"}), {}).lost), row.lost);
}

INSTANTIATE_TEST_SUITE_P(
    StreamInventory, TagKept,
    testing::Values(
        TagRow{"FileTitleOnTheTrack",
               R"("streams":[{"codec_type":"audio"}],"format":{"format_name":"matroska,webm","tags":{"title":"Film"}})",
               R"("streams":[{"codec_type":"audio","tags":{"title":"Film"}}],"format":{"format_name":"matroska,webm"})",
               ""},
        TagRow{"TrackTitleInNeither",
               R"("streams":[{"codec_type":"audio","tags":{"title":"Dub"}}],)"
               R"("format":{"format_name":"matroska,webm","tags":{"title":"Film"}})",
               R"("streams":[{"codec_type":"audio"}],"format":{"format_name":"matroska,webm","tags":{"title":"Film"}})",
               "lost the title of the sound track ('Dub')\n"},
        // ASF writes French back as "fre" where the source said "fra": the same language.
        TagRow{
            "LanguageUnderItsOtherCode",
            R"("streams":[{"codec_type":"audio","tags":{"language":"fra"}}],"format":{"format_name":"matroska,webm"})",
            R"("streams":[{"codec_type":"audio","tags":{"language":"fre"}}],"format":{"format_name":"asf"})", ""},
        TagRow{
            "AnotherLanguage",
            R"("streams":[{"codec_type":"audio","tags":{"language":"fra"}}],"format":{"format_name":"matroska,webm"})",
            R"("streams":[{"codec_type":"audio","tags":{"language":"ger"}}],"format":{"format_name":"asf"})",
            "lost the language of the sound track ('fra')\n"},
        TagRow{
            "OggSongTitleChanged",
            R"("streams":[{"codec_type":"audio","tags":{"title":"Song","artist":"Me"}}],"format":{"format_name":"ogg"})",
            R"("streams":[{"codec_type":"audio"}],"format":{"format_name":"matroska,webm","tags":{"title":"Other"}})",
            "lost the title of the sound track ('Song')\nlost the source's title and artist\n"}),
    [](const testing::TestParamInfo<TagRow>& info) { return std::string(info.param.name); });

// ffprobe's answer to a read at a cut: the first key frame read and the file's start; a packet
// that is no key frame, or a time that is no number, reads as none.
TEST(StreamInventory, TheKeyFrameAtACutIsRead)
{
    const KRAKeyFrameAnswer key = KRAKeyFrameAnswerOf("packet,2.000000,K_\nformat,1.456778\n");
    ASSERT_TRUE(key.keyFrameSeconds);
    EXPECT_DOUBLE_EQ(*key.keyFrameSeconds, 2.0);
    EXPECT_DOUBLE_EQ(key.startSeconds, 1.456778);
    EXPECT_FALSE(KRAKeyFrameAnswerOf("packet,2.000000,__\r\npacket,N/A,K_\n").keyFrameSeconds);
    EXPECT_FALSE(KRAKeyFrameAnswerOf("packet,1e400,K_\nformat,N/A").keyFrameSeconds);
    EXPECT_EQ(KRAKeyFrameAnswerOf("format,N/A").startSeconds, 0);
    EXPECT_FALSE(KRAKeyFrameAnswerOf("").keyFrameSeconds);
}

namespace {

// One conversion's length promise on a 10 s film of picture and sound: the output's streams
// (kind, start, length), the user's words, the run's timeline, and what the verdict must come to.
struct LengthRow {
    const char* name;
    std::vector<std::string> output;
    std::vector<std::wstring> argv;
    KRAStreamTimeline timeline;
    bool deleteAsked;
    KRAConversionOutcome verdict;
    const char* named; // the start of the one warning or error that names it; "" for none
};

void PrintTo(const LengthRow& row, std::ostream* out)
{
    *out << row.name;
}

KRAStreamTimeline Timeline(double pictureFactor, double soundFactor, double repeat, int64_t startMS, int64_t endMS,
                           bool copied = false)
{
    KRAStreamTimeline timeline;
    timeline.pictureFactor = pictureFactor;
    timeline.soundFactor = soundFactor;
    timeline.repeat = repeat;
    timeline.keptStartMS = startMS;
    timeline.keptEndMS = endMS;
    timeline.copied = copied;
    return timeline;
}

// The rows' lists, as calls: a braced list would lay each row out a field a line.
template <typename... S>
std::vector<std::string> Out(S... streams)
{
    return {streams...};
}

template <typename... W>
std::vector<std::wstring> Words(W... words)
{
    return {words...};
}

using O = KRAConversionOutcome;

class LengthPromise : public testing::TestWithParam<LengthRow> {};

// The read-back's findings as the run hands them to the verdict.
TEST_P(LengthPromise, IsKeptOrNamedInOneSentence)
{
    const LengthRow& row = GetParam();
    const KRAStreamReport report = KRACompareStreams(File({Stream("v", 0, 10), Stream("a", 0, 10)}), File(row.output),
                                                     Choice(row.argv), row.timeline);
    KRARunFacts facts;
    facts.endedNormally = true;
    facts.deleteAsked = row.deleteAsked;
    facts.measureStreams = true;
    facts.readBackTaken = true;
    facts.missing = report.missing;
    facts.lacks = report.copyLimits;
    const KRARunDecision decision = KRADecideRun(facts);
    EXPECT_EQ(decision.verdict, row.verdict);
    std::vector<XStr> said = decision.errors;
    said.insert(said.end(), decision.warnings.begin(), decision.warnings.end());
    const std::string named = row.named;
    if (named.empty()) {
        EXPECT_TRUE(said.empty()) << Joined(said);
        EXPECT_TRUE(decision.outcomeLine.IsEmpty()) << decision.outcomeLine.ToUTF8String();
    } else {
        ASSERT_EQ(said.size(), 1u) << Joined(said);
        EXPECT_EQ(said[0].ToUTF8String().rfind(named, 0), 0u) << said[0].ToUTF8String();
    }
    // A run that keeps its source keeps its output too, whatever it lacks.
    EXPECT_EQ(decision.placeOutput, !row.deleteAsked || named.empty());
}

INSTANTIATE_TEST_SUITE_P(
    StreamInventory, LengthPromise,
    testing::Values(
        LengthRow{"Whole", Out(Stream("v", 0, 10), Stream("a", 0, 10)), Words(), KRAStreamTimeline(), false,
                  O::Converted, ""},
        LengthRow{"WithinHalfASecond", Out(Stream("v", 0, 9.6), Stream("a", 0, 9.55)), Words(), KRAStreamTimeline(),
                  false, O::Converted, ""},
        LengthRow{"SoundShort", Out(Stream("v", 0, 10), Stream("a", 0, 5)), Words(), KRAStreamTimeline(), false,
                  O::ConvertedWithWarnings,
                  "The output has a sound track 00:00:05.000 long, where 00:00:10.000 was expected"},
        LengthRow{"SoundMissing", Out(Stream("v", 0, 10)), Words(), KRAStreamTimeline(), false,
                  O::ConvertedWithWarnings, "The output holds no sound track"},
        LengthRow{"ShortWithTheSourceToGo", Out(Stream("v", 0, 4), Stream("a", 0, 10)), Words(), KRAStreamTimeline(),
                  true, O::Failed,
                  "The source file was kept, and the output was not written: the output has a picture 00:00:04.000"},
        LengthRow{"MutedOnPurpose", Out(Stream("v", 0, 10)), Words(L"-an"), KRAStreamTimeline(), false, O::Converted,
                  ""},
        LengthRow{"PictureLeftOutOnPurpose", Out(Stream("a", 0, 10)), Words(L"-map", L"0:a"), KRAStreamTimeline(),
                  false, O::Converted, ""},
        LengthRow{"TrimmedToItsPart", Out(Stream("v", 0, 5), Stream("a", 0, 5)), Words(), Timeline(1, 1, 1, 2000, 7000),
                  false, O::Converted, ""},
        LengthRow{"TrimmedAndShort", Out(Stream("v", 0, 3), Stream("a", 0, 5)), Words(), Timeline(1, 1, 1, 2000, 7000),
                  false, O::ConvertedWithWarnings,
                  "The output has a picture 00:00:03.000 long, where 00:00:05.000 was expected"},
        LengthRow{"LoopedThrice", Out(Stream("v", 0, 30), Stream("a", 0, 30)), Words(), Timeline(1, 1, 3, 0, -1), false,
                  O::Converted, ""},
        LengthRow{"LoopedOnce", Out(Stream("v", 0, 10), Stream("a", 0, 30)), Words(), Timeline(1, 1, 3, 0, -1), false,
                  O::ConvertedWithWarnings,
                  "The output has a picture 00:00:10.000 long, where 00:00:30.000 was expected"},
        LengthRow{"TwiceAsFast", Out(Stream("v", 0, 5), Stream("a", 0, 5)), Words(), Timeline(0.5, 0.5, 1, 0, -1),
                  false, O::Converted, ""},
        LengthRow{"PictureOnlySlowed", Out(Stream("v", 0, 10), Stream("a", 0, 10)), Words(), Timeline(2, 1, 1, 0, -1),
                  false, O::ConvertedWithWarnings,
                  "The output has a picture 00:00:10.000 long, where 00:00:20.000 was expected"},
        LengthRow{"CopyFromItsKeyFrame", Out(Stream("v", 0, 5), Stream("a", 0, 5)), Words(),
                  Timeline(1, 1, 1, 2000, 7000, true), false, O::Converted, ""},
        LengthRow{"CopyFromALaterKeyFrame", Out(Stream("v", 1.5, 3.5), Stream("a", 0, 5)), Words(),
                  Timeline(1, 1, 1, 2000, 7000, true), false, O::ConvertedWithWarnings,
                  "The output has a copied picture that starts 1.5 s late"}),
    [](const testing::TestParamInfo<LengthRow>& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct CountedRow {
    const char* name;
    std::vector<KRADescribedStream> described; // the output's description
    std::map<int, KRAStreamCounts> counts;
    bool pictureOnRate;
    std::optional<std::vector<int64_t>> lengthsMS; // each stream's; none: not measured
};

void PrintTo(const CountedRow& row, std::ostream* out)
{
    *out << row.name;
}

KRADescribedStream Described(KRAStreamKind kind, double rate)
{
    KRADescribedStream stream;
    stream.kind = kind;
    stream.frameRate = kind == KRAStreamKind::Picture || kind == KRAStreamKind::Cover ? rate : 0;
    stream.sampleRate = kind == KRAStreamKind::Sound ? static_cast<int64_t>(rate) : 0;
    return stream;
}

template <typename... D>
std::vector<KRADescribedStream> Streams(D... streams)
{
    return {streams...};
}

std::map<int, KRAStreamCounts> Counts(std::map<int, KRAStreamCounts> counts)
{
    return counts;
}

class MeasuredByCounts : public testing::TestWithParam<CountedRow> {};

} // namespace

// Each sound by its samples at its rate, each encoded picture by its frames at its described
// rate; nothing where any picture or sound cannot be measured so.
TEST_P(MeasuredByCounts, OrNotAtAll)
{
    const CountedRow& row = GetParam();
    const std::optional<KRAProbedFile> measured = KRAMeasuredOutput(row.described, row.counts, row.pictureOnRate);
    ASSERT_EQ(measured.has_value(), row.lengthsMS.has_value());
    if (!measured)
        return;
    ASSERT_EQ(measured->streams.size(), row.lengthsMS->size());
    for (size_t i = 0; i < row.lengthsMS->size(); ++i)
        EXPECT_EQ(measured->streams[i].lengthMS, (*row.lengthsMS)[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    StreamInventory, MeasuredByCounts,
    testing::Values(
        CountedRow{"Encoded", Streams(Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 44100)),
                   Counts({{0, {125, -1, 125}}, {1, {3456, 221184, 221}}}), true, std::vector<int64_t>{5000, 5016}},
        CountedRow{"NtscRate", Streams(Described(KRAStreamKind::Picture, 29.97)), Counts({{0, {300, -1, 300}}}), true,
                   std::vector<int64_t>{10010}},
        CountedRow{"SubtitlesAndCoversNeedNoLength",
                   Streams(Described(KRAStreamKind::Sound, 48000), Described(KRAStreamKind::Cover, 90000),
                           Described(KRAStreamKind::Subtitle, 0)),
                   Counts({{0, {10, 48000, 10}}, {1, {-1, -1, 1}}, {2, {-1, -1, 3}}}), true,
                   std::vector<int64_t>{1000, -1, -1}},
        CountedRow{"CopiedPicture", Streams(Described(KRAStreamKind::Picture, 25)), Counts({{0, {-1, -1, 125}}}), true,
                   std::nullopt},
        CountedRow{"CopiedSound", Streams(Described(KRAStreamKind::Sound, 44100)), Counts({{0, {-1, -1, 216}}}), true,
                   std::nullopt},
        CountedRow{"PictureOffTheRatesGrid", Streams(Described(KRAStreamKind::Picture, 25)),
                   Counts({{0, {125, -1, 125}}}), false, std::nullopt},
        CountedRow{"NoRateDescribed", Streams(Described(KRAStreamKind::Picture, 0)), Counts({{0, {125, -1, 125}}}),
                   true, std::nullopt},
        CountedRow{"NoReport", Streams(Described(KRAStreamKind::Picture, 25)), Counts({}), true, std::nullopt},
        CountedRow{"AStreamNotCounted",
                   Streams(Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 44100)),
                   Counts({{0, {125, -1, 125}}, {2, {1, 1024, 1}}}), true, std::nullopt}));

namespace {

struct SettledRow {
    const char* name;
    std::vector<std::wstring> words; // the output's options
    std::vector<KRADescribedStream> described;
    std::map<int, KRAStreamCounts> counts;
    bool settled; // false: a probe decides before anything is named
};

void PrintTo(const SettledRow& row, std::ostream* out)
{
    *out << row.name;
}

class SettledByCounts : public testing::TestWithParam<SettledRow> {};

} // namespace

// A two-second source as ffmpeg described it, a picture and a sound: the counts settle only an
// output whose kept streams all last that long.
TEST_P(SettledByCounts, OrAProbeDecides)
{
    const SettledRow& row = GetParam();
    KRADescribedInput input;
    input.lengthMS = 2000;
    input.streams = {Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 48000)};
    const KRAProbedFile source = KRAProbedFileOf(input);
    EXPECT_EQ(KRACountsSettle(source, KRAMeasuredOutput(row.described, row.counts, true), Choice(row.words),
                              KRAStreamTimeline()),
              row.settled);
    KRAProbedFile unread = source;
    unread.readable = false;
    EXPECT_FALSE(KRACountsSettle(unread, KRAMeasuredOutput(row.described, row.counts, true), Choice(row.words),
                                 KRAStreamTimeline()));
}

INSTANTIATE_TEST_SUITE_P(
    StreamInventory, SettledByCounts,
    testing::Values(SettledRow{"WholeStreams", Words(),
                               Streams(Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 48000)),
                               Counts({{0, {50, -1, 50}}, {1, {94, 96000, 94}}}), true},
                    SettledRow{"APictureShortOfItsSound", Words(),
                               Streams(Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 48000)),
                               Counts({{0, {25, -1, 25}}, {1, {94, 96000, 94}}}), false},
                    SettledRow{"ASoundShortOfItsPicture", Words(),
                               Streams(Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 48000)),
                               Counts({{0, {50, -1, 50}}, {1, {47, 48000, 47}}}), false},
                    SettledRow{"ASoundMissing", Words(), Streams(Described(KRAStreamKind::Picture, 25)),
                               Counts({{0, {50, -1, 50}}}), false},
                    SettledRow{"TheSoundLeftOutOnPurpose", Words(L"-an"),
                               Streams(Described(KRAStreamKind::Picture, 25)), Counts({{0, {50, -1, 50}}}), true},
                    SettledRow{"ACopiedPictureIsNotMeasured", Words(),
                               Streams(Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 48000)),
                               Counts({{0, {-1, -1, 50}}, {1, {94, 96000, 94}}}), false}),
    [](const testing::TestParamInfo<SettledRow>& info) { return std::string(info.param.name); });

// ffmpeg's description of its input stands for the source where no probe was taken: every
// stream in its place, each as long as the file; a description out of order stands for nothing.
TEST(StreamInventory, TheSourceAsFFmpegDescribesIt)
{
    KRADescribedInput input;
    input.format = L"matroska,webm";
    input.lengthMS = 3000;
    KRADescribedStream data;
    input.streams = {Described(KRAStreamKind::Picture, 25), data, Described(KRAStreamKind::Sound, 48000),
                     Described(KRAStreamKind::Cover, 90000)};
    const KRAProbedFile source = KRAProbedFileOf(input);
    ASSERT_TRUE(source.readable);
    ASSERT_EQ(source.streams.size(), 4u);
    EXPECT_EQ(source.streams[0].kind, KRAProbedStream::Picture);
    EXPECT_EQ(source.streams[1].kind, KRAProbedStream::Other);
    EXPECT_EQ(source.streams[2].kind, KRAProbedStream::Sound);
    EXPECT_EQ(source.streams[3].kind, KRAProbedStream::Cover);
    // A picture ending a second before the file's sound reads short against it: the counts
    // alone never clear it, a probe decides.
    const std::optional<KRAProbedFile> output =
        KRAMeasuredOutput({Described(KRAStreamKind::Picture, 25), Described(KRAStreamKind::Sound, 48000)},
                          {{0, {50, -1, 50}}, {1, {1, 144000, 1}}}, true);
    ASSERT_TRUE(output);
    EXPECT_EQ(KRACompareStreams(source, *output, Choice({}), KRAStreamTimeline()).missing.size(), 1u);
    input.inOrder = false;
    EXPECT_FALSE(KRAProbedFileOf(input).readable);
}

// MP3's priming silence (1,105 samples) starts the sound before its first sample is heard: a
// picture that starts as late as that is in step with it; one later still, or beside sound
// without a known priming, is late.
TEST(StreamInventory, AnEncodersPrimingIsNoLatePicture)
{
    const KRAProbedFile film = File({Stream("v", 0, 4), Stream("a", 0, 4)}, 4);
    const auto sound = [](const char* codec) {
        std::string one = Stream("a", 0, 4);
        return one.insert(one.size() - 1, std::string(",\"codec_name\":\"") + codec + "\",\"sample_rate\":\"11025\"");
    };
    const auto late = [&](const char* codec, double pictureStart) {
        return Joined(KRACompareStreams(film, File({Stream("v", pictureStart, 4 - pictureStart), sound(codec)}, 4),
                                        Choice({}), {})
                          .missing);
    };
    EXPECT_EQ(late("mp3", 0.1), "");
    EXPECT_EQ(late("mp3", 0.3), "has a picture that starts 0.2 s late\n");
    EXPECT_EQ(late("pcm_s16le", 0.1), "has a picture that starts 0.1 s late\n");
}
