// One plain conversion where a user feels it: a generated SECONDS-second clip of SIZE (10 s
// and 1920x1080 by default) to "-vcodec libx264 -preset ultrafast", through "engine-tool run"
// and straight through ffmpeg with the very arguments the tool gave it in a run beforehand
// (its filters, log level and progress pipe alike, the output named anew), both pinned with
// taskset to the same processors (the first two this program may use, or the list in
// RUN_BENCH_CPUS). The two take turns, PAIRS pairs (default 9), the first side alternating;
// each pair gives the ratio of their wall times (ours / ffmpeg's, target at most 1.02),
// printed as the median (for an even count, the mean of the middle two) and the range, with
// the median times, the time from starting each side to its ffmpeg's start (from the notes of
// ffmpeg-standin, which stands in for ffmpeg on both sides' PATH), and the tool's own
// processor time against ffmpeg's.
//
// Usage: run_bench [--tool ENGINE_TOOL] [--pairs P] [--seconds S] [--size WxH]
// (ENGINE_TOOL: ../tests/tools/engine-tool beside this program)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "common/ToolRun.h"

using namespace bench;

namespace {

constexpr const char* kEncoderArgs = "-vcodec libx264 -preset ultrafast";

double ChildCpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A number the tool printed on standard error ("self-cpu-us: 1234"), in seconds; -1 when absent.
double PrintedSeconds(const std::string& err, const std::string& key)
{
    const size_t at = err.find(key);
    return at == std::string::npos ? -1 : std::atof(err.c_str() + at + key.size()) / 1e6;
}

struct Options {
    std::string tool = OwnFolder() + "/../tests/tools/engine-tool";
    int pairs = 9;
    std::string seconds = "10";
    std::string size = "1920x1080";
};

bool ReadOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--tool")
            options.tool = value;
        else if (option == "--pairs")
            options.pairs = std::max(1, atoi(value.c_str()));
        else if (option == "--seconds")
            options.seconds = value;
        else if (option == "--size")
            options.size = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

std::string Range(const std::vector<double>& values, const char* format)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    snprintf(text, sizeof text, format, *low, *high);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        fprintf(stderr, "usage: run_bench [--tool ENGINE_TOOL] [--pairs P] [--seconds S] [--size WxH]\n");
        return 2;
    }
    const std::string realFFmpeg = OnPath("ffmpeg");
    if (realFFmpeg.empty() || OnPath("taskset").empty() || access(options.tool.c_str(), X_OK) != 0) {
        fprintf(stderr, "run_bench: ffmpeg and taskset are needed on PATH, and engine-tool at %s\n",
                options.tool.c_str());
        return 1;
    }
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/run-bench-XXXXXX";
    if (!mkdtemp(dir.data()))
        return 1;
    const std::string clip = dir + "/clip.mp4", viaTool = dir + "/tool.mp4", direct = dir + "/direct.mp4";
    ToolRunOptions search;
    search.searchPath = true;
    const ToolRunResult made = RunProcess(
        {realFFmpeg, "-v", "error", "-nostdin", "-f", "lavfi", "-i",
         "testsrc2=duration=" + options.seconds + ":size=" + options.size + ":rate=25", "-f", "lavfi", "-i",
         "sine=duration=" + options.seconds, "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-y", clip},
        search);
    if (made.status != 0) {
        fprintf(stderr, "run_bench: could not make the clip:\n%s\n", made.err.c_str());
        return 1;
    }
    const std::string notes = dir + "/notes";
    if (!PutStandInOnPath(dir, realFFmpeg, notes))
        return 1;
    setenv("_APPDATA_OVERRIDE", (dir + "/app").c_str(), 1);
    mkdir((dir + "/app").c_str(), 0700);

    const std::string cpus = Processors(2, "RUN_BENCH_CPUS");
    const std::vector<std::string> ours = {"taskset", "-c",    cpus,    options.tool, "run",       "--src",
                                           clip,      "--dst", viaTool, "--args",     kEncoderArgs};
    // The yardstick is the very command the tool runs (its filters, its log level, its progress
    // pipe), taken from a run of the tool beforehand, writing elsewhere.
    std::vector<std::string> recorded =
        RecordedCommand({options.tool, "run", "--src", clip, "--dst", dir + "/dry.mp4", "--args", kEncoderArgs}, dir);
    if (recorded.empty())
        return 1;
    recorded.back() = direct; // the output, written by the tool under a temporary name
    std::vector<std::string> plain = {"taskset", "-c", cpus, "ffmpeg"};
    plain.insert(plain.end(), recorded.begin(), recorded.end());

    std::vector<double> oursWall, plainWall, ratios, oursFirst, plainFirst, selfCpu, runCpu, ffmpegCpu;
    for (int pair = 0; pair < options.pairs; ++pair) {
        const auto side = [&](const std::vector<std::string>& args, bool isOurs) {
            const double cpuBefore = ChildCpuSeconds();
            ToolRunOptions waiting = search;
            waiting.timeoutMs = -1;
            unlink(notes.c_str());
            const int64_t begin = NowNS();
            const ToolRunResult r = RunProcess(args, waiting);
            const int64_t end = NowNS();
            if (r.status != 0) {
                fprintf(stderr, "run_bench: %s failed:\n%s\n%s\n", args[3].c_str(), r.out.c_str(), r.err.c_str());
                exit(1);
            }
            const std::vector<Run> runs = ReadNotes(notes);
            const double first = runs.empty() ? -1 : double(runs.front().startNS - begin) / 1e6;
            (isOurs ? oursWall : plainWall).push_back(double(end - begin) / 1e9);
            (isOurs ? oursFirst : plainFirst).push_back(first);
            if (isOurs) {
                selfCpu.push_back(PrintedSeconds(r.err, "self-cpu-us: "));
                runCpu.push_back(PrintedSeconds(r.err, "run-cpu-us: "));
            } else {
                ffmpegCpu.push_back(ChildCpuSeconds() - cpuBefore);
            }
        };
        if (pair % 2 == 0) {
            side(ours, true);
            side(plain, false);
        } else {
            side(plain, false);
            side(ours, true);
        }
        ratios.push_back(oursWall.back() / plainWall.back());
    }

    printf("a %s s %s clip, \"%s\", %d pairs pinned to processors %s, the first side alternating\n",
           options.seconds.c_str(), options.size.c_str(), kEncoderArgs, options.pairs, cpus.c_str());
    std::string words;
    for (size_t i = 4; i < plain.size(); ++i)
        words += " " + plain[i];
    printf("the yardstick, the tool's own command: ffmpeg%s\n", words.c_str());
    printf("engine-tool run: wall %.3f s (median), ffmpeg started %.1f ms after the start (%s)\n", Median(oursWall),
           Median(oursFirst), Range(oursFirst, "%.1f-%.1f").c_str());
    printf("ffmpeg directly: wall %.3f s (median), ffmpeg started %.1f ms after the start (%s), cpu %.3f s\n",
           Median(plainWall), Median(plainFirst), Range(plainFirst, "%.1f-%.1f").c_str(), Median(ffmpegCpu));
    printf("wall ratio (tool / direct): %.4f median, %s over the pairs (target <= 1.02)\n", Median(ratios),
           Range(ratios, "%.4f-%.4f").c_str());
    const double cpu = Median(ffmpegCpu);
    printf("tool's own cpu, whole process: %.3f s = %.2f%% of ffmpeg's cpu\n", Median(selfCpu),
           cpu > 0 ? Median(selfCpu) * 100.0 / cpu : 0.0);
    printf("tool's own cpu, the conversion alone (without start-up): %.3f s = %.2f%% of ffmpeg's cpu (target < 1%%)\n",
           Median(runCpu), cpu > 0 ? Median(runCpu) * 100.0 / cpu : 0.0);

    RunProcess({"rm", "-rf", dir}, search);
    return 0;
}
