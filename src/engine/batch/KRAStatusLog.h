// The messages of a batch, per file, as the batch runner collects them for the status log
// (progress/KRAStatusLogContext.h hands them over).
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "engine/base/KRAProcessArg.h"
#include "engine/base/QKConvertSource.h"

// One file's messages.
struct KRAStatusLogEntry {
    QKConvertSourceRef source2; // the source of the conversion
    QString fnTo;               // destination file name; may be empty
    QString encoderName;
    QStringList entries;   // the message lines, in the order they came
    QString statusImgName; // image shown before the row's text; empty: none
    // The lines among the entries that say a source was moved to the trash or deleted: the one
    // information every end of a batch names, whatever the options hide.
    QStringList sourceGoneLines;
    // How the conversion ended, when the run said so; a failure or a conversion with warnings
    // puts it in words as the first line.
    std::optional<KRAConversionOutcome> outcome;

    // line: the sentence that opens the messages (empty: KRAOutcomeLine's).
    void setOutcome(KRAConversionOutcome how, const QString& line = QString());
    QString outcomeLine; // the sentence setOutcome put first
    // Whether any of the lines is an error (the others are warnings and notes).
    bool hadErrorLines = false;

    // The output was placed: whatever became of the source, the file was converted, and is
    // not to be converted again as a failed file.
    bool converted() const
    {
        return outcome == KRAConversionOutcome::Converted || outcome == KRAConversionOutcome::ConvertedWithWarnings;
    }
    bool convertedWithWarnings() const { return outcome == KRAConversionOutcome::ConvertedWithWarnings; }
    // Converted as asked, with only notes to tell (tracks left out, streams of uneven length).
    bool convertedWithNotes() const { return outcome == KRAConversionOutcome::Converted && !hadErrorLines; }
    // Ended without an output: failed, or never got a run's outcome (refused, not copied).
    bool failed() const { return !outcome || *outcome == KRAConversionOutcome::Failed; }
};
using KRAStatusLogEntryRef = std::shared_ptr<KRAStatusLogEntry>;

// "converted", "converted with warnings", "failed", "stopped".
QString KRAOutcomeWords(KRAConversionOutcome how);
// The line that opens the messages of a file that failed or converted with warnings; empty for
// the others.
QString KRAOutcomeLine(KRAConversionOutcome how);
// How the status log heads the file's messages: "Error" (no output), "Warning" (an output with
// warnings, or an action after it that could not be done), "Note" (converted, with notes).
QString KRAStatusLogKind(const KRAStatusLogEntry& entry);
// What the batch's problem entries add to "Converted N files": ", 1 with warnings, 2 failed";
// empty when none.
QString KRAStatusLogTotals(const QList<KRAStatusLogEntryRef>& problems);
// The same of a batch's log by file index; entries from files on (the batch's own) do not count.
QString KRAStatusLogTotals(const QMap<uint64_t, KRAStatusLogEntryRef>& problems, uint64_t files);
// Of a batch's information entries, those of files whose source went, reduced to the lines that
// say so; files the errors already show (with those lines) are left out.
QMap<uint64_t, KRAStatusLogEntryRef> KRAStatusLogSourcesGone(const QMap<uint64_t, KRAStatusLogEntryRef>& infos,
                                                             const QMap<uint64_t, KRAStatusLogEntryRef>& errors);
