/*
 * Shows the collected files in a table with tick boxes. The media information the rows lack is
 * read on a worker thread and reaches the table in timed batches. A status line totals the ticked
 * files, and Convert hands the ticked files that still exist to the app delegate. create copies
 * the rows so that ticks stay separate, and setFiles starts a reader whose batches are accepted
 * only while its kill-switch cookie is current. m_files follows the table's current sort, so every
 * index used by the tick and menu actions is a visible row. Until loadView has run there is no
 * label, button or model, and updates to them are skipped.
 */
#include "batch/ui/KRABatchFileListDialog.h"

#include "batch/KRABatchFileRowsModel.h"
#include "batch/KRAWorkerPool.h"
#include "batch/QKMediaFormatFilter.h"
#include "batch/ui/KRABatchConvertDialog.h"
#include "batch/ui/QKNoFilesSelectedMsg.h"
#include "kit/KRATableColumns.h"
#include "kit/QKAppDelegateMethods.h"
#include "kit/QKStringTools.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XMainQueue.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

std::shared_ptr<KRABatchFileListDialog>
KRABatchFileListDialog::create(const std::vector<clFileListEntryRef>& files,
                               const std::shared_ptr<KRABatchConvertDialog>& host)
{
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr before setFiles, because setFiles takes weak_from_this.
    auto dialog = std::shared_ptr<KRABatchFileListDialog>(new KRABatchFileListDialog(host));
    // Rows of their own: ticks changed here must not change the folder tree's.
    std::vector<clFileListEntryRef> rows;
    rows.reserve(files.size());
    for (const clFileListEntryRef& file : files) {
        // The empty folder pointer detaches each copy from any folder entry.
        auto row =
            std::make_shared<clFileListEntry>(file->record(), file->formatName(), std::weak_ptr<clFolderListEntry>());
        // Every copy starts ticked, whatever the tick of the row it came from.
        row->setCheckedInner(true);
        rows.push_back(std::move(row));
    }
    dialog->setFiles(rows);
    return dialog;
}

KRABatchFileListDialog::KRABatchFileListDialog(const std::shared_ptr<KRABatchConvertDialog>& host) : m_host(host) {}

// The table was given this as its delegate, so the link is cleared while the table may still
// exist.
KRABatchFileListDialog::~KRABatchFileListDialog()
{
    if (m_table)
        m_table->setTableDelegate(nullptr);
}

void KRABatchFileListDialog::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("KRABatchFileListDialog"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* table = new KRATableView(view);
    table->setTableDelegate(this);
    m_model = KRABatchFileRowsModel::install(table, true, QStringLiteral("Batch Converter File List"), &m_columns);
    // After a sort, m_files is rebuilt in the model's order and the URL map is dropped, so
    // indexOfURL rebuilds it to match the new rows.
    m_model->onSorted = [this] {
        m_fileIndexMap.clear();
        m_files.clear();
        for (int row = 0; row < m_model->rowCount(); ++row)
            m_files.push_back(m_model->fileAt(row));
    };
    // A click on a row's tick box changes the entry's tick and the totals.
    m_model->onTick = [this](const clFileListEntryRef& file, bool checked) {
        file->setCheckedInner(checked);
        refreshStatus();
    };
    // create has already run setFiles, so the rows exist before the view does.
    m_model->setRows(std::vector<KRAColumnsRowRef>(m_files.begin(), m_files.end()));
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showMenu(at); });
    layout->addWidget(table, 1);

    auto* label = new QLabel(view);
    layout->addWidget(label);
    auto* bar = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("&Back"), view);
    auto* convert = new QPushButton(QStringLiteral("&Convert"), view);
    // Back is kept from being the default button, so Enter runs Convert.
    ok->setAutoDefault(false);
    convert->setDefault(true);
    bar->addWidget(ok);
    bar->addStretch(1);
    bar->addWidget(convert);
    layout->addLayout(bar);
    QWidget::setTabOrder(table, ok);
    QWidget::setTabOrder(ok, convert);
    connect(ok, &QPushButton::clicked, this, [this] { onButtonOK(); });
    connect(convert, &QPushButton::clicked, this, [this] { onButtonConvert(); });
    m_table = table;
    m_label = label;
    m_buttonConvert = convert;
    setView(view);
    refreshStatus();
}

