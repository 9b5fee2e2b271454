// Measurements of a conversion's output with ffprobe and ffmpeg's own filters, for the tests
// that check what a setting promises: the streams' fields, frame hashes, per-frame picture
// statistics, loudness, bit rate per second, PSNR and single pixels. Every reading goes through
// the real programs on PATH (never a shell); a reading that fails gives an empty or negative
// answer, which the tests' expectations then show.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/MediaTestFiles.h"
#include "common/ToolRun.h"

namespace outcome {

namespace detail {

// A measurement's result kept beside the kept clips: the exit status, then the length of what
// went to standard error, then that and what went to standard output.
inline bool ReadKeptRun(const std::string& file, ToolRunResult& r)
{
    std::ifstream in(file, std::ios::binary);
    long long errBytes = -1;
    if (!(in >> r.status >> errBytes) || in.get() != '\n' || errBytes < 0)
        return false;
    const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<size_t>(errBytes) > rest.size())
        return false;
    r.err = rest.substr(0, static_cast<size_t>(errBytes));
    r.out = rest.substr(static_cast<size_t>(errBytes));
    return true;
}

inline void KeepRun(const std::string& file, const ToolRunResult& r)
{
    // Written under a name of its own and renamed into place: a reader finds it whole.
    static std::atomic<int> written{0};
    const std::string partial = file + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(written++);
    {
        std::ofstream out(partial, std::ios::binary);
        out << r.status << " " << r.err.size() << "\n" << r.err << r.out;
        if (!out)
            return;
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    if (error)
        std::filesystem::remove(partial, error);
}

// The same command on the kept clips, when every file it names is an unchanged copy of one;
// empty when it names none, or another file.
inline std::vector<std::string> OnKeptClips(const std::vector<std::string>& args)
{
    std::vector<std::string> onKept = args;
    bool any = false;
    for (std::string& arg : onKept) {
        struct stat st {};
        if (arg.empty() || arg[0] != '/' || ::stat(arg.c_str(), &st) != 0)
            continue;
        arg = KeptOriginOf(arg);
        if (arg.empty())
            return {};
        any = true;
    }
    return any ? onKept : std::vector<std::string>();
}

} // namespace detail

// Runs a measurement (ffprobe, or ffmpeg writing to "-" only). A measurement whose every file
// is an unchanged copy of a kept clip is the same for every test of the build: it runs once,
// on the kept clip, and its result is kept beside it. Anything else (an output, a changed
// source) is measured every time.
inline ToolRunResult RunOnPath(const std::vector<std::string>& args)
{
    ToolRunOptions options;
    options.searchPath = true;
    const bool measurement =
        !args.empty() && (args.front() == "ffprobe" || (args.front() == "ffmpeg" && args.back() == "-"));
    const std::vector<std::string> onKept = measurement ? detail::OnKeptClips(args) : std::vector<std::string>();
    if (onKept.empty())
        return RunProcess(args, options);
    const std::string file =
        std::string(MARVONI_TEST_CLIPS_DIR) + "/.measured-" + test_clips_detail::Hex(test_clips_detail::Key(onKept));
    ToolRunResult r;
    if (detail::ReadKeptRun(file, r))
        return r;
    r = RunProcess(onKept, options);
    if (r.status == 0)
        detail::KeepRun(file, r);
    return r;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "key=value" lines as ffprobe's default writer gives them (section markers skipped).
inline std::map<std::string, std::string> KeyValues(const std::string& text)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : Lines(text)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '[' || eq == std::string::npos)
            continue;
        fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return fields;
}

// Everything ffprobe tells of a file's container and streams, from one run kept while the
// file is unchanged: the tests ask field after field of the same output.
struct FileProbe {
    std::map<std::string, std::string> format;
    std::vector<std::map<std::string, std::string>> streams;
};

