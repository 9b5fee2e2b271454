#include "engine/words/KRASettingsFit.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <functional>
#include <optional>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAContainers.h"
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

// Encoders of the older pages that take 8-bit 4:2:0 pictures only: any other format asked for
// is quietly replaced by ffmpeg.
bool TakesOnly420(const std::wstring& encoder)
{
    return IsOneOf(encoder, {L"wmv1", L"wmv2", L"msmpeg4", L"msmpeg4v2", L"msmpeg4v3", L"mpeg4", L"libxvid", L"h263",
                             L"h263p", L"flv", L"flv1", L"mpeg1video", L"libvpx"});
}

// Subtitles get the codec their container takes, or are left out where it takes none.
void FitSubtitles(Words& words, const KRAContainer* container, KRASettingsFit& fit)
{
    if (!container || !container->subtitles)
        return;
    const std::wstring codec = container->subtitles;
    if (codec.empty())
        fit.noSubtitles = XStr((L"the " + std::wstring(container->shown) + L" container holds no subtitles").c_str());
    // A copy of text subtitles into a container of another codec would fail: the container's
    // codec is what it takes. Any other codec named stays.
    const std::wstring named = KRACodecOf(words, KRAStreamKind::Subtitle);
    if (KRADrops(words, KRAStreamKind::Subtitle) || (!named.empty() && named != L"copy"))
        return;
    bool mapped = false;
    for (size_t i = 0; i + 1 < words.size();) {
        if (KRAIsOption(words[i], KRAOption::Map) && KRAMapChoosesKind(words[i + 1], KRAStreamKind::Subtitle)) {
            mapped = true;
            if (codec.empty()) {
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 2));
                continue;
            }
        }
        ++i;
    }
    if (mapped && !codec.empty()) {
        words.push_back(L"-c:s");
        words.push_back(codec);
    }
}

// FLV holds one picture and one sound track, a sound file one sound track: a map of all of
// either kind keeps the first.
void FitSingleTracks(Words& words, const KRAContainer* container, KRASettingsFit& fit)
{
    if (!container || (!container->oneSound && !container->onePicture))
        return;
    if (container->oneSound)
        fit.oneSoundTrack =
            XStr((L"the " + std::wstring(container->shown) + L" container holds one sound track").c_str());
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!KRAIsOption(words[i], KRAOption::Map))
            continue;
        std::wstring& value = words[i + 1];
        if (container->oneSound && (value == L"0:a" || value == L"0:a?"))
            value = L"0:a:0?";
        else if (container->onePicture && (value == L"0:v" || value == L"0:v?"))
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
// rates when fitRates, the channel layouts when layouts are given. A container whose header names
// fewer rates narrows them (KRAContainer::soundRates).
struct SoundLimits {
    std::initializer_list<const wchar_t*> encoders;
    const wchar_t* name; // as the sentence calls it
    std::initializer_list<long> rates;
    int maxChannels;
    bool fitRates;
    const wchar_t* layouts;
};

