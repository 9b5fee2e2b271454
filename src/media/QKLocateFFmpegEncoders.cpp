#include "media/QKLocateFFmpeg.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "media/QKLocateFFmpegParts.h"
#include "media/QKToolRun.h"
#include "xclass/XCRC32.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileIdentity.h"
#include "xclass/XFileName.h"
#include "xclass/XFileRewrite.h"

// Each ffmpeg's encoder listing, kept in this process and in the cache folder for exactly the
// file that gave it.

namespace {

std::mutex& EncoderLock()
{
    static std::mutex lock;
    return lock;
}

// The file an answer was given for, as one line in the kept listings: a copy replaced at the
// same path (an update of the distribution's package, a hand-made build) changes its time and
// is asked again.
std::string StampText(const XFileStamp& stamp)
{
    return std::to_string(stamp.id.device) + " " + std::to_string(stamp.id.inode) + " " + std::to_string(stamp.size) +
           " " + std::to_string(stamp.modifiedSeconds) + " " + std::to_string(stamp.modifiedNanoseconds);
}

constexpr const char* kKeptListingHead = "Marvoni encoder listing 1";

// The one listing of an ffmpeg among the processes of this user: an advisory lock on a file in
// the cache folder, waited for at most timeoutMs (then the listing is made without it). A
// record lock belongs to this process alone: a child forked meanwhile (a keeper, a helper)
// does not inherit it, and it goes when the process closes the file or dies.
class ListingTurn {
public:
    ListingTurn(const std::string& lockPath, int timeoutMs)
    {
        const std::string folder = lockPath.substr(0, lockPath.rfind('/'));
        if (!XCreateFolderTreeWithMode(XStr::FromUTF8(folder), 0700))
            return;
        m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        for (int waited = 0;; waited += 10) {
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            if (::fcntl(m_fd, F_SETLK, &whole) == 0) {
                m_held = true;
                return;
            }
            if ((errno != EACCES && errno != EAGAIN && errno != EINTR) || waited >= timeoutMs)
                return;
            ::usleep(10000);
        }
    }
    ~ListingTurn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ListingTurn(const ListingTurn&) = delete;
    ListingTurn& operator=(const ListingTurn&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// The kept file's bytes, at most limit of them; nullopt when it cannot be read or is longer.
std::optional<std::string> ReadAtMost(const std::string& path, size_t limit)
{
    // Not blocking on a pipe put in its place; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0 ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
        }
        if (bytes.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

// The encoders one ffmpeg lists, with the stamp of the file that listed them.
struct EncoderListing {
    XFileStamp stamp;
    std::set<std::string> names;
};

std::map<std::string, EncoderListing>& EncoderListings()
{
    static std::map<std::string, EncoderListing> listings;
    return listings;
}

// An encoder's name as ffmpeg prints it; the legend above the list ("=") is none.
bool IsEncoderName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}

// The encoder names of "-encoders" output: on each line the flags, then the name.
std::set<std::string> EncoderNames(const std::string& listing)
{
    std::set<std::string> names;
    // " V....D libx264   description": flags, then the encoder's name.
    locate_ffmpeg::ForEachLine(listing, [&](const std::string& line) {
        const size_t flags = line.find_first_not_of(" \t");
        if (flags != std::string::npos) {
            const size_t gap = line.find_first_of(" \t", flags);
            if (gap != std::string::npos) {
                const size_t name = line.find_first_not_of(" \t", gap);
                if (name != std::string::npos) {
                    size_t nameEnd = line.find_first_of(" \t\r", name);
                    if (nameEnd == std::string::npos)
                        nameEnd = line.size();
                    const std::string found = line.substr(name, nameEnd - name);
                    if (IsEncoderName(found))
                        names.insert(found);
                }
            }
        }
        return true;
    });
    return names;
}

} // namespace

bool QKLocateFFmpeg::ffmpegHasEncoder(const XStr& ffmpegPath, const wchar_t* encoder)
{
    if (ffmpegPath.IsEmpty() || !encoder || !*encoder)
        return false;
    // One listing per executable, kept while the file is unchanged: pages and catalogues ask
    // for encoder after encoder, and each listing starts ffmpeg.
    const std::string key = ffmpegPath.ToUTF8String();
    const std::string name = XStr(encoder).ToUTF8String();
    // One query at a time: several threads asking at start-up share the one listing.
    std::lock_guard<std::mutex> lock(EncoderLock());
    // A file that cannot be looked at is asked every time (and most likely fails to start).
    const XFileStamp stamp = XFileStampOf(key);
    const bool stamped = stamp.id.exists;
    if (stamped) {
        const auto found = EncoderListings().find(key);
        // Renamed into place or given the run bit, it is still the file that was listed.
        if (found != EncoderListings().end() && found->second.stamp.sameExceptChangeTime(stamp))
            return found->second.names.count(name) > 0;
    }
    // Every process of the program (and every tool of the tests) asks the same ffmpeg: the
    // listing one of them read is kept for the others, for exactly the file that gave it.
    const std::string keptPath = XStr(keptEncoderListingPath(key)).ToUTF8String();
    const auto answerFromKept = [&](bool& has) {
        const std::optional<std::string> text = ReadAtMost(keptPath, kMaxKeptListingBytes);
        std::optional<std::set<std::string>> kept =
            text ? readKeptEncoderListing(*text, key, StampText(stamp)) : std::nullopt;
        if (!kept)
            return false;
        has = kept->count(name) > 0;
        EncoderListings()[key] = EncoderListing{stamp, std::move(*kept)};
        return true;
    };
    bool has = false;
    if (stamped && answerFromKept(has))
        return has;
    // Processes that start together (a batch of windows, a test suite) wait for the first
    // one's listing rather than each starting ffmpeg for the same answer.
    ListingTurn turn(keptPath + ".lock", kQueryTimeoutMs);
    if (stamped && turn.held() && answerFromKept(has))
        return has;
    XStrList args;
    args.Add(ffmpegPath);
    args.Add(L"-hide_banner");
    args.Add(L"-encoders");
    const QKToolResult r = QKToolRun::run(args, kQueryTimeoutMs);
    // A run that did not finish lists nothing; that too is kept in this process, so that a
    // stand-in that hangs costs its time-out once, not once per question. Only a whole listing
    // goes to the cache folder, and only when the file did not change while it was listed.
    std::set<std::string> names = r.started && !r.timedOut ? EncoderNames(r.out) : std::set<std::string>();
    has = names.count(name) > 0;
    if (stamped && r.succeeded() && !names.empty() && XFileStampOf(key).sameExceptChangeTime(stamp)) {
        const std::string text = keptEncoderListingText(key, StampText(stamp), names);
        // The turn made the folder. A cache that cannot be written only costs the next
        // process its own listing.
        if (!text.empty())
            XFileWriteAll(XStr::FromUTF8(keptPath), text.data(), text.size());
    }
    if (stamped)
        EncoderListings()[key] = EncoderListing{stamp, std::move(names)};
    else
        EncoderListings().erase(key);
    return has;
}

XStr QKLocateFFmpeg::keptEncoderListingPath(const std::string& ffmpegPath)
{
    // A stable name of fixed length for any path.
    const std::string name = "encoders-" + XFnv1aHex(ffmpegPath) + ".txt";
    XFileName path(XGetAppCacheFolder());
    path.AppendPath(XStr::FromUTF8(name));
    return path;
}

std::string QKLocateFFmpeg::keptEncoderListingText(const std::string& path, const std::string& stamp,
                                                   const std::set<std::string>& names)
{
    // A path or stamp that would span lines cannot be told apart from the names.
    if (path.find_first_of("\n\r") != std::string::npos || stamp.find_first_of("\n\r") != std::string::npos ||
        names.size() > kMaxKeptEncoders)
        return std::string();
    std::string text = std::string(kKeptListingHead) + "\npath " + path + "\nstamp " + stamp + "\n";
    for (const std::string& name : names) {
        if (!IsEncoderName(name))
            return std::string();
        text += name + "\n";
    }
    text += "end\n";
    return text.size() <= kMaxKeptListingBytes ? text : std::string();
}

std::optional<std::set<std::string>>
QKLocateFFmpeg::readKeptEncoderListing(const std::string& text, const std::string& path, const std::string& stamp)
{
    if (text.size() > kMaxKeptListingBytes)
        return std::nullopt;
    const std::string head = std::string(kKeptListingHead) + "\npath " + path + "\nstamp " + stamp + "\n";
    if (text.compare(0, head.size(), head) != 0)
        return std::nullopt;
    std::set<std::string> names;
    size_t begin = head.size();
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        // Every line ends: a file cut short misses at least its last line feed.
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line == "end")
            return begin == text.size() && !names.empty() ? std::optional<std::set<std::string>>(std::move(names))
                                                          : std::nullopt;
        // Written in order, each once: anything else was not written by the program.
        if (!IsEncoderName(line) || names.size() >= kMaxKeptEncoders || (!names.empty() && line <= *names.rbegin()))
            return std::nullopt;
        names.insert(names.end(), line);
    }
    return std::nullopt;
}

void QKLocateFFmpeg::forgetEncoderAnswers()
{
    std::lock_guard<std::mutex> lock(EncoderLock());
    EncoderListings().clear();
}
