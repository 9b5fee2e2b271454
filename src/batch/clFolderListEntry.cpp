#include "batch/clFolderListEntry.h"

#include "batch/KRAFileFilter.h"
#include "batch/KRAWorkerPool.h"
#include "batch/QKMediaFormatFilter.h"
#include "kit/QKNamedImages.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XMainQueue.h"
#include "xclass/XTempFile.h"

#include <QHash>
#include <QSet>
#include <QtDebug>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>

namespace {

// The words stored in the selection map for each folder state. The array is indexed by the state
// value, so its order must follow Recursive, NonRecursive, SubSelected and IndivSelected.
// Unchecked folders get no entry at all, and files are stored with "Checked".
const char* const kWords[] = {"Recursive", "NonRecursive", "SubSelected", "IndivSelected"};

// The bytes the POSIX calls take for a path; Text turns names read from the disk back into text.
std::string Bytes(const QString& path)
{
    return XStrFromQString(path).ToUTF8String();
}

QString Text(const char* bytes)
{
    // Most names are plain ASCII: those need none of the lossless decoding's work.
    bool ascii = true;
    // One pass finds both the length and whether every byte is below 0x80.
    size_t length = 0;
    for (; bytes[length]; ++length)
        ascii = ascii && static_cast<unsigned char>(bytes[length]) < 0x80;
    if (ascii)
        return QString::fromLatin1(bytes, static_cast<qsizetype>(length));
    return XStrToQString(XStr::FromUTF8(bytes));
}

QDateTime FromStatx(const statx_timestamp& time)
{
    // Sub-millisecond parts are cut off: tv_sec 2 and tv_nsec 1500000 give 2001 ms.
    return QDateTime::fromMSecsSinceEpoch(time.tv_sec * 1000LL + time.tv_nsec / 1000000, Qt::UTC);
}

// The state a selection word stands for; Unchecked for anything else.
int StateOfWord(const QVariant& value)
{
    // A value that is not a string, such as a nested map or a number, counts as Unchecked.
    if (value.typeId() != QMetaType::QString)
        return Unchecked;
    const QString word = value.toString();
    // Only the four folder words are tried, so the file word "Checked" found at a folder's path
    // gives Unchecked.
    for (int state = Recursive; state <= IndivSelected; ++state)
        if (word == QLatin1String(kWords[state]))
            return state;
    return Unchecked;
}

// A time in the file-time units of the media information: 100 ns since 1601.
uint64_t FileTime(const QDateTime& time)
{
    constexpr int64_t kSeconds1601To1970 = 11644473600LL;
    // Milliseconds since 1970 are shifted to 1601 and scaled by 10000 to 100 ns units: the 1970
    // epoch itself, 0 ms, gives 11644473600000 × 10000 = 116444736000000000.
    return static_cast<uint64_t>((time.toMSecsSinceEpoch() + kSeconds1601To1970 * 1000) * 10000);
}

bool Readable(int state)
{
    // The states in which the folder's own files may be ticked and so must be read. SubSelected is
    // left out because it means that only sub-folders hold ticks.
    return state == Recursive || state == NonRecursive || state == IndivSelected || state == Checked;
}

} // namespace

// The rows a worker made of a listing, for the main thread to take.
struct clFolderListEntry::FilesResult {
    // The scan results, which become the folder's m_filesIntermediate on arrival.
    std::vector<clAsyncReadFileRef> records;
    std::vector<clFileListEntryRef> files;
    // Only rows whose file is missing from the scan; rows that a filter hides are not listed here.
    std::vector<clFileListEntryRef> gone; // ticked rows whose file is no longer listed
    QList<KRASortDescriptor> sortedBy;
    // The m_filesGeneration the job was made under; on arrival a different value means the rows
    // are stale.
    uint64_t generation = 0;
    // Whether the tick rule ticked any new row, so that the folder's state is raised on arrival.
    bool newTicks = false;
};

KRAFolderTreeOwner::~KRAFolderTreeOwner() = default;
KRACollectSink::~KRACollectSink() = default;

// ---- Globals ----

folderStateImageHelper::folderStateImageHelper()
{
    // One image per state, loaded once per tree instead of once per row.
    for (int state = Recursive; state <= Checked; ++state)
        m_images[state] = QKNamedImages::imageNamed(clFolderListEntry::imageNameForState(state));
}

QImage folderStateImageHelper::checkBoxImageForState(int state) const
{
    // A state out of range gives a null image rather than reading past the array.
    return state >= Recursive && state <= Checked ? m_images[state] : QImage();
}

folderListGlobals::folderListGlobals(const std::weak_ptr<KRAFolderTreeOwner>& owner)
    : m_formats(std::make_unique<QKMediaFormatFilter>()), m_owner(owner)
{
    // The tree's own filter starts with every format enabled.
    m_formats->toggleAll(true);
}

folderListGlobals::~folderListGlobals() = default;

std::shared_ptr<KRAFileFilter> folderListGlobals::fileFilter() const
{
    // The owner is held weakly; once it is gone there is no filter, and BuildRows then lets every
    // media row pass.
    const auto owner = m_owner.lock();
    return owner ? owner->filter() : nullptr;
}

// ---- Construction ----

clFolderListEntry::clFolderListEntry(const QUrl& url, const folderListGlobalsRef& globals,
                                     const clFolderListEntryRef& parent)
    : m_url(url), m_path(XStrToQString(XPathFromFileURL(url))), m_globals(globals), m_parent(parent)
{
    // A child of a recursively ticked folder starts ticked recursively, so folders listed later
    // under such a tick are ticked too.
    if (parent && parent->checkState() == Recursive)
        m_checkState = Recursive;
}

clFolderListEntry::~clFolderListEntry() = default;

clFolderListEntryRef clFolderListEntry::create(const QUrl& url, const clFolderListEntryRef& parent)
{
    // Children share their parent's globals, which hold the format list, the images and the owner.
    return clFolderListEntryRef(new clFolderListEntry(url, parent ? parent->m_globals : nullptr, parent));
}

clFolderListEntryRef clFolderListEntry::rootForURL(const QUrl& url, const std::weak_ptr<KRAFolderTreeOwner>& owner,
                                                   const QString& customName)
{
    // Each root gets its own globals, which its whole subtree then shares.
    auto root = clFolderListEntryRef(new clFolderListEntry(url, std::make_shared<folderListGlobals>(owner), nullptr));
    root->m_customName = customName;
    return root;
}

QList<clFolderListEntryRef> clFolderListEntry::rootFoldersWithOwner(const std::weak_ptr<KRAFolderTreeOwner>& owner)
{
    // True only when the folder can be opened and has at least one entry whose name does not start
    // with a dot.
    auto hasEntries = [](const std::string& path) {
        DIR* dir = opendir(path.c_str());
        if (!dir)
            return false;
        bool any = false;
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') {
                any = true;
                break;
            }
        closedir(dir);
        return any;
    };
    QList<clFolderListEntryRef> roots;
    const char* home = getenv("HOME");
    const char* user = getenv("USER");
    // The home root needs HOME set and non-empty and USER set; its name is built from USER.
    if (home && user && *home)
        roots << rootForURL(XFileURL(XStr::FromUTF8(home)), owner, QStringLiteral("%1's Home").arg(Text(user)));
    roots << rootForURL(XFileURL(XStr(L"/")), owner, QStringLiteral("Computer"));
    // Only the first of the two volume folders with visible entries is added: /run/media/USER is
    // tried before /media/USER.
    if (user && *user)
        for (const std::string& volumes : {std::string("/run/media/") + user, std::string("/media/") + user})
            if (hasEntries(volumes)) {
                roots << rootForURL(XFileURL(XStr::FromUTF8(volumes.c_str())), owner, QStringLiteral("Volumes"));
                break;
            }
    // The gvfs folder of the process's real user id, shown only when something is mounted there.
    const std::string network = "/run/user/" + std::to_string(getuid()) + "/gvfs";
    if (hasEntries(network))
        roots << rootForURL(XFileURL(XStr::FromUTF8(network.c_str())), owner, QStringLiteral("Network"));
    return roots;
}

