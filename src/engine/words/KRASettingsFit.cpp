#include "engine/words/KRASettingsFit.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <functional>
#include <optional>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRAOptionWords.h"

namespace {

using Words = KRAWordList;

bool IsOneOf(const std::wstring& word, std::initializer_list<const wchar_t*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const wchar_t* name) { return word == name; });
}

// Adds a filter at the end of the first chain of the option, or as a chain of its own.
void AddToFilterChain(Words& words, KRAOption option, const wchar_t* spelling, const std::wstring& filter)
{
    const auto chain = std::find_if(words.begin(), words.end(),
                                    [option](const std::wstring& word) { return KRAIsOption(word, option); });
    if (chain != words.end() && chain + 1 != words.end() && !(chain + 1)->empty()) {
        *(chain + 1) += L"," + filter;
    } else {
        words.push_back(spelling);
        words.push_back(filter);
    }
}

// The effect a filter of the chain comes from, as the user knows it.
std::wstring EffectOfFilter(const std::wstring& filter)
{
    static const std::pair<const wchar_t*, const wchar_t*> kEffects[] = {
        {L"fade", L"Fade"},
        {L"afade", L"Fade"},
        {L"loudnorm", L"Audio Normalize"},
        {L"dynaudnorm", L"Audio Normalize"},
        {L"scale", L"Scale"},
        {L"yadif", L"Deinterlace"},
        {L"bwdif", L"Deinterlace"},
        {L"fps", L"Frame Rate"},
        {L"crop", L"Crop"},
        {L"pad", L"Canvas Size"},
        {L"vflip", L"Flip"},
        {L"hflip", L"Flip"},
        {L"rotate", L"Rotate"},
        {L"setpts", L"Speed Adjust"},
        {L"atempo", L"Speed Adjust"},
        {L"reverse", L"Reverse"},
        {L"areverse", L"Reverse"},
        {L"removegrain", L"Denoiser (Spatial Denoiser)"},
        {L"vaguedenoiser", L"Denoiser (Wavelet)"},
        {L"hqdn3d", L"Denoiser (High Precision 3D)"},
        {L"eq", L"Brightness & Contrast"},
        {L"hue", L"Hue & Saturation"},
        {L"unsharp", L"Sharpen & Blur"},
    };
    // Canvas Size keeps the picture's size before it pads it: that scale is its own.
    if (filter == L"scale=iw:ih")
        return L"Canvas Size";
    const std::wstring name = filter.substr(0, filter.find(L'='));
    for (const auto& [known, effect] : kEffects) {
        if (name == known)
            return effect;
    }
    return L"the filter '" + name + L"'";
}

// The filters of the chains, in order.
Words FiltersOf(const Words& chains)
{
    Words filters;
    for (const std::wstring& chain : chains) {
        for (const std::wstring& filter : ChainFilters(XStr(chain.c_str())))
            filters.push_back(filter);
    }
    return filters;
}

// Who asked for the filters of a stream's chains, joined with "and": each effect by its name,
// once, and the filters of the user's own text ([Custom], the [Custom FFmpeg settings] page) as
// theirs, in their own words, for no effect was added for them. own: the filters of that text
// for the stream ("-af" or "-vf"); each stands for one filter of the chains.
struct FilterAskers {
    std::wstring names;
    bool effects = false; // an effect is named
    size_t own = 0;       // the filters of the user's own text among them
};
FilterAskers AskersOf(const Words& filters, Words own, KRAOption option)
{
    FilterAskers askers;
    Words names, mine;
    size_t mineAt = 0;
    for (const std::wstring& filter : filters) {
        if (const auto at = std::find(own.begin(), own.end(), filter); at != own.end()) {
            own.erase(at);
            if (mine.empty()) {
                mineAt = names.size();
                names.emplace_back();
            }
            mine.push_back(filter);
            continue;
        }
        const std::wstring name = EffectOfFilter(filter);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        askers.effects = true;
    }
    if (!mine.empty()) {
        const bool sound = option == KRAOption::AudioFilter;
        std::wstring words = sound ? L"-af " : L"-vf ";
        for (size_t i = 0; i < mine.size(); ++i)
            words += (i == 0 ? L"" : L",") + mine[i];
        names[mineAt] = std::wstring(L"your own ffmpeg text's ") + (sound ? L"sound " : L"picture ") +
                        (mine.size() == 1 ? L"filter (" : L"filters (") + words + L")";
    }
    askers.own = mine.size();
    for (size_t i = 0; i < names.size(); ++i)
        askers.names += (i == 0 ? L"" : i + 1 == names.size() ? L" and " : L", ") + names[i];
    // It begins the sentence.
    if (!askers.names.empty())
        askers.names[0] = static_cast<wchar_t>(std::towupper(askers.names[0]));
    return askers;
}

// "44.1 kHz", "48 kHz".
std::wstring RateText(long hz)
{
    const XStr khz = XStr::FromDouble(static_cast<double>(hz) / 1000.0, 3, false);
    return Wide(khz) + L" kHz";
}

// Encoders of the older pages that take 8-bit 4:2:0 pictures only: any other format asked for
// is quietly replaced by ffmpeg.
bool TakesOnly420(const std::wstring& encoder)
{
    return IsOneOf(encoder, {L"wmv1", L"wmv2", L"msmpeg4", L"msmpeg4v2", L"msmpeg4v3", L"mpeg4", L"libxvid", L"h263",
                             L"h263p", L"flv", L"flv1", L"mpeg1video", L"libvpx"});
}

// The encoder ffmpeg picks for a container's picture when none is named.
std::wstring DefaultVideoEncoder(const std::wstring& container)
{
    if (container == L"avi")
        return L"mpeg4";
    if (container == L"flv")
        return L"flv1";
    if (container == L"asf" || container == L"wmv")
        return L"msmpeg4";
    if (container == L"webm")
        return L"libvpx-vp9";
    if (container == L"vob")
        return L"mpeg2video";
    return std::wstring();
}

// The subtitle codec a container takes from any text subtitle; "" when it holds none, nullopt
// when it is not known here (ffmpeg's own choice stands).
std::optional<std::wstring> SubtitleCodecOf(const std::wstring& container)
{
    if (IsOneOf(container, {L"mov", L"mp4", L"m4v", L"3gp", L"3g2", L"ipod"}))
        return std::wstring(L"mov_text");
    if (container == L"webm")
        return std::wstring(L"webvtt");
    if (IsOneOf(container, {L"avi", L"asf", L"wmv", L"flv", L"gif", L"mp3", L"wav", L"m4a", L"aac", L"adts", L"flac",
                            L"ogg", L"oga", L"opus", L"aiff"}))
        return std::wstring();
    return std::nullopt;
}

