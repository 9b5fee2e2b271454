// The converter window, the launcher and the application's delegate: a real file converted
// from the command-line entry to the output, the close rule, drops, and the update link.
#include "app/KRAPanelHost.h"
#include "app/AppTestSupport.h"
#include "app/KREAppDelegate.h"
#include "app/KRELauncher.h"
#include "common/MediaTestFiles.h"
#include "common/QtTestPrint.h"
#include "job/QKConversionSpec.h"
#include "naming/ui/KRAFileAlreadyExistsDialog.h"
#include "platform/XWorkspace.h"
#include "progress/KRAProgressDialog.h"
#include "setup/KRAPreConvertDialog.h"
#include "xclass/XRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QTreeView>

#include <atomic>

namespace {

// Each test gets a temporary folder, a store scope, and application data redirected into that
// folder for as long as the fixture lives.
class ConverterWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Tests install these static hooks with lambdas that capture their locals by reference;
        // resetting them keeps a later test from calling into a finished one.
        KRAPanelHost::setBatchConverterFactory(nullptr);
        QKLauncherBase::setVersionLookup(nullptr);
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    // Goes through XPathFromFileURL to bytes, so names that are not UTF-8 compare byte for byte
    // with the paths the tests made.
    std::string PathOf(const QUrl& url) { return XPathFromFileURL(url).ToUTF8String(); }

    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
};

// A panel that is neither launcher nor root.
class PlainPanel : public QKPanelViewController {};

// Clicks Convert and follows the window until its batch is over; the progress dialog it ran.
std::shared_ptr<KRAProgressDialog> ConvertAndWait(const std::shared_ptr<KRAPanelHost>& host)
{
    // Returns null when the current panel is not the setup dialog; callers assert on the result.
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
    if (!setup)
        return nullptr;
    setup->buttonConvert()->click();
    std::shared_ptr<KRAProgressDialog> progress;
    // WaitFor's result is not checked here, so after a timeout the returned dialog may be null or
    // unfinished; callers check it.
    WaitFor([&] {
        // The progress panel is captured the first time it shows, so a later switch away from it
        // does not lose it.
        if (!progress)
            progress = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
        return progress && progress->allDone();
    });
    return progress;
}

} // namespace

TEST_F(ConverterWindow, ConvertsACommandLineFileEndToEndThenAsksBeforeOverwriting)
{
    // A name that is not UTF-8 must come out with the same bytes and the new extension.
    const std::string source = dir.file("clip\xff.mkv");
    ASSERT_TRUE(MakeTestVideo(source, "320x240", "25", "1", {"-c:v", "mpeg4", "-c:a", "aac"}));
    KREAppDelegate delegate;
    // The second path does not exist: it is left out of the entries and named in lastReport,
    // leaving one entry.
    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str()), XStr::FromUTF8(dir.file("gone.mkv").c_str())});
    EXPECT_TRUE(delegate.lastReport().contains(QStringLiteral("gone.mkv (does not exist)")))
        << delegate.lastReport().toStdString();
    ASSERT_EQ(host->conversionEntries().size(), 1);
    EXPECT_EQ(PathOf(host->conversionEntries()[0]->namingURL()), source);
    // Files from the command line set suppressReturnToLauncher, so closing this window does not
    // bring a launcher back.
    EXPECT_TRUE(host->suppressReturnToLauncher());

    const auto progress = ConvertAndWait(host);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(host->checkFilenamesState());
    ASSERT_EQ(host->checkFilenamesState()->entries.size(), 1);
    const std::string output = PathOf(host->checkFilenamesState()->entries[0]->destination);
    // rfind with position 0 is a starts-with test: the output keeps the source's stem bytes and
    // the dot, followed by the new extension.
    EXPECT_EQ(output.rfind(dir.file("clip\xff."), 0), 0u) << output;
    EXPECT_NE(output, source);
    // The rest needs the output: without it, no dialog would ever ask.
    ASSERT_TRUE(RunProgramQuietly({"ffprobe", "-v", "error", output}));
    EXPECT_TRUE(PathExists(source));

    // Again: the output exists now, so the window asks first; Cancel leads back to the setup.
    auto again = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(again->currentPanel());
    ASSERT_TRUE(setup);
    setup->buttonConvert()->click();
    ASSERT_TRUE(
        WaitFor([&] { return again->fileAlreadyExistsDialog() && again->fileAlreadyExistsDialog()->isVisible(); }));
    // Cancel closes the exists dialog and puts the setup panel back as the current panel.
    again->fileAlreadyExistsDialog()->onButtonCancel();
    EXPECT_TRUE(WaitFor([&] { return again->currentPanel() == setup && !again->fileAlreadyExistsDialog(); }));
}

