// Joins that encode one stream and copy the other: the encoded stream of every part fitted as a
// join by encoding fits it, the copied one joined packet for packet, and refused where the parts'
// copied streams differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "common/NamedRows.h"
#include "outcome/OutcomeMeasure.h"

using outcome::RunOnPath;

namespace {

// The pitch of the tone from a time: half its zero crossings a second, over half a second.
double PitchAt(const std::string& path, double seconds)
{
    const std::string bytes = RunOnPath({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-t", "0.5", "-i",
                                         path, "-ac", "1", "-ar", "48000", "-f", "s16le", "-"})
                                  .out;
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    long crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    return samples.empty() ? 0 : crossings * 24000.0 / static_cast<double>(samples.size());
}

// The lit part of the picture at a time, as cropdetect gives it: "w:h:x:y".
std::string LitBoxAt(const std::string& path, double seconds)
{
    const std::string err = RunOnPath({"ffmpeg", "-v", "info", "-ss", std::to_string(seconds), "-i", path, "-frames:v",
                                       "3", "-vf", "cropdetect=24:2:0", "-f", "null", "-"})
                                .err;
    const size_t at = err.rfind("crop=");
    return at == std::string::npos ? std::string() : err.substr(at + 5, err.find_first_of(" \r\n", at) - at - 5);
}

// The checksums of one kind's packets ("v", "a") as the file holds them, not decoded.
std::vector<std::string> PacketHashes(const std::string& path, const char* kind)
{
    std::vector<std::string> hashes;
    for (const std::string& line :
         outcome::Lines(RunOnPath({"ffmpeg", "-v", "error", "-i", path, "-map", std::string("0:") + kind, "-c", "copy",
                                   "-f", "framemd5", "-"})
                            .out)) {
        std::istringstream fields(line); // stream, dts, pts, duration, size, hash; then side data's own
        std::string field;
        for (int i = 0; i < 6 && !line.empty() && line[0] != '#'; ++i)
            if (std::getline(fields, field, ',') && i == 5)
                hashes.push_back(field);
    }
    return hashes;
}

struct MixedRow {
    const char* name;
    const char* firstSound;                 // the first part's 440 Hz tone's seconds (the second's: 2)
    std::vector<std::string> first, second; // each part's making after its 2 s of picture and tone
    const char* args;
    const char* copied;  // the stream copied, as a map names its kind
    const char* refused; // the refusal; "": the join is made
    bool letGo;          // with Delete Source File
};

PRINT_ROWS_BY_NAME(MixedRow)
using MixedJoins = RowsOf<KRAProcessRun, MixedRow>;

} // namespace

TEST_P(MixedJoins, FitEachPartsEncodedStreamAndCopyTheOther)
{
    const MixedRow& r = GetParam();
    const std::vector<std::string> parts{dir.file("first.mp4"), dir.file("second.mp4")};
    const std::string joined = dir.file("joined.mkv");
    // Read before Delete Source File lets the parts go: where each starts, its sound ends, and how
    // it is shown, in the joined whole; the copied stream's packets.
    std::vector<double> starts{0}, soundEnds, shown;
    std::vector<std::string> packets;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::vector<std::string> making{"-v", "error",
                                        "-f", "lavfi",
                                        "-i", "testsrc=d=2:s=320x240",
                                        "-f", "lavfi",
                                        "-i", std::string("sine=d=") + (i == 0 ? r.firstSound : "2")};
        making.insert(making.end(), (i == 0 ? r.first : r.second).begin(), (i == 0 ? r.first : r.second).end());
        ASSERT_TRUE(MakeClipOnce(making, parts[i]));
        soundEnds.push_back(starts.back() + outcome::Number(outcome::StreamFields(parts[i], "a:0"), "duration"));
        const std::string shape = outcome::Text(outcome::StreamFields(parts[i]), "display_aspect_ratio");
        shown.push_back(std::atof(shape.c_str()) / std::atof(shape.c_str() + shape.find(':') + 1));
        starts.push_back(starts.back() + Duration(parts[i]));
        const std::vector<std::string> own = PacketHashes(parts[i], r.copied);
        packets.insert(packets.end(), own.begin(), own.end());
    }
    std::vector<std::string> words{"run", "--src", parts[0], "--src", parts[1], "--dst", joined, "--args", r.args};
    if (r.letGo)
        words.insert(words.end(), {"--action", "Delete Source File="});
    const ToolRunResult run = Run(words, 60000);
    ASSERT_EQ(LastLine(run.out), *r.refused ? "result: failure" : "result: success") << run.out;
    for (const std::string& part : parts)
        EXPECT_EQ(PathExists(part), !r.letGo || *r.refused) << run.out;
    if (*r.refused) {
        EXPECT_NE(run.out.find(std::string(r.refused) + ": '" + parts[0] + "' has "), std::string::npos) << run.out;
        EXPECT_FALSE(PathExists(joined));
        return;
    }
    EXPECT_NEAR(Duration(joined), starts.back(), 0.1);
    EXPECT_EQ(PacketHashes(joined, r.copied), packets);
    const auto frame = outcome::StreamFields(joined);
    const double width = outcome::Number(frame, "width"), height = outcome::Number(frame, "height");
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        // Each part's own tone, whatever rate its sound had; silence after a sound shorter than
        // its picture, not the next part's sound early.
        EXPECT_NEAR(PitchAt(joined, starts[i] + 0.25), 440, 3);
        if (starts[i + 1] - soundEnds[i] > 0.3) {
            EXPECT_LT(outcome::MeanVolume(joined, soundEnds[i] + 0.05, starts[i + 1] - soundEnds[i] - 0.1), -50);
        }
        // Each part at its own shape, as large as fits in the joined frame, between bars.
        const long w = std::lround(std::min(width, height * shown[i])), h = std::lround(w / shown[i]);
        EXPECT_EQ(LitBoxAt(joined, starts[i] + 0.75), std::to_string(w) + ":" + std::to_string(h) + ":" +
                                                          std::to_string((std::lround(width) - w) / 2) + ":" +
                                                          std::to_string((std::lround(height) - h) / 2));
    }
}

INSTANTIATE_TEST_SUITE_P(MixedJoin, MixedJoins,
                         ::testing::Values(
                             // Shown 16:9 and 4:3 from one stored size.
                             MixedRow{"ShapesWithSoundCopied",
                                      "2",
                                      {"-c:v", "libx264", "-c:a", "aac", "-vf", "scale=720:576,setsar=64/45"},
                                      {"-c:v", "libx264", "-c:a", "aac", "-vf", "scale=720:576,setsar=16/15"},
                                      "-vcodec libx264 -acodec copy",
                                      "a",
                                      "",
                                      true},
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
