// Batches where a user feels them, against a script doing the same work, for N = 1, 2, 4, 8
// encoder slots. Two batches over the same CLIPS generated SECONDS-second clips of SIZE (12,
// 5 s and 1920x1080 by default), each through "engine-tool batch --slots N" (the real batch
// runner):
//
//   plain  "-vcodec libx264 -preset ultrafast", against "xargs -P N" over ffmpeg with the same
//          arguments;
//   fade   the same with a one-second fade-out, which needs each clip's length, against
//          "xargs -P N" over "ffprobe ...; ffmpeg ..." (the script asks ffprobe for the length
//          and writes the fade from it, as a script must).
//
// Both sides are pinned with taskset to the same N processors (or to the list in
// BATCH_BENCH_CPUS) and take turns, PAIRS pairs per row (default 5), the first side
// alternating; every pair gives one ratio of their throughputs (the script's time / ours,
// target at least 0.97), printed as the median and the range over the pairs, with the median
// times.
//
// Where the time between the ffmpeg runs goes is measured too: ffmpeg-standin (built beside
// this program) stands in for ffmpeg on the PATH of both sides, notes the steady clock as it
// starts and after the real ffmpeg it runs has ended, and the bench reads the notes back. Per
// side it prints the median time from starting the batch to the first ffmpeg's start (target
// 30 ms for the plain batch), the median and largest time a slot stands idle between one
// ffmpeg's end and the next one's start (the k-th end in time is matched with the start of the
// (N+k)-th run: the run that a freed slot began), and the share of the batch's time the N
// slots were running ffmpeg. Both sides pay the same for the stand-in's own start.
//
// Usage: batch_bench [--tool ENGINE_TOOL] [--pairs P] [--clips C] [--seconds S] [--size WxH]
//                    [--slots 1,2,4,8] [--only plain|fade]
// (ENGINE_TOOL: ../tests/tools/engine-tool beside this program)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "common/ToolRun.h"

using namespace bench;

namespace {

constexpr int kDefaultPairs = 5;
constexpr int kDefaultClips = 12;
constexpr double kDefaultClipSeconds = 5;
constexpr const char* kDefaultSize = "1920x1080";
constexpr const char* kEncoderArgs = "-vcodec libx264 -preset ultrafast";

std::string DefaultTool()
{
    return OwnFolder() + "/../tests/tools/engine-tool";
}

std::string Processors(int count)
{
    return bench::Processors(count, "BATCH_BENCH_CPUS");
}

// The options, with their defaults.
struct Options {
    std::string tool = DefaultTool();
    int pairs = kDefaultPairs;
    int clips = kDefaultClips;
    double seconds = kDefaultClipSeconds;
    std::string size = kDefaultSize;
    std::vector<int> slots = {1, 2, 4, 8};
    std::string only; // "plain", "fade" or both when empty
};

bool ReadOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--tool") {
            options.tool = value;
        } else if (option == "--pairs") {
            options.pairs = std::max(1, atoi(value.c_str()));
        } else if (option == "--clips") {
            options.clips = std::max(1, atoi(value.c_str()));
        } else if (option == "--seconds") {
            options.seconds = std::max(1.5, atof(value.c_str()));
        } else if (option == "--size") {
            options.size = value;
        } else if (option == "--slots") {
            options.slots.clear();
            std::stringstream list(value);
            for (std::string n; std::getline(list, n, ',');)
                if (atoi(n.c_str()) > 0)
                    options.slots.push_back(atoi(n.c_str()));
            if (options.slots.empty())
                return false;
        } else if (option == "--only" && (value == "plain" || value == "fade")) {
            options.only = value;
        } else {
            return false;
        }
    }
    return true;
}

