// A picture stored in pixels that are not square (a DVD's 720x576 shown 16:9) is turned, padded
// and sized by the filters as it is stored: a rotation turns the stored grid and keeps the shape
// of its pixels, so a square is shown as an oblong, and a canvas of 1920x1080 such pixels is not
// shown 16:9. Where the chain holds such a filter, the picture is first scaled to square pixels
// at the size it is shown, so that every filter after it works on the picture as it is seen.
#pragma once

#include <string>

#include "engine/words/KRAOptionWords.h"

// Whether the words' picture chain turns, pads or sizes an encoded picture: only then does the
// shape of the source's pixels matter.
bool KRAChainShapesPicture(const KRAWordList& words);

// Puts the scale to square pixels at the front of the picture's chain, where the source's pixels
// (its coded size and the aspect ratio it is shown at, "16:9") are not square and the chain
// shapes the picture. False where nothing was added.
bool KRASquarePixelsFirst(KRAWordList& words, int width, int height, const std::wstring& shownAspect);
