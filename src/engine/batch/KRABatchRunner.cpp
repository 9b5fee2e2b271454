#include "engine/batch/KRABatchRunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "engine/after/QKConvertProcessShared.h"
#include "engine/batch/QKGlobalOptions.h"
#include "engine/conversion/KRAConversion.h"
#include "engine/run/clFFMPEG.h"
#include "media/QKMediaInfoStore.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XFileName.h"

namespace {

uint64_t NowMS()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Runs the call on the main thread later, if the runner is still there then.
template <typename Call>
void PostToRunner(const std::shared_ptr<KRABatchRunnerShared>& shared, Call call)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, call]() {
            if (KRABatchRunner* runner = shared->runner.data())
                call(runner);
        },
        Qt::QueuedConnection);
}

std::function<void()> FileWork(const std::shared_ptr<KRABatchRunnerShared>& shared, uint64_t index, uint64_t slot);

// Tells the main thread what the slot did (posted under the lock: it hears each slot's changes
// in the order they were made) and starts the slot's next file, on a thread of its own. Only
// then: whatever that file's thread posts comes after the word that it started.
void AnnounceChange(const std::shared_ptr<KRABatchRunnerShared>& shared, std::unique_lock<std::mutex>& guard,
                    const KRASlotChange& change)
{
    if (change.kind == KRASlotChange::None)
        return;
    KRASlotStarts& starts = *shared->starts;
    if (change.slot < starts.unheard.size())
        ++starts.unheard[change.slot];
    PostToRunner(shared, [change](KRABatchRunner* d) { d->slotChanged(change); });
    guard.unlock();
    if (change.next)
        starts.spawn(*change.next, FileWork(shared, *change.next, change.slot));
}

// Converts (or copies) the file.
void RunFile(const std::shared_ptr<KRABatchRunnerShared>& shared, uint64_t index, const KRASlotFile& file)
{
    if (!file.justCopy) {
        if (file.arg)
            KRAConversion::convertWithArg(file.arg);
        return;
    }
    if (!XCopyFile(file.copyFrom.p, file.destination.p, true)) {
        const int why = errno;
        const QString error = QStringLiteral("'%1' could not be copied: %2")
                                  .arg(XStrToQString(file.copyFrom),
                                       QString::fromStdString(std::error_code(why, std::generic_category()).message()));
        PostToRunner(shared, [error, index](KRABatchRunner* d) { d->onStatusErrorLine(error, index); });
    }
}

// The thread of a file started on the slot: its run, then the slot's next file. Held while the
// batch is paused; after a stop it runs nothing.
std::function<void()> FileWork(const std::shared_ptr<KRABatchRunnerShared>& shared, uint64_t index, uint64_t slot)
{
    return [shared, index, slot] {
        KRASlotStarts& starts = *shared->starts;
        KRASlotFile file;
        {
            std::lock_guard<std::mutex> guard(starts.lock);
            // The run is handed over: the batch keeps no file's run after it has started.
            if (index < starts.files.size()) {
                file = starts.files[index];
                starts.files[index].arg.reset();
            }
        }
        shared->events->waitWhilePaused();
        const bool ran = !shared->events->bEvtQuit();
        if (ran)
            RunFile(shared, index, file);
        std::unique_lock<std::mutex> guard(starts.lock);
        AnnounceChange(shared, guard, starts.runOverLocked(slot, index, ran));
    };
}

} // namespace

KRABatchRunnerListener::~KRABatchRunnerListener() = default;

// The sources the runs will probe, in the order the slots take them, and how far the slots
// have got.
struct KRABatchLookAhead {
    struct Item {
        uint64_t entry = 0;
        XStr path;
        bool wantJSON = false;
    };
    std::vector<Item> items; // fixed before the readers start
    KRAProcessEventsRef events;
    uint64_t window = 1; // entries read ahead of those whose ffmpeg has started

    std::mutex lock;
    std::condition_variable wake;
    size_t next = 0; // the next item to read
    // Entries whose ffmpeg has started, or that are over. Counting the ones merely handed to a
    // slot would let a probe run while that slot's own ffmpeg is still being started.
    uint64_t started = 0;
    std::vector<bool> startedEntry;
    // Until the first files' ffmpegs have started (or one of them is over): their slots wait for
    // their own probes and starts, and more probes at the same time would only slow them down.
    bool held = true;
    uint64_t firstWave = 0;
    uint64_t firstWaveStartedCount = 0;

    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held = false;
        }
        wake.notify_all();
    }

    void reader()
    {
        const auto quit = KRAQuitCheck(events);
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> guard(lock);
                // Held while the batch is: a pause gives the processor back.
                while (!quit() && next < items.size() &&
                       (held || events->bPause() || items[next].entry >= started + window))
                    wake.wait_for(guard, std::chrono::milliseconds(100));
                if (quit() || next >= items.size())
                    return;
                item = items[next++];
            }
            QKMediaInfoStore::prefetch(item.path, quit, item.wantJSON);
        }
    }
};

