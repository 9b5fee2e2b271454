// Whether a copy can start exactly where a cut begins: ffprobe's answer (the first key frame at
// or after the seek, the file's start and the picture's) against the cut, on the picture's own
// timeline and within half a frame. Real copies of such cuts are the time roads' outcome table's.
#include <gtest/gtest.h>

#include "common/NamedRows.h"
#include "engine/words/KRAProbedFile.h"

namespace {

struct KeyRow {
    const char* name;
    const char* answer; // ffprobe's csv lines
    int64_t startMS;
    double frameRate;
    bool atCut;
};
PRINT_ROWS_BY_NAME(KeyRow)

class KeyFrameAtCut : public testing::TestWithParam<KeyRow> {};

TEST_P(KeyFrameAtCut, OnlyAKeyFrameWithinHalfAFrameOfTheCut)
{
    const KeyRow& row = GetParam();
    EXPECT_EQ(KRAKeyFrameAtCut(KRAKeyFrameAnswerOf(row.answer), row.startMS, row.frameRate), row.atCut);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KeyFrameAtCut,
    testing::Values(KeyRow{"OnTheCut", "packet,2.000000,K_\nformat,0.000000\n", 2000, 25, true},
                    // Matroska with B-frames: the picture starts one frame after the file, and
                    // its key frame 2 s in lies 2 s after that.
                    KeyRow{"MatroskaPictureStartsLate", "stream,0.080000\nformat,0.000000\npacket,2.080000,K_\n", 2000,
                           25, true},
                    KeyRow{"MatroskaKeyFrameOnTheFilesTimeline",
                           "stream,0.080000\nformat,0.000000\npacket,2.000000,K_\n", 2000, 25, false},
                    // A transport stream starts late on its own clock: its times count from there.
                    KeyRow{"FileStartsLate", "format,1.400000\npacket,3.400000,K_\n", 2000, 25, true},
                    KeyRow{"FileStartNotGiven", "format,N/A\npacket,2.000000,K_\n", 2000, 25, true},
                    KeyRow{"BetweenKeyFrames", "format,0.000000\npacket,2.480000,K_\n", 2000, 25, false},
                    KeyRow{"NoKeyFrameRead", "format,0.000000\npacket,2.000000,__\n", 2000, 25, false},
                    KeyRow{"NothingRead", "", 2000, 25, false},
                    // Half a frame either way, at the picture's own rate (25 when it has none).
                    KeyRow{"WithinHalfAFrame", "packet,2.015000,K_\n", 2000, 25, true},
                    KeyRow{"HalfAFrameEarly", "packet,1.985000,K_\n", 2000, 25, true},
                    KeyRow{"PastHalfAFrame", "packet,2.025000,K_\n", 2000, 25, false},
                    KeyRow{"PastHalfAFrameAtSixty", "packet,2.015000,K_\n", 2000, 60, false},
                    KeyRow{"NoRateCountsAsTwentyFive", "packet,2.015000,K_\n", 2000, 0, true}),
    RowName<KeyRow>);

} // namespace
