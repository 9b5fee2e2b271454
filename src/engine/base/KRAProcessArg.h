// What one ffmpeg run is given: the source, the destination, the batch's argument string,
// where to report, the batch-wide quit and pause flags, and the actions to carry out when
// the file is done.
#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "engine/base/QKConvertSource.h"
#include "job/KREEffectTraits.h"
#include "job/QKDSPSpec.h"
#include "job/QKEncoderDesc.h"
#include "media/QKTag.h"
#include "xclass/XFileIdentity.h"

// Receives what a run reports. Calls come from the conversion thread and from the run's
// reader threads, so an implementation must be thread-safe.
class KRAOutputGuard;

// How one conversion ended.
enum class KRAConversionOutcome {
    Converted,
    // The output was kept although reading the input had errors (a damaged frame): it was
    // checked to be whole, and the errors are kept as warnings.
    ConvertedWithWarnings,
    Failed,
    Stopped, // quit was requested
};

class KRAStatusCallback {
public:
    virtual ~KRAStatusCallback() = default;
    virtual void onLengthMS(uint64_t lengthMS) = 0;
    virtual void onPercentDone(int percent) = 0;
    virtual void onFPS(double fps) = 0;
    virtual void onInfoLine(const QString& line) = 0;
    virtual void onErrorLine(const QString& line) = 0;
    virtual void onAction(const QString& action) = 0;
    // A line about a conversion whose output was kept: what went wrong reading the input.
    virtual void onWarningLine(const QString& line) { onInfoLine(line); }
    // A source went after its conversion, as Delete Source File asked: moved to the trash
    // (trashed) or deleted for good. line says which file and how.
    // path: the source that went, which for one file under several names is the name it went by.
    virtual void onSourceGone(const QString& line, bool /*trashed*/, const QString& /*path*/) { onInfoLine(line); }
    // Once, when ffmpeg has ended and every line of it is read: what follows (the read-back,
    // the verdict, the actions after the conversion) needs no encoder slot. Not called for a
    // run that ended before ffmpeg started.
    virtual void onEncoderFree() {}
    // Once, when the run is over, before the actions after the conversion.
    // line: the sentence that opens the file's messages in the status log (empty: the
    // outcome's usual one).
    virtual void onOutcome(KRAConversionOutcome, const QString& /*line*/) {}
};

// The quit and pause flags of a batch: written by the progress dialog on the main thread,
// read by every running conversion, hence atomic.
class KRAProcessEvents {
public:
    bool bEvtQuit() const { return m_quit.load(std::memory_order_acquire); }
    void setBEvtQuit(bool on) { m_quit.store(on, std::memory_order_release); }
    // The "may run" flag: set while the batch is not held. A new batch is not held, so it is
    // set from the start: a runner that honours pausing must not find every batch paused.
    bool bEvtPause() const { return m_mayRun.load(std::memory_order_acquire); }
    void setBEvtPause(bool on) { m_mayRun.store(on, std::memory_order_release); }
    bool bPause() const { return !bEvtPause(); }
    void setBPause(bool paused) { setBEvtPause(!paused); }
    // Waits while the batch is held, until it is let go or quit: a file handed out just before
    // a pause does not start until the pause ends.
    void waitWhilePaused() const
    {
        while (bPause() && !bEvtQuit())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_mayRun{true};
};

using KRAProcessEventsRef = std::shared_ptr<KRAProcessEvents>;

// Whether the batch has been quit; never, for a run without events.
inline bool KRAQuitAsked(const KRAProcessEventsRef& events)
{
    return events && events->bEvtQuit();
}
// The same asked later, by a probe or a wait that ends at once when the batch is quit.
inline std::function<bool()> KRAQuitCheck(KRAProcessEventsRef events)
{
    return [events = std::move(events)] { return KRAQuitAsked(events); };
}

// Effect name -> the configured effect, for the actions after a conversion.
using KRASpecialActions = QMap<QString, QKDSPSpec>;

// Filled completely by its creator before the run starts; the run and its reader threads
// only read it from then on.
class KRASourceRelease;

class KRAProcessArg {
public:
    QKConvertSourceRef srcFrom; // a QKConvertSourceConcat stands for several files to join
    QUrl urlTo;
    std::optional<QString> inputArgs;            // ffmpeg options placed before the inputs
    QString args;                                // the batch's argument string
    std::shared_ptr<KRAStatusCallback> callback; // may be null: nothing is reported
    KRAProcessEventsRef events;
    QKTagRef tagToWrite; // no action reads it
    KRASpecialActions specialActions2;
    QKEncoderDescRef encoder;
    // The page the arguments come from (a [Multi Encoder] member's own); empty: encoder's.
    QString encoderPage;
    // The words by which the user chose which streams an output leaves out: those of Stream
    // Selection, Audio Mute and [Custom], and the text of a page the user writes whole. A page's
    // own defaults are no choice. Unset: every word of args is the user's (a run set up by hand).
    std::optional<QString> chosenArgs;
    // The batch's guard over its outputs and sources, and this file's number in it; none for
    // a run of its own.
    std::shared_ptr<KRAOutputGuard> outputGuard;
    uint64_t guardIndex = 0;
    // What the run may replace: the destination as it was when the user said go (a stamp that
    // does not exist when it was free). Unset: the destination as the run finds it at its start.
    std::optional<XFileStamp> replaceable;
    // The other outputs of the batch made from the same source file, which must all stand before
    // it goes (engine/after/KRASourceRelease.h), with or without Delete Source File of their own; none
    // when this is its only output or none of them deletes it.
    std::shared_ptr<KRASourceRelease> sourceRelease;
};

using KRAProcessArgRef = std::shared_ptr<KRAProcessArg>;

// The files the run converts, in order: every part of a join, or the one source. What the run
// stamps at its start is what the actions after it may release.
QList<XStr> KRASourcePaths(const KRAProcessArg& arg);
// The action after the conversion that has the trait (&KREEffectTraits::deletesSource: the run
// reads the source more closely for it, before ffmpeg starts and after it ends); null when the
// chain asks for none.
inline const QKDSPSpec* KRAActionThat(const KRASpecialActions& actions, bool KREEffectTraits::*trait)
{
    for (auto it = actions.constBegin(); it != actions.constEnd(); ++it)
        if (KREEffectTraitsOf(it.key()).*trait)
            return &it.value();
    return nullptr;
}
