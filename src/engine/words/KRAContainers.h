// What each output container holds, written once: a row per container, named as the output's
// extension or ffmpeg's "-f" names it. The settings fit asks it before a run what the output can
// take (the encoders ffmpeg picks by itself, how many tracks of a kind, which subtitles, which
// copied sound, which sound rates, how a GIF times its pictures); the command asks it where a
// cover, a join's subtitles and a join's sound can go; the read-back asks it which tags the
// container written could have kept; the film pages ask it which sound and subtitles to offer
// and name. What a row leaves empty the program does not know of that
// container and leaves to ffmpeg. Every row is measured against what ffmpeg 5.1 writes and
// ffprobe reads back.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <utility>

struct KRAContainer {
    const wchar_t* name = L"";  // "mp4": the extension, or the format "-f" names
    const wchar_t* shown = L""; // as a sentence names it: "MP4"; "WMV" for "asf"
    // ffprobe's format_name of the file written: "mov,mp4,m4a,3gp,3g2,mj2"; empty where that is
    // named after what it holds ("-f image2": "png_pipe" of a PNG).
    const wchar_t* readBackAs = L"";
    // The encoders ffmpeg picks when the words name none; empty where it is none the fit asks about.
    const wchar_t* pictureEncoder = L"";
    const wchar_t* soundEncoder = L"";
    // It holds one picture track, or one sound track: a map of all of the kind keeps the first.
    bool onePicture = false, oneSound = false;
    // The codec it takes any text subtitle in; "" where it holds no subtitles; nullptr where
    // ffmpeg's own choice stands.
    const wchar_t* subtitles = nullptr;
    // Sound it refuses to hold copied, as ffmpeg's muxer answers: ffprobe's codec name ("flac";
    // "pcm_" for every PCM) and the name a sentence gives it.
    std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> refusedCopiedSound = {};
    // The only sound an extracting page copies into it, by the start of ffprobe's long name of
    // the codec ("MP3"); empty: any.
    std::initializer_list<const wchar_t*> onlyCopiedSound = {};
    // The sound rates its header can name; empty: any the encoder takes.
    std::initializer_list<long> soundRates = {};
    // ffmpeg gives it a source's text subtitle with no map asking (Matroska, WebM): a join's
    // subtitles go there as a plain conversion's would.
    bool subtitlesUnasked = false;
    // ffmpeg encodes any text subtitle into it as ASS where no encoder is named (Matroska), though
    // it holds SRT and WebVTT as they are.
    bool textSubtitlesAsAss = false;
    // It holds a sound file's cover picture beside the sound.
    bool cover = false;
    // It shows each picture for whole hundredths of a second (a GIF).
    bool hundredths = false;
    // It holds pictures only, an animation or still frames: no sound, no subtitles.
    bool picturesOnly = false;
    // What it keeps as ffprobe reads it back: a track's language and title, the file's title,
    // artist and album, and whether those are found on its first sound track (Ogg).
    bool languages = false, trackTitles = false, fileTags = false, tagsOnSoundTrack = false;
    // Which of the sounds the film pages encode (AAC, Opus, Vorbis) ffmpeg writes into it, by
    // ffprobe's codec names.
    std::initializer_list<const wchar_t*> heldSound = {};
    // ffmpeg writes a text subtitle into it as MPEG-4 timed text ("tx3g"), which the players of
    // the MP4 family show; into a MOV as QuickTime's own text track.
    bool timedText = false;
};

// Every row, in the table's order.
std::span<const KRAContainer> KRAContainerRows();
// The row of a container named by an extension or "-f" (lower case, without the dot); nullptr
// for one the table does not hold.
const KRAContainer* KRAContainerNamed(const std::wstring& name);
// The first row of a file ffprobe read back as formatName ("matroska,webm"); nullptr for none.
// Several containers read back alike (MP4, MOV, 3GP): the first stands for them where the
// container written is not known.
const KRAContainer* KRAContainerReadBackAs(const std::wstring& formatName);
// The row holds sound of that codec (ffprobe's name, "aac"), as heldSound says.
bool KRAHoldsSound(const KRAContainer& row, const std::wstring& codec);
// The row is read back as ffmpeg's MOV muxer writes (MP4, MOV, M4A, 3GP), or as its Matroska
// muxer writes (MKV, WebM).
bool KRAInMovFamily(const KRAContainer& row);
bool KRAInMatroskaFamily(const KRAContainer& row);
// The name a sentence gives sound of the codec (ffprobe's codec_name, lower case) that the
// container refuses to hold copied; empty where it holds it, or is not known.
std::wstring KRARefusedCopiedSound(const std::wstring& container, const std::wstring& codec);
