/*
 * Answers questions about ffmpeg's output words from one table of spellings: KRAIsOption matches a
 * word against its rows, and every other question (last value, presence, removal, encoder, drop,
 * maps) is asked through it over the run's word list. A row's alone flag says whether the bare
 * name counts, and its kind letter says which stream specifier it accepts. Whether an option takes
 * a value comes from ffmpeg's own option table, looked up by the option's first spelling. The
 * engine's named arguments are pulled out of the argument text here too, before the words reach
 * ffmpeg.
 */
#include "engine/words/KRAOptionWords.h"

#include <algorithm>
#include <cwctype>

#include "engine/words/KRAArgText.h"

namespace {

// One spelling of an option: the name after the "-", whether it means the option written
// alone, and the stream kind a specifier after it must name ("v" in "-c:v"); 0 where the option
// takes no specifier.
struct Spelling {
    KRAOption option;
    const wchar_t* name;
    // False where the bare name means another option: "-b" alone is the picture's rate and
    // "-frames" alone the picture's count, so their sound rows match only with ":a".
    bool alone;
    // Compared with the lower-cased letter after the first ":" of a word.
    wchar_t kind;
};

// Every spelling the engine reads. ffmpeg takes "-b" alone as the picture's bit rate, "-c"
// and "-codec" alone as every stream's encoder.
constexpr Spelling kSpellings[] = {
    {KRAOption::Format, L"f", true, 0},
    {KRAOption::Target, L"target", true, 0},
    {KRAOption::VideoCodec, L"c", true, L'v'},
    {KRAOption::VideoCodec, L"codec", true, L'v'},
    {KRAOption::VideoCodec, L"vcodec", true, L'v'},
    {KRAOption::AudioCodec, L"c", true, L'a'},
    {KRAOption::AudioCodec, L"codec", true, L'a'},
    {KRAOption::AudioCodec, L"acodec", true, L'a'},
    {KRAOption::SubtitleCodec, L"c", true, L's'},
    {KRAOption::SubtitleCodec, L"codec", true, L's'},
    {KRAOption::SubtitleCodec, L"scodec", true, L's'},
    {KRAOption::VideoFilter, L"vf", true, L'v'},
    {KRAOption::VideoFilter, L"filter", false, L'v'},
    {KRAOption::AudioFilter, L"af", true, L'a'},
    {KRAOption::AudioFilter, L"filter", false, L'a'},
    {KRAOption::VideoBitrate, L"b", true, L'v'},
    {KRAOption::VideoBitrate, L"vb", true, L'v'},
    {KRAOption::AudioBitrate, L"b", false, L'a'},
    {KRAOption::AudioBitrate, L"ab", true, L'a'},
    {KRAOption::SampleRate, L"ar", true, L'a'},
    {KRAOption::Channels, L"ac", true, L'a'},
    {KRAOption::PixelFormat, L"pix_fmt", true, L'v'},
    {KRAOption::FrameRate, L"r", true, L'v'},
    {KRAOption::Size, L"s", true, L'v'},
    {KRAOption::Map, L"map", true, 0},
    {KRAOption::NoPicture, L"vn", true, 0},
    {KRAOption::NoSound, L"an", true, 0},
    {KRAOption::NoSubtitles, L"sn", true, 0},
    {KRAOption::SoundFrames, L"frames", false, L'a'},
    {KRAOption::SoundFrames, L"aframes", true, L'a'},
    {KRAOption::Frames, L"frames", true, L'v'},
    {KRAOption::Frames, L"vframes", true, L'v'},
    {KRAOption::FileSize, L"fs", true, 0},
    {KRAOption::Shortest, L"shortest", true, 0},
    {KRAOption::FrameTiming, L"vsync", true, L'v'},
    {KRAOption::FrameTiming, L"fps_mode", true, L'v'},
    {KRAOption::FrameTiming, L"enc_time_base", true, L'v'},
    {KRAOption::CopyTimes, L"copyts", true, 0},
};

// Whether the option is a switch, which takes no value: ffmpeg's table of its options says, as it
// does for the words of a whole command.
bool TakesNoValue(KRAOption option)
{
    // Only the option's first row is asked; an option with no row counts as taking a value.
    const auto spelling = std::find_if(std::begin(kSpellings), std::end(kSpellings),
                                       [option](const Spelling& row) { return row.option == option; });
    return spelling != std::end(kSpellings) && !ffmpegOptionTakesValue(XStr(L"-") + spelling->name);
}

// A cover is a picture stream to ffmpeg's words: "-c:v" encodes it, "-vn" leaves it out.
KRAOption CodecOption(KRAStreamKind kind)
{
    // Other falls to the subtitle encoder here; KRACodecOf returns before asking for it.
    return kind == KRAStreamKind::Picture || kind == KRAStreamKind::Cover ? KRAOption::VideoCodec
           : kind == KRAStreamKind::Sound                                 ? KRAOption::AudioCodec
                                                                          : KRAOption::SubtitleCodec;
}

// The letter of the kind in a stream specifier ("0:a:1"); none for a stream of no such kind.
wchar_t KindLetter(KRAStreamKind kind)
{
    switch (kind) {
    case KRAStreamKind::Picture:
    case KRAStreamKind::Cover:
        return L'v';
    case KRAStreamKind::Sound:
        return L'a';
    case KRAStreamKind::Subtitle:
        return L's';
    // 0 is no letter a specifier starts with, so KRAMapChoosesKind and KRAMappedTrack answer no
    // for Other.
    default:
        return 0;
    }
}

// The map without the first input's number and a trailing "?": "0:a:1?" gives "a:1", "0" "".
// False for a map of another input or of a graph.
bool InputMapSpecifier(std::wstring_view map, std::wstring& specifier)
{
    std::wstring value(map);
    if (!value.empty() && value.back() == L'?')
        value.pop_back();
    // A negative map's "-" goes too, so "-0:s?" gives "s"; callers that must tell a negative map
    // apart test the first character themselves.
    if (!value.empty() && value[0] == L'-')
        value.erase(0, 1);
    if (value == L"0") {
        specifier.clear();
        return true;
    }
    // Any other input ("1:a") or a graph label ("[v]") fails here.
    if (value.rfind(L"0:", 0) != 0)
        return false;
    specifier = value.substr(2);
    return true;
}

} // namespace

