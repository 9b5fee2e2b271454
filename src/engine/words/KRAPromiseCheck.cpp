// After the run: what ffmpeg describes of the output against what the settings and the fit
// before the run promised of it (KRASettingsFit.h).
#include <algorithm>
#include <cmath>

#include "engine/words/KRAFilterChains.h"
#include "engine/words/KRASettingsFit.h"

namespace {

// How the user knows each promised setting.
const wchar_t* SettingName(KRAOption option)
{
    // Size has no case of its own: it reaches the default and is named Scale, as are any other
    // options.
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
    // Only a name that starts with "yuvj" changes: erasing the one character at index 3 drops the
    // 'j', so "yuvj420p" becomes "yuv420p" and full range compares equal to plain 4:2:0.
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
        // The rate is kept within half a percent plus 0.005. For an asked 30000/1001 (29.97) the
        // margin is about 0.155, so a described 30 is kept. For an asked 25 the margin is 0.13, so
        // a described 30 is broken and reads "30.00 fps". An unreadable promise or an undescribed
        // rate counts as kept.
        const std::optional<double> asked = KRAFrameRateOf(promise.value);
        if (!asked || stream.frameRate <= 0 || std::fabs(stream.frameRate - *asked) <= 0.005 * *asked + 0.005)
            return std::wstring();
        return KRATwoDecimals(stream.frameRate) + L" fps";
    }
    case KRAOption::PixelFormat:
        // The promise is lowered and both sides pass through PlainFormat, so a described yuvj420p
        // keeps a promised YUV420P.
        if (stream.pixelFormat.empty() || PlainFormat(stream.pixelFormat) == PlainFormat(XLower(promise.value)))
            return std::wstring();
        return stream.pixelFormat;
    case KRAOption::SampleRate: {
        // The promised text is rounded to a whole number of hertz before it is compared with the
        // described rate.
        const std::optional<double> asked = WholeNumber(promise.value);
        if (!asked || stream.sampleRate <= 0 || std::lround(*asked) == stream.sampleRate)
            return std::wstring();
        return KRASoundRateText(stream.sampleRate) + L" sound";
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
        // A trailing k or K multiplies by 1e3 and M by 1e6, so "128k" becomes 128 with a unit of
        // 1000, which is 128000 bit/s.
        if (!number.empty() && (number.back() == L'k' || number.back() == L'K' || number.back() == L'M')) {
            unit = number.back() == L'M' ? 1e6 : 1e3;
            number.pop_back();
        }
        const std::optional<double> asked = WholeNumber(number);
        // A difference under 1000 bit/s counts as kept, since ffmpeg reports whole kbit/s.
        if (!asked || stream.bitRate <= 0 || std::fabs(*asked * unit - double(stream.bitRate)) < 1000.0)
            return std::wstring();
        // Integer division gives whole kbit/s. For example, 320k asked of an encoder set to 48000
        // differs by 272000 and reads "at most 48 kbit/s sound".
        return (double(stream.bitRate) < *asked * unit ? L"at most " : L"") + std::to_wstring(stream.bitRate / 1000) +
               L" kbit/s sound";
    }
    default:
        break;
    }
    // The described size is compared as text with the promised value, which must be spelled "WxH"
    // to match.
    const std::wstring size = std::to_wstring(stream.width) + L"x" + std::to_wstring(stream.height);
    if (stream.width <= 0 || stream.height <= 0 || size == promise.value)
        return std::wstring();
    return size;
}

} // namespace

