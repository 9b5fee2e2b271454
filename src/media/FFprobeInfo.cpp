#include "media/FFprobeInfo.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <utility>

#include "media/QKLocateFFmpeg.h"
#include "media/QKToolRun.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XFormat.h"
#include "xclass/XJSON.h"

namespace {

std::atomic<int> g_timeoutMs{30000};

// ffprobe's JSON for files with many streams or long tags stays far below this; anything
// larger is not an answer to our question.
constexpr size_t kMaxOutput = 64u << 20;

// ffprobe is asked to pass the file's bytes through unchanged; a byte that is not part of
// valid UTF-8 then reaches us as its escape character. Such bytes come from tags written in
// Latin-1 (ID3v1, RIFF INFO), and Windows-1252 is what those writers used.
XStr FromLegacyBytes(const XStr& text)
{
    const int32_t length = text.Length();
    bool escaped = false;
    for (int32_t i = 0; i < length && !escaped; ++i)
        escaped = text.p[i] >= 0xDC80 && text.p[i] <= 0xDCFF;
    if (!escaped)
        return text;
    XStr result;
    for (int32_t i = 0; i < length; ++i) {
        const wchar_t c = text.p[i];
        if (c >= 0xDC80 && c <= 0xDCFF) {
            const char byte = static_cast<char>(c - 0xDC00);
            result += XStr::FromAnsiData(&byte, 1);
        } else {
            result.CatChar(c);
        }
    }
    return result;
}

XStr Text(XJSON::AnyType* value)
{
    return FromLegacyBytes(value->AsString()->Value);
}

int Int(XJSON::AnyType* value)
{
    return value->AsNumber()->ToInt32();
}

XJSON::AnyType* Member(XJSON::AnyType* object, const wchar_t* name)
{
    return object->AsObject()->Get(name);
}

// Adds the property unless one of that name (A-Z folded) is there already.
void AddIfMissing(NTag& props, const wchar_t* name, const XStr& value)
{
    if (!props.FindTag(name))
        props.AddTag(name, value);
}

// The tags of a "tags" object; nameless ones say nothing.
FFprobeTags TagsOf(XJSON::AnyType* tagObject)
{
    FFprobeTags tags;
    XJSON::Object* object = tagObject->AsObject();
    for (int64_t i = 0; i < object->Count(); ++i) {
        const wchar_t* name = object->NameAt(i);
        if (name && *name)
            tags.emplace_back(FromLegacyBytes(XStr(name)), Text(object->ValueAt(i)));
    }
    return tags;
}

// The first tag of that name, A-Z folded; empty when there is none.
XStr TagOf(const FFprobeTags& tags, const wchar_t* name)
{
    for (const auto& [tagName, value] : tags)
        if (XEqualsNoCase(tagName.View(), name))
            return value;
    return XStr();
}

bool IsAttachedPicture(XJSON::AnyType* stream)
{
    return Int(Member(Member(stream, L"disposition"), L"attached_pic")) != 0;
}

// The turn a stream is shown at: a display matrix (ffprobe's side_data_list "rotation", any
// sign) or the "rotate" tag older ffprobes report; nullopt when neither says.
std::optional<double> RotationDegreesOf(XJSON::AnyType* stream)
{
    XJSON::Array* sideData = Member(stream, L"side_data_list")->AsArray();
    for (int64_t i = 0; i < sideData->Count(); ++i) {
        XJSON::AnyType* rotation = Member(sideData->Get(i), L"rotation");
        if (rotation->TypeOf() == XJSON::typeNumber)
            return rotation->AsNumber()->Value;
        if (rotation->TypeOf() == XJSON::typeString)
            return XStrToDouble(Text(rotation));
    }
    const XStr rotate = Text(Member(Member(stream, L"tags"), L"rotate"));
    if (rotate.IsEmpty())
        return std::nullopt;
    return XStrToDouble(rotate);
}

// "16:9" as "9:16"; a text that is not one ratio stays as it is.
XStr SwappedRatio(const XStr& ratio)
{
    const int colon = ratio.FindChar(L':');
    if (colon == 0 || ratio.FindChar(L':', colon + 1) != 0)
        return ratio;
    return ratio.MidToEnd(colon + 1) + L":" + ratio.Left(colon - 1);
}

uint64_t DurationMs(std::optional<double> seconds)
{
    const double ms = seconds.value_or(0) * 1000.0;
    if (!(ms > 0))
        return 0; // missing or negative
    if (ms >= 18446744073709549568.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(ms);
}

void AddTags(const FFprobeTags& from, NTag& tags)
{
    for (const auto& [name, value] : from)
        tags.AddTag(name, value);
}

void AddPictureProperties(const FFprobeStream& stream, NTag& props)
{
    AddIfMissing(props, L"Profile", stream.profile);
    // A portrait clip from a phone is stored landscape with a turn to show it by; the size it is
    // seen at is the one that matters.
    if (stream.shownWidth > 0) {
        AddIfMissing(props, L"Width", XStr::FromLong(stream.shownWidth));
        AddIfMissing(props, L"Height", XStr::FromLong(stream.shownHeight));
        if (stream.shownHeight > 0)
            AddIfMissing(props, L"Resolution", XStr::FromFormat(L"%d x %d", stream.shownWidth, stream.shownHeight));
    }
    AddIfMissing(props, L"Aspect Ratio",
                 stream.shownAspectRatio.IsEmpty() ? aspectRatioName(stream.shownWidth, stream.shownHeight)
                                                   : stream.shownAspectRatio);
    AddIfMissing(props, L"Frame Rate",
                 frameRateText(stream.rFrameRateText.IsEmpty() ? stream.avgFrameRateText : stream.rFrameRateText));
    AddIfMissing(props, L"Pixel Format", stream.pixelFormat);
    AddIfMissing(props, L"Color Space", stream.colorSpace);
    if (stream.frameCount && *stream.frameCount >= 0 && *stream.frameCount < 9e18)
        AddIfMissing(props, L"Frame Count", XStr::FromLong(static_cast<int64_t>(*stream.frameCount)));
}

void AddSoundProperties(const FFprobeStream& stream, NTag& props)
{
    if (stream.channels != 0)
        AddIfMissing(props, L"Channels", XStr::FromFormat(L"%d", stream.channels));
    if (stream.sampleRate != 0)
        AddIfMissing(props, L"Sample Rate", XStr::FromLong(stream.sampleRate));
    if (stream.bitsPerSample != 0)
        AddIfMissing(props, L"Sample Size", XStr::FromLong(stream.bitsPerSample));
}

void AddDisplay(const FFprobeStreamList& list, NTag& tags, NTag& props, uint64_t& durationMs)
{
    durationMs = DurationMs(list.durationSeconds);
    AddTags(list.tags, tags);
    // Ogg (Vorbis, Opus, FLAC in Ogg) keeps its comments on the stream, and ffprobe reports
    // them there: without container tags, the first sound's tags are the file's.
    if (list.tags.empty()) {
        const auto sound = std::find_if(list.streams.begin(), list.streams.end(),
                                        [](const FFprobeStream& s) { return s.kind == FFprobeStream::Sound; });
        if (sound != list.streams.end())
            AddTags(sound->tags, tags);
    }

    props.TakeTag(L"Length");
    props.AddTag(L"Length", XFormatDuration(static_cast<int64_t>(durationMs > INT64_MAX ? INT64_MAX : durationMs), 1));
    // Uncompressed pictures run to gigabits a second: the rate is not cut to 32 bits.
    const double bitRate = list.bitRate.value_or(0);
    props.AddTag(L"Bit Rate",
                 XFormatNumber(std::fabs(bitRate) < 9e18 ? static_cast<int64_t>(bitRate) / 1000 : 0) + L" kbps");

    XStr summary;
    for (size_t i = 0; i < list.streams.size(); ++i) {
        const FFprobeStream& stream = list.streams[i];
        XStr type = stream.codecType;
        if (type.IsEmpty())
            type = L"(unknown)";
        else if (type.p[0] >= L'a' && type.p[0] <= L'z')
            type.p[0] = static_cast<wchar_t>(type.p[0] - L'a' + L'A');
        if (!summary.IsEmpty())
            summary += L"; ";
        summary += XStr::FromFormat(L"%d %s : %s", static_cast<int>(i), type.p, stream.codecLongName.p);
        // Cover art is a video stream of one picture: it says nothing of the file's picture.
        if (stream.kind == FFprobeStream::Cover)
            summary += L" (cover art)";
        else if (stream.kind == FFprobeStream::Picture)
            AddPictureProperties(stream, props);
        else if (stream.kind == FFprobeStream::Sound)
            AddSoundProperties(stream, props);
    }
    if (!summary.IsEmpty())
        props.AddTag(L"Streams", summary);
}

} // namespace

void setFFprobeTimeoutMs(int ms)
{
    g_timeoutMs = ms;
}

int ffprobeTimeoutMs()
{
    return g_timeoutMs;
}

std::string runFFprobeBytes(const XStr& path, XStr* reason, const FFprobeStop& stop, const XStrList* more)
{
    if (reason)
        *reason = XStr();
    const XStr ffprobe = QKLocateFFmpeg::locateFFprobe();
    if (ffprobe.IsEmpty()) {
        if (reason)
            *reason = L"ffprobe was not found.";
        return std::string();
    }
    XStrList args;
    args.Add(ffprobe);
    args.Add(L"-hide_banner");
    args.Add(L"-of");
    // By default ffprobe replaces every byte that is not UTF-8 with U+FFFD, and a Latin-1 tag
    // could then never be read: the bytes are kept and decoded here.
    args.Add(L"json=string_validation=ignore");
    args.Add(L"-show_format");
    args.Add(L"-show_streams");
    // A file's chapters are part of what an output must carry before its source may go.
    args.Add(L"-show_chapters");
    // A checksum of each stream's header bytes: with its codec, what tells a copy of it.
    args.Add(L"-show_data_hash");
    args.Add(L"MD5");
    if (more)
        args.Append(*more);
    args.Add(QKToolRun::absolutePath(path));
    const int timeoutMs = g_timeoutMs;
    QKToolResult r = QKToolRun::run(args, timeoutMs, kMaxOutput, 16384, stop);
    if (!r.started) {
        if (reason)
            *reason = XStr::FromFormat(L"ffprobe could not be started (%s).", ErrnoText(r.startErrno).p);
        return std::string();
    }
    if (r.timedOut || r.tooLarge || r.stopped) {
        if (reason)
            *reason = r.timedOut  ? XStr::FromFormat(L"ffprobe did not finish within %d ms and was stopped.", timeoutMs)
                      : r.stopped ? XStr(L"ffprobe was stopped.")
                                  : XStr(L"ffprobe printed more than expected and was stopped.");
        return std::string();
    }
    if (reason) {
        // Kept even when there is output: ffprobe prints an empty JSON object for a file it
        // cannot read, and the caller then wants to know why.
        XStr line = r.lastErrorLine();
        if (!line.IsEmpty())
            *reason = line;
        else if (r.out.empty())
            *reason = XStr::FromFormat(L"ffprobe gave no information (exit code %d).", r.exitCode);
    }
    return std::move(r.out);
}

bool parseFFprobeJSON(const XStr& text, NTag& tags, NTag& props, uint64_t& durationMs)
{
    return parseFFprobeJSON(readFFprobeStreams(text), tags, props, durationMs);
}

bool parseFFprobeJSONBytes(const std::string& bytes, NTag& tags, NTag& props, uint64_t& durationMs)
{
    return parseFFprobeJSON(readFFprobeStreams(bytes), tags, props, durationMs);
}

bool parseFFprobeJSON(const FFprobeStreamList& list, NTag& tags, NTag& props, uint64_t& durationMs)
{
    if (!list.answer)
        return false;
    NTag newTags, newProps;
    newProps.Assign(props);
    uint64_t duration = 0;
    AddDisplay(list, newTags, newProps, duration);
    for (int64_t i = 0; i < newTags.Count(); ++i)
        tags.AddTagCopy(*newTags.TagAt(i));
    props.Assign(newProps);
    durationMs = duration;
    return true;
}

bool readFFprobeTags(const XStr& path, NTag* tags, XStr* jsonText, uint64_t& durationMs, XStr* reason,
                     const FFprobeStop& stop, FFprobeStreamList* streams, const XStrList* more)
{
    durationMs = 0;
    if (tags)
        tags->Clear();
    if (jsonText)
        *jsonText = XStr();
    if (streams)
        *streams = FFprobeStreamList();
    XStr why;
    const std::string out = runFFprobeBytes(path, &why, stop, more);
    bool ok = false;
    if (!out.empty()) {
        if (jsonText)
            *jsonText = XStr::FromUTF8Bytes(out.data(), out.size());
        FFprobeStreamList list = readFFprobeStreams(out);
        NTag fileTags, props;
        uint64_t duration = 0;
        ok = parseFFprobeJSON(list, fileTags, props, duration);
        if (ok) {
            if (tags)
                tags->Assign(fileTags);
            durationMs = duration;
            if (streams)
                *streams = std::move(list);
        }
    }
    if (reason) {
        *reason = ok ? XStr() : why;
        if (!ok && reason->IsEmpty())
            *reason = L"ffprobe gave no information about the file.";
    }
    return ok;
}

namespace {

// The whole text as one number ("3.600000", "25"); nullopt for anything else.
std::optional<double> NumberOf(const XStr& text)
{
    const std::string bytes = text.ToUTF8String();
    double value = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (bytes.empty() || error != std::errc() || end != bytes.data() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Seconds as ffprobe writes them, or as a tag "HH:MM:SS.nnnnnnnnn".
std::optional<double> SecondsOf(XJSON::AnyType* value)
{
    if (value->TypeOf() == XJSON::typeNumber) {
        const double seconds = value->AsNumber()->Value;
        return std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
    }
    if (value->TypeOf() != XJSON::typeString)
        return std::nullopt;
    const XStr text = Text(value);
    if (const std::optional<double> seconds = NumberOf(text))
        return seconds;
    const int first = text.FindChar(L':');
    const int second = first == 0 ? 0 : text.FindChar(L':', first + 1);
    if (second == 0 || text.FindChar(L':', second + 1) != 0)
        return std::nullopt;
    const std::optional<double> h = NumberOf(text.Left(first - 1));
    const std::optional<double> m = NumberOf(text.Mid(first + 1, second - 1));
    const std::optional<double> s = NumberOf(text.MidToEnd(second + 1));
    if (!h || !m || !s)
        return std::nullopt;
    const double seconds = *h * 3600 + *m * 60 + *s;
    return std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
}

// "30000/1001" or "25" as frames a second; 0 for "0/0" (ffprobe's unknown) and anything else.
double RateOf(const XStr& text)
{
    const int slash = text.FindChar(L'/');
    const std::optional<double> n = NumberOf(slash == 0 ? text : text.Left(slash - 1));
    const std::optional<double> d = slash == 0 ? std::optional<double>(1.0) : NumberOf(text.MidToEnd(slash + 1));
    if (!n || !d || *d <= 0)
        return 0;
    const double rate = *n / *d;
    return std::isfinite(rate) && rate > 0 ? rate : 0;
}

FFprobeStream::Kind KindOf(XJSON::AnyType* stream)
{
    const XStr type = Text(Member(stream, L"codec_type"));
    if (XEqualsNoCase(type.View(), L"video"))
        // Cover art is stored as a video stream of one picture; it is no picture to play.
        return IsAttachedPicture(stream) ? FFprobeStream::Cover : FFprobeStream::Picture;
    if (XEqualsNoCase(type.View(), L"audio"))
        return FFprobeStream::Sound;
    if (XEqualsNoCase(type.View(), L"subtitle"))
        return FFprobeStream::Subtitle;
    return FFprobeStream::Other;
}

// A count ffprobe writes as text ("48000") or as a number; 0 where not given or not believable.
int CountOf(XJSON::AnyType* value)
{
    const std::optional<double> count =
        value->TypeOf() == XJSON::typeNumber ? std::optional<double>(value->AsNumber()->Value) : NumberOf(Text(value));
    return count && *count > 0 && *count < 1e9 ? static_cast<int>(*count) : 0;
}

FFprobeStream StreamOf(XJSON::AnyType* object)
{
    FFprobeStream stream;
    stream.kind = KindOf(object);
    stream.startSeconds = SecondsOf(Member(object, L"start_time"));
    stream.durationSeconds = SecondsOf(Member(object, L"duration"));
    stream.endTagSeconds = SecondsOf(Member(object, L"tags")->AsObject()->GetNoCase(L"DURATION"));
    stream.avgFrameRateText = Text(Member(object, L"avg_frame_rate"));
    stream.rFrameRateText = Text(Member(object, L"r_frame_rate"));
    stream.avgFrameRate = RateOf(stream.avgFrameRateText);
    stream.rFrameRate = RateOf(stream.rFrameRateText);
    stream.codecLongName = Text(Member(object, L"codec_long_name"));
    stream.displayAspectRatio = Text(Member(object, L"display_aspect_ratio"));
    stream.width = Int(Member(object, L"width"));
    stream.height = Int(Member(object, L"height"));
    stream.codecType = Text(Member(object, L"codec_type"));
    stream.codecName = Text(Member(object, L"codec_name"));
    stream.codecTag = Text(Member(object, L"codec_tag_string"));
    stream.tags = TagsOf(Member(object, L"tags"));
    for (auto [field, name] : {std::pair{&stream.language, L"language"},
                               {&stream.title, L"title"},
                               {&stream.artist, L"artist"},
                               {&stream.album, L"album"},
                               {&stream.mimeType, L"mimetype"}})
        *field = TagOf(stream.tags, name);
    if (const std::optional<double> turn = RotationDegreesOf(object); turn && std::isfinite(*turn))
        stream.rotation = static_cast<int>(((std::lround(std::fmod(*turn, 360.0)) % 360) + 360) % 360);
    // ffmpeg turns a picture by transposing it only at a quarter turn; at any other angle the
    // frame keeps its size, and so does what a player is given.
    const bool turned = stream.rotation == 90 || stream.rotation == 270;
    stream.shownWidth = turned ? stream.height : stream.width;
    stream.shownHeight = turned ? stream.width : stream.height;
    stream.shownAspectRatio = turned ? SwappedRatio(stream.displayAspectRatio) : stream.displayAspectRatio;
    stream.bitRate = NumberOf(Text(Member(object, L"bit_rate")));
    stream.frameCount = NumberOf(Text(Member(object, L"nb_frames")));
    for (auto [field, name] : {std::pair{&stream.pixelFormat, L"pix_fmt"},
                               {&stream.profile, L"profile"},
                               {&stream.timeBase, L"time_base"},
                               {&stream.sampleFormat, L"sample_fmt"},
                               {&stream.channelLayout, L"channel_layout"},
                               {&stream.sampleAspectRatio, L"sample_aspect_ratio"},
                               {&stream.colorSpace, L"color_space"}})
        *field = Text(Member(object, name));
    stream.channels = Int(Member(object, L"channels"));
    stream.sampleRate = CountOf(Member(object, L"sample_rate"));
    stream.bitsPerRawSample = CountOf(Member(object, L"bits_per_raw_sample"));
    stream.bitsPerSample = CountOf(Member(object, L"bits_per_sample"));
    return stream;
}

FFprobeStreamList StreamListOf(XJSON::AnyType* parsed)
{
    std::unique_ptr<XJSON::AnyType> top(parsed);
    FFprobeStreamList list;
    if (!top || top->TypeOf() != XJSON::typeObject || top->AsObject()->Count() == 0)
        return list;
    list.answer = true;
    list.readable = Member(top.get(), L"streams")->TypeOf() == XJSON::typeArray;
    XJSON::AnyType* format = Member(top.get(), L"format");
    list.startSeconds = SecondsOf(Member(format, L"start_time"));
    list.durationSeconds = SecondsOf(Member(format, L"duration"));
    XJSON::Array* streams = Member(top.get(), L"streams")->AsArray();
    list.streams.reserve(static_cast<size_t>(streams->Count()));
    for (int64_t i = 0; i < streams->Count(); ++i)
        list.streams.push_back(StreamOf(streams->Get(i)));
    list.formatName = Text(Member(format, L"format_name"));
    list.sizeBytes = NumberOf(Text(Member(format, L"size")));
    list.bitRate = NumberOf(Text(Member(format, L"bit_rate")));
    list.chapters = Member(top.get(), L"chapters")->AsArray()->Count();
    list.tags = TagsOf(Member(format, L"tags"));
    for (auto [field, name] : {std::pair{&list.title, L"title"}, {&list.artist, L"artist"}, {&list.album, L"album"}})
        *field = TagOf(list.tags, name);
    return list;
}

FFprobeStreams StreamsOf(const FFprobeStreamList& list)
{
    FFprobeStreams streams;
    for (const FFprobeStream& stream : list.streams) {
        streams.hasAudio = streams.hasAudio || stream.kind == FFprobeStream::Sound;
        if (stream.kind != FFprobeStream::Picture)
            continue;
        streams.hasVideo = true;
        if (streams.frameRate == 0)
            streams.frameRate = std::trunc(stream.avgFrameRate * 100.0) / 100.0;
    }
    return streams;
}

} // namespace

FFprobeStreamList readFFprobeStreams(const std::string& bytes)
{
    return StreamListOf(XJSON::ParseUTF8(bytes.data(), bytes.size()));
}

FFprobeStreamList readFFprobeStreams(const XStr& text)
{
    return StreamListOf(XJSON::Parse(text));
}

FFprobeStreams parseStreams(const XStr& jsonText)
{
    return StreamsOf(readFFprobeStreams(jsonText));
}

FFprobeStreams parseStreamsBytes(const std::string& bytes)
{
    return StreamsOf(readFFprobeStreams(bytes));
}

FFprobeStreams parseStreams(const FFprobeStreamList& list)
{
    return StreamsOf(list);
}

XStr frameRateText(const XStr& rate)
{
    const int slash = rate.FindChar(L'/');
    if (slash == 0 || rate.FindChar(L'/', slash + 1) != 0)
        return rate;
    // Shown as the rate every other reader takes, cut to two decimals ("29.97", not "29.98").
    const double value = std::trunc(RateOf(rate) * 100.0) / 100.0;
    if (value == std::floor(value) && value < 9.2e18)
        return XStr::FromLong(static_cast<int64_t>(value));
    return XStr::FromFormat(L"%.2f", value);
}

XStr aspectRatioName(int width, int height)
{
    if (width == 0 || height == 0)
        return XStr();
    if (width < height) {
        const XStr swapped = aspectRatioName(height, width);
        const int colon = swapped.FindChar(L':');
        if (colon == 0 || swapped.FindChar(L':', colon + 1) != 0)
            return swapped;
        return XStr::FromFormat(L"%s:%s", swapped.MidToEnd(colon + 1).p, swapped.Left(colon - 1).p);
    }
    const XStr text = XStr::FromFormat(L"%.2f:1", static_cast<double>(width) / static_cast<double>(height));
    static const struct {
        const wchar_t* text;
        const wchar_t* name;
    } table[] = {
        {L"1.20:1", L"6:5"},  {L"1.25:1", L"5:4"},  {L"1.33:1", L"4:3"},   {L"1.37:1", L"11:8"}, {L"1.5:1", L"3:2"},
        {L"1.50:1", L"3:2"},  {L"1.6:1", L"16:10"}, {L"1.60:1", L"16:10"}, {L"1.66:1", L"5:3"},  {L"1.77:1", L"16:9"},
        {L"1.78:1", L"16:9"}, {L"2.00:1", L"2:1"},  {L"2:1", L"2:1"},      {L"2.35:1", L"21:9"},
    };
    for (const auto& entry : table)
        if (XStrCompare(text, entry.text) == 0)
            return entry.name;
    return text;
}