inline FileProbe ProbeFile(const std::string& path)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, FileProbe>> kept;
    const std::string stamp = FileStampText(path);
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = kept.find(path);
        if (!stamp.empty() && found != kept.end() && found->second.first == stamp)
            return found->second.second;
    }
    FileProbe probe;
    std::map<std::string, std::string>* into = nullptr;
    for (const std::string& line :
         Lines(RunOnPath({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "default", path}).out)) {
        if (line == "[STREAM]") {
            probe.streams.emplace_back();
            into = &probe.streams.back();
        } else if (line == "[FORMAT]") {
            into = &probe.format;
        } else if (line.empty() || line[0] == '[') {
            into = nullptr;
        } else if (const size_t eq = line.find('='); into && eq != std::string::npos) {
            into->emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    if (!stamp.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        kept[path] = {stamp, probe};
    }
    return probe;
}

// Every field of one stream ("v:0", "a:0", "s:0": the first of its kind): codec_name, profile,
// pix_fmt, width, height, display_aspect_ratio, avg_frame_rate, sample_rate, channels,
// duration, ... Empty when the file has no such stream.
inline std::map<std::string, std::string> StreamFields(const std::string& path, const std::string& selector = "v:0")
{
    static const std::map<std::string, std::string> kinds{{"v:0", "video"}, {"a:0", "audio"}, {"s:0", "subtitle"}};
    const auto kind = kinds.find(selector);
    if (kind == kinds.end())
        return KeyValues(
            RunOnPath({"ffprobe", "-v", "error", "-select_streams", selector, "-show_streams", "-of", "default", path})
                .out);
    for (const auto& stream : ProbeFile(path).streams) {
        const auto type = stream.find("codec_type");
        if (type != stream.end() && type->second == kind->second)
            return stream;
    }
    return {};
}

// The container's fields: format_name, duration, bit_rate, nb_streams, ...
inline std::map<std::string, std::string> FormatFields(const std::string& path)
{
    return ProbeFile(path).format;
}

// The codec types of the file's streams in their order ("video", "audio", "subtitle").
inline std::vector<std::string> StreamTypes(const std::string& path)
{
    std::vector<std::string> types;
    for (const auto& stream : ProbeFile(path).streams) {
        const auto type = stream.find("codec_type");
        if (type != stream.end() && !type->second.empty())
            types.push_back(type->second);
    }
    return types;
}

inline double Number(const std::map<std::string, std::string>& fields, const std::string& key, double none = -1)
{
    const auto it = fields.find(key);
    if (it == fields.end() || it->second.empty() || it->second == "N/A")
        return none;
    // Rates come as "25/1" or "30000/1001".
    const size_t slash = it->second.find('/');
    if (slash != std::string::npos) {
        const double den = std::atof(it->second.c_str() + slash + 1);
        return den == 0 ? none : std::atof(it->second.c_str()) / den;
    }
    return std::atof(it->second.c_str());
}

inline std::string Text(const std::map<std::string, std::string>& fields, const std::string& key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// The number of frames of the first video stream, decoded and counted.
inline long FrameCount(const std::string& path)
{
    const std::string out = RunOnPath({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path})
                                .out;
    return out.empty() ? -1 : std::atol(out.c_str());
}

// The number of packets of the streams the selector picks ("v:0", "a"), read but not decoded.
inline long PacketCount(const std::string& path, const std::string& selector = "v:0")
{
    long packets = -1;
    for (const std::string& line :
         Lines(RunOnPath({"ffprobe", "-v", "error", "-count_packets", "-select_streams", selector, "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path})
                   .out))
        if (!line.empty())
            packets = std::max(packets, 0L) + std::atol(line.c_str());
    return packets;
}

// The MD5 of every decoded frame of the stream (ffmpeg's framemd5), with the frames converted to
// pixFmt first (empty: as decoded), so that a lossless output can be compared with its source.
inline std::vector<std::string> FrameHashes(const std::string& path, const std::string& pixFmt = "",
                                            const std::string& map = "0:v:0")
{
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", map};
    if (!pixFmt.empty()) {
        args.push_back("-pix_fmt");
        args.push_back(pixFmt);
    }
    for (const char* a : {"-f", "framemd5", "-"})
        args.push_back(a);
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(RunOnPath(args).out)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) {
            std::string hash = line.substr(comma + 1);
            hash.erase(0, hash.find_first_not_of(' '));
            hashes.push_back(hash);
        }
    }
    return hashes;
}

// One frame's statistics from ffmpeg's signalstats: YAVG, UAVG, VAVG, SATAVG, HUEAVG, YMIN, ...
// (the "lavfi.signalstats." prefix taken off), with the frame's presentation time.
struct FrameStats {
    double time = 0;
    std::map<std::string, double> values;
    double operator[](const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? -1 : it->second;
    }
};

// Every frame's signalstats; a filter may go before them (for example "crop=16:16:0:0").
inline std::vector<FrameStats> PictureStats(const std::string& path, const std::string& before = "")
{
    const std::string graph = (before.empty() ? "" : before + ",") + "signalstats,metadata=print:file=-";
    std::vector<FrameStats> frames;
    for (const std::string& line : Lines(RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                                                    "-vf", graph, "-f", "null", "-"})
                                             .out)) {
        if (line.rfind("frame:", 0) == 0) {
            frames.emplace_back();
            const size_t at = line.find("pts_time:");
            if (at != std::string::npos)
                frames.back().time = std::atof(line.c_str() + at + 9);
        } else if (!frames.empty() && line.rfind("lavfi.signalstats.", 0) == 0) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                frames.back().values[line.substr(18, eq - 18)] = std::atof(line.c_str() + eq + 1);
        }
    }
    return frames;
}

