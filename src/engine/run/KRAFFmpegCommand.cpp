#include "engine/run/KRAFFmpegCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAContainers.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASquarePixels.h"
#include "engine/words/KRASubtitleClip.h"
#include "engine/words/KRASubtitleKinds.h"
#include "engine/words/KRAUnmetChoice.h"
#include "job/KRECodecs.h"
#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "media/QKToolRun.h"
#include "platform/XStrQString.h"
#include "platform/XWorkspace.h"
#include "xclass/XFileName.h"

// Building ffmpeg's command once it is planned (KRACommandPlan.cpp): the arguments of one file,
// the settings fitted to the output, the filter graphs and the cut to even sides. The inputs of
// a join are built in KRACommandInputs.cpp.

using namespace ffmpeg_run;

namespace {

QString Q(const XStr& text)
{
    return XStrToQString(text);
}

} // namespace

void KRACommandStage::info(const XStr& line)
{
    if (Arg && Arg->callback)
        Arg->callback->onInfoLine(Q(line));
}

void KRACommandStage::error(const XStr& line)
{
    if (Arg && Arg->callback)
        Arg->callback->onErrorLine(Q(line));
}

void KRACommandStage::warning(const XStr& line)
{
    if (Arg && Arg->callback)
        Arg->callback->onWarningLine(Q(line));
}

bool KRACommandStage::fail(const XStr& message)
{
    error(message);
    return false;
}

KRAWordList ffmpeg_run::WordsOf(const XStr& args)
{
    XStrList tokens;
    tokens.ParseArgs(args);
    return KRAWordsOf(tokens);
}

QString ffmpeg_run::EncoderPageOf(const KRAProcessArg& arg)
{
    if (!arg.encoderPage.isEmpty())
        return arg.encoderPage;
    return arg.encoder ? arg.encoder->name() : QString();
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
        const bool audio = KRAIsOption(option.View(), KRAOption::AudioCodec);
        const bool video = KRAIsOption(option.View(), KRAOption::VideoCodec);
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
    const auto quit = KRAQuitCheck(events);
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
    const auto quit = KRAQuitCheck(events);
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
    const auto quit = KRAQuitCheck(events);
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    std::vector<KRACopiedSound> tracks;
    if (!found.json)
        return tracks;
    std::vector<KRACopiedSound> every;
    for (const FFprobeStream& stream : readFFprobeStreams(*found.json).streams) {
        if (stream.kind == FFprobeStream::Sound)
            every.push_back(KRACopiedSound{Wide(stream.codecName), Wide(stream.sampleFormat),
                                           Wide(stream.channelLayout), stream.bitsPerRawSample, stream.channels,
                                           stream.sampleRate});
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
    const auto quit = KRAQuitCheck(events);
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json)
        return std::wstring();
    for (const FFprobeStream& stream : readFFprobeStreams(*found.json).streams) {
        if (stream.kind == FFprobeStream::Picture && stream.shownWidth > 0 && stream.shownHeight > 0)
            return std::to_wstring(stream.shownWidth) + L"x" + std::to_wstring(stream.shownHeight);
    }
    return std::wstring();
}

// Whether the source is of a container that keeps the file's title, artist and album on its sound
// track (Ogg), and they are there, while the arguments map no metadata of their own: ffmpeg
// copies only the container's tags to the output's, and would lose them.
bool TagsOnTheSound(const KRAProcessEventsRef& events, const XStr& source, const XStrList& tokens)
{
    const KRAContainer* container = KRAOutputRow({}, source); // by its name: the probe waits for one that tells
    if (!container || !container->tagsOnSoundTrack ||
        std::any_of(tokens.begin(), tokens.end(), [](const XStr& word) { return word.BeginsWith(L"-map_metadata"); }))
        return false;
    const auto quit = KRAQuitCheck(events);
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    return found.json && KRAProbedFileOf(*found.json).tagsFromSoundTrack;
}

} // namespace

bool KRACommandStage::buildCommand(KRACommand& run, std::vector<XTempFile>& temporaryFiles)
{
    XStrList preTokens;
    preTokens.ParseArgs(run.pre);
    run.argv.Add(run.ffmpeg);
    run.argv.Append(preTokens);
    if (!checkChoiceMet(run))
        return false;
    planEvenSides(run);
    if (!addInputs(run, temporaryFiles))
        return false;
    XStrList argTokens;
    argTokens.ParseArgs(run.args);
    MapStoredEncoders(argTokens);
    std::vector<std::wstring> words = KRAWordsOf(argTokens);
    const std::optional<KRASettingsFit> fit = fitOutputOptions(run, words);
    if (!fit)
        return false;
    argTokens = KRAListOf(words);
    if (!keepCoverAndTags(run, argTokens, words))
        return false;
    notePromises(run, argTokens, *fit);
    if (!addSecondPass(run, argTokens))
        return false;
    addOutput(run, argTokens);
    return true;
}

