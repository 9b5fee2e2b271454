#include "engine/words/KRASubtitleClip.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// "HH:MM:SS,mmm" in milliseconds; -1 when it does not read.
int64_t SRTTime(const std::string& text)
{
    int h = 0, m = 0, s = 0, ms = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d%*[,.]%d%n", &h, &m, &s, &ms, &used) != 4 || h < 0 || m < 0 || s < 0 ||
        ms < 0)
        return -1;
    return ((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms;
}

std::string SRTText(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

} // namespace

std::string KRAClipSRT(const std::string& srt, int64_t fromMS, int64_t toMS)
{
    std::istringstream in(srt);
    std::string line, out;
    int number = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t arrow = line.find(" --> ");
        if (arrow == std::string::npos)
            continue;
        const int64_t start = SRTTime(line.substr(0, arrow));
        const int64_t end = SRTTime(line.substr(arrow + 5));
        std::string text;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                break;
            text += line + "\n";
        }
        if (start < 0 || end <= start)
            continue;
        const int64_t from = std::max(start, fromMS);
        const int64_t to = toMS < 0 ? end : std::min(end, toMS);
        if (to <= from || text.empty())
            continue;
        out += std::to_string(++number) + "\n" + SRTText(from) + " --> " + SRTText(to) + "\n" + text + "\n";
    }
    return out;
}