template <typename Call>
void KRAStatusCallbackImpl::post(Call call)
{
    PostToRunner(m_shared, call);
}

void KRAStatusCallbackImpl::onLengthMS(uint64_t lengthMS)
{
    const uint64_t index = m_index;
    post([lengthMS, index](KRABatchRunner* d) { d->onLengthMS(lengthMS, index); });
}

void KRAStatusCallbackImpl::onPercentDone(int percent)
{
    const uint64_t index = m_index;
    post([percent, index](KRABatchRunner* d) { d->onStatusPercentDone(percent, index); });
}

void KRAStatusCallbackImpl::onFPS(double fps)
{
    const uint64_t index = m_index;
    post([fps, index](KRABatchRunner* d) { d->onFPS(index, fps); });
}

void KRAStatusCallbackImpl::onInfoLine(const QString& line)
{
    const uint64_t index = m_index;
    post([line, index](KRABatchRunner* d) { d->onStatusInfoLine(line, index); });
}

void KRAStatusCallbackImpl::onErrorLine(const QString& line)
{
    const uint64_t index = m_index;
    post([line, index](KRABatchRunner* d) { d->onStatusErrorLine(line, index); });
}

void KRAStatusCallbackImpl::onSourceGone(const QString& line, bool trashed, const QString& path)
{
    const uint64_t index = m_index;
    post([line, trashed, index, path](KRABatchRunner* d) { d->onStatusSourceGone(line, trashed, index, path); });
}

void KRAStatusCallbackImpl::onWarningLine(const QString& line)
{
    const uint64_t index = m_index;
    post([line, index](KRABatchRunner* d) { d->onStatusWarningLine(line, index); });
}

void KRAStatusCallbackImpl::onEncoderFree()
{
    KRASlotStarts& starts = *m_shared->starts;
    std::unique_lock<std::mutex> guard(starts.lock);
    AnnounceChange(m_shared, guard, starts.ffmpegEndedLocked(m_index));
}

void KRAStatusCallbackImpl::onOutcome(KRAConversionOutcome how, const QString& line)
{
    const uint64_t index = m_index;
    post([how, index, line](KRABatchRunner* d) { d->onStatusOutcome(how, index, line); });
}

KRABatchRunner::KRABatchRunner(std::shared_ptr<QKConversionSpec> spec, KRABatchRunnerListener* listener)
    : m_spec(spec ? std::move(spec) : std::make_shared<QKConversionSpec>()), m_listener(listener), m_batch(m_spec),
      m_shared(std::make_shared<KRABatchRunnerShared>())
{
    m_shared->runner = this;
    uint64_t count = m_batch.userThreadCount();
    if (count == 0)
        count = QKGlobalOptions::numThreads();
    count = std::min<uint64_t>(count, numFiles());
    m_cpus.resize(count);
    {
        std::lock_guard<std::mutex> guard(m_shared->starts->lock);
        m_shared->starts->guard = m_outputGuard;
        m_shared->starts->onSlot.assign(count, std::nullopt);
        m_shared->starts->unheard.assign(count, 0);
        m_shared->starts->limit = count;
    }
    for (uint64_t i = 0; i < count; ++i)
        m_cpus[i].indexOfThisCPU = i;
    m_optNumCPUs = count;
    for (const QKConversionEntryRef& entry : m_spec->entries) {
        m_sizeTotal += entry ? entry->sourceSizeBytes : 0;
        KRAProcessArg sources;
        sources.srcFrom = entry ? entry->convertFrom : nullptr;
        for (const XStr& path : QKConvertProcessShared::sourcePaths(sources))
            m_outputGuard->addSource(path);
        // A destination that appears later (another batch, another program) was never the
        // user's to replace.
        m_destAtStart.push_back(entry && entry->urlTo.isLocalFile()
                                    ? XFileStampOf(XPathFromFileURL(entry->urlTo).ToUTF8String())
                                    : XFileStamp());
    }
    groupSourceReleases();
    m_labelTimer.setSingleShot(true);
    m_labelTimer.setInterval(100);
    connect(&m_labelTimer, &QTimer::timeout, this, &KRABatchRunner::refreshLabels);
}

