#include "engine/run/clFFMPEGRun.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "engine/after/KRAStreamInventory.h"
#include "engine/after/KRAUnmetChoice.h"
#include "engine/after/QKConvertProcessShared.h"
#include "engine/words/KRAArgText.h"
#include "engine/words/KRACopyJoin.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASubtitleClip.h"
#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "media/QKToolRun.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

// Building ffmpeg's command: our named arguments taken out of the argument string, the probe
// planned (before ffmpeg when the command depends on it), the fades and trims on the output's
// timeline, the special outputs' arguments, the inputs (one file, a concatenation list or a
// join by filter), the filter graphs and the cut to even sides.

using namespace ffmpeg_run;

namespace {

KRAWordList WordsOf(const XStr& args)
{
    XStrList tokens;
    tokens.ParseArgs(args);
    return KRAWordsOf(tokens);
}

// Whether the arguments copy a stream rather than encode it.
bool IsStreamCopy(const XStr& args)
{
    const KRAWordList words = WordsOf(args);
    return KRACopies(words, KRAStreamKind::Picture) || KRACopies(words, KRAStreamKind::Sound);
}

} // namespace

QString ffmpeg_run::EncoderPageOf(const KRAProcessArg& arg)
{
    if (!arg.encoderPage.isEmpty())
        return arg.encoderPage;
    return arg.encoder ? arg.encoder->name() : QString();
}

bool clFFMPEG::prepareSpecialOutputs(RunState& run)
{
    const SpecialValues& values = run.special;
    if (!values.prevGenEncNset.IsEmpty()) {
        const KRAOutputPlan plan = PlanPreviewGenerator(values, FrameRate, LengthMS, VideoEndMS(ProbeJSON));
        if (!plan.refused.IsEmpty())
            return fail(plan.refused);
        run.specialInputArgs = plan.inputArgs;
        AppendText(run.args, plan.appendArgs);
        ExpectedFrames = plan.expectedFrames;
        FpsFactor = plan.fpsFactor;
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
        run.contactSheet = true;
    }
    return true;
}

int64_t clFFMPEG::measuredVideoLengthMS(RunState& run, const XStr& source)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFmpeg());
    for (const wchar_t* word : {L"-nostdin", L"-v", L"error", L"-i"})
        args.Add(word);
    args.Add(FileArgument(source));
    for (const wchar_t* word : {L"-map", L"0:v:0", L"-c", L"copy", L"-f", L"null", L"-progress", L"pipe:1", L"-"})
        args.Add(word);
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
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

void clFFMPEG::pullNamedArguments(RunState& run)
{
    KRANamedArguments named = KRAPullNamedArguments(run.args);
    run.loop = named.loop;
    run.extraInputs = std::move(named.inputs);
    run.special = named.special;
    run.effects = named.effects;
}

namespace {

// Whether the picture's filters play it backwards (Reverse).
bool ReversesPicture(const XStr& args)
{
    for (const KRAArgItem& item : parseArgItems(MergeFilters(args))) {
        if (!item.isElement || !(item.name == L"vf" || item.name == L"filter:v"))
            continue;
        const std::vector<std::wstring> filters = ChainFilters(item.value);
        if (std::find(filters.begin(), filters.end(), L"reverse") != filters.end())
            return true;
    }
    return false;
}

// Whether a subtitle track of the source may reach the output: none is dropped, the maps choose
// them or leave the choice to ffmpeg, and the container holds subtitles (dest empty: unknown).
bool SubtitlesMayBeKept(const XStr& args, const XStr& dest)
{
    KRAWordList words = WordsOf(args);
    if (KRADrops(words, KRAStreamKind::Subtitle))
        return false;
    if (!KRAMapsKind(words, KRAStreamKind::Subtitle) && (!KRAInputMaps(words).empty() || KRAMapsGraph(words)))
        return false;
    return dest.IsEmpty() || KRAFitSettings(words, Wide(dest)).noSubtitles.IsEmpty();
}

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
    return !effects.trimStart.IsEmpty() || !effects.trimEnd.IsEmpty() || CountsAsValue(effects.fadeOut) ||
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
    const QList<XStr> paths = QKConvertProcessShared::sourcePaths(arg);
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

bool clFFMPEG::planInputs(RunState& run)
{
    for (const XStr& input : run.extraInputs) {
        struct stat st;
        if (!StatPath(input, st))
            return fail(NamedInputWhat(run.args) + L" does not exist: " + input);
        if (!S_ISREG(st.st_mode))
            return fail(NamedInputWhat(run.args) + L" is not a regular file: " + input);
    }
    // Whether a stream is copied; the filters added later do not change the answer.
    run.streamCopy = IsStreamCopy(run.args);
    run.timeline = TimelineOf(MergeFilters(run.args), run.effects);
    run.settingsTimeline = run.timeline;
    run.reversesPicture = ReversesPicture(run.args);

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
    // have.
    const bool joinedByFilter = run.sources.size() > 1 && !run.streamCopy;
    const KRAOutputEffects& effects = run.effects;
    if (LengthNeededFirst(run.args, effects, run.special, joinedByFilter, run.dest)) {
        run.probed = ProbeSources(run.arg.events, run.sourcesOnce,
                                  !run.special.contactCol.IsEmpty() || !run.special.prevGenEncNset.IsEmpty());
        applyProbe(run);
    } else if (run.sources.size() == 1) {
        // One file needs nothing of the probe but its length, which ffmpeg reports as it opens
        // the file: a probe beside it would only take time from the conversion.
        run.lengthFromFFmpeg = true;
    } else {
        run.probing.future = std::async(std::launch::async, ProbeSources, run.arg.events, run.sourcesOnce, false);
    }
    return true;
}

void clFFMPEG::addFadesTrimsAndFilters(RunState& run)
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
                               timeline.streamEndMS(timeline.audioFactor, sourcesMS, video, audio), 0);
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
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const KRAKeyFrameAnswer key = KRAKeyFrameAnswerOf(QKToolRun::run(args, 60000, 1u << 16, 16384, quit).out);
    // The cut counts on the picture's own timeline, the packet's time from the file's own zero.
    // A picture with B-frames starts a little after the sound (by one frame's delay in
    // Matroska): its key frame 2 s in lies 2 s after its own start, not the file's.
    const double cut = key.pictureStartSeconds.value_or(key.startSeconds) + static_cast<double>(startMS) / 1000.0;
    const double halfFrame = 0.5 / (frameRate > 0 ? frameRate : 25.0);
    return key.keyFrameSeconds && std::fabs(*key.keyFrameSeconds - cut) < halfFrame;
}

} // namespace

