// The judge of ffmpeg's standard error: lines known by their level tags, library chatter,
// errors of reading the input told from errors of writing the output, repeats counted, bounds.
// That split is checked as the run reads it: errors all of the input leave the output keepable,
// one of the output does not (no line here is an encoder's rate complaint, the other kind of
// error an output survives).
// The lines are as ffmpeg 5.1 prints them with "-loglevel level+info -nostats" (the verbose
// level's where said).
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/words/KRAFFmpegLog.h"

namespace {

KRAFFmpegLog Judge(const std::vector<std::wstring>& lines, std::vector<XStr> paths = {})
{
    KRAFFmpegLog log(std::move(paths));
    for (const std::wstring& line : lines)
        log.addLine(XStr(line.c_str()));
    return log;
}

// The lines ffmpeg says before it converts, and then those it says while converting.
std::vector<std::wstring> Plus(std::vector<std::wstring> lines, std::initializer_list<const wchar_t*> more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

std::vector<std::wstring> Shown(const KRAFFmpegLog& log)
{
    std::vector<std::wstring> out;
    for (const XStr& line : log.shownErrors())
        out.emplace_back(line.View());
    return out;
}

// What ffmpeg says before it converts an MPEG-1 file to H.265 with AAC.
const std::vector<std::wstring> kMpegToHevc = {
    L"[info] Input #0, mpeg, from 'in.mpg':",
    L"[info]   Stream #0:0[0x1e0]: Video: mpeg1video, yuv420p(tv), 320x240 [SAR 1:1 DAR 4:3], 104857 kb/s, 25 fps",
    L"[info]   Stream #0:1[0x1c0]: Audio: mp2, 44100 Hz, mono, fltp, 384 kb/s",
    L"[info] Stream mapping:",
    L"[info]   Stream #0:0 -> #0:0 (mpeg1video (native) -> hevc (libx265))",
    L"[info]   Stream #0:1 -> #0:1 (mp2 (native) -> aac (native))",
    L"[info] Press [q] to stop, [?] for help",
    L"x265 [info]: HEVC encoder version 3.5+1-f0c1022b6",
    L"x265 [warning]: Source height < 720p; disabling lookahead-slices",
    L"[info] Output #0, mp4, to '/o/out.tmp-1.mp4':",
};

} // namespace

// libx265 prints its own lines whatever the level: with every line of ffmpeg's tagged, they are
// information, and a run that printed nothing else has no error.
TEST(KRAFFmpegLog, LibraryChatterIsInformation)
{
    std::vector<std::wstring> lines = Plus(kMpegToHevc, {L"x265 [info]: frame I:      1    Avg QP:25.13  kb/s: 901.20",
                                                         L"[aac @ 0x55d0c8] [info] Qavg: 479.166"});
    const KRAFFmpegLog log = Judge(lines);
    EXPECT_FALSE(log.hasErrors());
    EXPECT_TRUE(log.shownErrors().empty());
    // Chatter before the first tagged line is judged at the end, the same way.
    lines.insert(lines.begin(), L"x265 [info]: build info");
    EXPECT_FALSE(Judge(lines).hasErrors());
}

// A stand-in ffmpeg (or one that tags nothing) is judged as one without levels: its lines that
// are no known noise are errors, and never errors of the input alone.
TEST(KRAFFmpegLog, AnFFmpegThatTagsNothingReportsErrors)
{
    const KRAFFmpegLog log = Judge({L"Error writing trailer of /o/m.mkv: No space left on device",
                                    L"[h264 @ 0x1] co located POCs unavailable", L"   "});
    ASSERT_TRUE(log.hasErrors());
    EXPECT_FALSE(log.errorsOnlyKeepable());
    EXPECT_EQ(Shown(log), std::vector<std::wstring>{L"Error writing trailer of /o/m.mkv: No space left on device"});
}

TEST(KRAFFmpegLog, DecoderAndDemuxerErrorsAreTheInputs)
{
    std::vector<std::wstring> lines =
        Plus(kMpegToHevc,
             {L"[mpeg1video @ 0x55a2cb3b1140] [error] skipped MB in I-frame at 9 3",
              L"[mpeg1video @ 0x55a2cb3b1140] [info] concealing 140 DC, 140 AC, 140 MV errors in I frame",
              L"[mpeg @ 0x55a2cb3a0000] [error] invalid pts", L"[warning] in.mpg: corrupt decoded frame in stream 0",
              L"[error] Error while decoding stream #0:1: Invalid data found when processing input",
              L"[NULL @ 0x561b28107e40] [error] Invalid NAL unit size (687449617 > 481)."});
    KRAFFmpegLog log = Judge(lines);
    ASSERT_TRUE(log.hasErrors());
    EXPECT_TRUE(log.errorsOnlyKeepable());
    // Shown without the level, in the order they came.
    const std::vector<std::wstring> shown = Shown(log);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], L"[mpeg1video @ 0x55a2cb3b1140] skipped MB in I-frame at 9 3");
    EXPECT_EQ(shown[1], L"[mpeg @ 0x55a2cb3a0000] invalid pts");

    // One error of the output among them decides.
    log.addLine(XStr(L"[mp4 @ 0x55a2cb3c0000] [error] Application provided invalid, non monotonically increasing "
                     L"dts to muxer in stream 0"));
    EXPECT_FALSE(log.errorsOnlyKeepable());
}