QString clFolderListEntry::name() const
{
    if (!m_customName.isEmpty())
        return m_customName;
    // Otherwise the last path part: "/a/b" gives "b", and a path ending in "/" gives an empty
    // name.
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? m_path.mid(slash + 1) : m_path;
}

bool clFolderListEntry::lessThan(const clFolderListEntry& other) const
{
    // Natural order compares runs of digits as numbers, so "2" sorts before "10".
    return KRACompareNatural(name(), other.name()) < 0;
}

std::vector<clFileListEntryRef> clFolderListEntry::files() const
{
    // A copy taken under the lock, so the caller can iterate while a load replaces the vector.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_files;
}

std::vector<clFolderListEntryRef> clFolderListEntry::folders() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_folders;
}

QList<QUrl> clFolderListEntry::fileURLs() const
{
    QList<QUrl> urls;
    for (const clFileListEntryRef& file : files())
        urls << file->url();
    return urls;
}

clFolderListEntryRef clFolderListEntry::subFolderAt(const QString& name) const
{
    return subFolderAt(name, folders());
}

clFolderListEntryRef clFolderListEntry::subFolderAt(const QString& name,
                                                    const std::vector<clFolderListEntryRef>& folders)
{
    // A linear search by display name; the first match wins, and no match gives null.
    for (const clFolderListEntryRef& folder : folders)
        if (folder->name() == name)
            return folder;
    return nullptr;
}

void clFolderListEntry::grabRelativePath(QStringList& names, const clFolderListEntry* ancestor) const
{
    QStringList mine;
    // Walks up through the parents until it reaches the ancestor, which is left out, or passes the
    // root. A null ancestor takes every name up to and including the root's, and the result is
    // appended to names.
    for (const clFolderListEntry* node = this; node && node != ancestor;) {
        mine.prepend(node->name());
        const clFolderListEntryRef parent = node->parent();
        node = parent.get();
    }
    names << mine;
}

std::vector<clFileListEntryRef>
clFolderListEntry::sortFilesUsingDescriptors(const QList<KRASortDescriptor>& descriptors)
{
    // Remembered even when no sort is needed, because filesJob makes workers sort their new rows
    // in this order.
    m_sortWanted = descriptors;
    std::vector<clFileListEntryRef> sorted;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_filesSortedBy == descriptors)
            return m_files; // already in that order: a big folder is not sorted again on every refresh
        sorted = m_files;
    }
    // The sort runs without the lock, on a copy, so workers reading m_files are not held up.
    sortRows(sorted, descriptors);
    std::lock_guard<std::mutex> lock(m_lock);
    m_files = sorted;
    m_filesSortedBy = descriptors;
    return sorted;
}

void clFolderListEntry::sortRows(std::vector<clFileListEntryRef>& rows, const QList<KRASortDescriptor>& descriptors)
{
    if (rows.size() < 2 || descriptors.isEmpty())
        return;
    // Each row's sort values are read once per descriptor before sorting, so attribByName runs n
    // times per column instead of on every comparison.
    struct Value {
        QString key, text;
        QVariant plain;
    };
    const size_t count = rows.size();
    std::vector<std::vector<Value>> values(static_cast<size_t>(descriptors.size()), std::vector<Value>(count));
    for (qsizetype d = 0; d < descriptors.size(); ++d) {
        const KRASortDescriptor& descriptor = descriptors[d];
        const QString column = descriptor.identifier();
        for (size_t i = 0; i < count; ++i) {
            Value& value = values[static_cast<size_t>(d)][i];
            if (descriptor.comparison == KRASortComparison::Natural) {
                value.text = rows[i]->attribByName(column, true).toString();
                value.key = KRANaturalSortKey(value.text);
            } else {
                value.plain = rows[i]->attribByName(column, true);
            }
        }
    }
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    // The first descriptor whose values differ decides, and a descending descriptor flips that
    // result. The sort is stable, so rows equal on every column keep their previous order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (qsizetype d = 0; d < descriptors.size(); ++d) {
            const KRASortDescriptor& descriptor = descriptors[d];
            const Value& x = values[static_cast<size_t>(d)][a];
            const Value& y = values[static_cast<size_t>(d)][b];
            const int result = descriptor.comparison == KRASortComparison::Natural
                                   ? KRACompareNatural(x.key, x.text, y.key, y.text)
                                   : KRAComparePlain(x.plain, y.plain);
            if (result != 0)
                return descriptor.ascending ? result < 0 : result > 0;
        }
        return false;
    });
    std::vector<clFileListEntryRef> sorted;
    sorted.reserve(count);
    // The rows are moved in the sorted order of their indices, so no row is copied.
    for (size_t i : order)
        sorted.push_back(std::move(rows[i]));
    rows.swap(sorted);
}

// ---- Listing and scanning (any thread) ----

clFolderListEntry::Listing clFolderListEntry::listFolder(const QString& path)
{
    Listing listing;
    const std::string folder = Bytes(path);
    DIR* dir = opendir(folder.c_str());
    // The errno is kept in the listing, and contentLoaded decides whether the folder is gone or
    // only unreadable.
    if (!dir) {
        listing.errorNumber = errno;
        listing.error = QString::fromLocal8Bit(strerror(errno));
        return listing;
    }
    // statx works relative to the open folder, so no full path needs to be built for each entry.
    const int fd = dirfd(dir);
    // The natural key is computed once per name instead of on every comparison of the sort.
    struct Keyed {
        QString key;
        QString name;
        std::shared_ptr<clAsyncReadFile> file; // none for a folder
    };
    std::vector<Keyed> keyed;
    // Adds a slash only when it is missing, so the root "/" gives "/name" and not "//name".
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') // hidden, and "." and ".."
            continue;
        // An output being written (by this batch or another) is no source: ticked with its
        // folder, it would be converted, or be named as a ticked file gone once it is moved.
        if (XIsTemporaryName(entry->d_name))
            continue;
        const QString name = Text(entry->d_name);
        // A type of DT_UNKNOWN, or a link, falls through to statx below.
        if (entry->d_type == DT_DIR) { // a folder needs no stat: nothing of it is shown
            keyed.push_back({KRANaturalSortKey(name), name, nullptr});
            continue;
        }
        struct statx st {};
        constexpr unsigned int kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME;
        // The link itself is examined and nothing is automounted; an entry that vanished between
        // readdir and statx is skipped.
        if (statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &st) != 0)
            continue;
        if (S_ISLNK(st.stx_mode)) {
            // A link to a file counts as that file; a link to a folder is not followed, so
            // that a ticked tree cannot loop or wander off to the whole disk.
            if (statx(fd, entry->d_name, AT_NO_AUTOMOUNT, kWanted, &st) != 0 || S_ISDIR(st.stx_mode))
                continue;
        }
        if (S_ISDIR(st.stx_mode)) {
            keyed.push_back({KRANaturalSortKey(name), name, nullptr});
            continue;
        }
        auto file = std::make_shared<clAsyncReadFile>();
        file->size = st.stx_size;
        file->lastModified = FromStatx(st.stx_mtime);
        file->accessed = FromStatx(st.stx_atime);
        // Not every file system reports a birth time; without one, created stays an invalid date.
        if (st.stx_mask & STATX_BTIME)
            file->created = FromStatx(st.stx_btime);
        keyed.push_back({KRANaturalSortKey(name), name, std::move(file)});
    }
    closedir(dir);
    // Files and folders are sorted together, the name breaking ties between equal keys. The split
    // below keeps that order, so both lists come out in natural name order, which ListingOrder
    // relies on.
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return KRACompareNatural(a.key, a.name, b.key, b.name) < 0; });
    size_t files = 0;
    for (const Keyed& item : keyed)
        files += item.file ? 1 : 0;
    listing.files.reserve(files);
    listing.folders.reserve(keyed.size() - files);
    for (Keyed& item : keyed) {
        if (item.file) {
            item.file->folder = prefix;
            item.file->name = std::move(item.name);
            listing.files.push_back(std::move(item.file));
        } else {
            // Folders are full paths; makeFolders matches them against the children's path().
            listing.folders.push_back(prefix + item.name);
        }
    }
    return listing;
}

