#include "engine/after/KRARunVerdict.h"

const wchar_t* const KRANotCheckedLine =
    L"Converted, not checked: the conversion was stopped while the output was measured; the output was kept.";

namespace {

XStr Kept(const XStr& why)
{
    return XStr(L"The source file was kept: ") + why;
}

// A run that keeps no output: the first line says what is on the disk, the errors why.
KRARunDecision Failed(const KRARunFacts& facts, const XStr& line = XStr())
{
    KRARunDecision decision;
    decision.verdict = KRAConversionOutcome::Failed;
    if (!line.IsEmpty())
        decision.outcomeLine = line;
    else if (facts.destinationExists)
        decision.outcomeLine = L"Failed: no output was kept; an existing destination file is unchanged.";
    else
        decision.outcomeLine = L"Failed: no output was written.";
    // Also said when the run failed anyway: a source that changed under ffmpeg (a download
    // still arriving) explains what it could not read.
    if (!facts.sourceChanged.IsEmpty())
        decision.errors.push_back(KRASourceChangedLine(facts.sourceChanged, false));
    return decision;
}

// Delete Source File asked, and nothing but the read-back keeps the source: what the output
// lacks then stands between the source and its deletion.
bool SourceAwaitsReadBack(const KRARunFacts& facts)
{
    return facts.deleteAsked && facts.sourceGone.IsEmpty() && !facts.damagedSource && facts.stillWritten.IsEmpty() &&
           facts.sourceGrew.IsEmpty() && facts.keepsSource.empty();
}

// The first line of an output kept without all of its source: the one thing it lacks, or how
// many (each is said after it). Only a copy cut at its start is told how to cut exactly: what it
// could not take is its picture's start, which can only be a key frame.
XStr UnkeptLine(const KRARunFacts& facts, const std::vector<XStr>& unkept)
{
    XStr line = unkept.size() == 1 ? XStr(L"Converted with warnings: the output ") + unkept.front()
                                   : XStr(L"Converted with warnings: ") +
                                         XStr::FromLong(static_cast<int64_t>(unkept.size())) + L" things were not kept";
    if (facts.copyCutAtStart && !facts.lacks.empty())
        line += unkept.size() == 1 ? L"; to cut exactly, choose an encoder that encodes the picture"
                                   : L"; a copied picture can only start at a key frame: to cut exactly, choose an "
                                     L"encoder that encodes the picture";
    return line + L".";
}

} // namespace

XStr KRASourceChangedLine(const XStr& path, bool outputWritten)
{
    const XStr line(L"The source changed during its conversion and was kept");
    if (outputWritten)
        return line + L": " + path;
    return line + L"; the output was not written: '" + path + L"'";
}

