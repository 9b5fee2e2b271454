/*
 * Works out, for every checked source and every encoder, which output file a conversion would
 * write, then finds the problems in that plan. run hands sources to worker threads, and each
 * worker has its own encoder copies, key maker and set of existing outputs. CheckSource builds one
 * entry per encoder and settles its name through the namings and updateSameAsSource. The state
 * joins the results in source order. clashes indexes the checked entries by source and destination
 * names, and problemOf reports each entry's first problem from that index. KRACheckFilenamesJob
 * runs the check on a detached thread and hands the state back through the application's event
 * queue.
 */
#include "naming/KRACheckFilenames.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <vector>

#include "media/QKMediaFileInfo.h"
#include "naming/KRAFileNaming.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

namespace {

// The path as the file system takes it (the lossless bridge keeps names that are no UTF-8).
std::string LocalPath(const QUrl& url)
{
    if (url.isEmpty())
        return std::string();
    return XPathFromFileURL(url).ToUTF8String();
}

bool StatPath(const std::string& path, struct stat& st)
{
    // False for an empty path or any failed stat; the caller then records a source size of 0.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

QUrl WithNameSuffix(const QUrl& destination, const QString& suffix)
{
    const QString path = XStrToQString(XPathFromFileURL(destination));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The extension starts at the last dot only when that dot lies inside the last component and
    // is not its first character: "/a/b/song.mp3" is cut before ".mp3", while "/a/.hidden" and
    // "/a.b/song" get the suffix at the very end.
    const qsizetype cut = dot > slash + 1 ? dot : path.size();
    // appendToName trims the name so that name, suffix and extension fit the component limit, and
    // returns it without the extension, which is added back here: " (2)" on "/a/b/song.mp3" gives
    // "/a/b/song (2).mp3".
    const QString named = KRAFileNaming::appendToName(path.left(cut), suffix, path.mid(cut));
    return XFileURL(XStrFromQString(named + path.mid(cut)));
}

// The outputs of one source, for every encoder, in encoder order.
QList<KRACheckFileNamesEntryRef> CheckSource(const KRACheckSourceItem& source, int index,
                                             const QList<KRACheckEncoderItem>& encoders, bool needMeta,
                                             QSet<QUrl>& existing, XFileKeyMaker& keys)
{
    QList<KRACheckFileNamesEntryRef> out;
    QKMediaFileInfoRef info;
    const std::string sourcePath = LocalPath(source.namingURL);
    // Probing happens only when some naming needs tags, and an info the source already carries is
    // reused. Without probing, info stays null, and a naming whose pattern uses tags then yields
    // no destination.
    if (needMeta)
        info = source.info ? source.info : QKMediaFileInfo::infoForFile(XPathFromFileURL(source.namingURL));
    struct stat sourceStat = {};
    // Size, key and identity of the source are computed once and shared by every encoder's entry;
    // the key maker belongs to the calling worker alone.
    const bool sourceExists = StatPath(sourcePath, sourceStat);
    const std::string sourceKey = keys.key(sourcePath);
    const XFileId sourceId = XFileIdOf(sourcePath);
    for (const KRACheckEncoderItem& item : encoders) {
        auto entry = std::make_shared<KRACheckFileNamesEntry>();
        entry->source2 = source.source;
        entry->sourceIndex = index;
        entry->namingURL = source.namingURL;
        entry->multiEncData = item.multiEncData;
        entry->encoderName = item.encoder ? item.encoder->name() : QString();
        entry->sourceSizeBytes = sourceExists ? static_cast<uint64_t>(sourceStat.st_size) : 0;
        entry->sourceKey = sourceKey;
        entry->sourceId = sourceId;
        // An encoder that does not convert to a folder writes no file. Its entry gets the
        // placeholder, skips the same-as-source and existence checks, and counts as writing
        // nothing in the clash index.
        if (item.encoder && item.encoder->disableConvertToFolder) {
            entry->destination = KRACheckFilenames::placeholderDestination();
            out.append(entry);
            continue;
        }
        const QString extension = KRACheckFilenames::extensionFor(item);
        // Without a naming the destination stays empty, which problemOf reports as NoDestination.
        if (item.naming) {
            if (source.destinationUser)
                entry->destination =
                    item.naming->fullPathForSourceUserString(source.namingURL, source.destinationUser, extension);
            else
                entry->destination = item.naming->fullPathForSource(source.namingURL, info.get(), extension);
        }
        // A preview is no conversion of the film: it does not take the name a GIF or a film of
        // the same folder gets.
        const bool named = item.naming && !source.destinationUser && !entry->destination.isEmpty();
        if (named && item.encoder && item.encoder->name() == QLatin1String("[Preview Generator]"))
            entry->destination = WithNameSuffix(entry->destination, QStringLiteral(" (preview)"));
        // Recomputes the destination key and identity for the name just chosen; the source's
        // values were set above and are kept.
        KRACheckFilenames::updateSameAsSource(*entry, &keys);
        // A source already in the chosen container would be its own output: the output is put
        // beside it under the name an output whose name is taken gets. A name the user typed
        // stays as typed, and is refused.
        if (named && entry->sameAsSource) {
            // There is only one retry. The renamed path is checked again, and if it is still the
            // source, sameAsSource stays set and problemOf reports it.
            entry->destination = WithNameSuffix(entry->destination, QStringLiteral(" (2)"));
            KRACheckFilenames::updateSameAsSource(*entry, &keys);
        }
        // Existence comes from the identity that updateSameAsSource computed; the set belongs to
        // this worker and run merges it.
        if (entry->destinationId.exists)
            existing.insert(entry->destination);
        out.append(entry);
    }
    return out;
}

} // namespace

// ---- The state ---------------------------------------------------------------------------------

namespace {

bool WritesAFile(const KRACheckFileNamesEntry& entry)
{
    // Unchecked entries, entries with no destination and placeholder entries take no part in
    // destination clashes or source hits.
    return entry.checked && !entry.destination.isEmpty() &&
           entry.destination != KRACheckFilenames::placeholderDestination();
}

// The names under which clashes are kept: the key, and the identity once the file exists.
// An entry whose files were never looked at is known by its path text alone.
std::vector<std::string> Names(const std::string& key, const XFileId& id, const QUrl& url)
{
    // A key "k" and an existing file on device 2, inode 7 give the names "k" and "#2:7". Entries
    // clash when any one name matches, so hard links and differently spelled paths meet through
    // the identity.
    std::vector<std::string> names;
    if (!key.empty())
        names.push_back(key);
    else if (!url.isEmpty())
        names.push_back("text:" + LocalPath(url));
    if (id.exists)
        names.push_back("#" + std::to_string(id.device) + ":" + std::to_string(id.inode));
    return names;
}

std::vector<std::string> DestinationNames(const KRACheckFileNamesEntry& entry)
{
    return Names(entry.destinationKey, entry.destinationId, entry.destination);
}

std::vector<std::string> SourceNames(const KRACheckFileNamesEntry& entry)
{
    return Names(entry.sourceKey, entry.sourceId, entry.namingURL);
}

bool SameSource(const KRACheckFileNamesEntry& a, const KRACheckFileNamesEntry& b)
{
    const std::vector<std::string> namesA = SourceNames(a), namesB = SourceNames(b);
    // Two sources are the same when their first names match (the key, or the path text when no key
    // was made) or when their identities compare equal.
    return (!namesA.empty() && !namesB.empty() && namesA.front() == namesB.front()) || a.sourceId == b.sourceId;
}

} // namespace

const KRACheckFileNamesEntry* KRACheckClashes::otherDestination(const KRACheckFileNamesEntry& entry) const
{
    if (!WritesAFile(entry))
        return nullptr;
    for (const std::string& name : DestinationNames(entry)) {
        const auto it = destinations.find(name);
        // A name used by two or more writing entries is a clash. The other user returned is the
        // first one recorded, or the second when entry itself is the first.
        if (it != destinations.end() && it->second.count > 1)
            return it->second.first != &entry ? it->second.first : it->second.second;
    }
    return nullptr;
}

const KRACheckFileNamesEntry* KRACheckClashes::sourceHit(const KRACheckFileNamesEntry& entry) const
{
    if (!WritesAFile(entry))
        return nullptr;
    // Finds a destination that is also the source of another checked entry, so this output would
    // overwrite an input of the same run. An entry whose source is that same file is left to
    // sameAsSource.
    for (const std::string& name : DestinationNames(entry)) {
        const auto it = sources.find(name);
        if (it != sources.end() && !SameSource(*it->second, entry))
            return it->second;
    }
    return nullptr;
}

int64_t KRACheckFilenamesState::numItemsChecked() const
{
    int64_t count = 0;
    for (const KRACheckFileNamesEntryRef& entry : entries)
        count += entry->checked ? 1 : 0;
    return count;
}

KRACheckClashes KRACheckFilenamesState::clashes() const
{
    KRACheckClashes clashes;
    for (const KRACheckFileNamesEntryRef& entry : entries) {
        if (!entry->checked)
            continue;
        // Every checked entry registers its source names, even one that writes no file, so its
        // input is still guarded. Only entries that write a file are counted under their
        // destination names.
        for (const std::string& name : SourceNames(*entry))
            clashes.sources.emplace(name, entry.get());
        if (!WritesAFile(*entry))
            continue;
        for (const std::string& name : DestinationNames(*entry)) {
            // count counts every use, but only the first two users are kept, for otherDestination
            // to name.
            KRACheckClashes::Use& use = clashes.destinations[name];
            if (!use.first)
                use.first = entry.get();
            else if (!use.second)
                use.second = entry.get();
            ++use.count;
        }
    }
    return clashes;
}

KRACheckFilenamesState::Problem KRACheckFilenamesState::problemOf(const KRACheckFileNamesEntry& entry) const
{
    // Builds the whole clash index for a single entry. Loops over all entries use the two-argument
    // form with one shared index, as countProblems does.
    return problemOf(entry, clashes());
}

KRACheckFilenamesState::Problem KRACheckFilenamesState::problemOf(const KRACheckFileNamesEntry& entry,
                                                                  const KRACheckClashes& clashes)
{
    // The checks run in a fixed order and only the first problem found is reported, so an entry
    // that is its own source is not also reported as a conflict.
    if (!entry.checked)
        return Problem::None;
    if (entry.destination.isEmpty())
        return Problem::NoDestination;
    if (entry.sameAsSource)
        return Problem::SameAsSource;
    if (clashes.sourceHit(entry))
        return Problem::OtherSource;
    if (clashes.otherDestination(entry))
        return Problem::Conflict;
    return Problem::None;
}

bool KRACheckFilenamesState::hasBlockingProblems() const
{
    // Every kind of problem counts as blocking.
    return countProblems() > 0;
}

int KRACheckFilenamesState::countProblems() const
{
    const KRACheckClashes shared = clashes();
    int count = 0;
    for (const KRACheckFileNamesEntryRef& entry : entries)
        count += problemOf(*entry, shared) != Problem::None ? 1 : 0;
    return count;
}

int KRACheckFilenamesState::countExisting() const
{
    int count = 0;
    // Only checked entries are counted, but entriesToShow lists an entry whose destination exists
    // whether it is checked or not.
    for (const KRACheckFileNamesEntryRef& entry : entries)
        count += entry->checked && alreadyExists.contains(entry->destination) ? 1 : 0;
    return count;
}

QList<KRACheckFileNamesEntryRef> KRACheckFilenamesState::entriesToShow() const
{
    const KRACheckClashes shared = clashes();
    QList<KRACheckFileNamesEntryRef> shown;
    for (const KRACheckFileNamesEntryRef& entry : entries)
        if (alreadyExists.contains(entry->destination) || problemOf(*entry, shared) != Problem::None)
            shown.append(entry);
    return shown;
}

// ---- The check ---------------------------------------------------------------------------------

void KRACheckFilenames::updateSameAsSource(KRACheckFileNamesEntry& entry, XFileKeyMaker* keys)
{
    XFileKeyMaker own;
    // Without a key maker from the caller, a local one is used for this call alone.
    XFileKeyMaker& maker = keys ? *keys : own;
    const std::string sourcePath = LocalPath(entry.namingURL);
    const std::string destinationPath = LocalPath(entry.destination);
    // The source's key and identity are made only once. CheckSource sets them beforehand, so calls
    // after a rename recompute only the destination side.
    if (entry.sourceKey.empty() && !sourcePath.empty()) {
        entry.sourceKey = maker.key(sourcePath);
        entry.sourceId = XFileIdOf(sourcePath);
    }
    // An empty or placeholder destination gets an empty key and a default identity, and
    // sameAsSource is false for it.
    const bool writes = !destinationPath.empty() && entry.destination != placeholderDestination();
    entry.destinationKey = writes ? maker.key(destinationPath) : std::string();
    entry.destinationId = writes ? XFileIdOf(destinationPath) : XFileId();
    // The same file by name, through a link, under another case, or as another name of it.
    entry.sameAsSource = writes && !sourcePath.empty() &&
                         ((!entry.destinationKey.empty() && entry.destinationKey == entry.sourceKey) ||
                          entry.destinationId == entry.sourceId);
}

bool KRACheckFilenames::needsMetaFromFiles(const QList<KRACheckEncoderItem>& encoders)
{
    // True when any encoder that converts to a folder has a naming whose pattern needs tags. This
    // decides both probing and the thread count in run.
    for (const KRACheckEncoderItem& item : encoders)
        if (!(item.encoder && item.encoder->disableConvertToFolder) && item.naming && item.naming->needsMetaFromFiles())
            return true;
    return false;
}

QString KRACheckFilenames::extensionFor(const KRACheckEncoderItem& item)
{
    // A custom extension wins over the encoder's own, and a missing dot is added: "mp3" and ".mp3"
    // both give ".mp3", and no extension at all gives an empty string.
    QString extension = item.args.customFormatExt.value_or(QString());
    if (extension.isEmpty() && item.encoder)
        extension = item.encoder->formatExtension();
    if (!extension.isEmpty() && !extension.startsWith(QLatin1Char('.')))
        extension.prepend(QLatin1Char('.'));
    return extension;
}

QList<KRACheckEncoderItem> KRACheckFilenames::copyEncoders(const QList<KRACheckEncoderItem>& encoders)
{
    QList<KRACheckEncoderItem> copies;
    // Each copy gets its own naming and arguments, so resolving a folder in one copy leaves the
    // others alone.
    for (KRACheckEncoderItem item : encoders) {
        if (item.naming)
            item.naming = item.naming->copy();
        item.args = item.args.copy();
        copies.append(item);
    }
    return copies;
}

KRACheckFilenamesStateRef KRACheckFilenames::run(const QList<KRACheckSourceItem>& sources,
                                                 const QList<KRACheckEncoderItem>& encoders, int workers,
                                                 const std::atomic<bool>* cancel,
                                                 std::function<void(int done)> progress)
{
    const bool needMeta = needsMetaFromFiles(encoders);
    // With probing, 8 workers and 3 sources give 3 threads, and 0 sources give 1.
    const int count = static_cast<int>(sources.size());
    // Only probing is worth threads; without it every source takes a few system calls.
    const int threads = needMeta ? std::max(1, std::min(workers, count)) : 1;
    // Results are stored by source index, so the merged order is the source order whichever thread
    // handled each source.
    std::vector<QList<KRACheckFileNamesEntryRef>> results(static_cast<size_t>(count));
    // Each thread gets its own existing set and key maker; they are merged or dropped after the
    // join.
    std::vector<QSet<QUrl>> existing(static_cast<size_t>(threads));
    std::vector<XFileKeyMaker> keys(static_cast<size_t>(threads));
    // A naming resolves its folder when asked for a path: each worker asks its own copies.
    std::vector<QList<KRACheckEncoderItem>> copies;
    // Thread 0 is the calling thread and uses the caller's encoders; every other thread gets deep
    // copies.
    for (int t = 0; t < threads; ++t)
        copies.push_back(t == 0 ? encoders : copyEncoders(encoders));
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    const auto work = [&](int t) {
        for (;;) {
            // Cancellation is checked before each source, so a worker first finishes the source it
            // holds.
            if (cancel && cancel->load())
                return;
            // fetch_add gives each index to exactly one thread, and an index past the end stops
            // the worker.
            const int i = next.fetch_add(1);
            if (i >= count)
                return;
            // An unchecked source leaves an empty list but still counts toward progress.
            if (sources[i].checked)
                results[static_cast<size_t>(i)] =
                    CheckSource(sources[i], i, copies[static_cast<size_t>(t)], needMeta,
                                existing[static_cast<size_t>(t)], keys[static_cast<size_t>(t)]);
            const int finished = done.fetch_add(1) + 1;
            // progress is called with the running total from whichever worker finished, not only
            // from the calling thread.
            if (progress)
                progress(finished);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        // If a thread cannot be started, the loop ends; the copies and sets prepared for it stay
        // unused.
        try {
            pool.emplace_back(work, t);
        } catch (const std::system_error&) {
            break; // fewer workers: the calling thread does the rest
        }
    }
    // The calling thread works too and returns only when no index is left or cancellation is seen.
    work(0);
    for (std::thread& thread : pool)
        thread.join();
    // A cancelled check returns null even when every source was done, so no partial state comes
    // out.
    if (cancel && cancel->load())
        return nullptr;

    // Merging happens only after every thread has joined, so the results and the per-thread sets
    // are no longer written while they are read.
    auto state = std::make_shared<KRACheckFilenamesState>();
    for (const QList<KRACheckFileNamesEntryRef>& list : results)
        state->entries += list;
    for (const QSet<QUrl>& set : existing)
        state->alreadyExists.unite(set);
    return state;
}

// ---- The background job ------------------------------------------------------------------------

struct KRACheckFilenamesJob::Shared {
    // The workers read cancel; running is cleared only on the application's thread, once the
    // result arrives there.
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
};

KRACheckFilenamesJob::KRACheckFilenamesJob() = default;

KRACheckFilenamesJob::~KRACheckFilenamesJob()
{
    // Destruction only raises the flag of a running check; the detached thread keeps the shared
    // part alive.
    cancel();
}

void KRACheckFilenamesJob::start(const QList<KRACheckSourceItem>& sources, const QList<KRACheckEncoderItem>& encoders,
                                 std::function<void(KRACheckFilenamesStateRef)> done, int workers)
{
    // Any earlier check is cancelled and released first, so its result is never delivered.
    cancel();
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    shared->running = true;
    // Namings are copied here, on the calling thread, so the check never shares them with the
    // caller.
    const QList<KRACheckEncoderItem> copies = KRACheckFilenames::copyEncoders(encoders);
    // The thread holds the shared part, not the job: a job destroyed mid-check only raises the
    // cancel flag, and the thread ends by itself at the next source.
    std::thread([shared, sources, copies, done, workers] {
        KRACheckFilenamesStateRef state = KRACheckFilenames::run(sources, copies, workers, &shared->cancel);
        // The result is posted to the application object's thread. done runs there only if no
        // cancel came in between, which also keeps the null state of a cancelled run from reaching
        // it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, state, done] {
                shared->running = false;
                if (!shared->cancel.load() && done)
                    done(state);
            },
            Qt::QueuedConnection);
    }).detach();
}

void KRACheckFilenamesJob::cancel()
{
    if (m_shared)
        m_shared->cancel = true;
    // Releasing the shared part makes isRunning false at once, although the thread may run on
    // until its next source.
    m_shared.reset();
}

bool KRACheckFilenamesJob::isRunning() const
{
    // True from start until the posted result is handled, unless cancel was called first.
    return m_shared && m_shared->running.load();
}
