// The preview generator's and the contact sheet's plans.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/words/KRASpecialOutputs.h"

namespace {

// The preview's plan of a source of unknown picture end; a refusal fails the test with its reason.
KRAOutputPlan Planned(const KRASpecialValues& values, double fps, int64_t lengthMS)
{
    XStr why;
    const std::optional<KRAOutputPlan> plan = PlanPreviewGenerator(values, fps, lengthMS, -1, why);
    EXPECT_TRUE(plan) << why.ToUTF8String();
    return plan.value_or(KRAOutputPlan());
}

} // namespace

TEST(SpecialOutputs, PlansFromTheNamedArguments)
{
    KRASpecialValues preview;
    preview.prevGenInputval = XStr(L"20");
    // Interval mode, 20 s on a 60 s, 25 fps source: a frame every 500, three of them.
    KRAOutputPlan plan = Planned(preview, 25, 60000);
    EXPECT_EQ(plan.expectedFrames, 3);
    // Shorter than one interval: the first frame all the same.
    EXPECT_EQ(Planned(preview, 25, 3000).expectedFrames, 1);
    EXPECT_NE(plan.appendArgs.ToUTF8String().find("-vf \"setpts =N/TB/1000\" -r 2"), std::string::npos)
        << plan.appendArgs.ToUTF8String();
    EXPECT_TRUE(plan.inputArgs.IsEmpty());
    preview.prevGenGtf = XStr(L"1");
    preview.prevGenInputval = XStr(L"10");
    preview.prevGenFirstdelay = XStr(L"5");
    // The command element of texts stored by the first versions.
    preview.prevGenEncNset = XStr(L"H.264_eSep_-cli_cmd=\"-vcodec libx264 -x264opts {qt}a=1{qt}\"");
    plan = Planned(preview, 25, 60000);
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
    KRAOutputPlan plan = Planned(preview, 10, 4000);
    EXPECT_EQ(plan.appendArgs.ToUTF8String().rfind(
                  "-acodec libopus -c:v libvpx -crf 30 -vf \"scale=64:-2,hflip\" -map 0:v? -an -sn", 0),
              0u)
        << plan.appendArgs.ToUTF8String();
    // An encoder without settings holds no text: its fixed one makes the preview.
    preview.prevGenEncNset = XStr(L"VOB_eSep_");
    plan = Planned(preview, 10, 4000);
    EXPECT_EQ(plan.appendArgs.ToUTF8String().rfind("-f vob -vf setdar=", 0), 0u) << plan.appendArgs.ToUTF8String();

    // A GIF shows each frame for whole hundredths of a second: the delay asked becomes the
    // nearest it shows, at least two, written exactly.
    preview.prevGenEncNset = XStr(L"GIF Animation_eSep_");
    for (const auto& [delay, rate] :
         {std::pair{L"0.333", " -r 100/33"}, std::pair{L"0.015", " -r 50"}, std::pair{L"0.5", " -r 2"}}) {
        preview.prevGenUfe = XStr(delay);
        const std::string args = Planned(preview, 10, 4000).appendArgs.ToUTF8String();
        EXPECT_EQ(args.substr(args.rfind(" -r ")), rate);
    }

    // Whatever the encoder's name, a copied video stream cannot be retimed.
    preview.prevGenEncNset = XStr(L"Mine_eSep_-c copy");
    XStr why;
    EXPECT_FALSE(PlanPreviewGenerator(preview, 10, 4000, -1, why));
    EXPECT_NE(why.ToUTF8String().find("not copied"), std::string::npos) << why.ToUTF8String();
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
