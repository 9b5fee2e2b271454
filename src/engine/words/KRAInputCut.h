// Whether the damage ffmpeg reported of an input is only its data cut short at its end: the
// last cluster or packet unfinished, as a recording or a download still arriving leaves it.
// Damage anywhere else (a decoder concealing errors, a corrupt packet, an element that cannot
// be read in the middle) makes the file damaged, however recently it was written.
#pragma once

#include <vector>

#include "xclass/XStr.h"

// lines: ffmpeg's error and damage lines about the input, as the log shows them. True only
// when there is at least one and every one says that the data ended where more was due.
bool KRAInputCutAtItsEnd(const std::vector<XStr>& lines);
