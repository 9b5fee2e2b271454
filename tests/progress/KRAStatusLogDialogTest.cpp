// The status log: its tabs, row texts, copying, re-converting the failed files, leaving.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "common/TestConversionHost.h"
#include "progress/KRAConversionHost.h"
#include "progress/KRAStatusLogDialog.h"

namespace {

using Host = TestConversionHost;

KRAStatusLogEntryRef Entry(const QString& file, const QString& to, const QStringList& lines)
{
    auto entry = std::make_shared<KRAStatusLogEntry>();
    entry->source2 = QKConvertSource::withURL(QUrl::fromLocalFile("/home/anna/Videos/" + file));
    entry->fnTo = to;
    entry->encoderName = "MP4 (H264)";
    entry->entries = lines;
    return entry;
}

struct Log {
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<KRAStatusLogDialog> dialog;

    Log(QList<KRAStatusLogEntryRef> errors, QList<KRAStatusLogEntryRef> infos)
    {
        KRAStatusLogContext context;
        context.host = host;
        context.errors = std::move(errors);
        context.infos = std::move(infos);
        dialog = KRAStatusLogDialog::create(context);
        host->setCurrentPanel(dialog);
        dialog->panelView();
    }
};

} // namespace

TEST(KRAStatusLogDialog, TabsFollowTheKindsOfMessages)
{
    Log errorsOnly({Entry("a.mp4", "a.mp4", {"Invalid data found when processing input"})}, {});
    EXPECT_EQ(errorsOnly.dialog->tabs()->count(), 1);
    EXPECT_EQ(errorsOnly.dialog->tabs()->tabText(0), "Errors");
    EXPECT_EQ(errorsOnly.dialog->buttonCopy()->text(), "Copy Errors to Clipboard");
    EXPECT_FALSE(errorsOnly.dialog->buttonReConvert()->isHidden());
    EXPECT_EQ(errorsOnly.dialog->panelName(), "Conversion Errors & Status Information");

    Log infosOnly({}, {Entry("b.mp4", "b.mkv", {"Stream #0:0: Video: h264"})});
    EXPECT_EQ(infosOnly.dialog->tabs()->count(), 1);
    EXPECT_EQ(infosOnly.dialog->tabs()->tabText(0), "Information");
    EXPECT_EQ(infosOnly.dialog->buttonCopy()->text(), "Copy Info to Clipboard");
    EXPECT_TRUE(infosOnly.dialog->buttonReConvert()->isHidden());
    EXPECT_EQ(infosOnly.dialog->panelName(), "Conversion Status Information");
}

TEST(KRAStatusLogDialog, RowTextsAndCopies)
{
    KRAStatusLogEntry ignored = *Entry("clip.mov", "clip.IGNORE", {});
    EXPECT_EQ(KRAStatusLogDialog::formatHeaderFor(ignored, true), "Error converting to MP4 (H264), 'clip.mov'");
    EXPECT_EQ(KRAStatusLogDialog::formatHeaderFor(*Entry("clip.mov", "clip.mp4", {}), false),
              "Information converting to MP4 (H264), 'clip.mov' to 'clip.mp4'");

    Log log({Entry("a.mp4", "a.mkv", {"first", "second"}), Entry("b.mp4", "", {"third"})}, {});
    KRAOutlineView* outline = log.dialog->tableErrors();
    outline->clearSelection();
    QTest::keyClick(outline, Qt::Key_C, Qt::ControlModifier); // nothing selected: the whole tab
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Error converting to MP4 (H264), 'a.mp4' to 'a.mkv'\n   first\n"
                                                    "   second\nError converting to MP4 (H264), 'b.mp4'\n   third");
    const QAbstractItemModel* model = outline->model();
    outline->selectionModel()->select(model->index(0, 0, model->index(1, 0)), QItemSelectionModel::Select);
    outline->selectionModel()->select(model->index(1, 0, model->index(0, 0)), QItemSelectionModel::Select);
    QTest::keyClick(outline, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "   second\n   third");
    log.dialog->onCopy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("Error converting"));
}

