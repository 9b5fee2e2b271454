/*
 * Turns what ffprobe, ffmpeg's own stream description and ffmpeg's counts report into
 * KRAProbedFile values, and measures lengths from them. Times become milliseconds, and values out
 * of range (times past 1e9 s, rates above 1000, sizes past 9e15) become unknown: nullopt, 0 or -1.
 * Lengths are measured from the earliest counted stream's start, so a file whose streams begin at
 * 10 s still gives its own duration. Key-frame answers are read from ffprobe's CSV, whose
 * "format", "stream" and "packet" lines fill one KRAKeyFrameAnswer.
 */
#include "engine/words/KRAProbedFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "engine/words/KRAContainers.h"
#include "engine/words/KRAFilterChains.h"
#include "media/FFprobeInfo.h"

namespace {

// ffprobe's seconds in milliseconds; nullopt for times no film has (they come from outside).
std::optional<int64_t> SecondsMS(const std::optional<double>& seconds)
{
    // 1e9 seconds is past 31 years; 2.0004 s gives 2000 ms.
    if (!seconds || std::fabs(*seconds) > 1e9)
        return std::nullopt;
    return static_cast<int64_t>(std::llround(*seconds * 1000));
}

// A picture's rate; 0 for none and for rates no film has.
double FilmRate(double rate)
{
    return rate > 1000 ? 0 : rate;
}

} // namespace

KRAProbedFile KRAProbedFileOf(const std::string& json)
{
    const FFprobeStreamList list = readFFprobeStreams(json);
    KRAProbedFile file;
    file.readable = list.readable;
    if (!file.readable)
        return file;
    if (const auto length = SecondsMS(list.durationSeconds))
        file.lengthMS = std::max<int64_t>(0, *length);
    file.sizeBytes =
        list.sizeBytes && *list.sizeBytes >= 0 && *list.sizeBytes < 9e15 ? static_cast<int64_t>(*list.sizeBytes) : -1;
    file.formatName = Wide(list.formatName);
    // Capped so the count fits an int.
    file.chapters = static_cast<int>(std::min<int64_t>(100000, list.chapters));
    file.title = Wide(list.title);
    file.artist = Wide(list.artist);
    file.album = Wide(list.album);
    // An Ogg file keeps its title and artist on its sound track.
    const KRAContainer* container = KRAContainerReadBackAs(file.formatName);
    const bool ogg = container && container->tagsOnSoundTrack;
    // Only the first sound track of such a container lends its tags.
    bool soundTagsRead = false;
    for (const FFprobeStream& probed : list.streams) {
        // Attachments and data streams are counted and still added to streams below like any
        // other.
        if (XEqualsNoCase(probed.codecType.View(), L"attachment")) {
            ++file.attachments;
            if (probed.mimeType.View().find(L"font") != std::wstring_view::npos ||
                XEqualsNoCase(probed.codecName.View(), L"ttf") || XEqualsNoCase(probed.codecName.View(), L"otf"))
                ++file.fonts;
        } else if (XEqualsNoCase(probed.codecType.View(), L"data") &&
                   !(list.chapters > 0 && probed.codecTag == L"text")) {
            // A QuickTime chapter track is a data stream that the chapters stand for.
            ++file.dataStreams;
        }
        KRAProbedStream stream;
        stream.kind = probed.kind;
        stream.startMS = SecondsMS(probed.startSeconds).value_or(0);
        // Matroska and WebM say what a track really holds only in their DURATION tag: the
        // duration ffprobe shows there is the container's, also for a track without packets.
        // A tag that says far more than the container holds was written by something else (a
        // muxer that copied it from another file): the container's end stands.
        std::optional<int64_t> end = SecondsMS(probed.endTagSeconds);
        // The tag is allowed four times the larger of 500 ms and one percent of the file: a 60000
        // ms file takes an end up to 62400 and past that 60000; a 10000 ms file allows 12000.
        if (end && file.lengthMS >= 0 && *end > file.lengthMS + 4 * std::max<int64_t>(500, file.lengthMS / 100))
            end = file.lengthMS;
        // A track's length runs from its own start to its end; without an end tag its own duration
        // stands, and without both the default stays.
        if (end)
            stream.lengthMS = std::max<int64_t>(0, *end - stream.startMS);
        else if (const auto duration = SecondsMS(probed.durationSeconds))
            stream.lengthMS = std::max<int64_t>(0, *duration);
        // An end tag of 0 or a count of 0 frames marks the track empty.
        stream.empty = (end && *end == 0) || (probed.frameCount && *probed.frameCount == 0);
        stream.frameRate = FilmRate(probed.avgFrameRate);
        // The average rate is tried first, and the base rate only when that is 0 or out of range.
        if (stream.frameRate == 0)
            stream.frameRate = FilmRate(probed.rFrameRate);
        stream.language = Wide(probed.language);
        // "und" is ISO 639's undetermined language, cleared so that it counts as no language.
        if (stream.language == L"und")
            stream.language.clear();
        stream.title = Wide(probed.title);
        stream.codec = Wide(probed.codecName);
        stream.sampleRate = probed.sampleRate;
        stream.bitRate =
            probed.bitRate && *probed.bitRate > 0 && *probed.bitRate < 9e15 ? static_cast<int64_t>(*probed.bitRate) : 0;
        stream.width = std::max(0, probed.width);
        stream.height = std::max(0, probed.height);
        stream.rotation = probed.rotation;
        if (ogg && stream.kind == KRAProbedStream::Sound && !soundTagsRead) {
            soundTagsRead = true;
            // Set only when the file itself gave no title or artist and the track gives any of the
            // three; below, each field the file left empty takes the track's.
            file.tagsFromSoundTrack = file.title.empty() && file.artist.empty() &&
                                      !(probed.title.IsEmpty() && probed.artist.IsEmpty() && probed.album.IsEmpty());
            for (auto [field, tag] :
                 {std::pair{&file.title, &probed.title}, {&file.artist, &probed.artist}, {&file.album, &probed.album}})
                if (field->empty())
                    *field = Wide(*tag);
        }
        file.streams.push_back(stream);
    }
    return file;
}

