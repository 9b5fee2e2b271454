// The batch runner: converts a job's entries on N encoder slots, each converting one file at a
// time on a thread of its own, without a window. It keeps the slots, pause and cancel, the
// totals and the time left, the guard that keeps two entries from writing one file, each
// file's info and error lines, and makes the request after the batch (shut down, sleep, log
// out, restart). A listener (the progress dialog, or a tool) is told when what it shows has
// changed and when the batch is over; it reads the rest from the runner.
//
// All of its state is touched on the thread of the application object (QCoreApplication is
// enough). The conversion threads reach it only through posted calls that hold the shared run
// state: once the runner is gone they find it gone and do nothing. Destroying the runner stops
// the running conversions and waits for their threads.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/after/KRAOutputGuard.h"
#include "engine/after/KRASourceRelease.h"
#include "engine/base/KRAProcessArg.h"
#include "engine/batch/KRABatch.h"
#include "engine/batch/KRAPowerAction.h"
#include "engine/batch/KRAPreventSleep.h"
#include "engine/batch/KRAProgressRate.h"
#include "engine/batch/KRASlotStarts.h"
#include "engine/batch/KRAStatusLog.h"

// One encoder slot.
struct KRACPU {
    static constexpr uint64_t kIdle = 0xFFFFFFFF;
    uint64_t indexOfThisCPU = 0;
    uint64_t currentTaskIndex = kIdle;
    uint64_t percentDone = 0;
    uint64_t lengthMS = 0;
    QString status;
    double fps = 0;

    bool isBusy() const { return currentTaskIndex != kIdle; }
    QString indexOfThisCPUString() const { return QStringLiteral("Encoder %1").arg(indexOfThisCPU + 1); }
};

class KRABatchRunner;
struct KRABatchLookAhead;

// What the runner shares with its conversion threads.
struct KRABatchRunnerShared {
    QPointer<KRABatchRunner> runner; // main thread only
    KRAProcessEventsRef events = std::make_shared<KRAProcessEvents>();
    std::shared_ptr<KRASlotStarts> starts = std::make_shared<KRASlotStarts>(events);
};

// Receives a run's reports on any thread and posts them to the runner, tagged with the file.
class KRAStatusCallbackImpl : public KRAStatusCallback {
public:
    KRAStatusCallbackImpl(std::shared_ptr<KRABatchRunnerShared> shared, uint64_t index)
        : m_shared(std::move(shared)), m_index(index)
    {
    }
    void onLengthMS(uint64_t lengthMS) override;
    void onPercentDone(int percent) override;
    void onFPS(double fps) override;
    void onInfoLine(const QString& line) override;
    void onErrorLine(const QString& line) override;
    void onWarningLine(const QString& line) override;
    void onOutcome(KRAConversionOutcome how, const QString& line) override;
    void onSourceGone(const QString& line, bool trashed, const QString& path) override;
    void onEncoderFree() override;
    void onAction(const QString&) override {}

private:
    template <typename Call>
    void post(Call call);

    std::shared_ptr<KRABatchRunnerShared> m_shared;
    uint64_t m_index;
};

// What the runner tells the one who shows it, on the main thread.
class KRABatchRunnerListener {
public:
    virtual ~KRABatchRunnerListener();
    // The texts and slots to show changed: at most ten times a second while files report, and
    // at once when the batch starts finalizing and when it is done.
    virtual void batchRunnerChanged() {}
    // Every file is done (or there was none) and the request after the batch was made. Not
    // called for a batch that was cancelled.
    virtual void batchRunnerAllDone() {}
};

class KRABatchRunner : public QObject {
    Q_OBJECT
public:
    enum AfterConversion { AfterNothing = 0, AfterShutDown = 1, AfterSleep = 2, AfterLogOut = 3, AfterRestart = 4 };

    explicit KRABatchRunner(std::shared_ptr<QKConversionSpec> spec, KRABatchRunnerListener* listener = nullptr);
    ~KRABatchRunner() override;

    void setListener(KRABatchRunnerListener* listener) { m_listener = listener; }

    // Moves the start of a batch under way back by ms, as if it had run that long: a picture
    // of the dialog shows times without waiting for them.
    void backdateStart(uint64_t ms)
    {
        if (m_timeBegin > ms)
            m_timeBegin -= ms;
    }

    // "1 minute 1 second", "2 minutes", "59 seconds", "0 seconds".
    static QString formatTimeSeconds(uint64_t seconds);
    static QString formatTimeMS(uint64_t milliseconds) { return formatTimeSeconds(milliseconds / 1000); }

    // Starts the batch once; later calls do nothing.
    void start();
    bool started() const { return m_started; }

