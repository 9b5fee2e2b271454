/*
 * Implements Windows-named system calls, console output, random names and volume queries on top of
 * POSIX and Linux interfaces, converting XStr text to UTF-8 wherever it reaches the system. The
 * volume functions share one path: ResolvePath turns the argument into an absolute canonical path,
 * ReadMountInfo parses /proc/self/mountinfo afresh on each call, and FindMount keeps the longest
 * mount point that contains the path. The report functions write one CRLF-terminated UTF-8 line to
 * a debug handle with a prefix and to a plain error or information handle. The only state kept
 * between calls is the counter in the random-bytes fallback.
 */
#include "xclass/XPlatform.h"
#include "xclass/XEnvironment.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- Windows-named calls -----------------------------------------------------------------

void Sleep(uint32_t ms)
{
    // tv_nsec must stay below one second, so the milliseconds are split: 2500 gives 2 s and
    // 500000000 ns. nanosleep stores the time still left back into wait, so a retry after a signal
    // sleeps only the remainder.
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // A signal handled meanwhile must not cut the wait short.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
}

int64_t GetTickCount64()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock does not jump when the wall clock is set; 5 s and 250000000 ns give
    // 5250.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t GetTickCount()
{
    // Keeps the low 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(GetTickCount64());
}

bool QueryPerformanceCounter(uint64_t* out)
{
    struct timeval tv;
    // The counter is in microseconds, matching the frequency of 1000000 given below, so a
    // difference divided by the frequency gives seconds.
    gettimeofday(&tv, nullptr);
    if (out)
        *out = static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
    return true;
}

bool QueryPerformanceFrequency(uint64_t* out)
{
    if (out)
        *out = 1000000;
    return true;
}

bool CloseHandle(int64_t fd)
{
    // The handle is a file descriptor narrowed to int; the result is true only when close returns
    // 0.
    return close(static_cast<int>(fd)) == 0;
}

uint32_t GetCurrentProcessId()
{
    return static_cast<uint32_t>(getpid());
}

void GetLocalTime(XSystemTime* out)
{
    if (out)
        *out = XTime().GetSystemTime();
}

bool SystemTimeToFileTime(const XSystemTime* st, uint64_t* out)
{
    if (!st || !out)
        return false;
    *out = XTime(*st).GetFileTime();
    return true;
}

int strcpy_s(char* dst, size_t size, const char* src)
{
    // On a null argument dst is emptied when it has room, and EINVAL is both stored in errno and
    // returned.
    if (!dst || !src) {
        if (dst && size > 0)
            dst[0] = 0;
        errno = EINVAL;
        return EINVAL;
    }
    const size_t length = strlen(src);
    // The text needs room for its terminator: "abc" needs 4, so a size of 3 fails with ERANGE and
    // leaves dst as "".
    if (size < length + 1) {
        if (size > 0)
            dst[0] = 0;
        errno = ERANGE;
        return ERANGE;
    }
    memcpy(dst, src, length + 1);
    return 0;
}

int strcat_s(char* dst, size_t size, const char* src)
{
    if (!dst || !src) {
        if (dst && size > 0)
            dst[0] = 0;
        errno = EINVAL;
        return EINVAL;
    }
    // The terminator is searched for only within size bytes; a dst without one there fails with
    // EINVAL.
    const char* end = static_cast<const char*>(memchr(dst, 0, size));
    if (!end) {
        if (size > 0)
            dst[0] = 0;
        errno = EINVAL;
        return EINVAL;
    }
    const size_t position = static_cast<size_t>(end - dst);
    const size_t length = strlen(src);
    // With size 8 and dst "abcd", src "xyz" gives 4+3+1 = 8 and fits, while "xyzw" does not, so
    // dst is cleared.
    if (position + length + 1 > size) {
        dst[0] = 0;
        errno = ERANGE;
        return ERANGE;
    }
    memmove(dst + position, src, length + 1);
    return 0;
}

int _wfopen_s(FILE** out, const wchar_t* path, const wchar_t* mode)
{
    if (!out || !path || !mode) {
        errno = EINVAL;
        return EINVAL;
    }
    // The path and mode are passed to fopen as UTF-8 bytes.
    const std::string narrowPath = XStr(path).ToUTF8String();
    const std::string narrowMode = XStr(mode).ToUTF8String();
    // errno is cleared first, so a failure that sets no errno returns -1 rather than 0, which
    // would mean success.
    errno = 0;
    FILE* file = fopen(narrowPath.c_str(), narrowMode.c_str());
    if (!file)
        return errno != 0 ? errno : -1;
    *out = file;
    return 0;
}

// ---- Console -----------------------------------------------------------------------------

