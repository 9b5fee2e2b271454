// Throughput of a batch whose command needs each clip's length: CLIPS generated SECONDS-second
// 640x360 clips (16 and 5 by default) converted with a one-second fade-out and "-vcodec libx264
// -preset veryfast" through "engine-tool batch --slots N" (the real batch runner, which finds
// each clip's length) and, in the same run, through "xargs -P N" over plain ffmpeg with the
// very filter our runs wrote (taken from a first run of ours), for N = 1, 2, 4, 8. Both sides
// are pinned with taskset to the same N processors (or to the list in BATCH_BENCH_CPUS). The
// two take turns, ROUNDS pairs each (default 7), the first side alternating; every pair gives
// one ratio of their throughputs (xargs time / ours), printed as the median and the range over
// the pairs, with the median times.
//
// Where the time between the ffmpeg runs goes is measured too: ffmpeg-standin (built beside
// this program) stands in for ffmpeg on the PATH of both sides, notes the steady clock as it
// starts and after the real ffmpeg it runs has ended, and the bench reads the notes back. Per
// side it prints the median time from starting the batch to the first ffmpeg's start, the
// median and largest time a slot stands idle between one ffmpeg's end and the next one's
// start (the k-th end in time is matched with the start of the (N+k)-th run: the run that a
// freed slot began), and the share of the batch's time the N slots were running ffmpeg. Both
// sides pay the same for the stand-in's own start.
//
// Usage: batch_bench [ENGINE_TOOL [ROUNDS [CLIPS [SECONDS]]]]   (ENGINE_TOOL empty or absent:
// ../tests/tools/engine-tool beside this program)
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTime.h"
#include "common/ToolRun.h"

namespace {

constexpr int kDefaultRounds = 7;
constexpr int kDefaultClips = 16;
constexpr double kDefaultClipSeconds = 5;
// Where the stand-in (standin/ffmpeg_standin.c) finds the real ffmpeg and writes its notes.
constexpr const char* kRealFFmpegVar = "BATCH_BENCH_FFMPEG";
constexpr const char* kNotesVar = "BATCH_BENCH_NOTES";

int64_t NowNS()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// This program's folder.
std::string OwnFolder()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    self[n] = 0;
    const std::string path(self);
    return path.substr(0, path.rfind('/'));
}

std::string DefaultTool()
{
    return OwnFolder() + "/../tests/tools/engine-tool";
}