int64_t KRAMediaLengthMS(const KRAProbedFile& file)
{
    int64_t earliest = -1, end = -1;
    for (const KRAProbedStream& stream : file.streams) {
        // The earliest start counts every kind but Other and covers, empty tracks aside; the end
        // below counts picture and sound alone.
        if (stream.kind == KRAProbedStream::Other || stream.kind == KRAProbedStream::Cover || stream.empty)
            continue;
        earliest = earliest < 0 ? stream.startMS : std::min(earliest, stream.startMS);
    }
    for (const KRAProbedStream& stream : file.streams) {
        if ((stream.kind != KRAProbedStream::Picture && stream.kind != KRAProbedStream::Sound) || stream.empty)
            continue;
        // Any picture or sound with no length of its own gives up and returns the file's length.
        if (stream.lengthMS < 0)
            return file.lengthMS;
        // Picture from 1000 ms lasting 60000 and sound from 0 lasting 61500 give earliest 0 and
        // end 61500; a 62000 ms file returns 61500. earliest is always set here, since each stream
        // reaching this line was counted above.
        end = std::max(end, stream.startMS - earliest + stream.lengthMS);
    }
    // Also reached with no picture or sound: the file's own length stands.
    if (end < 0 || file.lengthMS < 0)
        return file.lengthMS;
    return std::min(end, file.lengthMS);
}

KRAOwnLengths KRAOwnLengthsOf(const KRAProbedFile& file)
{
    const auto counted = [](const KRAProbedStream& stream) {
        return (stream.kind == KRAProbedStream::Picture || stream.kind == KRAProbedStream::Sound) && !stream.empty;
    };
    int64_t earliest = -1;
    // Here only picture and sound set the earliest start, unlike in KRAMediaLengthMS.
    for (const KRAProbedStream& stream : file.streams)
        if (counted(stream))
            earliest = earliest < 0 ? stream.startMS : std::min(earliest, stream.startMS);
    KRAOwnLengths own;
    for (const KRAProbedStream& stream : file.streams) {
        if (!counted(stream))
            continue;
        // One that tells no length of its own lasts as long as the file.
        int64_t end = stream.lengthMS < 0 ? file.lengthMS : stream.startMS - earliest + stream.lengthMS;
        // Capped only where the file's length is known and above 0.
        if (file.lengthMS > 0)
            end = std::min(end, file.lengthMS);
        int64_t& longest = stream.kind == KRAProbedStream::Picture ? own.pictureMS : own.soundMS;
        longest = std::max(longest, end);
    }
    return own;
}

KRAProbedFile KRAProbedFileOf(const KRADescribedInput& input)
{
    KRAProbedFile file;
    // ffmpeg's description carries no start, language or title; those, and every stream's length,
    // stay at their defaults.
    file.readable = input.inOrder && !input.streams.empty();
    if (!file.readable)
        return file;
    file.lengthMS = input.lengthMS;
    file.formatName = input.format;
    for (const KRADescribedStream& described : input.streams) {
        KRAProbedStream stream;
        stream.kind = described.kind;
        stream.frameRate = FilmRate(described.frameRate);
        stream.codec = described.codec;
        stream.bitRate = described.bitRate;
        // Clamped to 0..1048576 so that an int holds it.
        stream.width = static_cast<int>(std::clamp<int64_t>(described.width, 0, 1 << 20));
        stream.height = static_cast<int>(std::clamp<int64_t>(described.height, 0, 1 << 20));
        file.streams.push_back(stream);
    }
    return file;
}

