/*
 * Tests QKConvertSource and its concatenating and temporary-file variants only through their
 * public calls. The tests cover building sources from URLs or from mixed variant lists, and the
 * split between the URL, path and name the user sees and those handed to the conversion. They also
 * cover length probing on real clips made by MakeTestVideo, and how long a temporary file lasts.
 * Lengths are compared as ranges in milliseconds: a two-second clip must probe between 1900 and
 * 2200.
 */
#include <gtest/gtest.h>

#include "common/MediaTestFiles.h"
#include "engine/base/QKConvertSource.h"
#include "platform/XWorkspace.h"

namespace {

// Lets each test give plain UTF-8 paths while comparing with the URLs the sources hold.
QUrl FileUrl(const std::string& path)
{
    return XFileURL(XStr::FromUTF8(path));
}

TEST(QKConvertSource, TransformKeepsSourcesAndConvertsUrlsAndTextsInOrder)
{
    const QKConvertSourceRef ready = QKConvertSource::withURL(FileUrl("/videos/a.mp4"));
    const QVariantList items{
        QKConvertSource::toVariant(ready),           QVariant(FileUrl("/videos/b.mkv")),
        QVariant(QStringLiteral("/videos/c d.avi")), QVariant(42),
        QVariant(QStringLiteral("not a url")),
    };
    // Of the five items, 42 and the text that is no path are dropped; the string with a space is
    // taken as a local path, leaving three in the input order.
    const QList<QKConvertSourceRef> sources = QKConvertSource::transformURLs(items);
    ASSERT_EQ(sources.size(), 3);
    EXPECT_EQ(sources[0], ready); // the very object, not a copy
    EXPECT_EQ(sources[1]->urlPerceived(), FileUrl("/videos/b.mkv"));
    EXPECT_EQ(sources[1]->urlForConversion(), FileUrl("/videos/b.mkv"));
    EXPECT_EQ(sources[2]->pathForConversion(), XStr(L"/videos/c d.avi"));
    EXPECT_EQ(sources[2]->strPerceivedFilename(), QStringLiteral("c d.avi"));

    // The ready source yields its own URL here, so the same three items survive.
    const QList<QUrl> urls = QKConvertSource::grabURLs(items);
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(urls[0], FileUrl("/videos/a.mp4"));
    // A double is neither a source, a URL nor a string, so no URL comes of it.
    EXPECT_TRUE(QKConvertSource::grabURL(QVariant(3.5)).isEmpty());
}

TEST(QKConvertSource, PerceivedNameAndPathSurviveAnyBytes)
{
    // A name that is not UTF-8 must still name the same file after the round trip.
    const XStr path = XStr::FromUTF8("/v/caf\xE9 \"x\" $(y).mov");
    const QKConvertSourceRef source = QKConvertSource::withURL(XFileURL(path));
    EXPECT_EQ(source->pathForConversion().ToUTF8String(), path.ToUTF8String());
    source->setStrPerceivedFilename(QStringLiteral("shown"));
    EXPECT_EQ(source->strPerceivedFilename(), QStringLiteral("shown"));
    source->setStrPerceivedFilename(std::nullopt);
    // With the override cleared, the name falls back to the path's last part; only its ASCII tail
    // is compared, since the leading byte may be shown differently.
    EXPECT_TRUE(source->strPerceivedFilename().endsWith(QStringLiteral(" \"x\" $(y).mov")));
}

TEST(QKConvertSource, ProbeLengthReadsTheFileToConvert)
{
    TestTempDir dir;
    const std::string video = dir.file("two seconds.mp4");
    ASSERT_TRUE(MakeTestVideo(video, "160x120", "25", "2"));
    const QKConvertSourceRef source = QKConvertSource::withURL(FileUrl(video));
    const uint64_t length = source->probeLength();
    EXPECT_GE(length, 1900u);
    EXPECT_LE(length, 2200u);

    WriteTextFile(dir.file("notes.txt"), "not media\n");
    // A file that is not media and an empty URL both probe as 0 rather than failing.
    EXPECT_EQ(QKConvertSource::withURL(FileUrl(dir.file("notes.txt")))->probeLength(), 0u);
    EXPECT_EQ(QKConvertSource::withURL(QUrl())->probeLength(), 0u);
}

TEST(QKConvertSourceConcat, LengthIsTheSumOfTheReadableFiles)
{
    TestTempDir dir;
    ASSERT_TRUE(MakeTestVideo(dir.file("one.mp4"), "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(dir.file("two.mp4"), "160x120", "25", "2"));
    WriteTextFile(dir.file("broken.mp4"), "this is no video");

    QKConvertSourceConcat concat;
    EXPECT_EQ(concat.specialActionDesc(), QStringLiteral("concatenating"));
    // The broken file in the middle adds nothing: one second plus two gives about 3000, hence the
    // 2900 to 3300 range.
    concat.setConcatURLs({FileUrl(dir.file("one.mp4")), FileUrl(dir.file("broken.mp4")), FileUrl(dir.file("two.mp4"))});
    EXPECT_EQ(concat.urlPerceived(), FileUrl(dir.file("one.mp4")));
    EXPECT_EQ(concat.urlForConversion(), FileUrl(dir.file("one.mp4")));
    const uint64_t total = concat.probeLength();
    EXPECT_GE(total, 2900u);
    EXPECT_LE(total, 3300u);

    // An empty list leaves no URL to show or convert, and a zero length.
    concat.setConcatURLs({});
    EXPECT_TRUE(concat.urlPerceived().isEmpty());
    EXPECT_TRUE(concat.urlForConversion().isEmpty());
    EXPECT_EQ(concat.probeLength(), 0u);
}

TEST(QKConvertSourceTemp, TemporaryFileLivesAsLongAsTheSource)
{
    std::string tempPath;
    {
        const auto source =
            QKConvertSourceTemp::withURL(FileUrl("/videos/list source.mp4"), QStringLiteral("-f concat"));
        ASSERT_TRUE(source);
        tempPath = source->tempPath().ToUTF8String();
        EXPECT_TRUE(PathExists(tempPath));
        EXPECT_EQ(tempPath.substr(tempPath.size() - 4), ".tmp");
        // The conversion reads the temporary file while the user still sees the original URL and
        // name.
        EXPECT_EQ(source->pathForConversion().ToUTF8String(), tempPath);
        EXPECT_EQ(source->urlPerceived(), FileUrl("/videos/list source.mp4"));
        EXPECT_EQ(source->inputOptions(), QStringLiteral("-f concat"));
        EXPECT_EQ(source->strPerceivedFilename(), QStringLiteral("list source.mp4"));
    }
    EXPECT_FALSE(PathExists(tempPath));
}

} // namespace