// How a container is called in a sentence.
std::wstring ContainerName(const std::wstring& container)
{
    if (container == L"asf")
        return L"WMV";
    std::wstring upper = container;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

void FitSubtitles(Words& words, const std::wstring& container, KRASettingsFit& fit)
{
    const std::optional<std::wstring> codec = SubtitleCodecOf(container);
    if (!codec)
        return;
    if (codec->empty())
        fit.noSubtitles = XStr((L"the " + ContainerName(container) + L" container holds no subtitles").c_str());
    // A copy of text subtitles into a container of another codec would fail: the container's
    // codec is what it takes. Any other codec named stays.
    const std::wstring named = KRACodecOf(words, KRAStreamKind::Subtitle);
    if (KRADrops(words, KRAStreamKind::Subtitle) || (!named.empty() && named != L"copy"))
        return;
    bool mapped = false;
    for (size_t i = 0; i + 1 < words.size();) {
        if (KRAIsOption(words[i], KRAOption::Map) && KRAMapChoosesKind(words[i + 1], KRAStreamKind::Subtitle)) {
            mapped = true;
            if (codec->empty()) {
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 2));
                continue;
            }
        }
        ++i;
    }
    if (mapped && !codec->empty()) {
        words.push_back(L"-c:s");
        words.push_back(*codec);
    }
}

// FLV holds one picture and one sound track, a sound file one sound track: a map of all of
// either kind keeps the first.
void FitSingleTracks(Words& words, const std::wstring& container, KRASettingsFit& fit)
{
    const bool flv = container == L"flv";
    if (!flv && !IsOneOf(container, {L"wav", L"mp3", L"flac", L"aac", L"adts"}))
        return;
    fit.oneSoundTrack = XStr((L"the " + ContainerName(container) + L" container holds one sound track").c_str());
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!KRAIsOption(words[i], KRAOption::Map))
            continue;
        std::wstring& value = words[i + 1];
        if (value == L"0:a" || value == L"0:a?")
            value = L"0:a:0?";
        else if (flv && (value == L"0:v" || value == L"0:v?"))
            value = L"0:v:0?";
    }
}

// A stream the arguments copy, and the settings a copy passes over.
struct CopiedStream {
    KRAOption filter;
    const wchar_t* what;    // "the sound"
    const wchar_t* encoded; // what can be changed when it is encoded: "sound"
    const wchar_t* choose;  // the way out: "Choose a sound option that encodes"
    std::vector<std::pair<KRAOption, const wchar_t*>> settings;
};

const CopiedStream kCopiedSound{KRAOption::AudioFilter,
                                L"the sound",
                                L"sound",
                                L"Choose a sound option that encodes",
                                {{KRAOption::AudioBitrate, L"Audio Bitrate"},
                                 {KRAOption::Channels, L"Audio Channel Count"},
                                 {KRAOption::SampleRate, L"Audio Resample"}}};
const CopiedStream kCopiedPicture{
    KRAOption::VideoFilter,
    L"the picture",
    L"a picture",
    L"Choose an encoder that encodes the picture",
    {{KRAOption::PixelFormat, L"Pixel Format"}, {KRAOption::FrameRate, L"Frame Rate"}, {KRAOption::Size, L"Scale"}}};

// The one sentence for filters asked of a copied stream; the way out takes out what was asked,
// an effect or the user's own words.
XStr CopyRefusal(const FilterAskers& askers, const CopiedStream& stream)
{
    const std::wstring out = !askers.own       ? L"take the effect out"
                             : askers.effects  ? L"take them out"
                             : askers.own == 1 ? L"take the filter out of your own text"
                                               : L"take the filters out of your own text";
    return XStr((askers.names + L" cannot be applied: " + stream.what + L" is copied unchanged, and only " +
                 stream.encoded + L" that is encoded can be changed. " + stream.choose + L", or " + out + L".")
                    .c_str());
}

// Takes out of the words what a copied stream passes over, each named; false (fit.refused
// said) when a filter is given for it, which ffmpeg would refuse. own: the user's own words.
bool FitCopiedStream(Words& words, const CopiedStream& stream, KRASettingsFit& fit, Words own)
{
    const Words filters = FiltersOf(KRARemoveOption(words, stream.filter));
    if (!filters.empty()) {
        fit.refused =
            CopyRefusal(AskersOf(filters, FiltersOf(KRARemoveOption(own, stream.filter)), stream.filter), stream);
        return false;
    }
    for (const auto& [option, name] : stream.settings) {
        const Words values = KRARemoveOption(words, option);
        if (values.empty())
            continue;
        fit.notApplied.push_back(XStr(name) + L" was not applied: " + stream.what + L" is copied unchanged");
        if (option != KRAOption::AudioBitrate)
            fit.passedOver.push_back(KRAPromise{option, values.back(), fit.notApplied.back()});
    }
    return true;
}

// Whether the words hold an option of the encoder page's own part between two places: the page's
// words come after every effect's and start with its container or an encoder.
bool PagePartBetween(const Words& words, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (KRAIsOption(words[i], KRAOption::Format) || KRAIsOption(words[i], KRAOption::VideoCodec) ||
            KRAIsOption(words[i], KRAOption::AudioCodec))
            return true;
    }
    return false;
}

// An option given twice: ffmpeg takes the last. Where the last is the encoder page's own, the
// effect's value before it is named; where both are effects', the later in the chain is what
// the user asked for last. Audio Normalize's own rate after its filter gives way to any rate set
// by an effect. Every earlier value is taken out.
void FitOverridden(Words& words, KRAOption option, const wchar_t* setting, KRASettingsFit& fit)
{
    std::vector<size_t> places;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (KRAIsOption(words[i], option))
            places.push_back(i);
    }
    if (places.size() < 2)
        return;
    const auto normalizes = [&](size_t at) {
        return option == KRAOption::SampleRate && at >= 2 && KRAIsOption(words[at - 2], KRAOption::AudioFilter) &&
               words[at - 1].rfind(L"loudnorm", 0) == 0;
    };
    size_t kept = places.back();
    if (normalizes(kept)) {
        for (const size_t at : places)
            if (!normalizes(at))
                kept = at;
    }
    const std::wstring last = words[kept + 1];
    std::wstring asked;
    for (const size_t at : places) {
        if (at != kept && !normalizes(at) && words[at + 1] != last && at < kept && PagePartBetween(words, at, kept))
            asked = words[at + 1];
    }
    for (auto at = places.rbegin(); at != places.rend(); ++at) {
        if (*at != kept)
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*at),
                        words.begin() + static_cast<std::ptrdiff_t>(*at + 2));
    }
    if (!asked.empty())
        fit.notApplied.push_back(XStr(
            (std::wstring(setting) + L" " + asked + L" was not applied: the encoder's own settings keep it at " + last)
                .c_str()));
}

