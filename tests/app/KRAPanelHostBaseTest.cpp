/*
 * Tests the panel host, a window that shows one panel view controller at a time and fits, limits
 * and remembers its frame for that panel. TestPanel is a scriptable panel: its overrides return
 * public fields, and its lifecycle hooks append "name.event" strings to a log shared through the
 * fixture. So each test sets fields, switches panels with setCurrentPanel or showSubPanel, and
 * then compares the recorded callback order, the window geometry or the settings. Remembered
 * frames live in QSettings under sizeClassKey, so the fixture clears settings around every test.
 * TearDown releases every host and then processes pending events, so that deferred deletions
 * finish before the next test starts.
 */
#include "app/KRAPanelHostBase.h"
#include "app/AppTestSupport.h"
#include "kit/KRAException.h"
#include "kit/QKPleaseWaitDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Each query override returns the matching public field, so a test configures a panel by assigning
// fields before it is shown; the lifecycle hooks only record their name, apart from the throw in
// panelWillBecomeVisible.
class TestPanel : public QKPanelViewController {
public:
    // The log and the destroyed flag are owned by the test and borrowed here; either may be null,
    // in which case recording or flagging is skipped.
    TestPanel(Log* log, std::string name, bool* destroyed = nullptr)
        : m_log(log), m_name(std::move(name)), m_destroyed(destroyed)
    {
    }
    // Lets a test see exactly when the last owner lets go, for example only after
    // ProcessPendingEvents rather than at the switch.
    ~TestPanel() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    // loadView gives the view this size, and the host fits the window to it unless sizeToHost or a
    // remembered size-class frame takes over.
    QSize viewSize{300, 200};
    bool resizable = true;
    // A zero dimension sets no minimum.
    QSize minSize{0, 0};
    // A zero dimension keeps the view's own; viewSize 320x240 with preferred 0x300 gives a 320x300
    // window in TheWindowFitsTheViewAboutItsOldCentre.
    QSize preferred{0, 0};
    bool sizeToHost = false;
    QString sizeClass;
    bool root = false;
    bool launcher = false;
    QUrl help;
    bool configurable = false;
    QObject* configuredBy = nullptr;
    // Left empty, every key is declined; see panelPerformKeyEquivalent.
    std::function<bool(QKeyEvent*)> keyEquivalent;
    bool throwOnShow = false;
    // Weak, so the panel does not keep its host alive; filled in by panelAttachedToHost.
    std::weak_ptr<KRAPanelHostInterface> host;
    // Set by panelBeforeBacktraceFrom to the panel the host was leaving when it returned to this
    // one.
    KRAPanel* backtraceFrom = nullptr;
    // Guarded pointer, so it reads null once the view and its child edit are deleted.
    QPointer<QLineEdit> edit;

    QSize panelMinSize() override { return minSize; }
    QSize panelPreferredSize() override { return preferred; }
    bool panelResizable() override { return resizable; }
    bool panelSizeToHost() override { return sizeToHost; }
    QString panelSizeClass() override { return sizeClass; }
    bool panelIsRoot() override { return root; }
    bool panelIsLauncher() override { return launcher; }
    QUrl panelHelpURL() override { return help; }
    bool panelHasConfigure() override { return configurable; }
    void panelConfigure(QObject* sender) override { configuredBy = sender; }
    // Without a handler this returns false, and the key goes on to the focused widget.
    bool panelPerformKeyEquivalent(QKeyEvent* event) override { return keyEquivalent && keyEquivalent(event); }