const SoundLimits kSoundLimits[] = {
    {{L"libopus", L"opus"},
     L"Opus",
     {8000, 12000, 16000, 24000, 48000},
     8,
     false,
     L"mono|stereo|3.0|quad|5.0|5.1|6.1|7.1"},
    {{L"libmp3lame", L"mp3"},
     L"MP3",
     {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000},
     2,
     true,
     L"mono|stereo"},
    {{L"wmav1", L"wmav2"}, L"WMA", {8000, 11025, 16000, 22050, 32000, 44100, 48000}, 2, true, L"mono|stereo"},
};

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
        {KRAOption::FrameRate, L"Frame Rate", KRATwoDecimals(rate) + L" fps",
         [&](const std::wstring& v) { return KRAFrameRateOf(v) && std::fabs(*KRAFrameRateOf(v) - rate) < 0.01; }},
        {KRAOption::PixelFormat, L"Pixel Format", pixelFormat, [&](const std::wstring& v) { return v == pixelFormat; }},
        {KRAOption::SampleRate, L"Audio Resample", KRASoundRateText(soundRate),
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

void FitGifRate(Words& words, const KRAContainer* container, KRASettingsFit& fit)
{
    if (!container || !container->hundredths)
        return;
    std::wstring asked;
    long hundredths = 0;
    const auto fitted = [&](const std::wstring& rate) -> std::optional<std::wstring> {
        const std::optional<double> value = KRAFrameRateOf(rate);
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
    const std::optional<double> rate = KRAFrameRateOf(asked);
    if (rate && *rate > 50.0)
        fit.notApplied.push_back(XStr((L"Frame Rate " + asked +
                                       L" was not applied as set: a GIF shows at most 50 pictures a second, so it "
                                       L"has 50")
                                          .c_str()));
    else
        fit.notApplied.push_back(
            XStr((L"Frame Rate " + asked +
                  L" was not applied as set: a GIF shows each picture for whole hundredths of a second, so it has " +
                  KRATwoDecimals(100.0 / static_cast<double>(hundredths)))
                     .c_str()));
}

// Rates and channel counts asked for that the sound encoder (named, or the container's own) does
// not take become the nearest it does, each named; sources it would refuse get a format filter
// that fits them.
void FitSoundLimits(Words& words, const std::wstring& encoder, const KRAContainer* container, bool graphFeeds,
                    long sourceRate, KRASettingsFit& fit)
{
    const SoundLimits* limits = nullptr;
    for (const SoundLimits& row : kSoundLimits) {
        if (std::any_of(row.encoders.begin(), row.encoders.end(), [&](const wchar_t* one) { return encoder == one; })) {
            limits = &row;
            break;
        }
    }
    if (!limits)
        return;
    std::vector<long> rates(limits->rates);
    std::wstring name = limits->name;
    if (container && !std::empty(container->soundRates)) {
        std::erase_if(rates, [&](long rate) {
            const auto& held = container->soundRates;
            return std::find(held.begin(), held.end(), rate) == held.end();
        });
        name = container->shown;
    }
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::optional<double> asked = WholeNumber(words[i + 1]);
        if (!asked || *asked <= 0)
            continue;
        const long value = std::lround(*asked);
        if (KRAIsOption(words[i], KRAOption::SampleRate)) {
            long nearest = rates.front();
            for (const long rate : rates) {
                if (std::labs(rate - value) < std::labs(nearest - value))
                    nearest = rate;
            }
            if (nearest == value)
                continue;
            words[i + 1] = std::to_wstring(nearest);
            fit.soundRateCapped = fit.soundRateCapped || nearest < value;
            fit.notApplied.push_back(
                XStr((L"Audio Resample was not applied as set: " + name + L" takes no " + KRASoundRateText(value) +
                      L" sound, so the sound has the nearest rate it takes, " + KRASoundRateText(nearest))
                         .c_str()));
        } else if (KRAIsOption(words[i], KRAOption::Channels) && value > limits->maxChannels) {
            words[i + 1] = std::to_wstring(limits->maxChannels);
            fit.soundChannelsCapped = true;
            fit.notApplied.push_back(XStr((L"Audio Channel Count was not applied as set: " + name + L" takes at most " +
                                           std::to_wstring(limits->maxChannels) + L" channels, so the sound has " +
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
        // The filter takes the nearest rate it is offered: offered only those at or above the
        // source's, it lowers nothing a higher rate would keep.
        if (std::any_of(rates.begin(), rates.end(), [&](long rate) { return rate >= sourceRate; }))
            std::erase_if(rates, [&](long rate) { return rate < sourceRate; });
        format = L"sample_rates=";
        for (const long rate : rates)
            format += (format.back() == L'=' ? L"" : L"|") + std::to_wstring(rate);
    }
    if (fit.soundLayoutsFitted)
        format += (format.empty() ? L"" : L":") + std::wstring(L"channel_layouts=") + limits->layouts;
    if (format.empty())
        return;
    AddToFilterChain(words, KRAOption::AudioFilter, L"-af", L"aformat=" + format);
    fit.soundFittedBy = XStr(name.c_str());
}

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
        if (fit.lowered.IsEmpty())
            fit.lowered = one.lowered;
    }
}

} // namespace

bool KRACopiedSoundCodecsMatter(const std::vector<std::wstring>& words, const std::wstring& dest)
{
    const KRAContainer* row = KRAOutputRow(words, dest);
    if (!row || KRADrops(words, KRAStreamKind::Sound))
        return false;
    const std::wstring codec = KRACodecOf(words, KRAStreamKind::Sound);
    const std::wstring encoder = codec.empty() ? row->soundEncoder : codec;
    return (codec == L"copy" && !std::empty(row->refusedCopiedSound)) ||
           (codec.empty() && encoder.rfind(L"pcm_s16", 0) == 0) ||
           std::any_of(std::begin(kSoundLimits), std::end(kSoundLimits), [&](const SoundLimits& limits) {
               return limits.fitRates && std::any_of(limits.encoders.begin(), limits.encoders.end(),
                                                     [&](const wchar_t* one) { return encoder == one; });
           });
}

std::wstring KRAOutputContainer(const std::vector<std::wstring>& words, std::wstring_view dest)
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

const KRAContainer* KRAOutputRow(const std::vector<std::wstring>& words, std::wstring_view dest)
{
    return KRAContainerNamed(KRAOutputContainer(words, dest));
}

const KRAContainer* KRAOutputRow(const std::vector<std::wstring>& words, const XStr& dest)
{
    return KRAOutputRow(words, dest.View());
}

namespace {

// Audio Mute drops the sound's frames: beside a picture that leaves the picture alone, but an
// output of sound alone would hold nothing at all. It gets silence as long as the source. False
// (fit.refused said) where the sound is copied.
bool FitMutedSound(Words& words, KRASettingsFit& fit)
{
    if (!KRASilencesSound(words) || !KRADrops(words, KRAStreamKind::Picture) || KRADrops(words, KRAStreamKind::Sound))
        return true;
    if (KRACopies(words, KRAStreamKind::Sound)) {
        fit.refused = XStr(L"Audio Mute cannot be applied: the sound is copied unchanged, and only sound that is "
                           L"encoded can be silenced. Choose a sound option that encodes, or take the effect out.");
        return false;
    }
    for (size_t i = 0; i + 1 < words.size();) {
        if (KRAIsOption(words[i], KRAOption::SoundFrames) && words[i + 1] == L"0")
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + 2));
        else
            ++i;
    }
    AddToFilterChain(words, KRAOption::AudioFilter, L"-af", L"volume=0");
    return true;
}

// A watermark's graph feeds the picture: it cannot be copied as well. False (fit.refused said)
// where a copied picture is asked for one.
bool FitCopiedPicture(Words& words, KRASettingsFit& fit, const Words& ownWords)
{
    const auto graph = std::find(words.begin(), words.end(), L"-filter_complex");
    if (graph != words.end() && graph + 1 != words.end() && (graph + 1)->find(L"overlay") != std::wstring::npos) {
        const bool mine = std::search(ownWords.begin(), ownWords.end(), graph, graph + 2) != ownWords.end();
        fit.refused = CopyRefusal(
            mine
                ? FilterAskers{L"Your own ffmpeg text's filter graph (-filter_complex " + *(graph + 1) + L")", false, 1}
                : FilterAskers{L"Watermark", true, 0},
            kCopiedPicture);
        return false;
    }
    return FitCopiedStream(words, kCopiedPicture, fit, ownWords);
}

// A WAV or AIFF given no encoder gets the source's own depth, where its 16 bits would lower it.
void FitPcmDepth(Words& words, const std::wstring& container, const std::vector<KRACopiedSound>& tracks,
                 KRASettingsFit& fit)
{
    if (tracks.size() != 1 || !KRACodecOf(words, KRAStreamKind::Sound).empty() ||
        std::find(words.begin(), words.end(), L"-sample_fmt") != words.end())
        return;
    const KRAPcmDepthFit depth = KRAFitPcmDepth(container, tracks.front());
    if (!depth.encoder.empty()) {
        words.push_back(L"-c:a");
        words.push_back(depth.encoder);
    }
    if (fit.lowered.IsEmpty())
        fit.lowered = depth.lowered;
}

void FitEncodedSound(Words& words, const KRAContainer* container, bool graphFeeds,
                     const std::vector<KRACopiedSound>& tracks, KRASettingsFit& fit)
{
    FitOverridden(words, KRAOption::SampleRate, L"Audio Resample", fit);
    FitOverridden(words, KRAOption::Channels, L"Audio Channel Count", fit);
    FitOverridden(words, KRAOption::AudioBitrate, L"Audio Bitrate", fit);
    std::wstring encoder = KRACodecOf(words, KRAStreamKind::Sound);
    if (encoder.empty() && container)
        encoder = container->soundEncoder;
    long sourceRate = 0;
    for (const KRACopiedSound& track : tracks)
        sourceRate = std::max(sourceRate, track.rate);
    FitSoundLimits(words, encoder, container, graphFeeds, sourceRate, fit);
    if (encoder.rfind(L"pcm_", 0) == 0 && !KRARemoveOption(words, KRAOption::AudioBitrate).empty())
        fit.notApplied.push_back(
            XStr(L"Audio Bitrate was not applied: the sound is uncompressed PCM, which has no bit rate to choose"));
}

// A format the encoder does not take is replaced by ffmpeg without a word: the output says so.
void FitOnly420(Words& words, const std::wstring& encoder, KRASettingsFit& fit)
{
    const std::wstring format = KRALastValue(words, KRAOption::PixelFormat);
    if (!TakesOnly420(encoder) || format.empty() || format == L"yuv420p" || format == L"yuvj420p" ||
        (encoder == L"libvpx" && format == L"yuva420p"))
        return;
    KRARemoveOption(words, KRAOption::PixelFormat);
    words.push_back(L"-pix_fmt");
    words.push_back(L"yuv420p");
    fit.notApplied.push_back(XStr((L"Pixel Format " + format + L" was not applied: the " + encoder +
                                   L" encoder takes only yuv420p, which the output has")
                                      .c_str()));
}

// H.263 takes a few fixed sizes, which the 3GP page's own scale gives last.
void FitH263Sizes(const Words& words, const std::wstring& encoder, KRASettingsFit& fit)
{
    if (encoder != L"h263")
        return;
    std::vector<std::wstring> scales;
    Words copy = words;
    for (const std::wstring& chain : KRARemoveOption(copy, KRAOption::VideoFilter)) {
        for (const std::wstring& filter : ChainFilters(XStr(chain.c_str())))
            // Canvas Size's "scale=iw:ih" keeps the size.
            if (filter.rfind(L"scale=", 0) == 0 && filter != L"scale=iw:ih")
                scales.push_back(filter.substr(6));
    }
    if (scales.size() > 1)
        fit.notApplied.push_back(
            XStr((L"Scale was not applied: H.263 takes only the sizes of its page, so the picture is " + scales.back())
                     .c_str()));
}

void FitEncodedPicture(Words& words, const std::wstring& containerName, bool graphFeeds, KRASettingsFit& fit)
{
    const KRAContainer* container = KRAContainerNamed(containerName);
    std::wstring encoder = KRACodecOf(words, KRAStreamKind::Picture);
    if (encoder.empty() && container)
        encoder = container->pictureEncoder;
    FitOverridden(words, KRAOption::PixelFormat, L"Pixel Format", fit);
    FitTarget(words, containerName, fit);
    FitGrey(words, encoder, graphFeeds, fit);
    FitGifRate(words, container, fit);
    FitOnly420(words, encoder, fit);
    FitH263Sizes(words, encoder, fit);
}

// Stream Selection's None for the sound where the page keeps no picture (Audio Extract): ffmpeg
// would fail on an output of no stream in its own words. Without a map of any kind, ffmpeg may
// still choose a subtitle.
void RefuseAnEmptyOutput(const Words& words, KRASettingsFit& fit)
{
    if (KRADrops(words, KRAStreamKind::Picture) && KRADrops(words, KRAStreamKind::Sound) &&
        !KRAMapsKind(words, KRAStreamKind::Subtitle) &&
        (KRADrops(words, KRAStreamKind::Subtitle) || !KRAInputMaps(words).empty()))
        fit.refused = XStr(L"Nothing is left to convert: the settings leave out the picture and the sound, and keep "
                           L"no subtitles. Choose a stream to keep in Stream Selection.");
}

} // namespace

