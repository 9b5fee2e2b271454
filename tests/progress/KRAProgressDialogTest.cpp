// The progress dialog as a view of its runner: menus, buttons, heights, the finished screen and
// the logs it hands on. Files "run" on slots whose threads are held back, and the test reports
// for them as a run would, so every step is the test's.

#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "common/BatchTestFixture.h"
#include "common/MediaTestFiles.h"
#include "common/NamedRows.h"
#include "common/QtWait.h"
#include "common/TestConversionHost.h"
#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "common/TestProgressDialog.h"
#include "common/TestStore.h"
#include "common/ToolRun.h"
#include "engine/after/KRARunVerdict.h"
#include "engine/base/QKConvertSource.h"
#include "kit/KitStopQuestion.h"
#include "progress/KRAProgressDialog.h"
#include "xclass/XEnvironment.h"
#include "xclass/XRegistry.h"

namespace {

using Host = TestConversionHost;

// Starts no thread: a file stays on its slot until the test completes it.
class HeldDialog : public TestProgressDialog {
public:
    using TestProgressDialog::TestProgressDialog;
    QList<int> powerRequests;
    KRAPowerAction::Result powerAnswer{true, QString()};

protected:
    void startThread(uint64_t, std::function<void()>) override {}
    KRAPowerAction::Result requestPowerAction(int action) override
    {
        powerRequests.append(action);
        return powerAnswer;
    }
};

std::shared_ptr<QKConversionSpec> Spec(int files, int forcedSlots)
{
    auto spec = std::make_shared<QKConversionSpec>();
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("Matroska (H264)"), QStringLiteral(".mkv"));
    if (forcedSlots > 0)
        spec->dspEffects = {QKDSPSpec(QStringLiteral("Multi-CPU Force"),
                                      QStringLiteral("-marvoni_thread_count=\"%1\"").arg(forcedSlots))};
    for (int i = 0; i < files; ++i) {
        auto entry = std::make_shared<QKConversionEntry>();
        entry->convertFrom =
            QKConvertSource::withURL(QUrl::fromLocalFile(QStringLiteral("/nonexistent/%1.mp4").arg(i)));
        entry->urlTo = QUrl::fromLocalFile(QStringLiteral("/nonexistent/out/%1.mkv").arg(i));
        entry->sourceSizeBytes = 1000;
        spec->entries.append(entry);
    }
    return spec;
}

// Ends every running file of the dialog, in slot order.
void CompleteRunning(HeldDialog& dialog)
{
    for (const KRACPU& cpu : std::vector<KRACPU>(dialog.cpus()))
        if (cpu.isBusy())
            dialog.runner().conversionCompleteOn(cpu.indexOfThisCPU, cpu.currentTaskIndex);
}

class ProgressDialog : public BatchTestFixture {
protected:
    std::shared_ptr<Host> host = std::make_shared<Host>();
};

QAction* ShowLogAction(const KRAProgressDialog& dialog)
{
    for (QAction* item : dialog.menuOptions()->actions())
        if (item->text() == "Show Conversion Log")
            return item;
    return nullptr;
}

} // namespace

TEST_F(ProgressDialog, SlotsMenusHeightsAndTimeTexts)
{
    auto dialog = std::make_shared<TestProgressDialog>(Spec(3, 8), host);
    EXPECT_EQ(dialog->cpus().size(), 3u);
    EXPECT_EQ(dialog->optNumCPUs(), 3u);
    dialog->view(); // builds the view; the menu follows the slots
    // (the entries name files that do not exist: they fail at once)
    QStringList titles;
    for (QAction* item : dialog->menuEncoding()->actions())
        titles.append(item->text());
    EXPECT_EQ(titles, QStringList({"Using 1 Encoder", "Using 2 Encoders", "Using 3 Encoders"}));
    EXPECT_EQ(KRAProgressDialog::heightForNumCPUs(1), 248);
    EXPECT_EQ(KRAProgressDialog::heightForNumCPUs(12), 605);
    EXPECT_EQ(KRAProgressDialog::formatTimeSeconds(61), "1 minute 1 second");
    EXPECT_EQ(KRAProgressDialog::formatTimeMS(61999), "1 minute 1 second");
    EXPECT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    // The finished screen: the errors of the three files go to the log.
    EXPECT_EQ(dialog->title(), "[Finished] Converting");
    EXPECT_EQ(dialog->buttonCancel()->text(), "&Finish");
    EXPECT_FALSE(dialog->buttonPause()->isEnabled());
    EXPECT_EQ(dialog->progressBar()->value(), 100);
    EXPECT_FALSE(dialog->panelIsWorking());
    ASSERT_TRUE(dialog->log.has_value());
    EXPECT_EQ(dialog->log->errors.size(), 3);
    EXPECT_EQ(dialog->log->host.lock(), host);
}