    // Records before any throw, so the log shows the hook was reached even when showing fails.
    void panelWillBecomeVisible() override
    {
        record("willBecomeVisible");
        if (throwOnShow)
            throw KRAException(QStringLiteral("PanelError"), QStringLiteral("cannot show"));
    }
    void panelDidBecomeVisible() override { record("didBecomeVisible"); }
    void panelWillClose() override { record("willClose"); }
    void panelWindowDidResignKey() override { record("resignKey"); }
    void panelAttachedToHost(const std::shared_ptr<KRAPanelHostInterface>& h) override
    {
        host = h;
        record("attached");
    }
    void panelBeforeBacktraceFrom(KRAPanel* from) override
    {
        backtraceFrom = from;
        record("backtrace");
    }

protected:
    // Built lazily on the first view() call; the line edit gives key tests a focusable control,
    // and the stretch keeps the edit at the top.
    void loadView() override
    {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        edit = new QLineEdit(view);
        layout->addWidget(edit);
        layout->addStretch(1);
        // The host reads this size when it fits the window, so it has to be set before the view is
        // handed over.
        view->resize(viewSize);
        setView(view);
    }

private:
    // Entries read like "a.willClose", so one log keeps the calls of several panels in the order
    // they happened.
    void record(const char* what)
    {
        if (m_log)
            m_log->push_back(m_name + "." + what);
    }
    Log* m_log;
    std::string m_name;
    bool* m_destroyed;
};

class KRAPanelHostBaseTest : public ::testing::Test {
protected:
    // Frames remembered by earlier runs would otherwise move or resize the first window.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override
    {
        // Drops the hosts the tests left open; processing events next lets their deferred
        // deletions run before the settings are cleared.
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
        QSettings().clear();
    }

    // Every panel writes to the fixture's log, so the order of calls across panels can be compared
    // in one vector.
    std::shared_ptr<TestPanel> panel(const std::string& name, bool* destroyed = nullptr)
    {
        return std::make_shared<TestPanel>(&log, name, destroyed);
    }
    // The area of the primary screen that windows may use, which the fitting tests compare the
    // window's frame against.
    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    Log log;
};

TEST_F(KRAPanelHostBaseTest, SwitchingTellsBothPanelsInOrderAndHandsOverTheWindow)
{
    auto host = KRAPanelHostBase::newWindow();
    auto a = panel("a");
    a->setTitle(QStringLiteral("First"));
    // First show: willBecomeVisible and didBecomeVisible run before attached, and the window takes
    // the panel's title.
    host->setCurrentPanel(a);
    EXPECT_EQ(log, (Log{"a.willBecomeVisible", "a.didBecomeVisible", "a.attached"}));
    EXPECT_TRUE(host->mainWindow()->isVisible());
    EXPECT_EQ(host->mainWindow()->windowTitle(), QStringLiteral("First"));
    EXPECT_EQ(a->view()->window(), host->mainWindow());
    EXPECT_EQ(a->host.lock().get(), static_cast<KRAPanelHostInterface*>(host.get()));

    log.clear();
    auto b = panel("b");
    host->setCurrentPanel(b);
    // On a switch the new panel's willBecomeVisible runs before the old panel's willClose, and
    // attached comes last.
    EXPECT_EQ(log, (Log{"b.willBecomeVisible", "a.willClose", "b.didBecomeVisible", "b.attached"}));
    EXPECT_EQ(host->currentPanel(), b);
    // b was given no title, so the window falls back to "untitled".
    EXPECT_EQ(host->mainWindow()->windowTitle(), QStringLiteral("untitled"));
    // The old view is out of the window but still its panel's.
    EXPECT_EQ(a->view()->parentWidget(), nullptr);
    EXPECT_FALSE(a->view()->isVisible());

    b->setTitle(QStringLiteral("Renamed"));
    // The window title is refreshed only when panelNameChanged is called after setTitle.
    host->panelNameChanged();
    EXPECT_EQ(host->mainWindow()->windowTitle(), QStringLiteral("Renamed"));
}

TEST_F(KRAPanelHostBaseTest, ShowingThePanelAlreadyShownChangesNothing)
{
    auto host = KRAPanelHostBase::newWindow();
    auto a = panel("a");
    host->setCurrentPanel(a);
    host->mainWindow()->resize(520, 410);
    log.clear();
    // Showing the current panel again returns early: no hook runs and the size the user gave the
    // window stays.
    host->setCurrentPanel(a);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host->mainWindow()->size(), QSize(520, 410));
}

