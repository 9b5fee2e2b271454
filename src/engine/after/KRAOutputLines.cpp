// The subtitle line on screen at moments of the output against the source's line at the moment
// the settings place there: a line moved by the file's length instead of its picture's shows
// over another picture than the one it was written for.
#include <algorithm>
#include <sstream>

#include "engine/after/KRAOutputSamples.h"
#include "engine/after/KRAOutputWitness.h"
#include "engine/run/KRAFFmpegCommand.h"
#include "media/QKLocateFFmpeg.h"
#include "media/QKToolRun.h"

namespace {

struct Cue {
    double fromMS = 0, toMS = 0;
    std::string text;
};

// "00:01:02,500" in milliseconds; -1 when it does not read.
double SrtTime(const std::string& text)
{
    int hours = 0, minutes = 0, seconds = 0, ms = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d,%d", &hours, &minutes, &seconds, &ms) != 4)
        return -1;
    return ((hours * 60.0 + minutes) * 60 + seconds) * 1000 + ms;
}

// The text without its markup ("<i>", "{\an8}") and with its blanks and line breaks as one blank.
std::string Plain(const std::string& text)
{
    std::string plain;
    char closing = 0;
    for (char c : text) {
        if (closing) {
            closing = c == closing ? 0 : closing;
            continue;
        }
        if (c == '<' || c == '{') {
            closing = c == '<' ? '>' : '}';
            continue;
        }
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!blank)
            plain += c;
        else if (!plain.empty() && plain.back() != ' ')
            plain += ' ';
    }
    while (!plain.empty() && plain.back() == ' ')
        plain.pop_back();
    return plain;
}

std::vector<Cue> CuesOf(const std::string& srt)
{
    std::vector<Cue> cues;
    std::istringstream lines(srt);
    Cue* open = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t arrow = line.find(" --> ");
        if (arrow != std::string::npos && cues.size() < 100000) {
            cues.push_back({SrtTime(line.substr(0, arrow)), SrtTime(line.substr(arrow + 5)), std::string()});
            open = &cues.back();
        } else if (line.empty()) {
            open = nullptr;
        } else if (open) {
            open->text += (open->text.empty() ? "" : "\n") + line;
        }
    }
    for (Cue& cue : cues)
        cue.text = Plain(cue.text);
    return cues;
}

// The lines on screen at the moment, one after the other.
std::string LineAt(const std::vector<Cue>& cues, double ms)
{
    std::string shown;
    for (const Cue& cue : cues)
        if (cue.fromMS <= ms && ms < cue.toMS)
            shown += (shown.empty() ? "" : " ") + cue.text;
    return shown;
}

std::optional<std::vector<Cue>> Lines(const XStr& path, int track, const std::function<bool()>& quit)
{
    XStrList args;
    args.Add(QKLocateFFmpeg::locateFFmpeg());
    for (const wchar_t* word : {L"-nostdin", L"-v", L"error", L"-i"})
        args.Add(word);
    args.Add(ffmpeg_run::FileArgument(path));
    args.Add(L"-map");
    args.Add(XStr::FromFormat(L"0:s:%d", track));
    for (const wchar_t* word : {L"-f", L"srt", L"-"})
        args.Add(word);
    const QKToolResult result = QKToolRun::run(args, 120000, 16u << 20, 16384, quit);
    if (!result.succeeded())
        return std::nullopt;
    return CuesOf(result.out);
}

XStr Quoted(const std::string& text)
{
    return XStr(L"\"") + XStr::FromUTF8(text.c_str()) + L"\"";
}

} // namespace

XStr KRACompareSubtitleLines(const KRASampleRecord& record)
{
    const std::optional<std::vector<Cue>> output = Lines(record.output, 0, record.quit);
    if (!output || output->empty())
        return XStr();
    std::vector<std::optional<std::vector<Cue>>> sources(record.sources.size());
    // Five lines spread over the output, each at its middle.
    const size_t count = std::min<size_t>(5, output->size());
    for (size_t i = 0; i < count; ++i) {
        const Cue& cue = (*output)[i * output->size() / count];
        const double at = (cue.fromMS + cue.toMS) / 2;
        const std::optional<KRASourceMoment> expected = KRASourceMomentOf(record.time, KRAStreamKind::Subtitle, at);
        if (!expected)
            return XStr(L"at ") + KRAWitnessTime(at) + L" the output shows the line " + Quoted(cue.text) +
                   L" past the picture it goes with";
        std::optional<std::vector<Cue>>& source = sources[expected->source];
        if (!source)
            source = Lines(record.sources[expected->source], KRAChosenTrack(record.settings, L's'), record.quit);
        if (!source)
            return XStr();
        const std::string wanted = LineAt(*source, expected->ms);
        if (LineAt(*output, at) != wanted)
            return XStr(L"at ") + KRAWitnessTime(at) + L" the output shows the line " + Quoted(cue.text) +
                   L", where the source shows " + (wanted.empty() ? XStr(L"none") : Quoted(wanted)) + L" at " +
                   KRAWitnessTime(expected->ms);
    }
    return XStr();
}
