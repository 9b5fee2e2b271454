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

// The sentence for the first choice of the words the source cannot meet; empty when it meets
// them all, or its probe does not tell.
XStr KRAUnmetChoice(const KRAWordList& words, const KRAProbedFile& source);
