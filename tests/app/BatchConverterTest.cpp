// The batch converter window in the converter window: ticked folder trees converted end to
// end, the status line, the messages, the filters dialog, the file list, and windows closed
// while their background work still runs.
#include "app/AppTestSupport.h"
#include "app/KRAPanelHost.h"
#include "app/KREAppDelegate.h"
#include "batch/KRABatchConverterProfile.h"
#include "batch/KRAFileFilter.h"
#include "batch/KRAWorkerPool.h"
#include "batch/ui/KRABatchConvertDialog.h"
#include "batch/ui/KRABatchConverterFiltersDialog.h"
#include "batch/ui/KRABatchFileListDialog.h"
#include "batch/ui/KRABatchFileListGrabberDialog.h"
#include "batch/ui/QKNoFilesSelectedMsg.h"
#include "common/MediaTestFiles.h"
#include "kit/KitStopQuestion.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "progress/KRAProgressDialog.h"
#include "setup/KRAPreConvertDialog.h"
#include "setup/QKConcatenateOrderDialog.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

namespace {

// Turns a path held as UTF-8 bytes into the file URL the dialogs take, through XStr; PathOf is the
// way back, so a test can compare what a dialog reports with the byte strings it built its tree
// from.
QUrl Url(const std::string& path)
{
    return XFileURL(XStr::FromUTF8(path.c_str()));
}

// Gives the path of a file URL as a UTF-8 byte string, for direct comparison with the std::string
// paths the test made.
std::string PathOf(const QUrl& url)
{
    return XPathFromFileURL(url).ToUTF8String();
}

// Creates or truncates the file and fills it with `bytes` copies of 'x'; with the default of 0 the
// file is empty. The contents are never media, so such files serve only for listing, sizes and
// ticks, not for conversion.
void Touch(const std::string& path, size_t bytes = 0)
{
    std::ofstream(path) << std::string(bytes, 'x');
}

// Whether the opaque pixels of the picture are in the shot with its corner at the point.
bool ShowsAt(const QImage& shot, const QImage& picture, const QPoint& at)
{
    // The whole picture must lie inside the shot, so the pixel reads below never leave it; a
    // picture that would stick out counts as not shown, not as a partial match.
    if (!shot.rect().contains(QRect(at, picture.size())))
        return false;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            // Only fully opaque pixels are compared: the on-screen colour of a pixel with any
            // transparency depends on the row background beneath it, so it could not match the
            // picture's own value.
            if (qAlpha(pixel) == 255 && shot.pixel(at.x() + x, at.y() + y) != pixel)
                return false;
        }
    return true;
}

// Where the row shows the picture, or a null point.
QPoint FindInRow(const QImage& shot, const QImage& picture, const QRect& row)
{
    // Tries every corner that keeps the picture inside the row, top to bottom and then left to
    // right, and returns the first match. QRect's bottom() is top() + height() - 1, hence the + 1:
    // a row from y 100 to 119 and a 16-pixel picture give y from 100 to 104.
    for (int y = row.top(); y <= row.bottom() - picture.height() + 1; ++y)
        for (int x = row.left(); x <= row.right() - picture.width() + 1; ++x)
            if (ShowsAt(shot, picture, QPoint(x, y)))
                return QPoint(x, y);
    // A default-constructed point, which isNull() reports, when no corner fits.
    return {};
}

// Fixture for every test below: the members build a temporary folder, a store scope and an
// application-data override, then the delegate. SetUp finishes the launch and installs the factory
// that makes batch converter panels. TearDown removes the factory and releases every window.
class BatchConverter : public ::testing::Test {
protected:
    void SetUp() override
    {
        delegate.applicationDidFinishLaunching();
        // Hosts obtain their batch converter panels through this factory; the new dialog is handed
        // back as its KRAPanel base.
        KRAPanelHost::setBatchConverterFactory(
            [](const std::shared_ptr<KRAPanelHost>& host, const std::optional<QList<QUrl>>& selection) {
                return std::static_pointer_cast<KRAPanel>(KRABatchConvertDialog::create(host, selection));
            });
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the factory goes first, then every host. Pending events are
        // handled after that and before the shared delegate is cleared, so that no window of this
        // test carries over into the next one.
        KRAPanelHost::setBatchConverterFactory(nullptr);
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
        QKAppDelegateMethods::setShared(nullptr);
    }

    // A window showing a batch converter rooted at the folder, the folder selected.
    std::shared_ptr<KRABatchConvertDialog> OpenAt(const std::string& folder, std::shared_ptr<KRAPanelHost>* hostOut,
                                                  bool tick = false)
    {
        // With tick set, the folder goes in as the starting selection; without it the optional is
        // empty and the root is selected afterwards by selectThisFolder. The third argument makes
        // the folder the only root, labelled "Test".
        auto host = KRAPanelHost::newWindow();
        auto dialog = KRABatchConvertDialog::create(
            host, tick ? std::optional<QList<QUrl>>(QList<QUrl>{Url(folder)}) : std::optional<QList<QUrl>>(),
            {{Url(folder), QStringLiteral("Test")}});
        host->startBatchConvertDialog(dialog);
        // EXPECT and not ASSERT, because a fatal assertion needs a void function and this helper
        // returns the dialog.
        EXPECT_EQ(host->currentPanel(), dialog);
        if (!tick)
            dialog->selectThisFolder(dialog->rootFolders().first());
        // Waits until the selection has ended and the current folder has loaded its files, so the
        // caller can count currentFiles() at once.
        EXPECT_TRUE(WaitFor([&] {
            return !dialog->isSelecting() && dialog->currentFolder() && dialog->currentFolder()->filesLoaded();
        }));
        *hostOut = host;
        return dialog;
    }

