// Batches where a user feels them, against a script doing the same work, for N = 1, 2, 4, 8
// encoder slots. Two batches over the same CLIPS generated SECONDS-second clips of SIZE (12,
// 5 s and 1920x1080 by default), each through "engine-tool batch --slots N" (the real batch
// runner):
//
//   plain  "-vcodec libx264 -preset ultrafast", against "xargs -P N" over ffmpeg with the
//          arguments the runner gives it (its filters, log level and progress pipe alike, taken
//          from a run of the runner on one clip beforehand);
//   fade   the same with a one-second fade-out, which needs each clip's length, against
//          "xargs -P N" over "ffprobe ...; ffmpeg ..." (the script asks ffprobe for the length
//          and writes the fade's start from it, as a script must);
//   gaps   the plain batch of 40 one-second 320x240 clips on 2 slots, where the time between
//          one ffmpeg's end and the next one's start weighs most: how many of those gaps are
//          over 50 ms, and the largest, against "xargs -P 2". LOAD processes spinning on every
//          processor meanwhile (--load, none by default) stand for a busy machine; --busy-main MS
//          holds the runner's main thread MS ms at each change of its texts, as a window slow
//          to draw would (engine-tool batch --busy-main).
//
// Both sides are pinned with taskset to the same N processors (or to the list in
// BATCH_BENCH_CPUS) and take turns, PAIRS pairs per row (default 5), the first side
// alternating; every pair gives one ratio of their throughputs (the script's time / ours,
// target at least 0.97), printed as the median (for an even count, the mean of the middle two)
// and the range over the pairs, with the median times.
//
// Where the time between the ffmpeg runs goes is measured too: ffmpeg-standin (built beside
// this program) stands in for ffmpeg on the PATH of both sides, notes the steady clock as it
// starts and after the real ffmpeg it runs has ended, and the bench reads the notes back. Per
// side it prints the median time from starting the batch to the first ffmpeg's start (target
// 30 ms for the plain batch), the median and largest time a slot stands idle between one
// ffmpeg's end and the next one's start (the k-th end in time is matched with the start of the
// (N+k)-th run: the run that a freed slot began) and how many of them are over 50 ms, and the
// share of the batch's time the N slots were running ffmpeg. Both sides pay the same for the
// stand-in's own start.
//
// Usage: batch_bench [--tool ENGINE_TOOL] [--pairs P] [--clips C] [--seconds S] [--size WxH]
//                    [--slots 1,2,4,8] [--only plain|fade|gaps] [--load L] [--busy-main MS]
// (ENGINE_TOOL: ../tests/tools/engine-tool beside this program)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// The gaps row: many short clips, where a slot's wait between two files shows most.
constexpr int kGapClips = 40;
constexpr const char* kGapSeconds = "1";
constexpr const char* kGapSize = "320x240";
constexpr int kGapSlots = 2;
constexpr double kGapLimitMS = 50;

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
    std::string only; // "plain", "fade" or "gaps"; all when empty
    int load = 0;     // processes spinning meanwhile
    int busyMain = 0; // the gaps row: the runner's main thread busy so long at each change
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
        } else if (option == "--busy-main") {
            options.busyMain = std::max(0, atoi(value.c_str()));
        } else if (option == "--load") {
            options.load = std::max(0, atoi(value.c_str()));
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
        } else if (option == "--only" && (value == "plain" || value == "fade" || value == "gaps")) {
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
    printf("%-5s %-5d %8.2f %8.2f %6.3f %6.3f-%-6.3f | %7.1f %5.0f-%-5.0f %7.1f | %7.2f %7.2f %3d/%-4zu %7.2f %7.2f "
           "%3d/%-4zu | %5.3f %5.3f\n",
           name, slots, bench::Median(oursTimes), bench::Median(scriptTimes), bench::Median(ratios), *low, *high,
           bench::Median(oursFirst), *firstLow, *firstHigh, bench::Median(scriptFirst), MedianOr0(oursGaps),
           Max(oursGaps), CountOver(oursGaps, kGapLimitMS), oursGaps.size(), MedianOr0(scriptGaps), Max(scriptGaps),
           CountOver(scriptGaps, kGapLimitMS), scriptGaps.size(), bench::Median(oursBusy), bench::Median(scriptBusy));
    fflush(stdout);
}

