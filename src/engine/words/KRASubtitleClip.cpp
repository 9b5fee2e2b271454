#include "engine/words/KRASubtitleClip.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Where a moment of the source goes: the retime's steps without cutting the line to what is
// kept, so that a moment inside a line keeps its place in it.
double MovedMoment(double moment, const KRASubtitleRetime& r)
{
    moment -= double(r.cutFromMS);
    if (r.reversedMS > 0)
        moment = double(r.reversedMS) - moment;
    const double factor = r.factor > 0 && std::isfinite(r.factor) ? r.factor : 1;
    return moment * factor + double(r.offsetMS);
}

// The timed styles of a script's line (fades, moves, changes over time, karaoke) count their
// times from the line's start, and some of them to its end: a line cut, sped or turned carries
// them along, each moment of it where the picture shows it.
class TimedTags {
public:
    TimedTags(int64_t from, int64_t to, const KRASubtitleLine& moved, const KRASubtitleRetime& r)
        : m_from(from), m_length(to - from), m_moved(moved), m_r(r)
    {
    }

    // The line's text with its tags moved; unmoved names the first tag that cannot be.
    std::string text(const std::string& text, std::string& unmoved) const
    {
        if (!turned() && m_r.factor == 1 && timeOf(0) == 0 && m_moved.toMS - m_moved.fromMS == m_length)
            return text;
        std::string out;
        bool inBraces = false;
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            inBraces = c == '{' ? true : c == '}' ? false : inBraces;
            if (inBraces && c == '\\') {
                if (const size_t used = tag(text, i + 1, out, unmoved)) {
                    i += 1 + used;
                    continue;
                }
            }
            out += c;
            ++i;
        }
        return out;
    }