    // Convert in the converter setup the host shows, then wait until the batch has ended.
    ::testing::AssertionResult ConvertFromSetup(const std::shared_ptr<KRAPanelHost>& host)
    {
        // Expects the host to show the converter setup already. The AssertionResult carries the
        // reason to the caller's ASSERT_TRUE.
        auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
        if (!setup)
            return ::testing::AssertionFailure() << "the converter setup is not shown";
        setup->buttonConvert()->click();
        std::shared_ptr<KRAProgressDialog> progress;
        // The progress panel is captured once and then kept: after it has been seen, allDone() is
        // still polled on it even if the host goes on to show another panel.
        if (!WaitFor([&] {
                if (!progress)
                    progress = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
                return progress && progress->allDone();
            }))
            return ::testing::AssertionFailure() << "the batch did not end";
        return ::testing::AssertionSuccess();
    }

    // Members are built in declaration order, so the temporary folder, the store and the
    // _APPDATA_OVERRIDE variable all exist before the delegate is constructed; they are destroyed
    // in the reverse order, the delegate first.
    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
    KREAppDelegate delegate;
};

} // namespace

TEST_F(BatchConverter, ConvertsATickedTreeEndToEnd)
{
    // The tree has two clips at its top, one two levels down, and a text file that is not a clip.
    // The expected source list leaves the text file out.
    const std::string root = dir.file("tree");
    std::filesystem::create_directories(root + "/nested/deeper");
    // b is made before a on purpose: the expected list has a first, so the order comes from the
    // names and not from the order of creation.
    ASSERT_TRUE(MakeTestVideo(root + "/b clip.mkv", "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(root + "/a clip.mkv", "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(root + "/nested/deeper/c clip.mkv", "160x120", "25", "1"));
    WriteTextFile(root + "/notes.txt", "not a clip");

    // As --convert-folder does it: the whole computer as roots, the folder ticked recursively.
    auto host = delegate.convertFolders({XStr::FromUTF8(root.c_str())});
    auto dialog = std::dynamic_pointer_cast<KRABatchConvertDialog>(host->currentPanel());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->currentFolder() && !dialog->isSelecting(); }));
    EXPECT_EQ(dialog->currentFolder()->path(), QString::fromStdString(root));
    // convertFolders is expected to tick the folder recursively and make it the current folder.
    EXPECT_EQ(dialog->currentFolder()->checkState(), Recursive);
    EXPECT_EQ(dialog->selectedFolders(), QList<QUrl>{Url(root)});

    dialog->convertButton()->click();
    ASSERT_TRUE(
        WaitFor([&] { return std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel()) != nullptr; }));
    // The sources come out sorted by name, the top-level files before the nested one, and the text
    // file does not appear.
    QList<std::string> sources;
    for (const KRAPreConvertEntryRef& entry : host->conversionEntries())
        sources << PathOf(entry->namingURL());
    EXPECT_EQ(sources,
              (QList<std::string>{root + "/a clip.mkv", root + "/b clip.mkv", root + "/nested/deeper/c clip.mkv"}));

    // After the batch, every entry of the filename check holds the destination it produced; each
    // output must probe at one second, give or take 0.2, like its source.
    ASSERT_TRUE(ConvertFromSetup(host));
    ASSERT_TRUE(host->checkFilenamesState());
    ASSERT_EQ(host->checkFilenamesState()->entries.size(), 3);
    for (const auto& entry : host->checkFilenamesState()->entries) {
        const std::string output = PathOf(entry->destination);
        EXPECT_NEAR(ProbedDuration(output), 1.0, 0.2) << output;
    }
}

// Names in Latin-1, as old disks and archives hold them: the bytes of the folder listing reach
// ffmpeg, and each output is named with them.
TEST_F(BatchConverter, ConvertsATreeOfLatin1NamesEndToEnd)
{
    const std::string root = dir.file("tree");
    // The folder and file names are raw single bytes taken over as they are by std::string and the
    // file system; nothing here converts them.
    const std::string folder = root + "/\xe9t\xe9";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(MakeTestVideo(root + "/caf\xe9.mov", "160x120", "25", "1"));
    ASSERT_TRUE(MakeTestVideo(folder + "/na\xefve.mkv", "160x120", "25", "1"));

    auto host = delegate.convertFolders({XStr::FromUTF8(root.c_str())});
    auto dialog = std::dynamic_pointer_cast<KRABatchConvertDialog>(host->currentPanel());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->currentFolder() && !dialog->isSelecting(); }));
    dialog->convertButton()->click();
    ASSERT_TRUE(
        WaitFor([&] { return std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel()) != nullptr; }));
    QList<std::string> sources;
    for (const KRAPreConvertEntryRef& entry : host->conversionEntries())
        sources << PathOf(entry->namingURL());
    // The sources must list the same bytes the files were created with.
    EXPECT_EQ(sources, (QList<std::string>{root + "/caf\xe9.mov", folder + "/na\xefve.mkv"}));

    ASSERT_TRUE(ConvertFromSetup(host));
    ASSERT_TRUE(host->checkFilenamesState());
    ASSERT_EQ(host->checkFilenamesState()->entries.size(), 2);
    // Each output must start with its source path up to and including the dot before the
    // extension; rfind(prefix, 0) == 0 is the starts-with test.
    const std::string expected[] = {root + "/caf\xe9.", folder + "/na\xefve."};
    for (qsizetype i = 0; i < 2; ++i) {
        const std::string output = PathOf(host->checkFilenamesState()->entries[i]->destination);
        EXPECT_EQ(output.rfind(expected[i], 0), 0u) << output;
        // No '/' after the prefix: the output sits in the same folder as its source.
        EXPECT_EQ(output.find('/', expected[i].size()), std::string::npos) << output;
        // A looser bound than in the first test; the check is only that a playable output exists.
        EXPECT_GT(ProbedDuration(output), 0.5) << output;
    }
}

