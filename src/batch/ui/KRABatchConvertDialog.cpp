/*
 * Runs the batch converter's panel: a folder tree on the left whose nodes are clFolderListEntry
 * objects, a table of the chosen folder's media files on the right, a profile pop-up and the
 * buttons that start a conversion. The dialog owns the tree's roots and is their owner interface,
 * so listings, file lists, lite information and access errors come back to it and are passed on to
 * KRAFolderTreeModel, the table and the status line. Profiles hold filters and tick data. The
 * current profile, the filter and the field cache are shared with worker threads and are read and
 * replaced only under m_lock. Creation must go through create, which runs init once the shared
 * pointer exists; loadView builds the widgets later and starts the start-up walk. That walk lists
 * folders one level at a time to reach, tick and select the wanted folders. Conversion hands the
 * roots to a grabber panel, whose result returns through onGrabListDone.
 */
#include "batch/ui/KRABatchConvertDialog.h"

#include "batch/KRABatchFileRowsModel.h"
#include "batch/KRAFileFilter.h"
#include "batch/QKMediaFormatFilter.h"
#include "batch/ui/KRABatchConverterFiltersDialog.h"
#include "batch/ui/KRABatchFileListDialog.h"
#include "batch/ui/KRABatchFileListGrabberDialog.h"
#include "batch/ui/QKNoFilesSelectedMsg.h"
#include "kit/KRAColumnsModel.h"
#include "kit/KRAItemRoles.h"
#include "kit/KRATableColumns.h"
#include "kit/KitHelp.h"
#include "kit/KitKeyClaims.h"
#include "kit/QKStringTools.h"
#include "kit/SheetFallback.h"
#include "media/KRAMetaFieldCache.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "setup/KRAProfileDialogs.h"
#include "xclass/XMainQueue.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

namespace {

// Keeps the folder tree's one column at least as wide as the tree, so that a selected row is
// marked across the whole tree while a longer name still widens it (and the tree scrolls).
class FillWidthFilter : public QObject {
public:
    using QObject::QObject;
    // Installed on the tree's viewport, whose parent is the tree itself. On each resize it raises
    // the header's minimum section size to the viewport's width, and ResizeToContents can then
    // only widen the one column beyond that. Returning false lets the resize carry on to the
    // viewport as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            if (auto* tree = qobject_cast<QTreeView*>(watched->parent()))
                tree->header()->setMinimumSectionSize(tree->viewport()->width());
        return false;
    }
};

// Splits a file URL's path into its non-empty segments, so "/home/a/" and "/home/a" both give
// ["home", "a"] and "/" gives an empty list. Roots and URLs are matched by comparing these lists
// as prefixes.
QStringList PathComponents(const QUrl& url)
{
    return XStrToQString(XPathFromFileURL(url)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Maps the six folder states onto Qt's three check states. The three ticked states become Checked,
// the two partial ones PartiallyChecked, and Unchecked or any unknown value Unchecked. The view
// needs this to know a check indicator exists; the delegate paints the real picture over it.
Qt::CheckState CheckStateOf(int state)
{
    switch (state) {
    case Recursive:
    case NonRecursive:
    case Checked:
        return Qt::Checked;
    case SubSelected:
    case IndivSelected:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}

// The second line of a folder's tooltip, under its path. Any value outside the four named states
// reads as not ticked.
QString CheckStateTip(int state)
{
    switch (state) {
    case Recursive:
        return QStringLiteral("Ticked with every sub-folder");
    case NonRecursive:
        return QStringLiteral("Ticked: the files of this folder only");
    case SubSelected:
        return QStringLiteral("Some sub-folders are ticked");
    case IndivSelected:
        return QStringLiteral("Some files are ticked");
    default:
        return QStringLiteral("Not ticked");
    }
}

// Item data of the tree: the picture of the folder's check state.
constexpr int kStatePictureRole = Qt::UserRole + 1;

// Draws the folder's state picture where the style would draw its check box. The rest of the
// row is the base class's, and so are the clicks on the box: they still reach the model as
// check-state changes.
class KRAFolderStateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints in three passes when there is a picture and the style gives the row a check
    // indicator. First the whole row with the box's area clipped out. Then only the item's panel
    // inside the box, so selection or hover colour shows through the picture's clear parts. Last
    // the picture itself. Without either condition it is the base class's painting unchanged.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QImage picture = index.data(kStatePictureRole).value<QImage>();
        QStyleOptionViewItem item = option;
        // initStyleOption sets HasCheckIndicator from the item's ItemIsUserCheckable flag and its
        // check-state data, so every row of this model has it.
        initStyleOption(&item, index);
        if (picture.isNull() || !(item.features & QStyleOptionViewItem::HasCheckIndicator)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = item.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The rectangle the style would give its own check box; the picture is centred on it.
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, widget);
        painter->save();
        // The style's own check box is never drawn, so a picture with clear edges shows the
        // row beneath it rather than that box.
        painter->setClipRegion(QRegion(item.rect).subtracted(QRegion(box)), Qt::IntersectClip);
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();

        painter->save();
        painter->setClipRect(box, Qt::IntersectClip);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
        painter->restore();

        // At its own size when that is the style's box height or up to two pixels more; else
        // scaled into that range, so that it never shrinks below the box nor grows far past it.
        const QSize own = picture.deviceIndependentSize().toSize();
        // For example, with a 16-pixel box a 12-pixel picture is drawn at 16, an 18-pixel one at
        // 18 and a 32-pixel one at 18. The width keeps the picture's proportions: a 32x16 picture
        // at side 18 becomes 36x18. std::max guards a picture of zero height.
        const int side = std::clamp(own.height(), box.height(), box.height() + 2);
        QRect target(0, 0, side * own.width() / std::max(1, own.height()), side);
        target.moveCenter(box.center());
        painter->drawImage(target, picture);
    }

    // Rows tall enough for the picture with a pixel to spare above and below.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // With an 18-pixel picture the row is at least 20 pixels high, whatever the base hint
        // says. Rows without a picture keep the base height.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QImage picture = index.data(kStatePictureRole).value<QImage>();
        if (!picture.isNull())
            size.setHeight(std::max(size.height(), picture.deviceIndependentSize().toSize().height() + 2));
        return size;
    }
};

} // namespace

// ---- The folder tree's model ----

// The outline's view of the folder tree. It keeps its own copy of each shown folder's
// children, so that the rows it has announced to the view stay what they were until it
// announces a change; the copies also keep the folders alive for the indexes that point at
// them.
class KRAFolderTreeModel : public QAbstractItemModel {
public:
    // owner receives the check-box clicks. parent, the tree, owns the model's lifetime through
    // Qt's object tree.
    KRAFolderTreeModel(KRABatchConvertDialog* owner, QObject* parent) : QAbstractItemModel(parent), m_owner(owner) {}

    // Drops every cached child list with the reset, so the view's copies are rebuilt lazily as
    // rows are asked for again.
    void setRoots(const QList<clFolderListEntryRef>& roots)
    {
        beginResetModel();
        m_roots = std::vector<clFolderListEntryRef>(roots.begin(), roots.end());
        m_children.clear();
        endResetModel();
    }

    // Each index carries the raw node pointer. The node is kept alive by m_roots or by a vector in
    // m_children for as long as the row is shown.
    clFolderListEntry* entryAt(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<clFolderListEntry*>(index.internalPointer()) : nullptr;
    }
    // Recovers an owning pointer from a raw node through enable_shared_from_this. Every node comes
    // from the shared_ptr factories, so this holds for each index the model makes.
    clFolderListEntryRef refAt(const QModelIndex& index) const
    {
        clFolderListEntry* entry = entryAt(index);
        return entry ? entry->shared_from_this() : nullptr;
    }

    // Finds the node among the siblings the model has recorded: m_roots for a root, else its
    // parent's cached children, which records and starts listing the parent if it never was. It
    // then checks recursively that the parent is itself reachable. A node under a folder the view
    // dropped gets no index. Each level costs a linear search.
    QModelIndex indexFor(const clFolderListEntry* entry) const
    {
        if (!entry)
            return {};
        const clFolderListEntryRef parent = entry->parent();
        const std::vector<clFolderListEntryRef>& siblings = parent ? children(parent.get()) : m_roots;
        for (size_t row = 0; row < siblings.size(); ++row)
            if (siblings[row].get() == entry) {
                if (parent && !indexFor(parent.get()).isValid())
                    return {};
                return createIndex(static_cast<int>(row), 0, siblings[row].get());
            }
        return {};
    }

