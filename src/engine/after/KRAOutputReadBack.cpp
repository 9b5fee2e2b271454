#include "engine/after/KRAOutputReadBack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "engine/after/KRAStreamInventory.h"
#include "media/FFprobeInfo.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKToolRun.h"
#include "xclass/XFileInUse.h"

const wchar_t* const KRAStoppedBeforeReadBack = L"the conversion was stopped before FFprobe had read it";

KRAReadBack KRAReadOutputBack(const XStr& path, const KRAReadBackExpectation& expected,
                              const std::function<bool()>& quit)
{
    KRAReadBack back;
    struct stat st;
    if (::stat(path.ToUTF8String().c_str(), &st) != 0)
        back.unusable = L"is missing";
    else if (!S_ISREG(st.st_mode))
        back.unusable = L"is not a regular file";
    else if (st.st_size == 0)
        back.unusable = L"is empty";
    if (!back.unusable.IsEmpty())
        return back;
    // Without ffprobe nothing can be told of the output either way: it is kept, and so is the
    // source.
    if (QKLocateFFmpeg::locateFFprobe().IsEmpty()) {
        back.notChecked = L"ffprobe was not found";
        return back;
    }
    XStr reason, json;
    uint64_t durationMS = 0;
    FFprobeStreamList list;
    XStrList packets;
    if (expected.readEnds)
        // With each packet's checksum: the witness tells a copy's packets from the source's by them.
        for (const wchar_t* word : {L"-show_entries", L"packet=stream_index,pts_time,duration_time,data_hash"})
            packets.Add(word);
    if (!readFFprobeTags(path, nullptr, &json, durationMS, &reason, quit, &list, &packets)) {
        // A probe ended by a stop says nothing of the output.
        if (quit && quit()) {
            back.notChecked = KRAStoppedBeforeReadBack;
            return back;
        }
        back.unusable = XStr(L"cannot be read by FFprobe") + (reason.IsEmpty() ? XStr() : XStr(L" (") + reason + L")");
        return back;
    }
    back.json = json.ToUTF8String();
    if (expected.readEnds)
        back.ends = KRAPacketEndsOfJSON(back.json);
    const FFprobeStreams streams = parseStreams(list);
    if (!streams.hasVideo && !streams.hasAudio && expected.wantMedia)
        back.unusable = L"holds neither picture nor sound";
    else if (expected.wantSound && !streams.hasAudio)
        back.unusable = L"holds no sound";
    else if (expected.wantPicture && !streams.hasVideo)
        back.unusable = L"holds no picture";
    return back;
}

namespace {

// How far before the streams' ends the packets are read: past any key frame interval a tolerance
// of the lengths' comparison could hide.
constexpr double kEndReadSeconds = 5;

} // namespace

namespace {

// A packet's end taken for its stream's, where it ends later than those before it.
void NoteEnd(KRAPacketEnds& ends, std::optional<double> index, std::optional<double> time, double duration)
{
    if (!index || !time || *index < 0 || *index > 100000 || *index != std::floor(*index))
        return;
    const double end = *time + std::max(0.0, duration);
    const int stream = static_cast<int>(*index);
    const auto found = ends.endSeconds.find(stream);
    if (found != ends.endSeconds.end())
        found->second = std::max(found->second, end);
    else if (ends.endSeconds.size() < KRAPacketEnds::kMaxStreams)
        ends.endSeconds.emplace(stream, end);
}

} // namespace

KRAPacketEnds KRAPacketEndsOfJSON(const std::string& json)
{
    KRAPacketEnds ends;
    const QJsonArray packets =
        QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value(QStringLiteral("packets")).toArray();
    for (const QJsonValue& value : packets) {
        const QJsonObject packet = value.toObject();
        const auto seconds = [&packet](const char* key) {
            return KRACsvSeconds(packet.value(QLatin1String(key)).toString().toStdString());
        };
        const QJsonValue index = packet.value(QStringLiteral("stream_index"));
        NoteEnd(ends, index.isDouble() ? std::optional<double>(index.toDouble()) : std::nullopt, seconds("pts_time"),
                seconds("duration_time").value_or(0));
    }
    return ends;
}

KRAPacketEnds KRAPacketEndsOf(const std::string& csv)
{
    KRAPacketEnds ends;
    size_t at = 0;
    while (at < csv.size()) {
        size_t lineEnd = csv.find('\n', at);
        if (lineEnd == std::string::npos)
            lineEnd = csv.size();
        const std::string line = csv.substr(at, std::min<size_t>(lineEnd - at, 128));
        at = lineEnd + 1;
        const size_t first = line.find(',');
        const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
        if (second == std::string::npos)
            continue;
        std::string last = line.substr(second + 1);
        if (!last.empty() && last.back() == '\r')
            last.pop_back();
        NoteEnd(ends, KRACsvSeconds(line.substr(0, first)), KRACsvSeconds(line.substr(first + 1, second - first - 1)),
                KRACsvSeconds(last).value_or(0));
    }
    return ends;
}

