// The effect catalogue's entries: each effect's name, the words the user knows it by and the key
// of every stored chain, with what the engine needs to know of it beside the words its page
// writes. The engine asks these traits, never an effect's name.
#pragma once

#include <QString>

#include <span>

struct KREEffectTraits {
    // Done when a file is finished, not by ffmpeg: the batch hands it to the run as an action.
    bool afterConversion = false;
    // Its words are its action's alone: none of them reach ffmpeg.
    bool actionWordsOnly = false;
    bool deletesSource = false;       // the source goes once its output stands
    bool preservesAttributes = false; // the source's times are given to the output
    bool playsSound = false;          // a sound when each file is done
    // Its thread-count element forces the batch's number of encoder slots; its other elements
    // are ffmpeg's.
    bool setsSlots = false;
    // Its rate is also given to ffmpeg's fps filter.
    bool addsRateFilter = false;
    // Its picture's sides, worked out from the source's, are odd as often as not.
    bool oddSides = false;
    // Its words are the user's choice of the streams an output keeps or leaves out.
    bool choosesStreams = false;
};

struct KREEffectEntry {
    const char* name;
    bool common; // one of the effects every converter of the family shares
    KREEffectTraits traits;
};

// Every effect of the catalogue: the shared ones, then the named ones, each in its fixed order.
std::span<const KREEffectEntry> KREEffectEntries();
// The traits of the effect a chain names; none (every trait false) for a name outside the
// catalogue.
const KREEffectTraits& KREEffectTraitsOf(const QString& name);