TEST_F(KRAPanelHostBaseTest, TheWindowFitsTheViewAboutItsOldCentre)
{
    auto host = KRAPanelHostBase::newWindow();
    QWidget* window = host->mainWindow();
    auto first = panel("first");
    first->viewSize = QSize(500, 300);
    host->setCurrentPanel(first); // shown from here on, with whatever frame the platform adds
    // The centre includes whatever frame the platform adds, so it is compared against
    // frameGeometry again after the fit.
    const QPoint centre = window->frameGeometry().center();
    auto a = panel("a");
    a->viewSize = QSize(320, 240);
    host->setCurrentPanel(a);
    EXPECT_EQ(window->size(), QSize(320, 240));
    // The fit keeps the old centre; two pixels are allowed because halving an odd difference in
    // size rounds.
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 2);

    // A preferred size replaces only the dimensions it gives.
    auto b = panel("b");
    b->viewSize = QSize(320, 240);
    b->preferred = QSize(0, 300);
    host->setCurrentPanel(b);
    EXPECT_EQ(window->size(), QSize(320, 300));

    // A panel that sizes to its host leaves the window as it is.
    auto c = panel("c");
    c->viewSize = QSize(100, 100);
    c->sizeToHost = true;
    host->setCurrentPanel(c);
    EXPECT_EQ(window->size(), QSize(320, 300));
}

TEST_F(KRAPanelHostBaseTest, AFittedWindowIsKeptOnTheScreen)
{
    auto host = KRAPanelHostBase::newWindow();
    QWidget* window = host->mainWindow();
    auto first = panel("first");
    first->viewSize = QSize(200, 150);
    host->setCurrentPanel(first);
    // Moves the window 400 pixels left of and 300 above the usable area, partly off the screen.
    window->move(screen().left() - 400, screen().top() - 300);
    auto a = panel("a");
    // A view 200 pixels wider than the screen: the fitted frame is cut to the screen's width and
    // pushed to its top-left corner.
    a->viewSize = QSize(screen().width() + 200, 100);
    host->setCurrentPanel(a);
    EXPECT_EQ(window->frameGeometry().top(), screen().top());
    EXPECT_EQ(window->frameGeometry().left(), screen().left());
    EXPECT_EQ(window->frameGeometry().width(), screen().width());
}

