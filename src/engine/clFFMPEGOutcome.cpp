#include "engine/clFFMPEGRun.h"

#include <algorithm>
#include <cstdlib>

#include "engine/KRAArgText.h"
#include "engine/KRALeftOutTracks.h"
#include "engine/KRAOutputGuard.h"
#include "engine/KRAOutputPlacement.h"
#include "engine/KRAOutputReadBack.h"
#include "engine/KRAPlainReasons.h"
#include "engine/QKConvertProcessShared.h"
#include "media/FFprobeInfo.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "platform/XStrQString.h"

// Judging what came of a run: ffmpeg's lines read, an output of a damaged input checked
// before it is kept, the sources compared with what they were, the output read back before
// a source is deleted, and the output moved into the destination's place.

using namespace ffmpeg_run;

namespace {

// The first source's picture size ("640x360"); empty when it has none or cannot be read.
XStr SourcePictureSize(const std::vector<XStr>& sources, const KRAProcessEventsRef& events)
{
    if (sources.empty() || sources.front().IsEmpty())
        return XStr();
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const QKMediaFileInfoRef info = QKMediaInfoStore::read(sources.front(), nullptr, quit).info;
    if (!info)
        return XStr();
    const std::optional<QString> width = info->getAudioPropsValueOf(QStringLiteral("Width"));
    const std::optional<QString> height = info->getAudioPropsValueOf(QStringLiteral("Height"));
    if (!width || !height)
        return XStr();
    return XStrFromQString(*width) + L"x" + XStrFromQString(*height);
}

} // namespace

bool clFFMPEG::composeContactSheet(RunState& run)
{
    KRAContactSheetSource source;
    source.path = run.sourcesOnce.empty() ? XStr() : run.sourcesOnce.front();
    source.probeJSON = ProbeJSON;
    source.lengthMS = LengthMS;
    QByteArray sheet;
    XStr why;
    if (!ComposeContactSheet(run.sheet, run.contactFrames, source, sheet, why))
        return fail(why);
    if (!XFileWriteDirect(run.output.path.p, sheet.constData(), size_t(sheet.size())))
        return fail(XStr(L"Could not write the contact sheet: ") + run.output.path);
    return true;
}

void clFFMPEG::noteUnevenStreams(const RunState& run)
{
    if (run.streamCopy || run.dropsPicture || run.dropsSound || !run.lengthKnown || !HasStream(run.hasVideo) ||
        !HasStream(run.hasAudio) || run.timeline.videoFactor == run.timeline.audioFactor)
        return;
    const int64_t videoEnd = run.timeline.streamEndMS(run.timeline.videoFactor, run.sourcesMS, true, true);
    const int64_t audioEnd = run.timeline.streamEndMS(run.timeline.audioFactor, run.sourcesMS, true, true);
    const int64_t start = run.timeline.keptStartMS();
    if (videoEnd <= start || audioEnd <= start || std::llabs(videoEnd - audioEnd) < 100)
        return;
    // Only one stream changed its speed: what the user hears and sees part ways, which is
    // meant, but should not come as a surprise.
    warning(XStr(L"The picture lasts ") + formatTrimTime(videoEnd - start) + L" and the sound " +
            formatTrimTime(audioEnd - start) + L": the speed changed for " +
            (videoEnd < audioEnd ? L"the picture only, so the sound runs on past it"
                                 : L"the sound only, so the picture runs on past it"));
}

