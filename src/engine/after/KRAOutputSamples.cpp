#include "engine/after/KRAOutputSamples.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "engine/after/KRAOutputWitness.h"
#include "engine/run/KRAFFmpegCommand.h"
#include "engine/words/KRAArgText.h"
#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRAProbedFile.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKMediaInfoStore.h"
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
        const std::wstring_view name = item.name.View();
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
        const std::wstring_view name = item.name.View();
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

// picture: the frames are only looked at small and grey, where the smoothing of block edges
// changes nothing; the decoder is spared it.
// threads: the decoder's; none: ffmpeg's choice.
XStrList Reading(const XStr& path, double atMS, bool picture, const wchar_t* threads = nullptr)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFmpeg());
    for (const wchar_t* word : {L"-nostdin", L"-v", L"error"})
        args.Add(word);
    if (picture) {
        args.Add(L"-skip_loop_filter");
        args.Add(L"all");
    }
    if (threads) {
        args.Add(L"-threads");
        args.Add(threads);
    }
    // From the start without a seek: a seek in a stream of packets (MPEG-TS) lands on a
    // picture's key frame, past the sound before it.
    if (atMS > 0) {
        args.Add(L"-ss");
        args.Add(XStr::FromFormat(L"%.3f", atMS / 1000));
    }
    args.Add(L"-i");
    args.Add(ffmpeg_run::FileArgument(path));
    return args;
}

void AddChain(XStrList& args, const wchar_t* option, const XStr& chain, const wchar_t* last)
{
    args.Add(option);
    args.Add(chain.IsEmpty() ? XStr(last) : chain + L"," + last);
}

// A picture made small and grey, brought first to the picture compared (fit) where one is given.
XStr GreyStep(const XStr& fit)
{
    return (fit.IsEmpty() ? XStr() : fit + L",") + XStr::FromFormat(L"scale=%d:%d,format=gray", kSide, kSide);
}

// The picture at the moment, grey and small; empty when none could be read.
std::string GreyPicture(const XStr& path, int track, double atMS, const XStr& chain, const XStr& fit,
                        const std::function<bool()>& quit)
{
    XStrList args = Reading(path, atMS, true);
    args.Add(L"-map");
    args.Add(XStr::FromFormat(L"0:v:%d", track));
    for (const wchar_t* word : {L"-frames:v", L"1"})
        args.Add(word);
    AddChain(args, L"-vf", chain, GreyStep(fit));
    for (const wchar_t* word : {L"-f", L"rawvideo", L"-"})
        args.Add(word);
    const QKToolResult result = QKToolRun::run(args, 120000, 1u << 20, 16384, quit);
    return result.succeeded() && result.out.size() == kSide * kSide ? result.out : std::string();
}

// The rate the sound is read at for its level: enough for speech and music alike.
constexpr int kLevelRate = 8000;

// The sound track whole (KRALevelSoundFilter): one read, however many moments are measured in
// it. None when it cannot be read.
std::optional<std::string> WholeSound(const XStr& path, int track, const XStr& chain, const std::function<bool()>& quit)
{
    XStrList args = Reading(path, 0, false);
    args.Add(L"-map");
    args.Add(XStr::FromFormat(L"0:a:%d", track));
    AddChain(args, L"-af", chain, KRALevelSoundFilter());
    for (const wchar_t* word : {L"-f", L"s16le", L"-"})
        args.Add(word);
    QKToolResult result = QKToolRun::run(args, -1, 128u << 20, 16384, quit);
    if (!result.succeeded())
        return std::nullopt;
    return std::move(result.out);
}