KRASettingsFit KRAFitSettings(std::vector<std::wstring>& words, std::wstring_view dest, bool joinedByGraph,
                              const std::vector<KRACopiedSound>& copiedSound, const KRAWordList& ownWords)
{
    // A stream that comes out of a filter graph takes no filter of its own besides.
    const bool graphFeeds = joinedByGraph || std::find(words.begin(), words.end(), L"-filter_complex") != words.end();
    KRASettingsFit fit;
    const std::wstring containerName = KRAOutputContainer(words, dest);
    const KRAContainer* container = KRAContainerNamed(containerName);
    // Before anything else reads the sound's encoder: the settings a copy passes over then apply.
    FitCopiedSoundCodec(words, containerName, copiedSound, fit);
    const bool sound = !KRADrops(words, KRAStreamKind::Sound);
    const bool picture = !KRADrops(words, KRAStreamKind::Picture);
    const bool soundCopied = KRACopies(words, KRAStreamKind::Sound);
    const bool pictureCopied = KRACopies(words, KRAStreamKind::Picture);
    if (!FitMutedSound(words, fit) || (sound && soundCopied && !FitCopiedStream(words, kCopiedSound, fit, ownWords)) ||
        (picture && pictureCopied && !FitCopiedPicture(words, fit, ownWords)))
        return fit;
    if (sound && !soundCopied) {
        FitPcmDepth(words, containerName, copiedSound, fit);
        FitEncodedSound(words, container, graphFeeds, copiedSound, fit);
    }
    if (picture && !pictureCopied)
        FitEncodedPicture(words, containerName, graphFeeds, fit);
    FitSubtitles(words, container, fit);
    FitSingleTracks(words, container, fit);
    RefuseAnEmptyOutput(words, fit);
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
    return KRAFitSettings(words, dest.View(), false, {}, KRAWordsOf(own));
}

