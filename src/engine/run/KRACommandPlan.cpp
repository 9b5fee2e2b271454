#include "engine/run/KRAFFmpegCommand.h"

#include <algorithm>
#include <cmath>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASubtitleClip.h"
#include "engine/words/KRAUnmetChoice.h"
#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "media/QKToolRun.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

// Planning the command before its words are put together: our named arguments taken out of the
// argument string, the probe planned (before ffmpeg when the command depends on it), the special
// outputs' arguments, the fades and trims on the output's timeline, and a cut made on the source
// where a filter changes the speed.

using namespace ffmpeg_run;

namespace {

// Whether the arguments copy a stream rather than encode it.
bool IsStreamCopy(const XStr& args)
{
    const KRAWordList words = WordsOf(args);
    return KRACopies(words, KRAStreamKind::Picture) || KRACopies(words, KRAStreamKind::Sound);
}

} // namespace

bool KRACommandStage::prepareSpecialOutputs(KRACommand& run)
{
    const SpecialValues& values = run.special;
    run.form.preview = !values.prevGenEncNset.IsEmpty();
    if (run.form.preview) {
        XStr why;
        const std::optional<KRAOutputPlan> plan =
            PlanPreviewGenerator(values, FrameRate, LengthMS, VideoEndMS(ProbeJSON), why);
        if (!plan)
            return fail(why);
        run.specialInputArgs = plan->inputArgs;
        AppendText(run.args, plan->appendArgs);
        ExpectedFrames = plan->expectedFrames;
        FpsFactor = plan->fpsFactor;
    }
    if (!values.contactCol.IsEmpty()) {
        XStr why;
        if (!ReadContactSheetSettings(values, run.sheet, why))
            return fail(why);
        if (!run.contactFrames.Create("qkp"))
            return fail(XStr(L"Could not create a folder for the contact sheet's frames") + InTemporaryFolder(errno));
        // A header that gives the picture fewer frames than the sheet has cells understates it
        // (damaged, or a stream without an index): the picks would all land on its first
        // frame. The packets themselves tell how long it is.
        const double frameMS = FrameRate > 0 ? 1000.0 / FrameRate : 40.0;
        const int64_t cells = std::max<int64_t>(1, int64_t(run.sheet.cols) * run.sheet.rows);
        if (!run.sourcesOnce.empty() && double(LengthMS) < double(cells + 1) * frameMS) {
            const int64_t measured = measuredVideoLengthMS(run, run.sourcesOnce.front());
            if (measured > LengthMS) {
                info(XStr(L"The source's header gives it ") + formatTrimTime(LengthMS) + L"; its picture lasts " +
                     formatTrimTime(measured));
                LengthMS = measured;
            }
        }
        const KRAOutputPlan plan = PlanContactSheet(run.sheet, LengthMS);
        AppendText(run.args, plan.appendArgs);
        ExpectedFrames = plan.expectedFrames;
        FpsFactor = plan.fpsFactor;
        run.form.contactSheet = true;
    }
    return true;
}

int64_t KRACommandStage::measuredVideoLengthMS(KRACommand& run, const XStr& source)
{
    XStrList args = FFmpegReading(source);
    for (const wchar_t* word : {L"-map", L"0:v:0", L"-c", L"copy", L"-f", L"null", L"-progress", L"pipe:1", L"-"})
        args.Add(word);
    const auto quit = KRAQuitCheck(run.arg.events);
    // Only the packets are read, not decoded: as fast as the disk gives the file.
    const QKToolResult result = QKToolRun::run(args, -1, 16u << 20, 16384, quit);
    KRAProgressReport report;
    for (size_t begin = 0; begin < result.out.size();) {
        const size_t end = std::min(result.out.find('\n', begin), result.out.size());
        report.addLine(XStr(result.out.substr(begin, end - begin).c_str(), true).View());
        begin = end + 1;
    }
    return report.timeUs() > 0 ? report.timeUs() / 1000 : -1;
}

void KRACommandStage::pullNamedArguments(KRACommand& run)
{
    KRANamedArguments named = KRAPullNamedArguments(run.args);
    run.loop = named.loop;
    run.extraInputs = std::move(named.inputs);
    run.special = named.special;
    run.effects = named.effects;
}

