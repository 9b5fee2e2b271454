// Which ffmpeg and ffprobe to run, and installing or removing the user's own ffmpeg.
//
// ffmpeg: the copy installed into the application-data folder ("ffmpeg") comes first, then
// the one shipped in the resources folder, then the first on PATH. ffprobe: the resources
// folder's, else the first on PATH; an installed ffmpeg never brings its own ffprobe.
//
// The only state is in the file system: the installed copy and, beside it, the empty marker
// "ffmpeg.auto" that says the copy was downloaded rather than picked by the user. Every run
// asks anew, so an install or a revert takes effect with the next conversion. (The encoder
// listings kept in the cache folder answer only for the very file that gave them.)
//
// Installing never puts a half-made copy in place: the new ffmpeg is staged beside the old
// one and renamed over it only once it is shown to be an ffmpeg for this machine: a program
// (ELF) for this processor, whole, whose "-version" answer begins with "ffmpeg version" and
// which converts one generated frame as ffmpeg does. A script that prints the right words is
// refused unrun. From an archive only a regular file inside the unpacked folder counts: a
// link, or a folder on the way that is a link, is refused rather than followed out of it.
//
// An archive is measured before anything is written: tar lists it first, and an archive with
// a member larger than any ffmpeg (kMaxMemberBytes), more than kMaxUnpackedBytes in all, more
// than kMaxMembers members, or more than the temporary folder has free, is refused unpacked.
// tar then unpacks it unable to write any file past the member limit; when it fails (a member
// that does not fit) the install stops there and says so, and nothing unpacked is run.
//
// The checks run the staged copy under a keeper (QKToolRun::runIsolated): when a check ends,
// whatever the candidate started has ended too, also what left its process group. A failed
// install leaves whatever was there before (copy and marker) as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "xclass/XStr.h"

// What tar's verbose listing of an archive says it unpacks to.
struct QKArchiveMeasure {
    bool ok = false;        // every line was read
    int64_t members = 0;    // listed entries
    int64_t totalBytes = 0; // the sizes of all of them together
    int64_t largestBytes = 0;
    std::string largestName; // as tar lists it (escaped)
};

class QKLocateFFmpeg {
public:
    // The ffmpeg to run; empty when there is none at all. An installed copy that cannot be run
    // (no run bit, a folder, an empty file) is passed over for the shipped one or the PATH's;
    // note, when given, then says which copy and why, and what is used instead.
    static XStr locateFFmpeg(XStr* note = nullptr);
    // The ffprobe to run; empty when there is none at all.
    static XStr locateFFprobe();
    // Where an installed copy lives, whether or not it exists.
    static XStr pathToExternalFFmpeg();
    static XStr pathToAutoMarker();

    // Whether a copy is installed in the application-data folder.
    static bool haveInstalledFFmpeg();
    // Whether a full (GPL) ffmpeg is available: an installed copy exists, or the ffmpeg in use
    // lists the libx264 encoder (asked once per ffmpeg path and file time, then remembered).
    static bool haveExternalFFmpeg();
    // Whether the marker "ffmpeg.auto" exists.
    static bool isAutoInstalled();

    // Installs the file as the external ffmpeg: a file named exactly "ffmpeg", or a ".tar.gz"
    // or ".tar.bz2" archive holding "ffmpeg" or "bin/ffmpeg" at its top. isAuto writes the
    // marker, otherwise any marker is removed. False, with a reason in error when asked, on
    // any failure; the previous state is then kept.
    static bool installFrom(const XStr& path, bool isAuto, XStr* error = nullptr);
    // Stages the ffmpeg the file provides at staging (made executable); false with a reason.
    static bool installWorker(const XStr& path, const XStr& staging, XStr* error = nullptr);
    // Deletes the installed copy and the marker; the shipped or system ffmpeg is used again.
    static void revertToInternal();

    // Whether the ffmpeg at that path lists the encoder (by "-hide_banner -encoders"). The
    // listing is read once per path and remembered with the file's identity, modification time
    // and size: every encoder is answered from it, and a file changed since is asked again. A
    // complete listing is also kept in the user's cache folder (keptEncoderListingPath), so
    // that the next process that asks about the same file starts no ffmpeg for it. Safe from
    // any thread.
    static bool ffmpegHasEncoder(const XStr& ffmpegPath, const wchar_t* encoder);
    // Forgets the remembered encoder answers of this process (for tests and after replacing a
    // file by hand); the kept listings stay, but answer only for the file as it was.
    static void forgetEncoderAnswers();

    // Where the listing of the ffmpeg at that path is kept: one file per path in the cache
    // folder (XGetAppCacheFolder).
    static XStr keptEncoderListingPath(const std::string& ffmpegPath);
    // The text kept for the encoder names of the ffmpeg at path whose stamp (identity, size
    // and time, as one line) is stamp; and the names read back from such a text, only when it
    // was written for that very path and stamp and is whole (nullopt otherwise). A kept file
    // may be from another version of the program, cut short or written by anyone: it is
    // never trusted beyond that.
    static std::string keptEncoderListingText(const std::string& path, const std::string& stamp,
                                              const std::set<std::string>& names);
    static std::optional<std::set<std::string>> readKeptEncoderListing(const std::string& text, const std::string& path,
                                                                       const std::string& stamp);
    // No ffmpeg lists this many encoders (some 200) or a kept file this long.
    static constexpr size_t kMaxKeptEncoders = 4096;
    static constexpr size_t kMaxKeptListingBytes = 256 * 1024;

    // Installs haveExternalFFmpeg as the answer of QKExternalFFmpeg, which the encoder and
    // effect catalogues ask. The program and the tools call this once at start-up.
    static void installHooks();

    // The limits an archive is held to before it is unpacked. No ffmpeg build comes near
    // them: a static one with every library is some 150 MB.
    static constexpr int64_t kMaxMemberBytes = int64_t(512) << 20;
    static constexpr int64_t kMaxUnpackedBytes = int64_t(1) << 30;
    static constexpr int64_t kMaxMembers = 20000;
    // The largest file the unpacking may write (tar's RLIMIT_FSIZE): kMaxMemberBytes unless
    // set lower (tests stand in for a temporary folder too small for a member this way).
    static int64_t unpackFileLimitBytes();
    static void setUnpackFileLimitBytes(int64_t bytes);

    // Reads the lines of "tar -tv --numeric-owner" (GNU). False when a line is not one.
    static bool measureListing(const std::string& listing, QKArchiveMeasure& measure);
    // Why a file whose first bytes are head (and whose size is fileSize) is no program this
    // machine runs: a script, another system's or processor's program, a cut one. Empty when
    // it is an ELF executable for this machine, whole as far as its headers tell.
    static XStr whyNoProgramForThisMachine(const std::string& head, int64_t fileSize);

    // Time limits of the child runs, in milliseconds.
    static constexpr int kQueryTimeoutMs = 20000;   // "-encoders", "-version"
    static constexpr int kUnpackTimeoutMs = 600000; // tar
    // The time a new ffmpeg has for each check ("-version", the test frame) before it is
    // killed; kQueryTimeoutMs unless set (tests set a short one).
    static int checkTimeoutMs();
    static void setCheckTimeoutMsForTests(int ms);
};
