/*
 * Fits an ffmpeg argument list to what its output container and encoders take before a run, and
 * reports in a KRASettingsFit what changed or why the run cannot go. KRAFitSettings works on the
 * words in a fixed order. It first handles Audio Mute for outputs of sound alone, then checks
 * copied streams, which can set refused and end the fit. Then it takes out earlier duplicates of
 * encoder settings, fits the Opus rate and the picture format, and fits the subtitle maps and
 * FLV's single tracks. KRACheckSettings builds the same words from the page's argument text and
 * fits a throwaway copy, so it only reports. KRAWordsOf and KRAListOf convert between XStrList and
 * the words.
 */
#include "engine/KRASettingsFit.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "engine/KRAArgText.h"
#include "engine/KRAFilterChains.h"

namespace {

using Words = std::vector<std::wstring>;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool IsOneOf(const std::wstring& word, std::initializer_list<const wchar_t*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const wchar_t* name) { return word == name; });
}

// The value of the last of the options; empty when none is given.
std::wstring LastValue(const Words& words, std::initializer_list<const wchar_t*> options)
{
    std::wstring value;
    // The last word cannot be an option with a value after it, so the loop stops one short; e.g.
    // {"-c:a", "aac", "-acodec", "mp3"} gives "mp3".
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (IsOneOf(words[i], options))
            value = words[i + 1];
    }
    return value;
}

bool Has(const Words& words, const wchar_t* option)
{
    return std::find(words.begin(), words.end(), option) != words.end();
}

// Takes every option of the list out with its value; the values, in order.
Words Remove(Words& words, std::initializer_list<const wchar_t*> options)
{
    Words values;
    for (size_t i = 0; i < words.size();) {
        // An option standing last without a value is left in place and gives no value.
        if (IsOneOf(words[i], options) && i + 1 < words.size()) {
            values.push_back(words[i + 1]);
            // i stays, so the word that has moved into place i is checked next.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + 2));
        } else {
            ++i;
        }
    }
    return values;
}

// "-c" and "-codec" are in both lists, so they set the sound and the picture encoder alike, and
// the one given last of either list wins: "-c copy -c:a aac" reads as aac sound and a copied
// picture.
constexpr std::initializer_list<const wchar_t*> kAudioCodec = {L"-acodec", L"-c:a", L"-codec:a", L"-c", L"-codec"};
constexpr std::initializer_list<const wchar_t*> kVideoCodec = {L"-vcodec", L"-c:v", L"-codec:v", L"-c", L"-codec"};
constexpr std::initializer_list<const wchar_t*> kSubtitleCodec = {L"-scodec", L"-c:s", L"-codec:s"};
constexpr std::initializer_list<const wchar_t*> kAudioFilter = {L"-af", L"-filter:a"};
constexpr std::initializer_list<const wchar_t*> kVideoFilter = {L"-vf", L"-filter:v"};
constexpr std::initializer_list<const wchar_t*> kAudioBitrate = {L"-b:a", L"-ab"};
constexpr std::initializer_list<const wchar_t*> kChannels = {L"-ac", L"-ac:a"};
constexpr std::initializer_list<const wchar_t*> kSampleRate = {L"-ar", L"-ar:a"};
constexpr std::initializer_list<const wchar_t*> kPixelFormat = {L"-pix_fmt", L"-pix_fmt:v"};
constexpr std::initializer_list<const wchar_t*> kFrameRate = {L"-r", L"-r:v"};
constexpr std::initializer_list<const wchar_t*> kSize = {L"-s", L"-s:v"};

// The effect a filter of the chain comes from, as the user knows it.
std::wstring EffectOfFilter(const std::wstring& filter)
{
    // e.g. "scale=640:-1" gives "scale"; a filter without "=" is its whole name.
    const std::wstring name = filter.substr(0, filter.find(L'='));
    if (name == L"fade" || name == L"afade")
        return L"Fade";
    if (name == L"loudnorm" || name == L"dynaudnorm")
        return L"Audio Normalize";
    if (name == L"scale")
        return L"Scale";
    if (name == L"yadif" || name == L"bwdif")
        return L"Deinterlace";
    if (name == L"fps")
        return L"Frame Rate";
    if (name == L"crop")
        return L"Crop";
    return L"the filter '" + name + L"'";
}