// The name of the report, in Latin-1: its output would be the source itself, so the window
// asks; a suffix added there keeps the name's bytes, and the output is real media.
TEST_F(ConverterWindow, ALatin1NamedSourceConvertsUnderANameGivenInTheExistsDialog)
{
    const std::string source = dir.file("caf\xe9.mp4");
    ASSERT_TRUE(MakeTestVideo(source, "160x120", "25", "1", {"-c:v", "mpeg4"}));
    // Kept to show afterwards that converting did not change the source.
    const std::string before = ReadTestFile(source);
    // Already in MP4, the output is named beside the source; a file already there is asked about.
    const std::string taken = dir.file("caf\xe9 (2).mp4");
    WriteTextFile(taken, "taken");
    KREAppDelegate delegate;
    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    ASSERT_EQ(host->conversionEntries().size(), 1);
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
    ASSERT_TRUE(setup);
    setup->buttonConvert()->click();
    ASSERT_TRUE(
        WaitFor([&] { return host->fileAlreadyExistsDialog() && host->fileAlreadyExistsDialog()->isVisible(); }));
    KRAFileAlreadyExistsDialog* exists = host->fileAlreadyExistsDialog();
    ASSERT_EQ(exists->items().size(), 1);
    EXPECT_EQ(PathOf(exists->items()[0]->destination), taken);
    // The suffix goes after the stem and before the extension, so "(2)" becomes "(2) small" with
    // the name's other bytes kept.
    exists->appendToAll(QStringLiteral(" small"));
    // Checking the new names runs asynchronously, so OK is clicked only once checking is over and
    // going on is allowed.
    ASSERT_TRUE(WaitFor([&] { return !exists->isChecking() && exists->canGoOn(); }));
    EXPECT_EQ(PathOf(exists->items()[0]->destination), dir.file("caf\xe9 (2) small.mp4"));
    exists->okButton()->click();

    std::shared_ptr<KRAProgressDialog> progress;
    ASSERT_TRUE(WaitFor([&] {
        if (!progress)
            progress = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
        return progress && progress->allDone();
    }));
    // The test video lasts about one second, so the output's probed duration must be within 0.2
    // seconds of that.
    EXPECT_NEAR(ProbedDuration(dir.file("caf\xe9 (2) small.mp4")), 1.0, 0.2);
    EXPECT_TRUE(ReadTestFile(source) == before) << "the source is untouched";
    EXPECT_EQ(ReadTestFile(taken), "taken");
}

