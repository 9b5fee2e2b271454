/*
 * Implements the effect chain editor pane, the widget shown in each of its rows, and the dialog
 * that edits one effect. The pane holds a shared chain and, after every edit, rebuilds the whole
 * list from it with reloadTable and then emits chainChanged through onChanged. Buttons, row
 * buttons, keys and drops all lead into the same on… methods. A drag carries row numbers plus the
 * pane's view identifier, so drops are taken only by the pane the drag came from, and acceptDrop
 * moves the rows with moveRows. Dialogs and file choosers are window-modal, and their callbacks
 * hold QPointer guards so that they check the pane still exists before using it. Chain files pass
 * size, file-type and encoding checks, and then every entry must be read back unchanged by its
 * effect's page before the chain replaces the pane's chain.
 */
#include "setup/KRADSPListPane.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/QKConversionSpec.h"
#include "job/QKDSPDesc.h"
#include "kit/KitChooserFolder.h"
#include "kit/KitKeyEvents.h"
#include "kit/KitListMove.h"
#include "kit/KitMenus.h"
#include "kit/SheetFallback.h"
#include "media/QKExternalFFmpeg.h"
#include "platform/XStrQString.h"
#include "setup/KRADSPPage.h"
#include "setup/KRADSPPageIndex.h"
#include "setup/QKDSPLogos.h"
#include "xclass/XFileRewrite.h"

namespace {

// Custom MIME format for a drag's row numbers, written as comma-separated decimal text such as
// "0,2,5" by mimeDataForRows and parsed by RowsFromData.
const char* const kIndexesType = "com.marvoni.dsp.indexes";
// Custom MIME format holding the identifier of the pane a drag started in; validateDrop compares
// it with its own identifier.
const char* const kViewIdType = "com.marvoni.dsp.viewid";
// Upper bound in bytes for a chain file; readChainFile stops reading once it has passed this, and
// decodeChainFile refuses anything larger.
constexpr qint64 kMaxChainFile = 1024 * 1024;

// A function-local static, so there is one handler for the whole process, shared by every pane;
// setInstallFFmpegHandler fills it and onInstallFFmpeg calls it when it is set.
std::function<void(QWidget*)>& InstallHandler()
{
    static std::function<void(QWidget*)> handler;
    return handler;
}

// The process id keeps identifiers apart across processes, and the atomic counter keeps them apart
// within one process. For example, the third view loaded in process 4711 gets "viewID-4711-3",
// because the counter is incremented before it is read.
QString NextViewIdentifier()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("viewID-%1-%2").arg(static_cast<unsigned>(::getpid())).arg(++counter);
}

// The table of the chain: drags of its rows carry the pane's identifier, drops go to the
// pane, and the keyboard reaches every action of a row.
class KRADSPTable : public QListWidget {
public:
    // Extended selection lets a drag carry several rows; the drop action defaults to a move,
    // although dropEvent reports it back as a copy.
    explicit KRADSPTable(KRADSPListPane* pane) : m_pane(pane)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setAlternatingRowColors(true);
    }

