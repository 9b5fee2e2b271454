// The argument text of a run, read apart from any run: the rewrite of the settings' words, the
// filter of ffmpeg's lines, the words ffmpeg would take for another output, and the switches
// without a value, checked against the real ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/KRAProcessRunTest.h"
#include "engine/words/KRAArgText.h"

// Both forms are pulled, "-trimstart=1.5" and "-TRIMSTART 2", so the name matches without regard
// to case; their values are joined with ", " in the order they appear. The rest keeps its order,
// with no leading space left. A name that is absent gives an empty value and leaves the text as it
// was.
TEST(KRAProcessArgs, PullRemovesEveryElementAndJoinsValues)
{
    XStr args(L" -vcodec libx264 -trimstart=1.5 -vf scale=320:240 -TRIMSTART 2");
    EXPECT_EQ(std::wstring(pullArgument(L"trimstart", args).View()), L"1.5, 2");
    EXPECT_EQ(std::wstring(args.View()), L"-vcodec libx264 -vf scale=320:240");
    EXPECT_TRUE(pullArgument(L"absent", args).IsEmpty());
    EXPECT_EQ(std::wstring(args.View()), L"-vcodec libx264 -vf scale=320:240");
}

TEST(KRAProcessArgs, MergeQuotesAJoinedFilterList)
{
    // The second "-vf" is folded into the first one's place. Its own quotes are dropped, and the
    // joined list is quoted again because it now holds a space. "-an" and "-acodec aac" keep their
    // places.
    const XStr merged = mergeArgument(L"vf", XStr(L"-vf a=1 -an -vf=\"b=2\" -acodec aac"));
    EXPECT_EQ(std::wstring(merged.View()), L"-vf \"a=1, b=2\" -an -acodec aac");
}

TEST(KRAProcessArgs, TextTheParserCannotReadStaysInPlace)
{
    // Words that belong to no option, quoted or not, must come through a pull of an absent name
    // untouched.
    XStr args(L"-vcodec libx264 stray \"two words\" -acodec aac");
    pullArgument(L"fadein", args);
    XStrList tokens;
    tokens.ParseArgs(args);
    // Six tokens: -vcodec, libx264, stray, the quoted pair read as one word without its quotes,
    // -acodec, aac.
    ASSERT_EQ(tokens.Count(), 6);
    EXPECT_EQ(std::wstring(tokens[2].View()), L"stray");
    EXPECT_EQ(std::wstring(tokens[3].View()), L"two words");
    EXPECT_EQ(std::wstring(tokens[5].View()), L"aac");
}

TEST(KRAProcessArgs, HostileValuesSurviveTheRewrite)
{
    // Each value has something the written text must escape or quote: spaces, commas, quotes,
    // backslashes (one of them trailing), shell syntax, a line break and a lone surrogate.
    const std::vector<std::wstring> values{
        L"a b",     L"a,b",         L"q\"uote",     L"back\\slash",
        L"trail\\", L"$(rm -rf x)", L"line\nbreak", std::wstring(L"bad") + wchar_t(0xDCFF)};
    for (const std::wstring& value : values) {
        std::vector<KRAArgItem> items{KRAArgItem{true, XStr(L"metadata"), XStr(std::wstring_view(value))},
                                      KRAArgItem{true, XStr(L"an"), XStr()}};
        // The value-less switch after the value must come back empty, so an escape error in the
        // value cannot spill into the next item.
        const std::vector<KRAArgItem> back = parseArgItems(writeArgItems(items));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(std::wstring(back[0].value.View()), value);
        EXPECT_TRUE(back[1].value.IsEmpty());
    }
}