// What a sound encoder takes: the rates (none listed: any) and the most channels (0: any). Where
// ffmpeg does not fit a source to them itself, a format filter does, before the encoder: the
// rates when fitRates, the channel layouts when layouts are given.
struct SoundLimits {
    std::initializer_list<const wchar_t*> encoders;
    const wchar_t* container; // only into this container; nullptr: into any
    const wchar_t* name;      // as the sentence calls it
    std::initializer_list<long> rates;
    int maxChannels;
    bool fitRates;
    const wchar_t* layouts;
};

const SoundLimits kSoundLimits[] = {
    {{L"libopus", L"opus"},
     nullptr,
     L"Opus",
     {8000, 12000, 16000, 24000, 48000},
     8,
     false,
     L"mono|stereo|3.0|quad|5.0|5.1|6.1|7.1"},
    // FLV's header names 11.025, 22.05 and 44.1 kHz only, but its MP3 frames carry their own
    // rate: ffmpeg writes 48 kHz MP3 into FLV, and players decode it at that rate.
    {{L"libmp3lame", L"mp3"}, L"flv", L"FLV", {11025, 22050, 44100, 48000}, 2, true, L"mono|stereo"},
    {{L"libmp3lame", L"mp3"},
     nullptr,
     L"MP3",
     {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000},
     2,
     true,
     L"mono|stereo"},
    {{L"wmav1", L"wmav2"}, nullptr, L"WMA", {8000, 11025, 16000, 22050, 32000, 44100, 48000}, 2, true, L"mono|stereo"},
};

// The frame rate a text names ("25", "30000/1001", "29.97"); nullopt for anything else.
std::optional<double> RateOf(const std::wstring& text)
{
    const size_t slash = text.find(L'/');
    if (slash == std::wstring::npos)
        return WholeNumber(text);
    const std::optional<double> over = WholeNumber(text.substr(0, slash));
    const std::optional<double> under = WholeNumber(text.substr(slash + 1));
    if (!over || !under || *under <= 0)
        return std::nullopt;
    return *over / *under;
}

// "-target ntsc-dvd" (the VOB page's last word) sets the picture's rate, size and format and the
// sound's rate, over every effect's words before it: each such setting is taken out and named.
void FitTarget(Words& words, const std::wstring& container, KRASettingsFit& fit)
{
    const std::wstring target = XLower(KRALastValue(words, KRAOption::Target));
    const size_t dash = target.find(L'-');
    if (dash == std::wstring::npos)
        return;
    const std::wstring norm = target.substr(0, dash), disc = target.substr(dash + 1);
    const bool lines480 = norm == L"ntsc" || norm == L"film";
    const double rate = norm == L"ntsc" ? 30000.0 / 1001.0 : norm == L"film" ? 24000.0 / 1001.0 : 25.0;
    std::wstring size = lines480 ? L"720x480" : L"720x576";
    if (disc == L"vcd")
        size = lines480 ? L"352x240" : L"352x288";
    else if (disc == L"svcd")
        size = lines480 ? L"480x480" : L"480x576";
    const std::wstring pixelFormat = (disc == L"dv" || disc == L"dv50") && norm == L"ntsc" ? L"yuv411p" : L"yuv420p";
    const long soundRate = disc == L"vcd" || disc == L"svcd" ? 44100 : 48000;
    const std::wstring page = container == L"vob" ? L"the VOB page" : L"the target " + target;
    const size_t at = static_cast<size_t>(
        std::find_if(words.begin(), words.end(),
                     [](const std::wstring& word) { return KRAIsOption(word, KRAOption::Target); }) -
        words.begin());
    struct Reset {
        KRAOption option;
        const wchar_t* setting;
        std::wstring shown;
        std::function<bool(const std::wstring&)> meets;
    };
    const Reset resets[] = {
        {KRAOption::FrameRate, L"Frame Rate", Wide(XStr::FromDouble(rate, 2, false)) + L" fps",
         [&](const std::wstring& v) { return RateOf(v) && std::fabs(*RateOf(v) - rate) < 0.01; }},
        {KRAOption::PixelFormat, L"Pixel Format", pixelFormat, [&](const std::wstring& v) { return v == pixelFormat; }},
        {KRAOption::SampleRate, L"Audio Resample", RateText(soundRate),
         [&](const std::wstring& v) { return WholeNumber(v) && std::lround(*WholeNumber(v)) == soundRate; }},
        {KRAOption::Size, L"Scale", size, [&](const std::wstring& v) { return v == size; }},
    };
    for (const Reset& reset : resets) {
        std::wstring asked;
        for (size_t i = 0; i + 1 < words.size() && i < at;) {
            if (!KRAIsOption(words[i], reset.option)) {
                ++i;
                continue;
            }
            if (!reset.meets(words[i + 1]))
                asked = words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + 2));
        }
        if (!asked.empty())
            fit.notApplied.push_back(XStr(
                (std::wstring(reset.setting) + L" " + asked + L" was not applied: " + page + L" sets " + reset.shown)
                    .c_str()));
    }
    // The page's own scale comes last in the chain: one before it is an effect's.
    size_t scales = 0;
    for (const std::wstring& chain : [&] {
             Words copy = words;
             return KRARemoveOption(copy, KRAOption::VideoFilter);
         }()) {
        for (const std::wstring& filter : ChainFilters(XStr(chain.c_str())))
            scales += filter.rfind(L"scale=", 0) == 0 && filter != L"scale=iw:ih" ? 1 : 0;
    }
    if (scales > 1)
        fit.notApplied.push_back(XStr((L"Scale was not applied: " + page + L" sets " + size).c_str()));
}

// Encoders that have no grey format: ffmpeg would convert a colour source straight into one of
// theirs, in colour.
bool HasNoGrey(const std::wstring& encoder)
{
    return TakesOnly420(encoder) || encoder == L"libvpx-vp9" || encoder == L"mpeg2video";
}

// A grey picture asked of an encoder without a grey format is made grey first and written in
// the 4:2:0 format every such encoder takes.
void FitGrey(Words& words, const std::wstring& encoder, bool graphFeeds, KRASettingsFit& fit)
{
    const std::wstring format = KRALastValue(words, KRAOption::PixelFormat);
    if (format.rfind(L"gray", 0) != 0 || !HasNoGrey(encoder) || graphFeeds)
        return;
    KRARemoveOption(words, KRAOption::PixelFormat);
    AddToFilterChain(words, KRAOption::VideoFilter, L"-vf", L"format=gray");
    words.push_back(L"-pix_fmt");
    words.push_back(L"yuv420p");
    fit.notApplied.push_back(XStr((L"Pixel Format " + format + L" was not applied as set: the " + encoder +
                                   L" encoder has no grey format, so the grey picture is written as yuv420p")
                                      .c_str()));
}