protected:
    // Only the pane's own two formats are offered, so drags of plain text or files are never
    // started from or decoded by this table.
    QStringList mimeTypes() const override
    {
        return {QString::fromLatin1(kIndexesType), QString::fromLatin1(kViewIdType)};
    }
    // Returning no data while the pane is disabled stops a drag from starting; otherwise the items
    // are turned into their row numbers and the pane builds the data.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        if (!m_pane || !m_pane->isEnabled())
            return nullptr;
        QList<int> rows;
        for (QListWidgetItem* item : items)
            rows.append(row(item));
        return m_pane->mimeDataForRows(rows);
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

    // The row a drop at pos goes above: the upper half of a row is above it, the lower half
    // above the next one, the empty space below the rows is the end.
    int dropRow(const QPoint& pos) const
    {
        // For example, with rows 20 pixels high, row 3 covers y 60 to 79 with its center at 69: a
        // drop at y 65 goes above row 3, a drop at y 72 goes above row 4.
        const QModelIndex index = indexAt(pos);
        if (!index.isValid())
            return count();
        const QRect rect = visualRect(index);
        return pos.y() < rect.center().y() ? index.row() : index.row() + 1;
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (m_pane && m_pane->validateDrop(event->mimeData(), dropRow(event->position().toPoint()), true))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // The base class runs first so that it can draw the drop indicator and scroll; the pane's
        // verdict then overrides the acceptance it chose.
        QListWidget::dragMoveEvent(event);
        if (m_pane && m_pane->validateDrop(event->mimeData(), dropRow(event->position().toPoint()), true))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override
    {
        // The pane moves the rows itself: the view must not remove the dragged ones again.
        const int row = dropRow(event->position().toPoint());
        if (!m_pane || !m_pane->validateDrop(event->mimeData(), row, true)) {
            event->ignore();
            return;
        }
        // The rows are rebuilt once the drag has ended, not under the drag's feet.
        auto data = std::make_shared<QMimeData>();
        // The event's data belongs to the drag and is gone once the drag ends, so every format is
        // copied into a shared object that the deferred call keeps alive.
        for (const QString& format : event->mimeData()->formats())
            data->setData(format, event->mimeData()->data(format));
        // The zero-delay timer runs after the drag has returned; the pane is captured as a
        // QPointer, so a pane deleted in the meantime is skipped.
        QTimer::singleShot(0, m_pane, [pane = m_pane, data, row] {
            if (pane)
                pane->acceptDrop(data.get(), row);
        });
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // While the pane is disabled the keys keep their plain list behavior and reach none of the
        // pane's actions.
        if (!m_pane || !m_pane->isEnabled()) {
            QListWidget::keyPressEvent(event);
            return;
        }
        const int current = currentRow();
        switch (event->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            m_pane->onDSPRemoveSelected();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // currentRow can be -1 when no row is current; configureThisDSP ignores rows out of
            // range.
            m_pane->onDSPSettingsRow(current);
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Alt+Up and Alt+Down move the current row; without Alt the arrows fall through to the
            // ordinary cursor movement.
            if (event->modifiers() & Qt::AltModifier) {
                moveCurrent(current, event->key() == Qt::Key_Up ? -1 : 1);
                return;
            }
            break;
        default:
            break;
        }
        QListWidget::keyPressEvent(event);
    }

private:
    void moveCurrent(int current, int by)
    {
        const int target = current + by;
        // Moves past either end, or with no current row, do nothing.
        if (current < 0 || target < 0 || target >= count())
            return;
        // The move goes through the same drag data and acceptDrop path as a mouse drop, so the
        // view-identifier check and the row selection afterwards are the same.
        std::unique_ptr<QMimeData> data(m_pane->mimeDataForRows({current}));
        // Counted before the move: one further down is two rows on.
        m_pane->acceptDrop(data.get(), by > 0 ? target + 1 : target);
    }

    QPointer<KRADSPListPane> m_pane;
};

// Whether every surrogate of the text is half of a pair: the decoder lets lone ones through.
bool PairedSurrogates(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

QList<int> RowsFromData(const QMimeData* data)
{
    QList<int> rows;
    // Parts that are not integers are skipped, so "2, x,5" gives rows 2 and 5. Range and duplicate
    // checks are left to acceptDrop.
    const QString text = QString::fromUtf8(data->data(QString::fromLatin1(kIndexesType)));
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int row = part.trimmed().toInt(&ok);
        if (ok)
            rows.append(row);
    }
    return rows;
}

} // namespace

// The pane starts with an empty chain of its own, so m_effects is never null.
KRADSPListPane::KRADSPListPane(QObject* parent) : QKViewController(parent), m_effects(std::make_shared<QKDSPChain>()) {}

KRADSPListPane::~KRADSPListPane() = default;

void KRADSPListPane::setDspEffects(std::shared_ptr<QKDSPChain> effects)
{
    // The pointer itself is kept, not a copy, so later edits show in the caller's chain; a null
    // pointer is replaced by a new empty chain.
    m_effects = effects ? std::move(effects) : std::make_shared<QKDSPChain>();
    reloadTable();
}

QString KRADSPListPane::dspEffectsString() const
{
    return QKConversionSpec::mergeDSPString(*m_effects);
}

void KRADSPListPane::setDspEffectsString(const QString& text)
{
    // The parsed chain is a new object, so it is no longer shared with whoever held the previous
    // chain.
    setDspEffects(std::make_shared<QKDSPChain>(QKConversionSpec::splitDSPString(text)));
}

void KRADSPListPane::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // The table shows either the chain or the disabled message, so it is rebuilt on every change
    // of state.
    reloadTable();
}

void KRADSPListPane::onHostEncoder(const QKEncoderDescRef& encoder)
{
    // A null encoder counts as not multi, which enables the pane and clears the message.
    const bool multi = encoder && encoder->isMultiEncoder();
    m_disabledMessage = multi ? QStringLiteral("set effects on each multi-encoder settings page") : QString();
    setEnabled(!multi);
}

void KRADSPListPane::setInstallFFmpegHandler(std::function<void(QWidget*)> handler)
{
    InstallHandler() = std::move(handler);
}