TEST_F(BatchConverter, StatusLineCountsShownAndTickedRows)
{
    const std::string root = dir.file("five");
    std::filesystem::create_directories(root);
    // Sizes of 1,000 to 5,000 bytes, 15,000 in all.
    for (int i = 1; i <= 5; ++i)
        Touch(root + "/clip" + std::to_string(i) + ".mkv", 1000 * i);
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host, true);
    ASSERT_EQ(dialog->currentFiles().size(), 5u);
    // Untick the first two (1,000 and 2,000 bytes): 3 of 5 remain.
    dialog->currentFiles()[0]->setChecked(false);
    dialog->currentFiles()[1]->setChecked(false);
    // Called so the status text reflects the two changed ticks before it is read.
    dialog->refreshStatusBar();
    // 15,000 bytes are shown as 15 KB, and the three ticked files (3,000 + 4,000 + 5,000 = 12,000)
    // as 12 KB, so a KB is 1,000 bytes in this text.
    EXPECT_EQ(dialog->statusText(), QStringLiteral("5 Files Shown (15 KB), 3 Files Selected (12 KB) in Folder: %1")
                                        .arg(QString::fromStdString(root)));
}

TEST_F(BatchConverter, SaysWhatIsMissingInsteadOfConverting)
{
    const std::string root = dir.file("one");
    std::filesystem::create_directories(root);
    Touch(root + "/only.mkv", 10);
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host);

    // Nothing ticked: the message, and no grabber.
    dialog->onButtonConvert();
    EXPECT_EQ(host->currentPanel(), dialog);
    ASSERT_TRUE(QKNoFilesSelectedMsg::lastShown());
    EXPECT_EQ(QKNoFilesSelectedMsg::lastShown()->message(), QStringLiteral("No video files selected for conversion!"));
    // It goes by itself.
    EXPECT_TRUE(WaitFor([] { return !QKNoFilesSelectedMsg::lastShown(); }));

    // Ticks the folder with its single file, enough to convert but one short of what concatenation
    // needs.
    dialog->setFolderCheck(dialog->currentFolder(), Recursive);
    dialog->onButtonConcatenate();
    // Waited for, not read at once, since the message is only expected to appear in due course.
    ASSERT_TRUE(WaitFor([&] { return QKNoFilesSelectedMsg::lastShown() != nullptr; }));
    EXPECT_EQ(QKNoFilesSelectedMsg::lastShown()->message(),
              QStringLiteral("More than one file required for concatenation."));
    EXPECT_EQ(host->currentPanel(), dialog);
}

TEST_F(BatchConverter, FiltersDialogExcludesTypesAndOkNeedsNoProbing)
{
    const std::string root = dir.file("types");
    std::filesystem::create_directories(root);
    Touch(root + "/a.mkv", 10);
    Touch(root + "/b.mov", 10);
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host, true);
    ASSERT_EQ(dialog->currentFiles().size(), 2u);

    // Cancel leaves the window's filter as it was, whatever was changed.
    dialog->onButtonFilter();
    auto filters = std::dynamic_pointer_cast<KRABatchConverterFiltersDialog>(host->currentPanel());
    ASSERT_TRUE(filters);
    // Every type is unticked before Cancel, so an unchanged filter proves that Cancel dropped the
    // changes.
    filters->paneFor(QStringLiteral("File Types"))->onUncheckAll();
    filters->onCancel();
    EXPECT_EQ(host->currentPanel(), dialog);
    EXPECT_FALSE(dialog->filter()->active());

    // Exclude the .mov type.
    dialog->onButtonFilter();
    filters = std::dynamic_pointer_cast<KRABatchConverterFiltersDialog>(host->currentPanel());
    auto* types = filters->paneFor(QStringLiteral("File Types"));
    ASSERT_TRUE(types && types->data());
    // Counts the rows keyed ".MOV" (upper case, with the dot) to make sure exactly one row was
    // unticked.
    int unchecked = 0;
    for (int row = 0; row < types->data()->size(); ++row)
        if (types->data()->at(row).key == QLatin1String(".MOV")) {
            types->setRowChecked(row, false);
            ++unchecked;
        }
    ASSERT_EQ(unchecked, 1);
    filters->onOK();
    EXPECT_EQ(host->currentPanel(), dialog);
    EXPECT_TRUE(dialog->filter()->active());
    // Only types and no date: listing needs no media information.
    EXPECT_FALSE(dialog->filter()->needsInfo());
    // Waited for: the list may take a turn of events to follow the new filter, ending with a.mkv
    // alone.
    ASSERT_TRUE(WaitFor([&] { return dialog->currentFiles().size() == 1; }));
    EXPECT_EQ(dialog->currentFiles()[0]->name(), QStringLiteral("a.mkv"));

    // Opened again: the row shows unchecked, and OK without changes keeps the same filter.
    dialog->onButtonFilter();
    filters = std::dynamic_pointer_cast<KRABatchConverterFiltersDialog>(host->currentPanel());
    types = filters->paneFor(QStringLiteral("File Types"));
    for (const KRAFiltersEntry& row : *types->data())
        EXPECT_EQ(row.checked, row.key != QLatin1String(".MOV")) << row.key.toStdString();
    // A copy of the filter taken before the second OK, for the comparison after it.
    const KRAFileFilter before = *dialog->filter();
    filters->onOK();
    EXPECT_TRUE(dialog->filter()->isEqualToFilter(before));
    EXPECT_FALSE(dialog->filter()->filterForMeta(QStringLiteral("Date")));

    // A typed number of days works as an offered age.
    EXPECT_EQ(KRABatchConverterFiltersPaneDate::daysOf(QStringLiteral(" 12 days")), 12);
    EXPECT_EQ(KRABatchConverterFiltersPaneDate::daysOf(QStringLiteral("x")), 0);
    KRABatchConverterFiltersPaneDate date;
    // 14 days, an age the pane offers, gets its offered label; 12, a typed one, is shown as plain
    // days.
    date.setValueDays(14);
    EXPECT_EQ(date.strValue(), QStringLiteral("14 Days (2 weeks)"));
    date.setValueDays(12);
    EXPECT_EQ(date.strValue(), QStringLiteral("12 days"));
}