std::optional<std::vector<clAsyncReadFileRef>>
clFolderListEntry::readFromURLs(const std::vector<clAsyncReadFileRef>& files,
                                const std::vector<clAsyncReadFileRef>& hints, bool getMeta,
                                const KillSwitchRef& killSwitch)
{
    // The previous scan's records by name, so an unchanged file is not probed again.
    QHash<QString, clAsyncReadFileRef> byPath;
    byPath.reserve(static_cast<qsizetype>(hints.size()));
    for (const clAsyncReadFileRef& hint : hints)
        byPath.insert(hint->name, hint); // the hints are of the same folder
    std::vector<clAsyncReadFileRef> records;
    records.reserve(files.size());
    for (const clAsyncReadFileRef& file : files) {
        // The kill switch is checked before each file; a raised switch abandons the whole scan and
        // returns none.
        if (killSwitch && killSwitch->die())
            return std::nullopt;
        // A record without a valid modification time is left out of the result.
        if (!file->lastModified.isValid())
            continue;
        const auto hint = byPath.constFind(file->name);
        // A previous record is reused when the name and modification time match and, if
        // information is needed, it already has some. When size, birth and access times match too,
        // the old object itself is kept; a file only read since the last scan, for example, gets a
        // new record that carries the old information.
        if (hint != byPath.constEnd() && hint.value()->lastModified == file->lastModified &&
            (!getMeta || hint.value()->info)) {
            const clAsyncReadFile& old = *hint.value();
            if (old.size == file->size && old.created == file->created && old.accessed == file->accessed) {
                records.push_back(hint.value());
            } else {
                // The information still holds; the facts shown are the ones just read.
                auto record = std::make_shared<clAsyncReadFile>(*file);
                record->info = old.info;
                records.push_back(std::move(record));
            }
            continue;
        }
        // A file the probe cannot read gets no information and is dropped, so it never becomes a
        // row.
        if (getMeta) {
            auto record = std::make_shared<clAsyncReadFile>(*file);
            record->info = QKMediaFileInfo::readLiteInfoFromFile(XStrFromQString(file->path()));
            if (!record->info)
                continue;
            records.push_back(std::move(record));
            continue;
        }
        // With no information needed, the listing's own record is used as it is.
        records.push_back(file);
    }
    return records;
}

// ---- Loading (main thread) ----

bool clFolderListEntry::hasListing() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_allContent != nullptr;
}

bool clFolderListEntry::isWorking() const
{
    // Only one load of the listing or the rows runs at a time, and its holder is set only while it
    // runs.
    return m_loader != nullptr;
}

void clFolderListEntry::wantFolders()
{
    // Only the first request starts a listing; later listings come through beginRefresh.
    if (!m_wantFolders)
        beginLoadFolders();
}

void clFolderListEntry::wantFiles()
{
    // When the folders were never asked for, the rows ride along with the first listing. Otherwise
    // rows are loaded only on the first request.
    if (!m_wantFolders) {
        m_wantFiles = true; // the first listing makes the rows as well
        beginLoadFolders();
        return;
    }
    if (!m_wantFiles)
        beginLoadFiles();
}

void clFolderListEntry::beginRefresh()
{
    // A refresh during a load is remembered and started by finishLoad, so two loads of one folder
    // never run together.
    if (m_loader)
        m_refreshPending = true;
    else
        beginLoadFolders();
}

void clFolderListEntry::finishLoad()
{
    // Called after each accepted result. When that result started a rows load, m_loader is set and
    // the pending refresh waits for that load to end.
    if (m_refreshPending && !m_loader) {
        m_refreshPending = false;
        beginLoadFolders();
    }
}

void clFolderListEntry::beginLoadFolders()
{
    m_wantFolders = true;
    m_loader = std::make_unique<KillSwitchHolder>(); // raises the switch of the load it replaces
    const KillSwitchRef cookie = m_loader->killSwitch();
    const std::weak_ptr<clFolderListEntry> weak = weak_from_this();
    const QString path = m_path;
    // With the files wanted too, their rows are made in the same visit to the worker: a
    // tree listed folder after folder does not wait for two round trips each. Not when the
    // filter needs the files' information: probing them would hold the listing up.
    const std::shared_ptr<KRAFileFilter> filter = m_globals->fileFilter();
    const bool probes = filter && filter->needsInfo();
    // The job is taken now, on the main thread, with the filter and ticks as they are at this
    // moment.
    const std::shared_ptr<const FilesJob> job = m_wantFiles && !probes ? filesJob() : nullptr;
    const bool posted = KRAWorkerPool::shared().post([weak, path, job, cookie] {
        // A load that was replaced before its turn came skips the listing altogether.
        if (cookie->die())
            return;
        Listing listing = listFolder(path);
        std::shared_ptr<FilesResult> files;
        // Rows are only built from a listing that succeeded.
        if (job && listing.ok())
            files = runFilesJob(*job, listing.files, cookie);
        // The folder is held weakly, so a folder dropped from the tree meanwhile receives nothing.
        XPostToMainThread([weak, listing = std::move(listing), files, cookie]() mutable {
            if (const auto self = weak.lock())
                self->contentLoaded(std::move(listing), cookie, files);
        });
    });
    if (!posted)
        m_loader.reset();
}

void clFolderListEntry::contentLoaded(Listing listing, const KillSwitchRef& cookie,
                                      const std::shared_ptr<FilesResult>& files)
{
    // Drops results of a replaced load.
    if (!m_loader || !m_loader->isCurrent(cookie))
        return;
    m_loader.reset();
    // A folder that is gone has nothing in it any more; one that cannot be read for another
    // reason (a permission, a mount that went away for a moment) keeps what it showed.
    const bool gone = listing.errorNumber == ENOENT || listing.errorNumber == ENOTDIR;
    if (!listing.ok() && !gone) {
        // The folder keeps the sub-folders and rows it had; only the owner is told of the error.
        m_accessError = listing.error;
        if (const auto owner = m_globals->owner())
            owner->folderAccessError(this, listing.error, listing.errorNumber);
        finishLoad();
        return;
    }
    // A folder that is gone keeps its error text, and its listing is empty, so below it loses
    // every sub-folder, and its rows are emptied by the rows load.
    m_accessError = listing.error;
    const QString error = listing.error;
    const int errorNumber = listing.errorNumber;
    makeFoldersRefreshOwner(std::make_shared<const Listing>(std::move(listing)));
    if (m_wantFiles) {
        // The rows built with the listing are used only when no filter or tick change came since;
        // otherwise they are built again from this listing.
        if (files && files->generation == m_filesGeneration) {
            // A fresh loader, because filesLoaded accepts only a result whose switch is the
            // current loader's.
            m_loader = std::make_unique<KillSwitchHolder>();
            filesLoaded(*files, m_loader->killSwitch());
        } else {
            beginLoadFiles();
        }
    }
    // A gone folder is reported only after its sub-folders have been cleared.
    if (gone)
        if (const auto owner = m_globals->owner())
            owner->folderAccessError(this, error, errorNumber);
    finishLoad();
}

std::vector<clFolderListEntryRef> clFolderListEntry::getFoldersSynchronously(int timeLimitMs)
{
    m_wantFolders = true;
    // An already listed folder returns its sub-folders at once, without waiting.
    if (!hasListing()) {
        struct Waiter {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Listing> listing;
        };
        auto waiter = std::make_shared<Waiter>();
        // Replaces any running load, whose result is then dropped.
        m_loader = std::make_unique<KillSwitchHolder>();
        const KillSwitchRef cookie = m_loader->killSwitch();
        const std::weak_ptr<clFolderListEntry> weak = weak_from_this();
        const QString path = m_path;
        const bool posted = KRAWorkerPool::shared().post([weak, path, cookie, waiter] {
            Listing listing = listFolder(path);
            {
                std::lock_guard<std::mutex> lock(waiter->mutex);
                // The waiter gets a copy; the listing itself goes to the main thread below.
                waiter->listing = listing;
            }
            waiter->done.notify_all();
            // Too late for the caller: it arrives like any background listing.
            XPostToMainThread([weak, listing = std::move(listing), cookie]() mutable {
                if (const auto self = weak.lock())
                    self->contentLoaded(std::move(listing), cookie);
            });
        });
        std::optional<Listing> got;
        if (posted) {
            std::unique_lock<std::mutex> lock(waiter->mutex);
            // Waits at most timeLimitMs, with a negative limit taken as 0; the predicate covers
            // spurious wake-ups.
            waiter->done.wait_for(lock, std::chrono::milliseconds(std::max(timeLimitMs, 0)),
                                  [&] { return waiter->listing.has_value(); });
            got = waiter->listing;
        } else {
            m_loader.reset();
        }
        // On a timeout nothing is applied here, and the folders returned are those the folder had
        // before; the listing arrives later through the main thread.
        if (got)
            contentLoaded(*got, cookie); // the posted copy is then stale and dropped
    }
    return folders();
}