void KRABatchFileListDialog::setFiles(const std::vector<clFileListEntryRef>& files)
{
    // A new holder makes every cookie handed out before it stale, so deliverInfo drops late
    // batches from an earlier reader.
    m_killSwitch = std::make_unique<KillSwitchHolder>(); // stops the reader of the rows before
    m_files = files;
    m_fileIndexMap.clear();
    // This stays false until a batch marked last arrives, unless no row lacks its information.
    m_infoDone = false;
    if (m_model)
        m_model->setRows(std::vector<KRAColumnsRowRef>(m_files.begin(), m_files.end()));
    std::vector<clFileListEntryRef> missing;
    for (const clFileListEntryRef& file : m_files)
        if (!file->info())
            missing.push_back(file);
    if (missing.empty()) {
        m_infoDone = true;
        return;
    }
    // The worker and the posted callbacks capture the cookie and a weak pointer, not this, because
    // they may run after the rows are replaced or the dialog is gone.
    const KillSwitchRef cookie = m_killSwitch->killSwitch();
    const std::weak_ptr<KRABatchFileListDialog> weak = weak_from_this();
    // Each batch is posted to the main thread, and there it is dropped if the cookie has died or
    // the dialog no longer exists.
    auto deliver = [weak, cookie](std::vector<std::pair<clFileListEntryRef, QKMediaFileInfoRef>> pairs, bool last) {
        XPostToMainThread([weak, cookie, pairs = std::move(pairs), last] {
            if (cookie->die())
                return;
            if (const auto self = weak.lock())
                self->deliverInfo(pairs, cookie, last);
        });
    };
    KRAWorkerPool::shared().post([missing = std::move(missing), cookie, deliver] {
        QElapsedTimer since;
        since.start();
        std::vector<std::pair<clFileListEntryRef, QKMediaFileInfoRef>> batch;
        for (const clFileListEntryRef& file : missing) {
            if (cookie->die())
                return;
            const QKMediaFileInfoRef info = QKMediaFileInfo::readLiteInfoFromFile(XStrFromQString(file->path()));
            // Files that cannot be read get the empty info, so each file still gets a pair.
            batch.emplace_back(file, info ? info : QKMediaFileInfo::empty());
            // What has been read so far goes out once more than 200 ms have passed since the last
            // batch was sent. For example, 1000 files at about 1 ms each arrive in roughly five
            // batches plus the final one. std::exchange leaves the batch empty for the next round.
            if (since.elapsed() > kDeliveryIntervalMs) {
                deliver(std::exchange(batch, {}), false);
                since.restart();
            }
        }
        // The final call is made even with an empty batch, because last=true is what sets
        // m_infoDone. A reader stopped by the cookie sends nothing more.
        deliver(std::move(batch), true);
    });
}

void KRABatchFileListDialog::deliverInfo(const std::vector<std::pair<clFileListEntryRef, QKMediaFileInfoRef>>& pairs,
                                         const KillSwitchRef& cookie, bool last)
{
    if (!m_killSwitch || !m_killSwitch->isCurrent(cookie))
        return;
    ++m_deliveries;
    m_infoDone = last;
    static const QKMediaFormatFilter formats;
    bool anyChecked = false;
    // Column 0 holds the tick box, so the repaint below covers columns 1 through the last one.
    const int lastColumn = m_model ? m_model->columnCount() - 1 : 0;
    for (const auto& [file, info] : pairs) {
        const QUrl url = file->url();
        // The size and dates stay the ones the row came with: no stat per row here.
        file->refreshInfo(formats.fileTypeOfPath(file->path()).value_or(file->formatName()), info);
        anyChecked = anyChecked || file->checked();
        // An unlisted URL gives the maximum int64 value, which fails the size check, so no repaint
        // is sent.
        const int64_t row = indexOfURL(url);
        if (m_model && row < static_cast<int64_t>(m_files.size()))
            emit m_model->dataChanged(m_model->index(static_cast<int>(row), 1),
                                      m_model->index(static_cast<int>(row), lastColumn));
    }
    // Information on unticked files changes no total, so the status is only refreshed for a ticked
    // file or for the final batch.
    if (anyChecked || last)
        refreshStatus();
}