// Whatever the prefix, a message about writing is the output's; so is a fatal line, an error of
// a component ffmpeg did not name, and a line of ffmpeg's own other than its decoding report.
TEST(KRAFFmpegLog, WhatIsNotKnownToBeTheInputsIsTheOutputs)
{
    for (const std::wstring& line :
         {std::wstring(L"[mpeg1video @ 0x1] [error] Error writing something"),
          std::wstring(L"[mpeg @ 0x2] [error] /o/out.tmp-1.mp4: No space left on device"),
          std::wstring(L"[mpeg1video @ 0x1] [fatal] ran out"), std::wstring(L"[mp4 @ 0x3] [error] trouble"),
          std::wstring(L"[libx265 @ 0x4] [error] trouble"), std::wstring(L"[Parsed_fade_0 @ 0x5] [error] trouble"),
          std::wstring(L"[error] Error writing trailer of /o/out.tmp-1.mp4: No space left on device"),
          std::wstring(L"[error] av_interleaved_write_frame(): No space left on device"),
          std::wstring(L"[h264 @ 0x6] [error] error while decoding MB 3 4"), // no h264 in this run
          std::wstring(L"[out#0/mp4 @ 0x7] [error] trouble"), std::wstring(L"[aost#0:1/aac @ 0x8] [error] trouble")}) {
        std::vector<std::wstring> lines = kMpegToHevc;
        lines.push_back(line);
        const KRAFFmpegLog log = Judge(lines, {XStr(L"/o/out.tmp-1.mp4")});
        ASSERT_TRUE(log.hasErrors()) << XStr(line.c_str()).ToUTF8String();
        EXPECT_FALSE(log.errorsOnlyKeepable()) << XStr(line.c_str()).ToUTF8String();
    }
    // The words of a file name say nothing: the input's name holds "write" here.
    EXPECT_TRUE(Judge(Plus(kMpegToHevc, {L"[mpeg @ 0x2] [error] /in/write output trailer.mpg: invalid pts"}),
                      {XStr(L"/in/write output trailer.mpg")})
                    .errorsOnlyKeepable());
    // Newer ffmpeg names its input threads so.
    EXPECT_TRUE(Judge(Plus(kMpegToHevc, {L"[in#0/mpeg @ 0x9] [error] invalid pts",
                                         L"[vist#0:0/mpeg1video @ 0xa] [error] skipped MB"}))
                    .errorsOnlyKeepable());
}

// "aac" decodes the input and encodes the output: its error is the input's only where ffmpeg's
// decoding report followed that very context.
TEST(KRAFFmpegLog, ANameBothSidesUseNeedsFFmpegsDecodingReport)
{
    const std::vector<std::wstring> mp4ToMp4 = {
        L"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':",
        L"[info] Stream mapping:",
        L"[info]   Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))",
        L"[info]   Stream #0:1 -> #0:1 (aac (native) -> aac (native))",
        L"[info] Output #0, mp4, to 'out.mp4':",
    };
    std::vector<std::wstring> lines =
        Plus(mp4ToMp4, {L"[aac @ 0x561b28154d80] [error] Input buffer exhausted before END element found",
                        L"[error] Error while decoding stream #0:1: Invalid data found when processing input",
                        L"[aac @ 0x561b28154d80] [warning] Multiple frames in a packet.",
                        L"[aac @ 0x561b28154d80] [error] channel element 3.15 is not allocated",
                        L"[h264 @ 0x561b287bd3c0] [error] Invalid NAL unit size (687449617 > 481).",
                        L"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x561b2810] [error] stream 1, offset 0x5d3: partial file"});
    EXPECT_TRUE(Judge(lines).errorsOnlyKeepable());

    // Another "aac" context (the encoder's) is not known to be the decoder.
    lines.push_back(L"[aac @ 0x561b28999999] [error] channel element 3.15 is not allocated");
    EXPECT_FALSE(Judge(lines).errorsOnlyKeepable());
    // Nor is the decoder's name without the report.
    EXPECT_FALSE(Judge(Plus(mp4ToMp4, {L"[aac @ 0x561b28154d80] [error] channel element 3.15 is not allocated"}))
                     .errorsOnlyKeepable());
    // Nor the encoder's, when another line came between its error and the report.
    EXPECT_FALSE(
        Judge(Plus(mp4ToMp4,
                   {L"[aac @ 0x2] [error] Too many bits 8832.000000 > 6144 per frame requested, clamping to max",
                    L"[aac @ 0x1] [warning] Multiple frames in a packet.",
                    L"[error] Error while decoding stream #0:1: Invalid data found when processing input"}))
            .errorsOnlyKeepable());
    // A report of a stream whose decoder has another name establishes nothing.
    EXPECT_FALSE(
        Judge(Plus(mp4ToMp4, {L"[aac @ 0x561b28154d80] [error] Input buffer exhausted before END element found",
                              L"[error] Error while decoding stream #0:0: Invalid data found when processing input"}))
            .errorsOnlyKeepable());
}

// Through a filter graph the mapping names decoders and encoders on lines of their own.
TEST(KRAFFmpegLog, TheFilterGraphMappingNamesTheCoders)
{
    const KRAFFmpegLog log =
        Judge({L"[info] Input #0, avi, from 'in.avi':", L"[info] Stream mapping:",
               L"[info]   Stream #0:0 (mpeg4) -> fade", L"[info]   Stream #0:1 (mp3float) -> afade",
               L"[info]   format -> Stream #0:0 (libx265)", L"[info]   aformat -> Stream #0:1 (aac)",
               L"[info] Output #0, mp4, to 'out.mp4':", L"[mpeg4 @ 0x562fc1e960c0] [error] I cbpy damaged at 14 11",
               L"[mp3float @ 0x562fc1e96999] [error] Header missing",
               L"[avi @ 0x562fc1e90000] [error] Something odd in the index"});
    EXPECT_TRUE(log.errorsOnlyKeepable());
    // avi to avi: the demuxer's name is the muxer's too, and a format context has no report.
    const KRAFFmpegLog same =
        Judge({L"[info] Input #0, avi, from 'in.avi':", L"[info] Stream mapping:",
               L"[info]   Stream #0:0 -> #0:0 (mpeg4 (native) -> h264 (libx264))",
               L"[info] Output #0, avi, to 'out.avi':", L"[avi @ 0x562fc1e90000] [error] Something odd"});
    EXPECT_FALSE(same.errorsOnlyKeepable());
}