// The level over half a second around the moment, in dB; none past the sound's end.
std::optional<double> LevelAt(const std::string& sound, double atMS)
{
    const auto sampleAt = [](double ms) { return static_cast<size_t>(std::max(0.0, ms) * kLevelRate / 1000); };
    const size_t from = sampleAt(atMS - 250), to = std::min(sampleAt(atMS + 250), sound.size() / 2);
    if (to <= from)
        return std::nullopt;
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        const auto low = static_cast<unsigned char>(sound[2 * i]);
        const auto high = static_cast<unsigned char>(sound[2 * i + 1]);
        const double value = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))) / 32768.0;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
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
std::optional<KRASourceMoment> WhereFrom(const KRASampleRecord& record, const std::string& grey, const XStr& chain,
                                         const XStr& fit)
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
        args.Add(XStr::FromFormat(L"0:v:%d", KRAChosenTrack(record.settings, L'v')));
        AddChain(args, L"-vf", chain, L"fps=10," + GreyStep(fit));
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
// A short source is read once from its start to its last moment, frames kept at the moments: a
// seek to each would decode from the key frame before it, on a short file mostly its start.
constexpr double kReadWholeUpToMS = 30000;

// A source's sound read in the one read of its pictures from its start: its track and filters,
// how far it is read, and the file it is written to.
struct SoundBeside {
    int track = 0;
    XStr chain;
    double toMS = 0;
    std::string file;
};

// The packets of a source's streams (by their index) checksummed as stored ("-c copy -f
// framemd5") in the one read of its pictures from its start, all of them: what a copy is
// compared with.
struct PacketsBeside {
    std::vector<int> streams;
    std::string file;
};

// What the one read of a source's pictures from its start writes beside them.
struct Beside {
    std::optional<SoundBeside>* sound = nullptr;
    std::optional<PacketsBeside>* packets = nullptr;
    bool any() const { return (sound && *sound) || (packets && *packets); }
    void clear() const
    {
        if (sound)
            sound->reset();
        if (packets)
            packets->reset();
    }
};

void AddBeside(XStrList& args, const Beside& beside)
{
    if (beside.sound && *beside.sound) {
        const SoundBeside& sound = **beside.sound;
        args.Add(L"-t");
        args.Add(XStr::FromFormat(L"%.3f", sound.toMS / 1000));
        args.Add(L"-map");
        args.Add(XStr::FromFormat(L"0:a:%d", sound.track));
        AddChain(args, L"-af", sound.chain, KRALevelSoundFilter());
        for (const wchar_t* word : {L"-f", L"s16le", L"-y"})
            args.Add(word);
        args.Add(ffmpeg_run::FileArgument(XStr::FromUTF8(sound.file)));
    }
    if (beside.packets && *beside.packets) {
        for (int index : (*beside.packets)->streams) {
            args.Add(L"-map");
            args.Add(XStr::FromFormat(L"0:%d", index));
        }
        for (const wchar_t* word : {L"-c", L"copy", L"-f", L"framemd5", L"-y"})
            args.Add(word);
        args.Add(ffmpeg_run::FileArgument(XStr::FromUTF8((*beside.packets)->file)));
    }
}

