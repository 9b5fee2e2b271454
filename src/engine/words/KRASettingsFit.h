// What the output can take of the settings, decided from ffmpeg's argument words before it
// starts. A setting ffmpeg would silently pass over (a bit rate given to a copied sound, a
// pixel format the encoder has not, an effect's size under a container's fixed one) is taken
// out and named, so that the verdict can say it was not carried out; one ffmpeg would fail on
// without a plain word (a filter on a copied stream) refuses the run with a sentence; a
// subtitle track a container cannot hold is left out or given the codec it takes; a sample rate
// the sound encoder does not take becomes the nearest it does. Text in, text out: nothing here
// reads a file, so the setup asks the same question at Go as the run does before it starts.
#pragma once

#include <string>
#include <vector>

#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAFFmpegLog.h"
#include "engine/words/KRAOptionWords.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"

// A setting the output is to show, as the words ask it: checked after the run against what ffmpeg
// says it writes.
struct KRAPromise {
    KRAOption option;   // FrameRate, PixelFormat, SampleRate, Channels or Size
    std::wstring value; // as asked: "12", "gray", "22050", "320x240"
    // The sentence the fit named this setting with before the run (a copy passes it over); taken
    // back when the output has the value all the same. Empty for a setting the words keep.
    XStr namedBefore;
};

struct KRASettingsFit {
    // Each setting not carried out, as a sentence ("Audio Bitrate was not applied: the sound
    // is copied unchanged").
    std::vector<XStr> notApplied;
    // Why the run cannot start at all; empty when it can.
    XStr refused;
    // Why the subtitle tracks are left out ("the AVI container holds no subtitles"); empty when the
    // container takes them or is not known.
    XStr noSubtitles;
    // Why only the first sound track is kept ("the FLV container holds one sound track"); empty when
    // the container takes every track.
    XStr oneSoundTrack;
    // The sound encoder ("WMA") whose rates or channel layouts a format filter fits the source's
    // sound to, and which of the two it fits; empty when none was added.
    XStr soundFittedBy;
    bool soundRatesFitted = false, soundLayoutsFitted = false;
    // The settings a copy passed over, each with its sentence, to take back where the source had
    // the value already.
    std::vector<KRAPromise> passedOver;
};

// The container of the output: the last "-f" of the words, else the destination's extension;
// lower case, without the dot.
std::wstring KRAOutputContainer(const std::vector<std::wstring>& words, const std::wstring& dest);

// Fits the argument words (ffmpeg's output options, in order) to what the output takes, and
// says what it changed. dest names the output file (its extension tells the container when
// there is no "-f"); joinedByGraph: the streams come out of the run's own graph joining its
// sources, so no filter can be added to them here. copiedSoundCodecs: the codecs (ffprobe's
// names, "pcm_s16le") of the source's sound tracks a copy of the sound would take; one the
// container cannot hold copied has the sound encoded to AAC instead. ownWords: the user's own
// text among the words (a [Custom] effect's, the [Custom FFmpeg settings] page's), whose
// filters a refusal names as theirs rather than by an effect's name.
KRASettingsFit KRAFitSettings(std::vector<std::wstring>& words, const std::wstring& dest, bool joinedByGraph = false,
                              const std::vector<std::wstring>& copiedSoundCodecs = {},
                              const KRAWordList& ownWords = {});
// Whether a copy of the sound into the container needs the codecs of the source's sound tracks
// (the MP4 and MOV muxers refuse some): only then is the source probed for them.
bool KRACopiedSoundCodecsMatter(const std::vector<std::wstring>& words, const std::wstring& dest);

// The same on the batch's argument string (our named arguments such as the fades still in
// it), for the setup's question before a conversion starts: the sentences only. ownText: the
// user's own text among the arguments, as KRAFitSettings takes it.
KRASettingsFit KRACheckSettings(const XStr& args, const XStr& dest, const XStr& ownText = XStr());

// The sound encoder the words choose ("copy", "aac"), lower case; empty when none is named.
std::wstring KRASoundEncoderOf(const std::vector<std::wstring>& words);
// The sentence for a copy of sound the output's container cannot hold: an MP3 file holds MP3
// sound only, an M4A file AAC or ALAC. soundCodec: the long name of the copied track's codec as ffprobe gives it
// ("AAC (Advanced Audio Coding)"). Empty when the copy fits.
XStr KRACopiedSoundRefusal(const std::vector<std::wstring>& words, const std::wstring& dest,
                           const std::wstring& soundCodec);

// Whether the words ask VP9 for an average bit rate (a rate without a CRF, a floor or a
// ceiling): in one pass libvpx spends far more than the rate on a short clip, so the run makes a
// first pass for its statistics. The words for both passes: the speed "realtime" ignores a first
// pass's statistics, so both run at the fastest speed that reads them. False for anything else.
bool KRATwoPassAverageRate(std::vector<std::wstring>& words);

// The settings the words promise of the output (the last picture and sound settings of the
// streams they encode).
std::vector<KRAPromise> KRAPromisesOf(const KRAWordList& words);
// Compares the promises with the streams ffmpeg describes for its output: each one not kept is
// named in notApplied ("Frame Rate 12 was not applied: the output has 29.97 fps"), each sentence
// of a setting the output has all the same is taken out. Nothing is said without a description.
void KRACheckPromises(const std::vector<KRAPromise>& promises, const std::vector<KRADescribedStream>& output,
                      std::vector<XStr>& notApplied);
// What a format filter did to the source's sound for the encoder (soundFittedBy) that does not
// take it, in a sentence; empty when the sound stayed as it was or either side is not known.
XStr KRASoundFitNote(const KRASettingsFit& fit, const KRADescribedStream& source, const KRADescribedStream& output);
// The sentence for a canvas (Canvas Size) grown to hold the picture reaching it, which was larger
// than the canvas asked, naming both sizes; empty when every canvas held its picture or the
// picture's size could not be followed from the source's (as ffmpeg describes its input) through
// the chain.
XStr KRAGrownCanvasNote(const XStr& chain, const KRAPictureShape& source);
