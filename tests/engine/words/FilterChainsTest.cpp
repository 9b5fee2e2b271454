// The filter-chain text and the output's timeline, read apart from any run: the times ffmpeg
// accepts, what the speed filters make of a length, the part a trim or "-ss"/"-t"/"-to" keeps,
// and the plain words for ffmpeg's report of a crop larger than the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/NamedRows.h"
#include "engine/words/KRAFFmpegLog.h"
#include "engine/words/KRAFilterChains.h"

namespace {

// Compared as text, so that a failure shows the two.
std::string U(const XStr& text)
{
    return text.ToUTF8String();
}

TEST(FilterChains, TimesReadAsFFmpegReadsThemAndNothingElse)
{
    EXPECT_EQ(TimeValueMS(XStr(L"1.5")), 1500);
    EXPECT_EQ(TimeValueMS(XStr(L"2s")), 2000);
    EXPECT_EQ(TimeValueMS(XStr(L"250ms")), 250);
    EXPECT_EQ(TimeValueMS(XStr(L"1500us")), 2); // rounded, not cut
    EXPECT_EQ(TimeValueMS(XStr(L"01:02:03.5")), 3723500);
    EXPECT_EQ(TimeValueMS(XStr(L"2:30")), 150000);
    for (const wchar_t* bad : {L"", L"-1", L"1:2:3:4", L"abc", L"1:x", L"1.5 s", L"nan", L"inf"})
        EXPECT_EQ(TimeValueMS(XStr(bad)), -1) << XStr(bad).ToUTF8String();
    EXPECT_EQ(ExplicitLengthMS(XStr(L"-vcodec mpeg4 -t 00:01:05")), 65000);
    EXPECT_EQ(ExplicitLengthMS(XStr(L"-vcodec mpeg4 -t 65")), -1); // only h:m:s counts here
}

TEST(FilterChains, SpeedFiltersScaleTheLengthAndOthersKeepIt)
{
    const std::vector<std::wstring> filters = ChainFilters(XStr(L" scale=w='min(2,3)', setpts=2.0*PTS ,[in]x[out]"));
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0], L"scale=w='min(2,3)'");
    EXPECT_EQ(filters[1], L"setpts=2.0*PTS");
    EXPECT_DOUBLE_EQ(ChainLengthFactor(XStr(L"setpts='2.000000*PTS', atempo=2, hflip")), 1.0);
    EXPECT_DOUBLE_EQ(FilterLengthFactor(L"setpts=PTS/4"), 0.25);
    EXPECT_DOUBLE_EQ(FilterLengthFactor(L"setpts=expr=PTS*3"), 3.0);
    // What cannot be read, or would give no length at all, leaves the length as it is.
    for (const wchar_t* kept : {L"setpts=PTS/0", L"setpts=PTS-STARTPTS", L"atempo=0", L"atempo=-2", L"crop=10:10"})
        EXPECT_DOUBLE_EQ(FilterLengthFactor(kept), 1.0);

    const JoinChains split = SplitForJoin(XStr(L"scale=320:240,setpts=0.5*PTS,format=yuv420p"));
    EXPECT_EQ(U(split.eachInput), "scale=320:240,format=yuv420p");
    EXPECT_EQ(U(split.afterJoin), "setpts=0.5*PTS");
}

