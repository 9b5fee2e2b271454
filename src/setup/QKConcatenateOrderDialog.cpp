/*
 * Shows the files to be joined as a draggable list, lets the user reorder them, and hands the
 * final order to the converter as one concatenation source. The list subclass turns drags, drops
 * and Alt+Up/Down into calls on the dialog: mimeDataForRows, validateDrop, acceptDrop and
 * moveSelection. Those calls reorder m_sources through KitMoveBlock, and reloadTable then rebuilds
 * the rows from it. A drag is tagged with m_viewID, so a drop is taken only by the dialog that
 * started it. The dialog can also write the order as a list file for a temporary concat source
 * instead.
 */
#include "setup/QKConcatenateOrderDialog.h"

#include <QAction>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <atomic>

#include "kit/KitListMove.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "progress/KRAConversionHost.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"

namespace {

// Both formats are put on every drag; a drag without the identity format is refused on enter.
const char kTypeID[] = "com.marvoni.video.concat.id";
const char kTypeIndexes[] = "com.marvoni.video.concat.indexes";

// Numbers the dialogs made in this process, so that each one's m_viewID differs even within one
// process.
std::atomic<unsigned> g_viewCounter{0};

} // namespace

// The list: drags carry the dialog's identity, drops go between rows.
class QKConcatenateOrderList : public QListWidget {
public:
    // QPointer, so a list that outlives its dialog sees null and refuses drags and keys instead of
    // calling a destroyed object.
    explicit QKConcatenateOrderList(QKConcatenateOrderDialog* owner) : m_owner(owner)
    {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
    }

protected:
    QStringList mimeTypes() const override { return {QString::fromLatin1(kTypeID), QString::fromLatin1(kTypeIndexes)}; }
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        QList<int> rows;
        for (QListWidgetItem* item : items)
            rows.append(row(item));
        // Rows are listed in the order Qt passes the items, not sorted; acceptDrop hands them to
        // KitMoveBlock as received.
        return m_owner ? m_owner->mimeDataForRows(rows) : nullptr;
    }
    // Only moves are offered, so a drag inside the list never proposes a copy.
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    // The gap a drop at pos falls into, and whether it is a gap at all (not onto a row's middle).
    int dropRow(const QPoint& pos, bool* between) const
    {
        // Below the last row there is no index, so the drop goes to the gap after the end (row ==
        // count()).
        const QModelIndex index = indexAt(pos);
        *between = true;
        if (!index.isValid())
            return count();
        const QRect rect = visualRect(index);
        // With a 20-pixel row the margin is 5: the top 5 pixels mean the gap above, the bottom 5
        // the gap below, and the middle is no gap.
        const int margin = std::max(2, rect.height() / 4);
        if (pos.y() < rect.top() + margin)
            return index.row();
        if (pos.y() >= rect.bottom() - margin)
            return index.row() + 1;
        *between = false;
        return index.row();
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (m_owner && event->mimeData()->hasFormat(QString::fromLatin1(kTypeID)))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // The base class runs first for its indicator and auto-scroll; its accept or ignore is
        // then overridden by the dialog's own answer.
        QListWidget::dragMoveEvent(event);
        bool between = false;
        const int row = dropRow(event->position().toPoint(), &between);
        if (m_owner && m_owner->validateDrop(event->mimeData(), row, between))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override
    {
        bool between = false;
        const int row = dropRow(event->position().toPoint(), &between);
        if (!m_owner || !m_owner->validateDrop(event->mimeData(), row, between)) {
            event->ignore();
            return;
        }
        // The rows are rebuilt once the drag has ended, not under the drag's feet.
        auto data = std::make_shared<QMimeData>();
        for (const QString& format : event->mimeData()->formats())
            data->setData(format, event->mimeData()->data(format));
        // The dialog is the context object, so the call is dropped if the dialog is destroyed
        // before the event loop runs it.
        QTimer::singleShot(0, m_owner, [owner = m_owner, data, row] {
            if (owner)
                owner->acceptDrop(data.get(), row);
        });
        // Reported as a copy and not a move, so the view's own drag code does not remove the
        // source rows after the drop; acceptDrop alone reorders them.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (m_owner && (event->modifiers() & Qt::AltModifier) &&
            (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            m_owner->moveSelection(event->key() == Qt::Key_Up ? -1 : 1);
            return;
        }
        QListWidget::keyPressEvent(event);
    }

private:
    QPointer<QKConcatenateOrderDialog> m_owner;
};

