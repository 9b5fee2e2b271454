#include "media/QKLocateFFmpeg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "media/QKExternalFFmpeg.h"
#include "media/QKToolRun.h"
#include "xclass/XCRC32.h"
#include "xclass/XEnvironment.h"
#include "xclass/XFile.h"
#include "xclass/XFileName.h"
#include "xclass/XFileRewrite.h"
#include "xclass/XTempFile.h"
#include "xclass/XWorkerProcess.h"

namespace {

bool IsRegularFile(const XStr& path)
{
    bool isFolder = false;
    return XFileExists(path, &isFolder) && !isFolder;
}

XStr ErrnoText(int error)
{
    return XStr::FromUTF8(std::strerror(error));
}

// Why the file at path cannot be run as a program, in a few words; empty when it can.
XStr WhyNotRunnable(const XStr& path)
{
    const std::string bytes = path.ToUTF8String();
    struct stat st;
    if (::stat(bytes.c_str(), &st) != 0)
        return ErrnoText(errno);
    if (S_ISDIR(st.st_mode))
        return XStr(L"it is a folder");
    if (!S_ISREG(st.st_mode))
        return XStr(L"it is not a regular file");
    if (st.st_size == 0)
        return XStr(L"the file is empty");
    if (::access(bytes.c_str(), X_OK) != 0)
        return ErrnoText(errno);
    return XStr();
}

bool IsExecutableFile(const XStr& path)
{
    return WhyNotRunnable(path).IsEmpty();
}

// The program shipped in the resources folder, else the first on PATH; empty when neither.
XStr ShippedOrOnPath(const wchar_t* name)
{
    XFileName shipped(XGetResourcesFolder());
    shipped.AppendPath(name);
    if (IsExecutableFile(shipped))
        return shipped;
    return XFindProgramInPath(name);
}

// Why a child run did not give an answer, as a short English text.
XStr RunFailureText(const QKToolResult& r, const wchar_t* what, int timeoutMs)
{
    if (!r.started)
        return XStr::FromFormat(L"%s could not be started (%s).", what, ErrnoText(r.startErrno).p);
    if (r.timedOut)
        return XStr::FromFormat(L"%s did not finish within %d seconds and was stopped.", what, timeoutMs / 1000);
    if (r.tooLarge)
        return XStr::FromFormat(L"%s printed more than expected and was stopped.", what);
    XStr line = r.lastErrorLine();
    if (!line.IsEmpty())
        return XStr::FromFormat(L"%s failed: %s", what, line.p);
    return XStr::FromFormat(L"%s failed (exit code %d).", what, r.exitCode);
}

void SetError(XStr* error, const XStr& text)
{
    if (error)
        *error = text;
}

std::mutex& EncoderLock()
{
    static std::mutex lock;
    return lock;
}

// The file an answer was given for: a copy replaced at the same path (an update of the
// distribution's package, a hand-made build) changes its time and is asked again.
struct FileStamp {
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;

    // One line, as the kept listings carry it.
    std::string text() const
    {
        return std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size) + " " +
               std::to_string(mtimeSec) + " " + std::to_string(mtimeNsec);
    }
};

std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                     static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                     static_cast<uint64_t>(st.st_ino)};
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
    FileStamp stamp;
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
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find('\n', begin);
        if (end == std::string::npos)
            end = listing.size();
        // " V....D libx264   description": flags, then the encoder's name.
        const std::string line = listing.substr(begin, end - begin);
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
        begin = end + 1;
    }
    return names;
}

std::atomic<int>& CheckTimeout()
{
    static std::atomic<int> ms{QKLocateFFmpeg::kQueryTimeoutMs};
    return ms;
}

std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string text(resolved);
    std::free(resolved);
    return text;
}

enum class Candidate { Missing, Usable, Refused };