std::vector<std::set<uint64_t>> KRABatchRunner::sourceReleaseGroups(const std::shared_ptr<QKConversionSpec>& spec)
{
    // Outputs made from one file, whatever name each entry gives it (a link, another hard link,
    // the same file twice in a join), wait for each other when any of them deletes it. Entries
    // that share any file are one group: a join and a conversion of one of its parts too.
    const size_t count = spec ? static_cast<size_t>(spec->entries.size()) : 0;
    const KRABatch batch(spec);
    std::vector<size_t> group(count);
    for (size_t i = 0; i < count; ++i)
        group[i] = i;
    const auto top = [&group](size_t i) {
        while (group[i] != i)
            i = group[i] = group[group[i]];
        return i;
    };
    std::map<std::string, size_t> firstWith; // a file -> the first entry made from it
    std::vector<bool> used(count, false), deletes(count, false);
    XFileKeyMaker keys;
    for (size_t i = 0; i < count; ++i) {
        const QKConversionEntryRef& entry = spec->entries.at(static_cast<qsizetype>(i));
        if (!entry || entry->justCopy)
            continue;
        deletes[i] =
            KRAActionThat(batch.prepareSpecialActions(entry->multiEncData.get()), &KREEffectTraits::deletesSource);
        KRAProcessArg sources;
        sources.srcFrom = entry->convertFrom;
        for (const XStr& path : QKConvertProcessShared::sourcePaths(sources)) {
            const std::string bytes = path.ToUTF8String();
            const XFileId id = XFileIdOf(bytes);
            const std::string file =
                id.exists ? std::to_string(id.device) + ":" + std::to_string(id.inode) : "name " + keys.key(bytes);
            used[i] = true;
            const auto [known, added] = firstWith.emplace(file, i);
            if (!added)
                group[top(i)] = top(known->second);
        }
    }
    std::map<size_t, std::set<uint64_t>> members;
    std::set<size_t> deleting;
    for (size_t i = 0; i < count; ++i) {
        if (!used[i])
            continue;
        members[top(i)].insert(static_cast<uint64_t>(i));
        if (deletes[i])
            deleting.insert(top(i));
    }
    std::vector<std::set<uint64_t>> groups(count);
    for (auto& [root, entries] : members) {
        if (entries.size() < 2 || !deleting.count(root))
            continue;
        for (uint64_t index : entries)
            groups[index] = entries;
    }
    return groups;
}

void KRABatchRunner::groupSourceReleases()
{
    const std::vector<std::set<uint64_t>> groups = sourceReleaseGroups(m_spec);
    m_sourceReleases.assign(groups.size(), nullptr);
    std::map<uint64_t, std::shared_ptr<KRASourceRelease>> byFirst;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].empty())
            continue;
        std::shared_ptr<KRASourceRelease>& release = byFirst[*groups[i].begin()];
        if (!release)
            release = std::make_shared<KRASourceRelease>(groups[i]);
        m_sourceReleases[i] = release;
    }
}

KRABatchRunner::~KRABatchRunner()
{
    m_shared->runner = nullptr;
    stopThreads();
}

void KRABatchRunner::stopThreads()
{
    // Quit stops the running children (paused ones are woken to be stopped) and holds back
    // every file not started.
    m_shared->events->setBEvtQuit(true);
    m_shared->events->setBPause(false);
    if (m_lookAhead)
        m_lookAhead->wake.notify_all();
    m_shared->starts->stop();
    for (std::thread& thread : m_lookAheadThreads) {
        if (thread.joinable())
            thread.join();
    }
}

void KRABatchRunner::startLookAhead()
{
    // The next file of each slot at most, read by one or two readers: the slots that free soonest
    // take those files, and every probe beyond them takes processor time from the running
    // encoders now for a file no slot wants yet.
    const size_t readers = std::clamp<size_t>(m_cpus.size(), 1, 2);
    auto lookAhead = std::make_shared<KRABatchLookAhead>();
    lookAhead->events = m_shared->events;
    lookAhead->window = std::max<uint64_t>(1, m_cpus.size());
    lookAhead->startedEntry.assign(numFiles(), false);
    const uint64_t started = numTaken();
    lookAhead->firstWave = started;
    const QString commandLine = m_batch.commandLine();
    for (qsizetype i = 0; i < m_spec->entries.size(); ++i) {
        const QKConversionEntryRef& entry = m_spec->entries.at(i);
        // The first files went to their slots already and probe there.
        if (!entry || entry->justCopy || static_cast<uint64_t>(i) < started)
            continue;
        KRAProcessArg arg;
        arg.srcFrom = entry->convertFrom;
        arg.args = entry->multiEncData ? m_batch.multiCommandLine(entry->multiEncData.get()) : commandLine;
        const KRARunProbes probes = probesOfRun(arg);
        for (size_t n = 0; n < probes.paths.size(); ++n)
            lookAhead->items.push_back({static_cast<uint64_t>(i), probes.paths[n], probes.wantJSON && n == 0});
    }
    if (lookAhead->items.empty())
        return;
    m_lookAhead = lookAhead;
    for (size_t n = 0; n < std::min(readers, lookAhead->items.size()); ++n)
        m_lookAheadThreads.emplace_back([lookAhead] { lookAhead->reader(); });
}