// A GIF gives each picture a time in whole hundredths of a second, and players (ffmpeg's own
// reader too) show a time below two hundredths as a tenth: a rate whose times are not whole
// hundredths plays unevenly, and one above 50 far longer than its source. The rate becomes the
// fastest whose times are whole hundredths of at least two, never faster than asked: the GIF
// gets no picture the rate did not ask for. nullopt: the rate is one already.
std::optional<long> GifHundredths(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return std::nullopt;
    const double exact = 100.0 / rate;
    const long hundredths = std::max(2L, static_cast<long>(std::ceil(exact - 1e-6)));
    if (std::fabs(exact - static_cast<double>(hundredths)) < 1e-6)
        return std::nullopt;
    return hundredths;
}

void FitGifRate(Words& words, const std::wstring& container, KRASettingsFit& fit)
{
    if (container != L"gif")
        return;
    std::wstring asked;
    long hundredths = 0;
    const auto fitted = [&](const std::wstring& rate) -> std::optional<std::wstring> {
        const std::optional<double> value = RateOf(rate);
        const std::optional<long> times = value ? GifHundredths(*value) : std::nullopt;
        if (!times)
            return std::nullopt;
        asked = rate;
        hundredths = *times;
        return 100 % hundredths == 0 ? std::to_wstring(100 / hundredths) : L"100/" + std::to_wstring(hundredths);
    };
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (KRAIsOption(words[i], KRAOption::FrameRate)) {
            if (const std::optional<std::wstring> rate = fitted(words[i + 1]))
                words[i + 1] = *rate;
        } else if (KRAIsOption(words[i], KRAOption::VideoFilter)) {
            std::wstring chain;
            bool changed = false;
            for (std::wstring filter : ChainFilters(XStr(words[i + 1].c_str()))) {
                if (filter.rfind(L"fps=", 0) == 0) {
                    if (const std::optional<std::wstring> rate = fitted(filter.substr(4))) {
                        filter = L"fps=" + *rate;
                        changed = true;
                    }
                }
                chain += (chain.empty() ? L"" : L",") + filter;
            }
            if (changed)
                words[i + 1] = chain;
        }
    }
    // A rate the user typed and fitted, or the source's own brought to the grid, may be lower
    // than the source's: whether it is, the output's rate tells.
    fit.frameRateCapped = !asked.empty() || std::any_of(words.begin(), words.end(), [](const std::wstring& word) {
        return word.find(L"source_fps") != std::wstring::npos;
    });
    if (asked.empty())
        return;
    const std::optional<double> rate = RateOf(asked);
    if (rate && *rate > 50.0)
        fit.notApplied.push_back(XStr((L"Frame Rate " + asked +
                                       L" was not applied as set: a GIF shows at most 50 pictures a second, so it "
                                       L"has 50")
                                          .c_str()));
    else
        fit.notApplied.push_back(
            XStr((L"Frame Rate " + asked +
                  L" was not applied as set: a GIF shows each picture for whole hundredths of a second, so it has " +
                  Wide(XStr::FromDouble(100.0 / static_cast<double>(hundredths), 2, false)))
                     .c_str()));
}

// The sound encoder ffmpeg picks for a container when none is named.
std::wstring DefaultSoundEncoder(const std::wstring& container)
{
    if (container == L"avi" || container == L"flv" || container == L"mp3")
        return L"libmp3lame";
    if (container == L"asf" || container == L"wmv")
        return L"wmav2";
    if (container == L"webm")
        return L"libopus";
    return std::wstring();
}

// Rates and channel counts asked for that the sound encoder does not take become the nearest it
// does, each named; sources it would refuse get a format filter that fits them.
void FitSoundLimits(Words& words, std::wstring encoder, const std::wstring& container, bool graphFeeds,
                    KRASettingsFit& fit)
{
    if (encoder.empty())
        encoder = DefaultSoundEncoder(container);
    const SoundLimits* limits = nullptr;
    for (const SoundLimits& row : kSoundLimits) {
        const bool named =
            std::any_of(row.encoders.begin(), row.encoders.end(), [&](const wchar_t* one) { return encoder == one; });
        if (named && (!row.container || container == row.container)) {
            limits = &row;
            break;
        }
    }
    if (!limits)
        return;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::optional<double> asked = WholeNumber(words[i + 1]);
        if (!asked || *asked <= 0)
            continue;
        const long value = std::lround(*asked);
        if (KRAIsOption(words[i], KRAOption::SampleRate)) {
            long nearest = *limits->rates.begin();
            for (const long rate : limits->rates) {
                if (std::labs(rate - value) < std::labs(nearest - value))
                    nearest = rate;
            }
            if (nearest == value)
                continue;
            words[i + 1] = std::to_wstring(nearest);
            fit.soundRateCapped = fit.soundRateCapped || nearest < value;
            fit.notApplied.push_back(
                XStr((L"Audio Resample was not applied as set: " + std::wstring(limits->name) + L" takes no " +
                      RateText(value) + L" sound, so the sound has the nearest rate it takes, " + RateText(nearest))
                         .c_str()));
        } else if (KRAIsOption(words[i], KRAOption::Channels) && value > limits->maxChannels) {
            words[i + 1] = std::to_wstring(limits->maxChannels);
            fit.soundChannelsCapped = true;
            fit.notApplied.push_back(
                XStr((L"Audio Channel Count was not applied as set: " + std::wstring(limits->name) +
                      L" takes at most " + std::to_wstring(limits->maxChannels) + L" channels, so the sound has " +
                      std::to_wstring(limits->maxChannels))
                         .c_str()));
        }
    }
    // A sound of a filter graph of its own cannot take a filter more.
    if ((!limits->fitRates && !limits->layouts) || graphFeeds)
        return;
    std::wstring format;
    fit.soundRatesFitted = limits->fitRates && !KRAHasOption(words, KRAOption::SampleRate);
    fit.soundLayoutsFitted = limits->layouts && !KRAHasOption(words, KRAOption::Channels);
    if (fit.soundRatesFitted) {
        format = L"sample_rates=";
        for (const long rate : limits->rates)
            format += (format.back() == L'=' ? L"" : L"|") + std::to_wstring(rate);
    }
    if (fit.soundLayoutsFitted)
        format += (format.empty() ? L"" : L":") + std::wstring(L"channel_layouts=") + limits->layouts;
    if (format.empty())
        return;
    AddToFilterChain(words, KRAOption::AudioFilter, L"-af", L"aformat=" + format);
    fit.soundFittedBy = XStr(limits->name);
}

// A sound codec the container refuses to hold copied, as ffmpeg's muxers answer: MP4 holds no
// PCM, and FLAC and TrueHD only as an experiment; MOV no FLAC. The codec as the sentence names
// it; empty when the container takes it.
std::wstring RefusedCopiedSound(const std::wstring& container, const std::wstring& codec)
{
    const bool mp4 = container == L"mp4";
    if (mp4 && codec.rfind(L"pcm_", 0) == 0)
        return L"PCM";
    if ((mp4 || container == L"mov") && codec == L"flac")
        return L"FLAC";
    if (mp4 && codec == L"truehd")
        return L"TrueHD";
    return std::wstring();
}

