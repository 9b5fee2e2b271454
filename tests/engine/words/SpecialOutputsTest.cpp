// The preview generator's and the contact sheet's plans, and a sheet composed from frames
// ffmpeg wrote.
#include <gtest/gtest.h>

#include <string>

#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "engine/words/KRASpecialOutputs.h"
#include "image/PxImage.h"
#include "media/FFprobeInfo.h"

TEST(SpecialOutputs, PlansFromTheNamedArguments)
{
    KRASpecialValues preview;
    preview.prevGenInputval = XStr(L"20");
    // Interval mode, 20 s on a 60 s, 25 fps source: a frame every 500, three of them.
    KRAOutputPlan plan = PlanPreviewGenerator(preview, 25, 60000);
    EXPECT_EQ(plan.expectedFrames, 3);
    // Shorter than one interval: the first frame all the same.
    EXPECT_EQ(PlanPreviewGenerator(preview, 25, 3000).expectedFrames, 1);
    EXPECT_NE(plan.appendArgs.ToUTF8String().find("-vf \"setpts =N/TB/1000\" -r 2"), std::string::npos)
        << plan.appendArgs.ToUTF8String();
    EXPECT_TRUE(plan.inputArgs.IsEmpty());
    preview.prevGenGtf = XStr(L"1");
    preview.prevGenInputval = XStr(L"10");
    preview.prevGenFirstdelay = XStr(L"5");
    // The command element of texts stored by the first versions.
    preview.prevGenEncNset = XStr(L"H.264_eSep_-cli_cmd=\"-vcodec libx264 -x264opts {qt}a=1{qt}\"");
    plan = PlanPreviewGenerator(preview, 25, 60000);
    EXPECT_EQ(plan.expectedFrames, 10);
    EXPECT_EQ(plan.inputArgs.ToUTF8String(), "-ss 5");
    EXPECT_EQ(plan.appendArgs.ToUTF8String().rfind("-vcodec libx264 -x264opts \"a=1\" -map 0:v?", 0), 0u)
        << plan.appendArgs.ToUTF8String();
}

TEST(SpecialOutputs, PreviewTakesTheNestedEncodersArguments)
{
    KRASpecialValues preview;
    preview.prevGenInputval = XStr(L"1");
    // The nested text as the page writes it: commas and quotes stand in words of their own.
    preview.prevGenEncNset =
        XStr(L"WebM (VP8)_eSep_-acodec libopus -c:v libvpx -crf 30 -vf _SELQUOTE_scale=64:-2_SELCOMMA_hflip_SELQUOTE_");
    KRAOutputPlan plan = PlanPreviewGenerator(preview, 10, 4000);
    ASSERT_TRUE(plan.refused.IsEmpty()) << plan.refused.ToUTF8String();
    EXPECT_EQ(plan.appendArgs.ToUTF8String().rfind(
                  "-acodec libopus -c:v libvpx -crf 30 -vf \"scale=64:-2,hflip\" -map 0:v? -an -sn", 0),
              0u)
        << plan.appendArgs.ToUTF8String();
    // An encoder without settings holds no text: its fixed one makes the preview.
    preview.prevGenEncNset = XStr(L"VOB_eSep_");
    plan = PlanPreviewGenerator(preview, 10, 4000);
    EXPECT_EQ(plan.appendArgs.ToUTF8String().rfind("-f vob -vf setdar=", 0), 0u) << plan.appendArgs.ToUTF8String();

    // A GIF shows each frame for whole hundredths of a second: the delay asked becomes the
    // nearest it shows, at least two, written exactly.
    preview.prevGenEncNset = XStr(L"GIF Animation_eSep_");
    for (const auto& [delay, rate] :
         {std::pair{L"0.333", " -r 100/33"}, std::pair{L"0.015", " -r 50"}, std::pair{L"0.5", " -r 2"}}) {
        preview.prevGenUfe = XStr(delay);
        const std::string args = PlanPreviewGenerator(preview, 10, 4000).appendArgs.ToUTF8String();
        EXPECT_EQ(args.substr(args.rfind(" -r ")), rate);
    }

    // Whatever the encoder's name, a copied video stream cannot be retimed.
    preview.prevGenEncNset = XStr(L"Mine_eSep_-c copy");
    EXPECT_FALSE(PlanPreviewGenerator(preview, 10, 4000).refused.IsEmpty());
}

