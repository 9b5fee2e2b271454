// A join by copying (ffmpeg's concat list) writes every part's packets as they are, under the
// first part's description of its streams: parts that differ in what that description holds
// would make a file that declares one thing and holds another. They are refused before ffmpeg.
#pragma once

#include <optional>
#include <vector>

#include "engine/words/KRAOptionWords.h"
#include "media/FFprobeInfo.h"
#include "xclass/XStr.h"

struct KRAJoinPart {
    XStr path;
    FFprobeStreamList streams; // as ffprobe read the part
};

// A picture's frame rate, and whether two known ones differ (29.97 is not 30): one rule for the
// copy join's refusal and the encoded join's refitting.
double KRAFrameRateOf(const FFprobeStream& picture);
bool KRAOtherFrameRate(double first, double other);

// Which tracks of one kind the join keeps, and how. A copied track must match in every detail
// a player reads from the first part's description; an encoded one is decoded from each part by
// its own decoder (planCopiedStream in engine/run/KRACommandInputs.cpp), and is not compared.
struct KRAJoinKept {
    bool copied = false;
    bool all = false;        // every track of the kind ("-map 0", "-map 0:a")
    std::vector<int> tracks; // else these, counted within the kind; none: the kind is left out
};

// What the settings keep of a kind: the maps' choice, the first track where ffmpeg chooses, none
// where the kind is left out ("-vn").
KRAJoinKept KRAJoinKeptOf(const KRAWordList& words, KRAStreamKind kind);

// The kind a join encodes while it copies the other, both kept ("-vcodec libx264 -acodec copy":
// the picture); none where both are copied, both encoded, or one is left out.
std::optional<KRAStreamKind> KRAMixedJoinEncodes(const KRAWordList& words);

// Whether the parts are alike enough to be joined by copying (true too when a part was not read).
// False with why: the one sentence refusing the join, naming what differs between the first part
// and the first one unlike it, in which track, and what to choose instead. Parts in containers of
// different kinds are refused too: the list reads each part's times in its own container's units
// and their packets do not follow on.
[[nodiscard]] bool KRACopyPartsAlike(const std::vector<KRAJoinPart>& parts, const KRAJoinKept& picture,
                                     const KRAJoinKept& sound, const KRAJoinKept& subtitle, XStr& why);
