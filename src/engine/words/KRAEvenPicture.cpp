#include "engine/words/KRAEvenPicture.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "engine/words/KRAFilterChains.h"
#include "xclass/XStr.h"

namespace {

bool Contains(std::wstring_view text, std::wstring_view part)
{
    return text.find(part) != std::wstring_view::npos;
}

// A whole number of pixels ("640"); -1 for anything else.
int64_t Pixels(const std::wstring& text)
{
    if (text.empty() || text.size() > 6)
        return -1;
    int64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value > 0 ? value : -1;
}

// One filter's options: the positional ones in order, the named ones by name. ffmpeg takes the
// quotes off before it splits at ":"; a filter with escapes is not read at all.
struct FilterOptions {
    std::wstring name;
    std::vector<std::wstring> positional;
    std::map<std::wstring, std::wstring> named;
    bool readable = true;

    // The option by its names or its place; fallback when it is not given.
    std::wstring value(std::initializer_list<const wchar_t*> names, size_t place, const wchar_t* fallback) const
    {
        for (const wchar_t* n : names) {
            const auto found = named.find(n);
            if (found != named.end())
                return found->second;
        }
        return place < positional.size() ? positional[place] : std::wstring(fallback);
    }
    bool has(const wchar_t* option) const { return named.count(option) != 0; }
};

FilterOptions ReadFilter(const std::wstring& filter)
{
    FilterOptions options;
    const size_t equals = filter.find(L'=');
    options.name = filter.substr(0, equals);
    if (equals == std::wstring::npos)
        return options;
    std::wstring args;
    for (const wchar_t c : filter.substr(equals + 1)) {
        if (c == L'\\')
            options.readable = false;
        if (c != L'\'' && c != L'"')
            args += c;
    }
    size_t begin = 0;
    while (begin <= args.size()) {
        size_t end = args.find(L':', begin);
        if (end == std::wstring::npos)
            end = args.size();
        const std::wstring option = args.substr(begin, end - begin);
        const size_t at = option.find(L'=');
        // "w=iw/2" is named; "iw/2" and "trunc(iw/2)*2" are positional.
        const bool isNamed = at != std::wstring::npos && at > 0 &&
                             std::all_of(option.begin(), option.begin() + static_cast<std::ptrdiff_t>(at),
                                         [](wchar_t c) { return std::iswalnum(c) || c == L'_'; });
        if (isNamed)
            options.named[option.substr(0, at)] = option.substr(at + 1);
        else
            options.positional.push_back(option);
        begin = end + 1;
    }
    return options;
}

// A side as an option of a filter gives it, from the picture going in.
KRAPictureSide SideOf(const std::wstring& value, const KRAPictureShape& in, bool isWidth)
{
    const int64_t pixels = Pixels(value);
    if (pixels > 0)
        return KRAPictureSide::of(pixels);
    if (value == L"iw" || value == L"in_w")
        return in.width;
    if (value == L"ih" || value == L"in_h")
        return in.height;
    // The cut to even sides the scale effects add, and the one this plan adds.
    if (value == (isWidth ? L"trunc(iw/2)*2" : L"trunc(ih/2)*2")) {
        const KRAPictureSide& side = isWidth ? in.width : in.height;
        return side.length > 0 ? KRAPictureSide::of(side.length - side.length % 2) : KRAPictureSide::even();
    }
    // Canvas Size's side grown to the picture's, rounded up to whole chroma samples.
    if (const int64_t asked = GrownCanvasSide(value, isWidth); asked > 0) {
        const KRAPictureSide& side = isWidth ? in.width : in.height;
        const std::optional<KRAChromaSubsampling> sampling = chromaSubsamplingOf(in.pixelFormat);
        if (side.length <= 0 || !sampling)
            return KRAPictureSide{};
        const int64_t step = (isWidth ? sampling->columns : sampling->rows) ? 2 : 1;
        return KRAPictureSide::of(std::max(asked, (side.length + step - 1) / step * step));
    }
    // A scale's side that keeps the aspect ratio rounded to even.
    if (value == L"-2")
        return KRAPictureSide::even();
    return KRAPictureSide{};
}

// Filters that leave the picture's size as it is.

std::wstring Size(const KRAPictureShape& shape)
{
    return std::to_wstring(shape.width.length) + L"x" + std::to_wstring(shape.height.length);
}

// crop and pad keep a subsampled picture's chroma whole: a side they are given odd comes out
// one less. When the format going in is not known, neither is such a side.
KRAPictureSide RoundedToChroma(const KRAPictureSide& side, const std::wstring& pixelFormat, bool isWidth)
{
    if (side.parity != 1)
        return side;
    const std::optional<KRAChromaSubsampling> sampling = chromaSubsamplingOf(pixelFormat);
    if (!sampling)
        return KRAPictureSide{};
    if (!(isWidth ? sampling->columns : sampling->rows))
        return side;
    return KRAPictureSide::of(side.length - 1);
}

} // namespace

