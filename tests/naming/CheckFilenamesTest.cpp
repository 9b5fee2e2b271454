// The destination check of a batch: entries per source and encoder, what it finds (existing,
// shared and same-as-source destinations), tags read on the pool, and the background job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

#include "common/CaseFoldVolume.h"
#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "common/TestPanelHost.h"
#include "common/TestStore.h"
#include "naming/KRACheckFilenames.h"
#include "naming/KRAFileNaming.h"
#include "naming/NamingTestSupport.h"
#include "naming/ui/KRACheckingFilenamesProgress.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

namespace {

using Problem = KRACheckFilenamesState::Problem;

// Builds one encoder row from a video codec description made of name and extension, using the
// given naming. Several callers pass an empty extension and set args.customFormatExt afterwards,
// so the output extension can come from either place.
KRACheckEncoderItem Encoder(const QString& name, const QString& extension, const KRAFileNamingRef& naming)
{
    KRACheckEncoderItem item;
    item.encoder = QKEncoderDesc::makeVideoCodec(name, extension);
    item.naming = naming;
    return item;
}

// The row is ticked by default. Only an unticked source needs the second argument, and it then
// yields no entries at all.
KRACheckSourceItem Source(const std::string& path, bool checked = true)
{
    KRACheckSourceItem item;
    item.namingURL = XFileURL(XStr::FromUTF8(path));
    item.checked = checked;
    return item;
}

// Returns a shared naming, so several encoder rows can hold one and the same naming object. The
// twins case relies on this.
KRAFileNamingRef Dynamic(const std::string& folder, const QString& pattern)
{
    auto naming = std::make_shared<KRAFileNaming>();
    naming->setFileNamingType(FileNamingDynamic);
    naming->setDestination(KRALocationDescriptor::withFolderPath(XStr::FromUTF8(folder)));
    naming->setDynamicFormat(pattern);
    return naming;
}

// Turns an entry's destination URL back into a plain path, so it can be compared with the
// std::string paths from TestTempDir.
QString PathOf(const KRACheckFileNamesEntryRef& entry)
{
    return XStrToQString(XPathFromFileURL(entry->destination));
}

} // namespace

