#include "engine/after/KRAStreamInventory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <optional>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAContainers.h"
#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRAOptionWords.h"
#include "media/FFprobeInfo.h"

namespace {

// The type letter a map names, and whether a stream of this kind is of that type.
bool OfType(wchar_t type, KRAProbedStream::Kind kind)
{
    switch (type) {
    case L'v':
        return kind == KRAProbedStream::Picture || kind == KRAProbedStream::Cover;
    case L'V':
        return kind == KRAProbedStream::Picture;
    case L'a':
        return kind == KRAProbedStream::Sound;
    case L's':
        return kind == KRAProbedStream::Subtitle;
    default:
        return false;
    }
}

// Whether one map of the first input ("0", "0:a", "0:v:1", "0:3", without its "-" and "?")
// names the stream; nullopt for a form not read here.
std::optional<bool> MapNames(const std::wstring& spec, KRAProbedStream::Kind kind, int typeIndex, int index)
{
    if (spec == L"0")
        return true;
    if (spec.size() < 3 || spec.compare(0, 2, L"0:") != 0)
        return std::nullopt;
    const std::wstring rest = spec.substr(2);
    const auto number = [](const std::wstring& text) -> std::optional<int> {
        if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), iswdigit))
            return std::nullopt;
        return std::stoi(text);
    };
    if (const std::optional<int> absolute = number(rest))
        return *absolute == index;
    if (rest.size() == 1 && std::wstring(L"vVasdt").find(rest[0]) != std::wstring::npos)
        return OfType(rest[0], kind);
    if (rest.size() >= 3 && rest[1] == L':' && std::wstring(L"vVasdt").find(rest[0]) != std::wstring::npos) {
        const std::optional<int> n = number(rest.substr(2));
        if (!n)
            return std::nullopt;
        if (!OfType(rest[0], kind))
            return false;
        // "V" counts pictures without covers: the caller's index counts both, as "v" does.
        return *n == typeIndex;
    }
    return std::nullopt;
}

const wchar_t* KindWord(KRAProbedStream::Kind kind, bool many)
{
    switch (kind) {
    case KRAProbedStream::Picture:
        return many ? L"pictures" : L"picture";
    case KRAProbedStream::Sound:
        return many ? L"sound tracks" : L"sound track";
    case KRAProbedStream::Subtitle:
        return many ? L"subtitle tracks" : L"subtitle track";
    case KRAProbedStream::Cover:
        return many ? L"cover pictures" : L"cover picture";
    default:
        return L"";
    }
}

XStr Count(size_t left, size_t all, KRAProbedStream::Kind kind)
{
    return XStr::FromLong(static_cast<int64_t>(left)) + L" of " + XStr::FromLong(static_cast<int64_t>(all)) + L" " +
           KindWord(kind, all != 1);
}

// "sound track 2": a stream among several of its kind the output should hold.
XStr StreamName(KRAProbedStream::Kind kind, size_t number)
{
    return XStr(KindWord(kind, false)) + L" " + XStr::FromLong(static_cast<int64_t>(number + 1));
}

XStr Several(int count, const wchar_t* one, const wchar_t* many)
{
    return XStr::FromLong(count) + L" " + (count == 1 ? one : many);
}

XStr Quoted(const std::wstring& text)
{
    return XStr(L"'") + XStr(text.c_str()) + L"'";
}

// Whether two tags name the same language: ISO 639-2 gives some languages two codes, and a
// container may keep the other one (ASF writes "fra" back as "fre").
bool SameLanguage(const std::wstring& one, const std::wstring& other)
{
    static const std::pair<const wchar_t*, const wchar_t*> kTwoCodes[] = {
        {L"fra", L"fre"}, {L"deu", L"ger"}, {L"zho", L"chi"}, {L"ces", L"cze"}, {L"nld", L"dut"},
        {L"fas", L"per"}, {L"ell", L"gre"}, {L"eus", L"baq"}, {L"hye", L"arm"}, {L"kat", L"geo"},
        {L"isl", L"ice"}, {L"mkd", L"mac"}, {L"mri", L"mao"}, {L"msa", L"may"}, {L"mya", L"bur"},
        {L"ron", L"rum"}, {L"slk", L"slo"}, {L"sqi", L"alb"}, {L"bod", L"tib"}, {L"cym", L"wel"}};
    if (one == other)
        return true;
    return std::any_of(std::begin(kTwoCodes), std::end(kTwoCodes), [&](const auto& codes) {
        return (one == codes.first && other == codes.second) || (one == codes.second && other == codes.first);
    });
}