TEST(SpecialOutputs, ContactSheetSettingsAndPlan)
{
    KRASpecialValues sheet;
    sheet.contactCol = XStr(L"4");
    sheet.contactRow = XStr(L"3");
    sheet.contactWidth = XStr(L"800");
    sheet.contactPadding = XStr(L"4");
    sheet.contactBackcol = XStr(L"ff0000");
    KRAContactSheetSettings settings;
    XStr why;
    ASSERT_TRUE(ReadContactSheetSettings(sheet, settings, why)) << why.ToUTF8String();
    EXPECT_EQ(settings.background, 0xFF0000u);
    // 16 frames spread over the source, of which the sheet shows the 2nd to the 13th: ffmpeg
    // writes 13 and stops. They are picked by time, 16 over the 8 s.
    const KRAOutputPlan sheetPlan = PlanContactSheet(settings, 8000);
    EXPECT_EQ(sheetPlan.expectedFrames, 13);
    EXPECT_NE(sheetPlan.appendArgs.ToUTF8String().find("fps=16000/8000:round=up,scale=197:-1\" -frames:v 13"),
              std::string::npos)
        << sheetPlan.appendArgs.ToUTF8String();
    for (const auto& [field, value] : {std::pair{&KRASpecialValues::contactWidth, L"100000"},
                                       {&KRASpecialValues::contactCol, L"101"},
                                       {&KRASpecialValues::contactPadding, L"-3"},
                                       {&KRASpecialValues::contactPadding, L"300"}}) {
        KRASpecialValues bad = sheet;
        bad.*field = XStr(value);
        EXPECT_FALSE(ReadContactSheetSettings(bad, settings, why)) << XStr(value).ToUTF8String();
        EXPECT_FALSE(why.IsEmpty());
    }
}

TEST(SpecialOutputs, SheetComposedFromFrames)
{
    TestTempDir dir;
    // 16 frames: the first red, the rest green; more than the 4 x 3 grid holds, so the first goes.
    for (int i = 1; i <= 16; ++i) {
        const std::string colour = i == 1 ? "red" : "green";
        char name[32];
        snprintf(name, sizeof name, "%06d.png", i);
        ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "color=c=" + colour + ":s=64x36", "-frames:v", "1", dir.file(name)}));
    }
    KRAContactSheetSettings s;
    s.cols = 4;
    s.rows = 3;
    s.width = 401;
    s.padding = 4;
    s.background = 0xFF0000; // blue
    KRAContactSheetSource source;
    QByteArray encoded;
    XStr why;
    ASSERT_TRUE(ComposeContactSheet(s, XStr::FromUTF8(dir.path()), source, encoded, why)) << why.ToUTF8String();
    PxImage sheet(reinterpret_cast<const uint8_t*>(encoded.constData()), uint32_t(encoded.size()), 0);
    ASSERT_TRUE(sheet.IsValid());
    EXPECT_EQ(sheet.GetType(), PXIMAGE_FORMAT_JPG);
    // thumbnails 97 x 54 (97 / 64 of 36), three rows with 4 px between them; the sheet is as
    // wide as asked, the pixel the thumbnails leave over in a gap
    EXPECT_EQ(sheet.GetWidth(), 401);
    EXPECT_EQ(sheet.GetHeight(), 2 * 4 + 3 * 54);
    const int32_t top = sheet.GetHeight() - 1;
    const RGBQuad first = sheet.GetPixelColor(5, top - 5);
    EXPECT_GT(first.green, 100) << "the red opening frame was dropped";
    EXPECT_LT(first.red, 60);
    const RGBQuad gap = sheet.GetPixelColor(99, top - 20);
    EXPECT_GT(gap.blue, 150) << "padding shows the background";
    const RGBQuad right = sheet.GetPixelColor(398, top - 5);
    EXPECT_GT(right.green, 100) << "the last column ends at the sheet's edge";

    s.png = true;
    s.topInfo = true;
    ASSERT_TRUE(ComposeContactSheet(s, XStr::FromUTF8(dir.path()), source, encoded, why)) << why.ToUTF8String();
    PxImage png(reinterpret_cast<const uint8_t*>(encoded.constData()), uint32_t(encoded.size()), 0);
    ASSERT_TRUE(png.IsValid()) << png.GetLastError();
    EXPECT_EQ(png.GetType(), PXIMAGE_FORMAT_PNG);
    EXPECT_EQ(png.GetHeight(), (3 * 4 + 4 * 97) / 20 + 2 * 4 + 3 * 54) << "a header band of a twentieth of the width";

    // A cell without its frame is never drawn blank: no frames at all, or fewer than the
    // cells, make no sheet, and the reason says which cells.
    TestTempDir empty;
    EXPECT_FALSE(ComposeContactSheet(s, XStr::FromUTF8(empty.path()), source, encoded, why));
    EXPECT_EQ(why.ToUTF8String(), "FFmpeg wrote no frame for the contact sheet");
    for (int i = 11; i <= 16; ++i) { // ten frames left for twelve cells
        char name[32];
        snprintf(name, sizeof name, "%06d.png", i);
        ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
    }
    EXPECT_FALSE(ComposeContactSheet(s, XStr::FromUTF8(dir.path()), source, encoded, why));
    EXPECT_EQ(why.ToUTF8String(), "The contact sheet's cells 11 to 12 (2 of 12) received no frame");
}

