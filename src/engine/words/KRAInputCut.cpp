#include "engine/words/KRAInputCut.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace {

bool ContainsNoCase(const std::wstring& text, const wchar_t* words)
{
    std::wstring lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    return lower.find(words) != std::wstring::npos;
}

// What a demuxer says when the file ends inside what it was reading: Matroska's cluster or
// block cut short, as a live recorder leaves it between two of its writes. (A cut MPEG-TS
// recording ends between packets, which ffmpeg reads as no damage at all.)
bool SaysTheDataEnded(const std::wstring& line)
{
    return ContainsNoCase(line, L"file ended prematurely");
}

} // namespace

bool KRAInputCutAtItsEnd(const std::vector<XStr>& lines)
{
    return !lines.empty() &&
           std::all_of(lines.begin(), lines.end(), [](const XStr& line) { return SaysTheDataEnded(line.p); });
}
