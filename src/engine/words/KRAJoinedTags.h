// The language and title tags of a join's output tracks. One output track holds every part's
// track of it: it names what the parts that name one agree on. Where they differ it names none
// (a copy join's track would keep the first part's, so the tag is taken off), and says so.
#pragma once

#include <vector>

#include "engine/words/KRACopyJoin.h"
#include "engine/words/KRAProbedFile.h"
#include "xclass/XStr.h"

struct KRAJoinedTags {
    XStr words;                    // "-metadata:s:a:0 language=eng ...": none where no part names one
    std::vector<XStr> differences; // a sentence for each tag the parts differ in
};

// The tags of the output tracks a join of parts writes: for each kind, the tracks kept (every one
// of the first part's where all are), in the output's order.
KRAJoinedTags KRAJoinedTagsOf(const std::vector<KRAProbedFile>& parts, const KRAJoinKept& picture,
                              const KRAJoinKept& sound, const KRAJoinKept& subtitle);