TEST_F(KRAPanelHostBaseTest, SizeLimitsComeFromThePanel)
{
    auto host = KRAPanelHostBase::newWindow();
    QWidget* window = host->mainWindow();
    auto fixed = panel("fixed");
    // A panel that cannot be resized pins both the minimum and the maximum to its view size.
    fixed->resizable = false;
    fixed->viewSize = QSize(250, 180);
    host->setCurrentPanel(fixed);
    EXPECT_EQ(window->minimumSize(), QSize(250, 180));
    EXPECT_EQ(window->maximumSize(), QSize(250, 180));
    EXPECT_EQ(window->size(), QSize(250, 180));

    auto free = panel("free");
    free->minSize = QSize(150, 120);
    host->setCurrentPanel(free);
    EXPECT_EQ(window->minimumSize(), QSize(150, 120));
    // A resizable panel sets the maximum back to QWIDGETSIZE_MAX, undoing the fixed limits the
    // previous panel left.
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST_F(KRAPanelHostBaseTest, SizeClassesRememberTheirFrame)
{
    auto host = KRAPanelHostBase::newWindow();
    QWidget* window = host->mainWindow();
    const QRect area = screen();
    auto a = panel("a");
    a->sizeClass = QStringLiteral("converter");
    host->setCurrentPanel(a);
    EXPECT_EQ(host->sizeClass(), QStringLiteral("converter"));
    window->move(area.left() + 30, area.top() + 40);
    window->resize(420, 310);

    auto plain = panel("plain");
    host->setCurrentPanel(plain); // saves the frame of the class it leaves
    // The frame is stored as "x y width height" separated by spaces; here the left edge plus 30,
    // the top plus 40, then 420 and 310.
    EXPECT_EQ(QSettings().value(KRAPanelHostBase::sizeClassKey(QStringLiteral("converter"))).toString(),
              QStringLiteral("%1 %2 420 310").arg(area.left() + 30).arg(area.top() + 40));
    EXPECT_TRUE(host->sizeClass().isEmpty());

    auto b = panel("b");
    b->sizeClass = QStringLiteral("converter");
    // A remembered frame wins over fitting: both position and size come back as they were saved.
    host->setCurrentPanel(b);
    EXPECT_EQ(window->size(), QSize(420, 310));
    EXPECT_EQ(window->pos(), QPoint(area.left() + 30, area.top() + 40));
}

TEST_F(KRAPanelHostBaseTest, ARememberedFrameThatIsNotFourNumbersIsIgnored)
{
    // Three numbers, five numbers, a word, a zero width and commas: each must be refused.
    for (const char* bad : {"10 20 300", "10 20 300 200 5", "ten 20 300 200", "10 20 0 200", "10,20,300,200"}) {
        SCOPED_TRACE(bad);
        QSettings().setValue(KRAPanelHostBase::sizeClassKey(QStringLiteral("odd")), QString::fromLatin1(bad));
        auto host = KRAPanelHostBase::newWindow();
        auto a = panel("a");
        a->sizeClass = QStringLiteral("odd");
        a->viewSize = QSize(310, 210);
        host->setCurrentPanel(a);
        // Fitted to the view instead: never a window of no size in a corner.
        EXPECT_EQ(host->mainWindow()->size(), QSize(310, 210));
        // The second argument marks the window's first load; a refused frame returns false either
        // way.
        EXPECT_FALSE(host->applySizeClass(QStringLiteral("odd"), true));
        // Each bad value is tried on a fresh window, so this one is closed before the next round.
        host->close();
    }
}

TEST_F(KRAPanelHostBaseTest, AFrameOffEveryScreenNeverPlacesTheWindow)
{
    const QRect area = screen();
    const QString key = KRAPanelHostBase::sizeClassKey(QStringLiteral("gone"));
    // A frame thousands of pixels past the bottom-right corner of the screen, as if saved on
    // another monitor.
    QSettings().setValue(key, QStringLiteral("%1 %2 400 300").arg(area.right() + 5000).arg(area.bottom() + 5000));

    auto host = KRAPanelHostBase::newWindow();
    QWidget* window = host->mainWindow();
    const QRect before = window->geometry();
    // A new window starts with its centre inside the usable area.
    EXPECT_TRUE(area.contains(before.center()));
    // Neither when switching panels nor at the window's first load (a monitor since
    // unplugged): the window stays where it can be seen.
    EXPECT_FALSE(host->applySizeClass(QStringLiteral("gone"), false));
    EXPECT_FALSE(host->applySizeClass(QStringLiteral("gone"), true));
    EXPECT_EQ(window->geometry(), before);

    auto a = panel("a");
    a->sizeClass = QStringLiteral("gone");
    a->viewSize = QSize(280, 190);
    host->setCurrentPanel(a);
    // The refused frame gives way to fitting, so the window is sized to the view and stays on the
    // screen.
    EXPECT_TRUE(area.intersects(window->geometry()));
    EXPECT_EQ(window->size(), QSize(280, 190));

    // A frame that shows on the screen is applied at first load.
    QSettings().setValue(key, QStringLiteral("%1 %2 400 300").arg(area.left() + 10).arg(area.top() + 10));
    auto other = KRAPanelHostBase::newWindow();
    // The same key with a frame inside the screen is accepted at first load, and its size of
    // 400x300 is applied.
    EXPECT_TRUE(other->applySizeClass(QStringLiteral("gone"), true));
    EXPECT_EQ(other->mainWindow()->size(), QSize(400, 300));
}

TEST_F(KRAPanelHostBaseTest, ReturningToTheRootTellsItWhereFrom)
{
    auto host = KRAPanelHostBase::newWindow();
    // With no root panel yet there is nowhere to return to, so returnToRoot reports false.
    EXPECT_FALSE(host->returnToRoot());
    auto root = panel("root");
    root->root = true;
    root->launcher = true;
    auto work = panel("work");
    host->setCurrentPanel(root);
    EXPECT_EQ(host->rootPanel(), root);
    EXPECT_TRUE(host->isCurrentPanelLauncher());
    // findLauncher reports the host whose current panel is a launcher; once work replaces root, no
    // host qualifies and it returns null.
    EXPECT_EQ(KRAPanelHostBase::findLauncher(), host);
    host->setCurrentPanel(work);
    EXPECT_FALSE(host->isCurrentPanelLauncher());
    EXPECT_EQ(KRAPanelHostBase::findLauncher(), nullptr);

    log.clear();
    // Returning to root calls the root's panelBeforeBacktraceFrom with the panel being left,
    // before any other hook is logged.
    EXPECT_TRUE(host->returnToRoot());
    EXPECT_EQ(root->backtraceFrom, work.get());
    EXPECT_EQ(host->currentPanel(), root);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "root.backtrace");
}

