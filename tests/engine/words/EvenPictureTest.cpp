// The cut to even sides planned with and without the source: without it the command is whole
// all the same (a cut that takes nothing from an even side, one that follows the picture's own
// chroma when its format is the source's), and the note waits for the source's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/words/KRAEvenPicture.h"

namespace {

KRAPictureShape Shape(int64_t width, int64_t height, const wchar_t* format)
{
    KRAPictureShape shape;
    shape.width = KRAPictureSide::of(width);
    shape.height = KRAPictureSide::of(height);
    shape.pixelFormat = format;
    return shape;
}

std::wstring Text(const XStr& text)
{
    return std::wstring(text.View());
}

} // namespace

TEST(EvenPicture, WithoutTheSourceTheCutFollowsTheFormatItMeets)
{
    // The source's own format goes to the encoder: the cut reads the chroma as it comes.
    const KRAEvenPicturePlan unknown = planEvenPicture(L"libx264", L"", {}, false, KRAPictureShape());
    EXPECT_EQ(Text(unknown.crop), L"crop=trunc(iw/hsub)*hsub:trunc(ih/vsub)*vsub:0:0");
    EXPECT_TRUE(unknown.messageNeedsSource);
    EXPECT_TRUE(unknown.message.IsEmpty());

    // The width is known even after a scale: only the rows may need a cut.
    const KRAEvenPicturePlan scaled = planEvenPicture(L"libx264", L"", {L"scale=640:-1"}, false, KRAPictureShape());
    EXPECT_EQ(Text(scaled.crop), L"crop=iw:trunc(ih/vsub)*vsub:0:0");
    EXPECT_TRUE(scaled.messageNeedsSource);

    // Both sides even whatever the source: nothing to cut, nothing to wait for.
    const KRAEvenPicturePlan even = planEvenPicture(L"libx264", L"", {L"scale=640:-2"}, false, KRAPictureShape());
    EXPECT_TRUE(even.crop.IsEmpty());
    EXPECT_FALSE(even.messageNeedsSource);

    // A format the arguments name: the cut is to even, and only the note waits.
    const KRAEvenPicturePlan named = planEvenPicture(L"libx264", L"yuv420p", {}, false, KRAPictureShape());
    EXPECT_EQ(Text(named.crop), L"crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0");
    EXPECT_TRUE(named.messageNeedsSource);

    // Sides known odd without the source: said at once.
    const KRAEvenPicturePlan odd =
        planEvenPicture(L"libx264", L"yuv420p", {L"scale=853:479"}, false, KRAPictureShape());
    EXPECT_FALSE(odd.messageNeedsSource);
    EXPECT_EQ(Text(odd.message), L"The picture is 853x479, and libx264 takes yuv420p only at even sides: it was cut "
                                 L"to 852x478 (its last column and row left out).");

    // Encoders that take odd sides need nothing.
    const KRAEvenPicturePlan vp9 = planEvenPicture(L"libvpx-vp9", L"", {}, false, KRAPictureShape());
    EXPECT_TRUE(vp9.crop.IsEmpty());
    EXPECT_FALSE(vp9.messageNeedsSource);
}

// Planned again with the shape ffmpeg reported, the plan gives the note of what the cut took,
// and nothing where it took nothing.
TEST(EvenPicture, TheSourcesShapeGivesTheNote)
{
    const std::vector<std::wstring> none;
    EXPECT_EQ(Text(planEvenPicture(L"libx264", L"", none, false, Shape(853, 479, L"yuv420p")).message),
              L"The picture is 853x479, and libx264 takes yuv420p only at even sides: it was cut to 852x478 (its "
              L"last column and row left out).");
    EXPECT_EQ(Text(planEvenPicture(L"libx264", L"", none, false, Shape(853, 479, L"yuv422p")).message),
              L"The picture is 853x479, and libx264 takes yuv422p only at even sides: it was cut to 852x479 (its "
              L"last column left out).");
    EXPECT_TRUE(planEvenPicture(L"libx264", L"", none, false, Shape(853, 479, L"yuv444p")).message.IsEmpty());
    EXPECT_TRUE(planEvenPicture(L"libx264", L"", none, false, Shape(854, 480, L"yuv420p")).message.IsEmpty());
    // A crop to an odd size of a 4:4:4 source, converted to 4:2:0 by the arguments.
    EXPECT_EQ(Text(planEvenPicture(L"libx264", L"yuv420p", {L"crop=301:201:10:10"}, false, Shape(640, 360, L"yuv444p"))
                       .message),
              L"The picture is 301x201, and libx264 takes yuv420p only at even sides: it was cut to 300x200 (its "
              L"last column and row left out).");
    // With the source known, nothing waits.
    EXPECT_FALSE(planEvenPicture(L"libx264", L"", none, false, Shape(853, 479, L"yuv420p")).messageNeedsSource);
}
