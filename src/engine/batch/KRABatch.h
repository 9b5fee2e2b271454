// The engine's view of one conversion batch: the argument string every file's ffmpeg run
// receives (effect arguments first, in chain order, then the encoder's), the number of
// encoder slots the user forced, and the effects that are actions after a conversion.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "engine/base/KRAProcessArg.h"
#include "job/QKConversionSpec.h"

class KRAMultiEncEntry;

class KRABatch {
public:
    explicit KRABatch(std::shared_ptr<QKConversionSpec> spec);

    const std::shared_ptr<QKConversionSpec>& spec() const { return m_spec; }

    // The "marvoni_thread_count" of the first "Multi-CPU Force" of the job's effect chain that has
    // one; 0 (no forced count) when there is none, or when its value is not a whole number
    // of at least 1.
    uint64_t userThreadCount() const;
    // An effect's part of the command line: nothing for the actions after a conversion; for
    // "Multi-CPU Force" its other elements in the "-name value" form; for "Frame Rate" its
    // arguments and the fps filter of its rate; for "Scale Percentage" and "Scale Maximum"
    // their arguments and a crop to even sides (both only when the video is encoded, not
    // copied); else its arguments.
    static QString argsOfDSP(const QKDSPSpec& dsp, bool encodesVideo = true);
    // Appends argsOfDSP of each effect in order, the empty ones left out.
    static void mergeDSP(const QKDSPChain& chain, QStringList& into, bool encodesVideo = true);

    // The argument string of an ordinary batch.
    QString commandLine() const;
    // The argument string for a file of a multi-encoder batch converted by entry.
    QString multiCommandLine(const KRAMultiEncEntry* entry) const;
    // The words by which the user chose the streams an output leaves out (KRAProcessArg's
    // chosenArgs): the arguments of the Stream Selection, Audio Mute and [Custom] effects, then
    // the encoder's text when the user writes it whole (a page not in the catalogue, or [Custom
    // FFmpeg settings]).
    static QString chosenStreamArgs(const QKDSPChain& effects, const QString& encoderName, const QString& encoderArgs);
    QString chosenStreamArgs(const KRAMultiEncEntry* entry) const;
    // The page the arguments of entry's files come from: the member's own in a set.
    QString encoderPage(const KRAMultiEncEntry* entry) const;
    // The actions after a conversion of the job's effect chain and then of the entry's (may be
    // null), by name; a later effect of a name replaces an earlier one.
    KRASpecialActions prepareSpecialActions(const KRAMultiEncEntry* entry) const;
    // Called once after the last file; there is nothing left to do.
    void finish() {}

    // The element of the effect that forces the number of encoder slots (KREEffectTraits::setsSlots).
    static QString threadCountElement() { return QStringLiteral("marvoni_thread_count"); }

private:
    std::shared_ptr<QKConversionSpec> m_spec;
};