// The samples a track decodes to: their bits (0: not known) and whether they are floating-point.
std::pair<int, bool> SampleDepth(const KRACopiedSound& sound)
{
    const std::wstring codec = XLower(sound.codec), format = XLower(sound.sampleFormat);
    if (format.rfind(L"flt", 0) == 0 || format.rfind(L"dbl", 0) == 0 || codec.rfind(L"pcm_f", 0) == 0)
        return {format.rfind(L"dbl", 0) == 0 || codec.rfind(L"pcm_f64", 0) == 0 ? 64 : 32, true};
    if (sound.bits > 0)
        return {sound.bits, false};
    // "pcm_s24le", "pcm_u8": the codec's name says it.
    if (codec.rfind(L"pcm_", 0) == 0 && codec.size() > 5) {
        int bits = 0;
        for (size_t i = 6; i < codec.size() && std::iswdigit(codec[i]); ++i)
            bits = bits * 10 + (codec[i] - L'0');
        if (bits > 0)
            return {bits, false};
    }
    for (const auto& [name, bits] : {std::pair{L"u8", 8}, {L"s16", 16}, {L"s32", 32}, {L"s64", 64}})
        if (format.rfind(name, 0) == 0)
            return {bits, false};
    // FLAC and TrueHD as ffmpeg decodes them hold at most 24 bits.
    return {codec == L"flac" || codec == L"truehd" ? 24 : 0, false};
}

// ALAC keeps 24 bits at most, and only in its own channel layouts: ffmpeg mixes any other into
// one of them.
bool AlacKeeps(const KRACopiedSound& sound, int bits)
{
    const std::wstring layout = XLower(sound.layout);
    const bool layoutKept =
        layout.empty()
            ? sound.channels > 0 && sound.channels <= 2
            : IsOneOf(layout, {L"mono", L"stereo", L"3.0", L"4.0", L"5.0", L"5.1", L"6.1(back)", L"7.1(wide)"});
    return bits > 0 && bits <= 24 && layoutKept;
}

} // namespace

KRACopiedSoundFit KRAFitCopiedSound(const std::wstring& container, const KRACopiedSound& sound)
{
    KRACopiedSoundFit fit;
    const std::wstring refused = RefusedCopiedSound(container, XLower(sound.codec));
    if (refused.empty())
        return fit;
    const std::wstring cannot =
        L", not copied: the " + ContainerName(container) + L" container cannot hold " + refused + L" sound";
    const auto [bits, floating] = SampleDepth(sound);
    if (!floating && AlacKeeps(sound, bits)) {
        fit.encoder = L"alac";
        fit.sentence = XStr((L"The source's " + refused + L" sound was encoded losslessly to ALAC" + cannot).c_str());
        return fit;
    }
    // A MOV file holds PCM of any depth and layout: the samples as they are.
    if (container == L"mov" && bits > 0) {
        fit.encoder = floating     ? (bits > 32 ? L"pcm_f64le" : L"pcm_f32le")
                      : bits <= 16 ? L"pcm_s16le"
                      : bits <= 24 ? L"pcm_s24le"
                                   : L"pcm_s32le";
        fit.sentence = XStr((L"The source's " + refused + L" sound was written as uncompressed PCM" + cannot).c_str());
        return fit;
    }
    fit.encoder = L"aac";
    fit.lossy = true;
    const std::wstring why = floating               ? L"its floating-point samples"
                             : bits > 24            ? L"its " + std::to_wstring(bits) + L"-bit samples"
                             : bits <= 0            ? L"samples of a depth not known"
                             : sound.layout.empty() ? L"its " + std::to_wstring(sound.channels) + L" channels"
                                                    : L"its " + sound.layout + L" channel layout";
    fit.sentence = XStr((L"The source's " + refused + L" sound was encoded to AAC" + cannot +
                         L", and no lossless sound it holds keeps " + why)
                            .c_str());
    return fit;
}

namespace {

// Each copied sound track the container cannot hold is encoded as KRAFitCopiedSound says, the
// others stay copied; the settings a copy would pass over then apply.
void FitCopiedSoundCodec(Words& words, const std::wstring& container, const std::vector<KRACopiedSound>& tracks,
                         KRASettingsFit& fit)
{
    if (KRADrops(words, KRAStreamKind::Sound) || KRACodecOf(words, KRAStreamKind::Sound) != L"copy")
        return;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const KRACopiedSoundFit one = KRAFitCopiedSound(container, tracks[i]);
        if (one.encoder.empty())
            continue;
        words.push_back(tracks.size() == 1 ? L"-c:a" : L"-c:a:" + std::to_wstring(i));
        words.push_back(one.encoder);
        // One sentence for the sound, however many of its tracks were fitted alike.
        if (std::find(fit.notApplied.begin(), fit.notApplied.end(), one.sentence) == fit.notApplied.end())
            fit.notApplied.push_back(one.sentence);
        if (one.lossy && fit.lowered.IsEmpty())
            fit.lowered = L"the output's sound is lossy, the source's is not";
    }
}

} // namespace

bool KRACopiedSoundCodecsMatter(const std::vector<std::wstring>& words, const std::wstring& dest)
{
    const std::wstring container = KRAOutputContainer(words, dest);
    return (container == L"mp4" || container == L"mov") && !KRADrops(words, KRAStreamKind::Sound) &&
           KRACodecOf(words, KRAStreamKind::Sound) == L"copy";
}

std::wstring KRAOutputContainer(const std::vector<std::wstring>& words, const std::wstring& dest)
{
    const std::wstring format = KRALastValue(words, KRAOption::Format);
    if (!format.empty())
        return XLower(format);
    const size_t slash = dest.rfind(L'/');
    const size_t dot = dest.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    return XLower(dest.substr(dot + 1));
}

