// File naming: registry values, the naming types and their conversion, sub-paths and full
// destination paths (which never leave the chosen folder), and the recent list.
#include <gtest/gtest.h>

#include <QDate>
#include <QString>

#include "common/MediaTestFiles.h"
#include "media/QKMediaFileInfo.h"
#include "naming/KRAFileNaming.h"
#include "naming/NamingTestSupport.h"
#include "platform/XWorkspace.h"
#include "xclass/XRegistryTransaction.h"

namespace {

// Profile key used by the round-trip and conversion tests, read and written under HKCU.
const wchar_t kKey[] = L"Software\\Brantok\\MarvoniVideo\\Profiles\\Test";

// Turns a UTF-8 path into a file URL through the wide-string helpers, so tests can write paths as
// plain literals.
QUrl Url(const std::string& path)
{
    return XFileURL(W(path));
}

// The reverse of Url, so results can be compared as UTF-8 std::string.
std::string PathOf(const QUrl& url)
{
    return U8(XPathFromFileURL(url));
}

// Wraps the tags as media information for path. The address of tags is passed, and every caller
// keeps its NTag in scope while the info is used.
QKMediaFileInfoRef InfoWith(const NTag& tags, const std::string& path)
{
    return QKMediaFileInfo::infoWithIDTag(QKTag::wrapNTag(&tags), W(path));
}

// Builds a dynamic naming that writes into folder with the given pattern. The folder is never
// created here, so paths such as /out only need to be absolute.
KRAFileNaming Dynamic(const std::string& folder, const QString& pattern)
{
    KRAFileNaming naming;
    naming.setFileNamingType(FileNamingDynamic);
    naming.setDestination(KRALocationDescriptor::withFolderPath(W(folder)));
    naming.setDynamicFormat(pattern);
    return naming;
}

TEST(KRAFileNaming, NewNamingTakesTheGlobalSettings)
{
    // Keeps the stored settings apart for this test, so the defaults below are the built-in ones.
    TestStoreScope registry;
    {
        const KRAFileNaming naming;
        EXPECT_EQ(naming.fileNamingType(), FileNamingSourceFolder);
        EXPECT_EQ(naming.dynamicFormat(), QStringLiteral("[artist]/[artist] - [title]"));
        EXPECT_EQ(naming.characterReplacement(), QStringLiteral("/-:;"));
        EXPECT_FALSE(naming.ansiOnly());
        ASSERT_TRUE(naming.destination());
        EXPECT_FALSE(naming.destination()->path().IsEmpty());
    }
    // An empty stored replacement string falls back to the default pairs "/-:;".
    ASSERT_TRUE(XRegistry::SetString(L"", L"kRAFileNameChrReplace"));
    EXPECT_EQ(KRAFileNaming().characterReplacement(), QStringLiteral("/-:;"));
    // Each new naming reads the stored settings when it is built, so these values show only in
    // namings created afterwards.
    ASSERT_TRUE(XRegistry::SetString(L"?_", L"kRAFileNameChrReplace"));
    ASSERT_TRUE(XRegistry::SetDWORD(1, L"kRAFileNameANSIFilenameOnly"));
    const KRAFileNaming naming;
    EXPECT_EQ(naming.characterReplacement(), QStringLiteral("?_"));
    EXPECT_TRUE(naming.ansiOnly());
}

TEST(KRAFileNaming, RegistryRoundTrip)
{
    TestStoreScope registry;
    TestTempDir dir;
    KRAFileNaming naming = Dynamic(dir.path(), QStringLiteral("[album]/[title]"));
    XRegistryTransaction transaction;
    // Writes the naming into the transaction; nothing is stored until Commit succeeds.
    naming.serializeToRegKey(W("") + kKey, transaction);
    ASSERT_TRUE(transaction.Commit());
    // The destination is kept both as a readable path string and as a separate data value.
    EXPECT_EQ(U8(XRegistry::GetString(L"KRAUserFolderStr", L"HKCU", kKey)), dir.path());
    EXPECT_TRUE(XRegistry::ValueExists(L"KRAUserFolderData", L"HKCU", kKey));

    const KRAFileNamingRef loaded = KRAFileNaming::initWithRegKey(W("") + kKey);
    EXPECT_EQ(loaded->fileNamingType(), FileNamingDynamic);
    EXPECT_EQ(loaded->dynamicFormat(), QStringLiteral("[album]/[title]"));
    ASSERT_TRUE(loaded->destination());
    // The stored destination has to be resolved before its path can be read.
    EXPECT_TRUE(loaded->destination()->resolveAndMount());
    EXPECT_EQ(U8(loaded->destination()->path()), dir.path());
    EXPECT_TRUE(loaded->isEqualTo(&naming));

    // Without a destination the folder values go; a type beyond the known ones loads as 0.
    naming.setDestination(nullptr);
    // Serialising with no destination removes both folder values instead of leaving the old ones
    // behind.
    XRegistryTransaction second;
    naming.serializeToRegKey(W("") + kKey, second);
    ASSERT_TRUE(second.Commit());
    EXPECT_FALSE(XRegistry::ValueExists(L"KRAUserFolderData", L"HKCU", kKey));
    EXPECT_FALSE(XRegistry::ValueExists(L"KRAUserFolderStr", L"HKCU", kKey));
    // Type 7 lies beyond the known naming types, so loading falls back to type 0, the source
    // folder.
    ASSERT_TRUE(XRegistry::SetDWORD(7, L"KRAUserFolder", L"HKCU", kKey));
    EXPECT_EQ(KRAFileNaming::initWithRegKey(W("") + kKey)->fileNamingType(), FileNamingSourceFolder);
}

TEST(KRAFileNaming, ConversionToDynamicNaming)
{
    TestStoreScope registry;
    KRAFileNaming single;
    single.setFileNamingType(FileNamingSingleFolder);
    single.setDestination(KRALocationDescriptor::withFolderPath(W("/out")));
    // Single-folder naming becomes dynamic with the pattern [origfilename] and keeps its
    // destination. A second call returns false because it is already dynamic.
    EXPECT_TRUE(single.convertToR16Dynamic());
    EXPECT_EQ(single.dynamicFormat(), QStringLiteral("[origfilename]"));
    EXPECT_EQ(U8(single.destination()->path()), "/out");
    EXPECT_FALSE(single.convertToR16Dynamic());
    // After conversion the naming still counts as original-filename naming, but not as same-folder
    // naming, because it writes to /out.
    EXPECT_TRUE(single.isOrigFileName());
    EXPECT_FALSE(single.isSameFolder());

    const KRAFileNamingRef same = KRAFileNaming::namingSameFolder();
    EXPECT_EQ(same->fileNamingType(), FileNamingDynamic);
    // Same-folder naming is expressed as a dynamic pattern built from the source's folder and
    // name.
    EXPECT_EQ(same->dynamicFormat(), QStringLiteral("[origpath]/[origfilename]"));
    EXPECT_TRUE(same->isSameFolder());
    // Preserve-path uses a destination of its own, so it is not same-folder naming.
    EXPECT_FALSE(KRAFileNaming::namingPreservePath(Url("/Volumes/Out"))->isSameFolder());

    ASSERT_TRUE(XRegistry::SetDWORD(3, L"KRAUserFolder", L"HKCU", kKey));
    // The older stored type 3 loads as same-folder naming.
    const KRAFileNamingRef old = KRAFileNaming::initWithRegKeyR16(W("") + kKey);
    EXPECT_TRUE(old->isSameFolder());
}

TEST(KRAFileNaming, SameFolderAndPreservedPath)
{
    TestStoreScope registry;
    const QUrl source = Url("/Users/me/Movies/a.mov");
    // Only the extension changes: the output sits beside a.mov.
    EXPECT_EQ(PathOf(KRAFileNaming::namingSameFolder()->fullPathForSource(source, nullptr, ".mp4")),
              "/Users/me/Movies/a.mp4");
    // The source's whole folder path is rebuilt under the destination.
    EXPECT_EQ(
        PathOf(KRAFileNaming::namingPreservePath(Url("/Volumes/Out"))->fullPathForSource(source, nullptr, ".mp4")),
        "/Volumes/Out/Users/me/Movies/a.mp4");
    EXPECT_EQ(PathOf(KRAFileNaming::namingSingleFolder(Url("/out"))->fullPathForSource(source, nullptr, ".mkv")),
              "/out/a.mkv");
    // A default naming is the source-folder type, so the output goes beside the source.
    KRAFileNaming beside;
    EXPECT_EQ(PathOf(beside.fullPathForSource(source, nullptr, ".mkv")), "/Users/me/Movies/a.mkv");
    // Hidden folders stay what they are: the output goes to the source's own folder.
    EXPECT_EQ(
        PathOf(KRAFileNaming::namingSameFolder()->fullPathForSource(Url("/home/u/.cache/b.mov"), nullptr, ".mp4")),
        "/home/u/.cache/b.mp4");
}

TEST(KRAFileNaming, DynamicSubPaths)
{
    TestStoreScope registry;
    // The tags contain '/' and ':' to show the replacement pairs "/-:;": '/' becomes '-' and ':'
    // becomes ';', so AC/DC gives AC-DC and "Back: In Black" gives "Back; In Black".
    const NTag tags = MakeTags({{L"artist", L"AC/DC"}, {L"title", L"Back: In Black"}, {L"date", L"1980"}});
    const auto info = InfoWith(tags, "/Users/me/Movies/a.mov");
    const QUrl source = Url("/Users/me/Movies/a.mov");

    // The origin head is kept as it is, the rest validated with the replacement pairs.
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[origpath]/[artist]")).subPathForSource(source, info.get()),
              QStringLiteral("/Users/me/Movies/AC-DC"));
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[artist]/[title]")).subPathForSource(source, info.get()),
              QStringLiteral("AC-DC/Back; In Black"));
    // A leading dot of a name is dropped, so ".[title]" gives the bare title.
    EXPECT_EQ(Dynamic("/out", QStringLiteral(".[title]")).subPathForSource(source, info.get()),
              QStringLiteral("Back; In Black"));
    // Text that goes on the source's own name keeps its blanks and dots: it starts no name.
    EXPECT_EQ(
        Dynamic("/out", QStringLiteral("[origpath]/[origfilename] - [title]")).subPathForSource(source, info.get()),
        QStringLiteral("/Users/me/Movies/a - Back; In Black"));
    // ".conv" is glued to the source name rather than starting a name, so its dot stays.
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[origpath]/[origfilename].conv")).subPathForSource(source, info.get()),
              QStringLiteral("/Users/me/Movies/a.conv"));
    // After a slash, ".[title]" starts a new name again, so that dot is dropped.
    EXPECT_EQ(
        Dynamic("/out", QStringLiteral("[origpath]/[origfilename]/.[title]")).subPathForSource(source, info.get()),
        QStringLiteral("/Users/me/Movies/a/Back; In Black"));
    // The blank and dot after [origpath] are removed, and the title becomes a name inside the
    // source folder.
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[origpath] .[title]")).subPathForSource(source, info.get()),
              QStringLiteral("/Users/me/Movies/Back; In Black"));
    // A source's own "date" tag wins over the current date (once the template reads tags at
    // all; [date] alone needs none of the file's).
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[title] [date]")).subPathForSource(source, info.get()),
              QStringLiteral("Back; In Black 1980"));
    // The current date is formatted as yyyy-MM-dd.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[date]")).subPathForSource(source, info.get()), today);
    // [date] alone needs no media information, so a null info gives the same result.
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[date]")).subPathForSource(source, nullptr), today);
    // A template that reads tags needs the media information.
    EXPECT_FALSE(Dynamic("/out", QStringLiteral("[artist]")).subPathForSource(source, nullptr));
    EXPECT_FALSE(Dynamic("/out", QStringLiteral("[artist]")).fullPathForSource(source, nullptr, ".mp4").isValid());
}

