// engine-tool told to end by SIGTERM, SIGINT or SIGHUP in the middle of a run: it must take its
// ffmpeg and ffprobe with it (also a stopped, paused one) and leave no temporary file behind.
// This test process becomes a subreaper, so a child the tool left behind turns up as ours.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "common/MediaTestFiles.h"
#include "common/TestEnv.h"
#include "common/ToolRun.h"

namespace {

struct ProcessInfo {
    int pid = 0;
    std::string name;
    char state = '?';
};

// The processes whose parent is parent, read from /proc.
std::vector<ProcessInfo> ChildrenOf(int parent)
{
    std::vector<ProcessInfo> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        // Read with plain calls: the process may end meanwhile, and then the read just fails.
        std::string stat;
        const int fd = open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[1024];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        if (n > 0)
            stat.assign(buffer, static_cast<size_t>(n));
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = '?';
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            found.push_back({pid, stat.substr(open + 1, close - open - 1), state});
    }
    closedir(proc);
    return found;
}

std::vector<ProcessInfo> MediaChildrenOf(int parent)
{
    std::vector<ProcessInfo> media;
    for (const ProcessInfo& p : ChildrenOf(parent))
        if (p.name == "ffmpeg" || p.name == "ffprobe")
            media.push_back(p);
    return media;
}

class EngineSignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        m_appData.emplace("_APPDATA_OVERRIDE", dir.file("appdata"));
        mkdir(dir.file("appdata").c_str(), 0700);
        mkdir(dir.file("tmp").c_str(), 0700);
        mkdir(dir.file("out").c_str(), 0700);
        m_debug.emplace("MARVONI_DEBUG", nullptr);
    }
    void TearDown() override
    {
        // Whatever a failing tool left behind goes now.
        for (const ProcessInfo& p : ChildrenOf(getpid())) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, nullptr, 0);
        }
    }

    // Starts engine-tool run with TMPDIR inside the test folder; its standard output is
    // thrown away.
    pid_t Start(const std::vector<std::string>& runArgs, const std::string& pathFirst = std::string(),
                const std::string& verb = "run")
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (entry.rfind("TMPDIR=", 0) == 0)
                continue;
            if (!pathFirst.empty() && entry.rfind("PATH=", 0) == 0) {
                env.push_back("PATH=" + pathFirst + ":" + entry.substr(5));
                continue;
            }
            env.push_back(entry);
        }
        env.push_back("TMPDIR=" + dir.file("tmp"));
        std::vector<std::string> all{TestToolPath("engine-tool"), verb};
        all.insert(all.end(), runArgs.begin(), runArgs.end());
        return StartProcess(all, &env);
    }

    // Waits until the tool's children satisfy ready (a hang guard of minutes, not a timing).
    template <typename Ready>
    bool WaitFor(pid_t tool, Ready ready)
    {
        for (int i = 0; i < 30000; ++i) {
            if (ready(MediaChildrenOf(tool)))
                return true;
            if (waitpid(tool, nullptr, WNOHANG) == tool)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Sends the signal and checks what is left once the tool has ended.
    void EndAndCheck(pid_t tool, int signo)
    {
        ASSERT_EQ(kill(tool, signo), 0);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << "status " << status;
        const std::vector<ProcessInfo> left = MediaChildrenOf(getpid());
        for (const ProcessInfo& p : left)
            ADD_FAILURE() << p.name << " " << p.pid << " (state " << p.state << ") outlived the tool";
        EXPECT_EQ(FolderEntries(dir.file("tmp")), std::vector<std::string>{}) << "temporary files left";
        EXPECT_EQ(FolderEntries(dir.file("out")), std::vector<std::string>{}) << "output files left";
    }

    TestTempDir dir;
    std::optional<TestEnvScope> m_appData;
    std::optional<TestEnvScope> m_debug;
};

// An ffprobe that never answers (it waits on a pipe nobody writes to, with no child of its
// own) beside a real ffmpeg that copies a file at its own pace (a run that may delete its source
// reads the source's streams beside ffmpeg): both are at work when the signal comes.
TEST_F(EngineSignal, EveryEndingSignalTakesFFmpegAndFFprobeAlong)
{
    const std::string src = dir.file("in.mp4");
    ASSERT_TRUE(MakeTestVideo(src, "160x120", "25", "4"));
    const std::string fifo = dir.file("never.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bin = dir.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    WriteTextFile(bin + "/ffprobe", "#!/bin/bash\nexec 3<>'" + fifo + "'\nread -r -u 3 _\n");
    ASSERT_EQ(chmod((bin + "/ffprobe").c_str(), 0700), 0);
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        const pid_t tool = Start({"--src", src, "--dst", dir.file("out/o.mkv"), "--pre", "-re", "--args",
                                  "-vcodec copy -acodec copy", "--action", "Delete Source File="},
                                 bin);
        ASSERT_GT(tool, 0);
        ASSERT_TRUE(WaitFor(tool, [](const std::vector<ProcessInfo>& kids) {
            bool ffmpeg = false, ffprobe = false;
            for (const ProcessInfo& p : kids)
                (p.name == "ffmpeg" ? ffmpeg : ffprobe) = true;
            return ffmpeg && ffprobe;
        }));
        EndAndCheck(tool, signo);
    }
}

TEST_F(EngineSignal, APausedOrRunningFFmpegEndsWithTheTool)
{
    const std::string src = dir.file("in.mp4");
    ASSERT_TRUE(MakeTestVideo(src, "160x120", "25", "4"));
    const auto ffmpegIn = [](char wanted) {
        return [wanted](const std::vector<ProcessInfo>& kids) {
            for (const ProcessInfo& p : kids)
                if (p.name == "ffmpeg" && (wanted == 0 || p.state == wanted))
                    return true;
            return false;
        };
    };
    // Held with SIGSTOP by a pause that lasts longer than the test.
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        const pid_t tool = Start({"--src", src, "--dst", dir.file("out/paused.mkv"), "--args", "-vcodec libx264",
                                  "--pause-after", "0", "--resume-after", "600000"});
        ASSERT_GT(tool, 0);
        ASSERT_TRUE(WaitFor(tool, ffmpegIn('T')));
        EndAndCheck(tool, signo);
    }
    // Running: read at the source's own pace, so it is still at work when the signal comes.
    const pid_t tool =
        Start({"--src", src, "--dst", dir.file("out/running.mkv"), "--pre", "-re", "--args", "-vcodec libx264"});
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(WaitFor(tool, ffmpegIn(0)));
    EndAndCheck(tool, SIGINT);
}