void clFFMPEG::cutBeforeFilters(RunState& run)
{
    OutputTimeline& timeline = run.timeline;
    // Cut after a change of speed, the output's "-ss", "-to" and "-t" would keep another part
    // of the source in the picture than in the sound. A copied stream has no filters: the
    // output's "-ss" keeps its first packet whose decoding time is past the cut, which for a
    // picture with B-frames is the key frame after the one the cut starts on. Such a copy is
    // cut before the source instead; one between key frames starts at the next, as a copy can.
    // A join cuts the joined whole in its filter graph (addConcatFilter).
    run.inputCutArgs = run.sourceCutArgs;
    if (run.sources.empty() || !timeline.cuts())
        return;
    const bool copyOnKeyFrame =
        run.streamCopy && run.sources.size() == 1 && timeline.sourceCutStartMS() > 0 &&
        KRACopies(WordsOf(run.args), KRAStreamKind::Picture) &&
        KeyFrameAtCut(run.arg.events, run.sources.front(), timeline.sourceCutStartMS(), FrameRate);
    if (run.streamCopy ? !copyOnKeyFrame : timeline.videoFactor == 1 && timeline.audioFactor == 1)
        return;
    const int64_t start = timeline.sourceCutStartMS();
    const int64_t end = timeline.sourceCutEndMS(run.sourcesMS);
    if (timeline.trimmed && timeline.trimEndMS >= 0 && end < 0)
        return; // the end is counted back from a length not known
    XStr cut;
    if (start > 0)
        cut = XStr(L"-ss ") + formatTrimTime(start);
    const XStr length = end >= 0 ? XStr(L"-t ") + formatTrimTime(std::max<int64_t>(0, end - start)) : XStr();
    AppendText(cut, length);
    if (run.sources.size() > 1)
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
    // The seek lands on the key frame; a copied sound packet read before it would start the
    // output early, and Matroska moves every stream later by as much.
    if (copyOnKeyFrame)
        AppendText(run.args, XStr(L"-copypriorss 0"));
    run.sourceCutArgs = cut;
    timeline.cutAtInput = true;
}

namespace {

// Profiles stored by the macOS program name encoders no Linux ffmpeg has: its AAC encoder and
// its hardware H.264/H.265 encoders (with their "allow software" switch). A profile that is
// never opened again in the setup still converts with the matching ffmpeg encoders.
void MapStoredEncoders(XStrList& tokens)
{
    for (int64_t i = 0; i + 1 < tokens.Count(); ++i) {
        const XStr& option = tokens[i];
        XStr& value = tokens[i + 1];
        if (option == L"--allow_sw" || option == L"-allow_sw") {
            tokens.RemoveAt(i + 1);
            tokens.RemoveAt(i);
            --i;
            continue;
        }
        const bool audio = KRAIsOption(Wide(option), KRAOption::AudioCodec);
        const bool video = KRAIsOption(Wide(option), KRAOption::VideoCodec);
        if (audio && value == L"aac_at")
            value = L"aac";
        else if (video && value == L"h264_videotoolbox")
            value = L"libx264";
        else if (video && value == L"hevc_videotoolbox")
            value = L"libx265";
    }
}

// The video codec the arguments ask for, when they encode one and leave ffmpeg to choose the
// streams; empty otherwise.
XStr EncodedVideoCodec(const XStrList& tokens)
{
    const KRAWordList words = KRAWordsOf(tokens);
    if (KRADrops(words, KRAStreamKind::Picture) || KRAHasOption(words, KRAOption::Map) ||
        std::find(words.begin(), words.end(), L"-filter_complex") != words.end())
        return XStr();
    const std::wstring codec = KRACodecOf(words, KRAStreamKind::Picture);
    return codec == L"copy" ? XStr() : XStr(codec.c_str());
}

// Whether the source has sound and no picture but cover art. ffmpeg would encode the cover as
// a one-picture video stream still marked as cover art, which MP4 and most other containers
// refuse ("Could not find tag for codec h264").
// Unless the run has probed its source anyway, only files named as sound are asked: a plain
// conversion of a video starts without waiting for a probe.
bool SoundWithCoverArtOnly(const KRAProcessEventsRef& events, const XStr& source, const ProbeResult* probed)
{
    if (probed && !probed->hasVideo.empty())
        return !probed->hasVideo[0] && probed->hasAudio[0];
    static const wchar_t* const kSoundExtensions[] = {L".mp3", L".m4a",  L".m4b", L".aac", L".flac", L".ogg",
                                                      L".oga", L".opus", L".wma", L".wav", L".aif",  L".aiff",
                                                      L".ape", L".wv",   L".mka", L".mpc", L".tta",  L".dsf"};
    const XStr extension = ExtensionOf(source).ToLower();
    if (std::none_of(std::begin(kSoundExtensions), std::end(kSoundExtensions),
                     [&](const wchar_t* known) { return extension == known; }))
        return false;
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const QKMediaFileInfoRef info = QKMediaInfoStore::read(source, nullptr, quit).info;
    if (!info)
        return false;
    const FFprobeStreams streams = info->streams();
    return !streams.hasVideo && streams.hasAudio;
}

// The long name of the codec of the sound track a copy takes ("-map 0:a:N", else the first),
// from the store's probe; empty when the sound is not copied or the probe does not tell.
std::wstring CopiedSoundCodec(const KRAProcessEventsRef& events, const XStr& source,
                              const std::vector<std::wstring>& words)
{
    if (KRASoundEncoderOf(words) != L"copy")
        return std::wstring();
    size_t track = 0;
    for (const std::wstring& map : KRAInputMaps(words)) {
        if (KRAMappedTrack(map, KRAStreamKind::Sound) >= 0)
            track = static_cast<size_t>(KRAMappedTrack(map, KRAStreamKind::Sound));
    }
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const QKMediaFileInfoRef info = QKMediaInfoStore::read(source, nullptr, quit).info;
    const std::optional<QString> streams = info ? info->getAudioPropsValueOf(QStringLiteral("Streams")) : std::nullopt;
    if (!streams)
        return std::wstring();
    // "0 Video : MPEG-4 part 2; 1 Audio : AAC (Advanced Audio Coding)"
    size_t seen = 0;
    for (const QString& entry : streams->split(QStringLiteral("; "))) {
        const qsizetype at = entry.indexOf(QLatin1String(" Audio : "));
        if (at >= 0 && seen++ == track)
            return entry.mid(at + 9).toStdWString();
    }
    return std::wstring();
}

// The codecs (ffprobe's names) of the source's sound tracks a copy takes: those the maps name
// ("0:a:1"), else every one, for ffmpeg's own choice may fall on any; from the store's probe.
std::vector<KRACopiedSound> CopiedSounds(const KRAProcessEventsRef& events, const XStr& source,
                                         const std::vector<std::wstring>& words)
{
    std::vector<int> named;
    bool all = false;
    for (const std::wstring& map : KRAInputMaps(words)) {
        if (KRAMappedTrack(map, KRAStreamKind::Sound) >= 0)
            named.push_back(KRAMappedTrack(map, KRAStreamKind::Sound));
        else if (KRAMapChoosesKind(map, KRAStreamKind::Sound))
            all = true;
    }
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    std::vector<KRACopiedSound> tracks;
    if (!found.json)
        return tracks;
    std::vector<KRACopiedSound> every;
    for (const FFprobeStream& stream : readFFprobeStreams(*found.json).streams) {
        if (stream.kind == FFprobeStream::Sound)
            every.push_back(KRACopiedSound{Wide(stream.codecName), Wide(stream.sampleFormat),
                                           Wide(stream.channelLayout), stream.bitsPerRawSample, stream.channels});
    }
    if (all || (named.empty() && KRAInputMaps(words).empty() && every.size() <= 1))
        return every;
    if (named.empty()) {
        // Without a map of the sound ffmpeg keeps the track of the most channels, the first of them.
        if (KRAInputMaps(words).empty() && !every.empty())
            tracks.push_back(*std::max_element(every.begin(), every.end(),
                                               [](const auto& a, const auto& b) { return a.channels < b.channels; }));
        return tracks;
    }
    for (const int track : named) {
        if (track < static_cast<int>(every.size()))
            tracks.push_back(every[static_cast<size_t>(track)]);
    }
    return tracks;
}

// The size of the source's picture as it is shown, its turn applied ("1080x1920"); empty when
// the store's probe does not tell.
std::wstring ShownPictureSize(const KRAProcessEventsRef& events, const XStr& source)
{
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json)
        return std::wstring();
    for (const FFprobeStream& stream : readFFprobeStreams(*found.json).streams) {
        if (stream.kind == FFprobeStream::Picture && stream.shownWidth > 0 && stream.shownHeight > 0)
            return std::to_wstring(stream.shownWidth) + L"x" + std::to_wstring(stream.shownHeight);
    }
    return std::wstring();
}

