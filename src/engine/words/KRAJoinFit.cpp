/*
 * Works out what the parts of a join must be brought to before the concat filter. The first part's
 * first picture sets the reference frame rate and pixel shape. Every other part with a picture is
 * compared to it, and only a difference fills the matching field of the result.
 */
#include "engine/words/KRAJoinFit.h"

#include <cmath>

namespace {

const FFprobeStream* FirstPicture(const FFprobeStreamList& list)
{
    for (const FFprobeStream& stream : list.streams) {
        if (stream.kind == FFprobeStream::Picture)
            return &stream;
    }
    return nullptr;
}

// "64:45" as a number; 1 for a shape not stated ("0:1", "N/A", none).
double PixelShape(const XStr& ratio)
{
    const int colon = ratio.FindChar(L':');
    if (colon <= 0)
        return 1;
    const double over = ratio.Left(colon - 1).ToDouble(), under = ratio.MidToEnd(colon + 1).ToDouble();
    return over > 0 && under > 0 ? over / under : 1;
}

} // namespace

KRAJoinFit KRAJoinFitOf(const std::vector<KRAJoinPart>& parts, const XStr& askedRate)
{
    KRAJoinFit fit;
    const FFprobeStream* first = parts.empty() ? nullptr : FirstPicture(parts.front().streams);
    if (!first)
        return fit;
    const double rate = KRAFrameRateOf(*first);
    const double shape = PixelShape(first->sampleAspectRatio);
    bool rates = false, shapes = false;
    for (const KRAJoinPart& part : parts) {
        const FFprobeStream* picture = FirstPicture(part.streams);
        if (!picture)
            continue;
        // Once one part differs the flag stays set; the first part is compared with itself, so it
        // alone never sets it.
        rates = rates || KRAOtherFrameRate(rate, KRAFrameRateOf(*picture));
        shapes = shapes || std::fabs(PixelShape(picture->sampleAspectRatio) - shape) > 1e-6;
    }
    if (rates) {
        // A real rate above 0 is preferred to the average one.
        const XStr& firstRate = first->rFrameRate > 0 ? first->rFrameRateText : first->avgFrameRateText;
        fit.frameRate = askedRate.IsEmpty() ? firstRate : askedRate;
    }
    if (shapes && first->width > 0 && first->height > 0) {
        // The first part as shown: its turn taken in, its pixels made square, its sides even.
        const bool turned = first->rotation == 90 || first->rotation == 270;
        // A 720x576 picture with 64:45 pixels gives 1024x576, "scale=1024:576"; turned 90 or 270
        // degrees, it gives 576x1024.
        const double w = turned ? first->height : first->width * shape;
        const double h = turned ? first->width * shape : first->height;
        fit.shape =
            XStr(L"scale=") + XStr::FromLong(2 * std::lround(w / 2)) + L":" + XStr::FromLong(2 * std::lround(h / 2));
    }
    return fit;
}
