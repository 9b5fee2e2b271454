#include "engine/after/KRAOutputSamples.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include "engine/after/KRAOutputWitness.h"
#include "engine/words/KRAArgText.h"
#include "engine/words/KRAFFmpegCommand.h"
#include "engine/words/KRAFilterChains.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKToolRun.h"

namespace {

// The side of the grey picture compared: small enough that a lossy encoding, a scale or a frame
// more or less leave it as it is, large enough that another moment of a film does not.
constexpr int kSide = 16;
// How far apart the grey pictures of the same moment may be (of 255): a lossy encoding moves
// them by a few.
constexpr double kSamePicture = 14;
// How far the sound's level may move (dB) before the moment is taken for another: a lossy
// encoding, a resampling or a mix to one channel move it by less than one.
constexpr double kSameLevelDB = 6;
// Below this level (dB) sound is silence, whatever it measures.
constexpr double kSilenceDB = -50;
constexpr double kMarginMS = 500; // away from a part's start and end

// Filters that move time, not the picture or sound at a moment.
const std::set<std::wstring> kTimeFilters{L"reverse", L"areverse", L"setpts",    L"asetpts",     L"fade",
                                          L"afade",   L"trim",     L"atrim",     L"fps",         L"framerate",
                                          L"select",  L"aselect",  L"loop",      L"aloop",       L"tpad",
                                          L"apad",    L"atempo",   L"framestep", L"minterpolate"};
// Filters that set a sound's level by what lies around it: on half a second they measure
// another level than on the whole.
const std::set<std::wstring> kLevelOverTime{L"loudnorm",    L"dynaudnorm", L"speechnorm",
                                            L"acompressor", L"compand",    L"alimiter"};

std::wstring FilterName(const std::wstring& filter)
{
    return filter.substr(0, filter.find(L'='));
}

std::vector<std::wstring> ChainOf(const XStr& settings, bool picture)
{
    std::vector<std::wstring> filters;
    for (const KRAArgItem& item : parseArgItems(settings)) {
        const std::wstring name = Wide(item.name);
        if (item.isElement && (picture ? name == L"vf" || name == L"filter:v" : name == L"af" || name == L"filter:a"))
            for (const std::wstring& filter : ChainFilters(item.value))
                filters.push_back(filter);
    }
    return filters;
}

// Why the moments of a kind cannot be compared by these settings; empty when they can.
XStr WhyNotComparable(const XStr& settings, bool picture)
{
    for (const KRAArgItem& item : parseArgItems(settings)) {
        const std::wstring name = Wide(item.name);
        if (item.isElement && (name == L"i" || name == L"filter_complex" || name == L"lavfi"))
            return L"the settings mix another input or graph into it";
    }
    for (const std::wstring& filter : ChainOf(settings, picture)) {
        if (filter.find_first_of(L"[;") != std::wstring::npos)
            return L"its filters form a graph";
        if (!picture && kLevelOverTime.count(FilterName(filter)))
            return L"its level is set over the whole of it";
    }
    return XStr();
}

XStrList Reading(const XStr& path, double atMS)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFmpeg());
    for (const wchar_t* word : {L"-nostdin", L"-v", L"error", L"-ss"})
        args.Add(word);
    args.Add(XStr::FromFormat(L"%.3f", std::max(0.0, atMS) / 1000));
    args.Add(L"-i");
    args.Add(ffmpeg_run::FileArgument(path));
    return args;
}

void AddChain(XStrList& args, const wchar_t* option, const XStr& chain, const wchar_t* last)
{
    args.Add(option);
    args.Add(chain.IsEmpty() ? XStr(last) : chain + L"," + last);
}

// The picture at the moment, grey and small; empty when none could be read.
std::string GreyPicture(const XStr& path, double atMS, const XStr& chain, const std::function<bool()>& quit)
{
    XStrList args = Reading(path, atMS);
    for (const wchar_t* word : {L"-map", L"0:v:0", L"-frames:v", L"1"})
        args.Add(word);
    AddChain(args, L"-vf", chain, XStr::FromFormat(L"scale=%d:%d,format=gray", kSide, kSide));
    for (const wchar_t* word : {L"-f", L"rawvideo", L"-"})
        args.Add(word);
    const QKToolResult result = QKToolRun::run(args, 120000, 1u << 20, 16384, quit);
    return result.succeeded() && result.out.size() == kSide * kSide ? result.out : std::string();
}

