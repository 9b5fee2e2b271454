// List and rename: edits are kept apart until OK, the labels, encoders without files, Return
// while renaming, and the file information shown as it arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "common/TestStore.h"
#include "naming/KRAFileNaming.h"
#include "naming/ui/KRAFileListDialog.h"

namespace {

// Test double for the dialog's owner. It hands out a fixed item list, naming, encoder and info
// cache, and counts applies and closes, so a test can tell whether edits reached it.
class Owner : public KRAFileListOwner {
public:
    // Returns the list by value, so the dialog's changes can only reach these items through
    // fileListApply.
    QList<KRAFileListItem> fileListItems() const override { return items; }
    KRAFileNamingRef fileListNaming() const override { return naming; }
    QKEncoderDescRef fileListEncoder() const override { return encoder; }
    QString fileListEncoderArgs() const override { return QString(); }
    QKFileInfoCacheRef fileListInfoCache() const override { return cache; }
    // The edit map is keyed by row index into items. Only the tick and the user destination are
    // written back, and each call bumps the counter, so zero means nothing was applied.
    void fileListApply(const QMap<int, KRAFileListEdit>& edits) override
    {
        ++applied;
        for (auto it = edits.constBegin(); it != edits.constEnd(); ++it) {
            items[it.key()].checked = it->checked;
            items[it.key()].destinationUser = it->destinationUser;
        }
    }
    // Counted on its own, so Cancel can be seen to close the dialog while leaving applied at zero.
    void onSubDialogClose() override { ++closed; }

    QList<KRAFileListItem> items;
    // Replaced by MakeOwner; only the default owner keeps same-folder naming.
    KRAFileNamingRef naming = KRAFileNaming::namingSameFolder();
    // The encoder's name is what the labels print, as in "to AVI".
    QKEncoderDescRef encoder = QKEncoderDesc::makeVideoCodec(QStringLiteral("AVI"), QStringLiteral(".avi"));
    // Null unless a test creates a cache for its items.
    QKFileInfoCacheRef cache;
    int applied = 0, closed = 0;
};

// Builds an owner whose naming writes every output into dir, with items clip0.mp4 up to
// clip(count-1).mp4. Only the last test creates a real file there.
Owner MakeOwner(const TestTempDir& dir, int count)
{
    Owner owner;
    // With single-folder naming, the default user destination is just the source stem, for example
    // clip1.mp4 gives clip1.
    owner.naming = KRAFileNaming::namingSingleFolder(QUrl::fromLocalFile(QString::fromStdString(dir.path())));
    for (int i = 0; i < count; ++i) {
        KRAFileListItem item;
        item.url = QUrl::fromLocalFile(QString::fromStdString(dir.file("clip" + std::to_string(i) + ".mp4")));
        owner.items.append(item);
    }
    return owner;
}

} // namespace

TEST(FileListDialog, EditsWaitForOK)
{
    TestStoreScope store;
    TestTempDir dir;
    Owner owner = MakeOwner(dir, 3);
    KRAFileListDialog dialog(&owner);
    // refreshDialog loads the rows from the owner before view() builds the widgets that the checks
    // read.
    dialog.refreshDialog();
    dialog.view();
    EXPECT_EQ(dialog.destinationUserAt(1), QStringLiteral("clip1"));
    EXPECT_EQ(dialog.convertingLabel(), QStringLiteral("Converting 3 Files to AVI"));
    // The message explains the failure: an AVI encoder gives no size estimate, so the label stays
    // empty.
    EXPECT_EQ(dialog.estimatedTotalLabel(), QString()) << "no encoder here can estimate";

    // Two of three rows unticked leaves one, and the label switches to the singular "File".
    dialog.setCheckedAt(0, false);
    dialog.setCheckedAt(2, false);
    EXPECT_EQ(dialog.convertingLabel(), QStringLiteral("Converting 1 File to AVI"));
    ASSERT_TRUE(dialog.setDestinationAt(1, QStringLiteral("Renamed/one")));
    // A destination of blanks alone is refused, a refusal text is kept, and the earlier value
    // "Renamed/one" stays.
    EXPECT_FALSE(dialog.setDestinationAt(1, QStringLiteral("  ")));
    EXPECT_FALSE(dialog.lastRefusal().isEmpty());
    EXPECT_EQ(dialog.destinationUserAt(1), QStringLiteral("Renamed/one"));

    // Cancel closes without applying, so the owner's items keep their ticks and have no user
    // destination.
    dialog.onCancel();
    EXPECT_EQ(owner.applied, 0);
    EXPECT_EQ(owner.closed, 1);
    EXPECT_TRUE(owner.items[0].checked);
    EXPECT_FALSE(owner.items[1].destinationUser.has_value());

    // The date goes onto every row, unticked ones too; OK gives the edits back.
    dialog.refreshDialog();
    // The refresh reloads from the unchanged owner, so only row 2 is unticked here.
    dialog.setCheckedAt(2, false);
    dialog.appendToAll(QStringLiteral(" - today"));
    // All three rows count as edited because appendToAll changed every destination, not just the
    // ticked ones.
    EXPECT_EQ(dialog.edits().size(), 3);
    dialog.onOK();
    EXPECT_EQ(owner.applied, 1);
    EXPECT_FALSE(owner.items[2].checked);
    // The stem clip2 plus the appended text, applied although the row is unticked.
    EXPECT_EQ(owner.items[2].destinationUser.value_or(QString()), QStringLiteral("clip2 - today"));

    // Check commands.
    dialog.refreshDialog();
    // Zero rows ticked, so the label uses the plural "Files".
    dialog.onMenuUncheckAll();
    EXPECT_EQ(dialog.convertingLabel(), QStringLiteral("Converting 0 Files to AVI"));
    // Inverting an all-unticked list ticks every row.
    dialog.onInvertCheck();
    EXPECT_TRUE(dialog.itemCheckedAt(0));
    dialog.table()->selectRow(1);
    // Only the selected row 1 stays ticked; row 0 loses its tick.
    dialog.onCheckOnlySelected();
    EXPECT_FALSE(dialog.itemCheckedAt(0));
    EXPECT_TRUE(dialog.itemCheckedAt(1));
    // Toggling flips the selected row back off.
    dialog.onToggleSelected();
    EXPECT_FALSE(dialog.itemCheckedAt(1));
}