KRASettingsFit KRAFitSettings(std::vector<std::wstring>& words, const std::wstring& dest, bool joinedByGraph,
                              const std::vector<KRACopiedSound>& copiedSound, const KRAWordList& ownWords)
{
    // A stream that comes out of a filter graph takes no filter of its own besides.
    const bool graphFeeds = joinedByGraph || std::find(words.begin(), words.end(), L"-filter_complex") != words.end();
    KRASettingsFit fit;
    const std::wstring container = KRAOutputContainer(words, dest);
    // Before anything else reads the sound's encoder: the settings a copy passes over then apply.
    FitCopiedSoundCodec(words, container, copiedSound, fit);
    const std::wstring audioCodec = KRACodecOf(words, KRAStreamKind::Sound);
    std::wstring videoCodec = KRACodecOf(words, KRAStreamKind::Picture);
    if (videoCodec.empty())
        videoCodec = DefaultVideoEncoder(container);
    const bool sound = !KRADrops(words, KRAStreamKind::Sound);
    const bool picture = !KRADrops(words, KRAStreamKind::Picture);

    // Audio Mute drops the sound's frames: beside a picture that leaves the picture alone, but
    // an output of sound alone would hold nothing at all. It gets silence as long as the source.
    if (KRASilencesSound(words) && !picture && sound) {
        if (audioCodec == L"copy") {
            fit.refused = XStr(L"Audio Mute cannot be applied: the sound is copied unchanged, and only sound that is "
                               L"encoded can be silenced. Choose a sound option that encodes, or take the effect out.");
            return fit;
        }
        for (size_t i = 0; i + 1 < words.size();) {
            if (KRAIsOption(words[i], KRAOption::SoundFrames) && words[i + 1] == L"0")
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 2));
            else
                ++i;
        }
        AddToFilterChain(words, KRAOption::AudioFilter, L"-af", L"volume=0");
    }
    if (sound && audioCodec == L"copy" && !FitCopiedStream(words, kCopiedSound, fit, ownWords))
        return fit;
    // A watermark's graph feeds the picture: it cannot be copied as well.
    const auto graph = std::find(words.begin(), words.end(), L"-filter_complex");
    if (picture && videoCodec == L"copy" && graph != words.end() && graph + 1 != words.end() &&
        (graph + 1)->find(L"overlay") != std::wstring::npos) {
        const bool mine = std::search(ownWords.begin(), ownWords.end(), graph, graph + 2) != ownWords.end();
        fit.refused = CopyRefusal(
            mine
                ? FilterAskers{L"Your own ffmpeg text's filter graph (-filter_complex " + *(graph + 1) + L")", false, 1}
                : FilterAskers{L"Watermark", true, 0},
            kCopiedPicture);
        return fit;
    }
    if (picture && videoCodec == L"copy" && !FitCopiedStream(words, kCopiedPicture, fit, ownWords))
        return fit;
    if (sound && audioCodec != L"copy") {
        FitOverridden(words, KRAOption::SampleRate, L"Audio Resample", fit);
        FitOverridden(words, KRAOption::Channels, L"Audio Channel Count", fit);
        FitOverridden(words, KRAOption::AudioBitrate, L"Audio Bitrate", fit);
        FitSoundLimits(words, audioCodec, container, graphFeeds, fit);
        const bool uncompressed =
            audioCodec.rfind(L"pcm_", 0) == 0 || (audioCodec.empty() && (container == L"wav" || container == L"aiff"));
        if (uncompressed && !KRARemoveOption(words, KRAOption::AudioBitrate).empty())
            fit.notApplied.push_back(
                XStr(L"Audio Bitrate was not applied: the sound is uncompressed PCM, which has no bit rate to choose"));
    }
    if (picture && videoCodec != L"copy") {
        FitOverridden(words, KRAOption::PixelFormat, L"Pixel Format", fit);
        FitTarget(words, container, fit);
        FitGrey(words, videoCodec, graphFeeds, fit);
        FitGifRate(words, container, fit);
        const std::wstring format = KRALastValue(words, KRAOption::PixelFormat);
        if (TakesOnly420(videoCodec) && !format.empty() && format != L"yuv420p" && format != L"yuvj420p" &&
            !(videoCodec == L"libvpx" && format == L"yuva420p")) {
            KRARemoveOption(words, KRAOption::PixelFormat);
            words.push_back(L"-pix_fmt");
            words.push_back(L"yuv420p");
            fit.notApplied.push_back(XStr((L"Pixel Format " + format + L" was not applied: the " + videoCodec +
                                           L" encoder takes only yuv420p, which the output has")
                                              .c_str()));
        }
        // H.263 takes a few fixed sizes, which the 3GP page's own scale gives last.
        if (videoCodec == L"h263") {
            std::vector<std::wstring> scales;
            for (const std::wstring& chain : [&] {
                     Words copy = words;
                     return KRARemoveOption(copy, KRAOption::VideoFilter);
                 }()) {
                for (const std::wstring& filter : ChainFilters(XStr(chain.c_str())))
                    // Canvas Size's "scale=iw:ih" keeps the size.
                    if (filter.rfind(L"scale=", 0) == 0 && filter != L"scale=iw:ih")
                        scales.push_back(filter.substr(6));
            }
            if (scales.size() > 1)
                fit.notApplied.push_back(XStr((L"Scale was not applied: H.263 takes only the sizes of its page, so "
                                               L"the picture is " +
                                               scales.back())
                                                  .c_str()));
        }
    }
    FitSubtitles(words, container, fit);
    FitSingleTracks(words, container, fit);
    // Stream Selection's None for the sound where the page keeps no picture (Audio Extract):
    // ffmpeg would fail on an output of no stream in its own words. Without a map of any kind,
    // ffmpeg may still choose a subtitle.
    if (KRADrops(words, KRAStreamKind::Picture) && KRADrops(words, KRAStreamKind::Sound) &&
        !KRAMapsKind(words, KRAStreamKind::Subtitle) &&
        (KRADrops(words, KRAStreamKind::Subtitle) || !KRAInputMaps(words).empty()))
        fit.refused = XStr(L"Nothing is left to convert: the settings leave out the picture and the sound, and keep "
                           L"no subtitles. Choose a stream to keep in Stream Selection.");
    return fit;
}

std::optional<std::wstring> KRACopiedPictureScale(const std::vector<std::wstring>& words)
{
    if (KRACodecOf(words, KRAStreamKind::Picture) != L"copy" || KRADrops(words, KRAStreamKind::Picture))
        return std::nullopt;
    std::optional<std::wstring> size;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!KRAIsOption(words[i], KRAOption::VideoFilter))
            continue;
        for (const std::wstring& filter : ChainFilters(XStr(words[i + 1].c_str()))) {
            const auto sides = AbsoluteScaleSides(filter);
            if (!sides || (size && *size != sides->first + L"x" + sides->second))
                return std::nullopt;
            size = sides->first + L"x" + sides->second;
        }
    }
    return size;
}

KRASettingsFit KRACheckSettings(const XStr& args, const XStr& dest, const XStr& ownText,
                                const std::vector<std::wstring>& sourceSizes)
{
    XStr text = args;
    // Our named arguments become filters of their streams as the run builds its command.
    const KRAOutputEffects effects = KRAPullNamedArguments(text).effects;
    const bool videoFade = CountsAsValue(effects.fadeIn) || CountsAsValue(effects.fadeOut);
    const bool audioFade = CountsAsValue(effects.aFadeIn) || CountsAsValue(effects.aFadeOut);
    if (videoFade)
        text = AddToChain(L"vf", text, XStr(L"fade"));
    if (audioFade)
        text = AddToChain(L"af", text, XStr(L"afade"));
    XStrList list;
    list.ParseArgs(MergeFilters(text));
    std::vector<std::wstring> words = KRAWordsOf(list);
    if (const std::optional<std::wstring> scale = KRACopiedPictureScale(words);
        scale && !sourceSizes.empty() &&
        std::all_of(sourceSizes.begin(), sourceSizes.end(), [&](const std::wstring& size) { return size == *scale; }))
        KRARemoveOption(words, KRAOption::VideoFilter);
    XStrList own;
    own.ParseArgs(ownText);
    return KRAFitSettings(words, Wide(dest), false, {}, KRAWordsOf(own));
}

