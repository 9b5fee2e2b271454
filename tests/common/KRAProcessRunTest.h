// The fixtures of whole conversions through engine-tool: with the real ffmpeg on a clip of two
// seconds, and with a stand-in ffmpeg in the data folder that records its arguments, fails or
// crashes; and what ffprobe says of the outputs.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/RealFFmpegRunTest.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

// What ffprobe prints of the entries asked for, one value a line.
inline std::string FFprobeText(const std::string& path, const std::string& entries)
{
    ToolRunOptions options;
    options.searchPath = true;
    return RunProcess({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path}, options).out;
}

inline double Duration(const std::string& path)
{
    const std::string text = FFprobeText(path, "format=duration");
    return text.empty() ? -1 : std::atof(text.c_str());
}

// "video audio " and the like.
inline std::string StreamTypes(const std::string& path)
{
    std::string text = FFprobeText(path, "stream=codec_type");
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

inline bool NoTemporaryLeft(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool clean = true;
    while (dirent* e = readdir(dir)) {
        if (std::string(e->d_name).find(".tmp") != std::string::npos)
            clean = false;
    }
    closedir(dir);
    return clean;
}

// The source a fixture converts: two seconds at 25 frames a second, with sound.
struct RunSource {
    std::string name = "in.mp4";
    std::string size = "320x240";
    std::vector<std::string> encode;
};

// Names, in order, of what a folder holds.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class KRAProcessRun : public RealFFmpegRunTest {
protected:
    explicit KRAProcessRun(RunSource source = {}) : m_source(std::move(source)) {}
    void SetUp() override
    {
        RealFFmpegRunTest::SetUp();
        if (IsSkipped())
            return;
        src = dir.file(m_source.name);
        ASSERT_TRUE(MakeTestVideo(src, m_source.size, "25", "2", m_source.encode));
    }
    ToolRunResult Run(const std::vector<std::string>& args, int timeoutMs = -1)
    {
        return RunTestTool(TestToolPath("engine-tool"), args, std::string(), timeoutMs);
    }

    // Puts an ffmpeg in the data folder, run in place of the real one.
    void InstallStandIn(const std::string& text)
    {
        const std::string folder = dir.file("appdata") + "/MarvoniVideo";
        mkdir(folder.c_str(), 0700);
        WriteTestFile(folder + "/ffmpeg", text, 0755);
    }

    std::string src;

private:
    RunSource m_source;
};

// Shell lines for a stand-in: $last is the output it was given, which it then writes.
inline const std::string kFindOutput = "for a in \"$@\"; do last=$a; done\n";
inline const std::string kWriteOutput = "printf 'converted' > \"$last\"\n";
// A stand-in that writes real media: a copy of its input.
inline const std::string kCopyInput = "prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && in=$a; prev=$a; last=$a; done\n"
                                      "cp \"$in\" \"$last\"\n";

class KRAProcessFakeFFmpeg : public KRAProcessRun {
protected:
    void Install(const std::string& body)
    {
        InstallStandIn("#!/bin/sh\n" + body);
        m_argvOut.emplace("ARGV_OUT", dir.file("argv"));
    }

    std::optional<TestEnvScope> m_argvOut;
};