// "No space left on device" a thousand times is one line that says how often it came; distinct
// lines beyond the bound are counted, and still judged.
TEST(KRAFFmpegLog, RepeatsAreCountedAndTheLinesBounded)
{
    KRAFFmpegLog log = Judge(kMpegToHevc);
    for (int i = 0; i < 1000; ++i)
        log.addLine(XStr(L"[error] av_interleaved_write_frame(): No space left on device"));
    log.addLine(XStr(L"[error] Error writing trailer of out.mp4: No space left on device"));
    EXPECT_EQ(Shown(log), (std::vector<std::wstring>{L"av_interleaved_write_frame(): No space left on device (1000 "
                                                     L"times)",
                                                     L"Error writing trailer of out.mp4: No space left on device"}));

    KRAFFmpegLog many = Judge(kMpegToHevc);
    const size_t n = KRAFFmpegLog::kMaxDistinctLines + 50;
    for (size_t i = 0; i < n; ++i)
        many.addLine(XStr::FromUTF8("[mpeg1video @ 0x1] [error] ac-tex damaged at " + std::to_string(i)));
    EXPECT_TRUE(many.errorsOnlyKeepable());
    const std::vector<std::wstring> shown = Shown(many);
    ASSERT_EQ(shown.size(), KRAFFmpegLog::kMaxDistinctLines + 1);
    EXPECT_EQ(shown.back(), L"50 more error lines not shown");
    // A line of the output past the bound still decides.
    many.addLine(XStr(L"[mp4 @ 0x3] [error] trouble"));
    EXPECT_FALSE(many.errorsOnlyKeepable());

    // A line of any length is kept at its start.
    KRAFFmpegLog longLine = Judge(kMpegToHevc);
    longLine.addLine(XStr::FromUTF8("[error] " + std::string(100000, 'x')));
    ASSERT_EQ(longLine.shownErrors().size(), 1u);
    EXPECT_EQ(size_t(longLine.shownErrors()[0].Length()), KRAFFmpegLog::kMaxLineLength + 1);

    // Contexts past their bound leave nothing known to be the input's.
    KRAFFmpegLog contexts = Judge(kMpegToHevc);
    for (size_t i = 0; i <= KRAFFmpegLog::kMaxContexts; ++i)
        contexts.addLine(XStr::FromUTF8("[mpeg1video @ 0x" + std::to_string(i) + "] [error] ac-tex damaged"));
    EXPECT_TRUE(contexts.hasErrors());
    EXPECT_FALSE(contexts.errorsOnlyKeepable());
}

// The rest of a message broken by a line break in a file name stays with its error.
TEST(KRAFFmpegLog, ALineBreakInAMessageStaysWithIt)
{
    std::vector<std::wstring> lines =
        Plus(kMpegToHevc, {L"[error] Error writing trailer of /o/new", L"line.mp4: No space left on device",
                           L"x265 [info]: frame I: 1"});
    const KRAFFmpegLog log = Judge(lines);
    EXPECT_EQ(Shown(log),
              std::vector<std::wstring>{L"Error writing trailer of /o/new\nline.mp4: No space left on device"});
    EXPECT_FALSE(log.errorsOnlyKeepable());
}

// Copied streams are decoded only while ffmpeg looks into the file; the decoder is named after
// what the input's description says the stream holds.
TEST(KRAFFmpegLog, ACopiedStreamIsDecodedOnlyToLookIntoTheFile)
{
    std::vector<std::wstring> lines = {
        L"[h264 @ 0x55edef1b9e40] [error] error while decoding MB 12 7, bytestream -9",
        L"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':",
        L"[info]   Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 320x240, 25 fps",
        L"[info]   Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp",
        L"[info] Output #0, matroska, to 'out.mkv':",
        L"[info]   Stream #0:0(und): Video: hevc, yuv420p, 320x240",
        L"[info] Stream mapping:",
        L"[info]   Stream #0:0 -> #0:0 (copy)",
        L"[info]   Stream #0:1 -> #0:1 (copy)",
    };
    EXPECT_TRUE(Judge(lines).errorsOnlyKeepable());
    // A component the input's description does not name is not the input's.
    lines.push_back(L"[hevc @ 0x1] [error] trouble");
    EXPECT_FALSE(Judge(lines).errorsOnlyKeepable());
}

