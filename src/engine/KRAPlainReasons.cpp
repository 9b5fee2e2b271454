#include "engine/KRAPlainReasons.h"

#include <cwctype>
#include <string>
#include <string_view>

namespace {

bool ContainsNoCase(std::wstring_view text, const wchar_t* word)
{
    std::wstring lower;
    lower.reserve(text.size());
    for (wchar_t c : text)
        lower.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    return lower.find(word) != std::wstring::npos;
}

} // namespace

XStr KRAPlainReasonFor(const std::vector<XStr>& ffmpegLines)
{
    for (const XStr& line : ffmpegLines) {
        // An MP4 or MOV file keeps its index (the "moov" atom) at its end unless it was made
        // for streaming: a download or a recording that stopped early has none.
        if (ContainsNoCase(line.View(), L"moov atom not found"))
            return XStr(L"The source cannot be read: it has no index (the \"moov\" part of an MP4 or MOV file), as "
                        L"happens when its download or recording stopped before the end.");
    }
    return XStr();
}
