// The reader of ffprobe's output on any bytes: ffprobe prints what the probed file holds
// (tag texts, stream descriptions, numbers), so its output is as untrusted as the file.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/after/KRAOutputReadBack.h"
#include "engine/after/KRAStreamInventory.h"
#include "engine/words/KRASpecialOutputs.h"
#include "fuzz/FuzzSupport.h"
#include "media/FFprobeInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProgram();
    return 0;
}

// Each input goes through every ffprobe reader: the byte and text readers must agree with each
// other, and each result must stay in range; a failed fuzz::Check stops the run on that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    NTag tags, props;
    uint64_t durationMs = 0;
    // The byte reader fills tags, props and durationMs; when it fails, both tag sets must still be
    // empty.
    const bool fromBytes = parseFFprobeJSONBytes(bytes, tags, props, durationMs);
    fuzz::Check(fromBytes || (tags.Count() == 0 && props.Count() == 0), "a failed read touched the tags");

    // The same bytes, decoded as UTF-8 text, go through the wide reader. Where both succeed, the
    // duration and each tag set's dump, compared as text, must match.
    const XStr text = XStr::FromUTF8Bytes(data, size);
    NTag wideTags, wideProps;
    uint64_t wideDuration = 0;
    const bool fromText = parseFFprobeJSON(text, wideTags, wideProps, wideDuration);
    fuzz::Check(fromText == fromBytes, "the byte and the text reader disagree on success");
    fuzz::Check(!fromText || (wideDuration == durationMs && wideTags.Dump().View() == tags.Dump().View() &&
                              wideProps.Dump().View() == props.Dump().View()),
                "the byte and the text reader read different information");

    // The one reader of the stream list, from bytes and from text alike.
    const FFprobeStreamList list = readFFprobeStreams(bytes);
    // readFFprobeStreams is called on both the std::string and the XStr, and the two lists must
    // agree on readability and stream count.
    const FFprobeStreamList wideList = readFFprobeStreams(text);
    fuzz::Check(list.readable == wideList.readable && list.streams.size() == wideList.streams.size(),
                "the byte and the text stream reader disagree");
    fuzz::Check(list.readable || list.streams.empty(), "streams read from no stream list");
    // The stream list answers exactly when the JSON reader succeeds, and a readable list implies
    // an answer.
    fuzz::Check(list.answer == fromBytes && (list.answer || !list.readable), "the display and the streams read apart");
    // What is shown is what the streams say: the first picture's size as it is shown.
    const auto picture = std::find_if(list.streams.begin(), list.streams.end(), [](const FFprobeStream& s) {
        // The first picture stream with a positive shown width decides the "Width" prop: with such
        // a stream, props must hold its width as decimal text (shownWidth 1920 gives "1920");
        // without one, there must be no Width tag at all.
        return s.kind == FFprobeStream::Picture && s.shownWidth > 0;
    });
    const STInternalTag* width = props.FindTag(L"Width");
    fuzz::Check((picture == list.streams.end()) == !width &&
                    (!width || width->Value == XStr::FromLong(picture->shownWidth)),
                "the width shown is not the stream's");
    for (const FFprobeStream& stream : list.streams) {
        // A turn is kept in degrees from 0 to 359.
        fuzz::Check(stream.rotation >= 0 && stream.rotation < 360, "a stream's turn out of range");
        // A shown size is either the stored size or the stored size swapped: a 1920x1080 stream
        // may show as 1080x1920, never as 1920x1920.
        fuzz::Check((stream.shownWidth == stream.width && stream.shownHeight == stream.height) ||
                        (stream.shownWidth == stream.height && stream.shownHeight == stream.width),
                    "a shown size that is not the stream's");
    }
    for (const FFprobeStream& stream : list.streams) {
        // Each optional time is either absent or finite, so NaN and infinity from the text are
        // rejected.
        for (const std::optional<double>& seconds : {stream.startSeconds, stream.durationSeconds, stream.endTagSeconds})
            fuzz::Check(!seconds || std::isfinite(*seconds), "a time that is no number");
        fuzz::Check(std::isfinite(stream.avgFrameRate) && stream.avgFrameRate >= 0 &&
                        std::isfinite(stream.rFrameRate) && stream.rFrameRate >= 0,
                    "a frame rate that is no rate");
    }
    (void)parseStreams(text);
    // -1 means no picture end was found; any other value must be positive and under 1e12 ms.
    const int64_t videoEnd = VideoEndMS(text);
    fuzz::Check(videoEnd == -1 || (videoEnd > 0 && videoEnd < int64_t(1e12)), "a picture's end out of range");
    // The results of parseStreams and frameRateText are not checked; both run on every prop value
    // only to reach their code with fuzzed text.
    for (int64_t i = 0; i < props.Count(); ++i)
        (void)frameRateText(props.TagAt(i)->Value);

    // The key frame at a copy's cut, from ffprobe's packets.
    const KRAKeyFrameAnswer key = KRAKeyFrameAnswerOf(bytes);
    fuzz::Check(std::isfinite(key.startSeconds) && (!key.keyFrameSeconds || std::isfinite(*key.keyFrameSeconds)),
                "a key frame's time that is no number");

    // Where an output's streams end, from ffprobe's packets.
    const KRAPacketEnds ends = KRAPacketEndsOf(bytes);
    // The map of stream ends is capped at kMaxStreams entries, whatever number of streams the
    // packets name.
    fuzz::Check(ends.endSeconds.size() <= KRAPacketEnds::kMaxStreams, "more streams' ends than the bound");
    for (const auto& [index, end] : ends.endSeconds)
        fuzz::Check(index >= 0 && std::isfinite(end), "a stream's end out of range");

    // The read-back before a source is deleted compares two such answers stream by stream.
    const KRAProbedFile file = KRAProbedFileOf(bytes);
    for (const KRAProbedStream& stream : file.streams)
        fuzz::Check(stream.lengthMS >= -1 && stream.lengthMS < int64_t(2e12), "a stream's length out of range");
    // Comparing the file with itself, with no stream choice, must report no copy limits, because
    // timeline.copied is still false.
    KRAStreamTimeline timeline;
    timeline.keptStartMS = 1000;
    const KRAStreamReport report = KRACompareStreams(file, file, KRAStreamChoiceOf({}), timeline);
    fuzz::Check(report.copyLimits.empty(), "a copy's limits found where nothing was copied");
    for (const KRAProbedStream& stream : file.streams)
        fuzz::Check(stream.rotation >= 0 && stream.rotation < 360, "a turn out of range");
    // The join compares two copies of the file, with a copy made and joined at 2000 ms and only
    // "-map 0:a?" chosen. Its result is discarded, as is that of KRAHeldBeyondHeaderMS.
    timeline.copied = true;
    timeline.joinedMS = 2000;
    (void)KRACompareJoin({file, file}, file, KRAStreamChoiceOf({L"-map", L"0:a?"}), timeline);
    (void)KRAHeldBeyondHeaderMS(file);
    return 0;
}