TEST_F(ProgressDialog, AnEmptySpecIsFinishedAtOnce)
{
    auto dialog = std::make_shared<TestProgressDialog>(std::make_shared<QKConversionSpec>(), host);
    dialog->view();
    EXPECT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    EXPECT_TRUE(dialog->title().startsWith("[Finished] "));
    EXPECT_FALSE(dialog->log.has_value()) << "nothing to show";
    EXPECT_EQ(host->allDone, 0) << "the finished screen stays";

    // Skip Finished Screen: with nothing to show, the window goes back at once.
    XRegistry::SetDWORD(1, L"kRASkipedFinish");
    auto skipping = std::make_shared<TestProgressDialog>(std::make_shared<QKConversionSpec>(), host);
    skipping->view();
    EXPECT_TRUE(WaitFor([&] { return host->allDone == 1; }));
    EXPECT_TRUE(skipping->skipFinished());
}

// The finished screen shows the errors, and the info lines only when asked; Show Conversion Log
// brings back every line the options kept from it.
TEST_F(ProgressDialog, TheFinishedScreenAndTheConversionLog)
{
    auto dialog = std::make_shared<HeldDialog>(Spec(3, 3), host);
    dialog->view();
    ASSERT_EQ(dialog->numWorkingCores(), 3u);
    KRABatchRunner& runner = dialog->runner();
    for (uint64_t i = 0; i < 3; ++i)
        runner.onStatusInfoLine(QStringLiteral("Stream #0:0: Video: h264 (%1)").arg(i), i);
    runner.onStatusErrorLine("Invalid data found when processing input", 1);
    emit dialog->menuOptions()->aboutToShow();
    EXPECT_FALSE(ShowLogAction(*dialog)->isEnabled()) << "not before the batch is done";
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    EXPECT_EQ(dialog->mainLabelText(), "Converted 2 files to Matroska (H264), 1 failed");
    EXPECT_EQ(dialog->labelFolder()->text(), "Saved in /nonexistent/out");
    EXPECT_FALSE(dialog->labelFolder()->isHidden());
    EXPECT_EQ(dialog->getPercentDone(), 100);
    ASSERT_TRUE(dialog->log.has_value());
    ASSERT_EQ(dialog->log->errors.size(), 1);
    EXPECT_EQ(dialog->log->errors[0]->source2->strPerceivedFilename(), "1.mp4");
    EXPECT_EQ(dialog->entryAtIndex(2), runner.spec()->entries[2]);
    EXPECT_EQ(dialog->entryAtIndex(3), nullptr);

    // The info lines the options kept from the finished screen can still be read, all of them.
    EXPECT_TRUE(dialog->log->infos.isEmpty());
    ASSERT_TRUE(dialog->canShowConversionLog());
    QAction* showLog = ShowLogAction(*dialog);
    ASSERT_NE(showLog, nullptr);
    emit dialog->menuOptions()->aboutToShow();
    ASSERT_TRUE(showLog->isEnabled());
    dialog->log.reset();
    showLog->trigger();
    ASSERT_TRUE(dialog->log.has_value());
    EXPECT_EQ(dialog->log->errors.size(), 1);
    EXPECT_EQ(dialog->log->infos.size(), 3);

    // Show Info Log is kept for the next batch, whose finished screen then shows them.
    dialog->setOptShowInfoLog(true);
    auto next = std::make_shared<HeldDialog>(Spec(1, 1), host);
    EXPECT_TRUE(next->optShowInfoLog());
    next->view();
    next->runner().onStatusInfoLine("Duration: 00:00:01.00", 0);
    CompleteRunning(*next);
    ASSERT_TRUE(WaitFor([&] { return next->allDone(); }));
    ASSERT_TRUE(next->log.has_value());
    EXPECT_TRUE(next->log->errors.isEmpty());
    EXPECT_EQ(next->log->infos.size(), 1);
}

