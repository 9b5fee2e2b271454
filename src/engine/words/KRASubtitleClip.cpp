#include "engine/words/KRASubtitleClip.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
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

// A script's "H:MM:SS.cc" in milliseconds (the fraction read as the decimal it is); -1 when it
// does not read.
int64_t ScriptTime(const std::string& field)
{
    size_t at = 0;
    while (at < field.size() && field[at] == ' ')
        ++at;
    int64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const size_t from = at;
        while (at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])) && at - from < 9)
            parts[i] = parts[i] * 10 + (field[at++] - '0');
        if (at == from || (i < 2 && (at >= field.size() || field[at++] != ':')))
            return -1;
    }
    int64_t fraction = 0, scale = 1000;
    if (at < field.size() && field[at] == '.') {
        for (++at; at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])); ++at) {
            if (scale >= 10) {
                scale /= 10;
                fraction += (field[at] - '0') * scale;
            }
        }
    }
    while (at < field.size() && field[at] == ' ')
        ++at;
    if (at != field.size())
        return -1;
    return (parts[0] * 60 + parts[1]) * 60000 + parts[2] * 1000 + fraction;
}

std::string ScriptText(int64_t ms)
{
    const int64_t cs = (ms + 5) / 10;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", static_cast<long long>(cs / 360000),
                  static_cast<long long>(cs / 6000 % 60), static_cast<long long>(cs / 100 % 60),
                  static_cast<long long>(cs % 100));
    return text;
}

// Where one line goes: the retime's steps in order, as the picture's frames take them.
std::optional<KRASubtitleLine> Retimed(int64_t from, int64_t to, const KRASubtitleRetime& r)
{
    if (from < 0 || to <= from)
        return std::nullopt;
    from = std::max(from, r.cutFromMS);
    if (r.cutToMS >= 0)
        to = std::min(to, r.cutToMS);
    if (to <= from)
        return std::nullopt;
    from -= r.cutFromMS;
    to -= r.cutFromMS;
    if (r.reversedMS > 0) {
        const int64_t reversedFrom = std::max<int64_t>(0, r.reversedMS - to);
        to = r.reversedMS - from;
        from = reversedFrom;
        if (to <= from)
            return std::nullopt;
    }
    const double factor = r.factor > 0 && std::isfinite(r.factor) ? r.factor : 1;
    // Past about three centuries a time no longer fits: such a line is no line.
    constexpr double kLongest = 1e13;
    if (double(to) * factor > kLongest)
        return std::nullopt;
    from = static_cast<int64_t>(std::llround(double(from) * factor)) + r.offsetMS;
    to = static_cast<int64_t>(std::llround(double(to) * factor)) + r.offsetMS;
    from = std::max(from, r.keepFromMS);
    if (r.keepToMS >= 0)
        to = std::min(to, r.keepToMS);
    if (to <= from)
        return std::nullopt;
    return KRASubtitleLine{from, to};
}

struct SRTEntry {
    int64_t from, to;
    std::string text;
};

std::vector<SRTEntry> SRTEntries(const std::string& srt)
{
    std::vector<SRTEntry> entries;
    std::istringstream in(srt);
    std::string line;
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
        if (start >= 0 && end > start && !text.empty())
            entries.push_back(SRTEntry{start, end, std::move(text)});
    }
    return entries;
}