bool clFFMPEG::finish(RunState& run)
{
    // Every line ffmpeg wrote is handled before the outcome is decided; a pipe held open by
    // something else does not hold the run for longer than a few seconds.
    KRAFFmpegLog log;
    {
        std::unique_lock<std::mutex> lock(m_sync->mutex);
        m_sync->readersDone.wait_for(lock, std::chrono::seconds(5), [&] { return m_sync->openReaders <= 0; });
        log = std::move(m_sync->log);
        m_sync->active = false;
        m_sync->debugLog = nullptr;
    }
    // ffmpeg may have ended before its report of the input's length was read.
    takeReportedDuration(run);

    const bool quit = run.arg.events && run.arg.events->bEvtQuit();
    const bool ffmpegErrors = log.hasErrors();
    // Errors in reading the input alone (a damaged frame, which ffmpeg conceals and goes past),
    // or an encoder's complaint that it ran over the rate it was given, leave an output that
    // may well be whole; it is checked before it is kept. A preview or a contact sheet has no
    // length to check it by.
    const bool inputErrorsOnly = ffmpegErrors && log.errorsOnlyKeepable();
    // Damage ffmpeg reports only as warnings (a copied stream's corrupt packets) is damage all
    // the same: the output is checked like that of any damaged source, and the source stays.
    const bool damageWarnings = log.hasInputDamage();
    const bool damagedSource =
        (inputErrorsOnly && log.hasInputErrors()) || (damageWarnings && (!ffmpegErrors || inputErrorsOnly));
    const bool checkBeforeKeeping = inputErrorsOnly || damagedSource;
    bool success = (!ffmpegErrors || inputErrorsOnly) && !Killed && !quit && ChildEndedNormally;
    std::vector<XStr> lines = log.shownErrors();
    // ffmpeg's words for a crop larger than the picture, and what follows from it, are put
    // plainly.
    if (ffmpegErrors) {
        const XStr crop = KRACropTooLargeMessage(lines, run.videoChain,
                                                 [&run] { return SourcePictureSize(run.sourcesOnce, run.arg.events); });
        if (!crop.IsEmpty())
            lines = {crop};
        else if (const XStr plain = KRAPlainReasonFor(lines); !plain.IsEmpty())
            lines.insert(lines.begin(), plain);
    }
    for (const XStr& line : log.shownDamage())
        lines.push_back(line);
    if (success && checkBeforeKeeping) {
        // What the check found, when it fails, comes before ffmpeg's lines.
        // A sheet is whole when every cell got its frame; a preview has no length to check by.
        success = run.contactSheet ? composeContactSheet(run) : checkOutputOfDamagedInput(run, damagedSource);
        HadError = !success;
        HadWarnings = success;
        SourceDamaged = success && damagedSource;
        for (const XStr& line : lines) {
            if (success)
                warning(line);
            else
                error(line);
        }
    } else if (ffmpegErrors) {
        for (const XStr& line : lines)
            error(line);
        HadError = true;
    }
    // A sheet that could not be made is a failed run: there is no output to stand for it.
    if (success && run.contactSheet && !checkBeforeKeeping)
        success = composeContactSheet(run);
    // Also said when the run failed anyway: a source that changed under ffmpeg (a download
    // still arriving) explains what it could not read.
    if (!Killed && !quit && !sourcesUnchanged(run))
        success = false;
    // A damaged source is kept whatever the output holds; any other goes only after this look.
    if (success && !SourceDamaged && run.arg.specialActions2.contains(QKConvertProcessShared::deleteSourceName()))
        success = readOutputBack(run);
    if (!Killed && !quit && !ChildEndedNormally) {
        if (ChildSignal != 0)
            error(XStr::FromFormat(L"FFmpeg ended by signal %d", ChildSignal));
        else if (!HadError)
            error(XStr::FromFormat(L"FFmpeg ended with exit code %d", ChildExitCode));
    }
    if (success)
        success = replaceDestination(run);
    if (success && run.sourcesOnce.size() == 1)
        if (const XStr left = KRALeftOutTracksNote(log.sourceTracks(), log.keptTracks(), run.dropsSound);
            !left.IsEmpty())
            warning(left);
    if (!success)
        HadWarnings = SourceDamaged = false;
    info(XStr(L"Encoding exit"));
    return success;
}

int64_t clFFMPEG::expectedOutputMS(const RunState& run) const
{
    if (run.trimmedLengthMS >= 0)
        return run.explicitLengthMS >= 0 ? std::min(run.trimmedLengthMS, run.explicitLengthMS) : run.trimmedLengthMS;
    return std::max<int64_t>(0, LengthMS);
}