KRAPictureSide KRAPictureSide::of(int64_t length)
{
    return length > 0 ? KRAPictureSide{length, static_cast<int>(length % 2)} : KRAPictureSide{};
}

std::optional<KRAChromaSubsampling> chromaSubsamplingOf(std::wstring_view pixelFormat)
{
    const std::wstring format = XLower(pixelFormat);
    if (format.empty())
        return std::nullopt;
    // The semi-planar formats name their bit depth, not their sampling: p010 is 4:2:0, p410 4:4:4.
    if (format.size() >= 4 && format[0] == L'p' && std::iswdigit(format[1]) && std::iswdigit(format[2]) &&
        std::iswdigit(format[3])) {
        switch (format[1]) {
        case L'0':
            return KRAChromaSubsampling{true, true};
        case L'2':
            return KRAChromaSubsampling{true, false};
        case L'4':
            return KRAChromaSubsampling{false, false};
        default:
            return std::nullopt;
        }
    }
    if (format.starts_with(L"nv12") || format.starts_with(L"nv21") || Contains(format, L"420") ||
        Contains(format, L"410"))
        return KRAChromaSubsampling{true, true};
    if (format.starts_with(L"nv16") || format.starts_with(L"nv20") || Contains(format, L"422") ||
        Contains(format, L"411") || format.starts_with(L"y21"))
        return KRAChromaSubsampling{true, false};
    if (Contains(format, L"440"))
        return KRAChromaSubsampling{false, true};
    if (Contains(format, L"444") || format.starts_with(L"nv24") || format.starts_with(L"nv42") ||
        Contains(format, L"rgb") || Contains(format, L"bgr") || format.starts_with(L"gbr") ||
        format.starts_with(L"gray") || format.starts_with(L"ya") || format.starts_with(L"pal") ||
        format.starts_with(L"mono"))
        return KRAChromaSubsampling{false, false};
    return std::nullopt;
}

bool encoderNeedsEvenSubsampledSides(std::wstring_view encoder)
{
    const std::wstring name = XLower(encoder);
    static const wchar_t* const kRefusing[] = {L"libx264", L"libx265", L"libsvtav1", L"libxvid", L"wmv1",
                                               L"wmv2",    L"huffyuv", L"ffvhuff",   L"utvideo"};
    if (std::any_of(std::begin(kRefusing), std::end(kRefusing), [&](const wchar_t* known) { return name == known; }))
        return true;
    // The hardware H.264 and H.265 encoders.
    return name.starts_with(L"h264_") || name.starts_with(L"hevc_");
}

bool filterKeepsPictureSize(std::wstring_view filter)
{
    const std::wstring_view name = filter.substr(0, filter.find(L'='));
    static const wchar_t* const kKeeping[] = {L"fade",
                                              L"setpts",
                                              L"reverse",
                                              L"fps",
                                              L"framerate",
                                              L"hue",
                                              L"eq",
                                              L"yadif",
                                              L"hqdn3d",
                                              L"unsharp",
                                              L"null",
                                              L"colorlevels",
                                              L"curves",
                                              L"vflip",
                                              L"hflip",
                                              L"dctdnoiz",
                                              L"owdenoise",
                                              L"atadenoise",
                                              L"nlmeans",
                                              L"removegrain",
                                              L"vaguedenoiser",
                                              L"setsar",
                                              L"setdar",
                                              L"deband",
                                              L"deflicker",
                                              L"negate",
                                              L"boxblur",
                                              L"gblur",
                                              L"smartblur",
                                              L"drawbox",
                                              L"drawtext",
                                              L"colorbalance",
                                              L"lutyuv",
                                              L"lutrgb",
                                              L"lut",
                                              L"trim",
                                              L"select",
                                              L"tpad",
                                              L"tmix",
                                              L"minterpolate",
                                              L"edgedetect",
                                              L"bwdif",
                                              L"colorchannelmixer",
                                              L"settb",
                                              L"showinfo",
                                              L"fieldorder",
                                              L"vibrance",
                                              L"sharpen"};
    return std::any_of(std::begin(kKeeping), std::end(kKeeping), [&](const wchar_t* known) { return name == known; });
}

