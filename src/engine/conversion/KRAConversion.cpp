#include "engine/conversion/KRAConversion.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/after/KRAOutputSamples.h"
#include "engine/after/KRARunOutcome.h"
#include "engine/after/KRARunVerdict.h"
#include "engine/after/QKConvertProcessShared.h"
#include "engine/run/KRARunState.h"
#include "engine/run/QKDebugLog.h"
#include "engine/run/clFFMPEG.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XTempFile.h"

namespace {

// What the judge found of one run, kept past the run's record for the report and the release.
struct Judged {
    std::shared_ptr<const KRARunDecision> decision; // null: a stage ended the run before ffmpeg's end
    XFileId produced;                               // the output moved into place (none: nothing was)
    std::vector<XFileStamp> sourceStamps;
};

// From the command's planning to the output's placing. The run's record (the temporary output,
// the held sources, the command's temporary files) goes when this returns, before anything
// may release a source.
Judged RunAndJudge(clFFMPEG& runner, KRAProcessArg& arg, std::vector<XTempFile>& temporaryFiles)
{
    Judged judged;
    // The result outlives the run's record: what it waits for is waited for last.
    std::optional<KRARunResult> result;
    KRARunState run(arg);
    // Once planned, the command is read only: what the run learns is in its result.
    const KRACommand& command = run;
    if (runner.planCommand(run, temporaryFiles)) {
        // The sources are stamped and held by now: what the witness reads ahead is what ffmpeg reads.
        if (KRAActionThat(arg.specialActions2, &KREEffectTraits::deletesSource) && !command.form.contactSheet &&
            !command.form.framesOnly)
            run.sourceReadAhead =
                KRAReadSourceAhead(XStrFromQString(arg.args), run.sourcesOnce, KRAQuitCheck(arg.events));
        result = runner.runFFmpeg(command, run);
    }
    if (!result) {
        judged.sourceStamps = runner.SourceStamps;
        return judged;
    }
    const KRACommandDecision& decided = run;
    KRARunOutcome judge(run, decided, *result);
    const KRARunDecision decision = judge.place(judge.judge());
    // Moved into place, or kept under a name of its own: no longer the run's to remove.
    if (judge.outputTaken())
        run.output.pending = false;
    if (decision.placeOutput)
        judge.noteUnevenStreams();
    judged.decision = std::make_shared<const KRARunDecision>(decision);
    judged.produced = judge.produced();
    judged.sourceStamps = judge.sourceStamps();
    return judged;
}

// Whatever ended the run, once its record is gone: the verdict told and the actions after a
// conversion given it, which may release a source nothing of the run holds any more.
bool Release(const KRAProcessArg& arg, Judged& judged, bool killed)
{
    if (!judged.decision) {
        // A stage ended the run before ffmpeg's end could be judged: nothing was placed.
        KRARunFacts facts;
        facts.stopped = killed || KRAQuitAsked(arg.events);
        struct stat destination;
        facts.destinationExists = ffmpeg_run::StatPath(XPathFromFileURL(arg.urlTo), destination);
        judged.decision = std::make_shared<const KRARunDecision>(KRADecideRun(facts));
    }
    const KRARunDecision& decision = *judged.decision;
    if (arg.callback)
        arg.callback->onOutcome(decision.verdict, XStrToQString(decision.outcomeLine));
    QKConvertProcessShared::conversionFinished(arg, decision, &judged.produced, &judged.sourceStamps);
    return decision.placeOutput;
}

} // namespace

bool KRAConversion::convertWithArg(const KRAProcessArgRef& arg)
{
    if (!arg)
        return false;
    clFFMPEG runner;
    runner.Arg = arg;
    openDebugLog(runner.DebugLog);
    bool placed = false;
    {
        // Temporary images and links live until the run has been reported.
        std::vector<XTempFile> temporaryFiles;
        Judged judged = RunAndJudge(runner, *arg, temporaryFiles);
        placed = Release(*arg, judged, runner.Killed);
    }
    runner.DebugLog.Close();
    return placed;
}
