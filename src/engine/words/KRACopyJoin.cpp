#include "engine/words/KRACopyJoin.h"

#include <cmath>
#include <optional>

namespace {

// The track-th stream of the kind, counted as a map's "0:a:N" counts them.
const FFprobeStream* Track(const FFprobeStreamList& list, FFprobeStream::Kind kind, int track)
{
    for (const FFprobeStream& stream : list.streams) {
        if (stream.kind == kind && track-- == 0)
            return &stream;
    }
    return nullptr;
}

int TrackCount(const FFprobeStreamList& list, FFprobeStream::Kind kind)
{
    int count = 0;
    for (const FFprobeStream& stream : list.streams)
        count += stream.kind == kind ? 1 : 0;
    return count;
}

XStr RateText(double rate)
{
    return XStr::FromDouble(rate, 3, false);
}

// A picture that says nothing of its pixels' shape has square ones.
XStr PixelShape(const XStr& ratio)
{
    return ratio.IsEmpty() || ratio == XStr(L"0:1") || ratio == XStr(L"N/A") ? XStr(L"1:1") : ratio;
}

// One way two parts' streams differ: what it is, and each part's value.
struct Difference {
    const wchar_t* what; // "picture sizes"
    XStr first, other;
};

bool Differ(const XStr& a, const XStr& b)
{
    return !a.IsEmpty() && !b.IsEmpty() && !(a == b);
}

// A copied stream must match in every detail a player reads from the first part's description.
std::optional<Difference> PictureDifference(const FFprobeStream& a, const FFprobeStream& b)
{
    if (!(a.codecName == b.codecName))
        return Difference{L"picture codecs", a.codecName, b.codecName};
    if (a.width > 0 && b.width > 0 && (a.width != b.width || a.height != b.height))
        return Difference{L"picture sizes", XStr::FromLong(a.width) + L"x" + XStr::FromLong(a.height),
                          XStr::FromLong(b.width) + L"x" + XStr::FromLong(b.height)};
    if (a.rotation != b.rotation)
        return Difference{L"picture turns", XStr::FromLong(a.rotation) + L" degrees",
                          XStr::FromLong(b.rotation) + L" degrees"};
    if (!(PixelShape(a.sampleAspectRatio) == PixelShape(b.sampleAspectRatio)))
        return Difference{L"pixel shapes", PixelShape(a.sampleAspectRatio), PixelShape(b.sampleAspectRatio)};
    if (Differ(a.pixelFormat, b.pixelFormat))
        return Difference{L"pixel formats", a.pixelFormat, b.pixelFormat};
    if (Differ(a.profile, b.profile))
        return Difference{L"profiles", a.profile, b.profile};
    // A player times every part at the rate the file declares, the first part's: a later part of
    // another rate would run fast or slow against its sound. 29.97 is not 30.
    const double rateA = KRAFrameRateOf(a), rateB = KRAFrameRateOf(b);
    if (KRAOtherFrameRate(rateA, rateB))
        return Difference{L"frame rates", RateText(rateA), RateText(rateB)};
    return std::nullopt;
}

std::optional<Difference> SoundDifference(const FFprobeStream& a, const FFprobeStream& b)
{
    if (!(a.codecName == b.codecName))
        return Difference{L"sound codecs", a.codecName, b.codecName};
    if (a.sampleRate > 0 && b.sampleRate > 0 && a.sampleRate != b.sampleRate)
        return Difference{L"sound sample rates", XStr::FromLong(a.sampleRate) + L" Hz",
                          XStr::FromLong(b.sampleRate) + L" Hz"};
    if (a.channels > 0 && b.channels > 0 && a.channels != b.channels)
        return Difference{L"sound channel counts", XStr::FromLong(a.channels), XStr::FromLong(b.channels)};
    if (Differ(a.channelLayout, b.channelLayout))
        return Difference{L"sound channel layouts", a.channelLayout, b.channelLayout};
    if (Differ(a.sampleFormat, b.sampleFormat))
        return Difference{L"sound sample formats", a.sampleFormat, b.sampleFormat};
    return std::nullopt;
}

std::optional<Difference> StreamDifference(const FFprobeStream& a, const FFprobeStream& b)
{
    if (a.kind == FFprobeStream::Picture)
        return PictureDifference(a, b);
    if (a.kind == FFprobeStream::Sound)
        return SoundDifference(a, b);
    if (!(a.codecName == b.codecName))
        return Difference{L"subtitle codecs", a.codecName, b.codecName};
    return std::nullopt;
}

// The first difference in the kept tracks of one kind, and the track it is in ("in sound track
// 2"; nothing for the first track of a kind). An encoded picture or sound is decoded from each
// part by its own decoder and fitted to one: only a copied one is compared.
std::optional<Difference> KindDifference(const FFprobeStreamList& first, const FFprobeStreamList& other,
                                         FFprobeStream::Kind kind, const KRAJoinKept& kept, XStr& where)
{
    if (!kept.copied && kind != FFprobeStream::Subtitle)
        return std::nullopt;
    std::vector<int> tracks = kept.tracks;
    if (kept.all) {
        tracks.clear();
        for (int t = 0; t < TrackCount(first, kind); ++t)
            tracks.push_back(t);
    }
    for (const int t : tracks) {
        const FFprobeStream *a = Track(first, kind, t), *b = Track(other, kind, t);
        std::optional<Difference> found = a && b ? StreamDifference(*a, *b) : std::nullopt;
        if (!found)
            continue;
        const wchar_t* name = kind == FFprobeStream::Picture ? L" in picture track "
                              : kind == FFprobeStream::Sound ? L" in sound track "
                                                             : L" in subtitle track ";
        where = t == 0 && kind != FFprobeStream::Subtitle ? XStr() : XStr(name) + XStr::FromLong(t + 1);
        return found;
    }
    return std::nullopt;
}

// The kind of container, as ffprobe names its family first ("matroska" of "matroska,webm").
XStr ContainerOf(const FFprobeStreamList& list)
{
    const int comma = list.formatName.FindChar(L',');
    return comma > 0 ? list.formatName.Left(comma - 1) : list.formatName;
}

} // namespace