// ffmpeg's own encoders say at error level that their rate control overran the buffer, and
// encode on: keepable, not the input's, and never a reason to keep a source. Beside an error
// of writing, nothing is keepable.
TEST(KRAFFmpegLog, AnEncodersRateComplaintIsKeepableButNoDamage)
{
    std::vector<std::wstring> lines = {
        L"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':",
        L"[info]   Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1280x720, 25 fps",
        L"[info] Stream mapping:",
        L"[info]   Stream #0:0 -> #0:0 (h264 (native) -> wmv2 (native))",
        L"[info] Output #0, asf, to '/o/out.tmp-1.wmv':",
        L"[wmv2 @ 0x5601] [info] impossible bitrate constraints, this will fail",
    };
    for (int i = 0; i < 3; ++i) {
        lines.push_back(L"[wmv2 @ 0x5601] [error] rc buffer underflow");
        lines.push_back(L"[wmv2 @ 0x5601] [error] max bitrate possibly too small or try trellis with large lmax or "
                        L"increase qmax");
    }
    KRAFFmpegLog log = Judge(lines);
    EXPECT_TRUE(log.hasErrors());
    EXPECT_TRUE(log.errorsOnlyKeepable());
    EXPECT_FALSE(log.hasInputErrors());
    EXPECT_EQ(Shown(log).front(), L"[wmv2 @ 0x5601] rc buffer underflow (3 times)");

    // With a damaged frame of the input too: keepable, and damage.
    lines.push_back(L"[h264 @ 0x5602] [error] error while decoding MB 3 4, bytestream -5");
    lines.push_back(L"[error] Error while decoding stream #0:0: Invalid data found when processing input");
    log = Judge(lines);
    EXPECT_TRUE(log.errorsOnlyKeepable());
    EXPECT_TRUE(log.hasInputErrors());

    // A failed write, a fatal line, or the words in another message are no rate complaint.
    for (const wchar_t* other : {L"[asf @ 0x5603] [error] Error writing trailer: No space left on device",
                                 L"[wmv2 @ 0x5601] [fatal] rc buffer underflow, giving up",
                                 L"[wmv2 @ 0x5601] [error] Error while encoding: rc buffer underflow"}) {
        std::vector<std::wstring> withOther = lines;
        withOther.push_back(other);
        EXPECT_FALSE(Judge(withOther).errorsOnlyKeepable()) << other;
    }
}

// "mpeg4" decodes and encodes an MPEG-4 Part 2 file: a context that conceals damage, or whose
// frame ffmpeg then reports corrupt, is the decoder, and its errors are the input's; the
// encoder's context, at another address, stays the output's.
TEST(KRAFFmpegLog, ADecoderIsKnownByItsOwnWords)
{
    const std::vector<std::wstring> aviToAvi = {
        L"[info] Input #0, avi, from 'in.avi':",
        L"[info]   Stream #0:0: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46), yuv420p, 320x240",
        L"[info] Stream mapping:",
        L"[info]   Stream #0:0 -> #0:0 (mpeg4 (native) -> mpeg4 (native))",
        L"[info] Output #0, avi, to 'out.avi':",
    };
    EXPECT_TRUE(
        Judge(Plus(aviToAvi, {L"[mpeg4 @ 0x55aeca5024c0] [error] illegal dc vlc",
                              L"[mpeg4 @ 0x55aeca5024c0] [error] Error at MB: 176",
                              L"[mpeg4 @ 0x55aeca5024c0] [info] concealing 80 DC, 80 AC, 80 MV errors in I frame"}))
            .errorsOnlyKeepable());

    // The report of a corrupt frame names the context that spoke just before it.
    std::vector<std::wstring> lines = Plus(aviToAvi, {L"[mpeg4 @ 0x1] [error] 2. marker missing in 3. esc",
                                                      L"[warning] in.avi: corrupt decoded frame in stream 0"});
    EXPECT_TRUE(Judge(lines).errorsOnlyKeepable());

    // The encoder's errors are not the decoder's.
    lines.push_back(L"[mpeg4 @ 0x2] [error] Error while opening encoder for output stream #0:0");
    EXPECT_FALSE(Judge(lines).errorsOnlyKeepable());
    EXPECT_FALSE(Judge(Plus(aviToAvi, {L"[mpeg4 @ 0x2] [error] 2. marker missing in 3. esc",
                                       L"[mpeg4 @ 0x1] [info] concealing 80 DC, 80 AC, 80 MV errors in I frame"}))
                     .errorsOnlyKeepable());
}

// Damage that ffmpeg reports as warnings (a stream copied from a damaged MPEG-TS file): kept
// apart from the errors, counted, and shown without the level.
TEST(KRAFFmpegLog, WarningsOfDamagedInputAreDamage)
{
    const std::vector<std::wstring> tsToTs = {
        L"[mpegts @ 0x56289c9238c0] [warning] changing packet size to 192",
        L"[info] Input #0, mpegts, from '/in/bad.ts':",
        L"[info] Output #0, mpegts, to 'out.ts':",
        L"[info] Stream mapping:",
        L"[info]   Stream #0:0 -> #0:0 (copy)",
        L"[mpegts @ 0x56289ca8f600] [warning] Non-monotonous DTS; changing to 9 (the output's muxer)",
    };
    KRAFFmpegLog log = Judge(tsToTs, {XStr(L"/in/bad.ts")});
    EXPECT_TRUE(log.hasInputDamage()); // the demuxer lost its packet size
    EXPECT_FALSE(log.hasErrors());

    std::vector<std::wstring> lines = tsToTs;
    for (int i = 0; i < 3; ++i) {
        lines.push_back(L"[mpegts @ 0x56289c9238c0] [warning] Packet corrupt (stream = 0, dts = 498890).");
        lines.push_back(L"[warning] /in/bad.ts: corrupt input packet in stream 0");
    }
    log = Judge(lines, {XStr(L"/in/bad.ts")});
    EXPECT_TRUE(log.hasInputDamage());
    EXPECT_FALSE(log.hasErrors());
    std::vector<std::wstring> shown;
    for (const XStr& line : log.shownDamage())
        shown.emplace_back(line.View());
    EXPECT_EQ(shown, (std::vector<std::wstring>{
                         L"[mpegts @ 0x56289c9238c0] changing packet size to 192",
                         L"[mpegts @ 0x56289c9238c0] Packet corrupt (stream = 0, dts = 498890). (3 times)",
                         L"/in/bad.ts: corrupt input packet in stream 0 (3 times)"}));

    // Words of damage in general count from a reader of the input only: the output's muxer
    // has the same name, and nothing tells its context from the demuxer's.
    // Nor do the words in the run's own file names.
    const XStr named(L"/in/corrupt input packet in stream 1.ts");
    for (const wchar_t* other : {L"[matroska @ 0x7] [warning] resync needed at 0x10",
                                 L"[mpegts @ 0x56289ca8f600] [warning] invalid timestamps of the packet",
                                 L"[warning] /in/corrupt input packet in stream 1.ts: no chapters"}) {
        std::vector<std::wstring> withOther = {L"[info] Input #0, mpegts, from '/in/bad.ts':",
                                               L"[info] Output #0, mpegts, to 'out.ts':", other};
        EXPECT_FALSE(Judge(withOther, {named}).hasInputDamage()) << other;
    }
    const KRAFFmpegLog mkv =
        Judge({L"[info] Input #0, matroska,webm, from '/in/a.mkv':", L"[info] Output #0, mp4, to 'out.mp4':",
               L"[matroska,webm @ 0x7] [warning] resync needed at 0x10"});
    EXPECT_TRUE(mkv.hasInputDamage());
}

