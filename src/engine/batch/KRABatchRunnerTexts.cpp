// The texts the batch's window shows of the runner: the summary line while it converts, after
// a stop and once it is over, and the times and speed beside it.
#include "engine/batch/KRABatchRunner.h"

#include <QFileInfo>

#include <cmath>

#include "engine/after/KRARunVerdict.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"

QString KRABatchRunner::formatTimeSeconds(uint64_t seconds)
{
    QString minutes;
    if (seconds >= 120)
        minutes = QStringLiteral("%1 minutes").arg(seconds / 60);
    else if (seconds >= 60)
        minutes = QStringLiteral("1 minute");
    QString secs;
    if (seconds % 60 == 1)
        secs = QStringLiteral("1 second");
    else if (seconds % 60 != 0)
        secs = QStringLiteral("%1 seconds").arg(seconds % 60);
    if (!minutes.isEmpty() && !secs.isEmpty())
        return minutes + QLatin1Char(' ') + secs;
    if (!minutes.isEmpty())
        return minutes;
    if (!secs.isEmpty())
        return secs;
    return QStringLiteral("0 seconds");
}

QString KRABatchRunner::titleText() const
{
    return m_allDone ? QStringLiteral("[Finished] Converting") : QStringLiteral("Converting");
}

QString KRABatchRunner::mainLabelText() const
{
    const uint64_t n = numFiles();
    const QString encoder = m_spec->Encoder ? m_spec->Encoder->name() : QString();
    const Counts now = counts();
    if (m_allDone) {
        // What was converted; the files that failed are counted apart.
        const QString text = now.converted == 1 ? QStringLiteral("Converted 1 file")
                                                : QStringLiteral("Converted %1 files").arg(now.converted);
        return QStringLiteral("%1 to %2").arg(text, encoder) + KRAStatusLogTotals(m_logErrors, n) + sourcesGoneText();
    }
    if (m_finalizing)
        return QStringLiteral("Finalizing conversion...");
    if (stopSettled())
        return stoppedText(now, encoder);
    // One wording from the first file to the last: how many there are, then how they stand.
    const QString files = n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
    QString text = m_userPause ? QStringLiteral("Paused converting %1 to %2").arg(files, encoder)
                               : QStringLiteral("Converting %1 to %2").arg(files, encoder);
    if (n > 1) {
        QStringList parts{QStringLiteral("%1 done").arg(now.converted)};
        if (now.failed > 0)
            parts << QStringLiteral("%1 failed").arg(now.failed);
        if (now.running > 0)
            parts << (m_userPause ? QStringLiteral("%1 paused") : QStringLiteral("%1 running")).arg(now.running);
        text += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    }
    return text;
}

QString KRABatchRunner::stoppedText(const Counts& now, const QString& encoder) const
{
    // What Cancel left: the outputs placed, those of them a stop kept from being checked by
    // name, the files it ended, those that had failed before and those never started.
    QStringList parts{QStringLiteral("%1 converted").arg(now.converted)};
    if (now.notChecked > 0) {
        QStringList names;
        for (auto it = m_outcomes.begin(); it != m_outcomes.end(); ++it)
            if (it->second == XStrToQString(KRANotCheckedLine) && it.key() < numFiles())
                names << QFileInfo(XStrToQString(XPathFromFileURL(entryAtIndex(it.key())->urlTo))).fileName();
        parts.last() +=
            QStringLiteral(" (%1 not checked: %2)").arg(now.notChecked).arg(names.join(QStringLiteral(", ")));
    }
    if (now.failed > 0)
        parts << QStringLiteral("%1 failed").arg(now.failed);
    if (now.stopped > 0)
        parts << QStringLiteral("%1 stopped").arg(now.stopped);
    // Every file of the batch is accounted for: those Cancel kept from starting too.
    const uint64_t n = numFiles();
    if (n > m_numDone)
        parts << QStringLiteral("%1 not started").arg(n - m_numDone);
    return QStringLiteral("Stopped converting %1 to %2: ")
               .arg(n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n), encoder) +
           parts.join(QStringLiteral(", ")) + sourcesGoneText();
}

QString KRABatchRunner::sourcesGoneText() const
{
    // By name: the user must know which of the files is no longer where it was.
    // In name order: the files end in whatever order their slots finish.
    const auto said = [](QStringList names, const char* how) {
        names.sort();
        return names.size() == 1 ? QStringLiteral("; the source file %1 was %2").arg(names.first(), QLatin1String(how))
                                 : QStringLiteral("; %1 source files were %2: %3")
                                       .arg(names.size())
                                       .arg(QLatin1String(how), names.join(QStringLiteral(", ")));
    };
    QString text;
    if (!m_sourcesTrashed.isEmpty())
        text += said(m_sourcesTrashed, "moved to the trash");
    if (!m_sourcesDeleted.isEmpty())
        text += said(m_sourcesDeleted, "deleted");
    return text;
}

QString KRABatchRunner::outputFolderText() const
{
    if (!m_allDone)
        return QString();
    QString folder;
    const uint64_t taken = numTaken();
    for (uint64_t index = 0; index < numFiles(); ++index) {
        const QKConversionEntryRef& entry = m_spec->entries.at(static_cast<qsizetype>(index));
        if (index >= taken || fileFailed(index) || !entry->urlTo.isLocalFile())
            continue;
        const QString path = XStrToQString(XPathFromFileURL(entry->urlTo));
        if (path.toLower().endsWith(QLatin1String(".ignore")))
            continue;
        const QString parent = QFileInfo(path).absolutePath();
        if (folder.isEmpty())
            folder = parent;
        else if (folder != parent)
            return QString(); // the outputs went to several folders
    }
    return folder.isEmpty() ? QString() : QStringLiteral("Saved in %1").arg(folder);
}

QString KRABatchRunner::elapsedText() const
{
    const QString time = formatTimeSeconds(timeElapsedMS() / 1000);
    return m_allDone ? QStringLiteral("Finished in %1").arg(time) : QStringLiteral("%1 elapsed").arg(time);
}

QString KRABatchRunner::leftText() const
{
    if (m_allDone)
        return QString();
    // Only from what the last stretch of working time shows, and nothing before there is
    // enough of it: a guess from the first seconds is mostly ffmpeg starting.
    const std::optional<double> rate = m_ratioRate.ratePerMS();
    const double ratio = getRatioDone();
    if (!rate || !(*rate > 0) || !(ratio > 0) || ratio >= 1)
        return QString();
    const auto seconds = static_cast<uint64_t>(std::floor((1.0 - ratio) / *rate / 1000.0));
    return seconds == 0 ? QString() : QStringLiteral("%1 left").arg(formatTimeSeconds(seconds));
}

QString KRABatchRunner::speedText() const
{
    // Media time per working time over the last stretch, paused time left out; once the
    // batch is over, over all of it.
    std::optional<double> rate = m_lengthRate.ratePerMS();
    if (m_allDone && workingMS() > 0 && getLengthDone() > 0)
        rate = static_cast<double>(getLengthDone()) / static_cast<double>(workingMS());
    if (!rate || !(*rate > 0))
        return QString();
    const QString speed = QString::asprintf("%.1fx encoding speed", *rate);
    const double sum = fps();
    return sum > 0 ? QStringLiteral("%1, %2 FPS").arg(speed, QString::number(sum, 'f', 1)) : speed;
}