// What one pass of ffmpeg over a file's first sound reads: the level of each 480-sample piece
// (astats), the loudness summary (ebur128). Every level and loudness a test asks of one output
// comes from that one run, kept while the file's size and time stay as they were.
struct SoundReading {
    struct Piece {
        double time = 0, samples = 0, power = 0, peak = -1000; // power: mean square, full scale 1
    };
    std::vector<Piece> pieces;
    double integrated = -1000;
};

inline const SoundReading& ReadSound(const std::string& path)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, SoundReading>> kept;
    const std::string stamp = FileStampText(path);
    std::lock_guard<std::mutex> guard(lock);
    auto found = kept.find(path);
    if (found != kept.end() && found->second.first == stamp && !stamp.empty())
        return found->second.second;
    SoundReading reading;
    const ToolRunResult r = RunOnPath({"ffmpeg", "-v", "info", "-nostdin", "-i", path, "-map", "0:a:0", "-af",
                                       "asetnsamples=n=480,astats=metadata=1:reset=1:measure_perchannel=none:"
                                       "measure_overall=RMS_level+Peak_level,ametadata=print:file=-,ebur128",
                                       "-f", "null", "-"});
    std::vector<double> pts;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("frame:", 0) == 0) {
            reading.pieces.emplace_back();
            const size_t at = line.find("pts_time:");
            if (at != std::string::npos)
                reading.pieces.back().time = std::atof(line.c_str() + at + 9);
            const size_t p = line.find("pts:");
            pts.push_back(p == std::string::npos ? 0 : std::atof(line.c_str() + p + 4));
        } else if (!reading.pieces.empty()) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string value = line.substr(eq + 1);
            // "-inf" for digital silence.
            const double db = value.find("inf") != std::string::npos ? -1000 : std::atof(value.c_str());
            if (line.rfind("lavfi.astats.Overall.RMS_level=", 0) == 0)
                reading.pieces.back().power = db <= -1000 ? 0 : std::pow(10.0, db / 10);
            else if (line.rfind("lavfi.astats.Overall.Peak_level=", 0) == 0)
                reading.pieces.back().peak = db;
        }
    }
    // Each piece weighs as many samples as it holds: the last is usually shorter.
    for (size_t i = 0; i < reading.pieces.size(); ++i)
        reading.pieces[i].samples = i + 1 < pts.size() ? std::max(1.0, pts[i + 1] - pts[i]) : 480;
    if (reading.pieces.size() >= 2) {
        const SoundReading::Piece& a = reading.pieces[reading.pieces.size() - 2];
        const double rate = a.samples / std::max(1e-9, reading.pieces.back().time - a.time);
        const double end = Number(StreamFields(path, "a:0"), "duration");
        if (end > reading.pieces.back().time && rate > 0)
            reading.pieces.back().samples = std::min(480.0, std::max(1.0, (end - reading.pieces.back().time) * rate));
    }
    const size_t summary = r.err.rfind("Summary:");
    const size_t at = summary == std::string::npos ? std::string::npos : r.err.find("I:", summary);
    if (at != std::string::npos)
        reading.integrated = std::atof(r.err.c_str() + at + 2);
    kept[path] = {stamp, reading};
    return kept[path].second;
}

// The mean level in dB of the sound between from and from + seconds (as volumedetect gives
// it, to a hundredth of a second); digital silence gives -91, no sound there at all -1000.
inline double MeanVolume(const std::string& path, double from, double seconds)
{
    double power = 0, samples = 0;
    for (const SoundReading::Piece& piece : ReadSound(path).pieces) {
        if (piece.time + 1e-6 >= from && piece.time < from + seconds - 1e-6) {
            power += piece.power * piece.samples;
            samples += piece.samples;
        }
    }
    if (samples <= 0)
        return -1000;
    return power <= 0 ? -91 : std::max(-91.0, 10 * std::log10(power / samples));
}

// The mean loudness (dB) of the file's first sound track through a narrow band around hz: a
// track's tone tells which track it is.
inline double BandVolume(const std::string& path, int hz, const std::string& track = "a:0")
{
    const ToolRunResult r =
        RunOnPath({"ffmpeg", "-v", "info", "-nostdin", "-i", path, "-map", "0:" + track, "-af",
                   "bandpass=f=" + std::to_string(hz) + ":width_type=q:w=8,volumedetect", "-f", "null", "-"});
    const size_t at = r.err.find("mean_volume:");
    return at == std::string::npos ? -1000 : std::atof(r.err.c_str() + at + 12);
}

// The largest sample level in dB over the whole sound; -1000 without sound.
inline double MaxVolume(const std::string& path)
{
    double peak = -1000;
    for (const SoundReading::Piece& piece : ReadSound(path).pieces)
        peak = std::max(peak, piece.peak);
    return peak;
}