// The tracks of the first input and those the mapping takes, whether copied, encoded or through
// a filter graph; a second input's streams (a picture laid over) are not the source's.
TEST(KRAFFmpegLog, TheSourcesTracksAndThoseKept)
{
    const KRAFFmpegLog copied = Judge({
        L"[info] Input #0, matroska,webm, from 'film.mkv':",
        L"[info]   Stream #0:0: Video: h264 (High), yuv420p, 1920x1080, 25 fps",
        L"[info]   Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s (default)",
        L"[info]   Stream #0:2(fre): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s",
        L"[info]   Stream #0:3(eng): Subtitle: subrip",
        L"[info]   Stream #0:4(fre): Subtitle: subrip",
        L"[info] Input #1, png_pipe, from 'logo.png':",
        L"[info]   Stream #1:0: Video: png, rgba, 64x64, 25 fps",
        L"[info] Stream mapping:",
        L"[info]   Stream #0:0 -> #0:0 (copy)",
        L"[info]   Stream #0:2 (ac3) -> volume:default",
        L"[info]   Stream #0:3 -> #0:2 (subrip (srt) -> mov_text (native))",
        L"[info]   volume:default -> Stream #0:1 (aac)",
        L"[info] Output #0, mp4, to 'film.tmp-1.mp4':",
    });
    EXPECT_EQ(copied.sourceTracks().sound, 2);
    EXPECT_EQ(copied.sourceTracks().subtitles, 2);
    EXPECT_EQ(copied.keptTracks().sound, 1);
    EXPECT_EQ(copied.keptTracks().subtitles, 1);

    const KRAFFmpegLog plain = Judge(kMpegToHevc);
    EXPECT_EQ(plain.sourceTracks().sound, 1);
    EXPECT_EQ(plain.keptTracks().sound, 1);
    EXPECT_EQ(plain.sourceTracks().subtitles, 0);
}

// The first input's first picture as its description gives it: size, pixel format (its colour
// details in brackets aside), a turn by a quarter from the display matrix; the output's streams
// and later inputs change nothing.
TEST(KRAFFmpegLog, TheFirstInputsPictureFromItsDescription)
{
    const KRAPictureShape plain = Judge(kMpegToHevc).firstInputPicture();
    EXPECT_EQ(plain.width.length, 320);
    EXPECT_EQ(plain.height.length, 240);
    EXPECT_EQ(plain.pixelFormat, L"yuv420p");

    const KRAPictureShape turned =
        Judge({L"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/in/phone, 2.mp4':",
               L"[info]   Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp",
               L"[info]   Stream #0:1[0x2](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, "
               L"progressive), 853x479 [SAR 1:1 DAR 853:479], 285 kb/s, 25 fps, 25 tbr, 12800 tbn (default)",
               L"[info]     Metadata:", L"[info]       handler_name    : VideoHandler", L"[info]     Side data:",
               L"[info]       displaymatrix: rotation of -90.00 degrees",
               L"[info]   Stream #0:2[0x3](und): Video: mjpeg, yuvj444p(pc), 99x77, 90k tbn (attached pic)",
               L"[info]       displaymatrix: rotation of 90.00 degrees", L"[info] Stream mapping:",
               L"[info] Output #0, mp4, to '/o/out.tmp-1.mp4':",
               L"[info]   Stream #0:0: Video: h264, yuv444p, 1000x1000, q=2-31"})
            .firstInputPicture();
    EXPECT_EQ(turned.width.length, 479);
    EXPECT_EQ(turned.height.length, 853);
    EXPECT_EQ(turned.width.parity, 1);
    EXPECT_EQ(turned.pixelFormat, L"yuv420p");

    const KRAPictureShape halfTurn = Judge({L"[info] Input #0, matroska,webm, from 'a.mkv':",
                                            L"[info]   Stream #0:0: Video: ffv1, gbrp, 640x361, SAR 1:1 DAR 640:361",
                                            L"[info]       displaymatrix: rotation of 180.00 degrees"})
                                         .firstInputPicture();
    EXPECT_EQ(halfTurn.width.length, 640);
    EXPECT_EQ(halfTurn.height.length, 361);
    EXPECT_EQ(halfTurn.pixelFormat, L"gbrp");

    // Only the second input has a picture (a watermark): the first's is not known.
    const KRAPictureShape none = Judge({L"[info] Input #0, wav, from 'a.wav':",
                                        L"[info]   Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s",
                                        L"[info] Input #1, png_pipe, from 'logo.png':",
                                        L"[info]   Stream #1:0: Video: png, rgba(pc), 64x64, 25 tbr"})
                                     .firstInputPicture();
    EXPECT_FALSE(none.width.known());
    EXPECT_FALSE(none.height.known());
    EXPECT_TRUE(none.pixelFormat.empty());

    // A turned picture of a later input (a phone's photo laid over as a watermark) turns nothing
    // of the first's; the first input's sound is its first sound stream.
    const KRAFFmpegLog watermarked = Judge(
        {L"[info] Input #0, matroska,webm, from 'a.mkv':", L"[info]   Stream #0:0: Audio: opus, 48000 Hz, stereo, fltp",
         L"[info]   Stream #0:1: Audio: ac3, 44100 Hz, 5.1(side), fltp, 448 kb/s",
         L"[info]   Stream #0:2: Video: h264 (High), yuv420p(progressive), 640x360, 25 fps",
         L"[info] Input #1, image2, from 'photo.jpg':",
         L"[info]   Stream #1:0: Video: mjpeg (Baseline), yuvj420p(pc), 400x300, 25 tbr", L"[info]     Side data:",
         L"[info]       displaymatrix: rotation of -90.00 degrees"});
    EXPECT_EQ(watermarked.firstInputPicture().width.length, 640);
    EXPECT_EQ(watermarked.firstInputPicture().height.length, 360);
    EXPECT_EQ(watermarked.firstInputSound().sampleRate, 48000);
    EXPECT_EQ(watermarked.firstInputSound().layout, L"stereo");

    // A description without a size, or with a format it cannot name, gives what it can.
    const KRAPictureShape partial =
        Judge({L"[info] Input #0, rawvideo, from 'x':", L"[info]   Stream #0:0: Video: rawvideo, none, 25 fps"})
            .firstInputPicture();
    EXPECT_FALSE(partial.width.known());
    EXPECT_TRUE(partial.pixelFormat.empty());
}

