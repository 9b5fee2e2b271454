// One ffmpeg run: the command built from the sources, the destination and the batch's
// argument string, the child started from an argument list (never one text split again),
// its standard output and error read on two reader threads, the "-progress" file polled
// every 25 ms, and the outcome handed to the actions after a conversion.
//
// ffmpeg always writes a temporary file beside the destination; only a run that ended by
// itself with exit status 0, without an error line and without quit, that wrote something,
// and whose sources are still the files they were when it began, moves it into place, in one
// rename that replaces nothing but the file the user chose to replace (KRAOutputPlacement.h).
// Every output with a length is first read back (KRAOutputReadBack.h), off the encoder slot
// (KRAStatusCallback::onEncoderFree): what it lacks is named, and with Delete Source File it is
// not written and the source stays. A run whose only error lines
// come from reading the input (a damaged frame), or whose warnings report damaged input (a
// copied stream's corrupt packets), keeps its output when that output is whole, is reported
// as converted with warnings, and keeps its source. Any other run removes the
// temporary file and leaves the destination and the sources as they were. Sources and
// destinations that are no regular files are refused before anything starts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/after/KRARunVerdict.h"
#include "engine/base/KRAProcessArg.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAFFmpegLog.h"
#include "engine/words/KRASpecialOutputs.h"
#include "xclass/XFile.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XFileInUse.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"
#include "xclass/XTempFile.h"
#include "xclass/XWorkerProcess.h"

// ---- The running children -------------------------------------------------------------------
// Every ffmpeg child that runs is in one process-wide set; when the process exits every child
// still in it is killed (SIGKILL), a stopped one included.
void addFFmpegChild(int pid);
void killChildProcessesAtExit();

// Shared by a run and its two reader threads: the readers report only while active, and the
// run learns when both have reached the end of their pipes.
struct KRAProbedFile;
struct KRAStreamChoice;

struct pipeReadSync_t {
    std::mutex mutex;
    std::condition_variable readersDone;
    bool active = true;
    int openReaders = 0;
    XFile* debugLog = nullptr; // the run's log, valid while active
    KRAFFmpegLog log;          // what ffmpeg's standard error said, judged when the run ends
    std::shared_ptr<KRAStatusCallback> callback;
    bool wantDuration = false; // the length comes from ffmpeg's own report of its input
    int64_t durationMS = -1;   // what that report said; -1: not yet
    // ffmpeg's progress lines from its standard output, which the encoding loop takes. A pipe
    // rather than a file: a full or missing temporary folder does not stop a conversion.
    std::vector<XStr> progress;
};

// Which sources a run of arg asks ffprobe about (none when its command needs nothing of
// them), and whether it wants ffprobe's whole answer for the first: what a batch reads ahead.
struct KRARunProbes {
    std::vector<XStr> paths;
    bool wantJSON = false;
};
KRARunProbes probesOfRun(const KRAProcessArg& arg);

// Whether a source may not have been whole when its conversion began, and so must not be
// deleted: written to or given new times less than 30 seconds before startedSeconds (or after
// it; touchedSeconds is the later of its modification and change times, XFileLastTouchedSeconds),
// or open for writing then (writtenAtStart) or when asked (openForWritingNow, asked last: it may
// scan every process's descriptors).
bool KRAStillBeingWritten(int64_t touchedSeconds, int64_t startedSeconds, bool writtenAtStart,
                          const std::function<bool()>& openForWritingNow);

// Why a source that would be deleted may not be whole, from its stamp when its conversion began
// (atStart), what its volume shows of other writers (XVolumeSightOf) and, on a volume that
// answers from a cache, the program's own looks at its start and now: a time in the future, too
// short a rest where writers are hidden, a change or too brief a sight of it, or the rule above;
// empty when nothing says so.
XStr KRAWhyStillWritten(const XFileStamp& atStart, int64_t startedSeconds, bool writtenAtStart, XVolumeSight sight,
                        const XFileLook& firstLook, const XFileLook& lastLook,
                        const std::function<bool()>& openForWritingNow);

// ---- The runner -------------------------------------------------------------------------------
class clFFMPEG {
public:
    XWorkerProcess Process;
    bool Killed = false;   // the run ended ffmpeg because quit was requested
    bool HadError = false; // an error line was reported
    // The verdict of the run's decision (Decision.verdict), once the run has ended.
    KRAConversionOutcome Outcome = KRAConversionOutcome::Failed;
    int64_t LengthMS = 0; // total media length of the sources (0: unknown)
    double FrameRate = 0;
    XStr ProbeJSON; // ffprobe JSON of the first source
    XStr FirstSource;
    int64_t ExpectedFrames = 0; // non-zero: progress is counted in frames
    double FpsFactor = 1.0;
    KRAProcessArgRef Arg;
    XFile DebugLog;

