// What follows the run of ffmpeg: ffmpeg's lines read, an output of a damaged input checked
// before it is kept, the sources compared with what they were, the output read back before a
// source is deleted, the verdict (engine/after/KRARunVerdict.h), and the output moved into the
// destination's place (engine/after/KRAOutputPlacement.h). The conversion's loop
// (engine/conversion/KRAConversion.h) hands it the command and what the run returned
// (KRARunResult); it writes into neither and returns what it found.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/after/KRARunVerdict.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/run/KRARunResult.h"
#include "engine/run/KRARunState.h"
#include "engine/words/KRAFFmpegLog.h"
#include "xclass/XFileInUse.h"
#include "xclass/XStr.h"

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
// remoteVolume names the volume where it is Remote (KRARemoteVolumeName); empty: a network or
// FUSE file system.
XStr KRAWhyStillWritten(const XFileStamp& atStart, int64_t startedSeconds, bool writtenAtStart, XVolumeSight sight,
                        const XFileLook& firstLook, const XFileLook& lastLook,
                        const std::function<bool()>& openForWritingNow, const XStr& remoteVolume = XStr());

// How a sentence names a volume that is judged by the program's own looks, from its mount type
// ("fuse.sshfs", "fuseblk") and, for a disk through a FUSE driver, the kind its first sector
// shows ("ntfs", "exfat", "fat"; empty when unread): a user's NTFS or exFAT disk is no network
// share, though its driver hides writers and caches as one does.
XStr KRARemoteVolumeName(const std::string& mountType, const std::string& diskKind);
// The same for the volume the path is on.
XStr KRARemoteVolumeNameOf(const std::string& path);

struct KRAOutputKind;

// The judge of one run, over the command and the run's record, what the command decided, and
// what the run returned, each read only; what it owns is where the output went.
class KRARunOutcome {
public:
    KRARunOutcome(const KRARunState& run, const KRACommandDecision& decided, const KRARunResult& result);

    // The verdict of what came of the run, with the read-back and the witness it asks for.
    KRARunDecision judge();
    // The output, where the decision places it, moved into the destination's place; the
    // decision as that leaves it, its errors and warnings said.
    KRARunDecision place(KRARunDecision decision);
    // The temporary output has a name of its own now (the destination's, or one beside it): its
    // owner must not remove it.
    bool outputTaken() const { return taken; }
    // The output this run moved into place (none: nothing was).
    const XFileId& produced() const { return producedId; }
    // The sources' stamps the run took, each as the judge found it still stands for the file.
    const std::vector<XFileStamp>& sourceStamps() const { return stamps; }