// The source's pictures at the moments (in milliseconds, any order), grey and small, in the
// moments' order; empty strings where none was read. beside: where the pictures are read from
// the start, what is asked is written beside them, and cleared where it was not. threads: the
// decoder's where the pictures are read from the start.
std::vector<std::string> SourcePictures(const XStr& path, int track, const std::vector<double>& moments,
                                        const XStr& chain, const XStr& fit, const std::function<bool()>& quit,
                                        const Beside& beside = {}, const wchar_t* threads = L"2")
{
    std::vector<std::string> pictures(moments.size());
    std::vector<double> sorted = moments;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty() || sorted.back() > kReadWholeUpToMS)
        beside.clear();
    if (sorted.empty())
        return pictures;
    if (sorted.back() > kReadWholeUpToMS) {
        std::vector<std::future<std::string>> read;
        for (double at : moments)
            read.push_back(std::async(std::launch::async, GreyPicture, path, track, at, chain, fit, quit));
        for (size_t i = 0; i < moments.size(); ++i)
            pictures[i] = read[i].get();
        return pictures;
    }
    // Two decoding threads beside the output's decode: more frame threads add more work than they
    // save time on a picture of up to 30 s.
    XStrList args = Reading(path, 0, true, threads);
    args.Add(L"-t");
    args.Add(XStr::FromFormat(L"%.3f", (sorted.back() + 500) / 1000));
    args.Add(L"-map");
    args.Add(XStr::FromFormat(L"0:v:%d", track));
    AddChain(args, L"-vf", chain, KRAGreyFramesFilter(sorted, fit));
    for (const wchar_t* word : {L"-fps_mode", L"passthrough", L"-f", L"rawvideo", L"-"})
        args.Add(word);
    AddBeside(args, beside);
    const QKToolResult result = QKToolRun::run(args, -1, 16u << 20, 16384, quit);
    const std::vector<std::string> frames = KRAGreyFramesOf(result.out);
    // A sound that cannot be read keeps the pictures from being read beside it: they are read
    // alone, and the rest on its own.
    if (!result.succeeded() && beside.any() && !(quit && quit())) {
        beside.clear();
        return SourcePictures(path, track, moments, chain, fit, quit, {}, threads);
    }
    if (!result.succeeded() || frames.size() != sorted.size())
        return pictures;
    for (size_t i = 0; i < moments.size(); ++i)
        pictures[i] =
            frames[static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), moments[i]) - sorted.begin())];
    return pictures;
}

// The output's pictures at the moments: those the decode wrote, else each read on its own.
std::vector<std::string> OutputPictures(const KRASampleRecord& record, const std::vector<double>& moments)
{
    if (record.outputPictures.valid()) {
        std::vector<std::string> decoded = record.outputPictures.get();
        if (decoded.size() == moments.size())
            return decoded;
    }
    std::vector<std::future<std::string>> read;
    for (double at : moments)
        read.push_back(std::async(std::launch::async, GreyPicture, record.output, 0, at, XStr(), XStr(), record.quit));
    std::vector<std::string> pictures;
    for (auto& picture : read)
        pictures.push_back(picture.get());
    return pictures;
}

// The source's moment the settings place at each of the output's moments.
std::vector<KRASourceMoment> Expected(const KRATimeSettings& time, KRAStreamKind kind,
                                      const std::vector<double>& moments)
{
    std::vector<KRASourceMoment> expected;
    for (double at : moments)
        expected.push_back(KRASourceMomentOf(time, kind, at).value_or(KRASourceMoment{}));
    return expected;
}

std::vector<double> SoundMoments(const XStr& settings, const KRATimeSettings& time)
{
    return KRASampleMoments(time, KRAStreamKind::Sound, NamedMS(settings, L"afadein"), NamedMS(settings, L"afadeout"),
                            5);
}

// Each source's moments whose pictures are compared, in the order of the output's moments.
std::vector<std::vector<double>> WantedPictures(const XStr& settings, const KRATimeSettings& time, size_t sources)
{
    std::vector<std::vector<double>> wanted(sources);
    for (const KRASourceMoment& at : Expected(time, KRAStreamKind::Picture, KRAPictureMoments(settings, time)))
        if (at.source < sources)
            wanted[at.source].push_back(at.ms);
    return wanted;
}

// By source, the sound read beside its pictures where both are compared (picture, sound: the
// output has them); none: read on its own, if at all.
std::vector<std::optional<SoundBeside>> SoundsToAsk(const XStr& settings, const KRATimeSettings& time, size_t count,
                                                    bool picture, bool sound)
{
    std::vector<std::optional<SoundBeside>> asked(count);
    if (!picture || !sound || !WhyNotComparable(settings, true).IsEmpty() ||
        !WhyNotComparable(settings, false).IsEmpty())
        return asked;
    std::vector<double> soundTo(count, -1);
    for (const KRASourceMoment& at : Expected(time, KRAStreamKind::Sound, SoundMoments(settings, time)))
        if (at.source < count)
            soundTo[at.source] = std::max(soundTo[at.source], at.ms + 500);
    for (size_t s = 0; s < count; ++s)
        if (soundTo[s] >= 0)
            asked[s] = SoundBeside{KRAChosenTrack(settings, L'a'), KRAChainWithoutTime(settings, false), soundTo[s],
                                   std::string()};
    return asked;
}

