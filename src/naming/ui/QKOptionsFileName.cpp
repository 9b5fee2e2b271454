/*
 * Runs a dialog that edits file-name character replacements: each row is one character and what
 * replaces it, kept in mReplaceRecords and mirrored in a QTableWidget. The table's last row holds
 * a spanning "+ add new" button. windowDidLoad reads the registry once and fills the rows. Table
 * edits flow back through onEdit, and m_filling mutes it while rows are built in code. onOK checks
 * the rows with recordsProblem, then stores the pair text and the ANSI-only flag in one registry
 * transaction under names chosen by the Tracklift mode.
 */
#include "naming/ui/QKOptionsFileName.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/XStrQString.h"
#include "xclass/XRegistry.h"
#include "xclass/XRegistryTransaction.h"

namespace {

// Table column indices; ColumnCount is also the width of the add row's span.
enum Column { ColumnReplace = 0, ColumnReplaceWith = 1, ColumnDelete = 2, ColumnCount = 3 };

// The first character of a text (a whole code point), or empty text.
QString FirstCharacter(const QString& text)
{
    // Takes one wchar_t from the wide form of the text; empty text gives an empty QString.
    const XStr wide = XStrFromQString(text);
    return wide.IsEmpty() ? QString() : XStrToQString(XStr(std::wstring_view(wide.p, 1)));
}

// Characters as the store counts them: whole code points.
qsizetype CharacterCount(const QString& text)
{
    // Counted in UCS-4 units, so "é" gives 1 and "ab" gives 2.
    return text.toUcs4().size();
}

// The table, telling whether a cell editor is open.
class ReplaceTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    // True while a cell editor is open; the event filter uses it to choose between deleting a row
    // and moving the editor.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
};

} // namespace

QKOptionsFileName::QKOptionsFileName(QObject* parent) : QKWindowController(parent) {}

QKOptionsFileName* QKOptionsFileName::runForKRA(QWidget* parent)
{
    return run(parent, false);
}

QKOptionsFileName* QKOptionsFileName::runForTracklift(QWidget* parent)
{
    return run(parent, true);
}

QKOptionsFileName* QKOptionsFileName::run(QWidget* parent, bool forTracklift)
{
    auto* controller = new QKOptionsFileName();
    controller->setForTracklift(forTracklift);
    auto* dialog = qobject_cast<QDialog*>(controller->window());
    // When beginDialogIn fails, the dialog is opened on its own instead, and its finished signal
    // deletes the controller.
    if (controller->beginDialogIn(parent, [controller](int64_t) { controller->deleteLater(); }))
        return controller;
    // No window to hang the sheet on: a dialog of its own.
    QObject::connect(dialog, &QDialog::finished, controller, &QObject::deleteLater);
    dialog->open();
    return controller;
}

QString QKOptionsFileName::regReplace() const
{
    // Tracklift and the converter read separate values, so the two modes never share these
    // settings.
    return m_forTracklift ? QStringLiteral("TrackliftFileNameChrReplace") : QStringLiteral("kRAFileNameChrReplace");
}

QString QKOptionsFileName::regANSIOnly() const
{
    return m_forTracklift ? QStringLiteral("TrackliftFileNameANSIFilenameOnly")
                          : QStringLiteral("kRAFileNameANSIFilenameOnly");
}

QString QKOptionsFileName::windowsStylePairs()
{
    // Read two characters at a time, like any stored pair text.
    return QString::fromWCharArray(L"\"'>\u00BB<\u00AB?\u00BF:;\\-/-*-|-");
}

QString QKOptionsFileName::pairTextFromRecords(const QList<FNReplaceRecord>& records)
{
    QString text;
    // Rows missing either character are dropped, and longer text keeps only its first character:
    // rows ("ab","c") and ("x","") give "ac".
    for (const FNReplaceRecord& record : records) {
        const QString from = FirstCharacter(record.Replace);
        const QString to = FirstCharacter(record.ReplaceWith);
        if (!from.isEmpty() && !to.isEmpty())
            text += from + to;
    }
    return text;
}

