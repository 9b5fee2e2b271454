/*
 * Reads one line of ffmpeg's stream description into a KRADescribedStream. The text after the kind
 * marker (": Video: ", ": Audio: ", ": Subtitle: ") is split at top-level ", " by TopLevelParts.
 * The first part gives the codec. The small readers SizeAtStart, NumberBefore and ChannelsOfLayout
 * each look at a single part for a size, a rate or a channel count. KRAPictureOfStreamLine stands
 * on its own for a picture line, and KRADescribedStreamOf also calls it for the picture kind; no
 * state is kept between calls.
 */
#include "engine/words/KRADescribedStream.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <utility>
#include <vector>

#include "xclass/XStr.h"

namespace {

// A line of ffmpeg's ends in "\r" when it redraws its status line.
constexpr std::wstring_view kLogBlanks = L" \r\t";

// A description's parts at the top level: "h264 (High), yuv420p(tv, bt709), 853x479 [SAR 1:1]"
// gives three, the commas inside brackets staying with their part.
std::vector<std::wstring_view> TopLevelParts(std::wstring_view text)
{
    std::vector<std::wstring_view> parts;
    int depth = 0;
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // depth counts the open brackets of either shape; a closer at depth 0 is skipped, so a
        // stray ")" never drives depth below zero and cuts the text at a comma inside a later
        // bracket.
        if (text[i] == L'(' || text[i] == L'[')
            ++depth;
        else if ((text[i] == L')' || text[i] == L']') && depth > 0)
            --depth;
        else if (depth == 0 && text[i] == L',' && i + 1 < text.size() && text[i + 1] == L' ') {
            parts.push_back(XTrimBlanks(text.substr(begin, i - begin), kLogBlanks));
            // The next part begins past both the comma and its blank.
            begin = i + 2;
        }
    }
    // The last part is always pushed, so even an empty text gives one (empty) part; callers may
    // index parts[0] without a check.
    parts.push_back(XTrimBlanks(text.substr(begin), kLogBlanks));
    return parts;
}

// "853x479" at the start of a part; 0 where it is not.
std::pair<int64_t, int64_t> SizeAtStart(std::wstring_view part)
{
    int64_t sides[2] = {0, 0};
    size_t at = 0;
    for (int side = 0; side < 2; ++side) {
        if (side == 1) {
            if (at >= part.size() || part[at] != L'x')
                return {0, 0};
            ++at;
        }
        const size_t digits = at;
        // At most seven digits are read for each side. An eighth digit stops the loop, and it then
        // fails the "x" check for the width or the blank check for the height, so "12345678x10"
        // gives 0.
        while (at < part.size() && std::iswdigit(part[at]) && at - digits < 7)
            sides[side] = sides[side] * 10 + (part[at++] - L'0');
        // A side with no digits, as in "x479" or "853x", is no size.
        if (at == digits)
            return {0, 0};
    }
    // The size must end the part or be followed by a blank: "853x479 [SAR 1:1]" gives {853, 479},
    // while "853x479p" gives 0.
    if (at < part.size() && part[at] != L' ')
        return {0, 0};
    return {sides[0], sides[1]};
}

// The channels a layout ffmpeg names holds: "stereo" 2, "5.1(side)" 6, "3 channels" 3; 0 when
// the name is not known here.
int ChannelsOfLayout(std::wstring_view layout)
{
    // The name is cut at the first "(", so "5.1(side)" is looked up as "5.1"; a layout without a
    // bracket is taken whole.
    const std::wstring_view name = layout.substr(0, layout.find(L'('));
    static const std::pair<const wchar_t*, int> kLayouts[] = {
        {L"mono", 1}, {L"stereo", 2}, {L"2.1", 3}, {L"3.0", 3},       {L"quad", 4},   {L"4.0", 4},
        {L"3.1", 4},  {L"4.1", 5},    {L"5.0", 5}, {L"5.1", 6},       {L"6.0", 6},    {L"hexagonal", 6},
        {L"6.1", 7},  {L"7.0", 7},    {L"7.1", 8}, {L"octagonal", 8}, {L"downmix", 2}};
    for (const auto& [known, channels] : kLayouts) {
        if (name == known)
            return channels;
    }
    const size_t blank = name.find(L" channels");
    // Only one to three characters before " channels" are read, each of which must be a digit: "3
    // channels" has blank at 1 and gives 3, and "x channels" gives 0.
    if (blank != std::wstring_view::npos && blank > 0 && blank <= 3) {
        int count = 0;
        for (size_t i = 0; i < blank; ++i) {
            if (!std::iswdigit(name[i]))
                return 0;
            count = count * 10 + (name[i] - L'0');
        }
        return count;
    }
    return 0;
}