    // The listing of a folder changed its sub-folders.
    void foldersChanged(clFolderListEntry* folder, const clFoldersAddRemove& change)
    {
        // Only folders whose children the view has already asked for need row notices. Any other
        // folder is read fresh from folders() when first asked.
        const auto it = m_children.find(folder);
        if (it == m_children.end())
            return; // never shown: read fresh when asked
        const QModelIndex parentIndex = indexFor(folder);
        // A folder below the roots whose own row is no longer in the model: nothing shown can
        // change.
        if (folder->parent() && !parentIndex.isValid())
            return;
        std::vector<clFolderListEntryRef>& shown = it->second;
        const bool hadChildren = !shown.empty();
        const std::vector<clFolderListEntryRef> now = folder->folders();
        // The change's numbers refer to a list other than the one the view holds (for example a
        // listing merged before the view's copy was taken), so the rows are rebuilt wholesale
        // rather than trusting its indexes.
        if (change.numFoldersBefore != shown.size()) {
            replaceAll(parentIndex, shown, now);
        } else {
            // Removals go from the highest index down, so an erase never shifts a row still to be
            // removed. For instance {1, 3} erases row 3, then row 1. Out-of-range indexes are
            // skipped.
            QList<int> removed = change.foldersRemoved;
            std::sort(removed.begin(), removed.end(), std::greater<int>());
            for (int row : removed) {
                if (row < 0 || row >= static_cast<int>(shown.size()))
                    continue;
                beginRemoveRows(parentIndex, row, row);
                forget(shown[static_cast<size_t>(row)].get());
                shown.erase(shown.begin() + row);
                endRemoveRows();
            }
            // The rows left are in the new list in their order: the new ones go in between, each
            // at its place, and the rows around them (and what is open below them) stay.
            size_t found = 0;
            // Checks that the rows left appear in the new list in the same order. For shown [A, C]
            // and now [A, B, C]: A matches (found 1), B is passed over, C matches (found 2). That
            // equals shown's size, so the rows can be kept and only B needs inserting.
            for (size_t i = 0; i < now.size() && found < shown.size(); ++i)
                found += shown[found] == now[i] ? 1 : 0;
            if (found != shown.size()) {
                replaceAll(parentIndex, shown, now);
            } else {
                // Walks the new list in step with shown: a position whose node differs is inserted
                // there. Continuing the example, i = 1 finds C in shown but B in now, so B goes in
                // at row 1 and C moves to row 2.
                for (size_t i = 0; i < now.size(); ++i) {
                    if (i < shown.size() && shown[i] == now[i])
                        continue;
                    beginInsertRows(parentIndex, static_cast<int>(i), static_cast<int>(i));
                    shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(i), now[i]);
                    endInsertRows();
                }
            }
        }
        // A folder that gained its first or lost its last sub-folder must redraw its own row so
        // the view updates its expand arrow.
        if (hadChildren != !shown.empty() && parentIndex.isValid())
            emit dataChanged(parentIndex, parentIndex);
    }

    // One column only. Asking for a row under a folder reads its cached children, and lists the
    // folder when they were never asked for.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override
    {
        if (column != 0 || row < 0)
            return {};
        const std::vector<clFolderListEntryRef>& list = parent.isValid() ? children(entryAt(parent)) : m_roots;
        if (row >= static_cast<int>(list.size()))
            return {};
        return createIndex(row, 0, list[static_cast<size_t>(row)].get());
    }

    // The parent's index comes from indexFor, so a child whose ancestor chain has dropped out of
    // the view gets an invalid parent.
    QModelIndex parent(const QModelIndex& child) const override
    {
        clFolderListEntry* entry = entryAt(child);
        if (!entry)
            return {};
        const clFolderListEntryRef parent = entry->parent();
        return parent ? indexFor(parent.get()) : QModelIndex();
    }

    // Counting the rows of a folder first seen here starts its listing and records whatever
    // sub-folders it holds now, often none. The rest arrive later through foldersChanged.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        if (parent.column() > 0)
            return 0;
        return static_cast<int>(parent.isValid() ? children(entryAt(parent)).size() : m_roots.size());
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 1; }
    // A folder shows an expand arrow only once its recorded children are non-empty.
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override { return rowCount(parent) > 0; }

    // DisplayRole gives the node's name, CheckStateRole the three-way Qt state, the picture role
    // the six-state picture, and the tooltip the path plus the state's wording.
    QVariant data(const QModelIndex& index, int role) const override
    {
        clFolderListEntry* entry = entryAt(index);
        if (!entry)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return entry->name();
        case Qt::CheckStateRole:
            return CheckStateOf(entry->checkState());
        case kStatePictureRole:
            return entry->checkImage();
        case Qt::ToolTipRole:
            return QStringLiteral("%1\n%2").arg(entry->path(), CheckStateTip(entry->checkState()));
        case Qt::FontRole:
            // A folder ticked with every sub-folder is shown in bold; the other states use the
            // view's font.
            if (entry->checkState() == Recursive) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        default:
            return {};
        }
    }

    // The proposed value is ignored. The view knows only three states, so the next of the six
    // comes from the node's current state through the owner's click handler.
    bool setData(const QModelIndex& index, const QVariant&, int role) override
    {
        if (role != Qt::CheckStateRole || !entryAt(index))
            return false;
        m_owner->folderCheckClicked(refAt(index));
        return true;
    }

    // Every valid row is enabled, selectable and user-checkable; this last flag is what makes the
    // delegate find a check indicator.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }

private:
    // A folder's children as the view knows them; asking lists the folder in the background.
    const std::vector<clFolderListEntryRef>& children(clFolderListEntry* entry) const
    {
        // A const lookup that fills the mutable cache. The first request calls wantFolders, which
        // lists in the background, and takes a snapshot of folders() as it is at that moment.
        auto it = m_children.find(entry);
        if (it == m_children.end()) {
            entry->wantFolders();
            it = m_children.emplace(entry, entry->folders()).first;
        }
        return it->second;
    }

    // Removes every shown row, forgetting their cached descendants, then inserts the whole new
    // list. Rows that were open close in the view, which is why the caller prefers the row-by-row
    // path.
    void replaceAll(const QModelIndex& parentIndex, std::vector<clFolderListEntryRef>& shown,
                    const std::vector<clFolderListEntryRef>& now)
    {
        if (!shown.empty()) {
            beginRemoveRows(parentIndex, 0, static_cast<int>(shown.size()) - 1);
            for (const clFolderListEntryRef& child : shown)
                forget(child.get());
            shown.clear();
            endRemoveRows();
        }
        if (!now.empty()) {
            beginInsertRows(parentIndex, 0, static_cast<int>(now.size()) - 1);
            shown = now;
            endInsertRows();
        }
    }

    // Drops a folder's cached children and, recursively, theirs. The vector is moved out before
    // the map entry is erased, so the recursion never touches an erased entry, and the moved
    // vector keeps the children alive until it finishes.
    void forget(clFolderListEntry* entry)
    {
        const auto it = m_children.find(entry);
        if (it == m_children.end())
            return;
        const std::vector<clFolderListEntryRef> children = std::move(it->second);
        m_children.erase(it);
        for (const clFolderListEntryRef& child : children)
            forget(child.get());
    }

    // Not owned. The dialog's lifetime covers the model's, since the model belongs to the tree,
    // which belongs to the dialog's view.
    KRABatchConvertDialog* m_owner;
    // The top-level rows in the order the dialog gave them.
    std::vector<clFolderListEntryRef> m_roots;
    // Keyed by raw node pointers. The value vectors own the shown children, and these are the
    // references that keep indexed nodes alive.
    mutable std::unordered_map<clFolderListEntry*, std::vector<clFolderListEntryRef>> m_children;
};

// ---- Construction ----

std::shared_ptr<KRABatchConvertDialog> KRABatchConvertDialog::create(const std::shared_ptr<KRAPanelHostInterface>& host,
                                                                     const std::optional<QList<QUrl>>& selection,
                                                                     const QList<std::pair<QUrl, QString>>& roots)
{
    // The grabber's worker and the tree's workers hold the panel for a moment now and then:
    // should the last hold end on one of them, the panel still goes on the main thread.
    auto dialog = std::shared_ptr<KRABatchConvertDialog>(new KRABatchConvertDialog(host), [](KRABatchConvertDialog* d) {
        // Deletes right away on the main thread, or when no application object exists. Otherwise
        // the delete is posted to the main thread, so widgets are never destroyed on a worker that
        // dropped the last reference.
        if (!qApp || QThread::currentThread() == qApp->thread())
            delete d;
        else
            XPostToMainThread([d] { delete d; });
    });
    // init needs shared_from_this, which works only once the shared pointer above owns the object,
    // so it cannot run in the constructor.
    dialog->init(selection, roots);
    return dialog;
}

// The table starts sorted by the Name column; the header's sort indicator replaces m_sort later.
KRABatchConvertDialog::KRABatchConvertDialog(const std::shared_ptr<KRAPanelHostInterface>& host)
    : m_host(host), m_sort(KRASortDescriptor::forColumn(QStringLiteral("Name")))
{
    setTitle(QStringLiteral("Batch Converter"));
}

void KRABatchConvertDialog::init(const std::optional<QList<QUrl>>& selection,
                                 const QList<std::pair<QUrl, QString>>& roots)
{
    // The roots keep only a weak reference to the dialog as their owner, so the tree does not keep
    // the panel alive.
    const std::weak_ptr<KRAFolderTreeOwner> owner = std::static_pointer_cast<KRAFolderTreeOwner>(shared_from_this());
    // Without given roots the standard set is used: home, the whole computer, mounted volumes and
    // network mounts.
    if (roots.isEmpty())
        m_rootFolders = clFolderListEntry::rootFoldersWithOwner(owner);
    else
        for (const auto& [url, name] : roots)
            m_rootFolders << clFolderListEntry::rootForURL(url, owner, name);
    m_filter = std::make_shared<KRAFileFilter>();
    // Fills the profile names now; the pop-up does not exist yet, so it is filled in loadView.
    loadProfileList();
    // Explicit start-up items win over the saved profile: no profile is loaded, and those items
    // are ticked by the start-up walk.
    if (selection && !selection->isEmpty()) {
        m_startupSelectMe = *selection;
        m_shownProfileName = QString::fromLatin1(kNoneSelected);
    } else {
        // Otherwise the last chosen profile name from the settings; an empty name or the "none"
        // entry loads nothing.
        const QString name = QSettings().value(QString::fromLatin1(kProfileKey)).toString();
        m_shownProfileName = QString::fromLatin1(kNoneSelected);
        m_currentProfile = KRABatchConverterProfile::noProfileSelected();
        if (!name.isEmpty() && name != QLatin1String(kNoneSelected)) {
            auto profile = std::make_shared<KRABatchConverterProfile>();
            // A profile whose file cannot be read is not used. Its name is removed from the
            // settings so the next start does not fail the same way, and the problem is shown
            // after the first layout, once there is a window to show it over.
            if (profile->loadExisting(name)) {
                m_shownProfileName = name;
                m_currentProfile = profile;
                // The window works with what the pop-up names: the profile's filters, and
                // its ticks as the folders appear.
                profile->getFilters(*m_filter);
                if (profile->saveSelection)
                    for (const clFolderListEntryRef& root : m_rootFolders)
                        root->applySelectionData(profile->selection);
            } else {
                m_pendingProblem = profile->lastError() + QStringLiteral(" No profile is selected.");
                QSettings().remove(QString::fromLatin1(kProfileKey));
            }
        }
    }
    // Read by the zero-delay timer in loadView. The flag makes the start-up walk run only once.
    m_startupPending = true;
}