// Whether the source is an Ogg file whose title, artist and album are tags of its sound track,
// as Ogg keeps them, while the arguments map no metadata of their own: ffmpeg copies only the
// container's tags to the output's, and would lose them.
bool TagsOnTheSound(const KRAProcessEventsRef& events, const XStr& source, const XStrList& tokens)
{
    const XStr extension = ExtensionOf(source).ToLower();
    if (!(extension == L".ogg" || extension == L".oga" || extension == L".opus" || extension == L".spx") ||
        std::any_of(tokens.begin(), tokens.end(), [](const XStr& word) { return word.BeginsWith(L"-map_metadata"); }))
        return false;
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json)
        return false;
    const FFprobeStreamList list = readFFprobeStreams(*found.json);
    const auto sound = std::find_if(list.streams.begin(), list.streams.end(),
                                    [](const FFprobeStream& s) { return s.kind == FFprobeStream::Sound; });
    return sound != list.streams.end() && list.title.IsEmpty() && list.artist.IsEmpty() &&
           !(sound->title.IsEmpty() && sound->artist.IsEmpty() && sound->album.IsEmpty());
}

} // namespace

bool clFFMPEG::buildCommand(RunState& run, std::vector<XTempFile>& temporaryFiles)
{
    XStrList& argv = run.argv;
    XStrList preTokens;
    preTokens.ParseArgs(run.pre);
    argv.Add(run.ffmpeg);
    argv.Append(preTokens);
    // A choice of streams the source cannot meet is said before ffmpeg would fail on it in its
    // own words: each part of a join is asked, as each would fail. The maps are those the output
    // takes (none of subtitles where it holds none).
    KRAWordList asked = WordsOf(run.args);
    KRAFitSettings(asked, Wide(run.dest));
    if (KRAChoiceNeedsSource(asked)) {
        const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
        for (const XStr& source : run.sourcesOnce) {
            const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
            const XStr unmet = found.json ? KRAUnmetChoice(asked, KRAProbedFileOf(*found.json)) : XStr();
            if (!unmet.IsEmpty())
                return fail(unmet);
        }
    }
    planEvenSides(run);
    if (run.sources.size() == 1) {
        argv.Add(L"-i");
        argv.Add(FileArgument(run.sources[0]));
        run.inputText = XStr(L"-i ") + XQuoteArgument(FileArgument(run.sources[0]));
        addExtraInputs(run);
        clipSubtitles(run, temporaryFiles);
        // Taken before a watermark's graph takes the chain in.
        for (const KRAArgItem& item : parseArgItems(run.args)) {
            if (item.isElement && item.name == L"vf")
                run.videoChain = item.value;
        }
        if (!combineFilterGraphs(run))
            return false;
    } else if (run.streamCopy) {
        run.args = AddToChain(L"af", AddToChain(L"vf", run.args, run.videoFades), run.audioFades);
        if (!addConcatList(run, temporaryFiles))
            return false;
    } else if (!addConcatFilter(run)) {
        return false;
    }
    XStrList argTokens;
    argTokens.ParseArgs(run.args);
    MapStoredEncoders(argTokens);
    // What the output cannot take is taken out and named before ffmpeg would pass over it, or
    // fail on it in its own words.
    std::vector<std::wstring> words = KRAWordsOf(argTokens);
    const std::vector<KRACopiedSound> copiedSound = KRACopiedSoundCodecsMatter(words, Wide(run.dest))
                                                        ? CopiedSounds(run.arg.events, run.sources[0], words)
                                                        : std::vector<KRACopiedSound>();
    // A rate or channel count the settings ask is the user's choice; one the encoder lowers
    // without being asked is not.
    run.soundRateAsked = KRAHasOption(words, KRAOption::SampleRate);
    run.soundChannelsAsked = KRAHasOption(words, KRAOption::Channels);
    // Scale Absolute at the size a copy keeps changes nothing: taken out where every source is
    // of that size; at any other the copy is refused as before.
    if (const std::optional<std::wstring> scale = KRACopiedPictureScale(words);
        scale && std::all_of(run.sourcesOnce.begin(), run.sourcesOnce.end(),
                             [&](const XStr& source) { return ShownPictureSize(run.arg.events, source) == *scale; }))
        KRARemoveOption(words, KRAOption::VideoFilter);
    // The user's own text among the words: a filter of it that cannot be applied is named as theirs.
    XStrList own;
    if (run.arg.chosenArgs)
        own.ParseArgs(XStrFromQString(*run.arg.chosenArgs));
    const KRASettingsFit fit =
        KRAFitSettings(words, Wide(run.dest), run.sources.size() > 1 && !run.streamCopy, copiedSound, KRAWordsOf(own));
    if (!fit.refused.IsEmpty())
        return fail(fit.refused);
    // Only a copy into MP3 or M4A asks the source's codec: the probe costs nothing else a wait.
    if (const std::wstring container = KRAOutputContainer(words, Wide(run.dest));
        run.sources.size() == 1 && (container == L"mp3" || container == L"m4a")) {
        const XStr refused =
            KRACopiedSoundRefusal(words, Wide(run.dest), CopiedSoundCodec(run.arg.events, run.sources[0], words));
        if (!refused.IsEmpty())
            return fail(refused);
    }
    argTokens = KRAListOf(words);
    run.notApplied.insert(run.notApplied.end(), fit.notApplied.begin(), fit.notApplied.end());
    run.noSubtitles = fit.noSubtitles;
    run.oneSoundTrack = fit.oneSoundTrack;
    // A video encoder given a sound file converts its sound: its cover art is no video.
    if (run.sources.size() == 1 && !EncodedVideoCodec(argTokens).IsEmpty() &&
        SoundWithCoverArtOnly(run.arg.events, run.sources[0], run.lengthKnown ? &run.probed : nullptr)) {
        if (KRADrops(words, KRAStreamKind::Sound))
            return fail(XStr(L"The source holds sound and no video (cover art aside), and this encoder writes "
                             L"only a picture: there is nothing to convert."));
        argTokens.Add(L"-vn");
    }
    carryCover(run, argTokens, words);
    if (run.sources.size() == 1 && TagsOnTheSound(run.arg.events, run.sources[0], argTokens)) {
        argTokens.Add(L"-map_metadata");
        argTokens.Add(L"0:s:a:0");
    }
    // What the output must show when it is read back: the settings' own words.
    run.encodesPicture = !EncodedVideoCodec(argTokens).IsEmpty();
    const KRAWordList chosen = KRAWordsOf(argTokens);
    run.dropsPicture = KRADrops(chosen, KRAStreamKind::Picture);
    run.dropsSound = KRADrops(chosen, KRAStreamKind::Sound);
    // A preview or a contact sheet makes pictures of its own: the settings promise nothing of them.
    if (!run.contactSheet && run.special.prevGenEncNset.IsEmpty()) {
        run.promises = fit.passedOver;
        for (const KRAPromise& promise : KRAPromisesOf(chosen))
            run.promises.push_back(promise);
        run.soundFit.soundFittedBy = fit.soundFittedBy;
        run.soundFit.soundRatesFitted = fit.soundRatesFitted;
        run.soundFit.soundLayoutsFitted = fit.soundLayoutsFitted;
        run.soundFit.lowered = fit.lowered;
        run.soundFit.soundRateCapped = fit.soundRateCapped;
        run.soundFit.soundChannelsCapped = fit.soundChannelsCapped;
        run.soundFit.frameRateCapped = fit.frameRateCapped;
    }
    std::vector<std::wstring> rateWords = KRAWordsOf(argTokens);
    const bool twoPasses = KRATwoPassAverageRate(rateWords);
    if (twoPasses) {
        argTokens = KRAListOf(rateWords);
        XStrList firstPass = argv;
        firstPass.Append(argTokens);
        if (!runFirstPass(run, firstPass))
            return false;
        for (const XStr& word : {XStr(L"-pass"), XStr(L"2"), XStr(L"-passlogfile"), run.passLog + L"/pass"})
            argTokens.Add(word);
    }
    argv.Append(argTokens);
    // The log shows the arguments ffmpeg was given, after the stored names were mapped.
    XStr argsText;
    for (int64_t i = 0; i < argTokens.Count(); ++i) {
        if (i > 0)
            argsText += L" ";
        argsText += XQuoteArgument(argTokens[i]);
    }
    // ffmpeg never reads our standard input: from a terminal it would take keys meant for
    // the program and change the terminal's settings under it.
    for (const wchar_t* fixed : {L"-nostdin", L"-y", L"-ignore_unknown", L"-hide_banner", L"-progress"})
        argv.Add(fixed);
    argv.Add(L"pipe:1");
    argv.Add(FileArgument(run.out));
    ChildArguments = argv;

    // The same as one command line, for the log.
    CommandLineText = XQuoteArgument(run.ffmpeg) + L" " + run.pre + L" " + L" " + run.inputText + L" " + argsText +
                      L" -nostdin -y -ignore_unknown -hide_banner -progress pipe:1 " +
                      XQuoteArgument(FileArgument(run.out));
    info(CommandLineText);
    return true;
}

