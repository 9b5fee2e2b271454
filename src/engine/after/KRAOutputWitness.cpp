#include "engine/after/KRAOutputWitness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "engine/after/KRAOutputSamples.h"
#include "engine/after/KRAOutputTimeMap.h"
#include "engine/run/KRAFFmpegCommand.h"
#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKToolRun.h"

namespace {

using Streams = std::vector<KRAWitnessStream>;

XStrList Command(const XStr& program, std::initializer_list<const wchar_t*> words)
{
    XStrList args;
    args.Add(program);
    for (const wchar_t* word : words)
        args.Add(word);
    return args;
}

// A tool's run that waits as long as the file takes to read, unless stopped.
QKToolResult RunTool(const XStrList& args, const std::function<bool()>& quit, size_t maxOut = 256u << 20)
{
    return QKToolRun::run(args, -1, maxOut, 16384, quit);
}

// ffprobe's answer about the file's streams; empty when it gives none.
std::string Describe(const XStr& path, const std::function<bool()>& quit)
{
    XStrList args = Command(QKLocateFFmpeg::locateFFprobe(),
                            {L"-v", L"error", L"-show_streams", L"-show_data_hash", L"MD5", L"-of", L"json"});
    args.Add(ffmpeg_run::FileArgument(path));
    QKToolResult result = RunTool(args, quit, 16u << 20);
    return result.succeeded() ? std::move(result.out) : std::string();
}

// The output's first picture as a player shows it, in square pixels: its size by its sample
// aspect, turned a quarter where it is shown so. Even sides, as a picture of halved colour
// planes is padded to; none without a picture.
std::pair<int, int> ShownFrame(const std::string& json)
{
    for (const FFprobeStream& stream : readFFprobeStreams(json).streams) {
        if (stream.kind != FFprobeStream::Picture || stream.width <= 0 || stream.height <= 0)
            continue;
        const std::string sar = stream.sampleAspectRatio.ToUTF8String();
        double across = 1;
        int num = 0, den = 0;
        if (std::sscanf(sar.c_str(), "%d:%d", &num, &den) == 2 && num > 0 && den > 0)
            across = static_cast<double>(num) / den;
        const auto even = [](double side) {
            return static_cast<int>(std::clamp(2 * std::lround(side / 2), 2L, 1L << 16));
        };
        const int width = even(stream.width * across), height = even(stream.height);
        return stream.rotation == 90 || stream.rotation == 270 ? std::pair{height, width} : std::pair{width, height};
    }
    return {0, 0};
}

// The output's name for a stream: "picture", "sound track 2".
XStr StreamName(const Streams& streams, const KRAWitnessStream& stream)
{
    int ordinal = 0, ofKind = 0;
    for (const KRAWitnessStream& other : streams) {
        if (other.kind != stream.kind)
            continue;
        ++ofKind;
        if (other.index <= stream.index)
            ++ordinal;
    }
    if (stream.kind == KRAStreamKind::Sound)
        return XStr::FromFormat(L"sound track %d", ordinal);
    return ofKind > 1 ? XStr::FromFormat(L"picture %d", ordinal) : XStr(L"picture");
}

// Each mapped stream's packets as "-f framemd5" gives them: checksums in order, and where the
// last one ends in milliseconds.
struct Packets {
    std::vector<std::string> sums;
    double ends = 0; // where the last packet ends
};

// Lines of "-f framemd5" or "-f framecrc": "#tb N: A/B", then "N, dts, pts, duration, size, sum".
// By the output's stream number.
std::map<int, Packets> FrameLines(const std::string& text)
{
    std::map<int, double> timeBase;
    std::map<int, Packets> packets;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#tb ", 0) == 0) {
            int stream = 0, num = 0, den = 0;
            if (std::sscanf(line.c_str(), "#tb %d: %d/%d", &stream, &num, &den) == 3 && den > 0)
                timeBase[stream] = 1000.0 * num / den;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');)
            fields.push_back(field.substr(
                field.find_first_not_of(' ') == std::string::npos ? field.size() : field.find_first_not_of(' ')));
        if (fields.size() != 6 || line[0] == '#')
            continue;
        const int stream = std::atoi(fields[0].c_str());
        Packets& of = packets[stream];
        const double pts = std::atof(fields[2].c_str()), duration = std::atof(fields[3].c_str());
        of.sums.push_back(fields[5]);
        of.ends = (pts + duration) * timeBase[stream];
    }
    return packets;
}