// Disposes the folder watcher and clears this object as the views' delegate, so neither keeps a
// pointer into the dialog being destroyed.
KRABatchConvertDialog::~KRABatchConvertDialog()
{
    if (m_fileChangeNotify)
        m_fileChangeNotify->dispose();
    if (m_fileList)
        m_fileList->setTableDelegate(nullptr);
    if (m_folderTree)
        m_folderTree->setOutlineDelegate(nullptr);
}

std::shared_ptr<KRAMetaFieldCache> KRABatchConvertDialog::metaFieldCache()
{
    // Made on first use under the lock, since callers may be on other threads. The shared format
    // filter has every format enabled and is captured by the predicate, which keeps it alive as
    // long as the cache.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_metaFieldCache) {
        auto formats = std::make_shared<QKMediaFormatFilter>();
        formats->toggleAll(true);
        // The predicate accepts a path when the all-formats filter recognises its type, and the
        // cache reads the profile's meta and info field names.
        m_metaFieldCache = std::make_shared<KRAMetaFieldCache>(
            [formats](const QString& path) { return formats->fileTypeOfPath(path).has_value(); },
            KRABatchConverterProfile::metaFieldNames(), KRABatchConverterProfile::infoFieldNames());
    }
    return m_metaFieldCache;
}

// Returns the pointer under the lock. The filter in use is replaced as a whole by setFilter, not
// changed in place by this class, so a holder keeps a stable object.
std::shared_ptr<KRAFileFilter> KRABatchConvertDialog::filter() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_filter;
}

void KRABatchConvertDialog::setFilter(const std::shared_ptr<KRAFileFilter>& filter)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_filter = filter;
}

QVariant KRABatchConvertDialog::currentSelection() const
{
    // A profile that does not keep ticks still holds, in memory, the data of the ticks it
    // took over, for the folders not listed yet.
    std::lock_guard<std::mutex> guard(m_lock);
    // A copy taken under the lock; without a profile, an invalid QVariant, which the tree reads as
    // no selection.
    return m_currentProfile ? m_currentProfile->selection : QVariant();
}

void KRABatchConvertDialog::forgetSelection(const QString& path)
{
    // Edits only the in-memory selection data of the current profile; it reaches the disk when the
    // profile is next saved.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_currentProfile)
        clFolderListEntry::forgetInSelection(m_currentProfile->selection, path);
}

void KRABatchConvertDialog::setProfile(const KRABatchConverterProfileRef& profile)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_currentProfile = profile;
}

std::optional<QString> KRABatchConvertDialog::currentProfileName() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A profile without a name, or with an empty one, counts as no named profile, so callers such
    // as the delete entry do nothing for it.
    if (m_currentProfile && m_currentProfile->name && !m_currentProfile->name->isEmpty())
        return m_currentProfile->name;
    return std::nullopt;
}

QString KRABatchConvertDialog::closingNote() const
{
    // A profile was saved when the panel was left (panelWillClose): what it keeps stays.
    const std::optional<QString> name = currentProfileName();
    // Three cases: no named profile loses everything, a profile that keeps ticks keeps both, any
    // other keeps only its filters.
    if (!name)
        return QStringLiteral("The batch converter closes with it: its ticks and filters are lost.");
    bool keepsTicks = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        keepsTicks = m_currentProfile && m_currentProfile->saveSelection;
    }
    if (keepsTicks)
        return QStringLiteral("The batch converter closes with it; its ticks and filters stay in the batch profile "
                              "\"%1\".")
            .arg(*name);
    return QStringLiteral("The batch converter closes with it: its ticks are lost, its filters stay in the batch "
                          "profile \"%1\".")
        .arg(*name);
}

QUrl KRABatchConvertDialog::panelHelpURL()
{
    // The maker's page when its server is configured; else the window's own help.
    return KitMakerHelpURL(QStringLiteral("/Help/qKVOSX/FileSelector/"));
}

void KRABatchConvertDialog::panelAttachedToHost(const std::shared_ptr<KRAPanelHostInterface>& host)
{
    m_host = host;
}

// Coming back to this panel from another one lists the folders again, since the disk may have
// changed meanwhile.
void KRABatchConvertDialog::panelBeforeBacktraceFrom(KRAPanel*)
{
    onButtonRefresh();
}

void KRABatchConvertDialog::panelWillClose()
{
    // Leaving the panel writes the current profile: its filters, and its ticks when it keeps them.
    saveProfile();
}

// ---- The view ----

void KRABatchConvertDialog::loadView()
{
    // The top-level widget accepts drops; this object filters its events and takes dropped local
    // files as folders to select.
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("KRABatchConvertDialogV2"));
    view->setAcceptDrops(true);
    view->installEventFilter(this);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 8, 8, 8);

    // The tree and the table share a horizontal splitter, the tree on the left.
    auto* split = new QSplitter(Qt::Horizontal, view);
    auto* tree = new KRAOutlineView(split);
    tree->setHeaderHidden(true);
    // A long folder name scrolls sideways rather than lose its end to an ellipsis: folders
    // often differ only there ("Holiday 2026 - Day 1", "Holiday 2026 - Day 2").
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The filter is parented to the tree, so it goes with it.
    tree->viewport()->installEventFilter(new FillWidthFilter(tree));
    tree->setUniformRowHeights(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setOutlineDelegate(this);
    tree->setAccessibleName(QStringLiteral("Folders"));
    // Parented to the tree; the model must get its roots before the view is attached, so the first
    // rows asked for exist.
    m_treeModel = new KRAFolderTreeModel(this, tree);
    m_treeModel->setRoots(m_rootFolders);
    tree->setModel(m_treeModel);
    // The delegate draws the six-state pictures in place of the style's three-state box.
    tree->setItemDelegate(new KRAFolderStateDelegate(tree));

    auto* table = new KRATableView(split);
    table->setTableDelegate(this);
    table->setAccessibleName(QStringLiteral("Files"));
    // Installs the file table's model and its columns; m_columns holds the column set the model
    // works with.
    m_filesModel = KRABatchFileRowsModel::install(table, false, QStringLiteral("Batch Converter"), &m_columns);
    // After the table sorts itself, m_curFiles is rebuilt in the table's row order. The status
    // line, the information flush and the menus index m_curFiles by table row, so both must agree.
    m_filesModel->onSorted = [this] {
        m_curFiles.clear();
        for (int row = 0; row < m_filesModel->rowCount(); ++row)
            m_curFiles.push_back(m_filesModel->fileAt(row));
    };
    // A tick in the table changes the file entry, which passes the change up its folder. The tree
    // is repainted so folder pictures follow, and the status line recounts.
    m_filesModel->onTick = [this](const clFileListEntryRef& file, bool checked) {
        file->setChecked(checked);
        if (m_folderTree)
            m_folderTree->viewport()->update();
        refreshStatusBar();
    };
    // Only remembers the order asked for. m_sort is used at the next refreshCurrentFiles, and a
    // section without a known column is ignored.
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                const KRATableColumnRef column = m_filesModel->columnAt(section);
                if (!column)
                    return;
                m_sort = KRASortDescriptor::forColumn(column->identifier());
                m_sort.ascending = order == Qt::AscendingOrder;
            });
    split->addWidget(tree);
    split->addWidget(table);
    // The table gets three times as much of any extra width as the tree.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setSizes({240, 720});
    layout->addWidget(split, 1);

    // Hidden until folderAccessError reports a folder that could not be read for lack of
    // permission.
    auto* help = new QLabel(QStringLiteral("Some folders cannot be read: this program has no permission to read "
                                           "them. Check their owner and mode, or the sandbox the program runs in."),
                            view);
    help->setWordWrap(true);
    help->hide();
    layout->addWidget(help);

    auto* status = new QLabel(view);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status);

    auto* bar = new QHBoxLayout;
    auto* profileLabel = new QLabel(QStringLiteral("&Profile:"), view);
    auto* popup = new QComboBox(view);
    popup->setMinimumContentsLength(16);
    popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    profileLabel->setBuddy(popup);
    auto* filters = new QPushButton(QStringLiteral("&Filters..."), view);
    auto* reset = new QPushButton(QStringLiteral("Clear &All"), view);
    auto* refresh = new QPushButton(QStringLiteral("&Refresh"), view);
    auto* list = new QPushButton(QStringLiteral("&List"), view);
    auto* concat = new QPushButton(QStringLiteral("Concate&nate"), view);
    auto* convert = new QPushButton(QStringLiteral("&Convert"), view);
    // Convert is the default button. The others are kept from becoming default on focus, so Enter
    // always means Convert.
    convert->setDefault(true);
    for (QPushButton* button : {filters, reset, refresh, list, concat})
        button->setAutoDefault(false);
    bar->addWidget(profileLabel);
    bar->addWidget(popup);
    bar->addWidget(filters);
    bar->addWidget(reset);
    bar->addWidget(refresh);
    bar->addStretch(1);
    bar->addWidget(list);
    bar->addWidget(concat);
    bar->addWidget(convert);
    layout->addLayout(bar);

    // Keyboard order: tree, table, profile pop-up, then the buttons left to right.
    QWidget::setTabOrder(tree, table);
    QWidget::setTabOrder(table, popup);
    QWidget::setTabOrder(popup, filters);
    QWidget::setTabOrder(filters, reset);
    QWidget::setTabOrder(reset, refresh);
    QWidget::setTabOrder(refresh, list);
    QWidget::setTabOrder(list, concat);
    QWidget::setTabOrder(concat, convert);

    m_splitView = split;
    m_folderTree = tree;
    m_fileList = table;
    m_statusBar = status;
    m_permissionsHelp = help;
    m_profilePopup = popup;
    // Arrowing through the profiles must not open the name sheet or the delete question.
    KitKeepCommandsOffKeys(popup, [this](int index) {
        const QString name = m_profileList.value(index);
        return name == QLatin1String(kCreateProfile) || name == QLatin1String(kDeleteProfile);
    });
    m_btnFilters = filters;
    m_btnConvert = convert;
    m_btnList = list;
    m_btnConcatenate = concat;

    // Filled only now that the pop-up exists; showProfileName selects the profile init chose.
    popup->addItems(m_profileList);
    showProfileName(m_shownProfileName);
    refreshFiltersButton();
    // activated fires only on a user's choice. The programmatic index changes in showProfileName
    // are also wrapped in signal blockers.
    connect(popup, &QComboBox::activated, this, [this](int index) { onProfileSelected(m_profileList.value(index)); });
    connect(filters, &QPushButton::clicked, this, [this] { onButtonFilter(); });
    connect(reset, &QPushButton::clicked, this, [this] { onButtonReset(); });
    connect(refresh, &QPushButton::clicked, this, [this] { onButtonRefresh(); });
    connect(convert, &QPushButton::clicked, this, [this] { onButtonConvert(); });
    connect(list, &QPushButton::clicked, this, [this] { onButtonList(); });
    connect(concat, &QPushButton::clicked, this, [this] { onButtonConcatenate(); });
    // Any change of the tree's current row, by mouse, keys or selectThisFolder, goes through
    // onFolderSelectionChanged.
    connect(tree->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { onFolderSelectionChanged(); });
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showFolderMenu(at); });
    // What the tree shows is what is watched: opened, closed, listed anew.
    for (const auto signal : {&QTreeView::expanded, &QTreeView::collapsed})
        connect(tree, signal, this, [this] { scheduleWatchUpdate(); });
    connect(m_treeModel, &QAbstractItemModel::rowsInserted, this, [this] { scheduleWatchUpdate(); });
    connect(m_treeModel, &QAbstractItemModel::rowsRemoved, this, [this] { scheduleWatchUpdate(); });
    connect(m_treeModel, &QAbstractItemModel::modelReset, this, [this] { scheduleWatchUpdate(); });
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showFileMenu(at); });
    setView(view);

    // The start-up selection waits for the first layout, as the views have their sizes then.
    QTimer::singleShot(0, this, [this] {
        // Once only. std::exchange empties the start-up items, and a problem from init is shown
        // after the walk starts.
        if (!m_startupPending)
            return;
        m_startupPending = false;
        const QList<QUrl> items = std::exchange(m_startupSelectMe, {});
        selectTheseItems(items, true);
        if (!m_pendingProblem.isEmpty())
            showProblem(std::exchange(m_pendingProblem, QString()));
    });
    refreshStatusBar();
}

