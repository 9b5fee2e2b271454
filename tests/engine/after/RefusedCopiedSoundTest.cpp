// The container table's copied sound it refuses, row by row against ffmpeg: a copy of that sound
// into the container fails in ffmpeg's own words, and the words the settings fit makes of the
// same copy write it, keeping every decoded sample where the sound was lossless (and naming the
// reason the source stays where it was not).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/SplitWords.h"
#include "common/TestFiles.h"
#include "engine/words/KRAContainers.h"
#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASettingsFit.h"

namespace {

struct RefusedRow {
    const char* name;
    const char* source;            // the clip's file name
    std::vector<std::string> made; // the sound's codec words for ffmpeg
    const wchar_t* container;      // the output's extension
    const char* written;           // ffprobe's codec of the fitted output's sound
    bool lossless;                 // every decoded sample kept
};

void PrintTo(const RefusedRow& row, std::ostream* out)
{
    *out << row.name;
}

ToolRunResult RunTool(const std::vector<std::string>& command)
{
    ToolRunOptions options;
    options.searchPath = true;
    return RunProcess(command, options);
}

// The first sound track decoded to 32-bit samples: the same for two files of the same samples.
std::string SoundMD5(const std::string& path)
{
    return RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "md5",
                    "-"})
        .out;
}

std::string Narrow(const std::wstring& text)
{
    return XStr(text.c_str()).ToUTF8String();
}

class RefusedCopiedSound : public testing::TestWithParam<RefusedRow> {
protected:
    void SetUp() override
    {
        if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    TestTempDir dir;
};

} // namespace

TEST_P(RefusedCopiedSound, FailsCopiedAndIsWrittenAsTheFitSays)
{
    const RefusedRow& row = GetParam();
    const std::string source = dir.file(row.source);
    std::vector<std::string> clip{"-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=d=1:sample_rate=48000"};
    clip.insert(clip.end(), row.made.begin(), row.made.end());
    ASSERT_TRUE(MakeClipOnce(clip, source));
    const std::string copied = dir.file(std::string("copied.") + Narrow(row.container));
    EXPECT_NE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", source, "-c", "copy", "-y", copied}).status, 0)
        << "ffmpeg takes the copy: the row is wrong";

    // The track as ffprobe gives it, the way the run reads the source.
    const std::string fields = RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=codec_name,sample_fmt,channel_layout,bits_per_raw_sample,channels",
                                        "-of", "csv=p=0:nk=0", source})
                                   .out;
    const auto field = [&](const std::string& key) {
        const size_t at = fields.find(key + "=");
        const size_t end = fields.find_first_of(",\n", at);
        return at == std::string::npos ? std::string() : fields.substr(at + key.size() + 1, end - at - key.size() - 1);
    };
    const auto wide = [&](const std::string& key) {
        const std::string value = field(key);
        return std::wstring(value.begin(), value.end());
    };
    const KRACopiedSound sound{wide("codec_name"), wide("sample_fmt"), wide("channel_layout"),
                               std::atoi(field("bits_per_raw_sample").c_str()), std::atoi(field("channels").c_str())};
    std::vector<std::wstring> words = SplitAtBlanks(L"-vcodec copy -acodec copy");
    const std::wstring dest = L"/out/film." + std::wstring(row.container);
    ASSERT_TRUE(KRACopiedSoundCodecsMatter(words, dest));
    const KRASettingsFit fit = KRAFitSettings(words, dest, false, {sound});
    ASSERT_TRUE(fit.refused.IsEmpty()) << fit.refused.ToUTF8String();
    ASSERT_EQ(fit.notApplied.size(), 1u);
    EXPECT_EQ(fit.lowered.IsEmpty(), row.lossless) << fit.lowered.ToUTF8String();

    std::vector<std::string> command{"ffmpeg", "-v", "error", "-nostdin", "-i", source};
    for (const std::wstring& word : words)
        command.push_back(Narrow(word));
    const std::string out = dir.file(std::string("fitted.") + Narrow(row.container));
    command.insert(command.end(), {"-y", out});
    const ToolRunResult run = RunTool(command);
    ASSERT_EQ(run.status, 0) << run.err;
    const KRAProbedFile written =
        KRAProbedFileOf(RunTool({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", out}).out);
    ASSERT_EQ(written.streams.size(), 1u);
    EXPECT_EQ(Narrow(written.streams[0].codec), row.written);
    if (row.lossless) {
        EXPECT_EQ(SoundMD5(out), SoundMD5(source)) << "every sample as the source's";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, RefusedCopiedSound,
    testing::Values(
        RefusedRow{"OpusIntoMov", "opus.webm", {"-c:a", "libopus"}, L"mov", "aac", false},
        RefusedRow{"TrueHdIntoMov", "truehd.mka", {"-c:a", "truehd", "-strict", "-2"}, L"mov", "alac", true},
        RefusedRow{"WavPackIntoMp4", "wavpack.mka", {"-c:a", "wavpack"}, L"mp4", "alac", true},
        RefusedRow{
            "WavPack32IntoMov", "wavpack32.mka", {"-c:a", "wavpack", "-sample_fmt", "s32p"}, L"mov", "pcm_s32le", true},
        RefusedRow{"Pcm8IntoMkv", "pcm8.mov", {"-c:a", "pcm_s8"}, L"mkv", "pcm_s16le", true},
        RefusedRow{"Pcm8IntoMka", "pcm8.mov", {"-c:a", "pcm_s8"}, L"mka", "pcm_s16le", true}),
    [](const testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });
