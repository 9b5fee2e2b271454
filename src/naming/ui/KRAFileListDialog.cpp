/*
 * Shows the files of a pending conversion in a table with a tick, source, destination, duration,
 * type and estimated size, and gathers the user's changes as edits keyed by row that reach the
 * owner only on OK. m_items holds the owner's values and m_edits holds the rows the user touched;
 * itemCheckedAt and destinationUserAt read an edit before the item. reloadTable rebuilds every
 * cell and refreshRow writes the texts, with m_filling keeping the itemChanged handler from taking
 * those writes for user edits. As the file info cache loads, its callback runs onInfosLoaded,
 * which extends the size estimates and refreshes the new rows and the totals. exitDialog removes
 * that callback, passes the edits on for OK, then tells the owner the panel closed.
 */
#include "naming/ui/KRAFileListDialog.h"

#include "kit/KitViews.h"

#include <QAction>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/QKStringTools.h"
#include "naming/KRAFileNaming.h"
#include "naming/KRALocationDescriptor.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

namespace {

// ColCount is both the column count of the model and the loop bound in reloadTable; every column
// from ColDuration on is right-aligned there, so the order of these names matters.
enum Column { ColCheck, ColSource, ColDestination, ColDuration, ColType, ColSize, ColCount };

} // namespace

KRAFileListOwner::~KRAFileListOwner() = default;

KRAFileListDialog::KRAFileListDialog(KRAFileListOwner* owner) : m_owner(owner)
{
    setTitle(QStringLiteral("List & Rename Files"));
}

KRAFileListDialog::~KRAFileListDialog()
{
    // The table gets no delegate once this object is gone, and the cache stops calling back into
    // it.
    if (m_table)
        m_table->setTableDelegate(nullptr);
    if (m_cache && m_callback)
        m_cache->removeCallback(m_callback);
}

QSize KRAFileListDialog::panelPreferredSize()
{
    return KitSizeHintWithTable(view(), m_table, 15);
}

void KRAFileListDialog::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    m_labelConverting = new QLabel(view);
    layout->addWidget(m_labelConverting);
    // The model has one column per Column value and is parented to the view, so it goes with it.
    m_model = new QStandardItemModel(0, ColCount, view);
    m_model->setHorizontalHeaderLabels({QString(), QStringLiteral("Source"), QStringLiteral("Destination"),
                                        QStringLiteral("Duration"), QStringLiteral("Type"),
                                        QStringLiteral("Estimated Size")});
    m_table = new KRATableView(view);
    m_table->setModel(m_model);
    // As delegate the dialog answers editEnterToNextRow for the table.
    m_table->setTableDelegate(this);
    m_table->horizontalHeader()->setSectionResizeMode(ColCheck, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ColSource, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ColDestination, QHeaderView::Stretch);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only destination cells can be edited, and only when reloadTable gives them the editable
    // flag.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // With ActionsContextMenu, the actions added to the table below form its context menu.
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    layout->addWidget(m_table, 1);
    m_labelTotal = new QLabel(view);
    layout->addWidget(m_labelTotal);

    // Each action is parented to the table, wired to a member slot and added to the menu; it is
    // returned so that the ones that act on the selection can be enabled later.
    const auto action = [this](const QString& title, void (KRAFileListDialog::*slot)()) {
        auto* item = new QAction(title, m_table);
        connect(item, &QAction::triggered, this, slot);
        m_table->addAction(item);
        return item;
    };
    action(QStringLiteral("Check All"), &KRAFileListDialog::onMenuCheckAll);
    action(QStringLiteral("Uncheck All"), &KRAFileListDialog::onMenuUncheckAll);
    action(QStringLiteral("Invert Check"), &KRAFileListDialog::onInvertCheck);
    QAction* only = action(QStringLiteral("Check Only Selected"), &KRAFileListDialog::onCheckOnlySelected);
    QAction* toggle = action(QStringLiteral("Toggle Selected Item"), &KRAFileListDialog::onToggleSelected);
    action(QStringLiteral("Append Date and Time to All"), &KRAFileListDialog::onMenuAppendDateTime);
    QAction* reveal =
        action(QStringLiteral("Reveal Source File in File Manager"), &KRAFileListDialog::onRevealSourceInFileManager);
    // Selection-bound actions are enabled only with at least one selected row; with zero or one
    // the texts read "Item"/"File", with two or more "Items"/"Files".
    const auto validate = [this, only, toggle, reveal] {
        const qsizetype selected = selectedRows().size();
        for (QAction* item : {only, toggle, reveal})
            item->setEnabled(selected > 0);
        toggle->setText(selected < 2 ? QStringLiteral("Toggle Selected Item")
                                     : QStringLiteral("Toggle Selected Items"));
        reveal->setText(selected < 2 ? QStringLiteral("Reveal Source File in File Manager")
                                     : QStringLiteral("Reveal Source Files in File Manager"));
    };
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, validate);
    // Run once now, with nothing selected, so those actions start disabled.
    validate();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, view);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &KRAFileListDialog::onOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &KRAFileListDialog::onCancel);
    layout->addWidget(buttons);
    // User changes come in here: a tick goes to setCheckedAt, a typed destination to
    // setDestinationAt, and a refused name is overwritten by refreshRow with the destination kept
    // before.
    connect(m_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (m_filling)
            return;
        if (item->column() == ColCheck)
            setCheckedAt(item->row(), item->checkState() == Qt::Checked);
        else if (item->column() == ColDestination && !setDestinationAt(item->row(), item->text()))
            refreshRow(item->row());
    });
    setView(view);

    // The callback is registered only once the view exists; refreshDialog does the same when the
    // cache changes after loading. The QPointer makes a call after destruction do nothing.
    if (m_cache && !m_callback) {
        QPointer<KRAFileListDialog> self(this);
        m_callback = m_cache->addCallback([self](int64_t count) {
            if (self)
                self->onInfosLoaded(count);
        });
    }
    reloadTable();
}

