/*
 * Watches folders for changes through one inotify instance shared by the whole process, and tells
 * a client on the main thread which watched folders may have changed. Each KRAFileChangeNotify
 * registers its folder list with the Hub. The Hub puts kernel watches on a whole tree, or on each
 * folder and its parent so that renames are seen, and counts the registrations that use each
 * watch. The Hub's thread reads the events, gathers the folders they touch for each registration,
 * and posts the list once the registration's latency has passed since its first untold change. On
 * the main thread a continuity number, bumped on every start, drops deliveries from a registration
 * that was stopped or replaced.
 */
#include "batch/KRAFileChangeNotify.h"

#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XMainQueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// IN_ONLYDIR makes inotify_add_watch fail on anything that is not a folder, so a file path gets no
// watch.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A recursive watch of a huge tree would take the user's whole inotify allowance.
constexpr size_t kMaxFoldersPerRecursiveWatch = 20000;
// Changed folders named to the client between two notifications; past it, all watched ones.
constexpr int kMaxChangedNamed = 4096;

// Bytes and Text convert between the QString paths clients use and the UTF-8 bytes the kernel
// uses.
std::string Bytes(const QString& path)
{
    return XStrFromQString(path).ToUTF8String();
}

QString Text(const std::string& bytes)
{
    return XStrToQString(XStr::FromUTF8(bytes.c_str()));
}

// A path concerns a non-recursive set when it is one of the folders or lies directly in one. With
// folder "/a", both "/a" and "/a/f" match but "/a/b/f" does not, and "/f" is checked against "/".
// A recursive set takes every path its watches report.
bool Concerns(const QSet<QString>& folders, bool recursive, const QString& path)
{
    if (recursive || folders.contains(path))
        return true;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 && folders.contains(slash == 0 ? QStringLiteral("/") : path.left(slash));
}

// The one inotify instance of the process and the thread that reads it.
class Hub {
public:
    // What is posted to the main thread for one registration. The owner is weak, so a destroyed
    // watcher drops it, and continuity lets the owner reject a delivery from an earlier start.
    struct Delivery {
        std::weak_ptr<KRAFileChangeNotify> owner;
        uint64_t continuity = 0;
        QStringList changed;
    };

    static Hub& shared()
    {
        // Never destroyed: its thread runs for the life of the process.
        static Hub* hub = new Hub();
        return *hub;
    }

