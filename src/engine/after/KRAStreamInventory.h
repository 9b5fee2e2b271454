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

#include "engine/words/KRAFFmpegLog.h"
#include "media/FFprobeInfo.h"
#include "xclass/XStr.h"

// One stream of an ffprobe answer ("-show_streams -show_format", JSON).
struct KRAProbedStream {
    // The engine's kinds of stream, under their names here too.
    using Kind = KRAStreamKind;
    static constexpr Kind Picture = KRAStreamKind::Picture, Sound = KRAStreamKind::Sound,
                          Subtitle = KRAStreamKind::Subtitle, Cover = KRAStreamKind::Cover,
                          Other = KRAStreamKind::Other;
    Kind kind = Other;
    int64_t startMS = 0;
    // What it lasts by its own times: the muxer's DURATION tag (its end) less its start, else
    // its duration; -1 when neither is there. A tag that runs far past the container's end
    // is not believed: the container's length stands.
    int64_t lengthMS = -1;
    double frameRate = 0;
    bool empty = false;           // it holds no packets (a DURATION of nothing, no frames)
    std::wstring language, title; // its tags; "und" is no language
    int width = 0, height = 0;    // a picture's, as coded
    int rotation = 0;             // a picture's turn to be shown at (degrees, 0 to 359)
    std::wstring codec;           // ffprobe's codec_name
    int64_t bitRate = 0;          // its own bit rate; 0: not given
};

struct KRAProbedFile {
    bool readable = false; // the answer is JSON with a "streams" list
    std::vector<KRAProbedStream> streams;
    int64_t lengthMS = -1; // the container's; -1: unknown
    int64_t sizeBytes = -1;
    std::wstring formatName;        // ffprobe's, "matroska,webm"
    int attachments = 0, fonts = 0; // attached files, and how many of them are fonts
    int dataStreams = 0, chapters = 0;
    // The file's title, artist and album: the container's tags, else (an Ogg file's) those of its
    // first sound track.
    std::wstring title, artist, album;
};

// The streams of an ffprobe answer; readable is false for text that is no such answer. Input
// from outside: any bytes are safe.
KRAProbedFile KRAProbedFileOf(const std::string& json);

// How long the file's picture and sound last: what it adds to a join. A subtitle line or a data
// track may run past them, and the container's length with them. The container's length where
// a picture or a sound does not tell its own; -1 when that is not known either.
int64_t KRAMediaLengthMS(const KRAProbedFile& file);

// The same of ffmpeg's own description of its input, as it began: its length and its streams in
// order. Nothing there gives a stream's own length or start: each lasts as long as the file,
// which expects no less of the output than its probe would. readable is false where the
// description lacks its streams or their order.
KRAProbedFile KRAProbedFileOf(const KRADescribedInput& input);

// The output as ffmpeg's counts at its end measure it, for the comparison of lengths: each
// sound by its samples at its rate; each picture by its frames at the rate ffmpeg describes it
// with (pictureOnRate), since ffmpeg gives every encoded frame its own place on that rate's
// grid, so that the frames never take more time than the picture lasts. None where a picture
// or a sound cannot be measured so: no report, a stream copied (packets are not frames, nor on
// any grid), a rate not described, a picture not on the rate's grid.
std::optional<KRAProbedFile> KRAMeasuredOutput(const std::vector<KRADescribedStream>& described,
                                               const std::map<int, KRAStreamCounts>& counts, bool pictureOnRate);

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

// ffprobe's answer to "-select_streams v:0 -read_intervals T%+#1 -show_entries
// packet=pts_time,flags:format=start_time:stream=start_time -of csv": the time of the first key
// frame it read (the one at or before T), the file's start and the picture's. Input from
// outside: any bytes are safe.
struct KRAKeyFrameAnswer {
    double startSeconds = 0;                   // the file's start; 0 when not given
    std::optional<double> pictureStartSeconds; // the picture's first time, which may be later
    std::optional<double> keyFrameSeconds;     // on the file's own timeline; none read
};
KRAKeyFrameAnswer KRAKeyFrameAnswerOf(const std::string& csv);
// One number of such an answer ("3.600000"); nullopt for "N/A", anything else, and numbers past
// any file's times.
std::optional<double> KRACsvSeconds(const std::string& field);
