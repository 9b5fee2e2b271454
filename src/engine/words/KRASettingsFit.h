// What the output can take of the settings, decided from ffmpeg's argument words before it
// starts. A setting ffmpeg would silently pass over (a bit rate given to a copied sound, a
// pixel format the encoder has not, an effect's size under a container's fixed one) is taken
// out and named, so that the verdict can say it was not carried out; one ffmpeg would fail on
// without a plain word (a filter on a copied stream) refuses the run with a sentence; a
// subtitle track a container cannot hold is left out or given the codec it takes; a sample rate
// the sound encoder does not take becomes the nearest it does. Text in, text out: nothing here
// reads a file, so the setup asks the same question at Go as the run does before it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/words/KRAContainers.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAFFmpegLog.h"
#include "engine/words/KRAOptionWords.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"

// A setting the output is to show, as the words ask it: checked after the run against what ffmpeg
// says it writes.
struct KRAPromise {
    KRAOption option;   // FrameRate, PixelFormat, SampleRate, Channels, AudioBitrate or Size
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
    // Why the output holds less than the source because of a fit (the sound the container could
    // not hold copied went lossy, "the output's sound is lossy, the source's is not"); empty
    // when nothing was lowered before the run. Whether a rate or channel count the fit capped, a
    // picture rate it lowered, or a format filter left less than the source is measured after it.
    XStr lowered;
    bool soundRateCapped = false, soundChannelsCapped = false, frameRateCapped = false;
};

// A sound track of the source as the output takes it (copied, or encoded where the fit needs to
// know it), as ffprobe names it.
struct KRACopiedSound {
    std::wstring codec;        // "pcm_s24le", "flac"
    std::wstring sampleFormat; // "s16", "s32", "fltp"; empty: not known
    std::wstring layout;       // "stereo", "7.1"; empty: not known
    int bits = 0;              // bits_per_raw_sample; 0: not known
    int channels = 0;          // 0: not known
    long rate = 0;             // samples a second; 0: not known
};

// What a copied sound track becomes in a container that cannot hold it: encoded into a lossless
// form the container holds (PCM of a depth it takes, ALAC, or PCM in MOV) that keeps every
// sample, channel and rate, or where none fits, or the source's sound was lossy already, into
// AAC. encoder is empty where the copy stands.
struct KRACopiedSoundFit {
    std::wstring encoder;
    bool lossy = false;
    XStr sentence;
    XStr lowered; // why the output then holds less than the source; empty where it holds it all
};
KRACopiedSoundFit KRAFitCopiedSound(const std::wstring& container, const KRACopiedSound& sound);

// The PCM a WAV or AIFF is written in where its own 16 bits would lower a deeper lossless source
// (a 24-bit FLAC, 32-bit or floating-point PCM): the encoder of the source's own depth, in the
// container's byte order; empty where 16 bits keep it, or where no PCM of the container does
// (lowered then says why the source stays).
struct KRAPcmDepthFit {
    std::wstring encoder;
    XStr lowered;
};
KRAPcmDepthFit KRAFitPcmDepth(const std::wstring& container, const KRACopiedSound& sound);

// The container of the output: the last "-f" of the words, else the destination's extension;
// lower case, without the dot.
std::wstring KRAOutputContainer(const std::vector<std::wstring>& words, std::wstring_view dest);
// Its row of the container table, what every rule about the output's container reads; nullptr
// for a container the table does not hold.
const KRAContainer* KRAOutputRow(const std::vector<std::wstring>& words, std::wstring_view dest);
const KRAContainer* KRAOutputRow(const std::vector<std::wstring>& words, const XStr& dest);

// Fits the argument words (ffmpeg's output options, in order) to what the output takes, and
// says what it changed. dest names the output file (its extension tells the container when
// there is no "-f"); joinedByGraph: the streams come out of the run's own graph joining its
// sources, so no filter can be added to them here. copiedSound: the source's sound tracks the
// output takes, in its order; one the container cannot hold copied is encoded as
// KRAFitCopiedSound says, one its own PCM would lower as KRAFitPcmDepth says. ownWords: the user's own text among the
// words (a [Custom] effect's, the [Custom FFmpeg settings] page's), whose filters a refusal names as theirs rather than
// by an effect's name.
KRASettingsFit KRAFitSettings(std::vector<std::wstring>& words, std::wstring_view dest, bool joinedByGraph = false,
                              const std::vector<KRACopiedSound>& copiedSound = {}, const KRAWordList& ownWords = {});
