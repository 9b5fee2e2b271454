// Where each moment of an output comes from, by the settings alone: a table of moments, and the
// same map checked against real outputs frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/RealFFmpegRunTest.h"
#include "common/ToolRun.h"
#include "engine/after/KRAOutputTimeMap.h"
#include "outcome/OutcomeMeasure.h"

namespace {

using Kind = KRAStreamKind;

// A source by its picture's and its sound's lengths (-1: none).
KRAProbedFile Source(int64_t pictureMS, int64_t soundMS)
{
    // Builds a readable probe with one stream per nonnegative length, picture before sound; e.g.
    // Source(4000, -1) gives a 4000 ms file holding only a picture stream.
    KRAProbedFile file;
    file.readable = true;
    // The file's length is its longer stream, so a missing stream's -1 never shortens it.
    file.lengthMS = std::max(pictureMS, soundMS);
    for (const auto& [kind, length] : {std::pair{Kind::Picture, pictureMS}, std::pair{Kind::Sound, soundMS}}) {
        // Any negative length leaves that kind out of the file, which is how the join tables model
        // a part without sound.
        if (length < 0)
            continue;
        KRAProbedStream stream;
        stream.kind = kind;
        stream.lengthMS = length;
        file.streams.push_back(stream);
    }
    return file;
}

// One lookup: the settings text read against the sources, then one output moment of one stream
// kind; an empty expected means nothing of any source plays there, and lengthMS is the mapped
// length of that kind whether or not a moment is found.
struct MomentRow {
    const char* name;
    const char* args;
    std::vector<KRAProbedFile> sources;
    Kind kind;
    double outputMS;
    std::optional<KRASourceMoment> expected;
    double lengthMS; // the output's stream of the kind
};

class TimeMap : public ::testing::TestWithParam<MomentRow> {};

TEST_P(TimeMap, FindsTheSourceMoment)
{
    const MomentRow& row = GetParam();
    const KRATimeSettings settings = KRATimeSettingsOf(XStr::FromUTF8(row.args), row.sources);
    const std::optional<KRASourceMoment> found = KRASourceMomentOf(settings, row.kind, row.outputMS);
    // Presence is compared first so the expected moment is only read when both sides hold one.
    ASSERT_EQ(found.has_value(), row.expected.has_value()) << row.name;
    if (found) {
        EXPECT_EQ(found->source, row.expected->source) << row.name;
        EXPECT_NEAR(found->ms, row.expected->ms, 0.001) << row.name;
    }
    // The length is checked on every row, including those past the end, where it shows the
    // boundary the lookup refused.
    EXPECT_NEAR(KRAMappedLengthMS(settings, row.kind), row.lengthMS, 0.001) << row.name;
}

// The joins: kJoin's 4 s and 6 s parts make 10 s, so output 5000 is part 1 at 1000; kSilentFirst
// has no sound for its first 4 s, so sound there maps to nothing; kShortSoundFirst's 3 s of sound
// under a 4 s picture leaves 3000-4000 with no source sound.
const std::vector<KRAProbedFile> kFilm{Source(10000, 10000)};
const std::vector<KRAProbedFile> kJoin{Source(4000, 4000), Source(6000, 6000)};
const std::vector<KRAProbedFile> kFour{Source(4000, 4000)};
const std::vector<KRAProbedFile> kPictureShorter{Source(5000, 8000)};
const std::vector<KRAProbedFile> kSilentFirst{Source(4000, -1), Source(6000, 6000)};
const std::vector<KRAProbedFile> kShortSoundFirst{Source(4000, 3000), Source(6000, 6000)};
// Doubling the picture's timestamps stretches only the picture: its length becomes 20000 and
// output 4000 is source 2000, while sound keeps 10000 and maps one to one.
constexpr const char* kSpeed2 = "-vf setpts='2.000000*PTS'";

// Worked trims on the 10 s film: -trimstart 2 -trimend 3 keeps source 2-7 s, so output 0 is 2000,
// 4999 is 6999 and 5000 is past the end; -ss 00:00:01.500 -t 00:00:03 puts output 2000 at 3500;
// -loopvideo 2 on a 4 s source gives 8000, with 5000 falling 1000 into the second round.
INSTANTIATE_TEST_SUITE_P(
    OutputTimeMap, TimeMap,
    testing::Values(
        MomentRow{"Plain", "-c:v libx264", kFilm, Kind::Picture, 3000, KRASourceMoment{0, 3000}, 10000},
        MomentRow{"PastTheEnd", "", kFilm, Kind::Sound, 10000, std::nullopt, 10000},
        MomentRow{"TrimStart", "-trimstart 2 -trimend 3", kFilm, Kind::Picture, 0, KRASourceMoment{0, 2000}, 5000},
        MomentRow{"TrimLast", "-trimstart 2 -trimend 3", kFilm, Kind::Sound, 4999, KRASourceMoment{0, 6999}, 5000},
        MomentRow{"TrimPastItsEnd", "-trimstart 2 -trimend 3", kFilm, Kind::Picture, 5000, std::nullopt, 5000},
        // The source's 2-7 s played backwards: the output opens on the end of 7 s, not of 8 s.
        MomentRow{"TrimThenReverse", "-vf reverse -af areverse -trimstart 2 -trimend 3", kFilm, Kind::Picture, 0,
                  KRASourceMoment{0, 7000}, 5000},
        MomentRow{"TrimThenReverseSound", "-trimstart 2 -trimend 3 -vf reverse -af areverse", kFilm, Kind::Sound, 4000,
                  KRASourceMoment{0, 3000}, 5000},
        // A picture of 5 s under a sound of 8 s: each reversed over its own length, the lines
        // with the picture.
        MomentRow{"ReversePictureShorter", "-vf reverse -af areverse", kPictureShorter, Kind::Picture, 1000,
                  KRASourceMoment{0, 4000}, 5000},
        MomentRow{"ReverseSoundLonger", "-vf reverse -af areverse", kPictureShorter, Kind::Sound, 1000,
                  KRASourceMoment{0, 7000}, 8000},
        MomentRow{"ReverseLineWithPicture", "-vf reverse", kPictureShorter, Kind::Subtitle, 3500,
                  KRASourceMoment{0, 1500}, 5000},
        MomentRow{"SlowerPicture", kSpeed2, kFilm, Kind::Picture, 4000, KRASourceMoment{0, 2000}, 20000},
        MomentRow{"SlowerPictureSoundAsItWas", kSpeed2, kFilm, Kind::Sound, 4000, KRASourceMoment{0, 4000}, 10000},
        MomentRow{"FasterAfterTrim", "-vf \"setpts=PTS/2\" -trimstart 2 -trimend 3", kFilm, Kind::Picture, 1000,
                  KRASourceMoment{0, 4000}, 2500},
        MomentRow{"FasterSound", "-af atempo=2", kFilm, Kind::Sound, 1000, KRASourceMoment{0, 2000}, 5000},
        MomentRow{"Cut", "-ss 00:00:01.500 -t 00:00:03", kFilm, Kind::Picture, 2000, KRASourceMoment{0, 3500}, 3000},
        MomentRow{"CutTo", "-ss 2 -to 5", kFilm, Kind::Sound, 2999, KRASourceMoment{0, 4999}, 3000},
        MomentRow{"CutPastTheSource", "-ss 8 -t 5", kFilm, Kind::Picture, 1000, KRASourceMoment{0, 9000}, 2000},
        MomentRow{"LoopSecondRound", "-loopvideo 2", kFour, Kind::Picture, 5000, KRASourceMoment{0, 1000}, 8000},
        MomentRow{"LoopThenTrim", "-loopvideo 2 -trimstart 1 -trimend 1", kFour, Kind::Sound, 3500,
                  KRASourceMoment{0, 500}, 6000},
        MomentRow{"JoinSecondPart", "", kJoin, Kind::Picture, 5000, KRASourceMoment{1, 1000}, 10000},
        MomentRow{"JoinFirstPart", "", kJoin, Kind::Sound, 3999, KRASourceMoment{0, 3999}, 10000},
        MomentRow{"JoinReversed", "-vf reverse -af areverse", kJoin, Kind::Picture, 1000, KRASourceMoment{1, 5000},
                  10000},
        // The stretch ending where the first part ends is the first part's last.
        MomentRow{"JoinReversedAtTheSeam", "-vf reverse", kJoin, Kind::Picture, 6000, KRASourceMoment{0, 4000}, 10000},
        MomentRow{"JoinPartWithoutSound", "", kSilentFirst, Kind::Sound, 1000, std::nullopt, 10000},
        MomentRow{"JoinSoundAfterSilentPart", "", kSilentFirst, Kind::Sound, 5000, KRASourceMoment{1, 1000}, 10000},
        MomentRow{"JoinShortSoundLeavesAGap", "", kShortSoundFirst, Kind::Sound, 3500, std::nullopt, 10000}),
    [](const testing::TestParamInfo<MomentRow>& info) { return std::string(info.param.name); });

// Real outputs: a lossless source whose every frame differs, converted losslessly with the
// settings by the program; each output frame must be the source frame the map names.
struct RealRow {
    const char* name;
    const char* args; // what the user asked
    // The same clip is passed as --src this many times, and one probe is kept for each, so the map
    // sees the same join the tool ran.
    int sources;      // the clip joined with itself that many times
};

// Uses the fixture's temporary folder and clip maker; each row runs the engine tool once and then
// compares frame hashes.
class TimeMapOnRealOutputs : public RealFFmpegRunTest, public testing::WithParamInterface<RealRow> {};

// A 4 s clip at this frame length has 100 frames, which the assertion on the source's hash count
// relies on.
constexpr double kFrameMS = 40; // 25 frames a second

TEST_P(TimeMapOnRealOutputs, EveryFrameIsTheOneMapped)
{
    const RealRow& row = GetParam();
    const std::string clip = dir.file("clip.mkv");
    // Lossless ffv1 with every frame a key frame, over a test pattern that changes each frame, so
    // a frame's hash names exactly one source frame.
    ASSERT_TRUE(MakeClipOnce({"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25",
                              "-c:v", "ffv1", "-g", "1"},
                             clip));
    std::vector<std::string> args{"run"};
    std::vector<KRAProbedFile> probes;
    // Probed once and reused for every joined copy, since each part is the same file.
    const std::string json =
        outcome::RunOnPath({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", clip}).out;
    for (int i = 0; i < row.sources; ++i) {
        args.insert(args.end(), {"--src", clip});
        probes.push_back(KRAProbedFileOf(json));
    }
    const std::string out = dir.file(std::string(row.name) + ".mkv");
    args.insert(args.end(), {"--dst", out, "--args", row.args});
    const ToolRunResult run = RunTestTool(TestToolPath("engine-tool"), args, std::string(), 120000);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The map is built from the very args text and probes the tool was given, so the test checks
    // the map against what the program actually did.
    const KRATimeSettings settings = KRATimeSettingsOf(XStr::FromUTF8(row.args), probes);
    const std::vector<std::string> source = outcome::FrameHashes(clip), output = outcome::FrameHashes(out);
    ASSERT_EQ(source.size(), 100u);
    // Frame count within one of the mapped length; e.g. Trim on the 4 s clip keeps 4000 - 1000 -
    // 1200 = 1800 ms, about 45 frames.
    EXPECT_NEAR(static_cast<double>(output.size()), KRAMappedLengthMS(settings, Kind::Picture) / kFrameMS, 1);
    for (size_t frame = 0; frame < output.size(); ++frame) {
        // The middle of the frame; a reversed stretch ends where the frame shown ends.
        const std::optional<KRASourceMoment> moment =
            KRASourceMomentOf(settings, Kind::Picture, (static_cast<double>(frame) + 0.5) * kFrameMS);
        ASSERT_TRUE(moment.has_value()) << row.name << " frame " << frame;
        // The source frame is the one whose 40 ms span holds the moment; e.g. 3020 ms gives frame
        // 75, the first output frame of Join (-ss 3 over two 4 s copies).
        const size_t shown = static_cast<size_t>(std::floor(moment->ms / kFrameMS));
        ASSERT_LT(shown, source.size()) << row.name << " frame " << frame;
        // Only the moment's time within its part is used, not which part it is: every part of Join
        // is the same clip, so its hashes serve for all of them.
        EXPECT_EQ(output[frame], source[shown])
            << row.name << ": output frame " << frame << " is not source frame " << shown;
    }
}

// Rows cover a trim, a reverse, a cut across the seam of two copies, and a loop trimmed at its
// start, each encoded again with ffv1 so output frames stay bit-identical to the source's.
INSTANTIATE_TEST_SUITE_P(OutputTimeMap, TimeMapOnRealOutputs,
                         testing::Values(RealRow{"Trim", "-c:v ffv1 -trimstart 1 -trimend 1.2", 1},
                                         RealRow{"Reverse", "-c:v ffv1 -vf reverse", 1},
                                         RealRow{"Join", "-c:v ffv1 -ss 3 -t 2", 2},
                                         RealRow{"Loop", "-c:v ffv1 -loopvideo 2 -trimstart 2.4", 1}),
                         [](const testing::TestParamInfo<RealRow>& info) { return std::string(info.param.name); });

} // namespace