TEST_F(BatchConverter, ASelectionWaitingForAHungListingNeverBlocksTheWindow)
{
    const std::string root = dir.file("hung");
    std::filesystem::create_directories(root + "/a/b");
    std::shared_ptr<KRAPanelHost> host = KRAPanelHost::newWindow();
    // The dialog is created with root/a/b as its selection but is not yet current, so no listing
    // has started.
    auto dialog =
        KRABatchConvertDialog::create(host, QList<QUrl>{Url(root + "/a/b")}, {{Url(root), QStringLiteral("Test")}});
    // Every worker of the pool busy, as on a mount that does not answer.
    struct Gate {
        std::mutex lock;
        std::condition_variable open;
        bool opened = false;
    };
    // Shared with each task by value, so the gate lives as long as the last task that waits on it.
    auto gate = std::make_shared<Gate>();
    const size_t workers = 8;
    for (size_t i = 0; i < workers; ++i)
        KRAWorkerPool::shared().post([gate] {
            std::unique_lock<std::mutex> guard(gate->lock);
            gate->open.wait(guard, [&] { return gate->opened; });
        });
    QElapsedTimer timer;
    timer.start();
    // The timer covers only showing the dialog and starting the selection: both must return before
    // kListingTimeLimitMs, the listing still pending.
    host->setCurrentPanel(dialog);
    dialog->selectTheseItems({Url(root + "/a/b")}, false);
    EXPECT_LT(timer.elapsed(), KRABatchConvertDialog::kListingTimeLimitMs); // returned without waiting out the limit
    EXPECT_TRUE(dialog->isSelecting());
    // It gives up after its time limit, with the window's events running all along.
    EXPECT_TRUE(WaitFor([&] { return !dialog->isSelecting(); }));
    {
        // opened is set under the lock before the notify, so no task can test the flag and then
        // miss the wake-up.
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->opened = true;
    }
    gate->open.notify_all();
    // Once the listings come, a new selection goes all the way.
    dialog->selectTheseItems({Url(root + "/a/b")}, false);
    ASSERT_TRUE(WaitFor([&] { return !dialog->isSelecting(); }));
    ASSERT_TRUE(dialog->currentFolder());
    EXPECT_EQ(dialog->currentFolder()->path(), QString::fromStdString(root + "/a/b"));
}

TEST_F(BatchConverter, ClosingTheWindowDuringAScanOrAGrabDropsTheLateResults)
{
    const std::string root = dir.file("many");
    std::filesystem::create_directories(root + "/sub");
    // 10,000 empty files make the scan and the grab last long enough for a window to be closed in
    // the middle.
    for (int i = 0; i < 10000; ++i)
        Touch(root + "/sub/clip" + std::to_string(i) + ".mkv");
    // During the scan of the big folder.
    {
        auto host = KRAPanelHost::newWindow();
        auto dialog =
            KRABatchConvertDialog::create(host, QList<QUrl>{Url(root + "/sub")}, {{Url(root), QStringLiteral("Test")}});
        host->setCurrentPanel(dialog);
        // The result is ignored: the window is closed whether or not the folder has shown up,
        // somewhere inside the scan.
        WaitFor([&] { return dialog->currentFolder() != nullptr; });
        host->window()->close();
    }
    // Releasing the hosts and handling their pending events with the scan still running; the test
    // must get through this without the late results reaching the closed window.
    KRAPanelHostBase::releaseAllInstances();
    ProcessPendingEvents();

    // During the grab: the grabber collects on its worker, the window goes.
    std::weak_ptr<KRABatchFileListGrabberDialog> grabber;
    {
        std::shared_ptr<KRAPanelHost> host;
        auto dialog = OpenAt(root, &host);
        dialog->setFolderCheck(dialog->rootFolders().first(), Recursive);
        dialog->onButtonConvert();
        auto shown = std::dynamic_pointer_cast<KRABatchFileListGrabberDialog>(host->currentPanel());
        ASSERT_TRUE(shown);
        grabber = shown;
        host->window()->close();
    }
    KRAPanelHostBase::releaseAllInstances();
    // The grabber must be freed once its window is closed and the hosts released, even though its
    // worker was still collecting.
    EXPECT_TRUE(WaitFor([&] { return grabber.expired(); }));

    // Cancel answers the window at once, and nothing follows.
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host);
    dialog->setFolderCheck(dialog->rootFolders().first(), Recursive);
    dialog->onButtonList();
    auto shown = std::dynamic_pointer_cast<KRABatchFileListGrabberDialog>(host->currentPanel());
    ASSERT_TRUE(shown);
    shown->onCancel();
    EXPECT_EQ(host->currentPanel(), dialog);
    // The condition never holds, so this waits the full 300 ms, long enough for a late result to
    // show a panel if one were still coming.
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(host->currentPanel(), dialog);

    // Let it finish: the file list of all 10,000.
    dialog->onButtonList();
    ASSERT_TRUE(
        WaitFor([&] { return std::dynamic_pointer_cast<KRABatchFileListDialog>(host->currentPanel()) != nullptr; }));
    auto list = std::dynamic_pointer_cast<KRABatchFileListDialog>(host->currentPanel());
    EXPECT_EQ(list->files().size(), 10000u);
}