void KRADSPListPane::loadView()
{
    // A new identifier for each loaded view means drags from an earlier view of this pane are
    // refused as well.
    m_viewIdentifier = NextViewIdentifier();
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    // The table is constructed without a parent; the layout's addWidget below gives it the view as
    // its parent.
    m_table = new KRADSPTable(this);
    m_table->setMinimumHeight(160);
    m_table->setToolTip(tr("Enter: settings, Delete: remove, Alt+Up/Down: move; drag rows to reorder"));
    layout->addWidget(m_table, 1);

    auto* footer = new QHBoxLayout;
    m_add = new QPushButton(tr("A&dd Effect"));
    // The row's own Remove is for the mouse; this one is on the keyboard's road.
    m_remove = new QPushButton(tr("Re&move"));
    m_remove->setToolTip(tr("Remove the selected effects from the chain (Delete)"));
    m_clear = new QPushButton(tr("Clear A&ll"));
    m_save = new QPushButton(tr("Save…"));
    m_load = new QPushButton(tr("Load…"));
    footer->addWidget(m_add);
    footer->addWidget(m_remove);
    footer->addStretch(1);
    footer->addWidget(m_clear);
    footer->addWidget(m_save);
    footer->addWidget(m_load);
    layout->addLayout(footer);

    connect(m_add, &QPushButton::clicked, this, [this] { onAddDSP(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { onDSPRemoveSelected(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { onDSPClear(); });
    connect(m_save, &QPushButton::clicked, this, [this] { onDSPSave(); });
    connect(m_load, &QPushButton::clicked, this, [this] { onDSPLoad(); });
    connect(m_table, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { onDSPSettingsRow(m_table->row(item)); });
    // setView comes before reloadTable, so the first fill finds the table and the buttons already
    // made.
    setView(view);
    reloadTable();
}

void KRADSPListPane::reloadTable()
{
    if (!m_table)
        return;
    // clear deletes the items, and with them the entry widgets set on them, so entries never
    // outlive a rebuild.
    m_table->clear();
    if (!m_enabled) {
        // The message row has no item flags, so it cannot be selected, dragged or dropped on, and
        // its UserRole marks it apart from the "Entry" rows.
        auto* item = new QListWidgetItem(m_disabledMessage, m_table);
        item->setFlags(Qt::NoItemFlags);
        item->setData(Qt::UserRole, QStringLiteral("Message"));
    } else {
        for (const QKDSPSpec& spec : *m_effects) {
            auto* item = new QListWidgetItem(m_table);
            item->setData(Qt::UserRole, QStringLiteral("Entry"));
            item->setData(Qt::AccessibleTextRole, spec.name);
            item->setToolTip(spec.args.isEmpty() ? spec.name : spec.name + QStringLiteral(": ") + spec.args);
            auto* entry = new KRADSPListEntry(this, spec);
            // The item takes the entry's size hint so that the row is tall enough for the widget
            // placed over it.
            item->setSizeHint(entry->sizeHint());
            m_table->setItemWidget(item, entry);
        }
    }
    m_table->setEnabled(m_enabled);
    refreshButtons();
}

void KRADSPListPane::refreshButtons()
{
    // Remove, Clear and Save need at least one effect; Add and Load need only an enabled pane.
    const bool any = m_enabled && !m_effects->isEmpty();
    if (m_add)
        m_add->setEnabled(m_enabled);
    if (m_remove)
        m_remove->setEnabled(any);
    if (m_clear)
        m_clear->setEnabled(any);
    if (m_save)
        m_save->setEnabled(any);
    if (m_load)
        m_load->setEnabled(m_enabled);
}

void KRADSPListPane::onChanged()
{
    emit chainChanged();
}

QWidget* KRADSPListPane::sheetParent()
{
    QWidget* page = view();
    // The dialogs attach to the top-level window rather than to the embedded page.
    return page->window() ? page->window() : page;
}

void KRADSPListPane::showError(const QString& title, const QString& text)
{
    QWidget* parent = sheetParent();
    auto* alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // open shows the window-modal box and returns at once; WA_DeleteOnClose frees it when it
    // closes.
    alert->open();
}

QMenu* KRADSPListPane::makeAddMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const QStringList chainNames = [this] {
        QStringList names;
        for (const QKDSPSpec& spec : *m_effects)
            names.append(spec.name);
        return names;
    }();
    for (const QKDSPDescRef& desc : QKDSPDesc::listDSPs()) {
        if (!desc || desc->hidden)
            continue;
        // Which side of the rule applies depends on the pane's owner: with a Tracklift owner only
        // effects allowed there are listed, otherwise only effects allowed outside it.
        if (m_ownedByTracklift ? !desc->allowedInTracklift() : !desc->allowedOutsideTracklift())
            continue;
        QAction* action =
            menu->addAction(QIcon(QPixmap::fromImage(QKDSPLogos::get(desc->name))), mnemonicFree(desc->name));
        // Effects the chain rules refuse stay in the menu, greyed out, instead of being hidden.
        action->setEnabled(QKDSPDesc::canAddDSP(*desc, *m_effects));
        const QString name = desc->name;
        // The name is captured by value, so the action still adds the right effect after the
        // descriptor list is gone.
        connect(action, &QAction::triggered, this, [this, name] { onAddThisDSP(name); });
    }
    if (!QKExternalFFmpeg::haveExternalFFmpeg()) {
        menu->addSeparator();
        QAction* install = menu->addAction(tr("Install missing effects"));
        connect(install, &QAction::triggered, this, [this] { onInstallFFmpeg(); });
    }
    return menu;
}

void KRADSPListPane::onAddDSP()
{
    if (!m_enabled || !m_add)
        return;
    QMenu* menu = makeAddMenu(m_add);
    // The menu is parented to the Add button and deleted when it closes; popup returns at once,
    // with the menu placed just below the button's lower-left corner.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_add->mapToGlobal(QPoint(0, m_add->height())));
}

void KRADSPListPane::onAddThisDSP(const QString& name)
{
    if (!m_enabled || name.isEmpty())
        return;
    // The new effect goes to the end of the chain with empty arguments, and its settings dialog
    // opens on that last row with isNew set, so cancelling it removes the effect again.
    m_effects->append(QKDSPSpec(name, QString()));
    reloadTable();
    onChanged();
    configureThisDSP(static_cast<int>(m_effects->size()) - 1, true);
}

void KRADSPListPane::onDSPSettingsRow(int row)
{
    if (m_enabled)
        configureThisDSP(row, false);
}

void KRADSPListPane::configureThisDSP(int row, bool isNew)
{
    // Out-of-range rows are ignored, and so is a second request while a settings dialog is still
    // showing, so at most one is open per pane.
    if (row < 0 || row >= m_effects->size() || (m_settings && m_settings->isVisible()))
        return;
    QWidget* parent = sheetParent();
    auto* dialog = new KRADSPSettingsDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNamingDialogContext(m_namingContext);
    dialog->setSpec((*m_effects)[row]);
    dialog->setNewEffect(isNew);
    m_settings = dialog;
    // A copy of the spec as it was, so that when the dialog ends the pane can tell whether the row
    // still holds the same effect.
    const QKDSPSpec original = (*m_effects)[row];
    const QPointer<KRADSPSettingsDialog> guard(dialog);
    // The dialog belongs to the window and may outlive the pane.
    const QPointer<KRADSPListPane> self(this);
    auto done = [self, guard, row, isNew, original](int64_t code) {
        if (!self)
            return;
        self->settingsDialogEnded(guard, code, row, isNew, original);
    };
    // When the sheet cannot be started, the dialog's finished signal calls the same done callback,
    // so both paths end in settingsDialogEnded.
    if (!SheetFallback::beginSheet(dialog, parent, done)) {
        connect(dialog, &QDialog::finished, this, [done](int code) { done(code); });
        dialog->open();
    }
}

void KRADSPListPane::settingsDialogEnded(KRADSPSettingsDialog* dialog, int64_t code, int row, bool isNew,
                                         const QKDSPSpec& original)
{
    // The chain may only have changed through this dialog; a spec no longer where it was is
    // left alone.
    const bool inPlace = row < m_effects->size() && (*m_effects)[row] == original;
    // On OK only the arguments are taken over, since the dialog cannot change the effect's name.
    if (code == 1 && dialog && inPlace) {
        (*m_effects)[row].args = dialog->spec().args;
        reloadTable();
        onChanged();
    } else if (code != 1 && isNew && inPlace) {
        m_effects->removeAt(row);
        reloadTable();
        onChanged();
    }
}

int KRADSPListPane::rowOfEntry(const QWidget* entry) const
{
    if (!m_table)
        return -1;
    // The row is looked up each time a button is clicked, because every rebuild creates new rows
    // and entries.
    for (int row = 0; row < m_table->count(); ++row) {
        if (m_table->itemWidget(m_table->item(row)) == entry)
            return row;
    }
    return -1;
}

void KRADSPListPane::onDSPRemoveRow(int row)
{
    if (!m_enabled || row < 0 || row >= m_effects->size())
        return;
    m_effects->removeAt(row);
    reloadTable();
    // The row now at the removed position becomes current, or the last row when the removed row
    // was the last one.
    if (m_table && m_table->count() > 0)
        m_table->setCurrentRow(std::min(row, m_table->count() - 1));
    onChanged();
}

void KRADSPListPane::onDSPRemoveSelected()
{
    if (!m_table)
        return;
    QList<int> rows;
    // The selected rows are removed, or the current row when nothing is selected.
    for (QListWidgetItem* item : m_table->selectedItems())
        rows.append(m_table->row(item));
    if (rows.isEmpty() && m_table->currentRow() >= 0)
        rows.append(m_table->currentRow());
    // Removing from the highest row down keeps the lower row numbers valid while the loop deletes;
    // first is the lowest row. For example, rows {1, 3} remove row 3 and then row 1, and row 1
    // becomes current.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    const int first = rows.isEmpty() ? -1 : rows.last();
    bool removed = false;
    for (int row : rows) {
        // Rows outside the chain, such as the message row of a disabled pane, are skipped; if
        // nothing was removed the table and the signal stay untouched.
        if (row >= 0 && row < m_effects->size()) {
            m_effects->removeAt(row);
            removed = true;
        }
    }
    if (!removed)
        return;
    reloadTable();
    if (m_table->count() > 0)
        m_table->setCurrentRow(std::min(first, m_table->count() - 1));
    onChanged();
}

void KRADSPListPane::onDSPClear()
{
    if (!m_enabled || m_effects->isEmpty())
        return;
    QWidget* parent = sheetParent();
    auto* ask = new QMessageBox(QMessageBox::Question, tr("Clear All"), QStringLiteral("Clear All Effects?"),
                                QMessageBox::Yes | QMessageBox::No, parent);
    // No is both the default and the Escape button, so Return or Escape never clears the chain.
    ask->setDefaultButton(QMessageBox::No);
    ask->setEscapeButton(QMessageBox::No);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowModality(Qt::WindowModal);
    connect(ask, &QMessageBox::finished, this, [this](int result) {
        // The chain is checked again because it may have been emptied while the question was open.
        if (result != QMessageBox::Yes || m_effects->isEmpty())
            return;
        m_effects->clear();
        reloadTable();
        onChanged();
    });
    ask->open();
}

bool KRADSPListPane::writeChainFile(const QString& path, const QString& chainString, QString* error)
{
    QByteArray bytes;
    // Each character becomes two bytes, low byte first, with no byte-order mark: "é" (U+00E9) is
    // written as E9 00.
    bytes.reserve(chainString.size() * 2);
    for (const QChar c : chainString) {
        bytes.append(static_cast<char>(c.unicode() & 0xff));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    // errno is cleared first, so a nonzero value after a failed write came from that write;
    // otherwise a general message is used.
    errno = 0;
    if (XFileWriteAll(XStrFromQString(path).p, bytes.constData(), static_cast<size_t>(bytes.size())))
        return true;
    if (error) {
        const int code = errno;
        *error = code ? QString::fromLocal8Bit(strerror(code)) : QStringLiteral("The file could not be written.");
    }
    return false;
}

std::optional<QString> KRADSPListPane::readChainFile(const QString& path, QString* error)
{
    auto refuse = [error](const QString& reason) -> std::optional<QString> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const std::string bytesPath = XStrFromQString(path).ToUTF8String();
    // Looked at before it is opened: opening a pipe waits for a writer, and opening some
    // devices does something.
    struct stat st {};
    // stat follows links and looks at the file before anything opens it, so a pipe or a device is
    // refused without opening it.
    if (::stat(bytesPath.c_str(), &st) != 0)
        return refuse(QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("It is no plain file (a folder, a pipe or a device): it is no effect chain."));
    // O_NONBLOCK keeps open from waiting if the path has become a pipe since stat, and O_NOCTTY
    // keeps a terminal from becoming the controlling terminal.
    const int fd = ::open(bytesPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(strerror(errno)));
    QByteArray bytes;
    // The type is checked again on the open descriptor, in case another file took the path between
    // stat and open.
    bool failed = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode); // swapped meanwhile
    // Reading one byte more than allowed tells a file over the limit without trusting its size.
    char buffer[65536];
    // Reading goes on while at most the limit has been read, so a file of exactly 1 MB is read to
    // its end, while a larger one stops just past the limit and decodeChainFile refuses it.
    while (!failed && bytes.size() <= kMaxChainFile) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of counted as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
    // errno is saved before close can change it; it is used only when a read failed.
    const int readError = errno;
    ::close(fd);
    if (failed)
        return refuse(S_ISREG(st.st_mode) ? QString::fromLocal8Bit(strerror(readError))
                                          : QStringLiteral("It is no plain file: it is no effect chain."));
    return decodeChainFile(bytes, error);
}

std::optional<QString> KRADSPListPane::decodeChainFile(const QByteArray& bytes, QString* error)
{
    auto refuse = [error](const QString& reason) -> std::optional<QString> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (bytes.size() > kMaxChainFile)
        return refuse(QStringLiteral("The file is larger than 1 MB: it is no effect chain."));
    // The default is UTF-16 little-endian, as writeChainFile writes it; each byte-order mark is
    // removed from the body before decoding.
    QStringDecoder::Encoding encoding = QStringDecoder::Utf16LE;
    QByteArray body = bytes;
    if (bytes.startsWith("\xef\xbb\xbf")) {
        encoding = QStringDecoder::Utf8;
        body.remove(0, 3);
    } else if (bytes.startsWith("\xfe\xff")) {
        encoding = QStringDecoder::Utf16BE;
        body.remove(0, 2);
    } else if (bytes.startsWith("\xff\xfe")) {
        body.remove(0, 2);
    } else if (!bytes.contains('\0')) {
        encoding = QStringDecoder::Utf8; // a chain written by hand or by another program
    }
    const bool utf16 = encoding != QStringDecoder::Utf8;
    // An odd byte count cannot be whole UTF-16 code units.
    if (utf16 && body.size() % 2 != 0)
        return refuse(QStringLiteral("The file is not UTF-16 text: it is no effect chain."));
    // A stateless decoder decodes the whole body in one call, and hasError reports any invalid
    // sequence; the NUL and surrogate checks then catch what the decoder lets through.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError() || text.contains(QChar(0)) || !PairedSurrogates(text))
        return refuse(utf16 ? QStringLiteral("The file is not UTF-16 text: it is no effect chain.")
                            : QStringLiteral("The file is not UTF-8 text: it is no effect chain."));
    return text;
}

std::optional<QKDSPChain> KRADSPListPane::chainFromText(const QString& text, QString* error)
{
    // The whole-string reader fills in the error itself when the text is no chain.
    std::optional<QKDSPChain> chain = QKConversionSpec::readWholeDSPString(text, error);
    if (!chain)
        return std::nullopt;
    for (qsizetype i = 0; i < chain->size(); ++i) {
        const QKDSPSpec& spec = chain->at(i);
        // An entry is accepted only when an effect page exists for its name; error messages count
        // entries from 1.
        std::unique_ptr<KRADSPPage> page = KRADSPPageIndex::createFor(spec.name);
        if (!page) {
            if (error)
                *error = QStringLiteral("Effect %1 names no known effect: \u201c%2\u201d.").arg(i + 1).arg(spec.name);
            return std::nullopt;
        }
        page->setDspArgs(spec.args);
        // The page is given the arguments and must give the same arguments back; anything it
        // changes or drops means the settings are not whole, and the load stops.
        if (page->dspArgs() != spec.args) {
            if (error)
                *error = QStringLiteral("The settings of effect %1 (\u201c%2\u201d) are not whole: \u201c%3\u201d.")
                             .arg(i + 1)
                             .arg(spec.name, spec.args);
            return std::nullopt;
        }
    }
    return chain;
}

std::optional<QKDSPChain> KRADSPListPane::readChain(const QString& path, QString* error)
{
    const std::optional<QString> text = readChainFile(path, error);
    if (!text)
        return std::nullopt;
    return chainFromText(*text, error);
}

bool KRADSPListPane::loadFrom(const QString& path, QString* error)
{
    std::optional<QKDSPChain> chain = readChain(path, error);
    if (!chain)
        return false;
    *m_effects = std::move(*chain);
    reloadTable();
    onChanged();
    return true;
}

void KRADSPListPane::onDSPSave()
{
    if (!m_enabled || m_effects->isEmpty())
        return;
    auto* dialog = new QFileDialog(sheetParent(), QStringLiteral("Marvoni: Save Effect Selections"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(tr("Effect selections (*.dspeffect)"));
    dialog->setDefaultSuffix(QStringLiteral("dspeffect"));
    KitStartChooser(dialog, QStringLiteral("Effect chain"));
    // The save path and the file name filter come from the chooser. A write error is shown in an
    // alert, and the chain itself is never changed by saving.
    SheetFallback::beginFileSheet(dialog, sheetParent(), [self = QPointer<KRADSPListPane>(this)](const QString& path) {
        if (!self)
            return;
        QString error;
        if (!writeChainFile(path, self->dspEffectsString(), &error))
            self->showError(tr("Save Effects"),
                            tr("The effects could not be saved as \u201c%1\u201d: %2").arg(path, error));
    });
}

void KRADSPListPane::onDSPLoad()
{
    if (!m_enabled)
        return;
    auto* dialog = new QFileDialog(sheetParent(), QStringLiteral("Marvoni: Load Effect Selections"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(tr("Effect selections (*.dspeffect)"));
    KitStartChooser(dialog, QStringLiteral("Effect chain"));
    SheetFallback::beginFileSheet(dialog, sheetParent(), [self = QPointer<KRADSPListPane>(this)](const QString& path) {
        if (!self)
            return;
        QString error;
        // Any error from reading, decoding or checking the file is shown with the path, and the
        // pane keeps its current chain.
        if (!self->loadFrom(path, &error))
            self->showError(tr("Load Effects"),
                            tr("The effects could not be loaded from \u201c%1\u201d: %2").arg(path, error));
    });
}

void KRADSPListPane::onInstallFFmpeg()
{
    // When a handler is installed it takes over the action; otherwise a window-modal note names
    // the effects that need a full build.
    if (InstallHandler()) {
        InstallHandler()(sheetParent());
        return;
    }
    QWidget* parent = sheetParent();
    auto* note = new QMessageBox(
        QMessageBox::Information, tr("Install missing effects"),
        tr("\u201cDenoiser (Wavelet)\u201d, \u201cDenoiser (High Precision 3D)\u201d and \u201cBrightness & "
           "Contrast\u201d need a full ffmpeg build. Install one from the program's settings (FFmpeg)."),
        QMessageBox::Ok, parent);
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setWindowModality(Qt::WindowModal);
    note->open();
}

QMimeData* KRADSPListPane::mimeDataForRows(const QList<int>& rows) const
{
    auto* data = new QMimeData;
    QStringList numbers;
    for (int row : rows)
        numbers.append(QString::number(row));
    // The rows are written in the order given; the view identifier goes with them so that
    // validateDrop can refuse drags from other panes.
    data->setData(QString::fromLatin1(kIndexesType), numbers.join(QLatin1Char(',')).toUtf8());
    data->setData(QString::fromLatin1(kViewIdType), m_viewIdentifier.toUtf8());
    return data;
}

bool KRADSPListPane::validateDrop(const QMimeData* data, int row, bool above) const
{
    // Drops onto a row (rather than between rows) are refused, and so is any drop before loadView
    // has set the identifier.
    if (!m_enabled || !data || !above || m_viewIdentifier.isEmpty())
        return false;
    if (QString::fromUtf8(data->data(QString::fromLatin1(kViewIdType))) != m_viewIdentifier)
        return false;
    // Row numbers run from 0 to the chain's size inclusive, where the size means after the last
    // effect.
    return row >= 0 && row <= m_effects->size();
}

bool KRADSPListPane::acceptDrop(const QMimeData* data, int row)
{
    if (!validateDrop(data, row, true))
        return false;
    QList<int> rows;
    for (int r : RowsFromData(data)) {
        // Rows out of range and duplicates are dropped, so a repeated or stale row number moves
        // nothing twice.
        if (r >= 0 && r < m_effects->size() && !rows.contains(r))
            rows.append(r);
    }
    if (rows.isEmpty())
        return false;
    const QList<int> moved = moveRows(*m_effects, rows, row);
    reloadTable();
    if (m_table) {
        // After the rebuild the moved effects are selected where they now stand, and the first of
        // them becomes current without changing that selection.
        for (int r : moved)
            m_table->item(r)->setSelected(true);
        m_table->setCurrentRow(moved.first(), QItemSelectionModel::NoUpdate);
    }
    onChanged();
    return true;
}

QList<int> KRADSPListPane::moveRows(QKDSPChain& chain, QList<int> rows, int target)
{
    // KitMoveBlock does the move and answers the rows the effects stand at afterwards.
    return KitMoveBlock(chain, std::move(rows), target);
}

KRADSPListEntry::KRADSPListEntry(KRADSPListPane* owner, const QKDSPSpec& spec, QWidget* parent)
    : QWidget(parent), m_owner(owner)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 4, 2);
    auto* logo = new QLabel;
    logo->setPixmap(QPixmap::fromImage(QKDSPLogos::get(spec.name)));
    logo->setFixedSize(18, 18);
    auto* name = new QLabel(spec.name);
    m_settings = new QToolButton;
    m_settings->setText(tr("Settings…"));
    m_settings->setToolTip(tr("Settings of \u201c%1\u201d").arg(spec.name));
    m_remove = new QToolButton;
    m_remove->setText(tr("Remove"));
    m_remove->setToolTip(tr("Remove \u201c%1\u201d from the chain").arg(spec.name));
    // The table handles the keyboard; the buttons are for the mouse.
    m_settings->setFocusPolicy(Qt::NoFocus);
    m_remove->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(logo);
    layout->addWidget(name, 1);
    layout->addWidget(m_settings);
    layout->addWidget(m_remove);
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_owner)
            m_owner->onDSPSettingsRow(m_owner->rowOfEntry(this));
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (m_owner)
            m_owner->onDSPRemoveRow(m_owner->rowOfEntry(this));
    });
}

KRADSPSettingsDialog::KRADSPSettingsDialog(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_pageHost = new QWidget;
    auto* hostLayout = new QVBoxLayout(m_pageHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pageHost, 1);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(m_buttons);
    // OK is made the default here and again after each page is put in, so Return keeps meaning OK.
    okButton()->setDefault(true);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &KRADSPSettingsDialog::onOK);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

KRADSPSettingsDialog::~KRADSPSettingsDialog() = default;

QPushButton* KRADSPSettingsDialog::okButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

QPushButton* KRADSPSettingsDialog::cancelButton() const
{
    return m_buttons->button(QDialogButtonBox::Cancel);
}

void KRADSPSettingsDialog::setNewEffect(bool isNew)
{
    // An existing effect keeps the standard OK and Cancel labels; the Don't Add tooltip names the
    // effect, so setSpec must come before this call.
    if (!isNew)
        return;
    okButton()->setText(tr("Add"));
    cancelButton()->setText(tr("Don't Add"));
    cancelButton()->setToolTip(tr("\u201c%1\u201d is not added to the effects").arg(m_spec.name));
}

void KRADSPSettingsDialog::setSpec(const QKDSPSpec& spec)
{
    m_spec = spec;
    setWindowTitle(spec.name);
    if (m_page) {
        // The old page's view is taken out of the host before the page is released, so the loop
        // below deletes only what the host itself still holds, such as an earlier note label.
        m_page->pageView()->setParent(nullptr);
        m_page.reset();
    }
    QLayout* hostLayout = m_pageHost->layout();
    while (QLayoutItem* item = hostLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_page = KRADSPPageIndex::createFor(spec.name);
    // For an unknown effect the dialog shows a note and keeps no page, so onOK returns the spec
    // unchanged.
    if (!m_page) {
        auto* note = new QLabel(tr("\u201c%1\u201d is no effect this program knows: its settings stay as "
                                   "stored.")
                                    .arg(spec.name));
        note->setWordWrap(true);
        hostLayout->addWidget(note);
        return;
    }
    // The naming context goes only to pages that accept one, and before setDspArgs, so the
    // arguments are shown with it in place.
    if (m_namingContext && m_page->acceptsNamingDialogContext())
        m_page->setNamingDialogContext(m_namingContext);
    m_page->setDspArgs(spec.args);
    hostLayout->addWidget(m_page->pageView());
    // The page's fields come first for Tab, and the keyboard starts on the first of them: the
    // buttons, made before the page, go to the end of the order.
    layout()->removeWidget(m_buttons);
    m_buttons->setParent(nullptr);
    layout()->addWidget(m_buttons);
    // Return in any field is OK, not the page's first button after the field (Browse…); on a
    // focused button it is that button. Set in the dialog, so that the dialog knows it.
    okButton()->setDefault(true);
    // Focus starts on the page's first Tab stop when it has one.
    if (QWidget* first = KitFirstTabStop(m_page->pageView()))
        first->setFocus(Qt::TabFocusReason);
    // The filter is installed on every pick list of the page; eventFilter acts only on the
    // editable ones.
    for (QComboBox* box : m_page->pageView()->findChildren<QComboBox*>())
        box->installEventFilter(this);
    adjustSize();
    // The page may ask for a taller dialog than its size hint gives; only the height changes, and
    // only when the page asks.
    if (const std::optional<int> height = m_page->requiredHeight())
        resize(width(), *height + 50);
}

bool KRADSPSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    // An editable pick list keeps Return for itself (it would add the text to its items): in
    // this dialog Return in a field is OK there too, once its list is closed.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* box = qobject_cast<QComboBox*>(watched);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad flag is masked out, so Enter on the keypad counts as a plain Return; with its
        // list open, Return stays with the pick list to choose an item.
        if (box && box->isEditable() && enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            !box->view()->isVisible()) {
            onOK();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void KRADSPSettingsDialog::onOK()
{
    if (m_page) {
        // A field still being typed in hands its text over before the settings are checked.
        if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
            focus->clearFocus();
        // When the page refuses its values the dialog stays open, so the user can correct them.
        if (!m_page->dspValidate())
            return;
        m_spec.args = m_page->dspArgs();
    }
    // Code 1 is what settingsDialogEnded treats as OK; when no sheet was started, done ends the
    // dialog as an ordinary modal one.
    if (!SheetFallback::endSheet(this, 1))
        done(1);
}