QString QKOptionsFileName::recordsProblem(const QList<FNReplaceRecord>& records, int* row, int* column)
{
    // Writes the faulty cell through whichever pointers were given and returns the message; the
    // final call passes -1, -1 and empty text.
    const auto at = [&](int r, int c, const QString& why) {
        if (row)
            *row = r;
        if (column)
            *column = c;
        return why;
    };
    for (int r = 0; r < records.size(); ++r) {
        const QString& from = records[r].Replace;
        const QString& to = records[r].ReplaceWith;
        // A row with both cells empty is skipped, such as one just added and never filled.
        if (from.isEmpty() && to.isEmpty())
            continue;
        // The first failing row decides. Within a row, an empty cell is reported before an
        // overlong one.
        if (from.isEmpty())
            return at(r, ColumnReplace,
                      QStringLiteral("\"%1\" replaces nothing: please write the character it replaces under "
                                     "Replace, or delete the row.")
                          .arg(to));
        if (to.isEmpty())
            return at(r, ColumnReplaceWith,
                      QStringLiteral("Nothing replaces \"%1\": please write one character under Replace With "
                                     "(\"*\" removes it), or delete the row.")
                          .arg(from));
        // CharacterCount rather than QString::size, so one character outside the BMP is not
        // refused as two.
        if (CharacterCount(from) > 1)
            return at(r, ColumnReplace,
                      QStringLiteral("\"%1\" is more than one character: each row replaces one character. Please "
                                     "write one character under Replace, and a row for each other one.")
                          .arg(from));
        if (CharacterCount(to) > 1)
            return at(r, ColumnReplaceWith,
                      QStringLiteral("\"%1\" \u2192 \"%2\": a character is replaced by one character only (\"*\" "
                                     "removes it). Please write one character under Replace With.")
                          .arg(from, to));
    }
    return at(-1, -1, QString());
}

void QKOptionsFileName::importReplacement(const QString& pairs)
{
    // Empty input means the default pairs. Each pair is two wide characters, so "/-:;" gives two
    // rows, and an odd trailing character is dropped.
    const XStr wide = XStrFromQString(pairs.isEmpty() ? defaultPairs() : pairs);
    mReplaceRecords.clear();
    for (int i = 0; i + 1 < wide.Length(); i += 2) {
        FNReplaceRecord record;
        record.Replace = XStrToQString(XStr(std::wstring_view(wide.p + i, 1)));
        record.ReplaceWith = XStrToQString(XStr(std::wstring_view(wide.p + i + 1, 1)));
        mReplaceRecords.append(record);
    }
    // rebuildTable returns early if the table does not exist yet; the records are kept anyway.
    rebuildTable();
}

