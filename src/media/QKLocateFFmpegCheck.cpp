/*
 * Judges each stage of an install without trusting the input. MeasureArchive has tar list an
 * archive, and measureListing turns that listing into a member count, a total size and the largest
 * member, which are held against the class limits and the temporary folder's free space.
 * LookAtCandidate walks an unpacked path and refuses links, non-regular files and anything whose
 * real path leaves the unpacked folder. ReadHead and whyNoProgramForThisMachine judge a file's
 * first 64 KiB against this build's ELF class, byte order and processor, and CheckCandidate runs
 * the staged copy under runIsolated. All four timed runs share the one atomic check timeout.
 */
#include "media/QKLocateFFmpeg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "media/QKLocateFFmpegParts.h"
#include "media/QKToolRun.h"
#include "xclass/XFile.h"

// Whether an archive may be unpacked and whether the program found in it (or given as it is) is
// an ffmpeg for this machine: judged before anything of it is kept, run only under a keeper.

using namespace locate_ffmpeg;

namespace {

// Why a child run did not give an answer, as a short English text.
XStr RunFailureText(const QKToolResult& r, const wchar_t* what, int timeoutMs)
{
    // The first case that applies wins, in this order: never started, timed out, printed too much,
    // the last error line, and finally the bare exit code.
    if (!r.started)
        return XStr::FromFormat(L"%s could not be started (%s).", what, ErrnoText(r.startErrno).p);
    // The division truncates, so a 1500 ms limit is reported as 1 second.
    if (r.timedOut)
        return XStr::FromFormat(L"%s did not finish within %d seconds and was stopped.", what, timeoutMs / 1000);
    if (r.tooLarge)
        return XStr::FromFormat(L"%s printed more than expected and was stopped.", what);
    XStr line = r.lastErrorLine();
    if (!line.IsEmpty())
        return XStr::FromFormat(L"%s failed: %s", what, line.p);
    return XStr::FromFormat(L"%s failed (exit code %d).", what, r.exitCode);
}

// The function-local static is made on first use; being atomic, a test's store and a check's load
// on another thread do not race.
std::atomic<int>& CheckTimeout()
{
    static std::atomic<int> ms{QKLocateFFmpeg::kQueryTimeoutMs};
    return ms;
}

// realpath with a null buffer allocates its result, hence the free; an empty string stands for a
// path that cannot be resolved.
std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The first line of a program's answer, short enough to quote.
XStr FirstLineQuoted(const std::string& out)
{
    // Without a line break, npos makes substr take the whole text; a 70-byte line becomes its
    // first 60 bytes plus "...".
    std::string line = out.substr(0, out.find_first_of("\r\n"));
    if (line.size() > 60)
        line = line.substr(0, 60) + "...";
    return XStr::FromUTF8(line);
}

// It is constexpr so that kMachineName is fixed at compile time; it returns nullptr for an
// unlisted machine, which the caller reports by number.
constexpr const wchar_t* MachineName(unsigned machine)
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

#if defined(__x86_64__)
// The expected machine follows the compiler's target; a processor that is not listed stops the
// build at the #error.
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned kMachine = EM_PPC64;
#else
#error "the processor this program runs on has no ELF machine number here"
#endif
// This is never nullptr, since each of the six kMachine choices has a case in MachineName.
constexpr const wchar_t* kMachineName = MachineName(kMachine);

#if UINTPTR_MAX > 0xffffffffu
using NativeEhdr = Elf64_Ehdr;
using NativePhdr = Elf64_Phdr;
// The expected ELF class follows pointer width: 64-bit pointers expect ELFCLASS64 headers, and
// NativeEhdr and NativePhdr follow the same width.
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

// "frame=1" ... "progress=end": the last report of -progress after one frame.
bool ConvertedOneFrame(const std::string& out)
{
    // Only the last value of each key counts, so earlier "progress=continue" reports are
    // overwritten; the '\r' is stripped so that CRLF output still compares equal to "1" and "end".
    std::string lastFrame, lastProgress;
    ForEachLine(out, [&](std::string line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("frame=", 0) == 0)
            lastFrame = line.substr(6);
        else if (line.rfind("progress=", 0) == 0)
            lastProgress = line.substr(9);
        return true;
    });
    return lastFrame == "1" && lastProgress == "end";
}

} // namespace