TEST(FilterChains, TheTimelineKeepsWhatTheTrimAndTheOutputOptionsLeave)
{
    KRAOutputEffects trim;
    trim.trimStart = XStr(L"1");
    trim.trimEnd = XStr(L"2");
    // A picture twice as slow over 10 s of sources: 20 s, of which the trim keeps 1 s to 18 s.
    const OutputTimeline slow = TimelineOf(XStr(L"-vf setpts=2*PTS"), trim);
    EXPECT_EQ(slow.outputMS(10000, true, false), 17000);
    EXPECT_EQ(slow.streamEndMS(slow.videoFactor, 10000, true, false), 18000);
    // "-t" wins over "-to", and both count from "-ss".
    const OutputTimeline cut = TimelineOf(XStr(L"-ss 2 -to 9 -t 3"), KRAOutputEffects());
    EXPECT_EQ(cut.outputMS(10000, true, true), 3000);
    EXPECT_EQ(TimelineOf(XStr(L"-ss 2 -to 9"), KRAOutputEffects()).outputMS(10000, true, true), 7000);
    // A start past the end leaves nothing, never a negative length; an unknown length stays unknown.
    EXPECT_EQ(TimelineOf(XStr(L"-ss 20"), KRAOutputEffects()).outputMS(10000, true, true), 0);
    EXPECT_EQ(TimelineOf(XStr(L"-ss 2"), KRAOutputEffects()).outputMS(0, true, true), -1);

    // A fade out ends two frames before the stream's end; without an end there is none.
    EXPECT_EQ(U(FadeChain(L"fade", XStr(L"1"), XStr(L"2"), 1000, 18000, 40)),
              "fade=type=in:duration=1:start_time=1.04, fade=type=out:duration=2:start_time=15.92");
    EXPECT_EQ(U(FadeChain(L"afade", XStr(L"0"), XStr(L"2"), 0, -1, 0)), "");
    EXPECT_EQ(U(AfterCut(CutChain(L"atrim", 2000, -1), XStr(L"atempo=2"))),
              "atrim=start=2,asetpts=PTS-STARTPTS,atempo=2");
    EXPECT_EQ(U(AfterCut(CutChain(L"trim", 0, 7500), XStr())), "trim=start=0:end=7.5,setpts=PTS-STARTPTS");
    // Cut from the source before the filters, the first frame may lie a frame past 0.
    EXPECT_EQ(U(FadeChain(L"fade", XStr(L"1"), XStr(), 0, 6000, 80, true)), "fade=type=in:duration=1:start_time=0.08");
}

TEST(FilterChains, ACropTooLargeIsSaidPlainlyAndTheSizeAskedOnlyWhenItIsTheSources)
{
    const std::vector<XStr> lines = {
        XStr(L"[Parsed_crop_1 @ 0x5581] [error] Invalid too big or non positive size for width '640' or height "
             L"'480'")};
    int asked = 0;
    const auto size = [&asked] {
        ++asked;
        return XStr(L"320x240");
    };
    EXPECT_EQ(U(KRACropTooLargeMessage(lines, XStr(L"format=yuv420p,crop=640:480:8:4"), size)),
              "The crop of 640x480 at 8,4 is larger than the picture of 320x240.");
    EXPECT_EQ(asked, 1);
    // A scale before the crop: the source's size says nothing of the picture the crop gets.
    EXPECT_EQ(U(KRACropTooLargeMessage(lines, XStr(L"scale=100:100,crop=640:480:8:4"), size)),
              "The crop of 640x480 at 8,4 is larger than the picture.");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(U(KRACropTooLargeMessage({XStr(L"[error] something else")}, XStr(), size)), "");

    EXPECT_EQ(KRAReportedDurationMS(XStr(L"  Duration: 00:01:05.25, start: 0.000000, bitrate: 1 kb/s")), 65250);
    EXPECT_EQ(KRAReportedDurationMS(XStr(L"  Duration: N/A, start: 0.000000")), -1);
    EXPECT_EQ(KRAReportedDurationMS(XStr(L"Stream #0:0: Video: h264")), -1);
    // ffmpeg's lines carry outside text: numbers past any file's length are no length, and
    // never a crash.
    EXPECT_EQ(KRAReportedDurationMS(XStr(L"  Duration: 99999999999999999999:00:00.00, start: 0")), -1);
    EXPECT_EQ(KRAReportedDurationMS(XStr(L"  Duration: 00:00:99999999999999999999.5, start: 0")), -1);
    const std::vector<XStr> huge = {
        XStr(L"[Parsed_crop_99999999999999999999999 @ 0x1] Invalid too big or non positive size for width '1' or "
             L"height '1'")};
    EXPECT_EQ(U(KRACropTooLargeMessage(huge, XStr(L"crop=1:1:0:0"), size)),
              "The crop of 1x1 is larger than the picture.");
}

} // namespace

