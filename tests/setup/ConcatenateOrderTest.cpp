// The concatenation order dialog: moving blocks of rows, drops it must refuse, Proceed and
// Back, and the list file it writes, joined by the real ffmpeg.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "common/MediaTestFiles.h"
#include "common/TestConversionHost.h"
#include "common/TestFiles.h"
#include "common/ToolRun.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "setup/QKConcatenateOrderDialog.h"

namespace {

QList<QUrl> Files(std::initializer_list<const char*> names)
{
    QList<QUrl> urls;
    for (const char* name : names)
        urls.append(QUrl::fromLocalFile(QStringLiteral("/videos/") + QString::fromLatin1(name)));
    return urls;
}

QStringList Names(const QKConcatenateOrderDialog& dialog)
{
    QStringList names;
    for (const QUrl& url : dialog.sources())
        names.append(url.fileName());
    return names;
}

} // namespace

// Drops take a block of rows and a gap index between rows, and the block keeps its inner order
// where that gap was. Example: in a b c d, dragging rows 0 and 2 (a, c) to gap 3, just before d,
// gives b a c d.
TEST(ConcatenateOrder, DragsMoveBlocksWithinOneDialogOnly)
{
    QKConcatenateOrderDialog dialog;
    dialog.setSources(Files({"a", "b", "c", "d"}));
    dialog.view();
    // mimeDataForRows hands back a payload that the unique_ptr owns, so each drag is freed when it
    // is replaced.
    std::unique_ptr<QMimeData> drag(dialog.mimeDataForRows({0, 2}));
    ASSERT_TRUE(dialog.acceptDrop(drag.get(), 3));
    EXPECT_EQ(Names(dialog), (QStringList{"b", "a", "c", "d"}));
    // Both moved rows stay selected after the drop.
    EXPECT_EQ(dialog.table()->selectedItems().size(), 2);

    // Past the end appends the block.
    drag.reset(dialog.mimeDataForRows({0}));
    // A gap past the last row appends. From b a c d, row 0 (b) dropped at gap 99 gives a c d b.
    ASSERT_TRUE(dialog.acceptDrop(drag.get(), 99));
    EXPECT_EQ(Names(dialog), (QStringList{"a", "c", "d", "b"}));

    // Onto a row (not between rows), or from another dialog: refused.
    EXPECT_FALSE(dialog.validateDrop(drag.get(), 1, false));
    QKConcatenateOrderDialog other;
    other.setSources(Files({"x", "y"}));
    std::unique_ptr<QMimeData> foreign(other.mimeDataForRows({0}));
    // Each dialog has its own view ID, and that ID travels with the drag, so a drop from a
    // different dialog is refused.
    EXPECT_NE(other.viewID(), dialog.viewID());
    EXPECT_FALSE(dialog.acceptDrop(foreign.get(), 0));
    // The ID matches here, but the index data is not usable. The drop is still refused and the
    // order stays as it was.
    QMimeData garbage;
    garbage.setData(QStringLiteral("com.marvoni.video.concat.id"), dialog.viewID().toUtf8());
    garbage.setData(QStringLiteral("com.marvoni.video.concat.indexes"), QByteArray("\xff\x01", 2));
    EXPECT_FALSE(dialog.acceptDrop(&garbage, 0));
    EXPECT_EQ(Names(dialog), (QStringList{"a", "c", "d", "b"}));

    // Alt+Down moves the selected row one down.
    dialog.table()->clearSelection();
    dialog.table()->item(0)->setSelected(true);
    // The key event goes straight to the table, so no window has to be shown.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
    QApplication::sendEvent(dialog.table(), &down);
    EXPECT_EQ(Names(dialog), (QStringList{"c", "a", "d", "b"}));
}

// onGoBack makes the return panel current and converts nothing. onProceed sends one concatenation
// source in the dialog's order. It names the return panel, not the dialog, as the invoker.
TEST(ConcatenateOrder, ProceedAndBack)
{
    auto host = std::make_shared<TestConversionHost>();
    auto back = std::make_shared<QKConcatenateOrderDialog>();
    auto dialog = std::make_shared<QKConcatenateOrderDialog>();
    dialog->setSources(Files({"one.mp4", "two.mp4"}));
    dialog->setPanelReturnTo(back);
    dialog->panelAttachedToHost(host);
    dialog->onGoBack();
    EXPECT_EQ(host->current, back);
    EXPECT_TRUE(host->reconverted.isEmpty()) << "nothing converted";

    dialog->onProceed();
    ASSERT_EQ(host->reconverted.size(), 1);
    auto concat = std::dynamic_pointer_cast<QKConvertSourceConcat>(host->reconverted.first());
    ASSERT_TRUE(concat);
    EXPECT_EQ(concat->concatURLs(), dialog->sources());
    EXPECT_EQ(host->reconvertInvoker, back);
}