// A script's lines one by one, each with its own line ending kept.
std::vector<std::string> ScriptLines(const std::string& script)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < script.size()) {
        size_t end = script.find('\n', at);
        end = end == std::string::npos ? script.size() : end + 1;
        lines.push_back(script.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The line without its ending.
std::string Bare(const std::string& line)
{
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        --end;
    return line.substr(0, end);
}

bool StartsWithNoCase(const std::string& text, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    return true;
}

// An event of the [Events] section: its kind ("Dialogue:"), its fields before the end time's
// and after it, and the two times.
struct ScriptEvent {
    size_t startField = 1, endField = 2; // from the section's "Format:" line
};

// Splits the event's fields (after "Kind:") at the first commas, up to the end time's field;
// the rest (the text, which may hold commas) stays whole. False when too few fields.
bool SplitEvent(const std::string& body, size_t fields, std::vector<std::string>& parts)
{
    parts.clear();
    size_t at = 0;
    for (size_t i = 0; i < fields; ++i) {
        const size_t comma = body.find(',', at);
        if (comma == std::string::npos)
            return false;
        parts.push_back(body.substr(at, comma - at));
        at = comma + 1;
    }
    parts.push_back(body.substr(at));
    return true;
}

// The events of a script, each with where its times are; calls visit(line index, from, to)
// for every event read and keeps the script's order. Returns false without an [Events] section.
template <typename Visit>
bool ForEachEvent(const std::vector<std::string>& lines, ScriptEvent& layout, Visit visit)
{
    bool events = false, seen = false;
    std::vector<std::string> parts;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = Bare(lines[i]);
        if (i == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line = line.substr(3);
        if (!line.empty() && line[0] == '[') {
            events = StartsWithNoCase(line, "[events]");
            seen = seen || events;
            continue;
        }
        if (!events)
            continue;
        if (StartsWithNoCase(line, "format:")) {
            // "Format: Layer, Start, End, Style, ..." names where the times are.
            layout = ScriptEvent{size_t(-1), size_t(-1)};
            std::istringstream names(line.substr(7));
            std::string name;
            for (size_t field = 0; std::getline(names, name, ','); ++field) {
                name.erase(0, name.find_first_not_of(' '));
                name.erase(name.find_last_not_of(' ') + 1);
                if (StartsWithNoCase(name, "start") && name.size() == 5)
                    layout.startField = field;
                else if (StartsWithNoCase(name, "end") && name.size() == 3)
                    layout.endField = field;
            }
            if (layout.startField == size_t(-1) || layout.endField == size_t(-1))
                layout = ScriptEvent{};
            continue;
        }
        if (!StartsWithNoCase(line, "dialogue:") && !StartsWithNoCase(line, "comment:"))
            continue;
        const size_t colon = line.find(':');
        const size_t last = std::max(layout.startField, layout.endField);
        if (!SplitEvent(line.substr(colon + 1), last + 1, parts)) {
            visit(i, int64_t(-1), int64_t(-1), colon, parts);
            continue;
        }
        visit(i, ScriptTime(parts[layout.startField]), ScriptTime(parts[layout.endField]), colon, parts);
    }
    return seen;
}

} // namespace

std::string KRARetimeSRT(const std::string& srt, const KRASubtitleRetime& retime)
{
    std::vector<SRTEntry> kept;
    for (SRTEntry& entry : SRTEntries(srt)) {
        if (const std::optional<KRASubtitleLine> line = Retimed(entry.from, entry.to, retime))
            kept.push_back(SRTEntry{line->fromMS, line->toMS, std::move(entry.text)});
    }
    // A reversal turns the order round, and a join may bring parts in any order.
    std::stable_sort(kept.begin(), kept.end(), [](const SRTEntry& a, const SRTEntry& b) { return a.from < b.from; });
    std::string out;
    int number = 0;
    for (const SRTEntry& entry : kept)
        out += std::to_string(++number) + "\n" + SRTText(entry.from) + " --> " + SRTText(entry.to) + "\n" + entry.text +
               "\n";
    return out;
}

std::string KRAClipSRT(const std::string& srt, int64_t fromMS, int64_t toMS)
{
    KRASubtitleRetime retime;
    retime.keepFromMS = fromMS;
    retime.keepToMS = toMS;
    return KRARetimeSRT(srt, retime);
}

std::string KRARetimeASS(const std::string& script, const KRASubtitleRetime& retime)
{
    const std::vector<std::string> lines = ScriptLines(script);
    std::vector<std::optional<std::string>> out(lines.begin(), lines.end());
    ScriptEvent layout;
    const bool read = ForEachEvent(
        lines, layout, [&](size_t i, int64_t from, int64_t to, size_t colon, const std::vector<std::string>& parts) {
            const std::optional<KRASubtitleLine> line = from < 0 || to < 0 ? std::nullopt : Retimed(from, to, retime);
            if (!line) {
                out[i].reset();
                return;
            }
            std::string text = lines[i].substr(0, colon + 1);
            for (size_t p = 0; p < parts.size(); ++p) {
                const bool start = p == layout.startField, end = p == layout.endField;
                text += start ? ScriptText(line->fromMS) : end ? ScriptText(line->toMS) : parts[p];
                if (p + 1 < parts.size())
                    text += ",";
            }
            out[i] = text + lines[i].substr(Bare(lines[i]).size());
        });
    if (!read)
        return std::string();
    std::string whole;
    for (const std::optional<std::string>& line : out)
        if (line)
            whole += *line;
    return whole;
}

std::vector<KRASubtitleLine> KRASubtitleLinesOf(const std::string& text)
{
    std::vector<KRASubtitleLine> found;
    ScriptEvent layout;
    const std::vector<std::string> lines = ScriptLines(text);
    // A comment is an event no one sees, and ffmpeg does not carry it.
    const bool script =
        ForEachEvent(lines, layout, [&](size_t i, int64_t from, int64_t to, size_t, const std::vector<std::string>&) {
            if (from >= 0 && to > from && StartsWithNoCase(Bare(lines[i]), "dialogue:"))
                found.push_back(KRASubtitleLine{from, to});
        });
    if (!script)
        for (const SRTEntry& entry : SRTEntries(text))
            found.push_back(KRASubtitleLine{entry.from, entry.to});
    std::stable_sort(found.begin(), found.end(),
                     [](const KRASubtitleLine& a, const KRASubtitleLine& b) { return a.fromMS < b.fromMS; });
    return found;
}

std::string KRAJoinASS(const std::vector<std::string>& scripts)
{
    std::string joined, firstHeader;
    for (size_t n = 0; n < scripts.size(); ++n) {
        const std::vector<std::string> lines = ScriptLines(scripts[n]);
        // The header is everything before the events section; the events are its lines.
        size_t events = lines.size();
        for (size_t i = 0; i < lines.size() && events == lines.size(); ++i)
            if (StartsWithNoCase(Bare(lines[i]), "[events]"))
                events = i;
        if (events == lines.size())
            return std::string();
        std::string header;
        for (size_t i = 0; i < events; ++i)
            header += Bare(lines[i]) + "\n";
        if (n == 0) {
            firstHeader = header;
            joined = scripts[n];
            if (!joined.empty() && joined.back() != '\n')
                joined += "\n";
            continue;
        }
        if (header != firstHeader)
            return std::string();
        for (size_t i = events + 1; i < lines.size(); ++i) {
            const std::string line = Bare(lines[i]);
            if (!line.empty() && line[0] == '[')
                break;
            if (StartsWithNoCase(line, "dialogue:") || StartsWithNoCase(line, "comment:"))
                joined += line + "\n";
        }
    }
    return joined;
}
