// Pictures with an odd side (853 x 479, as phones, screen recorders and crops give them) through
// encoders that refuse an odd side their pixel format subsamples: the picture loses its last
// column and row, and the status log says so; encoders and formats that take odd sides keep
// the size.
#include <gtest/gtest.h>

#include "outcome/EffectOutcome.h"

using namespace outcome;
using namespace effect_outcome;

namespace {

class OddSize : public EffectOutcome {};

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

const std::string kCutSaid = "The picture is 853x479, and libx264 takes yuv420p only at even sides: it was cut to "
                             "852x478 (its last column and row left out).";

} // namespace

// The H.264 page's 4:2:0, alone, after effects that keep the size, and under a watermark: every
// frame is there at 852 x 478, taken from the top left of the source's picture, and the status
// log says it once.
TEST_F(OddSize, H264CutsAnOddPictureToEvenAndSaysSo)
{
    const std::string source = clip("odd.mkv", "testsrc=s=853x479:r=10:d=1", "sine=d=1");
    const std::string h264 = encoderPage("MP4 (H264)");
    ASSERT_NE(h264.find("-pix_fmt yuv420p"), std::string::npos) << h264;

    const std::string plain = convert(source, {}, ".mp4", h264);
    ASSERT_FALSE(plain.empty()) << lastBatch;
    EXPECT_EQ(Count(lastBatch, kCutSaid), 1u) << lastBatch;
    EXPECT_EQ(Size(plain), std::make_pair(852, 478));
    EXPECT_EQ(FrameCount(plain), 10);
    // The last column and row went, not the first: the output matches the source's top left.
    // (In 4:4:4, where a crop may start at an odd place.)
    const auto against = [&](const std::string& at) {
        return PSNROfGraph(plain, source,
                           "[1:v]format=yuv444p,crop=852:478:" + at + "[r];[0:v]format=yuv444p[o];[o][r]psnr");
    };
    const double topLeft = against("0:0");
    const double shifted = against("1:1");
    EXPECT_GT(topLeft, 30) << topLeft;
    EXPECT_GT(topLeft, shifted + 5) << topLeft << " " << shifted;

    const std::string picture = logo();
    const Chain flipped{{"Flip", page("Flip")}, {"Brightness & Contrast", page("Brightness & Contrast")}};
    const Chain watermarked{{"Flip", page("Flip")},
                            {"Watermark", page("Watermark", "-i " + picture + " " + page("Watermark"))}};
    std::string out;
    for (const Chain& chain : {flipped, watermarked}) {
        out = convert(source, chain, ".mp4", h264);
        ASSERT_FALSE(out.empty()) << Describe(chain) << "\n" << lastBatch;
        EXPECT_EQ(Count(lastBatch, kCutSaid), 1u) << Describe(chain) << "\n" << lastBatch;
        EXPECT_EQ(Size(out), std::make_pair(852, 478)) << Describe(chain);
        EXPECT_EQ(FrameCount(out), 10) << Describe(chain);
    }
    // The watermark lies in the bottom right corner of what is left.
    const RGBFrame frame = Picture(out);
    ASSERT_EQ(frame.width, 852);
    EXPECT_LE(ColourDistance(frame.at(850, 476), kGreen), kNear);
    EXPECT_LE(ColourDistance(frame.at(834, 464), kGreen), kNear);
}

// A crop to an odd size keeps it where the picture is 4:4:4 (in 4:2:0 the crop itself rounds
// down to even); the H.264 page's 4:2:0 then takes the last column and row too.
TEST_F(OddSize, AnOddCropOfA444PictureIsCutToo)
{
    const std::string full =
        clip("full.mkv", "testsrc=s=640x360:r=10:d=1", "sine=d=1", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    const std::string out =
        convert(full, {{"Crop", setting("Crop", "-vf crop=301:201:10:10")}}, ".mp4", encoderPage("MP4 (H264)"));
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_EQ(Count(lastBatch, "The picture is 301x201, and libx264 takes yuv420p only at even sides: it was cut to "
                               "300x200 (its last column and row left out)."),
              1u)
        << lastBatch;
    EXPECT_EQ(Size(out), std::make_pair(300, 200));
    EXPECT_EQ(FrameCount(out), 10);
}

// The 4:4:4 settings (H.264 lossless keeps the source's format) and VP9 take an odd side: the
// size stays, with nothing said, and lossless stays exact.
TEST_F(OddSize, FormatsAndEncodersThatTakeOddSidesKeepTheSize)
{
    const std::string full =
        clip("full.mkv", "testsrc=s=853x479:r=10:d=1", "sine=d=1", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"});
    const std::string lossless = encoderPage("MP4 (H264)", "-c:v libx264 -c:s mov_text -crf 0 -acodec aac");
    ASSERT_EQ(lossless.find("-pix_fmt"), std::string::npos) << lossless;
    const std::string out = convert(full, {}, ".mp4", lossless);
    ASSERT_FALSE(out.empty()) << lastBatch;
    EXPECT_EQ(Count(lastBatch, "The picture is"), 0u) << lastBatch;
    EXPECT_EQ(Size(out), std::make_pair(853, 479));
    EXPECT_EQ(Text(StreamFields(out), "pix_fmt"), "yuv444p");
    EXPECT_EQ(FrameHashes(out, "yuv444p"), FrameHashes(full, "yuv444p"));

    const std::string odd = clip("odd.mkv", "testsrc=s=853x479:r=10:d=1", "sine=d=1");
    const std::string vp9 = convert(odd, {}, ".mkv", encoderPage("Matroska (VP9)") + " -deadline realtime");
    ASSERT_FALSE(vp9.empty()) << lastBatch;
    EXPECT_EQ(Count(lastBatch, "The picture is"), 0u) << lastBatch;
    EXPECT_EQ(Size(vp9), std::make_pair(853, 479));
    EXPECT_EQ(FrameCount(vp9), 10);
}
