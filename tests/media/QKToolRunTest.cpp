// Runs of outside tools end with the tool's own status: a tool that closes its streams
// before it exits (coreutils do) is waited for, not killed; one that stays on past its time
// is ended and said to have run out of it.
#include <gtest/gtest.h>

#include <chrono>

#include "media/QKToolRun.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"

namespace {

XStrList Shell(const wchar_t* script)
{
    XStrList args;
    args.Add(L"/bin/sh");
    args.Add(L"-c");
    args.Add(script);
    return args;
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

TEST(QKToolRun, AToolThatStaysOnWithoutItsStreamsRunsOutOfTime)
{
    const XStrList args = Shell(L"exec >&- 2>&-; sleep 600");
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "isolated" : "plain");
        const auto began = std::chrono::steady_clock::now();
        const QKToolResult r = isolated ? QKToolRun::runIsolated(args, 500) : QKToolRun::run(args, 500);
        EXPECT_TRUE(r.timedOut);
        EXPECT_FALSE(r.succeeded());
        // Ended at its time limit (with room for a loaded machine), not when the sleep ends.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(300));
    }
}
