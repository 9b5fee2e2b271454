// The kinds of stream the engine tells apart, one type wherever a stream's kind is asked: in
// ffmpeg's words ("-c:v", "-map 0:a"), in its description of a run's streams and in ffprobe's
// answer. It is the one reader of ffprobe's streams' own kind, which already tells a cover
// picture from the picture and names what is none of them; ffmpeg's log letters ('v', 'a', 's')
// are read into it where the log's text is read.
#pragma once

#include "media/FFprobeInfo.h"

using KRAStreamKind = FFprobeStream::Kind;