// Entries come grouped by ticked source, and within each source in encoder order. Here that is a0
// a1 a2 b0 b1 b2, with encoders custom, noFile and dotted.
TEST(CheckFilenames, EntriesPerSourceAndEncoder)
{
    TestStoreScope store;
    TestTempDir dir;
    // The out folder is not created yet. The first run names destinations in a folder that does
    // not exist.
    const std::string out = dir.file("out");
    const KRAFileNamingRef naming = Dynamic(out, QStringLiteral("[origfilename]"));
    KRACheckEncoderItem noFile = Encoder(QStringLiteral("[Special]"), QString(), naming);
    // With disableConvertToFolder this encoder gets the shared placeholder destination instead of
    // a path. That is entries[1] and entries[4].
    noFile.encoder->disableConvertToFolder = true;
    KRACheckEncoderItem custom = Encoder(QStringLiteral("Custom"), QString(), naming);
    // "mkv" without a dot and ".webm" with one both end up as a single-dot extension (a.mkv,
    // a.webm).
    custom.args.customFormatExt = QStringLiteral("mkv");
    KRACheckEncoderItem dotted = Encoder(QStringLiteral("Dotted"), QString(), naming);
    dotted.args.customFormatExt = QStringLiteral(".webm");
    const QList<KRACheckEncoderItem> encoders{custom, noFile, dotted};
    WriteTextFile(dir.file("a.mov"), "a");
    WriteTextFile(dir.file("b.mov"), "bb");
    const QList<KRACheckSourceItem> sources{Source(dir.file("a.mov")), Source(dir.file("skipped.mov"), false),
                                            Source(dir.file("b.mov"))};

    // The last argument differs between runs (4, 1, 2). The expected entries do not depend on it.
    const KRACheckFilenamesStateRef state = KRACheckFilenames::run(sources, encoders, 4);
    ASSERT_TRUE(state);
    // Three sources but only two are ticked, so 2 × 3 = 6 entries. skipped.mov need not exist,
    // since an unticked source is never looked at.
    ASSERT_EQ(state->entries.size(), 6) << "two ticked sources, three encoders";
    EXPECT_EQ(PathOf(state->entries[0]), QString::fromStdString(out + "/a.mkv"));
    EXPECT_EQ(state->entries[1]->destination, KRACheckFilenames::placeholderDestination());
    EXPECT_EQ(PathOf(state->entries[2]), QString::fromStdString(out + "/a.webm"));
    // sourceIndex counts positions in the full source list, unticked ones included. b.mov is at
    // index 2, not 1. Its size is 2 bytes because the file holds "bb".
    EXPECT_EQ(state->entries[3]->sourceIndex, 2);
    EXPECT_EQ(state->entries[3]->sourceSizeBytes, 2u);
    EXPECT_EQ(state->numItemsChecked(), 6);
    // Both a and b point at the placeholder, yet no conflict is reported for them.
    EXPECT_FALSE(state->hasBlockingProblems()) << "the placeholder is shared by design";

    // Existing destinations are found; the placeholder never counts.
    std::filesystem::create_directories(out);
    // out/b.webm is entries[5]: source b with the dotted encoder. Only that one exists.
    WriteTextFile(out + "/b.webm", "old");
    // A file at this fixed path exists during the run and is still not reported, which is why
    // alreadyExists stays at 1. It is removed right after.
    WriteTextFile("/tmp/no-output-file-specified.ignore", "");
    const KRACheckFilenamesStateRef again = KRACheckFilenames::run(sources, encoders, 1);
    EXPECT_EQ(again->alreadyExists.size(), 1);
    EXPECT_TRUE(again->alreadyExists.contains(again->entries[5]->destination));
    // Only the existing destination is listed. Fresh names and placeholders are left out.
    EXPECT_EQ(again->entriesToShow().size(), 1);
    unlink("/tmp/no-output-file-specified.ignore");

    // A destination the user typed in list and rename.
    QList<KRACheckSourceItem> edited = sources;
    // A typed destination is taken relative to the naming folder and may hold a subfolder. The
    // encoder's extension is added, giving out/Renamed/first.mkv.
    edited[0].destinationUser = QStringLiteral("Renamed/first");
    EXPECT_EQ(PathOf(KRACheckFilenames::run(edited, encoders, 2)->entries[0]),
              QString::fromStdString(out + "/Renamed/first.mkv"));
}