// The names come from what ffprobe reads of real files: Ogg's tags are on its sound stream,
// ID3v1 tags are Latin-1 bytes.
TEST(KRAFileNaming, TemplatesReadOggStreamTagsAndLatin1Tags)
{
    // Skipped, not failed, when the tools are missing.
    if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TestStoreScope registry;
    TestTempDir dir;
    const std::string ogg = dir.file("a.ogg");
    // The metadata is set on the first audio stream, not on the container.
    ASSERT_TRUE(MakeTestAudio(ogg, "1",
                              {"-c:a", "libvorbis", "-metadata:s:a:0", "artist=Ann", "-metadata:s:a:0", "title=Song"}));
    const std::string mp3 = dir.file("b.mp3");
    // No ID3v2 tag is written, so the only tags are the ID3v1 bytes appended next.
    ASSERT_TRUE(MakeTestAudio(mp3, "1", {"-c:a", "libmp3lame", "-id3v2_version", "0"}));
    ASSERT_TRUE(AppendID3v1(mp3, "Caf\xE9 M\xFCller", "J\xFCrgen", ""));

    const KRAFileNaming naming = Dynamic(dir.file("out"), QStringLiteral("[artist] - [title]"));
    const auto name = [&](const std::string& path) {
        const QKMediaFileInfoRef info = QKMediaFileInfo::infoForFile(W(path));
        return PathOf(naming.fullPathForSource(Url(path), info.get(), ".mkv"));
    };
    EXPECT_EQ(name(ogg), dir.file("out/Ann - Song.mkv"));
    // The expected name carries the tag text converted from Latin-1 into UTF-8.
    EXPECT_EQ(name(mp3), dir.file("out/J\xC3\xBCrgen - Caf\xC3\xA9 M\xC3\xBCller.mkv"));
}