bool KRABatchConvertDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Drags and drops on the panel's view are taken only when they carry URLs. Other events go to
    // the base controller.
    if (watched == view() && (event->type() == QEvent::DragEnter || event->type() == QEvent::Drop)) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasUrls())
            return false;
        // Only local files are kept; a drop with none of them is left to the base handling.
        QList<QUrl> urls;
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                urls << url;
        if (urls.isEmpty())
            return false;
        // Accepting the drag-enter as a link lets the drop follow. Only the drop itself selects,
        // and it is not treated as start-up, so no roots are opened.
        drop->setDropAction(Qt::LinkAction);
        drop->accept();
        if (event->type() == QEvent::Drop)
            selectTheseItems(urls, false);
        return true;
    }
    return QKPanelViewController::eventFilter(watched, event);
}

// ---- Profiles ----

void KRABatchConvertDialog::loadProfileList()
{
    // The saved profile names come first, then the three command entries. The pop-up is refilled
    // under a signal blocker so the refill raises no selection signals, and the shown name is
    // selected again.
    m_profileList = KRABatchConverterProfile::listProfileNames();
    m_profileList << QString::fromLatin1(kNoneSelected) << QString::fromLatin1(kCreateProfile)
                  << QString::fromLatin1(kDeleteProfile);
    if (m_profilePopup) {
        const QSignalBlocker blocker(m_profilePopup);
        m_profilePopup->clear();
        m_profilePopup->addItems(m_profileList);
        showProfileName(m_shownProfileName);
    }
}

// A name not in the list, such as one just deleted, shows the "none" entry instead.
void KRABatchConvertDialog::showProfileName(const QString& name)
{
    m_shownProfileName = name;
    if (!m_profilePopup)
        return;
    const QSignalBlocker blocker(m_profilePopup);
    const int index = m_profileList.indexOf(name);
    m_profilePopup->setCurrentIndex(index >= 0 ? index : m_profileList.indexOf(QString::fromLatin1(kNoneSelected)));
}

void KRABatchConvertDialog::onProfileSelected(const QString& name)
{
    // Where the pop-up returns when a command entry is picked or a profile fails to load.
    const QString revertTo = currentProfileName().value_or(QString::fromLatin1(kNoneSelected));
    if (name == QLatin1String(kNoneSelected)) {
        // The profile being left is saved first. The unnamed profile then takes over the tree's
        // current ticks as its selection data, so folders not listed yet keep their ticks.
        saveProfile();
        const KRABatchConverterProfileRef none = KRABatchConverterProfile::noProfileSelected();
        none->selection = collectSelection();
        setProfile(none);
        onProfileChanged();
        QSettings().remove(QString::fromLatin1(kProfileKey));
        showProfileName(name);
    } else if (name == QLatin1String(kCreateProfile)) {
        // The pop-up snaps back at once; a new profile appears only once the name sheet succeeds.
        showProfileName(revertTo);
        const auto host = m_host.lock();
        auto* sheet = new KRAChooseProfileName(host ? host->mainWindow() : nullptr);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // The model says which names it can keep; the sheet only shows its answer.
        sheet->setValidator(&KRABatchConverterProfile::nameProblem);
        const std::weak_ptr<KRABatchConvertDialog> weak = weak_from_this();
        QPointer<KRAChooseProfileName> guard(sheet);
        // The reply may come after the dialog or the sheet is gone: both are checked, and only
        // result code 1 creates the profile.
        auto done = [weak, guard](int64_t code) {
            const auto self = weak.lock();
            if (!self || !guard || code != 1)
                return;
            self->createProfile(guard->value(), guard->copyCurrent(), guard->saveSelection());
        };
        // Shown as a sheet on the main window where that works, else as an application-modal
        // dialog feeding the same reply.
        if (!SheetFallback::beginSheet(sheet, host ? host->mainWindow() : nullptr, done)) {
            sheet->setWindowModality(Qt::ApplicationModal);
            connect(sheet, &QDialog::finished, this, [done](int code) { done(code); });
            sheet->open();
        }
    } else if (name == QLatin1String(kDeleteProfile)) {
        showProfileName(revertTo);
        const std::optional<QString> current = currentProfileName();
        // Only a named profile can be deleted.
        if (!current)
            return;
        const auto host = m_host.lock();
        auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Delete Profile"),
                                    QStringLiteral("Delete profile '%1' ?").arg(*current),
                                    QMessageBox::Yes | QMessageBox::No, host ? host->mainWindow() : nullptr);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setEscapeButton(QMessageBox::No);
        box->setDefaultButton(QMessageBox::No);
        box->setWindowModality(Qt::WindowModal);
        const std::weak_ptr<KRABatchConvertDialog> weak = weak_from_this();
        // Acts only when Yes was clicked and the dialog still exists; the box deletes itself on
        // close.
        connect(box, &QMessageBox::finished, this, [weak, box](int) {
            const auto self = weak.lock();
            if (!self || box->clickedButton() != box->button(QMessageBox::Yes))
                return;
            self->deleteCurrentProfile();
        });
        box->open();
    } else {
        // A profile that cannot be loaded is not used: saving it later would write an empty
        // profile over whatever its file holds.
        auto next = std::make_shared<KRABatchConverterProfile>();
        // The new profile is read before the old one is saved. When reading fails, nothing about
        // the current profile changes and the problem is shown.
        if (!next->loadExisting(name)) {
            showProfileName(revertTo);
            showProblem(next->lastError());
            return;
        }
        saveProfile();
        // A profile that does not keep ticks takes the tree's current ticks as its in-memory
        // selection. onProfileChanged applies selection only for profiles that keep ticks, so the
        // tree keeps its ticks.
        if (!next->saveSelection)
            next->selection = collectSelection();
        setProfile(next);
        onProfileChanged();
        QSettings().setValue(QString::fromLatin1(kProfileKey), name);
        showProfileName(name);
    }
}

