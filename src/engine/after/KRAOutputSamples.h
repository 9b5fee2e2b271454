// Moments of an output compared with the source where the user's settings place them: the
// output's picture against the source's frame put through the same picture filters (those that
// do not move time), both brought to a small grey picture; and the sound's level over half a
// second around the moment. Part of the witness (engine/after/KRAOutputWitness.h).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/after/KRAOutputTimeMap.h"
#include "xclass/XStr.h"
#include "xclass/XTempFile.h"

// What the comparison of moments expects of a single source (its pictures at the moments, its
// sound around them), read while ffmpeg converts: it depends on the user's settings and the
// source alone, never on the output. Dropped, and its reading stopped, when the last holder lets
// it go.
struct KRASourceReadAhead;
using KRASourceReadAheadRef = std::shared_ptr<KRASourceReadAhead>;
// Starts reading ahead what the witness will expect of the sources by the settings, at a low
// priority, on one decoding thread: it takes the cores the conversion leaves idle. Null where
// nothing is read ahead (a join, whose parts are compared as the output's frame shows them).
KRASourceReadAheadRef KRAReadSourceAhead(const XStr& settings, const std::vector<XStr>& sources,
                                         const std::function<bool()>& quit);
// Waits for the read ahead to end; the "-f framemd5" lines of the packets of each of the source's
// streams a copy may come from (those with header bytes), as stored, and which streams they are
// (by index, in the lines' order); none where they were not read.
std::optional<std::string> KRAReadAheadPackets(const KRASourceReadAheadRef& ahead, std::vector<int>& streams);
// Waits for the read ahead to end; whether it read every picture it expects.
bool KRAReadAheadComplete(const KRASourceReadAheadRef& ahead);

struct KRASampleRecord {
    XStr settings;
    std::vector<XStr> sources;
    KRATimeSettings time;
    XStr output;
    bool picture = false, sound = false, subtitles = false; // the output has them
    std::function<bool()> quit;
    // The output's pictures at KRAPictureMoments, grey and small, as the decode of the whole
    // output wrote them on its way (KRAGreyFramesFilter); not valid, or not one for each
    // moment: they are read here.
    std::shared_future<std::vector<std::string>> outputPictures;
    // The output's first sound track as its levels are read (KRALevelSoundFilter), as the decode
    // of the whole output wrote it on its way; not valid, or none: it is read here.
    std::shared_future<std::optional<std::string>> outputSound;
    // The output's first picture as a player shows it, in square pixels (its size by its sample
    // aspect, turned as shown). Where it is set (a join), each part's picture is expected as a
    // player shows a part of another shape: kept whole, fitted inside it between black bars;
    // 0: the source's picture is compared as it is.
    int shownWidth = 0, shownHeight = 0;
    // What was read of the source while ffmpeg converted (KRAReadSourceAhead); taken where it
    // asked what is asked here and read every moment, else the source is read now.
    KRASourceReadAheadRef readAhead;
};

struct KRASampleReport {
    std::vector<XStr> keeps;   // each a sentence naming the moment
    std::vector<XStr> skipped; // checks not taken, and why
};

KRASampleReport KRACompareSampledMoments(const KRASampleRecord& record);

// The output's first text subtitle track against each source's first: the line on screen in the
// middle of five of the output's lines must be the source's line at the moment the settings
// place there. A sentence naming the first that is not; empty when all are, or when the output
// holds no text lines.
XStr KRACompareSubtitleLines(const KRASampleRecord& record);

// The moments of an output of the length to compare, at least count of them, spread over it:
// none within the fades (fadeInMS, fadeOutMS) nor, by the map, within half a second of a part's
// start or end.
std::vector<double> KRASampleMoments(const KRATimeSettings& time, KRAStreamKind kind, int64_t fadeInMS,
                                     int64_t fadeOutMS, int count);

// The moments of the output whose pictures are compared.
std::vector<double> KRAPictureMoments(const XStr& settings, const KRATimeSettings& time);
// A filter chain that keeps, of a picture stream, the first frame at or after each moment
// (sorted, in milliseconds) and makes it small and grey: written as raw video ("-fps_mode
// passthrough -f rawvideo"), one frame after the other. fit: filters that bring each kept frame
// to the picture compared before it is made small (KRAFitBetweenBars); empty: none.
XStr KRAGreyFramesFilter(const std::vector<double>& sortedMS, const XStr& fit = XStr());
// Filters that bring a picture to square pixels and fit it, its shape kept, inside a frame of
// width x height between black bars; empty where either is not positive.
XStr KRAFitBetweenBars(int width, int height);
// What a sound track goes through to have its levels read: one channel of 16-bit samples ("-f
// s16le") at a rate enough for speech and music, from the file's start (silence before a late
// sound).
XStr KRALevelSoundFilter();
// A file of its own in the temporary folder for a read to write into, removed with it; no path
// where none could be made or none was wanted.
struct KRATemporaryFile {
    std::string path; // empty when none was wanted or none could be made
    explicit KRATemporaryFile(bool wanted = true);
    std::optional<std::string> read() const; // none where it cannot be read

private:
    XTempFile m_file;
};
// Raw grey frames one after the other, apart.
std::vector<std::string> KRAGreyFramesOf(const std::string& raw);

// The user's picture (or sound) filter chain without what moves time (Reverse, Speed Adjust, a
// fade, a trim, a change of frame rate): what the source's frame goes through to be compared.
XStr KRAChainWithoutTime(const XStr& settings, bool picture);

// The source's track of the kind ('v', 'a', 's') the user's Stream Selection chose ("-map 0:a:1"
// gives 1): what the output's first track of that kind stands for; 0 without a choice.
int KRAChosenTrack(const XStr& settings, wchar_t kind);

// How far apart two small grey pictures are: the mean of the differences of their samples
// (0 to 255); 255 when their sizes differ or they are empty.
double KRAGreyDistance(const std::string& a, const std::string& b);
