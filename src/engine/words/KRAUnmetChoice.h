// Whether the source has what the settings choose of it, asked before ffmpeg starts: a track
// Stream Selection names by its number ("-map 0:a:1") that the source does not have, or sound
// to write where the settings keep nothing else, would only fail in ffmpeg's words ("Stream map
// '0:a:1' matches no streams", "Output file does not contain any stream").
#pragma once

#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRAProbedFile.h"
#include "xclass/XStr.h"

// Whether the words (ffmpeg's output options) choose anything the source may lack: only then is
// the source probed for the question.
bool KRAChoiceNeedsSource(const KRAWordList& words);

// Whether the source meets every choice of the words (true too when its probe does not tell);
// false with why, the sentence for the first choice it cannot meet.
[[nodiscard]] bool KRASourceMeetsChoice(const KRAWordList& words, const KRAProbedFile& source, XStr& why);