bool KRABatchConvertDialog::createProfile(const QString& newName, bool copyCurrent, bool keepTicks)
{
    // An invalid name is refused before anything is made or changed.
    const QString why = KRABatchConverterProfile::nameProblem(newName);
    if (!why.isEmpty()) {
        showProblem(why);
        return false;
    }
    const KRABatchConverterProfileRef current = currentProfile();
    // A copy keeps the current profile's settings under the new name; otherwise the profile starts
    // fresh.
    const KRABatchConverterProfileRef profile =
        copyCurrent && current ? current->copyWithName(newName) : KRABatchConverterProfile::newProfileNamed(newName);
    // The filters in force go with it; names this build does not know stay as the copy had them.
    QMap<QString, QSet<QString>> unknown;
    // Filter keys this build does not know are set aside, because setFilters rewrites the filter
    // data from the filter in force. They are put back afterwards so a copied profile loses none
    // of them.
    const QStringList known = KRABatchConverterProfile::filterNames();
    for (auto it = profile->filtersData.begin(); it != profile->filtersData.end(); ++it)
        if (!known.contains(it.key()))
            unknown.insert(it.key(), it.value());
    profile->setFilters(*filter());
    profile->filtersData.insert(unknown);
    profile->saveSelection = keepTicks;
    profile->selection = collectSelection();
    // The new profile is written first. Only when that works is the old one saved and replaced, so
    // a failed save leaves the window as it was.
    if (!saveProfileAs(profile)) {
        showProblem(profile->lastError());
        return false;
    }
    saveProfile();
    setProfile(profile);
    onProfileChanged();
    QSettings().setValue(QString::fromLatin1(kProfileKey), newName);
    m_shownProfileName = newName;
    // The list is reread so the new name appears in the pop-up and is shown.
    loadProfileList();
    return true;
}

bool KRABatchConvertDialog::deleteCurrentProfile()
{
    const KRABatchConverterProfileRef profile = currentProfile();
    if (!profile || !profile->name || profile->name->isEmpty())
        return false;
    // On failure the profile stays current and the problem is shown.
    if (!profile->deleteProfile()) {
        showProblem(profile->lastError());
        return false;
    }
    // The new empty profile keeps ticks: applying its empty selection clears every tick.
    const KRABatchConverterProfileRef empty = KRABatchConverterProfile::newProfileNamed(QString());
    // Cleared so the empty profile counts as unnamed: it is never saved and currentProfileName
    // gives nothing.
    empty->name.reset();
    setProfile(empty);
    onProfileChanged();
    QSettings().remove(QString::fromLatin1(kProfileKey));
    m_shownProfileName = QString::fromLatin1(kNoneSelected);
    loadProfileList();
    return true;
}

void KRABatchConvertDialog::showProblem(const QString& text)
{
    // The last text shown is kept, then shown as a warning over the main window when one exists.
    m_lastProblem = text;
    const auto host = m_host.lock();
    QKNoFilesSelectedMsg::showWarning(host ? host->mainWindow() : nullptr, text);
}

void KRABatchConvertDialog::onProfileChanged()
{
    const KRABatchConverterProfileRef profile = currentProfile();
    // The filter the window would use under the new profile: the current one, overwritten by the
    // profile's filters.
    auto updated = std::make_shared<KRAFileFilter>(*filter());
    if (profile)
        profile->getFilters(*updated);
    // Replaced only when it differs, so an unchanged filter does not refilter the whole tree.
    const bool changed = !updated->isEqualToFilter(*filter());
    if (changed)
        setFilter(updated);
    if (profile && profile->saveSelection) {
        // Selection data that is not a map is replaced by an invalid QVariant; applying it unticks
        // everything below each root.
        const QVariant selection =
            profile->selection.typeId() == QMetaType::QVariantMap ? profile->selection : QVariant();
        for (const clFolderListEntryRef& root : m_rootFolders)
            root->applySelectionData(selection);
    }
    // A changed filter refilters and rebuilds the table; otherwise only the check pictures and the
    // status line need redrawing.
    if (changed) {
        onFiltersChanged();
    } else {
        reloadCheckboxes();
        refreshStatusBar();
    }
}

QVariantMap KRABatchConvertDialog::collectSelection() const
{
    const KRABatchConverterProfileRef profile = currentProfile();
    // The current profile's data stands in for folders the tree never listed, so collecting again
    // keeps their ticks.
    const QVariantMap previous = profile ? profile->selection.toMap() : QVariantMap();
    QVariantMap data;
    for (const clFolderListEntryRef& root : m_rootFolders)
        root->collectSelectionData(data, previous);
    return data;
}

bool KRABatchConvertDialog::saveProfileAs(const KRABatchConverterProfileRef& profile)
{
    // An unnamed profile is never written but counts as success, so callers go on.
    if (!profile || !profile->name || profile->name->isEmpty())
        return true;
    // The ticks are collected before the lock is taken; only the store into the shared profile is
    // under it.
    if (profile->saveSelection) {
        const QVariantMap data = collectSelection();
        std::lock_guard<std::mutex> guard(m_lock);
        profile->selection = data;
    }
    return profile->save();
}

void KRABatchConvertDialog::saveProfile()
{
    const KRABatchConverterProfileRef profile = currentProfile();
    // A failed save on leaving or switching is only logged; the window carries on.
    if (!saveProfileAs(profile))
        qWarning("Marvoni Video Converter: the batch profile could not be saved: %s",
                 qUtf8Printable(profile->lastError()));
}

// ---- Filters ----

void KRABatchConvertDialog::onButtonFilter()
{
    const auto host = m_host.lock();
    if (!host)
        return;
    // The filters panel replaces this one and comes back through returnFromFiltersDialog.
    host->setCurrentPanel(KRABatchConverterFiltersDialog::startWithDialog(shared_from_this()));
}

void KRABatchConvertDialog::returnFromFiltersDialog(const KRAFileFilter& filter, int status)
{
    // This panel is shown again first; check pictures are redrawn whether the filters were
    // accepted or not.
    if (const auto host = m_host.lock())
        host->panelBacktraceTo(shared_from_this());
    reloadCheckboxes();
    // Only status 1 applies the edited filter; any other leaves everything as it was.
    if (status != 1)
        return;
    // A new filter object replaces the old, so the tree and workers reading the old pointer are
    // not changed under them.
    setFilter(std::make_shared<KRAFileFilter>(filter));
    if (const KRABatchConverterProfileRef profile = currentProfile())
        profile->setFilters(filter);
    saveProfile();
    onFiltersChanged();
}

void KRABatchConvertDialog::refreshFiltersButton()
{
    if (!m_btnFilters)
        return;
    // The button's text and bold face show whether any filter is active.
    const bool active = filter()->active();
    m_btnFilters->setText(active ? QStringLiteral("&Filters (on)...") : QStringLiteral("&Filters..."));
    QFont font = m_btnFilters->font();
    font.setBold(active);
    m_btnFilters->setFont(font);
}

void KRABatchConvertDialog::onFiltersChanged()
{
    refreshFiltersButton();
    // Every loaded file list in the tree is filtered again, then the table is rebuilt for the
    // folder shown.
    for (const clFolderListEntryRef& root : m_rootFolders)
        root->applyFormatFilterRecur();
    refreshCurrentFiles();
}

// ---- The tree ----

QStringList KRABatchConvertDialog::namePathOf(const QString& folder) const
{
    // Gives the tree's name path of an existing folder: the root's display name, then the segments
    // below that root. For roots [home at /home/u, computer at /], "/home/u/Videos" gives [home
    // root's name, "Videos"]. A missing folder or one under no root gives an empty list.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QUrl url = XFileURL(XStrFromQString(QDir::cleanPath(folder)));
    const clFolderListEntryRef root = rootFolderForURL(url);
    if (!root)
        return {};
    return QStringList{root->name()} + PathComponents(url).mid(PathComponents(root->url()).size());
}

clFolderListEntryRef KRABatchConvertDialog::rootFolderForURL(const QUrl& url) const
{
    // The first root, in list order, whose segments start the URL's wins. The "/" root has no
    // segments and matches every path, so the narrower roots must come before it.
    const QStringList components = PathComponents(url);
    for (const clFolderListEntryRef& root : m_rootFolders) {
        const QStringList mine = PathComponents(root->url());
        if (mine.size() <= components.size() && components.mid(0, mine.size()) == mine)
            return root;
    }
    return nullptr;
}

clFolderListEntryRef KRABatchConvertDialog::folderForURL(const QUrl& url) const
{
    clFolderListEntryRef folder = rootFolderForURL(url);
    if (!folder)
        return nullptr;
    // Walks down only through sub-folders already listed; any segment not listed yet gives null.
    const QStringList components = PathComponents(url).mid(PathComponents(folder->url()).size());
    for (const QString& name : components) {
        folder = folder->subFolderAt(name);
        if (!folder)
            return nullptr;
    }
    return folder;
}

QList<QUrl> KRABatchConvertDialog::selectedFolders() const
{
    QList<QUrl> folders;
    for (const clFolderListEntryRef& root : m_rootFolders)
        folders << root->collectCheckedFolders();
    // With no folder ticked anywhere, the folder shown stands in for the selection.
    if (folders.isEmpty() && m_curFolder)
        folders << m_curFolder->url();
    return folders;
}

