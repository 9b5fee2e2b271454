// What ffprobe and ffmpeg tell of a file's streams, read into one description: what the command
// is built from (a source's tracks, its picture sizes, a key frame at a cut) and what the
// read-back compares an output with.
#pragma once

#include <cstdint>
#include <map>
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
    int sampleRate = 0;           // a sound's; 0: not given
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
    // Those came from the first sound track: the container names neither a title nor an artist,
    // and its sound track names one of the three.
    bool tagsFromSoundTrack = false;
};

// The streams of an ffprobe answer; readable is false for text that is no such answer. Input
// from outside: any bytes are safe.
KRAProbedFile KRAProbedFileOf(const std::string& json);

// How long the file's picture and sound last: what it adds to a join. A subtitle line or a data
// track may run past them, and the container's length with them. The container's length where
// a picture or a sound does not tell its own; -1 when that is not known either.
int64_t KRAMediaLengthMS(const KRAProbedFile& file);

// How long a file's picture and its sound last by their own times, from the first of them on;
// -1 where the file has none or it tells none (a cover is no picture). A subtitle line running
// past them moves the container's end, not theirs.
struct KRAOwnLengths {
    int64_t pictureMS = -1, soundMS = -1;
};
KRAOwnLengths KRAOwnLengthsOf(const KRAProbedFile& file);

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
[[nodiscard]] std::optional<KRAProbedFile> KRAMeasuredOutput(const std::vector<KRADescribedStream>& described,
                                                             const std::map<int, KRAStreamCounts>& counts,
                                                             bool pictureOnRate);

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
// Whether that answer shows a key frame where a cut startMS into the picture starts, within half
// a frame at frameRate (<= 0: 25): a copy can then start there exactly. The cut counts on the
// picture's own timeline, which may start after the file's.
bool KRAKeyFrameAtCut(const KRAKeyFrameAnswer& key, int64_t startMS, double frameRate);
// One number of such an answer ("3.600000"); nullopt for "N/A", anything else, and numbers past
// any file's times.
std::optional<double> KRACsvSeconds(const std::string& field);