std::vector<std::string> Starting(const std::vector<std::string>& names, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& name : names)
        if (name.rfind(prefix, 0) == 0)
            found.push_back(name);
    return found;
}

bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// SIGKILL leaves no chance to tidy: the killed run's temporary output stays until a later run
// writes into that folder (its progress came through a pipe: nothing of it is in the temporary
// folder). That run removes them, and nothing of a run
// still at work, of another machine's or still being written, nor a file of the user's that
// looks alike.
TEST_F(EngineSignal, WhatAKilledRunLeftGoesWithTheNextRunIntoThoseFolders)
{
    const std::string src = dir.file("in.mp4");
    ASSERT_TRUE(MakeTestVideo(src, "160x120", "25", "4"));
    // The paced runs read the source in real time over and over, so that the one still at work
    // is still at work when the next run ends, under any load.
    const auto ffmpegRuns = [](const std::vector<ProcessInfo>& kids) {
        for (const ProcessInfo& p : kids)
            if (p.name == "ffmpeg")
                return true;
        return false;
    };
    const std::vector<std::string> slow{"--pre", "-stream_loop -1 -re", "--args", "-vcodec libx264 -preset ultrafast"};
    auto runArgs = [&](const std::string& dest, bool paced) {
        std::vector<std::string> args{"--src", src, "--dst", dir.file("out/" + dest)};
        if (paced)
            args.insert(args.end(), slow.begin(), slow.end());
        else
            args.insert(args.end(), {"--args", "-vcodec libx264 -preset ultrafast"});
        return args;
    };

    const pid_t killed = Start(runArgs("killed.mkv", true));
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(WaitFor(killed, ffmpegRuns));
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    for (const ProcessInfo& p : MediaChildrenOf(getpid())) { // its ffmpeg, orphaned, is ours now
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
    }
    const std::vector<std::string> leftOutputs = Starting(FolderEntries(dir.file("out")), "killed.tmp-");
    ASSERT_EQ(leftOutputs.size(), 1u);
    EXPECT_EQ(FolderEntries(dir.file("tmp")), std::vector<std::string>{});
    // Names of the user's that look like temporaries, with the output's own extension.
    const std::vector<std::string> users = {"mine.tmp.mkv",      "killed.tmp-notes.mkv", "holiday.tmp-20231231-1.mkv",
                                            "notes.tmp-2023-12", "scan.tmp-99999999-1",  "report.tmp-4194305-7.mkv"};
    for (const std::string& name : users)
        WriteTextFile(dir.file("out/" + name), "the user's");
    WriteTextFile(dir.file("tmp/notes.tmp"), "the user's");
    // What the killed run's name says of its owner ("killed.tmp-PID-N-START-NS-MACHINE.mkv"),
    // taken for two more leftovers of a dead owner: one of another machine writing to the same
    // folder, and, below, one of this machine still being written.
    const std::string left = leftOutputs[0];
    const size_t machineAt = left.rfind('-') + 1;
    ASSERT_EQ(left.size() - machineAt, 16u + 4u) << left; // 16 hex digits and ".mkv"
    std::string otherMachine = left;
    otherMachine[machineAt] = otherMachine[machineAt] == '0' ? '1' : '0';
    WriteTextFile(dir.file("out/" + otherMachine), "another machine's");
    const size_t counterAt = left.find('-', std::string("killed.tmp-").size()) + 1;
    const std::string stillWritten = left.substr(0, counterAt) + "999" + left.substr(left.find('-', counterAt));
    // Some minutes pass: what nobody writes to any more is at rest.
    for (const std::string& name : FolderEntries(dir.file("out")))
        BackdateTestFile(dir.file("out/" + name));
    for (const std::string& name : FolderEntries(dir.file("tmp")))
        BackdateTestFile(dir.file("tmp/" + name));
    WriteTextFile(dir.file("out/" + stillWritten), "still being written");

    // A run at work in the same folders, then a whole run beside it.
    const pid_t running = Start(runArgs("running.mkv", true));
    ASSERT_GT(running, 0);
    ASSERT_TRUE(WaitFor(running, ffmpegRuns));
    const std::vector<std::string> runningOutput = Starting(FolderEntries(dir.file("out")), "running.tmp-");
    ASSERT_EQ(runningOutput.size(), 1u);
    EXPECT_EQ(FolderEntries(dir.file("tmp")), std::vector<std::string>{"notes.tmp"}) << "a run at work needs none";

    const pid_t next = Start(runArgs("next.mkv", false));
    ASSERT_GT(next, 0);
    int status = 0;
    ASSERT_EQ(waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(PathExists(dir.file("out/next.mkv")));

    const std::vector<std::string> out = FolderEntries(dir.file("out"));
    const std::vector<std::string> tmp = FolderEntries(dir.file("tmp"));
    EXPECT_FALSE(Has(out, leftOutputs[0]));
    EXPECT_TRUE(Has(out, runningOutput[0]));
    for (const std::string& name : users)
        EXPECT_TRUE(Has(out, name)) << name;
    EXPECT_TRUE(Has(out, otherMachine)) << otherMachine;
    EXPECT_TRUE(Has(out, stillWritten)) << stillWritten;
    EXPECT_TRUE(Has(tmp, "notes.tmp"));

    ASSERT_EQ(kill(running, SIGTERM), 0);
    ASSERT_EQ(waitpid(running, nullptr, 0), running);
    EXPECT_FALSE(PathExists(dir.file("out/" + runningOutput[0])));
}

// SIGKILL leaves the runner no chance to end anything: its ffmpeg runs end with it all the
// same, instead of running on to their end unseen (this process, a subreaper, would inherit
// them). Waited for as a condition, with a limit far above any need.
TEST_F(EngineSignal, TheFFmpegRunsOfAKilledRunnerEndWithIt)
{
    const std::string one = dir.file("one.mp4"), two = dir.file("two.mp4");
    // Longer than the wait below: runs that outlive their runner cannot pass by ending by themselves.
    ASSERT_TRUE(MakeTestVideo(one, "160x120", "25", "60", {"-c:v", "libx264", "-preset", "ultrafast"}));
    ASSERT_TRUE(CopyWithItsTimes(one, two));
    // Paced by the realtime filter: both are at work for a minute.
    const pid_t runner = Start({"--src", one, two, "--dst-folder", dir.file("out"), "--ext", ".mkv", "--args",
                                "-vcodec libx264 -preset ultrafast -vf realtime", "--slots", "2"},
                               std::string(), "batch");
    ASSERT_GT(runner, 0);
    ASSERT_TRUE(WaitFor(runner, [](const std::vector<ProcessInfo>& kids) {
        return std::count_if(kids.begin(), kids.end(), [](const ProcessInfo& p) { return p.name == "ffmpeg"; }) == 2;
    }));
    ASSERT_EQ(kill(runner, SIGKILL), 0);
    ASSERT_EQ(waitpid(runner, nullptr, 0), runner);
    // A child ended with its parent goes at once; fifteen seconds is room for a busy machine.
    bool left = true;
    for (int i = 0; i < 1500 && left; ++i) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {} // what came back to us and ended
        left = !MediaChildrenOf(getpid()).empty();
        if (left)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const ProcessInfo& p : MediaChildrenOf(getpid()))
        ADD_FAILURE() << p.name << " " << p.pid << " (state " << p.state << ") outlived the runner";
}

} // namespace