TEST_F(ConverterWindow, BuildsTheBatchFromTheCheckedDestinationsOnly)
{
    auto host = KRAPanelHost::newWindow();
    auto other = KRAPanelHost::newWindow();
    // A file URL, a plain path string and an integer; the first two become entries and the integer
    // is dropped.
    host->preConvertFrom(QVariantList{QUrl::fromLocalFile("/v/a.mov"), QStringLiteral("/v/b.mov"), 42}, nullptr);
    other->preConvertFrom(QVariantList{QUrl::fromLocalFile("/v/c.mov")}, nullptr);
    ASSERT_EQ(host->conversionEntries().size(), 2); // the number is dropped
    EXPECT_EQ(other->conversionEntries().size(), 1);
    // Each window has its own config and info cache, not ones shared with other windows.
    EXPECT_NE(host->config(), other->config());
    EXPECT_NE(host->infoCache(), other->infoCache());

    // No check yet: an empty batch.
    ASSERT_TRUE(host->conversionSpec());
    EXPECT_TRUE(host->conversionSpec()->entries.isEmpty());

    auto state = std::make_shared<KRACheckFilenamesState>();
    for (const char* to : {"/out/a.mp4", "/out/b.mp4"}) {
        auto entry = std::make_shared<KRACheckFileNamesEntry>();
        // Indexed by the number of entries added so far, 0 then 1, so each state entry points at
        // the source of the matching conversion entry.
        entry->source2 = host->conversionEntries()[state->entries.size()]->source2();
        entry->destination = QUrl::fromLocalFile(to);
        entry->sourceSizeBytes = 7;
        state->entries.append(entry);
    }
    // An unchecked entry is left out of the batch, leaving only b.
    state->entries[0]->checked = false;
    // Builds the conversion spec from the checked entries and switches the window to the progress
    // panel.
    host->checkFileNamesDone(state, false, nullptr);
    const auto spec = host->conversionSpec();
    ASSERT_EQ(spec->entries.size(), 1);
    EXPECT_EQ(spec->entries[0]->urlTo, QUrl::fromLocalFile("/out/b.mp4"));
    EXPECT_EQ(spec->entries[0]->sourceSizeBytes, 7u);
    // The batch uses the encoder that is active in this window's own config.
    EXPECT_EQ(spec->Encoder->name(), host->config()->activeEncoder()->name());
    EXPECT_TRUE(std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel()));
}

TEST_F(ConverterWindow, ClosingAConverterWindowBringsBackOneLauncher)
{
    auto host = KRAPanelHost::newWindow();
    host->setCurrentPanel(std::make_shared<PlainPanel>());
    EXPECT_EQ(host->window()->windowTitle(), QStringLiteral("Marvoni Video Converter"));
    // Closing a plain converter window brings back a launcher, and it is then the only host left.
    host->window()->close();
    ProcessPendingEvents();
    auto launcher = std::dynamic_pointer_cast<KRAPanelHost>(KRAPanelHostBase::findLauncher());
    ASSERT_TRUE(launcher);
    EXPECT_EQ(KRAPanelHostBase::allInstances().size(), 1u);

    // The launcher's own window and a command-line window close for good.
    launcher->window()->close();
    auto fromCommandLine = KRAPanelHost::newWindow();
    // Like a window opened from the command line, this one closes for good.
    fromCommandLine->setSuppressReturnToLauncher(true);
    fromCommandLine->setCurrentPanel(std::make_shared<PlainPanel>());
    fromCommandLine->window()->close();
    ProcessPendingEvents();
    EXPECT_TRUE(KRAPanelHostBase::allInstances().empty());
}

TEST_F(ConverterWindow, CommandLineEntriesKeepTheirBytes)
{
    // Writable char arrays, because parseCommandLine takes argv-style char pointers.
    char program[] = "marvoni-video", files[] = "--convert-files", dashes[] = "--", odd[] = "a\xff b.mkv",
         dash[] = "-x.mkv", folder[] = "--convert-folder", bogus[] = "--bogus";
    // After "--" the rest are paths, so "-x.mkv" is taken as a file rather than an option.
    char* convert[] = {program, files, odd, dashes, dash};
    auto line = KREAppDelegate::parseCommandLine(5, convert);
    ASSERT_EQ(line.kind, KREAppDelegate::CommandLine::Kind::ConvertFiles);
    ASSERT_EQ(line.paths.size(), 2u);
    EXPECT_EQ(line.paths[0].ToUTF8String(), std::string("a\xff b.mkv"));
    EXPECT_EQ(line.paths[1].ToUTF8String(), "-x.mkv");

    char* both[] = {program, files, odd, folder};
    // Asking for files and a folder at once is refused as Wrong.
    EXPECT_EQ(KREAppDelegate::parseCommandLine(4, both).kind, KREAppDelegate::CommandLine::Kind::Wrong);
    char* wrong[] = {program, bogus};
    EXPECT_EQ(KREAppDelegate::parseCommandLine(2, wrong).kind, KREAppDelegate::CommandLine::Kind::Wrong);
    char* none[] = {program};
    EXPECT_EQ(KREAppDelegate::parseCommandLine(1, none).kind, KREAppDelegate::CommandLine::Kind::Launcher);
    // A folder request with no paths is still a folder request, with an empty path list.
    char* empty[] = {program, folder};
    line = KREAppDelegate::parseCommandLine(2, empty);
    EXPECT_EQ(line.kind, KREAppDelegate::CommandLine::Kind::ConvertFolders);
    EXPECT_TRUE(line.paths.empty());
}