XStrList ReadingStreams(const XStr& path, const std::vector<int>& indices)
{
    XStrList args = Command(QKLocateFFmpeg::locateFFmpeg(), {L"-nostdin", L"-v", L"error", L"-xerror", L"-i"});
    args.Add(ffmpeg_run::FileArgument(path));
    for (int index : indices) {
        args.Add(L"-map");
        args.Add(XStr::FromFormat(L"0:%d", index));
    }
    return args;
}

// The packets of the streams (by their index in the file), as they are stored.
// limit: only so many seconds of them; empty: all.
std::map<int, Packets> PacketSums(const XStr& path, const std::vector<int>& indices, const std::function<bool()>& quit,
                                  const wchar_t* limit = nullptr)
{
    std::map<int, Packets> byIndex;
    if (indices.empty())
        return byIndex;
    XStrList args = ReadingStreams(path, indices);
    if (limit) {
        args.Add(L"-t");
        args.Add(limit);
    }
    for (const wchar_t* word : {L"-c", L"copy", L"-f", L"framemd5", L"-"})
        args.Add(word);
    const QKToolResult result = RunTool(args, quit);
    if (!result.succeeded())
        return byIndex;
    std::map<int, Packets> packets = FrameLines(result.out);
    for (size_t i = 0; i < indices.size(); ++i)
        byIndex[indices[i]] = std::move(packets[static_cast<int>(i)]);
    return byIndex;
}

// Decodes the streams whole in one pass; ffmpeg stops at the first decoder error. True when
// every stream decoded.
// With moments (sorted, in milliseconds), the first picture's frames at them, grey and small,
// are written on the way (KRAGreyFramesFilter) into frames; with a sound file, the first sound
// track as its levels are read (KRALevelSoundFilter) into that file.
bool DecodesWhole(const XStr& path, const std::vector<int>& indices, const std::vector<double>& moments,
                  const std::string& soundFile, std::vector<std::string>& frames, const std::function<bool()>& quit)
{
    if (indices.empty())
        return true;
    XStrList args = ReadingStreams(path, indices);
    for (const wchar_t* word : {L"-f", L"null", L"-"})
        args.Add(word);
    if (!moments.empty()) {
        for (const wchar_t* word : {L"-map", L"0:v:0", L"-vf"})
            args.Add(word);
        args.Add(KRAGreyFramesFilter(moments));
        for (const wchar_t* word : {L"-fps_mode", L"passthrough", L"-f", L"rawvideo", L"-"})
            args.Add(word);
    }
    if (!soundFile.empty()) {
        for (const wchar_t* word : {L"-map", L"0:a:0", L"-af"})
            args.Add(word);
        args.Add(KRALevelSoundFilter());
        for (const wchar_t* word : {L"-f", L"s16le", L"-y"})
            args.Add(word);
        args.Add(ffmpeg_run::FileArgument(XStr::FromUTF8(soundFile)));
    }
    const QKToolResult result = RunTool(args, quit, 16u << 20);
    frames = KRAGreyFramesOf(result.out);
    return result.succeeded();
}

// Where a stream stops decoding: the end of the last frame decoded before the error; none when
// it decodes whole.
std::optional<double> DecodedUntil(const XStr& path, int index, const std::function<bool()>& quit)
{
    XStrList args = ReadingStreams(path, {index});
    for (const wchar_t* word : {L"-f", L"framecrc", L"-"})
        args.Add(word);
    const QKToolResult result = RunTool(args, quit);
    if (result.succeeded() || (quit && quit()))
        return std::nullopt;
    const std::map<int, Packets> frames = FrameLines(result.out);
    const auto found = frames.find(0);
    return found == frames.end() ? 0.0 : std::max(0.0, found->second.ends);
}