void clFFMPEG::carryCover(RunState& run, XStrList& tokens, const std::vector<std::wstring>& words)
{
    // Audio Extract exists to leave a film's picture out; a sound file's cover is no picture,
    // and an MP3 or MP4 holds one. A "-vn" the user wrote stays as it is.
    const QString page = EncoderPageOf(run.arg);
    if (run.sources.size() != 1 || !page.startsWith(QLatin1String("Audio Extract")) || !run.arg.chosenArgs ||
        KRADrops(WordsOf(XStrFromQString(*run.arg.chosenArgs)), KRAStreamKind::Picture))
        return;
    const KRAWordList now = KRAWordsOf(tokens);
    const auto vn = std::find_if(now.begin(), now.end(),
                                 [](const std::wstring& word) { return KRAIsOption(word, KRAOption::NoPicture); });
    if (vn == now.end())
        return;
    const std::wstring container = KRAOutputContainer(words, Wide(run.dest));
    if (!(container == L"mp3" || container == L"mp4" || container == L"m4a" || container == L"m4b" ||
          container == L"mov" || container == L"ipod") ||
        !SoundWithCoverArtOnly(run.arg.events, run.sources[0], run.lengthKnown ? &run.probed : nullptr))
        return;
    tokens.RemoveAt(vn - now.begin());
    for (const wchar_t* word : {L"-map", L"0:v?", L"-c:v", L"copy"})
        tokens.Add(word);
}

bool ffmpeg_run::IsTextSubtitle(const std::wstring& codec)
{
    static const wchar_t* const kText[] = {L"subrip",  L"srt",       L"ass",        L"ssa",      L"webvtt", L"mov_text",
                                           L"text",    L"subviewer", L"subviewer1", L"microdvd", L"sami",   L"realtext",
                                           L"jacosub", L"mpl2",      L"pjs",        L"stl",      L"vplayer"};
    return std::any_of(std::begin(kText), std::end(kText), [&](const wchar_t* text) { return codec == text; });
}

bool ffmpeg_run::IsStyledSubtitle(const std::wstring& codec)
{
    return codec == L"ass" || codec == L"ssa";
}

std::optional<std::string> ffmpeg_run::SubtitleText(const KRAProcessEventsRef& events, const XStr& path, int track,
                                                    bool styled)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFmpeg());
    for (const wchar_t* word : {L"-nostdin", L"-v", L"error", L"-i"})
        args.Add(word);
    args.Add(FileArgument(path));
    args.Add(L"-map");
    args.Add(XStr(L"0:s:") + XStr::FromLong(track));
    // A styled script is taken out as the script: as SRT its styles and placements would go.
    if (styled) {
        args.Add(L"-c:s");
        args.Add(L"copy");
    }
    for (const wchar_t* word : {L"-f", styled ? L"ass" : L"srt", L"-"})
        args.Add(word);
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    QKToolResult result = QKToolRun::run(args, -1, 16u << 20, 16384, quit);
    if (!result.succeeded())
        return std::nullopt;
    return std::move(result.out);
}

KRASubtitleRetime clFFMPEG::RunState::subtitleRetime() const
{
    KRASubtitleRetime retime;
    const bool video = HasStream(hasVideo), audio = HasStream(hasAudio);
    if (timeline.cutAtInput) {
        // Cut before the filters, the source starts at the cut: its lines too.
        retime.cutFromMS = settingsTimeline.sourceCutStartMS();
        retime.cutToMS = settingsTimeline.sourceCutEndMS(sourcesMS);
    } else if (timeline.cuts()) {
        // The output's "-ss", "-to" and "-t" keep a part of the timeline the filters give.
        retime.keepFromMS = timeline.keptStartMS();
        retime.keepToMS = timeline.keptEndMS(sourcesMS, video, audio);
    }
    retime.factor = timeline.videoFactor;
    if (reversesPicture)
        retime.reversedMS = std::max<int64_t>(1, timeline.filteredMS(sourcesMS));
    return retime;
}