bool KRAIsOption(std::wstring_view word, KRAOption option)
{
    if (word.size() < 2 || word[0] != L'-')
        return false;
    // The name runs from after the "-" to the first ":": "-c:v:0" gives "c", "-pix_fmt" the whole
    // rest.
    const size_t colon = word.find(L':');
    const std::wstring_view name = word.substr(1, colon == std::wstring::npos ? std::wstring::npos : colon - 1);
    // Lower-cased so "-c:V" reads as "-c:v"; a ":" at the very end gives no kind.
    const wchar_t kind = colon == std::wstring::npos || colon + 1 >= word.size()
                             ? wchar_t(0)
                             : static_cast<wchar_t>(std::towlower(word[colon + 1]));
    // A specifier is one letter, alone or before the next ":" ("v", "v:0"); a number or a
    // program's specifier names no kind.
    const bool oneLetter = colon != std::wstring::npos && (colon + 2 == word.size() || word[colon + 2] == L':');
    return std::any_of(std::begin(kSpellings), std::end(kSpellings), [&](const Spelling& spelling) {
        if (spelling.option != option || name != spelling.name)
            return false;
        // A bare word matches only rows with alone set: "-b" is VideoBitrate, never AudioBitrate.
        if (colon == std::wstring::npos)
            return spelling.alone;
        // Rows with kind 0 never take a specifier, so "-map:0" is no Map; "-c:a" matches the
        // AudioCodec row only, and "-c:0" none, since no row's kind is a digit.
        return spelling.kind != 0 && oneLetter && kind == spelling.kind;
    });
}

std::wstring KRALastValue(const KRAWordList& words, KRAOption option)
{
    std::wstring value;
    // The loop stops one short of the end, so an option written as the last word, with no value
    // after it, is not read. Each match overwrites: "-c:v libx264 -c:v copy" gives "copy".
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (KRAIsOption(words[i], option))
            value = words[i + 1];
    }
    return value;
}

bool KRAHasOption(const KRAWordList& words, KRAOption option)
{
    // A valued option counts only with a non-empty last value; a switch counts wherever any word
    // spells it.
    if (!TakesNoValue(option))
        return !KRALastValue(words, option).empty();
    return std::any_of(words.begin(), words.end(),
                       [option](const std::wstring& word) { return KRAIsOption(word, option); });
}