void KRABatchConvertDialog::selectTheseItems(const QList<QUrl>& items, bool initial)
{
    Walk walk;
    // A new generation makes the listing timer of any earlier walk find a mismatch and stop.
    walk.generation = m_walk.generation + 1;
    // At start-up every root is opened in the tree.
    if (initial)
        walk.toExpand.assign(m_rootFolders.begin(), m_rootFolders.end());
    if (!items.isEmpty()) {
        // The walk goes to the deepest folder that all items share. For /a/b/c and /a/b/d the
        // shared part is [a, b]; items with nothing in common leave no walk path.
        QStringList common = PathComponents(items.first());
        for (const QUrl& item : items) {
            const QStringList components = PathComponents(item);
            qsizetype shared = 0;
            while (shared < common.size() && shared < components.size() && common[shared] == components[shared])
                ++shared;
            common = common.mid(0, shared);
        }
        if (!common.isEmpty())
            walk.names = namePathOf(QLatin1Char('/') + common.join(QLatin1Char('/')));
        // Given items replace all ticks: every root is cleared, and the items are ticked
        // recursively when the walk ends.
        for (const clFolderListEntryRef& root : m_rootFolders)
            root->setCheckState(Unchecked);
        walk.tickItems = items;
    } else if (initial) {
        // Start-up without items opens the folder last chosen here, then the folder files were
        // last opened from, then the home folder.
        walk.names = QSettings().value(QString::fromLatin1(kLocationKey)).toStringList();
        // Never chosen a folder here: the one files were last opened from, else the home
        // folder, rather than the top of the disk.
        const QString opened = QSettings().value(QString::fromLatin1(kSourceFolderKey)).toString();
        if (walk.names.isEmpty() && !opened.isEmpty())
            walk.names = namePathOf(opened);
        if (walk.names.isEmpty())
            walk.names = namePathOf(QDir::homePath());
    }
    // Replaces any walk in progress; its pending folder is forgotten with it.
    m_walk = walk;
    reloadCheckboxes();
    walkOn();
}

void KRABatchConvertDialog::walkOn()
{
    while (!m_walk.names.isEmpty()) {
        // One step per name, matched among the listed sub-folders of the folder reached, or among
        // the roots at first.
        const std::vector<clFolderListEntryRef> level =
            m_walk.at ? m_walk.at->folders()
                      : std::vector<clFolderListEntryRef>(m_rootFolders.begin(), m_rootFolders.end());
        const clFolderListEntryRef next = clFolderListEntry::subFolderAt(m_walk.names.first(), level);
        // A name that is not there ends the walk at the folder reached so far.
        if (!next) {
            m_walk.names.clear();
            break;
        }
        m_walk.names.removeFirst();
        m_walk.at = next;
        m_walk.toExpand.push_back(next);
        // The folder reached last is listed too when items below it are to be ticked.
        if (m_walk.names.isEmpty() && (m_walk.tickItems.isEmpty() || next->hasListing()))
            break;
        // An unlisted folder is listed in the background. folderAddRemoveFolders resumes the walk
        // when it waits for that folder, and folderAccessError ends it.
        if (!next->hasListing()) {
            // A slow or hung mount must not freeze the window: the walk goes on when the
            // listing arrives, or stops where it is when it takes too long.
            m_walk.waitingFor = next;
            next->wantFolders();
            const uint64_t generation = m_walk.generation;
            const std::weak_ptr<KRABatchConvertDialog> weak = weak_from_this();
            // After the time limit an outdated walk does nothing. The current walk stops where it
            // is, so a hung mount cannot stall it forever.
            QTimer::singleShot(kListingTimeLimitMs, this, [weak, generation] {
                const auto self = weak.lock();
                if (!self || self->m_walk.generation != generation || !self->m_walk.waitingFor)
                    return;
                self->m_walk.waitingFor.reset();
                self->m_walk.names.clear();
                self->finishWalk();
            });
            return;
        }
    }
    finishWalk();
}

void KRABatchConvertDialog::finishWalk()
{
    m_walk.waitingFor.reset();
    // Items whose folder is still not listed are dropped silently; the others are ticked with
    // every sub-folder.
    for (const QUrl& item : std::exchange(m_walk.tickItems, {}))
        if (const clFolderListEntryRef folder = folderForURL(item))
            folder->setCheckState(Recursive);
    if (m_folderTree && m_treeModel)
        for (const clFolderListEntryRef& folder : m_walk.toExpand) {
            const QModelIndex index = m_treeModel->indexFor(folder.get());
            if (index.isValid())
                m_folderTree->expand(index);
        }
    m_walk.toExpand.clear();
    const clFolderListEntryRef reached = std::exchange(m_walk.at, nullptr);
    // The folder reached last becomes the one shown.
    if (reached)
        selectThisFolder(reached);
    reloadCheckboxes();
    refreshStatusBar();
}

void KRABatchConvertDialog::selectThisFolder(const clFolderListEntryRef& folder)
{
    // Without a view (before loadView) the folder is only remembered and its files loaded.
    if (!m_folderTree || !m_treeModel) {
        m_curFolder = folder;
        folderSelChanged();
        return;
    }
    const QModelIndex index = m_treeModel->indexFor(folder.get());
    if (!index.isValid())
        return;
    // Setting the current row calls onFolderSelectionChanged at once, which already sets
    // m_curFolder. The check below then keeps folderSelChanged from running twice.
    m_folderTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_folderTree->scrollTo(index);
    if (m_curFolder != folder) {
        m_curFolder = folder;
        folderSelChanged();
    }
    m_folderTree->expand(index);
}

void KRABatchConvertDialog::onFolderSelectionChanged()
{
    // Ignores a current row that did not change folder.
    const clFolderListEntryRef folder = m_treeModel->refAt(m_folderTree->selectionModel()->currentIndex());
    if (!folder || folder == m_curFolder)
        return;
    // Choosing a folder lists it again, so the table shows what is on the disk now.
    folder->beginRefresh();
    m_curFolder = folder;
    folderSelChanged();
    // A mouse click also opens the folder; moving with the keys does not.
    if (QApplication::mouseButtons() != Qt::NoButton)
        m_folderTree->expand(m_folderTree->selectionModel()->currentIndex());
    // The tree takes its first row when it first gets the keyboard, before the start-up walk
    // has read (or reached) the folder shown last: that row is no folder the user chose, and
    // remembered it would be where every later start opens.
    if (isSelecting())
        return;
    QStringList names;
    // Stored as display names from the root down; the start-up walk follows these names back.
    folder->grabRelativePath(names, nullptr);
    QSettings().setValue(QString::fromLatin1(kLocationKey), names);
}

void KRABatchConvertDialog::folderSelChanged()
{
    // Each folder shown gets a new watcher. The old one is disposed first, so no event for the
    // previous folder arrives afterwards.
    if (m_fileChangeNotify)
        m_fileChangeNotify->dispose();
    m_fileChangeNotify.reset();
    if (m_curFolder) {
        m_fileChangeNotify = KRAFileChangeNotify::create();
        m_fileChangeNotify->setNotifyClient(std::static_pointer_cast<KRAFileChangeNotifyClient>(shared_from_this()));
        m_fileChangeNotify->setLatency(m_folderWatchLatency);
        updateWatchedFolders();
    }
    refreshCurrentFiles();
}

void KRABatchConvertDialog::scheduleWatchUpdate()
{
    // Runs only while a watcher exists, and at most once per pass of the event loop, however many
    // signals came in.
    if (m_watchUpdateScheduled || !m_fileChangeNotify)
        return;
    // Rows come in one by one as a folder is listed: the set is made once they are all in.
    m_watchUpdateScheduled = true;
    QPointer<KRABatchConvertDialog> guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (!guard)
            return;
        guard->m_watchUpdateScheduled = false;
        guard->updateWatchedFolders();
    });
}

void KRABatchConvertDialog::updateWatchedFolders()
{
    if (!m_fileChangeNotify || !m_curFolder)
        return;
    // The part of the tree the user sees: the folder shown and its sub-folders, every open
    // folder and the rows in it (a folder made in a closed row gives it its arrow). The folder
    // shown comes first, so that it is watched whatever the bound cuts.
    std::map<QString, std::weak_ptr<clFolderListEntry>> entries;
    QStringList folders;
    const auto add = [&](const clFolderListEntryRef& folder) {
        // Paths are deduplicated, and the list stops at kMaxWatchedFolders. The shown folder is
        // added first, so it is kept whatever the bound cuts.
        if (folder && folders.size() < kMaxWatchedFolders && entries.emplace(folder->path(), folder).second)
            folders << folder->path();
    };
    add(m_curFolder);
    for (const clFolderListEntryRef& child : m_curFolder->folders())
        add(child);
    if (m_folderTree && m_treeModel) {
        // Depth-first from the invisible root. Its index gives no folder, which add ignores, and
        // only expanded rows are descended into.
        std::vector<QModelIndex> open{QModelIndex()};
        while (!open.empty() && folders.size() < kMaxWatchedFolders) {
            const QModelIndex parent = open.back();
            open.pop_back();
            add(m_treeModel->refAt(parent));
            for (int row = 0, rows = m_treeModel->rowCount(parent); row < rows; ++row) {
                const QModelIndex index = m_treeModel->index(row, 0, parent);
                add(m_treeModel->refAt(index));
                if (m_folderTree->isExpanded(index))
                    open.push_back(index);
            }
        }
    }
    // Kept by path with weak references, so change events can find the folder without keeping a
    // removed one alive.
    m_watchedEntries = std::move(entries);
    m_fileChangeNotify->setWatchedFolders(folders);
}

QStringList KRABatchConvertDialog::watchedFolders() const
{
    return m_fileChangeNotify ? m_fileChangeNotify->watchedFolders() : QStringList();
}

void KRABatchConvertDialog::onFileChangeEventFrom(KRAFileChangeNotify* watcher)
{
    if (!m_curFolder)
        return;
    // A watcher that names no folder is taken to mean the folder shown.
    QStringList changed = watcher ? watcher->changedFolders() : QStringList();
    if (changed.isEmpty())
        changed << m_curFolder->path();
    for (const QString& path : changed) {
        const auto it = m_watchedEntries.find(path);
        // Only folders still in the watched map and still alive are listed again.
        const clFolderListEntryRef folder = it == m_watchedEntries.end() ? nullptr : it->second.lock();
        if (folder)
            folder->beginRefresh();
    }
    // The folder shown renamed, deleted or made again: its parent's listing says so (the
    // parents of the other folders watched are watched too).
    if (changed.contains(m_curFolder->path())) {
        m_curFolder->beginRefresh();
        if (const clFolderListEntryRef parent = m_curFolder->parent())
            parent->beginRefresh();
    }
}