const KRACPU* KRABatchRunner::CPUByTask(uint64_t index) const
{
    for (const KRACPU& cpu : m_cpus) {
        if (cpu.currentTaskIndex == index)
            return &cpu;
    }
    return nullptr;
}

KRACPU* KRABatchRunner::cpuByTask(uint64_t index)
{
    return const_cast<KRACPU*>(CPUByTask(index));
}

uint64_t KRABatchRunner::numWorkingCores() const
{
    return static_cast<uint64_t>(
        std::count_if(m_cpus.begin(), m_cpus.end(), [](const KRACPU& c) { return c.isBusy(); }));
}

double KRABatchRunner::getRatioDone() const
{
    if (numFiles() == 0)
        return 0;
    double done = 0;
    if (m_sizeTotal == 0) {
        // No sizes known: every file weighs the same.
        done = static_cast<double>(m_numDone + numChecking());
        for (const KRACPU& cpu : m_cpus)
            done += cpu.isBusy() ? static_cast<double>(cpu.percentDone) / 100.0 : 0.0;
        return std::min(1.0, done / static_cast<double>(numFiles()));
    }
    done = static_cast<double>(m_sizeFilesDone);
    // A file being checked is encoded: only its outcome is to come.
    for (const auto& [index, checking] : m_checking)
        done += static_cast<double>(m_spec->entries.at(static_cast<qsizetype>(index))->sourceSizeBytes);
    for (const KRACPU& cpu : m_cpus) {
        if (cpu.isBusy() && cpu.currentTaskIndex < numFiles())
            done +=
                static_cast<double>(cpu.percentDone) *
                static_cast<double>(m_spec->entries.at(static_cast<qsizetype>(cpu.currentTaskIndex))->sourceSizeBytes) /
                100.0;
    }
    return std::min(1.0, done / static_cast<double>(m_sizeTotal));
}

int KRABatchRunner::getPercentDone() const
{
    return static_cast<int>(std::floor(getRatioDone() * 100.0 + 0.5));
}

uint64_t KRABatchRunner::getLengthDone() const
{
    uint64_t length = m_lengthFilesDone;
    for (const auto& [index, checking] : m_checking)
        length += checking.lengthMS;
    for (const KRACPU& cpu : m_cpus) {
        if (cpu.isBusy())
            length += cpu.lengthMS * cpu.percentDone / 100;
    }
    return length;
}

double KRABatchRunner::fps() const
{
    double sum = 0;
    for (const KRACPU& cpu : m_cpus)
        sum += cpu.fps;
    return sum;
}

uint64_t KRABatchRunner::workingMS() const
{
    const uint64_t elapsed = timeElapsedMS();
    uint64_t paused = m_pausedMS;
    if (m_userPause && m_pauseBegan)
        paused += NowMS() - m_pauseBegan;
    return elapsed > paused ? elapsed - paused : 0;
}

uint64_t KRABatchRunner::timeElapsedMS() const
{
    if (m_timeBegin == 0)
        return 0;
    return (m_allDone ? m_timeEnd : NowMS()) - m_timeBegin;
}

bool KRABatchRunner::fileFailed(uint64_t index) const
{
    const auto it = m_logErrors.find(index);
    return it != m_logErrors.end() && it.value() && it.value()->failed();
}

KRABatchRunner::Counts KRABatchRunner::counts() const
{
    Counts counts;
    std::set<uint64_t> running;
    for (const KRACPU& cpu : m_cpus)
        if (cpu.isBusy())
            running.insert(cpu.currentTaskIndex);
    // A file whose output is being checked has not ended yet.
    for (const auto& [index, checking] : m_checking)
        running.insert(index);
    counts.running = running.size();
    const uint64_t taken = numTaken();
    // A running file may have said an error already: it has failed only once it has ended.
    for (auto it = m_logErrors.begin(); it != m_logErrors.end(); ++it)
        if (it.key() < taken && !running.count(it.key()) && fileFailed(it.key()))
            ++counts.failed;
    // A file Cancel ended made nothing; one whose check it cut short was placed whole.
    for (auto it = m_outcomes.begin(); it != m_outcomes.end(); ++it) {
        if (running.count(it.key()))
            continue;
        if (it->first == KRAConversionOutcome::Stopped && !fileFailed(it.key()))
            ++counts.stopped;
        else if (it->second == XStrToQString(KRANotCheckedLine))
            ++counts.notChecked;
    }
    const uint64_t notConverted = counts.failed + counts.stopped;
    counts.converted = m_numDone > notConverted ? m_numDone - notConverted : 0;
    return counts;
}

