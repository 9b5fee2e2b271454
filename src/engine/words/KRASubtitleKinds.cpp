#include "engine/words/KRASubtitleKinds.h"

#include <algorithm>
#include <optional>

#include "engine/words/KRAContainers.h"
#include "engine/words/KRASettingsFit.h"

namespace {

// The encoder that writes a track of the codec in its own kind; empty for one not known here
// (a picture subtitle), which ffmpeg's own choice is left to.
std::wstring EncoderOfKind(const std::wstring& codec)
{
    if (codec == L"subrip" || codec == L"text" || codec == L"mov_text")
        return L"srt";
    if (codec == L"webvtt")
        return L"webvtt";
    if (codec == L"ass" || codec == L"ssa")
        return L"ass";
    return std::wstring();
}

// The source's subtitle tracks the output holds, in its order; nullopt where the words do not
// tell (a map leaving a track out, a map of another input or of a graph).
std::optional<std::vector<size_t>> KeptTracks(const KRAWordList& words, size_t tracks)
{
    std::vector<size_t> kept;
    const KRAWordList maps = KRAInputMaps(words);
    size_t allMaps = 0;
    for (size_t i = 0; i + 1 < words.size(); ++i)
        allMaps += KRAIsOption(words[i], KRAOption::Map) ? 1 : 0;
    if (maps.size() != allMaps)
        return std::nullopt;
    // Without a map ffmpeg keeps the first.
    if (maps.empty())
        return tracks == 0 ? kept : std::vector<size_t>{0};
    for (const std::wstring& map : maps) {
        if (map.rfind(L"-", 0) == 0)
            return std::nullopt;
        const int track = KRAMappedTrack(map, KRAStreamKind::Subtitle);
        if (track >= 0 && static_cast<size_t>(track) < tracks) {
            kept.push_back(static_cast<size_t>(track));
        } else if (track < 0 && KRAMapChoosesKind(map, KRAStreamKind::Subtitle)) {
            for (size_t one = 0; one < tracks; ++one)
                kept.push_back(one);
        }
    }
    return kept;
}

} // namespace

bool KRAMayHoldSubtitles(const KRAWordList& words, const std::wstring& dest)
{
    const KRAContainer* row = KRAContainerNamed(KRAOutputContainer(words, dest));
    return row && (!row->subtitles || *row->subtitles) && !KRADrops(words, KRAStreamKind::Subtitle);
}

bool KRASubtitleKindsMatter(const KRAWordList& words, const std::wstring& dest)
{
    const KRAContainer* row = KRAContainerNamed(KRAOutputContainer(words, dest));
    return row && row->textSubtitlesAsAss && !KRADrops(words, KRAStreamKind::Subtitle) &&
           KRACodecOf(words, KRAStreamKind::Subtitle).empty();
}

void KRAKeepSubtitleKinds(KRAWordList& words, const std::wstring& dest, const std::vector<std::wstring>& sourceCodecs)
{
    if (!KRASubtitleKindsMatter(words, dest))
        return;
    const std::optional<std::vector<size_t>> kept = KeptTracks(words, sourceCodecs.size());
    if (!kept || kept->empty())
        return;
    std::vector<std::wstring> encoders;
    for (const size_t track : *kept) {
        encoders.push_back(EncoderOfKind(sourceCodecs[track]));
        if (encoders.back().empty())
            return;
    }
    if (std::all_of(encoders.begin(), encoders.end(), [&](const std::wstring& one) { return one == encoders[0]; })) {
        words.insert(words.end(), {L"-c:s", encoders[0]});
        return;
    }
    for (size_t i = 0; i < encoders.size(); ++i)
        words.insert(words.end(), {L"-c:s:" + std::to_wstring(i), encoders[i]});
}

XStr KRAStyledSubtitlesNote(const KRAWordList& words, const std::wstring& dest,
                            const std::vector<std::wstring>& sourceCodecs)
{
    const KRAContainer* row = KRAContainerNamed(KRAOutputContainer(words, dest));
    if (!row || KRADrops(words, KRAStreamKind::Subtitle))
        return XStr();
    std::wstring written = KRACodecOf(words, KRAStreamKind::Subtitle);
    if (written.empty() || written == L"copy")
        written = row->subtitles ? row->subtitles : L"";
    if (EncoderOfKind(written) != L"srt" && written != L"webvtt" && written != L"srt")
        return XStr();
    const std::optional<std::vector<size_t>> kept = KeptTracks(words, sourceCodecs.size());
    if (!kept || std::none_of(kept->begin(), kept->end(),
                              [&](size_t track) { return EncoderOfKind(sourceCodecs[track]) == L"ass"; }))
        return XStr();
    return XStr((L"The source's styled subtitles (ASS) were written as plain text, without their styles: the " +
                 std::wstring(row->shown) + L" container holds subtitles as plain text only")
                    .c_str());
}