// A shut-down, log-out or restart that was taken leaves nobody to read a log; a sleep does,
// and so does a refusal, which is itself in the log.
TEST_F(ProgressDialog, TheRequestAfterTheBatchDecidesTheFinishedScreen)
{
    // One file, which fails with error when given, and the request after it answered so.
    const auto finished = [this](int after, const char* error, KRAPowerAction::Result answer) {
        auto dialog = std::make_shared<HeldDialog>(Spec(1, 1), host);
        dialog->setOptAfterConversion(after);
        dialog->powerAnswer = answer;
        dialog->view();
        if (error)
            dialog->runner().onStatusErrorLine(error, 0);
        CompleteRunning(*dialog);
        EXPECT_TRUE(WaitFor([&] { return dialog->allDone(); }));
        return dialog;
    };
    auto shutDown = finished(KRAProgressDialog::AfterShutDown, "failed", {true, QString()});
    EXPECT_EQ(shutDown->powerRequests, QList<int>({KRAProgressDialog::AfterShutDown}));
    EXPECT_FALSE(shutDown->log.has_value());

    auto sleep = finished(KRAProgressDialog::AfterSleep, "failed", {true, QString()});
    ASSERT_TRUE(sleep->log.has_value());
    EXPECT_EQ(sleep->log->errors.size(), 1);

    auto refused = finished(KRAProgressDialog::AfterLogOut, nullptr, {false, "no session manager"});
    ASSERT_TRUE(refused->log.has_value());
    ASSERT_EQ(refused->log->errors.size(), 1);
    EXPECT_TRUE(refused->log->errors[0]->entries.join("\n").contains("no session manager"));
    EXPECT_TRUE(refused->canShowConversionLog());
}

TEST_F(ProgressDialog, PauseAndCancelButtons)
{
    auto dialog = std::make_shared<HeldDialog>(Spec(2, 1), host);
    dialog->view();
    EXPECT_EQ(dialog->panelInitialFocus(), dialog->buttonPause());
    EXPECT_TRUE(dialog->panelIsWorking());
    dialog->buttonPause()->click();
    EXPECT_TRUE(dialog->paused());
    EXPECT_TRUE(dialog->events()->bPause());
    EXPECT_EQ(dialog->buttonPause()->text(), "&Resume");
    dialog->buttonPause()->click();
    EXPECT_FALSE(dialog->paused());
    EXPECT_EQ(dialog->buttonPause()->text(), "&Pause");

    // Escape while files convert only asks (as a sheet of the window); nothing stops.
    dialog->cancelOperation(nullptr);
    QMessageBox* question = KitStopQuestionOf(dialog->view()->window());
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), KitStopQuestionText());
    EXPECT_EQ(host->allDone, 0);
    EXPECT_FALSE(dialog->events()->bEvtQuit());
    question->reject(); // go on
    EXPECT_TRUE(WaitFor([&] { return KitStopQuestionOf(dialog->view()->window()) == nullptr; }));
    EXPECT_TRUE(dialog->panelIsWorking());

    dialog->onPause();
    dialog->onCancel(); // during the pause: ends at once
    EXPECT_EQ(host->allDone, 1);
    EXPECT_TRUE(dialog->events()->bEvtQuit());
    EXPECT_FALSE(dialog->events()->bPause()) << "paused children are woken to be stopped";
    EXPECT_FALSE(dialog->panelIsWorking());
    dialog->cancelOperation(nullptr); // Escape, once stopped: leaves without a question
    EXPECT_EQ(host->allDone, 2);
    CompleteRunning(*dialog);
    WaitFor([] { return false; }, 200);
    EXPECT_FALSE(dialog->allDone()) << "a completion after Cancel ends nothing";

    // Closing the window stops the batch as Cancel does, without leaving it.
    auto closed = std::make_shared<HeldDialog>(Spec(1, 1), host);
    closed->view();
    closed->panelWillClose();
    EXPECT_TRUE(closed->events()->bEvtQuit());
    EXPECT_EQ(host->allDone, 2);
}