    uint64_t add(const std::shared_ptr<KRAFileChangeNotify>& owner, uint64_t continuity, const QStringList& folders,
                 bool recursive, double latency)
    {
        // Returns 0 when inotify or the thread could not be started; ids otherwise start at 1, so
        // 0 stands for no registration.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ensureStarted())
            return 0;
        const uint64_t id = ++m_lastId;
        Registration& reg = m_regs[id];
        reg.owner = owner;
        reg.continuity = continuity;
        reg.recursive = recursive;
        // Latency is clamped to 0..3600 seconds, and a NaN or infinite value becomes one second.
        // For example, -2 gives 0, so changes are told on the next pass of the loop.
        reg.latency = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::isfinite(latency) ? std::clamp(latency, 0.0, 3600.0) : 1.0));
        watchFolders(id, folders);
        return id;
    }

    // Another set of folders for a registration, without a moment unwatched: the kernel
    // watches both sets share stay, and a change still waiting for its notification keeps it.
    void update(uint64_t id, const QStringList& folders)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_regs.find(id);
        if (it == m_regs.end())
            return;
        // The old watch set is moved out and the new one built before anything is released. A
        // kernel watch used by both sets only gains this id again in its users, so it is never
        // removed from the kernel.
        const std::set<int> old = std::move(it->second.watches);
        it->second.watches.clear();
        it->second.folders.clear();
        it->second.followed.clear();
        watchFolders(id, folders);
        for (const int wd : old)
            if (!it->second.watches.count(wd))
                releaseWatch(wd, id);
        // A change seen only in folders no longer watched is not told.
        Registration& reg = it->second;
        for (auto changed = reg.changed.begin(); changed != reg.changed.end();)
            changed = reg.folders.contains(*changed) ? std::next(changed) : reg.changed.erase(changed);
        // With nothing left to tell, the pending deadline is dropped, so no empty notification is
        // posted.
        if (reg.changed.isEmpty() && !reg.changedAll)
            reg.pending = false;
    }

    // Under the lock.
    void watchFolders(uint64_t id, const QStringList& folders)
    {
        // The registration already exists here: add created it and update looked it up.
        Registration& reg = m_regs[id];
        const bool recursive = reg.recursive;
        for (const QString& folder : folders) {
            reg.folders.insert(folder);
            const std::string bytes = Bytes(folder);
            if (recursive) {
                watchTree(bytes, id);
                continue;
            }
            // A kernel watch follows the folder it was put on, not its path: the parent's
            // watch sees the folder renamed, deleted or made again, and the folder's own
            // watch is then put on whatever is at the path now.
            addWatch(bytes, id);
            // The root "/" gets no parent watch. For "/a" the parent is "/", and for "/a/b" it is
            // "/a".
            const size_t slash = bytes.find_last_of('/');
            if (slash != std::string::npos && bytes.size() > 1) {
                // followed records the folder so that handle can rearm its watch when the parent
                // reports it moved, deleted or made again.
                reg.followed.insert(bytes);
                addWatch(slash == 0 ? std::string("/") : bytes.substr(0, slash), id);
            }
        }
    }

    void remove(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_regs.find(id);
        if (it == m_regs.end())
            return;
        // Each kernel watch leaves the kernel only when no other registration uses it.
        for (const int wd : it->second.watches)
            releaseWatch(wd, id);
        m_regs.erase(it);
    }

    int watchCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_watches.size());
    }