std::string OnPath(const std::string& name)
{
    std::stringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    for (std::string folder; std::getline(path, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

struct Run {
    int64_t startNS = 0;
    int64_t endNS = 0;
    std::string filter;
};

struct Timing {
    double seconds = 0;
    double firstStartMS = 0;
    std::vector<double> gapsMS; // a slot idle between two runs
    double busyShare = 0;       // of N slots over the batch's whole time
    std::string filter;         // the first run's picture filter
};

std::vector<Run> ReadNotes(const std::string& notes)
{
    std::vector<Run> runs;
    std::ifstream in(notes);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word;
        Run run;
        if (fields >> word >> run.startNS >> run.endNS && word == "run") {
            std::getline(fields >> std::ws, run.filter);
            runs.push_back(run);
        }
    }
    return runs;
}

Timing Measure(const std::vector<std::string>& args, const ToolRunOptions& options, const std::string& notes, int slots)
{
    unlink(notes.c_str());
    ToolRunOptions waiting = options;
    waiting.timeoutMs = -1; // waited for at once, not in polling steps
    const int64_t begin = NowNS();
    const ToolRunResult r = RunProcess(args, waiting);
    const int64_t end = NowNS();
    if (r.status != 0) {
        fprintf(stderr, "batch_bench: %s failed:\n%s\n%s\n", args.front().c_str(), r.out.c_str(), r.err.c_str());
        exit(1);
    }
    Timing timing;
    timing.seconds = double(end - begin) / 1e9;
    const std::vector<Run> runs = ReadNotes(notes);
    if (runs.empty())
        return timing;
    std::vector<int64_t> starts, ends;
    int64_t busy = 0;
    for (const Run& run : runs) {
        starts.push_back(run.startNS);
        ends.push_back(run.endNS);
        busy += run.endNS - run.startNS;
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    timing.firstStartMS = double(starts.front() - begin) / 1e6;
    for (size_t k = 0; k + size_t(slots) < starts.size(); ++k)
        timing.gapsMS.push_back(double(starts[k + size_t(slots)] - ends[k]) / 1e6);
    timing.busyShare = double(busy) / (double(slots) * double(end - begin));
    timing.filter = std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
                        return a.startNS < b.startNS;
                    })->filter;
    return timing;
}

// The processors both sides run on with `count` slots, as taskset takes them:
// BATCH_BENCH_CPUS when it is set (the same list for every count), else the first `count`
// processors this program may run on.
std::string Processors(int count)
{
    if (const char* chosen = getenv("BATCH_BENCH_CPUS"); chosen && *chosen)
        return chosen;
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        ++taken;
    }
    return list;
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double MedianOr0(const std::vector<double>& values)
{
    return values.empty() ? 0 : bench::Median(values);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tool = argc > 1 && argv[1][0] ? argv[1] : DefaultTool();
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : kDefaultRounds;
    const int clipCount = argc > 3 ? std::max(1, atoi(argv[3])) : kDefaultClips;
    const double clipSeconds = argc > 4 ? std::max(1.5, atof(argv[4])) : kDefaultClipSeconds;
    const std::string realFFmpeg = OnPath("ffmpeg");
    const std::string standIn = OwnFolder() + "/ffmpeg-standin";
    if (realFFmpeg.empty() || OnPath("taskset").empty() || access(standIn.c_str(), X_OK) != 0) {
        fprintf(stderr, "batch_bench: ffmpeg and taskset are needed on PATH, and %s beside this program\n",
                standIn.c_str());
        return 1;
    }
    char folderTemplate[] = "/tmp/batch_bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    std::vector<std::string> clips;
    const std::string source = "testsrc=d=" + std::to_string(clipSeconds) + ":s=640x360:r=25";
    const std::string sound = "sine=d=" + std::to_string(clipSeconds);
    for (int i = 0; i < clipCount; ++i) {
        const std::string clip = folder + "/clip" + std::to_string(i) + ".mp4";
        const ToolRunResult made =
            RunProcess({realFFmpeg, "-v", "error", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", sound, "-shortest",
                        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip});
        if (made.status != 0) {
            fprintf(stderr, "batch_bench: could not make %s:\n%s\n", clip.c_str(), made.err.c_str());
            return 1;
        }
        clips.push_back(clip);
    }
    // From here on both sides find the stand-in first on PATH.
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0700);
    if (symlink(standIn.c_str(), (bin + "/ffmpeg").c_str()) != 0) {
        fprintf(stderr, "batch_bench: could not link the stand-in into %s\n", bin.c_str());
        return 1;
    }
    setenv("PATH", (bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    setenv(kRealFFmpegVar, realFFmpeg.c_str(), 1);
    const std::string notes = folder + "/notes";
    setenv(kNotesVar, notes.c_str(), 1);
    setenv("_APPDATA_OVERRIDE", (folder + "/app").c_str(), 1);
    mkdir((folder + "/app").c_str(), 0700);

    const std::string effect = "Fade=-fadein=\"0\" -fadeout=\"1\" -afadein=\"0\" -afadeout=\"0\"";
    const auto batchOf = [&](const std::vector<std::string>& sources, const std::string& out, int slots) {
        std::vector<std::string> batch = {"taskset", "-c", Processors(slots), tool, "batch", "--src"};
        batch.insert(batch.end(), sources.begin(), sources.end());
        batch.insert(batch.end(), {"--dst-folder", out, "--ext", ".mkv", "--args", "-vcodec libx264 -preset veryfast",
                                   "--slots", std::to_string(slots), "--effect", effect});
        return batch;
    };
    ToolRunOptions search;
    search.searchPath = true;
    // The filter our run writes for a clip of this length, written in for xargs.
    const std::string first = folder + "/first";
    mkdir(first.c_str(), 0700);
    const std::string fade = Measure(batchOf({clips.front()}, first, 1), search, notes, 1).filter;
    if (fade.empty()) {
        fprintf(stderr, "batch_bench: the batch wrote no picture filter for the fade\n");
        return 1;
    }
    printf("%d clips of %g s, filter \"%s\"; %d pairs per slot count, the first side alternating\n", clipCount,
           clipSeconds, fade.c_str(), rounds);
    printf("ratio = xargs time / ours (1.0: as fast; target >= 0.97); first = batch start to the first ffmpeg's "
           "start, gap = a slot idle between two ffmpeg runs (target < 5 ms), busy = share of the slots' time "
           "running ffmpeg; medians over the pairs, gap max over all\n");
    printf("%-5s %9s %9s %6s %13s | %9s %9s | %8s %8s %8s %8s | %6s %6s\n", "slots", "ours s", "xargs s", "ratio",
           "ratio min-max", "first ms", "(xargs)", "gap ms", "max", "(xargs)", "max", "busy", "(xargs)");
    for (int slots : {1, 2, 4, 8}) {
        const std::string ours = folder + "/ours" + std::to_string(slots);
        const std::string plain = folder + "/plain" + std::to_string(slots);
        mkdir(ours.c_str(), 0700);
        mkdir(plain.c_str(), 0700);
        const std::vector<std::string> batch = batchOf(clips, ours, slots);
        // xargs hands each clip to one ffmpeg; "{}" is the clip, the output takes its name.
        std::string list;
        for (const std::string& clip : clips)
            list += clip + "\n";
        ToolRunOptions xargsOptions = search;
        xargsOptions.input = list;
        const std::vector<std::string> xargs = {
            "taskset",
            "-c",
            Processors(slots),
            "xargs",
            "-P",
            std::to_string(slots),
            "-I",
            "{}",
            "sh",
            "-c",
            "ffmpeg -nostdin -v error -y -i \"$1\" -vcodec libx264 -preset veryfast -vf \"$3\" "
            "\"$2/$(basename \"$1\" .mp4).mkv\"",
            "sh",
            "{}",
            plain,
            fade};
        // The two take turns, so that a change of the machine's load hits both alike; the
        // order within a pair alternates too.
        std::vector<double> oursTimes, plainTimes, ratios, oursFirst, plainFirst, oursGaps, plainGaps, oursBusy,
            plainBusy;
        for (int round = 0; round < rounds; ++round) {
            Timing o, p;
            if (round % 2 == 0) {
                o = Measure(batch, search, notes, slots);
                p = Measure(xargs, xargsOptions, notes, slots);
            } else {
                p = Measure(xargs, xargsOptions, notes, slots);
                o = Measure(batch, search, notes, slots);
            }
            oursTimes.push_back(o.seconds);
            plainTimes.push_back(p.seconds);
            ratios.push_back(p.seconds / o.seconds);
            oursFirst.push_back(o.firstStartMS);
            plainFirst.push_back(p.firstStartMS);
            oursGaps.insert(oursGaps.end(), o.gapsMS.begin(), o.gapsMS.end());
            plainGaps.insert(plainGaps.end(), p.gapsMS.begin(), p.gapsMS.end());
            oursBusy.push_back(o.busyShare);
            plainBusy.push_back(p.busyShare);
        }
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        printf("%-5d %9.2f %9.2f %6.3f %6.3f-%-6.3f | %9.1f %9.1f | %8.2f %8.2f %8.2f %8.2f | %6.3f %6.3f\n", slots,
               bench::Median(oursTimes), bench::Median(plainTimes), bench::Median(ratios), *low, *high,
               bench::Median(oursFirst), bench::Median(plainFirst), MedianOr0(oursGaps), Max(oursGaps),
               MedianOr0(plainGaps), Max(plainGaps), bench::Median(oursBusy), bench::Median(plainBusy));
        fflush(stdout);
    }
    RunProcess({"rm", "-rf", folder}, search);
    return 0;
}
