// Runs of outside tools end with the tool's own status: a tool that closes its streams
// before it exits (coreutils do) is waited for, not killed; one that stays on past its time
// is ended, with whatever it started, and said to have run out of it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/QKToolRun.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"

namespace {

XStrList Shell(const XStr& script)
{
    XStrList args;
    args.Add(L"/bin/sh");
    args.Add(L"-c");
    args.Add(script);
    return args;
}

// Whether a live process has the argument word (a zombie's argument list reads empty).
bool ProcessWithArgumentRuns(const std::string& word)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // Read by hand: a process that ends meanwhile fails the read (ESRCH), which is no error.
        const int fd = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string cmdline;
        char chunk[4096];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
            cmdline.append(chunk, static_cast<size_t>(got));
        ::close(fd);
        if (cmdline.find(std::string(1, '\0') + word + '\0') != std::string::npos) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Waits for a condition with a limit far above any need on a loaded machine.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

} // namespace

TEST(QKToolRun, AToolThatClosesItsStreamsBeforeItEndsGivesItsOwnStatus)
{
    const XStrList args = Shell(L"echo out; exec >&- 2>&-; sleep 0.3; exit 3");
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "isolated" : "plain");
        const QKToolResult r = isolated ? QKToolRun::runIsolated(args, 120000) : QKToolRun::run(args, 120000);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "out\n");
    }
}

// Each shape of a tool that outlives its time, on both roads: the tool itself, or a wrapper
// script whose real program (here a sleep, known by its unique length) holds the streams or
// has closed them, with the wrapper still there or already gone. Nothing of it runs on.
TEST(QKToolRun, AToolThatStaysOnWithoutItsStreamsRunsOutOfTime)
{
    struct Shape {
        std::string script; // the sleep's length goes after each "sleep"

        // The isolated road's keeper ends the program as soon as the wrapper has ended, so the
        // wrapper's own status stands there.
        bool wrapperEndsFirst;
    };
    const std::vector<Shape> shapes{
        {"exec >&- 2>&-; sleep %s", false},        // the tool without its streams
        {"exec >&- 2>&-; sleep %s & wait", false}, // its program without the streams
        {"sleep %s; echo after", false},           // a wrapper waiting for its program
        {"sleep %s & echo started; exit 0", true}, // a wrapper gone, its program holding them
    };
    int run = 0;
    for (const auto& [shape, wrapperEndsFirst] : shapes) {
        for (const bool isolated : {false, true}) {
            // Each run's sleep is known by a length of its own.
            const std::string length = "600." + std::to_string(getpid()) + std::to_string(++run);
            std::string script = shape;
            script.replace(script.find("%s"), 2, length);
            SCOPED_TRACE(script + (isolated ? " (isolated)" : " (plain)"));
            const XStrList args = Shell(XStr::FromUTF8(script));
            const auto began = std::chrono::steady_clock::now();
            const QKToolResult r = isolated ? QKToolRun::runIsolated(args, 500) : QKToolRun::run(args, 500);
            if (isolated && wrapperEndsFirst) {
                EXPECT_TRUE(r.succeeded());
                EXPECT_EQ(r.out, "started\n");
            } else {
                EXPECT_TRUE(r.timedOut);
                EXPECT_FALSE(r.succeeded());
                EXPECT_EQ(r.exitCode, -1);
            }
            // Ended at its time limit (with room for a loaded machine), not when the sleep ends.
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(300));
            // Killed processes are reaped by whoever adopted them: waited for, not assumed.
            EXPECT_TRUE(WaitUntil([&] { return !ProcessWithArgumentRuns(length); })) << "the tool's program runs on";
        }
    }
}