private:
    struct Registration {
        std::weak_ptr<KRAFileChangeNotify> owner;
        uint64_t continuity = 0;
        QSet<QString> folders;
        bool recursive = false;
        Clock::duration latency{};
        std::set<int> watches;
        std::set<std::string> followed; // watched folders whose parent is watched too
        bool pending = false;
        QSet<QString> changed; // watched folders whose listing may have changed since the last notification
        bool changedAll = false;
        Clock::time_point deadline;
    };
    struct Watch {
        std::string path;
        std::set<uint64_t> users;
    };

    bool ensureStarted()
    {
        // Runs under the lock on the first add. A failed inotify_init1 leaves m_fd at -1, so the
        // next add tries again; a failed eventfd only leaves run polling the inotify descriptor
        // alone.
        if (m_fd >= 0)
            return true;
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        try {
            // The thread is detached and never joined; it runs for the rest of the process.
            std::thread([this] { run(); }).detach();
        } catch (...) {
            close(m_fd);
            m_fd = -1;
            if (m_wake >= 0)
                close(m_wake);
            m_wake = -1;
            return false;
        }
        return true;
    }

    void wake()
    {
        if (m_wake >= 0) {
            const uint64_t one = 1;
            ssize_t written = write(m_wake, &one, sizeof one);
            (void)written;
        }
    }

    int addWatch(const std::string& path, uint64_t id)
    {
        // inotify returns the same descriptor for a folder that already has a watch, so users
        // gathers every registration sharing it, and each one must release it before the kernel
        // watch goes.
        const int wd = inotify_add_watch(m_fd, path.c_str(), kWatchMask);
        if (wd < 0)
            return -1;
        Watch& watch = m_watches[wd];
        watch.path = path;
        watch.users.insert(id);
        m_regs[id].watches.insert(wd);
        return wd;
    }

    void releaseWatch(int wd, uint64_t id)
    {
        // Removes this id from the watch's users; the kernel watch goes only with its last user.
        auto it = m_watches.find(wd);
        if (it == m_watches.end())
            return;
        it->second.users.erase(id);
        if (it->second.users.empty()) {
            inotify_rm_watch(m_fd, wd);
            m_watches.erase(it);
        }
    }

    // The watch of a followed folder, put anew on what is at its path now (nothing when the
    // path is gone).
    void rearm(uint64_t id, const std::string& folder)
    {
        // Every watch of this registration recorded under this path is released, then a new one is
        // added. When the path is gone or is not a folder, addWatch fails quietly and the folder
        // stays unwatched until its parent reports it again.
        Registration& reg = m_regs[id];
        std::vector<int> stale;
        for (const int wd : reg.watches) {
            const auto it = m_watches.find(wd);
            if (it != m_watches.end() && it->second.path == folder)
                stale.push_back(wd);
        }
        for (const int wd : stale) {
            reg.watches.erase(wd);
            releaseWatch(wd, id);
        }
        addWatch(folder, id);
    }

    // The folder and every folder below it (links not followed), within the bound.
    void watchTree(const std::string& root, uint64_t id)
    {
        // Depth first with an explicit stack. count counts only watches that succeeded, so a call
        // watches at most kMaxFoldersPerRecursiveWatch folders and skips the rest of a larger
        // tree.
        std::vector<std::string> pending{root};
        size_t count = 0;
        while (!pending.empty() && count < kMaxFoldersPerRecursiveWatch) {
            const std::string folder = pending.back();
            pending.pop_back();
            if (addWatch(folder, id) < 0)
                continue;
            ++count;
            DIR* dir = opendir(folder.c_str());
            if (!dir)
                continue;
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string child = folder + "/" + name;
                struct stat st {};
                // lstat, not stat, so a symbolic link to a folder is never entered and link loops
                // cannot be followed.
                if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    pending.push_back(child);
            }
            closedir(dir);
        }
    }

    // The folders whose listing the change at path may alter: the folder it lies in, and the
    // path itself when it is a watched folder (renamed, deleted or made again).
    static void noteChanged(Registration& reg, const QString& path)
    {
        // Once changedAll is set, every watched folder will be told, so nothing more is gathered.
        if (reg.changedAll)
            return;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // For "/a/f" the folder it lies in is "/a", and for "/f" it is "/". A path without a slash
        // has none.
        const QString in = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
        if (reg.folders.contains(path))
            reg.changed.insert(path);
        // A recursive registration names any folder a change lies in, even one below a root that
        // is not itself in folders.
        if (!in.isEmpty() && (reg.recursive || reg.folders.contains(in)))
            reg.changed.insert(in);
        // Past kMaxChangedNamed names the list is replaced by changedAll, and run then delivers
        // every watched folder.
        if (reg.changed.size() > kMaxChangedNamed) {
            reg.changed.clear();
            reg.changedAll = true;
        }
    }

    void handle(const inotify_event& event, Clock::time_point now)
    {
        auto it = m_watches.find(event.wd);
        if (it == m_watches.end())
            return;
        if (event.mask & IN_IGNORED) {
            // The kernel dropped the watch (its folder is gone): forget it everywhere.
            for (const uint64_t id : it->second.users)
                m_regs[id].watches.erase(event.wd);
            m_watches.erase(it);
            return;
        }
        std::string path = it->second.path;
        // Events on the watched folder itself carry no name. Events on an entry append its name,
        // with no double slash under "/".
        if (event.len > 0 && event.name[0]) {
            if (path != "/")
                path += '/';
            path += event.name;
        }
        const QString changed = Text(path);
        // The users set is copied because watchTree and rearm below add and release watches, which
        // can change or erase this map entry.
        const std::set<uint64_t> users = it->second.users;
        for (const uint64_t id : users) {
            Registration& reg = m_regs[id];
            // A folder created in, or moved into, a recursive tree is watched at once, so changes
            // inside it are seen.
            if (reg.recursive && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)))
                watchTree(path, id);
            constexpr uint32_t kMoved =
                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
            // Only an event on a followed folder's own path rearms it: the parent's event for
            // "/a/b" rearms the watch of "/a/b".
            if (!reg.recursive && (event.mask & kMoved) && reg.followed.count(path))
                rearm(id, path);
            if (!Concerns(reg.folders, reg.recursive, changed))
                continue;
            noteChanged(reg, changed);
            // The deadline is set by the first change after a notification and is not pushed back
            // by later ones, so a steady stream of changes is still told once each latency.
            if (reg.pending)
                continue;
            reg.pending = true;
            reg.deadline = now + reg.latency;
        }
    }

    void run()
    {
        // Aligned for inotify_event; each read returns whole events.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const Clock::time_point now = Clock::now();
                for (const auto& [id, reg] : m_regs)
                    if (reg.pending) {
                        // The poll timeout is the nearest pending deadline in milliseconds plus
                        // one, so poll does not wake just before it. With nothing pending the
                        // timeout stays -1, and poll waits for events alone.
                        const auto left =
                            std::chrono::duration_cast<std::chrono::milliseconds>(reg.deadline - now).count() + 1;
                        const int ms = static_cast<int>(std::clamp<long long>(left, 0, 3600 * 1000));
                        timeout = timeout < 0 ? ms : std::min(timeout, ms);
                    }
            }
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            poll(fds, m_wake >= 0 ? 2 : 1, timeout);
            // Waking for the eventfd only drains its counter; the loop then works out the timeout
            // again.
            if (m_wake >= 0 && (fds[1].revents & POLLIN)) {
                uint64_t value = 0;
                ssize_t got = read(m_wake, &value, sizeof value);
                (void)got;
            }
            std::vector<Delivery> due;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const Clock::time_point now = Clock::now();
                for (;;) {
                    // The descriptor is non-blocking, so the loop stops once the queue is empty
                    // and read fails.
                    const ssize_t length = read(m_fd, buffer, sizeof buffer);
                    if (length <= 0)
                        break;
                    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                        handle(*event, now);
                        // Each event is followed by len bytes of name, so the next one starts
                        // sizeof(inotify_event) + len further on.
                        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
                for (auto& [id, reg] : m_regs)
                    if (reg.pending && reg.deadline <= now) {
                        reg.pending = false;
                        // With changedAll every watched folder is listed. The list is sorted so
                        // clients get a stable order.
                        QStringList changed = reg.changedAll ? QStringList(reg.folders.begin(), reg.folders.end())
                                                             : QStringList(reg.changed.begin(), reg.changed.end());
                        changed.sort();
                        reg.changed.clear();
                        reg.changedAll = false;
                        due.push_back({reg.owner, reg.continuity, std::move(changed)});
                    }
            }
            // Posting happens after the lock is released. The weak owner is checked on the main
            // thread, so a watcher destroyed in between gets nothing.
            for (const Delivery& delivery : due) {
                const std::weak_ptr<KRAFileChangeNotify> owner = delivery.owner;
                const uint64_t continuity = delivery.continuity;
                XPostToMainThread([owner, continuity, changed = delivery.changed] {
                    if (const auto watcher = owner.lock())
                        watcher->onEventMT(continuity, changed);
                });
            }
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    int m_wake = -1;
    uint64_t m_lastId = 0;
    std::map<uint64_t, Registration> m_regs;
    std::map<int, Watch> m_watches;
};

} // namespace