namespace {

// Whether a stream's filters play it backwards (Reverse): "reverse" in the picture's chain,
// "areverse" in the sound's.
bool PlaysBackwards(const XStr& args, const wchar_t* chain, const wchar_t* filter)
{
    for (const KRAArgItem& item : parseArgItems(MergeFilters(args))) {
        if (!item.isElement || !(item.name == chain))
            continue;
        const std::vector<std::wstring> filters = ChainFilters(item.value);
        if (std::find(filters.begin(), filters.end(), filter) != filters.end())
            return true;
    }
    return false;
}

bool ReversesPicture(const XStr& args)
{
    return PlaysBackwards(args, L"vf", L"reverse");
}

} // namespace

bool ffmpeg_run::SubtitlesMayBeKept(const XStr& args, const XStr& dest)
{
    KRAWordList words = WordsOf(args);
    if (KRADrops(words, KRAStreamKind::Subtitle))
        return false;
    if (!KRAMapsKind(words, KRAStreamKind::Subtitle) && (!KRAInputMaps(words).empty() || KRAMapsGraph(words)))
        return false;
    return dest.IsEmpty() || KRAFitSettings(words, dest.View()).noSubtitles.IsEmpty();
}

namespace {

// Whether the settings move the picture's frames in time (Trim, Cut, Speed Adjust, Reverse),
// so that subtitle lines must move with them.
bool MovesThePicture(const XStr& args, const KRAOutputEffects& effects)
{
    const OutputTimeline timeline = TimelineOf(MergeFilters(args), effects);
    return timeline.cuts() || timeline.videoFactor != 1 || ReversesPicture(args);
}

// Whether the command is built from the sources' length or streams, so that ffmpeg cannot
// start before they are known. The subtitle tracks that may reach the output are moved as the
// picture moves, from the source's own (a probe tells which tracks there are and their kind): a
// cut or a change of time waits for the probe, which the store takes once per file and a batch
// reads ahead; a plain conversion, or one into a container without subtitles, does not.
bool LengthNeededFirst(const XStr& args, const KRAOutputEffects& effects, const KRASpecialValues& special,
                       bool joinedByFilter, const XStr& dest)
{
    return TimelineOf(MergeFilters(args), effects).cuts() || CountsAsValue(effects.fadeOut) ||
           CountsAsValue(effects.aFadeOut) || !special.prevGenEncNset.IsEmpty() || !special.contactCol.IsEmpty() ||
           joinedByFilter || (MovesThePicture(args, effects) && SubtitlesMayBeKept(args, dest));
}

} // namespace

KRARunProbes probesOfRun(const KRAProcessArg& arg)
{
    KRARunProbes probes;
    XStr args = XStrFromQString(arg.args);
    const KRANamedArguments named = KRAPullNamedArguments(args);
    const int64_t loops = std::max<int64_t>(1, named.loop.ToLong());
    const KRASpecialValues& special = named.special;
    const KRAOutputEffects& effects = named.effects;
    const QList<XStr> paths = KRASourcePaths(arg);
    const bool several = paths.size() * loops > 1;
    const bool choiceChecked = KRAChoiceNeedsSource(WordsOf(args));
    // Joined files are probed beside ffmpeg even when the command does not wait for them.
    if (!several && !choiceChecked && !LengthNeededFirst(args, effects, special, false, XPathFromFileURL(arg.urlTo)))
        return probes;
    for (const XStr& path : paths) {
        // A HEIC picture is read from the PNG the run makes of it.
        if (ExtensionOf(path).ToUpper() != L".HEIC")
            probes.paths.push_back(path);
    }
    probes.wantJSON = !special.contactCol.IsEmpty() || !special.prevGenEncNset.IsEmpty() || choiceChecked;
    return probes;
}

namespace {

// What a file the arguments name as an input is, for a failure that says which setting to
// change: the inputs of an overlay are the Watermark effect's picture.
XStr NamedInputWhat(const XStr& args)
{
    for (const KRAArgItem& item : parseArgItems(args))
        if (item.isElement && item.name == L"filter_complex" && item.value.BeginsWith(L"overlay"))
            return XStr(L"The picture of the Watermark effect");
    return XStr(L"The file named in the arguments");
}

} // namespace

KRAInputsKnown KRACommandStage::takeProbe(const ProbeResult& probed, int64_t lengthFactor, const KRAProcessArg& arg)
{
    KRAInputsKnown known;
    known.lengthKnown = true;
    known.picture = HasStream(probed.hasVideo);
    known.sound = HasStream(probed.hasAudio);
    known.sourcesMS = probed.total * lengthFactor;
    known.soundMS = lengthFactor == 1 ? probed.soundMS : -1;
    LengthMS = known.sourcesMS;
    FrameRate = probed.frameRate;
    ProbeJSON = probed.json;
    if (LengthMS > 0 && arg.callback)
        arg.callback->onLengthMS(static_cast<uint64_t>(LengthMS));
    return known;
}

