// The checks of an output before its source may go, each on its own: where its streams really
// end, by their last packets (ffprobe's packets read, as csv and as JSON, and taken for the
// streams' lengths where the header claims more); whether it holds the bytes ffmpeg wrote; and
// whether its subtitle lines are where the source's belong; and what a read-back that a stop cut
// short says of the output. The real outputs that fail them are SourceKept's, ReplaceOnProof's,
// the subtitle roads' outcome table's and the batch's stop while its outputs are measured.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"
#include "engine/after/KRAOutputReadBack.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/words/KRAProbedFile.h"

namespace {

// A file of a picture and a sound whose header says each lasts 10 s, and a subtitle track.
KRAProbedFile TenSeconds()
{
    KRAProbedFile file;
    file.readable = true;
    file.lengthMS = 10000;
    for (const KRAStreamKind kind : {KRAStreamKind::Picture, KRAStreamKind::Sound, KRAStreamKind::Subtitle}) {
        KRAProbedStream stream;
        stream.kind = kind;
        stream.lengthMS = 10000;
        file.streams.push_back(stream);
    }
    return file;
}

struct EndsRow {
    const char* name;
    std::string csv;   // ffprobe's packets: stream_index,pts_time,duration_time
    double readFrom;   // where the read began, in seconds
    int64_t pictureMS; // the lengths taken
    int64_t soundMS;
    int64_t subtitleMS = 10000; // a subtitle track is never measured so
};
PRINT_ROWS_BY_NAME(EndsRow)

class OutputEnds : public testing::TestWithParam<EndsRow> {};

TEST_P(OutputEnds, TheLastPacketsShortenWhatTheHeaderClaims)
{
    const EndsRow& row = GetParam();
    KRAProbedFile file = TenSeconds();
    KRATakeOutputEnds(KRAPacketEndsOf(row.csv), row.readFrom, file);
    EXPECT_EQ(file.streams[0].lengthMS, row.pictureMS);
    EXPECT_EQ(file.streams[1].lengthMS, row.soundMS);
    EXPECT_EQ(file.streams[2].lengthMS, row.subtitleMS);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, OutputEnds,
    testing::Values(
        // Cut short after it was written: its packets end at 6 s, whatever the header says.
        EndsRow{"CutShort", "0,5.960000,0.040000\n1,5.000000,0.021333\n1,5.978667,0.021333\n2,5.0,1.0\n", 5, 6000,
                6000},
        // The latest end of a stream's packets counts, in whatever order they came.
        EndsRow{"LatestPacketCounts", "0,4.000000,0.040000\r\n0,3.000000,0.040000\n1,4.500000,0.500000\n", 0, 4040,
                5000},
        // Whole: the packets reach the header's length, which stands (it is never lengthened).
        EndsRow{"Whole", "0,9.960000,0.040000\n1,9.990000,0.500000\n", 5, 10000, 10000},
        // A stream without a packet in the part read ends before it.
        EndsRow{"NoPacketAfterTheRead", "0,9.960000,0.040000\n", 7.5, 10000, 7500},
        // Lines that are no packet are passed over.
        EndsRow{"Garbage", "0,N/A,0.04\nx,1,2\n0,1e400,1\n-1,2,0\n", 8, 8000, 8000}),
    RowName<EndsRow>);

// The JSON answer of the first read gives the same ends as the csv one.
TEST(OutputEndsJSON, ReadsAsTheCsvAnswer)
{
    const KRAPacketEnds ends = KRAPacketEndsOfJSON(
        R"({"packets": [{"stream_index": 0, "pts_time": "5.960000", "duration_time": "0.040000"},
                        {"stream_index": 1, "pts_time": "5.978667", "duration_time": "0.021333"},
                        {"stream_index": 1, "pts_time": "N/A", "duration_time": "9"}]})");
    EXPECT_EQ(ends.endSeconds, KRAPacketEndsOf("0,5.960000,0.040000\n1,5.978667,0.021333\n").endSeconds);
    KRAProbedFile file = TenSeconds();
    KRATakeOutputEnds(ends, 0, file);
    EXPECT_EQ(file.streams[0].lengthMS, 6000);
    EXPECT_EQ(file.streams[1].lengthMS, 6000);
    EXPECT_TRUE(KRAPacketEndsOfJSON("not json").endSeconds.empty());
}