KRAWordList KRARemoveOption(KRAWordList& words, KRAOption option)
{
    KRAWordList values;
    const size_t width = TakesNoValue(option) ? 1 : 2;
    for (size_t i = 0; i < words.size();) {
        // After an erase i stays, so the word that moved into place is tested too; a valued option
        // as the very last word has no value and is kept.
        if (KRAIsOption(words[i], option) && i + width <= words.size()) {
            if (width == 2)
                values.push_back(words[i + 1]);
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + width));
        } else {
            ++i;
        }
    }
    return values;
}

std::wstring KRACodecOf(const KRAWordList& words, KRAStreamKind kind)
{
    if (kind == KRAStreamKind::Other)
        return std::wstring();
    // Lower-cased so "COPY" and "copy" compare equal in KRACopies.
    return XLower(KRALastValue(words, CodecOption(kind)));
}

bool KRACopies(const KRAWordList& words, KRAStreamKind kind)
{
    return KRACodecOf(words, kind) == L"copy";
}

bool KRADrops(const KRAWordList& words, KRAStreamKind kind)
{
    switch (kind) {
    case KRAStreamKind::Picture:
    case KRAStreamKind::Cover:
        // A cover is dropped with the picture by "-vn".
        return KRAHasOption(words, KRAOption::NoPicture);
    case KRAStreamKind::Sound:
        return KRAHasOption(words, KRAOption::NoSound);
    case KRAStreamKind::Subtitle:
        return KRAHasOption(words, KRAOption::NoSubtitles);
    default:
        return false;
    }
}

bool KRASilencesSound(const KRAWordList& words)
{
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        // Any such pair counts, not only the last, and only the word "0" exactly: "00" does not.
        if (KRAIsOption(words[i], KRAOption::SoundFrames) && words[i + 1] == L"0")
            return true;
    }
    return false;
}

KRAWordList KRAInputMaps(const KRAWordList& words)
{
    KRAWordList maps;
    std::wstring specifier;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!KRAIsOption(words[i], KRAOption::Map))
            continue;
        // The word is kept as written, "-" and "?" included; only maps of input 0 pass.
        if (InputMapSpecifier(words[i + 1], specifier))
            maps.push_back(words[i + 1]);
        // Skips the value so it is never read as an option.
        ++i;
    }
    return maps;
}

bool KRAMapsGraph(const KRAWordList& words)
{
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        // A graph's output label starts with "[".
        if (KRAIsOption(words[i], KRAOption::Map) && !words[i + 1].empty() && words[i + 1][0] == L'[')
            return true;
    }
    return false;
}

bool KRAMapChoosesKind(std::wstring_view map, KRAStreamKind kind)
{
    std::wstring specifier;
    // The "-" is tested here because InputMapSpecifier strips it: "-0:s" takes streams out and
    // chooses none. The letter must stand alone or before ":", so "0:s:1" chooses subtitles and
    // "0" chooses no kind.
    return !map.empty() && map[0] != L'-' && InputMapSpecifier(map, specifier) && !specifier.empty() &&
           specifier[0] == KindLetter(kind) && (specifier.size() == 1 || specifier[1] == L':');
}

bool KRAMapsKind(const KRAWordList& words, KRAStreamKind kind)
{
    const KRAWordList maps = KRAInputMaps(words);
    return std::any_of(maps.begin(), maps.end(),
                       [kind](const std::wstring& map) { return KRAMapChoosesKind(map, kind); });
}

int KRAMappedTrack(const std::wstring& map, KRAStreamKind kind)
{
    std::wstring specifier;
    // Needs the kind, a ":" and a digit: "0:a:2?" gives 2, while "0:a" and "0:a:m:language:eng"
    // give -1; wcstol stops at the first non-digit.
    if (map.empty() || map[0] == L'-' || !InputMapSpecifier(map, specifier) || specifier.size() < 3 ||
        specifier[0] != KindLetter(kind) || specifier[1] != L':' || !std::iswdigit(specifier[2]))
        return -1;
    return static_cast<int>(std::wcstol(specifier.c_str() + 2, nullptr, 10));
}

KRAWordList KRAWordsOf(const XStrList& list)
{
    KRAWordList words;
    for (int64_t i = 0; i < list.Count(); ++i)
        words.push_back(Wide(list[i]));
    return words;
}

