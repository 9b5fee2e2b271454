// ffmpeg's words for a failure that a user meets often, put as a plain sentence that says what
// is wrong with the file and how it comes to be so.
#pragma once

#include <vector>

#include "xclass/XStr.h"

// The plain sentence for ffmpeg's error lines of one run, or an empty text when none of them
// is one this knows.
XStr KRAPlainReasonFor(const std::vector<XStr>& ffmpegLines);
