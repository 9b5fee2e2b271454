// The text of ffmpeg's filter chains and the output's timeline, as one run builds them: the
// filters of a chain apart, what the speed filters make of a stream's length, where a trim
// and the output's "-ss", "-to" and "-t" put the part kept, the fades on that timeline, and
// the graphs that join several inputs or lay a watermark over the picture. Text in, text out:
// nothing here reads a file or starts a process.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xclass/XStr.h"

// The named arguments of ours that shape the output (ffmpeg never sees them).
struct KRAOutputEffects {
    XStr fadeIn, fadeOut, aFadeIn, aFadeOut, trimStart, trimEnd;
};

// The text as a standard wide string, up to its first NUL (empty for an empty XStr).
std::wstring Wide(const XStr& text);
// A number as the user is told it: at most two decimals ("29.97", "25").
std::wstring KRATwoDecimals(double value);
// Whether a named value is set: empty and "0" are not.
bool CountsAsValue(const XStr& value);
// Appends text to args with one blank between them.
void AppendText(XStr& args, const XStr& text);

// The filters of one filter chain ("a=1, b='x,y'") apart, blanks around them taken off; a
// comma inside quotes or brackets belongs to its filter.
std::vector<std::wstring> ChainFilters(const XStr& chain);
// A decimal number filling the whole text; nullopt for anything else.
std::optional<double> WholeNumber(const std::wstring& text);
// How much longer than its input a filter makes a stream: what the speed effect writes
// ("setpts='2.000000*PTS'", also "PTS*2" and "PTS/2") and "atempo=2" (half as long); 1 for
// every other filter.
double FilterLengthFactor(const std::wstring& filter);
// The product of the factors of a chain's filters.
double ChainLengthFactor(const XStr& chain);
// Filters that leave the picture's size as it is: a crop after them gets the source's size.
bool KeepsPictureSize(const std::wstring& filter);

// A filter chain cut in two for a join: the filters that keep a stream's length, which go
// on each input so that the join sees them alike (sizes, formats), and the ones that change
// it (Speed Adjust), which go after the join. On each input those would leave every
// repetition with a picture and a sound of different lengths, and the join would hold the
// shorter one (a frozen frame, a silence) until the longer ends.
struct JoinChains {
    XStr eachInput, afterJoin;
};
JoinChains SplitForJoin(const XStr& chain);

// An ffmpeg time ("[-][HH:]MM:SS[.m...]", or seconds with an optional "s", "ms" or "us") in
// milliseconds; -1 when it does not read.
int64_t TimeValueMS(const XStr& text);
// The named time value in milliseconds ("1.5" seconds); 0 when empty.
int64_t SecondsValueMS(const XStr& value);
// The length an explicit duration "-t h:m:s" gives the output; -1 when there is none.
int64_t ExplicitLengthMS(const XStr& args);

// Where the output's streams lie on the timeline the filters give them: the picture and the
// sound each last as long as the sources times what the filters make of their length; the
// output's "-ss", "-to" and "-t" then keep a part of that timeline. A fade in begins where
// the part kept begins and a fade out ends where that stream ends in it.
//
// Trim and Cut take time from the source, whatever the filters do after: where a filter
// changes a stream's speed, the part is cut from the source before the filters (cutAtInput),
// which then see it from 0 on.
struct OutputTimeline {
    double videoFactor = 1, audioFactor = 1;
    bool trimmed = false;
    int64_t trimStartMS = 0, trimEndMS = -1; // -1: no end trimmed
    int64_t startMS = 0;                     // "-ss" of the arguments
    int64_t lengthMS = -1;                   // "-t"; -1: none
    int64_t toMS = -1;                       // "-to"; -1: none
    bool cutAtInput = false;