TEST(KRAStatusLogDialog, ReconvertSendsTheFailedFilesInOrderAndOKLeaves)
{
    QList<KRAStatusLogEntryRef> errors = {Entry("3.mp4", "", {"x"}), Entry("7.mp4", "", {"y"}),
                                          Entry("9.mp4", "", {"z"})};
    QList<KRAStatusLogEntryRef> infos;
    for (int i = 0; i < 10; ++i)
        infos.append(Entry(QString("%1.mp4").arg(i), "", {"ok"}));
    Log log(errors, infos);
    log.dialog->onReConvert();
    ASSERT_EQ(log.host->reconverted.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(log.host->reconverted[i], errors[i]->source2);
    EXPECT_EQ(log.host->reconvertInvoker, log.dialog);

    log.dialog->onOK();
    log.dialog->cancelOperation(nullptr);
    EXPECT_EQ(log.host->allDone, 2);
}

// A file converted with warnings is in the log for its warnings, but it did not fail: it is not
// converted again, and the totals count it apart.
TEST(KRAStatusLogDialog, FilesConvertedWithWarningsAreNoFailures)
{
    KRAStatusLogEntryRef warned = Entry("2.mpg", "", {"[mpeg1video @ 0x1] skipped MB"});
    warned->setOutcome(KRAConversionOutcome::ConvertedWithWarnings);
    KRAStatusLogEntryRef failed = Entry("4.mp4", "", {"No space left on device (300 times)"});
    failed->setOutcome(KRAConversionOutcome::Failed);
    // The verdict comes first, once, however often it is set.
    failed->setOutcome(KRAConversionOutcome::Failed);
    EXPECT_EQ(failed->entries.size(), 2);
    EXPECT_EQ(failed->entries[0], KRAOutcomeLine(KRAConversionOutcome::Failed));
    EXPECT_TRUE(warned->entries[0].startsWith("Converted with warnings: "));
    KRAStatusLogEntryRef copyFailed = Entry("5.mp4", "", {"Permission denied"}); // no run: no outcome
    KRAStatusLogEntryRef actionFailed = Entry("6.mp4", "", {"The source file was kept"});
    actionFailed->setOutcome(KRAConversionOutcome::Converted);
    EXPECT_EQ(actionFailed->entries.size(), 1);
    EXPECT_EQ(KRAStatusLogTotals({warned, failed, copyFailed, actionFailed}), ", 1 with warnings, 2 failed");
    EXPECT_EQ(KRAStatusLogTotals({}), "");

    Log log({warned, failed, copyFailed}, {});
    log.dialog->onReConvert();
    ASSERT_EQ(log.host->reconverted.size(), 2);
    EXPECT_EQ(log.host->reconverted[0], failed->source2);
    EXPECT_EQ(log.host->reconverted[1], copyFailed->source2);
    // With nothing but warnings there is nothing to convert again.
    Log onlyWarnings({warned}, {});
    EXPECT_TRUE(onlyWarnings.dialog->buttonReConvert()->isHidden());
    onlyWarnings.dialog->onReConvert();
    EXPECT_TRUE(onlyWarnings.host->reconverted.isEmpty());
}

// A reason longer than the window is wide wraps onto more lines instead of ending in "…"; it
// takes one line again once the window is wide enough. Ctrl+A and Ctrl+C copy every word.
TEST(KRAStatusLogDialog, LongReasonsWrapAndCopyWhole)
{
    const QString reason = QStringLiteral(
        "The source has damaged parts and the output is not whole: it is 00:00:12.480 long, where 00:01:00.000 "
        "was expected");
    Log log({Entry("Holiday 2024 - Harbour at Night.mov", "Holiday 2024 - Harbour at Night.mp4", {reason})}, {});
    QWidget* view = log.dialog->panelView();
    view->resize(520, 500);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    KRAOutlineView* outline = log.dialog->tableErrors();
    const QModelIndex line = outline->model()->index(0, 0, outline->model()->index(0, 0));
    const int lineHeight = outline->fontMetrics().height();
    ASSERT_GT(outline->fontMetrics().horizontalAdvance(reason), outline->viewport()->width());
    EXPECT_TRUE(QTest::qWaitFor([&] { return outline->visualRect(line).height() >= 2 * lineHeight; }, 60000))
        << outline->visualRect(line).height() << " high for lines of " << lineHeight;

    view->resize(outline->fontMetrics().horizontalAdvance(reason) + 200, 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return outline->visualRect(line).height() < 2 * lineHeight; }, 60000))
        << outline->visualRect(line).height() << " high for lines of " << lineHeight;
    // A row never gets lower than it was drawn before.
    EXPECT_GE(outline->visualRect(line).height(), 20);
    EXPECT_GE(outline->visualRect(outline->model()->index(0, 0)).height(), 30);

    outline->setFocus();
    QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(outline, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Error converting to MP4 (H264), 'Holiday 2024 - Harbour at Night.mov' to 'Holiday 2024 - Harbour at "
              "Night.mp4'\n   " +
                  reason);
    view->hide();
}

