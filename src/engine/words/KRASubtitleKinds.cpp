/*
 * Decides whether ffmpeg would turn the output's text subtitles into ASS on its own and, if so,
 * adds a subtitle encoder to the words; it also words a note when styled input subtitles were
 * written out as plain text. KRASubtitleKindsMatter is the gate KRAKeepSubtitleKinds checks first.
 * The note sorts ffmpeg's described streams by codec through EncoderOfKind.
 */
#include "engine/words/KRASubtitleKinds.h"

#include <algorithm>

#include "engine/words/KRAContainers.h"
#include "engine/words/KRASettingsFit.h"

namespace {

// The kind of a subtitle codec: "srt" for plain text, "webvtt", "ass" for a styled script; empty
// for one not known here (a picture subtitle).
std::wstring EncoderOfKind(const std::wstring& codec)
{
    // mov_text is plain text too, so it counts as SRT here.
    if (codec == L"subrip" || codec == L"text" || codec == L"mov_text")
        return L"srt";
    if (codec == L"webvtt")
        return L"webvtt";
    if (codec == L"ass" || codec == L"ssa")
        return L"ass";
    return std::wstring();
}

} // namespace

bool KRASubtitleKindsMatter(const KRAWordList& words, const std::wstring& dest)
{
    const KRAContainer* row = KRAOutputRow(words, dest);
    // All must hold: the container writes text subtitles as ASS, the words do not drop subtitles,
    // and no subtitle codec is named yet, so a codec the user chose is never overridden.
    return row && row->textSubtitlesAsAss && !KRADrops(words, KRAStreamKind::Subtitle) &&
           KRACodecOf(words, KRAStreamKind::Subtitle).empty();
}

void KRAKeepSubtitleKinds(KRAWordList& words, const std::wstring& dest, std::wstring_view source)
{
    if (!KRASubtitleKindsMatter(words, dest))
        return;
    // The source's container is looked up from its lowercased name with no words; an unknown name
    // gives null, and then subtitles are copied.
    const KRAContainer* from = KRAOutputRow({}, XLower(source));
    // The MP4 family's plain text is mov_text.
    const bool movText = from && KRAInMovFamily(*from);
    words.insert(words.end(), {L"-c:s", movText ? L"srt" : L"copy"});
}

XStr KRAStyledSubtitlesNote(const std::vector<KRADescribedStream>& input, const std::vector<KRADescribedStream>& output,
                            const std::wstring& container)
{
    // One kind per subtitle stream, in stream order; codecs not known here give empty entries.
    const auto subtitles = [](const std::vector<KRADescribedStream>& streams) {
        std::vector<std::wstring> kinds;
        for (const KRADescribedStream& stream : streams)
            if (stream.kind == KRAStreamKind::Subtitle)
                kinds.push_back(EncoderOfKind(stream.codec));
        return kinds;
    };
    const std::vector<std::wstring> from = subtitles(input), to = subtitles(output);
    const auto styled = [](const std::wstring& kind) { return kind == L"ass"; };
    const auto known = [](const std::wstring& kind) { return !kind.empty(); };
    // A note only when every input subtitle is ASS, every output subtitle's kind is known, and at
    // least one output subtitle is not ASS: input [ass] with output [srt] gives the note, input
    // [ass, srt] gives none.
    if (from.empty() || to.empty() || !std::all_of(from.begin(), from.end(), styled) ||
        !std::all_of(to.begin(), to.end(), known) || std::all_of(to.begin(), to.end(), styled))
        return XStr();
    return XStr((L"The source's styled subtitles (ASS) were written as plain text, without their styles: the " +
                 container + L" container holds subtitles as plain text only")
                    .c_str());
}