// relative ("ffmpeg", "bin/ffmpeg") inside folder, looked at without following any link: each
// folder on the way a real folder, the last a regular file, and its real path still inside
// folder. A link could point anywhere (at /bin/echo, or bin at /usr/bin),
// and copying what it names would install a program the archive never held.
Candidate LookAtCandidate(const std::string& folder, const std::string& relative, std::string& path, XStr& why)
{
    path = folder;
    size_t begin = 0;
    while (begin < relative.size()) {
        size_t end = relative.find('/', begin);
        if (end == std::string::npos)
            end = relative.size();
        const bool last = end == relative.size();
        path += "/" + relative.substr(begin, end - begin);
        const std::string shown = relative.substr(0, end);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return Candidate::Missing;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
            why = XStr::FromFormat(L"The archive's \"%s\" is a link (to \"%s\"), not a program of its own.",
                                   XStr::FromUTF8(shown).p, XStr::FromUTF8(to).p);
            return Candidate::Refused;
        }
        if (!last && !S_ISDIR(st.st_mode))
            return Candidate::Missing;
        if (last && S_ISDIR(st.st_mode))
            return Candidate::Missing; // a folder named ffmpeg: look in bin/
        if (last && !S_ISREG(st.st_mode)) {
            why = XStr::FromFormat(L"The archive's \"%s\" is not a regular file.", XStr::FromUTF8(shown).p);
            return Candidate::Refused;
        }
        begin = end + 1;
    }
    const std::string root = RealPath(folder);
    const std::string real = RealPath(path);
    if (root.empty() || real.size() <= root.size() + 1 || real.compare(0, root.size() + 1, root + "/") != 0) {
        why = XStr::FromFormat(L"The archive's \"%s\" lies outside the unpacked archive.", XStr::FromUTF8(relative).p);
        return Candidate::Refused;
    }
    return Candidate::Usable;
}

// The first line of a program's answer, short enough to quote.
XStr FirstLineQuoted(const std::string& out)
{
    std::string line = out.substr(0, out.find_first_of("\r\n"));
    if (line.size() > 60)
        line = line.substr(0, 60) + "...";
    return XStr::FromUTF8(line);
}

std::atomic<int64_t>& UnpackFileLimit()
{
    static std::atomic<int64_t> bytes{QKLocateFFmpeg::kMaxMemberBytes};
    return bytes;
}

// A size for people: "2.0 GB", "512 MB", "300 KB".
XStr SizeText(int64_t bytes)
{
    if (bytes >= (int64_t(1) << 30)) {
        const long long tenths = static_cast<long long>((bytes * 10 + (int64_t(1) << 29)) >> 30);
        return XStr::FromFormat(L"%lld.%lld GB", tenths / 10, tenths % 10);
    }
    if (bytes >= (int64_t(1) << 20))
        return XStr::FromFormat(L"%lld MB", static_cast<long long>((bytes + (1 << 19)) >> 20));
    return XStr::FromFormat(L"%lld KB", static_cast<long long>((bytes + 512) >> 10));
}

// The first bytes of a file and its size; false when it cannot be read.
bool ReadHead(const std::string& path, std::string& head, int64_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    size = static_cast<int64_t>(st.st_size);
    head.assign(65536, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, &head[got], head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return true;
}

// Copies at most limit bytes of from into a new file to; a source that holds more is refused
// (it grew since it was measured). An empty result: copied; else why not.
XStr CopyAtMost(const std::string& from, const std::string& to, int64_t limit)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return XStr::FromFormat(L"ffmpeg could not be read (%s).", ErrnoText(errno).p);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        return XStr::FromFormat(L"ffmpeg could not be copied into place (%s).", ErrnoText(saved).p);
    }
    XStr why;
    int64_t copied = 0;
    std::string chunk(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = XStr::FromFormat(L"ffmpeg could not be read (%s).", ErrnoText(errno).p);
            break;
        }
        if (n == 0)
            break;
        copied += n;
        if (copied > limit) {
            why = XStr::FromFormat(L"The new ffmpeg is larger than %s, more than any ffmpeg; it was not installed.",
                                   SizeText(limit).p);
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, chunk.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                why = XStr::FromFormat(L"ffmpeg could not be copied into place (%s).", ErrnoText(errno).p);
                break;
            }
            done += w;
        }
        if (!why.IsEmpty())
            break;
    }
    ::close(in);
    if (::close(out) != 0 && why.IsEmpty())
        why = XStr::FromFormat(L"ffmpeg could not be copied into place (%s).", ErrnoText(errno).p);
    return why;
}

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
constexpr const wchar_t* kMachineName = L"x86-64";
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
constexpr const wchar_t* kMachineName = L"ARM64";
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
constexpr const wchar_t* kMachineName = L"x86 (32-bit)";
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
constexpr const wchar_t* kMachineName = L"ARM";
#elif defined(__riscv)
constexpr unsigned kMachine = EM_RISCV;
constexpr const wchar_t* kMachineName = L"RISC-V";
#elif defined(__powerpc64__)
constexpr unsigned kMachine = EM_PPC64;
constexpr const wchar_t* kMachineName = L"POWER";
#else
#error "the processor this program runs on has no ELF machine number here"
#endif