KRAFileChangeNotifyClient::~KRAFileChangeNotifyClient() = default;

std::shared_ptr<KRAFileChangeNotify> KRAFileChangeNotify::create()
{
    // Built into a shared_ptr so that watcherStart can hand shared_from_this to the Hub.
    return std::shared_ptr<KRAFileChangeNotify>(new KRAFileChangeNotify());
}

KRAFileChangeNotify::~KRAFileChangeNotify()
{
    watcherStop();
}

void KRAFileChangeNotify::setWatchedFolders(const std::optional<QStringList>& folders)
{
    // An absent list counts as empty, which stops watching and starts nothing.
    const QStringList now = folders.value_or(QStringList());
    // While not watching, even an unchanged list goes on to try a start.
    if (now == m_watchedFolders && m_watching)
        return;
    m_watchedFolders = now;
    m_watchedFoldersSet = QSet<QString>(m_watchedFolders.begin(), m_watchedFolders.end());
    // A set that grows or shrinks as the user opens folders is changed in place: a change that
    // came just before is still told.
    if (m_watching && m_registration && !m_watchedFolders.isEmpty()) {
        Hub::shared().update(m_registration, m_watchedFolders);
        return;
    }
    // An emptied list, or one set while not watching, stops and restarts instead of updating.
    watcherStop();
    watcherStart();
}