std::wstring KRASoundEncoderOf(const std::vector<std::wstring>& words)
{
    return KRACodecOf(words, KRAStreamKind::Sound);
}

XStr KRACopiedSoundRefusal(const std::vector<std::wstring>& words, const std::wstring& dest,
                           const std::wstring& soundCodec)
{
    // The sound an extracting page's file holds: an MP3 file MP3 sound, an M4A file AAC or ALAC.
    const std::wstring container = KRAOutputContainer(words, dest);
    const bool mp3 = container == L"mp3";
    if (soundCodec.empty() || KRADrops(words, KRAStreamKind::Sound) || KRASoundEncoderOf(words) != L"copy" ||
        (!mp3 && container != L"m4a") || soundCodec.rfind(mp3 ? L"MP3" : L"AAC", 0) == 0 ||
        (!mp3 && soundCodec.rfind(L"ALAC", 0) == 0))
        return XStr();
    const std::wstring page = mp3 ? L"Audio Extract (MP3) copies MP3" : L"Audio Extract (AAC) copies AAC";
    return XStr((page + L" sound unchanged, and the source's sound is " + soundCodec +
                 L": choose a page that encodes the sound, such as Audio Extract (WAVE).")
                    .c_str());
}

XStr KRAGifAtSourceRate(const XStr& args, const XStr& dest)
{
    XStrList list;
    list.ParseArgs(args);
    const Words words = KRAWordsOf(list);
    if (KRAOutputContainer(words, Wide(dest)) != L"gif" || KRADrops(words, KRAStreamKind::Picture) ||
        KRACopies(words, KRAStreamKind::Picture) || KRAHasOption(words, KRAOption::FrameRate))
        return args;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!KRAIsOption(words[i], KRAOption::VideoFilter))
            continue;
        for (const std::wstring& filter : ChainFilters(XStr(words[i + 1].c_str())))
            if (filter.rfind(L"fps=", 0) == 0 || filter == L"fps")
                return args;
    }
    // The times in hundredths, rounded up (no picture more than the source has), and at least
    // two: ceil(x) + floor(1 / ceil(x)) lifts a time of one to two without a comma, which the
    // chain would take for the end of the filter.
    const XStr hundredths(L"ceil(100/source_fps-0.001)");
    return AddToChain(L"vf", args, XStr(L"fps=100/(") + hundredths + L"+floor(1/" + hundredths + L"))");
}

bool KRATwoPassAverageRate(std::vector<std::wstring>& words)
{
    if (KRACodecOf(words, KRAStreamKind::Picture) != L"libvpx-vp9" || KRADrops(words, KRAStreamKind::Picture) ||
        KRALastValue(words, KRAOption::VideoBitrate).empty())
        return false;
    for (const wchar_t* other : {L"-crf", L"-minrate", L"-maxrate", L"-pass", L"-lossless", L"-q:v", L"-qscale"})
        if (std::find(words.begin(), words.end(), other) != words.end())
            return false;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == L"-deadline" && words[i + 1] == L"realtime") {
            words[i + 1] = L"good";
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(i + 2), {L"-cpu-used", L"8"});
        }
    }
    return true;
}

namespace {

// How the user knows each promised setting.
const wchar_t* SettingName(KRAOption option)
{
    switch (option) {
    case KRAOption::FrameRate:
        return L"Frame Rate";
    case KRAOption::PixelFormat:
        return L"Pixel Format";
    case KRAOption::SampleRate:
        return L"Audio Resample";
    case KRAOption::Channels:
        return L"Audio Channel Count";
    case KRAOption::AudioBitrate:
        return L"Audio Bitrate";
    default:
        break;
    }
    return L"Scale";
}

// Full-range 4:2:0 ("yuvj420p") is what a JPEG-based encoder calls 4:2:0.
std::wstring PlainFormat(std::wstring format)
{
    if (format.rfind(L"yuvj", 0) == 0)
        format.erase(3, 1);
    return format;
}

// What the described stream has of the promised setting, in the sentence's words; empty when
// it keeps the promise or does not tell.
std::wstring Broken(const KRAPromise& promise, const KRADescribedStream& stream)
{
    switch (promise.option) {
    case KRAOption::FrameRate: {
        const std::optional<double> asked = RateOf(promise.value);
        if (!asked || stream.frameRate <= 0 || std::fabs(stream.frameRate - *asked) <= 0.005 * *asked + 0.005)
            return std::wstring();
        return Wide(XStr::FromDouble(stream.frameRate, 2, false)) + L" fps";
    }
    case KRAOption::PixelFormat:
        if (stream.pixelFormat.empty() || PlainFormat(stream.pixelFormat) == PlainFormat(XLower(promise.value)))
            return std::wstring();
        return stream.pixelFormat;
    case KRAOption::SampleRate: {
        const std::optional<double> asked = WholeNumber(promise.value);
        if (!asked || stream.sampleRate <= 0 || std::lround(*asked) == stream.sampleRate)
            return std::wstring();
        return RateText(stream.sampleRate) + L" sound";
    }
    case KRAOption::Channels: {
        const std::optional<double> asked = WholeNumber(promise.value);
        if (!asked || stream.channels <= 0 || std::lround(*asked) == stream.channels)
            return std::wstring();
        return std::to_wstring(stream.channels) + (stream.channels == 1 ? L" channel" : L" channels");
    }
    case KRAOption::AudioBitrate: {
        // An encoder that cannot spend the rate (AAC at 8 kHz takes at most 48 kbit/s a channel)
        // is set lower as it opens, and ffmpeg describes the rate it was set to: the sound has at
        // most that. ffmpeg gives whole kbit/s.
        std::wstring number = promise.value;
        double unit = 1;
        if (!number.empty() && (number.back() == L'k' || number.back() == L'K' || number.back() == L'M')) {
            unit = number.back() == L'M' ? 1e6 : 1e3;
            number.pop_back();
        }
        const std::optional<double> asked = WholeNumber(number);
        if (!asked || stream.bitRate <= 0 || std::fabs(*asked * unit - double(stream.bitRate)) < 1000.0)
            return std::wstring();
        return (double(stream.bitRate) < *asked * unit ? L"at most " : L"") + std::to_wstring(stream.bitRate / 1000) +
               L" kbit/s sound";
    }
    default:
        break;
    }
    const std::wstring size = std::to_wstring(stream.width) + L"x" + std::to_wstring(stream.height);
    if (stream.width <= 0 || stream.height <= 0 || size == promise.value)
        return std::wstring();
    return size;
}

} // namespace