#if UINTPTR_MAX > 0xffffffffu
using NativeEhdr = Elf64_Ehdr;
using NativePhdr = Elf64_Phdr;
constexpr unsigned char kClass = ELFCLASS64;
#else
using NativeEhdr = Elf32_Ehdr;
using NativePhdr = Elf32_Phdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

const wchar_t* MachineName(unsigned machine)
{
    switch (machine) {
    case EM_X86_64:
        return L"x86-64";
    case EM_386:
        return L"x86 (32-bit)";
    case EM_AARCH64:
        return L"ARM64";
    case EM_ARM:
        return L"ARM";
    case EM_RISCV:
        return L"RISC-V";
    case EM_PPC64:
        return L"POWER";
    default:
        return nullptr;
    }
}

// What tar said went wrong: its complaints, not its closing "Exiting with failure status".
XStr TarFailureText(const QKToolResult& r)
{
    if (!r.started || r.timedOut || r.tooLarge || r.err.empty())
        return RunFailureText(r, L"tar", QKLocateFFmpeg::kUnpackTimeoutMs);
    std::string said;
    int lines = 0;
    size_t begin = 0;
    while (begin < r.err.size() && lines < 3) {
        size_t end = r.err.find('\n', begin);
        if (end == std::string::npos)
            end = r.err.size();
        std::string line = r.err.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line.find("Exiting with failure status") != std::string::npos)
            continue;
        // "/usr/bin/tar: bin/ffmpeg: Cannot write: File too large" -> "tar: bin/ffmpeg: ..."
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && line.compare(0, colon, "tar") != 0 && colon >= 4 &&
            line.compare(colon - 4, 4, "/tar") == 0)
            line = "tar" + line.substr(colon);
        said += (said.empty() ? "" : "; ") + line;
        lines++;
    }
    if (said.empty())
        return RunFailureText(r, L"tar", QKLocateFFmpeg::kUnpackTimeoutMs);
    return XStr::FromUTF8(said + ".");
}

// "frame=1" ... "progress=end": the last report of -progress after one frame.
bool ConvertedOneFrame(const std::string& out)
{
    std::string lastFrame, lastProgress;
    size_t begin = 0;
    while (begin < out.size()) {
        size_t end = out.find('\n', begin);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("frame=", 0) == 0)
            lastFrame = line.substr(6);
        else if (line.rfind("progress=", 0) == 0)
            lastProgress = line.substr(9);
        begin = end + 1;
    }
    return lastFrame == "1" && lastProgress == "end";
}

} // namespace

int QKLocateFFmpeg::checkTimeoutMs()
{
    return CheckTimeout().load();
}

void QKLocateFFmpeg::setCheckTimeoutMs(int ms)
{
    CheckTimeout().store(ms > 0 ? ms : kQueryTimeoutMs);
}

int64_t QKLocateFFmpeg::unpackFileLimitBytes()
{
    return UnpackFileLimit().load();
}

void QKLocateFFmpeg::setUnpackFileLimitBytes(int64_t bytes)
{
    UnpackFileLimit().store(bytes > 0 && bytes < kMaxMemberBytes ? bytes : kMaxMemberBytes);
}

