/*
 * Puts a scale to square pixels at the head of a picture chain when that chain turns, pads or
 * resizes the picture. KRASquarePixelsFirst first asks KRAChainShapesPicture, which reads each
 * "-vf" value's filters through ShapesPicture. It then works out the shown width from the aspect
 * ratio and rewrites the first "-vf" value in place.
 */
#include "engine/words/KRASquarePixels.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "engine/words/KRAFilterChains.h"

namespace {

bool ShapesPicture(const std::wstring& filter)
{
    // A filter's name is its text before '='; a filter with no '=' is read whole.
    const std::wstring name = filter.substr(0, filter.find(L'='));
    // Canvas Size's "scale=iw:ih" keeps the size; the pad after it is what shapes.
    return name == L"rotate" || name == L"transpose" || name == L"pad" ||
           (name == L"scale" && filter != L"scale=iw:ih");
}

} // namespace

bool KRAChainShapesPicture(const KRAWordList& words)
{
    // A dropped or copied picture has no chain to change, and a "-filter_complex" graph is not
    // read here.
    if (KRADrops(words, KRAStreamKind::Picture) || KRACopies(words, KRAStreamKind::Picture) ||
        std::find(words.begin(), words.end(), L"-filter_complex") != words.end())
        return false;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!KRAIsOption(words[i], KRAOption::VideoFilter))
            continue;
        const auto filters = ChainFilters(XStr(words[i + 1].c_str()));
        if (std::any_of(filters.begin(), filters.end(), ShapesPicture))
            return true;
    }
    return false;
}

bool KRASquarePixelsFirst(KRAWordList& words, int width, int height, const std::wstring& shownAspect)
{
    const size_t colon = shownAspect.find(L':');
    if (width <= 0 || height <= 0 || colon == std::wstring::npos || !KRAChainShapesPicture(words))
        return false;
    const double across = std::wcstod(shownAspect.c_str(), nullptr);
    const double down = std::wcstod(shownAspect.c_str() + colon + 1, nullptr);
    if (!(across > 0) || !(down > 0))
        return false;
    // The shown width at the stored height, even for the encoders that take only even sides.
    const long shownWidth = 2 * std::lround(across * height / (2.0 * down));
    // Example: 720x576 shown 16:9 gives 2*lround(16*576/18) = 1024, which is 304 away from 720, so
    // "scale=1024:576,setsar=1," is prepended.
    if (std::labs(shownWidth - width) < 2)
        return false;
    const auto chain = std::find_if(words.begin(), words.end(),
                                    [](const std::wstring& word) { return KRAIsOption(word, KRAOption::VideoFilter); });
    // Only the first "-vf" is rewritten; a "-vf" with no value word after it is left as it is.
    if (chain == words.end() || chain + 1 == words.end())
        return false;
    *(chain + 1) =
        L"scale=" + std::to_wstring(shownWidth) + L":" + std::to_wstring(height) + L",setsar=1," + *(chain + 1);
    return true;
}
