// Keyboard behaviour of the kit's tables and outlines, driven with real key events offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include "kit/KRAItemRoles.h"
#include "kit/KRAOutlineView.h"
#include "kit/KRATableCells.h"
#include "kit/KRATableHelpers.h"
#include "kit/KRATableView.h"
#include "kit/KitKeyEvents.h"

namespace {

// A delegate whose every answer a test can set; unset answers are "not implemented".
class Delegate : public KRATableViewDelegate {
public:
    // An empty optional stands for the delegate giving no answer to that question, while toggled,
    // deletes and keys record the calls that were made.
    std::optional<QString> checkboxId;
    bool toggles = false;
    QList<int> toggled;
    // rows and columns are the editable sets; leaving both unset means the delegate says nothing,
    // and Tab then moves nowhere.
    std::optional<QSet<int>> rows, columns;
    std::optional<bool> enterToNextRow, cycleRows, cycleColumns, deleteKey;
    int deletes = 0;
    QList<int> keys;

    std::optional<QString> checkboxColumnIdentifier(KRATableView*) override { return checkboxId; }
    // Records the rows handed over; the return value tells the table whether the delegate did the
    // toggling itself.
    bool toggleRowCheckboxes(KRATableView*, const QList<int>& selected) override
    {
        toggled = selected;
        return toggles;
    }
    std::optional<QSet<int>> editableRows(KRATableView*) override { return rows; }
    std::optional<QSet<int>> editableColumns(KRATableView*) override { return columns; }
    std::optional<bool> editEnterToNextRow(KRATableView*) override { return enterToNextRow; }
    std::optional<bool> editCycleRowsByArrows(KRATableView*, int) override { return cycleRows; }
    std::optional<bool> editCycleColumnsByArrows(KRATableView*) override { return cycleColumns; }
    std::optional<bool> handleDeleteKey(KRATableView*) override
    {
        // Counts every call, whether or not deleteKey is set.
        ++deletes;
        return deleteKey;
    }
    // Records each key and reports it as handled.
    bool performKeyEquivalent(QKeyEvent* event, QAbstractItemView*) override
    {
        keys.append(event->key());
        return true;
    }
};

// Four rows: a check box column ("checked"), a bool column, a text column.
struct Table {
    // Four rows by three columns: column 0 is checkable with only row 1 checked, column 1 is a
    // bool that is true only in row 0, and column 2 holds "text 0" to "text 3".
    QStandardItemModel model{4, 3};
    KRATableView view;
    Delegate delegate;

    Table()
    {
        for (int row = 0; row < 4; ++row) {
            auto* box = new QStandardItem();
            box->setCheckable(true);
            box->setCheckState(row == 1 ? Qt::Checked : Qt::Unchecked);
            model.setItem(row, 0, box);
            auto* flag = new QStandardItem();
            flag->setData(row == 0, Qt::EditRole);
            model.setItem(row, 1, flag);
            model.setItem(row, 2, new QStandardItem(QString("text %1").arg(row)));
        }
        // Columns are found by identifiers stored in this header role; column 2 has none.
        model.setHeaderData(0, Qt::Horizontal, "checked", KRAColumnIdentifierRole);
        model.setHeaderData(1, Qt::Horizontal, "flag", KRAColumnIdentifierRole);
        view.setModel(&model);
        view.setTableDelegate(&delegate);
        view.resize(400, 300);
        view.show();
        view.activateWindow();
        // Key events need an active window, so construction waits up to a minute for activation.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view, 60000));
    }
    // Members are destroyed delegate first, then view, so the view is detached here and never
    // holds a pointer to a destroyed delegate.
    ~Table() { view.setTableDelegate(nullptr); }

    void select(const QList<int>& rows)
    {
        view.clearSelection();
        for (int row : rows)
            view.selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    bool checked(int row) const { return model.item(row, 0)->checkState() == Qt::Checked; }
    // Lets the deferred end-of-edit step run.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Gives an invalid index whenever no editor is open, so "no edit" compares equal however the
    // edit ended.
    QModelIndex edited() const { return view.currentEditor() ? view.editedIndex() : QModelIndex(); }
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Keys go to the open editor when there is one, as they would when the user types in a
        // cell.
        QWidget* target = view.currentEditor() ? view.currentEditor() : static_cast<QWidget*>(&view);
        QTest::keyClick(target, Qt::Key(key), mods);
        settle();
    }
};

} // namespace

