// A conversion from a share that stops answering (its server gone, as when a network goes
// away): Cancel, or SIGTERM to the program, ends it within seconds all the same. The share is the suite's FUSE
// pass-through, whose server the test stops once ffmpeg reads from it and lets go again once
// the run has said how it ended. ffmpeg, killed, cannot finish dying while the share does not
// answer (the kernel waits for the share to take its last close): the run goes on without it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/KRAProcessRunTest.h"
#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "xclass/XFileInUse.h"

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

// The pass-through's two children: the one whose name is given, and its server.
bool BothChildren(pid_t mount, const std::string& name, pid_t& named, pid_t& server)
{
    std::istringstream children(
        ReadTestFile("/proc/" + std::to_string(mount) + "/task/" + std::to_string(mount) + "/children"));
    named = server = 0;
    for (pid_t child; children >> child;)
        (Comm(child) == name ? named : server) = child;
    return named > 0 && server > 0;
}

} // namespace

namespace {

struct Stop {
    const char* name;
    bool cancel;              // the run's Cancel; else SIGTERM to the program
    bool destination = false; // the share is the destination's, the source local
};

PRINT_ROWS_BY_NAME(Stop)
using StoppedOnAStalledShare = RowsOf<StalledShare, Stop>;

// Whether the process is gone (reaped by its parent, the pass-through).
bool Gone(pid_t pid)
{
    return !PathExists("/proc/" + std::to_string(pid));
}

} // namespace

TEST_P(StoppedOnAStalledShare, EndsTheProgramWhileTheShareDoesNotAnswer)
{
    const Stop& row = GetParam();
    const std::string upper = dir.file("upper"), mounted = dir.file("mounted"), out = dir.file("out");
    for (const std::string& folder : {upper, mounted, out})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string source = row.destination ? dir.file("clip.mp4") : mounted + "/clip.mp4";
    const std::string dest = row.destination ? mounted + "/clip.mkv" : out + "/clip.mkv";
    const std::string written = row.destination ? upper : out; // where ffmpeg's output shows
    ASSERT_TRUE(MakeTestVideo(row.destination ? source : upper + "/clip.mp4", "160x120", "25", "60"));
    const std::string report = dir.file("report.txt");
    // Read at its own pace (-re), so that ffmpeg still runs when the share stops; Cancel comes
    // long after that, whatever the load.
    // The leak check a sanitized build makes at its end stops every thread first, and a thread
    // still asking the stalled share cannot be stopped: that check is left out here.
    const pid_t mount = StartProcess({ProgramOnPath("env"),
                                      "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                      ProgramOnPath("unshare"),
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      TestToolPath("fuse-passthrough"),
                                      upper,
                                      mounted,
                                      TestToolPath("engine-tool"),
                                      "run",
                                      "--src",
                                      source,
                                      "--dst",
                                      dest,
                                      "--pre",
                                      "-re",
                                      "--args",
                                      "-vcodec libx264 -preset ultrafast",
                                      "--quit-after",
                                      row.cancel ? "20000" : "600000"},
                                     nullptr, report);
    ASSERT_GT(mount, 0);
    pid_t server = 0, tool = 0;
    const bool started =
        PollUntil([&] { return BothChildren(mount, "engine-tool", tool, server) && !FolderEntries(written).empty(); },
                  std::chrono::seconds(60));
    if (!started) {
        kill(mount, SIGKILL);
        waitpid(mount, nullptr, 0);
        if (ReadTestFile(report).empty())
            GTEST_SKIP() << "no FUSE mount can be made here";
        FAIL() << "ffmpeg never wrote: " << ReadTestFile(report);
    }
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    if (!row.cancel) {
        ASSERT_EQ(kill(tool, SIGTERM), 0);
    }
    // The program ends, every thread of it, while the share still does not answer.
    const bool ended = PollUntil([&] { return Gone(tool); }, std::chrono::seconds(45));
    const std::string text = ReadTestFile(report);
    // The share answers again: whatever waited on it ends.
    kill(server, SIGCONT);
    EXPECT_TRUE(PollUntil([&] { return waitpid(mount, nullptr, WNOHANG) == mount; }, std::chrono::seconds(60)));
    ASSERT_TRUE(ended) << "the program waited on the share: " << text;
    if (row.cancel) {
        EXPECT_NE(text.find("result: failure"), std::string::npos) << text;
        EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
    }
    // What could not be removed from a share that did not answer stays there.
    if (row.destination) {
        EXPECT_FALSE(PathExists(upper + "/clip.mkv"));
        return;
    }
    EXPECT_TRUE(PollUntil([&] { return FolderEntries(out).empty(); }, std::chrono::seconds(30)))
        << "what the run left is removed once the share answers";
}

INSTANTIATE_TEST_SUITE_P(StalledShare, StoppedOnAStalledShare,
                         testing::Values(Stop{"Cancel", true}, Stop{"Sigterm", false},
                                         Stop{"SigtermWritingToTheShare", false, true}),
                         RowName<Stop>);

// The look at who holds a file open goes through every process's descriptors: one held on a
// share that does not answer is passed over by what /proc says of it, not looked up on the
// share, so the look at a file elsewhere ends at once.
TEST_F(StalledShare, TheLookAtWhoHoldsAFileNeverWaitsOnAnotherMount)
{
    const std::string upper = dir.file("upper"), mounted = dir.file("mounted"), local = dir.file("local.mp4");
    for (const std::string& folder : {upper, mounted})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteTextFile(upper + "/held.bin", "held");
    WriteTextFile(local, "local");
    const std::string ready = dir.file("ready");
    // A program on the share holds its file open until its input ends.
    const pid_t mount = StartProcess({ProgramOnPath("unshare"), "--mount", "--propagation", "private",
                                      TestToolPath("fuse-passthrough"), upper, mounted, "/bin/sh", "-c",
                                      "exec 3<\"$1\"; : > \"$2\"; exec sleep 120", "sh", mounted + "/held.bin", ready},
                                     nullptr, dir.file("report.txt"));
    ASSERT_GT(mount, 0);
    pid_t server = 0, holder = 0;
    const bool holding = PollUntil([&] { return BothChildren(mount, "sleep", holder, server) && PathExists(ready); },
                                   std::chrono::seconds(60));
    if (!holding) {
        kill(mount, SIGKILL);
        waitpid(mount, nullptr, 0);
        GTEST_SKIP() << "no FUSE mount can be made here: " << ReadTestFile(dir.file("report.txt"));
    }
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    struct stat st;
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    auto answer = std::make_shared<std::atomic<int>>(-1);
    std::thread look(
        [answer, st] { answer->store(static_cast<int>(XScanOpenDescriptors(st.st_dev, st.st_ino, false))); });
    const bool answered = PollUntil([&] { return answer->load() >= 0; }, std::chrono::seconds(20));
    // The share answers again, and its holder ends.
    kill(server, SIGCONT);
    kill(holder, SIGKILL);
    look.join();
    EXPECT_TRUE(answered) << "the look waited on the share";
    EXPECT_NE(answer->load(), static_cast<int>(XFileUse::InUse)) << "no one holds the file";
    EXPECT_TRUE(PollUntil([&] { return waitpid(mount, nullptr, WNOHANG) == mount; }, std::chrono::seconds(60)));
}