// The sound's level over half a second around the moment, in dB; none when it cannot be read.
std::optional<double> SoundLevel(const XStr& path, double atMS, const XStr& chain, const std::function<bool()>& quit)
{
    XStrList args = Reading(path, atMS - 250);
    for (const wchar_t* word : {L"-t", L"0.5", L"-map", L"0:a:0"})
        args.Add(word);
    AddChain(args, L"-af", chain, L"aformat=sample_fmts=s16:channel_layouts=mono");
    for (const wchar_t* word : {L"-f", L"s16le", L"-"})
        args.Add(word);
    const QKToolResult result = QKToolRun::run(args, 120000, 8u << 20, 16384, quit);
    if (!result.succeeded() || result.out.size() < 2)
        return std::nullopt;
    double sum = 0;
    const size_t samples = result.out.size() / 2;
    for (size_t i = 0; i < samples; ++i) {
        const auto low = static_cast<unsigned char>(result.out[2 * i]);
        const auto high = static_cast<unsigned char>(result.out[2 * i + 1]);
        const double value = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))) / 32768.0;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples));
    return rms > 0 ? 20 * std::log10(rms) : -200;
}

int64_t NamedMS(const XStr& settings, const wchar_t* name)
{
    int64_t ms = 0;
    for (const KRAArgItem& item : parseArgItems(settings))
        if (item.isElement && item.name.View() == name)
            ms = std::max<int64_t>(0, SecondsValueMS(item.value));
    return ms;
}

// The source's moment that looks most like the output's picture, when one does: what the
// output shows instead of the moment expected.
std::optional<KRASourceMoment> WhereFrom(const KRASampleRecord& record, const std::string& grey, const XStr& chain)
{
    constexpr double kStepMS = 100;
    std::optional<KRASourceMoment> best;
    double nearest = kSamePicture;
    for (size_t s = 0; s < record.sources.size(); ++s) {
        XStrList args;
        args.Add(QKLocateFFmpeg::locateFFmpeg());
        for (const wchar_t* word : {L"-nostdin", L"-v", L"error", L"-i"})
            args.Add(word);
        args.Add(ffmpeg_run::FileArgument(record.sources[s]));
        args.Add(L"-map");
        args.Add(L"0:v:0");
        AddChain(args, L"-vf", chain, XStr::FromFormat(L"fps=10,scale=%d:%d,format=gray", kSide, kSide));
        for (const wchar_t* word : {L"-f", L"rawvideo", L"-"})
            args.Add(word);
        const QKToolResult result = QKToolRun::run(args, -1, 256u << 20, 16384, record.quit);
        const size_t frame = kSide * kSide;
        for (size_t at = 0; result.succeeded() && at + frame <= result.out.size(); at += frame) {
            const double distance = KRAGreyDistance(grey, result.out.substr(at, frame));
            if (distance < nearest) {
                nearest = distance;
                best = KRASourceMoment{s, static_cast<double>(at / frame) * kStepMS};
            }
        }
    }
    return best;
}

XStr SourceName(const KRASampleRecord& record, size_t source)
{
    return record.sources.size() > 1 ? XStr::FromFormat(L"part %d's", static_cast<int>(source + 1)) : XStr(L"source's");
}

// A measure of the output and of the source at each moment, all read at once.
template <typename Measure>
struct Sampled {
    double at;
    KRASourceMoment expected;
    std::future<Measure> output, source;
};

template <typename Measure>
std::vector<Sampled<Measure>>
SampleBoth(const KRASampleRecord& record, KRAStreamKind kind, const wchar_t* fadeIn, const wchar_t* fadeOut,
           const XStr& chain, Measure (*read)(const XStr&, double, const XStr&, const std::function<bool()>&))
{
    std::vector<Sampled<Measure>> pairs;
    const std::vector<double> moments =
        KRASampleMoments(record.time, kind, NamedMS(record.settings, fadeIn), NamedMS(record.settings, fadeOut), 5);
    for (double at : moments) {
        const std::optional<KRASourceMoment> expected = KRASourceMomentOf(record.time, kind, at);
        if (!expected)
            continue;
        pairs.push_back(
            {at, *expected, std::async(std::launch::async, read, record.output, at, XStr(), record.quit),
             std::async(std::launch::async, read, record.sources[expected->source], expected->ms, chain, record.quit)});
    }
    return pairs;
}