std::optional<bool> KRAFileListDialog::editEnterToNextRow(KRATableView*)
{
    // A refused name is still on screen in its alert: the user fixes that row first.
    return m_lastRefusal.isEmpty();
}

void KRAFileListDialog::refreshDialog()
{
    // The items are replaced as a whole; without an owner the list is empty.
    m_items = m_owner ? m_owner->fileListItems() : QList<KRAFileListItem>();
    m_encoder = m_owner ? m_owner->fileListEncoder() : nullptr;
    // An instance is made only for an encoder that writes files; it serves the size estimates
    // alone and is dropped once every info is loaded.
    m_encoderInstance = m_encoder && m_encoder->outputsFiles ? m_encoder->instantiate() : nullptr;
    const QKFileInfoCacheRef cache = m_owner ? m_owner->fileListInfoCache() : nullptr;
    // On a change of cache the old callback is removed so the old cache stops reaching this
    // dialog; the new one is registered here only if the view is loaded, otherwise loadView does
    // it.
    if (cache != m_cache) {
        if (m_cache && m_callback)
            m_cache->removeCallback(m_callback);
        m_callback = 0;
        m_cache = cache;
        if (m_cache && isViewLoaded()) {
            QPointer<KRAFileListDialog> self(this);
            m_callback = m_cache->addCallback([self](int64_t count) {
                if (self)
                    self->onInfosLoaded(count);
            });
        }
    }
    // Edits are dropped because rows may no longer match the new items, and the estimates restart
    // from row 0.
    m_edits.clear();
    m_estimatedSizes.clear();
    refreshEstimatedSize();
    if (isViewLoaded())
        reloadTable();
}

// An edit is made on first change, seeded with the item's own tick and destination, so rows never
// touched have no edit. The row must be in range since m_items is indexed directly.
KRAFileListEdit& KRAFileListDialog::editItemAt(int row)
{
    auto it = m_edits.find(row);
    if (it == m_edits.end()) {
        KRAFileListEdit edit;
        edit.checked = m_items[row].checked;
        edit.destinationUser = m_items[row].destinationUser;
        it = m_edits.insert(row, edit);
    }
    return it.value();
}

bool KRAFileListDialog::itemCheckedAt(int row) const
{
    const auto it = m_edits.constFind(row);
    // An out-of-range row reads a default item, which is checked.
    return it != m_edits.constEnd() ? it->checked : m_items.value(row).checked;
}