namespace {

struct Ordered {
    const char* name;
    const wchar_t* chain;
    const wchar_t* ordered;
};

void PrintTo(const Ordered& row, std::ostream* out)
{
    *out << row.name;
}

class DeinterlaceOrder : public testing::TestWithParam<Ordered> {};

// A deinterlacer after a filter that moves lines weaves the wrong fields; every other filter
// keeps its place.
TEST_P(DeinterlaceOrder, ComesBeforeEveryFilterThatMovesLines)
{
    EXPECT_EQ(U(DeinterlaceFirst(XStr(GetParam().chain))), U(XStr(GetParam().ordered)));
}

INSTANTIATE_TEST_SUITE_P(
    FilterChains, DeinterlaceOrder,
    testing::Values(Ordered{"Scale", L"scale=320:240,yadif='mode=0:parity=-1:deint=0'",
                            L"yadif='mode=0:parity=-1:deint=0',scale=320:240"},
                    Ordered{"Flip", L"vflip,yadif", L"yadif,vflip"},
                    Ordered{"Rotate", L"rotate='90*PI/180',bwdif", L"bwdif,rotate='90*PI/180'"},
                    Ordered{"Canvas", L"scale=iw:ih,pad=640:480:0:1,yadif", L"yadif,scale=iw:ih,pad=640:480:0:1"},
                    Ordered{"CentredCrop", L"crop=100:100,scale=iw/2:ih/2,hflip,bwdif",
                            L"bwdif,crop=100:100,scale=iw/2:ih/2,hflip"},
                    Ordered{"CropAtAnOddRow", L"crop=100:100:0:3,yadif", L"yadif,crop=100:100:0:3"},
                    Ordered{"CropAtAnEvenRowStays", L"crop=100:100:3:4,yadif", L"crop=100:100:3:4,yadif"},
                    Ordered{"CropNamedEvenRowStays", L"crop=w=100:h=100:y=8,yadif", L"crop=w=100:h=100:y=8,yadif"},
                    Ordered{"MirrorKeepsTheRows", L"hflip,yadif", L"hflip,yadif"},
                    Ordered{"AlreadyInOrder", L"yadif, scale=320:240", L"yadif, scale=320:240"},
                    Ordered{"NoDeinterlacer", L"scale=320:240,vflip", L"scale=320:240,vflip"}),
    [](const testing::TestParamInfo<Ordered>& info) { return std::string(info.param.name); });

TEST(FilterChains, ThePicturesChainInTheArgumentsIsOrdered)
{
    EXPECT_EQ(U(DeinterlaceFirstIn(XStr(L"-vf \"scale=iw*(50/100):ih*(50/100),yadif\" -vcodec libx264"))),
              "-vf \"yadif,scale=iw*(50/100):ih*(50/100)\" -vcodec libx264");
}

// Canvas Size's sides in numbers become at least the picture's, rounded up to whole chroma
// samples; the position and every other filter stay, and a side that is an expression stays too.
TEST(FilterChains, ACanvasIsAtLeastThePicture)
{
    EXPECT_EQ(U(CanvasAtLeastPicture(XStr(L"scale=iw:ih,pad=160:120:(ow-iw)/2:(oh-ih)/2,hflip"))),
              "scale=iw:ih,pad='max(160,ceil(iw/hsub)*hsub)':'max(120,ceil(ih/vsub)*vsub)':(ow-iw)/2:(oh-ih)/2,hflip");
    EXPECT_EQ(U(CanvasAtLeastPicture(XStr(L"pad=1920:1080"))),
              "pad='max(1920,ceil(iw/hsub)*hsub)':'max(1080,ceil(ih/vsub)*vsub)'");
    for (const wchar_t* kept : {L"pad=iw+20:ih", L"pad=w=640:h=480", L"pad=640", L"scale=640:480", L"apad"})
        EXPECT_EQ(U(CanvasAtLeastPicture(XStr(kept))), U(XStr(kept)));
    EXPECT_EQ(U(CanvasAtLeastPictureIn(XStr(L"-vf \"scale=iw:ih,pad=320:200:0:0\" -vcodec libx264"))),
              "-vf \"scale=iw:ih,pad='max(320,ceil(iw/hsub)*hsub)':'max(200,ceil(ih/vsub)*vsub)':0:0\" -vcodec "
              "libx264");
    EXPECT_EQ(GrownCanvasSide(L"max(320,ceil(iw/hsub)*hsub)", true), 320);
    EXPECT_EQ(GrownCanvasSide(L"max(320,ceil(iw/hsub)*hsub)", false), -1);
    EXPECT_EQ(GrownCanvasSide(L"max(x,ceil(ih/vsub)*vsub)", false), -1);
}

} // namespace