void KRACommandStage::applyProbe(KRACommand& run)
{
    const ProbeResult& probed = run.probed;
    for (int64_t i = 0; i < run.lengthFactor; ++i) {
        run.lengths.insert(run.lengths.end(), probed.lengths.begin(), probed.lengths.end());
        run.hasVideo.insert(run.hasVideo.end(), probed.hasVideo.begin(), probed.hasVideo.end());
        run.hasAudio.insert(run.hasAudio.end(), probed.hasAudio.begin(), probed.hasAudio.end());
    }
    const KRAInputsKnown known = takeProbe(probed, run.lengthFactor, run.arg);
    run.sourcesMS = known.sourcesMS;
    run.soundMS = known.soundMS;
    run.lengthKnown = true;
}

bool KRACommandStage::planInputs(KRACommand& run)
{
    for (const XStr& input : run.extraInputs) {
        struct stat st;
        if (!StatPath(input, st))
            return fail(NamedInputWhat(run.args) + L" does not exist: " + input);
        if (!S_ISREG(st.st_mode))
            return fail(NamedInputWhat(run.args) + L" is not a regular file: " + input);
    }
    // Whether a stream is copied; the filters added later do not change the answer.
    run.form.streamCopy = IsStreamCopy(run.args);
    run.timeline = TimelineOf(MergeFilters(run.args), run.effects);
    run.settingsTimeline = run.timeline;
    run.form.reversesPicture = ReversesPicture(run.args);
    run.form.reversesSound = PlaysBackwards(run.args, L"af", L"areverse");

    const int64_t loops = run.loop.ToLong();
    // Every repetition is one more input: a count far beyond what ffmpeg could join would only
    // exhaust the memory building the list.
    constexpr int64_t kMaxJoinedInputs = 10000;
    if (loops > 1 && !run.sources.empty() && loops > kMaxJoinedInputs / static_cast<int64_t>(run.sources.size()))
        return fail(XStr(L"The loop count ") + XStr::FromLong(loops) + L" is too large");
    run.sourcesOnce = run.sources;
    if (loops > 1 && !run.sources.empty()) {
        for (int64_t i = 1; i < loops; ++i)
            run.sources.insert(run.sources.end(), run.sourcesOnce.begin(), run.sourcesOnce.end());
    }
    run.lengthFactor = loops > 1 ? loops : 1;

    // When nothing of the command depends on the probe, it runs beside ffmpeg rather than
    // before it. Joining by re-encoding builds its filter graph from the streams the sources
    // have; a join that copies one stream does so for the other, where any part has it.
    const std::optional<KRAStreamKind> encoded = KRAMixedJoinEncodes(WordsOf(run.args));
    run.form.mixedJoin = run.sources.size() > 1 && run.form.streamCopy && encoded;
    const KRAOutputEffects& effects = run.effects;
    if (LengthNeededFirst(run.args, effects, run.special, run.joinedByGraph(), run.dest)) {
        run.probed = ProbeSources(run.arg.events, run.sourcesOnce);
        applyProbe(run);
        run.form.mixedJoin =
            run.form.mixedJoin && HasStream(*encoded == KRAStreamKind::Picture ? run.hasVideo : run.hasAudio);
        // A part that holds nothing would be written as a file no player opens, and called done.
        const bool special = !run.special.prevGenEncNset.IsEmpty() || !run.special.contactCol.IsEmpty();
        const double rate = run.probed.frameRate > 0 ? run.probed.frameRate : 25.0;
        const int64_t frameMS = HasStream(run.hasVideo) ? static_cast<int64_t>(std::ceil(1000.0 / rate)) : 0;
        XStr why;
        if (run.sourcesOnce.size() == 1 && !special &&
            !CutKeepsAFrame(run.settingsTimeline, run.sourcesMS, frameMS,
                            XStr(XFileName(run.sourcesOnce.front()).GetFileName()), why))
            return fail(why);
    } else if (run.sources.size() == 1) {
        // One file needs nothing of the probe but its length, which ffmpeg reports as it opens
        // the file: a probe beside it would only take time from the conversion.
        run.lengthFromFFmpeg = true;
    } else {
        run.probing.future = std::async(std::launch::async, ProbeSources, run.arg.events, run.sourcesOnce);
    }
    return true;
}