TEST(CheckFilenames, SharedAndSameDestinationsBlockTheBatch)
{
    TestStoreScope store;
    TestTempDir dir;
    // Two clips of one genre under "[genre]" both become "Drama.mkv".
    ASSERT_TRUE(MakeTestVideo(dir.file("one.mp4"), "64x48", "5", "1", {"-metadata", "genre=Drama"}));
    ASSERT_TRUE(MakeTestVideo(dir.file("two.mp4"), "64x48", "5", "1", {"-metadata", "genre=Drama"}));
    // This naming is used later, at the untagged and tagged runs. The first run uses its own
    // "[genre]" naming instead.
    const KRAFileNamingRef naming = Dynamic(dir.file("out"), QStringLiteral("[artist] - [title]"));
    const QList<KRACheckEncoderItem> encoders{Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"), naming)};
    QList<KRACheckSourceItem> sources{Source(dir.file("one.mp4")), Source(dir.file("two.mp4"))};
    KRACheckFilenamesStateRef state = KRACheckFilenames::run(
        sources,
        {Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"), Dynamic(dir.file("out"), QStringLiteral("[genre]")))},
        4);
    ASSERT_EQ(state->entries.size(), 2);
    // Each side of a shared destination is marked Conflict, not just the second one.
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::Conflict);
    EXPECT_EQ(state->problemOf(*state->entries[1]), Problem::Conflict);
    EXPECT_TRUE(state->hasBlockingProblems());
    EXPECT_EQ(state->entriesToShow().size(), 2);
    // Skipping one of them is enough.
    state->entries[1]->checked = false;
    // Only ticked entries take part in conflicts. With one of the two unticked, nothing blocks.
    EXPECT_FALSE(state->hasBlockingProblems());

    // Two encoders of one set naming the same file conflict as well.
    const QList<KRACheckEncoderItem> twins{Encoder(QStringLiteral("A"), QStringLiteral(".mkv"), naming),
                                           Encoder(QStringLiteral("B"), QStringLiteral(".mkv"), naming)};
    // One source and two encoders with the same naming and extension produce one path twice. The
    // count of 2 is one problem per entry.
    EXPECT_EQ(KRACheckFilenames::run({sources[0]}, twins, 1)->countProblems(), 2);
    // Untagged, each keeps its own name: no "- .mkv" for both.
    state = KRACheckFilenames::run(sources, encoders, 4);
    EXPECT_FALSE(state->hasBlockingProblems());
    // Untagged clips fall back to their original name, here two.mkv.
    EXPECT_EQ(PathOf(state->entries[1]), QString::fromStdString(dir.file("out/two.mkv")));

    // Tagged clips, read on the pool, get destinations of their own.
    ASSERT_TRUE(
        MakeTestVideo(dir.file("t1.mp4"), "64x48", "5", "1", {"-metadata", "artist=A", "-metadata", "title=X"}));
    ASSERT_TRUE(
        MakeTestVideo(dir.file("t2.mp4"), "64x48", "5", "1", {"-metadata", "artist=B", "-metadata", "title=Y"}));
    state = KRACheckFilenames::run({Source(dir.file("t1.mp4")), Source(dir.file("t2.mp4"))}, encoders, 4);
    EXPECT_FALSE(state->hasBlockingProblems());
    // Each clip's tags come from its own file, so the second entry gets B - Y.mkv and not the
    // first clip's tags.
    EXPECT_TRUE(PathOf(state->entries[1]).endsWith(QStringLiteral("/B - Y.mkv")))
        << PathOf(state->entries[1]).toStdString();

    // Next to the source with the source's own extension the name would be the source's: the
    // output goes beside it as "NAME (2)". Also when the source is reached through a link.
    auto sameFolder = KRAFileNaming::namingSameFolder();
    const QList<KRACheckEncoderItem> mp4{Encoder(QStringLiteral("MP4"), QStringLiteral(".mp4"), sameFolder)};
    state = KRACheckFilenames::run({Source(dir.file("one.mp4"))}, mp4, 1);
    // Same folder and same extension would overwrite the source. The name gets " (2)" and the
    // entry then has no problem.
    EXPECT_EQ(PathOf(state->entries[0]), QString::fromStdString(dir.file("one (2).mp4")));
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::None);
    // link.mov is a symlink to one.mp4. A destination named link.mov in dir would reach the source
    // through the link, so it is moved aside as well.
    ASSERT_EQ(symlink(dir.file("one.mp4").c_str(), dir.file("link.mov").c_str()), 0);
    const KRAFileNamingRef linked = Dynamic(dir.path(), QStringLiteral("link"));
    state = KRACheckFilenames::run({Source(dir.file("one.mp4"))},
                                   {Encoder(QStringLiteral("MOV"), QStringLiteral(".mov"), linked)}, 1);
    EXPECT_EQ(PathOf(state->entries[0]), QString::fromStdString(dir.file("link (2).mov")));
    // A name the user typed is the source: refused, not changed.
    KRACheckSourceItem typed = Source(dir.file("one.mp4"));
    // With [origfilename] and ".mp4", the typed "one" names dir/one.mp4, which is the source
    // itself. Unlike the generated name above, a typed name is not given " (2)"; it is marked
    // SameAsSource.
    typed.destinationUser = QStringLiteral("one");
    state = KRACheckFilenames::run(
        {typed},
        {Encoder(QStringLiteral("MP4"), QStringLiteral(".mp4"), Dynamic(dir.path(), QStringLiteral("[origfilename]")))},
        1);
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::SameAsSource);
    // A preview is named apart from a GIF of the same film.
    const KRAFileNamingRef toOut = Dynamic(dir.file("out"), QStringLiteral("[origfilename]"));
    // The preview row has no codec extension. Its ".gif" comes from customFormatExt, and its
    // output gets " (preview)" so it does not collide with the GIF row's out/one.gif.
    KRACheckEncoderItem preview = Encoder(QStringLiteral("[Preview Generator]"), QString(), toOut);
    preview.args.customFormatExt = QStringLiteral(".gif");
    state =
        KRACheckFilenames::run({Source(dir.file("one.mp4"))},
                               {Encoder(QStringLiteral("GIF Animation"), QStringLiteral(".gif"), toOut), preview}, 1);
    EXPECT_EQ(PathOf(state->entries[0]), QString::fromStdString(dir.file("out/one.gif")));
    EXPECT_EQ(PathOf(state->entries[1]), QString::fromStdString(dir.file("out/one (preview).gif")));
    EXPECT_FALSE(state->hasBlockingProblems());

    // No destination: a relative folder names none.
    auto nowhere = std::make_shared<KRAFileNaming>();
    // A single-folder naming whose folder path is relative yields no usable destination, so the
    // entry is marked NoDestination.
    nowhere->setFileNamingType(FileNamingSingleFolder);
    nowhere->setDestination(KRALocationDescriptor::withFolderPath(XStr(L"relative/folder")));
    state = KRACheckFilenames::run({Source(dir.file("one.mp4"))},
                                   {Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"), nowhere)}, 1);
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::NoDestination);
}