TEST(FilterChains, AJoinTakesTheStreamsTheSelectionKeeps)
{
    bool subtitles = false;
    int asked = 0;
    const auto twoTracks = [&asked] {
        ++asked;
        return 2;
    };
    XStr args(L"-map 0:v? -map 0:a:1 -sn -vcodec libx264");
    KRAJoinStreams streams = JoinStreamsOfMaps(args, twoTracks, subtitles);
    EXPECT_EQ(args, XStr(L"-sn -vcodec libx264")) << "the first input's own maps leave";
    EXPECT_EQ(streams.video, L"v");
    EXPECT_EQ(streams.sound, std::vector<std::wstring>{L"a:1"});
    EXPECT_FALSE(subtitles);
    EXPECT_EQ(asked, 0) << "the tracks are counted only for all of them";
    EXPECT_EQ(ConcatGraph(2, XStr(), XStr(), streams, {true, true}, {1000, 1000}),
              XStr(L"[0:v][0:a:1][1:v][1:a:1] concat=n=2:v=1:a=1[v][a]"));

    args = XStr(L"-map 0:v? -map 0:a? -map 0:s? -vcodec libx264");
    streams = JoinStreamsOfMaps(args, twoTracks, subtitles);
    EXPECT_EQ(streams.sound, (std::vector<std::wstring>{L"a:0", L"a:1"}));
    EXPECT_TRUE(subtitles);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(
        ConcatGraph(2, XStr(L"hflip"), XStr(), streams, {true, false}, {1000, 2000}),
        XStr(L"[0:v]hflip[0v];[1:v]hflip[1v];anullsrc=r=48000:cl=stereo:d=2[1a];anullsrc=r=48000:cl=stereo:d=2[1a1];"
             L"[0v][0:a:0][0:a:1][1v][1a][1a1] concat=n=2:v=1:a=2[v][a][a1]"));

    args = XStr(L"-map 0:v? -an -sn");
    streams = JoinStreamsOfMaps(args, twoTracks, subtitles);
    EXPECT_TRUE(streams.sound.empty()) << "\"None\" joins no sound";
    EXPECT_EQ(ConcatGraph(2, XStr(), XStr(), streams, {true, true}, {1000, 1000}),
              XStr(L"[0:v][1:v] concat=n=2:v=1:a=0[v]"));

    // Without a selection, as before: the first picture and the first sound.
    args = XStr(L"-vcodec libx264");
    streams = JoinStreamsOfMaps(args, twoTracks, subtitles);
    EXPECT_EQ(ConcatGraph(2, XStr(), XStr(), streams, {true, true}, {1000, 1000}),
              XStr(L"[0:v][0:a][1:v][1:a] concat=n=2:v=1:a=1[v][a]"));
}

// Scale Absolute in a join fits each part inside the size and pads it, so that a part of
// another shape keeps it; every other filter stays as written.
TEST(FilterChains, AJoinedPartKeepsItsShapeInsideTheSize)
{
    EXPECT_EQ(U(ScaleInsideForJoin(XStr(L"crop=100:100,scale=1280:720,hflip"))),
              "crop=100:100,scale=w='if(gt(dar,1280/720),1280,min(1280,2*round(720*dar/2)))':h='if(gt(dar,1280/"
              "720),min(720,2*round(1280/dar/2)),720)',setsar=1,pad=1280:720:(ow-iw)/2:(oh-ih)/2,hflip");
    for (const wchar_t* other : {L"scale=iw/2:-2", L"scale=1280:-2", L"scale=720:576:lanczos", L"yadif"})
        EXPECT_EQ(U(ScaleInsideForJoin(XStr(other))), U(XStr(other)));
}