XStrList KRAListOf(const KRAWordList& words)
{
    XStrList list;
    for (const std::wstring& word : words)
        list.Add(word.c_str());
    return list;
}

namespace {

// Each named argument and the place its value goes.
struct NamedArgument {
    const wchar_t* name;
    // Null where the argument is only taken out and its value thrown away.
    XStr& (*place)(KRANamedArguments&);
};

constexpr NamedArgument kNamedArguments[] = {
    {L"fextension", nullptr}, // the output's extension: the destination has it already
    {L"loopvideo", [](KRANamedArguments& n) -> XStr& { return n.loop; }},
    {L"prev_gen_encNset", [](KRANamedArguments& n) -> XStr& { return n.special.prevGenEncNset; }},
    {L"prev_gen_ufe", [](KRANamedArguments& n) -> XStr& { return n.special.prevGenUfe; }},
    {L"prev_gen_gfe", [](KRANamedArguments& n) -> XStr& { return n.special.prevGenGfe; }},
    {L"prev_gen_gtf", [](KRANamedArguments& n) -> XStr& { return n.special.prevGenGtf; }},
    {L"prev_gen_inputval", [](KRANamedArguments& n) -> XStr& { return n.special.prevGenInputval; }},
    {L"prev_gen_firstdelay", [](KRANamedArguments& n) -> XStr& { return n.special.prevGenFirstdelay; }},
    {L"contact_col", [](KRANamedArguments& n) -> XStr& { return n.special.contactCol; }},
    {L"contact_row", [](KRANamedArguments& n) -> XStr& { return n.special.contactRow; }},
    {L"contact_png", [](KRANamedArguments& n) -> XStr& { return n.special.contactPng; }},
    {L"contact_jpeg", [](KRANamedArguments& n) -> XStr& { return n.special.contactJpeg; }},
    {L"contact_width", [](KRANamedArguments& n) -> XStr& { return n.special.contactWidth; }},
    {L"contact_backcol", [](KRANamedArguments& n) -> XStr& { return n.special.contactBackcol; }},
    {L"contact_topinfo", [](KRANamedArguments& n) -> XStr& { return n.special.contactTopinfo; }},
    {L"contact_timestamp", [](KRANamedArguments& n) -> XStr& { return n.special.contactTimestamp; }},
    {L"contact_padding", [](KRANamedArguments& n) -> XStr& { return n.special.contactPadding; }},
    {L"fadein", [](KRANamedArguments& n) -> XStr& { return n.effects.fadeIn; }},
    {L"fadeout", [](KRANamedArguments& n) -> XStr& { return n.effects.fadeOut; }},
    {L"afadein", [](KRANamedArguments& n) -> XStr& { return n.effects.aFadeIn; }},
    {L"afadeout", [](KRANamedArguments& n) -> XStr& { return n.effects.aFadeOut; }},
    {L"trimstart", [](KRANamedArguments& n) -> XStr& { return n.effects.trimStart; }},
    {L"trimend", [](KRANamedArguments& n) -> XStr& { return n.effects.trimEnd; }},
};

} // namespace

KRANamedArguments KRAPullNamedArguments(XStr& args)
{
    KRANamedArguments named;
    for (const NamedArgument& argument : kNamedArguments) {
        // Every row is pulled, placed or not, so "-fextension" is taken out of args too.
        const XStr value = pullArgument(argument.name, args);
        if (argument.place)
            argument.place(named) = value;
    }
    // Inputs named in the arguments must follow the sources: in their place among the output
    // options, ffmpeg would take the options before them for their own.
    named.inputs = pullArgumentValues(L"i", args);
    return named;
}

bool KRAEndsEarly(const KRAWordList& words)
{
    // "-frames:a 0" silences rather than ends, so only another last value counts: "-frames:a 0
    // -frames:a 100" ends early, "-frames:a 100 -frames:a 0" does not.
    const std::wstring soundFrames = KRALastValue(words, KRAOption::SoundFrames);
    return KRAHasOption(words, KRAOption::Frames) || KRAHasOption(words, KRAOption::FileSize) ||
           KRAHasOption(words, KRAOption::Shortest) || (!soundFrames.empty() && soundFrames != L"0");
}

bool KRASetsFrameTimes(const KRAWordList& words)
{
    return KRAHasOption(words, KRAOption::FrameTiming) || KRAHasOption(words, KRAOption::CopyTimes);
}