TEST_F(ConverterWindow, LauncherDropsGoToTheSetupOrTheBatchConverter)
{
    std::optional<QList<QUrl>> batchSelection;
    // Replaces the batch converter with a plain panel, so the test sees the selection it was given
    // without building a real one.
    KRAPanelHost::setBatchConverterFactory(
        [&](const std::shared_ptr<KRAPanelHost>&, const std::optional<QList<QUrl>>& selection) {
            batchSelection = selection;
            return std::make_shared<PlainPanel>();
        });
    const std::string clip = dir.file("clip\xff.mkv");
    WriteTextFile(clip, "x");
    // A URI list with CRLF line ends and a comment line, which the drop has to skip.
    const QByteArray uriList = XFileURL(XStr::FromUTF8(clip.c_str())).toEncoded() + "\r\n# comment\r\n";

    auto host = KRAPanelHost::newLauncher();
    auto launcher = std::dynamic_pointer_cast<KRELauncher>(host->currentPanel());
    ASSERT_TRUE(launcher);
    auto drop = [&](const QByteArray& list) {
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), list);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Calls the drop handler directly with a built event, without a real drag.
        return launcher->performDragOperation(&event, nullptr);
    };

    ASSERT_TRUE(drop(uriList));
    ASSERT_TRUE(std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel()));
    ASSERT_EQ(host->conversionEntries().size(), 1);
    EXPECT_EQ(PathOf(host->conversionEntries()[0]->namingURL()), clip);
    // A single file goes to the setup dialog, and the batch converter factory is never called.
    EXPECT_FALSE(batchSelection);

    // Files and a folder: the batch converter, with everything selected, as no batch profile.
    host->setCurrentPanel(launcher);
    // A file and a folder together go to the batch converter factory with both URLs selected.
    ASSERT_TRUE(drop(uriList + XFileURL(XStr::FromUTF8(dir.path().c_str())).toEncoded()));
    ASSERT_TRUE(batchSelection);
    EXPECT_EQ(batchSelection->size(), 2);
    // The factory's panel is not stored as the host's batch converter.
    EXPECT_FALSE(host->batchConverter());

    // A URL that is not a file is refused.
    EXPECT_FALSE(drop("http://127.0.0.1/clip.mkv\r\n"));
}

TEST_F(ConverterWindow, UpdateLinkOnlyForAnotherListedVersion)
{
    std::atomic<int> asked{0};
    QString listed = QStringLiteral("99.0");
    // Each lookup checks the program name it was asked about and returns whatever version listed
    // holds at that moment.
    QKLauncherBase::setVersionLookup([&](const QString& name) -> std::optional<QKLauncherBase::ListedVersion> {
        EXPECT_EQ(name, QStringLiteral("Marvoni Video Converter Mac"));
        const QString version = listed;
        ++asked;
        return QKLauncherBase::ListedVersion{version, QStringLiteral("http://127.0.0.1:8766/new")};
    });
    auto newer = std::make_shared<KRELauncher>();
    newer->view();
    // The lookup finishes later, so the test waits for the update URL to be set.
    ASSERT_TRUE(WaitFor([&] { return !newer->updateURL().isEmpty(); }));
    // The link text names the listed version.
    EXPECT_EQ(newer->updateLink()->text(), QStringLiteral("update to 99.0"));
    EXPECT_FALSE(newer->updateLink()->isHidden());

    // Listed at the program's own version, the link stays hidden.
    listed = QStringLiteral(MARVONI_APP_VERSION);
    auto same = std::make_shared<KRELauncher>();
    same->view();
    // Waits for the second lookup to be counted, then processes events so its result is applied
    // before the check.
    ASSERT_TRUE(WaitFor([&] { return asked == 2; }));
    ProcessPendingEvents();
    EXPECT_TRUE(same->updateLink()->isHidden());

    // With this registry value set, a new launcher does no lookup, and the count stays at 2.
    XRegistry::SetDWORD(1, L"NoCheckUpdates");
    std::make_shared<KRELauncher>()->view();
    ProcessPendingEvents();
    EXPECT_EQ(asked, 2);
}