TEST(KRAFileNaming, AnsiOnlyNames)
{
    TestStoreScope registry;
    const NTag tags = MakeTags({{L"artist", L"Mot\u00F6rhead \u732B"}});
    const auto info = InfoWith(tags, "/m/a.mov");
    KRAFileNaming naming = Dynamic("/out", QStringLiteral("[artist]"));
    naming.setAnsiOnly(true);
    // ANSI-only mode strips the accent from the letter and turns the character with no ANSI form
    // into '_'.
    EXPECT_EQ(naming.subPathForSource(Url("/m/a.mov"), info.get()), QStringLiteral("Motorhead _"));
    naming.setAnsiOnly(false);
    // With the mode off, the tag text is kept as it is.
    EXPECT_EQ(naming.subPathForSource(Url("/m/a.mov"), info.get()), QString::fromWCharArray(L"Mot\u00F6rhead \u732B"));
}

TEST(KRAFileNaming, EncoderFieldsReplaceTheFileOwn)
{
    TestStoreScope registry;
    const NTag tags = MakeTags({{L"encoder", L"Lavf60"}, {L"artist", L"x"}});
    const auto info = InfoWith(tags, "/m/a.mov");
    KRAFileNaming naming = Dynamic("/out", QStringLiteral("[artist] [encoder] [encoder+]"));
    // No encoder settings: the empty field takes its blank along.
    EXPECT_EQ(naming.subPathForSource(Url("/m/a.mov"), info.get()), QStringLiteral("x Lavf60"));
    // Once the naming has encoder settings, its name replaces the file's tag, and [encoder+] adds
    // the extra arguments.
    naming.setEncoderName(QStringLiteral("NoSuchEncoder"));
    naming.setEncoderExtra(QStringLiteral("-crf 20"));
    EXPECT_EQ(naming.subPathForSource(Url("/m/a.mov"), info.get()),
              QStringLiteral("x NoSuchEncoder NoSuchEncoder -crf 20"));
    EXPECT_TRUE(naming.usesEncoderInfo());
}

