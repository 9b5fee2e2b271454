#include "engine/after/KRAStreamInventory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <optional>

#include "engine/words/KRAArgText.h"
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

// What the output does not carry of what the source holds beside its streams' pictures and
// sounds; expected and held are the streams of each kind the comparison paired.
std::vector<XStr> LostOfTheSource(const KRAProbedFile& source, const KRAProbedFile& output,
                                  const std::vector<const KRAProbedStream*> (&expected)[4],
                                  const std::vector<const KRAProbedStream*> (&held)[4], bool copied, bool joined)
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
    // track's title, TS no title of the file.
    const auto holds = [&output](std::initializer_list<const wchar_t*> formats) {
        return std::any_of(formats.begin(), formats.end(),
                           [&output](const wchar_t* f) { return output.formatName.find(f) != std::wstring::npos; });
    };
    const bool keepsLanguages = holds({L"matroska", L"mov", L"mpegts", L"ogg", L"nut", L"asf"});
    const bool keepsTitles = holds({L"matroska", L"ogg", L"nut"});
    const bool keepsFileTags = holds({L"matroska", L"mov", L"mp3", L"ogg", L"flac", L"asf", L"nut"});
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
            if (keepsLanguages && !want[n]->language.empty() && want[n]->language != have[n]->language)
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