void clFFMPEG::clipSubtitles(RunState& run, std::vector<XTempFile>& temporaryFiles)
{
    const OutputTimeline& timeline = run.timeline;
    const bool moved = timeline.cuts() || timeline.videoFactor != 1 || run.reversesPicture;
    if (!moved || !run.lengthKnown || run.sourcesOnce.empty())
        return;
    // Which of the source's subtitle tracks the maps choose: "0:s" all, "0:s:N" the one.
    const KRAWordList words = WordsOf(run.args);
    if (KRADrops(words, KRAStreamKind::Subtitle))
        return;
    bool all = false;
    std::vector<int> chosen;
    for (const std::wstring& map : KRAInputMaps(words)) {
        if (!KRAMapChoosesKind(map, KRAStreamKind::Subtitle))
            continue;
        const int track = KRAMappedTrack(map, KRAStreamKind::Subtitle);
        if (track >= 0)
            chosen.push_back(track);
        else
            all = true;
    }
    // Without a map ffmpeg keeps the first subtitle track where the container takes one: that
    // track is moved, and the source's own are kept from ffmpeg's choice.
    const bool ownChoice = !all && chosen.empty() && KRAInputMaps(words).empty() && !KRAMapsGraph(words);
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
    const XStr source = run.sourcesOnce.front();
    // The run probed its source before ffmpeg starts: this is the store's answer.
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json)
        return;
    std::vector<KRAProbedStream> subtitles;
    for (const KRAProbedStream& stream : KRAProbedFileOf(*found.json).streams)
        if (stream.kind == KRAProbedStream::Subtitle)
            subtitles.push_back(stream);
    if (all || ownChoice) {
        chosen.clear();
        for (size_t i = 0; i < subtitles.size() && (all || chosen.empty()); ++i)
            chosen.push_back(static_cast<int>(i));
    }
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                [&](int track) { return track < 0 || size_t(track) >= subtitles.size(); }),
                 chosen.end());
    if (chosen.empty())
        return;
    const KRASubtitleRetime retime = run.subtitleRetime();
    // Every track is moved, or none. A track ffmpeg cannot write as text (a picture subtitle)
    // is cut by its packets as ffmpeg cuts it; where the picture's time itself changes, its
    // pictures would show at the source's times: the subtitles are left out, and said so.
    const bool timeChanged = timeline.videoFactor != 1 || run.reversesPicture;
    std::vector<XTempFile> files;
    for (const int track : chosen) {
        const KRAProbedStream& stream = subtitles[static_cast<size_t>(track)];
        const bool styled = IsStyledSubtitle(stream.codec);
        const std::optional<std::string> text =
            IsTextSubtitle(stream.codec) ? SubtitleText(run.arg.events, source, track, styled) : std::nullopt;
        if (!text) {
            if (timeChanged) {
                AppendText(run.args, XStr(L"-sn"));
                run.subtitlesNotCarried = XStr(L"The subtitles were left out: subtitle track ") +
                                          XStr::FromLong(track + 1) +
                                          L" holds pictures, which cannot follow the picture's change of time";
                run.notApplied.push_back(run.subtitlesNotCarried);
            }
            return;
        }
        std::string retimed = styled ? KRARetimeASS(*text, retime) : KRARetimeSRT(*text, retime);
        if (styled && retimed.empty())
            return;
        // No line in the part kept: a track without lines, not the source's whole track.
        XTempFile file;
        if (!file.Create("qks", styled ? ".ass" : ".srt") || !XFileWriteDirect(file, retimed.data(), retimed.size()))
            return;
        files.push_back(std::move(file));
    }
    const auto addInput = [&run](const XTempFile& file) {
        // An SRT without a line is no text ffmpeg recognises by itself.
        const bool srt = ExtensionOf(file) == L".srt";
        if (srt) {
            run.argv.Add(L"-f");
            run.argv.Add(L"srt");
        }
        run.argv.Add(L"-i");
        run.argv.Add(file);
        AppendText(run.inputText, XStr(srt ? L"-f srt -i " : L"-i ") + XQuoteArgument(file));
    };
    // The track's language and title are the source track's: written as tags of their own, for
    // a map of metadata would stop ffmpeg copying every other stream's.
    const auto addTags = [&subtitles](std::vector<KRAArgItem>& items, size_t output, int track) {
        const KRAProbedStream& stream = subtitles[static_cast<size_t>(track)];
        for (auto [key, value] : {std::pair{L"language=", &stream.language}, {L"title=", &stream.title}})
            if (!value->empty())
                items.push_back(KRAArgItem{true, XStr(L"metadata:s:s:") + XStr::FromULong(output),
                                           XStr(key) + XStr(value->c_str())});
    };
    std::vector<KRAArgItem> items = parseArgItems(run.args);
    if (ownChoice) {
        // "-sn" before the source keeps its subtitle tracks out of ffmpeg's choice, which then
        // takes the moved one.
        int64_t at = 0;
        if (!run.argv.Find(L"-i", false, &at))
            return;
        run.argv.InsertAt(at, XStr(L"-sn"));
        run.inputText = XStr(L"-sn ") + run.inputText;
        addInput(files[0]);
        addTags(items, 0, chosen[0]);
        run.args = writeArgItems(items);
        temporaryFiles.push_back(std::move(files[0]));
        run.clippedOwnChoice = true;
        return;
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const KRAArgItem& item) {
                                   return item.isElement && item.name == L"map" &&
                                          Wide(item.value).rfind(L"0:s", 0) == 0;
                               }),
                items.end());
    size_t input = 1 + run.extraInputs.size();
    for (size_t i = 0; i < files.size(); ++i, ++input) {
        addInput(files[i]);
        items.push_back(KRAArgItem{true, XStr(L"map"), XStr::FromULong(input) + L":s:0"});
        addTags(items, i, chosen[i]);
        run.clippedSubtitles.push_back(XStr(L"0:s:") + XStr::FromLong(chosen[i]));
        temporaryFiles.push_back(std::move(files[i]));
    }
    run.args = writeArgItems(items);
}

bool clFFMPEG::runFirstPass(RunState& run, XStrList argv)
{
    if (!run.passLog.Create("qkpass"))
        return fail(XStr(L"Could not create a folder for the first pass's statistics") + InTemporaryFolder(errno));
    for (const XStr& word :
         {XStr(L"-pass"), XStr(L"1"), XStr(L"-passlogfile"), run.passLog + L"/pass", XStr(L"-an"), XStr(L"-f"),
          XStr(L"null"), XStr(L"-nostdin"), XStr(L"-y"), XStr(L"-v"), XStr(L"error"), XStr(L"-")})
        argv.Add(word);
    info(XStr(L"First pass of the average bit rate: ") + argv.Join(L" "));
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
    const QKToolResult result = QKToolRun::run(argv, -1, 1u << 20, 16384, quit);
    if (result.stopped)
        return false;
    if (!result.succeeded())
        return fail(XStr(L"The first pass of the average bit rate failed: ") + result.lastErrorLine());
    return true;
}