private:
    bool turned() const { return m_r.reversedMS > 0; }
    // A moment of the line (from its start) as one of the moved line.
    long long timeOf(double t) const
    {
        return std::llround(MovedMoment(double(m_from) + t, m_r) - double(m_moved.fromMS));
    }
    static std::string Num(long long value) { return std::to_string(value); }

    // The arguments of "name(a,b,...)" from at (just past the backslash); how many characters the
    // tag takes, 0 when it is not that tag with its brackets closed.
    static size_t Arguments(const std::string& text, size_t at, const char* name, std::vector<std::string>& args)
    {
        const size_t open = at + std::strlen(name);
        if (text.compare(at, std::strlen(name), name) != 0 || open >= text.size() || text[open] != '(')
            return 0;
        args.assign(1, std::string());
        int depth = 0;
        for (size_t i = open + 1; i < text.size() && text[i] != '}'; ++i) {
            const char c = text[i];
            if (c == ')' && depth == 0)
                return i + 1 - at;
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (c == ',' && depth == 0)
                args.emplace_back();
            else
                args.back() += c;
        }
        return 0;
    }

    static std::optional<double> Number(const std::string& text)
    {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // The tag at at moved into out; how many characters it took (0: copied as it was).
    size_t tag(const std::string& text, size_t at, std::string& out, std::string& unmoved) const
    {
        std::vector<std::string> a;
        if (size_t used = Arguments(text, at, "fade", a); used && a.size() == 7)
            return fade({a[0], a[1], a[2]}, {a[3], a[4], a[5], a[6]}, out) ? used : 0;
        if (size_t used = Arguments(text, at, "fad", a); used && a.size() == 2) {
            const std::optional<double> in = Number(a[0]), away = Number(a[1]);
            if (!in || !away)
                return 0;
            const double length = double(m_length);
            return fade({"255", "0", "255"},
                        {"0", Num(std::llround(*in)), Num(std::llround(length - *away)), Num(m_length)}, out)
                       ? used
                       : 0;
        }
        if (size_t used = Arguments(text, at, "move", a); used && (a.size() == 4 || a.size() == 6)) {
            if (a.size() == 4)
                a.insert(a.end(), {"0", Num(m_length)});
            const std::optional<double> t1 = Number(a[4]), t2 = Number(a[5]);
            if (!t1 || !t2)
                return 0;
            const bool back = turned();
            out += "\\move(" + a[back ? 2 : 0] + "," + a[back ? 3 : 1] + "," + a[back ? 0 : 2] + "," + a[back ? 1 : 3] +
                   "," + Num(timeOf(back ? *t2 : *t1)) + "," + Num(timeOf(back ? *t1 : *t2)) + ")";
            return used;
        }
        if (size_t used = Arguments(text, at, "t", a); used && !a.empty()) {
            // "\t(style)", "\t(accel,style)", "\t(t1,t2,style)", "\t(t1,t2,accel,style)".
            if (turned()) {
                unmoved = unmoved.empty() ? std::string("\\t") : unmoved;
                return 0;
            }
            const bool timed = a.size() >= 3;
            const std::optional<double> t1 = timed ? Number(a[0]) : 0.0;
            const std::optional<double> t2 = timed ? Number(a[1]) : double(m_length);
            if (!t1 || !t2)
                return 0;
            std::string rest;
            for (size_t i = timed ? 2 : 0; i < a.size(); ++i)
                rest += "," + a[i];
            out += "\\t(" + Num(timeOf(*t1)) + "," + Num(timeOf(*t2)) + rest + ")";
            return used;
        }
        return karaoke(text, at, out, unmoved);
    }

    // A fade's alphas and times, moved (turned: the alphas and the times in the other order).
    bool fade(const std::vector<std::string>& alpha, const std::vector<std::string>& times, std::string& out) const
    {
        std::vector<long long> moved;
        for (const std::string& t : times) {
            const std::optional<double> value = Number(t);
            if (!value)
                return false;
            moved.push_back(timeOf(*value));
        }
        const bool back = turned();
        out += "\\fade(" + alpha[back ? 2 : 0] + "," + alpha[1] + "," + alpha[back ? 0 : 2];
        for (size_t i = 0; i < 4; ++i)
            out += "," + Num(moved[back ? 3 - i : i]);
        out += ")";
        return true;
    }

    // Karaoke ("\k50", "\kf", "\ko", "\K": centiseconds, one syllable after the other) only
    // changes its speed with the line; a line cut at its start or turned loses its order.
    size_t karaoke(const std::string& text, size_t at, std::string& out, std::string& unmoved) const
    {
        size_t digits = at;
        if (digits < text.size() && (text[digits] == 'k' || text[digits] == 'K'))
            ++digits;
        else
            return 0;
        const size_t nameEnd =
            digits < text.size() && (text[digits] == 'f' || text[digits] == 'o') ? digits + 1 : digits;
        size_t end = nameEnd;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == nameEnd)
            return 0;
        if (turned() || timeOf(0) != 0) {
            unmoved = unmoved.empty() ? std::string("\\") + text.substr(at, nameEnd - at) : unmoved;
            return 0;
        }
        const double centiseconds = std::strtod(text.substr(nameEnd, end - nameEnd).c_str(), nullptr);
        out += "\\" + text.substr(at, nameEnd - at) + Num(std::llround(centiseconds * m_r.factor));
        return end - at;
    }

    int64_t m_from, m_length;
    KRASubtitleLine m_moved;
    const KRASubtitleRetime& m_r;
};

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

std::string KRARetimeASS(const std::string& script, const KRASubtitleRetime& retime, std::string* unmovedTag)
{
    std::string unmoved;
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
                const bool last = p + 1 == parts.size() && p > layout.endField && p > layout.startField;
                text += start  ? ScriptText(line->fromMS)
                        : end  ? ScriptText(line->toMS)
                        : last ? TimedTags(from, to, *line, retime).text(parts[p], unmoved)
                               : parts[p];
                if (p + 1 < parts.size())
                    text += ",";
            }
            out[i] = text + lines[i].substr(Bare(lines[i]).size());
        });
    if (!read)
        return std::string();
    if (unmovedTag)
        *unmovedTag = unmoved;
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
