// The look at a file past this machine's cache of its attributes, on a FUSE volume whose kernel
// keeps them ten minutes while the volume itself answers every question afresh (as a network
// share whose server changed the file does): a plain look answers what the cache kept, the
// fresh one what the volume holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/TestFiles.h"
#include "common/ToolRun.h"

TEST(FreshLook, AnswersWhatTheVolumeHoldsNotWhatTheKernelKept)
{
    TestTempDir dir;
    const std::string upper = dir.file("upper"), mounted = dir.file("mounted");
    ASSERT_EQ(mkdir(upper.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
    // Written through the volume and looked at (the kernel keeps its size), then cut behind it.
    const std::string script = "printf 12345678 > \"$1/f\" && stat \"$1/f\" >/dev/null && truncate -s 3 \"$2/f\" && "
                               "exec \"$3\" fresh-size \"$1/f\"";
    ToolRunOptions options;
    options.searchPath = true;
    options.timeoutMs = 60000;
    const ToolRunResult r = RunProcess({"unshare", "--mount", "--propagation", "private",
                                        TestToolPath("fuse-passthrough"), "--kernel-cache=600", upper, mounted,
                                        "/bin/sh", "-c", script, "sh", mounted, upper, TestToolPath("xclass-tool")},
                                       options);
    if (r.status == 77 || r.err.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "no FUSE mount can be made here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The cache is in play (else this shows nothing), and the fresh look goes past it.
    EXPECT_NE(r.out.find("cached 8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fresh 3\n"), std::string::npos) << r.out;
}
