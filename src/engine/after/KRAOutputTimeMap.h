// Where each moment of an output comes from, told from the user's settings and the sources'
// probes alone. The command is built from its own plan of the same settings; the check that lets
// a source go must not share that plan, or a plan that cuts the wrong part agrees with itself.
// So nothing here reads the command or its timeline: only the words the user's effects wrote
// (Trim, Cut, Speed Adjust, Reverse, Loop) and the lengths ffprobe gave each source.
//
// What the settings mean: the sources are joined in their order (repeated as Loop says), each
// part lasting as long as its longest picture or sound; Trim or Cut keep a part of that whole;
// Speed Adjust stretches what is kept, the picture by its "setpts", the sound by its "atempo";
// Reverse plays the kept part backwards, each stream over its own kept length, so that a sound
// or subtitle running past the picture does not move the picture's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/words/KRAProbedFile.h"
#include "xclass/XStr.h"

struct KRATimeSettings {
    // What ffprobe says each source's streams last (-1: it has none), in the join's order.
    struct Part {
        int64_t pictureMS = -1, soundMS = -1;
        int64_t lengthMS = -1; // the container's: what it adds to a join without either
    };
    std::vector<Part> parts;
    int loop = 1;                                           // the sources played that many times
    int64_t trimStartMS = 0, trimEndMS = 0;                 // Trim: taken off the start and the end
    int64_t cutStartMS = 0, cutLengthMS = -1, cutToMS = -1; // Cut ("-ss", "-t", "-to"); -1: none
    double pictureStretch = 1, soundStretch = 1;            // how many times longer Speed Adjust makes each
    bool reversePicture = false, reverseSound = false;
};

// The settings of an argument string (the user's, as the batch hands it to the run) over the
// sources' probes, one per source in the join's order. Words it does not know change nothing.
KRATimeSettings KRATimeSettingsOf(const XStr& args, const std::vector<KRAProbedFile>& sources);

// A moment of one source: which source (its place in the join's order) and where in it.
struct KRASourceMoment {
    size_t source = 0;
    double ms = 0;
    bool operator==(const KRASourceMoment&) const = default;
};

// Which source moment the output shows at outputMS in a stream of the kind (a subtitle line
// goes with the picture). With Reverse, the moment is the end of the stretch of source played
// at that instant: the picture shown is the frame just before it. None past the output's
// stream or where the part playing then has no such stream.
std::optional<KRASourceMoment> KRASourceMomentOf(const KRATimeSettings& settings, KRAStreamKind kind, double outputMS);

// How long the output's stream of the kind lasts; 0 when the sources have none.
double KRAMappedLengthMS(const KRATimeSettings& settings, KRAStreamKind kind);
