// Building ffmpeg's command for one run, the first of the run's stages after what it is given:
// our named arguments taken out of the argument string, the probe planned (before ffmpeg when the
// command depends on it), the fades and trims on the output's timeline, the special outputs'
// arguments, the inputs (one file, a concatenation list or a join by filter), the filter graphs
// and the cut to even sides. KRACommand is what this stage owns; the run (engine/run/clFFMPEG.h)
// adds the child's and hands it on to what follows the run.
#pragma once

#include <sys/stat.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/KRAProcessArg.h"
#include "engine/words/KRACopyJoin.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRAOptionWords.h"
#include "engine/words/KRAProbedFile.h"
#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASpecialOutputs.h"
#include "engine/words/KRASubtitleClip.h"
#include "media/QKMediaInfoStore.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"
#include "xclass/XTempFile.h"

namespace ffmpeg_run {

// What ffprobe told about the sources.
struct ProbeResult {
    std::vector<int64_t> lengths;
    // What each source holds; a source ffprobe could not read is taken to hold both.
    std::vector<bool> hasVideo, hasAudio;
    int64_t total = 0;
    // One source's sound by its own times (-1: none, or not told); its length above is its
    // picture's: a subtitle line or another track may run past them, and the container with them.
    int64_t soundMS = -1;
    double frameRate = 0;
    XStr json;
};

// The length of each source, the first frame rate and the first source's JSON. What the
// destination check, the tables or a batch's look ahead learned of a file that has not changed
// since is taken as it is: a source is probed at most once.
ProbeResult ProbeSources(const KRAProcessEventsRef& events, const std::vector<XStr>& paths);

// A probe running beside ffmpeg; whatever way the run ends, it has finished before the run
// returns. Shared: the run reads its answer without taking it from the command.
template <typename Result>
struct Background {
    std::shared_future<Result> future;
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background()
    {
        if (future.valid())
            future.wait();
    }
};
using BackgroundProbe = Background<ProbeResult>;

// The extension of a path's file name with its dot; empty when the name has none.
XStr ExtensionOf(const XStr& path);
// A path ffmpeg reads as a file whatever it holds: absolute paths as they are, others
// behind "file:" so that no "name:" part is taken for a protocol.
XStr FileArgument(const XStr& path);
// The start of a quiet ffmpeg command that reads the file: "ffmpeg -nostdin -v error -i FILE".
XStrList FFmpegReading(const XStr& path);
[[nodiscard]] bool StatPath(const XStr& path, struct stat& st);
// A path that exists and is no regular file (a device, a pipe, a socket, a folder): ffmpeg
// would block on it or write into it, and replacing it would destroy it.
bool ExistsAndIsNotRegular(const XStr& path);
// A link with a plain name in the temporary folder, pointing at target, for ffmpeg to open
// instead of a name it would read as something else; extension (".png") keeps the format
// ffmpeg guesses from the name. False (errno set) when none can be made.
[[nodiscard]] bool MakePlainLink(const XStr& target, const XStr& extension, XTempFile& link);
// " in the temporary folder FOLDER: CAUSE", which ends the message of a temporary not made.
XStr InTemporaryFolder(int error);
// Whether a subtitle codec (ffprobe's name) is text ffmpeg writes as SRT; whether it is a
// styled script (ASS, SSA), taken out as the script itself.
bool IsTextSubtitle(const std::wstring& codec);
bool IsStyledSubtitle(const std::wstring& codec);
// The file's subtitle track (its number among the subtitles) as text: SRT, or the script of a
// styled one; none when ffmpeg cannot write it so.
[[nodiscard]] std::optional<std::string> SubtitleText(const KRAProcessEventsRef& events, const XStr& path, int track,
                                                      bool styled);
// The words of an argument string (engine/words/KRAOptionWords.h).
KRAWordList WordsOf(const XStr& args);
// Whether a subtitle track of the source may reach the output: none is dropped, the maps choose
// them or leave the choice to ffmpeg, and the container holds subtitles (dest empty: unknown).
bool SubtitlesMayBeKept(const XStr& args, const XStr& dest);
// Whether any of the inputs has the stream.
bool HasStream(const std::vector<bool>& inputs);
// The encoder page the run's arguments come from.
QString EncoderPageOf(const KRAProcessArg& arg);

} // namespace ffmpeg_run

// Which sources a run of arg asks ffprobe about (none when its command needs nothing of
// them), and whether it wants ffprobe's whole answer for the first: what a batch reads ahead.
struct KRARunProbes {
    std::vector<XStr> paths;
    bool wantJSON = false;
};
KRARunProbes probesOfRun(const KRAProcessArg& arg);