// The longest start of pattern found anywhere in text, and the longest start of it that ends
// text (Knuth, Morris and Pratt).
struct PrefixFound {
    size_t longest = 0, atEnd = 0;
};
PrefixFound LongestPrefixIn(const std::vector<std::string>& pattern, size_t from, const std::vector<std::string>& text)
{
    const size_t n = pattern.size() - from;
    std::vector<size_t> fail(n + 1, 0);
    for (size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && pattern[from + i] != pattern[from + k])
            k = fail[k];
        if (pattern[from + i] == pattern[from + k])
            ++k;
        fail[i + 1] = k;
    }
    PrefixFound found;
    size_t q = 0;
    for (const std::string& item : text) {
        while (q > 0 && (q == n || item != pattern[from + q]))
            q = fail[q];
        if (item == pattern[from + q])
            ++q;
        found.longest = std::max(found.longest, q);
    }
    found.atEnd = q;
    return found;
}

} // namespace

bool KRAWitnessStream::sameCodingAs(const KRAWitnessStream& other) const
{
    return !header.empty() && kind == other.kind && codec == other.codec && profile == other.profile &&
           format == other.format && header == other.header;
}

std::vector<KRAWitnessStream> KRAWitnessStreamsOf(const std::string& json)
{
    std::vector<KRAWitnessStream> list;
    const QJsonArray streams =
        QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& value : streams) {
        const QJsonObject object = value.toObject();
        const auto text = [&object](const char* key) {
            return object.value(QLatin1String(key)).toString().toStdString();
        };
        KRAWitnessStream stream;
        stream.index = object.value(QStringLiteral("index")).toInt(-1);
        if (stream.index < 0 || list.size() >= 1000)
            continue;
        const std::string type = text("codec_type");
        const bool cover =
            object.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() == 1;
        stream.kind = type == "video"      ? (cover ? KRAStreamKind::Cover : KRAStreamKind::Picture)
                      : type == "audio"    ? KRAStreamKind::Sound
                      : type == "subtitle" ? KRAStreamKind::Subtitle
                                           : KRAStreamKind::Other;
        stream.codec = text("codec_name");
        stream.profile = text("profile");
        stream.format = type == "audio" ? text("sample_fmt") : text("pix_fmt");
        stream.header = text("extradata_hash");
        list.push_back(stream);
    }
    return list;
}

int64_t KRAFirstForeignPacket(const std::vector<std::string>& output,
                              const std::vector<std::vector<std::string>>& parts)
{
    if (output.empty())
        return -1;
    // An encoder may write a packet just as the source holds it (silence): a stream is a copy
    // only where most of its packets are the source's.
    std::set<std::string> known;
    for (const std::vector<std::string>& sums : parts)
        known.insert(sums.begin(), sums.end());
    const auto shared =
        std::count_if(output.begin(), output.end(), [&](const std::string& sum) { return known.count(sum); });
    if (2 * static_cast<size_t>(shared) < output.size())
        return -2;
    size_t part = 0, at = 0;
    // The output begins somewhere in the first part it shares a packet with.
    for (; part < parts.size(); ++part) {
        const PrefixFound found = LongestPrefixIn(output, 0, parts[part]);
        if (found.longest == output.size())
            return -1;
        if (found.longest == 0)
            continue;
        if (found.atEnd == 0)
            return static_cast<int64_t>(found.longest);
        at = found.atEnd;
        break;
    }
    if (part == parts.size())
        return -2;
    // Then each later part from its start.
    for (++part; part < parts.size(); ++part) {
        const std::vector<std::string>& sums = parts[part];
        size_t same = 0;
        while (same < sums.size() && at + same < output.size() && sums[same] == output[at + same])
            ++same;
        at += same;
        if (at == output.size())
            return -1;
        if (same < sums.size())
            return static_cast<int64_t>(at);
    }
    return static_cast<int64_t>(at);
}