// The integrated loudness in LUFS (EBU R128, ffmpeg's ebur128 summary); -1000 without sound.
inline double IntegratedLoudness(const std::string& path)
{
    return ReadSound(path).integrated;
}

// The bytes of a stream's packets per whole second of presentation time, as kbit/s; the last
// second, usually partial, is left out.
inline std::vector<double> KbitPerSecond(const std::string& path, const std::string& selector = "v:0")
{
    std::map<long, double> bytes;
    for (const std::string& line : Lines(RunOnPath({"ffprobe", "-v", "error", "-select_streams", selector,
                                                    "-show_entries", "packet=pts_time,size", "-of", "csv=p=0", path})
                                             .out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0)
            continue;
        bytes[static_cast<long>(std::floor(std::atof(line.c_str())))] += std::atof(line.c_str() + comma + 1);
    }
    std::vector<double> rates;
    if (bytes.size() < 2)
        return rates;
    bytes.erase(std::prev(bytes.end()));
    for (const auto& [second, count] : bytes)
        rates.push_back(count * 8 / 1000);
    return rates;
}

// A stream's mean bit rate in kbit/s: its packets' bytes over the container's duration.
inline double StreamKbps(const std::string& path, const std::string& selector = "v:0")
{
    double total = 0;
    for (const std::string& line : Lines(RunOnPath({"ffprobe", "-v", "error", "-select_streams", selector,
                                                    "-show_entries", "packet=size", "-of", "csv=p=0", path})
                                             .out))
        total += std::atof(line.c_str());
    const double seconds = Number(FormatFields(path), "duration");
    return seconds > 0 ? total * 8 / 1000 / seconds : -1;
}

// The mean PSNR in dB that a psnr filter graph over the two inputs (output first) measures;
// 1000 when they are identical, -1 when it cannot be measured.
inline double PSNROfGraph(const std::string& output, const std::string& reference, const std::string& graph)
{
    const ToolRunResult r = RunOnPath(
        {"ffmpeg", "-v", "info", "-nostdin", "-i", output, "-i", reference, "-lavfi", graph, "-f", "null", "-"});
    const size_t at = r.err.rfind("average:");
    if (at == std::string::npos)
        return -1;
    if (r.err.compare(at + 8, 3, "inf") == 0)
        return 1000;
    return std::atof(r.err.c_str() + at + 8);
}

// The mean PSNR of the output's frames against the reference's (the output scaled to the
// reference's size first).
inline double PSNR(const std::string& output, const std::string& reference)
{
    return PSNROfGraph(output, reference, "[0:v][1:v]scale2ref[a][b];[a][b]psnr");
}

// One decoded frame as 8-bit RGB, at or after the given time.
struct RGBFrame {
    int width = 0, height = 0;
    std::string bytes;
    bool valid() const { return width > 0 && height > 0 && bytes.size() == size_t(width) * height * 3; }
    // The colour at (x, y) as 0xRRGGBB; -1 outside the frame.
    long at(int x, int y) const
    {
        if (!valid() || x < 0 || y < 0 || x >= width || y >= height)
            return -1;
        const size_t i = (size_t(y) * width + x) * 3;
        return (long(uint8_t(bytes[i])) << 16) | (long(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    }
};

inline RGBFrame FrameAt(const std::string& path, double seconds = 0)
{
    RGBFrame frame;
    const auto fields = StreamFields(path, "v:0");
    frame.width = static_cast<int>(Number(fields, "width", 0));
    frame.height = static_cast<int>(Number(fields, "height", 0));
    frame.bytes = RunOnPath({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-i", path, "-map",
                             "0:v:0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
                      .out;
    return frame;
}

// How far apart two colours are: the largest difference of one channel.
inline int ColourDistance(long a, long b)
{
    int worst = 0;
    for (int shift : {16, 8, 0})
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

// A clip made by ffmpeg from lavfi sources: video (for example "testsrc2=d=2:s=320x240:r=25",
// empty for none), audio ("sine=d=2", empty for none), then the codec arguments.
inline bool MakeClip(const std::string& path, const std::string& video, const std::string& audio,
                     const std::vector<std::string>& codecs = {})
{
    std::vector<std::string> args{"-v", "error", "-nostdin"};
    if (!video.empty())
        for (const std::string& a : {std::string("-f"), std::string("lavfi"), std::string("-i"), video})
            args.push_back(a);
    if (!audio.empty())
        for (const std::string& a : {std::string("-f"), std::string("lavfi"), std::string("-i"), audio})
            args.push_back(a);
    if (!video.empty() && !audio.empty())
        args.push_back("-shortest");
    args.insert(args.end(), codecs.begin(), codecs.end());
    return MakeClipOnce(args, path);
}

} // namespace outcome