bool QKLocateFFmpeg::measureListing(const std::string& listing, QKArchiveMeasure& measure)
{
    measure = QKArchiveMeasure();
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find('\n', begin);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty())
            continue;
        // "-rwxr-xr-x 0/0   293288 2024-05-13 10:00:00 ./bin/ffmpeg": mode, owner, size (for a
        // device "major,minor"), day, time, name. Names come escaped, one per line.
        size_t at = 0;
        std::string fields[5];
        for (std::string& field : fields) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            const size_t start = at;
            while (at < line.size() && line[at] != ' ')
                ++at;
            field = line.substr(start, at - start);
        }
        if (fields[0].size() < 10 || fields[2].empty())
            return false;
        int64_t size = 0;
        if (fields[2].find(',') == std::string::npos) {
            if (fields[2].size() > 18 || fields[2].find_first_not_of("0123456789") != std::string::npos)
                return false;
            size = std::stoll(fields[2]);
        } else if (fields[2].find_first_not_of("0123456789,") != std::string::npos) {
            return false;
        }
        std::string name = at + 1 < line.size() ? line.substr(at + 1) : std::string();
        if (fields[0][0] == 'l') {
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string::npos)
                name.resize(arrow);
        } else if (fields[0][0] == 'h') {
            const size_t link = name.find(" link to ");
            if (link != std::string::npos)
                name.resize(link);
        }
        measure.members++;
        measure.totalBytes += size; // at most 18 digits a member: no overflow before the limits
        if (measure.totalBytes > (int64_t(1) << 62))
            return false;
        if (size > measure.largestBytes || measure.members == 1) {
            measure.largestBytes = size;
            measure.largestName = name;
        }
    }
    measure.ok = true;
    return true;
}

XStr QKLocateFFmpeg::whyNoProgramForThisMachine(const std::string& head, int64_t fileSize)
{
    const auto begins = [&](const char* bytes, size_t n) {
        return head.size() >= n && head.compare(0, n, bytes, n) == 0;
    };
    if (begins("#!", 2))
        return XStr(L"is a script (it begins with \"#!\"), not an ffmpeg program");
    if (begins("\xcf\xfa\xed\xfe", 4) || begins("\xfe\xed\xfa\xcf", 4) || begins("\xce\xfa\xed\xfe", 4) ||
        begins("\xca\xfe\xba\xbe", 4))
        return XStr(L"is a program for macOS, not for Linux");
    if (!begins(ELFMAG, SELFMAG))
        return XStr(L"is no program for Linux (it has no ELF header)");
    if (head.size() < EI_NIDENT)
        return XStr(L"is cut short (its ELF header is not whole)");
    const unsigned char elfClass = static_cast<unsigned char>(head[EI_CLASS]);
    const unsigned char data = static_cast<unsigned char>(head[EI_DATA]);
    if (elfClass != kClass)
        return XStr::FromFormat(L"is a %s program; this computer runs %s ones",
                                elfClass == ELFCLASS32 ? L"32-bit" : L"64-bit",
                                kClass == ELFCLASS32 ? L"32-bit" : L"64-bit");
    if (data != kData)
        return XStr(L"is a program for a processor of the other byte order");
    if (head.size() < sizeof(NativeEhdr))
        return XStr(L"is cut short (its ELF header is not whole)");
    NativeEhdr header;
    std::memcpy(&header, head.data(), sizeof header);
    if (header.e_machine != kMachine) {
        const wchar_t* name = MachineName(header.e_machine);
        return name
                   ? XStr::FromFormat(L"is a program for %s processors, not for this computer's %s", name, kMachineName)
                   : XStr::FromFormat(
                         L"is a program for another processor (ELF machine %u), not for this computer's %s",
                         static_cast<unsigned>(header.e_machine), kMachineName);
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return XStr(L"is no executable program (an object file or a core dump)");
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(NativePhdr))
        return XStr(L"is no executable program (it has no program headers)");
    const uint64_t tableEnd = static_cast<uint64_t>(header.e_phoff) + uint64_t(header.e_phnum) * sizeof(NativePhdr);
    if (tableEnd > static_cast<uint64_t>(fileSize))
        return XStr(L"is cut short (its program headers lie past its end)");
    // The headers nearly always follow the ELF header; where they lie beyond the bytes read,
    // running it tells.
    if (tableEnd <= head.size()) {
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            NativePhdr segment;
            std::memcpy(&segment, head.data() + header.e_phoff + uint64_t(i) * sizeof segment, sizeof segment);
            if (segment.p_type != PT_LOAD)
                continue;
            const uint64_t end = static_cast<uint64_t>(segment.p_offset) + segment.p_filesz;
            if (end < segment.p_offset || end > static_cast<uint64_t>(fileSize))
                return XStr::FromFormat(L"is cut short (%s of its %s are there)", SizeText(fileSize).p,
                                        SizeText(static_cast<int64_t>(end < segment.p_offset ? INT64_MAX : end)).p);
        }
    }
    return XStr();
}