std::wstring KRASoundEncoderOf(const std::vector<std::wstring>& words)
{
    return KRACodecOf(words, KRAStreamKind::Sound);
}

bool KRACopiedSoundFits(const std::vector<std::wstring>& words, const std::wstring& dest,
                        const std::wstring& soundCodec, XStr& why)
{
    // The sound an extracting page's file holds: an MP3 file MP3 sound, an M4A file AAC or ALAC.
    const KRAContainer* row = KRAOutputRow(words, dest);
    if (!row || std::empty(row->onlyCopiedSound) || soundCodec.empty() || KRADrops(words, KRAStreamKind::Sound) ||
        KRASoundEncoderOf(words) != L"copy" ||
        std::any_of(row->onlyCopiedSound.begin(), row->onlyCopiedSound.end(),
                    [&](const wchar_t* held) { return soundCodec.rfind(held, 0) == 0; }))
        return true;
    // The page is named after the sound it copies.
    const std::wstring copied = *row->onlyCopiedSound.begin();
    why = XStr((L"Audio Extract (" + copied + L") copies " + copied + L" sound unchanged, and the source's sound is " +
                soundCodec + L": choose a page that encodes the sound, such as Audio Extract (WAVE).")
                   .c_str());
    return false;
}

XStr KRAGifAtSourceRate(const XStr& args, const XStr& dest)
{
    XStrList list;
    list.ParseArgs(args);
    const Words words = KRAWordsOf(list);
    const KRAContainer* container = KRAOutputRow(words, dest);
    if (!container || !container->hundredths || KRADrops(words, KRAStreamKind::Picture) ||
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

std::wstring KRASoundRateText(long hz)
{
    const XStr khz = XStr::FromDouble(static_cast<double>(hz) / 1000.0, 3, false);
    return Wide(khz) + L" kHz";
}

std::optional<double> KRAFrameRateOf(const std::wstring& text)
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