// What is known of the sources' lengths and streams: by the command stage when it probed first,
// else by the run, once its probe beside ffmpeg or ffmpeg's report of its input told it.
struct KRAInputsKnown {
    bool lengthKnown = false;
    bool picture = false, sound = false; // some input holds one (not known: neither)
    int64_t sourcesMS = 0;               // the sources' length, repeated like them
    int64_t soundMS = -1;                // a single source's sound by its own times; -1: not known
};

// What the command decided that the judge of its output reads: the streams its maps keep or
// leave (and why), the fits and what they promise, and the time map's inputs. Plain values: it
// owns no file, and nothing after the command stage writes into it.
struct KRACommandDecision {
    // What the command makes of the output, by which what follows judges it: filled by the
    // command stage as it decides each, complete once the command's words are.
    struct Form {
        bool streamCopy = false; // a stream is copied, not encoded
        // A join that encodes one stream and copies the other: the encoded one joined by the
        // concat filter as a join by encoding joins it, the copied one read through the
        // concatenation list.
        bool mixedJoin = false;
        bool reversesPicture = false; // Reverse: the picture plays backwards
        bool reversesSound = false;   // and the sound
        bool encodesPicture = false;  // the arguments encode a video stream
        // A contact sheet: ffmpeg writes numbered frames, and the sheet made of them becomes the
        // output. A preview: the preview generator's frames picked from the source.
        bool contactSheet = false;
        bool preview = false;
        // A picture, a preview or a contact sheet is made of a few frames: what it holds is its
        // kind, and it has no length to measure.
        bool framesOnly = false;
        // A copied picture whose source is cut at its start begins at a key frame, later than the
        // cut or not at all: only then is the output read back without a deletion.
        bool copyCutAtStart = false;
    } form;
    int64_t lengthFactor = 1; // a looped source gives an output that many times as long
    // The sources' length, repeated like them (a single source's picture's), and a single source's
    // sound by its own times (-1: not known), as the command knew them: what the run learns of
    // them later is in its result (KRARunResult::inputs).
    int64_t sourcesMS = 0;
    int64_t soundMS = -1;
    int64_t explicitLengthMS = -1;                 // from "-t h:m:s"; -1: none
    int64_t trimmedLengthMS = -1;                  // what a trim leaves of the output; -1: no trim
    OutputTimeline timeline;                       // where the filters and the output's options put the streams
    OutputTimeline settingsTimeline;               // the same as the settings give it, before the run moves a cut
    bool dropsPicture = false, dropsSound = false; // "-vn", "-an"
    std::vector<XStr> notApplied;                  // settings the output cannot take, each a sentence
    // What the settings promise of the output, checked against ffmpeg's description of it; the
    // sound encoder whose limits a format filter fitted the source's sound to.
    std::vector<KRAPromise> promises;
    KRASettingsFit soundFit;
    // The settings ask a sound rate, a channel count of their own.
    bool soundRateAsked = false, soundChannelsAsked = false;
    XStr noSubtitles;   // why the container holds no subtitles
    XStr oneSoundTrack; // why it holds one sound track
    // The maps of the source's subtitle tracks ("0:s:1") that the run cut to a trim and gives
    // ffmpeg as inputs of their own, in the order of those inputs.
    std::vector<XStr> clippedSubtitles;
    // Without maps: the track of ffmpeg's own choice (the first), cut and given in its place.
    bool clippedOwnChoice = false;
    // The parts of a join name different languages or titles for one joined picture or sound
    // track, which then names none: the parts hold what the output does not.
    bool joinedTagsDiffer = false;
    std::vector<KRASubtitleLine> joinedSubtitleLines;
    bool joinedSubtitlesStyled = false;
    // Why the source's subtitles are not in the output as they were (left out, or their styles
    // lost), in the sentence said of it; the source then stays.
    XStr subtitlesNotCarried;

    // Where the source's subtitle lines go on the output's timeline, as its picture's frames go;
    // picture, sound: whether the sources hold one, as far as it is known.
    KRASubtitleRetime subtitleRetime(bool picture, bool sound) const;
};

// What the command stage owns, in the order it fills it. The sources' probe comes first, so that
// whatever way a run ends, it is waited for after every temporary file of the command and of the
// run (the concatenation list, the temporary output) is gone. Once the command is planned, the
// run reads it and writes nothing into it.
struct KRACommand : KRACommandDecision {
    explicit KRACommand(KRAProcessArg& a) : arg(a) {}
    KRAProcessArg& arg;