XStr QKLocateFFmpeg::pathToExternalFFmpeg()
{
    return XGetAppDataPath(L"ffmpeg");
}

XStr QKLocateFFmpeg::pathToAutoMarker()
{
    return pathToExternalFFmpeg() + L".auto";
}

XStr QKLocateFFmpeg::locateFFmpeg(XStr* note)
{
    const XStr external = pathToExternalFFmpeg();
    if (!XFileExists(external))
        return ShippedOrOnPath(L"ffmpeg");
    const XStr why = WhyNotRunnable(external);
    if (why.IsEmpty())
        return external;
    // A copy that cannot run would fail every conversion with nothing to say why.
    const XStr other = ShippedOrOnPath(L"ffmpeg");
    if (note) {
        *note = XStr(L"The FFmpeg in the application-data folder cannot be run (") + external + L": " + why + L")";
        *note += other.IsEmpty() ? XStr(L", and there is no other FFmpeg on the PATH")
                                 : XStr(L"; the one at ") + other + L" is used instead";
    }
    return other;
}

XStr QKLocateFFmpeg::locateFFprobe()
{
    return ShippedOrOnPath(L"ffprobe");
}

bool QKLocateFFmpeg::haveInstalledFFmpeg()
{
    return XFileExists(pathToExternalFFmpeg());
}

bool QKLocateFFmpeg::isAutoInstalled()
{
    return XFileExists(pathToAutoMarker());
}

bool QKLocateFFmpeg::haveExternalFFmpeg()
{
    if (IsExecutableFile(pathToExternalFFmpeg()))
        return true;
    const XStr ffmpeg = locateFFmpeg();
    return !ffmpeg.IsEmpty() && ffmpegHasEncoder(ffmpeg, L"libx264");
}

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
    const std::optional<FileStamp> stamp = StampOf(key);
    if (stamp) {
        const auto found = EncoderListings().find(key);
        if (found != EncoderListings().end() && found->second.stamp == *stamp)
            return found->second.names.count(name) > 0;
    }
    // Every process of the program (and every tool of the tests) asks the same ffmpeg: the
    // listing one of them read is kept for the others, for exactly the file that gave it.
    const std::string keptPath = XStr(keptEncoderListingPath(key)).ToUTF8String();
    const auto answerFromKept = [&](bool& has) {
        const std::optional<std::string> text = ReadAtMost(keptPath, kMaxKeptListingBytes);
        std::optional<std::set<std::string>> kept =
            text ? readKeptEncoderListing(*text, key, stamp->text()) : std::nullopt;
        if (!kept)
            return false;
        has = kept->count(name) > 0;
        EncoderListings()[key] = EncoderListing{*stamp, std::move(*kept)};
        return true;
    };
    bool has = false;
    if (stamp && answerFromKept(has))
        return has;
    // Processes that start together (a batch of windows, a test suite) wait for the first
    // one's listing rather than each starting ffmpeg for the same answer.
    ListingTurn turn(keptPath + ".lock", kQueryTimeoutMs);
    if (stamp && turn.held() && answerFromKept(has))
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
    if (stamp && r.succeeded() && !names.empty() && StampOf(key) == stamp) {
        const std::string text = keptEncoderListingText(key, stamp->text(), names);
        // The turn made the folder. A cache that cannot be written only costs the next
        // process its own listing.
        if (!text.empty())
            XFileWriteAll(XStr::FromUTF8(keptPath), text.data(), text.size());
    }
    if (stamp)
        EncoderListings()[key] = EncoderListing{*stamp, std::move(names)};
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

