// A join by copying (ffmpeg's concat list) writes every part's packets as they are, under the
// first part's description of its streams: parts that differ in what that description holds
// would make a file that declares one thing and holds another. They are refused before ffmpeg.
#pragma once

#include <vector>

#include "media/FFprobeInfo.h"
#include "xclass/XStr.h"

struct KRAJoinPart {
    XStr path;
    FFprobeStreamList streams; // as ffprobe read the part
};

// The one sentence refusing the join, naming what differs between the first part and the first
// one unlike it; empty when the parts are alike, or a part was not read. pictureCopied,
// soundCopied: the stream is copied, so every detail of it must match; an encoded stream is
// decoded from every part with the first part's decoder, so its codec must. A stream left out
// ("-vn", "-an") is not compared.
XStr KRAUnlikeCopyParts(const std::vector<KRAJoinPart>& parts, bool pictureKept, bool pictureCopied, bool soundKept,
                        bool soundCopied);