KRARunDecision KRADecideRun(const KRARunFacts& facts)
{
    if (facts.stopped) {
        KRARunDecision decision;
        decision.verdict = KRAConversionOutcome::Stopped;
        return decision;
    }
    // What ffmpeg itself said first: a run that did not end well, or reported errors that are
    // not those of a damaged input, made nothing to keep.
    if (!facts.endedNormally || (facts.ffmpegErrors && !facts.errorsKeepable))
        return Failed(facts);
    if (!facts.notWhole.IsEmpty() || !facts.sourceChanged.IsEmpty())
        return Failed(facts);
    // Whatever its header says, a file that lost bytes after ffmpeg wrote them lacks them.
    if (!facts.notAsWritten.IsEmpty()) {
        KRARunDecision decision =
            Failed(facts, L"Failed: the output file does not hold what FFmpeg wrote; it was not kept.");
        decision.errors.push_back(XStr(L"The output file ") + facts.notAsWritten +
                                  (facts.deleteAsked ? L"; the source file was kept" : L""));
        return decision;
    }
    // An output that is not what the settings make is not written where a source would go for
    // it, or where a copy was cut (as ever); elsewhere the user keeps it, told what it lacks.
    const bool findingsFail = facts.copyCutAtStart || SourceAwaitsReadBack(facts);
    std::vector<XStr> findings;
    if (!facts.notMedia.IsEmpty())
        findings.push_back(facts.notMedia);
    findings.insert(findings.end(), facts.missing.begin(), facts.missing.end());
    if (findingsFail && !findings.empty()) {
        KRARunDecision decision = Failed(facts);
        decision.errors.push_back(XStr(L"The source file was kept, and the output was not written: the output ") +
                                  findings.front());
        for (size_t i = 1; i < findings.size(); ++i)
            decision.errors.push_back(XStr(L"The output ") + findings[i]);
        return decision;
    }
    if (!facts.placementRefused.IsEmpty()) {
        if (facts.keptAs.IsEmpty())
            return Failed(facts);
        return Failed(facts, XStr(L"Failed: the output was kept as ") + facts.keptAs +
                                 (facts.destinationFolderMoved
                                      ? L", where the destination folder was moved during the conversion."
                                      : L" beside the destination, which is unchanged."));
    }

    KRARunDecision decision;
    decision.placeOutput = true;
    // What the output does not carry, what a copy could not take first.
    std::vector<XStr> unkept = facts.lacks;
    unkept.insert(unkept.end(), facts.lost.begin(), facts.lost.end());
    const bool warned = facts.damagedSource || facts.ffmpegErrors || facts.overRate || !unkept.empty() ||
                        !facts.notApplied.empty() || !facts.sourceGrew.IsEmpty() || !findings.empty();
    decision.verdict =
        warned || facts.checkStopped ? KRAConversionOutcome::ConvertedWithWarnings : KRAConversionOutcome::Converted;
    // The first line names the first cause of the warnings; each of them follows it.
    if (facts.checkStopped)
        decision.outcomeLine = KRANotCheckedLine;
    else if (facts.damagedSource)
        decision.outcomeLine = L"Converted with warnings: the source is damaged; the output was checked and kept.";
    else if (!facts.sourceGrew.IsEmpty())
        decision.outcomeLine = XStr(L"Converted with warnings: ") + facts.sourceGrew + L".";
    else if (facts.overRate || facts.ffmpegErrors)
        decision.outcomeLine = L"Converted with warnings: the encoder could not keep to the bit rate it was given; "
                               L"the output was checked and kept.";
    else if (facts.notApplied.size() == 1)
        decision.outcomeLine = XStr(L"Converted with warnings: ") + facts.notApplied.front() + L".";
    else if (!facts.notApplied.empty())
        decision.outcomeLine = XStr(L"Converted with warnings: ") + XStr::FromLong(int64_t(facts.notApplied.size())) +
                               L" settings were not carried out; the output was kept.";
    else if (!findings.empty())
        decision.outcomeLine = XStr(L"Converted with warnings: the output ") + findings.front() + L".";
    else if (!unkept.empty())
        decision.outcomeLine = UnkeptLine(facts, unkept);
    for (const XStr& setting : facts.notApplied)
        decision.warnings.push_back(setting);
    for (const XStr& found : findings)
        decision.warnings.push_back(XStr(L"The output ") + found);
    for (const XStr& lack : unkept)
        decision.warnings.push_back(XStr(L"The output ") + lack);
    decision.readBackWanted = (facts.copyCutAtStart || facts.measureStreams) && !facts.readBackTaken;
    if (!facts.deleteAsked)
        return decision;

    // The source goes only when nothing at all speaks against it; the first reason is said.
    if (!facts.sourceGone.IsEmpty())
        decision.sourceSentence = XStr(L"The source file was not deleted: ") + facts.sourceGone;
    else if (facts.damagedSource)
        decision.sourceSentence = Kept(L"parts of it could not be read, so it may hold what the output lacks");
    else if (!facts.stillWritten.IsEmpty())
        decision.sourceSentence = Kept(facts.stillWritten);
    else if (!facts.sourceGrew.IsEmpty())
        decision.sourceSentence = Kept(L"it grew during its conversion, so the output holds only its beginning");
    else if (!facts.keepsSource.empty())
        decision.sourceSentence = Kept(facts.keepsSource.front());
    else if (!facts.readBackTaken) {
        // Asked for only now that nothing else keeps the source: a read-back costs a probe.
        decision.readBackWanted = true;
        decision.sourceSentence = Kept(L"the output was not read back");
    } else if (!facts.notChecked.IsEmpty())
        decision.sourceSentence = Kept(XStr(L"the output could not be checked (") + facts.notChecked + L")");
    else if (!unkept.empty())
        decision.sourceSentence = Kept(XStr(L"the output ") + unkept.front());
    else if (!facts.leftOut.IsEmpty())
        decision.sourceSentence =
            Kept(XStr(L"the output left out ") + facts.leftOut + L" (Stream Selection keeps them)");
    else
        decision.sourceMayGo = true;
    return decision;
}
