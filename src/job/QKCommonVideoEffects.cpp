/*
 * Takes the shared effects from the catalogue in table order. When no external ffmpeg is present,
 * the three GPL-only ones are disabled, which makeVideoDSP turns into hidden.
 */
#include "job/QKCommonVideoEffects.h"

#include "job/KREEffectTraits.h"
#include "media/QKExternalFFmpeg.h"

QStringList QKCommonVideoEffects::listNames()
{
    QStringList names;
    for (const KREEffectEntry& entry : KREEffectEntries())
        if (entry.common)
            names.append(QString::fromLatin1(entry.name));
    return names;
}

QStringList QKCommonVideoEffects::listNamesGPL()
{
    return {
        QStringLiteral("Denoiser (Wavelet)"),
        QStringLiteral("Denoiser (High Precision 3D)"),
        QStringLiteral("Brightness & Contrast"),
    };
}

bool QKCommonVideoEffects::isGPL(const QString& name)
{
    // Rebuilds the three-name list on each call and matches exactly.
    return listNamesGPL().contains(name);
}

QList<QKDSPDescRef> QKCommonVideoEffects::listHaveGPL(bool haveGPL)
{
    QList<QKDSPDescRef> list;
    for (const QString& name : listNames())
        list.append(QKDSPDesc::makeVideoDSP(name, haveGPL || !isGPL(name)));
    return list;
}

QList<QKDSPDescRef> QKCommonVideoEffects::list()
{
    return listHaveGPL(QKExternalFFmpeg::haveExternalFFmpeg());
}
