/*
 * Builds and reads the ffmpeg filter chains and argument lists of a run. ChainFilters splits a
 * chain into its filters and underlies most of the rest: it feeds the length factors of speed
 * filters, the deinterlacer reordering, the pad growth and the scale-to-fit rewrite. TimelineOf
 * and CutKeepsAFrame read cuts and trims from the arguments and the effects and check that a cut
 * keeps at least a frame. Other functions write the fade, trim, concat and overlay graphs of a
 * run. Argument lists are read with parseArgItems and written back with writeArgItems or
 * mergeArgument; ChangePictureChains applies one chain rewrite to every -vf.
 */
#include "engine/words/KRAFilterChains.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAEvenPicture.h"

namespace {

// A negative length is written as 0, so no filter is given a negative time; for example -200
// becomes 0 seconds and 2500 becomes 2.5 seconds.
XStr Seconds(int64_t ms)
{
    return XStr::FromDouble(static_cast<double>(std::max<int64_t>(0, ms)) / 1000.0, 3, false);
}

} // namespace

// A null text gives an empty string rather than being read.
std::wstring Wide(const XStr& text)
{
    return text.p ? std::wstring(text.p) : std::wstring();
}

std::wstring KRATwoDecimals(double value)
{
    return Wide(XStr::FromDouble(value, 2, false));
}

// Empty and exactly "0" mean the effect is off; any other text, "0.0" included, counts as a value.
bool CountsAsValue(const XStr& value)
{
    return !value.IsEmpty() && !(value == L"0");
}

// A space is added only between two non-empty parts, so appending to empty args or appending
// nothing adds no stray space.
void AppendText(XStr& args, const XStr& text)
{
    if (!args.IsEmpty() && !text.IsEmpty())
        args += L" ";
    args += text;
}

// Splits on ',' and ';' only outside quotes and outside [label] brackets, keeps the quotes in the
// text, trims spaces and drops empty pieces; "[in]scale=640:360, pad='a,b'" gives
// "[in]scale=640:360" and "pad='a,b'".
std::vector<std::wstring> ChainFilters(const XStr& chain)
{
    std::vector<std::wstring> filters;
    std::wstring current;
    wchar_t quote = 0;
    int depth = 0;
    const auto flush = [&] {
        const size_t first = current.find_first_not_of(L' ');
        const size_t last = current.find_last_not_of(L' ');
        if (first != std::wstring::npos)
            filters.push_back(current.substr(first, last - first + 1));
        current.clear();
    };
    for (const wchar_t c : chain.View()) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == L'\'' || c == L'"') {
            quote = c;
        } else if (c == L'[') {
            ++depth;
        } else if (c == L']') {
            --depth;
        } else if ((c == L',' || c == L';') && depth <= 0) {
            flush();
            continue;
        }
        current += c;
    }
    flush();
    return filters;
}