TEST(KRAProcessArgs, ErrorFilter)
{
    // filterErrorLine returns whether a line is shown, and it may rewrite the line it is given.
    // Info and warning lines, blank lines and the "Encoded" count are dropped.
    XStr info(L"  [libx264 @ 0x1] [info] using cpu capabilities  ");
    EXPECT_FALSE(filterErrorLine(info));
    XStr blank(L"    ");
    EXPECT_FALSE(filterErrorLine(blank));
    XStr warning(L"[mp4 @ 0x2] [WARNING] odd");
    EXPECT_FALSE(filterErrorLine(warning));
    XStr encoded(L"Encoded 25 frames");
    EXPECT_FALSE(filterErrorLine(encoded));
    XStr nvidia(L"Cannot load nvcuda.dll");
    EXPECT_TRUE(filterErrorLine(nvidia));
    // The GPU library's load failure is replaced by a message the user can act on.
    EXPECT_EQ(std::wstring(nvidia.View()), L"Error: compatible Nvidia GPU not found, or Nvidia drivers not installed");
    // The level decides; the message is shown without it.
    XStr tagged(L"[matroska @ 0x3] [error] Error writing trailer of /x/[info] y.mkv");
    EXPECT_TRUE(filterErrorLine(tagged));
    // Only the "[error]" tag after the context prefix is cut. The "[info]" inside the file name
    // stays and does not cause a drop.
    EXPECT_EQ(std::wstring(tagged.View()), L"[matroska @ 0x3] Error writing trailer of /x/[info] y.mkv");
    XStr real(L" /x/in.mp4: Invalid data found when processing input ");
    EXPECT_TRUE(filterErrorLine(real));
    // A shown line is trimmed of its outer spaces.
    EXPECT_EQ(std::wstring(real.View()), L"/x/in.mp4: Invalid data found when processing input");
}

// Information and warnings are known by ffmpeg's level tag after the context prefix; the same
// words inside a file name, or anywhere else in the message, make no difference.
TEST(KRAProcessArgs, ErrorFilterReadsTheLevelOnlyWhereFFmpegPutsIt)
{
    // Each of these is dropped because its level tag opens the line or follows one or more "[... @
    // ...]" context prefixes. This holds even for a "(nil)" context, a tag in capitals, or a tag
    // followed by a colon.
    for (const wchar_t* dropped :
         {L"[info] Stream mapping:", L"[INFO] x", L"[mp4 @ 0x55d0] [warning] odd",
          L"[out#0/mp4 @ 0x1] [vost#0:0/libx264 @ 0x2] [Warning] x",
          L"[warning]: Source height < 720p; disabling lookahead-slices", L"[libx264 @ (nil)] [info] using cpu"}) {
        XStr line(dropped);
        EXPECT_FALSE(filterErrorLine(line)) << XStr(dropped).ToUTF8String();
    }
    // The output paths are passed in so that noise phrases inside a path do not drop a real error.
    const std::vector<XStr> paths{XStr(L"/S/invalidating cache/m.tmp.mkv"), XStr(L"/S/x Zero Metal services found")};
    for (const wchar_t* kept :
         {L"Error writing trailer of /S/[Info]/m.tmp.mkv: No space left on device",
          L"[matroska @ 0x5] Error writing /S/[warning]/m.mkv",
          L"[matroska @ 0x5] [error] /S/a [INFO] b/m.mkv: File too large",
          L"Error closing file /S/invalidating cache/m.tmp.mkv: No space left on device",
          L"Could not open /S/x Zero Metal services found", L"[info /x/m.mkv: No space left on device"}) {
        XStr line(kept);
        EXPECT_TRUE(filterErrorLine(line, paths)) << XStr(kept).ToUTF8String();
    }
    // The known noise outside the file names is still dropped.
    XStr noise(L"[h264 @ 0x1] co located POCs unavailable");
    EXPECT_FALSE(filterErrorLine(noise, paths));
}