void KRACommandStage::addFadesTrimsAndFilters(KRACommand& run)
{
    run.args = CanvasAtLeastPictureIn(DeinterlaceFirstIn(MergeFilters(run.args)));
    // Before the graphs of a join or a watermark take the chain in: each picture reaching them
    // is at a rate a GIF can show.
    run.args = KRAGifAtSourceRate(run.args, run.dest);
    cutBeforeFilters(run);
    const OutputTimeline& timeline = run.timeline;
    const int64_t sourcesMS = run.sourcesMS;
    // Without a probe either stream may be there.
    const bool video = HasStream(run.hasVideo) || !run.lengthKnown;
    const bool audio = HasStream(run.hasAudio) || !run.lengthKnown;
    if (timeline.cutAtInput && timeline.trimmed) {
        run.trimmedLengthMS = std::max<int64_t>(0, timeline.outputMS(sourcesMS, video, audio));
    } else if (timeline.trimmed) {
        XStr trim = XStr(L"-ss ") + formatTrimTime(timeline.trimStartMS);
        // Without a known length there is no end to count back from: the output runs to the end.
        const int64_t to = timeline.trimToMS(sourcesMS, video, audio);
        if (to >= 0)
            trim += XStr(L" -to ") + formatTrimTime(to);
        AppendText(run.args, trim);
        run.trimmedLengthMS = std::max<int64_t>(0, timeline.outputMS(sourcesMS, video, audio));
    }
    // The fades go after every other filter, on the timeline those give the output: they are
    // added where the command's filters are complete (the join of several inputs, a watermark).
    const int64_t start = timeline.keptStartMS();
    // A slower picture spaces its frames out; a faster one keeps the output's rate, which
    // drops frames in between.
    const double rate = FrameRate > 0 ? FrameRate : 25.0;
    const int64_t frameMS = static_cast<int64_t>(std::llround(1000.0 * std::max(1.0, timeline.videoFactor) / rate));
    const bool cutAtStart = timeline.cutAtInput && timeline.sourceCutStartMS() > 0;
    run.videoFades =
        FadeChain(L"fade", run.effects.fadeIn, run.effects.fadeOut, start,
                  timeline.streamEndMS(timeline.videoFactor, sourcesMS, video, audio), frameMS, cutAtStart);
    run.audioFades = FadeChain(L"afade", run.effects.aFadeIn, run.effects.aFadeOut, start,
                               timeline.streamEndMS(timeline.audioFactor, sourcesMS, video, audio, run.soundMS), 0);
    run.explicitLengthMS = ExplicitLengthMS(run.args);
    const bool special = !run.special.prevGenEncNset.IsEmpty() || !run.special.contactCol.IsEmpty();
    if (run.lengthKnown && !special)
        LengthMS = std::max<int64_t>(0, timeline.outputMS(sourcesMS, video, audio));
    else if (run.explicitLengthMS >= 0)
        LengthMS = run.explicitLengthMS;
}

namespace {

// How far past a key frame a copy cut on it seeks the source. ffmpeg seeks some containers
// (Matroska) by a fixed amount before the time asked when the picture has B-frames, which would
// land a group early; seeking past it lands on the key frame either way, and the source's times
// are moved back as much.
constexpr int64_t kKeyFrameSeekPastMS = 250;

// Whether the source's picture has a key frame where the cut starts, and none in the little
// while after it that the seek goes past: then a copy can start there exactly. From ffprobe,
// which seeks as far past the file's start and reads one packet.
bool KeyFrameAtCut(const KRAProcessEventsRef& events, const XStr& source, int64_t startMS, double frameRate)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFprobe());
    for (const wchar_t* word : {L"-v", L"error", L"-select_streams", L"v:0", L"-of", L"csv", L"-show_entries",
                                L"packet=pts_time,flags:format=start_time:stream=start_time", L"-read_intervals"})
        args.Add(word);
    args.Add(XStr(L"+") + XStr::FromDouble(static_cast<double>(startMS + kKeyFrameSeekPastMS) / 1000.0, 3, false) +
             L"%+#1");
    args.Add(L"-i");
    args.Add(FileArgument(source));
    const auto quit = KRAQuitCheck(events);
    return KRAKeyFrameAtCut(KRAKeyFrameAnswerOf(QKToolRun::run(args, 60000, 1u << 16, 16384, quit).out), startMS,
                            frameRate);
}

} // namespace