std::optional<KRAConversionOutcome> KRABatchRunner::outcomeOf(uint64_t index) const
{
    const auto it = m_outcomes.constFind(index);
    return it == m_outcomes.constEnd() ? std::nullopt : std::optional<KRAConversionOutcome>(it->first);
}

bool KRABatchRunner::setNumCPUs(uint64_t count)
{
    if (count == 0 || count > m_cpus.size())
        return false;
    const bool grew = count > m_optNumCPUs;
    m_optNumCPUs = count;
    updateSlotStarts();
    if (grew)
        assignIdleCores(); // running slots go on; fewer start from now on
    return true;
}

void KRABatchRunner::start()
{
    if (m_started)
        return;
    m_started = true;
    m_timeBegin = NowMS();
    if (numFiles() == 0) {
        finalizeBatch();
        refreshLabels();
        return;
    }
    std::vector<KRASlotFile> files;
    files.reserve(numFiles());
    for (uint64_t index = 0; index < numFiles(); ++index)
        files.push_back(slotFileOf(index));
    {
        std::lock_guard<std::mutex> guard(m_shared->starts->lock);
        m_shared->starts->files = std::move(files);
    }
    assignIdleCores();
    startLookAhead();
    refreshLabels();
}

uint64_t KRABatchRunner::numTaken() const
{
    std::lock_guard<std::mutex> guard(m_shared->starts->lock);
    return m_shared->starts->next;
}

void KRABatchRunner::assignIdleCores()
{
    if (m_userPause || m_shared->events->bEvtQuit())
        return;
    KRASlotStarts& starts = *m_shared->starts;
    bool began = false;
    for (KRACPU& cpu : m_cpus) {
        if (cpu.isBusy())
            continue;
        KRASlotChange change;
        {
            std::lock_guard<std::mutex> guard(starts.lock);
            // What its thread did is on its way: the slot may have a file already.
            if (starts.unheard[cpu.indexOfThisCPU] > 0)
                continue;
            change.next = starts.takeLocked(cpu.indexOfThisCPU, change.refused);
        }
        for (const auto& [index, why] : change.refused)
            fileRefused(index, XStrToQString(why));
        if (!change.next)
            continue;
        occupy(cpu, *change.next);
        startThread(*change.next, FileWork(m_shared, *change.next, cpu.indexOfThisCPU));
        began = true;
    }
    // Asked once the slots' threads are on their way: the system's answer may take a while,
    // and no file waits for it.
    if (began)
        preventSleep();
}

void KRABatchRunner::preventSleep()
{
    if (!m_preventSleep) {
        m_preventSleep = std::make_unique<KRAPreventSleep>();
        if (QString why; !m_preventSleep->create(why))
            qInfo("Marvoni Video Converter: the computer may sleep during the conversion (%s)", qPrintable(why));
    }
}

void KRABatchRunner::occupy(KRACPU& cpu, uint64_t index)
{
    cpu.currentTaskIndex = index;
    cpu.percentDone = 0;
    cpu.lengthMS = 0;
    cpu.fps = 0;
    const QKConversionEntryRef entry = m_spec->entries.at(static_cast<qsizetype>(index));
    QString name;
    // Paths go through XPathFromFileURL, never QUrl::toLocalFile: a name in Latin-1 keeps its bytes.
    const QString destination = entry->urlTo.isLocalFile() ? XStrToQString(XPathFromFileURL(entry->urlTo)) : QString();
    if (!destination.isEmpty() && QFileInfo(destination).suffix().toLower() != QLatin1String("ignore"))
        name = QFileInfo(destination).completeBaseName();
    else if (entry->convertFrom)
        name = QFileInfo(entry->convertFrom->strPerceivedFilename()).completeBaseName();
    onStatusAction(
        entry->justCopy ? QStringLiteral("Copying '%1'").arg(name) : QStringLiteral("Encoding '%1'").arg(name), index);
}