bool clFFMPEG::checkOutputOfDamagedInput(RunState& run, bool damagedSource)
{
    const XStr why =
        damagedSource ? L"The source has damaged parts and the output is not whole: " : L"The output is not whole: ";
    struct stat written;
    if (!StatPath(run.output.path, written) || !S_ISREG(written.st_mode) || written.st_size == 0)
        return fail(why + L"FFmpeg wrote no output file");
    // A preview's frames are picked from the source: it has no length of its own to check by.
    const bool preview = ExpectedFrames > 0;
    const int64_t expected = expectedOutputMS(run);
    if (expected <= 0 && !preview)
        return fail(why + L"its length cannot be checked, as the length of the source is not known");
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
    XStr json, reason;
    uint64_t durationMS = 0;
    if (!readFFprobeTags(run.output.path, nullptr, &json, durationMS, &reason, quit)) {
        return fail(why + L"FFprobe cannot read it" + (reason.IsEmpty() ? XStr() : XStr(L" (") + reason + L")"));
    }
    const FFprobeStreams streams = parseStreams(json);
    if (!streams.hasVideo && !streams.hasAudio)
        return fail(why + L"it holds neither picture nor sound");
    if (preview)
        return streams.hasVideo || fail(why + L"it holds no picture");
    // Within 2% of the expected length, or half a second, whichever allows more. Only a
    // shorter output shows that something is missing: a damaged header may well understate
    // what ffmpeg then decodes.
    const int64_t tolerance = std::max<int64_t>(500, expected / 50);
    const int64_t length = static_cast<int64_t>(durationMS);
    if (length < expected - tolerance)
        return fail(why + XStr(L"it is ") + formatTrimTime(length) + L" long, where " + formatTrimTime(expected) +
                    L" was expected");
    return true;
}

bool clFFMPEG::sourcesUnchanged(RunState& run)
{
    const QList<XStr> paths = QKConvertProcessShared::sourcePaths(run.arg);
    for (qsizetype i = 0; i < paths.size() && static_cast<size_t>(i) < SourceStamps.size(); ++i) {
        if (XFileStampOf(paths[i].ToUTF8String()) != SourceStamps[static_cast<size_t>(i)])
            return fail(XStr(L"The source changed during its conversion and was kept; the output was not written: '") +
                        paths[i] + L"'");
    }
    return true;
}

bool clFFMPEG::readOutputBack(RunState& run)
{
    KRAReadBackExpectation expected;
    expected.wantSound = run.dropsPicture;
    expected.wantPicture = run.dropsSound || (run.encodesPicture && !run.dropsPicture);
    // A picture, a preview or a contact sheet has no length to compare.
    if (!run.contactSheet && ExpectedFrames == 0)
        expected.lengthMS = expectedOutputMS(run);
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
    const XStr why = KRAReadOutputBack(run.output.path, expected, quit);
    if (why.IsEmpty())
        return true;
    return fail(XStr(L"The source file was kept, and the output was not written: the output ") + why);
}

bool clFFMPEG::replaceDestination(RunState& run)
{
    // The temporary output replaces the destination only after a run that wrote something,
    // and never replaces what has become something else than a file meanwhile.
    struct stat written;
    if (!StatPath(run.output.path, written) || written.st_size == 0)
        return fail(XStr(L"FFmpeg wrote no output file"));
    if (ExistsAndIsNotRegular(run.dest))
        return fail(XStr(L"The destination is not a regular file: ") + run.dest);
    const std::string tmpBytes = run.output.path.ToUTF8String();
    if (run.destExists)
        ::chmod(tmpBytes.c_str(), run.destStat.st_mode & 07777);
    // What the actions after the conversion may take for this run's output: the file that
    // is now the temporary one.
    const XFileId produced = XFileIdOf(tmpBytes, false);
    KRAPlacement placement;
    const auto move = [&] {
        placement = KRAPlaceOutput(run.output.path, run.dest, run.destAtStart);
        return placement.moved;
    };
    XStr refused;
    const bool moved = run.arg.outputGuard
                           ? run.arg.outputGuard->replace(run.arg.guardIndex, run.dest, produced, move, refused)
                           : move();
    if (!placement.keptAs.IsEmpty())
        run.output.pending = false; // it has a name of its own now, beside the other file
    if (!refused.IsEmpty())
        return fail(refused);
    if (!placement.refused.IsEmpty())
        return fail(placement.refused);
    if (!moved)
        return fail(XStr(L"Error moving temporary file to destination file"));
    run.output.pending = false;
    Produced = produced;
    return true;
}