TEST_F(KRAPanelHostBaseTest, ClosingTellsThePanelAndTheHostLeavesAfterwards)
{
    bool destroyed = false;
    std::weak_ptr<KRAPanelHostBase> weak;
    {
        auto host = KRAPanelHostBase::newWindow();
        // Weak, so the test can see the host go without keeping it alive.
        weak = host;
        host->setCurrentPanel(panel("only", &destroyed));
        EXPECT_EQ(KRAPanelHostBase::allInstances().size(), 1u);
        // No root panel: returnToRootOrClose closes.
        log.clear();
        // With no root panel, returnToRootOrClose closes the window, and the panel hears willClose
        // and nothing else.
        host->returnToRootOrClose();
        EXPECT_EQ(log, (Log{"only.willClose"}));
        // The panel outlives the close call; it is released only when deferred deletions run.
        EXPECT_FALSE(destroyed);
    }
    // The test's own reference to the host has gone with the scope, so processing events lets the
    // host and its panel go and empties allInstances.
    ProcessPendingEvents();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(KRAPanelHostBase::allInstances().empty());
}

TEST_F(KRAPanelHostBaseTest, APanelReplacedLivesUntilTheEventThatReplacedItIsOver)
{
    auto host = KRAPanelHostBase::newWindow();
    bool destroyed = false;
    host->setCurrentPanel(panel("old", &destroyed));
    host->setCurrentPanel(panel("new"));
    // The replaced panel is held until events are processed, so code still running inside the old
    // panel when it caused the switch keeps its object.
    EXPECT_FALSE(destroyed);
    ProcessPendingEvents();
    EXPECT_TRUE(destroyed);
}

TEST_F(KRAPanelHostBaseTest, HelpAndConfigurationButtonsFollowThePanel)
{
    auto host = KRAPanelHostBase::newWindow();
    auto plain = panel("plain");
    plain->viewSize = QSize(300, 200);
    host->setCurrentPanel(plain);
    // A panel with neither help nor configuration gets no visible help button, and the window
    // stays at the view's size.
    EXPECT_TRUE(host->helpButton() == nullptr || !host->helpButton()->isVisible());
    EXPECT_EQ(host->mainWindow()->size(), QSize(300, 200));

    auto both = panel("both");
    both->help = QUrl(QStringLiteral("https://example.invalid/help"));
    both->configurable = true;
    both->viewSize = QSize(300, 200);
    host->setCurrentPanel(both);
    ASSERT_NE(host->helpButton(), nullptr);
    ASSERT_NE(host->configButton(), nullptr);
    EXPECT_TRUE(host->helpButton()->isVisible());
    EXPECT_TRUE(host->configButton()->isVisible());
    EXPECT_EQ(host->currentHelpURL(), both->help);
    // The strip comes on top of the view, which keeps its size.
    EXPECT_EQ(host->mainWindow()->height(), 200 + KRAPanelHostBase::kButtonStripHeight);
    EXPECT_EQ(both->view()->size(), QSize(300, 200));
    // Help at the right edge, configuration to its left.
    const QPoint help = host->helpButton()->mapTo(host->mainWindow(), QPoint(0, 0));
    const QPoint config = host->configButton()->mapTo(host->mainWindow(), QPoint(0, 0));
    // The help button's right edge sits 5 pixels in from the window's right edge.
    EXPECT_EQ(help.x() + host->helpButton()->width(), host->mainWindow()->width() - 5);
    // The configuration button's left edge is 24 pixels left of the help button's.
    EXPECT_EQ(config.x(), help.x() - 24);

    host->configButton()->click();
    // Clicking the button calls panelConfigure with the button as the sender.
    EXPECT_EQ(both->configuredBy, host->configButton());

    auto configOnly = panel("configOnly");
    configOnly->configurable = true;
    host->setCurrentPanel(configOnly);
    // The buttons are reused between panels and only shown or hidden, so the pointers stay valid
    // here.
    EXPECT_FALSE(host->helpButton()->isVisible());
    EXPECT_TRUE(host->configButton()->isVisible());
}