TEST(KRATableView, SpaceTogglesTheSelectedRowsToTheFirstRowsNegation)
{
    Table t;
    t.delegate.checkboxId = "checked";
    // Nothing selected: not handled, nothing changes.
    EXPECT_FALSE(t.view.handleSpaceKey());

    t.select({0, 1, 2}); // unchecked, checked, unchecked
    // The first selected row, 0, is unchecked, so all selected rows become checked, including row
    // 1, which already was; row 3 is not selected and is left alone.
    t.key(Qt::Key_Space);
    EXPECT_TRUE(t.checked(0) && t.checked(1) && t.checked(2));
    EXPECT_FALSE(t.checked(3));
    // Row 0 is now checked, so all three selected rows are cleared.
    t.key(Qt::Key_Space);
    EXPECT_FALSE(t.checked(0) || t.checked(1) || t.checked(2));

    // A bool column found by its identifier; a text column gives no boolean.
    t.delegate.checkboxId = "flag";
    t.select({0, 3}); // true, false: both become false
    EXPECT_TRUE(t.view.handleSpaceKey());
    EXPECT_FALSE(t.model.item(0, 1)->data(Qt::EditRole).toBool());
    EXPECT_FALSE(t.model.item(3, 1)->data(Qt::EditRole).toBool());
    // Row 2 is still false, so rows 2 and 3 both become true.
    t.select({2, 3});
    EXPECT_TRUE(t.view.handleSpaceKey());
    EXPECT_TRUE(t.model.item(2, 1)->data(Qt::EditRole).toBool());
    EXPECT_TRUE(t.model.item(3, 1)->data(Qt::EditRole).toBool());
    // An identifier that matches no column, or no identifier at all, leaves the key unhandled.
    t.delegate.checkboxId = "no such column";
    EXPECT_FALSE(t.view.handleSpaceKey());
    t.delegate.checkboxId.reset();
    EXPECT_FALSE(t.view.handleSpaceKey());

    // A delegate that toggles itself gets the rows in order and the table touches nothing.
    t.delegate.checkboxId = "checked";
    t.delegate.toggles = true;
    // The rows are selected bottom up; the delegate receives 0, 2, and because it reports doing
    // the toggle itself, the model is not changed.
    t.select({2, 0});
    EXPECT_TRUE(t.view.handleSpaceKey());
    EXPECT_EQ(t.delegate.toggled, QList<int>({0, 2}));
    EXPECT_FALSE(t.checked(0) || t.checked(2));
}

TEST(KRATableView, TabWalksTheEditableCellsAndStopsAtTheEnds)
{
    Table t;
    // The editable cells are columns 0 and 2 of rows 0, 1 and 3.
    t.delegate.columns = QSet<int>({0, 2});
    t.delegate.rows = QSet<int>({0, 1, 3});
    t.view.beginEditRow(0, 2);
    ASSERT_EQ(t.edited(), t.model.index(0, 2));
    // Starting an edit selects the cell's whole text.
    EXPECT_TRUE(qobject_cast<QLineEdit*>(t.view.currentEditor())->hasSelectedText());

    t.key(Qt::Key_Tab); // wraps to the next row's first editable column
    EXPECT_EQ(t.edited(), t.model.index(1, 0));
    t.key(Qt::Key_Tab);
    EXPECT_EQ(t.edited(), t.model.index(1, 2));
    t.key(Qt::Key_Tab); // row 2 is not editable
    EXPECT_EQ(t.edited(), t.model.index(3, 0));
    // Shift+Tab from (3,0) goes back past row 2 to (1,2).
    t.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(t.edited(), t.model.index(1, 2));

    t.view.beginEditRow(3, 2);
    t.key(Qt::Key_Tab); // last editable cell of the last row: the edit ends, no other starts
    EXPECT_FALSE(t.edited().isValid());
    // Shift+Tab from the first editable cell likewise ends the edit without starting another.
    t.view.beginEditRow(0, 0);
    t.key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(t.edited().isValid());

    // A delegate that says nothing about editable cells gets no movement at all.
    t.delegate.columns.reset();
    t.delegate.rows.reset();
    t.view.beginEditRow(0, 0);
    t.key(Qt::Key_Tab);
    EXPECT_FALSE(t.edited().isValid());
}