// Options opens its menu and the press returns: no loop of the menu's own runs inside it, so a
// run that ends meanwhile and takes the window to another panel deletes the button and its menu
// with nothing of theirs on the stack (the press's own timer fired for a deleted button). The
// panel leaving closes the menu; the dialog going takes it.
TEST_F(ProgressDialog, TheOptionsMenuLivesNoLongerThanItsPanel)
{
    auto dialog = std::make_shared<HeldDialog>(Spec(1, 1), host);
    dialog->setSkipFinished(true);
    dialog->view()->show();
    QPointer<QMenu> menu = dialog->menuOptions();
    QPointer<QPushButton> button = dialog->buttonOptions();
    bool openAfterPress = false;
    // A menu that ran a loop of its own would hold the press until this closes it.
    QTimer::singleShot(10000, menu, [&] {
        if (!openAfterPress)
            menu->close();
    });
    QTest::mousePress(button, Qt::LeftButton);
    openAfterPress = menu && menu->isVisible();
    EXPECT_TRUE(openAfterPress) << "the press ran the menu to its end";
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return host->allDone == 1; })) << "Skip Finished Screen did not go back";
    dialog->panelWillClose();
    EXPECT_FALSE(menu && menu->isVisible()) << "the menu stayed open over the next panel";
    dialog.reset();
    EXPECT_FALSE(menu);
    EXPECT_FALSE(button);
    WaitFor([] { return false; }, 300); // longer than a press's own timer
}

// Cancel while outputs are measured, or after some were converted: the window stays until the
// running files have ended and names what was placed unchecked; Finish (or Escape) then goes
// back. The runner hears each file end as a run would tell it.
struct StopCase {
    const char* name;
    int files, slotCount;
    std::function<void(HeldDialog&)> beforeCancel;
    std::function<void(HeldDialog&)> stopRunning; // as the stopped runs end
    const char* summary;
};

PRINT_ROWS_BY_NAME(StopCase)
using ProgressDialogStop = RowsOf<ProgressDialog, StopCase>;

TEST_P(ProgressDialogStop, TheWindowNamesWhatWasPlacedBeforeGoingBack)
{
    const StopCase& row = GetParam();
    auto dialog = std::make_shared<HeldDialog>(Spec(row.files, row.slotCount), host);
    dialog->view();
    row.beforeCancel(*dialog);
    const int percentAtCancel = dialog->getPercentDone();
    ASSERT_LT(percentAtCancel, 100);
    dialog->buttonCancel()->click();
    EXPECT_EQ(host->allDone, 0) << "left before the running files had ended";
    EXPECT_TRUE(dialog->stopping());
    EXPECT_FALSE(dialog->panelIsWorking()) << "the window may close without a question";
    EXPECT_EQ(dialog->mainLabelText(), QStringLiteral("Stopping..."));
    row.stopRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->runner().stopSettled(); }, 60000));
    ASSERT_TRUE(WaitFor([&] { return dialog->buttonCancel()->text() == QStringLiteral("&Finish"); }, 60000));
    EXPECT_EQ(dialog->mainLabelText().toStdString(), row.summary);
    // The bar stays where the stop found it: the files Cancel ended are no progress.
    EXPECT_EQ(dialog->progressBar()->value(), percentAtCancel);
    EXPECT_EQ(host->allDone, 0);
    dialog->buttonCancel()->click(); // the second click of a double click on Cancel
    EXPECT_EQ(host->allDone, 0) << "the summary was dismissed unread";
    WaitFor([] { return false; }, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    dialog->cancelOperation(nullptr); // Escape: back, without a question
    EXPECT_EQ(host->allDone, 1);
}