TEST_F(KRAPanelHostBaseTest, ThePanelGetsKeysBeforeTheWindowDoes)
{
    auto host = KRAPanelHostBase::newWindow();
    auto a = panel("a");
    int offered = 0;
    bool take = true;
    // Only Q is counted; any other key returns false without counting, which shows whether a key
    // reached the handler at all.
    a->keyEquivalent = [&](QKeyEvent* event) {
        if (event->key() != Qt::Key_Q)
            return false;
        ++offered;
        return take;
    };
    host->setCurrentPanel(a);
    host->mainWindow()->activateWindow();
    // Key clicks go to the active window, so the test waits up to 60 seconds for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host->mainWindow(), 60000));
    a->edit->setFocus();

    // Taken by the panel: the line edit with the focus never sees it.
    QTest::keyClick(a->edit, Qt::Key_Q);
    EXPECT_EQ(offered, 1);
    // Taken by the panel, the key never reaches the focused edit, which stays empty.
    EXPECT_EQ(a->edit->text(), QString());

    take = false;
    QTest::keyClick(a->edit, Qt::Key_Q);
    EXPECT_EQ(offered, 2);
    // Declined, the same key types a lowercase q into the edit.
    EXPECT_EQ(a->edit->text(), QStringLiteral("q"));

    // Keys the panel does not want go their usual way.
    QTest::keyClicks(a->edit, QStringLiteral("xy"));
    EXPECT_EQ(a->edit->text(), QStringLiteral("qxy"));
    EXPECT_EQ(offered, 2);

    // Return that no control takes presses the panel's default button, as in a dialog.
    auto* go = new QPushButton(QStringLiteral("Go"), a->view());
    go->setDefault(true);
    go->show();
    int pressed = 0;
    QObject::connect(go, &QPushButton::clicked, [&] { ++pressed; });
    QTest::keyClick(a->edit, Qt::Key_Return);
    // The click may arrive only once events are processed, so the test waits for it.
    EXPECT_TRUE(WaitFor([&] { return pressed == 1; }));
    go->setEnabled(false);
    // Keypad Enter with the default button disabled presses nothing; pressed stays at 1.
    QTest::keyClick(a->edit, Qt::Key_Enter, Qt::KeypadModifier);
    ProcessPendingEvents();
    EXPECT_EQ(pressed, 1);
}

TEST_F(KRAPanelHostBaseTest, ThePanelHearsWhenItsWindowLosesTheFocus)
{
    auto host = KRAPanelHostBase::newWindow();
    host->setCurrentPanel(panel("a"));
    host->mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host->mainWindow(), 60000));
    log.clear();
    // A second top-level window takes the activation away from the host's window.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 60000));
    // Exactly one resignKey for one loss of focus.
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.resignKey"), 1);
}

// A please-wait panel whose showCancel decides whether Escape reaches onCancel, which counts its
// calls.
class CancellableWait : public QKPleaseWaitDialog {
public:
    explicit CancellableWait(bool cancel) : m_cancel(cancel) {}
    bool showCancel() override { return m_cancel; }
    void onCancel() override { ++cancels; }
    int cancels = 0;

private:
    bool m_cancel;
};

TEST_F(KRAPanelHostBaseTest, EscapeCancelsAPleaseWaitPanelOnlyWhenItOffersCancel)
{
    auto host = KRAPanelHostBase::newWindow();
    auto wait = std::make_shared<CancellableWait>(true);
    host->setCurrentPanel(wait);
    // Escape on the window reaches onCancel because this panel offers cancel.
    QTest::keyClick(host->mainWindow(), Qt::Key_Escape);
    EXPECT_EQ(wait->cancels, 1);
    // The panel sizes to its host: the window keeps its size, within the panel's minimum.
    EXPECT_GE(host->mainWindow()->width(), 200);

    auto quiet = std::make_shared<CancellableWait>(false);
    host->setCurrentPanel(quiet);
    QTest::keyClick(host->mainWindow(), Qt::Key_Escape);
    EXPECT_EQ(quiet->cancels, 0);
    // Escape on the quiet panel neither cancels it nor reaches the earlier panel, and the window
    // stays open.
    EXPECT_EQ(wait->cancels, 1);
    EXPECT_TRUE(host->mainWindow()->isVisible());
}