// A file converted as asked with a note (tracks left out) is a note in the log: not an error,
// not counted, nothing to convert again. An error line on a converted file (an action after it
// failed) makes it a warning, never a failure: its output stands.
TEST(KRAStatusLogDialog, NotesOfConvertedFilesAreNoErrors)
{
    KRAStatusLogEntryRef noted =
        Entry("film.mkv", "film.mp4", {"Kept 1 of 2 sound tracks; Stream Selection chooses others"});
    noted->setOutcome(KRAConversionOutcome::Converted);
    KRAStatusLogEntryRef actionFailed = Entry("b.mp4", "b.mkv", {"The source file was kept"});
    actionFailed->hadErrorLines = true;
    actionFailed->setOutcome(KRAConversionOutcome::Converted);
    EXPECT_EQ(KRAStatusLogDialog::formatHeaderFor(*noted, true),
              "Note converting to MP4 (H264), 'film.mkv' to 'film.mp4'");
    EXPECT_EQ(KRAStatusLogDialog::formatHeaderFor(*actionFailed, true),
              "Warning converting to MP4 (H264), 'b.mp4' to 'b.mkv'");
    EXPECT_EQ(KRAStatusLogTotals({noted, actionFailed}), "");

    Log onlyNotes({noted}, {});
    EXPECT_TRUE(onlyNotes.dialog->buttonReConvert()->isHidden());
    onlyNotes.dialog->onReConvert();
    EXPECT_TRUE(onlyNotes.host->reconverted.isEmpty());
    // Shown with the information, headed as a note; no tab calls it an error.
    ASSERT_EQ(onlyNotes.dialog->tabs()->count(), 1);
    EXPECT_EQ(onlyNotes.dialog->tabs()->tabText(0), "Information");
    EXPECT_EQ(onlyNotes.dialog->panelName(), "Conversion Status Information");
    EXPECT_EQ(onlyNotes.dialog->tabText(false).toStdString(),
              "Note converting to MP4 (H264), 'film.mkv' to 'film.mp4'\n   "
              "Kept 1 of 2 sound tracks; Stream Selection chooses others");
    Log both({noted, actionFailed}, {});
    EXPECT_TRUE(both.dialog->buttonReConvert()->isHidden());
    // Outputs that were all kept are warned of, not called errors.
    ASSERT_EQ(both.dialog->tabs()->count(), 2);
    EXPECT_EQ(both.dialog->tabs()->tabText(0), "Warnings");
    EXPECT_EQ(both.dialog->buttonCopy()->text(), "Copy Warnings to Clipboard");
    EXPECT_EQ(both.dialog->tableErrors()->model()->rowCount(), 1);
    EXPECT_EQ(both.dialog->tableInformation()->model()->rowCount(), 1);
}

// The sources that went are named above the tabs, whichever tab the log opens on: the errors of
// another file do not hide that a source is in the trash.
TEST(KRAStatusLogDialog, SourcesThatWentAreNamedFirst)
{
    const QString trashed = "The source file '/home/anna/Videos/b.mp4' was moved to the trash";
    KRAStatusLogEntryRef failed = Entry("a.mp4", "a.mkv", {"Invalid data found when processing input"});
    failed->setOutcome(KRAConversionOutcome::Failed);
    KRAStatusLogEntryRef gone = Entry("b.mp4", "b.mkv", {trashed});
    gone->sourceGoneLines = {trashed};
    Log log({failed}, {gone});
    EXPECT_EQ(log.dialog->tabs()->tabText(log.dialog->tabs()->currentIndex()), "Errors");
    ASSERT_TRUE(log.dialog->labelSourcesGone());
    EXPECT_FALSE(log.dialog->labelSourcesGone()->isHidden());
    EXPECT_EQ(log.dialog->labelSourcesGone()->text(), trashed + ".");

    Log none({failed}, {});
    EXPECT_TRUE(none.dialog->labelSourcesGone()->isHidden());
}