void QKLocateFFmpeg::installHooks()
{
    QKExternalFFmpeg::setProbe([] { return QKLocateFFmpeg::haveExternalFFmpeg(); });
}

namespace {

// Lists the archive and holds what it would unpack to against the limits and the room in
// folder; an empty result when it may be unpacked, else why not.
XStr MeasureArchive(const XStrList& tarAndFlags, const XStr& source, const XStr& folder)
{
    XStrList args(tarAndFlags);
    args.Add(L"--numeric-owner");
    args.Add(L"--full-time");
    args.Add(L"--quoting-style=escape");
    args.Add(L"-tvf");
    args.Add(source);
    // A listing line is some 80 bytes: the member limit's worth, with room to spare.
    const size_t maxListing = static_cast<size_t>(QKLocateFFmpeg::kMaxMembers) * 4200;
    const QKToolResult r = QKToolRun::run(args, QKLocateFFmpeg::kUnpackTimeoutMs, maxListing);
    if (r.tooLarge)
        return XStr::FromFormat(L"The archive holds more than %lld entries, more than an ffmpeg build; it was not "
                                L"unpacked.",
                                static_cast<long long>(QKLocateFFmpeg::kMaxMembers));
    if (!r.succeeded())
        return XStr(L"The archive could not be read. ") + TarFailureText(r);
    QKArchiveMeasure measure;
    if (!QKLocateFFmpeg::measureListing(r.out, measure))
        return XStr(L"The archive could not be read: tar's list of its contents was not understood.");
    if (measure.members > QKLocateFFmpeg::kMaxMembers)
        return XStr::FromFormat(L"The archive holds %lld entries, more than an ffmpeg build; it was not unpacked.",
                                static_cast<long long>(measure.members));
    if (measure.largestBytes > QKLocateFFmpeg::kMaxMemberBytes)
        return XStr::FromFormat(L"The archive's \"%s\" would unpack to %s, more than any ffmpeg (at most %s); the "
                                L"archive was not unpacked.",
                                XStr::FromUTF8(measure.largestName).p, SizeText(measure.largestBytes).p,
                                SizeText(QKLocateFFmpeg::kMaxMemberBytes).p);
    if (measure.totalBytes > QKLocateFFmpeg::kMaxUnpackedBytes)
        return XStr::FromFormat(L"The archive would unpack to %s, more than an ffmpeg build (at most %s); it was not "
                                L"unpacked.",
                                SizeText(measure.totalBytes).p, SizeText(QKLocateFFmpeg::kMaxUnpackedBytes).p);
    XStr at(folder);
    struct statvfs room;
    if (::statvfs(at.UTF8(), &room) == 0) {
        const int64_t free = static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
        // Each member takes at least a block of its own.
        const int64_t needed = measure.totalBytes + measure.members * static_cast<int64_t>(room.f_frsize);
        if (needed > free)
            return XStr::FromFormat(L"The archive would unpack to %s, but the temporary folder \"%s\" has only %s "
                                    L"free; it was not unpacked.",
                                    SizeText(measure.totalBytes).p, folder.p, SizeText(free).p);
    }
    return XStr();
}

// Runs the staged copy as ffmpeg is run for a conversion's first question and for one frame;
// an empty result when it answers as ffmpeg, else why not.
XStr CheckCandidate(const XStr& staging)
{
    const int timeoutMs = QKLocateFFmpeg::checkTimeoutMs();
    const auto seconds = (timeoutMs + 999) / 1000;
    XStrList version;
    version.Add(staging);
    version.Add(L"-version");
    const QKToolResult check = QKToolRun::runIsolated(version, timeoutMs);
    if (!check.succeeded())
        return check.timedOut
                   ? XStr::FromFormat(L"The new ffmpeg did not answer \"-version\" within %d seconds and was stopped.",
                                      seconds)
                   : XStr(L"The new ffmpeg does not run. ") + RunFailureText(check, L"ffmpeg -version", timeoutMs);
    if (check.out.rfind("ffmpeg version", 0) != 0)
        return check.out.empty() ? XStr(L"The new program is no ffmpeg: it prints nothing for \"-version\".")
                                 : XStr::FromFormat(L"The new program is no ffmpeg: its \"-version\" answer begins "
                                                    L"with \"%s\", not \"ffmpeg version\".",
                                                    FirstLineQuoted(check.out).p);
    // One generated frame through the whole road: its filters, its encoder, its muxer.
    XStrList frame;
    frame.Add(staging);
    for (const wchar_t* arg : {L"-nostdin", L"-hide_banner", L"-nostats", L"-loglevel", L"error", L"-f", L"lavfi",
                               L"-i", L"testsrc=d=0.04", L"-progress", L"pipe:1", L"-f", L"null", L"-"})
        frame.Add(arg);
    const QKToolResult converted = QKToolRun::runIsolated(frame, timeoutMs);
    if (converted.timedOut)
        return XStr::FromFormat(L"The new ffmpeg did not convert a test frame within %d seconds and was stopped.",
                                seconds);
    if (!converted.succeeded())
        return XStr(L"The new ffmpeg cannot convert a test frame. ") +
               RunFailureText(converted, L"ffmpeg -f lavfi -i testsrc", timeoutMs);
    if (!ConvertedOneFrame(converted.out))
        return XStr(L"The new program is no ffmpeg: asked to convert one generated frame, it did not report the frame "
                    L"converted.");
    return XStr();
}

} // namespace