// findOutputWord gives the first word ffmpeg would read as a further output file. That is a bare
// word no option takes as its value, even an empty quoted one, "-" alone, or whatever follows
// "--".
TEST(KRAProcessArgs, WordsFFmpegWouldTakeForAnotherOutput)
{
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases{
        {L"-vcodec mpeg4 -metadata title=My Film.mp4 -acodec aac", L"Film.mp4"},
        {L"stray -an", L"stray"},
        {L"-an stray", L"stray"},
        {L"-vn -sn -dn -y -shortest extra.mkv", L"extra.mkv"},
        {L"-noautorotate x", L"x"},
        {L"-an:0 x", L"x"},
        {L"-acodec aac -", L"-"},
        {L"-acodec aac -- -x.mp4", L"-x.mp4"},
        {L"-acodec aac --", L"--"},
        {L"-vcodec mpeg4 \"\"", L""},
        {L"-vcodec mpeg4 -vf scale=2:2 -report out.mkv", L"out.mkv"},
    };
    for (const auto& [text, word] : cases) {
        XStrList tokens;
        tokens.ParseArgs(XStr(text));
        const std::optional<XStr> found = findOutputWord(tokens);
        ASSERT_TRUE(found.has_value()) << XStr(text).ToUTF8String();
        EXPECT_EQ(std::wstring(found->View()), word) << XStr(text).ToUTF8String();
    }
    // Here every word is an option's value: the quoted title, "-5" after "-ss", "full" after "-h",
    // and "-" after "-x264-params".
    for (const wchar_t* text :
         {L"-vcodec mpeg4 -metadata \"title=My Film.mp4\" -acodec aac", L"-ss -5 -t 3",
          L"-autorotate 0 -an -noaccurate_seek -metadata:s:a:0 language=eng", L"-h full", L"-x264-params -", L""}) {
        XStrList tokens;
        tokens.ParseArgs(XStr(text));
        EXPECT_FALSE(findOutputWord(tokens).has_value()) << XStr(text).ToUTF8String();
    }
}

// The options the run takes for switches without a value are read so by the real ffmpeg: the
// word after each is an output file to it, while after an option with a value it is not.
TEST_F(KRAProcessRun, TheSwitchesWithoutValueAgreeWithFFmpeg)
{
    const std::string probe = dir.file("probe.nut");
    const std::string err = dir.file("err.txt");
    // The real ffmpeg is given the option just before an output name. If the option eats that name
    // as its value, ffmpeg says no output file was given, and that message is what this returns
    // true on.
    auto ffmpegTakesValue = [&](const std::string& option) {
        RunProgramQuietly({"ffmpeg", "-nostdin", "-hide_banner", "-f", "lavfi", "-i", "nullsrc=d=0.04", option, probe},
                          err);
        // The output is removed so that each option's run starts without the file left by the one
        // before.
        unlink(probe.c_str());
        return ReadTestFile(err).find("At least one output file must be specified") != std::string::npos;
    };
    for (const char* option : {"-accurate_seek",
                               "-an",
                               "-auto_conversion_filters",
                               "-benchmark",
                               "-benchmark_all",
                               "-bitexact",
                               "-copy_unknown",
                               "-copyinkf",
                               "-copyts",
                               "-debug_ts",
                               "-dn",
                               "-dump",
                               "-find_stream_info",
                               "-fix_sub_duration",
                               "-force_fps",
                               "-hex",
                               "-hide_banner",
                               "-ignore_unknown",
                               "-n",
                               "-psnr",
                               "-qphist",
                               "-re",
                               "-recast_media",
                               "-shortest",
                               "-sn",
                               "-start_at_zero",
                               "-stats",
                               "-stdin",
                               "-vn",
                               "-xerror",
                               "-y",
                               "-report",
                               "-vstats",
                               "-noautorotate",
                               "-noautoscale",
                               "-nostats",
                               "-nostdin",
                               "-noaccurate_seek",
                               "-an:0"}) {
        // The run's own table and the real ffmpeg must agree that no value follows.
        EXPECT_FALSE(ffmpegOptionTakesValue(XStr::FromUTF8(option))) << option;
        EXPECT_FALSE(ffmpegTakesValue(option)) << option;
    }
    // Options that take a value, "-autorotate" among them even though "-noautorotate" takes none.
    for (const char* option : {"-metadata", "-autorotate", "-vf", "-preset", "-movflags", "-top"}) {
        EXPECT_TRUE(ffmpegOptionTakesValue(XStr::FromUTF8(option))) << option;
        EXPECT_TRUE(ffmpegTakesValue(option)) << option;
    }
}
