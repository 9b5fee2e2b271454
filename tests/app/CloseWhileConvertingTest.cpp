// Closing a converter window while its files convert: every way the user closes it (the close
// button, Escape, Ctrl+W) asks first, going on is the default and changes nothing, and only
// stopping ends the conversions, leaving no ffmpeg and no temporary output behind. Leaving a
// batch that did not come from a batch converter (Cancel, Escape and Stop, a finished batch)
// goes back to its converter setup as it was; only closing the last window ends the program.
#include "app/AppTestSupport.h"
#include "app/KRAPanelHost.h"
#include "app/KREAppDelegate.h"
#include "common/MediaTestFiles.h"
#include "kit/KitStopQuestion.h"
#include "platform/XWorkspace.h"
#include "progress/KRAProgressDialog.h"
#include "progress/KRAStatusLogDialog.h"
#include "setup/KRAPreConvertDialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

namespace {

class CloseWhileConverting : public ::testing::Test {
protected:
    void TearDown() override
    {
        KRAPanelHostBase::releaseAllInstances();
        ProcessPendingEvents();
    }

    TestTempDir dir;
    TestStoreScope store;
    TestEnvScope appData{"_APPDATA_OVERRIDE", dir.file("app")};
};

// The ffmpeg processes this test program started that are still there.
int RunningFFmpegChildren()
{
    int count = 0;
    const QString self = QString::number(getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLocal8Bit(stat.readAll());
        // pid (comm) state ppid ...
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QString comm = text.mid(text.indexOf(QLatin1Char('(')) + 1, close - text.indexOf(QLatin1Char('(')) - 1);
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (comm == QLatin1String("ffmpeg") && rest.size() > 1 && rest[0] != QLatin1String("Z") && rest[1] == self)
            ++count;
    }
    return count;
}

QPushButton* ButtonLabelled(QMessageBox* box, const QString& label)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == label)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

// Starts the conversion of the clip in a window of its own and pauses it once ffmpeg runs, so
// that it cannot end while the test looks.
std::shared_ptr<KRAProgressDialog> StartPaused(const std::shared_ptr<KRAPanelHost>& host)
{
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
    if (!setup)
        return nullptr;
    setup->buttonConvert()->click();
    std::shared_ptr<KRAProgressDialog> progress;
    const bool running = WaitFor([&] {
        progress = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
        return progress && RunningFFmpegChildren() > 0;
    });
    if (!running || progress->allDone())
        return nullptr;
    progress->onPause();
    return progress;
}

} // namespace

TEST_F(CloseWhileConverting, EveryWayOfClosingAsksAndGoingOnLetsTheBatchFinish)
{
    const std::string source = dir.file("long.mkv");
    ASSERT_TRUE(MakeTestVideo(source, "320x240", "25", "60", {"-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac"}));
    KREAppDelegate delegate;
    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    auto progress = StartPaused(host);
    ASSERT_TRUE(progress);
    QWidget* window = host->window();

    enum class Way { CloseButton, Escape, CtrlW };
    for (Way way : {Way::CloseButton, Way::Escape, Way::CtrlW}) {
        SCOPED_TRACE(static_cast<int>(way));
        QWidget* focus = window->focusWidget() ? window->focusWidget() : window;
        switch (way) {
        case Way::CloseButton:
            window->close();
            break;
        case Way::Escape:
            QTest::keyClick(focus, Qt::Key_Escape);
            break;
        case Way::CtrlW:
            QTest::keyClick(focus, Qt::Key_W, Qt::ControlModifier);
            break;
        }
        ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) != nullptr; }));
        QMessageBox* question = KitStopQuestionOf(window);
        EXPECT_EQ(question->text(), KitStopQuestionText());
        // Going on is what Return and Escape choose.
        EXPECT_EQ(question->defaultButton(), ButtonLabelled(question, KitStopQuestionGoOnLabel()));
        EXPECT_EQ(question->escapeButton(), ButtonLabelled(question, KitStopQuestionGoOnLabel()));
        // Nothing has stopped while the question is up.
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(host->currentPanel(), progress);
        EXPECT_FALSE(progress->events()->bEvtQuit());
        // Asking twice shows one question.
        window->close();
        ProcessPendingEvents();
        EXPECT_EQ(window->findChildren<QMessageBox*>().size(), 1);

        QTest::keyClick(question, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) == nullptr; }));
        ProcessPendingEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(host->currentPanel(), progress);
        EXPECT_FALSE(progress->events()->bEvtQuit());
    }

    progress->onPause(); // resume
    ASSERT_TRUE(WaitFor([&] { return progress->allDone(); }));
    const std::string output = dir.file("long.mp4");
    EXPECT_NEAR(ProbedDuration(output), 60.0, 1.0);
    // Done, the window closes without a question.
    window->close();
    ProcessPendingEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(KitStopQuestionOf(window), nullptr);
}