namespace {

// Whether ffmpeg seeks the file (ffprobe's answer) by its bytes, having no index of its times.
bool SoughtByBytes(const XStr& json)
{
    if (json.IsEmpty())
        return false;
    const std::wstring format = KRAProbedFileOf(json.ToUTF8String()).formatName;
    for (const wchar_t* unindexed : {L"mpegts", L"mpegtsraw", L"mpeg", L"mpegvideo", L"h264", L"hevc"})
        if (format == unindexed)
            return true;
    return false;
}

} // namespace

void KRACommandStage::cutBeforeFilters(KRACommand& run)
{
    OutputTimeline& timeline = run.timeline;
    // Cut after a change of speed, the output's "-ss", "-to" and "-t" would keep another part
    // of the source in the picture than in the sound; cut after a reversal, they would keep the
    // mirror of the part asked, counted from the source's end. A copied stream has no filters: the
    // output's "-ss" keeps its first packet whose decoding time is past the cut, which for a
    // picture with B-frames is the key frame after the one the cut starts on. Such a copy is
    // cut before the source instead; one between key frames starts at the next, as a copy can.
    // A join cuts the joined whole in its filter graph (addConcatFilter).
    run.inputCutArgs = run.sourceCutArgs;
    if (run.sources.empty() || !timeline.cuts())
        return;
    const bool copyOnKeyFrame =
        run.form.streamCopy && run.sources.size() == 1 && timeline.sourceCutStartMS() > 0 &&
        KRACopies(WordsOf(run.args), KRAStreamKind::Picture) &&
        KeyFrameAtCut(run.arg.events, run.sources.front(), timeline.sourceCutStartMS(), FrameRate);
    const bool backwards = run.form.reversesPicture || run.form.reversesSound;
    if (run.form.streamCopy ? !copyOnKeyFrame : timeline.videoFactor == 1 && timeline.audioFactor == 1 && !backwards)
        return;
    const int64_t start = timeline.sourceCutStartMS();
    const int64_t end = timeline.sourceCutEndMS(run.sourcesMS);
    if (timeline.trimmed && timeline.trimEndMS >= 0 && end < 0)
        return; // the end is counted back from a length not known
    // A file without an index (MPEG-TS, MPEG-PS, a bare stream) is sought by its bytes: the
    // decoder would start between key frames, hold the picture still until the next one and
    // report the source damaged. Its part is cut by the filters from its first picture on.
    const bool cutByFilters = !run.form.streamCopy && run.sources.size() == 1 && !copyOnKeyFrame &&
                              SoughtByBytes(ProbeJSON) && (start > 0 || end >= 0);
    XStr cut;
    if (start > 0)
        cut = XStr(L"-ss ") + formatTrimTime(start);
    const XStr length = end >= 0 ? XStr(L"-t ") + formatTrimTime(std::max<int64_t>(0, end - start)) : XStr();
    AppendText(cut, length);
    if (run.sources.size() > 1 || cutByFilters)
        cut = XStr();
    run.inputCutArgs = cut;
    if (copyOnKeyFrame) {
        run.inputCutArgs = XStr(L"-ss ") + formatTrimTime(start + kKeyFrameSeekPastMS) + L" -itsoffset " +
                           formatTrimTime(kKeyFrameSeekPastMS);
        AppendText(run.inputCutArgs, length);
    }
    std::vector<KRAArgItem> items = parseArgItems(run.args);
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const KRAArgItem& item) {
                                   return item.isElement &&
                                          (item.name == L"ss" || item.name == L"t" || item.name == L"to");
                               }),
                items.end());
    run.args = writeArgItems(items);
    if (cutByFilters) {
        const KRAWordList words = WordsOf(run.args);
        run.args =
            CutFirstInChains(run.args, start, end, HasStream(run.hasVideo) && !KRADrops(words, KRAStreamKind::Picture),
                             HasStream(run.hasAudio) && !KRADrops(words, KRAStreamKind::Sound));
    }
    // The seek lands on the key frame; a copied sound packet read before it would start the
    // output early, and Matroska moves every stream later by as much.
    if (copyOnKeyFrame)
        AppendText(run.args, XStr(L"-copypriorss 0"));
    run.sourceCutArgs = cut;
    timeline.cutAtInput = true;
}
