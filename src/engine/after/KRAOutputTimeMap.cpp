/*
 * Reads the user's Trim, Cut, Speed Adjust, Reverse and Loop words over the sources' probed
 * lengths and maps an output moment back to a source moment. KRATimeSettingsOf builds one part per
 * source from its longest picture and sound, then folds the filter chains and cut words into it.
 * KeptOf turns those settings into the stretch of the joined, looped whole that one stream keeps.
 * KRAMappedLengthMS scales that stretch by the stream's speed. KRASourceMomentOf walks it back,
 * through reversal and the loop's rounds, to a part and a time within it.
 */
#include "engine/after/KRAOutputTimeMap.h"

#include <algorithm>
#include <cmath>

#include "engine/words/KRAArgText.h"
#include "engine/words/KRAFilterChains.h"

namespace {

// "N*PTS", "PTS*N" and "PTS/N", as Speed Adjust and users write them: how many times longer the
// picture lasts; 1 for any other expression.
double PtsStretch(std::wstring expression)
{
    // Quotes and spaces are dropped first, so "'2 * PTS'" reads as "2*PTS".
    std::erase_if(expression, [](wchar_t c) { return c == L'\'' || c == L'"' || c == L' '; });
    const auto number = [](const std::wstring& text) -> double {
        const std::optional<double> value = WholeNumber(text);
        // A missing, non-positive or non-finite number gives 0, which the caller treats as no
        // change: "2*PTS" gives 2, "PTS/4" gives 0.25, "PTS/0" gives 0.
        return value && *value > 0 && std::isfinite(*value) ? *value : 0;
    };
    // More than four characters, so that "*PTS" alone does not pass an empty number.
    if (expression.size() > 4 && expression.ends_with(L"*PTS"))
        return number(expression.substr(0, expression.size() - 4));
    if (expression.starts_with(L"PTS*"))
        return number(expression.substr(4));
    if (expression.starts_with(L"PTS/")) {
        const double divisor = number(expression.substr(4));
        return divisor > 0 ? 1 / divisor : 0;
    }
    return 1;
}

void ReadChain(const XStr& chain, bool picture, KRATimeSettings& settings)
{
    for (const std::wstring& filter : ChainFilters(chain)) {
        const size_t equals = filter.find(L'=');
        const std::wstring name = filter.substr(0, equals);
        const std::wstring value = equals == std::wstring::npos ? std::wstring() : filter.substr(equals + 1);
        if (picture && name == L"reverse")
            settings.reversePicture = true;
        else if (!picture && name == L"areverse")
            settings.reverseSound = true;
        else if (picture && name == L"setpts") {
            if (const double stretch = PtsStretch(value); stretch > 0)
                settings.pictureStretch *= stretch;
        } else if (!picture && name == L"atempo") {
            // Each atempo divides the sound's length: atempo=2 then atempo=2 make soundStretch
            // 0.25.
            if (const std::optional<double> tempo = WholeNumber(value); tempo && *tempo > 0)
                settings.soundStretch /= *tempo;
        }
    }
}

int64_t Longest(const KRAProbedFile& file, KRAStreamKind kind)
{
    int64_t longest = -1;
    for (const KRAProbedStream& stream : file.streams)
        if (stream.kind == kind && !stream.empty)
            longest = std::max(longest, stream.lengthMS >= 0 ? stream.startMS + stream.lengthMS : file.lengthMS);
    return longest;
}

double PartLength(const KRATimeSettings::Part& part)
{
    const int64_t media = std::max(part.pictureMS, part.soundMS);
    // With neither picture nor sound, the container's length is used, never below 0.
    return static_cast<double>(media >= 0 ? media : std::max<int64_t>(0, part.lengthMS));
}

// The stream's length in one part; subtitles go with the picture, or the sound without one.
double StreamLength(const KRATimeSettings& settings, const KRATimeSettings::Part& part, KRAStreamKind kind)
{
    if (kind == KRAStreamKind::Subtitle) {
        // Subtitles are measured by the picture when any part has one.
        const bool anyPicture = std::any_of(settings.parts.begin(), settings.parts.end(),
                                            [](const KRATimeSettings::Part& p) { return p.pictureMS > 0; });
        kind = anyPicture ? KRAStreamKind::Picture : KRAStreamKind::Sound;
    }
    const int64_t length = kind == KRAStreamKind::Sound ? part.soundMS : part.pictureMS;
    return static_cast<double>(std::max<int64_t>(0, length));
}

bool Pictorial(KRAStreamKind kind)
{
    return kind != KRAStreamKind::Sound;
}

// The part of the joined whole the stream keeps: from start to end.
struct Kept {
    double start = 0, end = 0, round = 0; // round: one playing of every source
};

Kept KeptOf(const KRATimeSettings& settings, KRAStreamKind kind)
{
    Kept kept;
    double streamEnd = 0; // where the stream ends in the last round
    for (const KRATimeSettings::Part& part : settings.parts) {
        // Only parts that hold the stream move streamEnd, so it marks where the stream's last part
        // ends within a round.
        if (const double length = StreamLength(settings, part, kind); length > 0)
            streamEnd = kept.round + length;
        kept.round += PartLength(part);
    }
    const int rounds = std::max(1, settings.loop);
    const double whole = kept.round * rounds;
    // Trim, when given, wins over Cut.
    if (settings.trimStartMS > 0 || settings.trimEndMS > 0) {
        kept.start = static_cast<double>(settings.trimStartMS);
        kept.end = whole - static_cast<double>(settings.trimEndMS);
    } else {
        kept.start = static_cast<double>(settings.cutStartMS);
        kept.end = settings.cutLengthMS >= 0 ? kept.start + static_cast<double>(settings.cutLengthMS)
                   : settings.cutToMS >= 0   ? static_cast<double>(settings.cutToMS)
                                             : whole;
    }
    // A stream ending before the whole is cut there in the last round. Take part A (picture 4000,
    // sound 5000, so A lasts 5000) and part B (picture 3000): the round is 8000 and the picture
    // ends at 8000. If B had no picture, the picture would end at 4000.
    kept.end = std::min(kept.end, kept.round * (rounds - 1) + streamEnd);
    // A cut past the stream's end leaves a zero length rather than a negative one.
    kept.end = std::max(kept.end, kept.start);
    return kept;
}

} // namespace

