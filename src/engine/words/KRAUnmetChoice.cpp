/*
 * Checks, before ffmpeg runs, that the source has what the output words choose.
 * KRAChoiceNeedsSource decides from the words alone whether a probe is needed.
 * KRASourceMeetsChoice then compares the probed track counts with sound-only settings and with
 * each numbered map, and words a sentence for the first choice that fails. The other helpers only
 * build that sentence.
 */
#include "engine/words/KRAUnmetChoice.h"

#include <algorithm>
#include <string>

namespace {

// The track of the kind a map chooses by its number, where ffmpeg fails when there is none: no
// "?" after it, nor a "-" that takes a track out, and the kind not left out altogether; -1 else.
int NumberedTrack(const KRAWordList& words, const std::wstring& map, KRAStreamKind kind)
{
    // ffmpeg skips a missing track when the map ends in '?', and a kind the words drop is never
    // looked for, so neither can fail.
    if (map.empty() || map.back() == L'?' || KRADrops(words, kind))
        return -1;
    return KRAMappedTrack(map, kind);
}

bool SoundOnly(const KRAWordList& words)
{
    // Sound-only: picture dropped, sound kept, and subtitles either dropped or never mapped.
    return KRADrops(words, KRAStreamKind::Picture) && !KRADrops(words, KRAStreamKind::Sound) &&
           (KRADrops(words, KRAStreamKind::Subtitle) || !KRAMapsKind(words, KRAStreamKind::Subtitle));
}

const wchar_t* KindName(KRAStreamKind kind)
{
    switch (kind) {
    case KRAStreamKind::Picture:
        return L"video stream";
    case KRAStreamKind::Sound:
        return L"audio stream";
    default:
        return L"subtitle stream";
    }
}

// As Stream Selection names its choices: "the second".
std::wstring Ordinal(int number)
{
    static const wchar_t* const kOrdinals[] = {L"first", L"second",  L"third",  L"fourth", L"fifth",
                                               L"sixth", L"seventh", L"eighth", L"ninth",  L"tenth"};
    // Numbers are zero-based: 1 gives "second", 10 gives "number 11".
    if (number >= 0 && number < 10)
        return kOrdinals[number];
    return L"number " + std::to_wstring(number + 1);
}

std::wstring CountWord(size_t count)
{
    static const wchar_t* const kCounts[] = {L"none", L"only one", L"only two", L"only three"};
    // 0 gives "none", 2 gives "only two", 5 gives "only 5".
    return count < 4 ? kCounts[count] : L"only " + std::to_wstring(count);
}

size_t TracksOf(const KRAProbedFile& source, KRAStreamKind kind)
{
    return static_cast<size_t>(std::count_if(source.streams.begin(), source.streams.end(), [kind](const auto& s) {
        switch (kind) {
        case KRAStreamKind::Picture: // "0:v:N" counts cover pictures too, as ffmpeg does
            return s.kind == KRAProbedStream::Picture || s.kind == KRAProbedStream::Cover;
        case KRAStreamKind::Sound:
            return s.kind == KRAProbedStream::Sound;
        default:
            return s.kind == KRAProbedStream::Subtitle;
        }
    }));
}

} // namespace

bool KRAChoiceNeedsSource(const KRAWordList& words)
{
    // Sound-only settings always need a probe, because the source may have no sound at all.
    if (SoundOnly(words))
        return true;
    for (const std::wstring& map : KRAInputMaps(words))
        for (const KRAStreamKind kind : {KRAStreamKind::Picture, KRAStreamKind::Sound, KRAStreamKind::Subtitle})
            if (NumberedTrack(words, map, kind) >= 0)
                return true;
    return false;
}

bool KRASourceMeetsChoice(const KRAWordList& words, const KRAProbedFile& source, XStr& why)
{
    if (!source.readable)
        return true;
    // First: an extracting page maps the first sound track itself.
    const bool sound = std::any_of(source.streams.begin(), source.streams.end(),
                                   [](const KRAProbedStream& s) { return s.kind == KRAProbedStream::Sound; });
    // This fails only when the settings keep sound alone and the source has no sound track.
    if (SoundOnly(words) && !sound) {
        why = L"The source has no sound, and the settings keep only the sound (the picture is left out): "
              L"there is nothing to convert. Choose an encoder that keeps the picture.";
        return false;
    }
    for (const std::wstring& map : KRAInputMaps(words)) {
        for (const KRAStreamKind kind : {KRAStreamKind::Picture, KRAStreamKind::Sound, KRAStreamKind::Subtitle}) {
            const int track = NumberedTrack(words, map, kind);
            const size_t has = TracksOf(source, kind);
            // The track number is zero-based, so it fails once it reaches the count: "-map 0:a:1"
            // on a source with one sound track gives track 1 and has 1, and the sentence reads
            // "chooses the second audio stream (-map 0:a:1), and the source has only one".
            if (track < 0 || static_cast<size_t>(track) < has)
                continue;
            why = XStr((L"Stream Selection chooses the " + Ordinal(track) + L" " + KindName(kind) + L" (-map " + map +
                        L"), and the source has " + CountWord(has) + L": choose another " + KindName(kind) +
                        L" in Stream Selection.")
                           .c_str());
            // Only the first unmet choice is reported; later maps and kinds are not checked.
            return false;
        }
    }
    return true;
}