// Accepts any finite number that the whole text spells, fractions included ("1.5" gives 1.5);
// trailing text, "inf" and "nan" give nothing.
std::optional<double> WholeNumber(const std::wstring& text)
{
    if (text.empty())
        return std::nullopt;
    wchar_t* end = nullptr;
    const double value = std::wcstod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// How many times longer the filter makes its stream: "setpts=2*PTS" gives 2, "setpts=PTS/2" gives
// 0.5 and "atempo=2" gives 0.5. Quotes and spaces are removed before reading, and any form not
// read here, or a factor that is not positive, gives 1.
double FilterLengthFactor(const std::wstring& filter)
{
    const size_t equals = filter.find(L'=');
    if (equals == std::wstring::npos)
        return 1;
    const std::wstring name = filter.substr(0, equals);
    std::wstring value;
    for (const wchar_t c : filter.substr(equals + 1)) {
        if (c != L'\'' && c != L'"' && c != L' ')
            value += c;
    }
    if (name == L"setpts" || name == L"asetpts") {
        if (value.rfind(L"expr=", 0) == 0)
            value.erase(0, 5);
        std::optional<double> factor;
        // The size check keeps a bare "*PTS" from being read with an empty factor.
        if (value.size() > 4 && value.compare(value.size() - 4, 4, L"*PTS") == 0)
            factor = WholeNumber(value.substr(0, value.size() - 4));
        else if (value.rfind(L"PTS*", 0) == 0)
            factor = WholeNumber(value.substr(4));
        else if (value.rfind(L"PTS/", 0) == 0) {
            const std::optional<double> divisor = WholeNumber(value.substr(4));
            if (divisor && *divisor > 0)
                factor = 1.0 / *divisor;
        }
        return factor && *factor > 0 ? *factor : 1;
    }
    if (name == L"atempo") {
        if (value.rfind(L"tempo=", 0) == 0)
            value.erase(0, 6);
        const std::optional<double> tempo = WholeNumber(value);
        return tempo && *tempo > 0 ? 1.0 / *tempo : 1;
    }
    return 1;
}

// Filters that change the length go after the join and all others run on each input, each part
// keeping its filters in the order of the chain.
JoinChains SplitForJoin(const XStr& chain)
{
    JoinChains split;
    for (const std::wstring& filter : ChainFilters(chain)) {
        XStr& part = FilterLengthFactor(filter) != 1 ? split.afterJoin : split.eachInput;
        if (!part.IsEmpty())
            part += L",";
        part += XStr(filter.c_str());
    }
    return split;
}

// The factors multiply, so "setpts=2*PTS,atempo=2" gives 2 times 0.5, which is 1.
double ChainLengthFactor(const XStr& chain)
{
    double factor = 1;
    for (const std::wstring& filter : ChainFilters(chain))
        factor *= FilterLengthFactor(filter);
    return factor;
}

bool KeepsPictureSize(const std::wstring& filter)
{
    // A format filter changes the pixels' layout, not the picture's size.
    return filter.substr(0, filter.find(L'=')) == L"format" || filterKeepsPictureSize(filter);
}

// Reads an ffmpeg time as milliseconds: "1500ms" gives 1500, "2.5s" and "2.5" give 2500, "250us"
// rounds to 0, and "01:02:03.5" gives 3723500. Negative numbers, more than three colon-separated
// pieces or unreadable text give -1.
int64_t TimeValueMS(const XStr& text)
{
    std::wstring value = Wide(text);
    double unit = 1000;
    const auto endsWith = [&](const wchar_t* suffix) {
        const size_t n = wcslen(suffix);
        return value.size() > n && value.compare(value.size() - n, n, suffix) == 0;
    };
    if (value.find(L':') == std::wstring::npos) {
        // "ms" and "us" are tested before "s" because both also end in "s". A bare suffix such as
        // "s" is not stripped, so it fails to read and gives -1.
        if (endsWith(L"ms")) {
            value.resize(value.size() - 2);
            unit = 1;
        } else if (endsWith(L"us")) {
            value.resize(value.size() - 2);
            unit = 0.001;
        } else if (endsWith(L"s")) {
            value.pop_back();
        }
        const std::optional<double> number = WholeNumber(value);
        return number && *number >= 0 ? static_cast<int64_t>(std::llround(*number * unit)) : -1;
    }
    double seconds = 0;
    size_t begin = 0;
    for (int part = 0;; ++part) {
        const size_t colon = value.find(L':', begin);
        const std::wstring piece =
            value.substr(begin, colon == std::wstring::npos ? std::wstring::npos : colon - begin);
        const std::optional<double> number = WholeNumber(piece);
        if (!number || *number < 0 || part > 2)
            return -1;
        seconds = seconds * 60 + *number;
        if (colon == std::wstring::npos)
            break;
        begin = colon + 1;
    }
    return static_cast<int64_t>(std::llround(seconds * 1000));
}

// Empty text means 0; "1.25" gives 1250.
int64_t SecondsValueMS(const XStr& value)
{
    return value.IsEmpty() ? 0 : static_cast<int64_t>(std::llround(XStrToDouble(value) * 1000.0));
}

// Only the first -t decides, and only its "H:M:S" form: "00:01:05" gives 65000, while "65" or
// "1:05" gives -1.
int64_t ExplicitLengthMS(const XStr& args)
{
    for (const KRAArgItem& item : parseArgItems(args)) {
        if (item.isElement && item.name == L"t" && !item.value.IsEmpty()) {
            XStrList parts(item.value, L":");
            if (parts.Count() == 3)
                return (parts[0].ToLong() * 3600 + parts[1].ToLong() * 60 + parts[2].ToLong()) * 1000;
            return -1;
        }
    }
    return -1;
}

// Each -vf or -af multiplies the factor of its stream, and the last -ss, -t or -to wins. An
// unreadable -ss becomes 0, while an unreadable -t or -to stays -1.
OutputTimeline TimelineOf(const XStr& args, const KRAOutputEffects& effects)
{
    OutputTimeline timeline;
    for (const KRAArgItem& item : parseArgItems(args)) {
        if (!item.isElement)
            continue;
        if (item.name == L"vf" || item.name == L"filter:v")
            timeline.videoFactor *= ChainLengthFactor(item.value);
        else if (item.name == L"af" || item.name == L"filter:a")
            timeline.audioFactor *= ChainLengthFactor(item.value);
        else if (item.name == L"ss")
            timeline.startMS = std::max<int64_t>(0, TimeValueMS(item.value));
        else if (item.name == L"t")
            timeline.lengthMS = TimeValueMS(item.value);
        else if (item.name == L"to")
            timeline.toMS = TimeValueMS(item.value);
    }
    // Either trim text alone marks the timeline as trimmed; without an end trim, trimEndMS stays
    // -1.
    timeline.trimmed = !effects.trimStart.IsEmpty() || !effects.trimEnd.IsEmpty();
    timeline.trimStartMS = std::max<int64_t>(0, SecondsValueMS(effects.trimStart));
    timeline.trimEndMS = effects.trimEnd.IsEmpty() ? -1 : std::max<int64_t>(0, SecondsValueMS(effects.trimEnd));
    return timeline;
}

namespace {

// "4 s", "2.5 s": a length as a sentence gives it.
XStr SpokenSeconds(int64_t ms)
{
    return Seconds(ms) + L" s";
}

} // namespace

// With no cut, or an unknown source length, the cut is taken to keep something. Otherwise the end
// is clamped to the source, and a negative end means the source's end. For example, a 4000 ms
// source cut from 3990 keeps 10 ms, which is under a 40 ms frame, so the function returns false
// with the "less than one frame" message.
bool CutKeepsAFrame(const OutputTimeline& settings, int64_t sourceMS, int64_t frameMS, const XStr& name, XStr& why)
{
    if (!settings.cuts() || sourceMS <= 0)
        return true;
    const int64_t start = settings.sourceCutStartMS();
    int64_t end = settings.sourceCutEndMS(sourceMS);
    end = end < 0 ? sourceMS : std::min(end, sourceMS);
    const int64_t kept = std::max<int64_t>(0, end - start);
    if (kept > 0 && kept >= frameMS)
        return true;
    const wchar_t* effect = settings.trimmed ? L"Trim" : L"Cut";
    why = XStr(effect) + (kept > 0 ? L" keeps less than one frame of '" : L" keeps nothing of '") + name +
          L"': it lasts " + SpokenSeconds(sourceMS) + L" and ";
    // A trim without an explicit length is described by both its trims; a cut starting past the
    // end is described by its start alone; any other cut is described by what it keeps.
    if (settings.trimmed && settings.lengthMS < 0)
        why += L"the trim takes " + SpokenSeconds(start) + L" from its start and " +
               SpokenSeconds(std::max<int64_t>(0, settings.trimEndMS)) + L" from its end";
    else if (start >= sourceMS)
        why += L"the cut starts at " + SpokenSeconds(start);
    else
        why += L"the cut keeps " + SpokenSeconds(kept) + L" from " + SpokenSeconds(start);
    return false;
}

// The fade-in starts one frame late when the part starts later or is cut at its start. The
// fade-out ends two frames before endMS: with endMS 10000, frameMS 40 and fadeOut "1", it starts
// at 10000-80-1000 = 8920, that is "8.92". A start that comes out negative is written as 0.
XStr FadeChain(const wchar_t* filter, const XStr& fadeIn, const XStr& fadeOut, int64_t startMS, int64_t endMS,
               int64_t frameMS, bool cutAtStart)
{
    XStr chain;
    if (CountsAsValue(fadeIn)) {
        chain = XStr(filter) + L"=type=in:duration=" + Seconds(SecondsValueMS(fadeIn));
        if (startMS > 0 || (cutAtStart && frameMS > 0))
            chain += XStr(L":start_time=") + Seconds(startMS + frameMS);
    }
    // A fade-out needs a known end, so it is left out when endMS is 0 or less.
    if (CountsAsValue(fadeOut) && endMS > 0) {
        const int64_t duration = SecondsValueMS(fadeOut);
        if (!chain.IsEmpty())
            chain += L", ";
        chain += XStr(filter) + L"=type=out:duration=" + Seconds(duration) + L":start_time=" +
                 Seconds(endMS - 2 * frameMS - duration);
    }
    return chain;
}

// Renames filter:v and filter:a to vf and af so that each kind is under one name before
// mergeArgument is applied for vf and then for af.
XStr MergeFilters(const XStr& args)
{
    std::vector<KRAArgItem> items = parseArgItems(args);
    for (KRAArgItem& item : items) {
        if (item.isElement && item.name == L"filter:v")
            item.name = XStr(L"vf");
        else if (item.isElement && item.name == L"filter:a")
            item.name = XStr(L"af");
    }
    return mergeArgument(L"af", mergeArgument(L"vf", writeArgItems(items)));
}

namespace {

// The name stops at '=' or at an '@' instance name, so "yadif@d=1" is named "yadif".
std::wstring FilterName(const std::wstring& filter)
{
    return filter.substr(0, filter.find_first_of(L"=@"));
}

bool IsDeinterlacer(const std::wstring& filter)
{
    const std::wstring name = FilterName(filter);
    for (const wchar_t* known : {L"yadif", L"bwdif", L"w3fdif", L"kerndeint", L"estdif", L"nnedi", L"yadif_cuda"})
        if (name == known)
            return true;
    return false;
}

// Whether the filter gives a row of the picture another place or another height: a
// deinterlacer after it would weave lines that were never a field with each other. A crop
// keeps the fields when it starts at an even row it names.
bool MovesLines(const std::wstring& filter)
{
    const std::wstring name = FilterName(filter);
    for (const wchar_t* known : {L"scale", L"zscale", L"vflip", L"rotate", L"transpose", L"pad"})
        if (name == known)
            return true;
    if (name != L"crop")
        return false;
    const size_t equals = filter.find(L'=');
    std::wstring y;
    size_t place = 0;
    // The row is the "y=" option or the fourth positional value (w:h:x:y). "crop=640:360:0:10" has
    // row 10, which is even, so it keeps the fields; "crop=640:360:0:11" moves lines.
    for (size_t from = equals == std::wstring::npos ? filter.size() : equals + 1; from < filter.size(); ++place) {
        const size_t colon = std::min(filter.find(L':', from), filter.size());
        const std::wstring part = filter.substr(from, colon - from);
        if (part.rfind(L"y=", 0) == 0)
            y = part.substr(2);
        else if (place == 3 && part.find(L'=') == std::wstring::npos)
            y = part;
        from = colon + 1;
    }
    // A row that is missing or written as an expression cannot be shown to be even, so it counts
    // as moving lines.
    const std::optional<double> row = WholeNumber(y);
    return !row || std::fmod(*row, 2.0) != 0.0;
}

} // namespace

// Moves each deinterlacer to just before the first line-moving filter ahead of it:
// "scale=1280:720,yadif" becomes "yadif,scale=1280:720". After a move, the filters are rejoined
// with commas. The chain is returned as written when nothing moves.
XStr DeinterlaceFirst(const XStr& chain)
{
    std::vector<std::wstring> filters = ChainFilters(chain);
    bool moved = false;
    for (size_t i = 0; i < filters.size(); ++i) {
        if (!IsDeinterlacer(filters[i]))
            continue;
        const auto firstMoving =
            std::find_if(filters.begin(), filters.begin() + static_cast<std::ptrdiff_t>(i), MovesLines);
        // With no line-moving filter before it, the deinterlacer already sees whole fields and
        // stays where it is.
        if (firstMoving == filters.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        std::wstring deinterlacer = std::move(filters[i]);
        filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
        filters.insert(firstMoving, std::move(deinterlacer));
        moved = true;
    }
    if (!moved)
        return chain;
    std::wstring text;
    for (const std::wstring& filter : filters)
        text += (text.empty() ? L"" : L",") + filter;
    return XStr(text.c_str());
}

namespace {

// args with each picture chain ("-vf") changed; args as they were when none changes.
XStr ChangePictureChains(const XStr& args, XStr (*change)(const XStr&))
{
    std::vector<KRAArgItem> items = parseArgItems(args);
    bool changed = false;
    for (KRAArgItem& item : items) {
        if (!item.isElement || !(item.name == L"vf"))
            continue;
        const XStr changedChain = change(item.value);
        // Change is tracked so that the args text is returned as written when no chain changes.
        // Only items named "vf" are rewritten here, not "filter:v".
        changed = changed || !(changedChain == item.value);
        item.value = changedChain;
    }
    return changed ? writeArgItems(items) : args;
}

// A side of the picture in pixels ("320"); -1 for anything else.
int64_t PixelsOf(const std::wstring& text)
{
    // Only up to six plain digits making a positive number count as pixels: "0", "iw" and "1e3"
    // give -1.
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), iswdigit))
        return -1;
    const int64_t value = std::stoll(text);
    return value > 0 ? value : -1;
}

