// Media for tests, made by the real ffmpeg (lavfi testsrc and sine) in private temporary
// folders (TestTempDir), and small helpers around it. Nothing here goes through a shell.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/TestFiles.h"
#include "common/ToolRun.h"

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline bool PathExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The full path of a program on PATH; empty when none.
inline std::string ProgramOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return std::string();
}

// Source clips are made by the real ffmpeg once per build folder and copied to each test that
// asks for one. A clip is known by everything that makes it: ffmpeg's arguments (the lavfi
// description, codecs, metadata), the output's extension and the ffmpeg file itself (path,
// size, time). Each test gets a copy of its own, so that what it does to its source (delete
// it, grow it, damage it) never reaches another test.
#ifndef MARVONI_TEST_CLIPS_DIR
#error "the test suites define MARVONI_TEST_CLIPS_DIR (tests/CMakeLists.txt)"
#endif

namespace test_clips_detail {

// The extension of a file name, with its dot ("" for none).
inline std::string Extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return std::string();
    return path.substr(dot);
}

// FNV-1a over the parts, each followed by one more step, so that ("ab","c") is not ("a","bc").
inline uint64_t Key(const std::vector<std::string>& parts)
{
    uint64_t hash = 1469598103934665603ull;
    for (const std::string& part : parts) {
        for (unsigned char c : part) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        hash *= 1099511628211ull;
    }
    return hash;
}

inline std::string Hex(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<size_t>(i)] = digits[value & 15];
    return text;
}

// The inode, size and time of a file ("" when it cannot be looked at): a file with the same
// stamp later is the same, unchanged.
inline std::string FileStampText(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0
               ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec)
               : std::string();
}

struct Copy {
    std::string kept, stamp;
};

inline std::mutex& CopiesLock()
{
    static std::mutex lock;
    return lock;
}

inline std::map<std::string, Copy>& Copies()
{
    static std::map<std::string, Copy> copies;
    return copies;
}

inline void NoteCopy(const std::string& path, const std::string& kept)
{
    const std::string stamp = FileStampText(path);
    std::lock_guard<std::mutex> guard(CopiesLock());
    if (stamp.empty())
        Copies().erase(path);
    else
        Copies()[path] = {kept, stamp};
}

inline std::string OriginOf(const std::string& path)
{
    Copy copy;
    {
        std::lock_guard<std::mutex> guard(CopiesLock());
        const auto found = Copies().find(path);
        if (found == Copies().end())
            return std::string();
        copy = found->second;
    }
    return FileStampText(path) == copy.stamp ? copy.kept : std::string();
}

} // namespace test_clips_detail

using test_clips_detail::FileStampText;

// Where the build keeps the clip that "ffmpeg ARGS... path" makes.
inline std::string KeptClipPath(const std::vector<std::string>& args, const std::string& path)
{
    const std::string ffmpeg = ProgramOnPath("ffmpeg");
    struct stat program {};
    std::vector<std::string> parts = args;
    parts.push_back(test_clips_detail::Extension(path));
    if (!ffmpeg.empty() && ::stat(ffmpeg.c_str(), &program) == 0) {
        parts.push_back(ffmpeg);
        parts.push_back(std::to_string(program.st_size) + ":" + std::to_string(program.st_mtim.tv_sec) + "." +
                        std::to_string(program.st_mtim.tv_nsec));
    }
    return std::string(MARVONI_TEST_CLIPS_DIR) + "/" + test_clips_detail::Hex(test_clips_detail::Key(parts)) +
           test_clips_detail::Extension(path);
}

