#include "engine/run/KRAFFmpegCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <string>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAContainers.h"
#include "engine/words/KRACopyJoin.h"
#include "engine/words/KRAJoinFit.h"
#include "engine/words/KRAJoinedTags.h"
#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASubtitleClip.h"
#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKMediaFileInfo.h"
#include "media/QKMediaInfoStore.h"
#include "media/QKToolRun.h"
#include "xclass/XFile.h"
#include "xclass/XTempFile.h"

// The command's inputs and what they are read with: the sources probed, one file's subtitle
// tracks cut to the trim and given as inputs of their own, the concatenation list of a join by
// copying, and the filter graph of a join by re-encoding with its subtitles and tags.

using namespace ffmpeg_run;

namespace ffmpeg_run {

XStr ExtensionOf(const XStr& path)
{
    const int slash = path.ReverseFindChar(L'/');
    const int dot = path.ReverseFindChar(L'.');
    if (dot <= slash + 1) // none, or the name begins with it
        return XStr();
    return path.MidToEnd(dot);
}

XStr FileArgument(const XStr& path)
{
    if (path.BeginsWith(L"/"))
        return path;
    return XStr(L"file:") + path;
}

XStrList FFmpegReading(const XStr& path)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFmpeg());
    for (const wchar_t* word : {L"-nostdin", L"-v", L"error", L"-i"})
        args.Add(word);
    args.Add(FileArgument(path));
    return args;
}

bool StatPath(const XStr& path, struct stat& st)
{
    XStr copy = path;
    return ::stat(copy.UTF8(), &st) == 0;
}

bool ExistsAndIsNotRegular(const XStr& path)
{
    struct stat st;
    return StatPath(path, st) && !S_ISREG(st.st_mode);
}

bool MakePlainLink(const XStr& target, const XStr& extension, XTempFile& link)
{
    XStr plain;
    for (wchar_t c : extension.View()) {
        if (!(c == L'.' || c == L'_' || (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
              (c >= L'A' && c <= L'Z'))) {
            plain = XStr();
            break;
        }
        plain.CatChar(c);
    }
    if (!link.Create("qkl", plain.IsEmpty() ? nullptr : plain.ToUTF8String().c_str()))
        return false;
    const std::string linkBytes = link.ToUTF8String();
    ::unlink(linkBytes.c_str());
    return ::symlink(target.ToUTF8String().c_str(), linkBytes.c_str()) == 0;
}

XStr InTemporaryFolder(int error)
{
    return XStr(L" in the temporary folder ") + XGetTempFolder() + L": " + ErrnoText(error);
}

bool HasStream(const std::vector<bool>& inputs)
{
    return std::find(inputs.begin(), inputs.end(), true) != inputs.end();
}

ProbeResult ProbeSources(const KRAProcessEventsRef& events, const std::vector<XStr>& paths)
{
    ProbeResult result;
    const auto quit = KRAQuitCheck(events); // ends a slow probe at once
    // A part of a join lasts as long as its picture and sound: a subtitle running past them
    // adds nothing to the joined picture, and would give a part without sound that much silence.
    const bool joined = paths.size() > 1;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Every time effect of one file works on its picture's own timeline (a sound file's on
        // its sound's): the whole answer tells each stream's length.
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(paths[i], nullptr, quit, true);
        const bool read = found.info != nullptr;
        uint64_t duration = read ? found.info->lengthMS() : 0;
        if (const int64_t media = joined && found.json ? KRAMediaLengthMS(KRAProbedFileOf(*found.json)) : -1;
            read && media >= 0)
            duration = static_cast<uint64_t>(media);
        if (!joined && read && found.json) {
            const KRAOwnLengths own = KRAOwnLengthsOf(KRAProbedFileOf(*found.json));
            result.soundMS = own.soundMS;
            if (const int64_t timeline = own.pictureMS >= 0 ? own.pictureMS : own.soundMS; timeline > 0)
                duration = static_cast<uint64_t>(timeline);
        }
        const FFprobeStreams streams = read ? found.info->streams() : FFprobeStreams();
        result.lengths.push_back(static_cast<int64_t>(duration));
        result.hasVideo.push_back(!read || streams.hasVideo);
        result.hasAudio.push_back(!read || streams.hasAudio);
        result.total += static_cast<int64_t>(duration);
        if (result.frameRate == 0)
            result.frameRate = streams.frameRate;
        if (i == 0 && found.json)
            result.json = XStr::FromUTF8Bytes(found.json->data(), found.json->size());
    }
    return result;
}

} // namespace ffmpeg_run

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
    XStrList args = FFmpegReading(path);
    args.Add(L"-map");
    args.Add(XStr(L"0:s:") + XStr::FromLong(track));
    // A styled script is taken out as the script: as SRT its styles and placements would go.
    if (styled) {
        args.Add(L"-c:s");
        args.Add(L"copy");
    }
    for (const wchar_t* word : {L"-f", styled ? L"ass" : L"srt", L"-"})
        args.Add(word);
    const auto quit = KRAQuitCheck(events);
    QKToolResult result = QKToolRun::run(args, -1, 16u << 20, 16384, quit);
    if (!result.succeeded())
        return std::nullopt;
    return std::move(result.out);
}