TEST(CheckFilenames, BackgroundJobReportsOnceAndNeverAfterItIsGone)
{
    TestStoreScope store;
    TestTempDir dir;
    ASSERT_TRUE(MakeTestVideo(dir.file("c.mp4"), "64x48", "5", "1", {"-metadata", "title=C"}));
    const QList<KRACheckEncoderItem> encoders{
        Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"), Dynamic(dir.file("out"), QStringLiteral("[title]")))};
    QList<KRACheckSourceItem> sources;
    // Eight rows of one tagged clip all name out/C.mkv, so all eight conflict with each other.
    for (int i = 0; i < 8; ++i)
        sources.append(Source(dir.file("c.mp4")));

    int reports = 0;
    KRACheckFilenamesStateRef result;
    {
        // The job lives only inside this block. After the block ends, reports must still be
        // exactly 1, so destroying a finished job sends nothing more.
        KRACheckFilenamesJob job;
        job.start(sources, encoders, [&](KRACheckFilenamesStateRef state) {
            ++reports;
            result = state;
        });
        QElapsedTimer timer;
        timer.start();
        // The callback is delivered only while events are processed here. The loop stops at the
        // first report or after 60 s.
        while (reports == 0 && timer.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(job.isRunning());
    }
    ASSERT_EQ(reports, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->entries.size(), 8);
    EXPECT_EQ(result->countProblems(), 8) << "eight outputs named C.mkv";

    // Destroyed or cancelled mid-check: nothing comes back.
    int late = 0;
    // Round 0 cancels the job before it is destroyed. Rounds 1 and 2 destroy it right away. No
    // round may report.
    for (int round = 0; round < 3; ++round) {
        auto job = std::make_unique<KRACheckFilenamesJob>();
        job->start(sources, encoders, [&](KRACheckFilenamesStateRef) { ++late; });
        if (round == 0)
            job->cancel();
        else
            job.reset();
    }
    QElapsedTimer timer;
    timer.start();
    // Events are pumped for 3 s so that any late report would run and increase late.
    while (timer.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(late, 0);
}

namespace {

// Records every callback of the panel: how many times each fired, the last state, whether a dialog
// was asked for, and which panel it goes back to.
class CheckHost : public TestPanelHost, public KRACheckFilenamesHost {
public:
    void checkFileNamesDone(const KRACheckFilenamesStateRef& state, bool needsDialog,
                            const std::shared_ptr<KRAPanel>& invoker) override
    {
        ++done;
        result = state;
        dialog = needsDialog;
        backTo = invoker;
    }
    void checkFileNamesCancelled(const std::shared_ptr<KRAPanel>& invoker) override
    {
        ++cancelled;
        backTo = invoker;
    }
    std::shared_ptr<KRAPanel> backTo;
    KRACheckFilenamesStateRef result;
    int done = 0, cancelled = 0;
    bool dialog = false;
};

} // namespace

TEST(CheckFilenames, PleaseWaitPanelReportsOrCancels)
{
    TestStoreScope store;
    TestTempDir dir;
    ASSERT_TRUE(MakeTestVideo(dir.file("c.mp4"), "64x48", "5", "1", {"-metadata", "title=C"}));
    const QList<KRACheckEncoderItem> encoders{
        Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"), Dynamic(dir.file("out"), QStringLiteral("[title]")))};
    auto host = std::make_shared<CheckHost>();
    // Built with no sources and no invoker. It serves only as the identity that backTo must match.
    auto invoker = std::make_shared<KRACheckingFilenamesProgress>(QList<KRACheckSourceItem>{}, encoders, nullptr);

    auto panel = std::make_shared<KRACheckingFilenamesProgress>(QList<KRACheckSourceItem>{Source(dir.file("c.mp4"))},
                                                                encoders, invoker);
    // The panel is attached to the host before view() is called. The result is then awaited by
    // pumping events.
    panel->panelAttachedToHost(host);
    panel->view();
    QElapsedTimer timer;
    timer.start();
    while (host->done == 0 && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(host->done, 1);
    // One source with a fresh, unclashing destination needs no dialog.
    EXPECT_FALSE(host->dialog);
    EXPECT_EQ(host->backTo, invoker);
    EXPECT_TRUE(PathOf(host->result->entries[0]).endsWith(QStringLiteral("/C.mkv")));

    // Cancel: back to the invoker, and the result never comes.
    auto cancelled = std::make_shared<KRACheckingFilenamesProgress>(
        QList<KRACheckSourceItem>{Source(dir.file("c.mp4")), Source(dir.file("c.mp4"))}, encoders, invoker);
    cancelled->panelAttachedToHost(host);
    cancelled->view();
    // Cancel is clicked right after view(), while the two-source check is still pending. The
    // cancel callback is counted without pumping events.
    cancelled->btnCancel()->click();
    EXPECT_EQ(host->cancelled, 1);
    timer.restart();
    while (timer.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // After 2 s more of events, done is still 1: the cancelled check never reports.
    EXPECT_EQ(host->done, 1);
}

// The output folder holds a link B -> A; clips by the artists A and B with one title land in
// one file under "[artist]/[title]", whatever the path text says.
TEST(CheckFilenames, DestinationsThatAreOneFileThroughALinkClash)
{
    TestStoreScope store;
    TestTempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("out/A").c_str(), 0700), 0);
    // The link target is relative, so out/B resolves to out/A. out/B/Song.mkv and out/A/Song.mkv
    // are then one file.
    ASSERT_EQ(symlink("A", dir.file("out/B").c_str()), 0);
    ASSERT_TRUE(
        MakeTestVideo(dir.file("one.mp4"), "64x48", "5", "1", {"-metadata", "artist=A", "-metadata", "title=Song"}));
    ASSERT_TRUE(
        MakeTestVideo(dir.file("two.mp4"), "64x48", "5", "1", {"-metadata", "artist=B", "-metadata", "title=Song"}));
    const QList<KRACheckEncoderItem> encoders{Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"),
                                                      Dynamic(dir.file("out"), QStringLiteral("[artist]/[title]")))};
    KRACheckFilenamesStateRef state =
        KRACheckFilenames::run({Source(dir.file("one.mp4")), Source(dir.file("two.mp4"))}, encoders, 2);
    ASSERT_EQ(state->entries.size(), 2);
    // As text the two paths differ, but they still conflict.
    EXPECT_NE(PathOf(state->entries[0]), PathOf(state->entries[1]));
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::Conflict);
    EXPECT_EQ(state->problemOf(*state->entries[1]), Problem::Conflict);
    const KRACheckClashes clashes = state->clashes();
    // Each side of the clash points at the other entry, not at itself.
    EXPECT_EQ(clashes.otherDestination(*state->entries[1]), state->entries[0].get());
    EXPECT_EQ(clashes.otherDestination(*state->entries[0]), state->entries[1].get());

    // Once the first output exists, the second is the same file by its identity as well.
    WriteTextFile(dir.file("out/A/Song.mkv"), "old");
    state = KRACheckFilenames::run({Source(dir.file("one.mp4")), Source(dir.file("two.mp4"))}, encoders, 2);
    // Both destination URLs reach the one existing file, so both are listed as existing.
    EXPECT_EQ(state->alreadyExists.size(), 2);
    EXPECT_EQ(state->countProblems(), 2);
    // Unticking one of the pair lets the other overwrite.
    state->entries[0]->checked = false;
    // With one side unticked there is no clash. The remaining existing file is only an overwrite,
    // which does not block.
    EXPECT_FALSE(state->hasBlockingProblems());
}

// A destination that is another source of the batch would be replaced by this output and
// then deleted by that source's "Delete Source File": it blocks as a row's own source does.
TEST(CheckFilenames, ADestinationThatIsAnotherSourceBlocks)
{
    TestStoreScope store;
    TestTempDir dir;
    ASSERT_EQ(mkdir(dir.file("s").c_str(), 0700), 0);
    // s-link points at s. The naming folder goes through it, so path text alone cannot show that a
    // destination is a source.
    ASSERT_EQ(symlink("s", dir.file("s-link").c_str()), 0);
    ASSERT_TRUE(MakeTestVideo(dir.file("s/a.mp4"), "64x48", "5", "1"));
    ASSERT_TRUE(MakeTestVideo(dir.file("s/b.mp4"), "64x48", "5", "1"));
    // a goes to s/b.mp4 (typed in list and rename), b to its own name in another folder.
    KRACheckSourceItem a = Source(dir.file("s/a.mp4"));
    // a's typed name "b" gives s-link/b.mp4, which is the file s/b.mp4, the second source.
    a.destinationUser = QStringLiteral("b");
    const KRAFileNamingRef toS = Dynamic(dir.file("s-link"), QStringLiteral("[origfilename]"));
    const QList<KRACheckEncoderItem> encoders{Encoder(QStringLiteral("MP4"), QStringLiteral(".mp4"), toS)};
    KRACheckFilenamesStateRef state = KRACheckFilenames::run({a, Source(dir.file("s/b.mp4"))}, encoders, 1);
    ASSERT_EQ(state->entries.size(), 2);
    EXPECT_EQ(PathOf(state->entries[0]), QString::fromStdString(dir.file("s-link/b.mp4")));
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::OtherSource);
    // sourceHit names the entry whose source is hit, here b's row.
    EXPECT_EQ(state->clashes().sourceHit(*state->entries[0]), state->entries[1].get());
    // b's own row would write its own source: it goes beside it, and clashes with nothing.
    EXPECT_EQ(PathOf(state->entries[1]), QString::fromStdString(dir.file("s-link/b (2).mp4")));
    EXPECT_EQ(state->problemOf(*state->entries[1]), Problem::None);
    // Without b in the batch, s/b.mp4 is an existing file like any other.
    state->entries[1]->checked = false;
    // Once b is unticked it is no longer a source of the batch. a's destination is then just an
    // existing file.
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::None);
    EXPECT_TRUE(state->alreadyExists.contains(state->entries[0]->destination));
}