// Escape leaves the List and Concatenate Setup for the batch converter, its ticks kept.
TEST_F(BatchConverter, EscapeLeavesTheListAndConcatenateSetup)
{
    const std::string root = dir.file("two");
    std::filesystem::create_directories(root);
    // Two files of one byte each: the List and Concatenate Setup only need two ticked files, not
    // real media.
    WriteTextFile(root + "/a.mkv", "a");
    WriteTextFile(root + "/b.mkv", "b");
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host);
    dialog->setFolderCheck(dialog->rootFolders().first(), Recursive);
    QWidget* window = host->window();
    // Generic so the same checks serve the list panel and the concatenate panel. Escape goes to
    // the focused widget when there is one, as a key press would; afterwards the host must be back
    // on the batch converter with the root still ticked recursively.
    const auto escapeFrom = [&](auto panel) {
        if (!panel)
            return ::testing::AssertionFailure() << "the panel never showed";
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
        if (!WaitFor([&] { return host->currentPanel() == dialog; }))
            return ::testing::AssertionFailure() << "Escape did not go back to the batch converter";
        if (dialog->rootFolders().first()->checkState() != Recursive)
            return ::testing::AssertionFailure() << "the ticks were lost";
        return ::testing::AssertionSuccess();
    };

    dialog->onButtonList();
    std::shared_ptr<KRABatchFileListDialog> list;
    WaitFor(
        [&] { return (list = std::dynamic_pointer_cast<KRABatchFileListDialog>(host->currentPanel())) != nullptr; });
    EXPECT_TRUE(escapeFrom(list));
    // Dropped so the test holds no reference to the list panel while the next one is opened.
    list.reset();

    dialog->onButtonConcatenate();
    std::shared_ptr<QKConcatenateOrderDialog> join;
    WaitFor(
        [&] { return (join = std::dynamic_pointer_cast<QKConcatenateOrderDialog>(host->currentPanel())) != nullptr; });
    EXPECT_TRUE(escapeFrom(join));
}

TEST_F(BatchConverter, InformationFillsTheTablesInBatches)
{
    const std::string root = dir.file("info");
    std::filesystem::create_directories(root);
    // One real clip copied 39 times gives 40 files whose information has to be read.
    ASSERT_TRUE(MakeTestVideo(root + "/clip0.mkv", "160x120", "25", "1"));
    const int count = 40;
    for (int i = 1; i < count; ++i)
        std::filesystem::copy_file(root + "/clip0.mkv", root + "/clip" + std::to_string(i) + ".mkv");
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host, true);
    // False for an empty list, so a table not yet filled cannot pass as fully read.
    auto allHaveInfo = [](const std::vector<clFileListEntryRef>& files) {
        for (const clFileListEntryRef& file : files)
            if (!file->info())
                return false;
        return !files.empty();
    };
    ASSERT_TRUE(WaitFor([&] { return allHaveInfo(dialog->currentFiles()); }));
    // The full 300 ms, so that an update arriving late is counted too.
    WaitFor([] { return false; }, 300);
    EXPECT_GE(dialog->infoUpdateCount(), 1);
    // At most one table update per 200 ms, plus one: after 1,000 ms, for example, six updates are
    // allowed.
    EXPECT_LE(dialog->infoUpdateCount(), timer.elapsed() / 200 + 1);

    // The file list reads what its rows lack, in batches too; its totals follow the ticks.
    std::vector<clFileListEntryRef> rows;
    // New rows without information, separate from the dialog's own entries, so the list has to
    // read all 40 itself.
    for (int i = 0; i < count; ++i)
        rows.push_back(std::make_shared<clFileListEntry>(Url(root + "/clip" + std::to_string(i) + ".mkv"),
                                                         QStringLiteral("Matroska"), nullptr, nullptr));
    timer.restart();
    auto list = KRABatchFileListDialog::create(rows, dialog);
    // Nothing delivered before the event loop turns: the length is a figure still counting.
    EXPECT_TRUE(list->statusText().endsWith(QStringLiteral(" so far (%1 files still being read)").arg(count)))
        << list->statusText().toStdString();
    host->setCurrentPanel(list);
    ASSERT_TRUE(WaitFor([&] { return list->infoDone(); }));
    // The same bound as above, against the list's own interval: one delivery per
    // kDeliveryIntervalMs, plus one.
    EXPECT_LE(list->deliveries(), timer.elapsed() / KRABatchFileListDialog::kDeliveryIntervalMs + 1);
    EXPECT_TRUE(list->statusText().startsWith(QStringLiteral("Converting 40 Files, Source Size: ")));
    EXPECT_FALSE(list->statusText().contains(QStringLiteral("so far"))) << list->statusText().toStdString();
    // The line under the list says what the figure says, once all is read.
    bool shown = false;
    // Some label inside the list view must show exactly the status text.
    for (const QLabel* label : list->view()->findChildren<QLabel*>())
        shown = shown || label->text() == list->statusText();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(list->buttonConvert()->isEnabled());
    // With every row unticked the count drops to 0 and Convert is disabled.
    list->onMenuUncheckAll();
    EXPECT_TRUE(list->statusText().startsWith(QStringLiteral("Converting 0 Files")));
    EXPECT_FALSE(list->buttonConvert()->isEnabled());
    // Its ticks are its own.
    EXPECT_TRUE(dialog->currentFiles()[0]->checked());
}

