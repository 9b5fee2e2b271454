/*
 * Compares the tracks kept of each kind with what the output should hold and writes one note on
 * the shortfall. Losses the user could undo are gathered in one clause that points to Stream
 * Selection; losses the container forces follow it, each with the container's reason.
 */
#include "engine/words/KRALeftOutTracks.h"

#include <algorithm>

namespace {

XStr Counted(int left, int all, const wchar_t* one, const wchar_t* many)
{
    return XStr::FromLong(left) + L" of " + XStr::FromLong(all) + L" " + (all == 1 ? one : many);
}

} // namespace

XStr KRALeftOutTracksNote(const KRATrackCounts& source, const KRATrackCounts& kept, const KRAOutputKind& kind,
                          int* kinds)
{
    if (kinds)
        *kinds = 0;
    if (kind.picture)
        return XStr();
    // What the output should hold of each kind: every track, or those the user named.
    const auto wanted = [](int named, int all) { return named >= 0 ? std::min(named, all) : all; };
    XStr choosable, container;
    // wanted caps the named count at the source's: 3 named of 2 tracks wants 2, and -1 wants all,
    // so keeping 1 of 2 with none named is a loss.
    if (!kind.soundDropped && kept.sound < wanted(kind.soundNamed, source.sound)) {
        const XStr sound = Counted(kept.sound, source.sound, L"sound track", L"sound tracks");
        if (kinds)
            ++*kinds;
        // Only one kept track is put down to the container: keeping 0 sound tracks in a one-track
        // container is still said as choosable.
        if (!kind.oneSoundTrack.IsEmpty() && kept.sound == 1)
            container = XStr(L"Kept ") + sound + L": " + kind.oneSoundTrack;
        else
            choosable = XStr(L"Kept ") + sound;
    }
    if (!kind.subtitlesDropped && kept.subtitles < wanted(kind.subtitlesNamed, source.subtitles)) {
        const XStr subtitles = Counted(kept.subtitles, source.subtitles, L"subtitle track", L"subtitle tracks");
        if (kinds)
            ++*kinds;
        if (!kind.noSubtitles.IsEmpty() && kept.subtitles == 0)
            container +=
                (container.IsEmpty() ? XStr(L"Kept ") : XStr(L"; kept ")) + subtitles + L": " + kind.noSubtitles;
        else
            choosable += (choosable.IsEmpty() ? XStr(L"Kept ") : XStr(L" and ")) + subtitles;
    }
    XStr text = choosable.IsEmpty() ? XStr() : choosable + L"; Stream Selection chooses others";
    if (!container.IsEmpty())
        text += (text.IsEmpty() ? XStr() : XStr(L". ")) + container;
    return text;
}