bool SameAsk(const std::optional<SoundBeside>& a, const std::optional<SoundBeside>& b)
{
    return a.has_value() == b.has_value() &&
           (!a || (a->track == b->track && a->chain == b->chain && a->toMS == b->toMS));
}

// The sources' sounds as the reads of their pictures hand them over, by source: where a
// source's pictures are read from its start, one read takes its sound too. Not valid: the sound
// is read on its own; none: that read could not take it.
struct SoundsBeside {
    std::vector<std::optional<SoundBeside>> asked;
    std::vector<std::promise<std::optional<std::string>>> given;
    std::vector<std::shared_future<std::optional<std::string>>> taken;
};

// Asks for a source's sound beside its pictures where both are compared.
void AskSoundsBeside(const KRASampleRecord& record, SoundsBeside& beside)
{
    const size_t count = record.sources.size();
    beside.asked = SoundsToAsk(record.settings, record.time, count, record.picture, record.sound);
    beside.given.resize(count);
    beside.taken.resize(count);
    for (size_t s = 0; s < count; ++s)
        if (beside.asked[s])
            beside.taken[s] = beside.given[s].get_future().share();
}

} // namespace

// What was read while ffmpeg converted, with what it was read for: the settings' moments, chain
// and track by the probe of the source taken then. The source was stamped and held before, and
// is compared with that stamp before it goes: what was read is what ffmpeg read. Its moments
// follow the settings' expected timeline, not the output: an output of another length than
// expected keeps the source by the read-back's length checks, whatever these pictures show.
struct KRASourceReadAhead {
    struct Read {
        std::vector<double> moments;
        XStr chain;
        int track = 0;
        std::optional<SoundBeside> sound; // as asked, its file aside
        std::vector<std::string> pictures;
        std::optional<std::string> soundRead;
        std::vector<int> packetStreams;         // the streams whose packets were checksummed, in order
        std::optional<std::string> packetLines; // their "-f framemd5" lines
    };
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    std::shared_future<Read> read;
    KRASourceReadAhead() = default;
    KRASourceReadAhead(const KRASourceReadAhead&) = delete;
    KRASourceReadAhead& operator=(const KRASourceReadAhead&) = delete;
    ~KRASourceReadAhead()
    {
        *dropped = true;
        if (read.valid())
            read.wait();
    }
};

