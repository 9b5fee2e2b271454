// Text subtitles cut to the part of a source a trim keeps. ffmpeg cuts a subtitle track by its
// packets: the line on screen where the part begins is dropped (its packet starts before), and
// the last one runs its whole time past the part's end, making the file longer. The run takes
// the track out as SRT, cuts each line to the part here, and gives ffmpeg that instead.
// Text in, text out: nothing here reads a file.
#pragma once

#include <cstdint>
#include <string>

// The lines of an SRT text that show within [fromMS, toMS) of the source (toMS < 0: to the
// end), each cut to it, on the source's timeline and numbered from 1; lines outside it left
// out. Text that is no SRT gives an empty text.
std::string KRAClipSRT(const std::string& srt, int64_t fromMS, int64_t toMS);