// How a grown canvas's side reads: "max(" N then this.
const wchar_t* GrownSideTail(bool isWidth)
{
    // Rounds the input's side up to a multiple of its chroma subsampling, which pad's hsub and
    // vsub give.
    return isWidth ? L",ceil(iw/hsub)*hsub)" : L",ceil(ih/vsub)*vsub)";
}

} // namespace

XStr DeinterlaceFirstIn(const XStr& args)
{
    return ChangePictureChains(args, DeinterlaceFirst);
}

// A positional "pad=W:H..." with plain numbers becomes
// "pad='max(W,ceil(iw/hsub)*hsub)':'max(H,ceil(ih/vsub)*vsub)'", followed by everything from the
// second colon on. This lets a larger picture widen the canvas instead of overflowing it. A named
// or expression side, or a missing height, leaves the filter as written.
XStr CanvasAtLeastPicture(const XStr& chain)
{
    std::vector<std::wstring> filters = ChainFilters(chain);
    bool grown = false;
    for (std::wstring& filter : filters) {
        if (filter.rfind(L"pad=", 0) != 0)
            continue;
        const size_t first = filter.find(L':', 4);
        const size_t second = first == std::wstring::npos ? first : filter.find(L':', first + 1);
        const std::wstring width = filter.substr(4, first == std::wstring::npos ? first : first - 4);
        const std::wstring height =
            first == std::wstring::npos
                ? std::wstring()
                : filter.substr(first + 1, second == std::wstring::npos ? second : second - first - 1);
        if (PixelsOf(width) < 0 || PixelsOf(height) < 0)
            continue;
        filter = L"pad='max(" + width + GrownSideTail(true) + L"':'max(" + height + GrownSideTail(false) + L"'" +
                 (second == std::wstring::npos ? std::wstring() : filter.substr(second));
        grown = true;
    }
    if (!grown)
        return chain;
    std::wstring text;
    for (const std::wstring& filter : filters)
        text += (text.empty() ? L"" : L",") + filter;
    return XStr(text.c_str());
}