// The output's streams as ffmpeg describes them before it writes, and the first input's sound:
// what the run checks the settings' promises against.
TEST(KRAFFmpegLog, TheOutputIsReadFromItsDescription)
{
    const std::vector<std::wstring> lines =
        Plus(kMpegToHevc,
             {L"[info]   Metadata:", L"[info]     encoder         : Lavf59.27.100",
              L"[info]   Stream #0:0: Video: mpeg2video (Main), yuv420p(tv, progressive), 720x480 [SAR 8:9 DAR 4:3], "
              L"q=2-31, 6000 kb/s, 29.97 fps, 90k tbn",
              L"[info]     Side data:", L"[info]   Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s",
              L"[info]   Stream #0:2: Video: png, rgb24(pc), 300x300, q=2-31, 90k tbn (attached pic)",
              L"[info] frame=   25 fps=0.0 q=2.0 size=  100kB time=00:00:01.00 bitrate= 800kbits/s speed=2x"});
    const KRAFFmpegLog log = Judge(lines);
    const std::vector<KRADescribedStream>& out = log.outputStreams();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].kind, KRAStreamKind::Picture);
    EXPECT_EQ(out[0].codec, L"mpeg2video");
    EXPECT_EQ(out[0].pixelFormat, L"yuv420p");
    EXPECT_EQ(out[0].width, 720);
    EXPECT_EQ(out[0].height, 480);
    EXPECT_NEAR(out[0].frameRate, 29.97, 1e-9);
    EXPECT_EQ(out[1].kind, KRAStreamKind::Sound);
    EXPECT_EQ(out[1].sampleRate, 48000);
    EXPECT_EQ(out[1].layout, L"5.1(side)");
    EXPECT_EQ(out[1].channels, 6);
    EXPECT_EQ(out[2].kind, KRAStreamKind::Cover);
    // The input's streams and the stream mapping are not the output's.
    EXPECT_EQ(log.firstInputSound().sampleRate, 44100);
    EXPECT_EQ(log.firstInputSound().channels, 1);
    EXPECT_EQ(KRADescribedStreamOf(L"Stream #0:0 -> #0:0 (mpeg1video (native) -> hevc (libx265))").kind,
              KRAStreamKind::Other);
    EXPECT_EQ(KRADescribedStreamOf(L"Stream #0:1: Audio: pcm_s16le, 1e999 Hz, mono").sampleRate, 0);
}

