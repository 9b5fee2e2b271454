// What watching an output before its source goes costs, against what a careful user would
// script: ffmpeg, then "ffmpeg -v error -i OUT -f null -" (the health check transcoders run
// before they replace an original), then rm. Three rows, each with Delete Source File through
// engine-tool against that script, in interleaved pairs (the first side alternating), fresh
// copies of the sources for every side:
//
//   encode  one MINUTES-minute 640x480 H.264 film to libx264 ultrafast (target: at most 1.1 of
//           the script's time)
//   copy    the same film copied ("-c copy") into Matroska
//   batch   CLIPS SECONDS-second 1920x1080 clips on N slots, against "xargs -P N" over the
//           script (target: the script's time / ours at least 0.97)
//
// Beside each row's times, the processor seconds per source each side took (medians).
//
// The copies are a while old, as users' files are, and noted as rested (tests/common/
// RestedFiles.h): a source written moments before is kept on purpose, and would not be watched.
//
// Usage: witness_bench [--tool ENGINE_TOOL] [--pairs P] [--minutes M] [--clips C] [--seconds S]
//                      [--slots N] [--only encode|copy|batch]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "common/RestedFiles.h"
#include "common/ToolRun.h"

using namespace bench;

namespace {

struct Options {
    std::string tool = OwnFolder() + "/../tests/tools/engine-tool";
    int pairs = 3;
    double minutes = 10;
    int clips = 12;
    double seconds = 5;
    int slots = 2;
    std::string only;
};

bool ReadOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--tool")
            options.tool = value;
        else if (option == "--pairs")
            options.pairs = std::max(1, atoi(value.c_str()));
        else if (option == "--minutes")
            options.minutes = std::max(0.1, atof(value.c_str()));
        else if (option == "--clips")
            options.clips = std::max(1, atoi(value.c_str()));
        else if (option == "--seconds")
            options.seconds = std::max(1.0, atof(value.c_str()));
        else if (option == "--slots")
            options.slots = std::max(1, atoi(value.c_str()));
        else if (option == "--only")
            options.only = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

bool Make(const std::string& ffmpeg, const std::string& picture, double seconds, const std::string& path)
{
    const std::string length = std::to_string(seconds);
    const ToolRunResult made = RunProcess({ffmpeg,      "-v",    "error",   "-nostdin",
                                           "-f",        "lavfi", "-i",      picture + ":d=" + length,
                                           "-f",        "lavfi", "-i",      "sine=d=" + length,
                                           "-shortest", "-c:v",  "libx264", "-preset",
                                           "ultrafast", "-c:a",  "aac",     "-y",
                                           path});
    if (made.status != 0)
        fprintf(stderr, "witness_bench: could not make %s:\n%s\n", path.c_str(), made.err.c_str());
    return made.status == 0;
}

// A copy of the source made ten minutes ago, as far as the program can tell.
std::string RestedCopy(const std::string& from, const std::string& folder)
{
    const std::string to = folder + "/" + from.substr(from.rfind('/') + 1);
    ToolRunOptions search;
    search.searchPath = true;
    RunProcess({"cp", from, to}, search);
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 600;
    times[1] = times[0];
    utimensat(AT_FDCWD, to.c_str(), times, 0);
    NoteRestedFile(to);
    return to;
}

// The processor time of the children waited for so far (theirs and their own children's), in
// seconds.
double ChildrenCPU()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timed {
    double seconds = 0, cpu = 0; // the run's time, and its processor time
};

// One side's time: the sources copied afresh into a folder of their own, then the run.
Timed Side(const std::vector<std::string>& sources, const std::string& folder,
           const std::function<std::vector<std::string>(const std::vector<std::string>&, const std::string&)>& command,
           const std::string& input)
{
    ToolRunOptions search;
    search.searchPath = true;
    RunProcess({"rm", "-rf", folder}, search);
    mkdir(folder.c_str(), 0700);
    const std::string out = folder + "/out";
    mkdir(out.c_str(), 0700);
    std::vector<std::string> copies;
    std::string list;
    for (const std::string& source : sources) {
        copies.push_back(RestedCopy(source, folder));
        list += copies.back() + "\n";
    }
    ToolRunOptions options = search;
    options.input = input.empty() ? std::string() : list;
    const double cpuBefore = ChildrenCPU();
    const Clock::time_point start = Clock::now();
    const ToolRunResult r = RunProcess(command(copies, out), options);
    const Timed timed{Since(start), ChildrenCPU() - cpuBefore};
    if (r.status != 0)
        fprintf(stderr, "witness_bench: a run failed:\n%s%s\n", r.out.c_str(), r.err.c_str());
    for (const std::string& copy : copies)
        if (access(copy.c_str(), F_OK) == 0)
            fprintf(stderr, "witness_bench: %s was kept\n%s\n", copy.c_str(), r.out.c_str());
    return timed;
}

using Command = std::function<std::vector<std::string>(const std::vector<std::string>&, const std::string&)>;

void Row(const char* name, int pairs, const std::vector<std::string>& sources, const std::string& folder,
         const Command& ours, const Command& script, bool listOnInput)
{
    std::vector<double> oursTimes, scriptTimes, ratios, oursCPU, scriptCPU;
    for (int pair = 0; pair < pairs; ++pair) {
        Timed o, s;
        if (pair % 2 == 0) {
            o = Side(sources, folder + "/ours", ours, std::string());
            s = Side(sources, folder + "/script", script, listOnInput ? "list" : "");
        } else {
            s = Side(sources, folder + "/script", script, listOnInput ? "list" : "");
            o = Side(sources, folder + "/ours", ours, std::string());
        }
        oursTimes.push_back(o.seconds);
        scriptTimes.push_back(s.seconds);
        ratios.push_back(s.seconds / o.seconds);
        oursCPU.push_back(o.cpu / static_cast<double>(sources.size()));
        scriptCPU.push_back(s.cpu / static_cast<double>(sources.size()));
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    printf("%-7s %9.2f %9.2f %7.3f %7.3f-%-7.3f %9.2f %9.2f\n", name, Median(oursTimes), Median(scriptTimes),
           Median(ratios), *low, *high, Median(oursCPU), Median(scriptCPU));
    fflush(stdout);
}

// What the careful user scripts for one file: "$1" the source, "$2" the output.
std::string Script(const std::string& args)
{
    return "ffmpeg -nostdin -v error -y -i \"$1\" " + args +
           " \"$2\" && ffmpeg -nostdin -v error -i \"$2\" -f null - && rm \"$1\"";
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        fprintf(stderr, "usage: witness_bench [--tool ENGINE_TOOL] [--pairs P] [--minutes M] [--clips C] "
                        "[--seconds S] [--slots N] [--only encode|copy|batch]\n");
        return 2;
    }
    const std::string ffmpeg = OnPath("ffmpeg");
    if (ffmpeg.empty() || OnPath("ffprobe").empty() || access(options.tool.c_str(), X_OK) != 0) {
        fprintf(stderr, "witness_bench: ffmpeg and ffprobe are needed on PATH, and engine-tool at %s\n",
                options.tool.c_str());
        return 1;
    }
    char folderTemplate[] = "/tmp/witness_bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    setenv("_APPDATA_OVERRIDE", (folder + "/app").c_str(), 1);
    mkdir((folder + "/app").c_str(), 0700);
    setenv("MARVONI_TEST_RESTED_FILES", (folder + "/rested.list").c_str(), 1);

    printf("Delete Source File through engine-tool against \"ffmpeg; ffmpeg -v error -i OUT -f null -; rm\"; %d "
           "pairs per row, the first side alternating\n",
           options.pairs);
    printf("%-7s %9s %9s %7s %15s %9s %9s\n", "row", "ours s", "script s", "ratio", "ratio min-max", "ours cpu",
           "script cpu");
    const std::string encode = "-c:v libx264 -preset ultrafast -c:a aac";
    const auto run = [&](const std::string& args) {
        return [&, args](const std::vector<std::string>& sources, const std::string& out) {
            return std::vector<std::string>{options.tool,      "run",    "--src", sources[0], "--dst",
                                            out + "/film.mkv", "--args", args,    "--action", "Delete Source File="};
        };
    };
    const auto scripted = [&](const std::string& args) {
        return [args](const std::vector<std::string>& sources, const std::string& out) {
            return std::vector<std::string>{"sh", "-c", Script(args), "sh", sources[0], out + "/film.mkv"};
        };
    };
    if (options.only.empty() || options.only == "encode" || options.only == "copy") {
        const std::string film = folder + "/film.mp4";
        if (!Make(ffmpeg, "testsrc2=s=640x480:r=25", options.minutes * 60, film))
            return 1;
        if (options.only != "copy")
            Row("encode", options.pairs, {film}, folder, run(encode), scripted(encode), false);
        if (options.only != "encode")
            Row("copy", options.pairs, {film}, folder, run("-c copy"), scripted("-c copy"), false);
    }
    if (options.only.empty() || options.only == "batch") {
        std::vector<std::string> clips;
        for (int i = 0; i < options.clips; ++i) {
            clips.push_back(folder + "/clip" + std::to_string(i) + ".mp4");
            if (!Make(ffmpeg, "testsrc2=s=1920x1080:r=25", options.seconds, clips.back()))
                return 1;
        }
        const std::string slots = std::to_string(options.slots);
        const Command batch = [&](const std::vector<std::string>& sources, const std::string& out) {
            std::vector<std::string> args{options.tool, "batch", "--src"};
            args.insert(args.end(), sources.begin(), sources.end());
            args.insert(args.end(), {"--dst-folder", out, "--ext", ".mkv", "--args", encode, "--slots", slots,
                                     "--effect", "Delete Source File="});
            return args;
        };
        const Command xargs = [&](const std::vector<std::string>&, const std::string& out) {
            const std::string one = "o=\"$2/$(basename \"$1\" .mp4).mkv\"; set -- \"$1\" \"$o\"; " + Script(encode);
            return std::vector<std::string>{"xargs", "-P", slots, "-I", "{}", "sh", "-c", one, "sh", "{}", out};
        };
        Row("batch", options.pairs, clips, folder, batch, xargs, true);
    }
    ToolRunOptions search;
    search.searchPath = true;
    RunProcess({"rm", "-rf", folder}, search);
    return 0;
}
