/*
 * Builds a one-line note naming the sound and subtitle tracks the output keeps fewer of than the
 * source. It returns an empty string when nothing is left out. For example, with 1 of 3 sound
 * tracks and 0 of 2 subtitle tracks kept, it gives "Kept 1 of 3 sound tracks and 0 of 2 subtitle
 * tracks; Stream Selection chooses others".
 */
#include "engine/KRALeftOutTracks.h"

XStr KRALeftOutTracksNote(const KRATrackCounts& source, const KRATrackCounts& kept, bool soundDropped)
{
    XStr text;
    const auto add = [&text](int left, int all, const wchar_t* one, const wchar_t* many) {
        if (left >= all)
            return;
        text += text.IsEmpty() ? L"Kept " : L" and ";
        text += XStr::FromLong(left);
        text += L" of ";
        text += XStr::FromLong(all);
        text += L" ";
        text += all == 1 ? one : many;
    };
    // When sound was dropped on purpose, missing sound tracks are not mentioned.
    if (!soundDropped)
        add(kept.sound, source.sound, L"sound track", L"sound tracks");
    add(kept.subtitles, source.subtitles, L"subtitle track", L"subtitle tracks");
    if (text.IsEmpty())
        return XStr();
    return text + L"; Stream Selection chooses others";
}