bool clFFMPEG::addConcatList(RunState& run, std::vector<XTempFile>& temporaryFiles)
{
    if (run.sourcesOnce.size() > 1) {
        const KRAWordList words = WordsOf(run.args);
        const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
        std::vector<KRAJoinPart> parts;
        for (const XStr& source : run.sourcesOnce) {
            const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
            parts.push_back(KRAJoinPart{source, found.json ? readFFprobeStreams(*found.json) : FFprobeStreamList{}});
        }
        const XStr unlike = KRAUnlikeCopyParts(
            parts, !KRADrops(words, KRAStreamKind::Picture), KRACopies(words, KRAStreamKind::Picture),
            !KRADrops(words, KRAStreamKind::Sound), KRACopies(words, KRAStreamKind::Sound));
        if (!unlike.IsEmpty())
            return fail(unlike);
    }
    XTempFile& listFile = run.listFile;
    if (!listFile.Create("qkv", ".txt"))
        return fail(XStr(L"Could not create the concatenation list") + InTemporaryFolder(errno));
    std::string list;
    for (const XStr& source : run.sources) {
        XStr path = FileArgument(source);
        if (path.FindChar(L'\n') > 0 || path.FindChar(L'\r') > 0) {
            // The list has one file per line: a name with a line break is listed through a
            // link with a plain name.
            XTempFile link;
            if (!MakePlainLink(source, XStr(), link))
                return fail(XStr(L"Could not create the concatenation list: no link to ") + source + L" could be made" +
                            InTemporaryFolder(errno));
            path = link;
            temporaryFiles.push_back(std::move(link));
        }
        XStr escaped = path;
        escaped.Replace(L"'", L"'\\''");
        list += "file '" + escaped.ToUTF8String() + "'\r\n";
    }
    if (!XFileWriteDirect(listFile, list.data(), list.size()))
        return fail(XStr(L"Could not write the concatenation list ") + listFile + L": " + ErrnoText(errno));
    for (const wchar_t* word : {L"-f", L"concat", L"-safe", L"0", L"-i"})
        run.argv.Add(word);
    run.argv.Add(listFile);
    run.inputText = XStr(L"-f concat -safe 0 -i ") + XQuoteArgument(listFile);
    return true;
}

namespace {

// The fewest sound tracks any of the sources has (at least 1): a join takes as many of each.
int FewestSoundTracks(const KRAProcessEventsRef& events, const std::vector<XStr>& sources)
{
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    int fewest = -1;
    for (const XStr& source : sources) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        if (!found.json)
            return 1;
        const KRAProbedFile file = KRAProbedFileOf(*found.json);
        const int tracks =
            static_cast<int>(std::count_if(file.streams.begin(), file.streams.end(), [](const KRAProbedStream& stream) {
                return stream.kind == KRAProbedStream::Sound;
            }));
        fewest = fewest < 0 ? tracks : std::min(fewest, tracks);
    }
    return std::max(1, fewest);
}

// Whether the chain gives every picture one size of its own: "scale=W:H" in numbers (Scale
// Absolute).
bool ScalesToOneSize(const XStr& chain)
{
    for (const std::wstring& filter : ChainFilters(chain)) {
        if (filter.rfind(L"scale=", 0) != 0)
            continue;
        const std::wstring sides = filter.substr(6);
        const size_t colon = sides.find(L':');
        const auto number = [](const std::wstring& text) {
            return !text.empty() && std::all_of(text.begin(), text.end(), iswdigit);
        };
        if (colon != std::wstring::npos && number(sides.substr(0, colon)) && number(sides.substr(colon + 1)))
            return true;
    }
    return false;
}

// The concat filter takes pictures of one size only: the first two sources whose pictures differ,
// named with their sizes in one sentence; empty when they are alike, or a size is not known.
XStr UnequalPictureSizes(const KRAProcessEventsRef& events, const std::vector<XStr>& sources)
{
    const auto quit = [&events] { return events && events->bEvtQuit(); };
    XStr firstSize, firstSource;
    for (const XStr& source : sources) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        if (!found.json)
            return XStr();
        const KRAProbedFile file = KRAProbedFileOf(*found.json);
        const auto picture = std::find_if(file.streams.begin(), file.streams.end(), [](const KRAProbedStream& s) {
            return s.kind == KRAProbedStream::Picture && s.width > 0 && s.height > 0;
        });
        if (picture == file.streams.end())
            return XStr();
        const XStr size = XStr::FromLong(picture->width) + L"x" + XStr::FromLong(picture->height);
        if (firstSize.IsEmpty()) {
            firstSize = size;
            firstSource = source;
        } else if (!(size == firstSize)) {
            return XStr(L"Files of different picture sizes cannot be joined: '") + firstSource + L"' is " + firstSize +
                   L" and '" + source + L"' is " + size + L"; add Scale Absolute to give every part one size";
        }
    }
    return XStr();
}

} // namespace

bool clFFMPEG::addConcatFilter(RunState& run)
{
    // The concat filter takes the same streams from every input: the picture when every
    // source has one, the sound tracks the settings keep when any has sound, with silence as
    // long as the source for those without.
    const size_t count = run.sources.size();
    const XStr asked = run.args;
    bool subtitlesLeftOut = false;
    KRAJoinStreams streams = JoinStreamsOfMaps(
        run.args, [&run] { return FewestSoundTracks(run.arg.events, run.sourcesOnce); }, subtitlesLeftOut);
    const std::vector<bool>& hasVideo = run.hasVideo;
    const bool anyVideo = std::find(hasVideo.begin(), hasVideo.end(), true) != hasVideo.end();
    const bool allVideo = std::find(hasVideo.begin(), hasVideo.end(), false) == hasVideo.end();
    if (!streams.video.empty() && anyVideo && !allVideo)
        return fail(XStr(L"Files with and without a picture cannot be joined"));
    if (!allVideo)
        streams.video.clear();
    // A GIF holds no sound: the joined sound would be an output stream ffmpeg has no encoder for.
    if (std::find(run.hasAudio.begin(), run.hasAudio.end(), true) == run.hasAudio.end() ||
        KRAOutputContainer(WordsOf(run.args), Wide(run.dest)) == L"gif")
        streams.sound.clear();
    const bool joinVideo = !streams.video.empty();
    JoinChains vf = SplitForJoin(pullArgument(L"vf", run.args));
    JoinChains af = SplitForJoin(pullArgument(L"af", run.args));
    if (joinVideo && ScalesToOneSize(vf.eachInput)) {
        // A part scaled from another shape keeps a pixel shape of its own, which the concat filter
        // refuses as it refuses another size: each part fits inside the size chosen, padded.
        vf.eachInput = ScaleInsideForJoin(vf.eachInput) + L",setsar=1";
    } else if (joinVideo) {
        if (const XStr unequal = UnequalPictureSizes(run.arg.events, run.sourcesOnce); !unequal.IsEmpty())
            return fail(unequal);
    }
    // The part kept is cut from the joined whole before its speed changes.
    if (run.timeline.cutAtInput) {
        const int64_t start = run.settingsTimeline.sourceCutStartMS();
        const int64_t end = run.settingsTimeline.sourceCutEndMS(run.sourcesMS);
        vf.afterJoin = AfterCut(CutChain(L"trim", start, end), vf.afterJoin);
        af.afterJoin = AfterCut(CutChain(L"atrim", start, end), af.afterJoin);
    }
    for (size_t i = 0; i < count; ++i) {
        run.argv.Add(L"-i");
        run.argv.Add(FileArgument(run.sources[i]));
        AppendText(run.inputText, XStr(L"-i ") + XQuoteArgument(FileArgument(run.sources[i])));
    }
    addExtraInputs(run);
    XStr graph = ConcatGraph(count, vf.eachInput, af.eachInput, streams, run.hasAudio, run.lengths);
    XStr videoLabel = joinVideo ? XStr(L"[v]") : XStr();
    if (joinVideo && !vf.afterJoin.IsEmpty()) {
        graph += XStr(L";[v]") + vf.afterJoin + L"[marvoni_sv]";
        videoLabel = XStr(L"[marvoni_sv]");
    }
    if (joinVideo) {
        std::vector<XStr> overlays = pullArgumentValues(L"filter_complex", run.args);
        if (!checkOverlayInputs(run, overlays))
            return false;
        videoLabel = AppendOverlays(graph, videoLabel, overlays, count, run.extraInputs.size(), true);
        for (const XStr& other : overlays)
            AppendText(run.args, XStr(L"-filter_complex ") + quoteArgValue(other));
        // Fades after the join: on each input they would fade every repetition of a loop.
        if (!run.videoFades.IsEmpty()) {
            graph += XStr(L";") + videoLabel + run.videoFades + L"[marvoni_fv]";
            videoLabel = XStr(L"[marvoni_fv]");
        }
    }
    std::vector<XStr> audioLabels;
    for (size_t t = 0; t < streams.sound.size(); ++t) {
        const XStr n = t == 0 ? XStr() : XStr::FromULong(t);
        XStr label = JoinedSoundLabel(t);
        if (!af.afterJoin.IsEmpty()) {
            graph += XStr(L";") + label + af.afterJoin + L"[marvoni_sa" + n + L"]";
            label = XStr(L"[marvoni_sa") + n + L"]";
        }
        if (!run.audioFades.IsEmpty()) {
            graph += XStr(L";") + label + run.audioFades + L"[marvoni_fa" + n + L"]";
            label = XStr(L"[marvoni_fa") + n + L"]";
        }
        audioLabels.push_back(label);
    }
    const bool subtitles = joinSubtitles(run, asked);
    if (subtitles) {
        const XStr& file = run.joinedSubtitlesFile;
        const XStr format = ExtensionOf(file) == L".ass" ? XStr(L"ass") : XStr(L"srt");
        for (const XStr& word : {XStr(L"-f"), format, XStr(L"-i"), file})
            run.argv.Add(word);
        AppendText(run.inputText, XStr(L"-f ") + format + L" -i " + XQuoteArgument(file));
    } else if (subtitlesLeftOut && run.subtitlesNotCarried.IsEmpty()) {
        run.subtitlesNotCarried = XStr(L"The subtitles were left out: a loop or a join of files takes only their "
                                       L"picture and sound");
    }
    if (!run.subtitlesNotCarried.IsEmpty())
        run.notApplied.push_back(run.subtitlesNotCarried);
    run.argv.Add(L"-filter_complex");
    run.argv.Add(graph);
    run.inputText += XStr(L" -filter_complex ") + XQuoteArgument(graph);
    carryJoinedTags(run, joinVideo, streams.sound.size());
    std::vector<XStr> labels = audioLabels;
    labels.insert(labels.begin(), videoLabel);
    if (subtitles)
        labels.push_back(XStr::FromULong(count + run.extraInputs.size()) + L":s:0");
    for (const XStr& label : labels) {
        if (label.IsEmpty())
            continue;
        run.argv.Add(L"-map");
        run.argv.Add(label);
        run.inputText += XStr(L" -map \"") + label + L"\"";
    }
    return true;
}

