// A source whose data ends early (a recording still arriving) against one damaged elsewhere:
// told from ffmpeg's own lines about the input, as ffmpeg 5.1 prints them with
// "-loglevel level+verbose -nostats" while it converts each of the files described.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/NamedRows.h"
#include "engine/words/KRAFFmpegLog.h"
#include "engine/words/KRAInputCut.h"

namespace {

struct Cut {
    const char* name;
    std::vector<const wchar_t*> said; // after the input's description
    bool cutAtItsEnd;
};

PRINT_ROWS_BY_NAME(Cut)
using InputCut = RowsOf<::testing::Test, Cut>;

// The line ffmpeg's matroska reader prints when the data stops before the file's end; on its own
// it marks a source cut at its end.
const wchar_t* const kEnded = L"[matroska,webm @ 0x564b8f089140] [error] File ended prematurely";
// Damage inside the file: a bad EBML number, H.264 decoding errors with concealment, and a corrupt
// decoded frame.
const std::vector<const wchar_t*> kSpoilt = {
    L"[matroska,webm @ 0x564b8f089140] [error] 0x00 at pos 287878 (0x46486) invalid as first byte of an EBML number",
    L"[h264 @ 0x565228723180] [error] Invalid level prefix",
    L"[h264 @ 0x565228723180] [error] error while decoding MB 12 11",
    L"[h264 @ 0x565228723180] [info] concealing 117 DC, 117 AC, 117 MV errors in I frame",
    L"[warning] in.mkv: corrupt decoded frame in stream 0",
};

TEST_P(InputCut, IsToldFromDamageElsewhere)
{
    const Cut& row = GetParam();
    KRAFFmpegLog log;
    // These lines stand before each row's lines, as ffmpeg prints them: the input's description,
    // its stream, the mapping and the output.
    for (const wchar_t* line :
         {L"[info] Input #0, matroska,webm, from 'in.mkv':",
          L"[info]   Stream #0:0: Video: h264 (Constrained Baseline), yuv420p(progressive), 320x240, 25 fps, 1k tbn",
          L"[info] Stream mapping:", L"[info]   Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))",
          L"[info] Output #0, matroska, to 'out.tmp-1.mkv':"})
        log.addLine(XStr(line));
    for (const wchar_t* line : row.said)
        log.addLine(XStr(line));
    // Each row must first be read as input damage, or the verdict below would judge lines the log
    // never kept.
    ASSERT_TRUE(log.hasInputErrors() || log.hasInputDamage()) << "read as damage of the input";
    // Both the shown errors and the shown damage are passed, so the verdict sees every kept line,
    // whichever list holds it.
    std::vector<XStr> lines = log.shownErrors();
    for (const XStr& line : log.shownDamage())
        lines.push_back(line);
    EXPECT_EQ(KRAInputCutAtItsEnd(lines), row.cutAtItsEnd);
}

// The list is taken by value, so kSpoilt stays as it is for the other rows.
std::vector<const wchar_t*> With(std::vector<const wchar_t*> lines, const wchar_t* more)
{
    lines.push_back(more);
    return lines;
}

// Only the row whose one trouble is the early end is cut at its end; damage in the middle rules
// that out even when the file also ends early.
INSTANTIATE_TEST_SUITE_P(
    Rows, InputCut,
    ::testing::Values(Cut{"MatroskaEndingInItsLastCluster", {kEnded}, true},
                      Cut{"MatroskaSpoiltInItsMiddle", kSpoilt, false},
                      Cut{"MatroskaSpoiltInItsMiddleAndEndingEarly", With(kSpoilt, kEnded), false},
                      Cut{"CorruptPacketInItsMiddle",
                          {L"[matroska,webm @ 0x5648712ad980] [warning] Packet corrupt (stream = 0, dts = 398070).",
                           L"[warning] in.mkv: corrupt input packet in stream 0"},
                          false}),
    RowName<Cut>);

} // namespace