namespace {
void WriteStdout(const std::string& bytes)
{
    // Each piece is flushed at once, so console output appears in call order even without a line
    // end.
    fwrite(bytes.data(), 1, bytes.size(), stdout);
    fflush(stdout);
}

void WriteAll(int64_t handle, const std::string& bytes)
{
    // 0 and -1 mean no handle, and nothing is written.
    if (handle == 0 || handle == -1)
        return;
    const int fd = static_cast<int>(handle);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A partial write continues from done; an interrupted write is retried, and any other
        // error or a zero-byte write drops the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string ReportLine(const wchar_t* text, const char* context)
{
    // A null text counts as empty; a context is appended in brackets before the CRLF.
    std::string line = XStr(text ? text : L"").ToUTF8String();
    if (context) {
        line += "  [";
        line += XStr::FromAnsi(context).ToUTF8String();
        line += "]";
    }
    line += "\r\n";
    return line;
}
} // namespace

void XPrintW(const wchar_t* text)
{
    if (text)
        WriteStdout(XStr(text).ToUTF8String());
}

void XPrintA(const char* text)
{
    if (text)
        WriteStdout(text);
}

void XPrint1252(const char* text)
{
    if (text)
        WriteStdout(XStr::FromAnsi(text).ToUTF8String());
}

void XTrace(const wchar_t* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    const XStr text = XStr::FromFormatV(format, args);
    va_end(args);
    XPrintW(text);
}

void STNStdReport::Error(const wchar_t* text, const char* context)
{
    // The line is built once: the debug handle gets it with a prefix and the error handle gets it
    // plain.
    const std::string line = ReportLine(text, context);
    WriteAll(hFileDebug, "*** Error: " + line);
    WriteAll(hFileError, line);
}

void STNStdReport::Information(const wchar_t* text, const char* context)
{
    const std::string line = ReportLine(text, context);
    WriteAll(hFileDebug, "*** Information: " + line);
    WriteAll(hFileInfo, line);
}

// ---- Random bytes ----------------------------------------------------------------------------

void XRandomBytes16(uint8_t out[16])
{
    size_t done = 0;
    // /dev/urandom is read first, and getrandom fills whatever it did not deliver; short reads
    // continue from done.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (done < 16) {
            const ssize_t n = read(fd, out + done, 16 - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    while (done < 16) {
        const ssize_t n = getrandom(out + done, 16 - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done < 16) {
        // Neither source delivered: the callers need names that differ from call to call,
        // not secrets, so a mix of clocks, process id and a counter is enough.
        static uint64_t counter = 0;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t state = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
        state ^= static_cast<uint64_t>(getpid()) << 32;
        // The counter makes two calls within the same clock reading start from different states.
        state += __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) * 0x9E3779B97F4A7C15ULL;
        for (; done < 16; ++done) {
            state += 0x9E3779B97F4A7C15ULL; // splitmix64
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            out[done] = static_cast<uint8_t>(z ^ (z >> 31));
        }
    }
}

XStr XRandomHex32()
{
    uint8_t bytes[16];
    XRandomBytes16(bytes);
    static const char digits[] = "0123456789ABCDEF";
    // Sixteen bytes give 32 upper-case hex digits plus the terminator, high nibble first: 0x3C
    // gives "3C".
    wchar_t text[33];
    for (int i = 0; i < 16; ++i) {
        text[i * 2] = static_cast<wchar_t>(digits[bytes[i] >> 4]);
        text[i * 2 + 1] = static_cast<wchar_t>(digits[bytes[i] & 15]);
    }
    text[32] = 0;
    return XStr(text);
}

// ---- Volumes -----------------------------------------------------------------------------------

namespace {
struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    std::string device; // "major:minor"
};

// Mount points in mountinfo escape blanks, tabs, line feeds and backslashes as \ooo.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs three more characters, and a first digit of 0 to 3 keeps the value
        // within a byte: "\040" gives 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountEntry> ReadMountInfo()
{
    std::vector<MountEntry> entries;
    FILE* file = fopen("/proc/self/mountinfo", "re");
    if (!file)
        return entries;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // getline grows and reuses one buffer, which is freed after the loop.
    while ((length = getline(&line, &capacity, file)) > 0) {
        std::vector<std::string> fields;
        std::string current;
        for (ssize_t i = 0; i < length; ++i) {
            const char ch = line[i];
            // Blanks inside a mount point are escaped, so splitting on spaces keeps each field
            // whole.
            if (ch == ' ' || ch == '\n') {
                if (!current.empty())
                    fields.push_back(current);
                current.clear();
            } else {
                current += ch;
            }
        }
        if (!current.empty())
            fields.push_back(current);
        // id parent major:minor root mount-point options [optional...] - type source super
        size_t separator = 6;
        // The optional fields begin after the six fixed ones and end at "-", and the file-system
        // type is the field after it.
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        // A line that is too short or has no type after "-" is skipped.
        if (fields.size() < 5 || separator + 1 >= fields.size())
            continue;
        // Field 4 is the mount point, unescaped, and field 2 is the major:minor device.
        entries.push_back({Unescape(fields[4]), fields[separator + 1], fields[2]});
    }
    free(line);
    fclose(file);
    return entries;
}

// The resolved path, or that of the nearest existing parent with the rest appended.
std::string ResolvePath(const std::string& path)
{
    // Only an absolute path is accepted; anything else gives "", so FindMount fails.
    if (path.empty() || path[0] != '/')
        return std::string();
    std::string head = path;
    std::string tail;
    for (;;) {
        // realpath fails on a path that does not exist, so the last parts move into tail until a
        // parent resolves: for /mnt/disk/new/file with only /mnt/disk existing, the result is the
        // resolved /mnt/disk followed by "/new/file".
        char* resolved = realpath(head.c_str(), nullptr);
        if (resolved) {
            std::string result = resolved;
            free(resolved);
            if (!tail.empty())
                result += (result == "/" ? "" : "/") + tail;
            return result;
        }
        // Trailing slashes are stripped so that rfind finds the slash before the last name.
        while (head.size() > 1 && head.back() == '/')
            head.pop_back();
        const size_t slash = head.rfind('/');
        if (head == "/" || slash == std::string::npos)
            return std::string();
        const std::string name = head.substr(slash + 1);
        tail = tail.empty() ? name : name + "/" + tail;
        // A slash at index 0 means the parent is the root.
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool FindMount(const XStr& path, MountEntry* found)
{
    const std::string resolved = ResolvePath(path.ToUTF8String());
    if (resolved.empty())
        return false;
    bool any = false;
    size_t bestLength = 0;
    for (const MountEntry& entry : ReadMountInfo()) {
        const std::string& m = entry.mountPoint;
        // A prefix counts only when it ends at a '/', so /mnt/disk does not contain /mnt/disk2.
        const bool contains =
            m == "/" || resolved == m ||
            (resolved.size() > m.size() && resolved.compare(0, m.size(), m) == 0 && resolved[m.size()] == '/');
        // A later mount on the same point hides the earlier one: ">=" lets it win.
        if (contains && (!any || m.size() >= bestLength)) {
            *found = entry;
            bestLength = m.size();
            any = true;
        }
    }
    return any;
}

std::string UserName()
{
    // USER is used only when it is non-empty and free of '/', since the name becomes part of a
    // path; otherwise the password database is asked.
    const std::string user = XGetEnv("USER");
    if (!user.empty() && user.find('/') == std::string::npos)
        return user;
    struct passwd record;
    struct passwd* result = nullptr;
    // A record that does not fit the 4096-byte buffer makes getpwuid_r fail, and the name is
    // empty.
    char buffer[4096];
    if (getpwuid_r(getuid(), &record, buffer, sizeof buffer, &result) == 0 && result && result->pw_name &&
        *result->pw_name && !strchr(result->pw_name, '/'))
        return result->pw_name;
    return std::string();
}

} // namespace

XStr XGetMountPoint(const XStr& path)
{
    MountEntry entry;
    if (!FindMount(path, &entry))
        return XStr();
    return XStr::FromUTF8(entry.mountPoint);
}

XStr XGetMountType(const XStr& path)
{
    MountEntry entry;
    if (!FindMount(path, &entry))
        return XStr();
    return XStr::FromUTF8(entry.fsType);
}

std::vector<XStr> XGetVolumeRootFolders()
{
    std::vector<XStr> folders;
    // The user folders are added only when a user name is found, and they come between /media/ and
    // /mnt/.
    folders.push_back(XStr(L"/media/"));
    const std::string user = UserName();
    if (!user.empty()) {
        folders.push_back(XStr::FromUTF8("/media/" + user + "/"));
        folders.push_back(XStr::FromUTF8("/run/media/" + user + "/"));
    }
    folders.push_back(XStr(L"/mnt/"));
    return folders;
}

bool XIsVolumeRootFolder(const XStr& path)
{
    // A slash is appended so that "/mnt" matches "/mnt/"; the comparison is exact, so a folder
    // below one of these roots is not itself a root.
    XStr withSlash = path;
    if (withSlash.IsEmpty())
        return false;
    if (!withSlash.EndsWith(L"/"))
        withSlash += L"/";
    for (const XStr& folder : XGetVolumeRootFolders()) {
        if (withSlash == folder)
            return true;
    }
    return false;
}

bool XIsVolumeRemote(const XStr& path)
{
    MountEntry entry;
    if (!FindMount(path, &entry))
        return false;
    // Remoteness is judged only by the type name; a type not in this list, or a path with no
    // mount, counts as local.
    static const char* const networkTypes[] = {"nfs",
                                               "nfs4",
                                               "cifs",
                                               "smb3",
                                               "smbfs",
                                               "ncpfs",
                                               "afs",
                                               "9p",
                                               "ceph",
                                               "glusterfs",
                                               "lustre",
                                               "gfs2",
                                               "ocfs2",
                                               "davfs",
                                               "coda",
                                               "fuse.sshfs",
                                               "fuse.glusterfs",
                                               "fuse.s3fs",
                                               "fuse.rclone",
                                               "fuse.davfs2",
                                               "fuse.gvfsd-fuse",
                                               "fuse.curlftpfs"};
    for (const char* type : networkTypes) {
        if (entry.fsType == type)
            return true;
    }
    return false;
}

int XWaitPid(int pid, int* status, int options)
{
    for (;;) {
        // Only EINTR causes a retry; any other result, including 0 under WNOHANG, is returned as
        // it is.
        const pid_t r = ::waitpid(pid, status, options);
        if (r != -1 || errno != EINTR)
            return r;
    }
}