clFoldersAddRemove clFolderListEntry::makeFolders(const std::shared_ptr<const Listing>& listing)
{
    // Children by path: each path found in the new listing is erased from the map, so what remains
    // at the end is the folders that are gone.
    const std::vector<clFolderListEntryRef> old = folders();
    std::map<QString, clFolderListEntryRef> byPath;
    for (const clFolderListEntryRef& child : old)
        byPath[child->path()] = child;
    // The saved selection is fetched once for all new children.
    const QVariant selection = [&] {
        const auto owner = m_globals->owner();
        return owner ? owner->currentSelection() : QVariant();
    }();
    std::vector<clFolderListEntryRef> added;
    for (const QString& path : listing->folders) {
        const auto it = byPath.find(path);
        if (it != byPath.end()) {
            byPath.erase(it);
            continue;
        }
        auto child = create(XFileURL(XStrFromQString(path)), shared_from_this());
        // A new child takes its ticks from the saved selection, as the parent's state allows.
        child->applySelectionData(selection);
        added.push_back(child);
    }
    // The new children are sorted by name so they can be merged into the sorted kept ones.
    std::stable_sort(added.begin(), added.end(),
                     [](const clFolderListEntryRef& a, const clFolderListEntryRef& b) { return a->lessThan(*b); });
    clFoldersAddRemove change;
    change.numFoldersBefore = old.size();
    std::vector<clFolderListEntryRef> kept;
    bool tickedGone = false;
    for (size_t i = 0; i < old.size(); ++i) {
        if (byPath.count(old[i]->path())) {
            // Removed indices are counted in the old order.
            change.foldersRemoved << static_cast<int>(i);
            if (old[i]->checkState() != Unchecked) {
                // A ticked folder that is gone takes its ticks along: made again, it comes
                // back unticked rather than from stale data.
                tickedGone = true;
                forget(old[i]->path());
            }
        } else {
            kept.push_back(old[i]);
        }
    }
    change.foldersToRefresh = QList<clFolderListEntryRef>(kept.begin(), kept.end());
    // A folder made while the tree is shown takes its place among its sorted siblings.
    std::vector<clFolderListEntryRef> merged;
    merged.reserve(kept.size() + added.size());
    // Merges two sorted lists; each new folder goes before the first kept one that sorts after it.
    // Kept [a, c] and added [b] give [a, b, c] with foldersAdded [1], an index in the new order.
    for (size_t k = 0, a = 0; k < kept.size() || a < added.size();) {
        if (a < added.size() && (k == kept.size() || added[a]->lessThan(*kept[k]))) {
            change.foldersAdded << static_cast<int>(merged.size());
            merged.push_back(added[a++]);
        } else {
            merged.push_back(kept[k++]);
        }
    }
    {
        // The listing and the sub-folders made of it show together: a collection that finds the
        // folder listed walks that listing's sub-folders, never the list from before it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_allContent = listing;
        m_folders = std::move(merged);
    }
    // The tick states are settled after the lock is released, as settling reads folders() again.
    if (tickedGone)
        settleAfterRemoval();
    return change;
}

void clFolderListEntry::makeFoldersRefreshOwner(const std::shared_ptr<const Listing>& listing)
{
    const clFoldersAddRemove change = makeFolders(listing);
    if (const auto owner = m_globals->owner())
        owner->folderAddRemoveFolders(this, change);
}

namespace {

// What decides the ticks of rows a folder has not shown before.
struct TickRule {
    // The folder's state when the job was made.
    int state = Unchecked;
    QVariantMap selection;
    bool tick(const clAsyncReadFile& file) const
    {
        // Whole-folder ticks tick every new row; otherwise a new row is ticked only when the saved
        // selection names its path.
        return state == Recursive || state == NonRecursive || (!selection.isEmpty() && selection.contains(file.path()));
    }
};

} // namespace

namespace {

// The rows of the scanned records that pass the format list and the filter: rows the folder
// already has are refreshed (their ticks kept), the others are made with the rule's ticks.
// Runs on a worker for a load and on the main thread after a filter change.
void BuildRows(const std::vector<clAsyncReadFileRef>& records, const std::vector<clFileListEntryRef>& existing,
               const QKMediaFormatFilter& formats, const KRAFileFilter* filter, const TickRule& rule,
               const std::weak_ptr<clFolderListEntry>& folder, std::vector<clFileListEntryRef>& files,
               std::vector<clFileListEntryRef>& gone, bool& newTicks)
{
    QHash<QString, clFileListEntryRef> byPath;
    byPath.reserve(static_cast<qsizetype>(existing.size()));
    // The folder's existing rows by name, so a rescan keeps their objects and their ticks.
    for (const clFileListEntryRef& file : existing)
        byPath.insert(file->name(), file); // rows of this folder
    // Only ticked rows can be reported gone, and only when their name is missing from the scan.
    if (!byPath.isEmpty()) {
        QSet<QString> onDisk;
        onDisk.reserve(static_cast<qsizetype>(records.size()));
        for (const clAsyncReadFileRef& record : records)
            onDisk.insert(record->name);
        for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
            if (it.value()->checked() && !onDisk.contains(it.key()))
                gone.push_back(it.value());
    }
    files.reserve(records.size());
    for (const clAsyncReadFileRef& record : records) {
        // The format list is tested first, then the user's filter; a row failing either is left
        // out but is not reported gone.
        const std::optional<QString> format = formats.fileTypeOfPath(record->name);
        if (!format)
            continue;
        if (filter && !filter->testPath(record->name, record->info.get(), FileTime(record->lastModified)))
            continue;
        // An existing row is refreshed and keeps its tick; only new rows take the rule's tick.
        const auto it = byPath.constFind(record->name);
        if (it != byPath.constEnd()) {
            it.value()->refresh(record, *format);
            files.push_back(it.value());
            continue;
        }
        auto file = std::make_shared<clFileListEntry>(record, *format, folder);
        if (rule.tick(*record)) {
            file->setCheckedInner(true);
            newTicks = true;
        }
        files.push_back(std::move(file));
    }
}

// The order rows of a listing come in, listing order being natural order of names.
const QList<KRASortDescriptor>& ListingOrder()
{
    // The order listFolder already gives, so rows in this order need no sorting.
    static const QList<KRASortDescriptor> order{KRASortDescriptor::forColumn(QStringLiteral("Name"))};
    return order;
}

} // namespace

// What a worker needs to make the rows of a listing, taken on the main thread.
struct clFolderListEntry::FilesJob {
    // Held weakly so a queued job does not keep a dropped folder alive.
    std::weak_ptr<clFolderListEntry> folder;
    folderListGlobalsRef globals;
    // The folder's previous scan records, passed to readFromURLs as hints.
    std::vector<clAsyncReadFileRef> hints;
    // The folder's rows at the time, reused by name by BuildRows.
    std::vector<clFileListEntryRef> existing;
    std::shared_ptr<const KRAFileFilter> filter;
    bool getMeta = false;
    TickRule rule;
    QList<KRASortDescriptor> sortBy;
    // m_filesGeneration when the job was made, carried into the result for the check on arrival.
    uint64_t generation = 0;

    // None when the kill switch was raised.
    std::shared_ptr<FilesResult> run(const std::vector<clAsyncReadFileRef>& files, const KillSwitchRef& cookie) const
    {
        auto records = readFromURLs(files, hints, getMeta, cookie);
        // A raised switch after the scan also drops the result, so no rows are built for it.
        if (!records || cookie->die())
            return nullptr;
        auto result = std::make_shared<FilesResult>();
        result->records = std::move(*records);
        result->generation = generation;
        BuildRows(result->records, existing, globals->formats(), filter.get(), rule, folder, result->files,
                  result->gone, result->newTicks);
        // Rows arrive in listing order, so only another wanted order needs a sort.
        if (sortBy != ListingOrder())
            sortRows(result->files, sortBy);
        result->sortedBy = sortBy;
        return result;
    }
};

