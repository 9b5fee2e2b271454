// The naming context: its values (live ones through a subclass) and the example data and
// live example the naming dialog shows.
#include <gtest/gtest.h>

#include "naming/KRADynamicNamingDialogV2_Context.h"
#include "naming/NamingTestSupport.h"
#include "platform/XWorkspace.h"

namespace {

// LiveContext answers encoder() by reading through source on every call, so a test can change the
// string after setup and see the next exampleFor pick it up. source must point at a live string
// before any call that reaches encoder().
class LiveContext : public KRADynamicNamingDialogV2_Context {
public:
    QString* source = nullptr;
    QString encoder() const override { return *source; }
};

TEST(NamingContext, MadeUpExample)
{
    TestStoreScope registry;
    KRADynamicNamingDialogV2_Context context;
    // A fresh context allows same-folder naming, which is why origpath and origfilename still
    // expand further down.
    EXPECT_TRUE(context.allowSameFolder());
    // An empty tag set. Passed with the use-current flag off, the made-up example values fill
    // every field.
    const NTag none;
    // The exampleFor arguments are the pattern, the use-current flag, the current tags,
    // compilation and multi-disc. The made-up track comes out padded as "05".
    EXPECT_EQ(
        context.exampleFor(QStringLiteral("[artist]/[track] [title] ([album artist])"), false, none, false, false),
        QStringLiteral("Artist/05 Title (Album Artist)"));
    // Compilation: no album artist. Multi-disc: the disc goes into the album.
    EXPECT_EQ(context.exampleFor(QStringLiteral("[album artist]|[IFCOMP]c[]"), false, none, true, false),
              QStringLiteral("|c"));
    // Multi-disc puts the disc into the album through the default format "[album], Disc
    // [discnum]", giving "Album Title, Disc 1", and it makes IFMULTI true.
    EXPECT_EQ(context.exampleFor(QStringLiteral("[album] [IFMULTI]m[]"), false, none, false, true),
              QStringLiteral("Album Title, Disc 1 m"));
    EXPECT_EQ(context.exampleFor(QStringLiteral("[origpath]/[origfilename]"), false, none, false, false),
              QStringLiteral("Folder1/Folder2/Folder3/A Filename"));

    // With same-folder naming off, exampleTags drops origpath and origfilename from the tag set
    // entirely rather than leaving them empty. Other example values such as k_bitrate stay.
    context.setAllowSameFolder(false);
    const NTag tags = context.exampleTags(false, none, false, false);
    EXPECT_EQ(tags.FindTag(L"origpath"), nullptr);
    EXPECT_EQ(tags.FindTag(L"origfilename"), nullptr);
    EXPECT_EQ(U8(tags.GetValue(L"k_bitrate")), "128");
}

TEST(NamingContext, DiscFormatOfTheProfile)
{
    TestStoreScope registry;
    KRADynamicNamingDialogV2_Context context;
    // discToAlbumFormat looks up the active profile key and falls back to "[album], Disc
    // [discnum]" while that key has no value.
    context.setActiveProfileReg(QStringLiteral("Software\\Brantok\\MarvoniVideo\\Profiles\\P"));
    EXPECT_EQ(context.discToAlbumFormat(), QStringLiteral("[album], Disc [discnum]"));
    // The value is written under the same key, and the next call returns it, so the format is read
    // again on each call and not kept.
    ASSERT_TRUE(XRegistry::SetString(L"[album] ([discnum])", L"TrivenoxDiscNumToAlbum", L"HKCU",
                                     L"Software\\Brantok\\MarvoniVideo\\Profiles\\P"));
    EXPECT_EQ(context.discToAlbumFormat(), QStringLiteral("[album] ([discnum])"));
    EXPECT_EQ(context.exampleFor(QStringLiteral("[album]"), false, NTag(), false, true), QStringLiteral("Album Title"));
}

TEST(NamingContext, CurrentFileTagsAndLiveEncoder)
{
    TestStoreScope registry;
    // The string is declared before the context, so it is destroyed after it and stays valid for
    // every encoder() call.
    QString encoder = QStringLiteral("NoSuchEncoder");
    LiveContext context;
    context.source = &encoder;
    // [encoder+] joins the encoder name and these settings with a space. [extension] is empty
    // because this encoder name is unknown.
    context.setEncoderSettings(QStringLiteral("-crf 20"));
    EXPECT_EQ(context.exampleFor(QStringLiteral("[encoder+]|[extension]"), false, NTag(), false, false),
              QStringLiteral("NoSuchEncoder -crf 20|"));
    encoder = QStringLiteral("Other");
    EXPECT_EQ(context.exampleFor(QStringLiteral("[encoder]"), false, NTag(), false, false), QStringLiteral("Other"));

    // The value keeps its slash in currentExampleMeta. Only the example expansion turns it into
    // "-".
    const NTag own = MakeTags({{L"artist", L"Own/Artist"}});
    auto meta = std::make_shared<QKTag>(&own);
    context.setExampleMeta(meta);
    const NTag current = context.currentExampleMeta();
    EXPECT_EQ(U8(current.GetValue(L"artist")), "Own/Artist");
    // The file has no title: the example shows no blank for it.
    EXPECT_EQ(context.exampleFor(QStringLiteral("[artist] [title]"), true, current, false, false),
              QStringLiteral("Own-Artist"));
    // Asked for the file's tags when there are none, the made-up ones stand in.
    EXPECT_EQ(context.exampleFor(QStringLiteral("[title]"), true, NTag(), false, false), QStringLiteral("Title"));

    // A URL to a file that cannot be read gives an empty tag set from currentExampleMeta, with no
    // error.
    KRADynamicNamingDialogV2_Context unreadable;
    unreadable.setExampleURL(XFileURL(W("/nonexistent/file.mp4")));
    EXPECT_EQ(unreadable.currentExampleMeta().Count(), 0);
}

} // namespace