std::optional<KRAProbedFile> KRAMeasuredOutput(const std::vector<KRADescribedStream>& described,
                                               const std::map<int, KRAStreamCounts>& counts, bool pictureOnRate)
{
    // counts is keyed by output stream index; with one count short or missing, nothing is
    // measured.
    if (described.empty() || counts.size() != described.size())
        return std::nullopt;
    KRAProbedFile file;
    file.readable = true;
    for (size_t i = 0; i < described.size(); ++i) {
        const KRADescribedStream& stream = described[i];
        const auto counted = counts.find(static_cast<int>(i));
        if (counted == counts.end())
            return std::nullopt;
        const KRAStreamCounts& count = counted->second;
        KRAProbedStream measured;
        measured.codec = stream.codec;
        measured.frameRate = FilmRate(stream.frameRate);
        measured.kind = stream.kind;
        if (stream.kind == KRAStreamKind::Picture) {
            // Frames become time through the rate only when pictureOnRate: 250 frames at 25 fps
            // give 10000 ms.
            if (!pictureOnRate || count.frames < 0 || measured.frameRate <= 0)
                return std::nullopt;
            measured.lengthMS = static_cast<int64_t>(std::llround(double(count.frames) * 1000.0 / measured.frameRate));
        } else if (stream.kind == KRAStreamKind::Sound) {
            // 441000 samples at 44100 Hz give 10000 ms; subtitles and other kinds keep the default
            // length.
            if (count.samples < 0 || stream.sampleRate <= 0)
                return std::nullopt;
            measured.lengthMS =
                static_cast<int64_t>(std::llround(double(count.samples) * 1000.0 / double(stream.sampleRate)));
        }
        measured.empty = count.packets == 0;
        file.streams.push_back(measured);
    }
    return file;
}

bool KRAKeyFrameAtCut(const KRAKeyFrameAnswer& key, int64_t startMS, double frameRate)
{
    // The packet's time is from the file's own zero. A picture with B-frames starts a little
    // after the sound (by one frame's delay in Matroska): its key frame 2 s in lies 2 s after
    // its own start, not the file's.
    const double cut = key.pictureStartSeconds.value_or(key.startSeconds) + static_cast<double>(startMS) / 1000.0;
    // Without a rate 25 fps is taken, so the frame must lie within 0.02 s. A picture starting at
    // 0.042 s, cut at 2000 ms, gives 2.042; a key frame at 2.04 is 0.002 off and counts.
    const double halfFrame = 0.5 / (frameRate > 0 ? frameRate : 25.0);
    // No key frame read means no key at the cut.
    return key.keyFrameSeconds && std::fabs(*key.keyFrameSeconds - cut) < halfFrame;
}

std::optional<double> KRACsvSeconds(const std::string& field)
{
    // Only digits, "." and "-" pass, so "N/A" and exponents fail; "1.2.3" passes this test, but
    // strtod stops at the second dot and the check below rejects it.
    if (field.empty() || field.size() > 32 || field.find_first_not_of("0123456789.-") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size() || !std::isfinite(value) || std::fabs(value) > 1e9)
        return std::nullopt;
    return value;
}

KRAKeyFrameAnswer KRAKeyFrameAnswerOf(const std::string& csv)
{
    KRAKeyFrameAnswer answer;
    const auto seconds = KRACsvSeconds;
    size_t at = 0;
    while (at < csv.size()) {
        size_t end = csv.find('\n', at);
        if (end == std::string::npos)
            end = csv.size();
        std::string line = csv.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        // The <= makes a trailing comma give an empty last field and an empty line one empty
        // field.
        for (size_t from = 0; from <= line.size();) {
            size_t comma = line.find(',', from);
            if (comma == std::string::npos)
                comma = line.size();
            fields.push_back(line.substr(from, comma - from));
            from = comma + 1;
        }
        if (fields.size() >= 2 && fields[0] == "format") {
            // A format start that does not parse is taken as 0.
            answer.startSeconds = seconds(fields[1]).value_or(0);
        } else if (fields.size() >= 2 && fields[0] == "stream") {
            // The picture stream's start; nullopt where it does not parse.
            answer.pictureStartSeconds = seconds(fields[1]);
        } else if (fields.size() >= 3 && fields[0] == "packet" && !answer.keyFrameSeconds) {
            // Only the first packet whose flags hold "K" and whose time parses is kept; one whose
            // time fails leaves the answer open for the next.
            const bool key = fields[2].find('K') != std::string::npos;
            if (key)
                answer.keyFrameSeconds = seconds(fields[1]);
        }
    }
    return answer;
}
