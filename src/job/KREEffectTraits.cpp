/*
 * Holds the static effect table and looks up an effect's traits by exact name. Unknown names get
 * one shared traits object whose flags are all false.
 */
#include "job/KREEffectTraits.h"

#include <algorithm>

namespace {

// Has static lifetime, so the reference KREEffectTraitsOf returns for an unknown name stays valid.
constexpr KREEffectTraits kPlain;

// Designated initializers leave every trait not named false.
const KREEffectEntry kEntries[] = {
    {"Delete Source File", true, {.afterConversion = true, .actionWordsOnly = true, .deletesSource = true}},
    {"Flip", true, {}},
    {"Hue & Saturation", true, {}},
    {"Multi-CPU Force", true, {.setsSlots = true}},
    {"Preserve Source Attributes", true, {.afterConversion = true, .preservesAttributes = true}},
    {"Rotate", true, {}},
    {"[Custom]", true, {.choosesStreams = true}},
    {"Brightness & Contrast", true, {}},
    {"Sharpen & Blur", true, {}},
    {"Watermark", true, {}},
    {"Denoiser (High Precision 3D)", true, {}},
    {"Denoiser (Spatial Denoiser)", true, {}},
    {"Denoiser (Wavelet)", true, {}},
    {"Canvas Size", true, {}},
    {"Scale Percentage", true, {.oddSides = true}},
    {"Pixel Format", true, {}},
    {"Crop", true, {}},
    {"Play Sound After Conversion", true, {.afterConversion = true, .actionWordsOnly = true, .playsSound = true}},

    {"Aspect Ratio", false, {}},
    {"Audio Channel Count", false, {}},
    {"Audio Mute", false, {.choosesStreams = true}},
    {"Audio Normalize", false, {}},
    {"Audio Resample", false, {}},
    {"Deinterlace (yadif)", false, {}},
    {"Frame Rate", false, {.addsRateFilter = true}},
    {"Speed Adjust", false, {}},
    {"Trim", false, {}},
    {"Scale Absolute", false, {}},
    {"Scale Maximum", false, {.oddSides = true}},
    {"Audio Bitrate", false, {}},
    {"Reverse", false, {}},
    {"Loop", false, {}},
    {"Fade", false, {}},
    {"Stream Selection", false, {.choosesStreams = true}},
    {"Cut", false, {}},
};

} // namespace

// A view over the static array, in table order. Callers split it by the common flag: shared
// effects first, then the named ones.
std::span<const KREEffectEntry> KREEffectEntries()
{
    return kEntries;
}

const KREEffectTraits& KREEffectTraitsOf(const QString& name)
{
    // A linear, case-sensitive search comparing against each entry's Latin-1 name. "flip" does not
    // match "Flip".
    const auto entry = std::find_if(std::begin(kEntries), std::end(kEntries),
                                    [&](const KREEffectEntry& one) { return name == QLatin1String(one.name); });
    // A name outside the table, or an empty one, gets kPlain, so isSpecialEffect reports false for
    // it.
    return entry == std::end(kEntries) ? kPlain : entry->traits;
}