    // What the run found and did, for callers and tests.
    bool OutputIsSource = false;     // the destination is one of the sources (same file)
    bool ChildEndedNormally = false; // exited by itself with status 0
    int ChildExitCode = -1;
    int ChildSignal = 0;
    XFileId Produced; // the output this run moved into place (none: nothing was)
    // Each source (every joined file) as it was when the run began, in the order of
    // QKConvertProcessShared::sourcePaths: a source that is not so when the run ends was
    // replaced or written to meanwhile, and neither its output nor its deletion stands.
    std::vector<XFileStamp> SourceStamps;
    // What was decided of the output and the source (engine/after/KRARunVerdict.h): the one answer
    // the callback, the actions after the conversion and the caller are given.
    KRARunDecision Decision;
    XStrList ChildArguments; // the argument list ffmpeg was started with
    XStr CommandLineText;    // the command line shown as an info line

    clFFMPEG();
    virtual ~clFFMPEG();
    clFFMPEG(const clFFMPEG&) = delete;
    clFFMPEG& operator=(const clFFMPEG&) = delete;

    // Runs the conversion; true when it succeeded. All results also go to the callback and to
    // QKConvertProcessShared::conversionFinished, a run that failed before ffmpeg started
    // included (not when arg is null).
    bool run(const KRAProcessArgRef& arg);

protected:
    using SpecialValues = KRASpecialValues;

    void info(const XStr& line);
    void error(const XStr& line);
    void warning(const XStr& line);

private:
    // The run as a pipeline of stages that hand on one RunState (engine/run/clFFMPEGRun.h). A
    // stage that fails reports why through fail() and the run ends there; run() hands every
    // outcome to the actions after a conversion.
    struct RunState;
    bool fail(const XStr& message);

    // -- The run (clFFMPEG.cpp): the stages in order, the child and its pipes.
    bool runInner(std::vector<XTempFile>& temporaryFiles);
    // The sources (HEIC images as PNG) and the destination; neither may be a non-regular file.
    bool collectSources(RunState& run, std::vector<XTempFile>& temporaryFiles);
    void applyProbe(RunState& run);
    void takeProbeWhenReady(RunState& run, bool wait);
    // The destination's folder, whether it is a source, and the check for a second output.
    bool prepareDestination(RunState& run);
    // The temporary output beside the destination, behind a plain link when its name has a "%".
    // It is named "NAME.tmp-<XTempOwnedId>.EXT", so that a later start can tell the leftover of
    // a killed run from the output of one still running (NAME shortened when the whole would
    // pass the longest name the folder takes); the folder is tidied of such leftovers before
    // the run writes there.
    bool createOutput(RunState& run, std::vector<XTempFile>& temporaryFiles);
    bool startFFmpeg(RunState& run);
    // With Delete Source File, the source's description for the read-back is read while
    // ffmpeg converts (engine/after/KRAStreamInventory.h), not before ffmpeg starts.
    void describeSourceBeside(RunState& run);
    void startReaders(RunState& run);
    // Up to one tick of the encoding loop, less when ffmpeg closes its output.
    void waitForOutputOrEnd();
    // Until both readers have reached the end of their pipes; a pipe held open by something
    // else (a child of ffmpeg's) holds the run for a few seconds at most.
    void waitForReaders();
    // The length ffmpeg reported of its input, once it has (runs without a probe).
    void takeReportedDuration(RunState& run);
    void encodingLoop(RunState& run);