XStr ComparePictures(const KRASampleRecord& record)
{
    const XStr chain = KRAChainWithoutTime(record.settings, true);
    for (Sampled<std::string>& pair :
         SampleBoth(record, KRAStreamKind::Picture, L"fadein", L"fadeout", chain, GreyPicture)) {
        const std::string output = pair.output.get(), source = pair.source.get();
        if (output.empty() || source.empty() || KRAGreyDistance(output, source) <= kSamePicture)
            continue;
        XStr sentence = XStr(L"at ") + KRAWitnessTime(pair.at) + L" the output shows ";
        if (const std::optional<KRASourceMoment> shown = WhereFrom(record, output, chain))
            sentence += L"the " + SourceName(record, shown->source) + L" " + KRAWitnessTime(shown->ms) + L", where ";
        else
            sentence += L"none of the source's pictures, where the " + SourceName(record, pair.expected.source) + L" ";
        return sentence + KRAWitnessTime(pair.expected.ms) + L" was expected";
    }
    return XStr();
}

XStr CompareSound(const KRASampleRecord& record)
{
    const XStr chain = KRAChainWithoutTime(record.settings, false);
    for (Sampled<std::optional<double>>& pair :
         SampleBoth(record, KRAStreamKind::Sound, L"afadein", L"afadeout", chain, SoundLevel)) {
        const std::optional<double> output = pair.output.get(), wanted = pair.source.get();
        if (!output || !wanted || (*output < kSilenceDB && *wanted < kSilenceDB) ||
            std::abs(*output - *wanted) <= kSameLevelDB)
            continue;
        return XStr(L"at ") + KRAWitnessTime(pair.at) +
               XStr::FromFormat(L" the output's sound is at %.0f dB, where the ", std::max(-99.0, *output)) +
               SourceName(record, pair.expected.source) + L" " + KRAWitnessTime(pair.expected.ms) +
               XStr::FromFormat(L" is at %.0f dB", std::max(-99.0, *wanted));
    }
    return XStr();
}

} // namespace

XStr KRAChainWithoutTime(const XStr& settings, bool picture)
{
    XStr chain;
    for (const std::wstring& filter : ChainOf(settings, picture)) {
        if (kTimeFilters.count(FilterName(filter)))
            continue;
        if (!chain.IsEmpty())
            chain += L",";
        chain += filter.c_str();
    }
    return chain;
}

double KRAGreyDistance(const std::string& a, const std::string& b)
{
    if (a.empty() || a.size() != b.size())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

std::vector<double> KRASampleMoments(const KRATimeSettings& time, KRAStreamKind kind, int64_t fadeInMS,
                                     int64_t fadeOutMS, int count)
{
    const double length = KRAMappedLengthMS(time, kind);
    const double from = static_cast<double>(fadeInMS) + kMarginMS;
    const double to = length - static_cast<double>(fadeOutMS) - kMarginMS;
    std::vector<double> moments;
    if (to <= from || count <= 0)
        return moments;
    // Twice as many places as wanted, every other one first, so that those near a seam can be
    // left out.
    const int places = 2 * count;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = pass; i < places && static_cast<int>(moments.size()) < count; i += 2) {
            const double at = from + (to - from) * (i + 0.5) / places;
            const std::optional<KRASourceMoment> source = KRASourceMomentOf(time, kind, at);
            if (!source)
                continue;
            const KRATimeSettings::Part& part = time.parts[source->source];
            const double partMS = static_cast<double>(kind == KRAStreamKind::Sound ? part.soundMS : part.pictureMS);
            if (source->ms >= kMarginMS && source->ms <= partMS - kMarginMS)
                moments.push_back(at);
        }
    }
    std::sort(moments.begin(), moments.end());
    return moments;
}

namespace {

struct Checked {
    XStr keeps, skipped;
};

Checked Check(const KRASampleRecord& record, bool present, bool picture, XStr (*compare)(const KRASampleRecord&))
{
    const XStr what = picture ? L"pictures are" : L"sound is";
    if (!present)
        return {XStr(), XStr(L"The output's ") + what + L" not compared with the source's: it has none."};
    if (const XStr why = WhyNotComparable(record.settings, picture); !why.IsEmpty())
        return {XStr(), XStr(L"The output's ") + what + L" not compared with the source's: " + why + L"."};
    return {compare(record), XStr()};
}

} // namespace

KRASampleReport KRACompareSampledMoments(const KRASampleRecord& record)
{
    auto pictures = std::async(std::launch::async, Check, std::cref(record), record.picture, true, ComparePictures);
    const Checked sound = Check(record, record.sound, false, CompareSound);
    KRASampleReport report;
    if (const XStr lines = KRACompareSubtitleLines(record); !lines.IsEmpty())
        report.keeps.push_back(lines);
    for (const Checked& checked : {pictures.get(), sound}) {
        if (!checked.keeps.IsEmpty())
            report.keeps.push_back(checked.keeps);
        if (!checked.skipped.IsEmpty())
            report.skipped.push_back(checked.skipped);
    }
    return report;
}