// COUNT generated clips of SECONDS seconds and SIZE in folder, named prefixK.mp4; none, said,
// when one could not be made.
std::vector<std::string> MakeClips(const std::string& ffmpeg, const std::string& folder, const std::string& prefix,
                                   int count, const std::string& seconds, const std::string& size)
{
    std::vector<std::string> clips;
    const std::string source = "testsrc2=d=" + seconds + ":s=" + size + ":r=25";
    for (int i = 0; i < count; ++i) {
        const std::string clip = folder + "/" + prefix + std::to_string(i) + ".mp4";
        const ToolRunResult made =
            RunProcess({ffmpeg, "-v", "error", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=d=" + seconds,
                        "-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip});
        if (made.status != 0) {
            fprintf(stderr, "batch_bench: could not make %s:\n%s\n", clip.c_str(), made.err.c_str());
            return {};
        }
        clips.push_back(clip);
    }
    return clips;
}

// The script's ffmpeg for one clip ("$1", the output in folder "$2"): the runner's own command
// for `clip`, recorded. With the fade, its start is the one the script works out from ffprobe's
// length ("$st").
std::string ScriptOf(const std::vector<std::string>& recorded, const std::string& clip, bool fade)
{
    std::string script = fade ? "d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 \"$1\") && "
                                "st=$(awk -v d=\"$d\" 'BEGIN { printf \"%.3f\", d - 1 }') && ffmpeg"
                              : "ffmpeg";
    const std::string start = "start_time=";
    for (size_t i = 0; i < recorded.size(); ++i) {
        const std::string& word = recorded[i];
        const size_t at = word.find(start);
        if (word == clip) {
            script += " \"$1\"";
        } else if (i + 1 == recorded.size()) {
            script += " \"$2/$(basename \"$1\" .mp4).mkv\"";
        } else if (fade && word.find("fade=type=out") != std::string::npos && at != std::string::npos) {
            const size_t end = word.find_first_of(":,", at);
            script += " " + ShellQuoted(word.substr(0, at + start.size())) + "\"$st\"" +
                      (end == std::string::npos ? std::string() : ShellQuoted(word.substr(end)));
        } else {
            script += " " + ShellQuoted(word);
        }
    }
    return script;
}

// Processes that spin until they are ended, standing for a busy machine.
std::vector<pid_t> StartLoad(int count)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

void EndLoad(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        fprintf(stderr, "usage: batch_bench [--tool ENGINE_TOOL] [--pairs P] [--clips C] [--seconds S] [--size WxH] "
                        "[--slots 1,2,4,8] [--only plain|fade|gaps] [--load L] [--busy-main MS]\n");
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
    const bool gapsOnly = options.only == "gaps";
    const std::vector<std::string> clips =
        gapsOnly ? std::vector<std::string>()
                 : MakeClips(realFFmpeg, folder, "clip", options.clips, std::to_string(options.seconds), options.size);
    const std::vector<std::string> shortClips =
        options.only.empty() || gapsOnly ? MakeClips(realFFmpeg, folder, "short", kGapClips, kGapSeconds, kGapSize)
                                         : std::vector<std::string>();
    if ((clips.empty() && !gapsOnly) || (shortClips.empty() && (options.only.empty() || gapsOnly)))
        return 1;
    // From here on both sides find the stand-in first on PATH.
    const std::string notes = folder + "/notes";
    if (!PutStandInOnPath(folder, realFFmpeg, notes))
        return 1;
    setenv("_APPDATA_OVERRIDE", (folder + "/app").c_str(), 1);
    mkdir((folder + "/app").c_str(), 0700);

    const std::string fadeEffect = "Fade=-fadein=\"0\" -fadeout=\"1\" -afadein=\"0\" -afadeout=\"0\"";
    const auto batchOf = [&](const std::vector<std::string>& sources, const std::string& out, int slots, bool fade) {
        std::vector<std::string> batch = {"taskset", "-c", Processors(slots), options.tool, "batch", "--src"};
        batch.insert(batch.end(), sources.begin(), sources.end());
        batch.insert(batch.end(),
                     {"--dst-folder", out, "--ext", ".mkv", "--args", kEncoderArgs, "--slots", std::to_string(slots)});
        if (fade)
            batch.insert(batch.end(), {"--effect", fadeEffect});
        return batch;
    };
    // The script runs what the runner runs: its command for the first clip, recorded.
    const auto scriptFor = [&](const std::vector<std::string>& sources, bool fade) {
        const std::string dry = folder + (fade ? "/dry-fade" : "/dry");
        mkdir(dry.c_str(), 0700);
        const std::vector<std::string> recorded = RecordedCommand(batchOf({sources.front()}, dry, 1, fade), folder);
        return recorded.empty() ? std::string() : ScriptOf(recorded, sources.front(), fade);
    };
    // xargs hands each clip to one shell; "$1" is the clip, the output goes into "$2".
    const auto scriptOf = [&](const std::string& out, int slots, const std::string& script) {
        return std::vector<std::string>{"taskset", "-c",   Processors(slots),
                                        "xargs",   "-P",   std::to_string(slots),
                                        "-I",      "{}",   "sh",
                                        "-c",      script, "sh",
                                        "{}",      out};
    };

    printf("%d clips of %g s at %s, \"%s\"; %d pairs per row, the first side alternating, both pinned to the same "
           "N processors%s\n",
           options.clips, options.seconds, options.size.c_str(), kEncoderArgs, options.pairs,
           options.load > 0 ? (", " + std::to_string(options.load) + " spinning processes meanwhile").c_str() : "");
    printf("plain: against xargs -P N over the runner's own ffmpeg command; fade: a 1 s fade-out, against xargs -P N "
           "over \"ffprobe; ffmpeg\"; gaps: %d clips of %s s at %s, plain\n",
           kGapClips, kGapSeconds, kGapSize);
    printf("ratio = script time / ours (target >= 0.97); first = batch start to the first ffmpeg's start (target "
           "<= 30 ms plain), gap = a slot idle between two ffmpeg runs (median, max, and how many over %.0f ms of "
           "all), busy = share of the slots' time running ffmpeg; medians over the pairs (first also its range), gap "
           "max over all\n",
           kGapLimitMS);
    printf("%-5s %-5s %8s %8s %6s %13s | %7s %11s %7s | %7s %7s %8s %7s %7s %8s | %5s %5s\n", "batch", "N", "ours s",
           "script", "ratio", "ratio min-max", "first", "min-max", "(xargs)", "gap ms", "max", ">50/all", "(xargs)",
           "max", ">50/all", "busy", "(xargs)");
    const std::vector<pid_t> load = StartLoad(options.load);
    int row = 0;
    for (const char* kind : {"plain", "fade", "gaps"}) {
        if (!options.only.empty() && options.only != kind)
            continue;
        const bool fade = std::string(kind) == "fade";
        const bool gaps = std::string(kind) == "gaps";
        const std::vector<std::string>& sources = gaps ? shortClips : clips;
        std::string clipList;
        for (const std::string& clip : sources)
            clipList += clip + "\n";
        const std::string script = scriptFor(sources, fade);
        if (script.empty())
            break;
        for (int slots : gaps ? std::vector<int>{kGapSlots} : options.slots) {
            const std::string ours = folder + "/ours" + std::to_string(row);
            const std::string theirs = folder + "/script" + std::to_string(row++);
            mkdir(ours.c_str(), 0700);
            mkdir(theirs.c_str(), 0700);
            std::vector<std::string> batch = batchOf(sources, ours, slots, fade);
            if (gaps && options.busyMain > 0)
                batch.insert(batch.end(), {"--busy-main", std::to_string(options.busyMain)});
            RunRow(kind, slots, options.pairs, batch, scriptOf(theirs, slots, script), clipList, notes);
        }
    }
    EndLoad(load);
    ToolRunOptions search;
    search.searchPath = true;
    RunProcess({"rm", "-rf", folder}, search);
    return 0;
}