std::shared_ptr<clFolderListEntry::FilesResult>
clFolderListEntry::runFilesJob(const FilesJob& job, const std::vector<clAsyncReadFileRef>& files,
                               const KillSwitchRef& cookie)
{
    return job.run(files, cookie);
}

std::shared_ptr<const clFolderListEntry::FilesJob> clFolderListEntry::filesJob()
{
    auto job = std::make_shared<FilesJob>();
    job->folder = weak_from_this();
    job->globals = m_globals;
    {
        // The rows and records are copied together under the lock, so they come from the same
        // state.
        std::lock_guard<std::mutex> lock(m_lock);
        job->hints = m_filesIntermediate;
        job->existing = m_files;
    }
    // The worker works on copies: the window may change its filter and its selection meanwhile
    // (and then the rows are built again on arrival).
    const std::shared_ptr<KRAFileFilter> current = m_globals->fileFilter();
    job->filter = current ? std::make_shared<const KRAFileFilter>(*current) : nullptr;
    job->getMeta = job->filter && job->filter->needsInfo();
    job->rule.state = checkState();
    // A saved selection is consulted only for the partial states; whole-folder ticks decide by
    // themselves.
    if (job->rule.state != Recursive && job->rule.state != NonRecursive)
        if (const auto owner = m_globals->owner())
            job->rule.selection = owner->currentSelection().toMap();
    // With no order asked for yet, rows stay in listing order.
    job->sortBy = m_sortWanted.isEmpty() ? ListingOrder() : m_sortWanted;
    job->generation = m_filesGeneration;
    return job;
}

void clFolderListEntry::beginLoadFiles()
{
    m_wantFiles = true;
    std::shared_ptr<const Listing> listing;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Without a listing there is nothing to scan yet; m_wantFiles stays set, so contentLoaded
        // starts the rows load once the listing arrives.
        if (!m_allContent)
            return;
        listing = m_allContent;
    }
    const std::shared_ptr<const FilesJob> job = filesJob();
    m_loader = std::make_unique<KillSwitchHolder>();
    const KillSwitchRef cookie = m_loader->killSwitch();
    const std::weak_ptr<clFolderListEntry> weak = weak_from_this();
    // A scan that probes files for information can take long, so it goes to the slow lane.
    const KRAWorkerPool::Lane lane = job->getMeta ? KRAWorkerPool::Lane::Slow : KRAWorkerPool::Lane::Quick;
    const bool posted = KRAWorkerPool::shared().post(
        [weak, listing = std::move(listing), job, cookie] {
            const std::shared_ptr<FilesResult> result = runFilesJob(*job, listing->files, cookie);
            // A cancelled scan posts nothing.
            if (!result)
                return;
            XPostToMainThread([weak, result, cookie] {
                if (const auto self = weak.lock())
                    self->filesLoaded(*result, cookie);
            });
        },
        lane);
    if (!posted)
        m_loader.reset();
}

void clFolderListEntry::filesLoaded(FilesResult& result, const KillSwitchRef& cookie)
{
    // Drops results of a replaced load.
    if (!m_loader || !m_loader->isCurrent(cookie))
        return;
    m_loader.reset();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The records are facts of the disk and hold whatever filter or ticks apply, so they are
        // kept even when the rows turn out stale.
        m_filesIntermediate = std::move(result.records);
    }
    m_filesReady = true;
    // Stale rows are built again on the main thread from the new records, with the filter and
    // ticks as they are now.
    if (result.generation != m_filesGeneration) {
        filterFileList();
    } else {
        // The tick is checked again, because the user may have changed it after the job was made.
        for (const clFileListEntryRef& file : result.gone)
            if (file->checked())
                forget(file->path());
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_files = std::move(result.files);
            m_filesSortedBy = result.sortedBy;
            m_filesInList = true;
        }
        afterFilesChanged(result.newTicks);
    }
    // The information load runs after the rows are in, then any refresh asked for meanwhile.
    beginLoadFileInfo();
    finishLoad();
}

void clFolderListEntry::afterFilesChanged(bool newTicks)
{
    // Recounted from the rows, because rows may have come or gone.
    recountChecked();
    if (newTicks)
        onHaveFileChecked(true);
    // Individual ticks of files gone from the disk, or from the list by the filter, leave
    // nothing ticked here.
    if (checkState() == IndivSelected && m_checkedFiles <= 0)
        settleAfterRemoval();
    if (const auto owner = m_globals->owner())
        owner->folderFilesListReady(this);
}

void clFolderListEntry::beginLoadFileInfo()
{
    // Information is read only when the table's columns need it; otherwise a running reader is
    // stopped.
    if (!m_globals->loadInfoForColumns) {
        m_infoLoader.reset();
        return;
    }
    // Names of this folder's files, in listing order, which is path order.
    std::vector<QString> paths;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only records that have no information yet.
        for (const clAsyncReadFileRef& record : m_filesIntermediate)
            if (!record->info)
                paths.push_back(record->name);
    }
    // A reader still at work on these files goes on: a rescan of an unchanged folder must
    // not start the probing over.
    if (m_infoLoader && m_infoRunning && *m_infoRunning) {
        // Checks that every wanted name appears in the running reader's list in the same order;
        // both follow listing order. Wanted [b, d] within [a, b, c, d] is covered; [d, b] is not,
        // and the reader is then replaced.
        size_t at = 0;
        bool all = true;
        for (const QString& path : paths) {
            while (at < m_infoPaths.size() && m_infoPaths[at] != path)
                ++at;
            if (at == m_infoPaths.size()) {
                all = false;
                break;
            }
        }
        if (all)
            return;
    }
    // Resetting the holder raises the old reader's switch.
    m_infoLoader.reset();
    m_infoPaths.clear();
    if (paths.empty())
        return;
    m_infoLoader = std::make_unique<KillSwitchHolder>();
    m_infoPaths = paths;
    m_infoFileCursor = m_infoRecordCursor = 0;
    // Shared with the worker, which clears it when its loop ends, so a finished reader is never
    // taken for a running one.
    m_infoRunning = std::make_shared<std::atomic<bool>>(true);
    const KillSwitchRef cookie = m_infoLoader->killSwitch();
    const std::weak_ptr<clFolderListEntry> weak = weak_from_this();
    const std::shared_ptr<std::atomic<bool>> running = m_infoRunning;
    const QString prefix = m_path.endsWith(QLatin1Char('/')) ? m_path : m_path + QLatin1Char('/');
    const bool posted = KRAWorkerPool::shared().post(
        [weak, prefix, paths = std::move(paths), cookie, running] {
            // Clears the flag on every way out of the loop, the early return on cancel included.
            struct Done {
                std::atomic<bool>& running;
                ~Done() { running = false; }
            } done{*running};
            for (const QString& path : paths) {
                if (cookie->die())
                    return;
                const QKMediaFileInfoRef info = QKMediaFileInfo::readLiteInfoFromFile(XStrFromQString(prefix + path));
                if (!info)
                    continue;
                // One post per file, so rows fill in as each probe finishes.
                XPostToMainThread([weak, path, info, cookie] {
                    if (const auto self = weak.lock())
                        self->deliverInfo(path, info, cookie);
                });
            }
        },
        KRAWorkerPool::Lane::Slow);
    // A reader that never started must not look like one still running.
    if (!posted) {
        *m_infoRunning = false;
        m_infoLoader.reset();
    }
}

namespace {

// The index of the first element at or after the cursor (then from the start) that matches.
template <typename T, typename Match>
size_t FindFrom(const std::vector<T>& items, size_t cursor, Match match)
{
    // Tries the cursor first, then wraps round: with 5 items and cursor 3, it checks 3, 4, 0, 1,
    // 2. A cursor equal to the size starts at 0, and no match gives the size.
    for (size_t n = 0; n < items.size(); ++n) {
        const size_t i = (cursor + n) % items.size();
        if (match(items[i]))
            return i;
    }
    return items.size();
}

} // namespace