// ---- Destinations stay inside the chosen folder --------------------------------------------

TEST(KRAFileNaming, ExtensionsCannotLeaveTheFolder)
{
    TestStoreScope registry;
    const QUrl source = Url("/src/a.mov");
    const QUrl single =
        KRAFileNaming::namingSingleFolder(Url("/out"))->fullPathForSource(source, nullptr, "/../../etc/x");
    EXPECT_EQ(PathOf(single), "/out/a-..-..-etc-x");
    KRAFileNaming beside;
    EXPECT_EQ(PathOf(beside.fullPathForSource(source, nullptr, "/../b")), "/src/a-..-b");
}

TEST(KRAFileNaming, TagsAndTemplatesCannotLeaveTheFolder)
{
    TestStoreScope registry;
    // Each tag is made to climb out of the folder or to pose as a root.
    const NTag tags = MakeTags(
        {{L"artist", L".."}, {L"title", L"../../etc/passwd"}, {L"subpath", L"../../../x"}, {L"origdrive", L"/etc"}});
    const auto info = InfoWith(tags, "/src/a.mov");
    const QUrl source = Url("/src/a.mov");
    // Every pattern, whether it uses tags, literal dots, SPLIT or origpath, has to end up inside
    // /out.
    for (const QString& pattern : {QStringLiteral("[artist]/[title]"), QStringLiteral("../[title]"),
                                   QStringLiteral("[subpath]/[origdrive]/[artist]"), QStringLiteral("./../.."),
                                   QStringLiteral("[SPLIT]x,..x..,1[]/[artist]"), QStringLiteral("[origpath]/../..")}) {
        const std::string path = PathOf(Dynamic("/out", pattern).fullPathForSource(source, info.get(), ".mkv"));
        SCOPED_TRACE(pattern.toStdString() + " -> " + path);
        // rfind with position 0 tests for a prefix: the path must start with "/out/".
        ASSERT_EQ(path.rfind("/out/", 0), 0u);
        EXPECT_EQ(path.find("/../"), std::string::npos);
        EXPECT_EQ(path.find("/./"), std::string::npos);
        // The path must not end with "/.." either.
        EXPECT_NE(path.substr(path.size() - 3), "/..");
    }
    // A user-edited sub-path is held to the same rule.
    const KRAFileNaming naming = Dynamic("/out", QStringLiteral("[origfilename]"));
    // Each ".." in a user-edited path becomes "_", so "../../x" stays two levels down inside /out.
    EXPECT_EQ(PathOf(naming.fullPathForSourceUserString(source, QStringLiteral("../../x"), ".mp4")), "/out/_/_/x.mp4");
    // "/.." leaves no name, so the source stem "a" is used, with the empty extension.
    EXPECT_EQ(PathOf(naming.fullPathForSourceUserString(source, QStringLiteral("/.."), "")), "/out/a");
}

