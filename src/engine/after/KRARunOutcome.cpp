#include "engine/after/KRARunOutcome.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "engine/after/KRAContactSheet.h"
#include "engine/after/KRAOutputGuard.h"
#include "engine/after/KRAOutputPlacement.h"
#include "engine/after/KRAOutputReadBack.h"
#include "engine/after/KRARunVerdict.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/after/QKConvertProcessShared.h"
#include "engine/run/KRARunState.h"
#include "engine/words/KRAArgText.h"
#include "engine/words/KRAContainers.h"
#include "engine/words/KRAInputCut.h"
#include "engine/words/KRALeftOutTracks.h"
#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRAPlainReasons.h"
#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASubtitleKinds.h"
#include "job/KRECodecs.h"
#include "media/FFprobeInfo.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileInUse.h"
#include "xclass/XFileName.h"

// Judging what came of a run: ffmpeg's lines read, an output of a damaged input checked
// before it is kept, the sources compared with what they were, the output read back before
// a source is deleted, the output moved into the destination's place, and the verdict told.

using namespace ffmpeg_run;

namespace {

// A step that failed, its reason in why.
bool Failing(XStr& why, XStr reason)
{
    why = std::move(reason);
    return false;
}

// The first source's picture size ("640x360"); empty when it has none or cannot be read.
XStr SourcePictureSize(const std::vector<XStr>& sources, const KRAProcessEventsRef& events)
{
    if (sources.empty() || sources.front().IsEmpty())
        return XStr();
    const auto quit = KRAQuitCheck(events);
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

KRARunOutcome::KRARunOutcome(const KRARunState& run, const KRACommandDecision& decided, const KRARunResult& result)
    : run(run), decided(decided), result(result), stamps(result.sourceStamps)
{
    // The destination's folder moved while ffmpeg wrote into it: the output went with it, and is
    // checked, read back and kept there.
    movedFolder = run.output.movedFolder(folderRemoved);
}

KRARunDecision KRARunOutcome::judge()
{
    facts = factsOfRun(result.log);
    judgeOutput(result.log, facts);
    return decide(result.log, facts);
}

XStr KRARunOutcome::outputNow() const
{
    return movedFolder.IsEmpty() || folderRemoved ? run.output.path
                                                  : movedFolder + L"/" + XFileName(run.output.path).GetFileName();
}

void KRARunOutcome::info(const XStr& line)
{
    if (run.arg.callback)
        run.arg.callback->onInfoLine(XStrToQString(line));
}

void KRARunOutcome::warning(const XStr& line)
{
    if (run.arg.callback)
        run.arg.callback->onWarningLine(XStrToQString(line));
}

void KRARunOutcome::error(const XStr& line)
{
    if (run.arg.callback)
        run.arg.callback->onErrorLine(XStrToQString(line));
}

bool KRARunOutcome::composeContactSheet(XStr& why)
{
    KRAContactSheetSource source;
    source.path = run.sourcesOnce.empty() ? XStr() : run.sourcesOnce.front();
    source.probeJSON = result.probeJSON;
    source.lengthMS = result.lengthMS;
    QByteArray sheet;
    if (!ComposeContactSheet(run.sheet, run.contactFrames, source, sheet, why))
        return false;
    const XStr output = outputNow();
    if (!XFileWriteDirect(output.p, sheet.constData(), size_t(sheet.size())))
        return Failing(why, XStr(L"Could not write the contact sheet: ") + output);
    return true;
}

void KRARunOutcome::noteUnevenStreams()
{
    const KRAInputsKnown& inputs = result.inputs;
    if (decided.form.streamCopy || decided.dropsPicture || decided.dropsSound || !inputs.lengthKnown ||
        !inputs.picture || !inputs.sound || decided.timeline.videoFactor == decided.timeline.audioFactor)
        return;
    const int64_t videoEnd = decided.timeline.streamEndMS(decided.timeline.videoFactor, inputs.sourcesMS, true, true);
    const int64_t audioEnd =
        decided.timeline.streamEndMS(decided.timeline.audioFactor, inputs.sourcesMS, true, true, inputs.soundMS);
    const int64_t start = decided.timeline.keptStartMS();
    if (videoEnd <= start || audioEnd <= start || std::llabs(videoEnd - audioEnd) < 100)
        return;
    // Only one stream changed its speed: what the user hears and sees part ways, which is
    // meant, but should not come as a surprise.
    warning(XStr(L"The picture lasts ") + formatTrimTime(videoEnd - start) + L" and the sound " +
            formatTrimTime(audioEnd - start) + L": the speed changed for " +
            (decided.timeline.audioFactor == 1
                 ? (videoEnd < audioEnd ? L"the picture only, so the sound runs on past it"
                                        : L"the picture only, so it runs on past the sound")
             : decided.timeline.videoFactor == 1
                 ? (videoEnd < audioEnd ? L"the sound only, so it runs on past the picture"
                                        : L"the sound only, so the picture runs on past it")
                 : (videoEnd < audioEnd ? L"the picture and the sound apart, so the sound runs on past the picture"
                                        : L"the picture and the sound apart, so the picture runs on past the sound")));
}

namespace {

// How many tracks of the kind the maps of the user's own words name one by one ("0:a:1"); -1
// where they choose none of it, or all of it.
int TracksNamed(const std::vector<std::wstring>& words, KRAStreamKind kind)
{
    std::vector<int> named;
    for (const std::wstring& map : KRAInputMaps(words)) {
        if (!KRAMapChoosesKind(map, kind))
            continue;
        const int track = KRAMappedTrack(map, kind);
        if (track < 0)
            return -1;
        if (std::find(named.begin(), named.end(), track) == named.end())
            named.push_back(track);
    }
    return named.empty() ? -1 : static_cast<int>(named.size());
}

} // namespace

KRAOutputKind KRARunOutcome::outputKind() const
{
    KRAOutputKind kind;
    kind.soundDropped = decided.dropsSound;
    // Containers of pictures: an animation or still frames never hold sound or subtitles.
    const KRAContainer* row = KRAOutputRow(KRAWordsOf(run.argv), run.dest);
    kind.picture = decided.form.contactSheet || decided.form.preview || (row && row->picturesOnly);
    kind.noSubtitles = decided.noSubtitles;
    kind.oneSoundTrack = decided.oneSoundTrack;
    std::vector<std::wstring> chosen = KRAWordsOf(run.argv);
    if (run.arg.chosenArgs) {
        XStrList tokens;
        tokens.ParseArgs(XStrFromQString(*run.arg.chosenArgs));
        chosen = KRAWordsOf(tokens);
    }
    kind.soundNamed = TracksNamed(chosen, KRAStreamKind::Sound);
    kind.subtitlesNamed = TracksNamed(chosen, KRAStreamKind::Subtitle);
    kind.subtitlesDropped = KRADrops(chosen, KRAStreamKind::Subtitle);
    return kind;
}

KRARunFacts KRARunOutcome::factsOfRun(const KRAFFmpegLog& log)
{
    KRARunFacts facts;
    facts.stopped = result.killed || KRAQuitAsked(run.arg.events);
    facts.endedNormally = result.endedNormally;
    facts.ffmpegErrors = log.hasErrors();
    // Errors in reading the input alone (a damaged frame, which ffmpeg conceals and goes past),
    // or an encoder's complaint that it ran over the rate it was given, leave an output that
    // may well be whole; it is checked before it is kept. A preview or a contact sheet has no
    // length to check it by.
    facts.errorsKeepable = facts.ffmpegErrors && log.errorsOnlyKeepable();
    // Damage ffmpeg reports only as warnings (a copied stream's corrupt packets) is damage all
    // the same: the output is checked like that of any damaged source, and the source stays.
    const bool damageWarnings = log.hasInputDamage();
    facts.damagedSource = (facts.errorsKeepable && log.hasInputErrors()) ||
                          (damageWarnings && (!facts.ffmpegErrors || facts.errorsKeepable));
    if (facts.damagedSource) {
        std::vector<XStr> lines = log.shownErrors();
        const std::vector<XStr> damage = log.shownDamage();
        lines.insert(lines.end(), damage.begin(), damage.end());
        facts.cutAtItsEnd = KRAInputCutAtItsEnd(lines);
    }
    facts.notApplied = whatWasNotApplied(log);
    if (!decided.subtitlesNotCarried.IsEmpty())
        facts.keepsSource.push_back(XStr(L"its subtitles are not in the output as they were"));
    else if (const XStr lost = subtitlesTheContainerLost(log); !lost.IsEmpty())
        facts.keepsSource.push_back(lost);
    if (decided.joinedTagsDiffer)
        facts.keepsSource.push_back(XStr(L"its tracks' tags are not in the output as they were"));
    facts.deleteAsked = KRAActionThat(run.arg.specialActions2, &KREEffectTraits::deletesSource);
    // An output that holds less than its source because of a fit (lossy sound, fewer channels,
    // a lower rate) does not stand in for the source.
    if (facts.deleteAsked) {
        if (const XStr lowered = loweredByTheFit(log); !lowered.IsEmpty())
            facts.keepsSource.push_back(lowered);
    }
    facts.copyCutAtStart = decided.form.copyCutAtStart;
    facts.measureStreams = !decided.form.framesOnly;
    return facts;
}

XStr KRARunOutcome::subtitlesTheContainerLost(const KRAFFmpegLog& log) const
{
    // Subtitles a container cannot hold are lost as any other stream is, unless the user's own
    // words left them out (Stream Selection's maps without them, "-sn").
    const KRAOutputKind kind = outputKind();
    if (decided.noSubtitles.IsEmpty() || kind.picture || kind.subtitlesDropped || log.sourceTracks().subtitles == 0)
        return XStr();
    std::vector<std::wstring> chosen = KRAWordsOf(run.argv);
    if (run.arg.chosenArgs) {
        XStrList tokens;
        tokens.ParseArgs(XStrFromQString(*run.arg.chosenArgs));
        chosen = KRAWordsOf(tokens);
    }
    if (!KRAInputMaps(chosen).empty() && !KRAMapsKind(chosen, KRAStreamKind::Subtitle))
        return XStr();
    return decided.noSubtitles + L", so the output lacks the source's subtitles";
}

std::vector<XStr> KRARunOutcome::whatWasNotApplied(const KRAFFmpegLog& log) const
{
    std::vector<XStr> notApplied = decided.notApplied;
    if (const KRAContainer* row = KRAOutputRow(KRAWordsOf(run.argv), run.dest)) {
        const XStr styled = KRAStyledSubtitlesNote(log.firstInput().streams, log.outputStreams(), row->shown);
        if (!styled.IsEmpty())
            notApplied.push_back(styled);
    }
    // What ffmpeg set up to write, against what the settings promised of it.
    KRACheckPromises(decided.promises, log.outputStreams(), notApplied);
    if (const XStr canvas = KRAGrownCanvasNote(run.videoChain, log.firstInputPicture()); !canvas.IsEmpty())
        notApplied.push_back(canvas);
    const auto& described = log.outputStreams();
    const auto sound = std::find_if(described.begin(), described.end(), [](const KRADescribedStream& stream) {
        return stream.kind == KRAStreamKind::Sound;
    });
    if (sound != described.end()) {
        for (const XStr& note : KRASoundFitNotes(decided.soundFit, log.firstInputSound(), *sound))
            notApplied.push_back(note);
    }
    return notApplied;
}

XStr KRARunOutcome::loweredByTheFit(const KRAFFmpegLog& log) const
{
    const auto first = [](const std::vector<KRADescribedStream>& streams, KRAStreamKind kind) {
        const auto one = std::find_if(streams.begin(), streams.end(),
                                      [kind](const KRADescribedStream& stream) { return stream.kind == kind; });
        return one == streams.end() ? KRADescribedStream{} : *one;
    };
    const auto& described = log.outputStreams();
    return KRAFitLowersSource(decided.soundFit, decided.soundRateAsked, decided.soundChannelsAsked,
                              log.firstInputSound(), first(described, KRAStreamKind::Sound),
                              first(log.firstInput().streams, KRAStreamKind::Picture),
                              first(described, KRAStreamKind::Picture));
}

void KRARunOutcome::judgeOutput(const KRAFFmpegLog& log, KRARunFacts& facts)
{
    // A source still being written (a recording, a download still arriving) ends, for ffmpeg,
    // wherever its writer had got to: in the middle of a cluster or a packet, which ffmpeg
    // reports as damage. A file that only grew is not damaged, and its header's length (of a
    // whole file copied in) says nothing of what ffmpeg could read of it.
    const int64_t grownOutputMS = facts.stopped ? -1 : compareSources(facts);
    const bool grew = !facts.sourceGrew.IsEmpty();
    if (grew)
        facts.damagedSource = false;
    // The keepable errors are the encoder's over its rate, where none is the input's.
    facts.overRate = facts.errorsKeepable && !facts.damagedSource && !log.hasInputErrors();
    const bool checkBeforeKeeping = facts.errorsKeepable || facts.damagedSource;
    const bool ended = facts.ffmpegEndedWell();
    const bool sheet = decided.form.contactSheet;
    // ffmpeg's last count is the file as it left it: a write that failed without a word (a full
    // or failing disk, a network share) or another program cutting the file shows only here, as
    // the header written first may well give the whole length. A sheet is made of frames.
    if (ended && !sheet)
        facts.notAsWritten = KRAOutputNotAsWritten(outputNow(), log.writtenBytes());

    const std::vector<XStr> lines = errorLines(log, facts);
    if (ended && checkBeforeKeeping) {
        // What the check found, when it fails, comes before ffmpeg's lines.
        // A sheet is whole when every cell got its frame; a preview has no length to check by.
        // Of a grown source the output holds what had arrived: whole when it has a length.
        bool whole = true;
        if (sheet)
            whole = composeContactSheet(facts.notWhole);
        else if (!grew)
            whole = checkOutputOfDamagedInput(facts.damagedSource, facts.notWhole);
        else if (grownOutputMS <= 0)
            whole = Failing(facts.notWhole,
                            L"The source was still being written, and the output holds nothing FFprobe can read");
        if (!whole)
            error(facts.notWhole);
        hadError = !whole;
        for (const XStr& line : lines) {
            if (whole)
                warning(line);
            else
                error(line);
        }
    } else if (facts.ffmpegErrors) {
        for (const XStr& line : lines)
            error(line);
        hadError = true;
    }
    // A sheet that could not be made is a failed run: there is no output to stand for it.
    if (ended && sheet && !checkBeforeKeeping && !composeContactSheet(facts.notWhole))
        error(facts.notWhole);
    struct stat destination;
    facts.destinationExists = StatPath(run.dest, destination);
}

std::vector<XStr> KRARunOutcome::errorLines(const KRAFFmpegLog& log, const KRARunFacts& facts)
{
    std::vector<XStr> lines = log.shownErrors();
    // ffmpeg's words for a crop larger than the picture, and what follows from it, are put
    // plainly.
    if (facts.ffmpegErrors) {
        const XStr crop = KRACropTooLargeMessage(lines, run.videoChain,
                                                 [this] { return SourcePictureSize(run.sourcesOnce, run.arg.events); });
        if (!crop.IsEmpty())
            lines = {crop};
        else if (const XStr plain = KRAPlainReasonFor(lines); !plain.IsEmpty())
            lines.insert(lines.begin(), plain);
    }
    for (const XStr& line : log.shownDamage())
        lines.push_back(line);
    return lines;
}

XStr KRARunOutcome::leftOutTracks(const KRAFFmpegLog& log, int* kinds) const
{
    if (kinds)
        *kinds = 0;
    if (run.sourcesOnce.size() != 1)
        return XStr();
    // Subtitle tracks moved with the picture reach the output from inputs of their own.
    KRATrackCounts kept = log.keptTracks();
    kept.subtitles += static_cast<int>(decided.clippedSubtitles.size()) + (decided.clippedOwnChoice ? 1 : 0) +
                      (run.joinedSubtitlesFile.IsEmpty() ? 0 : 1) + static_cast<int>(run.moreSubtitleFiles.size());
    return KRALeftOutTracksNote(log.sourceTracks(), kept, outputKind(), kinds);
}

KRARunDecision KRARunOutcome::decide(const KRAFFmpegLog& log, KRARunFacts& facts)
{
    leftOutTracks(log, &facts.tracksLeftOut);
    // The decision alone says what becomes of the output and the source, and whether the
    // output is to be read back before the source may go: one probe of the output, none of a
    // source the run has probed already.
    KRARunDecision decision = KRADecideRun(facts);
    if (decision.readBackWanted) {
        readOutputBack(log, facts);
        facts.readBackTaken = true;
        facts.checkStopped = !facts.stopped && facts.notChecked.View() == KRAStoppedBeforeReadBack;
        decision = KRADecideRun(facts);
    }
    if (decision.sourceMayGo) {
        witnessOutput(facts);
        decision = KRADecideRun(facts);
    }
    if (!facts.stopped && !facts.endedNormally) {
        if (result.signal != 0)
            error(XStr::FromFormat(L"FFmpeg ended by signal %d", result.signal));
        else if (!hadError)
            error(XStr::FromFormat(L"FFmpeg ended with exit code %d", result.exitCode));
    }
    return decision;
}

KRARunDecision KRARunOutcome::place(KRARunDecision decision)
{
    if (decision.placeOutput && !replaceDestination(facts.placementRefused)) {
        error(facts.placementRefused);
        facts.keptAs = keptAs;
        facts.destinationFolderMoved = destinationFolderMoved;
        struct stat destination;
        facts.destinationExists = StatPath(run.dest, destination);
        decision = KRADecideRun(facts);
    }
    for (const XStr& line : decision.errors)
        error(line);
    if (decision.placeOutput)
        warnOfPlacedOutput(result.log, decision);
    info(XStr(L"Encoding exit"));
    return decision;
}

void KRARunOutcome::warnOfPlacedOutput(const KRAFFmpegLog& log, const KRARunDecision& decision)
{
    for (const XStr& line : decision.warnings)
        warning(line);
    if (const XStr left = leftOutTracks(log); !left.IsEmpty())
        warning(left);
    if (!decision.sourceSentence.IsEmpty())
        warning(decision.sourceSentence);
}

int64_t KRARunOutcome::expectedOutputMS() const
{
    if (decided.trimmedLengthMS >= 0)
        return decided.explicitLengthMS >= 0 ? std::min(decided.trimmedLengthMS, decided.explicitLengthMS)
                                             : decided.trimmedLengthMS;
    return std::max<int64_t>(0, result.lengthMS);
}

bool KRARunOutcome::checkOutputOfDamagedInput(bool damagedSource, XStr& why)
{
    const XStr prefix =
        damagedSource ? L"The source has damaged parts and the output is not whole: " : L"The output is not whole: ";
    struct stat written;
    if (!StatPath(outputNow(), written) || !S_ISREG(written.st_mode) || written.st_size == 0)
        return Failing(why, prefix + L"FFmpeg wrote no output file");
    // A preview's frames are picked from the source: it has no length of its own to check by.
    const bool preview = decided.form.preview;
    const int64_t expected = expectedOutputMS();
    if (expected <= 0 && !preview)
        return Failing(why, prefix + L"its length cannot be checked, as the length of the source is not known");
    const auto quit = KRAQuitCheck(run.arg.events);
    XStr reason;
    uint64_t durationMS = 0;
    FFprobeStreamList list;
    if (!readFFprobeTags(outputNow(), nullptr, nullptr, durationMS, &reason, quit, &list))
        return Failing(why,
                       prefix + L"FFprobe cannot read it" + (reason.IsEmpty() ? XStr() : XStr(L" (") + reason + L")"));
    const FFprobeStreams streams = parseStreams(list);
    if (!streams.hasVideo && !streams.hasAudio)
        return Failing(why, prefix + L"it holds neither picture nor sound");
    if (preview)
        return streams.hasVideo || Failing(why, prefix + L"it holds no picture");
    // Within 2% of the expected length, or half a second, whichever allows more. Only a
    // shorter output shows that something is missing: a damaged header may well understate
    // what ffmpeg then decodes.
    const int64_t tolerance = std::max<int64_t>(500, expected / 50);
    const int64_t length = static_cast<int64_t>(durationMS);
    if (length < expected - tolerance)
        return Failing(why, prefix + XStr(L"it is ") + formatTrimTime(length) + L" long, where " +
                                formatTrimTime(expected) + L" was expected");
    return true;
}

namespace {

// The streams the user left out on purpose: the words of the user's own choices (Stream
// Selection, Audio Mute, a text of the user's), what the page exists to drop, and what the
// output's container cannot hold at all. A page's default maps and the run's own "-vn" choose
// nothing.
KRAStreamChoice ChosenStreams(const std::vector<std::wstring>& argv, const std::optional<QString>& chosenArgs,
                              const QString& page, bool pictureContainer, bool noSubtitles)
{
    std::vector<std::wstring> words = argv;
    if (chosenArgs) {
        XStrList tokens;
        tokens.ParseArgs(XStrFromQString(*chosenArgs));
        words = KRAWordsOf(tokens);
    }
    KRAStreamChoice choice = KRAStreamChoiceOf(words);
    // Audio Extract is there to leave the picture out, not a cover or a second language.
    if (const QKEncoderDescRef entry = KRECodecs::entryNamed(page); entry && entry->extractsSound)
        choice.dropsPicture = true;
    if (pictureContainer)
        choice.dropsSound = choice.dropsSubtitles = true;
    if (noSubtitles)
        choice.dropsSubtitles = true;
    return choice;
}

bool AnyStream(const std::vector<KRAProbedFile>& parts, KRAProbedStream::Kind kind)
{
    return std::any_of(parts.begin(), parts.end(), [kind](const KRAProbedFile& part) {
        return std::any_of(part.streams.begin(), part.streams.end(),
                           [kind](const KRAProbedStream& s) { return s.kind == kind && !s.empty; });
    });
}

// Up to this length of the sources together the output's packets are all read with its
// description, for the ends of its streams: fewer than a few thousand.
constexpr int64_t kEndsInOnePassMS = 60000;

bool ReadWholeForEnds(const std::vector<KRAProbedFile>& parts)
{
    int64_t total = 0;
    for (const KRAProbedFile& part : parts) {
        if (part.lengthMS < 0)
            return false;
        total += part.lengthMS;
    }
    return total <= kEndsInOnePassMS;
}

// How much of a join's whole the settings keep, on the joined sources' timeline; -1 when the
// sources' length is not known.
int64_t JoinedPartMS(OutputTimeline timeline, int64_t sourcesMS)
{
    if (sourcesMS <= 0)
        return -1;
    timeline.cutAtInput = true;
    return timeline.filteredMS(sourcesMS);
}

} // namespace

void KRARunOutcome::readOutputBack(const KRAFFmpegLog& log, KRARunFacts& facts)
{
    const bool framesOnly = decided.form.framesOnly;
    const std::vector<std::wstring> argv = wordsAsChosen();
    const bool pictureContainer = outputKind().picture;
    KRAStreamChoice choice = ChosenStreams(argv, run.arg.chosenArgs, EncoderPageOf(run.arg), pictureContainer,
                                           !decided.noSubtitles.IsEmpty());
    choice.oneSoundTrack = decided.oneSoundTrack;
    choice.container = KRAOutputRow(KRAWordsOf(run.argv), run.dest);
    const KRAStreamTimeline timeline = streamTimeline(argv, facts);
    if (countsSettle(log, facts, choice, timeline, !pictureContainer && !KRASetsFrameTimes(argv)))
        return;

    // Each source as the store read it while ffmpeg converted: a file read before is not read
    // again.
    KRACommand::SourceDescription description;
    if (result.sourceDescription.valid())
        description = result.sourceDescription.get();
    else if (!framesOnly)
        description = KRACommand::SourceDescription::of(run.sourcesOnce, run.arg.events);
    std::vector<KRAProbedFile> parts;
    for (const QKMediaInfoStore::Found& found : description.found)
        if (found.json)
            parts.push_back(KRAProbedFileOf(*found.json));
    const bool sourcesRead = !framesOnly && parts.size() == run.sourcesOnce.size();
    // The output must show a picture, or sound, only where a source has one. Where only the
    // measure of its streams asks, those streams say what it lacks.
    KRAReadBackExpectation expected;
    // Before a source goes, its streams' ends are read from the file, not from its header: a
    // short one's in the same pass as its description.
    expected.readEnds = facts.deleteAsked && sourcesRead && ReadWholeForEnds(parts);
    if (facts.deleteAsked || facts.copyCutAtStart || framesOnly) {
        expected.wantSound = decided.dropsPicture && (!sourcesRead || AnyStream(parts, KRAProbedStream::Sound));
        expected.wantPicture = (decided.dropsSound || (decided.form.encodesPicture && !decided.dropsPicture)) &&
                               (!sourcesRead || AnyStream(parts, KRAProbedStream::Picture));
    } else {
        expected.wantMedia = false;
    }
    const auto quit = KRAQuitCheck(run.arg.events);
    // ffprobe, too, reads "%d" in a name as a pattern: it is given the plain link ffmpeg wrote
    // through, while that still leads to the output.
    const bool linked =
        !decided.form.contactSheet && !run.out.IsEmpty() && run.out != run.output.path && movedFolder.IsEmpty();
    const XStr written = linked ? run.out : outputNow();
    KRAReadBack back = KRAReadOutputBack(written, expected, quit);
    // Where only the measure of its streams asks, an output ffprobe cannot read (raw samples, a
    // format of the user's own) is kept as ffmpeg wrote it, unmeasured.
    if (!expected.wantMedia && !back.unusable.IsEmpty()) {
        back.notChecked = XStr(L"the output ") + back.unusable;
        back.unusable = XStr();
    }
    if (!back.notChecked.IsEmpty()) {
        if (!expected.wantMedia)
            info(XStr(L"The output's streams were not measured: ") + back.notChecked);
        facts.notChecked = back.notChecked;
        return;
    }
    if (!back.unusable.IsEmpty()) {
        facts.notMedia = back.unusable;
        return;
    }
    if (framesOnly)
        return;
    if (!sourcesRead) {
        const XStr& reason = description.reason;
        facts.notChecked = quit()
                               ? XStr(KRAStoppedBeforeReadBack)
                               : XStr(L"FFprobe cannot read the source") + (reason.IsEmpty() ? XStr() : L": " + reason);
        return;
    }
    KRAProbedFile output = KRAProbedFileOf(back.json);
    outputDescription = std::move(back.json);
    if (back.ends)
        KRATakeOutputEnds(*back.ends, 0, output);
    else if (const XStr why = facts.deleteAsked ? KRAReadOutputEnds(written, output, quit) : XStr(); !why.IsEmpty()) {
        facts.notChecked = why;
        return;
    }
    // The ends read change no subtitle track the lines are compared by.
    compareWithSources(parts, output, choice, timeline, written, facts);
}

std::vector<std::wstring> KRARunOutcome::wordsAsChosen() const
{
    std::vector<std::wstring> argv = KRAWordsOf(run.argv);
    // The subtitle tracks cut to a trim are the source's, chosen as its maps chose them.
    for (const XStr& map : decided.clippedSubtitles)
        argv.insert(argv.end() - 1, {L"-map", Wide(map)});
    // The "-sn" before the source that keeps its own subtitles out of ffmpeg's choice, where the
    // run gave it the moved track instead, is no choice of the settings: the output holds that
    // track, and is measured for it.
    if (decided.clippedOwnChoice) {
        const auto input = std::find(argv.begin(), argv.end(), L"-i");
        const auto blocked = std::find(argv.begin(), input, L"-sn");
        if (blocked != input)
            argv.erase(blocked);
    }
    return argv;
}

KRAStreamTimeline KRARunOutcome::streamTimeline(const std::vector<std::wstring>& argv, const KRARunFacts& facts) const
{
    KRAStreamTimeline timeline;
    timeline.pictureFactor = decided.settingsTimeline.videoFactor;
    timeline.soundFactor = decided.settingsTimeline.audioFactor;
    timeline.repeat = static_cast<double>(std::max<int64_t>(1, decided.lengthFactor));
    timeline.keptStartMS = decided.settingsTimeline.sourceCutStartMS();
    timeline.keptEndMS = decided.settingsTimeline.sourceCutEndMS(result.inputs.sourcesMS);
    timeline.copied = decided.form.streamCopy;
    // A source that would go waits for every stream's whole length, whatever the words, but for
    // a count of pictures the user's own words ask: that is the length promised.
    std::vector<std::wstring> own = argv;
    if (run.arg.chosenArgs) {
        XStrList tokens;
        tokens.ParseArgs(XStrFromQString(*run.arg.chosenArgs));
        own = KRAWordsOf(tokens);
    }
    const std::wstring frames = KRALastValue(own, KRAOption::Frames);
    if (!frames.empty() && frames.size() < 10 && frames.find_first_not_of(L"0123456789") == std::wstring::npos)
        timeline.pictureFrames = std::stoll(frames);
    timeline.lengthsPromised = facts.deleteAsked || !KRAEndsEarly(argv) || timeline.pictureFrames >= 0;
    // A source still being written gave what had arrived: its header's length is no promise.
    if (!facts.sourceGrew.IsEmpty())
        timeline.lengthsPromised = false;
    // A join is one stream of each kind as long as all its parts.
    if (run.sourcesOnce.size() > 1)
        timeline.joinedMS = JoinedPartMS(decided.settingsTimeline, result.inputs.sourcesMS);
    return timeline;
}

bool KRARunOutcome::countsSettle(const KRAFFmpegLog& log, const KRARunFacts& facts, const KRAStreamChoice& choice,
                                 const KRAStreamTimeline& timeline, bool pictureOnRate) const
{
    // Where only the measure of its streams asks, ffmpeg's own description of its input and its
    // counts of what it wrote answer without another process. What they cannot measure, or
    // find short (the source's description knows no stream's own length), the probes decide.
    if (facts.deleteAsked || facts.copyCutAtStart || decided.form.framesOnly || run.sourcesOnce.size() != 1 ||
        KRAQuitAsked(run.arg.events) || log.firstInput().name != FileArgument(run.sourcesOnce.front()).View())
        return false;
    KRAProbedFile source = KRAProbedFileOf(log.firstInput());
    struct stat held;
    if (StatPath(run.sourcesOnce.front(), held))
        source.sizeBytes = static_cast<int64_t>(held.st_size);
    const std::optional<KRAProbedFile> output =
        KRAMeasuredOutput(log.outputStreams(), log.outputCounts(), pictureOnRate);
    return KRACountsSettle(source, output, choice, timeline);
}

void KRARunOutcome::compareWithSources(const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                                       const KRAStreamChoice& choice, const KRAStreamTimeline& timeline,
                                       const XStr& written, KRARunFacts& facts)
{
    const KRAStreamReport report = KRACompareJoin(parts, output, choice, timeline);
    facts.missing = report.missing;
    facts.lacks = report.copyLimits;
    // What else of the source the output does not carry matters only to a source that would go:
    // any run would leave it out alike.
    if (facts.deleteAsked)
        facts.lost = report.lost;
    facts.leftOut = report.leftOut;
    // A subtitle's length says nothing of its lines: a source that would go, and has nothing
    // else to keep it, has its text subtitles compared line by line.
    if (facts.deleteAsked && facts.missing.empty() && facts.lacks.empty() && facts.lost.empty() &&
        facts.leftOut.IsEmpty())
        compareSubtitleLines(parts, output, choice, written, facts);
    // A header that gives the source less than its file holds (a WAV whose data size covers
    // half its samples) made ffmpeg read that much: the rest may be there, and only there.
    for (size_t i = 0; i < parts.size(); ++i) {
        const int64_t heldMS = KRAHeldBeyondHeaderMS(parts[i]);
        if (heldMS < 0)
            continue;
        facts.damagedSource = true;
        warning(XStr(L"The source's header gives it ") + formatTrimTime(parts[i].lengthMS) + L", and its file holds " +
                formatTrimTime(heldMS) + L": '" + run.sourcesOnce[i] + L"'");
    }
}

namespace {

// The source's subtitle tracks (their numbers among its subtitles) in the order the output holds
// them: those the run moved, else those the maps choose, else ffmpeg's own choice (the first).
std::vector<int> SubtitleOrder(const std::vector<XStr>& moved, bool ownChoice, const KRAProbedFile& source,
                               const KRAStreamChoice& choice)
{
    std::vector<int> order;
    for (const XStr& map : moved) // "0:s:N"
        order.push_back(static_cast<int>(map.Length() > 4 ? std::wcstol(map.View().data() + 4, nullptr, 10) : 0));
    if (!order.empty() || ownChoice || (choice.maps.empty() && !choice.graphMaps))
        return order.empty() ? std::vector<int>{0} : order;
    int kind = 0;
    for (size_t i = 0; i < source.streams.size(); ++i) {
        if (source.streams[i].kind != KRAProbedStream::Subtitle)
            continue;
        if (choice.mapped(KRAProbedStream::Subtitle, kind, static_cast<int>(i)))
            order.push_back(kind);
        ++kind;
    }
    return order;
}

std::vector<const KRAProbedStream*> SubtitlesOf(const KRAProbedFile& file)
{
    std::vector<const KRAProbedStream*> subtitles;
    for (const KRAProbedStream& stream : file.streams)
        if (stream.kind == KRAProbedStream::Subtitle)
            subtitles.push_back(&stream);
    return subtitles;
}

} // namespace

void KRARunOutcome::compareSubtitleLines(const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                                         const KRAStreamChoice& choice, const XStr& written, KRARunFacts& facts)
{
    if (choice.dropsSubtitles || parts.empty())
        return;
    const std::vector<const KRAProbedStream*> holds = SubtitlesOf(output);
    // Within a frame, and the hundredth of a second a styled script counts in.
    const int64_t tolerance = static_cast<int64_t>(1000.0 / (result.frameRate > 0 ? result.frameRate : 25.0)) + 10;
    const auto compare = [&](const std::vector<KRASubtitleLine>& expected, const std::vector<KRASubtitleLine>& found,
                             const XStr& which) {
        return KRASameSubtitleLines(expected, found, which, tolerance, facts.lost);
    };
    const XStr first(L"subtitle track 1");
    if (run.sources.size() > 1) {
        // A join's (or a loop's) subtitles are the parts' lines as the run placed them, in one
        // track.
        if (run.joinedSubtitlesFile.IsEmpty() || holds.empty())
            return;
        if (decided.joinedSubtitlesStyled && !IsStyledSubtitle(holds.front()->codec)) {
            facts.lost.push_back(XStr(L"has ") + first + L" as plain text, where the parts' are styled scripts");
            return;
        }
        const std::optional<std::string> wrote =
            SubtitleText(run.arg.events, written, 0, IsStyledSubtitle(holds.front()->codec));
        if (!wrote)
            facts.notChecked = XStr(L"the lines of its ") + first + L" could not be read";
        else
            compare(decided.joinedSubtitleLines, KRASubtitleLinesOf(*wrote), first);
        return;
    }
    if (run.sourcesOnce.size() != 1)
        return;
    const std::vector<const KRAProbedStream*> had = SubtitlesOf(parts.front());
    const std::vector<int> order =
        SubtitleOrder(decided.clippedSubtitles, decided.clippedOwnChoice, parts.front(), choice);
    const KRASubtitleRetime retime = decided.subtitleRetime(result.inputs.picture, result.inputs.sound);
    for (size_t k = 0; k < order.size() && k < holds.size(); ++k) {
        if (order[k] < 0 || static_cast<size_t>(order[k]) >= had.size())
            continue;
        const KRAProbedStream& source = *had[static_cast<size_t>(order[k])];
        const KRAProbedStream& kept = *holds[k];
        if (!IsTextSubtitle(source.codec))
            continue;
        const XStr which = XStr(L"subtitle track ") + XStr::FromLong(static_cast<int64_t>(k) + 1);
        const bool styled = IsStyledSubtitle(source.codec);
        if (styled && !IsStyledSubtitle(kept.codec)) {
            facts.lost.push_back(XStr(L"has ") + which + L" as plain text (" + XStr(kept.codec.c_str()) +
                                 L"), where the source's is a styled script with its own styles and placements");
            return;
        }
        const std::optional<std::string> text = SubtitleText(run.arg.events, run.sourcesOnce.front(), order[k], styled);
        const std::optional<std::string> wrote =
            SubtitleText(run.arg.events, written, static_cast<int>(k), IsStyledSubtitle(kept.codec));
        if (!text || !wrote) {
            facts.notChecked = XStr(L"the lines of its ") + which + L" could not be read";
            return;
        }
        std::vector<KRASubtitleLine> expected =
            KRASubtitleLinesOf(styled ? KRARetimeASS(*text, retime) : KRARetimeSRT(*text, retime));
        // The output's "-ss" moves every line to the output's start with the picture.
        for (KRASubtitleLine& line : expected) {
            line.fromMS -= retime.keepFromMS;
            line.toMS -= retime.keepFromMS;
        }
        if (!compare(expected, KRASubtitleLinesOf(*wrote), which))
            return;
    }
}

bool KRARunOutcome::replaceDestination(XStr& why)
{
    // The temporary output replaces the destination only after a run that wrote something,
    // and never replaces what has become something else than a file meanwhile.
    // The destination's folder moved or renamed while ffmpeg wrote: the output went with it.
    // It takes the destination's name there (or one beside it), and the run says where.
    if (!movedFolder.IsEmpty()) {
        why =
            XStr(L"The destination folder '") + XFileName(run.dest).GetFolder() +
            (folderRemoved ? L"' was removed during the conversion" : L"' was moved or renamed during the conversion");
        if (folderRemoved)
            return false;
        const XStr name = movedFolder + L"/" + XFileName(run.dest).GetFileName();
        const KRAPlacement kept = KRAPlaceOutput(outputNow(), name, XFileStamp());
        if (!kept.moved && kept.keptAs.IsEmpty())
            return Failing(why, why + L"; the output could not be kept there");
        taken = true;
        keptAs = XStr(L"'") + (kept.moved ? name : kept.keptAs) + L"'";
        destinationFolderMoved = true;
        return false;
    }
    struct stat written;
    if (!StatPath(run.output.path, written) || written.st_size == 0)
        return Failing(why, L"FFmpeg wrote no output file");
    if (ExistsAndIsNotRegular(run.dest))
        return Failing(why, XStr(L"The destination is not a regular file: ") + run.dest);
    const std::string tmpBytes = run.output.path.ToUTF8String();
    if (run.destExists)
        ::chmod(tmpBytes.c_str(), run.destStat.st_mode & 07777);
    // What the actions after the conversion may take for this run's output: the file that
    // is now the temporary one.
    XFileId produced = XFileIdOf(tmpBytes, false);
    // Where inodes are numbered by path (sshfs), the output takes its new name's number: it is
    // then known by what the program wrote, looked at past the cache before and after the move.
    const bool remote = XVolumeSightOf(tmpBytes) == XVolumeSight::Remote;
    const XFileLook wrote = remote ? XLookAtFile(tmpBytes) : XFileLook();
    KRAPlacement placement;
    const auto move = [&] {
        placement = KRAPlaceOutput(run.output.path, run.dest, run.destAtStart);
        if (placement.moved && remote)
            produced = KRAPlacedOutputId(run.dest, wrote, produced);
        return placement.moved;
    };
    XStr refused;
    const bool moved = run.arg.outputGuard
                           ? run.arg.outputGuard->replace(run.arg.guardIndex, run.dest, produced, move, refused)
                           : move();
    if (!placement.keptAs.IsEmpty()) {
        taken = true; // it has a name of its own now, beside the other file
        keptAs = XStr(L"'") + placement.keptAs + L"'";
    }
    if (!refused.IsEmpty())
        return Failing(why, refused);
    if (!placement.refused.IsEmpty())
        return Failing(why, placement.refused);
    if (!moved)
        return Failing(why, XStr(L"Error moving temporary file to destination file ") + run.dest);
    taken = true;
    producedId = produced;
    return true;
}