// One row: ours against the script, interleaved pairs, on `slots` processors.
void RunRow(const char* name, int slots, int pairs, const std::vector<std::string>& ours,
            const std::vector<std::string>& script, const std::string& clipList, const std::string& notes)
{
    ToolRunOptions search;
    search.searchPath = true;
    ToolRunOptions scriptOptions = search;
    scriptOptions.input = clipList;
    std::vector<double> oursTimes, scriptTimes, ratios, oursFirst, scriptFirst, oursGaps, scriptGaps, oursBusy,
        scriptBusy;
    for (int pair = 0; pair < pairs; ++pair) {
        Timing o, p;
        // The two take turns, so that a change of the machine's load hits both alike; the order
        // within a pair alternates too.
        if (pair % 2 == 0) {
            o = Measure(ours, search, notes, slots);
            p = Measure(script, scriptOptions, notes, slots);
        } else {
            p = Measure(script, scriptOptions, notes, slots);
            o = Measure(ours, search, notes, slots);
        }
        oursTimes.push_back(o.seconds);
        scriptTimes.push_back(p.seconds);
        ratios.push_back(p.seconds / o.seconds);
        oursFirst.push_back(o.firstStartMS);
        scriptFirst.push_back(p.firstStartMS);
        oursGaps.insert(oursGaps.end(), o.gapsMS.begin(), o.gapsMS.end());
        scriptGaps.insert(scriptGaps.end(), p.gapsMS.begin(), p.gapsMS.end());
        oursBusy.push_back(o.busyShare);
        scriptBusy.push_back(p.busyShare);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const auto [firstLow, firstHigh] = std::minmax_element(oursFirst.begin(), oursFirst.end());
    printf("%-5s %-5d %8.2f %8.2f %6.3f %6.3f-%-6.3f | %7.1f %5.0f-%-5.0f %7.1f | %7.2f %7.2f %7.2f %7.2f | %5.3f "
           "%5.3f\n",
           name, slots, bench::Median(oursTimes), bench::Median(scriptTimes), bench::Median(ratios), *low, *high,
           bench::Median(oursFirst), *firstLow, *firstHigh, bench::Median(scriptFirst), MedianOr0(oursGaps),
           Max(oursGaps), MedianOr0(scriptGaps), Max(scriptGaps), bench::Median(oursBusy), bench::Median(scriptBusy));
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        fprintf(stderr, "usage: batch_bench [--tool ENGINE_TOOL] [--pairs P] [--clips C] [--seconds S] [--size WxH] "
                        "[--slots 1,2,4,8] [--only plain|fade]\n");
        return 2;
    }
    const std::string realFFmpeg = OnPath("ffmpeg");
    const std::string ffprobe = OnPath("ffprobe");
    if (realFFmpeg.empty() || ffprobe.empty() || OnPath("taskset").empty() || access(options.tool.c_str(), X_OK) != 0) {
        fprintf(stderr, "batch_bench: ffmpeg, ffprobe and taskset are needed on PATH, and engine-tool at %s\n",
                options.tool.c_str());
        return 1;
    }
    char folderTemplate[] = "/tmp/batch_bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    std::vector<std::string> clips;
    const std::string seconds = std::to_string(options.seconds);
    const std::string source = "testsrc2=d=" + seconds + ":s=" + options.size + ":r=25";
    for (int i = 0; i < options.clips; ++i) {
        const std::string clip = folder + "/clip" + std::to_string(i) + ".mp4";
        const ToolRunResult made = RunProcess({realFFmpeg, "-v", "error", "-f", "lavfi", "-i", source, "-f", "lavfi",
                                               "-i", "sine=d=" + seconds, "-shortest", "-c:v", "libx264", "-preset",
                                               "ultrafast", "-c:a", "aac", clip});
        if (made.status != 0) {
            fprintf(stderr, "batch_bench: could not make %s:\n%s\n", clip.c_str(), made.err.c_str());
            return 1;
        }
        clips.push_back(clip);
    }
    // From here on both sides find the stand-in first on PATH.
    const std::string notes = folder + "/notes";
    if (!PutStandInOnPath(folder, realFFmpeg, notes))
        return 1;
    setenv("_APPDATA_OVERRIDE", (folder + "/app").c_str(), 1);
    mkdir((folder + "/app").c_str(), 0700);

    std::string clipList;
    for (const std::string& clip : clips)
        clipList += clip + "\n";
    const std::string fadeEffect = "Fade=-fadein=\"0\" -fadeout=\"1\" -afadein=\"0\" -afadeout=\"0\"";
    const auto batchOf = [&](const std::string& out, int slots, bool fade) {
        std::vector<std::string> batch = {"taskset", "-c", Processors(slots), options.tool, "batch", "--src"};
        batch.insert(batch.end(), clips.begin(), clips.end());
        batch.insert(batch.end(),
                     {"--dst-folder", out, "--ext", ".mkv", "--args", kEncoderArgs, "--slots", std::to_string(slots)});
        if (fade)
            batch.insert(batch.end(), {"--effect", fadeEffect});
        return batch;
    };
    // xargs hands each clip to one shell; "$1" is the clip, the output takes its name in "$2".
    const std::string plainScript =
        std::string("ffmpeg -nostdin -v error -y -i \"$1\" ") + kEncoderArgs + " \"$2/$(basename \"$1\" .mp4).mkv\"";
    // The script's fade: the length from ffprobe, the fade's start one second before the end.
    const std::string fadeScript = "d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 \"$1\") && "
                                   "ffmpeg -nostdin -v error -y -i \"$1\" " +
                                   std::string(kEncoderArgs) +
                                   " -vf \"fade=t=out:st=$(awk -v d=\"$d\" 'BEGIN { printf \"%.3f\", d - 1 }'):d=1\" "
                                   "\"$2/$(basename \"$1\" .mp4).mkv\"";
    const auto scriptOf = [&](const std::string& out, int slots, const std::string& script) {
        return std::vector<std::string>{"taskset", "-c",   Processors(slots),
                                        "xargs",   "-P",   std::to_string(slots),
                                        "-I",      "{}",   "sh",
                                        "-c",      script, "sh",
                                        "{}",      out};
    };

    printf("%d clips of %g s at %s, \"%s\"; %d pairs per row, the first side alternating, both pinned to the same "
           "N processors\n",
           options.clips, options.seconds, options.size.c_str(), kEncoderArgs, options.pairs);
    printf("plain: against xargs -P N over ffmpeg; fade: a 1 s fade-out, against xargs -P N over "
           "\"ffprobe; ffmpeg\"\n");
    printf("ratio = script time / ours (target >= 0.97); first = batch start to the first ffmpeg's start (target "
           "<= 30 ms plain), gap = a slot idle between two ffmpeg runs, busy = share of the slots' time running "
           "ffmpeg; medians over the pairs (first also its range), gap max over all\n");
    printf("%-5s %-5s %8s %8s %6s %13s | %7s %11s %7s | %7s %7s %7s %7s | %5s %5s\n", "batch", "N", "ours s", "script",
           "ratio", "ratio min-max", "first", "min-max", "(xargs)", "gap ms", "max", "(xargs)", "max", "busy",
           "(xargs)");
    int row = 0;
    for (const char* kind : {"plain", "fade"}) {
        if (!options.only.empty() && options.only != kind)
            continue;
        const bool fade = std::string(kind) == "fade";
        for (int slots : options.slots) {
            const std::string ours = folder + "/ours" + std::to_string(row);
            const std::string theirs = folder + "/script" + std::to_string(row++);
            mkdir(ours.c_str(), 0700);
            mkdir(theirs.c_str(), 0700);
            RunRow(kind, slots, options.pairs, batchOf(ours, slots, fade),
                   scriptOf(theirs, slots, fade ? fadeScript : plainScript), clipList, notes);
        }
    }
    ToolRunOptions search;
    search.searchPath = true;
    RunProcess({"rm", "-rf", folder}, search);
    return 0;
}