void clFFMPEG::carryJoinedTags(RunState& run, bool picture, size_t soundTracks)
{
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(run.sourcesOnce.front(), nullptr, quit, true);
    if (!found.json)
        return;
    XStr tags;
    size_t sound = 0;
    bool pictureSeen = false;
    for (const KRAProbedStream& stream : KRAProbedFileOf(*found.json).streams) {
        XStr spec;
        if (stream.kind == KRAProbedStream::Picture && picture && !pictureSeen) {
            pictureSeen = true;
            spec = XStr(L"-metadata:s:v:0 ");
        } else if (stream.kind == KRAProbedStream::Sound && sound < soundTracks) {
            spec = XStr(L"-metadata:s:a:") + XStr::FromULong(sound++) + L" ";
        } else {
            continue;
        }
        for (auto [key, value] : {std::pair{L"language=", &stream.language}, {L"title=", &stream.title}})
            if (!value->empty())
                AppendText(tags, spec + quoteArgValue(XStr(key) + XStr(value->c_str())));
    }
    // Before the user's own words, which name tags of their choosing.
    if (!tags.IsEmpty())
        run.args = tags + L" " + run.args;
}

bool clFFMPEG::joinSubtitles(RunState& run, const XStr& asked)
{
    if (!SubtitlesMayBeKept(asked, run.dest) || !run.lengthKnown || run.lengths.size() != run.sources.size())
        return false;
    // Left to ffmpeg's own choice, a subtitle goes where the container has an encoder for it by
    // itself (Matroska's); elsewhere only the user's maps or subtitle encoder ask for one.
    const KRAWordList words = WordsOf(asked);
    const std::wstring container = KRAOutputContainer(words, Wide(run.dest));
    if (!KRAMapsKind(words, KRAStreamKind::Subtitle) && KRACodecOf(words, KRAStreamKind::Subtitle).empty() &&
        !(container == L"mkv" || container == L"matroska" || container == L"mka" || container == L"mks"))
        return false;
    const auto quit = [events = run.arg.events] { return events && events->bEvtQuit(); };
    // Each part's first subtitle track, when it has one.
    struct Part {
        std::optional<KRAProbedStream> track;
        std::string text;
    };
    std::vector<Part> parts;
    bool styled = true, any = false;
    for (const XStr& source : run.sources) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        if (!found.json)
            return false;
        Part part;
        for (const KRAProbedStream& stream : KRAProbedFileOf(*found.json).streams)
            if (stream.kind == KRAProbedStream::Subtitle && !part.track)
                part.track = stream;
        if (part.track && !IsTextSubtitle(part.track->codec)) {
            run.subtitlesNotCarried = XStr(L"The subtitles were left out: '") + source +
                                      L"' holds them as pictures, which a join cannot move to their place";
            return false;
        }
        any = any || part.track.has_value();
        styled = styled && (!part.track || IsStyledSubtitle(part.track->codec));
        parts.push_back(std::move(part));
    }
    if (!any)
        return false;
    // Each part's lines where the part lies in the joined whole, reversed with it; then the
    // joined whole cut and sped up as its picture is.
    const auto joined = [&](bool asScripts) -> std::optional<std::string> {
        std::vector<std::string> texts;
        int64_t offset = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            KRASubtitleRetime place;
            place.offsetMS = offset;
            place.reversedMS = run.reversesPicture ? std::max<int64_t>(1, run.lengths[i]) : 0;
            offset += run.lengths[i];
            if (!parts[i].track)
                continue;
            const std::optional<std::string> text =
                SubtitleText(run.arg.events, run.sources[i], 0, asScripts && IsStyledSubtitle(parts[i].track->codec));
            if (!text)
                return std::nullopt;
            texts.push_back(asScripts ? KRARetimeASS(*text, place) : KRARetimeSRT(*text, place));
        }
        KRASubtitleRetime whole = run.subtitleRetime();
        whole.reversedMS = 0;
        if (!asScripts) {
            std::string all;
            for (const std::string& text : texts)
                all += text;
            return KRARetimeSRT(all, whole);
        }
        const std::string script = KRAJoinASS(texts);
        if (script.empty())
            return std::nullopt;
        return KRARetimeASS(script, whole);
    };
    std::optional<std::string> text = styled ? joined(true) : std::nullopt;
    const bool asScripts = text.has_value();
    if (!text) {
        text = joined(false);
        if (styled && text)
            run.subtitlesNotCarried = XStr(L"The styled subtitles were joined as plain text: the parts' scripts "
                                           L"each have styles of their own");
    }
    XTempFile& file = run.joinedSubtitlesFile;
    if (!text || !file.Create("qks", asScripts ? ".ass" : ".srt") ||
        !XFileWriteDirect(file, text->data(), text->size())) {
        file = L"";
        return false;
    }
    run.joinedSubtitleLines = KRASubtitleLinesOf(*text);
    for (KRASubtitleLine& line : run.joinedSubtitleLines) {
        line.fromMS -= run.subtitleRetime().keepFromMS;
        line.toMS -= run.subtitleRetime().keepFromMS;
    }
    run.joinedSubtitlesStyled = asScripts;
    const auto first = std::find_if(parts.begin(), parts.end(), [](const Part& part) { return part.track; });
    for (auto [key, value] : {std::pair{L"language=", &first->track->language}, {L"title=", &first->track->title}})
        if (!value->empty())
            AppendText(run.args, XStr(L"-metadata:s:s:0 ") + quoteArgValue(XStr(key) + XStr(value->c_str())));
    return true;
}