std::vector<KRAPromise> KRAPromisesOf(const KRAWordList& words)
{
    std::vector<KRAPromise> promises;
    const bool picture = !KRADrops(words, KRAStreamKind::Picture) && !KRACopies(words, KRAStreamKind::Picture);
    const bool sound = !KRADrops(words, KRAStreamKind::Sound) && !KRACopies(words, KRAStreamKind::Sound);
    for (const auto& [option, encoded] :
         {std::pair{KRAOption::FrameRate, picture}, std::pair{KRAOption::PixelFormat, picture},
          std::pair{KRAOption::Size, picture}, std::pair{KRAOption::SampleRate, sound},
          std::pair{KRAOption::Channels, sound}, std::pair{KRAOption::AudioBitrate, sound}}) {
        const std::wstring value = KRALastValue(words, option);
        if (encoded && !value.empty())
            promises.push_back(KRAPromise{option, value, XStr()});
    }
    return promises;
}

void KRACheckPromises(const std::vector<KRAPromise>& promises, const std::vector<KRADescribedStream>& output,
                      std::vector<XStr>& notApplied)
{
    for (const KRAPromise& promise : promises) {
        const bool ofPicture = promise.option == KRAOption::FrameRate || promise.option == KRAOption::PixelFormat ||
                               promise.option == KRAOption::Size;
        const auto stream = std::find_if(output.begin(), output.end(), [&](const KRADescribedStream& one) {
            return one.kind == (ofPicture ? L'v' : L'a') && !one.cover;
        });
        if (stream == output.end())
            continue;
        const std::wstring has = Broken(promise, *stream);
        if (!promise.namedBefore.IsEmpty()) {
            if (has.empty())
                notApplied.erase(std::remove(notApplied.begin(), notApplied.end(), promise.namedBefore),
                                 notApplied.end());
            continue;
        }
        if (!has.empty())
            notApplied.push_back(XStr((std::wstring(SettingName(promise.option)) + L" " + promise.value +
                                       L" was not applied: the output has " + has)
                                          .c_str()));
    }
}

std::vector<XStr> KRASoundFitNotes(const KRASettingsFit& fit, const KRADescribedStream& source,
                                   const KRADescribedStream& output)
{
    std::vector<XStr> notes;
    if (fit.soundFittedBy.IsEmpty() || source.kind != L'a' || output.kind != L'a')
        return notes;
    const std::wstring by = Wide(fit.soundFittedBy);
    if (fit.soundRatesFitted && source.sampleRate > 0 && output.sampleRate > 0 &&
        source.sampleRate != output.sampleRate)
        notes.push_back(
            XStr((L"The source's " + RateText(source.sampleRate) + L" sound was written at " +
                  RateText(output.sampleRate) + L": " + by + L" takes no " + RateText(source.sampleRate) + L" sound")
                     .c_str()));
    if (!fit.soundLayoutsFitted)
        return notes;
    if (source.channels > 0 && output.channels > 0 && source.channels != output.channels)
        notes.push_back(
            XStr((L"The source's " + std::to_wstring(source.channels) + L" channels were mixed down to " +
                  std::to_wstring(output.channels) + L": " + by + L" takes at most " + std::to_wstring(output.channels))
                     .c_str()));
    else if (!source.layout.empty() && !output.layout.empty() && source.layout != output.layout)
        notes.push_back(XStr((L"The source's " + source.layout + L" sound was written as " + output.layout + L": " +
                              by + L" takes no " + source.layout + L" sound")
                                 .c_str()));
    return notes;
}

XStr KRAFitLowersSource(const KRASettingsFit& fit, bool rateAsked, bool channelsAsked,
                        const KRADescribedStream& sourceSound, const KRADescribedStream& outputSound,
                        const KRADescribedStream& sourcePicture, const KRADescribedStream& outputPicture)
{
    if (!fit.lowered.IsEmpty())
        return fit.lowered;
    if (sourceSound.kind == L'a' && outputSound.kind == L'a') {
        // A rate or a channel count the settings asked is the user's choice, unless a fit
        // changed it.
        if (outputSound.sampleRate > 0 && outputSound.sampleRate < sourceSound.sampleRate &&
            (!rateAsked || fit.soundRateCapped))
            return XStr((L"the output's sound has a rate of " + RateText(outputSound.sampleRate) + L", the source's " +
                         RateText(sourceSound.sampleRate))
                            .c_str());
        if (outputSound.channels > 0 && outputSound.channels < sourceSound.channels &&
            (!channelsAsked || fit.soundChannelsCapped))
            return XStr((L"the output's sound has " + std::to_wstring(outputSound.channels) +
                         L" channels, the source's " + std::to_wstring(sourceSound.channels))
                            .c_str());
    }
    if (fit.frameRateCapped && sourcePicture.kind == L'v' && outputPicture.kind == L'v' &&
        outputPicture.frameRate > 0 && outputPicture.frameRate < sourcePicture.frameRate * 0.995)
        return XStr((L"the output has " + Wide(XStr::FromDouble(outputPicture.frameRate, 2, false)) +
                     L" pictures a second, the source " + Wide(XStr::FromDouble(sourcePicture.frameRate, 2, false)))
                        .c_str());
    return XStr();
}

XStr KRAGrownCanvasNote(const XStr& chain, const KRAPictureShape& source)
{
    KRAPictureShape shape = source;
    for (const std::wstring& filter : ChainFilters(chain)) {
        const KRAPictureShape in = shape;
        shape = pictureShapeAfter(in, {filter}, false);
        if (filter.rfind(L"pad=", 0) != 0)
            continue;
        std::wstring sides;
        for (const wchar_t c : filter.substr(4))
            if (c != L'\'')
                sides += c;
        const size_t colon = sides.find(L':');
        const int64_t width = GrownCanvasSide(sides.substr(0, colon), true);
        const int64_t height =
            colon == std::wstring::npos
                ? -1
                : GrownCanvasSide(sides.substr(colon + 1, sides.find(L':', colon + 1) - colon - 1), false);
        const int64_t inWidth = in.width.length, inHeight = in.height.length;
        if (width <= 0 || height <= 0 || inWidth <= 0 || inHeight <= 0 || (inWidth <= width && inHeight <= height))
            continue;
        const int64_t grownWidth = shape.width.length > 0 ? shape.width.length : std::max(width, inWidth);
        const int64_t grownHeight = shape.height.length > 0 ? shape.height.length : std::max(height, inHeight);
        const auto size = [](int64_t w, int64_t h) { return std::to_wstring(w) + L"x" + std::to_wstring(h); };
        return XStr((L"Canvas Size " + size(width, height) + L" was grown to " + size(grownWidth, grownHeight) +
                     L": the picture is " + size(inWidth, inHeight) +
                     L", and a canvas extends the picture, it never cuts it")
                        .c_str());
    }
    return XStr();
}
