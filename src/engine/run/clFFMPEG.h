// One ffmpeg run: the command built from the sources, the destination and the batch's
// argument string, the child started from an argument list (never one text split again),
// its standard output and error read on two reader threads, the "-progress" file polled
// every 25 ms; what came of it is returned (engine/run/KRARunResult.h) for the judge.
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
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/KRAProcessArg.h"
#include "engine/run/KRAFFmpegCommand.h"
#include "engine/run/KRARunResult.h"
#include "engine/words/KRAFFmpegLog.h"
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

// ---- The runner -------------------------------------------------------------------------------
// The run's own stage over the command's (engine/run/KRAFFmpegCommand.h): the child, its
// pipes and the encoding loop. The conversion's loop (engine/conversion/KRAConversion.h) plans
// the command through it, runs ffmpeg, and hands the result to what follows.
struct KRARunState;
struct KRARunHolds;

class clFFMPEG : public KRACommandStage {
public:
    XWorkerProcess Process;
    bool Killed = false; // the run ended ffmpeg because quit was requested
    XFile DebugLog;

    // What the run found and did, for callers and tests.
    bool OutputIsSource = false;     // the destination is one of the sources (same file)
    bool ChildEndedNormally = false; // exited by itself with status 0
    int ChildExitCode = -1;
    int ChildSignal = 0;
    bool ChildUnanswered = false; // killed, it did not end: it waits on a volume that does not answer
    // Each source (every joined file) as it was when the run began, in the order of
    // KRASourcePaths: a source that is not so when the run ends was replaced or written to
    // meanwhile, and neither its output nor its deletion stands.
    std::vector<XFileStamp> SourceStamps;

    clFFMPEG();
    ~clFFMPEG() override;

    // The command planned over run (Arg set): the sources stamped and held, our named
    // arguments, the probe, the destination checked, the temporary output made and the argument
    // list built. False, with the reason sent, when the run cannot start.
    [[nodiscard]] bool planCommand(KRARunState& run, std::vector<XTempFile>& temporaryFiles);
    // ffmpeg started over the planned command and run to its end, or until quit; the readers
    // done and the slot freed. What the run learns goes into its result, never into the command.
    // None, with the reason sent, when ffmpeg could not start.
    [[nodiscard]] std::optional<KRARunResult> runFFmpeg(const KRACommand& run, KRARunHolds& holds);

private:
    // The sources (HEIC images as PNG) and the destination; neither may be a non-regular file.
    [[nodiscard]] bool collectSources(KRARunState& run, std::vector<XTempFile>& temporaryFiles);
    // The probe beside ffmpeg, once it has answered (wait: waited for), taken into m_inputs.
    void takeProbeWhenReady(const KRACommand& run, bool wait);
    // The destination's folder, whether it is a source, and the check for a second output.
    [[nodiscard]] bool prepareDestination(KRARunState& run);
    // The temporary output beside the destination, behind a plain link when its name has a "%".
    // It is named "NAME.tmp-<XTempOwnedId>.EXT", so that a later start can tell the leftover of
    // a killed run from the output of one still running (NAME shortened when the whole would
    // pass the longest name the folder takes); the folder is tidied of such leftovers before
    // the run writes there.
    [[nodiscard]] bool createOutput(KRARunState& run, std::vector<XTempFile>& temporaryFiles);
    [[nodiscard]] bool startFFmpeg(const KRACommand& run);
    // With Delete Source File, the source's description for the read-back is read while
    // ffmpeg converts (engine/after/KRAStreamInventory.h), not before ffmpeg starts; not valid
    // where it is not read then.
    std::shared_future<KRACommand::SourceDescription> describeSourceBeside(const KRACommand& run);
    void startReaders(const KRACommand& run, const KRARunHolds& holds);
    // Up to one tick of the encoding loop, less when ffmpeg closes its output.
    void waitForOutputOrEnd();
    // Until both readers have reached the end of their pipes; a pipe held open by something
    // else (a child of ffmpeg's) holds the run for a few seconds at most.
    void waitForReaders();
    // The length ffmpeg reported of its input, once it has (runs without a probe).
    void takeReportedDuration(const KRACommand& run);
    void encodingLoop(const KRACommand& run, KRARunHolds& holds);

    // Reports the percent done and the speed from the progress lines the reader has taken.
    void readProgress();
    bool reapIfExited();
    void killChildNow();
    // Stopped: the held sources are let go, and a volume that does not answer is named.
    void letGoOfSources(const KRACommand& run, KRARunHolds& holds);
    void setStopped(bool stopped);
    // The readers done with ffmpeg's last lines, its log taken from them, and the result made.
    KRARunResult takeResult(const KRACommand& run, const KRARunHolds& holds);

    int m_pid = 0;
    bool m_stopped = false;    // the child is held with SIGSTOP
    bool m_lengthKnown = true; // percent is counted from the time only once the length is known
    // What the run knows of the sources: the command's, then what the probe beside ffmpeg or
    // ffmpeg's report of its input told it (the probe taken once).
    KRAInputsKnown m_inputs;
    bool m_probeTaken = false;
    std::shared_ptr<pipeReadSync_t> m_sync;
};