KRAPictureShape pictureShapeAfter(KRAPictureShape shape, const std::vector<std::wstring>& filters, bool overlaid)
{
    for (const std::wstring& filter : filters) {
        const FilterOptions options = ReadFilter(filter);
        const std::wstring& name = options.name;
        if (name == L"format") {
            // The first format of a list ("yuv420p|yuv444p") is the one taken when it can be.
            const std::wstring formats = options.value({L"pix_fmts"}, 0, L"");
            shape.pixelFormat = formats.substr(0, formats.find(L'|'));
            continue;
        }
        if (filterKeepsPictureSize(name))
            continue;
        if (!options.readable) {
            shape.width = shape.height = KRAPictureSide{};
            continue;
        }
        if (name == L"transpose" && !options.has(L"passthrough")) {
            std::swap(shape.width, shape.height);
        } else if (name == L"rotate" && !options.has(L"ow") && !options.has(L"oh") && !options.has(L"out_w") &&
                   !options.has(L"out_h") && options.positional.size() <= 1) {
            // Turned inside the same frame.
        } else if (name == L"crop") {
            const KRAPictureShape in = shape;
            shape.width = SideOf(options.value({L"w", L"out_w"}, 0, L"iw"), in, true);
            shape.height = SideOf(options.value({L"h", L"out_h"}, 1, L"ih"), in, false);
            if (options.value({L"exact"}, 5, L"0") == L"0") {
                shape.width = RoundedToChroma(shape.width, in.pixelFormat, true);
                shape.height = RoundedToChroma(shape.height, in.pixelFormat, false);
            }
        } else if (name == L"scale" || name == L"pad") {
            const KRAPictureShape in = shape;
            shape.width = SideOf(options.value({L"w", L"width"}, 0, L"iw"), in, true);
            shape.height = SideOf(options.value({L"h", L"height"}, 1, L"ih"), in, false);
            if (name == L"scale" &&
                (options.has(L"force_original_aspect_ratio") || options.has(L"size") || options.has(L"s")))
                shape.width = shape.height = KRAPictureSide{};
            if (name == L"pad") {
                shape.width = RoundedToChroma(shape.width, in.pixelFormat, true);
                shape.height = RoundedToChroma(shape.height, in.pixelFormat, false);
            }
        } else {
            shape.width = shape.height = KRAPictureSide{};
        }
    }
    // An overlay keeps the size of the picture it lies on, and gives 4:2:0 unless told otherwise.
    if (overlaid)
        shape.pixelFormat = L"yuv420p";
    return shape;
}

KRAEvenPicturePlan planEvenPicture(std::wstring_view encoder, const std::wstring& pixelFormat,
                                   const std::vector<std::wstring>& filters, bool overlaid,
                                   const KRAPictureShape& source)
{
    KRAEvenPicturePlan plan;
    if (!encoderNeedsEvenSubsampledSides(encoder))
        return plan;
    KRAPictureShape shape = pictureShapeAfter(source, filters, overlaid);
    if (!pixelFormat.empty())
        shape.pixelFormat = pixelFormat; // converted to last, whatever the filters gave
    const std::optional<KRAChromaSubsampling> sampling = chromaSubsamplingOf(shape.pixelFormat);
    const bool sourceUnread = source.pixelFormat.empty() && !source.width.known() && !source.height.known();
    if (!sampling) {
        // The format the encoder gets is the source's, and it was not read: the cut takes what
        // the picture's own chroma does not cover when it reaches it. A format read but not
        // known here is left as it is.
        if (!sourceUnread || !shape.pixelFormat.empty())
            return plan;
        const bool cutColumns = shape.width.parity != 0, cutRows = shape.height.parity != 0;
        if (cutColumns || cutRows) {
            plan.crop = XStr(cutColumns ? L"crop=trunc(iw/hsub)*hsub:" : L"crop=iw:") +
                        (cutRows ? L"trunc(ih/vsub)*vsub" : L"ih") + L":0:0";
            plan.messageNeedsSource = true;
        }
        return plan;
    }
    const bool cutColumns = sampling->columns && shape.width.parity != 0;
    const bool cutRows = sampling->rows && shape.height.parity != 0;
    if (!cutColumns && !cutRows)
        return plan;
    // From the top left corner: the last column and row go.
    plan.crop =
        XStr(cutColumns ? L"crop=trunc(iw/2)*2:" : L"crop=iw:") + (cutRows ? L"trunc(ih/2)*2" : L"ih") + L":0:0";
    // A side only the source can tell odd or even: the message waits for it.
    if (sourceUnread && ((cutColumns && !shape.width.known()) || (cutRows && !shape.height.known()))) {
        plan.messageNeedsSource = true;
        return plan;
    }
    // Only a side known to be odd is worth a word; one that could not be followed is cut
    // without it (the cut takes nothing from an even side).
    const bool oddColumns = cutColumns && shape.width.parity == 1;
    const bool oddRows = cutRows && shape.height.parity == 1;
    if (!oddColumns && !oddRows)
        return plan;
    std::wstring text = L"The picture is ";
    if (shape.width.length > 0 && shape.height.length > 0) {
        KRAPictureShape cut = shape;
        cut.width.length -= oddColumns ? 1 : 0;
        cut.height.length -= oddRows ? 1 : 0;
        text += Size(shape) + L", and " + std::wstring(encoder) + L" takes " + shape.pixelFormat +
                L" only at even sides: it was cut to " + Size(cut);
    } else {
        text += std::wstring(oddColumns ? L"an odd number of pixels wide" : L"an odd number of pixels high") +
                L", and " + std::wstring(encoder) + L" takes " + shape.pixelFormat +
                L" only at even sides: it was cut by one pixel";
    }
    text += oddColumns && oddRows ? L" (its last column and row left out)."
            : oddColumns          ? L" (its last column left out)."
                                  : L" (its last row left out).";
    plan.message = XStr(std::wstring_view(text));
    return plan;
}
