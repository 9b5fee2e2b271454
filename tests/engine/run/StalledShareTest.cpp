// A conversion from a share that stops answering (its server gone, as when a network goes
// away): Cancel ends the run within seconds all the same. The share is the suite's FUSE
// pass-through, whose server the test stops once ffmpeg reads from it and lets go again once
// the run has said how it ended. ffmpeg, killed, cannot finish dying while the share does not
// answer (the kernel waits for the share to take its last close): the run goes on without it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/KRAProcessRunTest.h"
#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls until done or the limit; a hang guard, not a timing.
bool PollUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string Comm(pid_t pid)
{
    std::string name = ReadTestFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

class StalledShare : public RealFFmpegRunTest {};

} // namespace

TEST_F(StalledShare, CancelEndsTheRunWhileTheShareDoesNotAnswer)
{
    const std::string upper = dir.file("upper"), mounted = dir.file("mounted"), out = dir.file("out");
    for (const std::string& folder : {upper, mounted, out})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(MakeTestVideo(upper + "/clip.mp4", "160x120", "25", "60"));
    const std::string report = dir.file("report.txt");
    // Read at its own pace (-re), so that ffmpeg still runs when the share stops; quit long
    // after that, whatever the load.
    const pid_t mount = StartProcess({ProgramOnPath("unshare"), "--mount", "--propagation", "private",
                                      TestToolPath("fuse-passthrough"), upper, mounted, TestToolPath("engine-tool"),
                                      "run", "--src", mounted + "/clip.mp4", "--dst", out + "/clip.mkv", "--pre", "-re",
                                      "--args", "-vcodec libx264 -preset ultrafast", "--quit-after", "20000"},
                                     nullptr, report);
    ASSERT_GT(mount, 0);
    // The pass-through's two children: its server and the tool.
    pid_t server = 0, tool = 0;
    const bool started = PollUntil(
        [&] {
            std::istringstream children(
                ReadTestFile("/proc/" + std::to_string(mount) + "/task/" + std::to_string(mount) + "/children"));
            for (pid_t child; children >> child;)
                (Comm(child) == "engine-tool" ? tool : server) = child;
            return tool > 0 && server > 0 && !FolderEntries(out).empty();
        },
        std::chrono::seconds(60));
    if (!started) {
        kill(mount, SIGKILL);
        waitpid(mount, nullptr, 0);
        if (ReadTestFile(report).empty())
            GTEST_SKIP() << "no FUSE mount can be made here";
        FAIL() << "ffmpeg never wrote: " << ReadTestFile(report);
    }
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    const auto said = [&] { return ReadTestFile(report).find("result: ") != std::string::npos; };
    const bool ended = PollUntil(said, std::chrono::seconds(45));
    const std::string text = ReadTestFile(report);
    // The share answers again: whatever waited on it ends.
    kill(server, SIGCONT);
    EXPECT_TRUE(PollUntil([&] { return waitpid(mount, nullptr, WNOHANG) == mount; }, std::chrono::seconds(60)));
    ASSERT_TRUE(ended) << "the run waited on the share: " << text;
    EXPECT_NE(text.find("result: failure"), std::string::npos) << text;
    EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
    EXPECT_TRUE(PollUntil([&] { return FolderEntries(out).empty(); }, std::chrono::seconds(30)))
        << "what the run left is removed once the share answers";
}
