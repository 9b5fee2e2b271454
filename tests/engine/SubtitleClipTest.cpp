// The subtitles of a trimmed or cut output: each line cut to the part kept, from the source's
// tracks, which a cut of chosen subtitles waits for.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/QKConvertSource.h"
#include "engine/run/clFFMPEG.h"
#include "engine/words/KRASubtitleClip.h"
#include "platform/XWorkspace.h"

TEST(SubtitleClip, EachLineIsCutToThePartKept)
{
    const std::string srt = "1\r\n00:00:00,000 --> 00:00:03,000\r\nOne\r\n\r\n"
                            "2\n00:00:03,000 --> 00:00:06,000\nTwo\nand more\n\n"
                            "3\n00:00:06,000 --> 00:00:10,000\nThree\n\n"
                            "4\n00:00:12,500 --> 01:00:00,000\nFour\n";
    // The line on screen where the part begins starts with it; the last ends with it.
    EXPECT_EQ(KRAClipSRT(srt, 2000, 7000), "1\n00:00:02,000 --> 00:00:03,000\nOne\n\n"
                                           "2\n00:00:03,000 --> 00:00:06,000\nTwo\nand more\n\n"
                                           "3\n00:00:06,000 --> 00:00:07,000\nThree\n\n");
    // To the end, from a start within a long line.
    EXPECT_EQ(KRAClipSRT(srt, 3600000 - 1500, -1), "1\n00:59:58,500 --> 01:00:00,000\nFour\n\n");
    // Nothing in the part, or no SRT at all.
    EXPECT_EQ(KRAClipSRT(srt, 10000, 12000), "");
    EXPECT_EQ(KRAClipSRT("WEBVTT\n\nnot a cue\n", 0, -1), "");
}

// A Cut of the subtitle tracks Stream Selection chooses builds its command from the source's
// tracks, so the source is probed first (the batch reads it ahead); a Cut that leaves the
// choice to ffmpeg, or keeps no subtitles, starts without waiting for a probe.
TEST(SubtitleClip, ACutOfChosenSubtitlesIsProbedFirst)
{
    const auto probed = [](const char* args) {
        KRAProcessArg arg;
        arg.srcFrom = QKConvertSource::withURL(XFileURL(XStr(L"/films/a film.mkv")));
        arg.args = QString::fromUtf8(args);
        return !probesOfRun(arg).paths.empty();
    };
    EXPECT_TRUE(probed("-map 0:v? -map 0:a? -map 0:s:0 -ss 00:00:02.500 -t 00:00:02.500 -c:v ffv1"));
    EXPECT_TRUE(probed("-map 0:v? -map 0:a? -map 0:s? -ss 00:00:07 -c:v ffv1"));
    EXPECT_FALSE(probed("-ss 00:00:02.500 -t 00:00:02.500 -c:v ffv1"));
    EXPECT_FALSE(probed("-map 0:v? -map 0:a? -sn -ss 00:00:02.500 -c:v ffv1"));
    EXPECT_FALSE(probed("-map 0:v? -map 0:a? -map 0:s? -c:v ffv1")) << "nothing cut";
}
