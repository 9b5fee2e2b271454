// The last look before a source goes: the output played as a player plays it and compared with
// the source, using nothing of the command that made it. The read-back (KRAStreamInventory)
// measures what the plan promised; where the plan itself is wrong (the wrong part cut, unlike
// parts joined, a file overwritten after ffmpeg ended), that measure agrees with it. This one
// reads the output's own bytes and places them by the user's settings alone
// (engine/after/KRAOutputTimeMap.h):
//
// - every picture and sound stream is decoded from its first packet to its last, in one pass;
//   a decoder error keeps the source, naming the stream and the time;
// - a stream whose codec, profile, format and header bytes equal a source stream's in every part
//   it came from may be a copy: where its packets are a run of the source's (their checksums),
//   it holds what the source holds and is not decoded; where they are not, it is decoded like
//   an encoded stream (a damaged copy does not decode whole);
// - at moments spread over the output, its picture and the sound's level are compared with the
//   source's at the moment the settings place there (engine/after/KRAOutputSamples.h); a join's
//   part as a player shows it in the output's frame, its shape kept between bars.
//
// It runs only before a source goes: it reads the whole output once more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/after/KRAOutputSamples.h"
#include "engine/words/KRAProbedFile.h"
#include "xclass/XStr.h"

struct KRAWitnessRecord {
    XStr settings;             // the user's argument string, as the batch gives it to the run
    std::vector<XStr> sources; // each source once, in the join's order
    // ffprobe's description of each source ("-show_streams -show_format -show_data_hash MD5", JSON):
    // its streams' lengths, and what a copy of each keeps.
    std::vector<std::string> probes;
    XStr output;
    // ffprobe's answer about the output ("-show_streams -show_data_hash MD5", JSON) where the
    // read-back took one; empty: the witness asks for it.
    std::string outputProbe;
    // The output is a few frames (a contact sheet, a preview), with no timeline to follow.
    bool framesOnly = false;
    std::function<bool()> quit;
    // What the moments expect of the source, read while ffmpeg converted; null: read here.
    KRASourceReadAheadRef readAhead;
};

struct KRAWitnessReport {
    // Why the source stays, each to follow "the source file was kept: ".
    std::vector<XStr> keeps;
    // The checks this output cannot take and why, each a sentence of its own.
    std::vector<XStr> skipped;
    // Why it could not look at the output at all (stopped, no ffmpeg); nothing was judged.
    XStr notChecked;
};

KRAWitnessReport KRAWitnessOutput(const KRAWitnessRecord& record);

// One stream as the witness tells streams apart: its kind, and the parameters a copy keeps.
struct KRAWitnessStream {
    int index = 0;
    KRAStreamKind kind = KRAStreamKind::Other;
    std::string codec, profile, format; // format: the picture's pixel or the sound's sample format
    std::string header;                 // a checksum of its header bytes (extradata); empty: none
    // A copy keeps every one of them; without header bytes nothing tells a copy from an encode.
    bool sameCodingAs(const KRAWitnessStream& other) const;
};
// The streams of ffprobe's JSON answer to "-show_streams -show_data_hash MD5". Input from
// outside: any bytes are safe.
std::vector<KRAWitnessStream> KRAWitnessStreamsOf(const std::string& json);

// The packets of a copied stream against the parts it came from, each a list of packet
// checksums in order (a part may be given again for a loop): the output must be a run of the
// first part it meets, from anywhere in it, then each later part from its start, ending anywhere
// in the last it reaches. The index of the first output packet that breaks this; -1 when none
// does; -2 when fewer than half of its packets are found in the parts at all (not a copy).
int64_t KRAFirstForeignPacket(const std::vector<std::string>& output,
                              const std::vector<std::vector<std::string>>& parts);

// "00:00:03", "00:00:07.9": a moment for the witness's sentences.
XStr KRAWitnessTime(double ms);
