/*
 * Turns how a file's conversion ended into the words and opening line the status log shows, and
 * totals a batch's problem entries. setOutcome keeps that line first among the entry's messages,
 * while KRAStatusLogKind and both KRAStatusLogTotals read the outcome only through the entry's
 * converted/failed predicates. KRAStatusLogSourcesGone works on copies, so the entries it is given
 * stay as they are.
 */
#include "engine/batch/KRAStatusLog.h"

QString KRAOutcomeWords(KRAConversionOutcome how)
{
    switch (how) {
    case KRAConversionOutcome::Converted:
        return QStringLiteral("converted");
    case KRAConversionOutcome::ConvertedWithWarnings:
        return QStringLiteral("converted with warnings");
    case KRAConversionOutcome::Failed:
        return QStringLiteral("failed");
    case KRAConversionOutcome::Stopped:
        return QStringLiteral("stopped");
    }
    // Reached only for a value outside the four the switch names.
    return QString();
}

QString KRAOutcomeLine(KRAConversionOutcome how)
{
    switch (how) {
    case KRAConversionOutcome::ConvertedWithWarnings:
        // Without the run's own line the cause is not known here: the warnings below say it.
        return QStringLiteral("Converted with warnings: the output was kept; the warnings below say why.");
    case KRAConversionOutcome::Failed:
        return QStringLiteral("Failed: no output was kept; an existing destination file is unchanged.");
    default:
        return QString();
    }
}

void KRAStatusLogEntry::setOutcome(KRAConversionOutcome how, const QString& line)
{
    // The earlier outcome line is taken out only while it is still first, so calling setOutcome
    // again replaces it instead of stacking a second opening line.
    if (!outcomeLine.isEmpty() && !entries.isEmpty() && entries.first() == outcomeLine)
        entries.removeFirst();
    outcome = how;
    outcomeLine = line.isEmpty() ? KRAOutcomeLine(how) : line;
    // A first line made of the one warning ("Converted with warnings: SENTENCE.") says it
    // already: the warning is not shown a second time below it.
    static const QString kWarned = QStringLiteral("Converted with warnings: ");
    // mid drops the prefix and the final dot: "Converted with warnings: Audio resampled." removes
    // every entry equal to "Audio resampled".
    if (outcomeLine.startsWith(kWarned) && outcomeLine.endsWith(QLatin1Char('.')))
        entries.removeAll(outcomeLine.mid(kWarned.size(), outcomeLine.size() - kWarned.size() - 1));
    // Converted and Stopped have no default line, so unless one is passed nothing is prepended.
    if (!outcomeLine.isEmpty())
        entries.prepend(outcomeLine);
}

QString KRAStatusLogKind(const KRAStatusLogEntry& entry)
{
    // Stopped and an entry with no outcome fail converted(), so they read as "Error"; a conversion
    // with error lines but Converted outcome reads as "Warning".
    if (!entry.converted())
        return QStringLiteral("Error");
    return entry.convertedWithNotes() ? QStringLiteral("Note") : QStringLiteral("Warning");
}

QString KRAStatusLogTotals(const QList<KRAStatusLogEntryRef>& problems)
{
    int warnings = 0, failed = 0;
    for (const KRAStatusLogEntryRef& entry : problems) {
        // Null entries are skipped, and an entry with no outcome counts as failed; Stopped, or
        // Converted with notes, adds to neither count.
        if (!entry)
            continue;
        if (entry->convertedWithWarnings())
            ++warnings;
        else if (entry->failed())
            ++failed; // an output that was made stands, whatever an action after it reported
    }
    QString text;
    // One warning and two failures give ", 1 with warnings, 2 failed"; both zero gives an empty
    // string.
    if (warnings > 0)
        text += QStringLiteral(", %1 with warnings").arg(warnings);
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text;
}

QString KRAStatusLogTotals(const QMap<uint64_t, KRAStatusLogEntryRef>& problems, uint64_t files)
{
    QList<KRAStatusLogEntryRef> entries;
    // QMap walks keys in ascending order, so the loop can stop at the first key at or past files.
    for (auto it = problems.begin(); it != problems.end() && it.key() < files; ++it)
        entries.append(it.value());
    return KRAStatusLogTotals(entries);
}

QMap<uint64_t, KRAStatusLogEntryRef> KRAStatusLogSourcesGone(const QMap<uint64_t, KRAStatusLogEntryRef>& infos,
                                                             const QMap<uint64_t, KRAStatusLogEntryRef>& errors)
{
    QMap<uint64_t, KRAStatusLogEntryRef> gone;
    for (auto it = infos.begin(); it != infos.end(); ++it) {
        // Null entries, those without source-gone lines, and files already in errors are skipped.
        if (!it.value() || it.value()->sourceGoneLines.isEmpty() || errors.contains(it.key()))
            continue;
        // A copy, so that narrowing its lines leaves the entry in infos whole.
        auto entry = std::make_shared<KRAStatusLogEntry>(*it.value());
        entry->entries = entry->sourceGoneLines;
        gone.insert(it.key(), entry);
    }
    return gone;
}