namespace locate_ffmpeg {

// It builds path one component at a time and uses lstat, so a link is seen instead of followed.
// For "bin/ffmpeg", folder/bin must be a folder and folder/bin/ffmpeg a regular file. Missing
// means nothing usable here, and Refused also fills why.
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
            // readlink writes no terminator; the text is taken from its n bytes, and "?" is used
            // when it fails or returns nothing.
            const std::string to = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
            why = XStr::FromFormat(L"The archive's \"%s\" is a link (to \"%s\"), not a program of its own.",
                                   XStr::FromUTF8(shown).p, XStr::FromUTF8(to).p);
            return Candidate::Refused;
        }
        // A file where a folder must be means this layout is not the one in the archive, which is
        // not a refusal.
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
    // Both sides are resolved and root plus "/" must be a proper prefix. Root "/tmp/u" therefore
    // rejects "/tmp/u2/ffmpeg" and "/tmp/u" itself; an empty root (unresolvable) refuses too.
    const std::string root = RealPath(folder);
    const std::string real = RealPath(path);
    if (root.empty() || real.size() <= root.size() + 1 || real.compare(0, root.size() + 1, root + "/") != 0) {
        why = XStr::FromFormat(L"The archive's \"%s\" lies outside the unpacked archive.", XStr::FromUTF8(relative).p);
        return Candidate::Refused;
    }
    return Candidate::Usable;
}

// It rounds to the nearest unit: GB to tenths, MB and KB whole. 1610612736 bytes gives 15 tenths,
// "1.5 GB"; 1536 bytes gives "2 KB"; under 512 bytes gives "0 KB".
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

// It reads up to 64 KiB and retries reads cut by signals. size comes from fstat on the same
// descriptor, so head and size describe one open file. Only open or fstat failing returns false; a
// failing read just ends head at the bytes already got.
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

XStr TarFailureText(const QKToolResult& r)
{
    // Runs that never got to write a reason fall back to the generic text.
    if (!r.started || r.timedOut || r.tooLarge || r.err.empty())
        return RunFailureText(r, L"tar", QKLocateFFmpeg::kUnpackTimeoutMs);
    std::string said;
    int lines = 0;
    ForEachLine(r.err, [&](std::string line) {
        // Blank lines and tar's closing summary line add nothing to the quoted reason.
        if (line.empty() || line.find("Exiting with failure status") != std::string::npos)
            return true;
        // "/usr/bin/tar: bin/ffmpeg: Cannot write: File too large" -> "tar: bin/ffmpeg: ..."
        const size_t colon = line.find(": ");
        // This fires only when the text before the first ": " ends in "/tar" and is not already
        // "tar"; colon >= 4 keeps the compare inside the line.
        if (colon != std::string::npos && line.compare(0, colon, "tar") != 0 && colon >= 4 &&
            line.compare(colon - 4, 4, "/tar") == 0)
            line = "tar" + line.substr(colon);
        said += (said.empty() ? "" : "; ") + line;
        lines++;
        // Returning lines < 3 asks the walk to stop once three lines are quoted, joined by "; ".
        return lines < 3;
    });
    // A stderr holding only skipped lines leaves nothing to quote.
    if (said.empty())
        return RunFailureText(r, L"tar", QKLocateFFmpeg::kUnpackTimeoutMs);
    return XStr::FromUTF8(said + ".");
}

// The flags fix the layout that measureListing parses: numeric owners, full times, and escaped
// names that stay on one line each. An empty result means the archive may be unpacked.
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
    // The checks run in order (count, largest member, total, free space), and the first one that
    // fails gives the message.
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
    // When statvfs fails, the free-space check is skipped and the archive passes on the other
    // limits.
    if (::statvfs(at.UTF8(), &room) == 0) {
        // This counts the blocks available to unprivileged users. With 100 MB listed in 3 members
        // on 4096-byte blocks, 100 MB plus 12 KB must be free.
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

// Both runs are isolated and use the shared timeout. seconds rounds up, so 1500 ms is shown as 2
// seconds, unlike RunFailureText.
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
    // rfind at position 0 is a prefix test on the whole answer.
    if (check.out.rfind("ffmpeg version", 0) != 0)
        return check.out.empty() ? XStr(L"The new program is no ffmpeg: it prints nothing for \"-version\".")
                                 : XStr::FromFormat(L"The new program is no ffmpeg: its \"-version\" answer begins "
                                                    L"with \"%s\", not \"ffmpeg version\".",
                                                    FirstLineQuoted(check.out).p);
    // One generated frame through the whole road: its filters, its encoder, its muxer.
    XStrList frame;
    frame.Add(staging);
    // The lavfi test source runs for 0.04 s, progress goes to stdout as key=value lines, and the
    // null muxer writes no file; -nostdin keeps ffmpeg from reading the terminal.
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

} // namespace locate_ffmpeg