TEST(KRAFileNaming, EmptyOrRelativeFoldersGiveNoDestination)
{
    TestStoreScope registry;
    const QUrl source = Url("/src/a.mov");
    // Empty, relative, dot-relative and tilde folders are all refused; "~" is not expanded.
    for (const char* folder : {"", "out", "./out", "~/out"}) {
        SCOPED_TRACE(folder);
        const KRAFileNaming naming = Dynamic(folder, QStringLiteral("[origfilename]"));
        EXPECT_FALSE(naming.fullPathForSource(source, nullptr, ".mp4").isValid());
        // prepareFolder is called on a copy, since naming is const.
        EXPECT_FALSE(KRAFileNaming(naming).prepareFolder());
    }
    KRAFileNaming none = Dynamic("/out", QStringLiteral("[origfilename]"));
    none.setDestination(nullptr);
    EXPECT_FALSE(none.fullPathForSource(source, nullptr, ".mp4").isValid());
    // Next to a source that names no absolute file: no destination either.
    KRAFileNaming beside;
    // A relative file URL and an empty URL both lack an absolute source folder.
    EXPECT_FALSE(beside.fullPathForSource(QUrl(QStringLiteral("file:a.mov")), nullptr, ".mp4").isValid());
    EXPECT_FALSE(beside.fullPathForSource(QUrl(), nullptr, ".mp4").isValid());
}

TEST(KRAFileNaming, DestinationsFitThePathLimit)
{
    TestStoreScope registry;
    // A 300-character title repeated 31 times makes a path far longer than the limit.
    const std::string longName(300, 'n');
    const NTag tags = MakeTags({{L"title", W(longName).p}});
    const auto info = InfoWith(tags, "/src/a.mov");
    std::string pattern;
    for (int i = 0; i < 30; i++)
        pattern += "[title]/";
    pattern += "[title]";
    const std::string path = PathOf(
        Dynamic("/out", QString::fromStdString(pattern)).fullPathForSource(Url("/src/a.mov"), info.get(), ".mkv"));
    ASSERT_FALSE(path.empty());
    // The path is cut below 4096 bytes, but the .mkv extension and the /out/ prefix survive.
    EXPECT_LT(path.size(), 4096u);
    EXPECT_EQ(path.substr(path.size() - 4), ".mkv");
    EXPECT_EQ(path.rfind("/out/", 0), 0u);
}