// The effects behind the filter chains, each named once, joined with "and".
std::wstring EffectsOfChains(const Words& chains)
{
    Words names;
    for (const std::wstring& chain : chains) {
        for (const std::wstring& filter : ChainFilters(XStr(chain.c_str()))) {
            const std::wstring name = EffectOfFilter(filter);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    std::wstring text;
    // e.g. the names Fade, Scale and Crop give "Fade, Scale and Crop"; one name stands alone, and
    // no names give "".
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? L"" : i + 1 == names.size() ? L" and " : L", ") + names[i];
    return text;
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
                             L"h263p", L"flv", L"flv1", L"mpeg1video"});
}

// The encoder ffmpeg picks for a container's picture when none is named.
std::wstring DefaultVideoEncoder(const std::wstring& container)
{
    // Any other container gives "", which leaves the encoder unknown, so the fits that need a
    // picture encoder's name do not apply.
    if (container == L"avi")
        return L"mpeg4";
    if (container == L"flv")
        return L"flv1";
    if (container == L"asf" || container == L"wmv")
        return L"msmpeg4";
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
    if (IsOneOf(container, {L"avi", L"asf", L"wmv", L"flv", L"gif", L"mp3", L"wav", L"m4a", L"aac", L"adts"}))
        return std::wstring();
    return std::nullopt;
}

// How a container is called in a sentence.
std::wstring ContainerName(const std::wstring& container)
{
    // Any other container is its name upper-cased, e.g. "flv" gives "FLV".
    if (container == L"asf")
        return L"WMV";
    std::wstring upper = container;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

bool MapsSubtitles(const std::wstring& value)
{
    // "0:s", "0:s?", "0:s:1": a map of the input's subtitles, by kind.
    const size_t colon = value.find(L':');
    // After the colon must come "s" and then the end, ":" or "?": "0:sub" and "0:v" do not pass.
    return colon != std::wstring::npos && value.compare(colon, 2, L":s") == 0 &&
           (value.size() == colon + 2 || value[colon + 2] == L':' || value[colon + 2] == L'?');
}

void FitSubtitles(Words& words, const std::wstring& container, KRASettingsFit& fit)
{
    // A container not known here leaves the subtitle maps and codecs to ffmpeg.
    const std::optional<std::wstring> codec = SubtitleCodecOf(container);
    if (!codec)
        return;
    // The note is set for such a container whether or not any subtitle is mapped.
    if (codec->empty())
        fit.noSubtitles = XStr((L"the " + ContainerName(container) + L" container holds no subtitles").c_str());
    // "-sn", or a subtitle codec the settings name, leaves the maps as they are.
    if (Has(words, L"-sn") || !LastValue(words, kSubtitleCodec).empty())
        return;
    bool mapped = false;
    for (size_t i = 0; i + 1 < words.size();) {
        if (words[i] == L"-map" && MapsSubtitles(words[i + 1])) {
            mapped = true;
            // A container that holds no subtitles: the map is erased, and i stays so the word that
            // moved into place i is checked next.
            if (codec->empty()) {
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 2));
                continue;
            }
        }
        ++i;
    }
    // e.g. an MP4 output with "-map 0:s?" gains "-c:s mov_text" once at the end, however many
    // subtitle maps it has.
    if (mapped && !codec->empty()) {
        words.push_back(L"-c:s");
        words.push_back(*codec);
    }
}