    // Whether Trim or Cut keep a part of the source.
    bool cuts() const { return trimmed || startMS > 0 || lengthMS >= 0 || toMS >= 0; }
    // Where the part kept begins and ends on the source's timeline (-1: at its end, or not
    // known); sourcesMS: the sources' length, 0 when unknown.
    int64_t sourceCutStartMS() const { return trimmed ? trimStartMS : startMS; }
    int64_t sourceCutEndMS(int64_t sourcesMS) const
    {
        const int64_t start = sourceCutStartMS();
        if (lengthMS >= 0)
            return start + lengthMS; // ffmpeg prefers "-t" to "-to"
        if (trimmed)
            return trimEndMS < 0 || sourcesMS <= 0 ? -1 : std::max<int64_t>(start, sourcesMS - trimEndMS);
        return toMS;
    }
    // What the filters are given of the sources: the part kept when it is cut before them.
    int64_t filteredMS(int64_t sourcesMS) const
    {
        if (!cutAtInput)
            return sourcesMS;
        const int64_t end = sourceCutEndMS(sourcesMS);
        const int64_t last = sourcesMS <= 0 ? end : end < 0 ? sourcesMS : std::min(end, sourcesMS);
        return last < 0 ? 0 : std::max<int64_t>(0, last - sourceCutStartMS());
    }
    // The length of the output before any part of it is kept; 0 when unknown.
    int64_t untrimmedMS(int64_t sourcesMS, bool video, bool audio) const
    {
        const double filtered = static_cast<double>(filteredMS(sourcesMS));
        double longest = 0;
        if (video)
            longest = std::max(longest, videoFactor * filtered);
        if (audio)
            longest = std::max(longest, audioFactor * filtered);
        return static_cast<int64_t>(std::llround(longest));
    }
    // The trim's end on the output's timeline; -1 when there is none (or no length to count from).
    int64_t trimToMS(int64_t sourcesMS, bool video, bool audio) const
    {
        const int64_t untrimmed = untrimmedMS(sourcesMS, video, audio);
        if (!trimmed || cutAtInput || (trimEndMS < 0 && untrimmed <= 0))
            return -1;
        return std::max<int64_t>(0, untrimmed - std::max<int64_t>(0, trimEndMS));
    }
    int64_t keptStartMS() const { return cutAtInput ? 0 : sourceCutStartMS(); }
    // Where the part kept ends; -1 when the arguments do not say.
    int64_t keptEndMS(int64_t sourcesMS, bool video, bool audio) const
    {
        if (cutAtInput)
            return -1;
        const int64_t start = keptStartMS();
        if (lengthMS >= 0)
            return start + lengthMS; // ffmpeg prefers "-t" to "-to"
        if (trimmed)
            return trimToMS(sourcesMS, video, audio);
        return toMS;
    }
    // Where a stream of the given factor ends in the output; -1 when unknown. ownMS: what the
    // stream lasts by its own times where that is less than the sources (-1: as long as they).
    int64_t streamEndMS(double factor, int64_t sourcesMS, bool video, bool audio, int64_t ownMS = -1) const
    {
        int64_t filtered = filteredMS(sourcesMS);
        if (ownMS >= 0)
            filtered = cutAtInput ? std::min(filtered, std::max<int64_t>(0, ownMS - sourceCutStartMS())) : ownMS;
        const int64_t natural = filtered > 0 ? static_cast<int64_t>(std::llround(factor * double(filtered))) : -1;
        const int64_t end = keptEndMS(sourcesMS, video, audio);
        if (natural < 0)
            return end;
        return end < 0 ? natural : std::min(natural, end);
    }
    // The output's length; -1 when unknown.
    int64_t outputMS(int64_t sourcesMS, bool video, bool audio) const
    {
        int64_t end = keptEndMS(sourcesMS, video, audio);
        const int64_t untrimmed = untrimmedMS(sourcesMS, video, audio);
        if (untrimmed > 0)
            end = end < 0 ? untrimmed : std::min(end, untrimmed);
        if (end < 0)
            return -1;
        return std::max<int64_t>(0, end - keptStartMS());
    }
};

// The timeline of args (filters merged, our named arguments pulled) and our trim.
OutputTimeline TimelineOf(const XStr& args, const KRAOutputEffects& effects);

// Whether Trim or Cut (as the settings give them, before the run moves a cut) keep at least one
// frame (frameMS; 0 for sound) of a source that lasts sourceMS; true too where they cut nothing,
// or the length is not known. False with why: one sentence naming the file, its length and the cut.
[[nodiscard]] bool CutKeepsAFrame(const OutputTimeline& settings, int64_t sourceMS, int64_t frameMS, const XStr& name,
                                  XStr& why);

// The fades of one stream ("fade" or "afade") as a filter chain, on the output's timeline;
// empty when there is none. A fade out needs the stream's end: without it, there is none.
// frameMS: the time between two of the stream's frames (0 for sound). The first frame kept
// after a start may lie up to one frame past it, and the last one kept before an end up to two
// frames before it: the fade in begins, and the fade out is complete, on those. cutAtStart: the
// part kept was cut from the source before the filters, so its first frame, at 0, may lie a
// frame past 0 as well.
XStr FadeChain(const wchar_t* filter, const XStr& fadeIn, const XStr& fadeOut, int64_t startMS, int64_t endMS,
               int64_t frameMS, bool cutAtStart = false);