namespace {

bool EveryPictureRead(const std::vector<std::string>& pictures)
{
    return std::none_of(pictures.begin(), pictures.end(), [](const std::string& p) { return p.empty(); });
}

KRASourceReadAhead::Read ReadAhead(const XStr& settings, const XStr& source, const std::function<bool()>& quit)
{
    // Children started from this thread inherit its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    KRASourceReadAhead::Read read;
    const QKMediaInfoStore::Found found = QKMediaInfoStore::read(source, nullptr, quit, true);
    if (!found.json || !WhyNotComparable(settings, true).IsEmpty())
        return read;
    const KRATimeSettings time = KRATimeSettingsOf(settings, {KRAProbedFileOf(*found.json)});
    if (time.parts.empty())
        return read;
    const KRATimeSettings::Part& part = time.parts.front();
    read.moments = WantedPictures(settings, time, 1).front();
    read.chain = KRAChainWithoutTime(settings, true);
    read.track = KRAChosenTrack(settings, L'v');
    std::optional<SoundBeside> sound = SoundsToAsk(settings, time, 1, part.pictureMS >= 0, part.soundMS >= 0).front();
    const KRATemporaryFile file(sound.has_value());
    if (sound)
        sound->file = file.path;
    if (file.path.empty())
        sound.reset();
    // The packets of every stream a copy may come from: a copy is told by its header bytes.
    std::optional<PacketsBeside> packets = PacketsBeside{};
    for (const KRAWitnessStream& stream : KRAWitnessStreamsOf(*found.json))
        if ((stream.kind == KRAStreamKind::Picture || stream.kind == KRAStreamKind::Sound) && !stream.header.empty())
            packets->streams.push_back(stream.index);
    const KRATemporaryFile sums(!packets->streams.empty());
    packets->file = sums.path;
    if (sums.path.empty())
        packets.reset();
    // One decoding thread: it has the time ffmpeg takes to convert.
    read.pictures =
        SourcePictures(source, read.track, read.moments, read.chain, XStr(), quit, Beside{&sound, &packets}, L"1");
    if (sound) {
        read.soundRead = file.read();
        read.sound = sound;
        read.sound->file.clear();
    }
    // A read stopped on its way wrote some of them.
    if (packets && EveryPictureRead(read.pictures)) {
        read.packetStreams = packets->streams;
        read.packetLines = sums.read();
    }
    return read;
}

// What was read ahead of the source, where it asked for the same pictures and read each of them.
const KRASourceReadAhead::Read* ReadAheadFor(const KRASampleRecord& record, const std::vector<double>& moments,
                                             const XStr& chain, int track, const XStr& fit)
{
    if (record.sources.size() != 1 || !fit.IsEmpty() || !KRAReadAheadComplete(record.readAhead))
        return nullptr;
    const KRASourceReadAhead::Read& read = record.readAhead->read.get();
    return read.moments == moments && read.chain == chain && read.track == track ? &read : nullptr;
}

XStr ComparePictures(const KRASampleRecord& record, SoundsBeside& beside)
{
    const XStr chain = KRAChainWithoutTime(record.settings, true);
    const XStr fit = KRAFitBetweenBars(record.shownWidth, record.shownHeight);
    const int track = KRAChosenTrack(record.settings, L'v');
    const std::vector<double> moments = KRAPictureMoments(record.settings, record.time);
    const std::vector<KRASourceMoment> expected = Expected(record.time, KRAStreamKind::Picture, moments);
    // Each source's moments, read beside the output's unless they were read while ffmpeg ran.
    const std::vector<std::vector<double>> wanted = WantedPictures(record.settings, record.time, record.sources.size());
    std::vector<std::future<std::vector<std::string>>> sourceRead;
    for (size_t s = 0; s < record.sources.size(); ++s)
        sourceRead.push_back(std::async(std::launch::async, [&, s] {
            std::optional<SoundBeside>& sound = beside.asked[s];
            if (const KRASourceReadAhead::Read* ahead = ReadAheadFor(record, wanted[s], chain, track, fit)) {
                if (beside.taken[s].valid())
                    beside.given[s].set_value(SameAsk(ahead->sound, sound) ? ahead->soundRead : std::nullopt);
                return ahead->pictures;
            }
            const KRATemporaryFile file(sound.has_value());
            if (sound)
                sound->file = file.path;
            if (file.path.empty())
                sound.reset();
            std::vector<std::string> pictures =
                SourcePictures(record.sources[s], track, wanted[s], chain, fit, record.quit, Beside{&sound, nullptr});
            if (beside.taken[s].valid())
                beside.given[s].set_value(sound ? file.read() : std::nullopt);
            return pictures;
        }));
    const std::vector<std::string> output = OutputPictures(record, moments);
    std::vector<std::vector<std::string>> sources;
    for (auto& read : sourceRead)
        sources.push_back(read.get());
    std::vector<size_t> taken(record.sources.size(), 0);
    for (size_t i = 0; i < moments.size(); ++i) {
        const std::string& source = sources[expected[i].source][taken[expected[i].source]++];
        if (output[i].empty() || source.empty() || KRAGreyDistance(output[i], source) <= kSamePicture)
            continue;
        XStr sentence = XStr(L"at ") + KRAWitnessTime(moments[i]) + L" the output shows ";
        if (const std::optional<KRASourceMoment> shown = WhereFrom(record, output[i], chain, fit))
            sentence += L"the " + SourceName(record, shown->source) + L" " + KRAWitnessTime(shown->ms) + L", where ";
        else
            sentence += L"none of the source's pictures, where the " + SourceName(record, expected[i].source) + L" ";
        return sentence + KRAWitnessTime(expected[i].ms) + L" was expected";
    }
    return XStr();
}

XStr CompareSound(const KRASampleRecord& record, const SoundsBeside& beside)
{
    const XStr chain = KRAChainWithoutTime(record.settings, false);
    const int track = KRAChosenTrack(record.settings, L'a');
    const std::vector<double> moments = SoundMoments(record.settings, record.time);
    const std::vector<KRASourceMoment> expected = Expected(record.time, KRAStreamKind::Sound, moments);
    std::vector<bool> needed(record.sources.size(), false);
    for (const KRASourceMoment& at : expected)
        needed[at.source] = true;
    std::vector<std::future<std::optional<std::string>>> sourceRead;
    for (size_t s = 0; s < record.sources.size(); ++s)
        sourceRead.push_back(std::async(std::launch::async, [&, s]() -> std::optional<std::string> {
            if (!needed[s])
                return std::nullopt;
            if (beside.taken[s].valid())
                if (std::optional<std::string> read = beside.taken[s].get())
                    return read;
            return WholeSound(record.sources[s], track, chain, record.quit);
        }));
    std::optional<std::string> output = record.outputSound.valid() ? record.outputSound.get() : std::nullopt;
    if (!output)
        output = WholeSound(record.output, 0, XStr(), record.quit);
    std::vector<std::optional<std::string>> sources;
    for (auto& read : sourceRead)
        sources.push_back(read.get());
    for (size_t i = 0; output && i < moments.size(); ++i) {
        const std::optional<std::string>& source = sources[expected[i].source];
        const std::optional<double> shown = LevelAt(*output, moments[i]);
        const std::optional<double> wanted = source ? LevelAt(*source, expected[i].ms) : std::nullopt;
        if (!shown || !wanted || (*shown < kSilenceDB && *wanted < kSilenceDB) ||
            std::abs(*shown - *wanted) <= kSameLevelDB)
            continue;
        return XStr(L"at ") + KRAWitnessTime(moments[i]) +
               XStr::FromFormat(L" the output's sound is at %.0f dB, where the ", std::max(-99.0, *shown)) +
               SourceName(record, expected[i].source) + L" " + KRAWitnessTime(expected[i].ms) +
               XStr::FromFormat(L" is at %.0f dB", std::max(-99.0, *wanted));
    }
    return XStr();
}

} // namespace