// What the output does not carry of what the source holds beside its streams' pictures and
// sounds; expected and held are the streams of each kind the comparison paired.
std::vector<XStr> LostOfTheSource(const KRAProbedFile& source, const KRAProbedFile& output,
                                  const std::vector<const KRAProbedStream*> (&expected)[4],
                                  const std::vector<const KRAProbedStream*> (&held)[4], bool copied, bool joined,
                                  const KRAContainer* written)
{
    std::vector<XStr> lost;
    if (output.attachments < source.attachments) {
        const int missing = source.attachments - output.attachments;
        lost.push_back(XStr(L"left out ") + (source.fonts == source.attachments
                                                 ? Several(missing, L"attached font", L"attached fonts")
                                                 : Several(missing, L"attached file", L"attached files")));
    }
    if (output.dataStreams < source.dataStreams)
        lost.push_back(XStr(L"left out ") +
                       Several(source.dataStreams - output.dataStreams, L"data stream", L"data streams"));
    if (output.chapters < source.chapters)
        lost.push_back((output.chapters == 0 ? XStr(L"has no chapters")
                                             : XStr(L"has ") + Several(output.chapters, L"chapter", L"chapters")) +
                       L", where the source has " + XStr::FromLong(source.chapters));
    // Only what the output's container holds at all: a WAV holds no language, MP4 and TS no
    // track's title, TS no title of the file. Containers read back alike differ in this (a 3GP
    // keeps no file tag ffprobe reads, an MP4 does): the one written says.
    const KRAContainer* container = written ? written : KRAContainerReadBackAs(output.formatName);
    const bool keepsLanguages = container && container->languages;
    const bool keepsTitles = container && container->trackTitles;
    const bool keepsFileTags = container && container->fileTags;
    // A tag is kept where the output holds it, as the file's or a track's: the run itself moves
    // an Ogg sound track's tags to the file's, and an Ogg output holds the file's on its track.
    const auto titledTrack = [&output](const std::wstring& title) {
        return std::any_of(output.streams.begin(), output.streams.end(),
                           [&title](const KRAProbedStream& stream) { return stream.title == title; });
    };
    // A joined track is made of every part's: it has no one part's language.
    for (const KRAProbedStream::Kind kind : {KRAProbedStream::Sound, KRAProbedStream::Subtitle}) {
        if (joined)
            break;
        const auto& want = expected[kind];
        const auto& have = held[kind];
        for (size_t n = 0; n < std::min(want.size(), have.size()); ++n) {
            const XStr name = want.size() > 1 ? StreamName(kind, n) : XStr(KindWord(kind, false));
            if (keepsLanguages && !want[n]->language.empty() && !SameLanguage(want[n]->language, have[n]->language))
                lost.push_back(XStr(L"lost the language of the ") + name + L" (" + Quoted(want[n]->language) + L")");
            if (keepsTitles && !want[n]->title.empty() && want[n]->title != have[n]->title &&
                want[n]->title != output.title)
                lost.push_back(XStr(L"lost the title of the ") + name + L" (" + Quoted(want[n]->title) + L")");
        }
    }
    std::vector<std::wstring> names;
    for (auto [from, to, name] : {std::tuple{&source.title, &output.title, L"title"},
                                  {&source.artist, &output.artist, L"artist"},
                                  {&source.album, &output.album, L"album"}})
        if (keepsFileTags && !from->empty() && *from != *to && !(from == &source.title && titledTrack(*from)))
            names.push_back(name);
    if (!names.empty()) {
        XStr list;
        for (size_t i = 0; i < names.size(); ++i)
            list += XStr(i == 0 ? L"" : i + 1 == names.size() ? L" and " : L", ") + names[i].c_str();
        lost.push_back(XStr(L"lost the source's ") + list);
    }
    // A copied picture keeps its size; its turn is a note beside it that a container may drop.
    // An encoded one is turned as it is encoded.
    const auto& pictures = expected[KRAProbedStream::Picture];
    const auto& shown = held[KRAProbedStream::Picture];
    if (copied && !pictures.empty() && !shown.empty() && pictures[0]->rotation != shown[0]->rotation &&
        pictures[0]->width == shown[0]->width && pictures[0]->height == shown[0]->height)
        lost.push_back(XStr(L"lost the source's rotation (") + XStr::FromLong(pictures[0]->rotation) + L"\u00b0)");
    return lost;
}

} // namespace

