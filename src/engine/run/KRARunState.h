// What one ffmpeg run holds while it lasts: the command (engine/run/KRAFFmpegCommand.h) and
// what the run adds to it. The conversion's loop (engine/conversion/KRAConversion.h) owns it
// from the command's planning to the output's placing; the owners below clean up whatever way
// a run ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "engine/run/KRAFFmpegCommand.h"
#include "xclass/XExitCleanup.h"
#include "xclass/XFile.h"
#include "xclass/XFileInUse.h"
#include "xclass/XFileName.h"
#include "xclass/XFileTraits.h"

namespace ffmpeg_run {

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

} // namespace ffmpeg_run

// What the run adds to the command: the sources as they were when it began, and the output it
// writes. The run writes here, and reads the command without writing into it.
struct KRASourceReadAhead;

struct KRARunHolds {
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
    // Each source's permissions, owner, extended attributes and the bytes editors rewrite: what
    // tells a chmod or a rating stored meanwhile, which moves only the change time, from an edit.
    std::vector<XFileTraits> traitsAtStart;
    int64_t startedSeconds = 0;  // when the sources were stamped (the epoch's seconds)
    bool writtenAtStart = false; // a source was open for writing somewhere when it was stamped

    bool destExists = false;
    struct stat destStat {};
    XFileStamp destAtStart; // the file the user chose to replace, as it was
    ffmpeg_run::TemporaryOutput output;
    // With Delete Source File, what the witness expects of the source, read while ffmpeg runs.
    std::shared_ptr<KRASourceReadAhead> sourceReadAhead;
};

// The command and what the run adds to it. When the run ends, whatever way, the owners go in
// this order, which a new member must keep: the run's own first (the temporary output, then the
// held sources), KRARunHolds being the base declared last; then the command's temporary files
// (the concatenation list, the moved subtitles, the frames of a contact sheet), declared after
// its probe; the sources' probe (KRACommand::probing) is waited for last, and their description
// read beside ffmpeg with the run's result, which the loop keeps longer.
struct KRARunState : KRACommand, KRARunHolds {
    explicit KRARunState(KRAProcessArg& a) : KRACommand(a) {}
};
