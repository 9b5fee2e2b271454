// The judge of ffmpeg's standard error on any bytes: ffmpeg prints file names, tag texts and
// the messages of damaged files, so its lines are as untrusted as the files it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/after/KRAStreamInventory.h"
#include "engine/words/KRAFFmpegLog.h"
#include "engine/words/KRAPlainReasons.h"
#include "engine/words/KRASettingsFit.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProgram();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    KRAFFmpegLog log({XStr(L"/o/out.tmp-1.mp4")});
    std::vector<XStr> raw;
    size_t begin = 0;
    while (begin <= bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos)
            end = bytes.size();
        const XStr line = XStr::FromUTF8Bytes(bytes.data() + begin, end - begin);
        log.addLine(line);
        log.addProgressLine(line.View());
        fuzz::Check(KRAReportedDurationMS(line) >= -1, "a negative length from a report of the input");
        raw.push_back(line);
        begin = end + 1;
    }
    // The crop's plain words read the same lines, against a chain with a crop in each place.
    const XStr crop = KRACropTooLargeMessage(raw, XStr(L"format=yuv420p,crop=10:10:1:1,scale=2:2,crop=1:1"),
                                             [] { return XStr(L"4x4"); });
    fuzz::Check(crop.IsEmpty() || crop.View().find(L"The crop of ") == 0, "crop words that are not ours");
    fuzz::Check(!log.hasInputErrors() || log.hasErrors(), "input errors without errors");
    fuzz::Check(!log.errorsOnlyKeepable() || log.hasErrors(), "keepable errors without errors");
    const std::vector<XStr> lines = log.shownErrors();
    const size_t shown = lines.size();
    // The plain sentence for the lines is one of ours, never ffmpeg's text.
    const XStr plain = KRAPlainReasonFor(lines);
    fuzz::Check(plain.IsEmpty() || plain.View().find(L"The source") == 0, "a plain reason that is not ours");
    fuzz::Check(shown <= KRAFFmpegLog::kMaxDistinctLines + 1, "more lines shown than the bound");
    fuzz::Check(log.hasErrors() == (shown > 0), "errors and shown lines disagree");
    const size_t damage = log.shownDamage().size();
    fuzz::Check(damage <= KRAFFmpegLog::kMaxDistinctLines + 1, "more damage shown than the bound");
    fuzz::Check(log.hasInputDamage() == (damage > 0), "damage and shown lines disagree");
    const KRATrackCounts source = log.sourceTracks(), kept = log.keptTracks();
    fuzz::Check(kept.sound <= source.sound && kept.subtitles <= source.subtitles, "more tracks kept than there are");
    fuzz::Check(KRALeftOutTracksNote(source, kept).IsEmpty() ==
                    (kept.sound == source.sound && kept.subtitles == source.subtitles),
                "a note without a track left out, or none for one");
    // The output as ffmpeg describes it, and the settings checked against that description.
    const std::vector<KRADescribedStream>& described = log.outputStreams();
    fuzz::Check(described.size() <= KRAFFmpegLog::kMaxContexts, "more output streams than the bound");
    for (const KRADescribedStream& stream : described)
        fuzz::Check(stream.kind != KRAStreamKind::Other && stream.width >= 0 && stream.height >= 0 &&
                        stream.sampleRate >= 0 && stream.channels >= 0 && stream.frameRate >= 0,
                    "a described stream out of range");
    std::vector<XStr> notApplied;
    KRACheckPromises({{KRAOption::FrameRate, L"12", {}},
                      {KRAOption::PixelFormat, L"gray", {}},
                      {KRAOption::SampleRate, L"22050", {}},
                      {KRAOption::Channels, L"6", {}},
                      {KRAOption::Size, L"320x180", {}}},
                     described, notApplied);
    fuzz::Check(notApplied.size() <= 5, "more settings named than were promised");
    // ffmpeg's counts of what it wrote, and the output and the source measured by them.
    fuzz::Check(log.outputCounts().size() <= KRAFFmpegLog::kMaxContexts, "more counted streams than the bound");
    for (const auto& [index, counts] : log.outputCounts())
        fuzz::Check(index >= 0 && counts.frames >= -1 && counts.samples >= -1 && counts.packets >= -1,
                    "a count out of range");
    if (const std::optional<KRAProbedFile> output = KRAMeasuredOutput(described, log.outputCounts(), true)) {
        for (const KRAProbedStream& stream : output->streams)
            fuzz::Check(stream.lengthMS >= -1, "a negative length measured");
    }
    fuzz::Check(log.writtenBytes() >= -1, "a negative size of what ffmpeg wrote");
    const KRAProbedFile input = KRAProbedFileOf(log.firstInput());
    fuzz::Check(!input.readable || input.streams.size() == log.firstInput().streams.size(),
                "a source described with streams it does not have");
    return 0;
}