// An untagged file is named after itself, never after its extension alone, and two untagged
// files never share a name.
TEST(KRAFileNaming, AnEmptyNameIsTheSourceOwn)
{
    TestStoreScope registry;
    // An empty tag set, so every tag element evaluates to nothing.
    const NTag none;
    const auto untagged = InfoWith(none, "/m/untagged.mp4");
    const auto other = InfoWith(none, "/m/other.mp4");
    // Every pattern here evaluates to nothing, or to blanks and dots only, so the name falls back
    // to the source stem.
    for (const QString& pattern :
         {QStringLiteral("[composer]"), QStringLiteral("[composer][genre]"), QStringLiteral("[composer] "),
          QStringLiteral("[composer]."), QStringLiteral(" . "), QString(), QStringLiteral("[IFVALUE]composer,x,[]")}) {
        SCOPED_TRACE(pattern.toStdString());
        const KRAFileNaming naming = Dynamic("/out", pattern);
        EXPECT_EQ(naming.subPathForSource(Url("/m/untagged.mp4"), untagged.get()), QStringLiteral("untagged"));
        EXPECT_EQ(PathOf(naming.fullPathForSource(Url("/m/untagged.mp4"), untagged.get(), ".mkv")),
                  "/out/untagged.mkv");
        // A second source gets its own stem, so the two untagged files never collide.
        EXPECT_EQ(PathOf(naming.fullPathForSource(Url("/m/other.mp4"), other.get(), ".mkv")), "/out/other.mkv");
    }
    // Only the name was empty: the folders stay.
    const NTag artistOnly = MakeTags({{L"artist", L"A"}});
    const auto withArtist = InfoWith(artistOnly, "/m/untagged.mp4");
    // Only the empty last part falls back: the artist folder "A" stays.
    EXPECT_EQ(PathOf(Dynamic("/out", QStringLiteral("[artist]/[composer]"))
                         .fullPathForSource(Url("/m/untagged.mp4"), withArtist.get(), ".mkv")),
              "/out/A/untagged.mkv");
    // A trailing slash and two empty elements leave just the stem, directly in /out.
    EXPECT_EQ(PathOf(Dynamic("/out", QStringLiteral("[artist]/[composer]/"))
                         .fullPathForSource(Url("/m/untagged.mp4"), untagged.get(), ".mkv")),
              "/out/untagged.mkv");
    // With a root destination, [origpath] puts the output back in /m.
    EXPECT_EQ(PathOf(Dynamic("/", QStringLiteral("[origpath]"))
                         .fullPathForSource(Url("/m/untagged.mp4"), untagged.get(), ".mkv")),
              "/m/untagged.mkv");
    EXPECT_EQ(PathOf(Dynamic("/", QStringLiteral("[origpath]/[composer]"))
                         .fullPathForSource(Url("/m/untagged.mp4"), untagged.get(), ".mkv")),
              "/m/untagged.mkv");
    // Text glued to the source's own name is not a name of its own.
    EXPECT_EQ(Dynamic("/", QStringLiteral("[origpath]/[origfilename][composer]"))
                  .subPathForSource(Url("/m/untagged.mp4"), untagged.get()),
              QStringLiteral("/m/untagged"));
    // A cleared user-edited name, and a source whose own name is only an extension.
    const KRAFileNaming naming = Dynamic("/out", QStringLiteral("[origfilename]"));
    // A cleared user string falls back to the source stem.
    EXPECT_EQ(PathOf(naming.fullPathForSourceUserString(Url("/m/untagged.mp4"), QString(), ".mkv")),
              "/out/untagged.mkv");
    // "sub/" names only a folder, so the stem fills in the name.
    EXPECT_EQ(PathOf(naming.fullPathForSourceUserString(Url("/m/untagged.mp4"), QStringLiteral("sub/"), ".mkv")),
              "/out/sub/untagged.mkv");
    KRAFileNaming beside;
    // A source whose name is only an extension gives the name "_".
    EXPECT_EQ(PathOf(beside.fullPathForSource(Url("/m/.mp4"), nullptr, ".mkv")), "/m/_.mkv");
    // No source path and no tags: still a name, not the extension.
    EXPECT_EQ(
        PathOf(Dynamic("/out", QStringLiteral("[origfilename]")).fullPathForSource(QUrl(), untagged.get(), ".mkv")),
        "/out/_.mkv");
}