namespace {

// What ffmpeg 5.1 prints with "-loglevel level+verbose" converting an MP4 clip to Matroska
// (H.264 and Vorbis), the filters' own lines and the encoder's left out.
const std::vector<std::wstring> kVerboseRun = {
    L"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/in/clip.mp4':",
    L"[info]   Metadata:",
    L"[info]     major_brand     : isom",
    L"[info]   Duration: 00:00:05.00, start: 0.000000, bitrate: 337 kb/s",
    L"[info]   Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive), 1 reference frame (avc1 / 0x31637661), "
    L"yuv444p(progressive, left), 1920x1080 (1920x1088) [SAR 1:1 DAR 16:9], 260 kb/s, 25 fps, 25 tbr, 12800 tbn "
    L"(default)",
    L"[info]   Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)",
    L"[h264 @ 0x55f25157cec0] [verbose] Reinit context to 1920x1088, pix_fmt: yuv444p",
    L"[info] Stream mapping:",
    L"[info]   Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))",
    L"[info]   Stream #0:1 -> #0:1 (aac (native) -> vorbis (libvorbis))",
    L"[graph 0 input from stream 0:0 @ 0x55f252596180] [verbose] w:1920 h:1080 pixfmt:yuv444p tb:1/12800 fr:25/1",
    L"[info] Output #0, matroska, to '/out/clip.tmp-1.mkv':",
    L"[info]   Stream #0:0(und): Video: h264, 1 reference frame (H264 / 0x34363248), yuv444p(progressive, left), "
    L"1920x1080 (0x0) [SAR 1:1 DAR 16:9], q=2-31, 25 fps, 1k tbn (default)",
    L"[info]   Stream #0:1(und): Audio: vorbis, 44100 Hz, mono, fltp, delay 1024 (default)",
    L"[verbose] No more output streams to write to, finishing.",
    L"[info] frame=  125 fps=0.0 q=-1.0 Lsize=     179kB time=00:00:05.01 bitrate= 292.8kbits/s speed=9.49x",
    L"[verbose] Input file #0 (/in/clip.mp4):",
    L"[verbose]   Input stream #0:0 (video): 125 packets read (163058 bytes); 125 frames decoded; ",
    L"[verbose]   Input stream #0:1 (audio): 217 packets read (43554 bytes); 216 frames decoded (221184 samples); ",
    L"[verbose]   Total: 342 packets (206612 bytes) demuxed",
    L"[verbose] Output file #0 (/out/clip.tmp-1.mkv):",
    L"[verbose]   Output stream #0:0 (video): 125 frames encoded; 125 packets muxed (161530 bytes); ",
    L"[verbose]   Output stream #0:1 (audio): 3456 frames encoded (221184 samples); 221 packets muxed (8777 bytes); ",
    L"[verbose]   Total: 346 packets (170307 bytes) muxed",
    L"[AVIOContext @ 0x55f25159e5c0] [verbose] Statistics: 176847 bytes written, 0 seeks, 1 writeouts",
};

struct CountsCase {
    const char* name;
    std::vector<std::wstring> lines; // after kVerboseRun's lines up to its output report
    std::map<int, KRAStreamCounts> counts;
};

void PrintTo(const CountsCase& c, std::ostream* out)
{
    *out << c.name;
}

class TheCountsOfTheOutput : public ::testing::TestWithParam<CountsCase> {};

} // namespace