TEST_F(BatchConverter, SwitchingProfilesKeepsTheTicksOfTheOneLeft)
{
    const std::string root = dir.file("profiles");
    std::filesystem::create_directories(root + "/x");
    std::filesystem::create_directories(root + "/y");
    Touch(root + "/x/one.mkv", 10);
    Touch(root + "/y/two.mov", 10);
    // Profile A is saved empty. B ticks root/y recursively, marks the root SubSelected and lists
    // .MKV under File Types.
    auto a = KRABatchConverterProfile::newProfileNamed(QStringLiteral("A"));
    ASSERT_TRUE(a->save());
    auto b = KRABatchConverterProfile::newProfileNamed(QStringLiteral("B"));
    b->selection = QVariantMap{{QString::fromStdString(root), QStringLiteral("SubSelected")},
                               {QString::fromStdString(root + "/y"), QStringLiteral("Recursive")}};
    b->filtersData.insert(QStringLiteral("File Types"), {QStringLiteral(".MKV")});
    ASSERT_TRUE(b->save());

    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host);
    EXPECT_TRUE(dialog->profileList().contains(QStringLiteral("A")));
    // A is chosen before anything is ticked, so the tick of x below belongs to A.
    dialog->onProfileSelected(QStringLiteral("A"));
    const auto x = dialog->rootFolders().first()->subFolderAt(QStringLiteral("x"));
    const auto y = dialog->rootFolders().first()->subFolderAt(QStringLiteral("y"));
    ASSERT_TRUE(x && y);
    dialog->setFolderCheck(x, Recursive);

    // Leaving A must save its tick of x as "Recursive"; B's ticks then replace it: x unticked, y
    // ticked, and the host remembers B.
    dialog->onProfileSelected(QStringLiteral("B"));
    EXPECT_EQ(KRABatchConverterProfile::profileByName(QStringLiteral("A"))
                  ->selection.toMap()
                  .value(QString::fromStdString(root + "/x")),
              QVariant(QStringLiteral("Recursive")));
    EXPECT_EQ(x->checkState(), Unchecked);
    EXPECT_EQ(y->checkState(), Recursive);
    EXPECT_EQ(host->batchConverterProfile(), QStringLiteral("B"));
    // With .MKV listed under File Types in B, the test expects one.mkv to fail the filter.
    EXPECT_FALSE(dialog->filter()->testJustURL(Url(root + "/x/one.mkv")));

    // "(none selected)" keeps what is ticked; the converter window then asks for no profile.
    dialog->onProfileSelected(QString::fromLatin1(KRABatchConvertDialog::kNoneSelected));
    EXPECT_EQ(y->checkState(), Recursive);
    EXPECT_FALSE(dialog->currentProfileName());
    EXPECT_FALSE(host->batchConverterProfile());
}

TEST_F(BatchConverter, DroppedFoldersAreTickedAloneAndTheirParentSelected)
{
    const std::string root = dir.file("drop");
    for (const char* folder : {"/p/x", "/p/y", "/p/z", "/q"})
        std::filesystem::create_directories(root + folder);
    Touch(root + "/q/file.mkv");
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host);
    // q is ticked first, so the check below shows that the dropped folders are all that is then
    // ticked.
    dialog->setFolderCheck(dialog->rootFolders().first()->subFolderAt(QStringLiteral("q")), Recursive);

    dialog->selectTheseItems({Url(root + "/p/x"), Url(root + "/p/y")}, false);
    ASSERT_TRUE(WaitFor([&] { return !dialog->isSelecting(); }));
    ASSERT_TRUE(dialog->currentFolder());
    // The common parent p becomes the current folder, with just the two dropped folders ticked.
    EXPECT_EQ(dialog->currentFolder()->path(), QString::fromStdString(root + "/p"));
    EXPECT_EQ(dialog->selectedFolders(), (QList<QUrl>{Url(root + "/p/x"), Url(root + "/p/y")}));

    // A single file: nothing ticked, the selection stays.
    dialog->selectTheseItems({Url(root + "/q/file.mkv")}, false);
    ASSERT_TRUE(WaitFor([&] { return !dialog->isSelecting(); }));
    EXPECT_EQ(dialog->currentFolder()->path(), QString::fromStdString(root + "/p"));
    // After a dropped file the test expects p alone as the selected folder.
    EXPECT_EQ(dialog->selectedFolders(), QList<QUrl>{Url(root + "/p")});
}

TEST_F(BatchConverter, TreeRowsShowTheirStatePictureWhereTheCheckBoxWas)
{
    const std::string root = dir.file("states");
    for (const char* folder : {"/all/below", "/own"})
        std::filesystem::create_directories(root + folder);
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host);
    // The window is sized and shown so the viewport grab has real, painted rows to search.
    host->mainWindow()->resize(900, 500);
    host->mainWindow()->show();
    KRAOutlineView* tree = dialog->folderTree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex top = model->index(0, 0);
    tree->expand(top);
    ASSERT_TRUE(WaitFor([&] { return model->rowCount(top) == 2; }));
    const QModelIndex all = model->index(0, 0, top);
    const QModelIndex own = model->index(1, 0, top);
    ASSERT_EQ(all.data().toString(), QStringLiteral("all"));
    const clFolderListEntryRef rootFolder = dialog->rootFolders().first();
    const folderStateImageHelper& images = rootFolder->globals()->images();
    // Both the grab and the pictures are converted to ARGB32, so the pixel values ShowsAt compares
    // are in one format.
    auto shot = [&] { return tree->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    auto picture = [&](int state) {
        return images.checkBoxImageForState(state).convertToFormat(QImage::Format_ARGB32);
    };

    QImage before = shot();
    // Both rows start Unchecked; the positions found here are where the state pictures are checked
    // again after the ticks change.
    const QPoint allAt = FindInRow(before, picture(Unchecked), tree->visualRect(all));
    const QPoint ownAt = FindInRow(before, picture(Unchecked), tree->visualRect(own));
    ASSERT_FALSE(allAt.isNull());
    ASSERT_FALSE(ownAt.isNull());

    // A click on the picture and Space on a selected row change the ticks as on a check box.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, allAt + QPoint(8, 8));
    EXPECT_EQ(rootFolder->subFolderAt(QStringLiteral("all"))->checkState(), Recursive);
    tree->selectionModel()->setCurrentIndex(own, QItemSelectionModel::ClearAndSelect);
    // Two presses on the selected row: the click above gave Recursive, and after the second press
    // the test expects NonRecursive.
    QTest::keyClick(tree, Qt::Key_Space);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(rootFolder->subFolderAt(QStringLiteral("own"))->checkState(), NonRecursive);
    // With two of its children ticked and itself not, the root reads SubSelected.
    EXPECT_EQ(rootFolder->checkState(), SubSelected);

    const QImage after = shot();
    EXPECT_TRUE(ShowsAt(after, picture(Recursive), allAt));
    EXPECT_FALSE(ShowsAt(after, picture(NonRecursive), allAt));
    // The selected row still shows the exact opaque pixels of its picture, selection highlight and
    // all.
    EXPECT_TRUE(ShowsAt(after, picture(NonRecursive), ownAt)); // on the selected row
    EXPECT_FALSE(ShowsAt(after, picture(Recursive), ownAt));
    EXPECT_FALSE(FindInRow(after, picture(SubSelected), tree->visualRect(top)).isNull());
}