TEST(KRATableView, ReturnAndArrowsMoveEditingOnlyWhereAllowed)
{
    Table t;
    t.delegate.enterToNextRow = true;
    // Return moves to the next row only because enterToNextRow is set.
    t.view.beginEditRow(1, 2);
    qobject_cast<QLineEdit*>(t.view.currentEditor())->setText("changed");
    t.key(Qt::Key_Return);
    EXPECT_EQ(t.model.item(1, 2)->text(), "changed"); // committed before moving on
    EXPECT_EQ(t.edited(), t.model.index(2, 2));
    t.view.beginEditRow(3, 2);
    t.key(Qt::Key_Return); // the last row: nothing more to edit
    EXPECT_FALSE(t.edited().isValid());

    // Arrows need the row-cycling answer; its presence also enables Left and Right.
    t.view.beginEditRow(1, 2);
    // Without a row-cycling answer, Down is not handled and stays with the editor.
    EXPECT_FALSE(t.view.handleCursor(Qt::Key_Down));
    t.delegate.cycleRows = true;
    t.delegate.cycleColumns = true;
    t.key(Qt::Key_Down);
    EXPECT_EQ(t.edited(), t.model.index(2, 2));
    // Part of the text selected: the caret moves in the text instead.
    auto* line = qobject_cast<QLineEdit*>(t.view.currentEditor());
    ASSERT_NE(line, nullptr);
    line->setText("abc");
    line->setSelection(1, 1);
    // With one character selected, Left is left to the line edit.
    EXPECT_FALSE(t.view.handleCursor(Qt::Key_Left));
    line->selectAll();
    // With all the text selected, Left moves to column 1 even though no editable columns were
    // given.
    t.key(Qt::Key_Left);
    EXPECT_EQ(t.edited(), t.model.index(2, 1));
    t.view.beginEditRow(0, 0);
    // From (0,0) there is no row above and no column to the left, so neither key is handled.
    EXPECT_FALSE(t.view.handleCursor(Qt::Key_Up));
    EXPECT_FALSE(t.view.handleCursor(Qt::Key_Left));
    t.delegate.cycleRows = false; // rows not allowed in this column
    EXPECT_FALSE(t.view.handleCursor(Qt::Key_Down));
}

TEST(KRATableView, DeleteAndUnusedShortcutsReachTheDelegate)
{
    Table t;
    t.delegate.deleteKey = true;
    t.select({1});
    // With a row selected, Backspace and Delete each reach handleDeleteKey.
    t.key(Qt::Key_Backspace);
    EXPECT_EQ(t.delegate.deletes, 1);
    t.key(Qt::Key_Delete);
    EXPECT_EQ(t.delegate.deletes, 2);
    t.key(Qt::Key_C, Qt::ControlModifier); // copy goes to the delegate before the table's own
    t.key(Qt::Key_K, Qt::ControlModifier);
    // Both Ctrl keys were recorded, in the order they were pressed.
    EXPECT_EQ(t.delegate.keys, QList<int>({Qt::Key_C, Qt::Key_K}));
}

TEST(KRATableView, ContextMenuRowsAndSelectability)
{
    Table t;
    t.select({1, 2});
    // These points are the centres of the text cells in rows 0 and 2.
    const QPoint row0 = t.view.visualRect(t.model.index(0, 2)).center();
    const QPoint row2 = t.view.visualRect(t.model.index(2, 2)).center();
    // A point on an unselected row gives just that row, and a point on a selected row gives the
    // whole selection.
    EXPECT_EQ(rowsForContextMenu(&t.view, row0), QList<int>({0}));
    EXPECT_EQ(rowsForContextMenu(&t.view, row2), QList<int>({1, 2}));
    // Below the rows there is no row at the point, so the selection is used.
    EXPECT_EQ(rowsForContextMenu(&t.view, QPoint(5, 290)), QList<int>({1, 2})); // below the rows

    EXPECT_EQ(columnObjectWithIdentifier(&t.view, "flag"), 1);
    // The second call fails, so a column that has been removed is no longer found by its
    // identifier; the column is hidden rather than taken out of the model.
    EXPECT_TRUE(removeColumnWithIdentifier(&t.view, "flag"));
    EXPECT_FALSE(removeColumnWithIdentifier(&t.view, "flag"));
    EXPECT_TRUE(t.view.isColumnHidden(1));
}

