#include "engine/words/KRACopyJoin.h"

#include <cmath>
#include <optional>

namespace {

const FFprobeStream* First(const FFprobeStreamList& list, FFprobeStream::Kind kind)
{
    for (const FFprobeStream& stream : list.streams) {
        if (stream.kind == kind)
            return &stream;
    }
    return nullptr;
}

std::optional<double> Fraction(const XStr& text)
{
    const int slash = text.FindChar(L'/');
    if (slash <= 0)
        return std::nullopt;
    const double over = text.Left(slash - 1).ToDouble(), under = text.MidToEnd(slash + 1).ToDouble();
    if (!(over > 0) || !(under > 0))
        return std::nullopt;
    return over / under;
}

XStr RateText(double rate)
{
    return XStr::FromDouble(rate, 3, false);
}

// One way two parts' streams differ: what it is, and each part's value.
struct Difference {
    const wchar_t* what; // "picture sizes"
    XStr first, other;
};

std::optional<Difference> PictureDifference(const FFprobeStream& a, const FFprobeStream& b, bool copied)
{
    if (!(a.codecName == b.codecName))
        return Difference{L"picture codecs", a.codecName, b.codecName};
    if (!copied)
        return std::nullopt;
    if (a.width > 0 && b.width > 0 && (a.width != b.width || a.height != b.height))
        return Difference{L"picture sizes", XStr::FromLong(a.width) + L"x" + XStr::FromLong(a.height),
                          XStr::FromLong(b.width) + L"x" + XStr::FromLong(b.height)};
    if (!a.pixelFormat.IsEmpty() && !b.pixelFormat.IsEmpty() && !(a.pixelFormat == b.pixelFormat))
        return Difference{L"pixel formats", a.pixelFormat, b.pixelFormat};
    if (!a.profile.IsEmpty() && !b.profile.IsEmpty() && !(a.profile == b.profile))
        return Difference{L"profiles", a.profile, b.profile};
    // The joined stream keeps the first part's time base: a later part whose frames come closer
    // together than one of its ticks would have frames on the same time.
    const std::optional<double> tick = Fraction(a.timeBase);
    const double rate = b.rFrameRate > 0 ? b.rFrameRate : b.avgFrameRate;
    if (tick && rate > 0 && 1.0 / rate < *tick * 0.999)
        return Difference{L"frame rates", RateText(a.rFrameRate > 0 ? a.rFrameRate : 1.0 / *tick), RateText(rate)};
    return std::nullopt;
}

std::optional<Difference> SoundDifference(const FFprobeStream& a, const FFprobeStream& b, bool copied)
{
    if (!(a.codecName == b.codecName))
        return Difference{L"sound codecs", a.codecName, b.codecName};
    if (!copied)
        return std::nullopt;
    if (a.sampleRate > 0 && b.sampleRate > 0 && a.sampleRate != b.sampleRate)
        return Difference{L"sound sample rates", XStr::FromLong(a.sampleRate) + L" Hz",
                          XStr::FromLong(b.sampleRate) + L" Hz"};
    if (a.channels > 0 && b.channels > 0 && a.channels != b.channels)
        return Difference{L"sound channel counts", XStr::FromLong(a.channels), XStr::FromLong(b.channels)};
    if (!a.sampleFormat.IsEmpty() && !b.sampleFormat.IsEmpty() && !(a.sampleFormat == b.sampleFormat))
        return Difference{L"sound sample formats", a.sampleFormat, b.sampleFormat};
    return std::nullopt;
}

} // namespace

XStr KRAUnlikeCopyParts(const std::vector<KRAJoinPart>& parts, bool pictureKept, bool pictureCopied, bool soundKept,
                        bool soundCopied)
{
    if (parts.size() < 2 || !parts.front().streams.readable)
        return XStr();
    const FFprobeStreamList& first = parts.front().streams;
    for (size_t i = 1; i < parts.size(); ++i) {
        const FFprobeStreamList& other = parts[i].streams;
        if (!other.readable)
            return XStr();
        std::optional<Difference> found;
        const FFprobeStream *pa = First(first, FFprobeStream::Picture), *pb = First(other, FFprobeStream::Picture);
        if (pictureKept && pa && pb)
            found = PictureDifference(*pa, *pb, pictureCopied);
        const FFprobeStream *sa = First(first, FFprobeStream::Sound), *sb = First(other, FFprobeStream::Sound);
        if (!found && soundKept && sa && sb)
            found = SoundDifference(*sa, *sb, soundCopied);
        if (!found)
            continue;
        const bool size = XStr(found->what) == XStr(L"picture sizes");
        return XStr(L"Files whose ") + found->what + L" differ cannot be joined by copying: '" + parts.front().path +
               L"' has " + found->first + L" and '" + parts[i].path + L"' has " + found->other +
               L", and a copy keeps each part as it is. Choose an encoder that encodes" +
               (size ? L", with Scale Absolute to give every part one size." : L", which makes every part alike.");
    }
    return XStr();
}