// The name check of the full path holds for every naming type alike; the folders that already
// exist (the destination, the source's own folder) are used as they are.
TEST(KRAFileNaming, EveryTypeChecksTheNameOfTheFullPath)
{
    TestStoreScope registry;
    // Colons appear in both the folder and the file name, to show which parts get replaced.
    const QUrl source = Url("/m/x:y/a:b.mov");
    KRAFileNaming beside;
    // The existing folder x:y is used as it is; only the new file name turns ':' into ';'.
    EXPECT_EQ(PathOf(beside.fullPathForSource(source, nullptr, ".mkv")), "/m/x:y/a;b.mkv");
    KRAFileNaming single;
    single.setFileNamingType(FileNamingSingleFolder);
    single.setDestination(KRALocationDescriptor::withFolderPath(W("/out:1")));
    EXPECT_EQ(PathOf(single.fullPathForSource(source, nullptr, ".mkv")), "/out:1/a;b.mkv");
    EXPECT_EQ(PathOf(Dynamic("/out:1", QStringLiteral("[origfilename]")).fullPathForSource(source, nullptr, ".mkv")),
              "/out:1/a;b.mkv");
    EXPECT_EQ(PathOf(KRAFileNaming::namingSameFolder()->fullPathForSource(source, nullptr, ".mkv")), "/m/x:y/a;b.mkv");
    EXPECT_EQ(PathOf(KRAFileNaming::namingPreservePath(Url("/Out"))->fullPathForSource(source, nullptr, ".mkv")),
              "/Out/m/x:y/a;b.mkv");
    // Names the naming makes, and names the user typed, are checked whole: replacement,
    // control characters, leading dots and blanks of every folder below the destination.
    const KRAFileNaming naming = Dynamic("/out", QStringLiteral("[origfilename]"));
    // Each typed folder is checked: ':' becomes ';', the leading blank and dot of " .r" are
    // removed, and the tab becomes '_'.
    EXPECT_EQ(PathOf(naming.fullPathForSourceUserString(source, QStringLiteral("p:q/ .r\ts/n:m"), ".mp4")),
              "/out/p;q/r_s/n;m.mp4");
    // Control characters become '_'.
    EXPECT_EQ(PathOf(naming.fullPathForSourceUserString(source, QString::fromUtf8("p\x01q/n\x02m"), ".mp4")),
              "/out/p_q/n_m.mp4");
    KRAFileNaming tab;
    EXPECT_EQ(PathOf(tab.fullPathForSource(Url("/m/a\tb.mov"), nullptr, ".mkv")), "/m/a_b.mkv");
}

TEST(KRAFileNaming, NoPathGivesTrackAndTitle)
{
    TestStoreScope registry;
    const NTag tags = MakeTags({{L"track", L"3/9"}, {L"title", L"Up/Down"}});
    // Information with an empty path, and the source URL is empty too.
    const auto info = InfoWith(tags, "");
    // With no source name, the track number before the '/' and the title with '/' replaced give "3
    // Up-Down".
    EXPECT_EQ(Dynamic("/out", QStringLiteral("[origfilename]")).subPathForSource(QUrl(), info.get()),
              QStringLiteral("3 Up-Down"));
}

// ---- Description, recent list, catalogue ------------------------------------------------------

TEST(KRAFileNaming, Description)
{
    TestStoreScope registry;
    const KRAFileNaming naming = Dynamic("/out", QStringLiteral("[artist]/[IFCOMP]x[]"));
    // The raw form is the destination path joined to the pattern.
    EXPECT_EQ(naming.descriptionRaw(), QStringLiteral("/out/[artist]/[IFCOMP]x[]"));
    // Known elements are shown in readable form; the advanced [IFCOMP] element stays raw.
    EXPECT_EQ(naming.description(), QStringLiteral("/out/Artist/[IFCOMP]x[]"));
    KRAFileNaming none = naming;
    none.setDestination(nullptr);
    EXPECT_EQ(none.descriptionRaw(), QStringLiteral("[artist]/[IFCOMP]x[]"));
    // Backslashes in a pattern become forward slashes.
    EXPECT_EQ(KRAFileNaming::sanitizeDynamicPattern(QStringLiteral("a\\b")), QStringLiteral("a/b"));
}

