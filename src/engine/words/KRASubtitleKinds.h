// A text subtitle keeps its kind: plain text stays plain text, WebVTT stays WebVTT, a styled
// script stays a script. ffmpeg encodes every subtitle of a Matroska file as ASS unless told
// otherwise, turning an SRT's lines into a script in its own default style; where the container
// holds the source's kind, the words name the encoder of that kind for each track.
#pragma once

#include <string>
#include <vector>

#include "engine/words/KRAOptionWords.h"
#include "xclass/XStr.h"

// Whether the output's subtitle encoders depend on the source's subtitle codecs: a container
// ffmpeg writes text subtitles into as ASS, subtitles kept, no subtitle encoder named.
bool KRASubtitleKindsMatter(const KRAWordList& words, const std::wstring& dest);

// Whether the output may hold a subtitle of the source at all: a container the table knows that
// holds subtitles, and the words keep them. Only then do the source's subtitle codecs matter.
bool KRAMayHoldSubtitles(const KRAWordList& words, const std::wstring& dest);

// Adds to the words the encoder of each kept track's own kind ("-c:s srt", or "-c:s:1 webvtt"
// where the tracks differ). sourceCodecs: ffprobe's codec of each of the source's subtitle
// tracks, in order. Nothing is added where the tracks kept cannot be told from the words, or
// a track is of a kind named here not.
void KRAKeepSubtitleKinds(KRAWordList& words, const std::wstring& dest, const std::vector<std::wstring>& sourceCodecs);

// The sentence for a styled subtitle (ASS) the output writes as plain text (mov_text into MP4,
// WebVTT into WebM, or an encoder of plain text named): its styles and positions are gone, which
// the run says whatever becomes of the source. Empty where no kept track is styled, or the output
// keeps it styled.
XStr KRAStyledSubtitlesNote(const KRAWordList& words, const std::wstring& dest,
                            const std::vector<std::wstring>& sourceCodecs);
