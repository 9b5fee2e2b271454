// ffmpeg's output options as the engine reads them. One table holds every spelling ffmpeg
// takes for each option the engine asks about ("-c:v", "-vcodec", "-codec:v" and the plain
// "-c" for a picture's encoder; "-b:a" and "-ab"; "-frames:a" and "-aframes"), so that the
// command, the settings fit and the read-back never disagree on what a word means; a new option
// or spelling is one row. The questions are asked of the one word list the run builds: ffmpeg's
// arguments, one word each, in order. Our own named arguments ("-fadein", "-trimstart", the
// special outputs' values) are listed here too, once, with the place each goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRASpecialOutputs.h"
#include "engine/words/KRAStreamKind.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"

// ffmpeg's arguments, one word each, in order.
using KRAWordList = std::vector<std::wstring>;

enum class KRAOption {
    Format,        // "-f"
    Target,        // "-target": a disc's fixed settings ("ntsc-dvd")
    VideoCodec,    // "-c:v", "-vcodec", "-codec:v", "-c", "-codec"
    AudioCodec,    // "-c:a", "-acodec", "-codec:a", "-c", "-codec"
    SubtitleCodec, // "-c:s", "-scodec", "-codec:s", "-c", "-codec"
    VideoFilter,   // "-vf", "-filter:v"
    AudioFilter,   // "-af", "-filter:a"
    VideoBitrate,  // "-b:v", "-vb", "-b"
    AudioBitrate,  // "-b:a", "-ab"
    SampleRate,    // "-ar", "-ar:a"
    Channels,      // "-ac", "-ac:a"
    PixelFormat,   // "-pix_fmt", "-pix_fmt:v"
    FrameRate,     // "-r", "-r:v"
    Size,          // "-s", "-s:v"
    Map,           // "-map"
    NoPicture,     // "-vn"
    NoSound,       // "-an"
    NoSubtitles,   // "-sn"
    SoundFrames,   // "-frames:a", "-aframes"
    Frames,        // "-frames", "-frames:v", "-vframes"
    FileSize,      // "-fs"
    Shortest,      // "-shortest"
    FrameTiming,   // "-vsync", "-fps_mode", "-enc_time_base"
    CopyTimes,     // "-copyts"
};

// Whether the word is a spelling of the option, stream specifiers included ("-c:v:0").
bool KRAIsOption(std::wstring_view word, KRAOption option);
// The value of the last of the option's words; empty when none is given. ffmpeg, too, takes
// the last of several.
std::wstring KRALastValue(const KRAWordList& words, KRAOption option);
bool KRAHasOption(const KRAWordList& words, KRAOption option);
// Takes every word of the option out with its value; the values, in order.
KRAWordList KRARemoveOption(KRAWordList& words, KRAOption option);

// The encoder the words choose for a kind of stream ("copy", "libx264"), lower case; empty
// when none is named.
std::wstring KRACodecOf(const KRAWordList& words, KRAStreamKind kind);
// Whether the stream kind is copied unchanged ("-c:v copy", "-c copy").
bool KRACopies(const KRAWordList& words, KRAStreamKind kind);
// Whether the stream kind is left out ("-vn", "-an", "-sn").
bool KRADrops(const KRAWordList& words, KRAStreamKind kind);
// Whether the sound's frames are dropped ("-frames:a 0": Audio Mute).
bool KRASilencesSound(const KRAWordList& words);
// Whether the words end the output before its sources end, on purpose: a count of frames
// ("-frames:v 1"; "-frames:a 0" only leaves the sound out), a size ("-fs"), the shortest
// stream ("-shortest").
bool KRAEndsEarly(const KRAWordList& words);
// Whether the words set how frames are timed ("-vsync", "-fps_mode", "-enc_time_base",
// "-copyts"): the frames may then lie off the grid of the rate ffmpeg describes.
bool KRASetsFrameTimes(const KRAWordList& words);
// The user's maps of the first input ("0:a:1", "-0:s", "0?", "0:v?"), in order.
KRAWordList KRAInputMaps(const KRAWordList& words);
// Whether a map names a filter graph's output ("-map [v]").
bool KRAMapsGraph(const KRAWordList& words);
// Whether a map of the first input chooses streams of the kind by kind ("0:s", "0:s?", "0:s:1").
bool KRAMapChoosesKind(std::wstring_view map, KRAStreamKind kind);
bool KRAMapsKind(const KRAWordList& words, KRAStreamKind kind);
// The number of the track of its kind a map chooses ("0:a:2" gives 2); -1 for a map of all of
// them or of another kind.
int KRAMappedTrack(const std::wstring& map, KRAStreamKind kind);

// Conversions between the run's argument list and the word list.
KRAWordList KRAWordsOf(const XStrList& list);
XStrList KRAListOf(const KRAWordList& words);

// Our named arguments, which never reach ffmpeg as they are written: each becomes part of the
// command the run builds.
struct KRANamedArguments {
    XStr loop;                // "-loopvideo": the sources repeated
    std::vector<XStr> inputs; // "-i" in the arguments (a watermark's picture)
    KRASpecialValues special; // the preview generator's and the contact sheet's values
    KRAOutputEffects effects; // fades and the trim
};
// Takes every named argument out of args.
KRANamedArguments KRAPullNamedArguments(XStr& args);