bool KRAStreamChoice::mapped(KRAProbedStream::Kind kind, int typeIndex, int index) const
{
    bool chosen = false, refused = false;
    for (const std::wstring& map : maps) {
        std::wstring spec = map;
        const bool negative = !spec.empty() && spec[0] == L'-';
        if (negative)
            spec.erase(0, 1);
        if (!spec.empty() && spec.back() == L'?')
            spec.pop_back();
        const std::optional<bool> names = MapNames(spec, kind, typeIndex, index);
        if (negative)
            refused = refused || names.value_or(false);
        else
            chosen = chosen || names.value_or(true);
    }
    return chosen && !refused;
}

KRAStreamChoice KRAStreamChoiceOf(const std::vector<std::wstring>& argv)
{
    KRAStreamChoice choice;
    choice.dropsPicture = choice.dropsCovers = KRADrops(argv, KRAStreamKind::Picture);
    choice.dropsSound = KRADrops(argv, KRAStreamKind::Sound) || KRASilencesSound(argv);
    choice.dropsSubtitles = KRADrops(argv, KRAStreamKind::Subtitle);
    choice.maps = KRAInputMaps(argv);
    choice.graphMaps = KRAMapsGraph(argv);
    return choice;
}

namespace {

using Kind = KRAProbedStream::Kind;
constexpr Kind kKinds[] = {KRAProbedStream::Picture, KRAProbedStream::Sound, KRAProbedStream::Subtitle,
                           KRAProbedStream::Cover};
using Streams = std::vector<const KRAProbedStream*>;

// The source's streams of each kind the output should hold, and those it may lack without a
// choice; then the output's streams paired with them.
struct Pairing {
    Streams expected[4];
    size_t all[4] = {}, leftOut[4] = {};
    int64_t sourceEarliest = -1; // where the source's first stream starts; -1: none
    Streams held[4];
    int64_t earliest = -1; // the same of the output
};

void ExpectFromSource(const KRAProbedFile& source, const KRAStreamChoice& choice, Pairing& pairing)
{
    const bool hasPicture = std::any_of(source.streams.begin(), source.streams.end(),
                                        [](const auto& s) { return s.kind == Kind::Picture && !s.empty; });
    int typeIndex[4] = {}, videoIndex = 0;
    for (size_t i = 0; i < source.streams.size(); ++i) {
        const KRAProbedStream& stream = source.streams[i];
        if (stream.kind == Kind::Other)
            continue;
        const int k = static_cast<int>(stream.kind);
        const bool video = stream.kind == Kind::Picture || stream.kind == Kind::Cover;
        const int index = video ? videoIndex++ : typeIndex[k]++;
        // A track without packets holds nothing to keep: a muxer that writes no empty track
        // loses nothing.
        if (stream.empty)
            continue;
        if (stream.kind != Kind::Cover)
            pairing.sourceEarliest =
                pairing.sourceEarliest < 0 ? stream.startMS : std::min(pairing.sourceEarliest, stream.startMS);
        const bool dropped = (stream.kind == Kind::Picture && choice.dropsPicture) ||
                             (stream.kind == Kind::Cover && choice.dropsCovers) ||
                             (stream.kind == Kind::Sound && choice.dropsSound) ||
                             (stream.kind == Kind::Subtitle && choice.dropsSubtitles);
        if (dropped)
            continue;
        ++pairing.all[k];
        if (!choice.maps.empty()) {
            if (choice.mapped(stream.kind, index, static_cast<int>(i)))
                pairing.expected[k].push_back(&stream);
            continue;
        }
        // ffmpeg's own choice: one stream of each kind, a cover only where there is no picture.
        const bool first = pairing.all[k] == 1 && (stream.kind != Kind::Cover || !hasPicture);
        if (first)
            pairing.expected[k].push_back(&stream);
        else
            ++pairing.leftOut[k];
    }
}

// The silence an encoder puts before a sound's first sample, where its container has no way to
// skip it: an MP3 in FLV or AVI starts at the output's zero and is heard a priming later, so a
// picture that starts then starts with the sound. 0 where the codec has none known.
int64_t PrimingMS(const KRAProbedStream& stream)
{
    if (stream.kind != Kind::Sound || stream.sampleRate <= 0)
        return 0;
    // LAME's own delay and the decoder's, in samples.
    const int64_t samples = stream.codec == L"mp3" ? 1105 : 0;
    return samples * 1000 / stream.sampleRate;
}

void PairWithOutput(const KRAProbedFile& output, Pairing& pairing)
{
    for (const KRAProbedStream& stream : output.streams) {
        if (stream.kind == Kind::Other)
            continue;
        pairing.held[static_cast<int>(stream.kind)].push_back(&stream);
        const int64_t heard = stream.startMS + PrimingMS(stream);
        pairing.earliest = pairing.earliest < 0 ? heard : std::min(pairing.earliest, heard);
    }
    // A cover encoded as a picture of its own (an MP3's cover in an MP4) is still there: the
    // pictures beyond those the source's own pictures stand for are its covers.
    Streams& pictures = pairing.held[Kind::Picture];
    Streams& covers = pairing.held[Kind::Cover];
    for (size_t i = pairing.expected[Kind::Picture].size();
         i < pictures.size() && covers.size() < pairing.expected[Kind::Cover].size(); ++i)
        covers.push_back(pictures[i]);
}

// Whether the output holds as many streams of the kind as it should. Without a choice of the
// user's, a container that takes no subtitles or no cover leaves them out: the source keeps
// them, but the output is what was asked for. A join takes the sound tracks all parts have, and
// no subtitles or covers.
void CountKind(Kind kind, const KRAStreamChoice& choice, const KRAStreamTimeline& timeline, Pairing& pairing,
               std::vector<XStr>& findings, std::vector<XStr>& containerLimits)
{
    const int k = static_cast<int>(kind);
    const Streams& want = pairing.expected[k];
    const Streams& have = pairing.held[k];
    const bool joinTakesLess = timeline.joinedMS >= 0 && (kind == Kind::Subtitle || kind == Kind::Cover ||
                                                          (kind == Kind::Sound && !have.empty()));
    const bool byDefault = (choice.maps.empty() && (kind == Kind::Subtitle || kind == Kind::Cover)) || joinTakesLess;
    // A cover the container cannot hold is not one Stream Selection could keep.
    const bool noCoverHeld = kind == Kind::Cover && have.empty() && !joinTakesLess && choice.container &&
                             !choice.container->cover && !choice.container->picturesOnly;
    if (have.size() < want.size() && byDefault && noCoverHeld)
        containerLimits.push_back(XStr(L"holds no cover picture: the ") + choice.container->shown +
                                  L" container holds none");
    else if (have.size() < want.size() && byDefault)
        pairing.leftOut[k] += want.size() - have.size();
    else if (kind == Kind::Sound && have.size() == 1 && want.size() > 1 && !choice.oneSoundTrack.IsEmpty())
        containerLimits.push_back(XStr(L"holds ") + Count(1, want.size(), kind) + L": " + choice.oneSoundTrack);
    else if (have.size() < want.size())
        findings.push_back(have.empty()
                               ? XStr(L"holds no ") + KindWord(kind, want.size() > 1)
                               : XStr(L"holds ") + Count(have.size(), want.size(), kind) + L" that the settings keep");
}

// Whether each kept picture and sound starts and lasts as the source's part it stands for.
void MeasureKind(Kind kind, const KRAProbedFile& source, const KRAProbedFile& output, const KRAStreamTimeline& timeline,
                 const Pairing& pairing, std::vector<XStr>& findings)
{
    const int k = static_cast<int>(kind);
    const Streams& want = pairing.expected[k];
    const Streams& have = pairing.held[k];
    const double factor = kind == Kind::Picture ? timeline.pictureFactor : timeline.soundFactor;
    for (size_t n = 0; n < std::min(want.size(), have.size()); ++n) {
        const KRAProbedStream& from = *want[n];
        const KRAProbedStream& to = *have[n];
        const int64_t sourceMS = from.lengthMS >= 0 ? from.lengthMS : source.lengthMS;
        // Where the stream lies on the source's timeline: a picture that starts after the
        // sound there may start as late in the output, less what the cut took off.
        const int64_t offset = timeline.repeat > 1 || pairing.sourceEarliest < 0
                                   ? 0
                                   : std::max<int64_t>(0, from.startMS - pairing.sourceEarliest);
        int64_t late = 0;
        if (kind == Kind::Picture && pairing.earliest >= 0 && timeline.opensOutput) {
            const double rate = to.frameRate > 0 ? to.frameRate : 25.0;
            const int64_t own = static_cast<int64_t>(
                std::llround(factor * double(std::max<int64_t>(0, offset - timeline.keptStartMS))));
            if (to.startMS - pairing.earliest - own > static_cast<int64_t>(std::ceil(2000.0 / rate)) + 1) {
                late = to.startMS - pairing.earliest - own;
                findings.push_back(
                    XStr(timeline.copied ? L"has a copied picture that starts " : L"has a picture that starts ") +
                    KRAShortSpan(late) + L" late" +
                    (timeline.copied ? L": a copy can only start at a key frame" : L""));
            }
        }
        if (!timeline.lengthsPromised)
            continue;
        int64_t expectedMS =
            timeline.joinedMS < 0 ? -1 : static_cast<int64_t>(std::llround(factor * double(timeline.joinedMS)));
        if (expectedMS < 0) {
            if (sourceMS < 0)
                continue;
            // The part kept is the source's, then sped up or slowed down.
            const int64_t begin = std::max(offset, timeline.keptStartMS);
            int64_t end = offset + static_cast<int64_t>(std::llround(timeline.repeat * double(sourceMS)));
            if (timeline.keptEndMS >= 0)
                end = std::min(end, timeline.keptEndMS);
            expectedMS = static_cast<int64_t>(std::llround(factor * double(std::max<int64_t>(0, end - begin))));
        }
        // A count of pictures the user's own words ask is the length promised, where it is shorter.
        const double pictureRate = to.frameRate > 0 ? to.frameRate : from.frameRate;
        if (kind == Kind::Picture && timeline.pictureFrames >= 0 && pictureRate > 0)
            expectedMS = std::min(
                expectedMS, static_cast<int64_t>(std::llround(1000.0 * double(timeline.pictureFrames) / pictureRate)));
        const int64_t lengthMS = to.lengthMS >= 0 ? to.lengthMS : output.lengthMS;
        if (lengthMS < 0 || expectedMS <= 0)
            continue;
        // A late start already says what is missing at the beginning.
        const int64_t tolerance = std::max<int64_t>(500, expectedMS / 100) + late;
        if (lengthMS < expectedMS - tolerance)
            findings.push_back(
                XStr(L"has ") + XStr(L"a ") + (want.size() > 1 ? StreamName(kind, n) : XStr(KindWord(kind, false))) +
                L" " + formatTrimTime(lengthMS) + L" long, where " + formatTrimTime(expectedMS) + L" was expected");
    }
}

// "1 of 2 sound tracks and 1 subtitle track": what the output left out without a choice.
XStr LeftOutText(const Pairing& pairing)
{
    XStr text;
    for (Kind kind : kKinds) {
        const int k = static_cast<int>(kind);
        if (pairing.leftOut[k] == 0)
            continue;
        if (!text.IsEmpty())
            text += L" and ";
        text += pairing.leftOut[k] == pairing.all[k] ? XStr::FromLong(static_cast<int64_t>(pairing.leftOut[k])) + L" " +
                                                           KindWord(kind, pairing.leftOut[k] != 1)
                                                     : Count(pairing.leftOut[k], pairing.all[k], kind);
    }
    return text;
}

} // namespace