// ffmpeg's report at its end, read for the first output's streams only: frames and samples
// encoded and packets muxed, each where it is given; nothing of inputs, other outputs, a line
// broken off or numbers past any run.
TEST_P(TheCountsOfTheOutput, AreReadFromTheReportAtTheEnd)
{
    const CountsCase& c = GetParam();
    std::vector<std::wstring> lines(kVerboseRun.begin(), kVerboseRun.begin() + 20);
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const KRAFFmpegLog log = Judge(lines);
    ASSERT_EQ(log.outputCounts().size(), c.counts.size());
    for (const auto& [index, want] : c.counts) {
        ASSERT_TRUE(log.outputCounts().count(index)) << index;
        const KRAStreamCounts& got = log.outputCounts().at(index);
        EXPECT_EQ(got.frames, want.frames) << index;
        EXPECT_EQ(got.samples, want.samples) << index;
        EXPECT_EQ(got.packets, want.packets) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TheCountsOfTheOutput,
    ::testing::Values(
        CountsCase{
            "Encoded", {kVerboseRun.begin() + 20, kVerboseRun.end()}, {{0, {125, -1, 125}}, {1, {3456, 221184, 221}}}},
        CountsCase{"CopiedGivePacketsOnly",
                   {L"[verbose] Output file #0 (o.mkv):",
                    L"[verbose]   Output stream #0:0 (video): 125 packets muxed (161530 bytes); ",
                    L"[verbose]   Output stream #0:1 (audio): 87 frames encoded (88200 samples); 88 packets muxed "
                    L"(17620 bytes); "},
                   {{0, {-1, -1, 125}}, {1, {87, 88200, 88}}}},
        CountsCase{"OnlyTheFirstOutputsStreams",
                   {L"[verbose]   Output stream #0:0 (video): 9 frames encoded; 9 packets muxed (1 bytes); ",
                    L"[verbose] Output file #1 (other.mkv):",
                    L"[verbose]   Output stream #1:0 (video): 5 frames encoded; 5 packets muxed (1 bytes); ",
                    L"[verbose]   Output stream #0:0 (video): 7 frames encoded; 7 packets muxed (1 bytes); "},
                   {}},
        CountsCase{"AStreamCountedOnce",
                   {L"[verbose] Output file #0 (o.mkv):",
                    L"[verbose]   Output stream #0:0 (video): 50 frames encoded; 50 packets muxed (1 bytes); ",
                    L"[verbose]   Output stream #0:0 (video): 99 frames encoded; 99 packets muxed (1 bytes); "},
                   {{0, {50, -1, 50}}}},
        CountsCase{"BrokenOffOrPastAnyRun",
                   {L"[verbose] Output file #0 (o.mkv):", L"[verbose]   Output stream #0:0 (video): 50 frames enc",
                    L"[verbose]   Output stream #0:1 (audio): 9999999999999999999 frames encoded (1 samples); ",
                    L"[verbose]   Output stream #0:2 (audio): 87 frames encoded (88200 samp; ",
                    L"[verbose]   Output stream #0:3",
                    L"[verbose]   Output stream #0:99999999 (video): 1 frames encoded; "},
                   {{0, {-1, -1, -1}}, {1, {-1, -1, -1}}, {2, {87, -1, -1}}}},
        CountsCase{"NotAtTheInformationLevel",
                   {L"[info] Output file #0 (o.mkv):",
                    L"[info]   Output stream #0:0 (video): 50 frames encoded; 50 packets muxed (1 bytes); "},
                   {}}));

// The size of the finished file is the "total_size" of ffmpeg's last progress block, the one
// ending in "progress=end", written after the trailer; any other block is the file half written.
namespace {

struct ProgressTotal {
    const char* name;
    std::vector<const wchar_t*> lines;
    int64_t bytes;
};

void PrintTo(const ProgressTotal& c, std::ostream* out)
{
    *out << c.name;
}

class TheBytesWritten : public ::testing::TestWithParam<ProgressTotal> {};

} // namespace

TEST_P(TheBytesWritten, AreTheLastBlocksTotal)
{
    KRAFFmpegLog log;
    for (const wchar_t* line : GetParam().lines)
        log.addProgressLine(line);
    EXPECT_EQ(log.writtenBytes(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, TheBytesWritten,
    ::testing::Values(
        ProgressTotal{"Ended",
                      {L"total_size=48", L"progress=continue", L"frame=50", L"total_size=50583\r", L"progress=end"},
                      50583},
        ProgressTotal{
            "StillGoing", {L"total_size=50583", L"progress=end", L"total_size=60000", L"progress=continue"}, -1},
        ProgressTotal{"NoFileOfItsOwn", {L"total_size=N/A", L"progress=end"}, -1},
        ProgressTotal{"NoTotal", {L"frame=1", L"total_size=5", L"progress=continue", L"frame=2", L"progress=end"}, -1},
        ProgressTotal{"PastAnyFile", {L"total_size=99999999999999999999", L"progress=end"}, -1},
        ProgressTotal{"NoReport", {}, -1}));

// How far a run is, as the progress bar and the measured length of a picture read it: only the
// whole key counts ("out_time" is no time in microseconds, "frames" no frame), both spellings of
// the time count the same, and a line the status redraw ended in "\r" reads as any other.
namespace {

struct ProgressLine {
    const char* name;
    const wchar_t* line;
    KRAProgressReport::Field field;
    int64_t frame, timeUs;
    double fps;
};

class TheProgressReport : public ::testing::TestWithParam<ProgressLine> {};

} // namespace

TEST_P(TheProgressReport, ReadsOnlyItsWholeKeys)
{
    KRAProgressReport report;
    EXPECT_EQ(report.addLine(GetParam().line), GetParam().field);
    EXPECT_EQ(report.frame(), GetParam().frame);
    EXPECT_EQ(report.timeUs(), GetParam().timeUs);
    EXPECT_DOUBLE_EQ(report.fps(), GetParam().fps);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, TheProgressReport,
    ::testing::Values(
        ProgressLine{"Frame", L"frame=250\r", KRAProgressReport::Field::Frame, 250, -1, 0},
        ProgressLine{"TimeInMicroseconds", L"out_time_us=2040000", KRAProgressReport::Field::Time, 0, 2040000, 0},
        ProgressLine{"TheOlderSpelling", L"out_time_ms=2040000", KRAProgressReport::Field::Time, 0, 2040000, 0},
        ProgressLine{"BeforeTheFirstPacket", L"out_time_us=-9223372036854775807", KRAProgressReport::Field::Time, 0,
                     -9223372036854775807, 0},
        ProgressLine{"Fps", L"fps=29.97", KRAProgressReport::Field::Fps, 0, -1, 29.97},
        ProgressLine{"ClockTime", L"out_time=00:00:02.040000", KRAProgressReport::Field::Other, 0, -1, 0},
        ProgressLine{"AnotherKey", L"frames=9", KRAProgressReport::Field::Other, 0, -1, 0},
        ProgressLine{"NoKey", L"frame 9", KRAProgressReport::Field::Other, 0, -1, 0}),
    [](const ::testing::TestParamInfo<ProgressLine>& info) { return std::string(info.param.name); });

// What is said below the information level is for the counts alone: the lines the logs show,
// the errors and their continuations, and the description of input and output are those of
// the information level.
TEST(KRAFFmpegLog, TheVerboseLevelChangesNothingElse)
{
    KRAFFmpegLog log;
    std::vector<bool> shown;
    for (const std::wstring& line : kVerboseRun)
        shown.push_back(log.addLine(XStr(line.c_str())));
    for (size_t i = 0; i < kVerboseRun.size(); ++i)
        EXPECT_EQ(shown[i], kVerboseRun[i].find(L"[verbose]") == std::wstring::npos) << i;
    EXPECT_FALSE(log.hasErrors());
    ASSERT_EQ(log.outputStreams().size(), 2u);
    EXPECT_EQ(log.outputStreams()[0].codec, L"h264");
    EXPECT_EQ(log.outputStreams()[0].pixelFormat, L"yuv444p");
    EXPECT_EQ(log.outputStreams()[0].width, 1920);
    EXPECT_EQ(log.outputStreams()[0].frameRate, 25);
    EXPECT_EQ(log.outputStreams()[1].sampleRate, 44100);
    EXPECT_EQ(log.firstInputPicture().pixelFormat, L"yuv444p");
    EXPECT_EQ(log.firstInputSound().bitRate, 69000);

    const KRADescribedInput& input = log.firstInput();
    EXPECT_EQ(input.name, L"/in/clip.mp4");
    EXPECT_EQ(input.format, L"mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(input.lengthMS, 5000);
    ASSERT_EQ(input.streams.size(), 2u);
    EXPECT_EQ(input.streams[0].kind, KRAStreamKind::Picture);
    EXPECT_EQ(input.streams[1].kind, KRAStreamKind::Sound);

    // A verbose message's continuation is not an error's, and an error after it is one as ever.
    const KRAFFmpegLog broken = Judge({L"[info] Input #0, mpeg, from 'in.mpg':", L"[mp4 @ 0x1] [error] could not write",
                                       L"the rest of the error", L"[h264 @ 0x2] [verbose] first part", L"second part",
                                       L"[mp4 @ 0x1] [error] again"});
    EXPECT_EQ(Shown(broken),
              (std::vector<std::wstring>{L"[mp4 @ 0x1] could not write\nthe rest of the error", L"[mp4 @ 0x1] again"}));
}