void clFolderListEntry::deliverInfo(const QString& name, const QKMediaFileInfoRef& info, const KillSwitchRef& cookie)
{
    // Drops information from a replaced reader.
    if (!m_infoLoader || !m_infoLoader->isCurrent(cookie))
        return;
    // The reader goes in listing order: the next record is almost always the one after the
    // last, so a big folder is not searched from the start for every file.
    clFileListEntryRef file;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t record = FindFrom(m_filesIntermediate, m_infoRecordCursor,
                                       [&](const clAsyncReadFileRef& item) { return item->name == name; });
        if (record < m_filesIntermediate.size()) {
            // The record is replaced by a copy and not changed, because a worker's job may still
            // hold the old object as a hint.
            auto updated = std::make_shared<clAsyncReadFile>(*m_filesIntermediate[record]);
            updated->info = info;
            m_filesIntermediate[record] = std::move(updated);
            m_infoRecordCursor = record + 1;
        }
        const size_t row =
            FindFrom(m_files, m_infoFileCursor, [&](const clFileListEntryRef& item) { return item->name() == name; });
        if (row < m_files.size()) {
            file = m_files[row];
            m_infoFileCursor = row + 1;
            // The media columns' values change with it: an order by one of them no longer holds
            // (names, sizes and dates stay as they are).
            if (m_filesSortedBy != ListingOrder())
                m_filesSortedBy.clear();
        }
    }
    if (!file)
        return;
    // The row's format name is looked up again; a format that is now disabled gives an empty name.
    file->refreshInfo(m_globals->formats().fileTypeOfPath(name).value_or(QString()), info);
    if (const auto owner = m_globals->owner())
        owner->folderFileInfoLoaded(this, file);
}

// ---- Filtering ----

void clFolderListEntry::filterFileList()
{
    std::vector<clAsyncReadFileRef> records;
    std::vector<clFileListEntryRef> existing;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        records = m_filesIntermediate;
        existing = m_files;
    }
    // Raised so that a load under way, made with the old filter or ticks, is rebuilt when it
    // arrives.
    ++m_filesGeneration;
    const std::shared_ptr<KRAFileFilter> filter = m_globals->fileFilter();
    TickRule rule;
    rule.state = checkState();
    if (rule.state != Recursive && rule.state != NonRecursive)
        if (const auto owner = m_globals->owner())
            rule.selection = owner->currentSelection().toMap();
    std::vector<clFileListEntryRef> files, gone;
    bool newTicks = false;
    // Rows are built on the main thread from the records already scanned; nothing is read from the
    // disk.
    BuildRows(records, existing, m_globals->formats(), filter.get(), rule, weak_from_this(), files, gone, newTicks);
    // The ticks of files that are no longer on the disk go with them.
    for (const clFileListEntryRef& file : gone)
        forget(file->path());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_files = std::move(files);
        // The rows come in the records' order, which is listing order.
        m_filesSortedBy = ListingOrder();
        m_filesInList = true;
    }
    afterFilesChanged(newTicks);
}

void clFolderListEntry::applyFormatFilterRecur()
{
    ++m_filesGeneration; // a load under way used the filter as it was
    const std::shared_ptr<KRAFileFilter> filter = m_globals->fileFilter();
    bool missingInfo = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Whether any record still lacks the information that a filter may need.
        for (const clAsyncReadFileRef& record : m_filesIntermediate)
            missingInfo = missingInfo || !record->info;
    }
    // A filter that needs information the records lack needs a new scan that probes the files, and
    // only for folders whose rows are wanted and listed. Otherwise rows that have arrived once are
    // filtered again from their records. Each sub-folder is then handled the same way.
    if (filter && filter->needsInfo() && missingInfo) {
        if (m_wantFiles && hasListing())
            beginLoadFiles();
    } else if (m_filesReady) {
        filterFileList();
    }
    for (const clFolderListEntryRef& child : folders())
        child->applyFormatFilterRecur();
}

// ---- Checks ----

void clFolderListEntry::recountChecked()
{
    int64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const clFileListEntryRef& file : m_files)
            count += file->checked() ? 1 : 0;
    }
    // The count is set from the rows each time, so incremental changes through onFileChecked start
    // from a true value.
    m_checkedFiles = count;
}

void clFolderListEntry::setFileChecksDown(bool checked)
{
    const std::vector<clFileListEntryRef> all = files();
    for (const clFileListEntryRef& file : all)
        file->setCheckedInner(checked);
    // Every row now has the same tick, so the count is known without counting.
    m_checkedFiles = checked ? static_cast<int64_t>(all.size()) : 0;
}

void clFolderListEntry::setCheckState(int state)
{
    // An unchanged or out-of-range state does nothing, which also ends the recursion up and down
    // the tree.
    if (state == m_checkState.load() || state < Recursive || state > Checked)
        return;
    m_checkState = state;
    ++m_filesGeneration; // rows a load makes meanwhile would take the old state's ticks
    // The whole-folder states decide everything below: children follow, Recursive as Recursive and
    // the others as Unchecked, and every row is ticked unless the state is Unchecked. The partial
    // states leave children and rows as they are.
    if (state == Unchecked || state == NonRecursive || state == Recursive) {
        // Everything below is now what this state says: no older data may tick it again.
        forget(m_path);
        const int childState = state == Recursive ? Recursive : Unchecked;
        for (const clFolderListEntryRef& child : folders())
            child->setCheckState(childState);
        setFileChecksDown(state != Unchecked);
    }
    const clFolderListEntryRef parent = this->parent();
    if (!parent)
        return;
    const int parentState = parent->checkState();
    // Upward rules: unticking below a Recursive parent demotes it; ticking below an Unchecked
    // parent makes it SubSelected, which climbs further by the same rules; the last sub-folder
    // unticked under a SubSelected parent leaves it IndivSelected when it still has ticked files,
    // else Unchecked.
    if (state != Recursive && parentState == Recursive) {
        // Not everything below the parent is ticked any more: it keeps its own files and the
        // ticks of its sub-folders as they are, which a saved selection can say exactly.
        parent->demoteRecursive();
    } else if (state != Unchecked && parentState == Unchecked)
        parent->setCheckState(SubSelected);
    else if (state == Unchecked && parentState == SubSelected && parent->allChildrenUnchecked())
        parent->setCheckState(parent->filesCheckState() != 0 ? IndivSelected : Unchecked);
}

void clFolderListEntry::demoteRecursive()
{
    // Stops at the first ancestor that is not Recursive.
    if (checkState() != Recursive)
        return;
    // Set directly rather than through setCheckState, which would untick the folder's sub-folders.
    m_checkState = NonRecursive; // nothing below changes
    ++m_filesGeneration;
    if (const clFolderListEntryRef parent = this->parent())
        parent->demoteRecursive();
}

bool clFolderListEntry::allChildrenUnchecked() const
{
    for (const clFolderListEntryRef& child : folders())
        if (child->checkState() != Unchecked)
            return false;
    return true;
}

