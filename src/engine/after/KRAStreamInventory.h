// The last look at an output before its source goes, stream by stream: every picture, sound,
// subtitle and cover picture of the source is in the output unless the settings left it out
// on purpose, and each kept stream lasts as long as the part of the source it stands for. A
// container's length alone says nothing of this: an output without its picture, with one of
// two languages, or with a tenth of the film cut off can have the length the run expected.
//
// What the settings leave out on purpose is read from the user's own words (Stream Selection,
// Audio Mute, a text of the user's): "-map" of the first input, "-vn", "-an", "-sn",
// "-frames:a 0"; a page's own defaults choose nothing. Without a map of the input ffmpeg keeps
// one stream of each kind; the others are left out without anybody having chosen it, which
// keeps the source but is no fault of the output. What is expected comes from the source's
// own probe: a stream it does not have, or one without packets, is not expected, and a stream
// that starts late in the source may start as late in the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASubtitleClip.h"
#include "xclass/XStr.h"

struct KRAContainer;

// Which streams of the first input an output keeps, read from ffmpeg's output options (the
// arguments after the last "-i ... " of the list, or all of them: only the output options are
// searched for).
struct KRAStreamChoice {
    bool dropsPicture = false, dropsSound = false, dropsSubtitles = false;
    bool dropsCovers = false; // "-vn" drops them with the picture; a page that drops the picture does not
    // Maps of the first input ("-map 0:a:1", "-map -0:s", "-map 0:v?"), in order.
    std::vector<std::wstring> maps;
    bool graphMaps = false; // "-map [label]": a filter graph's output
    // Why the output's container holds one sound track ("the WAV container holds one sound
    // track"); empty where it takes several. The tracks past the first are then not the
    // output's to hold, only the source's.
    XStr oneSoundTrack;
    // The row of the container written, by the output's extension or "-f"; null where the table
    // has none, and the row of ffprobe's name for the file stands.
    const KRAContainer* container = nullptr;
    // Whether the stream (its kind, and its number among the streams of that kind and among
    // all) is chosen by the maps; true for any map form this does not know, so that what it
    // cannot read is expected rather than taken as left out.
    bool mapped(KRAProbedStream::Kind kind, int indexOfKind, int index) const;
};
KRAStreamChoice KRAStreamChoiceOf(const std::vector<std::wstring>& argv);

// What the settings make of the source's timeline, for each kind of stream with a length: the
// part kept (Trim, Cut) is the source's, then sped up or slowed down.
struct KRAStreamTimeline {
    double pictureFactor = 1, soundFactor = 1; // Speed Adjust
    double repeat = 1;                         // Loop: the sources repeated
    int64_t keptStartMS = 0;                   // on the (repeated) source's timeline
    int64_t keptEndMS = -1;                    // -1: to the end
    // For a join of several sources: the part of the joined whole kept, before any change of
    // speed; each kept stream lasts that long, sped up or slowed down.
    int64_t joinedMS = -1;
    bool copied = false; // the streams are copied: a picture can only start at a key frame
    // The source begins the output (the first part of a join): its picture's start is judged.
    bool opensOutput = true;
    // False where the user's own words end the output early ("-frames", "-fs", "-shortest"):
    // no stream's length is then a promise.
    bool lengthsPromised = true;
    // The count of pictures the user's own words ask ("-frames:v 1"), which the picture's length
    // is then promised by; -1: none.
    int64_t pictureFrames = -1;
};

// What the read-back found: nothing in any field is an output that stands for its source. Each
// finding is a text to follow "the output ..." ("holds no picture").
struct KRAStreamReport {
    // What of the source the output does not carry though its streams are there: attached
    // files, data streams, chapters, a kept track's language, the file's title, a copied
    // picture's turn. The output is kept with a warning; the source stays.
    std::vector<XStr> lost;
    // What the settings kept and the output lacks: it is not what they make.
    std::vector<XStr> missing;
    // What a copy could not take: a copied picture starts at a key frame. The output is kept
    // with a warning; the source stays.
    std::vector<XStr> copyLimits;
    // What the output left out without the settings choosing it ("1 of 2 sound tracks and 1
    // subtitle track"); empty when nothing was.
    XStr leftOut;
};

KRAStreamReport KRACompareStreams(const KRAProbedFile& source, const KRAProbedFile& output,
                                  const KRAStreamChoice& choice, const KRAStreamTimeline& timeline);

// The same for a join: the output against every part in turn. A track that some part has and
// the joined output lacks is left out (a join takes what all parts share), and keeps the parts;
// what the settings kept and the output lacks is said once.
KRAStreamReport KRACompareJoin(const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                               const KRAStreamChoice& choice, KRAStreamTimeline timeline);

// How long the file's bytes last at its sound's constant rate (PCM), where its header says far
// less: the header does not cover what the file holds. -1 when it does, or cannot be told.
int64_t KRAHeldBeyondHeaderMS(const KRAProbedFile& file);

// Whether ffmpeg's description of the source and its counts of what it wrote (output, none
// where they cannot measure it) settle the output's streams without a probe: only where every
// kept stream is there and as long as expected. A stream they find short may only seem so (the
// description gives every stream the file's length): the probes decide, before it is named.
bool KRACountsSettle(const KRAProbedFile& source, const std::optional<KRAProbedFile>& output,
                     const KRAStreamChoice& choice, const KRAStreamTimeline& timeline);

// "1.5 s", "12 s", "1 min 3 s": a difference of times, for the report's sentences.
XStr KRAShortSpan(int64_t ms);

// Whether the subtitle lines found in an output are those expected: as many, each in its place
// within tolerance (ms) at both ends; what differs first goes into lost, said of the track which.
bool KRASameSubtitleLines(const std::vector<KRASubtitleLine>& expected, const std::vector<KRASubtitleLine>& found,
                          const XStr& which, int64_t tolerance, std::vector<XStr>& lost);