// FLV holds one picture and one sound track: a map of all of either kind keeps the first.
void FitSingleTracks(Words& words, const std::wstring& container, KRASettingsFit& fit)
{
    if (container != L"flv")
        return;
    // Set for every FLV output, whether any stream is mapped or not.
    fit.oneSoundTrack = XStr(L"the FLV container holds one sound track");
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != L"-map")
            continue;
        std::wstring& value = words[i + 1];
        // The trailing "?" keeps the map from failing when the source has no stream of that kind.
        if (value == L"0:a" || value == L"0:a?")
            value = L"0:a:0?";
        else if (value == L"0:v" || value == L"0:v?")
            value = L"0:v:0?";
    }
}

// Opus takes 8, 12, 16, 24 and 48 kHz; any other rate asked for fails the run in ffmpeg.
void FitOpusRate(Words& words, const std::wstring& audioCodec, const std::wstring& container, KRASettingsFit& fit)
{
    // A WebM output with no sound encoder named counts as Opus.
    const bool opus = audioCodec == L"libopus" || audioCodec == L"opus" || (audioCodec.empty() && container == L"webm");
    if (!opus)
        return;
    static const long kRates[] = {8000, 12000, 16000, 24000, 48000};
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!IsOneOf(words[i], kSampleRate))
            continue;
        // A value not read as a whole number, or one of zero or below, is left for ffmpeg.
        const std::optional<double> asked = WholeNumber(words[i + 1]);
        if (!asked || *asked <= 0)
            continue;
        const long hz = std::lround(*asked);
        long nearest = kRates[0];
        for (const long rate : kRates) {
            // Only a strictly nearer rate replaces the one held, so a tie keeps the lower rate:
            // 10000 gives 8000. 44100 is 3900 from 48000 and 20100 from 24000, so it gives 48000;
            // 22050 gives 24000.
            if (std::labs(rate - hz) < std::labs(nearest - hz))
                nearest = rate;
        }
        if (nearest == hz)
            continue;
        // Each rate option is rewritten, though after FitOverridden only the last one is left.
        words[i + 1] = std::to_wstring(nearest);
        fit.notApplied.push_back(XStr((L"Audio Resample was not applied as set: Opus takes no " + RateText(hz) +
                                       L" sound, so the sound has the nearest rate it takes, " + RateText(nearest))
                                          .c_str()));
    }
}

// A stream the arguments copy, and the settings a copy passes over.
struct CopiedStream {
    // The options that give this stream's filter chains.
    std::initializer_list<const wchar_t*> filter;
    const wchar_t* what;    // "the sound"
    const wchar_t* encoded; // what can be changed when it is encoded: "sound"
    const wchar_t* choose;  // the way out: "Choose a sound option that encodes"
    // The options the copy passes over, each with the setting's name as the user knows it.
    std::vector<std::pair<std::initializer_list<const wchar_t*>, const wchar_t*>> settings;
};

// Takes out of the words what a copied stream passes over, each named; false (fit.refused
// said) when a filter is given for it, which ffmpeg would refuse.
bool FitCopiedStream(Words& words, const CopiedStream& stream, KRASettingsFit& fit)
{
    // The filter options are taken out even when the fit is refused; e.g. "-vf fade,scale=640:-1"
    // on a copied picture refuses with "Fade and Scale cannot be applied: ...".
    const std::wstring filters = EffectsOfChains(Remove(words, stream.filter));
    if (!filters.empty()) {
        fit.refused =
            XStr((filters + L" cannot be applied: " + stream.what + L" is copied unchanged, and only " +
                  stream.encoded + L" that is encoded can be changed. " + stream.choose + L", or take the effect out.")
                     .c_str());
        return false;
    }
    // Each setting is named once, however many times its options appear.
    for (const auto& [options, name] : stream.settings) {
        if (!Remove(words, options).empty())
            fit.notApplied.push_back(XStr(name) + L" was not applied: " + stream.what + L" is copied unchanged");
    }
    return true;
}