// The header speaks of the picture the sheet shows: a phone's portrait clip, stored landscape
// with a quarter turn, is described at the size of the frames ffmpeg gives the sheet.
TEST(SpecialOutputs, SheetHeaderGivesTheSizeOfTheFramesShown)
{
    TestTempDir dir;
    const std::string plain = dir.file("plain.mp4"), turned = dir.file("turned.mp4");
    ASSERT_TRUE(MakeTestVideo(plain, "320x240", "25", "1"));
    ASSERT_TRUE(MakeTurnedCopy(plain, turned, "90"));
    const std::string decoded = DecodedPictureSize(turned, dir.path());
    ASSERT_EQ(decoded, "240x320");
    KRAContactSheetSource source;
    source.path = XStr::FromUTF8(turned);
    const std::string probed = runFFprobeBytes(source.path);
    source.probeJSON = XStr::FromUTF8Bytes(probed.data(), probed.size());
    source.lengthMS = 1000;
    const std::vector<XStr> lines = ContactSheetHeaderLines(source);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].ToUTF8String(), "25 fps, 3:4, 240 x 320");
}

// Where a picture ends, from ffprobe's answer: the stream's own start and length against the
// file's start, Matroska's end tag, cover art skipped, and nothing from an answer that does not
// tell.
TEST(SpecialOutputs, VideoEndComesFromThePictureStreamItself)
{
    const auto end = [](const char* json) { return VideoEndMS(XStr::FromUTF8(json)); };
    EXPECT_EQ(end(R"({"streams":[{"codec_type":"audio","duration":"3.0"},)"
                  R"({"codec_type":"video","start_time":"0.5","duration":"2.0"}],"format":{"start_time":"0.25"}})"),
              2250);
    EXPECT_EQ(end(R"({"streams":[{"codec_type":"video","disposition":{"attached_pic":1},"duration":"9"},)"
                  R"({"codec_type":"video","start_time":"0.007","tags":{"DURATION":"00:00:02.007000000"}}],)"
                  R"("format":{"start_time":"-0.007"}})"),
              2014);
    for (const char* unknown : {"", "[]", R"({"streams":[{"codec_type":"video"}]})",
                                R"({"streams":[{"codec_type":"video","duration":"nan"}]})",
                                R"({"streams":[{"codec_type":"video","tags":{"DURATION":"x:y:z"}}]})",
                                R"({"streams":[{"codec_type":"video","duration":"-4"}]})"})
        EXPECT_EQ(end(unknown), -1) << unknown;
}