XStr CanvasAtLeastPictureIn(const XStr& args)
{
    return ChangePictureChains(args, CanvasAtLeastPicture);
}

// Reads back the W of a side written by CanvasAtLeastPicture: "max(640,ceil(iw/hsub)*hsub)" gives
// 640, and any other text gives -1.
int64_t GrownCanvasSide(const std::wstring& value, bool isWidth)
{
    const std::wstring tail = GrownSideTail(isWidth);
    if (value.rfind(L"max(", 0) != 0 || value.size() <= 4 + tail.size() ||
        value.compare(value.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    return PixelsOf(value.substr(4, value.size() - 4 - tail.size()));
}

// An empty chain leaves args untouched. Otherwise the quoted chain is appended as one more -name
// option, and mergeArgument then folds it in with any that were there before.
XStr AddToChain(const wchar_t* name, XStr args, const XStr& chain)
{
    if (chain.IsEmpty())
        return args;
    AppendText(args, XStr(L"-") + name + L" " + quoteArgValue(chain));
    return mergeArgument(name, args);
}

// Removes every "-map 0:..." from args and records what it took; a trailing '?' is dropped first.
// The first video map gives the video stream. "0:a" stands for all sound tracks and is expanded to
// "a:0", "a:1" and so on only when soundTracks reports more than one. A subtitle map only sets
// subtitlesLeftOut, and other specs such as "0:1" are dropped unrecorded.
KRAJoinStreams JoinStreamsOfMaps(XStr& args, const std::function<int()>& soundTracks, bool& subtitlesLeftOut)
{
    std::vector<KRAArgItem> items = parseArgItems(args);
    std::vector<std::wstring> video, sound;
    bool allSound = false, noVideo = false, noSound = false;
    subtitlesLeftOut = false;
    // -vn and -an are noted wherever they stand in the list, so they override any map.
    const auto removed = std::remove_if(items.begin(), items.end(), [&](const KRAArgItem& item) {
        if (!item.isElement)
            return false;
        noVideo = noVideo || item.name == L"vn";
        noSound = noSound || item.name == L"an";
        const std::wstring_view value = item.value.View();
        if (!(item.name == L"map") || !value.starts_with(L"0:") || value.size() < 3)
            return false;
        std::wstring spec(value.substr(2));
        if (!spec.empty() && spec.back() == L'?')
            spec.pop_back();
        if (spec[0] == L'v')
            video.push_back(spec);
        else if (spec == L"a")
            allSound = true;
        else if (spec[0] == L'a')
            sound.push_back(spec);
        else if (spec[0] == L's')
            subtitlesLeftOut = true;
        return true;
    });
    const bool mapped = removed != items.end();
    items.erase(removed, items.end());
    // args is rewritten only when a map was removed, so an unmapped command keeps its text.
    if (mapped)
        args = writeArgItems(items);
    KRAJoinStreams streams;
    if (noVideo)
        streams.video.clear();
    else if (!video.empty())
        streams.video = video.front() == L"v" ? std::wstring(L"v") : video.front();
    if (noSound) {
        streams.sound.clear();
    } else if (allSound) {
        const int tracks = soundTracks();
        if (tracks > 1) {
            streams.sound.clear();
            for (int t = 0; t < tracks; ++t)
                streams.sound.push_back(L"a:" + std::to_wstring(t));
        }
    } else if (!sound.empty()) {
        streams.sound = sound;
    }
    return streams;
}

// Gives "[a]" for the first track, then "[a1]", "[a2]" and so on; these match the outputs
// ConcatGraph names.
XStr JoinedSoundLabel(size_t track)
{
    return track == 0 ? XStr(L"[a]") : XStr(L"[a") + XStr::FromULong(track) + L"]";
}

// Reads only "scale=W:H" with both sides written as up to six digits: "scale=1280:720" gives
// ("1280","720"). Named options and expressions give nothing, and so does a third value, because
// its colon then fails the digit test.
std::optional<std::pair<std::wstring, std::wstring>> AbsoluteScaleSides(const std::wstring& filter)
{
    const size_t colon = filter.find(L':');
    if (filter.rfind(L"scale=", 0) != 0 || colon == std::wstring::npos)
        return std::nullopt;
    const std::wstring w = filter.substr(6, colon - 6), h = filter.substr(colon + 1);
    const auto number = [](const std::wstring& side) {
        return !side.empty() && side.size() < 7 && std::all_of(side.begin(), side.end(), iswdigit);
    };
    if (!number(w) || !number(h))
        return std::nullopt;
    return std::pair{w, h};
}

// Each plain scale becomes a fit inside W×H that keeps the picture's shape, followed by centered
// padding, so every joined part has the same size. With 1280:720 and dar 4/3, the picture is not
// wider, so w = min(1280, 2*round(720*4/3/2)) = 960 and h = 720, padded with 160 columns on each
// side.
XStr ScaleInsideForJoin(const XStr& chain)
{
    std::wstring text;
    for (const std::wstring& filter : ChainFilters(chain)) {
        std::wstring written = filter;
        if (const auto sides = AbsoluteScaleSides(filter)) {
            const auto& [w, h] = *sides;
            // dar is the picture's shape as shown (its pixels' shape taken in); the sides are
            // even and never past the size, which the padding needs.
            const std::wstring wider = L"gt(dar," + w + L"/" + h + L")";
            written = L"scale=w='if(" + wider + L"," + w + L",min(" + w + L",2*round(" + h + L"*dar/2)))':h='if(" +
                      wider + L",min(" + h + L",2*round(" + w + L"/dar/2))," + h + L")',setsar=1,pad=" + w + L":" + h +
                      L":(ow-iw)/2:(oh-ih)/2";
        }
        text += (text.empty() ? L"" : L",") + written;
    }
    return XStr(text.c_str());
}

// The first loop writes each input's own chains; sound is labeled [Na], [Na1] and so on, and an
// input without sound gets silence of its length in lengths. The second loop lists the concat
// inputs in order, using the raw stream where there is no chain. hasAudio and lengths are read for
// every input, while heldToMS may be shorter. For two inputs with one track and no chains, the
// result is "[0:v][0:a][1:v][1:a] concat=n=2:v=1:a=1[v][a]".
XStr ConcatGraph(size_t count, const XStr& vf, const XStr& af, const KRAJoinStreams& streams,
                 const std::vector<bool>& hasAudio, const std::vector<int64_t>& lengths,
                 const std::vector<int64_t>& heldToMS)
{
    const bool joinVideo = !streams.video.empty();
    const XStr video(streams.video.c_str());
    const size_t tracks = streams.sound.size();
    // Each input's sound track apart, before the join: "[0a]", "[0a1]", ...
    const auto ownLabel = [](const XStr& n, size_t track) {
        return XStr(L"[") + n + L"a" + (track == 0 ? XStr() : XStr::FromULong(track)) + L"]";
    };
    // A part held to its length: its last picture shown, silence after its sound, until then.
    const auto held = [&](size_t i, const XStr& chain, bool sound) {
        if (i >= heldToMS.size() || heldToMS[i] <= 0)
            return chain;
        const XStr end = Seconds(heldToMS[i]);
        return AfterCut(chain,
                        sound ? XStr(L"apad,atrim=end=") + end : XStr(L"tpad=stop=-1:stop_mode=clone,trim=end=") + end);
    };
    XStr graph;
    for (size_t i = 0; i < count; ++i) {
        const XStr n = XStr::FromULong(i);
        if (joinVideo && !held(i, vf, false).IsEmpty())
            graph += XStr(L"[") + n + L":" + video + L"]" + held(i, vf, false) + L"[" + n + L"v];";
        for (size_t t = 0; t < tracks; ++t) {
            if (!hasAudio[i])
                graph += XStr(L"anullsrc=r=48000:cl=stereo:d=") +
                         XStr::FromDouble(static_cast<double>(lengths[i]) / 1000.0, 3, false) + ownLabel(n, t) + L";";
            else if (!held(i, af, true).IsEmpty())
                graph +=
                    XStr(L"[") + n + L":" + streams.sound[t].c_str() + L"]" + held(i, af, true) + ownLabel(n, t) + L";";
        }
    }
    for (size_t j = 0; j < count; ++j) {
        const XStr n = XStr::FromULong(j);
        if (joinVideo)
            graph += held(j, vf, false).IsEmpty() ? XStr(L"[") + n + L":" + video + L"]" : XStr(L"[") + n + L"v]";
        for (size_t t = 0; t < tracks; ++t)
            graph += held(j, af, true).IsEmpty() && hasAudio[j]
                         ? XStr(L"[") + n + L":" + streams.sound[t].c_str() + L"]"
                         : ownLabel(n, t);
    }
    graph += XStr(L" concat=n=") + XStr::FromULong(count) + L":v=" + (joinVideo ? L"1" : L"0") + L":a=" +
             XStr::FromULong(tracks) + (joinVideo ? L"[v]" : L"");
    for (size_t t = 0; t < tracks; ++t)
        graph += JoinedSoundLabel(t);
    return graph;
}

// For example, "trim=start=1.5:end=4,setpts=PTS-STARTPTS" is produced; a negative end leaves the
// end open. Resetting the timestamps makes the kept part start at zero. A filter whose name starts
// with 'a' gets asetpts.
XStr CutChain(const wchar_t* filter, int64_t startMS, int64_t endMS)
{
    XStr chain = XStr(filter) + L"=start=" + Seconds(startMS);
    if (endMS >= 0)
        chain += XStr(L":end=") + Seconds(endMS);
    return chain + L"," + (filter[0] == L'a' ? L"asetpts" : L"setpts") + L"=PTS-STARTPTS";
}

// When either part is empty, the other is returned as it is, with no dangling comma.
XStr AfterCut(const XStr& cut, const XStr& chain)
{
    if (cut.IsEmpty() || chain.IsEmpty())
        return cut.IsEmpty() ? chain : cut;
    return cut + L"," + chain;
}

// The cut goes in front of the first -vf and first -af only, and a chain is added for a kind that
// has none. A kind passed as false is left uncut.
XStr CutFirstInChains(const XStr& args, int64_t startMS, int64_t endMS, bool video, bool audio)
{
    std::vector<KRAArgItem> items = parseArgItems(args);
    bool cutVideo = !video, cutAudio = !audio;
    for (KRAArgItem& item : items) {
        if (!item.isElement)
            continue;
        if (!cutVideo && item.name == L"vf") {
            item.value = AfterCut(CutChain(L"trim", startMS, endMS), item.value);
            cutVideo = true;
        } else if (!cutAudio && item.name == L"af") {
            item.value = AfterCut(CutChain(L"atrim", startMS, endMS), item.value);
            cutAudio = true;
        }
    }
    if (!cutVideo)
        items.push_back(KRAArgItem{true, XStr(L"vf"), CutChain(L"trim", startMS, endMS)});
    if (!cutAudio)
        items.push_back(KRAArgItem{true, XStr(L"af"), CutChain(L"atrim", startMS, endMS)});
    return writeArgItems(items);
}

bool HasOverlay(const std::vector<XStr>& graphs)
{
    return std::any_of(graphs.begin(), graphs.end(), [](const XStr& g) { return g.BeginsWith(L"overlay"); });
}

// Takes up to `inputs` overlay filters out of overlays, in order, and leaves the rest there. Each
// one is laid over the running label with input firstInput+n's picture, and the intermediate
// results are labeled "[marvoni_ovN]". The last one gets no label unless labelLast is set, and
// tail is appended to it. The return value is the final label: empty when the last is unlabeled,
// and videoLabel unchanged when no overlay was used.
XStr AppendOverlays(XStr& graph, XStr videoLabel, std::vector<XStr>& overlays, size_t firstInput, size_t inputs,
                    bool labelLast, const XStr& tail)
{
    std::vector<XStr> used, others;
    for (XStr& overlay : overlays) {
        if (overlay.BeginsWith(L"overlay") && used.size() < inputs)
            used.push_back(std::move(overlay));
        else
            others.push_back(std::move(overlay));
    }
    overlays = std::move(others);
    for (size_t n = 0; n < used.size(); ++n) {
        const bool last = n + 1 == used.size();
        const XStr label = last && !labelLast ? XStr() : XStr(L"[marvoni_ov") + XStr::FromULong(n) + L"]";
        if (!graph.IsEmpty())
            graph += L";";
        // With "[0:v]", firstInput 1 and two overlays, this gives
        // "[0:v][1:v]overlay...[marvoni_ov0];[marvoni_ov0][2:v]overlay...".
        graph += videoLabel + L"[" + XStr::FromULong(firstInput + n) + L":v]" + used[n] +
                 (last && !tail.IsEmpty() ? XStr(L", ") + tail : XStr()) + label;
        videoLabel = label;
    }
    return videoLabel;
}
