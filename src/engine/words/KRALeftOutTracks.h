// A source's sound and subtitle tracks that the output does not keep. ffmpeg keeps one of each
// kind unless told otherwise (Stream Selection tells it), so a film with several languages
// comes out with one: the file's log says so, so that nobody learns it from the film.
#pragma once

#include "xclass/XStr.h"

struct KRATrackCounts {
    int sound = 0;
    int subtitles = 0;
};

// What the output is, where it decides which tracks can be missed at all.
struct KRAOutputKind {
    bool soundDropped = false; // the settings drop the sound on purpose ("-an")
    bool picture = false;      // a picture (an animation, a sheet, frames): it never holds sound or subtitles
    XStr noSubtitles;          // why the container holds no subtitles ("the AVI container holds no subtitles")
    XStr oneSoundTrack;        // why it holds one sound track ("the FLV container holds one sound track")
    // How many tracks of the kind the user's own maps name one by one (Stream Selection's
    // "Second": 1); -1 where they do not. The others were left out as asked.
    int soundNamed = -1, subtitlesNamed = -1;
    bool subtitlesDropped = false; // the user's own words drop the subtitles ("-sn")
};

// "Kept 1 of 2 sound tracks; Stream Selection chooses others" (and the subtitles likewise) when
// fewer were kept than the source has; empty when all were. Sound or subtitles the output drops
// on purpose ("-an", "-sn") are no tracks left out, nor anything a picture cannot hold, nor the
// tracks the user did not choose; subtitles a container cannot hold are said with that reason
// instead.
// kinds, where given, receives how many kinds of track the note names (sound, subtitles).
XStr KRALeftOutTracksNote(const KRATrackCounts& source, const KRATrackCounts& kept, const KRAOutputKind& kind = {},
                          int* kinds = nullptr);