namespace {

// A Trim or a Cut over a source of a given length, and what is said of it before ffmpeg.
struct EmptyCut {
    const char* name;
    const wchar_t* args;
    const wchar_t *trimStart, *trimEnd;
    int64_t sourceMS, frameMS;
    const char* said; // empty: the cut keeps something and runs
};

PRINT_ROWS_BY_NAME(EmptyCut)

class CutThatKeepsNothing : public testing::TestWithParam<EmptyCut> {};

TEST_P(CutThatKeepsNothing, IsRefusedInOneSentenceNamingTheFileItsLengthAndTheCut)
{
    const EmptyCut& row = GetParam();
    KRAOutputEffects effects;
    if (row.trimStart)
        effects.trimStart = XStr(row.trimStart);
    if (row.trimEnd)
        effects.trimEnd = XStr(row.trimEnd);
    XStr why;
    EXPECT_EQ(CutKeepsAFrame(TimelineOf(XStr(row.args), effects), row.sourceMS, row.frameMS, XStr(L"short4.mp4"), why),
              std::string(row.said).empty());
    EXPECT_EQ(U(why), row.said);
}

INSTANTIATE_TEST_SUITE_P(
    FilterChains, CutThatKeepsNothing,
    testing::Values(
        EmptyCut{"StartPastTheEnd", L"-ss 00:00:09 -t 00:00:04", nullptr, nullptr, 4000, 40,
                 "Cut keeps nothing of 'short4.mp4': it lasts 4 s and the cut starts at 9 s"},
        EmptyCut{"StartAtTheEnd", L"-ss 4", nullptr, nullptr, 4000, 40,
                 "Cut keeps nothing of 'short4.mp4': it lasts 4 s and the cut starts at 4 s"},
        EmptyCut{"LengthLeftAtNought", L"-ss 00:00:01 -t 00:00:00", nullptr, nullptr, 4000, 40,
                 "Cut keeps nothing of 'short4.mp4': it lasts 4 s and the cut keeps 0 s from 1 s"},
        EmptyCut{"LessThanAFrame", L"-ss 3.98", nullptr, nullptr, 4000, 40,
                 "Cut keeps less than one frame of 'short4.mp4': it lasts 4 s and the cut keeps 0.02 s from 3.98 s"},
        EmptyCut{"EndBeforeStart", L"-ss 2 -to 1", nullptr, nullptr, 4000, 40,
                 "Cut keeps nothing of 'short4.mp4': it lasts 4 s and the cut keeps 0 s from 2 s"},
        EmptyCut{"TrimTakesItAll", L"", L"2.5", L"1.5", 4000, 40,
                 "Trim keeps nothing of 'short4.mp4': it lasts 4 s and the trim takes 2.5 s from its start and "
                 "1.5 s from its end"},
        EmptyCut{"TrimStartPastTheEnd", L"", L"5", nullptr, 4000, 40,
                 "Trim keeps nothing of 'short4.mp4': it lasts 4 s and the trim takes 5 s from its start and 0 s "
                 "from its end"},
        EmptyCut{"SoundHasNoFrameToMiss", L"-ss 3.98", nullptr, nullptr, 4000, 0, ""},
        EmptyCut{"OneFrameIsKept", L"-ss 3.96", nullptr, nullptr, 4000, 40, ""},
        EmptyCut{"PartOfTheFile", L"-ss 00:00:01 -t 00:00:04", nullptr, nullptr, 4000, 40, ""},
        EmptyCut{"LengthNotKnown", L"-ss 9", nullptr, nullptr, 0, 40, ""},
        EmptyCut{"NoCut", L"-vf hflip", nullptr, nullptr, 4000, 40, ""}),
    RowName<EmptyCut>);

} // namespace