KRASourceReadAheadRef KRAReadSourceAhead(const XStr& settings, const std::vector<XStr>& sources,
                                         const std::function<bool()>& quit)
{
    if (sources.size() != 1)
        return nullptr;
    auto ahead = std::make_shared<KRASourceReadAhead>();
    ahead->read = std::async(std::launch::async, [settings, source = sources.front(), quit, dropped = ahead->dropped] {
                      return ReadAhead(settings, source, [quit, dropped] { return *dropped || (quit && quit()); });
                  }).share();
    return ahead;
}

std::optional<std::string> KRAReadAheadPackets(const KRASourceReadAheadRef& ahead, std::vector<int>& streams)
{
    if (!ahead || !ahead->read.valid() || !ahead->read.get().packetLines)
        return std::nullopt;
    streams = ahead->read.get().packetStreams;
    return ahead->read.get().packetLines;
}

bool KRAReadAheadComplete(const KRASourceReadAheadRef& ahead)
{
    if (!ahead || !ahead->read.valid())
        return false;
    const std::vector<std::string>& pictures = ahead->read.get().pictures;
    return !pictures.empty() && EveryPictureRead(pictures);
}

std::vector<double> KRAPictureMoments(const XStr& settings, const KRATimeSettings& time)
{
    return KRASampleMoments(time, KRAStreamKind::Picture, NamedMS(settings, L"fadein"), NamedMS(settings, L"fadeout"),
                            5);
}