QKConcatenateOrderDialog::QKConcatenateOrderDialog()
{
    setTitle(QStringLiteral("Concatenate Setup"));
    // Process id plus counter: for example "viewID-4711-2" for this process's second dialog. A
    // drag from another process's dialog, or from another dialog here, carries a different id.
    m_viewID = QStringLiteral("viewID-%1-%2").arg(getpid()).arg(++g_viewCounter);
}

QKConcatenateOrderDialog::~QKConcatenateOrderDialog() = default;

void QKConcatenateOrderDialog::setSources(const QList<QUrl>& sources)
{
    m_sources = sources;
    // Before loadView has run there is no table, and reloadTable does nothing; loadView fills the
    // rows then.
    reloadTable();
}

void QKConcatenateOrderDialog::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* label = new QLabel(QStringLiteral("The files are joined in this &order; drag them (or press Alt+Up and "
                                            "Alt+Down) to change it:"),
                             view);
    label->setWordWrap(true);
    m_table = new QKConcatenateOrderList(this);
    m_table->setParent(view);
    label->setBuddy(m_table);
    // The context menu shows the list's own actions, here only Reveal, which is enabled only while
    // rows are selected.
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* reveal = new QAction(QStringLiteral("Reveal in File Manager"), m_table);
    m_table->addAction(reveal);
    connect(reveal, &QAction::triggered, this, &QKConcatenateOrderDialog::onRevealInFileManager);
    connect(m_table, &QListWidget::itemSelectionChanged, this,
            [this, reveal] { reveal->setEnabled(!m_table->selectedItems().isEmpty()); });
    reveal->setEnabled(false);
    layout->addWidget(label);
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("&Back"), view);
    m_proceed = new QPushButton(QStringLiteral("&Proceed"), view);
    m_proceed->setDefault(true);
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(m_proceed);
    layout->addLayout(buttons);
    connect(back, &QPushButton::clicked, this, &QKConcatenateOrderDialog::onGoBack);
    connect(m_proceed, &QPushButton::clicked, this, &QKConcatenateOrderDialog::onProceed);
    setView(view);
    // Sources set before the view existed are shown now.
    reloadTable();
}

void QKConcatenateOrderDialog::reloadTable(const QList<int>& select)
{
    if (!m_table)
        return;
    // Every change rebuilds all rows from m_sources, so row i is always m_sources[i].
    m_table->clear();
    for (const QUrl& url : m_sources) {
        // Through the path bridge: QUrl would show a Latin-1 name's bytes as "%E9".
        const XFileName path(XPathFromFileURL(url));
        auto* item = new QListWidgetItem(XStrToQString(path.GetFileName()), m_table);
        item->setToolTip(XStrToQString(path));
    }
    // Rows past the end are skipped by item() returning null.
    for (int row : select)
        if (QListWidgetItem* item = m_table->item(row))
            item->setSelected(true);
    if (!select.isEmpty())
        m_table->setCurrentRow(select.first(), QItemSelectionModel::NoUpdate);
    if (m_proceed)
        m_proceed->setEnabled(m_sources.size() > 1);
}

QMimeData* QKConcatenateOrderDialog::mimeDataForRows(const QList<int>& rows) const
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kTypeID), m_viewID.toUtf8());
    QByteArray indexes;
    QDataStream stream(&indexes, QIODevice::WriteOnly);
    // The rows are written as a QDataStream QList<int>, which acceptDrop reads back the same way.
    stream << rows;
    data->setData(QString::fromLatin1(kTypeIndexes), indexes);
    return data;
}

bool QKConcatenateOrderDialog::validateDrop(const QMimeData* data, int row, bool between) const
{
    (void)row;
    // The row is not checked, so any gap from 0 to count() is allowed; only the identity and being
    // between rows decide.
    return data && between && QString::fromUtf8(data->data(QString::fromLatin1(kTypeID))) == m_viewID;
}

bool QKConcatenateOrderDialog::acceptDrop(const QMimeData* data, int row)
{
    // Checked again because the drop ran later, from copied data.
    if (!validateDrop(data, row, true))
        return false;
    QList<int> rows;
    QDataStream stream(data->data(QString::fromLatin1(kTypeIndexes)));
    stream >> rows;
    // A truncated or foreign payload fails the stream status, and nothing moves.
    if (stream.status() != QDataStream::Ok || rows.isEmpty())
        return false;
    // An empty result from KitMoveBlock is taken as no move; the table is then left as it was.
    const QList<int> now = KitMoveBlock(m_sources, rows, row);
    if (now.isEmpty())
        return false;
    reloadTable(now);
    return true;
}

