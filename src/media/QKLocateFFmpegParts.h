// What the four files of the ffmpeg locator share, and nothing outside them includes:
// QKLocateFFmpeg.cpp finds ffmpeg and ffprobe, QKLocateFFmpegEncoders.cpp keeps each ffmpeg's
// encoder listing, QKLocateFFmpegCheck.cpp judges an archive and a candidate program before
// anything of it is run or kept, and QKLocateFFmpegInstall.cpp puts a checked one in place.
#pragma once

#include <cstdint>
#include <string>

#include "media/QKToolRun.h"
#include "xclass/XList.h"
#include "xclass/XStr.h"

namespace locate_ffmpeg {

// Hands each line of text to take, without its line feed, until take returns false; false
// then, true when every line was taken.
template <typename Take>
bool ForEachLine(const std::string& text, Take&& take)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (!take(text.substr(begin, end - begin)))
            return false;
        begin = end + 1;
    }
    return true;
}

// A size for people: "2.0 GB", "512 MB", "300 KB".
XStr SizeText(int64_t bytes);
// What tar said went wrong: its complaints, not its closing "Exiting with failure status".
XStr TarFailureText(const QKToolResult& r);

// Lists the archive and holds what it would unpack to against the limits and the room in
// folder; an empty result when it may be unpacked, else why not.
XStr MeasureArchive(const XStrList& tarAndFlags, const XStr& source, const XStr& folder);

enum class Candidate { Missing, Usable, Refused };

// relative ("ffmpeg", "bin/ffmpeg") inside folder, looked at without following any link: each
// folder on the way a real folder, the last a regular file, and its real path still inside
// folder. A link could point anywhere (at /bin/echo, or bin at /usr/bin),
// and copying what it names would install a program the archive never held.
Candidate LookAtCandidate(const std::string& folder, const std::string& relative, std::string& path, XStr& why);

// The first bytes of a file and its size; false when it cannot be read.
bool ReadHead(const std::string& path, std::string& head, int64_t& size);

// Runs the staged copy as ffmpeg is run for a conversion's first question and for one frame;
// an empty result when it answers as ffmpeg, else why not.
XStr CheckCandidate(const XStr& staging);

} // namespace locate_ffmpeg