QWidget* QKOptionsFileName::loadWindow()
{
    auto* dialog = new QDialog(nullptr);
    dialog->setWindowTitle(QStringLiteral("File Name Characters"));

    auto* intro = new QLabel(QStringLiteral("Characters replaced in output file names, each by one character "
                                            "(\"*\" removes it):"),
                             dialog);
    intro->setWordWrap(true);

    // Starts with no rows; rebuildTable sizes it to the records plus the add row.
    m_table = new ReplaceTable(0, ColumnCount, dialog);
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Replace"), QStringLiteral("Replace With"), QString()});
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnReplace, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnReplaceWith, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnDelete, QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed lets typing on a selected cell start editing it directly.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    // Lets eventFilter take Delete, Backspace and the Up/Down arrows before the table handles
    // them.
    m_table->installEventFilter(this);
    // Every item change reaches onEdit, including those made while rows are built; m_filling
    // screens those out.
    connect(m_table, &QTableWidget::itemChanged, this, &QKOptionsFileName::onEdit);

    m_checkAnsiOnly = new QCheckBox(QStringLiteral("Use only ANSI characters in file names"), dialog);
    m_checkAnsiOnly->setObjectName(QStringLiteral("checkAnsiOnly"));

    auto* restoreDefault = new QPushButton(QStringLiteral("Restore Default"), dialog);
    auto* restoreWindows = new QPushButton(QStringLiteral("Restore Windows Defaults"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setDefault(true);
    connect(restoreDefault, &QPushButton::clicked, this, &QKOptionsFileName::onRestoreDefault);
    connect(restoreWindows, &QPushButton::clicked, this, &QKOptionsFileName::onRestoreDefaultsWin);
    connect(cancel, &QPushButton::clicked, this, &QKOptionsFileName::cancelOperation);
    connect(ok, &QPushButton::clicked, this, &QKOptionsFileName::onOK);

    auto* restoreRow = new QHBoxLayout;
    restoreRow->addWidget(restoreDefault);
    restoreRow->addWidget(restoreWindows);
    restoreRow->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(cancel);
    buttonRow->addWidget(ok);

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(intro);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_checkAnsiOnly);
    layout->addLayout(restoreRow);
    layout->addLayout(buttonRow);
    dialog->resize(420, 380);
    return dialog;
}

void QKOptionsFileName::windowDidLoad()
{
    // A second call keeps the rows already in the table rather than rereading the registry.
    if (m_initOnce)
        return;
    m_initOnce = true;
    if (!m_forTracklift)
        window()->setWindowTitle(QStringLiteral("Marvoni Options"));
    // An empty stored string gives the default pairs through importReplacement.
    importReplacement(XStrToQString(XRegistry::GetString(XStrFromQString(regReplace()))));
    // Any nonzero DWORD counts as checked.
    m_checkAnsiOnly->setChecked(XRegistry::GetDWORD(XStrFromQString(regANSIOnly())) != 0);
}

void QKOptionsFileName::fillRow(int row)
{
    const FNReplaceRecord& record = mReplaceRecords[row];
    const Qt::ItemFlags editable = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    auto* replace = new QTableWidgetItem(record.Replace);
    replace->setFlags(editable);
    auto* replaceWith = new QTableWidgetItem(record.ReplaceWith);
    replaceWith->setFlags(editable);
    // The delete cell's item is not editable; it only sits under the button.
    auto* remove = new QTableWidgetItem;
    remove->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_table->setItem(row, ColumnReplace, replace);
    m_table->setItem(row, ColumnReplaceWith, replaceWith);
    m_table->setItem(row, ColumnDelete, remove);

    auto* button = new QToolButton;
    button->setIcon(button->style()->standardIcon(QStyle::SP_DialogCloseButton));
    button->setToolTip(QStringLiteral("Delete"));
    button->setAutoRaise(true);
    QToolButton* self = button;
    // The button looks up its current row by scanning, because rows shift when others are inserted
    // or deleted and a captured index would go stale.
    connect(button, &QToolButton::clicked, this, [this, self] {
        for (int r = 0; r < addNewRowNumber(); r++)
            if (m_table->cellWidget(r, ColumnDelete) == self) {
                onDelete(r);
                return;
            }
    });
    m_table->setCellWidget(row, ColumnDelete, button);
}

void QKOptionsFileName::rebuildTable()
{
    if (!m_table)
        return;
    // Set so that onEdit ignores any itemChanged raised while the items are rebuilt.
    m_filling = true;
    m_table->clearSpans();
    // Dropping to zero rows first discards the old items and cell widgets, including the previous
    // add button.
    m_table->setRowCount(0);
    const int records = addNewRowNumber();
    // One extra row for the add button: with 3 records the table has 4 rows and the button sits in
    // row 3.
    m_table->setRowCount(records + 1);
    for (int row = 0; row < records; row++)
        fillRow(row);

    // The last row: a button that adds a record, never selectable or editable.
    const int addRow = records;
    for (int column = 0; column < ColumnCount; column++) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(addRow, column, item);
    }
    m_table->setSpan(addRow, 0, 1, ColumnCount);
    m_addNewButton = new QPushButton(QStringLiteral("+ add new"));
    m_addNewButton->setObjectName(QStringLiteral("addNewButton"));
    m_addNewButton->setFlat(true);
    connect(m_addNewButton, &QPushButton::clicked, this, &QKOptionsFileName::onAddNew);
    m_table->setCellWidget(addRow, 0, m_addNewButton);
    m_filling = false;
}

void QKOptionsFileName::onEdit(QTableWidgetItem* item)
{
    if (m_filling || !item)
        return;
    const int row = item->row();
    // Changes outside the record rows, such as in the add row, are ignored.
    if (row < 0 || row >= addNewRowNumber())
        return;
    if (item->column() == ColumnReplace)
        mReplaceRecords[row].Replace = item->text();
    else if (item->column() == ColumnReplaceWith)
        mReplaceRecords[row].ReplaceWith = item->text();
}

void QKOptionsFileName::selectRecordRow(int row)
{
    if (row < 0 || row >= addNewRowNumber()) {
        m_table->clearSelection();
        return;
    }
    m_table->setCurrentCell(row, ColumnReplace);
    m_table->selectRow(row);
}

