// A join by the concat filter takes parts of one size, one pixel shape and one frame rate: parts
// of other pixel shapes or rates are brought to the first part's before the join. Left alone, a
// shape stops ffmpeg, and a second rate gives the joined picture a rate of a million a second,
// which takes the encoder hours.
#pragma once

#include <vector>

#include "engine/words/KRACopyJoin.h"

struct KRAJoinFit {
    // The rate every part is brought to, as ffmpeg's "fps" takes it ("30000/1001"); empty where
    // every part has one rate.
    XStr frameRate;
    // "scale=W:H" of the first part's shape as shown, in square pixels, for every part to fit
    // inside; empty where every part's pixels have one shape.
    XStr shape;
};

// askedRate: the settings' own frame rate ("-r"), which the parts then take; empty for the first
// part's. Parts not read, or without a picture, are taken as alike.
KRAJoinFit KRAJoinFitOf(const std::vector<KRAJoinPart>& parts, const XStr& askedRate);