bool KRACommandStage::checkChoiceMet(KRACommand& run)
{
    // A choice of streams the source cannot meet is said before ffmpeg would fail on it in its
    // own words: each part of a join is asked, as each would fail. The maps are those the output
    // takes (none of subtitles where it holds none).
    KRAWordList asked = WordsOf(run.args);
    KRAFitSettings(asked, run.dest.View());
    if (KRAChoiceNeedsSource(asked)) {
        const auto quit = KRAQuitCheck(run.arg.events);
        for (const XStr& source : run.sourcesOnce) {
            const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
            if (XStr why; found.json && !KRASourceMeetsChoice(asked, KRAProbedFileOf(*found.json), why))
                return fail(why);
        }
    }
    return true;
}

bool KRACommandStage::addInputs(KRACommand& run, std::vector<XTempFile>& temporaryFiles)
{
    XStrList& argv = run.argv;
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
    } else if (run.form.streamCopy && !run.form.mixedJoin) {
        run.args = AddToChain(L"af", AddToChain(L"vf", run.args, run.videoFades), run.audioFades);
        if (!addConcatList(run, temporaryFiles))
            return false;
    } else if (!addConcatFilter(run, temporaryFiles)) {
        return false;
    }
    return true;
}

namespace {

// Scales the picture to square pixels before the chain turns, pads or sizes it, where the
// source's are not square (from the store's probe).
void SquarePixelsFirst(const KRAProcessEventsRef& events, const XStr& source, std::vector<std::wstring>& words)
{
    if (!KRAChainShapesPicture(words))
        return;
    const auto quit = KRAQuitCheck(events);
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json)
        return;
    for (const FFprobeStream& stream : readFFprobeStreams(*found.json).streams) {
        // A turned source reaches the chain turned already: its stored shape is not what it sees.
        if (stream.kind == FFprobeStream::Picture) {
            if (stream.rotation == 0)
                KRASquarePixelsFirst(words, stream.width, stream.height, Wide(stream.displayAspectRatio));
            return;
        }
    }
}

} // namespace

std::optional<KRASettingsFit> KRACommandStage::fitOutputOptions(KRACommand& run, std::vector<std::wstring>& words)
{
    const std::wstring dest = Wide(run.dest);
    const std::vector<KRACopiedSound> copiedSound = KRACopiedSoundCodecsMatter(words, dest)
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
    const KRASettingsFit fit = KRAFitSettings(words, dest, run.joinedByGraph(), copiedSound, KRAWordsOf(own));
    if (!fit.refused.IsEmpty()) {
        fail(fit.refused);
        return std::nullopt;
    }
    // Only a copy into a container that holds one kind of sound copied (MP3, M4A) asks the
    // source's codec: the probe costs nothing else a wait.
    if (const KRAContainer* container = KRAOutputRow(words, dest);
        run.sources.size() == 1 && container && !std::empty(container->onlyCopiedSound)) {
        if (XStr why; !KRACopiedSoundFits(words, dest, CopiedSoundCodec(run.arg.events, run.sources[0], words), why)) {
            fail(why);
            return std::nullopt;
        }
    }
    if (run.sources.size() == 1)
        SquarePixelsFirst(run.arg.events, run.sources[0], words);
    if (run.sources.size() == 1)
        KRAKeepSubtitleKinds(words, dest, run.sources[0].View());
    run.notApplied.insert(run.notApplied.end(), fit.notApplied.begin(), fit.notApplied.end());
    run.noSubtitles = fit.noSubtitles;
    run.oneSoundTrack = fit.oneSoundTrack;
    return fit;
}

bool KRACommandStage::keepCoverAndTags(KRACommand& run, XStrList& argTokens, const std::vector<std::wstring>& words)
{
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
    return true;
}

