// The first look at an output once ffmpeg has ended. ffmpeg's exit status says only
// that ffmpeg (or whatever stands in its place) ended well; the output itself must show that it
// is media: a regular, non-empty file that ffprobe reads, holding picture or sound (sound when
// the settings drop the picture; picture when they drop the sound or encode a video stream; each
// only where a source has it).
// What it holds stream by stream is compared next (engine/after/KRAStreamInventory.h), from the
// ffprobe answer this look hands on: the output is probed once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "xclass/XStr.h"

// Where each stream of a file really ends, by its last packets rather than its header: a muxer
// writes the whole length first (Matroska) or moves its index to the front (MP4 with
// faststart), so a file cut short after it was written still claims its whole length. Read
// only before a source goes: ffprobe seeks to a little before the streams' ends and reads the
// packets from the key frame there on.
//
// ffprobe's answer to "-show_entries packet=stream_index,pts_time,duration_time -of csv=p=0":
// each stream's end in seconds (the latest time plus duration of its packets), by the stream's
// index. Input from outside: any bytes are safe; at most kMaxStreams streams are kept.
struct KRAPacketEnds {
    static constexpr size_t kMaxStreams = 1000;
    std::map<int, double> endSeconds;
};
KRAPacketEnds KRAPacketEndsOf(const std::string& csv);
// The same from the packets of ffprobe's JSON answer ("packets": stream_index, pts_time,
// duration_time).
KRAPacketEnds KRAPacketEndsOfJSON(const std::string& json);

// What the output must show, where a source has it: the caller asks only for what one has.
struct KRAReadBackExpectation {
    bool wantPicture = false; // the settings drop the sound ("-an") or encode a video stream
    bool wantSound = false;   // the settings drop the picture ("-vn")
    // Whether an output of neither picture nor sound is no media: where nothing waits on the
    // read-back but the measure of its streams, those streams say what it lacks.
    bool wantMedia = true;
    // The ends of its streams are read in the same pass, from its first packet: for a short
    // output one read of every packet costs less than a second run of ffprobe.
    bool readEnds = false;
};

struct KRAReadBack {
    XStr unusable;    // why the output is no media (a text to follow "the output ..."); empty: it is
    XStr notChecked;  // why it could not be looked at (ffprobe missing, stopped); the output is not judged
    std::string json; // ffprobe's answer about it
    std::optional<KRAPacketEnds> ends; // with readEnds: its streams' ends, read from its first packet
};

// Why an output or its source was not read back when quit ended the probe.
extern const wchar_t* const KRAStoppedBeforeReadBack;

// quit ends a slow probe.
KRAReadBack KRAReadOutputBack(const XStr& path, const KRAReadBackExpectation& expected,
                              const std::function<bool()>& quit = {});

struct KRAProbedFile;
// Reads the ends of the output's streams and takes them for the lengths of its pictures and
// sounds where they are shorter than the header says; a picture or sound without a packet in
// the part read ends before it. Empty on success; else why the end could not be read.
XStr KRAReadOutputEnds(const XStr& path, KRAProbedFile& output, const std::function<bool()>& quit = {});
// The ends read from readFromSeconds on taken for the lengths, as above.
void KRATakeOutputEnds(const KRAPacketEnds& ends, double readFromSeconds, KRAProbedFile& output);

// Why the file at path does not hold the bytes ffmpeg said it wrote (a text to follow "The
// output file "); empty when it does, when ffmpeg gave no count (written < 0), or when nothing
// is there.
XStr KRAOutputNotAsWritten(const XStr& path, int64_t written);