KRAStreamReport KRACompareStreams(const KRAProbedFile& source, const KRAProbedFile& output,
                                  const KRAStreamChoice& choice, const KRAStreamTimeline& timeline)
{
    Pairing pairing;
    ExpectFromSource(source, choice, pairing);
    PairWithOutput(output, pairing);
    std::vector<XStr> findings, containerLimits;
    for (Kind kind : kKinds) {
        CountKind(kind, choice, timeline, pairing, findings, containerLimits);
        // A subtitle's length is that of its last line, a cover's none.
        if (kind != Kind::Subtitle && kind != Kind::Cover)
            MeasureKind(kind, source, output, timeline, pairing, findings);
    }
    KRAStreamReport report;
    report.lost = LostOfTheSource(source, output, pairing.expected, pairing.held, timeline.copied,
                                  timeline.joinedMS >= 0, choice.container);
    report.lost.insert(report.lost.end(), containerLimits.begin(), containerLimits.end());
    // What a copy could not take (it starts at a key frame) is kept with a warning; anything
    // else missing means the output is not what the settings make.
    (timeline.copied ? report.copyLimits : report.missing) = std::move(findings);
    report.leftOut = LeftOutText(pairing);
    return report;
}

KRAStreamReport KRACompareJoin(const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                               const KRAStreamChoice& choice, KRAStreamTimeline timeline)
{
    KRAStreamReport joined;
    const auto add = [](std::vector<XStr>& into, const std::vector<XStr>& lines) {
        for (const XStr& line : lines)
            if (std::none_of(into.begin(), into.end(), [&](const XStr& known) { return known == line; }))
                into.push_back(line);
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        timeline.opensOutput = i == 0;
        const KRAStreamReport report = KRACompareStreams(parts[i], output, choice, timeline);
        add(joined.missing, report.missing);
        add(joined.copyLimits, report.copyLimits);
        add(joined.lost, report.lost);
        if (joined.leftOut.IsEmpty())
            joined.leftOut = report.leftOut;
    }
    return joined;
}