    // -- The command (clFFMPEGCommand.cpp).
    // Our named arguments, taken out of the argument string.
    void pullNamedArguments(RunState& run);
    // Stream copy or not, a loop's repetitions, and the probe: before the command when the
    // command depends on it, else beside ffmpeg.
    bool planInputs(RunState& run);
    void addFadesTrimsAndFilters(RunState& run);
    // Trim and Cut made on the source, before any filter, where a filter changes the speed.
    void cutBeforeFilters(RunState& run);
    // A sound file's cover kept by an Audio Extract page whose container holds one.
    void carryCover(RunState& run, XStrList& tokens, const std::vector<std::wstring>& words);
    // The preview-generator and contact-sheet outputs: arguments appended, progress counted in
    // frames; a contact sheet's frames go to a folder of their own. False (with the reason
    // sent) ends the run as failed.
    bool prepareSpecialOutputs(RunState& run);
    // How long the source's first picture stream lasts by its packets (read, not decoded);
    // -1 when that cannot be had.
    int64_t measuredVideoLengthMS(RunState& run, const XStr& source);
    // The argument list with its inputs: one file, a concatenation list, or a filter graph.
    bool buildCommand(RunState& run, std::vector<XTempFile>& temporaryFiles);
    bool addConcatList(RunState& run, std::vector<XTempFile>& temporaryFiles);
    bool addConcatFilter(RunState& run);
    // The subtitles of a join by filter: each part's first track where the part lies in the
    // whole, as one text for an input of its own; none where no part has one, or they cannot be
    // moved (the reason then in run); the text is run.joinedSubtitlesFile. asked: the arguments
    // as the settings gave them.
    bool joinSubtitles(RunState& run, const XStr& asked);
    // The streams of a join's filter graph carry no track's tags: the first part's picture's and
    // sound tracks' language and title are written on them.
    void carryJoinedTags(RunState& run, bool picture, size_t soundTracks);
    // The inputs the arguments name ("-i"), after the sources.
    void addExtraInputs(RunState& run);
    // The cut of an odd side the encoder would refuse (engine/words/KRAEvenPicture.h), said in the
    // status log when the side is known to be odd.
    void planEvenSides(RunState& run);
    // The note of a cut planned without the source, from the source's shape as ffmpeg reported
    // it; nothing when the shape is unknown or the plan left nothing to say.
    void noteEvenSidesCut(const RunState& run, const KRAPictureShape& source);
    // One complex filter graph of the picture filters and the overlays of the extra inputs.
    bool combineFilterGraphs(RunState& run);
    // False, with the reason, when an overlay has no picture input of its own.
    bool checkOverlayInputs(RunState& run, const std::vector<XStr>& graphs);

    // -- The outcome (clFFMPEGOutcome.cpp).
    // Waits for the readers, decides the outcome, and on success moves the output into place.
    bool finish(RunState& run);
    // After ffmpeg has ended well: the contact sheet from its frames, written to the output.
    bool composeContactSheet(RunState& run);
    // Whether an output kept despite ffmpeg's errors is whole: a regular, non-empty file that
    // ffprobe reads, not shorter than expected; false with the reason sent (damagedSource: the
    // errors include the input's).
    bool checkOutputOfDamagedInput(RunState& run, bool damagedSource);
    // The length the output should have, 0 when unknown: the sources' as the effects and the
    // output's options shape it.
    int64_t expectedOutputMS(const RunState& run) const;
    // Each source as it is now against what it was when the run began: changed (the output
    // does not stand, said as an error), moved away whole (the output stands, the source is
    // not deleted), only grown (a recording: the output holds its beginning), or written to
    // shortly before (the source stays). The output's length when a source grew and ffprobe
    // read it, else -1.
    int64_t compareSources(RunState& run, KRARunFacts& facts);
    // The output read back, stream by stream against the source's probe
    // (engine/after/KRAStreamInventory.h), each stream's length on the run's timeline included; what it
    // lacks goes into facts.
    // Where nothing but that measure asks for it, ffmpeg's own counts of what it wrote answer
    // first (log); a probe is taken only where they cannot, or say a stream is short.
    void readOutputBack(RunState& run, const KRAFFmpegLog& log, KRARunFacts& facts);
    // Each text subtitle the output holds against the source's lines as the run moves them (a
    // cut, a change of speed, a reversal): as many lines, each within a frame of its place, and
    // a styled script still styled; what differs goes into facts. written: the output.
    void compareSubtitleLines(RunState& run, const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                              const KRAStreamChoice& choice, const XStr& written, KRARunFacts& facts);
    // The output takes the destination's name, replacing only what the run was told to
    // replace (engine/after/KRAOutputPlacement.h).
    bool replaceDestination(RunState& run);
    // Says once, in the file's log, when a speed change leaves picture and sound of different
    // lengths.
    void noteUnevenStreams(const RunState& run);
    // The text subtitle tracks the arguments map, cut to the trim and added as inputs of their
    // own in place of the source's (engine/words/KRASubtitleClip.h); as before when they cannot be.
    void clipSubtitles(RunState& run, std::vector<XTempFile>& temporaryFiles);
    // A first pass of the command (sound left out, nothing written) for the statistics a
    // second pass spends its bit rate by; argv: the command up to its output options.
    bool runFirstPass(RunState& run, XStrList argv);
    // What the output is, as far as it decides which of the source's tracks it can miss.
    KRAOutputKind outputKind(const RunState& run) const;

    // Reports the percent done and the speed from the progress lines the reader has taken.
    void readProgress();
    bool reapIfExited();
    void killChildNow();
    void setStopped(bool stopped);

    int m_pid = 0;
    bool m_decided = false;    // finish() decided; else a stage ended the run before ffmpeg's end
    bool m_stopped = false;    // the child is held with SIGSTOP
    bool m_lengthKnown = true; // percent is counted from the time only once the length is known
    std::shared_ptr<pipeReadSync_t> m_sync;
};
