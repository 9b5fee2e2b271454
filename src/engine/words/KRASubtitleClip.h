// Text subtitles put on the output's timeline. ffmpeg cuts a subtitle track by its packets: the
// line on screen where the part begins is dropped (its packet starts before), and the last one
// runs its whole time past the part's end, making the file longer; and no filter of the
// picture's (a change of speed, a reversal) touches it. The run takes the track out as text (a
// styled script as the script itself), moves each line as the picture moves, and gives ffmpeg
// that instead. Text in, text out: nothing here reads a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the lines of one source go, step by step as the picture's frames go.
struct KRASubtitleRetime {
    // The part of the source cut before the filters, on its own timeline (cutToMS < 0: to the
    // end); the part then starts at 0.
    int64_t cutFromMS = 0, cutToMS = -1;
    // Reverse: what is reversed lasts this long (the part cut, else the source); <= 0: no reversal.
    int64_t reversedMS = 0;
    double factor = 1;    // Speed Adjust of the picture: its times multiplied by this
    int64_t offsetMS = 0; // where the source begins in a join
    // The part the output's own options keep ("-ss", "-to"), on the timeline the steps above
    // give (keepToMS < 0: to the end). Lines are cut to it and stay on that timeline: ffmpeg's
    // "-ss" moves them to the output's start with the picture.
    int64_t keepFromMS = 0, keepToMS = -1;
};

// The lines of an SRT text as the retime places them, each cut to what is kept, in the order
// they start and numbered from 1; lines outside it left out. Text that is no SRT gives an empty
// text.
std::string KRARetimeSRT(const std::string& srt, const KRASubtitleRetime& retime);

// The same of a styled script (ASS, SSA): its header, styles, fonts and every line's text stay
// byte for byte; the times of its events change, events outside what is kept are left out, and
// the times of a moved line's timed styles (\fad, \fade, \move, \t, karaoke) move with it, each
// moment where the picture shows it. A style that cannot follow (a change over time turned
// backwards, karaoke cut or turned) stays as it was, and unmovedTag (when given) names the first
// such ("\t"). Empty when the text holds no [Events] section.
std::string KRARetimeASS(const std::string& script, const KRASubtitleRetime& retime, std::string* unmovedTag = nullptr);

// A styled script joined of several, one after the other on one timeline (each already moved
// there): the first's header, styles and events, then every other's events. Empty when their
// headers differ: each part's styles are its own, and one header would restyle the others.
std::string KRAJoinASS(const std::vector<std::string>& scripts);

// The times of a subtitle text's lines (SRT or a styled script), in the order they start: what
// the read-back compares.
struct KRASubtitleLine {
    int64_t fromMS = 0, toMS = 0;
};
std::vector<KRASubtitleLine> KRASubtitleLinesOf(const std::string& text);