int64_t KRAHeldBeyondHeaderMS(const KRAProbedFile& file)
{
    if (file.sizeBytes <= 0 || file.lengthMS < 0 || file.streams.size() != 1)
        return -1;
    const KRAProbedStream& sound = file.streams.front();
    if (sound.kind != KRAProbedStream::Sound || sound.codec.rfind(L"pcm_", 0) != 0 || sound.bitRate <= 0)
        return -1;
    const int64_t heldMS = static_cast<int64_t>(double(file.sizeBytes) * 8000.0 / double(sound.bitRate));
    return heldMS > file.lengthMS + std::max<int64_t>(1000, file.lengthMS / 10) ? heldMS : -1;
}

bool KRACountsSettle(const KRAProbedFile& source, const std::optional<KRAProbedFile>& output,
                     const KRAStreamChoice& choice, const KRAStreamTimeline& timeline)
{
    if (!source.readable || !output || KRAHeldBeyondHeaderMS(source) >= 0)
        return false;
    const KRAStreamReport report = KRACompareStreams(source, *output, choice, timeline);
    return report.missing.empty() && report.copyLimits.empty();
}

XStr KRAShortSpan(int64_t ms)
{
    ms = std::max<int64_t>(0, ms);
    if (ms < 10000)
        return XStr::FromFormat(L"%.1f s", static_cast<double>(ms) / 1000.0);
    const int64_t seconds = (ms + 500) / 1000;
    if (seconds < 60)
        return XStr::FromLong(seconds) + L" s";
    return XStr::FromLong(seconds / 60) + L" min " + XStr::FromLong(seconds % 60) + L" s";
}

bool KRASameSubtitleLines(const std::vector<KRASubtitleLine>& expected, const std::vector<KRASubtitleLine>& found,
                          const XStr& which, int64_t tolerance, std::vector<XStr>& lost)
{
    if (found.size() != expected.size()) {
        lost.push_back(XStr(L"has ") + XStr::FromLong(int64_t(found.size())) + L" lines in its " + which +
                       L", where the part of the source kept has " + XStr::FromLong(int64_t(expected.size())));
        return false;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const int64_t off =
            std::max(std::llabs(found[i].fromMS - expected[i].fromMS), std::llabs(found[i].toMS - expected[i].toMS));
        if (off > tolerance) {
            lost.push_back(XStr(L"shows line ") + XStr::FromLong(int64_t(i) + 1) + L" of its " + which + L" from " +
                           KRAShortSpan(found[i].fromMS) + L" to " + KRAShortSpan(found[i].toMS) +
                           L", where it belongs from " + KRAShortSpan(expected[i].fromMS) + L" to " +
                           KRAShortSpan(expected[i].toMS));
            return false;
        }
    }
    return true;
}