void QKOptionsFileName::onAddNew()
{
    window();
    m_filling = true;
    mReplaceRecords.append(FNReplaceRecord());
    // The new record's index is the add row's old index, so with 3 records the row is 3 and
    // insertRow pushes the add button to row 4.
    const int row = addNewRowNumber() - 1;
    m_table->insertRow(row);
    fillRow(row);
    m_filling = false;
    // m_filling is cleared before the editor opens, so what the user types reaches onEdit.
    selectRecordRow(row);
    m_table->editItem(m_table->item(row, ColumnReplace));
}

void QKOptionsFileName::onDelete(int row)
{
    if (row < 0 || row >= addNewRowNumber())
        return;
    // The record and the table row are removed together, which keeps their indices aligned.
    mReplaceRecords.removeAt(row);
    m_table->removeRow(row);
}

bool QKOptionsFileName::handleDeleteKeyInTableView()
{
    if (!m_table)
        return false;
    const QList<QTableWidgetSelectionRange> ranges = m_table->selectedRanges();
    // Selection is single-row, so the top row of the first range is the selected row, and no
    // selection gives -1.
    const int row = ranges.isEmpty() ? -1 : ranges.first().topRow();
    if (row < 0 || row >= addNewRowNumber())
        return false;
    onDelete(row);
    // The selection moves to the row that took the deleted one's place, or to the one above after
    // the last record. Deleting row 2 of 3 selects row 1, and deleting the only record clears the
    // selection.
    selectRecordRow(row < addNewRowNumber() ? row : row - 1);
    return true;
}

bool QKOptionsFileName::eventFilter(QObject* watched, QEvent* event)
{
    // Only key events: others reach the filter while the table is being destroyed.
    if (event->type() == QEvent::KeyPress && watched == m_table) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // m_table is only ever set to a ReplaceTable in loadWindow, so this cast holds.
        const bool editing = static_cast<ReplaceTable*>(m_table.data())->isEditing();
        if (!editing && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace))
            return handleDeleteKeyInTableView();
        if (editing && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            // The arrow keys carry the editing to the same column of the next record row.
            const int column = m_table->currentColumn();
            const int row = m_table->currentRow() + (key->key() == Qt::Key_Up ? -1 : 1);
            if (row >= 0 && row < addNewRowNumber() && (column == ColumnReplace || column == ColumnReplaceWith)) {
                m_table->setCurrentCell(row, column);
                m_table->editItem(m_table->item(row, column));
            }
            // The key press is consumed even when no move happens at the first or last record.
            return true;
        }
    }
    return QKWindowController::eventFilter(watched, event);
}

void QKOptionsFileName::onOK()
{
    // Pending edits are flushed before the rows are checked.
    flushEdits();
    int row = -1, column = -1;
    // The reason is kept for lastRefusal and becomes empty when the rows pass.
    m_lastRefusal = recordsProblem(mReplaceRecords, &row, &column);
    if (!m_lastRefusal.isEmpty()) {
        // Storing would quietly change what was typed: the user mends it in the table.
        if (m_table && row >= 0) {
            m_table->setCurrentCell(row, column);
            m_table->editItem(m_table->item(row, column));
        }
        auto* box =
            new QMessageBox(QMessageBox::Warning, window()->windowTitle(), m_lastRefusal, QMessageBox::Ok, window());
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The message box is window-modal and deletes itself on close. onOK returns at once and
        // the dialog stays open for the correction.
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    XRegistryTransaction transaction;
    // The flag and the pairs are written in one transaction and committed together.
    transaction.SetDWORD(m_checkAnsiOnly && m_checkAnsiOnly->isChecked() ? 1 : 0, XStrFromQString(regANSIOnly()));
    // pairTextFromRecords drops the wholly empty rows that recordsProblem let through.
    transaction.SetString(XStrFromQString(pairTextFromRecords(mReplaceRecords)), XStrFromQString(regReplace()));
    transaction.Commit();
    endDialog(1);
}

void QKOptionsFileName::cancelOperation()
{
    endDialog(0);
}

void QKOptionsFileName::onRestoreDefault()
{
    window();
    // Both restore actions also uncheck ANSI-only; nothing is stored until OK.
    m_checkAnsiOnly->setChecked(false);
    importReplacement(QString());
}

void QKOptionsFileName::onRestoreDefaultsWin()
{
    window();
    m_checkAnsiOnly->setChecked(false);
    importReplacement(windowsStylePairs());
}