void KRABatchRunner::updateSlotStarts()
{
    std::lock_guard<std::mutex> guard(m_shared->starts->lock);
    m_shared->starts->paused = m_userPause;
    m_shared->starts->limit = m_optNumCPUs;
}

KRASlotFile KRABatchRunner::slotFileOf(uint64_t index) const
{
    const QKConversionEntryRef entry = m_spec->entries.at(static_cast<qsizetype>(index));
    KRASlotFile file;
    file.destination = entry->urlTo.isLocalFile() ? XPathFromFileURL(entry->urlTo) : XStr();
    file.sourceName = entry->convertFrom ? XStrFromQString(entry->convertFrom->strPerceivedFilename()) : XStr();
    file.guarded = !file.destination.IsEmpty() && XStrToQString(file.destination) != QLatin1String("/dev/null");
    file.justCopy = entry->justCopy;
    file.copyFrom = entry->convertFrom ? entry->convertFrom->pathForConversion() : XStr();
    auto arg = std::make_shared<KRAProcessArg>();
    arg->srcFrom = entry->convertFrom;
    arg->urlTo = entry->urlTo;
    if (entry->convertFrom && !entry->convertFrom->inputOptions().isEmpty())
        arg->inputArgs = entry->convertFrom->inputOptions();
    arg->args = entry->multiEncData ? m_batch.multiCommandLine(entry->multiEncData.get()) : m_batch.commandLine();
    arg->callback = std::make_shared<KRAStatusCallbackImpl>(m_shared, index);
    arg->events = m_shared->events;
    arg->specialActions2 = m_batch.prepareSpecialActions(entry->multiEncData.get());
    arg->encoder = m_spec->Encoder;
    arg->encoderPage = m_batch.encoderPage(entry->multiEncData.get());
    arg->chosenArgs = m_batch.chosenStreamArgs(entry->multiEncData.get());
    if (file.guarded) {
        arg->outputGuard = m_outputGuard;
        arg->guardIndex = index;
    }
    if (index < m_destAtStart.size())
        arg->replaceable = m_destAtStart[index];
    if (index < m_sourceReleases.size()) {
        arg->sourceRelease = m_sourceReleases[index];
        arg->guardIndex = index;
    }
    file.arg = std::move(arg);
    return file;
}

void KRABatchRunner::startThread(uint64_t index, std::function<void()> work)
{
    m_shared->starts->spawn(index, std::move(work));
}

void KRABatchRunner::encoderFreeFor(uint64_t index)
{
    KRASlotChange change;
    {
        std::lock_guard<std::mutex> guard(m_shared->starts->lock);
        change = m_shared->starts->ffmpegEndedLocked(index);
    }
    showChange(change, false);
}

void KRABatchRunner::conversionCompleteOn(uint64_t slot, uint64_t index)
{
    KRASlotChange change;
    {
        std::lock_guard<std::mutex> guard(m_shared->starts->lock);
        change = m_shared->starts->runOverLocked(slot, index, true);
    }
    showChange(change, false);
}

void KRABatchRunner::slotChanged(const KRASlotChange& change)
{
    {
        std::lock_guard<std::mutex> guard(m_shared->starts->lock);
        std::vector<uint64_t>& unheard = m_shared->starts->unheard;
        if (change.slot < unheard.size() && unheard[change.slot] > 0)
            --unheard[change.slot];
    }
    showChange(change, true);
}

void KRABatchRunner::showChange(const KRASlotChange& change, bool nextStarted)
{
    for (const auto& [index, why] : change.refused)
        fileRefused(index, XStrToQString(why));
    bool over = false;
    if (change.kind == KRASlotChange::Aside) {
        moveAside(change.ended);
    } else if (change.kind == KRASlotChange::Over) {
        over = fileOver(change.slot, change.ended);
    } else if (change.kind == KRASlotChange::NotRun) {
        // Taken just before a stop: it never started, and counts as not started.
        if (change.slot < m_cpus.size() && m_cpus[change.slot].currentTaskIndex == change.ended)
            idle(m_cpus[change.slot]);
        m_shared->starts->join(change.ended);
    }
    if (change.next && change.slot < m_cpus.size()) {
        occupy(m_cpus[change.slot], *change.next);
        if (!nextStarted)
            startThread(*change.next, FileWork(m_shared, *change.next, change.slot));
    }
    updateLabels();
    if (m_shared->events->bEvtQuit())
        return;
    if (over && m_numDone == numFiles())
        finalizeBatch();
    else
        assignIdleCores();
}