TEST(KRAOutlineView, SpaceHandsTheSelectedItemsTopToBottom)
{
    struct OutlineDelegate : KRAOutlineViewDelegate {
        QList<QModelIndex> items;
        bool toggleItemCheckboxes(KRAOutlineView*, const QList<QModelIndex>& selected) override
        {
            items = selected;
            return true;
        }
    } delegate;
    QStandardItemModel model;
    auto* movies = new QStandardItem("Movies");
    movies->appendRow(new QStandardItem("Beach.mp4"));
    movies->appendRow(new QStandardItem("Harbour.mp4"));
    model.appendRow(movies);
    model.appendRow(new QStandardItem("Music"));
    KRAOutlineView view;
    view.setModel(&model);
    view.setOutlineDelegate(&delegate);
    view.expandAll();
    view.show();

    // With nothing selected the delegate is not called, so items stays empty.
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(delegate.items.isEmpty()); // nothing selected: the delegate is not asked
    const QModelIndex music = model.index(1, 0);
    const QModelIndex harbour = model.index(1, 0, model.index(0, 0));
    // The items are selected out of order: Music, Harbour, then Movies.
    view.selectionModel()->select(music, QItemSelectionModel::Select);
    view.selectionModel()->select(harbour, QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select);
    QTest::keyClick(&view, Qt::Key_Space);
    // They are handed over in display order: Movies, then its child Harbour, then Music.
    EXPECT_EQ(delegate.items, QList<QModelIndex>({model.index(0, 0), harbour, music}));
    // Detaches the delegate before the locals are destroyed.
    view.setOutlineDelegate(nullptr);
}

TEST(KitKeyEvents, CommandMeansControlAloneAndShiftAlone)
{
    // Control alone counts as the command key; with Shift or the keypad flag added, or on a key
    // release, it does not.
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QKeyEvent ctrlShift(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QKeyEvent ctrlKeypad(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(isCmdKeyDown(&ctrl));
    EXPECT_FALSE(isCmdKeyDown(&ctrlShift));
    // Shift pressed together with Control is not Shift alone.
    EXPECT_FALSE(isShiftKeyDown(&ctrlShift));
    EXPECT_FALSE(isCmdKeyDown(&ctrlKeypad));
    EXPECT_TRUE(isShiftKeyDown(&shift));
    EXPECT_FALSE(isCmdKeyDown(&release));
}

TEST(KRATableCells, KindsAreFoundByItemThenByColumn)
{
    QStandardItemModel model(2, 2);
    model.setHeaderData(1, Qt::Horizontal, "choice", KRAColumnIdentifierRole);
    // Cell (0,0) names its cell kind directly on the item.
    model.setData(model.index(0, 0), "QKTableCellImageText", KRACellKindRole);
    KRATableView view;
    view.setModel(&model);
    // An unknown kind name is refused.
    EXPECT_FALSE(registerNibSimple(&view, "NoSuchCell"));
    ASSERT_TRUE(registerNibSimple(&view, "QKTableCellImageText"));
    // The combo kind applies to the whole column whose identifier is "choice".
    ASSERT_TRUE(registerNibNamed(&view, "KRATableCellCombo", "choice"));
    auto* dispatch = qobject_cast<KRACellDispatchDelegate*>(view.itemDelegate());
    ASSERT_NE(dispatch, nullptr);
    EXPECT_NE(qobject_cast<QKTableCellImageText*>(dispatch->cellFor(model.index(0, 0))), nullptr);
    EXPECT_NE(qobject_cast<KRATableCellCombo*>(dispatch->cellFor(model.index(1, 1))), nullptr);
    // Cell (1,0) has no kind on the item and its column has none registered, so no cell is used.
    EXPECT_EQ(dispatch->cellFor(model.index(1, 0)), nullptr);

    // The width a column needs covers its longest text, within the header's limits.
    model.setData(model.index(1, 0), QString(60, 'W'));
    view.show();
    // Sixty 'W' characters make a wide text. The width must be at least that text's advance and no
    // more than the header's maximum section size.
    const int width = sizeToFitWidthOfColumnHelper(&view, 0);
    EXPECT_GE(width, view.fontMetrics().horizontalAdvance(QString(60, 'W')));
    EXPECT_LE(width, view.horizontalHeader()->maximumSectionSize());
}