    // Status entry points, main thread.
    void onStatusAction(const QString& text, uint64_t index);
    void onStatusPercentDone(int percent, uint64_t index);
    void onLengthMS(uint64_t lengthMS, uint64_t index);
    void onFPS(uint64_t index, double fps);
    void onStatusInfoLine(const QString& line, uint64_t index);
    void onStatusErrorLine(const QString& line, uint64_t index);
    void onStatusWarningLine(const QString& line, uint64_t index);
    void onStatusOutcome(KRAConversionOutcome how, uint64_t index, const QString& line = QString());
    void onStatusSourceGone(const QString& line, bool trashed, uint64_t index, const QString& path = QString());

    // Actions.
    // Stops the running children and holds back every file not started. The batch never
    // reaches its end afterwards: the listener is not told it is done.
    void cancel();
    // Holds the running children and every file not started; again: they go on.
    void togglePause();
    // Slots from 1 to their number; a larger count starts more files at once, a smaller one
    // lets the running ones finish. False when the count is out of range.
    [[nodiscard]] bool setNumCPUs(uint64_t count);
    void setOptAfterConversion(int action) { m_optAfterConversion = action; }

    // Queries.
    const std::shared_ptr<QKConversionSpec>& spec() const { return m_spec; }
    uint64_t numFiles() const { return static_cast<uint64_t>(m_spec->entries.size()); }
    // Null when the index is out of range.
    QKConversionEntryRef entryAtIndex(uint64_t index) const
    {
        return index < numFiles() ? m_spec->entries.at(qsizetype(index)) : QKConversionEntryRef();
    }
    uint64_t optNumCPUs() const { return m_optNumCPUs; }
    const std::vector<KRACPU>& cpus() const { return m_cpus; }
    const KRACPU* CPUByTask(uint64_t index) const;
    uint64_t numWorkingCores() const;
    double getRatioDone() const;
    int getPercentDone() const;
    uint64_t getLengthDone() const;
    double fps() const;
    uint64_t timeElapsedMS() const;
    // The time the batch has been running, less the time it was paused.
    uint64_t workingMS() const;
    bool allDone() const { return m_allDone; }
    bool finalizing() const { return m_finalizing; }
    bool paused() const { return m_userPause; }
    bool cancelled() const { return m_shared->events->bEvtQuit(); }
    int optAfterConversion() const { return m_optAfterConversion; }
    // The request after the batch was made and taken, and it ends the session (all but sleep):
    // there is nobody left to show the outcome to.
    bool afterConversionEndsSession() const { return m_afterConversionTaken && m_optAfterConversion != AfterSleep; }
    const QMap<uint64_t, KRAStatusLogEntryRef>& logErrors() const { return m_logErrors; }
    const QMap<uint64_t, KRAStatusLogEntryRef>& logInfos() const { return m_logInfos; }
    const KRAProcessEventsRef& events() const { return m_shared->events; }

    // The texts to show now.
    QString titleText() const;
    QString mainLabelText() const;
    // Once done: "Saved in FOLDER" when every converted file went to one folder, else empty.
    QString outputFolderText() const;
    // What became of the sources Delete Source File let go, to follow the finished summary:
    // "; the source file a.mkv was moved to the trash", "; 2 source files were deleted: a.mkv,
    // b.mkv"; empty when none went.
    QString sourcesGoneText() const;
    QString elapsedText() const;
    QString leftText() const;
    QString speedText() const;

    // How the files stand now: converted (with or without warnings), failed, on a slot.
    struct Counts {
        uint64_t converted = 0;
        uint64_t failed = 0;
        uint64_t running = 0;
        uint64_t stopped = 0;    // ended by Cancel without an output
        uint64_t notChecked = 0; // of the converted: placed whole, their check cut short by Cancel
    };
    Counts counts() const;
    // Whether the file ended without an output: its run said so, or it ended with an error and
    // no run (refused, not copied). A placed output is converted, whatever became of its source.
    bool fileFailed(uint64_t index) const;
    // How the file's run ended; none before it has, or for a file that had no run.
    std::optional<KRAConversionOutcome> outcomeOf(uint64_t index) const;
    // Cancelled, and every file that was running then has ended: what counts() says is final.
    bool stopSettled() const { return cancelled() && counts().running == 0; }

    // For each entry of the job, the entries whose outputs must all stand before the source
    // they share goes (itself among them): those made from one file, under any name, where any
    // of them carries Delete Source File. Empty for an entry that waits for no other.
    static std::vector<std::set<uint64_t>> sourceReleaseGroups(const std::shared_ptr<QKConversionSpec>& spec);

