// The subtitles of a trimmed output: each line cut to the part kept.
#include <gtest/gtest.h>

#include <string>

#include "engine/words/KRASubtitleClip.h"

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
