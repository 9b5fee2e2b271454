#include "engine/words/KRAJoinedTags.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAFilterChains.h"

namespace {

// The index-th stream of the kind in a part (a picture: not a cover); none where it has fewer.
const KRAProbedStream* NthOfKind(const KRAProbedFile& part, KRAProbedStream::Kind kind, size_t index)
{
    for (const KRAProbedStream& stream : part.streams)
        if (stream.kind == kind && index-- == 0)
            return &stream;
    return nullptr;
}

// The output tracks of one kind, as the parts' tracks they hold.
std::vector<size_t> OutputTracksOf(const KRAJoinKept& kept, const KRAProbedFile& first, KRAProbedStream::Kind kind)
{
    std::vector<size_t> tracks;
    for (const int track : kept.tracks)
        tracks.push_back(static_cast<size_t>(std::max(0, track)));
    if (kept.all) {
        tracks.clear();
        while (NthOfKind(first, kind, tracks.size()))
            tracks.push_back(tracks.size());
    }
    return tracks;
}

// The output track as a sentence names it ("sound track 2"; the first picture: "pictures").
XStr TrackName(KRAProbedStream::Kind kind, size_t output)
{
    if (kind == KRAProbedStream::Picture && output == 0)
        return XStr(L"pictures");
    const wchar_t* name = kind == KRAProbedStream::Picture ? L"picture track "
                          : kind == KRAProbedStream::Sound ? L"sound track "
                                                           : L"subtitle track ";
    return XStr(name) + XStr::FromULong(output + 1);
}

} // namespace

KRAJoinedTags KRAJoinedTagsOf(const std::vector<KRAProbedFile>& parts, const KRAJoinKept& picture,
                              const KRAJoinKept& sound, const KRAJoinKept& subtitle)
{
    KRAJoinedTags joined;
    if (parts.empty())
        return joined;
    for (auto [kind, kept, letter] : {std::tuple{KRAProbedStream::Picture, &picture, L"v"},
                                      {KRAProbedStream::Sound, &sound, L"a"},
                                      {KRAProbedStream::Subtitle, &subtitle, L"s"}}) {
        const std::vector<size_t> tracks = OutputTracksOf(*kept, parts.front(), kind);
        for (size_t output = 0; output < tracks.size(); ++output) {
            const XStr spec = XStr(L"-metadata:s:") + letter + L":" + XStr::FromULong(output) + L" ";
            for (auto [key, member] :
                 {std::pair{L"language", &KRAProbedStream::language}, {L"title", &KRAProbedStream::title}}) {
                // What the parts that name one say: a tag only one part's track has would name
                // the others' wrongly too.
                std::vector<std::wstring> said;
                for (const KRAProbedFile& part : parts) {
                    const KRAProbedStream* stream = NthOfKind(part, kind, tracks[output]);
                    if (stream && !(stream->*member).empty() &&
                        std::find(said.begin(), said.end(), stream->*member) == said.end())
                        said.push_back(stream->*member);
                }
                if (said.empty())
                    continue;
                const XStr value = said.size() == 1 ? XStr(said.front().c_str()) : XStr();
                AppendText(joined.words, spec + quoteArgValue(XStr(key) + L"=" + value));
                if (said.size() > 1)
                    joined.differences.push_back(XStr(L"The parts' ") + TrackName(kind, output) + L" name the " + key +
                                                 L"s '" + XStr(said[0].c_str()) + L"' and '" + XStr(said[1].c_str()) +
                                                 L"': the joined track holds both and names neither");
            }
        }
    }
    return joined;
}