XStr KRAWitnessTime(double ms)
{
    const int64_t tenths = std::max<int64_t>(0, std::llround(ms / 100));
    const int64_t seconds = tenths / 10;
    XStr text = XStr::FromFormat(L"%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                                 static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    if (tenths % 10 != 0)
        text += XStr::FromFormat(L".%d", static_cast<int>(tenths % 10));
    return text;
}

namespace {

// One of the output's streams and, for a copy, the stream of each source it came from.
struct Watched {
    KRAWitnessStream stream;
    std::vector<int> fromSource; // by source; empty: it is decoded
};

// The source's stream a copy came from: the one of the same place among its kind when it is
// coded alike, else the first coded alike; -1 when none is.
int CopiedFrom(const KRAWitnessStream& stream, int ordinal, const Streams& source)
{
    int found = -1, place = 0;
    for (const KRAWitnessStream& candidate : source) {
        if (candidate.kind != stream.kind)
            continue;
        const bool same = stream.sameCodingAs(candidate);
        if (same && place == ordinal)
            return candidate.index;
        if (same && found < 0)
            found = candidate.index;
        ++place;
    }
    return found;
}

std::vector<Watched> WatchedStreams(const Streams& output, const std::vector<Streams>& sources)
{
    std::vector<Watched> watched;
    std::map<KRAStreamKind, int> ordinals;
    for (const KRAWitnessStream& stream : output) {
        if (stream.kind != KRAStreamKind::Picture && stream.kind != KRAStreamKind::Sound)
            continue;
        Watched w{stream, {}};
        const int ordinal = ordinals[stream.kind]++;
        for (const Streams& source : sources)
            w.fromSource.push_back(CopiedFrom(stream, ordinal, source));
        if (std::find(w.fromSource.begin(), w.fromSource.end(), -1) != w.fromSource.end())
            w.fromSource.clear();
        watched.push_back(w);
    }
    return watched;
}

// The packets of each source's streams that the copies may have come from.
// The packets of the source's streams as read while ffmpeg converted; none where they were not, or
// not of every stream asked.
std::optional<std::map<int, Packets>> ReadAheadSums(const KRAWitnessRecord& record, const std::vector<int>& indices)
{
    std::vector<int> streams;
    const std::optional<std::string> lines =
        record.sources.size() == 1 ? KRAReadAheadPackets(record.readAhead, streams) : std::nullopt;
    if (!lines)
        return std::nullopt;
    std::map<int, Packets> packets = FrameLines(*lines), byIndex;
    for (int index : indices) {
        const auto at = std::find(streams.begin(), streams.end(), index);
        if (at == streams.end())
            return std::nullopt;
        byIndex[index] = std::move(packets[static_cast<int>(at - streams.begin())]);
    }
    return byIndex;
}

std::vector<std::map<int, Packets>> SourceSums(const KRAWitnessRecord& record, const std::vector<Watched>& watched)
{
    std::vector<std::vector<int>> indices(record.sources.size());
    for (const Watched& w : watched)
        for (size_t s = 0; s < w.fromSource.size(); ++s)
            if (std::find(indices[s].begin(), indices[s].end(), w.fromSource[s]) == indices[s].end())
                indices[s].push_back(w.fromSource[s]);
    if (indices.size() == 1)
        if (std::optional<std::map<int, Packets>> ahead = ReadAheadSums(record, indices.front()))
            return {std::move(*ahead)};
    std::vector<std::future<std::map<int, Packets>>> read;
    for (size_t s = 0; s < record.sources.size(); ++s)
        read.push_back(std::async(std::launch::async, PacketSums, record.sources[s], indices[s], record.quit, nullptr));
    std::vector<std::map<int, Packets>> sums;
    for (auto& one : read)
        sums.push_back(one.get());
    return sums;
}

// The copies among the streams given (by index) whose packets, as far as the output's were
// read, are not a run of their sources': they go to decode. Not every such stream is a damaged
// copy: an encoder given what it once wrote writes most packets again as they were (four of
// five, by one H.264 preset), so only the decoder can tell an encoding from a copy gone wrong.
void NotRuns(const std::vector<Watched>& watched, const std::vector<int>& copies, int loop,
             const std::vector<std::map<int, Packets>>& sources, const std::map<int, Packets>& output,
             std::vector<int>& decode)
{
    for (const Watched& w : watched) {
        if (std::find(copies.begin(), copies.end(), w.stream.index) == copies.end())
            continue;
        const auto found = output.find(w.stream.index);
        std::vector<std::vector<std::string>> parts;
        for (int round = 0; round < loop; ++round)
            for (size_t s = 0; s < sources.size(); ++s) {
                const auto part = sources[s].find(w.fromSource[s]);
                parts.push_back(part == sources[s].end() ? std::vector<std::string>() : part->second.sums);
            }
        if (found == output.end() || KRAFirstForeignPacket(found->second.sums, parts) != -1)
            decode.push_back(w.stream.index);
    }
}

// What one decode of the output found: the sentence of the first stream that cannot be decoded
// whole (empty when all can), the first picture's frames at the moments asked, and the first
// sound track for its levels where it was asked and decoded whole.
struct Decoded {
    XStr sentence;
    std::vector<std::string> pictures;
    std::optional<std::string> sound;
};

// quit: the witness's own, or one that also drops this decode for another.
Decoded DecodeWhole(const KRAWitnessRecord& record, const Streams& output, const std::vector<int>& decode,
                    const std::vector<double>& moments, bool sound, const std::function<bool()>& quit)
{
    Decoded found;
    const KRATemporaryFile soundFile(sound);
    const bool whole = DecodesWhole(record.output, decode, moments, soundFile.path, found.pictures, quit);
    if (whole && !soundFile.path.empty())
        found.sound = soundFile.read();
    if (whole || (quit && quit()))
        return found;
    for (int index : decode) {
        if (const std::optional<double> until = DecodedUntil(record.output, index, quit)) {
            const auto stream = std::find_if(output.begin(), output.end(),
                                             [index](const KRAWitnessStream& s) { return s.index == index; });
            found.sentence = XStr(L"the output's ") + StreamName(output, *stream) + L" cannot be decoded from " +
                             KRAWitnessTime(*until);
            return found;
        }
    }
    found.sentence = XStr(L"the output cannot be decoded whole");
    return found;
}

// Whether the decode reads the output's first picture ("0:v:0") or sound track ("0:a:0"), and
// can keep what the samples compare of it on the way.
bool FirstDecoded(const Streams& output, const std::vector<int>& decode, KRAStreamKind kind)
{
    const auto first = std::find_if(output.begin(), output.end(), [kind](const KRAWitnessStream& s) {
        return s.kind == kind || (kind == KRAStreamKind::Picture && s.kind == KRAStreamKind::Cover);
    });
    return first != output.end() && first->kind == kind &&
           std::find(decode.begin(), decode.end(), first->index) != decode.end();
}

bool Has(const std::vector<Watched>& watched, KRAStreamKind kind)
{
    return std::any_of(watched.begin(), watched.end(), [kind](const Watched& w) { return w.stream.kind == kind; });
}

// The checksums of the streams' packets in ffprobe's answer ("packets" with "data_hash"), by
// stream index; none where any of the streams has none there.
std::optional<std::map<int, Packets>> ProbedPackets(const std::string& json, const std::vector<int>& indices)
{
    std::map<int, Packets> packets;
    const QJsonArray list =
        QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value(QStringLiteral("packets")).toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject packet = value.toObject();
        const std::string hash = packet.value(QStringLiteral("data_hash")).toString().toStdString();
        if (hash.rfind("MD5:", 0) == 0)
            packets[packet.value(QStringLiteral("stream_index")).toInt(-1)].sums.push_back(hash.substr(4));
    }
    for (int index : indices)
        if (packets[index].sums.empty())
            return std::nullopt;
    return packets;
}

// Of the copies, those whose packets are compared instead of decoded; the rest go to decode. A
// copy's packets as the output's probe gave them, else its first seconds (read beside the
// sources' packets), tell an encoding that wrote its header as the source's apart, so that it is
// decoded with the rest in one pass; the rest of a copy is read beside the decode. The sources'
// packets.
std::vector<std::map<int, Packets>> SplitCopies(const KRAWitnessRecord& record, const std::vector<Watched>& watched,
                                                int loop, const std::optional<std::map<int, Packets>>& probed,
                                                std::vector<int>& decode, std::vector<int>& copies)
{
    if (copies.empty())
        return {};
    std::future<std::map<int, Packets>> firstSeconds =
        probed ? std::async(std::launch::deferred, [&probed] { return *probed; })
               : std::async(std::launch::async, PacketSums, record.output, copies, record.quit, L"2");
    const std::vector<std::map<int, Packets>> sourceSums = SourceSums(record, watched);
    std::vector<int> encoded;
    NotRuns(watched, copies, std::max(1, loop), sourceSums, firstSeconds.get(), encoded);
    for (int index : encoded) {
        decode.push_back(index);
        copies.erase(std::find(copies.begin(), copies.end(), index));
    }
    return sourceSums;
}

// What the samples compare of the output (its pictures at the moments, its sound), handed to
// them by the first decode that kept it whole, or none: each given once.
template <typename T>
struct HandedOver {
    std::mutex lock;
    bool given = false;
    std::promise<T> promise;
    void give(T value)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!given)
            promise.set_value(std::move(value));
        given = true;
    }
};
struct PictureHandOff {
    HandedOver<std::vector<std::string>> pictures;
    HandedOver<std::optional<std::string>> sound;
    void settle()
    {
        pictures.give({});
        sound.give(std::nullopt);
    }
};