KRASubtitleRetime KRACommandDecision::subtitleRetime(bool video, bool audio) const
{
    KRASubtitleRetime retime;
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
    if (form.reversesPicture)
        retime.reversedMS = std::max<int64_t>(1, timeline.filteredMS(sourcesMS));
    return retime;
}

namespace {

// Which of the source's subtitle tracks the maps choose: "0:s" all, "0:s:N" the one. Without a
// map ffmpeg keeps the first subtitle track where the container takes one (ownChoice): that track
// is moved, and the source's own are kept from ffmpeg's choice.
struct SubtitleMaps {
    bool all = false;
    bool ownChoice = false;
    std::vector<int> chosen;
};

SubtitleMaps SubtitleMapsOf(const KRAWordList& words)
{
    SubtitleMaps maps;
    for (const std::wstring& map : KRAInputMaps(words)) {
        if (!KRAMapChoosesKind(map, KRAStreamKind::Subtitle))
            continue;
        const int track = KRAMappedTrack(map, KRAStreamKind::Subtitle);
        if (track >= 0)
            maps.chosen.push_back(track);
        else
            maps.all = true;
    }
    maps.ownChoice = !maps.all && maps.chosen.empty() && KRAInputMaps(words).empty() && !KRAMapsGraph(words);
    return maps;
}

// A moved track's file as an input of its own after those of argv.
void AddSubtitleInput(KRACommand& run, const XTempFile& file)
{
    // An SRT without a line is no text ffmpeg recognises by itself.
    const bool srt = ExtensionOf(file) == L".srt";
    if (srt) {
        run.argv.Add(L"-f");
        run.argv.Add(L"srt");
    }
    run.argv.Add(L"-i");
    run.argv.Add(file);
    AppendText(run.inputText, XStr(srt ? L"-f srt -i " : L"-i ") + XQuoteArgument(file));
}

// The track's language and title are the source track's: written as tags of their own, for a
// map of metadata would stop ffmpeg copying every other stream's.
void AddSubtitleTags(std::vector<KRAArgItem>& items, size_t output, const KRAProbedStream& stream)
{
    for (auto [key, value] : {std::pair{L"language=", &stream.language}, {L"title=", &stream.title}})
        if (!value->empty())
            items.push_back(
                KRAArgItem{true, XStr(L"metadata:s:s:") + XStr::FromULong(output), XStr(key) + XStr(value->c_str())});
}

} // namespace

void KRACommandStage::clipSubtitles(KRACommand& run, std::vector<XTempFile>& temporaryFiles)
{
    const OutputTimeline& timeline = run.timeline;
    const bool moved = timeline.cuts() || timeline.videoFactor != 1 || run.form.reversesPicture;
    if (!moved || !run.lengthKnown || run.sourcesOnce.empty())
        return;
    const KRAWordList words = WordsOf(run.args);
    if (KRADrops(words, KRAStreamKind::Subtitle))
        return;
    SubtitleMaps maps = SubtitleMapsOf(words);
    const auto quit = KRAQuitCheck(run.arg.events);
    const XStr source = run.sourcesOnce.front();
    // The run probed its source before ffmpeg starts: this is the store's answer.
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json)
        return;
    std::vector<KRAProbedStream> subtitles;
    for (const KRAProbedStream& stream : KRAProbedFileOf(*found.json).streams)
        if (stream.kind == KRAProbedStream::Subtitle)
            subtitles.push_back(stream);
    std::vector<int>& chosen = maps.chosen;
    if (maps.all || maps.ownChoice) {
        chosen.clear();
        for (size_t i = 0; i < subtitles.size() && (maps.all || chosen.empty()); ++i)
            chosen.push_back(static_cast<int>(i));
    }
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                [&](int track) { return track < 0 || size_t(track) >= subtitles.size(); }),
                 chosen.end());
    if (chosen.empty())
        return;
    std::vector<XTempFile> files;
    if (clipTracks(run, subtitles, chosen, files))
        giveClippedTracks(run, subtitles, chosen, maps.ownChoice, files, temporaryFiles);
}