// Overrides the error hook to record the exception's name and reason; only KRAException is caught,
// so any other type would leave panelSwitchError by rethrowing.
class RecordingHost : public KRAPanelHostBase {
public:
    QString error;
    void panelSwitchError(std::exception_ptr e) override
    {
        try {
            std::rethrow_exception(e);
        } catch (const KRAException& caught) {
            error = caught.name() + QStringLiteral(": ") + caught.reason();
        }
    }
};

TEST_F(KRAPanelHostBaseTest, AnExceptionWhileSwitchingGoesToPanelSwitchError)
{
    auto host = std::make_shared<RecordingHost>();
    // Creates the host's window before any panel is shown, since this host is built directly
    // rather than through newWindow.
    host->window();
    auto bad = panel("bad");
    bad->throwOnShow = true;
    // panelWillBecomeVisible throws, and the host hands the exception to panelSwitchError instead
    // of letting it escape setCurrentPanel.
    host->setCurrentPanel(bad);
    EXPECT_EQ(host->error, QStringLiteral("PanelError: cannot show"));
}

} // namespace

TEST_F(KRAPanelHostBaseTest, AnOpenerLivesWhileItsSubPanelsAreShownAndGoesAfter)
{
    bool rootGone = false, setupGone = false, listGone = false, otherGone = false;
    auto host = KRAPanelHostBase::newWindow();
    // Weak, so only the host's opener chain keeps these panels alive once the scope ends.
    std::weak_ptr<TestPanel> setup, list;
    {
        auto root = panel("root", &rootGone);
        root->root = true;
        host->setCurrentPanel(root);
        auto made = panel("setup", &setupGone);
        setup = made;
        // The second argument is the opener: it joins the chain, so it lives while its sub-panel
        // is shown.
        host->showSubPanel(made, root);
        auto sub = panel("list", &listGone);
        list = sub;
        host->showSubPanel(sub, made);
    }
    // The test's strong references have gone; root, setup and list are held only by the host.
    ProcessPendingEvents();
    // Two levels down, everything on the way back is still there.
    ASSERT_FALSE(setupGone);
    // Two levels down, the chain holds root and setup.
    EXPECT_EQ(host->openerChain().size(), 2u);

    // Back to the setup: the list it opened goes, the setup stays as it was.
    host->setCurrentPanel(setup.lock());
    ProcessPendingEvents();
    EXPECT_TRUE(listGone);
    EXPECT_FALSE(setupGone);
    EXPECT_EQ(host->openerChain().size(), 1u);

    // A sub-panel opened again from a panel already in the chain keeps the chain up to it.
    host->showSubPanel(panel("list2"), setup.lock());
    EXPECT_EQ(host->openerChain().size(), 2u);

    // Any other panel ends the chain; the root panel stays the host's.
    host->setCurrentPanel(panel("other", &otherGone));
    ProcessPendingEvents();
    EXPECT_TRUE(setupGone);
    EXPECT_TRUE(host->openerChain().empty());
    EXPECT_FALSE(rootGone);
}

TEST_F(KRAPanelHostBaseTest, ClosingTheWindowLetsTheOpenersGo)
{
    bool openerGone = false;
    auto host = KRAPanelHostBase::newWindow();
    {
        auto opener = panel("opener", &openerGone);
        host->setCurrentPanel(opener);
        host->showSubPanel(panel("sub"), opener);
    }
    ProcessPendingEvents();
    ASSERT_FALSE(openerGone);
    // Closing the main window clears the opener chain, so the opener can go once events are
    // processed.
    host->mainWindow()->close();
    ProcessPendingEvents();
    EXPECT_TRUE(openerGone);
}