KRATimeSettings KRATimeSettingsOf(const XStr& args, const std::vector<KRAProbedFile>& sources)
{
    KRATimeSettings settings;
    for (const KRAProbedFile& source : sources)
        settings.parts.push_back(
            {Longest(source, KRAStreamKind::Picture), Longest(source, KRAStreamKind::Sound), source.lengthMS});
    for (const KRAArgItem& item : parseArgItems(args)) {
        if (!item.isElement)
            continue;
        const std::wstring_view name = item.name.View();
        if (name == L"vf" || name == L"filter:v")
            ReadChain(item.value, true, settings);
        else if (name == L"af" || name == L"filter:a")
            ReadChain(item.value, false, settings);
        else if (name == L"ss")
            settings.cutStartMS = std::max<int64_t>(0, TimeValueMS(item.value));
        else if (name == L"t")
            settings.cutLengthMS = TimeValueMS(item.value);
        else if (name == L"to")
            settings.cutToMS = TimeValueMS(item.value);
        else if (name == L"trimstart")
            settings.trimStartMS = std::max<int64_t>(0, SecondsValueMS(item.value));
        else if (name == L"trimend")
            settings.trimEndMS = std::max<int64_t>(0, SecondsValueMS(item.value));
        else if (name == L"loopvideo")
            settings.loop = static_cast<int>(std::clamp<int64_t>(item.value.ToLong(), 1, 1000));
    }
    return settings;
}

double KRAMappedLengthMS(const KRATimeSettings& settings, KRAStreamKind kind)
{
    const Kept kept = KeptOf(settings, kind);
    return (kept.end - kept.start) * (Pictorial(kind) ? settings.pictureStretch : settings.soundStretch);
}

std::optional<KRASourceMoment> KRASourceMomentOf(const KRATimeSettings& settings, KRAStreamKind kind, double outputMS)
{
    const Kept kept = KeptOf(settings, kind);
    const bool pictorial = Pictorial(kind);
    // The output's time is divided by the stretch to give the time played in the kept stretch; at
    // pictureStretch 2, output 6000 is 3000 played.
    const double played = outputMS / (pictorial ? settings.pictureStretch : settings.soundStretch);
    if (kept.round <= 0 || played < 0 || played >= kept.end - kept.start)
        return std::nullopt;
    const bool reversed = pictorial ? settings.reversePicture : settings.reverseSound;
    // Forwards counts up from the kept start; reversed counts down from the kept end.
    const double moment = reversed ? kept.end - played : kept.start + played;
    // A reversed stretch ends at the moment: one ending where a part ends belongs to that part.
    double within = moment - kept.round * std::floor(moment / kept.round);
    if (reversed && within == 0)
        within = kept.round;
    for (size_t i = 0; i < settings.parts.size(); ++i) {
        const double length = PartLength(settings.parts[i]);
        // A moment exactly at a part's end goes to the next part when forwards and to the ending
        // part when reversed. With A lasting 5000, within 5000 is B at 0 forwards, and A at 5000
        // reversed.
        if (reversed ? within <= length : within < length) {
            const double stream = StreamLength(settings, settings.parts[i], kind);
            // A part lasting longer than this stream (picture 4000 in a 5000 part) has nothing of
            // it from 4000 on.
            if (reversed ? within > stream : within >= stream)
                return std::nullopt;
            return KRASourceMoment{i, within};
        }
        within -= length;
    }
    return std::nullopt;
}