bool KRACommandStage::clipTracks(KRACommand& run, const std::vector<KRAProbedStream>& subtitles,
                                 const std::vector<int>& chosen, std::vector<XTempFile>& files)
{
    const XStr source = run.sourcesOnce.front();
    const KRASubtitleRetime retime = run.subtitleRetime();
    // Every track is moved, or none. A track ffmpeg cannot write as text (a picture subtitle)
    // is cut by its packets as ffmpeg cuts it; where the picture's time itself changes, its
    // pictures would show at the source's times: the subtitles are left out, and said so.
    const bool timeChanged = run.timeline.videoFactor != 1 || run.form.reversesPicture;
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
            return false;
        }
        std::string unmoved;
        std::string retimed = styled ? KRARetimeASS(*text, retime, &unmoved) : KRARetimeSRT(*text, retime);
        if (styled && retimed.empty())
            return false;
        // Said once; the styles that did follow stay moved, and the source stays.
        if (!unmoved.empty() && run.subtitlesNotCarried.IsEmpty()) {
            run.subtitlesNotCarried = XStr(L"Subtitle track ") + XStr::FromLong(track + 1) +
                                      L" keeps some of its timed styles (" + XStr::FromUTF8(unmoved.c_str()) +
                                      L") as they were: they cannot follow the picture's change of time";
            run.notApplied.push_back(run.subtitlesNotCarried);
        }
        // No line in the part kept: a track without lines, not the source's whole track.
        XTempFile file;
        if (!file.Create("qks", styled ? ".ass" : ".srt") || !XFileWriteDirect(file, retimed.data(), retimed.size()))
            return false;
        files.push_back(std::move(file));
    }
    return true;
}

void KRACommandStage::giveClippedTracks(KRACommand& run, const std::vector<KRAProbedStream>& subtitles,
                                        const std::vector<int>& chosen, bool ownChoice, std::vector<XTempFile>& files,
                                        std::vector<XTempFile>& temporaryFiles)
{
    std::vector<KRAArgItem> items = parseArgItems(run.args);
    if (ownChoice) {
        // "-sn" before the source keeps its subtitle tracks out of ffmpeg's choice, which then
        // takes the moved one.
        int64_t at = 0;
        if (!run.argv.Find(L"-i", false, &at))
            return;
        run.argv.InsertAt(at, XStr(L"-sn"));
        run.inputText = XStr(L"-sn ") + run.inputText;
        AddSubtitleInput(run, files[0]);
        AddSubtitleTags(items, 0, subtitles[static_cast<size_t>(chosen[0])]);
        run.args = writeArgItems(items);
        temporaryFiles.push_back(std::move(files[0]));
        run.clippedOwnChoice = true;
        return;
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const KRAArgItem& item) {
                                   return item.isElement && item.name == L"map" && item.value.BeginsWith(L"0:s");
                               }),
                items.end());
    size_t input = 1 + run.extraInputs.size();
    for (size_t i = 0; i < files.size(); ++i, ++input) {
        AddSubtitleInput(run, files[i]);
        items.push_back(KRAArgItem{true, XStr(L"map"), XStr::FromULong(input) + L":s:0"});
        AddSubtitleTags(items, i, subtitles[static_cast<size_t>(chosen[i])]);
        run.clippedSubtitles.push_back(XStr(L"0:s:") + XStr::FromLong(chosen[i]));
        temporaryFiles.push_back(std::move(files[i]));
    }
    run.args = writeArgItems(items);
}

namespace {

// Each source once, as ffprobe read it before the run.
std::vector<KRAJoinPart> JoinParts(const KRACommand& run)
{
    const auto quit = KRAQuitCheck(run.arg.events);
    std::vector<KRAJoinPart> parts;
    for (const XStr& source : run.sourcesOnce) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        parts.push_back(KRAJoinPart{source, found.json ? readFFprobeStreams(*found.json) : FFprobeStreamList{}});
    }
    return parts;
}

} // namespace

std::optional<KRACommandStage::CopiedStream> KRACommandStage::planCopiedStream(KRACommand& run)
{
    // Read before the join's plan takes the maps out of the arguments.
    const KRAWordList words = WordsOf(run.args);
    CopiedStream copied;
    copied.picture = KRACopies(words, KRAStreamKind::Picture);
    copied.kept = KRAJoinKeptOf(words, copied.picture ? KRAStreamKind::Picture : KRAStreamKind::Sound);
    copied.ownChoice = KRAInputMaps(words).empty();
    // The encoded stream is decoded from each part by its own decoder and fitted: only the copied
    // one must be alike, as in a copy join.
    const KRAJoinKept none;
    XStr why;
    if (!KRACopyPartsAlike(JoinParts(run), copied.picture ? copied.kept : none, copied.picture ? none : copied.kept,
                           none, why)) {
        fail(why);
        return std::nullopt;
    }
    copied.chain = AfterCut(pullArgument(copied.picture ? L"vf" : L"af", run.args),
                            copied.picture ? run.videoFades : run.audioFades);
    return copied;
}