TEST_F(CloseWhileConverting, LeavingABatchOfTheCommandLineGoesBackToItsSetup)
{
    const std::string source = dir.file("long.mkv");
    ASSERT_TRUE(MakeTestVideo(source, "320x240", "25", "60", {"-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac"}));
    KREAppDelegate delegate;
    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    const std::shared_ptr<KRAPanel> setup = host->currentPanel();
    ASSERT_TRUE(std::dynamic_pointer_cast<KRAPreConvertDialog>(setup));
    const QList<KRAPreConvertEntryRef> files = host->conversionEntries();
    QWidget* window = host->window();
    const auto backOnTheSetup = [&] {
        return WaitFor([&] { return host->currentPanel() == setup; }) && window->isVisible() &&
               host->conversionEntries() == files;
    };

    // Cancel.
    auto progress = StartPaused(host);
    ASSERT_TRUE(progress);
    progress->buttonCancel()->click();
    EXPECT_TRUE(backOnTheSetup());
    EXPECT_TRUE(WaitFor([] { return RunningFFmpegChildren() == 0; }));

    // Escape, which asks where the window goes, and Stop and Close.
    progress = StartPaused(host);
    ASSERT_TRUE(progress);
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) != nullptr; }));
    QMessageBox* question = KitStopQuestionOf(window);
    EXPECT_TRUE(question->informativeText().contains(QStringLiteral("goes back to the converter setup as it was")))
        << question->informativeText().toStdString();
    ButtonLabelled(question, KitStopQuestionStopLabel())->click();
    EXPECT_TRUE(backOnTheSetup());
    EXPECT_TRUE(progress->events()->bEvtQuit());

    // The close button over the last window says that the program ends.
    progress = StartPaused(host);
    ASSERT_TRUE(progress);
    window->close();
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) != nullptr; }));
    question = KitStopQuestionOf(window);
    EXPECT_TRUE(question->informativeText().contains(KitLastWindowNote())) << question->informativeText().toStdString();
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) == nullptr; }));
    progress->buttonCancel()->click();
    EXPECT_TRUE(backOnTheSetup());

    // The setup's own way back still leads to the launcher.
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return host->isCurrentPanelLauncher(); }));
}

// From the launcher's Video Converter: a finished batch, and its status log, are left for the
// setup; the setup's Back then leads to the launcher.
TEST_F(CloseWhileConverting, LeavingAFinishedBatchOfTheLauncherGoesBackToItsSetup)
{
    const std::string source = dir.file("clip.mkv");
    ASSERT_TRUE(MakeTestVideo(source));
    auto host = KRAPanelHost::newLauncher();
    QWidget* window = host->window();
    host->preConvertFrom(QVariantList{XFileURL(XStr::FromUTF8(source.c_str()))}, host->rootPanel());
    const std::shared_ptr<KRAPanel> setup = host->currentPanel();
    ASSERT_TRUE(std::dynamic_pointer_cast<KRAPreConvertDialog>(setup));

    for (const bool withLog : {false, true}) {
        SCOPED_TRACE(withLog);
        std::dynamic_pointer_cast<KRAPreConvertDialog>(setup)->buttonConvert()->click();
        std::shared_ptr<KRAProgressDialog> progress;
        ASSERT_TRUE(WaitFor([&] {
            progress = std::dynamic_pointer_cast<KRAProgressDialog>(host->currentPanel());
            return progress && progress->allDone();
        }));
        if (withLog) {
            progress->onShowConversionLog();
            ASSERT_TRUE(std::dynamic_pointer_cast<KRAStatusLogDialog>(host->currentPanel()));
        }
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return host->currentPanel() == setup; }));
        // The next Go finds the output of the first.
        ASSERT_TRUE(QFile::remove(QString::fromStdString(dir.file("clip.mp4"))));
    }
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return host->isCurrentPanelLauncher(); }));
    EXPECT_EQ(host->currentPanel(), host->rootPanel());
}

TEST_F(CloseWhileConverting, StoppingEndsTheConversionAndLeavesNothingBehind)
{
    const std::string source = dir.file("long.mkv");
    ASSERT_TRUE(MakeTestVideo(source, "320x240", "25", "60", {"-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac"}));
    KREAppDelegate delegate;
    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    auto progress = StartPaused(host);
    ASSERT_TRUE(progress);
    QWidget* window = host->window();

    window->close();
    ASSERT_TRUE(WaitFor([&] { return KitStopQuestionOf(window) != nullptr; }));
    QPushButton* stop = ButtonLabelled(KitStopQuestionOf(window), KitStopQuestionStopLabel());
    ASSERT_TRUE(stop);
    stop->click();
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(progress->events()->bEvtQuit());
    // A paused ffmpeg too is ended, and its unfinished output with it.
    EXPECT_TRUE(WaitFor([] { return RunningFFmpegChildren() == 0; }));
    progress.reset();
    KRAPanelHostBase::releaseAllInstances();
    ProcessPendingEvents();
    EXPECT_TRUE(WaitFor([&] {
        return QDir(QString::fromStdString(dir.path())).entryList(QDir::Files) ==
               QStringList{QStringLiteral("long.mkv")};
    })) << QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
}

TEST_F(CloseWhileConverting, EscapeInACommandLineSetupGoesToTheLauncher)
{
    const std::string source = dir.file("clip.mkv");
    ASSERT_TRUE(MakeTestVideo(source));
    KREAppDelegate delegate;
    auto host = delegate.convertFiles({XStr::FromUTF8(source.c_str())});
    auto setup = std::dynamic_pointer_cast<KRAPreConvertDialog>(host->currentPanel());
    ASSERT_TRUE(setup);
    QWidget* window = host->window();
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return host->isCurrentPanelLauncher(); }));
    EXPECT_TRUE(window->isVisible());
    // Closing the launcher then is the end: no second launcher comes up.
    window->close();
    ProcessPendingEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(KRAPanelHostBase::findLauncher(), nullptr);
}