XStr KRAReadOutputEnds(const XStr& path, KRAProbedFile& output, const std::function<bool()>& quit)
{
    const auto measured = [](const KRAProbedStream& stream) {
        return (stream.kind == KRAProbedStream::Picture || stream.kind == KRAProbedStream::Sound) && !stream.empty;
    };
    // From a little before the earliest end the header gives: every stream's last packets are read.
    int64_t earliestEndMS = -1;
    for (const KRAProbedStream& stream : output.streams) {
        const int64_t end = stream.lengthMS >= 0 ? stream.startMS + stream.lengthMS : output.lengthMS;
        if (measured(stream) && end >= 0 && (earliestEndMS < 0 || end < earliestEndMS))
            earliestEndMS = end;
    }
    if (earliestEndMS < 0)
        return XStr();
    const XStr ffprobe = QKLocateFFmpeg::locateFFprobe();
    if (ffprobe.IsEmpty())
        return L"ffprobe was not found";
    const double from = std::max(0.0, static_cast<double>(earliestEndMS) / 1000.0 - kEndReadSeconds);
    const auto readFrom = [&](bool seek) {
        XStrList args;
        args.Add(ffprobe);
        for (const wchar_t* word :
             {L"-v", L"error", L"-show_entries", L"packet=stream_index,pts_time,duration_time", L"-of", L"csv=p=0"})
            args.Add(word);
        if (seek) {
            args.Add(L"-read_intervals");
            args.Add(XStr::FromDouble(from, 3, false) + L"%");
        }
        args.Add(L"-i");
        args.Add(QKToolRun::absolutePath(path));
        return QKToolRun::run(args, 120000, 64u << 20, 16384, quit);
    };
    double readFromSeconds = from;
    QKToolResult result = readFrom(from > 0);
    // A file whose index does not let ffprobe seek (a picture stream without key frames) is read
    // from its start.
    if (from > 0 && !result.stopped && !result.timedOut && KRAPacketEndsOf(result.out).endSeconds.empty()) {
        readFromSeconds = 0;
        result = readFrom(false);
    }
    if (result.stopped || (quit && quit()))
        return KRAStoppedBeforeReadBack;
    // A file cut short makes ffprobe say so and stop where it ends: what it read stands.
    if (!result.started || result.timedOut || result.tooLarge)
        return XStr(L"FFprobe could not read its end");
    KRATakeOutputEnds(KRAPacketEndsOf(result.out), readFromSeconds, output);
    return XStr();
}

void KRATakeOutputEnds(const KRAPacketEnds& ends, double readFromSeconds, KRAProbedFile& output)
{
    for (size_t i = 0; i < output.streams.size(); ++i) {
        KRAProbedStream& stream = output.streams[i];
        if ((stream.kind != KRAProbedStream::Picture && stream.kind != KRAProbedStream::Sound) || stream.empty)
            continue;
        const auto found = ends.endSeconds.find(static_cast<int>(i));
        if (found == ends.endSeconds.end() && stream.lengthMS < 0)
            continue;
        const int64_t endMS =
            found != ends.endSeconds.end() ? std::llround(found->second * 1000) : std::llround(readFromSeconds * 1000);
        const int64_t length = std::max<int64_t>(0, endMS - stream.startMS);
        if (stream.lengthMS < 0 || length < stream.lengthMS)
            stream.lengthMS = length;
    }
}

XStr KRAOutputNotAsWritten(const XStr& path, int64_t written)
{
    if (written < 0)
        return XStr();
    // A file that is gone is the placement's to report, with its cause (a folder removed).
    const std::string bytes = path.ToUTF8String();
    struct stat st;
    if (::stat(bytes.c_str(), &st) != 0)
        return XStr();
    // A network or FUSE volume's plain answer may be the size this machine's own writes left in
    // its cache: what the server holds is asked past it.
    const int64_t held =
        XVolumeSightOf(bytes) == XVolumeSight::Remote ? XFreshStampOf(bytes).size : static_cast<int64_t>(st.st_size);
    if (held == written)
        return XStr();
    return XStr(L"holds ") + XStr::FromLong(held) + L" bytes, where FFmpeg wrote " + XStr::FromLong(written) +
           (held < written ? L": it was cut short after FFmpeg wrote it (a full or failing disk, or another program)"
                           : L": another program wrote to it after FFmpeg");
}
