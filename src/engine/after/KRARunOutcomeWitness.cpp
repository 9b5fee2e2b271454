// The witness's place in the run: only before a source goes, over a record of what the user
// asked and what the sources are; nothing of the command reaches it.
#include "engine/after/KRAOutputWitness.h"
#include "engine/after/KRARunOutcome.h"
#include "engine/after/QKConvertProcessShared.h"
#include "engine/run/KRARunState.h"
#include "platform/XStrQString.h"

void KRARunOutcome::witnessOutput(KRARunFacts& facts)
{
    KRAWitnessRecord record;
    record.settings = XStrFromQString(run.arg.args);
    record.sources = run.sourcesOnce;
    // A source moved, removed or put in another file's place meanwhile is not deleted, whatever
    // the output holds, and the release says why; the file now at its name is nothing to compare.
    const QList<XStr> paths = QKConvertProcessShared::sourcePaths(run.arg);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const XFileId now = XFileIdOf(paths[i].ToUTF8String());
        if (!now.exists || (static_cast<size_t>(i) < stamps.size() && !(now == stamps[static_cast<size_t>(i)].id)))
            return;
    }
    // Through the store: the sources were described while ffmpeg ran, and are not read again.
    const KRACommand::SourceDescription description =
        KRACommand::SourceDescription::of(run.sourcesOnce, run.arg.events);
    for (const QKMediaInfoStore::Found& found : description.found)
        if (found.json)
            record.probes.push_back(*found.json);
    if (record.probes.size() != record.sources.size()) {
        facts.keepsSource.push_back(XStr(L"the output could not be compared with it (FFprobe cannot read it)"));
        return;
    }
    // ffmpeg wrote through a plain link where the output's name reads as something else.
    const bool linked =
        !decided.form.contactSheet && !run.out.IsEmpty() && run.out != run.output.path && movedFolder.IsEmpty();
    record.output = linked ? run.out : outputNow();
    record.outputProbe = outputDescription;
    record.framesOnly = decided.form.framesOnly;
    record.readAhead = run.sourceReadAhead;
    record.quit = KRAQuitCheck(run.arg.events);
    const KRAWitnessReport report = KRAWitnessOutput(record);
    for (const XStr& line : report.skipped)
        info(line);
    if (!report.notChecked.IsEmpty())
        facts.keepsSource.push_back(XStr(L"the output could not be played back (") + report.notChecked + L")");
    facts.keepsSource.insert(facts.keepsSource.end(), report.keeps.begin(), report.keeps.end());
}