bool KRACommandStage::addConcatList(KRACommand& run, std::vector<XTempFile>& temporaryFiles)
{
    const KRAWordList words = WordsOf(run.args);
    const KRAJoinKept picture = KRAJoinKeptOf(words, KRAStreamKind::Picture),
                      sound = KRAJoinKeptOf(words, KRAStreamKind::Sound),
                      subtitle = KRAJoinKeptOf(words, KRAStreamKind::Subtitle);
    if (run.sourcesOnce.size() > 1) {
        if (XStr why; !KRACopyPartsAlike(JoinParts(run), picture, sound, subtitle, why))
            return fail(why);
    }
    if (!addListInput(run, temporaryFiles, false))
        return false;
    // Every track would come with the first part's tags.
    if (run.sourcesOnce.size() > 1)
        carryJoinedTags(run, picture, sound, subtitle);
    return true;
}

bool KRACommandStage::addListInput(KRACommand& run, std::vector<XTempFile>& temporaryFiles, bool timed)
{
    XTempFile& listFile = run.listFile;
    if (!listFile.Create("qkv", ".txt"))
        return fail(XStr(L"Could not create the concatenation list") + InTemporaryFolder(errno));
    std::string list;
    for (size_t i = 0; i < run.sources.size(); ++i) {
        const XStr& source = run.sources[i];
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
        if (timed && i < run.lengths.size() && run.lengths[i] > 0)
            list += "duration " + std::to_string(run.lengths[i] / 1000) + "." +
                    std::to_string(1000 + run.lengths[i] % 1000).substr(1) + "\r\n";
    }
    if (!XFileWriteDirect(listFile, list.data(), list.size()))
        return fail(XStr(L"Could not write the concatenation list ") + listFile + L": " + ErrnoText(errno));
    for (const wchar_t* word : {L"-f", L"concat", L"-safe", L"0", L"-i"})
        run.argv.Add(word);
    run.argv.Add(listFile);
    AppendText(run.inputText, XStr(L"-f concat -safe 0 -i ") + XQuoteArgument(listFile));
    return true;
}