    // The steps of judge in order. factsOfRun: what ffmpeg's lines and the settings tell of the
    // run. judgeOutput: the sources compared, an output of damaged input checked, ffmpeg's
    // errors said. decide: the verdict, with the read-back and the witness it asks for.
    KRARunFacts factsOfRun(const KRAFFmpegLog& log);
    void judgeOutput(const KRAFFmpegLog& log, KRARunFacts& facts);
    KRARunDecision decide(const KRAFFmpegLog& log, KRARunFacts& facts);
    // The settings the output could not take: the command's own, and those ffmpeg's description
    // of what it set up to write shows.
    std::vector<XStr> whatWasNotApplied(const KRAFFmpegLog& log) const;
    // Why the source stays for subtitles its output's container could not hold; empty where none were lost.
    XStr subtitlesTheContainerLost(const KRAFFmpegLog& log) const;
    // The note of the sound and subtitle tracks the output holds fewer of than its source; kinds,
    // where given, receives how many kinds it names.
    XStr leftOutTracks(const KRAFFmpegLog& log, int* kinds = nullptr) const;
    // Why the output holds less of the source's sound or picture than the source, by a fit;
    // empty when it does not.
    XStr loweredByTheFit(const KRAFFmpegLog& log) const;
    // ffmpeg's error lines as the user reads them, its words for a known fault put plainly.
    std::vector<XStr> errorLines(const KRAFFmpegLog& log, const KRARunFacts& facts);
    // The warnings of an output that was placed: the decision's, and the tracks left out.
    void warnOfPlacedOutput(const KRAFFmpegLog& log, const KRARunDecision& decision);
    // After ffmpeg has ended well: the contact sheet from its frames, written to the output;
    // false, with why it could not be.
    [[nodiscard]] bool composeContactSheet(XStr& why);
    // Whether an output kept despite ffmpeg's errors is whole: a regular, non-empty file that
    // ffprobe reads, not shorter than expected; false with why not (damagedSource: the errors
    // include the input's).
    [[nodiscard]] bool checkOutputOfDamagedInput(bool damagedSource, XStr& why);
    // The length the output should have, 0 when unknown: the sources' as the effects and the
    // output's options shape it.
    int64_t expectedOutputMS() const;
    // Each source as it is now against what it was when the run began: changed (the output
    // does not stand, said as an error), moved away whole (the output stands, the source is
    // not deleted), only grown (a recording: the output holds its beginning), or written to
    // shortly before (the source stays). The output's length when a source grew and ffprobe
    // read it, else -1.
    int64_t compareSources(KRARunFacts& facts);
    // The output read back, stream by stream against the source's probe
    // (engine/after/KRAStreamInventory.h), each stream's length on the run's timeline included; what it
    // lacks goes into facts.
    // Where nothing but that measure asks for it, ffmpeg's own counts of what it wrote answer
    // first (log); a probe is taken only where they cannot, or say a stream is short.
    void readOutputBack(const KRAFFmpegLog& log, KRARunFacts& facts);
    // The steps of the read-back. wordsAsChosen: the command's words as the settings chose the
    // streams (the subtitles the run moved mapped as the source's). streamTimeline: what the
    // settings make of the source's timeline. countsSettle: ffmpeg's own counts measure the
    // output without a probe (pictureOnRate: its pictures are on their rate's grid).
    // compareWithSources: the output read back against the sources (written: the path read).
    std::vector<std::wstring> wordsAsChosen() const;
    KRAStreamTimeline streamTimeline(const std::vector<std::wstring>& argv, const KRARunFacts& facts) const;
    bool countsSettle(const KRAFFmpegLog& log, const KRARunFacts& facts, const KRAStreamChoice& choice,
                      const KRAStreamTimeline& timeline, bool pictureOnRate) const;
    void compareWithSources(const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                            const KRAStreamChoice& choice, const KRAStreamTimeline& timeline, const XStr& written,
                            KRARunFacts& facts);
    // Each text subtitle the output holds against the source's lines as the run moves them (a
    // cut, a change of speed, a reversal): as many lines, each within a frame of its place, and
    // a styled script still styled; what differs goes into facts. written: the output.
    void compareSubtitleLines(const std::vector<KRAProbedFile>& parts, const KRAProbedFile& output,
                              const KRAStreamChoice& choice, const XStr& written, KRARunFacts& facts);
    // Before a source goes: the output played and compared with its sources by the user's
    // settings alone (engine/after/KRAOutputWitness.h); what keeps the source goes into facts.
    void witnessOutput(KRARunFacts& facts);
    // The output takes the destination's name, replacing only what the run was told to
    // replace (engine/after/KRAOutputPlacement.h); false, with why it did not (a moved folder
    // may still have taken it, see keptAs).
    [[nodiscard]] bool replaceDestination(XStr& why);
    // Says once, in the file's log, when a speed change leaves picture and sound of different
    // lengths.
    void noteUnevenStreams();
    // What the output is, as far as it decides which of the source's tracks it can miss.
    KRAOutputKind outputKind() const;

private:
    const KRARunState& run;
    const KRACommandDecision& decided;
    const KRARunResult& result;
    KRARunFacts facts;     // what judge found, which place goes on from
    bool hadError = false; // an error line was said of ffmpeg's run
    bool taken = false;
    XFileId producedId;
    std::vector<XFileStamp> stamps;

    XStr keptAs;                         // quoted: where the output was kept beside a destination it could not take
    bool destinationFolderMoved = false; // ... in the folder's new place: it moved during the run
    // Where the destination's folder went while ffmpeg wrote into it (empty: it stayed), and
    // whether it is gone altogether; taken once ffmpeg has ended.
    XStr movedFolder;
    bool folderRemoved = false;
    // ffprobe's answer about the output as the read-back took it: the witness describes the
    // output's streams from it rather than asking again.
    std::string outputDescription;
    // The temporary output where it is now: in the folder's new place when that moved.
    XStr outputNow() const;

    void info(const XStr& line);
    void warning(const XStr& line);
    void error(const XStr& line);
};