// An option given twice with different values: ffmpeg takes the last, which is the encoder
// page's own (the effects come first). The earlier value is taken out and named.
void FitOverridden(Words& words, std::initializer_list<const wchar_t*> options, const wchar_t* setting,
                   KRASettingsFit& fit)
{
    const std::wstring last = LastValue(words, options);
    if (last.empty())
        return;
    bool overridden = false;
    std::wstring asked;
    size_t seen = 0;
    size_t count = 0;
    // Only options with a value after them are counted, the same ones LastValue reads, so the
    // occurrence numbered count is the one that gave last.
    for (size_t i = 0; i + 1 < words.size(); ++i)
        count += IsOneOf(words[i], options) ? 1 : 0;
    for (size_t i = 0; i + 1 < words.size();) {
        // Every earlier occurrence is erased, but only the last one with a differing value is
        // named: "-ar 22050 -ar 44100 -ar 48000" keeps 48000 and reports 44100. An earlier copy of
        // the same value goes silently.
        if (IsOneOf(words[i], options) && ++seen < count) {
            if (words[i + 1] != last) {
                overridden = true;
                asked = words[i + 1];
            }
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i + 2));
            continue;
        }
        ++i;
    }
    if (overridden)
        fit.notApplied.push_back(XStr(
            (std::wstring(setting) + L" " + asked + L" was not applied: the encoder's own settings keep it at " + last)
                .c_str()));
}

} // namespace

std::wstring KRAOutputContainer(const std::vector<std::wstring>& words, const std::wstring& dest)
{
    // A format named with -f wins over the extension.
    const std::wstring format = LastValue(words, {L"-f"});
    if (!format.empty())
        return Lower(format);
    const size_t slash = dest.rfind(L'/');
    const size_t dot = dest.rfind(L'.');
    // The extension counts only after the last "/": "clip.MP4" gives "mp4", while "out.d/file"
    // gives "", as does a name without a dot.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    return Lower(dest.substr(dot + 1));
}