void QKConcatenateOrderDialog::moveSelection(int by)
{
    QList<int> rows;
    for (QListWidgetItem* item : m_table->selectedItems())
        rows.append(m_table->row(item));
    if (rows.isEmpty())
        return;
    // Selection order is arbitrary, and the gap is taken from the sorted ends.
    std::sort(rows.begin(), rows.end());
    // The block moves one gap up or down, counted before the move.
    const int target = by < 0 ? rows.first() - 1 : rows.last() + 2;
    if (target < 0 || target > m_sources.size())
        return;
    reloadTable(KitMoveBlock(m_sources, rows, target));
}

void QKConcatenateOrderDialog::onGoBack()
{
    const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock();
    const std::shared_ptr<KRAPanel> back = m_returnTo.lock();
    // With no panel to return to, or if it is gone, the host goes to its root or closes. With no
    // host, Back does nothing.
    if (host && back)
        host->setCurrentPanel(back);
    else if (host)
        host->returnToRootOrClose();
}

void QKConcatenateOrderDialog::onProceed()
{
    const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock();
    // Only a host that can convert takes the join; any other host, or fewer than two files, makes
    // Proceed do nothing.
    auto* conversion = dynamic_cast<KRAConversionHost*>(host.get());
    if (!conversion || m_sources.size() < 2)
        return;
    auto concat = std::make_shared<QKConvertSourceConcat>();
    concat->setConcatURLs(m_sources);
    // The return panel is passed on, presumably so the converter setup can go back to where this
    // dialog came from.
    conversion->preConvertFrom({concat}, m_returnTo.lock());
}

void QKConcatenateOrderDialog::onRevealInFileManager()
{
    QList<QUrl> selected;
    for (QListWidgetItem* item : m_table->selectedItems())
        selected.append(m_sources.value(m_table->row(item)));
    if (!selected.isEmpty())
        XRevealInFileManager(selected);
}

bool QKConcatenateOrderDialog::writeConcatList(const QString& path, const QList<QUrl>& sources, QString* error)
{
    std::string list;
    for (const QUrl& url : sources) {
        // An empty path means the URL is not a local file, and the whole list is refused.
        const XStr file = XPathFromFileURL(url);
        if (file.IsEmpty()) {
            if (error)
                *error = QStringLiteral("'%1' is not a local file.").arg(url.toDisplayString());
            return false;
        }
        // A found character gives a position above 0, so a break anywhere in the name refuses the
        // list.
        if (file.FindChar(L'\n') > 0 || file.FindChar(L'\r') > 0) {
            if (error)
                *error = QStringLiteral("The name of \"%1\" holds a line break: files with such names cannot be "
                                        "joined. Please rename the file first.")
                             .arg(XStrToQString(file).simplified());
            return false;
        }
        XStr escaped = file;
        // Quote, backslash, quote, quote closes the quoted text, adds an escaped quote and reopens
        // it: it's.mp4 becomes file 'it'\''s.mp4'.
        escaped.Replace(L"'", L"'\\''");
        // Lines are joined by line feeds, with no line feed after the last one.
        if (!list.empty())
            list += '\n';
        list += "file '" + escaped.ToUTF8String() + "'";
    }
    if (!XFileWriteDirect(XStrFromQString(path), list.data(), list.size())) {
        if (error)
            *error = QStringLiteral("The list of files to join could not be written to \"%1\".").arg(path);
        return false;
    }
    return true;
}

std::shared_ptr<QKConvertSourceTemp> QKConcatenateOrderDialog::makeConcatSource()
{
    if (m_sources.isEmpty())
        return nullptr;
    std::shared_ptr<QKConvertSourceTemp> source =
        QKConvertSourceTemp::withURL(m_sources.first(), QStringLiteral("-f concat -safe 0"));
    QString error;
    if (source && writeConcatList(XStrToQString(source->tempPath()), m_sources, &error)) {
        source->setSpecialActionDesc(QStringLiteral("concatenating"));
        return source;
    }
    // A null source leaves error empty, so this is the case where no temporary file could be made.
    if (error.isEmpty())
        error = QStringLiteral("No temporary file could be made for the list of files to join.");
    const std::shared_ptr<KRAPanelHostInterface> host = m_host.lock();
    // Window-modal and deleted on close, so the call returns at once and the box frees itself when
    // dismissed.
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Concatenate Setup"), error, QMessageBox::Ok,
                                  host ? host->mainWindow() : nullptr);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
    return nullptr;
}