// Whether the fit needs the source's sound tracks: a copy into a container whose muxer refuses
// some codecs (MP4, MOV, Matroska), or sound encoded by a container's own 16-bit PCM (WAV, AIFF),
// which would lower a deeper source. Only then is the source probed for them.
bool KRACopiedSoundCodecsMatter(const std::vector<std::wstring>& words, const std::wstring& dest);

// Scale Absolute of a copied picture: the size ("1280x720") every filter of the picture's
// chains scales to ("-vf scale=1280:720", sides in numbers, no other filter); nullopt for any
// other words. A copy keeps the source's size: a source of that very size meets the scale, which
// is then taken out of the words; one of another size is refused, as any filter of a copy is.
std::optional<std::wstring> KRACopiedPictureScale(const std::vector<std::wstring>& words);

// The same on the batch's argument string (our named arguments such as the fades still in
// it), for the setup's question before a conversion starts: the sentences only. ownText: the
// user's own text among the arguments, as KRAFitSettings takes it. sourceSizes: the picture size
// of each file to convert ("320x240"), empty where it is not known; Scale Absolute of a copy
// passes where every one has that size already, as each file's run lets it.
KRASettingsFit KRACheckSettings(const XStr& args, const XStr& dest, const XStr& ownText = XStr(),
                                const std::vector<std::wstring>& sourceSizes = {});

// "44.1 kHz", "48 kHz": a sound rate in a sentence.
std::wstring KRASoundRateText(long hz);
// The frame rate a text names ("25", "30000/1001", "29.97"); nullopt for anything else.
std::optional<double> KRAFrameRateOf(const std::wstring& text);

// The sound encoder the words choose ("copy", "aac"), lower case; empty when none is named.
std::wstring KRASoundEncoderOf(const std::vector<std::wstring>& words);
// Whether the output's container holds the copied sound: an MP3 file holds MP3 sound only, an M4A
// file AAC or ALAC. soundCodec: the long name of the copied track's codec as ffprobe gives it
// ("AAC (Advanced Audio Coding)"). False with why, the sentence naming the copy it cannot hold.
[[nodiscard]] bool KRACopiedSoundFits(const std::vector<std::wstring>& words, const std::wstring& dest,
                                      const std::wstring& soundCodec, XStr& why);

// A GIF at its source's own rate: where the argument string gives the picture no rate of its
// own ("-r", a Frame Rate's "fps="), a filter fits whatever rate the picture comes with to the
// fastest whose times are whole hundredths of at least two (60 fps becomes 50, 30 becomes 25;
// 25, 50 and 10 stay), so that the GIF plays as long as its source. args as they were for any
// other output, and where the picture is copied or left out.
XStr KRAGifAtSourceRate(const XStr& args, const XStr& dest);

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
// take it, a sentence for each change (its rate, its channels or their layout); none when the
// sound stayed as it was or either side is not known.
std::vector<XStr> KRASoundFitNotes(const KRASettingsFit& fit, const KRADescribedStream& source,
                                   const KRADescribedStream& output);
// Why the source stays after a fit left the output with less than it: the fit's own reason, a
// sound rate or channel count capped below the source's, a picture rate lowered below it, or
// fewer channels or a lower rate than the source's where the settings asked none and the encoder
// took less. Empty when the output holds what the source held. rateAsked, channelsAsked: the
// settings ask a sound rate or channel count of their own.
XStr KRAFitLowersSource(const KRASettingsFit& fit, bool rateAsked, bool channelsAsked,
                        const KRADescribedStream& sourceSound, const KRADescribedStream& outputSound,
                        const KRADescribedStream& sourcePicture, const KRADescribedStream& outputPicture);
// The sentence for a canvas (Canvas Size) grown to hold the picture reaching it, which was larger
// than the canvas asked, naming both sizes; empty when every canvas held its picture or the
// picture's size could not be followed from the source's (as ffmpeg describes its input) through
// the chain.
XStr KRAGrownCanvasNote(const XStr& chain, const KRAPictureShape& source);
