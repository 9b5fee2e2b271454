// The first look at an output once ffmpeg has ended. ffmpeg's exit status says only
// that ffmpeg (or whatever stands in its place) ended well; the output itself must show that it
// is media: a regular, non-empty file that ffprobe reads, holding picture or sound (sound when
// the settings drop the picture; picture when they drop the sound or encode a video stream; each
// only where a source has it).
// What it holds stream by stream is compared next (engine/after/KRAStreamInventory.h), from the
// ffprobe answer this look hands on: the output is probed once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "xclass/XStr.h"

// What the output must show, where a source has it: the caller asks only for what one has.
struct KRAReadBackExpectation {
    bool wantPicture = false; // the settings drop the sound ("-an") or encode a video stream
    bool wantSound = false;   // the settings drop the picture ("-vn")
    // Whether an output of neither picture nor sound is no media: where nothing waits on the
    // read-back but the measure of its streams, those streams say what it lacks.
    bool wantMedia = true;
};

struct KRAReadBack {
    XStr unusable;    // why the output is no media (a text to follow "the output ..."); empty: it is
    XStr notChecked;  // why it could not be looked at (ffprobe missing, stopped); the output is not judged
    std::string json; // ffprobe's answer about it
};

// Why an output or its source was not read back when quit ended the probe.
extern const wchar_t* const KRAStoppedBeforeReadBack;

// quit ends a slow probe.
KRAReadBack KRAReadOutputBack(const XStr& path, const KRAReadBackExpectation& expected,
                              const std::function<bool()>& quit = {});