    ffmpeg_run::BackgroundProbe probing; // the sources' lengths, when the command does not wait for them
    // Each source's description (ffprobe's whole answer, through the store): with Delete Source
    // File, or a copy cut at its start, the run reads it while ffmpeg converts, for the read-back
    // once it has ended (KRARunResult::sourceDescription). Other runs read it after ffmpeg, off
    // the slot.
    struct SourceDescription {
        std::vector<QKMediaInfoStore::Found> found; // of each source in turn, up to the first not read
        XStr reason;                                // why it could not be read
        static SourceDescription of(const std::vector<XStr>& sources, const KRAProcessEventsRef& events);
    };
    std::vector<XStr> sources;     // as ffmpeg reads them: HEIC images as PNG, repeated for a loop
    std::vector<XStr> sourcesOnce; // every source once
    XStr dest;
    XStr args; // the batch's argument string, rewritten stage by stage

    // The named arguments of ours, pulled from args.
    XStr loop;
    std::vector<XStr> extraInputs; // "-i" of the arguments (a watermark's picture), after the sources
    KRASpecialValues special;
    KRAOutputEffects effects;

    // Whether the join's command is a filter graph, built from what the sources hold.
    bool joinedByGraph() const { return sources.size() > 1 && (!form.streamCopy || form.mixedJoin); }
    ffmpeg_run::ProbeResult probed;
    std::vector<int64_t> lengths;         // of each input, repeated like the sources
    std::vector<bool> hasVideo, hasAudio; // of each input, repeated like the sources
    bool lengthKnown = false;
    bool lengthFromFFmpeg = false; // no probe: ffmpeg's own report of its input gives the length
    // The subtitles' retiming by what the command knows of the sources.
    KRASubtitleRetime subtitleRetime() const
    {
        return KRACommandDecision::subtitleRetime(ffmpeg_run::HasStream(hasVideo), ffmpeg_run::HasStream(hasAudio));
    }
    // Filter chains that go after every other filter: the fades, and for the picture then the
    // cut to even sides, last before the encoder.
    XStr videoFades, audioFades;
    XStr videoChain; // the picture's filter chain of a command with one ("-vf")
    // The cut to even sides as planned without the source, when only the source's shape can
    // tell whether it takes a column or a row: planned again, for the status log's note, with
    // the shape ffmpeg reports of its input.
    struct EvenSides {
        std::wstring encoder, pixelFormat;
        std::vector<std::wstring> filters;
        bool overlaid = false;
    };
    std::optional<EvenSides> evenSidesNote;

    XStr ffmpeg;
    XStr pre;           // the options before the inputs
    XStr sourceCutArgs; // "-ss ... -t ...": the part of the source kept, cut before the filters
    XStr inputCutArgs;  // the same as the source itself is given it (a copy cut on a key frame: see cutBeforeFilters)
    XStr out;           // the name ffmpeg writes to: the temporary output or a plain link to it

    XStrList argv;
    XStr inputText;     // the inputs of argv as command-line text
    XTempFile listFile; // the concatenation list, when the sources are joined by copying

    // A contact sheet's settings, and the folder ffmpeg writes its frames into.
    KRAContactSheetSettings sheet;
    XStr specialInputArgs; // the preview generator's skip at the start
    XTempFolder contactFrames;
    XTempFolder passLog; // the statistics of a first pass, when the rate control needs one
    // A join's subtitles: each part's track moved to where the part lies, in one file (the
    // lines it should show are the decision's).
    XTempFile joinedSubtitlesFile;
    // The joined tracks after the first (other languages, other tracks Stream Selection keeps):
    // a file each.
    std::vector<XTempFile> moreSubtitleFiles;
};

// The command stage: fills a KRACommand, and says what it does through the run's callback. A step
// that fails says why through fail() and the run ends there.
class KRACommandStage {
public:
    KRAProcessArgRef Arg;
    int64_t LengthMS = 0; // total media length of the sources (0: unknown)
    double FrameRate = 0;
    XStr ProbeJSON; // ffprobe JSON of the first source
    XStr FirstSource;
    int64_t ExpectedFrames = 0; // non-zero: progress is counted in frames
    double FpsFactor = 1.0;
    XStrList ChildArguments; // the argument list ffmpeg was started with
    XStr CommandLineText;    // the command line shown as an info line