void KRAFileChangeNotify::setWatchedFolder(const std::optional<QString>& folder)
{
    setWatchedFolders(folder ? std::optional<QStringList>(QStringList{*folder}) : std::nullopt);
}

void KRAFileChangeNotify::setWatchedFolderURL(const QUrl& url)
{
    // A URL that gives no file path stops the watch.
    const XStr path = XPathFromFileURL(url);
    setWatchedFolder(path.IsEmpty() ? std::nullopt : std::optional<QString>(XStrToQString(path)));
}

QUrl KRAFileChangeNotify::watchedFolderURL() const
{
    // Only the first folder of a set is given.
    return m_watchedFolders.isEmpty() ? QUrl() : XFileURL(XStrFromQString(m_watchedFolders.first()));
}

void KRAFileChangeNotify::setNotifyClient(const std::weak_ptr<KRAFileChangeNotifyClient>& client)
{
    // The client, latency and recursion are fixed when a registration is made, so changing any of
    // them restarts it with a new continuity.
    watcherStop();
    m_client = client;
    watcherStart();
}

void KRAFileChangeNotify::setLatency(double seconds)
{
    watcherStop();
    m_latency = seconds;
    watcherStart();
}

void KRAFileChangeNotify::setRecursive(bool recursive)
{
    watcherStop();
    m_recursive = recursive;
    watcherStart();
}

void KRAFileChangeNotify::shutdown()
{
    watcherStop();
}

void KRAFileChangeNotify::dispose()
{
    watcherStop();
    m_client.reset();
}

bool KRAFileChangeNotify::testChangedFolders(const QStringList& paths) const
{
    // Uses the current folders and recursion, in the same way the Hub does.
    return std::any_of(paths.begin(), paths.end(),
                       [this](const QString& path) { return Concerns(m_watchedFoldersSet, m_recursive, path); });
}

int KRAFileChangeNotify::activeWatchCount()
{
    return Hub::shared().watchCount();
}

void KRAFileChangeNotify::watcherStart()
{
    // With no folders or no live client nothing is registered, and m_watching stays false.
    if (m_watchedFolders.isEmpty() || m_client.expired())
        return;
    m_watching = true;
    // Bumped before each registration so that deliveries from any earlier one fail the check in
    // onEventMT.
    ++m_continuity;
    // A 0 from Hub::add leaves m_watching true with no registration, and watcherStop then has
    // nothing to remove.
    m_registration = Hub::shared().add(shared_from_this(), m_continuity, m_watchedFolders, m_recursive, m_latency);
}

void KRAFileChangeNotify::watcherStop()
{
    if (!m_watching)
        return;
    if (m_registration)
        Hub::shared().remove(m_registration);
    m_registration = 0;
    m_watching = false;
}

void KRAFileChangeNotify::onEventMT(uint64_t continuity, const QStringList& changed)
{
    // Drops deliveries posted before a stop or a restart.
    if (!m_watching || continuity != m_continuity)
        return;
    // The list is held only while the client runs and is cleared afterwards, so it is readable
    // only from inside the client's call.
    m_changedFolders = changed;
    if (const auto client = m_client.lock())
        client->onFileChangeEventFrom(this);
    m_changedFolders.clear();
}
