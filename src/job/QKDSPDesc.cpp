/*
 * Describes one effect, taken either from a file path or from a bare name. Also holds the rules
 * for where an effect may go and whether it may join a chain.
 */
#include "job/QKDSPDesc.h"

#include <QSet>

#include "job/KREDSPs.h"
#include "job/KREEffectTraits.h"
#include "platform/XStrQString.h"
#include "xclass/XFileName.h"

QKDSPDesc::QKDSPDesc(const XStr& filePath)
    : path(XStrToQString(filePath)), name(XStrToQString(XFileName(filePath).GetFileNameNoExt()))
{
    // Hidden effects are not offered for adding, but a chain that names one still opens it.
    hidden = name.startsWith(QLatin1Char('_'));
    isAudioCD = name.startsWith(QLatin1String("Audio CD ")) || name.startsWith(QLatin1String("CD "));
}

QList<QKDSPDescRef> QKDSPDesc::listDSPs()
{
    return KREDSPs::list();
}

QKDSPDescRef QKDSPDesc::makeVideoDSP(const QString& name, bool enabled)
{
    auto desc = std::make_shared<QKDSPDesc>();
    desc->name = name;
    // A disabled effect is stored as hidden. The class keeps no separate enabled flag.
    desc->hidden = !enabled;
    return desc;
}

bool QKDSPDesc::allowedOutsideTracklift() const
{
    return name != QLatin1String("Audio CD - Remove Gaps");
}

bool QKDSPDesc::allowedInTracklift() const
{
    return name != QLatin1String("Conditional Encoding");
}

bool QKDSPDesc::isSpecialEffect(const QString& name)
{
    const KREEffectTraits& traits = KREEffectTraitsOf(name);
    // True for "Delete Source File", "Preserve Source Attributes", "Play Sound After Conversion"
    // and "Multi-CPU Force". False for any name outside the catalogue.
    return traits.afterConversion || traits.setsSlots;
}

bool QKDSPDesc::canAddDSP(const QKDSPDesc& desc, const QKDSPChain& chain)
{
    if (chain.isEmpty())
        return true;
    QSet<QString> names;
    for (const QKDSPSpec& spec : chain)
        names.insert(spec.name);
    // A second copy of a special effect is refused, for example a second "Multi-CPU Force".
    // Otherwise the Cut/Trim and once-only rules decide.
    if (isSpecialEffect(desc.name) && names.contains(desc.name))
        return false;
    return KREDSPs::canAddDSP(desc.name, names);
}
