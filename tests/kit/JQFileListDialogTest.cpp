// The file-list panel in a small window host of the test's own: what it lists, copies,
// saves and reveals, the keys, and going back.
#include "kit/JQFileListDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/TestDBus.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

namespace {

// Runs three rounds of posted-event delivery and event processing, so work queued by a handler in
// an earlier round, such as the host's queued release of a replaced panel, also gets its turn.
void ProcessPending()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

// Shows one panel at a time in a plain window, as the program's window host does: the
// panel's view fills the window, and a panel that is replaced lives until the current event
// has been handled.
class TestHost : public KRAPanelHostInterface {
public:
    TestHost()
    {
        window.resize(600, 400);
        // The layout belongs to the window; each panel's view is added to it and taken out again
        // when the panel is replaced.
        m_layout = new QVBoxLayout(&window);
    }

    // Detaches the old view before the new one is added, so the layout only ever holds one view.
    // The old panel is moved into a queued no-op lambda, so the host's last reference to it drops
    // only after the current event is handled. This lets a panel replace itself from its own
    // button handler.
    void setCurrentPanel(const std::shared_ptr<KRAPanel>& panel) override
    {
        // Setting the same panel again does nothing, so panelWillClose and panelDidBecomeVisible
        // are not called twice.
        if (panel == m_current)
            return;
        if (m_current) {
            m_current->panelWillClose();
            if (QWidget* view = m_current->panelView()) {
                m_layout->removeWidget(view);
                view->hide();
                // Once unparented, the old view is no longer a child of the window, so the window
                // will not delete it and findChild searches on the window no longer reach it.
                view->setParent(nullptr);
            }
            std::shared_ptr<KRAPanel> old = std::move(m_current);
            // The lambda captures the only local copy of old, so the panel is released when Qt
            // runs and discards the queued call.
            QMetaObject::invokeMethod(
                qApp, [old] {}, Qt::QueuedConnection);
        }
        m_current = panel;
        // A null panel closes the window and leaves no current panel.
        if (!panel) {
            window.close();
            return;
        }
        QWidget* view = panel->panelView();
        m_layout->addWidget(view);
        view->show();
        window.show();
        // The panel is told it is visible only after its view and the window are shown.
        panel->panelDidBecomeVisible();
    }
    std::shared_ptr<KRAPanel> currentPanel() const override { return m_current; }
    // There is no root panel, so returnToRoot reports failure and returnToRootOrClose always
    // closes the window.
    std::shared_ptr<KRAPanel> rootPanel() const override { return nullptr; }
    void panelBacktraceTo(const std::shared_ptr<KRAPanel>& panel) override { setCurrentPanel(panel); }
    bool returnToRoot() override { return false; }
    void returnToRootOrClose() override { setCurrentPanel(nullptr); }
    void panelNameChanged() override {}
    QWidget* mainWindow() override { return &window; }
    std::shared_ptr<void> contextData() const override { return nullptr; }
    void setContextData(std::shared_ptr<void>) override {}

