/*
 * Gives the status log its reconvert action: the sources of error entries not converted go to the
 * window host's converter setup, whose Back returns to the given panel.
 */
#include "progress/KRAStatusLogContext.h"

#include "kit/KRAPanel.h"
#include "progress/KRAConversionHost.h"

KRAConversionHost::~KRAConversionHost() = default;

QList<QKConvertSourceRef> KRAStatusLogContext::reconvertSources() const
{
    QList<QKConvertSourceRef> sources;
    for (const KRAStatusLogEntryRef& entry : errors) {
        if (entry && entry->source2 && !entry->converted())
            sources.append(entry->source2);
    }
    return sources;
}

void KRAStatusLogContext::doReconvertFrom(const std::shared_ptr<KRAPanel>& panel) const
{
    // Only a host that runs conversions can take them; any other host, or none, does nothing.
    const auto conversionHost = std::dynamic_pointer_cast<KRAConversionHost>(host.lock());
    if (!conversionHost)
        return;
    const QList<QKConvertSourceRef> sources = reconvertSources();
    // With nothing to reconvert, the setup is not opened.
    if (sources.isEmpty())
        return;
    conversionHost->preConvertFrom(sources, panel);
}
