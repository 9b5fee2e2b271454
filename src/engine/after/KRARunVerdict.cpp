#include "engine/after/KRARunVerdict.h"

#include <algorithm>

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
        decision.errors.push_back(KRASourceChangedLine(facts.sourceChanged, false, facts.sourceRemoved));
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
    // Every thing the output lacks is counted, the tracks its note names too.
    const size_t things = unkept.size() + static_cast<size_t>(std::max(0, facts.tracksLeftOut));
    XStr line = things == 1 ? XStr(L"Converted with warnings: the output ") + unkept.front()
                            : XStr(L"Converted with warnings: ") + XStr::FromLong(static_cast<int64_t>(things)) +
                                  L" things were not kept";
    if (facts.copyCutAtStart && !facts.lacks.empty())
        line += things == 1 ? L"; to cut exactly, choose an encoder that encodes the picture"
                            : L"; a copied picture can only start at a key frame: to cut exactly, choose an "
                              L"encoder that encodes the picture";
    return line + L".";
}

KRARunDecision Stopped()
{
    KRARunDecision decision;
    decision.verdict = KRAConversionOutcome::Stopped;
    return decision;
}

KRARunDecision FailedNotAsWritten(const KRARunFacts& facts)
{
    KRARunDecision decision =
        Failed(facts, L"Failed: the output file does not hold what FFmpeg wrote; it was not kept.");
    decision.errors.push_back(XStr(L"The output file ") + facts.notAsWritten +
                              (facts.deleteAsked ? L"; the source file was kept" : L""));
    return decision;
}

// What the read-back found the output to lack of what the settings make, the worst first.
std::vector<XStr> Findings(const KRARunFacts& facts)
{
    std::vector<XStr> findings;
    if (!facts.notMedia.IsEmpty())
        findings.push_back(facts.notMedia);
    findings.insert(findings.end(), facts.missing.begin(), facts.missing.end());
    return findings;
}

KRARunDecision FailedFindings(const KRARunFacts& facts, const std::vector<XStr>& findings)
{
    KRARunDecision decision = Failed(facts);
    decision.errors.push_back(XStr(L"The source file was kept, and the output was not written: the output ") +
                              findings.front());
    for (size_t i = 1; i < findings.size(); ++i)
        decision.errors.push_back(XStr(L"The output ") + findings[i]);
    return decision;
}

KRARunDecision FailedPlacement(const KRARunFacts& facts)
{
    if (facts.keptAs.IsEmpty())
        return Failed(facts);
    return Failed(facts,
                  XStr(L"Failed: the output was kept as ") + facts.keptAs +
                      (facts.destinationFolderMoved ? L", where the destination folder was moved during the conversion."
                                                    : L" beside the destination, which is unchanged."));
}

// What the output does not carry, what a copy could not take first.
std::vector<XStr> Unkept(const KRARunFacts& facts)
{
    std::vector<XStr> unkept = facts.lacks;
    unkept.insert(unkept.end(), facts.lost.begin(), facts.lost.end());
    return unkept;
}

// The first line of a placed output: the first cause of its warnings (each of them is said
// after it), empty when there is none.
XStr WarningLine(const KRARunFacts& facts, const std::vector<XStr>& findings, const std::vector<XStr>& unkept)
{
    const XStr warned(L"Converted with warnings: ");
    if (facts.checkStopped)
        return KRANotCheckedLine;
    if (facts.damagedSource)
        return warned + L"the source is damaged; the output was checked and kept.";
    if (!facts.sourceGrew.IsEmpty())
        return warned + facts.sourceGrew + L".";
    if (facts.overRate || facts.ffmpegErrors)
        return warned + L"the encoder could not keep to the bit rate it was given; the output was checked and kept.";
    if (facts.notApplied.size() == 1)
        return warned + facts.notApplied.front() + L".";
    if (!facts.notApplied.empty())
        return warned + XStr::FromLong(int64_t(facts.notApplied.size())) +
               L" settings were not carried out; the output was kept.";
    if (!findings.empty())
        return warned + L"the output " + findings.front() + L".";
    if (!unkept.empty())
        return UnkeptLine(facts, unkept);
    return XStr();
}