QString KRAFileListDialog::destinationUserAt(int row) const
{
    // An encoder without files gives every row the placeholder "< name >" built from the encoder's
    // name.
    if (!m_encoder || !m_encoder->outputsFiles)
        return QStringLiteral("< %1 >").arg(m_encoder ? m_encoder->name() : QString());
    const auto it = m_edits.constFind(row);
    const std::optional<QString> user =
        it != m_edits.constEnd() ? it->destinationUser : m_items.value(row).destinationUser;
    // An explicit destination, edited or from the item, wins; otherwise the naming builds one from
    // the url and the cached info, which is null while that row has not loaded yet.
    if (user)
        return *user;
    const KRAFileNamingRef naming = m_owner ? m_owner->fileListNaming() : nullptr;
    const QKFileInfoCache::Result* result = m_cache ? m_cache->infoForIndex(row) : nullptr;
    if (!naming)
        return QString();
    return naming->userStringFor(m_items.value(row).url, result ? result->info.get() : nullptr).value_or(QString());
}

void KRAFileListDialog::setCheckedAt(int row, bool checked)
{
    // Rows outside the items are ignored.
    if (row < 0 || row >= m_items.size())
        return;
    editItemAt(row).checked = checked;
    refreshRow(row);
    // The totals count ticked rows, so they follow every tick.
    refreshTotals();
}

bool KRAFileListDialog::setDestinationAt(int row, const QString& text)
{
    // Cleared first, so a call that succeeds leaves no refusal and Return may move to the next
    // row.
    m_lastRefusal.clear();
    if (row < 0 || row >= m_items.size())
        return false;
    if (!m_encoder || !m_encoder->outputsFiles)
        m_lastRefusal = QStringLiteral("This encoder writes no files of its own: there is no name to change.");
    else if (text.trimmed().isEmpty())
        m_lastRefusal = QStringLiteral("Please type a name for the file.");
    if (!m_lastRefusal.isEmpty()) {
        // The alert is window-modal on the view's window, opened without blocking, and deletes
        // itself when closed.
        auto* alert = new QMessageBox(QMessageBox::Warning, panelName(), m_lastRefusal, QMessageBox::Ok,
                                      isViewLoaded() ? view()->window() : nullptr);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return false;
    }
    // Only the destination changes; the totals are not refreshed because neither label reads
    // destinations.
    editItemAt(row).destinationUser = text;
    refreshRow(row);
    return true;
}