// Cancel pressed again while the files stop: back at once, and told once, however the files end.
TEST_F(ProgressDialog, CancelPressedAgainWhileStoppingGoesBackOnce)
{
    auto dialog = std::make_shared<HeldDialog>(Spec(2, 1), host);
    dialog->view();
    KRABatchRunner& runner = dialog->runner();
    runner.encoderFreeFor(0); // measured; the slot takes the second file
    dialog->onCancel();
    EXPECT_EQ(host->allDone, 0);
    // A second press, not the second click of a double click.
    WaitFor([] { return false; }, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    dialog->onCancel();
    EXPECT_EQ(host->allDone, 1);
    for (uint64_t index : {0u, 1u})
        runner.onStatusOutcome(KRAConversionOutcome::Stopped, index);
    runner.conversionCompleteOn(0, 0);
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->runner().stopSettled(); }, 60000));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(host->allDone, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ProgressDialogStop,
    ::testing::Values(
        StopCase{"MeasuredOutputs", 3, 2,
                 [](HeldDialog& d) {
                     d.runner().encoderFreeFor(0); // its ffmpeg ended: measured, slot 0 takes file 2
                 },
                 [](HeldDialog& d) {
                     KRABatchRunner& runner = d.runner();
                     runner.onStatusOutcome(KRAConversionOutcome::ConvertedWithWarnings, 0,
                                            QString::fromWCharArray(KRANotCheckedLine));
                     runner.conversionCompleteOn(0, 0);
                     for (uint64_t index : {1u, 2u})
                         runner.onStatusOutcome(KRAConversionOutcome::Stopped, index);
                     CompleteRunning(d);
                 },
                 "Stopped converting 3 files to Matroska (H264): 1 converted (1 not checked: 0.mkv), 2 stopped"},
        // The files on the slots end first: the one still measured is running until its check
        // ends, then counts as converted, never as failed or unaccounted.
        StopCase{"MeasuredOutputEndsLast", 3, 2, [](HeldDialog& d) { d.runner().encoderFreeFor(0); },
                 [](HeldDialog& d) {
                     KRABatchRunner& runner = d.runner();
                     for (uint64_t index : {1u, 2u})
                         runner.onStatusOutcome(KRAConversionOutcome::Stopped, index);
                     CompleteRunning(d);
                     EXPECT_EQ(runner.counts().running, 1u);
                     EXPECT_FALSE(runner.stopSettled());
                     runner.onStatusErrorLine(QStringLiteral("The source file was kept"), 0);
                     EXPECT_EQ(runner.counts().failed, 0u) << "a file still measured has not failed";
                     runner.onStatusOutcome(KRAConversionOutcome::ConvertedWithWarnings, 0,
                                            QString::fromWCharArray(KRANotCheckedLine));
                     runner.conversionCompleteOn(0, 0);
                 },
                 "Stopped converting 3 files to Matroska (H264): 1 converted (1 not checked: 0.mkv), 2 stopped"},
        StopCase{"ConvertedBefore", 2, 1, [](HeldDialog& d) { CompleteRunning(d); },
                 [](HeldDialog& d) {
                     d.runner().onStatusOutcome(KRAConversionOutcome::Stopped, 1);
                     CompleteRunning(d);
                 },
                 "Stopped converting 2 files to Matroska (H264): 1 converted, 1 stopped"},
        StopCase{"FilesNotStarted", 4, 1, [](HeldDialog& d) { CompleteRunning(d); },
                 [](HeldDialog& d) {
                     d.runner().onStatusOutcome(KRAConversionOutcome::Stopped, 1);
                     CompleteRunning(d);
                 },
                 "Stopped converting 4 files to Matroska (H264): 1 converted, 1 stopped, 2 not started"}),
    RowName<StopCase>);

TEST_F(ProgressDialog, RaisingTheCountStartsMoreFilesAndGrowsTheWindow)
{
    auto dialog = std::make_shared<HeldDialog>(Spec(4, 3), host);
    dialog->onCoreCount(1);
    dialog->view();
    EXPECT_EQ(dialog->numWorkingCores(), 1u);
    dialog->view()->resize(400, 100);
    dialog->onCoreCount(3);
    EXPECT_EQ(dialog->numWorkingCores(), 3u);
    EXPECT_EQ(dialog->optNumCPUs(), 3u);
    QStringList checked;
    for (QAction* item : dialog->menuEncoding()->actions())
        if (item->isChecked())
            checked.append(item->text());
    EXPECT_EQ(checked, QStringList({"Using 3 Encoders"}));
    // The window grows to show the three slots.
    EXPECT_TRUE(WaitFor([&] { return dialog->view()->height() == KRAProgressDialog::heightForNumCPUs(3); }));
    dialog->onCoreCount(7); // more than there are slots: nothing changes
    EXPECT_EQ(dialog->optNumCPUs(), 3u);
    CompleteRunning(*dialog);
    EXPECT_EQ(dialog->numWorkingCores(), 1u) << "the fourth file takes a slot";
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
}