void KRABatchRunner::moveAside(uint64_t index)
{
    KRACPU* cpu = cpuByTask(index);
    if (!cpu)
        return;
    if (m_lookAhead && m_lookAhead->held)
        m_lookAhead->release();
    // The thread goes on with the file's check, off the slot.
    m_checking[index].lengthMS = cpu->lengthMS;
    onStatusPercentDone(100, index);
    idle(*cpu);
}

void KRABatchRunner::idle(KRACPU& cpu)
{
    cpu.currentTaskIndex = KRACPU::kIdle;
    cpu.percentDone = 100;
    cpu.fps = 0;
    cpu.status = QStringLiteral("Idle.");
}

void KRABatchRunner::fileRefused(uint64_t index, const QString& why)
{
    onStatusErrorLine(why, index);
    m_checking[index]; // ended without a slot
    PostToRunner(m_shared, [index](KRABatchRunner* d) { d->conversionCompleteOn(KRACPU::kIdle, index); });
}

bool KRABatchRunner::fileOver(uint64_t slot, uint64_t index)
{
    // After Cancel, each file that was running still ends here: one whose output was being
    // measured was placed whole, and counts as converted.
    uint64_t lengthMS = 0;
    if (const auto checked = m_checking.find(index); checked != m_checking.end()) {
        lengthMS = checked->second.lengthMS;
        m_checking.erase(checked);
    } else {
        if (slot >= m_cpus.size() || m_cpus[slot].currentTaskIndex != index)
            return false;
        onStatusPercentDone(100, index);
        lengthMS = m_cpus[slot].lengthMS;
        idle(m_cpus[slot]);
    }
    m_shared->starts->join(index);
    if (m_lookAhead && m_lookAhead->held)
        m_lookAhead->release();
    // An entry that ended without a run (refused, only copied) keeps the source it shares.
    if (index < m_sourceReleases.size() && m_sourceReleases[index])
        m_sourceReleases[index]->settle(index);
    ++m_numDone;
    m_sizeFilesDone += m_spec->entries.at(static_cast<qsizetype>(index))->sourceSizeBytes;
    m_lengthFilesDone += lengthMS;
    return true;
}

void KRABatchRunner::finalizeBatch()
{
    m_finalizing = true;
    refreshLabels();
    m_batch.finish();
    QTimer::singleShot(0, this, &KRABatchRunner::onAllDone);
}

void KRABatchRunner::onAllDone()
{
    m_allDone = true;
    m_finalizing = false;
    m_timeEnd = NowMS();
    if (m_preventSleep)
        m_preventSleep->clear();

    if (m_optAfterConversion != AfterNothing) {
        const KRAPowerAction::Result result = requestPowerAction(m_optAfterConversion);
        m_afterConversionTaken = result.ok;
        if (!result.ok)
            onStatusErrorLine(
                QStringLiteral("The computer could not be told what to do after the conversion: %1").arg(result.error),
                numFiles());
    }
    refreshLabels();
    if (m_listener)
        m_listener->batchRunnerAllDone();
}

void KRABatchRunner::cancel()
{
    if (m_allDone)
        return;
    m_shared->events->setBEvtQuit(true);
    m_shared->events->setBPause(false);
}

void KRABatchRunner::togglePause()
{
    if (m_allDone)
        return;
    m_userPause = !m_userPause;
    if (m_userPause) {
        m_pauseBegan = NowMS();
    } else if (m_pauseBegan) {
        m_pausedMS += NowMS() - m_pauseBegan;
        m_pauseBegan = 0;
    }
    // Paused: the running children are stopped and no file starts; resumed: they go on.
    m_shared->events->setBPause(m_userPause);
    updateSlotStarts();
    if (!m_userPause)
        assignIdleCores();
    refreshLabels();
}

KRAStatusLogEntryRef KRABatchRunner::logEntry(QMap<uint64_t, KRAStatusLogEntryRef>& log, uint64_t index)
{
    KRAStatusLogEntryRef& entry = log[index];
    if (!entry) {
        entry = std::make_shared<KRAStatusLogEntry>();
        if (index < numFiles()) {
            const QKConversionEntryRef& job = m_spec->entries.at(static_cast<qsizetype>(index));
            entry->source2 = job->convertFrom;
            entry->fnTo = job->urlTo.isLocalFile() ? XStrToQString(XPathFromFileURL(job->urlTo)) : QString();
        }
        entry->encoderName = m_spec->Encoder ? m_spec->Encoder->name() : QString();
        if (const auto outcome = m_outcomes.constFind(index); outcome != m_outcomes.constEnd())
            entry->setOutcome(outcome->first, outcome->second);
    }
    return entry;
}

