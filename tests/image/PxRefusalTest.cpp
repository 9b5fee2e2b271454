// What a refused picture says when nobody told the library its format: a file that has a
// format's signature is that format's, damaged (with its decoder's reason) or larger than the
// pixel limit (a bomb, refused at once and in little memory); only bytes that no format owns
// are of an unknown format. Checked in the library and through pximg, as a user runs it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "image/BoundedChild.h"
#include "image/ImageTestUtil.h"
#include "image/PngTestUtil.h"
#include "image/PxImage.h"

namespace {

constexpr size_t kAddressSpace = size_t(1) << 30;
constexpr unsigned kCpuSeconds = 20;
constexpr long kRefusalKiB = 64 * 1024;

std::string DetectAnswer(const std::string& bytes)
{
    PxImage image;
    if (!DecodeBytes(image, bytes, 0))
        return image.GetLastError();
    return "ok " + std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight());
}

std::string Le16Bytes(uint32_t v)
{
    return std::string{char(v), char(v >> 8)};
}

bool StartsWith(const std::string& text, const std::string& head)
{
    return text.rfind(head, 0) == 0;
}

// A good PNG whose compressed picture data has a byte changed.
std::string PngWithBadData()
{
    std::string png = FlatRgbPng(64, 48, 200, 30, 90);
    const size_t data = FindPngChunk(png, "IDAT");
    png[data + 8 + 4] = char(png[data + 8 + 4] ^ 0x55);
    return png;
}

} // namespace

TEST(PxRefusal, DamagedFilesSayDamagedWithTheDecodersReason)
{
    // zlib's reason, as libpng passes it on for the chunk, with the check right or wrong.
    for (const std::string& png : {PngWithBadData(), ResealPng(PngWithBadData())}) {
        const std::string answer = DetectAnswer(png);
        EXPECT_TRUE(StartsWith(answer, "The PNG picture is damaged: IDAT: ")) << answer;
        EXPECT_GT(answer.size(), std::string("The PNG picture is damaged: IDAT: ").size()) << answer;
    }

    const std::string good = FlatRgbPng(64, 48, 200, 30, 90);
    EXPECT_EQ(DetectAnswer(good), "ok 64x48");
    EXPECT_EQ(DetectAnswer(good.substr(0, good.size() / 2)), "The PNG picture is damaged: Read Error");

    PxImage picture(40, 30, 24);
    picture.Clear(120);
    const std::string jpeg = EncodeBytes(picture, PXIMAGE_FORMAT_JPG);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_TRUE(StartsWith(DetectAnswer(jpeg.substr(0, 40)), "The JPEG picture is damaged: "))
        << DetectAnswer(jpeg.substr(0, 40));
    const std::string gif = EncodeBytes(picture, PXIMAGE_FORMAT_GIF);
    ASSERT_FALSE(gif.empty());
    EXPECT_TRUE(StartsWith(DetectAnswer(gif.substr(0, 14)), "The GIF picture is damaged: "))
        << DetectAnswer(gif.substr(0, 14));

    // Bytes that no format owns are still of an unknown format.
    EXPECT_EQ(DetectAnswer(std::string(300, 'z')), "Decode: Unknown or wrong format");
}

// Bombs of each signed format, found by detection: each says its size and the limit, quickly,
// within the memory of a refusal.
TEST(PxRefusal, OverLargePicturesSayTheLimitQuicklyAndInBoundedMemory)
{
    SKIP_WITHOUT_MEMORY_LIMITS();
    // A PNG that claims 100000 x 100000 pixels of RGB, its data a few bytes.
    const std::string png = HandPng(100000, 100000, 8, 2, std::string(16, '\0'));
    const std::string gif = "GIF89a" + Le16Bytes(20000) + Le16Bytes(20000) + std::string(3, '\0') + "\x2C" +
                            std::string(4, '\0') + Le16Bytes(20000) + Le16Bytes(20000) + std::string(1, '\0') +
                            std::string("\x02\x02\x44\x01\x00", 5) + ";";
    PxImage small(16, 16, 24);
    small.Clear(90);
    std::string webp = EncodeBytes(small, PXIMAGE_FORMAT_WEBP);
    ASSERT_EQ(webp.substr(23, 3), "\x9d\x01\x2a");
    webp.replace(26, 4, Le16Bytes(16383) + Le16Bytes(16383));
    struct Bomb {
        const char* name;
        std::string bytes;
        std::string answer;
    };
    const Bomb bombs[] = {
        {"png", png, "The picture is 100000 x 100000 pixels, larger than the limit of 89400000 pixels"},
        // The canvas, its saved copy and the frame's indices: 13 bytes a pixel, and a little.
        {"gif", gif, "The picture is 20000 x 20000 pixels, larger than the limit of 206488"},
        {"webp", webp, "The picture is 16383 x 16383 pixels, larger than the limit of 89467563 pixels"},
    };
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        ASSERT_LT(bomb.bytes.size(), 1000u);
        const auto start = std::chrono::steady_clock::now();
        const BoundedResult r = RunBounded(kAddressSpace, kCpuSeconds, [&] { return DetectAnswer(bomb.bytes); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(r.finished) << r.how;
        EXPECT_TRUE(StartsWith(r.answer, bomb.answer)) << r.answer;
        EXPECT_TRUE(r.answer.size() - bomb.answer.size() <= std::string("NN pixels").size()) << r.answer;
        EXPECT_LT(r.peakKiB, kRefusalKiB);
        EXPECT_LT(seconds, 10.0);
    }
}

// pximg, as a user runs it on the files.
class PxRefusalTool : public TempFolderTest {};

TEST_F(PxRefusalTool, InfoSaysWhyAPictureIsRefused)
{
    WriteTextFile(Path("damaged.png"), PngWithBadData());
    WriteTextFile(Path("bomb.png"), HandPng(100000, 100000, 8, 2, std::string(16, '\0')));
    WriteTextFile(Path("noise.png"), std::string(300, 'z'));
    struct Case {
        const char* file;
        std::string said;
    };
    const Case cases[] = {
        {"damaged.png", "The PNG picture is damaged: IDAT: "},
        {"bomb.png", "The picture is 100000 x 100000 pixels, larger than the limit of 89400000 pixels"},
        {"noise.png", "Decode: Unknown or wrong format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRunResult r = RunTestTool(TestToolPath("pximg"), {"info", Path(c.file)});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(Path(c.file) + ": " + c.said), std::string::npos) << r.err;
        const ToolRunResult converted =
            RunTestTool(TestToolPath("pximg"), {"convert", Path(c.file), Path("out.bmp"), "1"});
        EXPECT_NE(converted.status, 0);
        EXPECT_NE(converted.err.find(c.said), std::string::npos) << converted.err;
    }
}