TEST(FileListDialog, ReturnMovesRenamingToTheNextRow)
{
    TestStoreScope store;
    TestTempDir dir;
    Owner owner = MakeOwner(dir, 3);
    KRAFileListDialog dialog(&owner);
    dialog.refreshDialog();
    QWidget* view = dialog.view();
    view->show();
    // Editing needs a shown, exposed view; the wait allows up to 60 seconds.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 60000));
    KRATableView* table = dialog.table();
    // Starts editing row 0 in column 2, the destination column that the later index check uses.
    table->beginEditRow(0, 2);
    auto* line = qobject_cast<QLineEdit*>(table->currentEditor());
    ASSERT_NE(line, nullptr);
    line->setText(QStringLiteral("renamed"));
    // Return both commits the text and moves the editor on.
    QTest::keyClick(line, Qt::Key_Return);
    // The move happens through queued events, so a few rounds of event processing let it finish
    // before the checks.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(dialog.destinationUserAt(0), QStringLiteral("renamed"));
    // The editor is now on the next row, in the same column.
    EXPECT_EQ(table->editedIndex(), dialog.tableModel()->index(1, 2));
    // Moving the editor on does not store anything in row 1, which keeps its default stem.
    EXPECT_EQ(dialog.destinationUserAt(1), QStringLiteral("clip1")) << "moving on changes nothing";
    view->hide();
}

TEST(FileListDialog, EncoderWithoutFilesAndFileInformation)
{
    TestStoreScope store;
    TestTempDir dir;
    Owner owner = MakeOwner(dir, 2);
    // With an encoder that writes no files, every destination shows the encoder name in angle
    // brackets and cannot be edited.
    owner.encoder->outputsFiles = false;
    KRAFileListDialog dialog(&owner);
    dialog.refreshDialog();
    dialog.view();
    EXPECT_EQ(dialog.destinationUserAt(0), QStringLiteral("< AVI >"));
    EXPECT_FALSE(dialog.setDestinationAt(0, QStringLiteral("x")));
    dialog.setCheckedAt(0, false);
    // OK still hands the tick back, but sends no user destination.
    dialog.onOK();
    EXPECT_FALSE(owner.items[0].checked) << "ticks still apply";
    EXPECT_FALSE(owner.items[0].destinationUser.has_value());

    // Lengths appear as the information arrives.
    ASSERT_TRUE(MakeTestVideo(dir.file("clip0.mp4"), "64x48", "5", "2"));
    Owner real = MakeOwner(dir, 1);
    // The cache covers just this one URL, so countLoaded goes above zero once that file has
    // loaded.
    real.cache = QKFileInfoCache::create({real.items[0].url});
    KRAFileListDialog withInfo(&real);
    withInfo.refreshDialog();
    withInfo.view();
    QElapsedTimer timer;
    timer.start();
    // Polls in 20 ms slices for up to 60 seconds until the file information has loaded.
    while (real.cache->countLoaded() == 0 && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more round, so the dialog takes in the loaded information before its cells are read.
    QApplication::processEvents();
    // Column 3 gets its text from the loaded information, while column 5 still shows N/A for this
    // clip.
    EXPECT_NE(withInfo.tableModel()->item(0, 3)->text(), QStringLiteral("N/A"));
    EXPECT_EQ(withInfo.tableModel()->item(0, 5)->text(), QStringLiteral("N/A"));
}
