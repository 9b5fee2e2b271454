// A contact sheet composed from frames ffmpeg wrote, and its header band.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "engine/after/KRAContactSheet.h"
#include "image/PxImage.h"
#include "media/FFprobeInfo.h"

TEST(ContactSheet, SheetComposedFromFrames)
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
TEST(ContactSheet, SheetHeaderGivesTheSizeOfTheFramesShown)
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