bool QKLocateFFmpeg::installWorker(const XStr& path, const XStr& staging, XStr* error)
{
    const XFileName source(QKToolRun::absolutePath(path));
    const XFileName name = source.GetFileName();
    XStr found;
    XStr what;            // how the messages name the candidate
    XTempFolder unpacked; // removed when this function returns, whatever the outcome

    if (XStrCompare(name, L"ffmpeg") == 0) {
        if (!IsRegularFile(source)) {
            SetError(error, XStr::FromFormat(L"The file \"%s\" does not exist.", source.p));
            return false;
        }
        found = source;
        what = XStr::FromFormat(L"\"%s\"", source.p);
    } else if (name.EndsWith(L".tar.gz") || name.EndsWith(L".tar.bz2")) {
        if (!IsRegularFile(source)) {
            SetError(error, XStr::FromFormat(L"The archive \"%s\" does not exist.", source.p));
            return false;
        }
        if (!unpacked.Create(nullptr)) {
            SetError(error, XStr::FromFormat(L"No temporary folder could be made (%s).", ErrnoText(errno).p));
            return false;
        }
        const XStr tar = XFindProgramInPath(L"tar");
        if (tar.IsEmpty()) {
            SetError(error, XStr(L"The program tar was not found."));
            return false;
        }
        // tar itself: the archive's name reaches it as one argument whatever it holds, and
        // --force-local keeps a ":" in it from naming a host.
        XStrList tarAndFlags;
        tarAndFlags.Add(tar);
        tarAndFlags.Add(L"--force-local");
        tarAndFlags.Add(name.EndsWith(L".tar.bz2") ? L"-j" : L"-z");
        const XStr tooLarge = MeasureArchive(tarAndFlags, source, unpacked);
        if (!tooLarge.IsEmpty()) {
            SetError(error, tooLarge);
            return false;
        }
        XStrList args(tarAndFlags);
        args.Add(L"--no-same-owner");
        args.Add(L"--no-same-permissions");
        args.Add(L"-C");
        args.Add(unpacked);
        args.Add(L"-xf");
        args.Add(source);
        const QKToolResult r = QKToolRun::runWritingAtMost(args, kUnpackTimeoutMs, unpackFileLimitBytes(), 1 << 20);
        if (!r.succeeded()) {
            // Whatever it did unpack may be cut short: none of it is looked at, let alone run.
            SetError(error, XStr::FromFormat(L"The archive could not be unpacked into the temporary folder \"%s\", so "
                                             L"nothing was installed. ",
                                             XGetTempFolder().p) +
                                TarFailureText(r));
            return false;
        }
        const std::string folder = XStr(unpacked).ToUTF8String();
        for (const char* relative : {"ffmpeg", "bin/ffmpeg"}) {
            std::string candidate;
            XStr why;
            const Candidate look = LookAtCandidate(folder, relative, candidate, why);
            if (look == Candidate::Refused) {
                SetError(error, why);
                return false;
            }
            if (look == Candidate::Usable) {
                found = XStr::FromUTF8(candidate);
                what = XStr::FromFormat(L"The archive's \"%s\"", XStr::FromUTF8(relative).p);
                break;
            }
        }
        if (found.IsEmpty()) {
            SetError(error, XStr(L"The archive holds no ffmpeg (neither \"ffmpeg\" nor \"bin/ffmpeg\")."));
            return false;
        }
    } else {
        SetError(error,
                 XStr::FromFormat(
                     L"\"%s\" is neither an ffmpeg executable (named \"ffmpeg\") nor a .tar.gz or .tar.bz2 archive.",
                     name.p));
        return false;
    }

    XDeleteFile(staging);
    const XStr copied = CopyAtMost(XStr(found).ToUTF8String(), XStr(staging).ToUTF8String(), kMaxMemberBytes);
    if (!copied.IsEmpty()) {
        XDeleteFile(staging);
        SetError(error, copied);
        return false;
    }
    // What is judged from here on is the staged copy, the very bytes that would be installed.
    std::string head;
    int64_t size = 0;
    XStr why = ReadHead(XStr(staging).ToUTF8String(), head, size)
                   ? whyNoProgramForThisMachine(head, size)
                   : XStr::FromFormat(L"could not be read back (%s)", ErrnoText(errno).p);
    if (!why.IsEmpty()) {
        XDeleteFile(staging);
        if (what.BeginsWith(L"\""))
            what = XStr(L"The file ") + what;
        SetError(error, what + L" " + why + L", so it was not installed.");
        return false;
    }
    XStr stagingPath(staging);
    if (::chmod(stagingPath.UTF8(), 0755) != 0) {
        const int saved = errno;
        XDeleteFile(staging);
        SetError(error, XStr::FromFormat(L"ffmpeg could not be made executable (%s).", ErrnoText(saved).p));
        return false;
    }
    // Only a program that answers as ffmpeg and converts as ffmpeg replaces the one in use.
    // It is not trusted yet: whatever it starts ends with each check.
    why = CheckCandidate(staging);
    if (!why.IsEmpty()) {
        XDeleteFile(staging);
        SetError(error, why);
        return false;
    }
    return true;
}