// A decode of the output running beside the rest, which the witness may drop for another.
struct RunningDecode {
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    bool pictures = false; // it keeps the first picture's frames at the moments
    bool sound = false;    // it keeps the first sound track
    std::shared_future<Decoded> found;
    void drop()
    {
        *dropped = true;
        found.wait();
    }
};

RunningDecode StartDecode(const KRAWitnessRecord& record, const Streams& output, const std::vector<int>& streams,
                          const std::vector<double>& moments, const std::shared_ptr<PictureHandOff>& handOff)
{
    RunningDecode run;
    run.pictures = !record.framesOnly && !moments.empty() && FirstDecoded(output, streams, KRAStreamKind::Picture);
    run.sound = !record.framesOnly && FirstDecoded(output, streams, KRAStreamKind::Sound);
    run.found =
        std::async(std::launch::async, [&record, &output, streams,
                                        moments = run.pictures ? moments : std::vector<double>(), dropped = run.dropped,
                                        handOff, pictures = run.pictures, sound = run.sound] {
            const std::function<bool()> quit = [dropped, outer = record.quit] {
                return *dropped || (outer && outer());
            };
            Decoded found = DecodeWhole(record, output, streams, moments, sound, quit);
            // A decode dropped on its way has not seen every moment.
            if (pictures && !*dropped)
                handOff->pictures.give(found.pictures);
            if (sound && !*dropped)
                handOff->sound.give(found.sound);
            return found;
        }).share();
    return run;
}