int clFolderListEntry::filesCheckState() const
{
    const int64_t checked = m_checkedFiles;
    // 0 for none ticked, 1 for all, -1 for some: 3 ticked of 5 rows give -1.
    if (checked <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    return checked >= static_cast<int64_t>(m_files.size()) ? 1 : -1;
}

void clFolderListEntry::setFilesCheckState(int state)
{
    // Only all (1) or none (0) can be set; -1 is ignored.
    if (state != 0 && state != 1)
        return;
    setFileChecksDown(state == 1);
    settleAfterFileChange();
}

void clFolderListEntry::invertFilesCheckState()
{
    int64_t count = 0;
    for (const clFileListEntryRef& file : files()) {
        const bool checked = !file->checked();
        file->setCheckedInner(checked);
        count += checked ? 1 : 0;
    }
    m_checkedFiles = count;
    settleAfterFileChange();
}

void clFolderListEntry::onFileChecked(bool checked)
{
    // Adjusted by one instead of recounting every row on each click.
    m_checkedFiles += checked ? 1 : -1;
    settleAfterFileChange();
}

void clFolderListEntry::settleAfterFileChange()
{
    // A folder ticked as a whole whose files are no longer all ticked holds individual ticks:
    // saying so keeps a saved selection exact (a whole-folder tick brings back every file).
    const int state = checkState();
    if ((state == Recursive || state == NonRecursive) && m_checkedFiles < static_cast<int64_t>(files().size()))
        setCheckState(IndivSelected);
    // The folder's state then follows whether any of its own files are still ticked.
    onHaveFileChecked(m_checkedFiles > 0);
}

void clFolderListEntry::onHaveFileChecked(bool any)
{
    const int state = checkState();
    if (any) {
        // A first ticked file makes an unticked or SubSelected folder IndivSelected.
        if (state == Unchecked || state == SubSelected)
            setCheckState(IndivSelected);
    } else if (state == IndivSelected) {
        // The last file unticked leaves the folder SubSelected when sub-folders still hold ticks,
        // else Unchecked.
        setCheckState(allChildrenUnchecked() ? Unchecked : SubSelected);
    }
}

namespace {
// While a folder settles after its rows changed, its new state is a consequence, not the
// user's word: the selection data keeps what it says below (the ticks of files a filter hides
// come back with them).
int g_keepSelectionData = 0;
} // namespace

void clFolderListEntry::settleAfterRemoval()
{
    // While the counter is above zero, forget does nothing; the destructor restores it on every
    // way out.
    ++g_keepSelectionData;
    struct Done {
        ~Done() { --g_keepSelectionData; }
    } done;
    const int state = checkState();
    const bool noFolders = allChildrenUnchecked();
    // Like postRefresh, but the selection data is kept.
    if (state == IndivSelected && m_checkedFiles <= 0)
        setCheckState(noFolders ? Unchecked : SubSelected);
    else if (state == SubSelected && noFolders)
        setCheckState(m_checkedFiles > 0 ? IndivSelected : Unchecked);
}

void clFolderListEntry::forget(const QString& path) const
{
    // Skipped while settling after removal, so the ticks of rows a filter hides come back with
    // them.
    if (g_keepSelectionData > 0)
        return;
    if (const auto owner = m_globals ? m_globals->owner() : nullptr)
        owner->forgetSelection(path);
}

void clFolderListEntry::postRefresh()
{
    // The same settling as settleAfterRemoval, except that the selection data below is forgotten
    // where states drop.
    const int state = checkState();
    if (state == IndivSelected && m_checkedFiles <= 0)
        setCheckState(allChildrenUnchecked() ? Unchecked : SubSelected);
    else if (state == SubSelected && allChildrenUnchecked())
        setCheckState(Unchecked);
}

int clFolderListEntry::nextCheckStateOnClick(int state)
{
    // Each click cycles Unchecked → Recursive → NonRecursive → Unchecked; any other state goes to
    // Unchecked.
    switch (state) {
    case Recursive:
        return NonRecursive;
    case Unchecked:
        return Recursive;
    default:
        return Unchecked;
    }
}

QString clFolderListEntry::imageNameForState(int state)
{
    // Indexed by state value, like kWords, and covering all six states.
    static const char* const kImages[] = {"1-SelRecursive", "2-SelNonRecur", "3-SubSelected",
                                          "4-Indiv",        "5-Unchecked",   "6-Checked"};
    return state >= Recursive && state <= Checked ? QString::fromLatin1(kImages[state]) : QString();
}

QImage clFolderListEntry::checkImage() const
{
    return m_globals ? m_globals->images().checkBoxImageForState(checkState()) : QImage();
}

// ---- Selection data ----

void clFolderListEntry::collectSelectionData(QVariantMap& data, const QVariantMap& previous) const
{
    const int state = checkState();
    // Only the four folder words are stored; an Unchecked folder's entry is removed.
    if (state >= Recursive && state <= IndivSelected)
        data.insert(m_path, QString::fromLatin1(kWords[state]));
    else
        data.remove(m_path);
    // What this tree never listed it cannot say: the previous data's entries stand for it.
    const QString prefix = m_path.endsWith(QLatin1Char('/')) ? m_path : m_path + QLatin1Char('/');
    // Copies the previous data's entries under the folder: every level when deeper, else only
    // direct children. For the prefix "/a/", it keeps "/a/x.mp4" but not "/a/b/y.mp4". Keys with a
    // common prefix sit together in the ordered map, so the walk starts at lowerBound and stops at
    // the first key outside it.
    auto keepPrevious = [&](bool deeper) {
        for (auto it = previous.lowerBound(prefix); it != previous.end() && it.key().startsWith(prefix); ++it)
            if (deeper || !it.key().mid(prefix.size()).contains(QLatin1Char('/')))
                data.insert(it.key(), it.value());
    };
    // Rows that have arrived say each file's tick exactly. Before they arrive, the partial states
    // keep the previous file entries; Recursive and Unchecked need none, as the state says it for
    // every file.
    if (m_filesReady) {
        for (const clFileListEntryRef& file : files()) {
            if (file->checked())
                data.insert(file->path(), QStringLiteral("Checked"));
            else
                data.remove(file->path());
        }
    } else if (state != Recursive && state != Unchecked) {
        keepPrevious(false);
    }
    // Below a folder ticked recursively everything is ticked; below any other ticked folder
    // the sub-folders have ticks of their own.
    if (state == NonRecursive || state == SubSelected || state == IndivSelected) {
        // A listed folder asks its sub-folders; an unlisted one keeps every previous entry below
        // it.
        if (hasListing())
            for (const clFolderListEntryRef& child : folders())
                child->collectSelectionData(data, previous);
        else
            keepPrevious(true);
    }
}

void clFolderListEntry::applySelectionData(const QVariant& data)
{
    // Anything but a map counts as no selection, which leaves every file unticked.
    const QVariantMap map = data.typeId() == QMetaType::QVariantMap ? data.toMap() : QVariantMap();
    const clFolderListEntryRef parent = this->parent();
    // A root acts as if its parent were SubSelected, so its own entry decides.
    const int parentState = parent ? parent->checkState() : static_cast<int>(SubSelected);
    // A whole-folder parent overrides the data for this subtree.
    if (parentState == Recursive || parentState == Unchecked) {
        applyState(parentState, map);
        return;
    }
    const auto it = map.find(m_path);
    applyState(it == map.end() ? static_cast<int>(Unchecked) : StateOfWord(it.value()), map);
}

bool clFolderListEntry::forgetInSelection(QVariant& selection, const QString& path)
{
    if (selection.typeId() != QMetaType::QVariantMap)
        return false;
    // Returns false at once when neither the path nor anything below it is in the map, so an
    // unchanged selection is not rewritten.
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    const QVariantMap old = selection.toMap();
    const auto below = old.lowerBound(prefix);
    if (!old.contains(path) && (below == old.end() || !below.key().startsWith(prefix)))
        return false;
    QVariantMap map = old;
    map.remove(path);
    // Because the prefix ends in a slash, "/a/" erases "/a/x" but not "/ab/x".
    for (auto it = map.lowerBound(prefix); it != map.end() && it.key().startsWith(prefix);)
        it = map.erase(it);
    selection = map;
    return true;
}

void clFolderListEntry::applyState(int state, const QVariantMap& data)
{
    m_checkState = state; // straight in: the whole subtree is being set from the data
    ++m_filesGeneration;
    const bool all = state == Recursive || state == NonRecursive;
    int64_t count = 0;
    for (const clFileListEntryRef& file : files()) {
        // A file is ticked under a whole-folder state, or when the data names its path and the
        // state is not Unchecked.
        const bool checked = all || (state != Unchecked && data.contains(file->path()));
        file->setCheckedInner(checked);
        count += checked ? 1 : 0;
    }
    m_checkedFiles = count;
    for (const clFolderListEntryRef& child : folders()) {
        // Whole states go down directly, while other states let each child read its own entry from
        // the data.
        if (state == Recursive || state == Unchecked)
            child->applyState(state, data);
        else
            child->applySelectionData(data);
    }
}

// ---- Collecting (worker) ----

namespace {

struct CollectContext {
    KRACollectSink& sink;
    const QKMediaFormatFilter& formats;
    std::shared_ptr<KRAFileFilter> filter;
    QVariantMap selection;
    // Folders already walked, as device and inode pairs, so a folder reached by two paths is
    // collected once.
    std::set<std::pair<uint64_t, uint64_t>> visited;
};

void LogSkipped(const QString& path, const QString& why)
{
    qWarning("Marvoni Video Converter: a ticked folder was skipped: %s: %s", qUtf8Printable(path), qUtf8Printable(why));
}

// First visit of the real folder at path.
bool FirstVisit(CollectContext& context, const QString& path)
{
    struct stat st {};
    // stat follows links, so a linked folder and its target count as one visit; a folder that
    // cannot be read is logged and skipped.
    if (stat(Bytes(path).c_str(), &st) != 0) {
        LogSkipped(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // insert's second value is false when the pair was already there.
    return context.visited.insert({st.st_dev, st.st_ino}).second;
}

// Whether the selection says anything about folders below the path.
bool SelectionBelow(const CollectContext& context, const QString& path)
{
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    const auto it = context.selection.lowerBound(prefix);
    // True when any key starts with the path followed by a slash.
    return it != context.selection.end() && it.key().startsWith(prefix);
}

// Whether the sub-folders of a folder in that state can hold ticked files.
bool DescendInto(const CollectContext& context, int state, const QString& path)
{
    // Recursive and SubSelected always go down; NonRecursive and IndivSelected go down only when
    // the selection names something below, for example "/a/b/c.mp4" under "/a".
    return state == Recursive || state == SubSelected ||
           ((state == NonRecursive || state == IndivSelected) && SelectionBelow(context, path));
}

int ChildStateFromSelection(const CollectContext& context, int parentState, const QString& path)
{
    // Below a Recursive folder every sub-folder is Recursive; otherwise the selection's word
    // decides, and no entry means Unchecked.
    if (parentState == Recursive)
        return Recursive;
    const auto it = context.selection.find(path);
    return it == context.selection.end() ? static_cast<int>(Unchecked) : StateOfWord(it.value());
}

// The ticked media files of a listing, for a folder in that state.
void EmitFromListing(CollectContext& context, const std::vector<clAsyncReadFileRef>& items, int state)
{
    const bool getMeta = context.filter && context.filter->needsInfo();
    for (const clAsyncReadFileRef& item : items) {
        if (context.sink.aborting())
            return;
        if (!item->lastModified.isValid())
            continue;
        const std::optional<QString> format = context.formats.fileTypeOfPath(item->name);
        if (!format)
            continue;
        // Partial states emit only files the selection names.
        if (state != Recursive && state != NonRecursive && !context.selection.contains(item->path()))
            continue;
        clAsyncReadFileRef record = item;
        // When the filter needs information, each file is probed; a file that cannot be probed is
        // skipped.
        if (getMeta) {
            auto withInfo = std::make_shared<clAsyncReadFile>(*item);
            withInfo->info = QKMediaFileInfo::readLiteInfoFromFile(XStrFromQString(item->path()));
            if (!withInfo->info)
                continue;
            record = std::move(withInfo);
        }
        if (context.filter &&
            !context.filter->testPath(record->name, record->info.get(), FileTime(record->lastModified)))
            continue;
        // A row made only for the sink, with no folder in the tree; it is ticked because it was
        // selected.
        auto file = std::make_shared<clFileListEntry>(record, *format, std::weak_ptr<clFolderListEntry>());
        file->setCheckedInner(true);
        context.sink.addFile(file);
    }
}

void CollectDisk(CollectContext& context, const QString& path, int state);

// The sub-folders of a listing that is not in the tree, in name order.
void CollectDiskChildren(CollectContext& context, const std::vector<QString>& folders, int state)
{
    for (const QString& folder : folders) {
        if (context.sink.aborting())
            return;
        CollectDisk(context, folder, ChildStateFromSelection(context, state, folder));
    }
}

void CollectDisk(CollectContext& context, const QString& path, int state)
{
    // Unchecked folders, an aborted walk and folders already visited stop the walk here.
    if (state == Unchecked || context.sink.aborting() || !FirstVisit(context, path))
        return;
    const clFolderListEntry::Listing listing = clFolderListEntry::listFolder(path);
    if (!listing.ok()) {
        LogSkipped(path, listing.error);
        return;
    }
    // Own files only for the states that tick them; sub-folders only when they can hold ticks.
    if (Readable(state))
        EmitFromListing(context, listing.files, state);
    if (DescendInto(context, state, path))
        CollectDiskChildren(context, listing.folders, state);
}

} // namespace

void clFolderListEntry::collectCheckedFiles(KRACollectSink& sink)
{
    // A single folder is walked as the only root.
    collectCheckedFiles({shared_from_this()}, sink);
}

void clFolderListEntry::collectCheckedFiles(const QList<clFolderListEntryRef>& roots, KRACollectSink& sink)
{
    if (roots.isEmpty())
        return;
    // The format list, the filter and the selection come from the first root's globals and are
    // used for every root.
    const folderListGlobalsRef globals = roots.first()->m_globals;
    const auto owner = globals->owner();
    CollectContext context{
        sink, globals->formats(), globals->fileFilter(), owner ? owner->currentSelection().toMap() : QVariantMap(), {}};
    // The whole walk shares one record of visited folders, so overlapping roots count once.
    std::function<void(const clFolderListEntryRef&)> collect = [&](const clFolderListEntryRef& node) {
        const int state = node->checkState();
        // Unchecked folders, an aborted walk and folders already visited are skipped.
        if (state == Unchecked || sink.aborting() || !FirstVisit(context, node->path()))
            return;
        std::vector<clFileListEntryRef> files;
        std::vector<clFolderListEntryRef> children;
        bool listed = false;
        bool filesReady = false;
        {
            // One snapshot under the folder's lock, so the rows, sub-folders and flags agree.
            std::lock_guard<std::mutex> lock(node->m_lock);
            files = node->m_files;
            children = node->m_folders;
            listed = node->m_allContent != nullptr;
            // The rows count as ready only when they have arrived and are in the list.
            filesReady = node->m_filesReady && node->m_filesInList;
        }
        std::optional<Listing> listing;
        // The disk is read when the folder's own files count but its rows are not ready, or when
        // it was never listed but its sub-folders may hold ticks.
        if ((!filesReady && Readable(state)) || (!listed && DescendInto(context, state, node->path()))) {
            listing = listFolder(node->path());
            if (!listing->ok()) {
                LogSkipped(node->path(), listing->error);
                return;
            }
        }
        // Without ready rows the files come from the listing; with them, each ticked row is sent,
        // or reported missing when its file is gone.
        if (!filesReady && Readable(state))
            EmitFromListing(context, listing->files, state);
        else
            for (const clFileListEntryRef& file : files) {
                if (sink.aborting())
                    return;
                if (!file->checked())
                    continue;
                // The tree may not have caught up with the disk yet.
                if (!file->existsAsFile())
                    sink.fileMissing(file);
                else
                    sink.addFile(file);
            }
        // A listed folder walks its tree children; so does one for which no listing was read.
        if (listed || !listing) {
            for (const clFolderListEntryRef& child : children) {
                if (sink.aborting())
                    return;
                collect(child);
            }
            return;
        }
        // Sub-folders never listed: those the tree has, the others from the disk.
        std::map<QString, clFolderListEntryRef> known;
        for (const clFolderListEntryRef& child : children)
            known[child->path()] = child;
        for (const QString& path : listing->folders) {
            if (sink.aborting())
                return;
            const auto it = known.find(path);
            if (it != known.end())
                collect(it->second);
            else
                CollectDisk(context, path, ChildStateFromSelection(context, state, path));
        }
    };
    for (const clFolderListEntryRef& root : roots) {
        if (sink.aborting())
            return;
        collect(root);
    }
}

QList<QUrl> clFolderListEntry::collectCheckedFolders() const
{
    const int state = checkState();
    // A folder whose own files are ticked is named whole; a SubSelected one names its ticked
    // sub-folders; any other gives none.
    if (Readable(state))
        return {m_url};
    QList<QUrl> urls;
    if (state == SubSelected)
        for (const clFolderListEntryRef& child : folders())
            urls << child->collectCheckedFolders();
    return urls;
}