TEST_F(ConverterWindow, DelegateIgnoresWindowsThatAreNotConverterWindows)
{
    KREAppDelegate delegate;
    auto plain = KRAPanelHostBase::newWindow();
    // A base host is not a converter window, so the delegate leaves it without a panel.
    delegate.preConvertFrom({QUrl::fromLocalFile("/v/a.mov")}, plain, nullptr);
    EXPECT_FALSE(plain->currentPanel());
}

TEST_F(ConverterWindow, OpenFileDialogRemembersItsFolderOnlyOnOK)
{
    const std::string clip = dir.file("a clip.mkv");
    WriteTextFile(clip, "x");
    // Starts with no remembered folder, so a save can only come from this test.
    QSettings().remove(QString::fromLatin1(KRAPanelHost::kSourceFolderKey));
    auto host = KRAPanelHost::newLauncher();
    const auto launcher = host->currentPanel();

    host->startOpenFileDialog();
    ASSERT_TRUE(host->openFileDialog());
    // Rejecting the dialog saves no folder and leaves the launcher showing.
    host->openFileDialog()->reject();
    ProcessPendingEvents();
    EXPECT_FALSE(QSettings().contains(QString::fromLatin1(KRAPanelHost::kSourceFolderKey)));
    EXPECT_EQ(host->currentPanel(), launcher);

    host->startOpenFileDialog();
    QFileDialog* dialog = host->openFileDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    // Only what the converter reads is on offer.
    ASSERT_EQ(dialog->nameFilters().size(), 1);
    // The single filter offers upper-case patterns as well, such as "*.MKV".
    EXPECT_TRUE(dialog->nameFilters().value(0).contains(QStringLiteral("*.MKV")));
    dialog->setDirectory(QString::fromStdString(dir.path()));
    dialog->selectFile(QStringLiteral("a clip.mkv"));
    // Calls the dialog's accept slot directly instead of clicking its Open button.
    QMetaObject::invokeMethod(dialog, "accept"); // as its Open button does
    ProcessPendingEvents();
    // Accepting saves the folder of the chosen file as the source folder.
    EXPECT_EQ(QSettings().value(QString::fromLatin1(KRAPanelHost::kSourceFolderKey)).toString(),
              QString::fromStdString(dir.path()));
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->invokerPanel(), launcher); // Back returns to the launcher
    ASSERT_EQ(host->conversionEntries().size(), 1);
    EXPECT_EQ(PathOf(host->conversionEntries()[0]->namingURL()), clip);

    // A whole path typed (or pasted) into the name field: its folder is the one used last, not
    // the one the dialog showed.
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(elsewhere)));
    WriteTextFile(elsewhere + "/typed.mkv", "x");
    auto typing = KRAPanelHost::newLauncher();
    typing->startOpenFileDialog();
    dialog = typing->openFileDialog();
    ASSERT_TRUE(dialog);
    // A new dialog opens in the folder the previous one saved.
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.path()));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QString::fromStdString(elsewhere + "/typed.mkv"));
    // Return in the name field accepts the whole typed path, and the saved folder is that path's
    // folder, not the one the dialog showed.
    QTest::keyClick(name, Qt::Key_Return);
    ProcessPendingEvents();
    ASSERT_TRUE(std::dynamic_pointer_cast<KRAPreConvertDialog>(typing->currentPanel()));
    EXPECT_EQ(QSettings().value(QString::fromLatin1(KRAPanelHost::kSourceFolderKey)).toString(),
              QString::fromStdString(elsewhere));
}