namespace {

// The fewest sound tracks any of the sources has (at least 1): a join takes as many of each.
int FewestSoundTracks(const KRAProcessEventsRef& events, const std::vector<XStr>& sources)
{
    const auto quit = KRAQuitCheck(events);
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

// The concat filter takes pictures of one size only: whether the sources' pictures are alike (or
// a size is not known); false with why, the first two that differ named with their sizes.
[[nodiscard]] bool PictureSizesAlike(const KRAProcessEventsRef& events, const std::vector<XStr>& sources, XStr& why)
{
    const auto quit = KRAQuitCheck(events);
    XStr firstSize, firstSource;
    for (const XStr& source : sources) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        if (!found.json)
            return true;
        const KRAProbedFile file = KRAProbedFileOf(*found.json);
        const auto picture = std::find_if(file.streams.begin(), file.streams.end(), [](const KRAProbedStream& s) {
            return s.kind == KRAProbedStream::Picture && s.width > 0 && s.height > 0;
        });
        if (picture == file.streams.end())
            return true;
        const XStr size = XStr::FromLong(picture->width) + L"x" + XStr::FromLong(picture->height);
        if (firstSize.IsEmpty()) {
            firstSize = size;
            firstSource = source;
        } else if (!(size == firstSize)) {
            why = XStr(L"Files of different picture sizes cannot be joined: '") + firstSource + L"' is " + firstSize +
                  L" and '" + source + L"' is " + size + L"; add Scale Absolute to give every part one size";
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// A join's kept tracks of one kind as the graph's streams give them ("v", "a:1"): none where it
// takes none.
KRAJoinKept KeptOfGraph(const std::vector<std::wstring>& streams, KRAStreamKind kind)
{
    KRAJoinKept kept;
    for (const std::wstring& stream : streams)
        kept.tracks.push_back(std::max(0, KRAMappedTrack(L"0:" + stream, kind)));
    return kept;
}

// The output's maps of a mixed join's copied stream, from the list (input).
std::vector<XStr> CopiedMaps(const KRACommandStage::CopiedStream& copied, size_t input)
{
    const XStr kind = XStr::FromULong(input) + (copied.picture ? L":v" : L":a");
    if (copied.kept.all)
        return {kind};
    std::vector<XStr> maps;
    // ffmpeg's own choice takes none where the parts have none.
    for (const int track : copied.kept.tracks)
        maps.push_back(kind + L":" + XStr::FromLong(track) + (copied.ownChoice ? L"?" : L""));
    return maps;
}

} // namespace

bool KRACommandStage::addConcatFilter(KRACommand& run, std::vector<XTempFile>& temporaryFiles)
{
    const XStr asked = run.args;
    std::optional<CopiedStream> copied;
    if (run.form.mixedJoin && !(copied = planCopiedStream(run)))
        return false;
    bool subtitlesLeftOut = false;
    KRAJoinStreams streams;
    JoinChains vf, af;
    if (!planJoin(run, streams, vf, af, subtitlesLeftOut))
        return false;
    if (copied) {
        if (copied->picture)
            streams.video.clear();
        else
            streams.sound.clear();
        run.args = AddToChain(copied->picture ? L"vf" : L"af", run.args, copied->chain);
    }
    const size_t count = run.sources.size();
    for (size_t i = 0; i < count; ++i) {
        run.argv.Add(L"-i");
        run.argv.Add(FileArgument(run.sources[i]));
        AppendText(run.inputText, XStr(L"-i ") + XQuoteArgument(FileArgument(run.sources[i])));
    }
    addExtraInputs(run);
    // The copied stream places each part by the length the list gives it; the encoded one is
    // held to the same, so that the two stay in step however a part's own streams end.
    if (copied && !addListInput(run, temporaryFiles, true))
        return false;
    XStr graph = ConcatGraph(count, vf.eachInput, af.eachInput, streams, run.hasAudio, run.lengths,
                             copied ? run.lengths : std::vector<int64_t>());
    const bool joinVideo = !streams.video.empty();
    XStr videoLabel;
    if (joinVideo && !joinedPictureAfter(run, vf.afterJoin, graph, videoLabel))
        return false;
    std::vector<XStr> labels = joinedSoundAfter(run, af.afterJoin, streams.sound.size(), graph);
    const std::optional<bool> joinedSubtitles = addJoinedSubtitles(run, asked, subtitlesLeftOut);
    if (!joinedSubtitles)
        return false;
    run.argv.Add(L"-filter_complex");
    run.argv.Add(graph);
    run.inputText += XStr(L" -filter_complex ") + XQuoteArgument(graph);
    const bool pictureCopied = copied && copied->picture, soundCopied = copied && !copied->picture;
    const std::vector<std::wstring> pictures = joinVideo ? std::vector{streams.video} : std::vector<std::wstring>();
    carryJoinedTags(run, pictureCopied ? copied->kept : KeptOfGraph(pictures, KRAStreamKind::Picture),
                    soundCopied ? copied->kept : KeptOfGraph(streams.sound, KRAStreamKind::Sound), KRAJoinKept());
    labels.insert(labels.begin(), videoLabel);
    if (copied) {
        const std::vector<XStr> maps = CopiedMaps(*copied, count + run.extraInputs.size());
        labels.insert(labels.begin() + (copied->picture ? 0 : 1), maps.begin(), maps.end());
    }
    const size_t subtitleInput = count + run.extraInputs.size() + (copied ? 1 : 0);
    for (size_t track = 0; *joinedSubtitles && track <= run.moreSubtitleFiles.size(); ++track)
        labels.push_back(XStr::FromULong(subtitleInput + track) + L":s:0");
    for (const XStr& label : labels) {
        if (label.IsEmpty())
            continue;
        run.argv.Add(L"-map");
        run.argv.Add(label);
        run.inputText += XStr(L" -map \"") + label + L"\"";
    }
    return true;
}

bool KRACommandStage::planJoin(KRACommand& run, KRAJoinStreams& streams, JoinChains& vf, JoinChains& af,
                               bool& subtitlesLeftOut)
{
    // The concat filter takes the same streams from every input: the picture when every
    // source has one, the sound tracks the settings keep when any has sound, with silence as
    // long as the source for those without.
    streams = JoinStreamsOfMaps(
        run.args, [&run] { return FewestSoundTracks(run.arg.events, run.sourcesOnce); }, subtitlesLeftOut);
    const std::vector<bool>& hasVideo = run.hasVideo;
    const bool anyVideo = std::find(hasVideo.begin(), hasVideo.end(), true) != hasVideo.end();
    const bool allVideo = std::find(hasVideo.begin(), hasVideo.end(), false) == hasVideo.end();
    if (!streams.video.empty() && anyVideo && !allVideo)
        return fail(XStr(L"Files with and without a picture cannot be joined"));
    if (!allVideo)
        streams.video.clear();
    // A GIF holds no sound: the joined sound would be an output stream ffmpeg has no encoder for.
    const KRAContainer* container = KRAOutputRow(WordsOf(run.args), run.dest);
    if (std::find(run.hasAudio.begin(), run.hasAudio.end(), true) == run.hasAudio.end() ||
        (container && container->picturesOnly))
        streams.sound.clear();
    const bool joinVideo = !streams.video.empty();
    vf = SplitForJoin(pullArgument(L"vf", run.args));
    af = SplitForJoin(pullArgument(L"af", run.args));
    const bool oneSize = joinVideo && ScalesToOneSize(vf.eachInput);
    if (oneSize) {
        // A part scaled from another shape keeps a pixel shape of its own, which the concat filter
        // refuses as it refuses another size: each part fits inside the size chosen, padded.
        vf.eachInput = ScaleInsideForJoin(vf.eachInput) + L",setsar=1";
    } else if (joinVideo) {
        if (XStr why; !PictureSizesAlike(run.arg.events, run.sourcesOnce, why))
            return fail(why);
    }
    if (joinVideo) {
        const KRAJoinFit fit =
            KRAJoinFitOf(JoinParts(run), KRALastValue(WordsOf(run.args), KRAOption::FrameRate).c_str());
        // A part of another pixel shape fits inside the first part's shape between bars, as
        // Scale Absolute fits it, and is not stretched.
        if (!fit.shape.IsEmpty() && !oneSize)
            vf.eachInput = AfterCut(ScaleInsideForJoin(fit.shape) + L",setsar=1", vf.eachInput);
        // Last on each part: the concat filter then sees one rate, whatever the user's filters did.
        if (!fit.frameRate.IsEmpty())
            vf.eachInput = AfterCut(vf.eachInput, XStr(L"fps=") + fit.frameRate);
    }
    // The part kept is cut from the joined whole before its speed changes.
    if (run.timeline.cutAtInput) {
        const int64_t start = run.settingsTimeline.sourceCutStartMS();
        const int64_t end = run.settingsTimeline.sourceCutEndMS(run.sourcesMS);
        vf.afterJoin = AfterCut(CutChain(L"trim", start, end), vf.afterJoin);
        af.afterJoin = AfterCut(CutChain(L"atrim", start, end), af.afterJoin);
    }
    return true;
}

bool KRACommandStage::joinedPictureAfter(KRACommand& run, const XStr& afterJoin, XStr& graph, XStr& videoLabel)
{
    videoLabel = XStr(L"[v]");
    if (!afterJoin.IsEmpty()) {
        graph += XStr(L";[v]") + afterJoin + L"[marvoni_sv]";
        videoLabel = XStr(L"[marvoni_sv]");
    }
    std::vector<XStr> overlays = pullArgumentValues(L"filter_complex", run.args);
    if (!checkOverlayInputs(run, overlays))
        return false;
    videoLabel = AppendOverlays(graph, videoLabel, overlays, run.sources.size(), run.extraInputs.size(), true);
    for (const XStr& other : overlays)
        AppendText(run.args, XStr(L"-filter_complex ") + quoteArgValue(other));
    // Fades after the join: on each input they would fade every repetition of a loop.
    if (!run.videoFades.IsEmpty()) {
        graph += XStr(L";") + videoLabel + run.videoFades + L"[marvoni_fv]";
        videoLabel = XStr(L"[marvoni_fv]");
    }
    return true;
}

std::vector<XStr> KRACommandStage::joinedSoundAfter(KRACommand& run, const XStr& afterJoin, size_t tracks, XStr& graph)
{
    std::vector<XStr> audioLabels;
    for (size_t t = 0; t < tracks; ++t) {
        const XStr n = t == 0 ? XStr() : XStr::FromULong(t);
        XStr label = JoinedSoundLabel(t);
        if (!afterJoin.IsEmpty()) {
            graph += XStr(L";") + label + afterJoin + L"[marvoni_sa" + n + L"]";
            label = XStr(L"[marvoni_sa") + n + L"]";
        }
        if (!run.audioFades.IsEmpty()) {
            graph += XStr(L";") + label + run.audioFades + L"[marvoni_fa" + n + L"]";
            label = XStr(L"[marvoni_fa") + n + L"]";
        }
        audioLabels.push_back(label);
    }
    return audioLabels;
}

std::optional<bool> KRACommandStage::addJoinedSubtitles(KRACommand& run, const XStr& asked, bool subtitlesLeftOut)
{
    const std::optional<bool> joined = joinSubtitles(run, asked);
    if (!joined)
        return std::nullopt;
    const bool subtitles = *joined;
    if (subtitles) {
        std::vector<const XStr*> files{&run.joinedSubtitlesFile};
        for (const XTempFile& other : run.moreSubtitleFiles)
            files.push_back(&other);
        for (const XStr* file : files) {
            const XStr format = ExtensionOf(*file) == L".ass" ? XStr(L"ass") : XStr(L"srt");
            for (const XStr& word : {XStr(L"-f"), format, XStr(L"-i"), *file})
                run.argv.Add(word);
            AppendText(run.inputText, XStr(L"-f ") + format + L" -i " + XQuoteArgument(*file));
        }
    } else if (subtitlesLeftOut && run.subtitlesNotCarried.IsEmpty()) {
        run.subtitlesNotCarried = XStr(L"The subtitles were left out: a loop or a join of files takes only their "
                                       L"picture and sound");
    }
    if (!run.subtitlesNotCarried.IsEmpty())
        run.notApplied.push_back(run.subtitlesNotCarried);
    return subtitles;
}

void KRACommandStage::carryJoinedTags(KRACommand& run, const KRAJoinKept& picture, const KRAJoinKept& sound,
                                      const KRAJoinKept& subtitle)
{
    const auto quit = KRAQuitCheck(run.arg.events);
    std::vector<KRAProbedFile> parts;
    for (const XStr& source : run.sourcesOnce) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        if (!found.json)
            return;
        parts.push_back(KRAProbedFileOf(*found.json));
    }
    const KRAJoinedTags tags = KRAJoinedTagsOf(parts, picture, sound, subtitle);
    run.joinedTagsDiffer = run.joinedTagsDiffer || !tags.differences.empty();
    run.notApplied.insert(run.notApplied.end(), tags.differences.begin(), tags.differences.end());
    // Before the user's own words, which name tags of their choosing.
    if (!tags.words.IsEmpty())
        run.args = tags.words + L" " + run.args;
}

namespace {

// One subtitle track of each part of a join (none where a part has none): each part's lines
// where the part lies in the joined whole, reversed with it; then the joined whole cut and sped
// up as its picture is. As SRT, or as one styled script (asScripts); none when a part's text
// cannot be had, or the scripts cannot be made one.
std::optional<std::string> JoinedSubtitleText(const KRACommand& run,
                                              const std::vector<std::optional<KRACommandStage::PartSubtitle>>& tracks,
                                              bool asScripts)
{
    std::vector<std::string> texts;
    int64_t offset = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        KRASubtitleRetime place;
        place.offsetMS = offset;
        // A line running past its part's picture would show over the next part's own.
        place.cutToMS = std::max<int64_t>(0, run.lengths[i]);
        place.reversedMS = run.form.reversesPicture ? std::max<int64_t>(1, run.lengths[i]) : 0;
        offset += run.lengths[i];
        if (!tracks[i])
            continue;
        const std::optional<std::string> text = SubtitleText(run.arg.events, run.sources[i], tracks[i]->track,
                                                             asScripts && IsStyledSubtitle(tracks[i]->stream.codec));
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
}

using PartTracks = std::vector<std::optional<KRACommandStage::PartSubtitle>>;

// The parts' kept tracks as output tracks, one part's track in each at most: by the language they
// name, in the order the languages first come (one track under one tag would name the others'
// lines wrongly), a part's second track of one language making a second output track of it. A
// track naming none goes to the first output track its part has none in.
std::vector<PartTracks> OutputTracks(const std::vector<std::vector<KRACommandStage::PartSubtitle>>& kept)
{
    std::vector<std::pair<std::wstring, int>> keys;
    std::vector<PartTracks> groups;
    for (size_t i = 0; i < kept.size(); ++i) {
        std::vector<std::wstring> seen;
        for (const KRACommandStage::PartSubtitle& track : kept[i]) {
            const std::wstring& language = track.stream.language;
            if (language.empty())
                continue;
            const std::pair<std::wstring, int> key{language,
                                                   static_cast<int>(std::count(seen.begin(), seen.end(), language))};
            seen.push_back(language);
            auto at = std::find(keys.begin(), keys.end(), key);
            if (at == keys.end()) {
                keys.push_back(key);
                groups.emplace_back(kept.size());
                at = keys.end() - 1;
            }
            groups[static_cast<size_t>(at - keys.begin())][i] = track;
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        for (const KRACommandStage::PartSubtitle& track : kept[i]) {
            if (!track.stream.language.empty())
                continue;
            auto free = std::find_if(groups.begin(), groups.end(), [i](const PartTracks& g) { return !g[i]; });
            if (free == groups.end())
                free = groups.insert(groups.end(), PartTracks(kept.size()));
            (*free)[i] = track;
        }
    }
    return groups;
}

// One output track's joined text, as one styled script where every part's track is one and the
// scripts can be made one, else as plain lines (the reason then in run); none when a part's text
// cannot be had.
std::optional<std::string> OutputTrackText(KRACommand& run, const PartTracks& tracks, bool& asScripts)
{
    const auto isStyled = [](const auto& track) { return !track || IsStyledSubtitle(track->stream.codec); };
    const bool styled = std::all_of(tracks.begin(), tracks.end(), isStyled);
    std::optional<std::string> text = styled ? JoinedSubtitleText(run, tracks, true) : std::nullopt;
    asScripts = text.has_value();
    if (text)
        return text;
    text = JoinedSubtitleText(run, tracks, false);
    const bool someStyled =
        std::any_of(tracks.begin(), tracks.end(), [&](const auto& track) { return track && isStyled(track); });
    if (styled && text)
        run.subtitlesNotCarried = XStr(L"The styled subtitles were joined as plain text: the parts' scripts "
                                       L"each have styles of their own");
    else if (someStyled && text)
        run.subtitlesNotCarried = XStr(L"The styled subtitles were joined as plain text: some parts have "
                                       L"styled scripts and others plain lines, which one track cannot hold");
    return text;
}

} // namespace

std::optional<bool> KRACommandStage::joinSubtitles(KRACommand& run, const XStr& asked)
{
    if (!SubtitlesMayBeKept(asked, run.dest) || !run.lengthKnown || run.lengths.size() != run.sources.size())
        return false;
    // Left to ffmpeg's own choice, a subtitle goes where the container has an encoder for it by
    // itself (Matroska's, WebM's); elsewhere only the user's maps or subtitle encoder ask for one.
    const KRAWordList words = WordsOf(asked);
    const KRAContainer* container = KRAOutputRow(words, run.dest);
    if (!KRAMapsKind(words, KRAStreamKind::Subtitle) && KRACodecOf(words, KRAStreamKind::Subtitle).empty() &&
        !(container && container->subtitlesUnasked))
        return false;
    const SubtitleMaps maps = SubtitleMapsOf(words);
    std::vector<std::vector<PartSubtitle>> kept;
    if (!partsSubtitleTracks(run, maps.all, maps.chosen, kept))
        return false;
    const std::vector<PartTracks> groups = OutputTracks(kept);
    std::vector<std::string> texts;
    std::vector<bool> scripts;
    for (const PartTracks& group : groups) {
        bool asScripts = false;
        std::optional<std::string> text = OutputTrackText(run, group, asScripts);
        if (!text)
            return false;
        texts.push_back(std::move(*text));
        scripts.push_back(asScripts);
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        XTempFile& file = g == 0 ? run.joinedSubtitlesFile : run.moreSubtitleFiles.emplace_back();
        if (!file.Create("qks", scripts[g] ? ".ass" : ".srt") ||
            !XFileWriteDirect(file, texts[g].data(), texts[g].size())) {
            const int why = errno;
            fail(XStr(L"Could not write the joined subtitles") + InTemporaryFolder(why));
            return std::nullopt;
        }
        const auto first = std::find_if(groups[g].begin(), groups[g].end(),
                                        [](const std::optional<PartSubtitle>& track) { return track.has_value(); });
        const KRAProbedStream& stream = (*first)->stream;
        for (auto [key, value] : {std::pair{L"language=", &stream.language}, {L"title=", &stream.title}})
            if (!value->empty())
                AppendText(run.args, XStr(L"-metadata:s:s:") + XStr::FromULong(g) + L" " +
                                         quoteArgValue(XStr(key) + XStr(value->c_str())));
    }
    run.joinedSubtitleLines = KRASubtitleLinesOf(texts.front());
    for (KRASubtitleLine& line : run.joinedSubtitleLines) {
        line.fromMS -= run.subtitleRetime().keepFromMS;
        line.toMS -= run.subtitleRetime().keepFromMS;
    }
    run.joinedSubtitlesStyled = scripts.front();
    return true;
}

bool KRACommandStage::partsSubtitleTracks(KRACommand& run, bool all, const std::vector<int>& chosen,
                                          std::vector<std::vector<PartSubtitle>>& kept)
{
    const auto quit = KRAQuitCheck(run.arg.events);
    bool any = false;
    for (const XStr& source : run.sources) {
        const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
        if (!found.json)
            return false;
        std::vector<PartSubtitle> own;
        for (const KRAProbedStream& stream : KRAProbedFileOf(*found.json).streams)
            if (stream.kind == KRAProbedStream::Subtitle)
                own.push_back(PartSubtitle{stream, static_cast<int>(own.size())});
        std::vector<PartSubtitle>& part = kept.emplace_back();
        for (const PartSubtitle& track : own)
            if (all              ? true
                : chosen.empty() ? track.track == 0
                                 : std::find(chosen.begin(), chosen.end(), track.track) != chosen.end())
                part.push_back(track);
        for (const PartSubtitle& track : part) {
            if (!IsTextSubtitle(track.stream.codec)) {
                run.subtitlesNotCarried = XStr(L"The subtitles were left out: '") + source +
                                          L"' holds them as pictures, which a join cannot move to their place";
                return false;
            }
        }
        any = any || !part.empty();
    }
    return any;
}

void KRACommandStage::addExtraInputs(KRACommand& run)
{
    for (const XStr& input : run.extraInputs) {
        run.argv.Add(L"-i");
        run.argv.Add(FileArgument(input));
        AppendText(run.inputText, XStr(L"-i ") + XQuoteArgument(FileArgument(input)));
    }
}