// Run under the sanitizers by ./test.sh --sanitize: a dialog closed in the middle of real runs
// takes its runner with it, and each Cancel tells the window once.
TEST_F(ProgressDialog, CancellingAFourSlotBatchAgainAndAgainLeavesNothingBehind)
{
    if (ProgramOnPath("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is needed";
    auto spec = [&](const std::string& out) {
        auto result = Spec(0, 4);
        for (int i = 0; i < 6; ++i) {
            const std::string name = dir.file("k" + std::to_string(i) + ".mp4");
            if (!PathExists(name)) {
                EXPECT_TRUE(MakeTestVideo(name, "160x120", "25", "1"));
            }
            auto entry = std::make_shared<QKConversionEntry>();
            entry->convertFrom = QKConvertSource::withURL(QUrl::fromLocalFile(QString::fromStdString(name)));
            entry->urlTo = QUrl::fromLocalFile(QString::fromStdString(out + "/k" + std::to_string(i) + ".mkv"));
            entry->sourceSizeBytes = 1;
            result->entries.append(entry);
        }
        result->EncoderArgsV2.strArgs = QStringLiteral("-vcodec libx264");
        return result;
    };
    for (int round = 0; round < 5; ++round) {
        auto dialog = std::make_shared<TestProgressDialog>(spec(dir.file("cancel" + std::to_string(round))), host);
        dialog->view();
        WaitFor([] { return false; }, 50 * round); // cancelled at different moments of the runs
        dialog->onCancel();
        if (dialog->stopping()) {
            // Outputs were placed: pressed again, it goes without waiting for the summary. A
            // press within a double click of Cancel or of the summary's showing is not taken, so
            // the user presses until it is.
            const int before = host->allDone;
            EXPECT_TRUE(WaitFor([&] {
                if (host->allDone == before)
                    dialog->onCancel();
                return host->allDone > before;
            }));
        }
        dialog.reset();
        WaitFor([] { return false; }, 50);
    }
    EXPECT_EQ(host->allDone, 5);
}

// The header counts the files as they stand, in one wording from the first file to the last:
// done, failed and running, "Paused" while paused; the finished label counts only what was
// converted, and names the folder only when the outputs share one.
TEST_F(ProgressDialog, TheHeaderCountsDoneFailedAndRunningFiles)
{
    auto dialog = std::make_shared<HeldDialog>(Spec(4, 2), host);
    dialog->view();
    KRABatchRunner& runner = dialog->runner();
    EXPECT_EQ(dialog->mainLabelText(), "Converting 4 files to Matroska (H264): 0 done, 2 running");
    // A running file that has said an error has not failed yet.
    runner.onStatusErrorLine("Invalid data found when processing input", 0);
    EXPECT_EQ(dialog->mainLabelText(), "Converting 4 files to Matroska (H264): 0 done, 2 running");
    runner.onStatusOutcome(KRAConversionOutcome::Failed, 0);
    runner.conversionCompleteOn(0, 0);
    EXPECT_EQ(dialog->mainLabelText(), "Converting 4 files to Matroska (H264): 0 done, 1 failed, 2 running");
    runner.conversionCompleteOn(1, 1);
    EXPECT_EQ(dialog->mainLabelText(), "Converting 4 files to Matroska (H264): 1 done, 1 failed, 2 running");

    dialog->onPause();
    EXPECT_EQ(dialog->mainLabelText(), "Paused converting 4 files to Matroska (H264): 1 done, 1 failed, 2 paused");
    // The header shows it at once, not only the button.
    bool shown = false;
    for (const QLabel* label : dialog->view()->findChildren<QLabel*>())
        shown = shown || label->text() == dialog->mainLabelText();
    EXPECT_TRUE(shown);
    dialog->onPause();
    EXPECT_EQ(dialog->mainLabelText(), "Converting 4 files to Matroska (H264): 1 done, 1 failed, 2 running");
    EXPECT_EQ(dialog->outputFolderText(), "");

    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    EXPECT_EQ(dialog->mainLabelText(), "Converted 3 files to Matroska (H264), 1 failed");
    EXPECT_EQ(dialog->outputFolderText(), "Saved in /nonexistent/out");

    auto one = std::make_shared<HeldDialog>(Spec(1, 1), host);
    one->view();
    EXPECT_EQ(one->mainLabelText(), "Converting 1 file to Matroska (H264)");
    one->onPause();
    EXPECT_EQ(one->mainLabelText(), "Paused converting 1 file to Matroska (H264)");
}

// Outputs in several folders: no folder is named.
TEST_F(ProgressDialog, NoFolderIsNamedForOutputsInSeveralFolders)
{
    auto spec = Spec(2, 2);
    spec->entries[1]->urlTo = QUrl::fromLocalFile(QStringLiteral("/nonexistent/elsewhere/1.mkv"));
    auto dialog = std::make_shared<HeldDialog>(spec, host);
    dialog->view();
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    EXPECT_EQ(dialog->mainLabelText(), "Converted 2 files to Matroska (H264)");
    EXPECT_EQ(dialog->outputFolderText(), "");
    EXPECT_TRUE(dialog->labelFolder()->isHidden());
}

// A join makes one output of several files: the header says how many went into it, running,
// paused, done and failed, and never "1 file".
TEST_F(ProgressDialog, AJoinSaysWhatItJoins)
{
    const auto joinOf = [](int files) {
        auto spec = Spec(1, 1);
        auto join = std::make_shared<QKConvertSourceConcat>();
        QList<QUrl> urls;
        for (int i = 0; i < files; ++i)
            urls << QUrl::fromLocalFile(QStringLiteral("/nonexistent/part%1.mp4").arg(i));
        join->setConcatURLs(urls);
        spec->entries[0]->convertFrom = join;
        return spec;
    };
    auto dialog = std::make_shared<HeldDialog>(joinOf(3), host);
    dialog->view();
    EXPECT_EQ(dialog->mainLabelText(), "Joining 3 files into one, to Matroska (H264)");
    dialog->onPause();
    EXPECT_EQ(dialog->mainLabelText(), "Paused joining 3 files into one, to Matroska (H264)");
    dialog->onPause();
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    EXPECT_EQ(dialog->mainLabelText(), "Joined 3 files into one, to Matroska (H264)");

    auto failed = std::make_shared<HeldDialog>(joinOf(2), host);
    failed->view();
    failed->runner().onStatusOutcome(KRAConversionOutcome::Failed, 0);
    CompleteRunning(*failed);
    ASSERT_TRUE(WaitFor([&] { return failed->allDone(); }));
    EXPECT_EQ(failed->mainLabelText(), "Could not join 2 files into one, to Matroska (H264)");

    // A "join" of one file is a plain conversion.
    auto single = std::make_shared<HeldDialog>(joinOf(1), host);
    single->view();
    EXPECT_EQ(single->mainLabelText(), "Converting 1 file to Matroska (H264)");
}

// Every end of a batch names the sources Delete Source File let go, whatever the options hide:
// a status log shown for another file names them in its information, a finished screen
// counts them, and a skipped finished screen gives way to the log that names them.
TEST_F(ProgressDialog, EveryEndNamesTheSourcesThatWent)
{
    const QString trashed = QStringLiteral("The source file '/nonexistent/1.mp4' was moved to the trash");
    const struct {
        const char* end;
        bool otherFails; // file 0 ends with an error
        bool goneFails;  // the file whose source went has errors too (they name it already)
        bool skipFinished;
        bool logShown;
        int goneInInfos; // entries naming the source in the log's information
    } cases[] = {
        {"the status log of another file's error", true, false, false, true, 1},
        {"the status log of its own warnings", false, true, false, true, 0},
        {"the finished screen", false, false, false, false, 0},
        {"a skipped finished screen", false, false, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        auto dialog = std::make_shared<HeldDialog>(Spec(2, 2), host);
        dialog->setSkipFinished(c.skipFinished);
        dialog->view();
        KRABatchRunner& runner = dialog->runner();
        runner.onStatusInfoLine("Stream #0:0: Video: h264", 1);
        if (c.otherFails) {
            runner.onStatusErrorLine("Invalid data found when processing input", 0);
            runner.onStatusOutcome(KRAConversionOutcome::Failed, 0);
        }
        if (c.goneFails)
            runner.onStatusOutcome(KRAConversionOutcome::ConvertedWithWarnings, 1);
        runner.onStatusSourceGone(trashed, true, 1);
        CompleteRunning(*dialog);
        ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
        EXPECT_TRUE(dialog->mainLabelText().endsWith("; the source file 1.mp4 was moved to the trash"))
            << dialog->mainLabelText().toStdString();
        ASSERT_EQ(dialog->log.has_value(), c.logShown);
        if (!c.logShown)
            continue;
        int naming = 0;
        for (const KRAStatusLogEntryRef& entry : dialog->log->infos) {
            EXPECT_EQ(entry->source2->strPerceivedFilename(), "1.mp4");
            EXPECT_EQ(entry->entries, QStringList{trashed}) << "the hidden information lines stay hidden";
            ++naming;
        }
        EXPECT_EQ(naming, c.goneInInfos);
        // Said once: with the errors of its file when it has some, else in the information.
        int inErrors = 0;
        for (const KRAStatusLogEntryRef& entry : dialog->log->errors)
            inErrors += entry->entries.count(trashed);
        EXPECT_EQ(inErrors + naming, 1);
    }
}

// A [Multi Encoder] set makes several outputs of one file: the header counts the user's files
// apart from the outputs.
TEST_F(ProgressDialog, SeveralOutputsOfOneFileCountOneFile)
{
    auto spec = Spec(3, 3);
    spec->Encoder = QKEncoderDesc::makeVideoCodec(QKEncoderDesc::strMultiEncoder(), QString());
    spec->entries[1]->convertFrom = spec->entries[0]->convertFrom;
    spec->entries[2]->convertFrom = QKConvertSource::withURL(spec->entries[0]->convertFrom->urlPerceived());
    auto dialog = std::make_shared<HeldDialog>(spec, host);
    dialog->view();
    EXPECT_EQ(dialog->mainLabelText(), "Converting 1 file to 3 outputs with [Multi Encoder]: 0 done, 3 running");
    dialog->runner().onStatusOutcome(KRAConversionOutcome::Failed, 2);
    CompleteRunning(*dialog);
    ASSERT_TRUE(WaitFor([&] { return dialog->allDone(); }));
    EXPECT_EQ(dialog->mainLabelText(), "Converted 1 file to 2 outputs with [Multi Encoder], 1 failed");
}

// A recording still being written, converted from the window: its writer adds the rest once
// ffmpeg has read what had arrived (an ffmpeg in the data folder that runs the real one, then
// appends). The file converts with warnings that say how much the output holds, and the source
// stays whole.
TEST_F(ProgressDialog, ARecordingStillBeingWrittenGivesWhatHadArrived)
{
    if (ProgramOnPath("ffmpeg").empty() || ProgramOnPath("ffprobe").empty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const std::string whole = dir.file("whole.mkv"), source = dir.file("live.mkv"), out = dir.file("live-out.mkv");
    ASSERT_TRUE(MakeTestVideo(whole, "320x240", "25", "6", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}));
    const std::string bytes = ReadTestFile(whole);
    WriteTestFile(source, bytes.substr(0, bytes.size() / 3 + 7));
    WriteTestFile(dir.file("rest"), bytes.substr(bytes.size() / 3 + 7));
    // The program's own data folder, where its ffmpeg is looked for first; nameless again after.
    XSetAppDataFolder(L"MarvoniVideo");
    const std::shared_ptr<void> nameless(nullptr, [](void*) { XSetAppDataFolder(nullptr); });
    const std::string folder = XGetAppDataFolder().ToUTF8String();
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    WriteTextFile(folder + "ffmpeg", "#!/usr/bin/env python3\nimport subprocess, sys\nr = subprocess.run(['" +
                                         ProgramOnPath("ffmpeg") +
                                         "'] + sys.argv[1:])\nif '-progress' in sys.argv:\n"
                                         "    open('" +
                                         source + "', 'ab').write(open('" + dir.file("rest") +
                                         "', 'rb').read())\nsys.exit(r.returncode)\n");
    ASSERT_EQ(chmod((folder + "ffmpeg").c_str(), 0755), 0);
    auto spec = Spec(0, 1);
    auto entry = std::make_shared<QKConversionEntry>();
    entry->convertFrom = QKConvertSource::withURL(QUrl::fromLocalFile(QString::fromStdString(source)));
    entry->urlTo = QUrl::fromLocalFile(QString::fromStdString(out));
    spec->entries.append(entry);
    spec->EncoderArgsV2.strArgs = QStringLiteral("-vcodec libx264 -preset ultrafast");
    auto dialog = std::make_shared<TestProgressDialog>(spec, host);
    dialog->view();
    ASSERT_TRUE(WaitFor([&] { return dialog->runner().allDone(); }, 120000));
    const KRAStatusLogEntryRef logged = dialog->runner().logErrors().value(0);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->outcome, KRAConversionOutcome::ConvertedWithWarnings);
    const std::string first = logged->outcomeLine.toStdString();
    const std::string said = "Converted with warnings: the source was still being written; the output holds its first ";
    ASSERT_EQ(first.rfind(said, 0), 0u) << logged->entries.join("\n").toStdString();
    EXPECT_NEAR(std::atof(first.c_str() + said.size()), ProbedDuration(out), 1.0) << first;
    EXPECT_TRUE(ReadTestFile(source) == bytes);
}