void clFFMPEG::addExtraInputs(RunState& run)
{
    for (const XStr& input : run.extraInputs) {
        run.argv.Add(L"-i");
        run.argv.Add(FileArgument(input));
        AppendText(run.inputText, XStr(L"-i ") + XQuoteArgument(FileArgument(input)));
    }
}

bool clFFMPEG::combineFilterGraphs(RunState& run)
{
    std::vector<XStr> graphs = pullArgumentValues(L"filter_complex", run.args);
    if (!checkOverlayInputs(run, graphs))
        return false;
    if (HasOverlay(graphs)) {
        // ffmpeg refuses a simple and a complex filter graph on the same stream: the picture
        // filters go first in the complex graph, so that a watermark lands on the finished
        // frame.
        XStr graph;
        XStr videoLabel(L"[0:v]");
        const XStr vf = pullArgument(L"vf", run.args);
        if (!vf.IsEmpty()) {
            graph = videoLabel + vf + L"[marvoni_vf]";
            videoLabel = XStr(L"[marvoni_vf]");
        }
        // A fade darkens the watermark with the picture.
        AppendOverlays(graph, videoLabel, graphs, 1, run.extraInputs.size(), false, run.videoFades);
        AppendText(run.args, XStr(L"-filter_complex ") + quoteArgValue(graph));
    } else {
        run.args = AddToChain(L"vf", run.args, run.videoFades);
    }
    run.args = AddToChain(L"af", run.args, run.audioFades);
    // Graphs of another form (written by hand, with labels of their own) stay as given.
    for (const XStr& other : graphs)
        AppendText(run.args, XStr(L"-filter_complex ") + quoteArgValue(other));
    return true;
}

namespace {

// The source's size as it is shown (a phone's turn applied, as ffmpeg applies it) and its pixel
// format, when the store has read the file already (the batch's look-ahead, the tables, the
// destination check); unknown otherwise: a conversion does not wait for a probe to learn it.
KRAPictureShape KnownSourceShape(const XStr& source)
{
    KRAPictureShape shape;
    const QKMediaFileInfoRef info = QKMediaInfoStore::lookup(source);
    if (!info)
        return shape;
    const auto number = [&](const wchar_t* name) {
        const std::optional<QString> value = info->getAudioPropsValueOf(QString::fromWCharArray(name));
        bool ok = false;
        const qlonglong n = value ? value->toLongLong(&ok) : 0;
        return ok ? static_cast<int64_t>(n) : int64_t(-1);
    };
    shape.width = KRAPictureSide::of(number(L"Width"));
    shape.height = KRAPictureSide::of(number(L"Height"));
    if (const std::optional<QString> format = info->getAudioPropsValueOf(QStringLiteral("Pixel Format")))
        shape.pixelFormat = format->toStdWString();
    return shape;
}

// "-s 640x480" as a scale to that size, after every other filter; empty when it does not read.
std::wstring SizeOptionAsScale(const XStr& value)
{
    const std::wstring size = Wide(value);
    const size_t x = size.find(L'x');
    if (x == std::wstring::npos)
        return std::wstring();
    return L"scale=" + size.substr(0, x) + L":" + size.substr(x + 1);
}

} // namespace

void clFFMPEG::planEvenSides(RunState& run)
{
    if (run.streamCopy || run.contactSheet || !run.special.prevGenEncNset.IsEmpty() || run.sourcesOnce.empty())
        return;
    XStrList tokens;
    tokens.ParseArgs(run.args);
    MapStoredEncoders(tokens);
    const KRAWordList words = KRAWordsOf(tokens);
    const std::wstring encoder = KRALastValue(words, KRAOption::VideoCodec);
    const std::wstring pixelFormat = KRALastValue(words, KRAOption::PixelFormat);
    const XStr size(KRALastValue(words, KRAOption::Size).c_str());
    if (KRADrops(words, KRAStreamKind::Picture) || encoder.empty())
        return;
    std::vector<std::wstring> filters;
    bool overlaid = false;
    for (const KRAArgItem& item : parseArgItems(run.args)) {
        if (!item.isElement)
            continue;
        if (item.name == L"vf") {
            filters = ChainFilters(item.value);
        } else if (item.name == L"filter_complex") {
            // A graph of the user's own decides the picture by itself.
            if (!item.value.BeginsWith(L"overlay") || run.extraInputs.empty())
                return;
            overlaid = true;
        }
    }
    if (!size.IsEmpty())
        filters.push_back(SizeOptionAsScale(size));
    RunState::EvenSides query{encoder, pixelFormat, std::move(filters), overlaid};
    const KRAEvenPicturePlan plan = planEvenPicture(query.encoder, query.pixelFormat, query.filters, query.overlaid,
                                                    KnownSourceShape(run.sourcesOnce.front()));
    if (!plan.crop.IsEmpty())
        run.videoFades = run.videoFades.IsEmpty() ? plan.crop : run.videoFades + L"," + plan.crop;
    if (!plan.message.IsEmpty())
        warning(plan.message);
    if (plan.messageNeedsSource)
        run.evenSidesNote = std::move(query);
}

void clFFMPEG::noteEvenSidesCut(const RunState& run, const KRAPictureShape& source)
{
    if (!run.evenSidesNote || !(source.width.known() || source.height.known() || !source.pixelFormat.empty()))
        return;
    const RunState::EvenSides& query = *run.evenSidesNote;
    const XStr message =
        planEvenPicture(query.encoder, query.pixelFormat, query.filters, query.overlaid, source).message;
    if (!message.IsEmpty())
        warning(message);
}

bool clFFMPEG::checkOverlayInputs(RunState& run, const std::vector<XStr>& graphs)
{
    const size_t overlays = static_cast<size_t>(
        std::count_if(graphs.begin(), graphs.end(), [](const XStr& g) { return g.BeginsWith(L"overlay"); }));
    if (overlays > run.extraInputs.size())
        return fail(XStr(L"The watermark has no picture: choose a PNG file in its settings."));
    return true;
}
