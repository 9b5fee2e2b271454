// What the three files of one ffmpeg run share, and nothing outside them includes:
// clFFMPEG.cpp runs it (the child, its readers, the encoding loop), clFFMPEGCommand.cpp builds
// the command, clFFMPEGOutcome.cpp judges what came of it. RunState is what the stages hand on
// to each other; the owners below clean up whatever way a run ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <vector>

#include "engine/base/KRAProcessArg.h"
#include "engine/run/clFFMPEG.h"
#include "engine/words/KRAEvenPicture.h"
#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRASettingsFit.h"
#include "engine/words/KRASpecialOutputs.h"
#include "engine/words/KRASubtitleClip.h"
#include "media/QKMediaInfoStore.h"
#include "xclass/XExitCleanup.h"
#include "xclass/XFile.h"
#include "xclass/XFileInUse.h"
#include "xclass/XFileName.h"
#include "xclass/XTempFile.h"

namespace ffmpeg_run {

// What ffprobe told about the sources.
struct ProbeResult {
    std::vector<int64_t> lengths;
    // What each source holds; a source ffprobe could not read is taken to hold both.
    std::vector<bool> hasVideo, hasAudio;
    int64_t total = 0;
    double frameRate = 0;
    XStr json;
};

// The length of each source, the first frame rate and, when asked, the first source's JSON.
// What the destination check, the tables or a batch's look ahead learned of a file that has
// not changed since is taken as it is: a source is probed at most once.
ProbeResult ProbeSources(const KRAProcessEventsRef& events, const std::vector<XStr>& paths, bool wantJSON);

// A probe running beside ffmpeg; whatever way the run ends, it has finished before the run
// returns.
template <typename Result>
struct Background {
    std::future<Result> future;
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

// The temporary output beside the destination. Registered for the removal at a signal while
// it exists; removed when the run ends unless it has replaced the destination. Its folder is
// held open: a folder moved or renamed while ffmpeg writes still finds the output in it.
struct TemporaryOutput {
    XStr path;           // empty until made
    bool pending = true; // not moved over the destination (yet)
    int folder = -1;     // the folder it was made in (O_PATH), wherever that folder is now
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput()
    {
        if (!path.IsEmpty()) {
            if (pending && folder >= 0)
                ::unlinkat(folder, XFileName(path).GetFileName().ToUTF8String().c_str(), 0);
            else if (pending)
                XDeleteFile(path);
            XExitCleanup::RemoveFile(path);
        }
        if (folder >= 0)
            ::close(folder);
    }
    // Where the folder it was made in is now, when that is no longer the destination's folder
    // (moved or renamed since); empty when it is still there. removed: it is gone altogether.
    XStr movedFolder(bool& removed) const;
};

// The extension of a path's file name with its dot; empty when the name has none.
XStr ExtensionOf(const XStr& path);
// A path ffmpeg reads as a file whatever it holds: absolute paths as they are, others
// behind "file:" so that no "name:" part is taken for a protocol.
XStr FileArgument(const XStr& path);
bool StatPath(const XStr& path, struct stat& st);
// A path that exists and is no regular file (a device, a pipe, a socket, a folder): ffmpeg
// would block on it or write into it, and replacing it would destroy it.
bool ExistsAndIsNotRegular(const XStr& path);
// A link with a plain name in the temporary folder, pointing at target, for ffmpeg to open
// instead of a name it would read as something else; extension (".png") keeps the format
// ffmpeg guesses from the name. False (errno set) when none can be made.
bool MakePlainLink(const XStr& target, const XStr& extension, XTempFile& link);
// " in the temporary folder FOLDER: CAUSE", which ends the message of a temporary not made.
XStr InTemporaryFolder(int error);
// Whether a subtitle codec (ffprobe's name) is text ffmpeg writes as SRT; whether it is a
// styled script (ASS, SSA), taken out as the script itself.
bool IsTextSubtitle(const std::wstring& codec);
bool IsStyledSubtitle(const std::wstring& codec);
// The file's subtitle track (its number among the subtitles) as text: SRT, or the script of a
// styled one; none when ffmpeg cannot write it so.
std::optional<std::string> SubtitleText(const KRAProcessEventsRef& events, const XStr& path, int track, bool styled);
// Whether any of the inputs has the stream.
bool HasStream(const std::vector<bool>& inputs);
// The encoder page the run's arguments come from.
QString EncoderPageOf(const KRAProcessArg& arg);

} // namespace ffmpeg_run

// What the stages of one run hand on to each other. The members are in the order the stages
// fill them, so that what they own goes in the reverse order when the run ends: the
// concatenation list and the temporary output first, then the probe is waited for.
struct clFFMPEG::RunState {
    explicit RunState(KRAProcessArg& a) : arg(a) {}
    KRAProcessArg& arg;