// A batch converter opens where the last one was left: the folder it showed, else the folder
// files were last opened from, else home; never the top of the disk.
TEST_F(BatchConverter, ANewBatchConverterOpensOnTheFolderShownLast)
{
    // opened lies inside home, shown elsewhere, so each expected path can come from only one
    // source.
    const std::string home = dir.file("home");
    const std::string opened = dir.file("home/opened");
    const std::string shown = dir.file("elsewhere/shown");
    for (const std::string& folder : {opened, shown})
        std::filesystem::create_directories(folder);
    TestEnvScope homeScope{"HOME", home};
    TestEnvScope userScope{"USER", "anna"};
    // Both remembered locations are cleared, so the first start can only fall back to home.
    QSettings().remove(QString::fromLatin1(KRABatchConvertDialog::kLocationKey));
    QSettings().remove(QString::fromLatin1(KRABatchConvertDialog::kSourceFolderKey));
    // Opens a fresh batch converter window, returns the folder it shows, then closes and releases
    // the window; the text in parentheses reports whichever wait failed.
    const auto openedAt = [&]() -> QString {
        auto host = KRAPanelHost::newWindow();
        host->startBatchConvertDialog();
        auto dialog = std::dynamic_pointer_cast<KRABatchConvertDialog>(host->currentPanel());
        if (!dialog)
            return QStringLiteral("(no batch converter)");
        // A real window's tree takes its first row as it first gets the keyboard, before the
        // start-up selection has begun.
        dialog->folderTree()->setCurrentIndex(dialog->folderTree()->model()->index(0, 0));
        if (!WaitFor([&] { return !dialog->isSelecting() && dialog->currentFolder(); }))
            return QStringLiteral("(nothing selected)");
        const QString path = dialog->currentFolder()->path();
        host->closeWindow();
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
        return path;
    };

    EXPECT_EQ(openedAt(), QString::fromStdString(home));
    // (Showing home was a choice of a folder too: it is the one remembered now.)
    QSettings().remove(QString::fromLatin1(KRABatchConvertDialog::kLocationKey));
    QSettings().setValue(QString::fromLatin1(KRABatchConvertDialog::kSourceFolderKey), QString::fromStdString(opened));
    EXPECT_EQ(openedAt(), QString::fromStdString(opened));

    // --convert-folder shows the folder, and a later start from the launcher finds it again.
    auto host = delegate.convertFolders({XStr::FromUTF8(shown.c_str())});
    auto dialog = std::dynamic_pointer_cast<KRABatchConvertDialog>(host->currentPanel());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->currentFolder() && !dialog->isSelecting(); }));
    EXPECT_EQ(dialog->currentFolder()->path(), QString::fromStdString(shown));
    // The test drops its own references before the release, so the window can really go before the
    // next start.
    dialog.reset();
    host->closeWindow();
    host.reset();
    KRAPanelHostBase::releaseAllInstances();
    ProcessPendingEvents();
    EXPECT_EQ(openedAt(), QString::fromStdString(shown));
}