std::future<KRASampleReport> StartSamples(const KRAWitnessRecord& record, const std::string& outputJson,
                                          const Streams& output, const std::vector<Watched>& watched,
                                          const KRATimeSettings& time, const std::shared_ptr<PictureHandOff>& handOff)
{
    KRASampleRecord sampled{record.settings,
                            record.sources,
                            time,
                            record.output,
                            Has(watched, KRAStreamKind::Picture),
                            Has(watched, KRAStreamKind::Sound),
                            std::any_of(output.begin(), output.end(),
                                        [](const KRAWitnessStream& s) { return s.kind == KRAStreamKind::Subtitle; }),
                            record.quit,
                            handOff->pictures.promise.get_future().share(),
                            handOff->sound.promise.get_future().share(),
                            0,
                            0,
                            record.readAhead};
    // A player shows each part of a join at its own shape, between bars where it differs from
    // the output's.
    if (record.sources.size() > 1)
        std::tie(sampled.shownWidth, sampled.shownHeight) = ShownFrame(outputJson);
    return std::async(std::launch::async, KRACompareSampledMoments, sampled);
}

} // namespace

KRAWitnessReport KRAWitnessOutput(const KRAWitnessRecord& record)
{
    KRAWitnessReport report;
    if (QKLocateFFmpeg::locateFFmpeg().IsEmpty() || QKLocateFFmpeg::locateFFprobe().IsEmpty()) {
        report.notChecked = L"FFmpeg or FFprobe was not found";
        return report;
    }
    std::string outputJson = record.outputProbe;
    Streams output = KRAWitnessStreamsOf(outputJson);
    if (output.empty()) {
        outputJson = Describe(record.output, record.quit);
        output = KRAWitnessStreamsOf(outputJson);
    }
    std::vector<Streams> sources;
    std::vector<KRAProbedFile> probes;
    for (const std::string& json : record.probes) {
        sources.push_back(KRAWitnessStreamsOf(json));
        probes.push_back(KRAProbedFileOf(json));
    }
    if (output.empty() || sources.size() != record.sources.size() ||
        std::any_of(sources.begin(), sources.end(), [](const Streams& s) { return s.empty(); })) {
        report.notChecked = record.quit && record.quit() ? L"it was stopped" : L"FFprobe cannot describe its streams";
        return report;
    }
    const KRATimeSettings time = KRATimeSettingsOf(record.settings, probes);
    const std::vector<Watched> watched = WatchedStreams(output, sources);

    // The moments are compared from the start, beside the reads of packets and the decode.
    const std::vector<double> moments = KRAPictureMoments(record.settings, time);
    const auto handOff = std::make_shared<PictureHandOff>();
    std::future<KRASampleReport> samples;
    if (record.framesOnly)
        report.skipped.push_back(XStr(L"The output is made of a few frames: its moments are not compared with the "
                                      L"source's, only its streams decoded."));
    else
        samples = StartSamples(record, outputJson, output, watched, time, handOff);
    // The decode starts at once with every stream, the copies' packets read beside it: most
    // streams coded as their source's are encodings that kept its header. Where copies are
    // found among them before it ends, it is started again without them.
    std::vector<int> decode, copies, all;
    for (const Watched& w : watched) {
        (w.fromSource.empty() ? decode : copies).push_back(w.stream.index);
        all.push_back(w.stream.index);
    }
    RunningDecode decoding = StartDecode(record, output, all, moments, handOff);
    const std::optional<std::map<int, Packets>> probed = ProbedPackets(record.outputProbe, copies);
    const std::vector<std::map<int, Packets>> sourceSums =
        SplitCopies(record, watched, time.loop, probed, decode, copies);
    // One that ended whole already decoded the copies too; one that did not may have stopped at
    // a copy's damage, which is the source's own.
    const bool ended = decoding.found.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!copies.empty() && !(ended && decoding.found.get().sentence.IsEmpty())) {
        decoding.drop();
        decoding = StartDecode(record, output, decode, moments, handOff);
    }
    // Not one for each moment, no sound: the samples read the output's themselves.
    if (!decoding.pictures)
        handOff->pictures.give({});
    if (!decoding.sound)
        handOff->sound.give(std::nullopt);
    std::vector<int> notCopies;
    NotRuns(watched, copies, std::max(1, time.loop), sourceSums,
            probed ? *probed : PacketSums(record.output, copies, record.quit), notCopies);
    for (const XStr& sentence :
         {decoding.found.get().sentence, DecodeWhole(record, output, notCopies, {}, false, record.quit).sentence})
        if (!sentence.IsEmpty())
            report.keeps.push_back(sentence);
    if (samples.valid()) {
        KRASampleReport found = samples.get();
        report.keeps.insert(report.keeps.end(), found.keeps.begin(), found.keeps.end());
        report.skipped.insert(report.skipped.end(), found.skipped.begin(), found.skipped.end());
    }
    // Whatever the samples wait for is given before they are waited for; this only settles it.
    handOff->settle();
    if (record.quit && record.quit()) {
        report.keeps.clear();
        report.notChecked = L"it was stopped";
    }
    return report;
}