// A file on a local disk holds what ffmpeg said it wrote, or says how it differs.
TEST(OutputBytes, TheFileHoldsWhatFFmpegWrote)
{
    TestTempDir dir;
    const std::string path = dir.file("out.mkv");
    WriteTestFile(path, std::string(1000, 'x'));
    const XStr out = XStr::FromUTF8(path);
    EXPECT_EQ(KRAOutputNotAsWritten(out, 1000), XStr());
    EXPECT_EQ(KRAOutputNotAsWritten(out, 1200).ToUTF8String(),
              "holds 1000 bytes, where FFmpeg wrote 1200: it was cut short after FFmpeg wrote it (a full or failing "
              "disk, or another program)");
    EXPECT_EQ(KRAOutputNotAsWritten(out, 800).ToUTF8String(),
              "holds 1000 bytes, where FFmpeg wrote 800: another program wrote to it after FFmpeg");
    // No count from ffmpeg, or no file (the placement reports that): nothing to say here.
    EXPECT_EQ(KRAOutputNotAsWritten(out, -1), XStr());
    EXPECT_EQ(KRAOutputNotAsWritten(XStr::FromUTF8(dir.file("gone.mkv")), 1000), XStr());
}

struct ReadBackRow {
    const char* name;
    bool media;                // a clip, else a text that no player reads
    bool stopped;              // Cancel came while ffprobe read it
    const char* unusable;      // how the finding against it begins: no media, a failure where its source waits
    const wchar_t* notChecked; // why it was not judged: the file stays converted, not checked
};
PRINT_ROWS_BY_NAME(ReadBackRow)

class OutputReadBack : public testing::TestWithParam<ReadBackRow> {};

// A probe that a stop ended says nothing of the output: it is placed unjudged, converted and not
// checked, never found to be no media, which fails a file whose source waits on the read-back.
TEST_P(OutputReadBack, SaysWhatFailsTheOutputAndNothingAfterAStop)
{
    const ReadBackRow& row = GetParam();
    TestTempDir dir;
    const std::string path = dir.file("out.mkv");
    if (row.media)
        ASSERT_TRUE(MakeTestVideo(path, "160x120", "25", "1"));
    else
        WriteTestFile(path, "no media\n");
    const KRAReadBack back =
        KRAReadOutputBack(XStr::FromUTF8(path), KRAReadBackExpectation{}, [stopped = row.stopped] { return stopped; });
    EXPECT_EQ(back.unusable.ToUTF8String().substr(0, std::strlen(row.unusable)), row.unusable)
        << back.unusable.ToUTF8String();
    EXPECT_EQ(back.unusable.IsEmpty(), !*row.unusable) << back.unusable.ToUTF8String();
    EXPECT_EQ(back.notChecked.ToUTF8String(), XStr(row.notChecked).ToUTF8String());
    EXPECT_EQ(back.json.empty(), row.stopped || !row.media);
}

INSTANTIATE_TEST_SUITE_P(Probe, OutputReadBack,
                         testing::Values(ReadBackRow{"Media", true, false, "", L""},
                                         ReadBackRow{"NoMedia", false, false, "cannot be read by FFprobe", L""},
                                         ReadBackRow{"StoppedWhileMeasured", true, true, "", KRAStoppedBeforeReadBack}),
                         RowName<ReadBackRow>);

struct LinesRow {
    const char* name;
    std::vector<KRASubtitleLine> found; // against 1-3 s and 4-6.5 s, within 50 ms
    const char* lost;                   // what is said of them; "" when they are the same
};
PRINT_ROWS_BY_NAME(LinesRow)

class SubtitleLinesBack : public testing::TestWithParam<LinesRow> {};

TEST_P(SubtitleLinesBack, AreWhereTheSourcesBelong)
{
    const LinesRow& row = GetParam();
    std::vector<XStr> lost;
    const bool same =
        KRASameSubtitleLines({{1000, 3000}, {4000, 6500}}, row.found, XStr(L"subtitle track 1"), 50, lost);
    EXPECT_EQ(same, !*row.lost);
    ASSERT_EQ(lost.size(), *row.lost ? 1u : 0u);
    if (*row.lost) {
        EXPECT_EQ(lost.front().ToUTF8String(), row.lost);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SubtitleLinesBack,
    testing::Values(LinesRow{"Same", {{1000, 3000}, {4000, 6500}}, ""},
                    LinesRow{"WithinTolerance", {{1050, 2950}, {3960, 6540}}, ""},
                    LinesRow{"StartsLate",
                             {{1000, 3000}, {4060, 6500}},
                             "shows line 2 of its subtitle track 1 from 4.1 s to 6.5 s, where it belongs from 4 s to "
                             "6.5 s"},
                    LinesRow{
                        "EndsEarly",
                        {{1000, 2900}, {4000, 6500}},
                        "shows line 1 of its subtitle track 1 from 1 s to 2.9 s, where it belongs from 1 s to 3 s"},
                    LinesRow{"OneMissing",
                             {{1000, 3000}},
                             "has 1 lines in its subtitle track 1, where the part of the source kept has 2"}),
    RowName<LinesRow>);

} // namespace
