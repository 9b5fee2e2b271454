// Trim and Cut together with Reverse and Speed Adjust, measured by which moment of the source each
// moment of the output shows: the picture by its frames against the source's (lossless outputs),
// the sound by the pitch of a tone that rises each second. And a cut that keeps nothing of one
// file of a batch: refused before ffmpeg, nothing written, the others converted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/NamedRows.h"
#include "outcome/EffectOutcome.h"

using namespace outcome;
using namespace effect_outcome;

namespace {

// 10 frames a second of a picture no two frames of which are alike, and a tone of 200 Hz in
// its first second, 300 Hz in its second, and so on.
const char* const kPicture = "testsrc2=s=160x120:r=10:d=10";
const char* const kTone = "aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t):s=48000:d=10";
constexpr int kRate = 10;

// The first sound track as 48 kHz mono samples.
std::vector<int16_t> Samples(const std::string& path)
{
    const std::string bytes = RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-ac", "1",
                                         "-ar", "48000", "-f", "s16le", "-"})
                                  .out;
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Which second of the source the tone around the time tells (from its pitch over a tenth of a
// second); -1 where there is no sound.
int ToneSecond(const std::vector<int16_t>& samples, double seconds)
{
    const size_t from = static_cast<size_t>(std::max(0.0, seconds - 0.05) * 48000), count = 4800;
    if (from + count > samples.size())
        return -1;
    int crossings = 0;
    for (size_t i = from + 1; i < from + count; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const double hz = crossings / 2.0 / 0.1;
    return static_cast<int>(std::lround((hz - 200) / 100));
}

struct TimeRoad {
    const char* name;
    bool transportStream; // the source has no index (MPEG-TS, a key frame every 4 s)
    Chain chain;          // effects in order; an empty setting is the page's own
    double from, to;      // the part of the source the output holds
    bool reversed;
    bool faster = false; // Speed Adjust's own 0.5: the output keeps its rate and leaves frames out
};

PRINT_ROWS_BY_NAME(TimeRoad)

const Chain kTrimThenReverse{{"Trim", "-trimstart 2 -trimend 3"}, {"Reverse", ""}};
const Chain kReverseThenTrim{{"Reverse", ""}, {"Trim", "-trimstart 2 -trimend 3"}};
const Chain kCutReversed{{"Cut", "-ss 00:00:03 -t 00:00:02.500"}, {"Reverse", ""}};
const Chain kTrimReversedFaster{{"Trim", "-trimstart 2 -trimend 3"}, {"Reverse", ""}, {"Speed Adjust", ""}};
const Chain kCutFaster{{"Cut", "-ss 00:00:02 -t 00:00:02.400"}, {"Speed Adjust", ""}};
const Chain kTrimFaster{{"Trim", "-trimstart 2.6 -trimend 4"}, {"Speed Adjust", ""}};

const TimeRoad kTimeRoads[] = {
    {"TrimThenReverse", false, kTrimThenReverse, 2, 7, true},
    {"ReverseThenTrim", false, kReverseThenTrim, 2, 7, true},
    {"CutReversed", false, kCutReversed, 3, 5.5, true},
    {"TrimReversedFaster", false, kTrimReversedFaster, 2, 7, true, true},
    {"CutFasterWithoutIndex", true, kCutFaster, 2, 4.4, false, true},
    {"TrimFasterWithoutIndex", true, kTrimFaster, 2.6, 6, false, true},
};

} // namespace

class TimeRoads : public EffectOutcome {
protected:
    std::string film(bool transportStream)
    {
        if (!transportStream)
            return clip("tone.mkv", kPicture, kTone);
        return clip("tone.ts", kPicture, kTone,
                    {"-c:v", "libx264", "-preset", "ultrafast", "-g", "40", "-keyint_min", "40", "-sc_threshold", "0",
                     "-pix_fmt", "yuv420p", "-c:a", "aac"});
    }
};

class TimeRoadRow : public TimeRoads, public ::testing::WithParamInterface<TimeRoad> {};

// Every frame of the output is the source's frame of the part asked, in its order (backwards
// when reversed); every tenth of a second of the sound carries the tone of the source's moment
// it stands for; the run is neither failed nor said to have found the source damaged.
TEST_P(TimeRoadRow, KeepsTheAskedPartThenTurnsIt)
{
    const TimeRoad& road = GetParam();
    const std::string source = film(road.transportStream);
    const std::vector<std::string> frames = FrameHashes(source, "yuv420p");
    ASSERT_EQ(frames.size(), 100u);
    Chain chain;
    for (const auto& [name, args] : road.chain)
        chain.push_back({name, args.empty() ? page(name) : setting(name, args)});
    const std::string out = convert(source, chain);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(lastBatch.find("damaged"), std::string::npos) << lastBatch;
    EXPECT_EQ(lastBatch.find("ok with warnings"), std::string::npos) << lastBatch;

    std::vector<std::string> expected(frames.begin() + std::lround(road.from * kRate),
                                      frames.begin() + std::lround(road.to * kRate));
    if (road.reversed)
        std::reverse(expected.begin(), expected.end());
    const std::vector<std::string> kept = FrameHashes(out, "yuv420p");
    ASSERT_FALSE(kept.empty());
    const auto indexOf = [&](const std::string& hash) {
        return std::find(frames.begin(), frames.end(), hash) - frames.begin();
    };
    EXPECT_EQ(indexOf(kept.front()), indexOf(expected.front())) << "the first frame";
    if (!road.faster) {
        EXPECT_EQ(kept, expected);
    } else {
        // Every frame is one of the part's, in its order, ending on its last.
        std::string wrongFrames;
        for (size_t i = 0; i < kept.size(); ++i) {
            const long index = indexOf(kept[i]);
            const bool inPart = std::find(expected.begin(), expected.end(), kept[i]) != expected.end();
            const bool inOrder =
                i == 0 || (road.reversed ? index < indexOf(kept[i - 1]) : index > indexOf(kept[i - 1]));
            if (!inPart || !inOrder)
                wrongFrames += std::to_string(i) + ": source frame " + std::to_string(index) + "; ";
        }
        EXPECT_EQ(wrongFrames, "");
        EXPECT_NEAR(indexOf(kept.back()), indexOf(expected.back()), 1);
        EXPECT_NEAR(VideoSeconds(out), (road.to - road.from) / 2, 0.25);
    }

    // The sound keeps its speed: output moment t is the source's from + t, or to - t reversed.
    const std::vector<int16_t> samples = Samples(out);
    const double length = road.to - road.from;
    EXPECT_NEAR(static_cast<double>(samples.size()) / 48000, length, 0.05);
    std::string wrong;
    for (double t = 0.05; t < length - 0.05; t += 0.1) {
        const double moment = road.reversed ? road.to - t : road.from + t;
        const double inSecond = moment - std::floor(moment);
        if (inSecond < 0.2 || inSecond > 0.8)
            continue;
        if (const int second = ToneSecond(samples, t); second != static_cast<int>(std::floor(moment)))
            wrong += "at " + std::to_string(t) + " s the tone of " + std::to_string(second) + " s; ";
    }
    EXPECT_EQ(wrong, "");
}

INSTANTIATE_TEST_SUITE_P(Roads, TimeRoadRow, ::testing::ValuesIn(kTimeRoads), RowName<TimeRoad>);

// A batch of a 10 s and a 4 s film with a Cut from 9 s: the 4 s film is refused before ffmpeg,
// in one sentence naming it, its length and the cut; nothing is written for it, Delete Source
// File keeps it, and the 10 s film converts and goes.
TEST_F(TimeRoads, ACutThatKeepsNothingOfOneFileIsRefusedAndTheOthersConvert)
{
    const std::string longer = film(false);
    const std::string shorter = clip("short4.mkv", "testsrc2=s=160x120:r=10:d=4", "sine=d=4:r=48000");
    const std::string folder = dir.file("cut");
    const ToolRunResult r = RunTestTool(TestToolPath("engine-tool"),
                                        {"batch", "--src", longer, shorter, "--dst-folder", folder, "--ext", ".mkv",
                                         "--args", kLossless, "--effect", "Cut=" + setting("Cut", "-ss 00:00:09"),
                                         "--effect", "Delete Source File=-DELSOURCEPERM"});
    EXPECT_NE(r.out.find("done: 0 " + longer + " -> " + folder + "/tone.mkv ok\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("done: 1 " + shorter + " -> " + folder + "/short4.mkv failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("log: 1 Cut keeps nothing of 'short4.mkv': it lasts 4 s and the cut starts at 9 s"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(PathExists(shorter));
    EXPECT_FALSE(PathExists(longer));
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{"tone.mkv"});
    EXPECT_NEAR(VideoSeconds(folder + "/tone.mkv"), 1.0, 0.05);
}

namespace {

// "HH:MM:SS.mmm" after the words in the text, in seconds; -1 where it is not there.
double TimeAfter(const std::string& text, const std::string& words)
{
    const size_t at = text.find(words);
    int h = 0, m = 0;
    double s = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + words.size(), "%d:%d:%lf", &h, &m, &s) != 3)
        return -1;
    return h * 3600 + m * 60 + s;
}

} // namespace

// A 5 s film whose subtitle runs to 9 s, its picture sped up: what the run says of the picture's
// and the sound's lengths is what the output holds.
TEST_F(TimeRoads, TheLengthsSaidAreTheOutputs)
{
    const std::string source = dir.file("past.mkv");
    ASSERT_TRUE(MakeSubtitledFilm(
        source, "5", KeptSupportFile("past-five.srt", "1\n00:00:03,000 --> 00:00:09,000\nPast the picture\n"), "srt"));
    const std::string out = convert(source, {{"Speed Adjust", page("Speed Adjust")}});
    ASSERT_FALSE(out.empty());
    const double picture = TimeAfter(lastBatch, "The picture lasts "), sound = TimeAfter(lastBatch, " and the sound ");
    EXPECT_NEAR(picture, VideoSeconds(out), 0.1) << lastBatch;
    EXPECT_NEAR(sound, TrackSeconds(out), 0.1) << lastBatch;
    EXPECT_NEAR(VideoSeconds(out), 2.5, 0.1);
}