clFileListEntryRef KRABatchFileListDialog::fileAtIndex(size_t index) const
{
    // Out of range gives null, so isItemChecked answers false and setItemChecked does nothing.
    return index < m_files.size() ? m_files[index] : nullptr;
}

bool KRABatchFileListDialog::isItemChecked(size_t index) const
{
    const clFileListEntryRef file = fileAtIndex(index);
    return file && file->checked();
}

void KRABatchFileListDialog::setItemChecked(size_t index, bool checked)
{
    if (const clFileListEntryRef file = fileAtIndex(index))
        file->setCheckedInner(checked);
}

int64_t KRABatchFileListDialog::indexOfURL(const QUrl& url)
{
    // The map is built on the first lookup after setFiles or a sort has cleared it. With duplicate
    // URLs the later row wins.
    if (m_fileIndexMap.isEmpty())
        for (size_t i = 0; i < m_files.size(); ++i)
            m_fileIndexMap.insert(m_files[i]->url(), static_cast<int64_t>(i));
    return m_fileIndexMap.value(url, std::numeric_limits<int64_t>::max());
}

QString KRABatchFileListDialog::statusText() const
{
    // Only ticked rows count. A ticked row without information adds its size but no length, and is
    // counted as unread.
    uint64_t count = 0, bytes = 0, ms = 0, unread = 0;
    for (const clFileListEntryRef& file : m_files) {
        if (!file->checked())
            continue;
        ++count;
        bytes += file->size();
        if (const QKMediaFileInfoRef info = file->info())
            ms += info->lengthMS();
        else
            ++unread;
    }
    // For example, three ticked files with one unread give "Converting 3 Files, Source Size: …,
    // Length: …" followed by " so far (1 file still being read)".
    QString text = QStringLiteral("Converting %1 Files, Source Size: %2, Length: %3")
                       .arg(count)
                       .arg(QKStringTools::formatFileSize(bytes), QKStringTools::formatDurationLong(ms));
    // The length grows as the files are read: a figure still counting says so.
    if (unread > 0)
        text += unread == 1 ? QStringLiteral(" so far (1 file still being read)")
                            : QStringLiteral(" so far (%1 files still being read)").arg(unread);
    return text;
}

void KRABatchFileListDialog::refreshStatus()
{
    if (m_label)
        m_label->setText(statusText());
    // Convert is enabled only while at least one row is ticked.
    if (m_buttonConvert) {
        bool any = false;
        for (const clFileListEntryRef& file : m_files)
            any = any || file->checked();
        m_buttonConvert->setEnabled(any);
    }
}

void KRABatchFileListDialog::afterCheckChange()
{
    // Ticks are set directly on the entries, so the model is told to repaint them.
    if (m_model)
        m_model->checksChanged();
    refreshStatus();
}

void KRABatchFileListDialog::setAll(const std::function<bool(bool)>& rule)
{
    for (const clFileListEntryRef& file : m_files)
        file->setCheckedInner(rule(file->checked()));
    afterCheckChange();
}