void KRABatchConvertDialog::refreshCurrentFiles()
{
    std::vector<clFileListEntryRef> remembered;
    // The selected rows are remembered as file entries, not row numbers, so they can be found
    // again after the list is rebuilt and sorted.
    if (m_fileList && m_filesModel)
        for (const QModelIndex& index : m_fileList->selectionModel()->selectedRows())
            remembered.push_back(m_filesModel->fileAt(index.row()));
    if (m_curFolder) {
        // Starts loading the files if needed, then takes whatever the folder holds now, sorted by
        // m_sort. An unloaded folder gives an empty table until folderFilesListReady.
        m_curFolder->wantFiles();
        m_curFiles = m_curFolder->sortFilesUsingDescriptors({m_sort});
    } else {
        m_curFiles.clear();
    }
    if (m_filesModel) {
        m_filesModel->setRows(std::vector<KRAColumnsRowRef>(m_curFiles.begin(), m_curFiles.end()));
        if (!remembered.empty()) {
            QItemSelection selection;
            // Rows are selected again by entry identity, across every column; entries no longer
            // shown are dropped.
            for (size_t row = 0; row < m_curFiles.size(); ++row)
                if (std::find(remembered.begin(), remembered.end(), m_curFiles[row]) != remembered.end())
                    selection.select(m_filesModel->index(static_cast<int>(row), 0),
                                     m_filesModel->index(static_cast<int>(row), m_filesModel->columnCount() - 1));
            m_fileList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        }
    }
    refreshStatusBar();
}

void KRABatchConvertDialog::folderAddRemoveFolders(clFolderListEntry* folder, const clFoldersAddRemove& change)
{
    // The folder shown (or one above it) is gone from the disk: the table shows its parent,
    // chosen before the rows go, so that the tree does not pick a neighbour by itself.
    for (clFolderListEntryRef node = m_curFolder; node && !change.foldersRemoved.isEmpty();) {
        const clFolderListEntryRef parent = node->parent();
        if (parent.get() == folder) {
            const std::vector<clFolderListEntryRef> now = folder->folders();
            if (std::find(now.begin(), now.end(), node) == now.end())
                selectThisFolder(folder->shared_from_this());
            break;
        }
        node = parent;
    }
    // The model learns of the change only after the choice above, so the tree does not choose a
    // neighbour on its own.
    if (m_treeModel)
        m_treeModel->foldersChanged(folder, change);
    // The walk waiting for this folder's listing takes its next step.
    if (m_walk.waitingFor.get() == folder) {
        m_walk.waitingFor.reset();
        walkOn();
    }
}

void KRABatchConvertDialog::folderFilesListReady(clFolderListEntry* folder)
{
    // Only the folder shown rebuilds the table; any other just repaints the tree, since its
    // picture may have changed.
    if (folder == m_curFolder.get())
        refreshCurrentFiles();
    if (m_folderTree)
        m_folderTree->viewport()->update();
}

void KRABatchConvertDialog::folderFileInfoLoaded(clFolderListEntry* folder, const clFileListEntryRef& file)
{
    // Each file's information is queued with a weak reference to its folder, so the folder is not
    // kept alive by the queue.
    m_infosLoaded.emplace_back(folder->weak_from_this(), file);
    if (m_infoFlushScheduled)
        return;
    // Thousands of rows fill their columns one by one: the table redraws at most five
    // times a second.
    m_infoFlushScheduled = true;
    const std::weak_ptr<KRABatchConvertDialog> weak = weak_from_this();
    // One flush 200 milliseconds after the first arrival; later arrivals join the queue until it
    // runs.
    QTimer::singleShot(200, this, [weak] {
        if (const auto self = weak.lock())
            self->flushInfoUpdates();
    });
}

void KRABatchConvertDialog::flushInfoUpdates()
{
    m_infoFlushScheduled = false;
    // The queue is emptied first, so a flush with nothing to show drops it too.
    const auto pairs = std::exchange(m_infosLoaded, {});
    if (!m_filesModel || !m_curFolder)
        return;
    std::unordered_map<const clFileListEntry*, int> rows;
    for (size_t row = 0; row < m_curFiles.size(); ++row)
        rows.emplace(m_curFiles[row].get(), static_cast<int>(row));
    const int last = m_filesModel->columnCount() - 1;
    bool any = false;
    for (const auto& [folder, file] : pairs) {
        // Entries of folders other than the one shown, or of rows no longer there, are skipped.
        if (folder.lock() != m_curFolder)
            continue;
        const auto it = rows.find(file.get());
        if (it == rows.end())
            continue;
        // Repaints from the second column to the last, the columns the lite information fills.
        emit m_filesModel->dataChanged(m_filesModel->index(it->second, 1), m_filesModel->index(it->second, last));
        any = true;
    }
    // Counts the flushes that changed at least one row.
    if (any)
        ++m_infoUpdates;
}

void KRABatchConvertDialog::folderAccessError(clFolderListEntry* folder, const QString&, int errorNumber)
{
    // Only a permission error shows the permission help; other errors only end a walk waiting
    // there and update the status line.
    if (errorNumber == EACCES && m_permissionsHelp)
        m_permissionsHelp->show();
    if (m_walk.waitingFor.get() == folder) {
        m_walk.waitingFor.reset();
        m_walk.names.clear();
        finishWalk();
    }
    if (folder == m_curFolder.get())
        refreshStatusBar();
}

// ---- Ticks ----

void KRABatchConvertDialog::reloadCheckboxes()
{
    // The table's tick column and the tree's pictures are redrawn from the entries' states.
    if (m_filesModel)
        m_filesModel->checksChanged();
    if (m_folderTree)
        m_folderTree->viewport()->update();
}

void KRABatchConvertDialog::folderCheckClicked(const clFolderListEntryRef& folder)
{
    // The click sets the state nextCheckStateOnClick gives for the folder's current state.
    if (folder)
        setFolderCheck(folder, clFolderListEntry::nextCheckStateOnClick(folder->checkState()));
}

void KRABatchConvertDialog::setFolderCheck(const clFolderListEntryRef& folder, int state)
{
    if (!folder)
        return;
    // setCheckState carries the change down to the children and up to the ancestors; the views are
    // then redrawn.
    folder->setCheckState(state);
    reloadCheckboxes();
    refreshStatusBar();
}

bool KRABatchConvertDialog::toggleItemCheckboxes(KRAOutlineView*, const QList<QModelIndex>& items)
{
    // Each index is handled as its own click, so each folder advances from its own state.
    for (const QModelIndex& index : items)
        folderCheckClicked(m_treeModel->refAt(index));
    return true;
}

bool KRABatchConvertDialog::toggleRowCheckboxes(KRATableView*, const QList<int>& rows)
{
    if (rows.isEmpty())
        return true;
    const clFileListEntryRef first = m_filesModel->fileAt(rows.first());
    // The first row decides for all: when it is unticked, all become ticked, else all unticked.
    // For example, rows [ticked, unticked] all become unticked. A row without a file sets them all
    // to unticked.
    const bool checked = first && !first->checked();
    for (int row : rows)
        if (const clFileListEntryRef file = m_filesModel->fileAt(row))
            if (file->checked() != checked)
                file->setChecked(checked);
    reloadCheckboxes();
    refreshStatusBar();
    return true;
}

void KRABatchConvertDialog::onFilesToggleCheckSelected(bool checked)
{
    if (!m_fileList)
        return;
    // Only files whose state differs are changed, so an unchanged file passes no change to its
    // folder.
    for (const QModelIndex& index : m_fileList->selectionModel()->selectedRows())
        if (const clFileListEntryRef file = m_filesModel->fileAt(index.row()))
            if (file->checked() != checked)
                file->setChecked(checked);
    reloadCheckboxes();
    refreshStatusBar();
}

void KRABatchConvertDialog::onFilesCheckAll(bool checked)
{
    if (!m_curFolder)
        return;
    // Every file of the folder shown is set at once through the folder, which also settles its
    // state.
    m_curFolder->setFilesCheckState(checked ? 1 : 0);
    reloadCheckboxes();
    refreshStatusBar();
}

void KRABatchConvertDialog::onFilesInvertSelection()
{
    if (!m_curFolder)
        return;
    m_curFolder->invertFilesCheckState();
    reloadCheckboxes();
    refreshStatusBar();
}

bool KRABatchConvertDialog::allRootsUnchecked() const
{
    // True only when every root is Unchecked; a root in a partial state counts as ticked.
    for (const clFolderListEntryRef& root : m_rootFolders)
        if (root->checkState() != Unchecked)
            return false;
    return true;
}

void KRABatchConvertDialog::onButtonReset()
{
    // Nothing to clear: no question is asked.
    if (allRootsUnchecked())
        return;
    const auto host = m_host.lock();
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Batch Converter"),
                                QStringLiteral("Clear All Selections?"), QMessageBox::Yes | QMessageBox::No,
                                host ? host->mainWindow() : nullptr);
    box->setInformativeText(
        QStringLiteral("Every folder and file ticked in this window is unticked. The filters stay as they are."));
    // A question box is as narrow as its words; a window manager's title bar with its buttons
    // needs more, or the title is cut.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(380, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setEscapeButton(QMessageBox::No);
    box->setWindowModality(Qt::WindowModal);
    const std::weak_ptr<KRABatchConvertDialog> weak = weak_from_this();
    // Only Yes unticks every root; the views are redrawn either way.
    connect(box, &QMessageBox::finished, this, [weak, box](int) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            for (const clFolderListEntryRef& root : self->m_rootFolders)
                root->setCheckState(Unchecked);
        self->reloadCheckboxes();
        self->refreshStatusBar();
    });
    box->open();
}

