// What the benches that time whole conversions share: finding programs, pinning both sides
// to the same processors, and the notes of ffmpeg-standin (standin/ffmpeg_standin.c), which
// stands in for ffmpeg on both sides' PATH and notes when each conversion starts and ends.
#pragma once

#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTime.h"
#include "common/ToolRun.h"

namespace bench {

// Where the stand-in finds the real ffmpeg and writes its notes.
constexpr const char* kRealFFmpegVar = "BATCH_BENCH_FFMPEG";
constexpr const char* kNotesVar = "BATCH_BENCH_NOTES";
// Where it keeps the arguments of the last conversion it ran.
constexpr const char* kArgvVar = "BATCH_BENCH_ARGV";

inline int64_t NowNS()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// This program's folder.
inline std::string OwnFolder()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    self[n] = 0;
    const std::string path(self);
    return path.substr(0, path.rfind('/'));
}

inline std::string OnPath(const std::string& name)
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
};

struct Timing {
    double seconds = 0;
    double firstStartMS = 0;
    std::vector<double> gapsMS; // a slot idle between two runs
    double busyShare = 0;       // of N slots over the batch's whole time
};

inline std::vector<Run> ReadNotes(const std::string& notes)
{
    std::vector<Run> runs;
    std::ifstream in(notes);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word;
        Run run;
        if (fields >> word >> run.startNS >> run.endNS && word == "run")
            runs.push_back(run);
    }
    return runs;
}

inline Timing Measure(const std::vector<std::string>& args, const ToolRunOptions& options, const std::string& notes,
                      int slots)
{
    unlink(notes.c_str());
    ToolRunOptions waiting = options;
    waiting.timeoutMs = -1; // waited for at once, not in polling steps
    const int64_t begin = NowNS();
    const ToolRunResult r = RunProcess(args, waiting);
    const int64_t end = NowNS();
    if (r.status != 0) {
        fprintf(stderr, "bench: %s failed:\n%s\n%s\n", args.front().c_str(), r.out.c_str(), r.err.c_str());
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
    return timing;
}

// The processors both sides run on, as taskset takes them: the list in the environment
// variable chosenVar when it is set, else the first `count` processors this program may run on.
inline std::string Processors(int count, const char* chosenVar)
{
    if (const char* chosen = getenv(chosenVar); chosen && *chosen)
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

// The arguments (after the program's name) of the last conversion the command ran through
// the stand-in: the command the runner itself builds, to be run against it. Empty, said, when
// the command failed or converted nothing.
inline std::vector<std::string> RecordedCommand(const std::vector<std::string>& command, const std::string& folder)
{
    const std::string file = folder + "/argv";
    unlink(file.c_str());
    setenv(kArgvVar, file.c_str(), 1);
    ToolRunOptions search;
    search.searchPath = true;
    search.timeoutMs = -1;
    const ToolRunResult r = RunProcess(command, search);
    unsetenv(kArgvVar);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    if (r.status != 0 || args.empty())
        fprintf(stderr, "bench: no command recorded from %s:\n%s\n%s\n", command.front().c_str(), r.out.c_str(),
                r.err.c_str());
    return args;
}

// The command's words quoted for sh.
inline std::string ShellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// How many of the gaps were over limitMS.
inline int CountOver(const std::vector<double>& values, double limitMS)
{
    return static_cast<int>(std::count_if(values.begin(), values.end(), [limitMS](double v) { return v > limitMS; }));
}

inline double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline double MedianOr0(const std::vector<double>& values)
{
    return values.empty() ? 0 : bench::Median(values);
}

// The stand-in beside this program, first on PATH from now on (a folder "bin" made in folder),
// running realFFmpeg and noting into notes; false, said, when it cannot be.
inline bool PutStandInOnPath(const std::string& folder, const std::string& realFFmpeg, const std::string& notes)
{
    const std::string standIn = OwnFolder() + "/ffmpeg-standin";
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0700);
    if (access(standIn.c_str(), X_OK) != 0 || symlink(standIn.c_str(), (bin + "/ffmpeg").c_str()) != 0) {
        fprintf(stderr, "bench: could not link %s into %s\n", standIn.c_str(), bin.c_str());
        return false;
    }
    setenv("PATH", (bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    setenv(kRealFFmpegVar, realFFmpeg.c_str(), 1);
    setenv(kNotesVar, notes.c_str(), 1);
    return true;
}

} // namespace bench