QList<int> KRABatchFileListDialog::selectedRows() const
{
    QList<int> rows;
    if (m_table)
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
            rows << index.row();
    // The rows are sorted so that first() is the topmost selected row, which toggleRowCheckboxes
    // relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void KRABatchFileListDialog::onCheckOnlySelected()
{
    const QList<int> rows = selectedRows();
    bool changed = false;
    // The selected rows end up ticked and all others unticked. With nothing selected, everything
    // is unticked. The model is only notified if some tick actually changed.
    for (size_t i = 0; i < m_files.size(); ++i) {
        const bool checked = rows.contains(static_cast<int>(i));
        if (m_files[i]->checked() != checked) {
            m_files[i]->setCheckedInner(checked);
            changed = true;
        }
    }
    if (changed)
        afterCheckChange();
}

void KRABatchFileListDialog::onToggleSelected()
{
    toggleRowCheckboxes(m_table, selectedRows());
}

bool KRABatchFileListDialog::toggleRowCheckboxes(KRATableView*, const QList<int>& rows)
{
    if (rows.isEmpty())
        return true;
    // All the given rows take the opposite of the first row's tick. For example, if row 2 is
    // ticked and row 5 is not, both become unticked.
    const bool checked = !isItemChecked(static_cast<size_t>(rows.first()));
    for (int row : rows)
        setItemChecked(static_cast<size_t>(row), checked);
    afterCheckChange();
    return true;
}

void KRABatchFileListDialog::onButtonConvert()
{
    QList<QUrl> urls;
    QStringList missing;
    // The ticked rows are split into files that still exist and paths that are gone.
    for (const clFileListEntryRef& file : m_files)
        if (file->checked()) {
            if (file->existsAsFile())
                urls << file->url();
            else
                missing << file->path();
        }
    const auto host = m_host.lock();
    const auto window = host ? host->host() : nullptr;
    if (!missing.isEmpty()) {
        // Gone since they were listed: named in one message and left out.
        m_lastMissing = missing;
        QKNoFilesSelectedMsg::showWarning(window ? window->mainWindow() : nullptr,
                                          QKNoFilesSelectedMsg::missingFilesText(missing));
        // After the warning, Convert goes on with the files that remain, if there are any.
        if (urls.isEmpty())
            return;
    }
    // No tick at all shows the no-files message.
    if (urls.isEmpty()) {
        QKNoFilesSelectedMsg::runWithWindow(window ? window->mainWindow() : nullptr);
        return;
    }
    // Without an app delegate or a host window, nothing is converted.
    if (QKAppDelegateMethods* delegate = QKAppDelegateMethods::shared(); delegate && window)
        delegate->preConvertFrom(urls, window, shared_from_this());
}

void KRABatchFileListDialog::onButtonOK()
{
    if (const auto host = m_host.lock())
        host->onSubDialogDone();
}

void KRABatchFileListDialog::onRevealInFinder()
{
    QList<QUrl> urls;
    // Selected rows past the end of m_files are skipped.
    for (int row : selectedRows())
        if (const clFileListEntryRef file = fileAtIndex(static_cast<size_t>(row)))
            urls << file->url();
    if (!urls.isEmpty())
        XRevealInFileManager(urls);
}

void KRABatchFileListDialog::showMenu(const QPoint& at)
{
    QMenu menu(m_table);
    const int selected = static_cast<int>(selectedRows().size());
    // Each menu item calls the given member function of this dialog when triggered.
    auto add = [&](const QString& text, bool enabled, void (KRABatchFileListDialog::*action)()) {
        QAction* item = menu.addAction(text);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
    };
    add(selected == 1 ? QStringLiteral("Toggle Selected Item") : QStringLiteral("Toggle Selected Items"), selected > 0,
        &KRABatchFileListDialog::onToggleSelected);
    // This is enabled even with nothing selected, in which case it unticks every row.
    add(QStringLiteral("Tick Only Selected"), true, &KRABatchFileListDialog::onCheckOnlySelected);
    menu.addSeparator();
    add(QStringLiteral("Tick All"), true, &KRABatchFileListDialog::onMenuCheckAll);
    add(QStringLiteral("Untick All"), true, &KRABatchFileListDialog::onMenuUncheckAll);
    add(QStringLiteral("Invert Ticks"), true, &KRABatchFileListDialog::onMenuInvertSelection);
    menu.addSeparator();
    add(QStringLiteral("Show in File Manager"), selected > 0, &KRABatchFileListDialog::onRevealInFinder);
    // The click position is in viewport coordinates, so it is mapped to the screen before the menu
    // runs modally.
    menu.exec(m_table->viewport()->mapToGlobal(at));
}