std::vector<XStr> Warnings(const KRARunFacts& facts, const std::vector<XStr>& findings, const std::vector<XStr>& unkept)
{
    std::vector<XStr> warnings = facts.notApplied;
    for (const XStr& found : findings)
        warnings.push_back(XStr(L"The output ") + found);
    for (const XStr& lack : unkept)
        warnings.push_back(XStr(L"The output ") + lack);
    return warnings;
}

// A copy cut at its start, and every output with a length, is read back whatever becomes of
// its source; a source that nothing else keeps waits for it too. Asked for only then: a
// read-back costs a probe.
bool ReadBackWanted(const KRARunFacts& facts)
{
    return !facts.readBackTaken && (facts.copyCutAtStart || facts.measureStreams || SourceAwaitsReadBack(facts));
}

// Why a source whose deletion was asked stays, the first reason found; empty when nothing at
// all speaks against its going.
XStr WhySourceStays(const KRARunFacts& facts, const std::vector<XStr>& unkept)
{
    if (!facts.sourceGone.IsEmpty())
        return XStr(L"The source file was not deleted: ") + facts.sourceGone;
    if (facts.damagedSource)
        return Kept(L"parts of it could not be read, so it may hold what the output lacks");
    if (!facts.stillWritten.IsEmpty())
        return Kept(facts.stillWritten);
    if (!facts.sourceGrew.IsEmpty())
        return Kept(L"it grew during its conversion, so the output holds only its beginning");
    if (!facts.keepsSource.empty())
        return Kept(facts.keepsSource.front());
    if (!facts.readBackTaken)
        return Kept(L"the output was not read back");
    if (!facts.notChecked.IsEmpty())
        return Kept(XStr(L"the output could not be checked (") + facts.notChecked + L")");
    if (!unkept.empty())
        return Kept(XStr(L"the output ") + unkept.front());
    if (!facts.leftOut.IsEmpty())
        return Kept(XStr(L"the output left out ") + facts.leftOut + L" (Stream Selection keeps them)");
    return XStr();
}

// The output takes the destination's name, told what it lacks.
KRARunDecision Placed(const KRARunFacts& facts, const std::vector<XStr>& findings)
{
    const std::vector<XStr> unkept = Unkept(facts);
    KRARunDecision decision;
    decision.placeOutput = true;
    decision.outcomeLine = WarningLine(facts, findings, unkept);
    // Every cause of a warning has its first line: an output without one converted cleanly.
    decision.verdict =
        decision.outcomeLine.IsEmpty() ? KRAConversionOutcome::Converted : KRAConversionOutcome::ConvertedWithWarnings;
    decision.warnings = Warnings(facts, findings, unkept);
    decision.readBackWanted = ReadBackWanted(facts);
    if (facts.deleteAsked) {
        decision.sourceSentence = WhySourceStays(facts, unkept);
        decision.sourceMayGo = decision.sourceSentence.IsEmpty();
    }
    return decision;
}

} // namespace

XStr KRASourceChangedLine(const XStr& path, bool outputWritten, bool removed)
{
    const XStr line(removed ? L"The source was removed by another program during its conversion"
                            : L"The source changed during its conversion and was kept");
    if (outputWritten)
        return line + L": " + path;
    return line + L"; the output was not written: '" + path + L"'";
}

KRARunDecision KRADecideRun(const KRARunFacts& facts)
{
    if (facts.stopped)
        return Stopped();
    // What ffmpeg itself said first: a run that did not end well, or reported errors that are
    // not those of a damaged input, made nothing to keep.
    if (!facts.ffmpegEndedWell())
        return Failed(facts);
    if (!facts.notWhole.IsEmpty() || !facts.sourceChanged.IsEmpty())
        return Failed(facts);
    // Whatever its header says, a file that lost bytes after ffmpeg wrote them lacks them.
    if (!facts.notAsWritten.IsEmpty())
        return FailedNotAsWritten(facts);
    // An output that is not what the settings make is not written where a source would go for
    // it, or where a copy was cut (as ever); elsewhere the user keeps it, told what it lacks.
    const std::vector<XStr> findings = Findings(facts);
    if (!findings.empty() && (facts.copyCutAtStart || SourceAwaitsReadBack(facts)))
        return FailedFindings(facts, findings);
    if (!facts.placementRefused.IsEmpty())
        return FailedPlacement(facts);
    return Placed(facts, findings);
}