    std::vector<XStr> sources;     // as ffmpeg reads them: HEIC images as PNG, repeated for a loop
    std::vector<XStr> sourcesOnce; // every source once
    // Each source held open from before ffmpeg starts (in the order of SourceStamps): what a
    // source moved or removed meanwhile held is still there to compare. Closed when the run
    // ends, before anything deletes a source.
    std::vector<std::unique_ptr<XHeldFile>> heldSources;
    // With Delete Source File, each source's first look (in the order of SourceStamps): taken on
    // a network or FUSE volume only, whose rest nothing else can show.
    std::vector<XFileLook> looksAtStart;
    // How many names each source had then: one of them replaced or removed moves the change time
    // of the others, not their content.
    std::vector<uint64_t> sourceLinks;
    int64_t startedSeconds = 0;  // when the sources were stamped (the epoch's seconds)
    bool writtenAtStart = false; // a source was open for writing somewhere when it was stamped
    XStr dest;
    XStr args; // the batch's argument string, rewritten stage by stage

    // The named arguments of ours, pulled from args.
    XStr loop;
    std::vector<XStr> extraInputs; // "-i" of the arguments (a watermark's picture), after the sources
    KRASpecialValues special;
    KRAOutputEffects effects;

    bool streamCopy = false;
    int64_t lengthFactor = 1; // a looped source gives an output that many times as long
    int64_t sourcesMS = 0;    // the sources' length, repeated like them
    ffmpeg_run::BackgroundProbe probing;
    // With Delete Source File, or a copy cut at its start: each source's description (ffprobe's
    // whole answer, through the store), read while ffmpeg converts, for the read-back once it
    // has ended. Other runs read it after ffmpeg, off the slot.
    struct SourceDescription {
        std::vector<QKMediaInfoStore::Found> found; // of each source in turn, up to the first not read
        XStr reason;                                // why it could not be read
        static SourceDescription of(const std::vector<XStr>& sources, const KRAProcessEventsRef& events);
    };
    ffmpeg_run::Background<SourceDescription> sourceDescription;
    ffmpeg_run::ProbeResult probed;
    std::vector<int64_t> lengths;         // of each input, repeated like the sources
    std::vector<bool> hasVideo, hasAudio; // of each input, repeated like the sources
    bool lengthKnown = false;
    bool lengthFromFFmpeg = false;   // no probe: ffmpeg's own report of its input gives the length
    int64_t explicitLengthMS = -1;   // from "-t h:m:s"; -1: none
    int64_t trimmedLengthMS = -1;    // what a trim leaves of the output; -1: no trim
    OutputTimeline timeline;         // where the filters and the output's options put the streams
    OutputTimeline settingsTimeline; // the same as the settings give it, before the run moves a cut
    bool reversesPicture = false;    // Reverse: the picture plays backwards
    // Where the source's subtitle lines go on the output's timeline, as its picture's frames go.
    KRASubtitleRetime subtitleRetime() const;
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
    bool destExists = false;
    struct stat destStat {};
    XFileStamp destAtStart; // the file the user chose to replace, as it was
    XStr pre;               // the options before the inputs
    XStr sourceCutArgs;     // "-ss ... -t ...": the part of the source kept, cut before the filters
    XStr inputCutArgs; // the same as the source itself is given it (a copy cut on a key frame: see cutBeforeFilters)
    ffmpeg_run::TemporaryOutput output;
    XStr keptAs;                         // quoted: where the output was kept beside a destination it could not take
    bool destinationFolderMoved = false; // ... in the folder's new place: it moved during the run
    // Where the destination's folder went while ffmpeg wrote into it (empty: it stayed), and
    // whether it is gone altogether; taken once ffmpeg has ended.
    XStr movedFolder;
    bool folderRemoved = false;
    // The temporary output where it is now: in the folder's new place when that moved.
    XStr outputNow() const
    {
        return movedFolder.IsEmpty() || folderRemoved ? output.path
                                                      : movedFolder + L"/" + XFileName(output.path).GetFileName();
    }
    XStr out; // the name ffmpeg writes to: the temporary output or a plain link to it

    XStrList argv;
    // A copied picture whose source is cut at its start begins at a key frame, later than the
    // cut or not at all: only then is the output read back without a deletion.
    bool copyCutAtStart() const;
    // A picture, a preview or a contact sheet is made of a few frames: what it holds is its
    // kind, and it has no length to measure.
    bool framesOnly() const;
    bool encodesPicture = false;                   // the arguments encode a video stream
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
    XStr inputText;     // the inputs of argv as command-line text
    XTempFile listFile; // the concatenation list, when the sources are joined by copying

    // A contact sheet: ffmpeg writes numbered frames into this folder, and the sheet made of
    // them becomes the output.
    bool contactSheet = false;
    KRAContactSheetSettings sheet;
    XStr specialInputArgs; // the preview generator's skip at the start
    XTempFolder contactFrames;
    XTempFolder passLog; // the statistics of a first pass, when the rate control needs one
    // The maps of the source's subtitle tracks ("0:s:1") that the run cut to a trim and gives
    // ffmpeg as inputs of their own, in the order of those inputs.
    std::vector<XStr> clippedSubtitles;
    // Without maps: the track of ffmpeg's own choice (the first), cut and given in its place.
    bool clippedOwnChoice = false;
    // A join's subtitles: each part's first track moved to where the part lies, in one file; the
    // lines the output should then show, and whether they stay a styled script.
    XTempFile joinedSubtitlesFile;
    std::vector<KRASubtitleLine> joinedSubtitleLines;
    bool joinedSubtitlesStyled = false;
    // Why the source's subtitles are not in the output as they were (left out, or their styles
    // lost), in the sentence said of it; the source then stays.
    XStr subtitlesNotCarried;
};
