// Media information through ffprobe: one run of
//   ffprobe -hide_banner -of json=string_validation=ignore -show_format -show_streams <file>
// read from a pipe and turned into two tag containers: the file's own tags (the container's
// metadata, in order; without any, those of the first sound stream, where Ogg keeps them) and
// the media properties, display texts under fixed English names:
// "Length", "Bit Rate", "Streams", "Profile", "Width", "Height", "Resolution",
// "Aspect Ratio", "Frame Rate", "Pixel Format", "Color Space", "Frame Count", "Channels",
// "Sample Rate", "Sample Size". The picture properties are those of the first video stream
// that is not cover art, at the size it is shown (turned a quarter: width and height swapped).
// Texts that are not UTF-8 are read as Windows-1252.
//
// ffprobe is started from an argument list (never through a shell), with a time limit after
// which it is killed: a damaged file, a pipe or a stalled network share cannot hang the
// caller. Every reader can hand back a reason, in English, when it gives nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/NTag.h"
#include "xclass/XStr.h"

// The time one ffprobe run may take before it is killed (default 30000 ms). Process-wide.
void setFFprobeTimeoutMs(int ms);
int ffprobeTimeoutMs();

// Asked while ffprobe runs: true ends it at once (a quit while a slow source is probed).
using FFprobeStop = std::function<bool()>;

struct FFprobeStreamList;
class XStrList;

// The whole standard output of ffprobe for the file, as UTF-8 bytes as they came; empty when
// ffprobe is not found, cannot be started, prints nothing, runs past its time or is stopped
// (reason tells which). more: words asked for besides, before the file's name.
std::string runFFprobeBytes(const XStr& path, XStr* reason = nullptr, const FFprobeStop& stop = {},
                            const XStrList* more = nullptr);

// Sets durationMs to 0 and clears the given tags and JSON text, then probes. The JSON text
// (when asked) receives any output; on success the tags are replaced by the file's tags and
// the duration is set, and streams (when asked) receives the answer as read. Returns the success.
// more: as for runFFprobeBytes.
bool readFFprobeTags(const XStr& path, NTag* tags, XStr* jsonText, uint64_t& durationMs, XStr* reason = nullptr,
                     const FFprobeStop& stop = {}, FFprobeStreamList* streams = nullptr,
                     const XStrList* more = nullptr);

// The streams of one ffprobe answer ("-show_streams -show_format", JSON), as every reader of
// streams takes them: the one place that reads ffprobe's answer. What a stream is (its kind, a
// cover), the size it is shown at, its rates and times are decided here once; the display
// properties and tags below are made from this record, and the engine takes its facts from it.
// Times are in seconds as ffprobe writes them ("3.600000"; a tag's "00:00:02.007000000"),
// nullopt where absent or not a finite number. Input from outside: any bytes are safe.

// Tags as the answer holds them: name and text in its order, nameless ones left out.
using FFprobeTags = std::vector<std::pair<XStr, XStr>>;

struct FFprobeStream {
    enum Kind { Picture, Sound, Subtitle, Cover, Other }; // Cover: a video stream of attached art
    Kind kind = Other;
    std::optional<double> startSeconds;    // "start_time"
    std::optional<double> durationSeconds; // "duration"; in Matroska and WebM the container's
    std::optional<double> endTagSeconds;   // Matroska's and WebM's "DURATION" tag: where it ends
    // Frames a second of "avg_frame_rate" and "r_frame_rate" ("30000/1001"); 0 when not a rate.
    double avgFrameRate = 0, rFrameRate = 0;
    XStr avgFrameRateText, rFrameRateText; // the same as written
    XStr codecLongName, displayAspectRatio;
    int width = 0, height = 0; // as coded
    // As it is shown: a picture turned a quarter (90 or 270 whole degrees) has its sides and its
    // display_aspect_ratio swapped. A turn of any other angle leaves them, as ffmpeg's own turning
    // keeps the frame's size there.
    int shownWidth = 0, shownHeight = 0;
    XStr shownAspectRatio;
    XStr codecType, codecName, codecTag; // "codec_type" ("attachment", "data"), "codec_name", "codec_tag_string"
    XStr language, title, artist, album, mimeType; // its tags, whatever case their names have
    FFprobeTags tags;                              // all of them
    int rotation = 0;                              // the turn it is shown at, in whole degrees (0 to 359)
    std::optional<double> bitRate, frameCount;     // "bit_rate", "nb_frames"
    // What decides whether streams can be copied one after another, or a sound copied losslessly:
    // "pix_fmt", "profile", "time_base"; a sound's "sample_fmt", "channel_layout", "sample_rate",
    // "channels" and "bits_per_raw_sample" (0 where not given); a picture's "sample_aspect_ratio".
    XStr pixelFormat, profile, timeBase, sampleFormat, channelLayout, sampleAspectRatio;
    int sampleRate = 0, channels = 0, bitsPerRawSample = 0;
    XStr colorSpace;       // "color_space"
    int bitsPerSample = 0; // "bits_per_sample", 0 where not given
};
struct FFprobeStreamList {
    bool answer = false;   // a JSON object with members: what ffprobe prints for a file it read
    bool readable = false; // such an object with a "streams" list
    std::optional<double> startSeconds, durationSeconds; // the container's ("format")
    std::vector<FFprobeStream> streams;
    XStr formatName;                          // "matroska,webm"
    std::optional<double> sizeBytes, bitRate; // the file's
    int64_t chapters = 0;                     // "-show_chapters"
    FFprobeTags tags;                         // the container's
    XStr title, artist, album;                // among them, whatever case their names have
};
FFprobeStreamList readFFprobeStreams(const std::string& bytes);
FFprobeStreamList readFFprobeStreams(const XStr& text);

// Appends the file's tags to tags and the properties to props and sets durationMs. False,
// with nothing touched, when the text is no JSON value or its top value has no members.
bool parseFFprobeJSON(const XStr& text, NTag& tags, NTag& props, uint64_t& durationMs);
bool parseFFprobeJSONBytes(const std::string& bytes, NTag& tags, NTag& props, uint64_t& durationMs);
// The same of an answer already read.
bool parseFFprobeJSON(const FFprobeStreamList& list, NTag& tags, NTag& props, uint64_t& durationMs);

// What the streams of one ffprobe answer hold, read in one pass: whether there is a video stream
// (a cover picture does not count) and an audio stream, and the frame rate: the avg_frame_rate of
// the first video stream that has a non-zero one, truncated to two decimals. All false and 0
// when the text is no JSON.
struct FFprobeStreams {
    bool hasVideo = false;
    bool hasAudio = false;
    double frameRate = 0;
};
FFprobeStreams parseStreams(const XStr& jsonText);
FFprobeStreams parseStreamsBytes(const std::string& bytes);
FFprobeStreams parseStreams(const FFprobeStreamList& list);

// "16:9", "9:16", "4:3", ... or the ratio as "%.2f:1"; empty when either side is 0.
XStr aspectRatioName(int width, int height);
// The display text of a frame rate such as "30000/1001" ("29.97"), "25/1" ("25"), read as the
// stream record reads it (what is no rate, "0/0", is "0"); a text that is not a fraction is
// returned as it is.
XStr frameRateText(const XStr& rate);