double KRAFrameRateOf(const FFprobeStream& picture)
{
    return picture.rFrameRate > 0 ? picture.rFrameRate : picture.avgFrameRate;
}

bool KRAOtherFrameRate(double first, double other)
{
    return first > 0 && other > 0 && std::fabs(first - other) > first * 1e-5;
}

KRAJoinKept KRAJoinKeptOf(const KRAWordList& words, KRAStreamKind kind)
{
    KRAJoinKept kept;
    kept.copied = KRACopies(words, kind);
    if (KRADrops(words, kind))
        return kept;
    const KRAWordList maps = KRAInputMaps(words);
    if (maps.empty()) {
        kept.tracks.push_back(0);
        return kept;
    }
    for (const std::wstring& map : maps) {
        if (map[0] == L'-')
            continue;
        const int track = KRAMappedTrack(map, kind);
        if (map == L"0" || map == L"0?" || (track < 0 && KRAMapChoosesKind(map, kind)))
            kept.all = true;
        else if (track >= 0)
            kept.tracks.push_back(track);
    }
    return kept;
}

std::optional<KRAStreamKind> KRAMixedJoinEncodes(const KRAWordList& words)
{
    const KRAJoinKept picture = KRAJoinKeptOf(words, KRAStreamKind::Picture);
    const KRAJoinKept sound = KRAJoinKeptOf(words, KRAStreamKind::Sound);
    const auto kept = [](const KRAJoinKept& kind) { return kind.all || !kind.tracks.empty(); };
    if (!kept(picture) || !kept(sound) || picture.copied == sound.copied)
        return std::nullopt;
    return picture.copied ? KRAStreamKind::Sound : KRAStreamKind::Picture;
}

bool KRACopyPartsAlike(const std::vector<KRAJoinPart>& parts, const KRAJoinKept& picture, const KRAJoinKept& sound,
                       const KRAJoinKept& subtitle, XStr& why)
{
    if (parts.size() < 2 || !parts.front().streams.readable)
        return true;
    const FFprobeStreamList& first = parts.front().streams;
    for (size_t i = 1; i < parts.size(); ++i) {
        const FFprobeStreamList& other = parts[i].streams;
        if (!other.readable)
            return true;
        XStr where;
        std::optional<Difference> found = KindDifference(first, other, FFprobeStream::Picture, picture, where);
        if (!found)
            found = KindDifference(first, other, FFprobeStream::Sound, sound, where);
        if (!found)
            found = KindDifference(first, other, FFprobeStream::Subtitle, subtitle, where);
        if (!found && Differ(ContainerOf(first), ContainerOf(other)))
            found = Difference{L"containers", ContainerOf(first), ContainerOf(other)};
        if (!found)
            continue;
        const XStr values = XStr(L"'") + parts.front().path + L"' has " + found->first + where + L" and '" +
                            parts[i].path + L"' has " + found->other + where;
        // A turned part is shown at other sides: only one size chosen for all makes them one.
        const bool size = XStr(found->what) == XStr(L"picture sizes") || XStr(found->what) == XStr(L"picture turns");
        why = XStr(L"Files whose ") + found->what + L" differ cannot be joined by copying: " + values +
              L", and a copy keeps each part as it is. Choose an encoder that encodes" +
              (size ? L", with Scale Absolute to give every part one size." : L", which makes every part alike.");
        return false;
    }
    return true;
}
