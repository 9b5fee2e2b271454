// A text subtitle keeps its kind: plain text stays plain text, WebVTT stays WebVTT, a styled
// script stays a script. ffmpeg encodes every subtitle of a Matroska file as ASS unless told
// otherwise, turning an SRT's lines into a script in its own default style; where the container
// holds the source's kind, the words keep it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/words/KRADescribedStream.h"
#include "engine/words/KRAOptionWords.h"
#include "xclass/XStr.h"

// Whether the output's subtitles would change kind by ffmpeg's own choice: a container it
// writes text subtitles into as ASS, subtitles kept, no subtitle encoder named.
bool KRASubtitleKindsMatter(const KRAWordList& words, const std::wstring& dest);

// Names the subtitle encoder that keeps each track in its kind, from the source's name alone so
// that no probe holds ffmpeg back: Matroska holds every subtitle the source's container can
// (SRT, ASS, WebVTT, picture subtitles) copied as it is, except the MP4 family's plain text
// (mov_text), which it holds as SRT.
void KRAKeepSubtitleKinds(KRAWordList& words, const std::wstring& dest, std::wstring_view source);

// The sentence for styled subtitles (ASS) the output holds as plain text (mov_text in MP4, WebVTT
// in WebM), read from ffmpeg's description of its input and of what it set up to write: their
// styles and positions are gone, which the run says whatever becomes of the source. Empty where
// the output holds no plain subtitle, or the input held a plain one that may be what it holds.
XStr KRAStyledSubtitlesNote(const std::vector<KRADescribedStream>& input, const std::vector<KRADescribedStream>& output,
                            const std::wstring& container);