    // The window is public so tests can activate it and search it for the dialogs and alerts that
    // a panel opens on it.
    QWidget window;

private:
    QVBoxLayout* m_layout;
    // The host's shared_ptr is what keeps a shown panel alive, and the ownership test relies on
    // nothing else holding it.
    std::shared_ptr<KRAPanel> m_current;
};

// An empty panel, used as the one the list panel returns to.
class PlainPanel : public QKPanelViewController {};

// The save dialog and the failure alert replaced by scripted answers.
class ScriptedSavePanel : public JQFileListDialog {
public:
    // Counts save-location requests, so a test can tell whether the panel asked at all.
    int asked = 0;
    std::optional<QString> answer; // nullopt: the user cancels
    std::vector<std::pair<QString, QString>> failures;
    // When set, the base class's real alert is also shown, so its text and modality can be
    // checked.
    bool realAlert = false;

protected:
    void chooseSaveLocation(SaveLocationHandler handler) override
    {
        ++asked;
        // A cancel is modelled by never calling the handler, so nothing after the choice runs.
        if (answer)
            handler(*answer);
    }
    void reportSaveFailure(const QString& path, const QString& reason) override
    {
        failures.emplace_back(path, reason);
        if (realAlert)
            JQFileListDialog::reportSaveFailure(path, reason);
    }
};

// Turns a path given as bytes into a file URL through XStr and XFileURL; Bytes below goes the
// other way, so tests compare paths as byte strings.
QUrl Url(const std::string& path)
{
    return XFileURL(XStr::FromUTF8(path));
}

// Converts text from the panel or the clipboard back into its byte string, so expectations can be
// written as raw paths.
std::string Bytes(const QString& text)
{
    return XStrFromQString(text).ToUTF8String();
}

std::string ClipboardBytes()
{
    return Bytes(QGuiApplication::clipboard()->text());
}

// Replaces the whole selection with whole rows. The order given does not matter, because the panel
// reports selected rows in table order.
void SelectRows(JQFileListDialog& panel, std::initializer_list<int> rows)
{
    QItemSelectionModel* selection = panel.table()->selectionModel();
    selection->clearSelection();
    for (const int row : rows)
        selection->select(panel.table()->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Creates a panel, or a subclass such as ScriptedSavePanel, gives it the list and the host, and
// makes it current; the returned pointer is shared with the host.
template <class Panel = JQFileListDialog>
std::shared_ptr<Panel> Shown(const std::shared_ptr<TestHost>& host, const QList<QUrl>& urls)
{
    auto panel = std::make_shared<Panel>();
    panel->setArrFileURLs(urls);
    panel->setPanelHost(host);
    host->setCurrentPanel(panel);
    return panel;
}

TEST(JQFileListDialog, MergedTextSkipsEmptyPathsAndHasNoStrayLineFeeds)
{
    const QList<QUrl> urls = {QUrl(), Url("/v/a.mp4"), QUrl(QStringLiteral("https://127.0.0.1/x")), Url("/v/b.mp4"),
                              QUrl()};
    // The empty URLs and the https one contribute nothing. Only the two local paths remain, joined
    // by one line feed with none at either end.
    EXPECT_EQ(JQFileListDialog::mergeURLs(urls), QStringLiteral("/v/a.mp4\n/v/b.mp4"));
    EXPECT_EQ(JQFileListDialog::mergeURLs({Url("/v/a.mp4")}), QStringLiteral("/v/a.mp4"));
    // A list of only empty entries gives an empty string, the same as an empty list.
    EXPECT_TRUE(JQFileListDialog::mergeURLs({QUrl(), QUrl()}).isEmpty());
    EXPECT_TRUE(JQFileListDialog::mergeURLs({}).isEmpty());
}

TEST(JQFileListDialog, CopyAndSelectionWorkOnTheSelectedRowsOrOnAll)
{
    auto host = std::make_shared<TestHost>();
    const QList<QUrl> urls = {Url("/v/a.mp4"), Url("/v/b.mp4"), Url("/v/c.mp4")};
    auto panel = Shown(host, urls);
    ASSERT_NE(panel->table(), nullptr);
    EXPECT_EQ(panel->table()->model()->rowCount(), 3);
    EXPECT_EQ(panel->table()->model()->columnCount(), 1);
    EXPECT_EQ(panel->table()->model()->index(1, 0).data().toString(), QStringLiteral("/v/b.mp4"));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // With nothing selected every row counts as selected, so copy takes all three paths.
    EXPECT_EQ(panel->selectedIndexes(), (QList<int>{0, 1, 2}));
    panel->onCopyPath();
    EXPECT_EQ(ClipboardBytes(), "/v/a.mp4\n/v/b.mp4\n/v/c.mp4");

    // Selected from the bottom up; listed in the table's order.
    SelectRows(*panel, {2, 0});
    EXPECT_EQ(panel->selectedIndexes(), (QList<int>{0, 2}));
    EXPECT_EQ(panel->selectedURLs(), (QList<QUrl>{urls[0], urls[2]}));
    panel->onCopyPath();
    EXPECT_EQ(ClipboardBytes(), "/v/a.mp4\n/v/c.mp4");

    // A new list replaces the rows (and drops the selection with them).
    panel->setArrFileURLs({Url("/w/x.mkv")});
    EXPECT_EQ(panel->table()->model()->rowCount(), 1);
    EXPECT_EQ(panel->selectedURLsAsText(), QStringLiteral("/w/x.mkv"));

    // Nothing to copy: the clipboard keeps what it had.
    panel->setArrFileURLs({QUrl()});
    // The clipboard is set after the list is replaced, so "kept" surviving shows that onCopyPath
    // wrote nothing for an all-empty list.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    panel->onCopyPath();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST(JQFileListDialog, KeysTabOrderReturnAndCopy)
{
    auto host = std::make_shared<TestHost>();
    auto back = std::make_shared<PlainPanel>();
    // startWithURLs makes the new panel current on the host and records back as the panel to
    // return to.
    auto panel = JQFileListDialog::startWithURLs({Url("/v/a.mp4"), Url("/v/b.mp4"), Url("/v/c.mp4")}, host, back);
    EXPECT_EQ(host->currentPanel(), panel);
    EXPECT_EQ(panel->panelReturnTo(), back);
    host->window.activateWindow();
    // Focus checks need an active window; the one-minute figure only bounds the wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host->window, 60000));
    // The table takes focus when the panel is shown.
    EXPECT_EQ(QApplication::focusWidget(), panel->table());

    QWidget* view = panel->panelView();
    std::vector<QWidget*> order;
    // Five Tab presses visit the four buttons in this order and then wrap back to the table.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected = {
        view->findChild<QPushButton*>("btnSaveList"), view->findChild<QPushButton*>("btnReveal"),
        view->findChild<QPushButton*>("btnCopyPath"), view->findChild<QPushButton*>("btnOK"), panel->table()};
    EXPECT_EQ(order, expected);

    SelectRows(*panel, {1, 2});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Ctrl+C on the table copies only the selected rows b and c, the same text onCopyPath gives.
    QTest::keyClick(panel->table(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardBytes(), "/v/b.mp4\n/v/c.mp4");

    // Return acts like OK: the panel hands the host back to the panel it came from.
    QTest::keyClick(panel->table(), Qt::Key_Return);
    EXPECT_EQ(host->currentPanel(), back);
    // Lets the host's queued release of the replaced panel run before the test's locals go.
    ProcessPending();
}

TEST(JQFileListDialog, OkReturnsToThePanelItCameFromAndTheHostIsNotKeptAlive)
{
    auto host = std::make_shared<TestHost>();
    auto back = std::make_shared<PlainPanel>();
    host->setCurrentPanel(back);
    // Only a weak pointer is kept, so the test can see when the host lets go of the panel.
    std::weak_ptr<JQFileListDialog> shown = JQFileListDialog::startWithURLs({Url("/v/a.mp4")}, host, back);
    ASSERT_EQ(host->currentPanel(), shown.lock());
    EXPECT_EQ(shown.lock()->panelHost(), host);

    shown.lock()->panelView()->findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(host->currentPanel(), back);
    ProcessPending();
    EXPECT_TRUE(shown.expired()); // the host held it; nothing else does

    // A host that goes takes its panel with it: the panel does not hold its host.
    std::weak_ptr<KRAPanelHostInterface> weakHost = host;
    shown = JQFileListDialog::startWithURLs({Url("/v/a.mp4")}, host, back);
    // This drops the test's only strong reference to the host. If the panel held its host
    // strongly, both would stay alive.
    host.reset();
    ProcessPending();
    EXPECT_TRUE(weakHost.expired());
    EXPECT_TRUE(shown.expired());
}

TEST(JQFileListDialog, SaveWritesTheWholeListExactlyAndReplacesAnOldFile)
{
    TestTempDir folder;
    auto host = std::make_shared<TestHost>();
    // The empty middle URL is left out of the saved file.
    auto panel = Shown<ScriptedSavePanel>(host, {Url("/v/a.mp4"), QUrl(), Url("/v/b c.mp4")});
    const std::string target = folder.path() + "/list.txt";
    // The old file is longer than the new list, so a write that did not replace it whole would
    // leave its tail behind.
    WriteTestFile(target, std::string(5000, 'x') + "\nold list\n");

    // The whole list, whatever is selected; no trailing line feed; the old file gone whole.
    SelectRows(*panel, {0});
    panel->answer = QString::fromStdString(target);
    panel->onSaveList();
    EXPECT_EQ(panel->asked, 1);
    // Only row 0 is selected, yet both paths are saved, joined by one line feed with no trailing
    // one.
    EXPECT_EQ(ReadTestFile(target), "/v/a.mp4\n/v/b c.mp4");
    EXPECT_TRUE(panel->failures.empty());

    // Cancelled: nothing written.
    const std::string other = folder.path() + "/other.txt";
    // With no answer, chooseSaveLocation is asked but never calls back, which is the cancel case.
    panel->answer.reset();
    panel->onSaveList();
    EXPECT_EQ(panel->asked, 2);
    EXPECT_EQ(ReadTestFile(other, "missing"), "missing");

    // Only empty paths: nothing to save, so nobody is asked.
    panel->setArrFileURLs({QUrl(), QUrl(QStringLiteral("https://127.0.0.1/x"))});
    panel->answer = QString::fromStdString(other);
    panel->onSaveList();
    // asked stays at 2: with nothing to save, no location is requested and the answer set just
    // before is never used.
    EXPECT_EQ(panel->asked, 2);
    EXPECT_EQ(ReadTestFile(other, "missing"), "missing");
}

TEST(JQFileListDialog, AFailedSaveKeepsTheOldFileAndTellsTheUser)
{
    TestTempDir folder;
    auto host = std::make_shared<TestHost>();
    auto panel = Shown<ScriptedSavePanel>(host, {Url("/v/a.mp4")});

    // A folder that is a file.
    WriteTestFile(folder.path() + "/plain", "plain");
    // A path whose parent is a regular file cannot be created, so this save must fail.
    const QString underAFile = QString::fromStdString(folder.path() + "/plain/list.txt");
    panel->answer = underAFile;
    panel->onSaveList();
    ASSERT_EQ(panel->failures.size(), 1u);
    EXPECT_EQ(panel->failures[0].first, underAFile);
    // The reason reaches reportSaveFailure non-empty, so there is something to show the user.
    EXPECT_FALSE(panel->failures[0].second.isEmpty());
    // The file that blocked the path is left as it was.
    EXPECT_EQ(ReadTestFile(folder.path() + "/plain"), "plain");

    // An old file whose new content cannot be put beside it (the name leaves no room for the
    // temporary one): it stays as it was. The real alert names the file, on the host window.
    const std::string longName = folder.path() + "/" + std::string(245, 'n') + ".txt";
    WriteTestFile(longName, "old list");
    panel->answer = QString::fromStdString(longName);
    panel->realAlert = true;
    panel->onSaveList();
    ASSERT_EQ(panel->failures.size(), 2u);
    // The old content is intact, so the save did not truncate the target before its new content
    // was ready.
    EXPECT_EQ(ReadTestFile(longName), "old list");
    // The real alert is created under the host window, so it is found there.
    QMessageBox* alert = host->window.findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->text().contains(QString::fromStdString(longName)));
    // The reason given to reportSaveFailure is shown as the alert's informative text.
    EXPECT_EQ(alert->informativeText(), panel->failures[1].second);
    // Closing the alert keeps it from lingering into later tests.
    alert->accept();
    ProcessPending();
}

TEST(JQFileListDialog, TheSaveDialogIsASheetThatWritesOnlyWhenConfirmed)
{
    TestTempDir folder;
    auto host = std::make_shared<TestHost>();
    auto panel = Shown(host, {Url("/v/a.mp4"), Url("/v/b.mp4")});
    // Opens the real save dialog through onSaveList and returns it only if it is a visible child
    // of the host window.
    auto openDialog = [&] {
        panel->onSaveList();
        QFileDialog* dialog = host->window.findChild<QFileDialog*>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    };

    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("txt"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Text files (*.txt)")});
    panel->onSaveList(); // a second click while it shows opens no second dialog
    EXPECT_EQ(host->window.findChildren<QFileDialog*>().size(), 1);
    dialog->setDirectory(QString::fromStdString(folder.path()));
    dialog->selectFile(QStringLiteral("cancelled"));
    // Rejecting must write nothing, either under the chosen name or with the default suffix added.
    dialog->reject();
    ProcessPending();
    EXPECT_EQ(ReadTestFile(folder.path() + "/cancelled.txt", "missing"), "missing");
    EXPECT_EQ(ReadTestFile(folder.path() + "/cancelled", "missing"), "missing");

    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(folder.path()));
    dialog->selectFile(QStringLiteral("list"));
    static_cast<QDialog*>(dialog)->accept(); // through the public slot: the file dialog checks the name
    ProcessPending();
    // The default suffix turns the chosen name "list" into list.txt.
    EXPECT_EQ(ReadTestFile(folder.path() + "/list.txt"), "/v/a.mp4\n/v/b.mp4");

    // The panel goes while its dialog is open: confirming then must not reach it.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QPointer<QFileDialog> alive(dialog);
    dialog->setDirectory(QString::fromStdString(folder.path()));
    dialog->selectFile(QStringLiteral("late"));
    // Replacing the current panel queues the host's release of it; after panel.reset and
    // ProcessPending, no reference to the panel is left while its dialog stays open.
    host->setCurrentPanel(std::make_shared<PlainPanel>());
    panel.reset();
    ProcessPending();
    // The dialog outlives its panel, because it is a child of the host window.
    ASSERT_TRUE(alive);
    static_cast<QDialog*>(alive.data())->accept();
    ProcessPending();
    // Accepting after the panel is gone must not write anything.
    EXPECT_EQ(ReadTestFile(folder.path() + "/late.txt", "missing"), "missing");
}

TEST(JQFileListDialog, HostileNamesAreListedCopiedAndSavedAsTheirBytes)
{
    TestTempDir folder;
    // The names hold doubled spaces, quotes, a line feed, raw bytes and shell syntax, and each one
    // is created as a real file.
    const std::vector<std::string> names = {"two  spaces .mp4", "quote\"s and 'single'.mkv", "new\nline.mp4",
                                            "bad\xff\xfe byte.mov", "$(echo x) `y` *.mp4"};
    QList<QUrl> urls;
    std::string expected;
    for (const std::string& name : names) {
        const std::string path = folder.path() + "/" + name;
        WriteTestFile(path, "x");
        urls.append(Url(path));
        // Paths are joined by one line feed with none at the end, the form that both copy and save
        // produce.
        expected += (expected.empty() ? "" : "\n") + path;
    }
    auto host = std::make_shared<TestHost>();
    auto panel = Shown<ScriptedSavePanel>(host, urls);

    QAbstractItemModel* model = panel->table()->model();
    ASSERT_EQ(model->rowCount(), static_cast<int>(names.size()));
    for (int row = 0; row < model->rowCount(); ++row)
        EXPECT_EQ(Bytes(model->index(row, 0).data().toString()), folder.path() + "/" + names[row]) << row;

    panel->onCopyPath();
    EXPECT_EQ(ClipboardBytes(), expected);

    // The target's own name holds a raw byte too, so the chosen location must also be handled as
    // bytes.
    const std::string target = folder.path() + "/list \xff.txt";
    panel->answer = XStrToQString(XStr::FromUTF8(target));
    panel->onSaveList();
    EXPECT_TRUE(panel->failures.empty());
    EXPECT_EQ(ReadTestFile(target), expected);
}

// Records what the desktop was asked to open, in place of starting a real program.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Installed as the handler for file URLs, so a reveal that falls back to opening a folder is
    // recorded instead of starting a program.
    void open(const QUrl& url) { opened.append(url); }
};

// Reveal goes through a session bus of the suite's own, with or without a file manager on it.
class JQFileListDialogReveal : public ::testing::Test {
protected:
    // One private bus serves the whole suite, and the session-bus address is pointed at it only
    // when the bus started.
    static void SetUpTestSuite()
    {
        s_folder = new TestTempDir;
        s_bus = new PrivateBus(s_folder->path());
        // An empty address means the bus could not be started; each test then skips in SetUp.
        if (!s_bus->address.empty())
            s_env = new TestEnvScope("DBUS_SESSION_BUS_ADDRESS", s_bus->address);
    }
    static void TearDownTestSuite()
    {
        // Undoes setup in reverse order: the environment variable first, then the bus, then its
        // folder.
        delete s_env;
        delete s_bus;
        delete s_folder;
        s_env = nullptr;
        s_bus = nullptr;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (s_bus->address.empty())
            GTEST_SKIP() << "dbus-daemon is not available";
        // Skips when the session bus in use is not this suite's bus, since results would otherwise
        // come from another bus.
        if (!SessionBusIs(s_bus->address))
            GTEST_SKIP() << "the session bus was in use before the test's own bus";
        // Routes file URLs opened through QDesktopServices to opener, for the fallback without a
        // file manager; TearDown removes the route.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    static TestTempDir* s_folder;
    static PrivateBus* s_bus;
    static TestEnvScope* s_env;
    OpenedUrls opener;
};
TestTempDir* JQFileListDialogReveal::s_folder = nullptr;
PrivateBus* JQFileListDialogReveal::s_bus = nullptr;
TestEnvScope* JQFileListDialogReveal::s_env = nullptr;

TEST_F(JQFileListDialogReveal, TheFileManagerShowsTheSelectedFilesOrAll)
{
    // A file manager registered on the private bus records each list of items it is asked to show.
    FakeFileManager fileManager(s_bus->address);
    ASSERT_TRUE(fileManager.registered());
    const QList<QUrl> urls = {Url("/v/a b.mp4"), Url("/v/new\nline.mp4"), Url("/v/bad\xff.mkv")};
    auto host = std::make_shared<TestHost>();
    auto panel = Shown(host, urls);

    // Nothing is selected yet, so all three files go to the file manager.
    panel->onRevealinFinder();
    // The rows are selected bottom up; shown[1] still lists them in table order.
    SelectRows(*panel, {2, 1});
    panel->onRevealinFinder();
    // No local file among them: nobody is asked, and no folder (or web page) is opened.
    panel->setArrFileURLs({QUrl(), QUrl(QStringLiteral("https://127.0.0.1/x"))});
    panel->onRevealinFinder();

    const std::vector<QStringList> shown = fileManager.shownItems();
    ASSERT_EQ(shown.size(), 2u);
    // Spaces, the line feed and the raw byte arrive percent-encoded, each byte unchanged.
    EXPECT_EQ(shown[0], (QStringList{QStringLiteral("file:///v/a%20b.mp4"), QStringLiteral("file:///v/new%0Aline.mp4"),
                                     QStringLiteral("file:///v/bad%FF.mkv")}));
    EXPECT_EQ(shown[1],
              (QStringList{QStringLiteral("file:///v/new%0Aline.mp4"), QStringLiteral("file:///v/bad%FF.mkv")}));
    // With a file manager present, no folder is opened through the desktop handler.
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(JQFileListDialogReveal, WithoutAFileManagerTheFolderOpens)
{
    auto host = std::make_shared<TestHost>();
    auto panel = Shown(host, {Url("/v/films/a.mp4"), Url("/w/b.mp4")});
    // No file manager is on this bus, so the panel falls back to opening a folder. Only the first
    // file's folder, /v/films/, is opened, even though the second file lives elsewhere.
    panel->onRevealinFinder();
    EXPECT_EQ(opener.opened, QList<QUrl>{Url("/v/films/")});
}

} // namespace

#include "JQFileListDialogTest.moc"