bool QKLocateFFmpeg::installFrom(const XStr& path, bool isAuto, XStr* error)
{
    const XStr target = pathToExternalFFmpeg();
    XFileName folder(XFileName(target).GetFolder());
    if (!XFileExists(folder) && !XCreateFolderTreeWithMode(folder, 0700)) {
        SetError(error, XStr::FromFormat(L"The folder \"%s\" could not be made (%s).", folder.p, ErrnoText(errno).p));
        return false;
    }
    // Staged beside the target, so that the final rename stays on one file system.
    const XStr staging = target + L".install-" + XTempUniqueId();
    if (!installWorker(path, staging, error))
        return false;

    XStr from(staging), to(target);
    if (::rename(from.UTF8(), to.UTF8()) != 0) {
        const int saved = errno;
        XDeleteFile(staging);
        SetError(error, XStr::FromFormat(L"ffmpeg could not be put in place (%s).", ErrnoText(saved).p));
        return false;
    }
    const XStr marker = pathToAutoMarker();
    if (isAuto) {
        // The new copy is in place and works either way; the marker only records its origin.
        XFile file;
        file.OpenCreate(marker);
    } else {
        XDeleteFile(marker);
    }
    return true;
}

void QKLocateFFmpeg::revertToInternal()
{
    XDeleteFile(pathToExternalFFmpeg());
    XDeleteFile(pathToAutoMarker());
}