    // A file's ffmpeg ended: its output is measured beside the slot's next ffmpeg, which
    // starts now, unless an output of that slot is measured already (then it is measured on
    // its slot). The files' threads do this themselves; this is for a caller that runs none.
    void encoderFreeFor(uint64_t index);
    // A file's conversion ended: its slot takes the next file. The refused files end here too.
    void conversionCompleteOn(uint64_t slot, uint64_t index);
    // What a slot's thread did (posted by it): shown, counted, and the batch finished when it is.
    void slotChanged(const KRASlotChange& change);
    // Files whose ffmpeg has ended and whose outcome is not decided yet: not done, on no slot.
    uint64_t numChecking() const { return static_cast<uint64_t>(m_checking.size()); }

protected:
    // After-conversion requests; tests replace them.
    virtual KRAPowerAction::Result requestPowerAction(int action) { return KRAPowerAction::request(action); }
    virtual void preventSleep();
    // Runs the file's conversion on a thread of its own; a picture of the dialog runs nothing.
    // Only the files the main thread starts come here: a slot's thread starts its next file
    // itself.
    virtual void startThread(uint64_t index, std::function<void()> work);

private:
    // Fills m_sourceReleases.
    void groupSourceReleases();
    // The summary of a batch Cancel stopped, once its running files have ended.
    QString stoppedText(const Counts& now, const QString& encoder) const;
    void assignIdleCores();
    // What each file's run needs, made once when the batch starts.
    KRASlotFile slotFileOf(uint64_t index) const;
    // The files taken so far, in the batch's order (those refused among them).
    uint64_t numTaken() const;
    // The slot shows the file it took.
    void occupy(KRACPU& cpu, uint64_t index);
    // What a slot did, shown; its next file is started here unless its thread started it.
    void showChange(const KRASlotChange& change, bool nextStarted);
    void moveAside(uint64_t index);
    // Counts the file done; false when it was not running.
    bool fileOver(uint64_t slot, uint64_t index);
    void fileRefused(uint64_t index, const QString& why);
    // The slots' threads take no file while paused or over the count.
    void updateSlotStarts();
    void finalizeBatch();
    void idle(KRACPU& cpu);
    void onAllDone();
    KRACPU* cpuByTask(uint64_t index);
    KRAStatusLogEntryRef logEntry(QMap<uint64_t, KRAStatusLogEntryRef>& log, uint64_t index);
    void updateLabels();
    void refreshLabels();
    void stopThreads();
    // What the runs will ask ffprobe is read ahead of the slots (each slot's next file, once the
    // first files' ffmpegs have started), while earlier files encode, so that no run waits for a
    // probe of its own.
    void startLookAhead();

    std::shared_ptr<QKConversionSpec> m_spec;
    KRABatchRunnerListener* m_listener = nullptr;
    KRABatch m_batch;
    std::shared_ptr<KRABatchRunnerShared> m_shared;
    std::vector<KRACPU> m_cpus;
    // The files whose ffmpeg has ended and whose thread checks the output, off their slot: what
    // the file counts towards the totals once it is done.
    struct Checking {
        uint64_t lengthMS = 0;
    };
    std::map<uint64_t, Checking> m_checking;
    std::shared_ptr<KRABatchLookAhead> m_lookAhead;
    std::vector<std::thread> m_lookAheadThreads;
    std::unique_ptr<KRAPreventSleep> m_preventSleep;

    uint64_t m_optNumCPUs = 0;
    int m_optAfterConversion = AfterNothing;
    bool m_afterConversionTaken = false;
    uint64_t m_numDone = 0;
    uint64_t m_sizeTotal = 0;
    // Each file's destination as it was when the batch was made: the only file its run may
    // replace.
    std::vector<XFileStamp> m_destAtStart;
    // Per entry, the outputs of the batch made from its source file (under any name) when there
    // are several and Delete Source File follows one of them (engine/after/KRASourceRelease.h); null
    // otherwise.
    std::vector<std::shared_ptr<KRASourceRelease>> m_sourceReleases;
    uint64_t m_sizeFilesDone = 0;
    uint64_t m_lengthFilesDone = 0;
    uint64_t m_timeBegin = 0;
    uint64_t m_timeEnd = 0;
    uint64_t m_pausedMS = 0;
    uint64_t m_pauseBegan = 0;
    // The share done and the media length converted, per working millisecond.
    KRAProgressRate m_ratioRate;
    KRAProgressRate m_lengthRate;
    bool m_started = false;
    bool m_allDone = false;
    bool m_finalizing = false;
    bool m_userPause = false;
    QMap<uint64_t, KRAStatusLogEntryRef> m_logInfos;
    QMap<uint64_t, KRAStatusLogEntryRef> m_logErrors;
    // Each run's outcome and its first line, whether or not the file has a log entry yet: a line
    // that comes after the outcome (from the actions after the conversion) finds it there.
    QMap<uint64_t, std::pair<KRAConversionOutcome, QString>> m_outcomes;
    // The names of the sources that went, in the order they went.
    QStringList m_sourcesTrashed;
    QStringList m_sourcesDeleted;
    // Which files the batch writes and reads: no file is written over another's output or a
    // source.
    std::shared_ptr<KRAOutputGuard> m_outputGuard = std::make_shared<KRAOutputGuard>();

    QTimer m_labelTimer;
};