int QKLocateFFmpeg::checkTimeoutMs()
{
    return CheckTimeout().load();
}

// A zero or negative value restores kQueryTimeoutMs and does not disable the limit.
void QKLocateFFmpeg::setCheckTimeoutMsForTests(int ms)
{
    CheckTimeout().store(ms > 0 ? ms : kQueryTimeoutMs);
}

bool QKLocateFFmpeg::measureListing(const std::string& listing, QKArchiveMeasure& measure)
{
    // The result is reset first, so a false return always leaves ok false.
    measure = QKArchiveMeasure();
    const bool read = ForEachLine(listing, [&](const std::string& line) {
        if (line.empty())
            return true;
        // "-rwxr-xr-x 0/0   293288 2024-05-13 10:00:00 ./bin/ffmpeg": mode, owner, size (for a
        // device "major,minor"), day, time, name. Names come escaped, one per line.
        size_t at = 0;
        // Fields are split on runs of spaces; afterwards at stands on the single space before the
        // name.
        std::string fields[5];
        for (std::string& field : fields) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            const size_t start = at;
            while (at < line.size() && line[at] != ' ')
                ++at;
            field = line.substr(start, at - start);
        }
        // A mode string is ten characters, such as "-rwxr-xr-x"; a shorter one means the line is
        // not a listing line.
        if (fields[0].size() < 10 || fields[2].empty())
            return false;
        int64_t size = 0;
        // A device's "major,minor" is accepted but counts as 0 bytes. At most 18 digits keeps
        // stoll below its range.
        if (fields[2].find(',') == std::string::npos) {
            if (fields[2].size() > 18 || fields[2].find_first_not_of("0123456789") != std::string::npos)
                return false;
            size = std::stoll(fields[2]);
        } else if (fields[2].find_first_not_of("0123456789,") != std::string::npos) {
            return false;
        }
        std::string name = at + 1 < line.size() ? line.substr(at + 1) : std::string();
        // Symbolic links (" -> target") and hard links (" link to target") are cut to the member's
        // own name, so largestName names the member.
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
        // Each member adds under 10^18, so a sum capped at 2^62 cannot pass 2^63 before this
        // check.
        if (measure.totalBytes > (int64_t(1) << 62))
            return false;
        // The first member is always taken, so a listing of empty files still names one.
        if (size > measure.largestBytes || measure.members == 1) {
            measure.largestBytes = size;
            measure.largestName = name;
        }
        return true;
    });
    if (!read)
        return false;
    measure.ok = true;
    return true;
}

// The cheapest tests come first, and each later test relies on the earlier ones: the prefix, ident
// length, class and byte order, header, machine, type, program headers and loaded segments. The
// answer is a phrase beginning with "is", for the caller to put after a subject.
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
    // The header is copied, not cast, because head has no alignment for it; its native layout is
    // right only because class and byte order already matched.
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
    // ET_DYN is allowed because position-independent executables carry that type.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return XStr(L"is no executable program (an object file or a core dump)");
    // The entry size must equal NativePhdr's, so the table can be read as an array of them.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(NativePhdr))
        return XStr(L"is no executable program (it has no program headers)");
    // Sums are done in 64 bits. An offset of 64 with 13 entries of 56 bytes ends at 792.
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
            // The end < p_offset test also catches a wrapped sum, reported as INT64_MAX. A 150 MB
            // file whose segment ends at 160 MB reads "150 MB of its 160 MB are there".
            const uint64_t end = static_cast<uint64_t>(segment.p_offset) + segment.p_filesz;
            if (end < segment.p_offset || end > static_cast<uint64_t>(fileSize))
                return XStr::FromFormat(L"is cut short (%s of its %s are there)", SizeText(fileSize).p,
                                        SizeText(static_cast<int64_t>(end < segment.p_offset ? INT64_MAX : end)).p);
        }
    }
    return XStr();
}
