// The loop of one conversion, above its stages, in the order its data goes: the command
// planned (engine/words/, through the runner), ffmpeg run to its end (engine/run/clFFMPEG.h),
// what came of it judged and the output placed (engine/after/KRARunOutcome.h), then the verdict
// told and the sources released (engine/after/QKConvertProcessShared.h). Each stage takes what
// it needs and returns what it found; none calls another's successor.
#pragma once

#include "engine/base/KRAProcessArg.h"

class KRAConversion {
public:
    // Converts one output file on the calling thread, returning when ffmpeg has ended, been
    // stopped, or could not be started; the debug log is opened around it when it is on. True
    // when the output was placed (the status calls and the actions after it report the same):
    // every ending, one before ffmpeg started included, is reported (not when arg is null).
    static bool convertWithArg(const KRAProcessArgRef& arg);
};
