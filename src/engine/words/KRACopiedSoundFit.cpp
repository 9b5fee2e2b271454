// What a source's sound becomes where the output cannot take it as it is: a copy the container
// refuses, or the 16-bit PCM a WAV or AIFF is given by default, which would drop the low bits
// of a deeper source.
#include <algorithm>
#include <cwctype>

#include "engine/words/KRAContainers.h"
#include "engine/words/KRASettingsFit.h"

namespace {

// Codecs whose decoded samples are the very samples that were stored: these are what a lossless
// form can carry over; anything else was lossy before the run.
bool IsLossless(const std::wstring& codec)
{
    static const wchar_t* const kLossless[] = {L"flac", L"alac", L"truehd", L"mlp", L"wavpack", L"tta"};
    return codec.rfind(L"pcm_", 0) == 0 ||
           std::any_of(std::begin(kLossless), std::end(kLossless), [&](const wchar_t* one) { return codec == one; });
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
        for (size_t i = 5; i < codec.size() && std::iswdigit(codec[i]); ++i)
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

// The PCM encoder that holds samples of the depth whole ("pcm_s24le"), in the byte order of the
// ending given ("le", "be"); empty where none does. 8-bit samples go into 16 bits, which hold
// them exactly.
std::wstring PcmHolding(int bits, bool floating, const std::wstring& order)
{
    if (bits <= 0)
        return std::wstring();
    if (floating)
        return (bits > 32 ? L"pcm_f64" : L"pcm_f32") + order;
    if (bits > 32)
        return std::wstring();
    return (bits <= 16 ? L"pcm_s16" : bits <= 24 ? L"pcm_s24" : L"pcm_s32") + order;
}

// ALAC keeps 24 bits at most, and only in its own channel layouts: ffmpeg mixes any other into
// one of them.
bool AlacKeeps(const KRACopiedSound& sound, int bits)
{
    static const wchar_t* const kLayouts[] = {L"mono", L"stereo", L"3.0",       L"4.0",
                                              L"5.0",  L"5.1",    L"6.1(back)", L"7.1(wide)"};
    const std::wstring layout = XLower(sound.layout);
    const bool layoutKept = layout.empty() ? sound.channels > 0 && sound.channels <= 2
                                           : std::any_of(std::begin(kLayouts), std::end(kLayouts),
                                                         [&](const wchar_t* one) { return layout == one; });
    return bits > 0 && bits <= 24 && layoutKept;
}

} // namespace

KRACopiedSoundFit KRAFitCopiedSound(const std::wstring& container, const KRACopiedSound& sound)
{
    KRACopiedSoundFit fit;
    const std::wstring codec = XLower(sound.codec);
    const std::wstring refused = KRARefusedCopiedSound(container, codec);
    if (refused.empty())
        return fit;
    const std::wstring cannot = L", not copied: the " + std::wstring(KRAContainerNamed(container)->shown) +
                                L" container cannot hold " + refused + L" sound";
    // Sound that was lossy before the run has no lossless form to keep: it is encoded once more,
    // and the output holds less than the source.
    if (!IsLossless(codec)) {
        fit.encoder = L"aac";
        fit.lossy = true;
        fit.sentence = XStr((L"The source's " + refused + L" sound was encoded to AAC" + cannot).c_str());
        fit.lowered = XStr((L"the output's sound was encoded again from the source's " + refused + L" sound").c_str());
        return fit;
    }
    const auto [bits, floating] = SampleDepth(sound);
    const bool holdsPcm = KRARefusedCopiedSound(container, L"pcm_s16le").empty();
    // PCM the container takes in another depth only (8-bit signed in Matroska): the next depth
    // it holds keeps every sample.
    const std::wstring pcm = PcmHolding(bits, floating, L"le");
    if (codec.rfind(L"pcm_", 0) == 0 && holdsPcm && !pcm.empty()) {
        fit.encoder = pcm;
        fit.sentence = XStr((L"The source's " + refused + L" sound was written as " +
                             fit.encoder.substr(5, fit.encoder.size() - 7) + L"-bit PCM" + cannot)
                                .c_str());
        return fit;
    }
    if (!floating && AlacKeeps(sound, bits)) {
        fit.encoder = L"alac";
        fit.sentence = XStr((L"The source's " + refused + L" sound was encoded losslessly to ALAC" + cannot).c_str());
        return fit;
    }
    // A container that holds PCM copied (MOV) holds it of any depth and layout: the samples as
    // they are.
    if (holdsPcm && bits > 0) {
        fit.encoder = floating     ? (bits > 32 ? L"pcm_f64le" : L"pcm_f32le")
                      : bits <= 16 ? L"pcm_s16le"
                      : bits <= 24 ? L"pcm_s24le"
                                   : L"pcm_s32le";
        fit.sentence = XStr((L"The source's " + refused + L" sound was written as uncompressed PCM" + cannot).c_str());
        return fit;
    }
    fit.encoder = L"aac";
    fit.lossy = true;
    fit.lowered = XStr(L"the output's sound is lossy, the source's is not");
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

KRAPcmDepthFit KRAFitPcmDepth(const std::wstring& container, const KRACopiedSound& sound)
{
    KRAPcmDepthFit fit;
    const KRAContainer* row = KRAContainerNamed(container);
    const std::wstring own = row ? row->soundEncoder : L"";
    const std::wstring codec = XLower(sound.codec);
    // Only a container whose own encoder writes 16 bits lowers anything, and only sound whose
    // samples are exact: a lossy source's decoded samples hold no depth of their own.
    if (own.rfind(L"pcm_s16", 0) != 0 || !IsLossless(codec))
        return fit;
    const auto [bits, floating] = SampleDepth(sound);
    if (!floating && bits > 0 && bits <= 16)
        return fit;
    fit.encoder = PcmHolding(bits, floating, own.substr(7));
    if (fit.encoder.empty())
        fit.lowered = XStr((L"the " + std::wstring(row->shown) + L" file's PCM keeps fewer bits than the source's " +
                            (bits > 0 ? std::to_wstring(bits) + L"-bit" : std::wstring(L"unknown")) + L" samples")
                               .c_str());
    return fit;
}
