// A source whose permissions, owner or extended attributes were set while it was converted
// (a file manager storing a rating, a downloader its origin, a user marking it read-only): only
// its change time moved, the bytes ffmpeg read are as they were, so the output stands. An edit
// that sets the time back moves the change time too, and still throws the output away.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/KRAProcessRunTest.h"
#include "common/NamedRows.h"
#include "common/TestFiles.h"

namespace {

struct TraitsRow {
    const char* name;
    const char* change;   // shell lines run on "$in" once the real ffmpeg has written the output
    bool deleteSource;    // with Delete Source File
    const char* sentence; // what the run says of the source; the output stands when it is a warning
};

PRINT_ROWS_BY_NAME(TraitsRow)

using SourceTraits = RowsOf<KRAProcessFakeFFmpeg, TraitsRow>;

} // namespace

TEST_P(SourceTraits, OnlyAChangeOfTheBytesThrowsTheOutputAway)
{
    const TraitsRow& row = GetParam();
    if (std::string(row.name) == "Owner" && geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    Install("real='" + ProgramOnPath("ffmpeg") + "'\n" +
            "prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && in=$a; prev=$a; done\n"
            "\"$real\" \"$@\"; status=$?\n" +
            row.change + "exit $status\n");
    const std::string source = dir.file("source.mp4"), dest = dir.file("out.mkv");
    ASSERT_TRUE(CopyWithItsTimes(src, source));
    BackdateTestFile(source, 600);
    std::vector<std::string> args{"run", "--src", source, "--dst", dest, "--args", "-vcodec libx264 -acodec aac"};
    if (row.deleteSource)
        args.insert(args.end(), {"--action", "Delete Source File=-DELSOURCEPERM"});
    const ToolRunResult r = Run(args);
    EXPECT_NE(r.out.find(row.sentence), std::string::npos) << r.out;
    const bool stands = std::string(row.sentence).rfind("warning:", 0) == 0 || !*row.sentence;
    EXPECT_EQ(LastLine(r.out), stands ? "result: success" : "result: failure") << r.out;
    if (stands) {
        EXPECT_NEAR(Duration(dest), 2.0, 0.2) << "the whole source converted";
    } else {
        EXPECT_FALSE(PathExists(dest));
    }
    EXPECT_TRUE(PathExists(source)) << "what the change was, the source stays";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SourceTraits,
    ::testing::Values(
        TraitsRow{"ReadOnly", "chmod 0444 \"$in\"\n", true,
                  "warning: The source file was kept: only its permissions changed during its conversion"},
        TraitsRow{"Rating",
                  "python3 -c 'import os,sys; os.setxattr(sys.argv[1], \"user.xdg.origin.url\", b\"x\")' \"$in\"\n",
                  false, ""},
        TraitsRow{"RatingDeleting",
                  "python3 -c 'import os,sys; os.setxattr(sys.argv[1], \"user.rating\", b\"5\")' \"$in\"\n", true,
                  "warning: The source file was kept: only its extended attributes changed during its conversion"},
        TraitsRow{"Owner", "chown 65534 \"$in\"\n", true,
                  "warning: The source file was kept: only its owner changed during its conversion"},
        TraitsRow{"EditKeepingItsTime",
                  "touch -r \"$in\" \"$in.time\"; printf more | dd of=\"$in\" conv=notrunc status=none; "
                  "touch -r \"$in.time\" \"$in\"; rm \"$in.time\"\n",
                  false, "The source changed during its conversion and was kept; the output was not written"}),
    RowName<TraitsRow>);