std::vector<KRAPromise> KRAPromisesOf(const KRAWordList& words)
{
    std::vector<KRAPromise> promises;
    // A stream that is dropped or copied is not encoded, so none of its settings become promises.
    const bool picture = !KRADrops(words, KRAStreamKind::Picture) && !KRACopies(words, KRAStreamKind::Picture);
    const bool sound = !KRADrops(words, KRAStreamKind::Sound) && !KRACopies(words, KRAStreamKind::Sound);
    for (const auto& [option, encoded] :
         {std::pair{KRAOption::FrameRate, picture}, std::pair{KRAOption::PixelFormat, picture},
          std::pair{KRAOption::Size, picture}, std::pair{KRAOption::SampleRate, sound},
          std::pair{KRAOption::Channels, sound}, std::pair{KRAOption::AudioBitrate, sound}}) {
        // The last value is the one ffmpeg applies. A promise built here has an empty namedBefore,
        // because no sentence has named it yet.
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
        // Only the first output stream of the promise's kind is checked. With no such stream the
        // promise is skipped silently.
        const auto stream = std::find_if(output.begin(), output.end(), [&](const KRADescribedStream& one) {
            return one.kind == (ofPicture ? KRAStreamKind::Picture : KRAStreamKind::Sound);
        });
        if (stream == output.end())
            continue;
        const std::wstring has = Broken(promise, *stream);
        // A promise with namedBefore already has its sentence in notApplied, for example a setting
        // passed over by a copy in FitCopiedStream. If the output meets it anyway, that sentence
        // is removed, and such a promise never adds one.
        if (!promise.namedBefore.IsEmpty()) {
            if (has.empty())
                notApplied.erase(std::remove(notApplied.begin(), notApplied.end(), promise.namedBefore),
                                 notApplied.end());
            continue;
        }
        // For example: "Frame Rate 25 was not applied: the output has 30.00 fps".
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
    // Notes are made only when a format filter fitted the sound to an encoder and both streams
    // described are sound streams.
    if (fit.soundFittedBy.IsEmpty() || source.kind != KRAStreamKind::Sound || output.kind != KRAStreamKind::Sound)
        return notes;
    const std::wstring by = Wide(fit.soundFittedBy);
    // A rate note needs the rates to have been fitted and both rates known and different.
    if (fit.soundRatesFitted && source.sampleRate > 0 && output.sampleRate > 0 &&
        source.sampleRate != output.sampleRate)
        notes.push_back(XStr((L"The source's " + KRASoundRateText(source.sampleRate) + L" sound was written at " +
                              KRASoundRateText(output.sampleRate) + L": " + by + L" takes no " +
                              KRASoundRateText(source.sampleRate) + L" sound")
                                 .c_str()));
    if (!fit.soundLayoutsFitted)
        return notes;
    // A change of channel count takes precedence. The layout is named only when the counts are
    // equal or unknown.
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
    // The first cause found is the one returned: the fit's own sentence, then a lower sound rate,
    // then fewer channels, then a lower frame rate. An empty XStr means nothing was lowered.
    if (!fit.lowered.IsEmpty())
        return fit.lowered;
    if (sourceSound.kind == KRAStreamKind::Sound && outputSound.kind == KRAStreamKind::Sound) {
        // A rate or a channel count the settings asked is the user's choice, unless a fit
        // changed it.
        if (outputSound.sampleRate > 0 && outputSound.sampleRate < sourceSound.sampleRate &&
            (!rateAsked || fit.soundRateCapped))
            return XStr((L"the output's sound has a rate of " + KRASoundRateText(outputSound.sampleRate) +
                         L", the source's " + KRASoundRateText(sourceSound.sampleRate))
                            .c_str());
        // As with the rate, fewer channels count as lowered only when the user did not ask for the
        // count or a fit capped it.
        if (outputSound.channels > 0 && outputSound.channels < sourceSound.channels &&
            (!channelsAsked || fit.soundChannelsCapped))
            return XStr((L"the output's sound has " + std::to_wstring(outputSound.channels) +
                         L" channels, the source's " + std::to_wstring(sourceSound.channels))
                            .c_str());
    }
    // The frame rate is checked only when a fit capped it. The output must fall below 99.5% of the
    // source: a 29.97 source against a 25 output (under 29.82) is reported, while 29.97 against
    // 29.9 is not.
    if (fit.frameRateCapped && sourcePicture.kind == KRAStreamKind::Picture &&
        outputPicture.kind == KRAStreamKind::Picture && outputPicture.frameRate > 0 &&
        outputPicture.frameRate < sourcePicture.frameRate * 0.995)
        return XStr((L"the output has " + KRATwoDecimals(outputPicture.frameRate) + L" pictures a second, the source " +
                     KRATwoDecimals(sourcePicture.frameRate))
                        .c_str());
    return XStr();
}

XStr KRAGrownCanvasNote(const XStr& chain, const KRAPictureShape& source)
{
    KRAPictureShape shape = source;
    for (const std::wstring& filter : ChainFilters(chain)) {
        const KRAPictureShape in = shape;
        // The shape is advanced before the pad test, so `in` holds the picture entering this
        // filter and `shape` holds the picture after it.
        shape = pictureShapeAfter(in, {filter}, false);
        if (filter.rfind(L"pad=", 0) != 0)
            continue;
        std::wstring sides;
        // Quotes are dropped so that a quoted "pad='640:360'" splits the same way as an unquoted
        // one.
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
        // Pads whose sides could not be read as positive numbers, shapes of unknown size, and pads
        // at least as large as the picture on both sides are passed over. Only the first pad that
        // is smaller on some side yields a note.
        if (width <= 0 || height <= 0 || inWidth <= 0 || inHeight <= 0 || (inWidth <= width && inHeight <= height))
            continue;
        // The size after the pad is preferred. Where it is unknown, the larger of asked and input
        // is used per side: pad=640:360 on 1280x720 gives 1280x720.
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