void KRABatchConvertDialog::onButtonRefresh()
{
    for (const clFolderListEntryRef& root : m_rootFolders)
        root->beginRefresh();
    // A shown folder below a root is refreshed too, since a root's refresh lists only the root
    // itself.
    if (m_curFolder && !m_rootFolders.contains(m_curFolder))
        m_curFolder->beginRefresh();
}

// ---- The status line ----

QString KRABatchConvertDialog::statusText() const
{
    if (!m_curFolder)
        return QStringLiteral("Nothing selected.");
    const QString path = m_curFolder->path();
    // While the folder shown has no file list and no error, the line says it is still looking.
    if (!m_curFolder->filesLoaded() && m_curFolder->accessError().isEmpty())
        return QStringLiteral("Looking for %1 Files in Folder: %2").arg(QStringLiteral("Video"), path);
    uint64_t total = 0, ticked = 0;
    size_t tickedCount = 0;
    // Totals come from the rows shown, so filtered-out files count in neither.
    for (const clFileListEntryRef& file : m_curFiles) {
        total += file->size();
        if (file->checked()) {
            ++tickedCount;
            ticked += file->size();
        }
    }
    // Sound files are shown too: the count names no kind.
    QString text = QStringLiteral("%1 Files Shown").arg(m_curFiles.size());
    if (total != 0)
        text += QStringLiteral(" (%1)").arg(QKStringTools::formatFileSize(total));
    if (tickedCount > 0) {
        text += QStringLiteral(", %1 Files Selected").arg(tickedCount);
        if (ticked != 0)
            text += QStringLiteral(" (%1)").arg(QKStringTools::formatFileSize(ticked));
    }
    return text + QStringLiteral(" in Folder: %1").arg(path);
}

void KRABatchConvertDialog::refreshStatusBar()
{
    if (m_statusBar)
        m_statusBar->setText(statusText());
}

// ---- Converting ----

void KRABatchConvertDialog::showMessage(const QString& text)
{
    const auto host = m_host.lock();
    QKNoFilesSelectedMsg::runWithWindow(host ? host->mainWindow() : nullptr, text);
}

void KRABatchConvertDialog::startGrabCheckedFiles(unsigned tag, bool justURLs)
{
    // Nothing ticked anywhere: the no-files message is shown and no grab is started.
    if (allRootsUnchecked()) {
        showMessage();
        return;
    }
    // The profile is saved before the grabber reads the tree, so the ticks used and those stored
    // match.
    saveProfile();
    const auto host = m_host.lock();
    if (!host)
        return;
    // The grabber collects from the roots on its worker and reports to onGrabListDone with the
    // same tag.
    auto grabber = std::make_shared<KRABatchFileListGrabberDialog>(weak_from_this(), tag, justURLs, m_rootFolders);
    host->setCurrentPanel(grabber);
    grabber->view(); // starts the worker even where the host shows nothing (tests)
}

void KRABatchConvertDialog::onGrabListDone(unsigned tag, const std::optional<std::vector<clFileListEntryRef>>& results,
                                           const std::vector<clFileListEntryRef>& missing)
{
    const auto host = m_host.lock();
    if (!host)
        return;
    // No results means the grab did not finish; the panel comes back with nothing shown.
    if (!results) {
        host->setCurrentPanel(shared_from_this());
        return;
    }
    if (!missing.empty()) {
        // One message for all of them; their folders are listed again, which drops them.
        QStringList paths;
        std::set<clFolderListEntry*> refreshed;
        // One refresh per folder, though many of its files may be missing.
        for (const clFileListEntryRef& file : missing) {
            paths << file->path();
            if (const clFolderListEntryRef folder = file->parent(); folder && refreshed.insert(folder.get()).second)
                folder->beginRefresh();
        }
        // With nothing left to use, the panel returns before the message so it is shown over this
        // panel.
        if (results->empty())
            host->setCurrentPanel(shared_from_this());
        showProblem(QKNoFilesSelectedMsg::missingFilesText(paths));
        if (results->empty())
            return;
    }
    // Nothing ticked survived the filters and the disk: the panel returns with the no-files
    // message.
    if (results->empty()) {
        host->setCurrentPanel(shared_from_this());
        showMessage();
        return;
    }
    QList<QUrl> urls;
    for (const clFileListEntryRef& row : *results)
        urls << row->url();
    const std::vector<clFileListEntryRef>& rows = *results;
    QKAppDelegateMethods* delegate = QKAppDelegateMethods::shared();
    // Tag 1 opens the list panel, 2 starts a conversion, 3 concatenates; any other tag only
    // returns to this panel.
    switch (tag) {
    case 1:
        host->setCurrentPanel(KRABatchFileListDialog::create(rows, shared_from_this()));
        break;
    case 2:
        if (delegate)
            delegate->preConvertFrom(urls, host, shared_from_this());
        break;
    case 3:
        // Concatenation needs at least two files; with one, the panel returns and says so.
        if (urls.size() == 1) {
            host->setCurrentPanel(shared_from_this());
            showMessage(QStringLiteral("More than one file required for concatenation."));
        } else if (delegate) {
            delegate->beginConcatenate(urls, host, shared_from_this());
        }
        break;
    default:
        host->setCurrentPanel(shared_from_this());
        break;
    }
}

void KRABatchConvertDialog::onSubDialogDone()
{
    // A sub-panel that finished goes back to this one.
    if (const auto host = m_host.lock())
        host->panelBacktraceTo(shared_from_this());
}

// ---- Menus ----

QList<QUrl> KRABatchConvertDialog::actionFiles() const
{
    QList<QUrl> urls;
    if (!m_fileList)
        return urls;
    QList<int> rows;
    for (const QModelIndex& index : m_fileList->selectionModel()->selectedRows())
        rows << index.row();
    // Selected rows in table order. A right-clicked row outside the selection stands alone
    // instead.
    std::sort(rows.begin(), rows.end());
    if (m_menuRow >= 0 && !rows.contains(m_menuRow))
        rows = {m_menuRow};
    for (int row : rows)
        if (const clFileListEntryRef file = m_filesModel->fileAt(row))
            urls << file->url();
    return urls;
}

void KRABatchConvertDialog::showFolderMenu(const QPoint& at)
{
    // The folder under the pointer, or none on empty space. It is held while the menu is open.
    m_menuFolder = m_treeModel->refAt(m_folderTree->indexAt(at));
    QMenu menu(m_folderTree);
    const clFolderListEntryRef folder = m_menuFolder;
    auto add = [&](const QString& text, bool enabled, std::function<void()> action) {
        QAction* item = menu.addAction(text);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, std::move(action));
    };
    // The three tick entries set a state directly rather than advancing it as a click does; all
    // need a folder under the pointer.
    add(QStringLiteral("Tick With Sub-folders"), folder != nullptr,
        [this, folder] { setFolderCheck(folder, Recursive); });
    add(QStringLiteral("Tick This Folder Only"), folder != nullptr,
        [this, folder] { setFolderCheck(folder, NonRecursive); });
    add(QStringLiteral("Untick"), folder != nullptr, [this, folder] { setFolderCheck(folder, Unchecked); });
    menu.addSeparator();
    // Untick All asks first, as the Clear All button does, and is disabled when nothing is ticked.
    add(QStringLiteral("Untick All"), !allRootsUnchecked(), [this] { onButtonReset(); });
    menu.addSeparator();
    add(QStringLiteral("Show in File Manager"), folder != nullptr,
        [folder] { XOpenWithWorkspace(XStrFromQString(folder->path())); });
    // exec blocks until the menu closes; the held folder is then let go.
    menu.exec(m_folderTree->viewport()->mapToGlobal(at));
    m_menuFolder.reset();
}

void KRABatchConvertDialog::showFileMenu(const QPoint& at)
{
    // The row under the pointer, or -1 on empty space, read by actionFiles while the menu is
    // built.
    m_menuRow = m_fileList->indexAt(at).row();
    const bool selected = m_fileList->selectionModel()->hasSelection();
    const bool shown = !m_curFiles.empty();
    QMenu menu(m_fileList);
    auto add = [&](const QString& text, bool enabled, std::function<void()> action) {
        QAction* item = menu.addAction(text);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, std::move(action));
    };
    // Tick and untick act on the selection, the entries below them on every row shown.
    add(QStringLiteral("Tick Selected"), selected, [this] { onFilesToggleCheckSelected(true); });
    add(QStringLiteral("Untick Selected"), selected, [this] { onFilesToggleCheckSelected(false); });
    menu.addSeparator();
    add(QStringLiteral("Tick All"), shown, [this] { onFilesCheckAll(true); });
    add(QStringLiteral("Untick All"), shown, [this] { onFilesCheckAll(false); });
    add(QStringLiteral("Invert Ticks"), shown, [this] { onFilesInvertSelection(); });
    menu.addSeparator();
    // The files are fixed now, so the actions use the rows as they were when the menu opened.
    const QList<QUrl> files = actionFiles();
    add(QStringLiteral("Show in File Manager"), m_curFolder != nullptr, [this, files] {
        // With files, they are revealed; without any, the folder shown is opened.
        if (!files.isEmpty())
            XRevealInFileManager(files);
        else if (m_curFolder)
            XOpenWithWorkspace(XStrFromQString(m_curFolder->path()));
    });
    add(QStringLiteral("Concatenate..."), m_fileList->selectionModel()->selectedRows().size() > 1, [this, files] {
        const auto host = m_host.lock();
        if (QKAppDelegateMethods* delegate = QKAppDelegateMethods::shared(); delegate && host)
            delegate->beginConcatenate(files, host, shared_from_this());
    });
    menu.exec(m_fileList->viewport()->mapToGlobal(at));
    // Cleared after the menu closes, so later calls to actionFiles use the selection alone.
    m_menuRow = -1;
}