KRASettingsFit KRAFitSettings(std::vector<std::wstring>& words, const std::wstring& dest)
{
    KRASettingsFit fit;
    const std::wstring container = KRAOutputContainer(words, dest);
    const std::wstring audioCodec = Lower(LastValue(words, kAudioCodec));
    // Only the picture's encoder falls back to the container's default; an unnamed sound encoder
    // stays "".
    std::wstring videoCodec = Lower(LastValue(words, kVideoCodec));
    if (videoCodec.empty())
        videoCodec = DefaultVideoEncoder(container);
    const bool sound = !Has(words, L"-an");
    const bool picture = !Has(words, L"-vn");

    // Audio Mute drops the sound's frames: beside a picture that leaves the picture alone, but
    // an output of sound alone would hold nothing at all. It gets silence as long as the source.
    const bool mute = std::any_of(words.begin(), words.end(), [&](const std::wstring& word) {
        // any_of hands over the element, not its index; the index is found from the element's
        // address in the vector's contiguous storage.
        const size_t at = static_cast<size_t>(&word - words.data());
        return (word == L"-frames:a" || word == L"-aframes") && at + 1 < words.size() && words[at + 1] == L"0";
    });
    // Beside a picture, Audio Mute is left as the settings give it.
    if (mute && !picture && sound) {
        if (audioCodec == L"copy") {
            fit.refused = XStr(L"Audio Mute cannot be applied: the sound is copied unchanged, and only sound that is "
                               L"encoded can be silenced. Choose a sound option that encodes, or take the effect out.");
            return fit;
        }
        // Every "-frames:a 0" and "-aframes 0" is taken out, so the sound is encoded in full and
        // silenced by the filter instead.
        for (size_t i = 0; i + 1 < words.size();) {
            if ((words[i] == L"-frames:a" || words[i] == L"-aframes") && words[i + 1] == L"0")
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(i + 2));
            else
                ++i;
        }
        const auto chain = std::find_if(words.begin(), words.end(),
                                        [](const std::wstring& word) { return IsOneOf(word, kAudioFilter); });
        // volume=0 goes at the end of the first sound chain, after any other sound effect: "-af
        // loudnorm" becomes "-af loudnorm,volume=0". A chain option standing last without a value
        // gets a new "-af" instead.
        if (chain != words.end() && chain + 1 != words.end()) {
            *(chain + 1) += L",volume=0";
        } else {
            words.push_back(L"-af");
            words.push_back(L"volume=0");
        }
    }
    // A refused copy ends the fit here, so none of the later fits run on these words.
    if (sound && audioCodec == L"copy" &&
        !FitCopiedStream(words,
                         {kAudioFilter,
                          L"the sound",
                          L"sound",
                          L"Choose a sound option that encodes",
                          {{kAudioBitrate, L"Audio Bitrate"},
                           {kChannels, L"Audio Channel Count"},
                           {kSampleRate, L"Audio Resample"}}},
                         fit))
        return fit;
    // The container default is never "copy", so only a copy the settings name comes here.
    if (picture && videoCodec == L"copy" &&
        !FitCopiedStream(words,
                         {kVideoFilter,
                          L"the picture",
                          L"a picture",
                          L"Choose an encoder that encodes the picture",
                          {{kPixelFormat, L"Pixel Format"}, {kFrameRate, L"Frame Rate"}, {kSize, L"Scale"}}},
                         fit))
        return fit;
    // Earlier duplicates go first, so the Opus rate fit and the notes see only the value ffmpeg
    // would take.
    if (sound && audioCodec != L"copy") {
        FitOverridden(words, kSampleRate, L"Audio Resample", fit);
        FitOverridden(words, kChannels, L"Audio Channel Count", fit);
        FitOverridden(words, kAudioBitrate, L"Audio Bitrate", fit);
        FitOpusRate(words, audioCodec, container, fit);
    }
    if (picture && videoCodec != L"copy") {
        FitOverridden(words, kPixelFormat, L"Pixel Format", fit);
        // After FitOverridden this is the only pixel format left.
        const std::wstring format = LastValue(words, kPixelFormat);
        // e.g. mpeg4 with yuv422p asked: every pixel format option is taken out, "-pix_fmt
        // yuv420p" is added at the end, and a note says so.
        if (TakesOnly420(videoCodec) && !format.empty() && format != L"yuv420p" && format != L"yuvj420p") {
            Remove(words, kPixelFormat);
            words.push_back(L"-pix_fmt");
            words.push_back(L"yuv420p");
            fit.notApplied.push_back(XStr((L"Pixel Format " + format + L" was not applied: the " + videoCodec +
                                           L" encoder takes only yuv420p, which the output has")
                                              .c_str()));
        }
        // H.263 takes a few fixed sizes, which the 3GP page's own scale gives last.
        if (videoCodec == L"h263") {
            std::vector<std::wstring> scales;
            // The filter options are taken from a copy, so words keep their chains.
            for (const std::wstring& chain : [&] {
                     Words copy = words;
                     return Remove(copy, kVideoFilter);
                 }()) {
                for (const std::wstring& filter : ChainFilters(XStr(chain.c_str())))
                    if (filter.rfind(L"scale=", 0) == 0)
                        scales.push_back(filter.substr(6));
            }
            // With two or more scale filters only the last one's size is named, e.g.
            // "scale=1280:-1" then "scale=176:144" names "176:144".
            if (scales.size() > 1)
                fit.notApplied.push_back(XStr((L"Scale was not applied: H.263 takes only the sizes of its page, so "
                                               L"the picture is " +
                                               scales.back())
                                                  .c_str()));
        }
    }
    // Subtitles and FLV maps are fitted last, and only when nothing was refused.
    FitSubtitles(words, container, fit);
    FitSingleTracks(words, container, fit);
    return fit;
}