TEST(CheckFilenames, NamingToolNamesTheConflict)
{
    // The clips are made with ffmpeg. Without ffmpeg or ffprobe the case is skipped rather than
    // failed.
    if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TestStoreScope store;
    TestTempDir dir;
    ASSERT_EQ(mkdir(dir.file("src").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("out/A").c_str(), 0700), 0);
    ASSERT_EQ(symlink("A", dir.file("out/B").c_str()), 0);
    ASSERT_TRUE(MakeTestVideo(dir.file("src/one.mp4"), "64x48", "5", "1",
                              {"-metadata", "artist=A", "-metadata", "title=Song"}));
    ASSERT_TRUE(MakeTestVideo(dir.file("src/two.mp4"), "64x48", "5", "3",
                              {"-metadata", "artist=B", "-metadata", "title=Song"}));
    // The tool exits 0 even with conflicts. It prints one CONFLICT line per clashing output,
    // naming the other destination and that destination's source. one.mp4's line comes first.
    const NamingToolResult result =
        RunNamingTool({"check", "--type", "2", "--folder", dir.file("out"), "--template", "[artist]/[title]", "--ext",
                       ".mkv", dir.file("src/one.mp4"), dir.file("src/two.mp4")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "CONFLICT " + dir.file("out/A/Song.mkv") + " is the same file as " +
                              dir.file("out/B/Song.mkv") + " from " + dir.file("src/two.mp4") + "\nCONFLICT " +
                              dir.file("out/B/Song.mkv") + " is the same file as " + dir.file("out/A/Song.mkv") +
                              " from " + dir.file("src/one.mp4") + "\n");
}

// The volume itself says that it folds case: Clip.mkv and clip.mkv are one output.
TEST(CheckFilenames, OnACaseFoldingVolumeNamesAlikeButForCaseClash)
{
    TestStoreScope store;
    TestTempDir dir;
    // The volume is mounted over the temp folder. If none can be made, the case is skipped with
    // the reason.
    CaseFoldVolume volume(dir.path());
    if (!volume.ok())
        GTEST_SKIP() << "no case-folding volume: " << volume.why();
    // Clip.mp4 and clip.mov differ only in case and extension. Under [origfilename] with .mkv they
    // become Clip.mkv and clip.mkv.
    for (const char* name : {"Clip.mp4", "clip.mov"})
        WriteTextFile(dir.file(name), "x");
    const KRAFileNamingRef naming = Dynamic(volume.folder(), QStringLiteral("[origfilename]"));
    const QList<KRACheckEncoderItem> encoders{Encoder(QStringLiteral("MKV"), QStringLiteral(".mkv"), naming)};
    const KRACheckFilenamesStateRef state =
        KRACheckFilenames::run({Source(dir.file("Clip.mp4")), Source(dir.file("clip.mov"))}, encoders, 1);
    ASSERT_EQ(state->entries.size(), 2);
    // Each destination keeps its own case in its text, yet the two are reported as a conflict.
    EXPECT_TRUE(PathOf(state->entries[0]).endsWith(QStringLiteral("/Clip.mkv")));
    EXPECT_TRUE(PathOf(state->entries[1]).endsWith(QStringLiteral("/clip.mkv")));
    EXPECT_EQ(state->problemOf(*state->entries[0]), Problem::Conflict);
    EXPECT_EQ(state->problemOf(*state->entries[1]), Problem::Conflict);
}