TEST(KRAFileNaming, RecentList)
{
    TestStoreScope registry;
    QList<KRAFileNamingRef> list;
    // Twelve namings, plus a copy with a relative destination inserted after index 3: thirteen in
    // all.
    for (int i = 0; i < 12; i++) {
        auto naming = std::make_shared<KRAFileNaming>(Dynamic("/out/" + std::to_string(i), QStringLiteral("[title]")));
        list.append(naming);
        if (i == 3) {
            auto none = std::make_shared<KRAFileNaming>(*naming);
            none->setDestination(KRALocationDescriptor::withFolderPath(W("relative")));
            list.append(none);
        }
    }
    // Only ten slots, 0 to 9, are written, each as path + "{_._}" + pattern. The relative copy is
    // skipped, so slot 9 holds /out/9 and namings 10 and 11 are dropped.
    ASSERT_TRUE(KRAFileNaming::saveRecentList(list));
    EXPECT_EQ(U8(XRegistry::GetString(L"kRALastFolder-0")), "/out/0{_._}[title]");
    EXPECT_EQ(U8(XRegistry::GetString(L"kRALastFolder-9")), "/out/9{_._}[title]");
    EXPECT_FALSE(XRegistry::ValueExists(L"kRALastFolder-10"));

    // Slot 1 gets a "(null)" path and slot 2 three parts; both entries are dropped on load.
    ASSERT_TRUE(XRegistry::SetString(L"/x/(null){_._}[title]", L"kRALastFolder-1"));
    ASSERT_TRUE(XRegistry::SetString(L"/x{_._}a{_._}b", L"kRALastFolder-2"));
    const QList<KRAFileNamingRef> loaded = KRAFileNaming::loadRecentList();
    // Ten saved entries minus the two broken ones leaves 8, and loaded[1] is /out/3 because /out/1
    // and /out/2 were dropped.
    ASSERT_EQ(loaded.size(), 8);
    EXPECT_EQ(U8(loaded[0]->destination()->path()), "/out/0");
    EXPECT_EQ(U8(loaded[1]->destination()->path()), "/out/3");
    EXPECT_EQ(loaded[1]->fileNamingType(), FileNamingDynamic);

    // Saving fewer removes the rest.
    ASSERT_TRUE(KRAFileNaming::saveRecentList({list[0]}));
    EXPECT_EQ(KRAFileNaming::loadRecentList().size(), 1);
}

TEST(KRAFileNaming, ElementCatalogue)
{
    const QList<KRAFileNamingElement> elements = KRAFileNamingElement::elements();
    // Entries 35 and 36 are section labels; entry 56, the last, is a real element.
    ASSERT_EQ(elements.size(), 57);
    EXPECT_EQ(elements[0].name(), QStringLiteral("[artist]"));
    EXPECT_TRUE(elements[35].isLabel());
    EXPECT_EQ(elements[36].name(), QStringLiteral("Advanced (programmable actions on elements)"));
    EXPECT_TRUE(elements[36].isLabel());
    EXPECT_FALSE(elements[56].isLabel());
    EXPECT_EQ(elements[56].name(), QStringLiteral("[MAXLENGTH]maxlength,string[]"));
}

} // namespace

TEST(KRAFileNaming, AppendToNameShortensTheNameNotTheSuffix)
{
    const QString date = QStringLiteral(" - 13 Dec 2026");
    // A short name takes the suffix as it is; the extension is only counted, not added.
    EXPECT_EQ(KRAFileNaming::appendToName(QStringLiteral("~/Videos/clip"), date, QStringLiteral(".mp4")),
              QStringLiteral("~/Videos/clip - 13 Dec 2026"));
    // Two bytes a character: the name is cut at a character, the whole stays within 249 bytes.
    const QString longName = QStringLiteral("/v/") + QString(200, QChar(0xFC));
    const QString named = KRAFileNaming::appendToName(longName, date, QStringLiteral(".mp4"));
    EXPECT_TRUE(named.startsWith(QStringLiteral("/v/\u00FC")));
    EXPECT_TRUE(named.endsWith(date));
    EXPECT_EQ((named.mid(3) + QStringLiteral(".mp4")).toUtf8().size(), 248);
}