// Writes to path what "ffmpeg ARGS... path" writes; args are everything between the program
// and the output's name. The first test of the build to ask makes the clip; the others copy it.
// True when path holds the clip.
inline bool MakeClipOnce(const std::vector<std::string>& args, const std::string& path)
{
    namespace fs = std::filesystem;
    const std::string ffmpeg = ProgramOnPath("ffmpeg");
    const std::string folder = MARVONI_TEST_CLIPS_DIR;
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string kept = KeptClipPath(args, path);
    if (!fs::exists(kept, error)) {
        // Made under a name of its own and renamed into place: a test that finds the clip finds
        // it whole, and two tests making it at once each put a whole one there.
        static std::atomic<int> made{0};
        const std::string partial = folder + "/.partial-" + std::to_string(getpid()) + "-" + std::to_string(made++) +
                                    test_clips_detail::Extension(path);
        std::vector<std::string> command{ffmpeg.empty() ? std::string("ffmpeg") : ffmpeg};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back("-y");
        command.push_back(partial);
        ToolRunOptions options;
        options.searchPath = true;
        const ToolRunResult run = RunProcess(command, options);
        if (run.status != 0 || !fs::exists(partial, error)) {
            fs::remove(partial, error);
            return false;
        }
        fs::rename(partial, kept, error);
        if (error) {
            fs::remove(partial, error);
            return false;
        }
    }
    fs::remove(path, error);
    if (!fs::copy_file(kept, path, fs::copy_options::overwrite_existing, error) || error)
        return false;
    // A clip is a file made a while ago, as the files users convert are: one written moments
    // before its conversion may still be being written, and Delete Source File keeps it.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 600;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return false;
    NoteRestedFile(path);
    test_clips_detail::NoteCopy(path, kept);
    return true;
}

// A small file beside the kept clips under a fixed name (a subtitle, chapters), so that a clip
// made from it keeps its arguments from run to run.
inline std::string KeptSupportFile(const std::string& name, const std::string& bytes)
{
    namespace fs = std::filesystem;
    const std::string path = std::string(MARVONI_TEST_CLIPS_DIR) + "/" + name;
    std::error_code error;
    if (!fs::exists(path, error)) {
        fs::create_directories(MARVONI_TEST_CLIPS_DIR, error);
        const std::string partial = path + "." + std::to_string(getpid());
        std::ofstream(partial, std::ios::binary) << bytes;
        fs::rename(partial, path, error);
    }
    return path;
}

// A copy with the times of its original ("cp -p"), noted as the file made back then that it
// stands for (common/RestedFiles.h). True when it was made.
inline bool CopyWithItsTimes(const std::string& from, const std::string& to)
{
    if (!RunProgramQuietly({"cp", "-p", from, to}))
        return false;
    NoteRestedFile(to);
    return true;
}

// The kept clip that the file at path is a copy of, made by MakeClipOnce in this process and
// unchanged since (same inode, size and time); empty otherwise. What is read from such a file
// can be read once per build from its kept clip.
inline std::string KeptOriginOf(const std::string& path)
{
    return test_clips_detail::OriginOf(path);
}

// A video with a sine sound track: "ffmpeg -f lavfi -i testsrc=... -f lavfi -i sine=...".
// extra arguments go before the output name (metadata, codecs).
inline bool MakeTestVideo(const std::string& path, const std::string& size = "320x240", const std::string& rate = "25",
                          const std::string& seconds = "1", const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{
        "ffmpeg",   "-v",    "error", "-nostdin",
        "-f",       "lavfi", "-i",    "testsrc=duration=" + seconds + ":size=" + size + ":rate=" + rate,
        "-f",       "lavfi", "-i",    "sine=duration=" + seconds,
        "-shortest"};
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeClipOnce(std::vector<std::string>(args.begin() + 1, args.end()), path);
}

// A sound file only: "ffmpeg -f lavfi -i sine=...".
inline bool MakeTestAudio(const std::string& path, const std::string& seconds = "1",
                          const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=duration=" + seconds};
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeClipOnce(std::vector<std::string>(args.begin() + 1, args.end()), path);
}

