/*
 * Builds the effect list, made of the shared effects plus the catalogue's non-shared names, sorted
 * case-sensitively by name. Also decides which effects may join a chain, given the names already
 * in it.
 */
#include "job/KREDSPs.h"

#include <algorithm>

#include "job/KREEffectTraits.h"
#include "job/QKCommonVideoEffects.h"

QStringList KREDSPs::namedEffects()
{
    QStringList names;
    for (const KREEffectEntry& entry : KREEffectEntries())
        if (!entry.common)
            names.append(QString::fromLatin1(entry.name));
    return names;
}

QList<QKDSPDescRef> KREDSPs::list()
{
    QList<QKDSPDescRef> list = QKCommonVideoEffects::list();
    for (const QString& name : namedEffects())
        list.append(makeVideoDSP(name));
    std::stable_sort(list.begin(), list.end(), [](const QKDSPDescRef& a, const QKDSPDescRef& b) {
        return QString::compare(a->name, b->name, Qt::CaseSensitive) < 0;
    });
    return list;
}

bool KREDSPs::canAddDSP(const QString& name, const QSet<QString>& chain)
{
    const QString cut = QStringLiteral("Cut");
    const QString trim = QStringLiteral("Trim");
    // Cut and Trim exclude each other. Either one is refused when the chain already holds either,
    // so Trim after Cut is refused, and so is a second Cut.
    if (name == cut || name == trim)
        return !chain.contains(cut) && !chain.contains(trim);
    // Each of these three may stand in a chain only once. Any other name is always accepted.
    if (name == QLatin1String("Loop") || name == QLatin1String("Audio Mute") || name == QLatin1String("Reverse"))
        return !chain.contains(name);
    return true;
}

bool KREDSPs::canAddDSP(const QString& name, const QStringList& chain)
{
    // The list is turned into a set. Duplicate names collapse, which changes nothing, since only
    // membership is tested.
    return canAddDSP(name, QSet<QString>(chain.begin(), chain.end()));
}