KRATemporaryFile::KRATemporaryFile(bool wanted)
{
    // The project's own temporary: what a killed run leaves is tidied at a later start.
    if (wanted && m_file.Create("marvoni-witness-", ".raw"))
        path = m_file.ToUTF8String();
}

std::optional<std::string> KRATemporaryFile::read() const
{
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

XStr KRALevelSoundFilter()
{
    return XStr::FromFormat(L"aresample=%d:async=1:first_pts=0,aformat=sample_fmts=s16:channel_layouts=mono",
                            kLevelRate);
}

XStr KRAGreyFramesFilter(const std::vector<double>& sortedMS, const XStr& fit)
{
    XStr select;
    for (double ms : sortedMS) {
        if (!select.IsEmpty())
            select += L"+";
        select += XStr::FromFormat(L"gte(t,%.3f)*lt(prev_t,%.3f)", ms / 1000, ms / 1000);
    }
    return XStr(L"select='") + select + L"'," + GreyStep(fit);
}

XStr KRAFitBetweenBars(int width, int height)
{
    if (width <= 0 || height <= 0)
        return XStr();
    // A player shows the picture at its pixels' shape; the bars are centred.
    return XStr::FromFormat(
        L"scale=iw*sar:ih,setsar=1,scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:-1:-1", width, height,
        width, height);
}

std::vector<std::string> KRAGreyFramesOf(const std::string& raw)
{
    std::vector<std::string> frames;
    for (size_t at = 0; at + kSide * kSide <= raw.size(); at += kSide * kSide)
        frames.push_back(raw.substr(at, kSide * kSide));
    return frames;
}

int KRAChosenTrack(const XStr& settings, wchar_t kind)
{
    const std::wstring prefix = std::wstring(L"0:") + kind + L":";
    for (const KRAArgItem& item : parseArgItems(settings)) {
        const std::wstring value = Wide(item.value);
        if (item.isElement && item.name.View() == L"map" && value.starts_with(prefix)) {
            const std::optional<double> number = WholeNumber(value.substr(prefix.size()));
            return number && *number >= 0 && *number < 1000 ? static_cast<int>(*number) : 0;
        }
    }
    return 0;
}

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

Checked Check(const KRASampleRecord& record, bool present, bool picture, const std::function<XStr()>& compare)
{
    const XStr what = picture ? L"pictures are" : L"sound is";
    if (!present)
        return {XStr(), XStr(L"The output's ") + what + L" not compared with the source's: it has none."};
    if (const XStr why = WhyNotComparable(record.settings, picture); !why.IsEmpty())
        return {XStr(), XStr(L"The output's ") + what + L" not compared with the source's: " + why + L"."};
    return {compare(), XStr()};
}

} // namespace

KRASampleReport KRACompareSampledMoments(const KRASampleRecord& record)
{
    SoundsBeside beside;
    AskSoundsBeside(record, beside);
    auto pictures = std::async(std::launch::async, [&] {
        return Check(record, record.picture, true, [&] { return ComparePictures(record, beside); });
    });
    const Checked sound = Check(record, record.sound, false, [&] { return CompareSound(record, beside); });
    KRASampleReport report;
    if (const XStr lines = record.subtitles ? KRACompareSubtitleLines(record) : XStr(); !lines.IsEmpty())
        report.keeps.push_back(lines);
    for (const Checked& checked : {pictures.get(), sound}) {
        if (!checked.keeps.IsEmpty())
            report.keeps.push_back(checked.keeps);
        if (!checked.skipped.IsEmpty())
            report.skipped.push_back(checked.skipped);
    }
    return report;
}