KRAStreamReport KRACompareStreams(const KRAProbedFile& source, const KRAProbedFile& output,
                                  const KRAStreamChoice& choice, const KRAStreamTimeline& timeline)
{
    using Kind = KRAProbedStream::Kind;
    constexpr Kind kKinds[] = {KRAProbedStream::Picture, KRAProbedStream::Sound, KRAProbedStream::Subtitle,
                               KRAProbedStream::Cover};
    KRAStreamReport report;

    // The source's streams the output should hold, and those it may lack without a choice.
    std::vector<const KRAProbedStream*> expected[4];
    size_t all[4] = {}, leftOut[4] = {};
    const bool hasPicture = std::any_of(source.streams.begin(), source.streams.end(),
                                        [](const auto& s) { return s.kind == Kind::Picture && !s.empty; });
    int typeIndex[4] = {}, videoIndex = 0;
    int64_t sourceEarliest = -1;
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
            sourceEarliest = sourceEarliest < 0 ? stream.startMS : std::min(sourceEarliest, stream.startMS);
        const bool dropped = (stream.kind == Kind::Picture && choice.dropsPicture) ||
                             (stream.kind == Kind::Cover && choice.dropsCovers) ||
                             (stream.kind == Kind::Sound && choice.dropsSound) ||
                             (stream.kind == Kind::Subtitle && choice.dropsSubtitles);
        if (dropped)
            continue;
        ++all[k];
        if (!choice.maps.empty()) {
            if (choice.mapped(stream.kind, index, static_cast<int>(i)))
                expected[k].push_back(&stream);
            continue;
        }
        // ffmpeg's own choice: one stream of each kind, a cover only where there is no picture.
        const bool first = all[k] == 1 && (stream.kind != Kind::Cover || !hasPicture);
        if (first)
            expected[k].push_back(&stream);
        else
            ++leftOut[k];
    }

    std::vector<const KRAProbedStream*> held[4];
    int64_t earliest = -1;
    for (const KRAProbedStream& stream : output.streams) {
        if (stream.kind == Kind::Other)
            continue;
        held[static_cast<int>(stream.kind)].push_back(&stream);
        earliest = earliest < 0 ? stream.startMS : std::min(earliest, stream.startMS);
    }
    // A cover encoded as a picture of its own (an MP3's cover in an MP4) is still there: the
    // pictures beyond those the source's own pictures stand for are its covers.
    const size_t wantedPictures = expected[Kind::Picture].size();
    for (size_t i = wantedPictures;
         i < held[Kind::Picture].size() && held[Kind::Cover].size() < expected[Kind::Cover].size(); ++i)
        held[Kind::Cover].push_back(held[Kind::Picture][i]);

    std::vector<XStr> findings, containerLimits;
    for (Kind kind : kKinds) {
        const int k = static_cast<int>(kind);
        const auto& want = expected[k];
        const auto& have = held[k];
        // Without a choice of the user's, a container that takes no subtitles or no cover
        // leaves them out: the source keeps them, but the output is what was asked for.
        // A join takes the sound tracks all parts have, and no subtitles or covers.
        const bool joinTakesLess = timeline.joinedMS >= 0 && (kind == Kind::Subtitle || kind == Kind::Cover ||
                                                              (kind == Kind::Sound && !have.empty()));
        const bool byDefault =
            (choice.maps.empty() && (kind == Kind::Subtitle || kind == Kind::Cover)) || joinTakesLess;
        if (have.size() < want.size() && byDefault)
            leftOut[k] += want.size() - have.size();
        else if (kind == Kind::Sound && have.size() == 1 && want.size() > 1 && !choice.oneSoundTrack.IsEmpty())
            containerLimits.push_back(XStr(L"holds ") + Count(1, want.size(), kind) + L": " + choice.oneSoundTrack);
        else if (have.size() < want.size())
            findings.push_back(have.empty() ? XStr(L"holds no ") + KindWord(kind, want.size() > 1)
                                            : XStr(L"holds ") + Count(have.size(), want.size(), kind) +
                                                  L" that the settings keep");
        if (kind == Kind::Subtitle || kind == Kind::Cover)
            continue; // their length is that of their last line, or none
        const double factor = kind == Kind::Picture ? timeline.pictureFactor : timeline.soundFactor;
        for (size_t n = 0; n < std::min(want.size(), have.size()); ++n) {
            const KRAProbedStream& from = *want[n];
            const KRAProbedStream& to = *have[n];
            const int64_t sourceMS = from.lengthMS >= 0 ? from.lengthMS : source.lengthMS;
            // Where the stream lies on the source's timeline: a picture that starts after the
            // sound there may start as late in the output, less what the cut took off.
            const int64_t offset =
                timeline.repeat > 1 || sourceEarliest < 0 ? 0 : std::max<int64_t>(0, from.startMS - sourceEarliest);
            int64_t late = 0;
            if (kind == Kind::Picture && earliest >= 0 && timeline.opensOutput) {
                const double rate = to.frameRate > 0 ? to.frameRate : 25.0;
                const int64_t own = static_cast<int64_t>(
                    std::llround(factor * double(std::max<int64_t>(0, offset - timeline.keptStartMS))));
                if (to.startMS - earliest - own > static_cast<int64_t>(std::ceil(2000.0 / rate)) + 1) {
                    late = to.startMS - earliest - own;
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
            const int64_t lengthMS = to.lengthMS >= 0 ? to.lengthMS : output.lengthMS;
            if (lengthMS < 0 || expectedMS <= 0)
                continue;
            // A late start already says what is missing at the beginning.
            const int64_t tolerance = std::max<int64_t>(500, expectedMS / 100) + late;
            if (lengthMS < expectedMS - tolerance)
                findings.push_back(XStr(L"has ") + XStr(L"a ") +
                                   (want.size() > 1 ? StreamName(kind, n) : XStr(KindWord(kind, false))) + L" " +
                                   formatTrimTime(lengthMS) + L" long, where " + formatTrimTime(expectedMS) +
                                   L" was expected");
        }
    }
    report.lost = LostOfTheSource(source, output, expected, held, timeline.copied, timeline.joinedMS >= 0);
    report.lost.insert(report.lost.end(), containerLimits.begin(), containerLimits.end());
    // What a copy could not take (it starts at a key frame) is kept with a warning; anything
    // else missing means the output is not what the settings make.
    (timeline.copied ? report.copyLimits : report.missing) = std::move(findings);

    for (Kind kind : kKinds) {
        const int k = static_cast<int>(kind);
        if (leftOut[k] == 0)
            continue;
        if (!report.leftOut.IsEmpty())
            report.leftOut += L" and ";
        report.leftOut += leftOut[k] == all[k] ? XStr::FromLong(static_cast<int64_t>(leftOut[k])) + L" " +
                                                     KindWord(kind, leftOut[k] != 1)
                                               : Count(leftOut[k], all[k], kind);
    }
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
