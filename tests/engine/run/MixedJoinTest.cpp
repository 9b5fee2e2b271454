// Joins that encode one stream and copy the other: the encoded stream of every part fitted as a
// join by encoding fits it, the copied one joined packet for packet, and refused where the parts'
// copied streams differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// The pitch of the tone at a time: half its zero crossings a second, over half a second.
double PitchAt(const std::string& path, double seconds)
{
    const std::string bytes = OnPath({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-t", "0.5",
                                      "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"})
                                  .out;
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    long crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    return samples.empty() ? 0 : crossings / 2.0 / (static_cast<double>(samples.size()) / 48000);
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
    std::vector<std::string> first, second; // each part's making after its picture and 440 Hz tone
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
    ASSERT_TRUE(MakeTestVideo(first, "320x240", "25", "2", r.first));
    ASSERT_TRUE(MakeTestVideo(second, "320x240", "25", "2", r.second));
    const std::vector<std::string> parts{first, second};
    // Read before Delete Source File lets the parts go.
    double length = 0;
    std::vector<std::string> packets;
    std::vector<std::pair<double, double>> shown;
    for (const std::string& part : parts) {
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
        const double at = 2.0 * static_cast<double>(i) + 0.75;
        // Each part's own tone, whatever rate its sound had.
        EXPECT_NEAR(PitchAt(joined, at), 440, 3);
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
                                      {"-c:v", "libx264", "-c:a", "aac", "-vf", "scale=720:576,setsar=64/45"},
                                      {"-c:v", "libx264", "-c:a", "aac", "-vf", "scale=720:576,setsar=16/15"},
                                      "-vcodec libx264 -acodec copy",
                                      "a",
                                      "",
                                      false},
                             MixedRow{"SoundRatesWithPictureCopied",
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100"},
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "48000"},
                                      "-vcodec copy -acodec aac",
                                      "v",
                                      "",
                                      true},
                             MixedRow{"CopiedSoundRatesDiffer",
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "44100"},
                                      {"-c:v", "mpeg4", "-c:a", "aac", "-ar", "48000"},
                                      "-vcodec libx264 -acodec copy",
                                      "a",
                                      "Files whose sound sample rates differ cannot be joined by copying",
                                      true}),
                         RowName<MixedRow>);
