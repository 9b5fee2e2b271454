// What the run hands on once ffmpeg has ended, whatever ended it: ffmpeg's standard error as
// judged lines, how the child ended, the temporary output it wrote, and the sources' stamps it
// took before ffmpeg read a byte. The judge (engine/after/KRARunOutcome.h) reads it beside the
// command; nothing of the runner's readers or locks goes with it.
#pragma once

#include <cstdint>
#include <future>
#include <vector>

#include "engine/run/KRAFFmpegCommand.h"
#include "engine/words/KRAFFmpegLog.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XStr.h"

struct KRARunResult {
    KRAFFmpegLog log;
    bool killed = false;        // ended because quit was requested
    bool endedNormally = false; // exited by itself with status 0
    int exitCode = -1;
    int signal = 0;
    XStr output; // the temporary output ffmpeg wrote into
    // Each source (every joined file) as it was when the run began, in the order of
    // KRASourcePaths.
    std::vector<XFileStamp> sourceStamps;
    // The sources' lengths and streams as known when ffmpeg ended: the command's, and what a
    // probe beside ffmpeg or ffmpeg's report of its input told the run since.
    KRAInputsKnown inputs;
    // The sources as the command stage measured them, the length once ffmpeg reported it
    // included: what the output's length and timing are checked against.
    int64_t lengthMS = 0;
    double frameRate = 0;
    XStr probeJSON; // ffprobe's answer about the first source
    // The sources' description read while ffmpeg converted (with Delete Source File, or a copy
    // cut at its start); not valid where none was. Its last owner waits for it when it goes:
    // the loop keeps the result past the run's record, so that the temporary files go first.
    std::shared_future<KRACommand::SourceDescription> sourceDescription;
};