void KRACommandStage::notePromises(KRACommand& run, const XStrList& argTokens, const KRASettingsFit& fit)
{
    // What the output must show when it is read back: the settings' own words.
    run.form.encodesPicture = !EncodedVideoCodec(argTokens).IsEmpty();
    const KRAWordList chosen = KRAWordsOf(argTokens);
    run.dropsPicture = KRADrops(chosen, KRAStreamKind::Picture);
    run.dropsSound = KRADrops(chosen, KRAStreamKind::Sound);
    // A preview or a contact sheet makes pictures of its own: the settings promise nothing of them.
    if (!run.form.contactSheet && !run.form.preview) {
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
}

bool KRACommandStage::addSecondPass(KRACommand& run, XStrList& argTokens)
{
    std::vector<std::wstring> rateWords = KRAWordsOf(argTokens);
    const bool twoPasses = KRATwoPassAverageRate(rateWords);
    if (twoPasses) {
        argTokens = KRAListOf(rateWords);
        XStrList firstPass = run.argv;
        firstPass.Append(argTokens);
        if (!runFirstPass(run, firstPass))
            return false;
        for (const XStr& word : {XStr(L"-pass"), XStr(L"2"), XStr(L"-passlogfile"), run.passLog + L"/pass"})
            argTokens.Add(word);
    }
    return true;
}

void KRACommandStage::addOutput(KRACommand& run, const XStrList& argTokens)
{
    XStrList& argv = run.argv;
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
}

void KRACommandStage::carryCover(KRACommand& run, XStrList& tokens, const std::vector<std::wstring>& words)
{
    // Audio Extract exists to leave a film's picture out; a sound file's cover is no picture,
    // and an MP3 or MP4 holds one. A "-vn" the user wrote stays as it is.
    const QKEncoderDescRef page = KRECodecs::entryNamed(EncoderPageOf(run.arg));
    if (run.sources.size() != 1 || !page || !page->extractsSound || !run.arg.chosenArgs ||
        KRADrops(WordsOf(XStrFromQString(*run.arg.chosenArgs)), KRAStreamKind::Picture))
        return;
    const KRAWordList now = KRAWordsOf(tokens);
    const auto vn = std::find_if(now.begin(), now.end(),
                                 [](const std::wstring& word) { return KRAIsOption(word, KRAOption::NoPicture); });
    if (vn == now.end())
        return;
    const KRAContainer* container = KRAOutputRow(words, run.dest);
    if (!container || !container->cover ||
        !SoundWithCoverArtOnly(run.arg.events, run.sources[0], run.lengthKnown ? &run.probed : nullptr))
        return;
    tokens.RemoveAt(vn - now.begin());
    for (const wchar_t* word : {L"-map", L"0:v?", L"-c:v", L"copy"})
        tokens.Add(word);
}

bool KRACommandStage::runFirstPass(KRACommand& run, XStrList argv)
{
    if (!run.passLog.Create("qkpass"))
        return fail(XStr(L"Could not create a folder for the first pass's statistics") + InTemporaryFolder(errno));
    for (const XStr& word :
         {XStr(L"-pass"), XStr(L"1"), XStr(L"-passlogfile"), run.passLog + L"/pass", XStr(L"-an"), XStr(L"-f"),
          XStr(L"null"), XStr(L"-nostdin"), XStr(L"-y"), XStr(L"-v"), XStr(L"error"), XStr(L"-")})
        argv.Add(word);
    info(XStr(L"First pass of the average bit rate: ") + argv.Join(L" "));
    const auto quit = KRAQuitCheck(run.arg.events);
    const QKToolResult result = QKToolRun::run(argv, -1, 1u << 20, 16384, quit);
    if (result.stopped)
        return false;
    if (!result.succeeded())
        return fail(XStr(L"The first pass of the average bit rate failed: ") + result.lastErrorLine());
    return true;
}

bool KRACommandStage::combineFilterGraphs(KRACommand& run)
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

void KRACommandStage::planEvenSides(KRACommand& run)
{
    if (run.form.streamCopy || run.form.contactSheet || run.form.preview || run.sourcesOnce.empty())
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
    KRACommand::EvenSides query{encoder, pixelFormat, std::move(filters), overlaid};
    const KRAEvenPicturePlan plan = planEvenPicture(query.encoder, query.pixelFormat, query.filters, query.overlaid,
                                                    KnownSourceShape(run.sourcesOnce.front()));
    if (!plan.crop.IsEmpty())
        run.videoFades = run.videoFades.IsEmpty() ? plan.crop : run.videoFades + L"," + plan.crop;
    if (!plan.message.IsEmpty())
        warning(plan.message);
    if (plan.messageNeedsSource)
        run.evenSidesNote = std::move(query);
}

void KRACommandStage::noteEvenSidesCut(const KRACommand& run, const KRAPictureShape& source)
{
    if (!run.evenSidesNote || !(source.width.known() || source.height.known() || !source.pixelFormat.empty()))
        return;
    const KRACommand::EvenSides& query = *run.evenSidesNote;
    const XStr message =
        planEvenPicture(query.encoder, query.pixelFormat, query.filters, query.overlaid, source).message;
    if (!message.IsEmpty())
        warning(message);
}

bool KRACommandStage::checkOverlayInputs(KRACommand& run, const std::vector<XStr>& graphs)
{
    const size_t overlays = static_cast<size_t>(
        std::count_if(graphs.begin(), graphs.end(), [](const XStr& g) { return g.BeginsWith(L"overlay"); }));
    if (overlays > run.extraInputs.size())
        return fail(XStr(L"The watermark has no picture: choose a PNG file in its settings."));
    return true;
}

void KRACommandStage::settleForm(KRACommand& run)
{
    KRACommandDecision::Form& form = run.form;
    form.framesOnly = form.contactSheet || form.preview || run.sourcesOnce.empty();
    form.copyCutAtStart = run.settingsTimeline.sourceCutStartMS() > 0 && !form.contactSheet && !form.preview &&
                          KRACopies(KRAWordsOf(run.argv), KRAStreamKind::Picture);
}

KRACommand::SourceDescription KRACommand::SourceDescription::of(const std::vector<XStr>& sources,
                                                                const KRAProcessEventsRef& events)
{
    SourceDescription description;
    const auto quit = KRAQuitCheck(events);
    for (const XStr& source : sources) {
        description.found.push_back(QKMediaInfoStore::read(source, &description.reason, quit, true));
        if (!description.found.back().json)
            break;
    }
    return description;
}