QList<int> KRAFileListDialog::selectedRows() const
{
    QList<int> rows;
    if (m_table)
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
            rows.append(index.row());
    // Sorted so first() is the topmost selected row, which onToggleSelected relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void KRAFileListDialog::onMenuCheckAll()
{
    // Every row gets an edit here, so the owner receives all rows on OK.
    for (int row = 0; row < m_items.size(); ++row)
        editItemAt(row).checked = true;
    reloadTable();
}

void KRAFileListDialog::onMenuUncheckAll()
{
    for (int row = 0; row < m_items.size(); ++row)
        editItemAt(row).checked = false;
    reloadTable();
}

void KRAFileListDialog::onInvertCheck()
{
    // The inversion works on the effective state, edit or item.
    for (int row = 0; row < m_items.size(); ++row)
        editItemAt(row).checked = !itemCheckedAt(row);
    reloadTable();
}

void KRAFileListDialog::onCheckOnlySelected()
{
    const QList<int> selected = selectedRows();
    bool changed = false;
    // Afterwards exactly the selected rows are ticked; only rows whose state differs get an edit,
    // and the table is rebuilt only if one did.
    for (int row = 0; row < m_items.size(); ++row) {
        const bool want = selected.contains(row);
        if (itemCheckedAt(row) != want) {
            editItemAt(row).checked = want;
            changed = true;
        }
    }
    if (changed)
        reloadTable();
}

void KRAFileListDialog::onToggleSelected()
{
    const QList<int> selected = selectedRows();
    if (selected.isEmpty())
        return;
    // All selected rows take the opposite of the topmost one: with row 2 ticked and row 5
    // unticked, both become unticked.
    const bool state = !itemCheckedAt(selected.first());
    for (int row : selected)
        editItemAt(row).checked = state;
    reloadTable();
}

void KRAFileListDialog::onMenuAppendDateTime()
{
    QString date = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // The slashes the short format may contain are turned into dashes before the text goes into
    // names.
    date.replace(QLatin1Char('/'), QLatin1Char('-'));
    appendToAll(QStringLiteral(" - %1").arg(date));
}

void KRAFileListDialog::appendToAll(const QString& suffix)
{
    if (!m_encoder || !m_encoder->outputsFiles)
        return;
    // Each row's current destination, explicit or built by the naming, gets the suffix through
    // appendToName with the encoder's extension and then becomes an explicit destination.
    const QString extension = m_encoder->formatExtension();
    for (int row = 0; row < m_items.size(); ++row) {
        const QString current = destinationUserAt(row);
        editItemAt(row).destinationUser = KRAFileNaming::appendToName(current, suffix, extension);
    }
    reloadTable();
}

void KRAFileListDialog::onRevealSourceInFileManager()
{
    // The source urls of the selected rows are revealed together; with none selected nothing
    // happens.
    QList<QUrl> files;
    for (int row : selectedRows())
        files.append(m_items.value(row).url);
    if (!files.isEmpty())
        XRevealInFileManager(files);
}

void KRAFileListDialog::reloadTable()
{
    if (!m_table)
        return;
    // The guard keeps the itemChanged handler from treating the rebuilt cells as user edits.
    m_filling = true;
    // The row count follows the items and each cell is replaced by a fresh item: tick cells are
    // checkable, destination cells editable only for an encoder that writes files.
    m_model->setRowCount(static_cast<int>(m_items.size()));
    const bool editable = m_encoder && m_encoder->outputsFiles;
    for (int row = 0; row < m_items.size(); ++row) {
        for (int column = 0; column < ColCount; ++column) {
            auto* item = new QStandardItem;
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (column == ColCheck)
                flags |= Qt::ItemIsUserCheckable;
            if (column == ColDestination && editable)
                flags |= Qt::ItemIsEditable;
            if (column >= ColDuration)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item->setFlags(flags);
            m_model->setItem(row, column, item);
        }
    }
    m_filling = false;
    // Texts are written after the flags, and refreshRow sets its own guard.
    for (int row = 0; row < m_items.size(); ++row)
        refreshRow(row);
    refreshTotals();
}

void KRAFileListDialog::refreshRow(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    m_filling = true;
    // The model rows match m_items here because reloadTable sized the model from them.
    const KRAFileListItem& file = m_items[row];
    const QKFileInfoCache::Result* result = m_cache ? m_cache->infoForIndex(row) : nullptr;
    m_model->item(row, ColCheck)->setCheckState(itemCheckedAt(row) ? Qt::Checked : Qt::Unchecked);
    QString source = UrlProps::friendlyNameExt(file.url);
    // A special action is shown after the name in brackets, as "name [desc]".
    if (!file.specialActionDesc.isEmpty())
        source = QStringLiteral("%1 [%2]").arg(source, file.specialActionDesc);
    m_model->item(row, ColSource)->setText(source);
    m_model->item(row, ColSource)->setToolTip(XStrToQString(XPathFromFileURL(file.url)));
    m_model->item(row, ColDestination)->setText(destinationUserAt(row));
    // A zero length, an empty type, a zero estimate or a row whose info is not loaded show "N/A".
    const uint64_t length = result && result->info ? result->info->lengthMS() : 0;
    m_model->item(row, ColDuration)->setText(length ? QKStringTools::formatDuration(length) : QStringLiteral("N/A"));
    const QString type = result && result->info ? result->info->formatName() : QString();
    m_model->item(row, ColType)->setText(type.isEmpty() ? QStringLiteral("N/A") : type);
    const uint64_t estimate = m_estimatedSizes.value(row, 0);
    m_model->item(row, ColSize)->setText(estimate ? QKStringTools::formatFileSize(estimate) : QStringLiteral("N/A"));
    m_filling = false;
}

void KRAFileListDialog::refreshEstimatedSize()
{
    if (!m_encoderInstance || !m_cache)
        return;
    const QString args = m_owner ? m_owner->fileListEncoderArgs() : QString();
    // Only rows from the estimated count up to the loaded count are estimated, each once and in
    // order: with 3 estimated and 7 loaded, rows 3 to 6. A row without info is estimated for an
    // empty path.
    for (int64_t row = m_estimatedSizes.size(); row < m_cache->countLoaded(); ++row) {
        const QKFileInfoCache::Result* result = m_cache->infoForIndex(row);
        const QString file = result && result->info ? XStrToQString(result->info->path()) : QString();
        m_estimatedSizes.append(m_encoderInstance->estimateOutputSizeFor(file, args));
    }
    // Once every info is loaded the instance is dropped, so later calls return at the top.
    if (m_cache->countLoaded() == m_cache->count())
        m_encoderInstance.reset();
}

void KRAFileListDialog::onInfosLoaded(int64_t count)
{
    refreshEstimatedSize();
    const int64_t loaded = m_cache ? m_cache->countLoaded() : 0;
    // count is how many rows just loaded, taken as the last ones: with 10 loaded and count 4, rows
    // 6 to 9 are refreshed; the start is clamped at 0.
    for (int64_t row = std::max<int64_t>(0, loaded - count); row < loaded; ++row)
        refreshRow(static_cast<int>(row));
    refreshTotals();
}

QString KRAFileListDialog::convertingLabel() const
{
    // The count of ticked rows decides "File" for exactly 1 and "Files" otherwise, zero included.
    int checked = 0;
    for (int row = 0; row < m_items.size(); ++row)
        checked += itemCheckedAt(row) ? 1 : 0;
    return QStringLiteral("Converting %1 %2 to %3")
        .arg(checked)
        .arg(checked == 1 ? QStringLiteral("File") : QStringLiteral("Files"))
        .arg(m_encoder ? m_encoder->name() : QString());
}

QString KRAFileListDialog::estimatedTotalLabel() const
{
    uint64_t sum = 0;
    for (int row = 0; row < m_items.size(); ++row) {
        // Unticked rows and rows not yet loaded do not count; an empty result also covers a sum of
        // zero.
        if (!itemCheckedAt(row) || !m_cache || row >= m_cache->countLoaded())
            continue;
        const uint64_t estimate = m_estimatedSizes.value(row, 0);
        if (estimate == 0)
            return QString(); // one unknown makes the total unknown
        sum += estimate;
    }
    return sum ? QStringLiteral("Estimated Total: %1").arg(QKStringTools::formatFileSize(sum)) : QString();
}

void KRAFileListDialog::refreshTotals()
{
    if (m_labelConverting)
        m_labelConverting->setText(convertingLabel());
    if (m_labelTotal)
        m_labelTotal->setText(estimatedTotalLabel());
}

void KRAFileListDialog::exitDialog(int code)
{
    // The focused widget, such as an open cell editor, loses focus before the edits are read.
    if (isViewLoaded())
        if (QWidget* focus = view()->window()->focusWidget())
            focus->clearFocus();
    // No load results reach the dialog after it closes.
    if (m_cache && m_callback)
        m_cache->removeCallback(m_callback);
    m_callback = 0;
    // A detached owner gets neither the edits nor the close.
    if (!m_owner)
        return;
    if (code == 1) {
        // For an encoder without files each edit's destination is set back to the item's own, so
        // only the ticks change.
        QMap<int, KRAFileListEdit> edits = m_edits;
        // An encoder without files has no destinations to give back.
        if (!m_encoder || !m_encoder->outputsFiles)
            for (auto it = edits.begin(); it != edits.end(); ++it)
                it->destinationUser = m_items.value(it.key()).destinationUser;
        m_owner->fileListApply(edits);
    }
    // The owner hears of the close for both OK and Cancel.
    m_owner->onSubDialogClose();
}

void KRAFileListDialog::onOK()
{
    exitDialog(1);
}

void KRAFileListDialog::onCancel()
{
    exitDialog(0);
}

void KRAFileListDialog::cancelOperation(QObject* sender)
{
    (void)sender;
    // Escape goes the same way as the Cancel button.
    onCancel();
}