TEST(ConcatenateOrder, ListFileJoinsRealFiles)
{
    TestTempDir dir;
    ASSERT_TRUE(MakeTestVideo(dir.file("a.mkv"), "64x48", "5", "1"));
    // A name with an apostrophe checks that the list file quotes names so ffmpeg can still read
    // them.
    ASSERT_TRUE(RunProgramQuietly({"cp", dir.file("a.mkv"), dir.file("it's here.mkv")}));
    const QList<QUrl> files{QUrl::fromLocalFile(QString::fromStdString(dir.file("a.mkv"))),
                            QUrl::fromLocalFile(QString::fromStdString(dir.file("it's here.mkv")))};
    QString error;
    ASSERT_TRUE(QKConcatenateOrderDialog::writeConcatList(QString::fromStdString(dir.file("l.txt")), files, &error))
        << error.toStdString();
    // With -safe 0, ffmpeg's concat demuxer accepts absolute paths. With -c copy, it joins the
    // streams without re-encoding them.
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "concat", "-safe", "0", "-i",
                                   dir.file("l.txt"), "-c", "copy", dir.file("joined.mkv")}));
    EXPECT_TRUE(PathExists(dir.file("joined.mkv")));

    // A name with a line break would add a line of its own to the list.
    const QList<QUrl> hostile{files[0],
                              QUrl::fromLocalFile(QString::fromStdString(dir.file("x.mkv\nfile '/etc/passwd"))),
                              QUrl::fromLocalFile(QString::fromStdString(dir.file("y\r.mkv")))};
    // The error is cleared first, so the check below sees only the message from this call.
    error.clear();
    EXPECT_FALSE(
        QKConcatenateOrderDialog::writeConcatList(QString::fromStdString(dir.file("l2.txt")), hostile, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("line break"))) << error.toStdString();
    // A refused list leaves no partial file on disk.
    EXPECT_FALSE(PathExists(dir.file("l2.txt")));

    // A name in Latin-1 is joined by its bytes, and the table shows it as best it can.
    ASSERT_TRUE(RunProgramQuietly({"cp", dir.file("a.mkv"), dir.file("caf\xe9.mkv")}));
    // The path is built from raw bytes through XStr instead of a QString, so its bytes reach the
    // list file unchanged.
    const QList<QUrl> latin1{files[0], XFileURL(XStr::FromUTF8(dir.file("caf\xe9.mkv")))};
    ASSERT_TRUE(QKConcatenateOrderDialog::writeConcatList(QString::fromStdString(dir.file("l3.txt")), latin1, &error))
        << error.toStdString();
    ASSERT_TRUE(RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-f", "concat", "-safe", "0", "-i",
                                   dir.file("l3.txt"), "-c", "copy", dir.file("joined2.mkv")}));
    // A joined length of about two seconds shows that both copies went into the output.
    EXPECT_NEAR(ProbedDuration(dir.file("joined2.mkv")), 2.0, 0.3);
    QKConcatenateOrderDialog shown;
    shown.setSources(latin1);
    shown.view();
    ASSERT_EQ(shown.table()->count(), 2);
    // The visible text is only a display form of the name. The tooltip converts back to the exact
    // bytes of the path.
    EXPECT_EQ(shown.table()->item(1)->text(), XStrToQString(XStr::FromUTF8("caf\xe9.mkv")));
    EXPECT_EQ(XStrFromQString(shown.table()->item(1)->toolTip()).ToUTF8String(), dir.file("caf\xe9.mkv"));

    // The dialog's own list-file source.
    QKConcatenateOrderDialog dialog;
    dialog.setSources(files);
    // The temporary source made from the list is perceived as the first file in the order.
    const std::shared_ptr<QKConvertSourceTemp> source = dialog.makeConcatSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->specialActionDesc(), QStringLiteral("concatenating"));
    EXPECT_EQ(source->urlPerceived(), files[0]);
}