// Leaving a running batch: Cancel returns to the batch converter with its ticks; closing the
// window asks first and says that the batch converter goes with it, and what then.
TEST_F(BatchConverter, LeavingARunningBatchSaysWhatCloses)
{
    const std::string root = dir.file("long");
    std::filesystem::create_directories(root);
    // A 60-second mpeg4 and aac clip, long enough for the batch to still be running when it is
    // paused.
    ASSERT_TRUE(
        MakeTestVideo(root + "/long.mkv", "320x240", "25", "60", {"-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac"}));
    std::shared_ptr<KRAPanelHost> host;
    auto dialog = OpenAt(root, &host, true);
    QWidget* window = host->window();
    // Starts converting and pauses at once; null when a panel never shows or the batch had already
    // ended, since then there is nothing left to ask about.
    const auto startPaused = [&]() -> std::shared_ptr<KRAProgressDialog> {
        dialog->convertButton()->click();
        std::shared_ptr<KRAPreConvertDialog> setup;
        if (!WaitFor([&] {
                return (setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel())) != nullptr;
            }))
            return nullptr;
        setup->buttonConvert()->click();
        std::shared_ptr<KRAProgressDialog> progress;
        if (!WaitFor([&] {
                return (progress = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel())) != nullptr;
            }))
            return nullptr;
        progress->onPause();
        return progress->allDone() ? nullptr : progress;
    };
    // Asks the window to close and returns the stop question it raises, or null if none shows.
    const auto question = [&]() -> QMessageBox* {
        window->close();
        return WaitFor([&] { return KitStopQuestionOf(window) != nullptr; }) ? KitStopQuestionOf(window) : nullptr;
    };

    auto progress = startPaused();
    ASSERT_TRUE(progress);
    QMessageBox* asked = question();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text(), KitStopQuestionText(QStringLiteral("the batch converter")));
    EXPECT_TRUE(asked->informativeText().contains(QStringLiteral("its ticks and filters are lost")))
        << asked->informativeText().toStdString();
    EXPECT_TRUE(asked->informativeText().contains(QStringLiteral("The launcher opens in its place.")));
    // Escape dismisses the question and keeps the window.
    QTest::keyClick(asked, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) == nullptr; }));
    // Escape stops only the batch: the question says where the window goes back to.
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) != nullptr; }));
    asked = KitStopQuestionOf(window);
    EXPECT_EQ(asked->text(), KitStopQuestionText());
    EXPECT_TRUE(asked->informativeText().contains(QStringLiteral("goes back to the batch converter as it was")))
        << asked->informativeText().toStdString();
    QTest::keyClick(asked, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) == nullptr; }));

    // Cancel: back on the batch converter as it was, its ticks still there.
    progress->buttonCancel()->click();
    ASSERT_TRUE(WaitFor([&] { return host->currentPanel() == dialog; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(dialog->rootFolders().first()->checkState(), Recursive);
    progress.reset();

    // A window of the command line that is the program's last: closing it ends the program.
    host->setSuppressReturnToLauncher(true);
    progress = startPaused();
    ASSERT_TRUE(progress);
    asked = question();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->informativeText().contains(QStringLiteral("the program ends")))
        << asked->informativeText().toStdString();
    EXPECT_FALSE(asked->informativeText().contains(QStringLiteral("launcher")));
    QPushButton* stop = nullptr;
    for (QAbstractButton* button : asked->buttons())
        if (button->text() == KitStopQuestionStopLabel())
            stop = qobject_cast<QPushButton*>(button);
    ASSERT_TRUE(stop);
    stop->click();
    EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    // Choosing Stop hides the window and records a quit in the progress panel's events.
    EXPECT_TRUE(progress->events()->bEvtQuit());
}

// Closing the batch converter goes back to the window it was opened from on every road: the
// launcher, also when the window was --convert-files's and reached the launcher by Escape. Only
// where nothing is left to go back to (--convert-folder's own window, the last one) does it
// ask, saying that the program ends; Cancel keeps the window, Close closes it for good.
TEST_F(BatchConverter, ClosingTheBatchConverterGoesBackWhereItWasOpenedFrom)
{
    const std::string folder = dir.file("roads");
    std::filesystem::create_directories(folder);
    Touch(folder + "/clip.mkv", 100);
    // Counts hosts that show the launcher in a visible window.
    const auto launcherCount = [] {
        size_t count = 0;
        for (const auto& host : KRAPanelHostBase::allInstances())
            count += host->isCurrentPanelLauncher() && host->window()->isVisible() ? 1 : 0;
        return count;
    };
    // Handles pending events, then waits the full 100 ms, since its condition never holds.
    const auto settle = [] {
        ProcessPendingEvents();
        WaitFor([] { return false; }, 100);
    };
    const struct {
        const char* road;
        std::function<std::shared_ptr<KRAPanelHost>()> open;
    } roads[] = {
        {"the launcher's Batch Converter",
         [] {
             auto host = KRAPanelHost::newLauncher();
             host->startBatchConvertDialog();
             return host;
         }},
        {"--convert-files, Escape to the launcher, its Batch Converter",
         [&] {
             auto host = delegate.convertFiles({XStr::FromUTF8((folder + "/clip.mkv").c_str())});
             auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
             if (!setup)
                 return std::shared_ptr<KRAPanelHost>();
             // Cancelling the setup plays the part of Escape; the road counts only if it really
             // lands on the launcher.
             setup->cancelOperation(nullptr);
             if (!host->isCurrentPanelLauncher())
                 return std::shared_ptr<KRAPanelHost>();
             host->startBatchConvertDialog();
             return host;
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        std::shared_ptr<KRAPanelHost> host = road.open();
        ASSERT_TRUE(host);
        ASSERT_TRUE(std::dynamic_pointer_cast<KRABatchConvertDialog>(host->currentPanel()));
        EXPECT_FALSE(host->closeEndsProgramWithSetup());
        // Ctrl+W must hide the window with exactly one launcher visible and no end question asked.
        QTest::keyClick(host->window(), Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor([&] { return !host->window()->isVisible() && launcherCount() == 1; }));
        EXPECT_FALSE(host->endQuestion());
        KRAPanelHostBase::releaseAllInstances();
        settle();
    }

    // --convert-folder: the batch converter is the program's last window.
    auto host = delegate.convertFolders({XStr::FromUTF8(folder.c_str())});
    ASSERT_TRUE(std::dynamic_pointer_cast<KRABatchConvertDialog>(host->currentPanel()));
    QWidget* window = host->window();
    // Cancel comes first and must leave the window open, so the second round closes the same
    // window; "&Close" is the button's text with its mnemonic marker.
    for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("&Close")}) {
        SCOPED_TRACE(answer.toStdString());
        window->close();
        ASSERT_TRUE(WaitFor([&] { return host->endQuestion() && host->endQuestion()->isVisible(); }));
        QMessageBox* asked = host->endQuestion();
        EXPECT_EQ(asked->text(), QStringLiteral("Close the batch converter?"));
        EXPECT_TRUE(asked->informativeText().contains(KitLastWindowNote())) << asked->informativeText().toStdString();
        EXPECT_TRUE(asked->informativeText().contains(QStringLiteral("its ticks and filters are lost")));
        // Cancel is the default button, so Enter keeps the window.
        EXPECT_EQ(asked->defaultButton()->text(), QStringLiteral("Cancel"));
        EXPECT_TRUE(window->isVisible()) << "not before the answer";
        for (QAbstractButton* button : asked->buttons())
            if (button->text() == answer)
                button->click();
        settle();
    }
    EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    // After Close the window is hidden and no launcher opens in its place.
    EXPECT_EQ(launcherCount(), 0u);
}