// args with every video filter in one -vf and every audio filter in one -af.
XStr MergeFilters(const XStr& args);
// A deinterlacer works on the two fields of a frame as the frame says they lie: a scale before
// it blends them into each other, a flip, a turn, a canvas or a crop at an odd row puts each
// line into the other field while the frame still names the first. The chain with each
// deinterlacer moved before the first such filter that precedes it; every other filter keeps
// its order.
XStr DeinterlaceFirst(const XStr& chain);
// args with the picture's chain ("-vf") so ordered.
XStr DeinterlaceFirstIn(const XStr& args);
// Canvas Size extends the picture and never cuts it: a canvas ("pad=320:180:X:Y", sides in
// numbers) smaller than the picture reaching it would fail the run, so each side is written to
// be at least the picture's, rounded up to whole chroma samples:
// "pad='max(320,ceil(iw/hsub)*hsub)':'max(180,ceil(ih/vsub)*vsub)':X:Y". A canvas as large as
// the picture or larger stays as asked.
XStr CanvasAtLeastPicture(const XStr& chain);
// args with the picture's chain ("-vf") so written.
XStr CanvasAtLeastPictureIn(const XStr& args);
// The side a grown canvas's side asks for ("max(320,ceil(iw/hsub)*hsub)", quotes taken off,
// gives 320); -1 for any other text.
int64_t GrownCanvasSide(const std::wstring& value, bool isWidth);
// args with chain added at the end of its filter chain called name ("vf", "af").
XStr AddToChain(const wchar_t* name, XStr args, const XStr& chain);

// The streams a join takes of each input: the picture and the sound tracks the settings keep,
// as ffmpeg's stream specifiers of one input ("v", "v:1", "a", "a:1").
struct KRAJoinStreams {
    std::wstring video = L"v";                // empty: no picture
    std::vector<std::wstring> sound = {L"a"}; // in order; empty: no sound
};
// The streams a join takes, from the maps of the first input in args (Stream Selection's),
// which are taken out of args: they would add that input's own streams, not joined, to the
// output. soundTracks tells how many sound tracks every input has; it is asked only when all
// of them are chosen. subtitlesLeftOut: whether the maps chose subtitles, which no join takes.
KRAJoinStreams JoinStreamsOfMaps(XStr& args, const std::function<int()>& soundTracks, bool& subtitlesLeftOut);
// The label of the joined sound track ("[a]", "[a1]", ...).
XStr JoinedSoundLabel(size_t track);

// The sides of Scale Absolute's "scale=W:H", both in numbers ({"1280", "720"}); nullopt for
// any other filter.
std::optional<std::pair<std::wstring, std::wstring>> AbsoluteScaleSides(const std::wstring& filter);
// Scale Absolute in a join: each "scale=W:H" of the chain (sides in numbers) fits the part's
// picture as it is shown inside W x H and pads the rest with black, with square pixels. A part
// of another shape keeps its shape, where the scale alone would stretch it once the concat
// filter has made every part's pixels square. The chain otherwise as it was.
XStr ScaleInsideForJoin(const XStr& chain);

// The filter graph joining count inputs: each input's picture and sound tracks through vf and
// af, silence as long as the input for one without sound, then the concat filter giving "[v]"
// and a label of JoinedSoundLabel for each sound track. heldToMS, where given: each input's
// picture and sound padded or cut to end there (its last picture held, silence after its sound),
// for a join whose other stream places each part by that length.
XStr ConcatGraph(size_t count, const XStr& vf, const XStr& af, const KRAJoinStreams& streams,
                 const std::vector<bool>& hasAudio, const std::vector<int64_t>& lengths,
                 const std::vector<int64_t>& heldToMS = {});

// The filter ("trim" or "atrim") that keeps [startMS, endMS) of a stream (endMS < 0: to its end),
// its times then counted from 0: "trim=start=2:end=7,setpts=PTS-STARTPTS".
XStr CutChain(const wchar_t* filter, int64_t startMS, int64_t endMS);
// cut, then chain after it (either may be empty).
XStr AfterCut(const XStr& cut, const XStr& chain);
// args (filters merged) with the part [startMS, endMS) of the source kept first in the picture's
// chain and the sound's (video, audio: which the output takes), added where there is none.
XStr CutFirstInChains(const XStr& args, int64_t startMS, int64_t endMS, bool video, bool audio);

// Whether one of the graphs is an effect's overlay ("overlay=X:Y").
bool HasOverlay(const std::vector<XStr>& graphs);
// Appends to graph the overlays of the effects ("overlay=X:Y", without labels of their own),
// as many as there are picture inputs of their own (input indexes from firstInput on), each
// laid over what came before, starting at videoLabel. The overlays used leave the list, those
// of another form stay. tail (a filter chain) follows the last. Returns the label of the last
// (none when labelLast is false: the output then goes to the file by itself).
XStr AppendOverlays(XStr& graph, XStr videoLabel, std::vector<XStr>& overlays, size_t firstInput, size_t inputs,
                    bool labelLast, const XStr& tail = XStr());
