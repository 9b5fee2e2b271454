// Joins that encode one stream and copy the other: the encoded stream of every part fitted as a
// join by encoding fits it, the copied one joined packet for packet, and refused where the parts'
// copied streams differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "common/NamedRows.h"

namespace {

ToolRunResult OnPath(const std::vector<std::string>& args)
{
    ToolRunOptions options;
    options.searchPath = true;
    return RunProcess(args, options);
}

// The lit part of the picture at a time (cropdetect over a few frames): {w, h, x, y}.
std::vector<long> LitBoxAt(const std::string& path, double seconds)
{
    const std::string err = OnPath({"ffmpeg", "-v", "info", "-nostdin", "-ss", std::to_string(seconds), "-i", path,
                                    "-frames:v", "3", "-vf", "cropdetect=24:2:0", "-f", "null", "-"})
                                .err;
    const size_t at = err.rfind("crop=");
    std::vector<long> box;
    std::istringstream text(at == std::string::npos ? std::string() : err.substr(at + 5));
    for (long value = 0; box.size() < 4 && text >> value; text.ignore(1))
        box.push_back(value);
    return box;
}

// The sound from a time for as long as asked, in one channel at 48 kHz.
std::vector<int16_t> SoundAt(const std::string& path, double seconds, double length = 0.5)
{
    const std::string bytes =
        OnPath({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-t", std::to_string(length), "-i",
                path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"})
            .out;
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The pitch of the tone at a time: half its zero crossings a second.
double PitchAt(const std::string& path, double seconds)
{
    const std::vector<int16_t> samples = SoundAt(path, seconds);
    long crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    return samples.empty() ? 0 : crossings / 2.0 / (static_cast<double>(samples.size()) / 48000);
}

// The loudest sample from a time to another; -1 where there is no sound.
int PeakBetween(const std::string& path, double from, double to)
{
    int peak = -1;
    for (const int16_t sample : SoundAt(path, from, to - from))
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    return peak;
}

// How long the first sound track lasts by its own times.
double SoundSeconds(const std::string& path)
{
    return std::atof(OnPath({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration",
                             "-of", "csv=p=0", path})
                         .out.c_str());
}

// A part: two seconds of picture and a 440 Hz tone of the length asked, made as extra says.
bool MakePart(const std::string& path, const char* soundSeconds, const std::vector<std::string>& extra)
{
    std::vector<std::string> args{"-v",
                                  "error",
                                  "-nostdin",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=duration=2:size=320x240",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  std::string("sine=duration=") + soundSeconds};
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeClipOnce(args, path);
}

// The checksums of one kind's packets ("v", "a") as the file holds them, not decoded.
std::vector<std::string> PacketHashes(const std::string& path, const char* kind)
{
    std::vector<std::string> hashes;
    std::istringstream text(OnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", std::string("0:") + kind,
                                    "-c", "copy", "-f", "framemd5", "-"})
                                .out);
    // "stream, dts, pts, duration, size, hash", then the side data's own.
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6 && line[0] != '#' && std::getline(fields, field, ','); ++i)
            if (i == 5)
                hashes.push_back(field);
    }
    return hashes;
}

// A picture's width and height as shown: its pixels' shape taken in.
std::pair<double, double> ShownSize(const std::string& path)
{
    const std::string text = OnPath({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0", path})
                                 .out;
    long w = 0, h = 0, over = 1, under = 1;
    if (std::sscanf(text.c_str(), "%ld,%ld,%ld:%ld", &w, &h, &over, &under) < 2 || over <= 0 || under <= 0)
        over = under = 1;
    return {static_cast<double>(w) * over / under, static_cast<double>(h)};
}

struct MixedRow {
    const char* name;
    const char* firstSound;                 // the first part's tone's seconds
    std::vector<std::string> first, second; // each part's making after its picture and tone
    const char* args;
    const char* copied;  // the stream copied, as a map names its kind
    const char* refused; // the refusal; "": the join is made
    // With Delete Source File, whose parts go only where the output holds them all. A part fitted
    // between bars is not recognised in the output: the run keeps it, as it keeps one of a join
    // by encoding.
    bool letGo;
};

PRINT_ROWS_BY_NAME(MixedRow)
using MixedJoins = RowsOf<KRAProcessRun, MixedRow>;

} // namespace

TEST_P(MixedJoins, FitEachPartsEncodedStreamAndCopyTheOther)
{
    const MixedRow& r = GetParam();
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4"), joined = dir.file("joined.mkv");
    ASSERT_TRUE(MakePart(first, r.firstSound, r.first));
    ASSERT_TRUE(MakePart(second, "2", r.second));
    const std::vector<std::string> parts{first, second};
    // Read before Delete Source File lets the parts go.
    double length = 0;
    std::vector<double> starts, soundEnds;
    std::vector<std::string> packets;
    std::vector<std::pair<double, double>> shown;
    for (const std::string& part : parts) {
        starts.push_back(length);
        soundEnds.push_back(length + SoundSeconds(part));
        length += Duration(part);
        const std::vector<std::string> own = PacketHashes(part, r.copied);
        packets.insert(packets.end(), own.begin(), own.end());
        shown.push_back(ShownSize(part));
    }
    std::vector<std::string> words{"run", "--src", first, "--src", second, "--dst", joined, "--args", r.args};
    if (r.letGo)
        words.insert(words.end(), {"--action", "Delete Source File="});
    const ToolRunResult run = Run(words, 60000);
    if (*r.refused) {
        EXPECT_EQ(LastLine(run.out), "result: failure") << run.out;
        EXPECT_NE(run.out.find(std::string(r.refused) + ": '" + first + "' has "), std::string::npos) << run.out;
        EXPECT_FALSE(PathExists(joined));
        EXPECT_TRUE(PathExists(first) && PathExists(second)) << run.out;
        return;
    }
    ASSERT_EQ(LastLine(run.out), "result: success") << run.out;
    if (r.letGo) {
        EXPECT_FALSE(PathExists(first) || PathExists(second)) << "a whole join stands for its parts\n" << run.out;
    }
    EXPECT_NEAR(Duration(joined), length, 0.1);
    EXPECT_EQ(PacketHashes(joined, r.copied), packets);
    const std::pair<double, double> frame = ShownSize(joined);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        const double at = starts[i] + 0.75;
        // Each part's own tone, whatever rate its sound had, where its picture is; silence after
        // a sound shorter than its picture, not the next part's sound early.
        EXPECT_NEAR(PitchAt(joined, at), 440, 3);
        const double next = i + 1 < starts.size() ? starts[i + 1] : length;
        if (next - soundEnds[i] > 0.4) {
            EXPECT_LT(PeakBetween(joined, soundEnds[i] + 0.05, next - 0.05), 300);
            EXPECT_NEAR(PitchAt(joined, next + 0.05), 440, 3);
        }
        // Each part as it is shown, as large as fits in the joined frame, between bars.
        const double scale = std::min(frame.first / shown[i].first, frame.second / shown[i].second);
        const double w = shown[i].first * scale, h = shown[i].second * scale;
        const std::vector<long> box = LitBoxAt(joined, at);
        ASSERT_EQ(box.size(), 4u);
        EXPECT_NEAR(box[0], w, 4);
        EXPECT_NEAR(box[1], h, 4);
        EXPECT_NEAR(box[2], (frame.first - w) / 2, 4);
        EXPECT_NEAR(box[3], (frame.second - h) / 2, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(MixedJoin, MixedJoins,
                         ::testing::Values(
                             // Shown 16:9 and 4:3 from one stored size; the sound copied.
                             MixedRow{"ShapesWithSoundCopied",
                                      "2",
                                      {"-c:v", "libx264", "-c:a", "aac", "-vf", "scale=720:576,setsar=64/45"},
                                      {"-c:v", "libx264", "-c:a", "aac", "-vf", "scale=720:576,setsar=16/15"},
                                      "-vcodec libx264 -acodec copy",
                                      "a",
                                      "",
                                      false},
                             // The first part's sound ends half a second before its picture.
                             MixedRow{"SoundRatesWithPictureCopied",
                                      "1.5",
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100"},
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "48000"},
                                      "-vcodec copy -acodec aac",
                                      "v",
                                      "",
                                      true},
                             MixedRow{"CopiedSoundRatesDiffer",
                                      "2",
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100"},
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "48000"},
                                      "-vcodec libx264 -acodec copy",
                                      "a",
                                      "Files whose sound sample rates differ cannot be joined by copying",
                                      true}),
                         RowName<MixedRow>);