// A video with English and French sound (a tone each) and, when asked, an English subtitle:
// the source whose other tracks an output may leave out.
inline bool MakeTwoLanguageVideo(const std::string& path, const std::string& seconds, bool subtitle)
{
    std::vector<std::string> args{"-v",
                                  "error",
                                  "-nostdin",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=duration=" + seconds + ":size=160x120:rate=25",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=duration=" + seconds,
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=duration=" + seconds + ":frequency=880"};
    if (subtitle) {
        // Kept beside the clips under a fixed name, so that the clip's arguments stay the same.
        const std::string subtitles = std::string(MARVONI_TEST_CLIPS_DIR) + "/one-line.srt";
        if (!PathExists(subtitles)) {
            std::error_code error;
            std::filesystem::create_directories(MARVONI_TEST_CLIPS_DIR, error);
            const std::string partial = subtitles + "." + std::to_string(getpid());
            WriteTextFile(partial, "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
            std::filesystem::rename(partial, subtitles, error);
        }
        args.insert(args.end(), {"-i", subtitles});
    }
    for (int input = 0; input < (subtitle ? 4 : 3); ++input)
        args.insert(args.end(), {"-map", std::to_string(input)});
    args.insert(args.end(),
                {"-c:v", "mpeg4", "-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre"});
    if (subtitle)
        args.insert(args.end(), {"-c:s", "srt"});
    return MakeClipOnce(args, path);
}

// The duration ffprobe reads from a media file's container, in seconds; -1 when it reads none.
inline double ProbedDuration(const std::string& path)
{
    ToolRunOptions options;
    options.searchPath = true;
    const std::string text =
        RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, options).out;
    return text.empty() ? -1 : std::atof(text.c_str());
}

// An MP3 of two seconds with a 700x700 cover picture (a video stream marked attached_pic), the
// way tagging programs store album art.
inline bool MakeMP3WithCoverArt(const std::string& path, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"ffmpeg",
                                  "-v",
                                  "error",
                                  "-nostdin",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=duration=2",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=red:size=700x700:duration=1",
                                  "-map",
                                  "0:a",
                                  "-map",
                                  "1:v",
                                  "-frames:v",
                                  "1",
                                  "-c:a",
                                  "libmp3lame",
                                  "-c:v",
                                  "mjpeg",
                                  "-disposition:v",
                                  "attached_pic"};
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeClipOnce(std::vector<std::string>(args.begin() + 1, args.end()), path);
}

// A copy of a video whose picture is to be shown turned by degrees, as a phone stores a portrait
// clip: the frames stay as they are. Newer ffmpegs set the turn with an input option; older ones
// took the stream's tag.
inline bool MakeTurnedCopy(const std::string& from, const std::string& to, const std::string& degrees)
{
    return RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-display_rotation", degrees, "-i", from, "-c",
                              "copy", "-y", to}) ||
           RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-i", from, "-c", "copy", "-metadata:s:v:0",
                              "rotate=" + degrees, "-y", to});
}

// The size of the first picture ffmpeg decodes from the file, turned as it shows it ("240x320");
// empty when there is none.
inline std::string DecodedPictureSize(const std::string& path, const std::string& folder)
{
    const std::string frame = folder + "/decoded-frame.png";
    if (!RunProgramQuietly({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-frames:v", "1", "-y", frame}))
        return std::string();
    ToolRunOptions options;
    options.searchPath = true;
    std::string size =
        RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", frame},
                   options)
            .out;
    while (!size.empty() && (size.back() == '\n' || size.back() == '\r'))
        size.pop_back();
    return size;
}

// An ID3v1 tag (the 128 bytes at the end of an MP3) appended to the file; the texts go in as
// the bytes given, cut or padded with zeros to their 30 bytes.
inline bool AppendID3v1(const std::string& path, const std::string& title, const std::string& artist,
                        const std::string& album)
{
    std::string tag = "TAG";
    for (const std::string* field : {&title, &artist, &album})
        tag += field->substr(0, 30) + std::string(30 - std::min<size_t>(field->size(), 30), '\0');
    tag += "2001";                   // year
    tag += std::string(28, '\0');    // comment
    tag += std::string("\0\x05", 2); // track 5
    tag += '\x0C';                   // genre "Other"
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tag;
    return tag.size() == 128 && out.good();
}

// Replaces every occurrence of from by to (of the same length) in the file's bytes: a tag
// written by ffmpeg in plain ASCII becomes one in another encoding.
inline bool PatchFileBytes(const std::string& path, const std::string& from, const std::string& to)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (from.empty() || from.size() != to.size())
        return false;
    bool found = false;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        found = true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return found && out.good();
}

// Overwrites count bytes in the middle of the file, far from its header (and, for MP4 and AVI,
// from the index at its end), with the same noise every time: a damaged frame or two that
// ffmpeg reports, conceals and goes past.
inline bool DamageMiddle(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (bytes.size() < count * 4)
        return false;
    uint32_t state = 12345;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + count; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