void KRABatchRunner::onStatusAction(const QString& text, uint64_t index)
{
    if (KRACPU* cpu = cpuByTask(index))
        cpu->status = text;
    updateLabels();
}

void KRABatchRunner::onStatusPercentDone(int percent, uint64_t index)
{
    if (KRACPU* cpu = cpuByTask(index))
        cpu->percentDone = static_cast<uint64_t>(std::clamp(percent, 0, 100));
    // A run reports its progress once its ffmpeg has started: when every first file's has, the
    // look-ahead may probe.
    if (m_lookAhead && index < m_lookAhead->startedEntry.size() && !m_lookAhead->startedEntry[index]) {
        m_lookAhead->startedEntry[index] = true;
        {
            std::lock_guard<std::mutex> guard(m_lookAhead->lock);
            ++m_lookAhead->started;
        }
        m_lookAhead->wake.notify_all();
        if (m_lookAhead->held && index < m_lookAhead->firstWave &&
            ++m_lookAhead->firstWaveStartedCount >= m_lookAhead->firstWave)
            m_lookAhead->release();
    }
    updateLabels();
}

void KRABatchRunner::onLengthMS(uint64_t lengthMS, uint64_t index)
{
    if (KRACPU* cpu = cpuByTask(index))
        cpu->lengthMS = lengthMS;
    updateLabels();
}

void KRABatchRunner::onFPS(uint64_t index, double fps)
{
    if (KRACPU* cpu = cpuByTask(index))
        cpu->fps = fps;
    updateLabels();
}

void KRABatchRunner::onStatusInfoLine(const QString& line, uint64_t index)
{
    logEntry(m_logInfos, index)->entries.append(line);
}

void KRABatchRunner::onStatusErrorLine(const QString& line, uint64_t index)
{
    const KRAStatusLogEntryRef entry = logEntry(m_logErrors, index);
    entry->entries.append(line);
    entry->hadErrorLines = true;
    // An action after a placed output that could not be done is the action's error.
    if (index < numFiles() && !entry->converted())
        m_spec->entries.at(static_cast<qsizetype>(index))->hadErrors = true;
}

// Lines of a file whose output was kept: with the errors, so that the log shows them whatever
// the options, but the file did not fail.
void KRABatchRunner::onStatusWarningLine(const QString& line, uint64_t index)
{
    logEntry(m_logErrors, index)->entries.append(line);
}

void KRABatchRunner::onStatusSourceGone(const QString& line, bool trashed, uint64_t index, const QString& path)
{
    // One file under several names goes after its last output, from that output's entry: the
    // name it went by is the one the user must be told.
    const QKConversionEntryRef entry = entryAtIndex(index);
    const QKConvertSourceRef source = entry ? entry->convertFrom : QKConvertSourceRef();
    const bool ownName = source && (path.isEmpty() || XStrToQString(source->pathForConversion()) == path);
    (trashed ? m_sourcesTrashed : m_sourcesDeleted)
        << (ownName || !source ? (source ? source->strPerceivedFilename() : QString()) : QFileInfo(path).fileName());
    if (ownName)
        source->setWentHow(trashed ? QStringLiteral("moved to the trash") : QStringLiteral("deleted"));
    const KRAStatusLogEntryRef info = logEntry(m_logInfos, index);
    info->entries.append(line);
    info->sourceGoneLines.append(line);
    // A file whose messages the status log shows says there what became of its source too.
    if (m_logErrors.contains(index))
        m_logErrors[index]->entries.append(line);
}

void KRABatchRunner::onStatusOutcome(KRAConversionOutcome how, uint64_t index, const QString& line)
{
    m_outcomes.insert(index, {how, line});
    if (index < numFiles())
        m_spec->entries.at(static_cast<qsizetype>(index))->hadErrors = how == KRAConversionOutcome::Failed;
    if (how == KRAConversionOutcome::Failed || how == KRAConversionOutcome::ConvertedWithWarnings)
        logEntry(m_logErrors, index)->setOutcome(how, line);
    else if (m_logErrors.contains(index))
        m_logErrors[index]->setOutcome(how, line);
}

void KRABatchRunner::updateLabels()
{
    // However many slots report, the labels are drawn at most ten times a second.
    if (!m_labelTimer.isActive())
        m_labelTimer.start();
}

void KRABatchRunner::refreshLabels()
{
    m_labelTimer.stop();
    if (m_timeBegin && !m_allDone && !m_userPause) {
        const uint64_t working = workingMS();
        m_ratioRate.sample(working, getRatioDone());
        m_lengthRate.sample(working, static_cast<double>(getLengthDone()));
    }
    if (m_listener)
        m_listener->batchRunnerChanged();
}