    KRACommandStage() = default;
    virtual ~KRACommandStage() = default;
    KRACommandStage(const KRACommandStage&) = delete;
    KRACommandStage& operator=(const KRACommandStage&) = delete;

    // The stream a mixed join copies through the concatenation list.
    struct CopiedStream {
        bool picture = false; // else the sound
        KRAJoinKept kept;
        bool ownChoice = false; // no maps: ffmpeg chooses its track
        XStr chain;             // its filters and fade, for the fit to judge as a copy's
    };

protected:
    using SpecialValues = KRASpecialValues;

    void info(const XStr& line);
    void error(const XStr& line);
    void warning(const XStr& line);
    bool fail(const XStr& message);

    // The probe's answer taken into the command: each input's length and streams, repeated like
    // the sources.
    void applyProbe(KRACommand& run);
    // What a probe tells of the sources, repeated lengthFactor times: the stage's length, frame
    // rate and JSON of the first source taken from it, and the length said.
    KRAInputsKnown takeProbe(const ffmpeg_run::ProbeResult& probed, int64_t lengthFactor, const KRAProcessArg& arg);
    // The output's form as its words left it: made of frames only, a copy cut at its start.
    void settleForm(KRACommand& run);
    // Our named arguments, taken out of the argument string.
    void pullNamedArguments(KRACommand& run);
    // Stream copy or not, a loop's repetitions, and the probe: before the command when the
    // command depends on it, else beside ffmpeg.
    [[nodiscard]] bool planInputs(KRACommand& run);
    void addFadesTrimsAndFilters(KRACommand& run);
    // Trim and Cut made on the source, before any filter, where a filter changes the speed.
    void cutBeforeFilters(KRACommand& run);
    // A sound file's cover kept by an Audio Extract page whose container holds one.
    void carryCover(KRACommand& run, XStrList& tokens, const std::vector<std::wstring>& words);
    // The preview-generator and contact-sheet outputs: arguments appended, progress counted in
    // frames; a contact sheet's frames go to a folder of their own. False (with the reason
    // sent) ends the run as failed.
    [[nodiscard]] bool prepareSpecialOutputs(KRACommand& run);
    // How long the source's first picture stream lasts by its packets (read, not decoded);
    // -1 when that cannot be had.
    int64_t measuredVideoLengthMS(KRACommand& run, const XStr& source);
    // The argument list with its inputs: one file, a concatenation list, or a filter graph.
    [[nodiscard]] bool buildCommand(KRACommand& run, std::vector<XTempFile>& temporaryFiles);
    // The steps of buildCommand in order. checkChoiceMet: the streams the settings choose are in
    // every source. addInputs: one file, a concatenation list or a join by filter.
    // fitOutputOptions: what the output cannot take taken out of words and named (none, with the
    // reason sent, when the run cannot start). keepCoverAndTags: a sound file's cover and tags.
    // notePromises: what the output must show when read back. addSecondPass: the first pass run
    // where the rate control needs one. addOutput: the fixed words and the output, and the
    // command line shown.
    [[nodiscard]] bool checkChoiceMet(KRACommand& run);
    [[nodiscard]] bool addInputs(KRACommand& run, std::vector<XTempFile>& temporaryFiles);
    [[nodiscard]] std::optional<KRASettingsFit> fitOutputOptions(KRACommand& run, std::vector<std::wstring>& words);
    [[nodiscard]] bool keepCoverAndTags(KRACommand& run, XStrList& argTokens, const std::vector<std::wstring>& words);
    void notePromises(KRACommand& run, const XStrList& argTokens, const KRASettingsFit& fit);
    [[nodiscard]] bool addSecondPass(KRACommand& run, XStrList& argTokens);
    void addOutput(KRACommand& run, const XStrList& argTokens);
    [[nodiscard]] bool addConcatList(KRACommand& run, std::vector<XTempFile>& temporaryFiles);
    // The concatenation list of the sources as an input of ffmpeg's; timed: each part's length
    // written in it, which then places the next part, as a mixed join's graph places its own.
    [[nodiscard]] bool addListInput(KRACommand& run, std::vector<XTempFile>& temporaryFiles, bool timed);
    [[nodiscard]] bool addConcatFilter(KRACommand& run, std::vector<XTempFile>& temporaryFiles);
    // A mixed join's copied stream: compared between the parts as a copy join compares it (none,
    // with the reason sent, when they differ), its filters kept out of the join's graph.
    [[nodiscard]] std::optional<CopiedStream> planCopiedStream(KRACommand& run);
    // The steps of addConcatFilter. planJoin: the streams every part gives, and the picture and
    // sound chains split into each input's and the joined whole's; false with the reason sent.
    // joinedPictureAfter, joinedSoundAfter: the joined whole's chains, overlays and fades added to
    // graph, with the labels the output maps. addJoinedSubtitles: the joined subtitles as an input
    // of their own, or why they are left out.
    [[nodiscard]] bool planJoin(KRACommand& run, KRAJoinStreams& streams, JoinChains& vf, JoinChains& af,
                                bool& subtitlesLeftOut);
    [[nodiscard]] bool joinedPictureAfter(KRACommand& run, const XStr& afterJoin, XStr& graph, XStr& videoLabel);
    std::vector<XStr> joinedSoundAfter(KRACommand& run, const XStr& afterJoin, size_t tracks, XStr& graph);
    [[nodiscard]] std::optional<bool> addJoinedSubtitles(KRACommand& run, const XStr& asked, bool subtitlesLeftOut);
    // The subtitles of a join by filter: each part's kept tracks where the part lies in the
    // whole, one output track a language and kept track, each a text for an input of its own;
    // none where no part has one, or they cannot be moved (the reason then in run); the texts are
    // run.joinedSubtitlesFile and run.moreSubtitleFiles. asked: the arguments as the settings
    // gave them. nullopt: the text could not be written, and the run fails (the
    // reason sent) rather than lose every part's lines without a word.
    [[nodiscard]] std::optional<bool> joinSubtitles(KRACommand& run, const XStr& asked);

public:
    // A part's subtitle track, and which of its subtitle tracks it is ("0:s:N").
    struct PartSubtitle {
        KRAProbedStream stream;
        int track = 0;
    };

protected:
    // The subtitle tracks each part keeps, in kept: every one (all), those chosen, else its first;
    // false (the reason in run where there is one) when no part has one, a part cannot be read,
    // or one holds pictures.
    [[nodiscard]] bool partsSubtitleTracks(KRACommand& run, bool all, const std::vector<int>& chosen,
                                           std::vector<std::vector<PartSubtitle>>& kept);
    // The streams of a join's filter graph carry no track's tags, and a copy join's the first
    // part's: the language and title the parts' kept tracks agree on are written on each output
    // track; where they differ, none, and the run says so.
    void carryJoinedTags(KRACommand& run, const KRAJoinKept& picture, const KRAJoinKept& sound,
                         const KRAJoinKept& subtitle);
    // The inputs the arguments name ("-i"), after the sources.
    void addExtraInputs(KRACommand& run);
    // The cut of an odd side the encoder would refuse (engine/words/KRAEvenPicture.h), said in the
    // status log when the side is known to be odd.
    void planEvenSides(KRACommand& run);
    // The note of a cut planned without the source, from the source's shape as ffmpeg reported
    // it; nothing when the shape is unknown or the plan left nothing to say.
    void noteEvenSidesCut(const KRACommand& run, const KRAPictureShape& source);
    // One complex filter graph of the picture filters and the overlays of the extra inputs.
    [[nodiscard]] bool combineFilterGraphs(KRACommand& run);
    // False, with the reason, when an overlay has no picture input of its own.
    [[nodiscard]] bool checkOverlayInputs(KRACommand& run, const std::vector<XStr>& graphs);

    // The text subtitle tracks the arguments map, cut to the trim and added as inputs of their
    // own in place of the source's (engine/words/KRASubtitleClip.h); as before when they cannot be.
    void clipSubtitles(KRACommand& run, std::vector<XTempFile>& temporaryFiles);
    // Its steps: each chosen track (a number among the source's subtitles) as text moved with the
    // picture into files, false when one cannot be (a picture subtitle, said where the time
    // changes); then the files given as inputs in place of the source's tracks (ownChoice: the
    // one ffmpeg would choose by itself).
    [[nodiscard]] bool clipTracks(KRACommand& run, const std::vector<KRAProbedStream>& subtitles,
                                  const std::vector<int>& chosen, std::vector<XTempFile>& files);
    void giveClippedTracks(KRACommand& run, const std::vector<KRAProbedStream>& subtitles,
                           const std::vector<int>& chosen, bool ownChoice, std::vector<XTempFile>& files,
                           std::vector<XTempFile>& temporaryFiles);
    // A first pass of the command (sound left out, nothing written) for the statistics a
    // second pass spends its bit rate by; argv: the command up to its output options.
    [[nodiscard]] bool runFirstPass(KRACommand& run, XStrList argv);
};