// The number before a unit at the end of a part ("29.97 fps", "48000 Hz"); 0 where there is none.
double NumberBefore(std::wstring_view part, std::wstring_view unit)
{
    // The unit must end the part with something before it: "fps" alone, or "25 fpsx", gives 0.
    if (part.size() <= unit.size() || part.substr(part.size() - unit.size()) != unit)
        return 0;
    const std::wstring number(part.substr(0, part.size() - unit.size()));
    // The first character must be a digit, which turns away "-1 fps" and ".5 fps"; more than
    // twelve characters is no rate either.
    if (number.empty() || number.size() > 12 || !std::iswdigit(number[0]))
        return 0;
    wchar_t* end = nullptr;
    const double value = std::wcstod(number.c_str(), &end);
    double scale = 1;
    // A "k" right after the number scales it: "44.1k Hz" gives 44100.
    if (end && *end == L'k')
        scale = 1000, ++end;
    // A rate past any real one is no rate: it would not fit the counts it is kept in.
    return end && *end == 0 && std::isfinite(value) && value * scale < 1e9 ? value * scale : 0;
}

} // namespace

KRAPictureShape KRAPictureOfStreamLine(std::wstring_view line)
{
    KRAPictureShape shape;
    // The 9 added below is the length of ": Video: ".
    const size_t video = line.find(L": Video: ");
    if (video == std::wstring_view::npos)
        return shape;
    const std::vector<std::wstring_view> parts = TopLevelParts(line.substr(video + 9));
    // Part 0 is the codec, so the size is looked for from part 1 on; the first part that begins
    // with a size is taken, and the loop stops there.
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto [width, height] = SizeAtStart(parts[i]);
        if (width <= 0 || height <= 0)
            continue;
        shape.width = KRAPictureSide::of(width);
        shape.height = KRAPictureSide::of(height);
        // The pixel format is read only from the part right before the size, and only when that
        // part is not the codec. For "h264 (High), yuv420p(progressive), 853x479 [...]", the size
        // is part 2 and "yuv420p" comes from part 1.
        if (i >= 2) {
            const std::wstring_view format = parts[i - 1].substr(0, parts[i - 1].find(L'('));
            if (!format.empty() &&
                std::all_of(format.begin(), format.end(), [](wchar_t c) { return std::iswalnum(c) || c == L'_'; }))
                shape.pixelFormat = std::wstring(format);
        }
        break;
    }
    return shape;
}

KRADescribedStream KRADescribedStreamOf(std::wstring_view line)
{
    KRADescribedStream stream;
    for (const auto& [words, kind] :
         {std::pair{L": Video: ", KRAStreamKind::Picture}, std::pair{L": Audio: ", KRAStreamKind::Sound},
          std::pair{L": Subtitle: ", KRAStreamKind::Subtitle}}) {
        const size_t at = line.find(words);
        // The line must begin with "Stream #", since only its first 8 characters are searched; the
        // first kind whose words the line holds is used, in the order picture, sound, subtitle.
        if (at == std::wstring_view::npos || line.substr(0, 8).find(L"Stream #") == std::wstring_view::npos)
            continue;
        stream.kind = kind;
        const std::vector<std::wstring_view> parts = TopLevelParts(line.substr(at + wcslen(words)));
        // The codec is the first word of part 0: "h264 (High)" gives "h264".
        stream.codec = std::wstring(parts[0].substr(0, parts[0].find(L' ')));
        if (kind == KRAStreamKind::Picture) {
            const KRAPictureShape shape = KRAPictureOfStreamLine(line);
            // An unknown side has length -1, and it is kept here as 0, the struct's unknown.
            stream.width = std::max<int64_t>(0, shape.width.length);
            stream.height = std::max<int64_t>(0, shape.height.length);
            stream.pixelFormat = shape.pixelFormat;
            // Every part is tried, so the last part that ends in " fps" sets the frame rate.
            for (const std::wstring_view part : parts)
                if (const double rate = NumberBefore(part, L" fps"); rate > 0)
                    stream.frameRate = rate;
            if (line.find(L"(attached pic)") != std::wstring_view::npos)
                stream.kind = KRAStreamKind::Cover;
        } else if (kind == KRAStreamKind::Sound) {
            // "1411 kb/s", also where a disposition follows: "69 kb/s (default)".
            for (size_t i = 1; i < parts.size(); ++i) {
                std::wstring_view part = parts[i];
                // Each trailing " (...)" group is cut in turn, so "69 kb/s (default) (forced)" is
                // read as "69 kb/s".
                while (!part.empty() && part.back() == L')' && part.rfind(L" (") != std::wstring_view::npos)
                    part = part.substr(0, part.rfind(L" ("));
                if (const double rate = NumberBefore(part, L" kb/s"); rate > 0)
                    stream.bitRate = static_cast<int64_t>(std::llround(rate * 1000));
            }
            for (size_t i = 1; i < parts.size(); ++i) {
                if (const double rate = NumberBefore(parts[i], L" Hz"); rate > 0) {
                    // Only the first part in Hz counts. The layout is the part right after it:
                    // "48000 Hz, stereo, fltp" gives 48000, "stereo" and 2 channels.
                    stream.sampleRate = static_cast<int64_t>(rate);
                    if (i + 1 < parts.size()) {
                        stream.layout = std::wstring(parts[i + 1]);
                        stream.channels = ChannelsOfLayout(parts[i + 1]);
                    }
                    break;
                }
            }
        }
        // A line is read under one kind only, even when it holds the words of another.
        break;
    }
    return stream;
}