// The open dialog's one type offers every extension of the program's format lists, read here
// from the texts the lists are built from, the sound-only list included.
TEST_F(ConverterWindow, OpenDialogTypeListsEveryExtensionTheProgramReads)
{
    const QStringList filters = KRAPanelHost::openDialogNameFilters();
    ASSERT_EQ(filters.size(), 1);
    const QString filter = filters.first();
    const QSet<QString> patterns = [&] {
        // Takes the text after the first "(" and drops the last character, then splits it on
        // spaces into patterns.
        const QString inside = filter.mid(filter.indexOf('(') + 1).chopped(1);
        const QStringList list = inside.split(' ', Qt::SkipEmptyParts);
        return QSet<QString>(list.begin(), list.end());
    }();
    int extensions = 0;
    for (const char* list : {"decoders.txt", "decoders-audio.txt"}) {
        QFile file(QStringLiteral(MARVONI_TESTS_SOURCE_DIR "/../resources/") + QString::fromLatin1(list));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << list;
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // The list files alternate lines; the second, fourth and later lines hold the
        // semicolon-separated extensions.
        for (qsizetype i = 1; i < lines.size(); i += 2)
            for (const QString& extension : lines[i].trimmed().split(';', Qt::SkipEmptyParts)) {
                // Each extension must be offered in both lower and upper case.
                EXPECT_TRUE(patterns.contains('*' + extension.toLower())) << list << ": " << extension.toStdString();
                EXPECT_TRUE(patterns.contains('*' + extension.toUpper())) << list << ": " << extension.toStdString();
                ++extensions;
            }
    }
    // Guards against passing trivially when a list is empty or its lines were not read.
    EXPECT_GT(extensions, 50);
}

// Names typed into the open dialog: each readable file is taken, whatever its type (the dialog
// itself drops a name its filter hides); a name that is no file is named in one notice.
TEST_F(ConverterWindow, OpenDialogTakesEveryTypedFileAndNamesTheRest)
{
    // Sound files and a text file; the text file shows that a typed name is taken whatever its
    // type.
    for (const char* name : {"tone.au", "tone.oga", "tone.caf", "notes.txt"})
        WriteTextFile(dir.file(name), "x");
    auto host = KRAPanelHost::newLauncher();
    host->startOpenFileDialog();
    QFileDialog* dialog = host->openFileDialog();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(QString::fromStdString(dir.path()));
    ProcessPendingEvents();
    // Its detail view shows each file's size and date whole.
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(details);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    // Columns 1 and 3 hold each file's size and date.
    for (int column : {1, 3}) {
        const auto text = [&] {
            const QModelIndex first = details->model()->index(0, column, details->rootIndex());
            return first.data().toString();
        };
        // Column widths settle only after the model has loaded the folder, so the test waits up to
        // 30 seconds for the text to fit.
        EXPECT_TRUE(WaitFor(
            [&] {
                return !text().isEmpty() &&
                       details->columnWidth(column) > details->fontMetrics().horizontalAdvance(text());
            },
            30000))
            << "column " << column << " is " << details->columnWidth(column) << " wide for " << text().toStdString();
    }
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    // Five quoted names, one of them missing; the others must be taken in the order they were
    // typed.
    name->setText(QStringLiteral("\"tone.au\" \"tone.oga\" \"notes.txt\" \"gone.mkv\" \"tone.caf\""));
    ProcessPendingEvents();
    QMetaObject::invokeMethod(dialog, "accept");
    ProcessPendingEvents();
    ASSERT_TRUE(std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel()));
    std::vector<std::string> taken;
    for (const KRAPreConvertEntryRef& entry : host->conversionEntries())
        taken.push_back(PathOf(entry->namingURL()));
    EXPECT_EQ(taken, (std::vector<std::string>{dir.file("tone.au"), dir.file("tone.oga"), dir.file("notes.txt"),
                                               dir.file("tone.caf")}));
    QMessageBox* notice = nullptr;
    // The notice is the visible message box among the window's children; if several were visible,
    // the last one found would be checked.
    for (QMessageBox* box : host->window()->findChildren<QMessageBox*>())
        if (box->isVisible())
            notice = box;
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text().toStdString(), "gone.mkv was left out: it is no file that can be read.");
}