KRASettingsFit KRACheckSettings(const XStr& args, const XStr& dest)
{
    XStr text = args;
    // Our named arguments become filters of their streams as the run builds its command.
    const bool videoFade = CountsAsValue(pullArgument(L"fadein", text)) | CountsAsValue(pullArgument(L"fadeout", text));
    const bool audioFade =
        CountsAsValue(pullArgument(L"afadein", text)) | CountsAsValue(pullArgument(L"afadeout", text));
    // The other named arguments are taken out unused, so they are not read as ffmpeg options.
    for (const wchar_t* named : {L"fextension", L"loopvideo", L"trimstart", L"trimend", L"i"})
        pullArgument(named, text);
    std::vector<KRAArgItem> items = parseArgItems(text);
    // Items marked as elements whose names start with "prev_gen_" or "contact_" are left out of
    // the check.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const KRAArgItem& item) {
                                   const std::wstring name = Wide(item.name);
                                   return item.isElement &&
                                          (name.rfind(L"prev_gen_", 0) == 0 || name.rfind(L"contact_", 0) == 0);
                               }),
                items.end());
    text = writeArgItems(items);
    // The fades go into the chains by name only, enough for EffectOfFilter to name them Fade when
    // a copied stream refuses them.
    if (videoFade)
        text = AddToChain(L"vf", text, XStr(L"fade"));
    if (audioFade)
        text = AddToChain(L"af", text, XStr(L"afade"));
    XStrList list;
    list.ParseArgs(MergeFilters(text));
    std::vector<std::wstring> words = KRAWordsOf(list);
    // The fitted words are thrown away; only the report comes back.
    return KRAFitSettings(words, Wide(dest));
}

std::wstring KRASoundEncoderOf(const std::vector<std::wstring>& words)
{
    // As in the fit, "-c" and "-codec" count as naming the sound encoder.
    return Lower(LastValue(words, kAudioCodec));
}

XStr KRACopiedSoundRefusal(const std::vector<std::wstring>& words, const std::wstring& dest,
                           const std::wstring& soundCodec)
{
    // A refusal comes only when the source's sound codec is known, the sound is kept and copied,
    // the output is MP3, and the codec's text does not begin with "MP3"; that comparison is
    // case-sensitive.
    if (soundCodec.empty() || Has(words, L"-an") || KRASoundEncoderOf(words) != L"copy" ||
        KRAOutputContainer(words, dest) != L"mp3" || soundCodec.rfind(L"MP3", 0) == 0)
        return XStr();
    return XStr((L"Audio Extract (MP3) copies MP3 sound unchanged, and the source's sound is " + soundCodec +
                 L": choose a page that encodes the sound, such as Audio Extract (WAVE).")
                    .c_str());
}

bool KRATwoPassAverageRate(std::vector<std::wstring>& words)
{
    // Only libvpx-vp9 with a picture and a target -b:v qualifies; any of the rate or quality
    // options below keeps the answer false and leaves the words unchanged.
    if (Lower(LastValue(words, kVideoCodec)) != L"libvpx-vp9" || Has(words, L"-vn") ||
        LastValue(words, {L"-b:v"}).empty())
        return false;
    for (const wchar_t* other : {L"-crf", L"-minrate", L"-maxrate", L"-pass", L"-lossless", L"-q:v", L"-qscale"})
        if (Has(words, other))
            return false;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == L"-deadline" && words[i + 1] == L"realtime") {
            // realtime becomes good, with "-cpu-used 8" put right after it; the loop then steps
            // over the inserted words without a match.
            words[i + 1] = L"good";
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(i + 2), {L"-cpu-used", L"8"});
        }
    }
    return true;
}

std::vector<std::wstring> KRAWordsOf(const XStrList& list)
{
    std::vector<std::wstring> words;
    for (int64_t i = 0; i < list.Count(); ++i)
        words.push_back(Wide(list[i]));
    return words;
}

XStrList KRAListOf(const std::vector<std::wstring>& words)
{
    XStrList list;
    for (const std::wstring& word : words)
        list.Add(word.c_str());
    return list;
}
