/*
 * Reads and writes files through POSIX descriptors and keeps the same line and shifting operations
 * over memory buffers. XFile owns or borrows a descriptor, takes a flock-based lock when opening,
 * and offers whole, positional and line-wise transfers. XMemFile does the same over an XBuffer,
 * using Position and Buffer.Used as the file offset and length. A line read pairs a byte source
 * (XFileLineSource or MemLineSource) with ParseByteLine or ParseUTF16Line. On a pipe, bytes read
 * past a line are kept in m_pending and a lone CR's expected LF in m_pendingLF; Read, Seek,
 * PositionFor and Close consume or clear both. The origin codes are 0 for the start, 1 for the end
 * and 2 for the current position.
 */
#include "xclass/XFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "xclass/XFileName.h"
#include "xclass/XFindFile.h"
#include "xclass/XPlatform.h"
#include "xclass/XTime.h"

namespace {

// The codes run start, end, current, so 1 and 2 map to the opposite of SEEK_CUR and SEEK_END's own
// values. Anything else gives -1, which Seek rejects.
int WhenceFor(int origin)
{
    switch (origin) {
    case 0:
        return SEEK_SET;
    case 1:
        return SEEK_END;
    case 2:
        return SEEK_CUR;
    default:
        return -1;
    }
}

// Reads until size bytes or the end; the count, or -1 on an error.
ssize_t ReadFully(int fd, void* data, size_t size)
{
    // A short read is retried until size bytes have arrived. An error after some bytes have
    // arrived still gives -1, so the partial count is lost.
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = XReadRetry(fd, bytes + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Positional reads leave the descriptor offset alone. Reaching the end before size bytes counts as
// a failure, because callers ask only for bytes that should exist.
bool PReadFully(int fd, void* data, size_t size, off_t offset)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = pread(fd, bytes, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO; // the file got shorter under us
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// fstat of an open handle; *failed (when given) tells whether it could not be had.
bool StatHandle(int fd, struct stat& st, bool* failed)
{
    // A closed XFile (Handle -1) reports failure without calling fstat.
    const bool ok = fd != -1 && fstat(fd, &st) == 0;
    if (failed)
        *failed = !ok;
    return ok;
}

uint64_t BirthTime(int fd, const struct stat& st)
{
    struct statx stx;
    // With an empty path, AT_EMPTY_PATH makes statx describe the descriptor itself. A file system
    // without birth times leaves STATX_BTIME out of the mask, and then the stat-based creation
    // time is used. Only whole seconds of the birth time are kept.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
        return XUnixTimeToFileTime(stx.stx_btime.tv_sec);
    return XStatToFileTimeCreate(st);
}

// The number of bytes moved per pread/pwrite pair in ShiftTail. The buffer is allocated once per
// call.
constexpr size_t kShiftChunk = 65536;

// Result of a look-ahead that must not wait on a pipe.
constexpr int kWouldWait = -2;

// The line parser, shared by files and memory files over a byte source with
// int Get(bool mayWait) (a byte, -1 at the end, kWouldWait) and Unget(count).
template <typename Source>
bool ParseByteLine(Source& src, XStr& line, bool utf8, bool skipMark, int& pendingLF)
{
    // The result is false only when the end arrives before any byte was collected. A bare "\n"
    // still gives true with an empty line. LF, CR and CR LF each end a line.
    std::string collected;
    collected.reserve(256);
    for (;;) {
        const int c = src.Get(true);
        if (c < 0) {
            if (collected.empty())
                return false;
            break;
        }
        // The mark is checked only while nothing is collected, so it is dropped at the start of
        // any line. Example: EF BB 41 reads c2=BB and c3=41, no mark, so Unget(2) puts BB 41 back
        // and EF is kept.
        if (skipMark && c == 0xEF && collected.empty()) {
            const int c2 = src.Get(true);
            const int c3 = c2 < 0 ? -1 : src.Get(true);
            if (c2 == 0xBB && c3 == 0xBF)
                continue;
            src.Unget((c2 >= 0) + (c3 >= 0));
            collected += static_cast<char>(c);
            continue;
        }
        // NUL bytes are dropped, so UTF-16 text read as bytes loses its zero high bytes.
        if (c == 0)
            continue;
        if (c == '\n')
            break;
        if (c == '\r') {
            // The look-ahead must not wait: a pipe that has sent "text\r" may send nothing more
            // for a long time. kWouldWait records pendingLF=1 so that the next ReadLine swallows a
            // late LF. A lone CR at the end of the data with nothing before it gives false.
            const int next = src.Get(false);
            if (next == kWouldWait) {
                pendingLF = 1;
            } else if (next < 0) {
                if (collected.empty())
                    return false;
            } else if (next != '\n') {
                src.Unget(1);
            }
            break;
        }
        collected += static_cast<char>(c);
    }
    // The utf8 flag chooses the decoding; without it the bytes are read as ANSI.
    line = utf8 ? XStr::FromUTF8Bytes(collected.data(), collected.size())
                : XStr::FromAnsiData(collected.data(), collected.size());
    return true;
}

// Each unit is two bytes, low byte first. Only the first byte honours mayWait; the second is
// always waited for. Units are not combined: each 16-bit unit, surrogates included, becomes one
// wchar_t.
template <typename Source>
bool ParseUTF16Line(Source& src, XStr& line, int& pendingLF)
{
    std::wstring text;
    auto unit = [&](bool mayWait) -> int {
        const int a = src.Get(mayWait);
        if (a < 0)
            return a;
        const int b = src.Get(true);
        if (b < 0)
            return -1; // half a unit: the end
        return a | (b << 8);
    };
    for (;;) {
        const int u = unit(true);
        if (u < 0)
            break;
        // U+FEFF is dropped while the line is still empty, so a mark at the start of any line
        // disappears.
        if (u == 0xFEFF && text.empty())
            continue;
        if (u == '\n') {
            line = XStr(std::wstring_view(text));
            return true;
        }
        if (u == '\r') {
            // kWouldWait records pendingLF=2, a whole unit, for the next ReadLine. The end of the
            // data falls through to the final return, so "x\r" at the end still gives "x". A unit
            // other than LF is put back as its two bytes.
            const int next = unit(false);
            if (next == kWouldWait) {
                pendingLF = 2;
            } else if (next < 0) {
                break;
            } else if (next != '\n') {
                src.Unget(2);
            }
            line = XStr(std::wstring_view(text));
            return true;
        }
        if (u != 0)
            text += static_cast<wchar_t>(u);
    }
    // A final line with no text gives false. This includes a line of only NUL units or a mark.
    line = XStr(std::wstring_view(text));
    return !text.empty();
}

} // namespace

// Bytes of an XFile for the line parser. A seekable file is read in blocks and positioned
// back behind the line; a pipe keeps what it read ahead in the XFile.
class XFileLineSource {
public:
    // lseek fails on a pipe or socket, and then the source is not seekable. In that case the bytes
    // the previous line read took ahead start the data, and m_pending is emptied until Finish puts
    // the remainder back.
    explicit XFileLineSource(XFile& file) : m_file(file)
    {
        m_start = lseek(file.Handle, 0, SEEK_CUR);
        m_seekable = m_start >= 0;
        if (!m_seekable) {
            m_data = std::move(file.m_pending);
            file.m_pending.clear();
        }
    }

    // When m_index reaches the end of m_data, a new block of up to 4096 bytes is appended. A read
    // error counts as the end. On a non-seekable source a look-ahead (mayWait false) returns
    // kWouldWait instead of reading, because the read could block.
    int Get(bool mayWait)
    {
        if (m_index == m_data.size()) {
            if (m_end)
                return -1;
            if (!m_seekable && !mayWait)
                return kWouldWait;
            char block[4096];
            const ssize_t n = XReadRetry(m_file.Handle, block, sizeof block);
            if (n <= 0) {
                m_end = true;
                return -1;
            }
            m_data.append(block, static_cast<size_t>(n));
        }
        return static_cast<uint8_t>(m_data[m_index++]);
    }

    // Clamped at zero. The parsers unget only bytes taken by Gets in the same pass, so those bytes
    // are still in m_data.
    void Unget(size_t count) { m_index -= std::min(count, m_index); }

    // Must run after parsing, because the block reads went past the line. Example: at offset 10 a
    // block "ab\ncd" is read and the line consumes 3 bytes, so the offset is set to 13. A pipe
    // keeps "cd" in m_pending instead.
    void Finish()
    {
        if (m_seekable)
            lseek(m_file.Handle, m_start + static_cast<off_t>(m_index), SEEK_SET);
        else
            m_file.m_pending = m_data.substr(m_index);
    }

private:
    XFile& m_file;
    std::string m_data;
    size_t m_index = 0;
    off_t m_start = 0;
    bool m_seekable = false;
    bool m_end = false;
};

namespace {

class MemLineSource {
public:
    explicit MemLineSource(XMemFile& file) : m_file(file)
    {
        // Clamping keeps Get inside [0, Used) even after SetSize has shrunk the buffer below
        // Position. Get advances Position directly, so no Finish step is needed, and the mayWait
        // flag is ignored.
        const auto used = static_cast<int64_t>(file.Buffer.Used);
        m_file.Position = std::clamp<int64_t>(m_file.Position, 0, used);
    }
    int Get(bool)
    {
        if (!m_file.Buffer.Data || m_file.Position >= static_cast<int64_t>(m_file.Buffer.Used))
            return -1;
        return m_file.Buffer.Data[m_file.Position++];
    }
    void Unget(size_t count) { m_file.Position -= std::min<int64_t>(static_cast<int64_t>(count), m_file.Position); }

private:
    XMemFile& m_file;
};

// The line writers of XFile and XMemFile: "\r\n" after the text when newline.
template <typename File>
bool WriteTextLine(File& file, const char* text, bool newline)
{
    // A null text is written as an empty line. Origin 2 writes at the current position.
    const char* t = text ? text : "";
    bool ok = file.Write(t, strlen(t), 2);
    if (newline && ok)
        ok = file.Write("\r\n", 2, 2);
    return ok;
}

// Each character as its low 16 bits, little-endian.
template <typename File>
bool WriteUTF16Line(File& file, const wchar_t* text, bool newline)
{
    // Example: L"é" with newline gives the bytes E9 00 0D 00 0A 00.
    std::string bytes;
    if (text)
        for (; *text; ++text) {
            bytes += static_cast<char>(*text & 0xFF);
            bytes += static_cast<char>((*text >> 8) & 0xFF);
        }
    if (newline)
        bytes.append("\r\0\n\0", 4);
    return file.Write(bytes.data(), bytes.size(), 2);
}

// The bytes [start, end) that a negative delta removes before offset, clipped to the size:
// -1 (errno EINVAL) when they would begin before the file, 0 when none are left, else 1.
int RemovalRange(int64_t offset, int64_t delta, int64_t size, int64_t& start, int64_t& end)
{
    // Example: offset 10, delta -4, size 8 gives start 6 and end 8, so [6,8) is removed and the
    // result is 1. Offset 20, delta -4 gives start 16 and end 8, so nothing is left and the result
    // is 0. Offset 3, delta -4 gives start -1, so the result is -1.
    start = offset + delta;
    if (start < 0) {
        errno = EINVAL;
        return -1;
    }
    end = std::min(offset, size);
    return start < end ? 1 : 0;
}

// Memory-file twin of ShiftTail: the same rules over Data[0, Used).
bool ShiftBuffer(XMemFile& mem, int64_t offset, int64_t delta, bool zeroFill)
{
    XBuffer& b = mem.Buffer;
    const auto size = static_cast<int64_t>(b.Used);
    // An insertion clamps the offset to the end. SetSize grows Used with zeros, and memmove copes
    // with the overlapping ranges. Example: "abcdef", offset 2, delta 3 gives "abcdecdef"; the gap
    // [2,5) keeps the old "cde" unless zeroFill clears it.
    if (delta > 0) {
        if (offset > size)
            offset = size;
        if (!mem.SetSize(size + delta, true))
            return false;
        memmove(b.Data + offset + delta, b.Data + offset, static_cast<size_t>(size - offset));
        if (zeroFill)
            memset(b.Data + offset, 0, static_cast<size_t>(delta));
        return true;
    }
    int64_t start = 0;
    int64_t end = 0;
    if (const int range = RemovalRange(offset, delta, size, start, end); range <= 0)
        return range == 0;
    // A removal moves the tail down and only lowers Used; the storage stays allocated.
    if (end < size)
        memmove(b.Data + start, b.Data + end, static_cast<size_t>(size - end));
    b.Used = static_cast<uint64_t>(size - (end - start));
    return true;
}

} // namespace

// =============================================================================================
// XFile

XFile::XFile() = default;

XFile::XFile(int fd) : Handle(fd) {}

XFile::XFile(const wchar_t* name, int access, uint32_t disposition, bool reportErrors, int share)
{
    Open(name, access, disposition, reportErrors, share);
}

XFile::XFile(const char* name, int access, uint32_t disposition, bool reportErrors, int share)
{
    Open(name, access, disposition, reportErrors, share);
}

XFile::~XFile()
{
    Close();
}

// Prints only when ReportErrors is set, as what + name + "'". errno is saved around puts, because
// callers read errno after a failure.
void XFile::ReportFailure(const char* what)
{
    if (!ReportErrors)
        return;
    const int err = errno;
    const std::string text = std::string(what) + Name.ToUTF8String() + "'";
    puts(text.c_str());
    errno = err;
}

bool XFile::Open(const wchar_t* name, int access, uint32_t disposition, bool reportErrors, int share)
{
    // Close runs first, so a failed Open leaves Handle at -1 and drops any read-ahead. Bit 2 of
    // access asks for read/write.
    Close();
    if (access & 2)
        XIgnoreFileSizeSignal();
    Name = name ? name : L"";
    OwnsHandle = true;
    ReportErrors = reportErrors;
    // A FIFO without a writer, or a device, would block open itself: no open waits for a
    // peer. Reads and writes on the descriptor block as usual again (see below).
    int flags = ((access & 2) ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool truncate = false;
    switch (disposition & 7) {
    case XFILE_CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case XFILE_CREATE_ALWAYS:
        flags |= O_CREAT;
        truncate = true;
        break;
    case XFILE_OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case XFILE_TRUNCATE_EXISTING:
        truncate = true;
        break;
    // A disposition that matches no case adds neither O_CREAT nor truncation, so the file must
    // already exist.
    default:
        break;
    }
    // share 1 asks for a shared lock and anything else for an exclusive one. flock is advisory and
    // holds off only other flock users. Without XFILE_WAIT_FOR_LOCK a conflict fails at once.
    const bool lock = !(disposition & XFILE_NO_LOCK);
    // Without a lock to respect the file may be truncated by open itself; with one, only
    // once the lock is ours: a conflict must leave another process's file untouched.
    if (truncate && !lock)
        flags |= O_TRUNC;
    const std::string path = Name.ToUTF8String();
    int fd;
    // The mode 0666 is further limited by the process umask.
    do
        fd = open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ReportFailure("Unable to open '");
        return false;
    }
    if (lock) {
        int operation = share == 1 ? LOCK_SH : LOCK_EX;
        if (!(disposition & XFILE_WAIT_FOR_LOCK))
            operation |= LOCK_NB;
        int r;
        do
            r = flock(fd, operation);
        while (r != 0 && errno == EINTR);
        // errno is set again after close, so callers see the conflict. On Linux EWOULDBLOCK equals
        // EAGAIN, which RetryWhileLocked waits on.
        if (r != 0 && errno == EWOULDBLOCK) {
            close(fd);
            errno = EWOULDBLOCK;
            ReportFailure("Unable to open '");
            return false;
        }
        // Any other flock failure (a file system without locks): open without a lock.
        if (truncate) {
            // ftruncate refuses a descriptor opened without write access (EINVAL or EBADF). The
            // reopen with O_TRUNC still happens under the lock this descriptor holds.
            bool truncated = ftruncate(fd, 0) == 0;
            if (!truncated && (errno == EINVAL || errno == EBADF) && !(access & 2)) {
                // Opened for reading only: truncate through a second, short-lived descriptor.
                const int w = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
                truncated = w >= 0;
                if (w >= 0)
                    close(w);
            }
            if (!truncated) {
                const int err = errno;
                close(fd);
                errno = err;
                ReportFailure("Unable to open '");
                return false;
            }
        }
    }
    // If F_GETFL fails, the descriptor stays non-blocking.
    const int status = fcntl(fd, F_GETFL);
    if (status != -1)
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    Handle = fd;
    return true;
}

bool XFile::Open(const char* name, int access, uint32_t disposition, bool reportErrors, int share)
{
    // The narrow name is taken as ANSI text.
    const XStr wide = XStr::FromAnsi(name ? name : "");
    return Open(wide.p, access, disposition, reportErrors, share);
}

bool XFile::OpenRead(const wchar_t* name)
{
    // The Open* shortcuts all take a shared lock without waiting and report nothing. 1 means
    // read-only and 2 read/write; the dispositions are 3 here, 2 for OpenCreate and 4 for
    // OpenAlways.
    return Open(name, 1, 3, false, 1);
}

bool XFile::OpenUpdate(const wchar_t* name)
{
    return Open(name, 2, 3, false, 1);
}

bool XFile::OpenCreate(const wchar_t* name)
{
    return Open(name, 2, 2, false, 1);
}

bool XFile::OpenAlways(const wchar_t* name)
{
    return Open(name, 2, 4, false, 1);
}

namespace {
// Tries up to 100 times with Sleep(100) between tries, but only while the failure is EAGAIN, the
// lock conflict from Open. Any other error ends at once.
bool RetryWhileLocked(const std::function<bool()>& open)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        if (open())
            return true;
        if (errno != EAGAIN)
            return false;
        Sleep(100);
    }
    return false;
}
} // namespace

bool XFile::OpenReadMedia(const wchar_t* name)
{
    const XStr path(name ? name : L"");
    return RetryWhileLocked([&] { return Open(path.p, 1, 3, false, 1); });
}

bool XFile::OpenUpdateMedia(const wchar_t* name)
{
    const XStr path(name ? name : L"");
    return RetryWhileLocked([&] { return Open(path.p, 2, 3, false, 1); });
}

// Only an owned descriptor is closed; an attached one stays open for its owner. The read-ahead and
// the pending LF belong to the old descriptor, so they are cleared.
void XFile::Close()
{
    if (Handle != -1 && OwnsHandle)
        close(Handle);
    Handle = -1;
    m_pending.clear();
    m_pendingLF = 0;
}

// The file borrows fd: Close will not close it, and failures are not printed.
void XFile::Attach(int fd)
{
    Close();
    Handle = fd;
    OwnsHandle = false;
    ReportErrors = false;
}

// The copy is close-on-exec and owned by this file, so the caller keeps its own fd.
bool XFile::AttachDuplicate(int fd)
{
    Close();
    ReportErrors = false;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    Handle = copy;
    OwnsHandle = true;
    return true;
}

// A static-style helper that does not touch this file. Nothing here closes the new descriptor, so
// whoever reads *out owns it.
bool XFile::DuplicateHandle(int fd, uint64_t* out)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    if (out)
        *out = static_cast<uint32_t>(copy);
    return true;
}

bool XFile::Lock(bool exclusive, bool nonBlocking)
{
    int operation = exclusive ? LOCK_EX : LOCK_SH;
    if (nonBlocking)
        operation |= LOCK_NB;
    int r;
    // Only a blocking request is retried after a signal. A non-blocking one fails on EINTR as on a
    // conflict.
    do
        r = flock(Handle, operation);
    while (r != 0 && errno == EINTR && !nonBlocking);
    return r == 0;
}

// Origins 0 and 1 move to the start or the end before the transfer, and drop the read-ahead and
// pending LF that described the old place. Origin 2 keeps both. On a pipe lseek fails, so origins
// 0 and 1 fail there.
bool XFile::PositionFor(int origin)
{
    if (origin == 0 || origin == 1) {
        m_pending.clear();
        m_pendingLF = 0;
        return lseek(Handle, 0, origin == 0 ? SEEK_SET : SEEK_END) >= 0;
    }
    return true;
}

// Makes a single read, so the count may be shorter than size. Read-ahead bytes are returned alone,
// without reading more. A 0 with *failed false means the end of the data. A null buffer is
// accepted only when size is 0.
uint32_t XFile::Read(void* buffer, uint32_t size, int origin, bool* failed)
{
    if (failed)
        *failed = false;
    if (Handle == -1 || !PositionFor(origin) || (!buffer && size)) {
        if (failed)
            *failed = true;
        ReportFailure("Unable to read from '");
        return 0;
    }
    if (!m_pending.empty() && size) {
        // Bytes a line read took ahead from a pipe come first.
        const size_t n = std::min<size_t>(size, m_pending.size());
        memcpy(buffer, m_pending.data(), n);
        m_pending.erase(0, n);
        return static_cast<uint32_t>(n);
    }
    const ssize_t n = XReadRetry(Handle, buffer, size);
    if (n < 0) {
        if (failed)
            *failed = true;
        ReportFailure("Unable to read from '");
        return 0;
    }
    return static_cast<uint32_t>(n);
}

// Either every byte is written or the result is false. A null buffer with size 0 counts as
// success. A closed file fails with EBADF.
bool XFile::Write(const void* data, size_t size, int origin)
{
    if (!data) {
        if (size == 0)
            return true;
        if (ReportErrors)
            puts("Error writing a NULL buffer to file");
        errno = EINVAL;
        return false;
    }
    XIgnoreFileSizeSignal();
    if (Handle == -1 || !PositionFor(origin) || !XWriteFully(Handle, data, size)) {
        if (Handle == -1)
            errno = EBADF;
        ReportFailure("Unable to write to '");
        return false;
    }
    return true;
}

bool XFile::Seek(int64_t offset, int origin)
{
    // An unknown origin or a closed file fails before anything changes. Read-ahead and the pending
    // LF are cleared only after a successful lseek.
    const int whence = WhenceFor(origin);
    if (Handle == -1 || whence < 0)
        return false;
    if (whence == SEEK_CUR && !m_pending.empty())
        offset -= static_cast<int64_t>(m_pending.size());
    if (lseek(Handle, static_cast<off_t>(offset), whence) < 0)
        return false;
    m_pending.clear();
    m_pendingLF = 0;
    return true;
}

// The descriptor's own offset. The result is -1 when the file is closed or cannot seek.
int64_t XFile::GetPosition() const
{
    if (Handle == -1)
        return -1;
    return static_cast<int64_t>(lseek(Handle, 0, SEEK_CUR));
}

// Gives -1 when fstat fails, with *failed set.
int64_t XFile::GetSize(bool* failed) const
{
    struct stat st;
    return StatHandle(Handle, st, failed) ? static_cast<int64_t>(st.st_size) : -1;
}

bool XFile::IsRegularFile() const
{
    struct stat st;
    return Handle != -1 && fstat(Handle, &st) == 0 && S_ISREG(st.st_mode);
}

bool XFile::Truncate(int64_t length)
{
    XIgnoreFileSizeSignal();
    // ftruncate can also lengthen the file, and the new bytes read as zeros.
    return Handle != -1 && ftruncate(Handle, static_cast<off_t>(length)) == 0;
}

uint64_t XFile::GetCreateTime(bool* failed) const
{
    struct stat st;
    // Each time getter gives 0 when fstat fails and sets *failed.
    return StatHandle(Handle, st, failed) ? BirthTime(Handle, st) : 0;
}

uint64_t XFile::GetAccessTime(bool* failed) const
{
    struct stat st;
    return StatHandle(Handle, st, failed) ? XStatToFileTimeAccess(st) : 0;
}

uint64_t XFile::GetWriteTime(bool* failed) const
{
    struct stat st;
    return StatHandle(Handle, st, failed) ? XStatToFileTimeWrite(st) : 0;
}

// A positive delta inserts delta bytes at offset. A negative delta removes -delta bytes ending at
// offset. A negative offset or a zero delta is a successful no-op. All moves use positional I/O,
// so the descriptor offset does not change.
bool XFile::ShiftTail(int64_t offset, int64_t delta, bool zeroFill)
{
    if (offset < 0 || delta == 0)
        return true;
    XIgnoreFileSizeSignal();
    struct stat st;
    if (Handle == -1 || fstat(Handle, &st) != 0)
        return false;
    const auto size = static_cast<int64_t>(st.st_size);
    std::vector<char> buffer(kShiftChunk);

    if (delta > 0) {
        if (offset > size)
            offset = size;
        // Claim the room first: a full disk must fail before a single byte has moved.
        const int reserve = posix_fallocate(Handle, static_cast<off_t>(size), static_cast<off_t>(delta));
        // posix_fallocate returns its error number rather than setting errno, so errno is set from
        // it here.
        if (reserve != 0) {
            if (ftruncate(Handle, static_cast<off_t>(size)) != 0) {
                // The length was not changed by the failed reservation in the first place.
            }
            errno = reserve;
            return false;
        }
        // From the end backwards, so that no chunk overwrites bytes not yet moved.
        for (int64_t pos = size; pos > offset;) {
            const auto chunk = static_cast<size_t>(std::min<int64_t>(kShiftChunk, pos - offset));
            pos -= static_cast<int64_t>(chunk);
            if (!PReadFully(Handle, buffer.data(), chunk, static_cast<off_t>(pos)) ||
                !XWriteFully(Handle, buffer.data(), chunk, static_cast<off_t>(pos + delta)))
                return false; // the file keeps its new length: nothing is cut away
        }
        // Without zeroFill, the gap keeps the bytes that were there before the move.
        if (zeroFill) {
            std::fill(buffer.begin(), buffer.end(), 0);
            for (int64_t pos = offset; pos < offset + delta;) {
                const auto chunk = static_cast<size_t>(std::min<int64_t>(kShiftChunk, offset + delta - pos));
                if (!XWriteFully(Handle, buffer.data(), chunk, static_cast<off_t>(pos)))
                    return false;
                pos += static_cast<int64_t>(chunk);
            }
        }
        return true;
    }

    // Removal of the bytes [offset + delta, offset).
    int64_t start = 0;
    int64_t end = 0;
    if (const int range = RemovalRange(offset, delta, size, start, end); range <= 0)
        return range == 0;
    // Chunks move forward to lower offsets, and gap is positive, so a write at pos-gap never
    // reaches bytes not yet read. Example: size 10, offset 6, delta -2 moves [6,10) to [4,8), then
    // truncates to 8.
    const int64_t gap = end - start;
    for (int64_t pos = end; pos < size;) {
        const auto chunk = static_cast<size_t>(std::min<int64_t>(kShiftChunk, size - pos));
        if (!PReadFully(Handle, buffer.data(), chunk, static_cast<off_t>(pos)) ||
            !XWriteFully(Handle, buffer.data(), chunk, static_cast<off_t>(pos - gap)))
            return false; // not truncated: the bytes not yet moved are still at the end
        pos += static_cast<int64_t>(chunk);
    }
    return ftruncate(Handle, static_cast<off_t>(size - gap)) == 0;
}

bool XFile::ReadLine(XStr& line, bool utf16, bool utf8)
{
    line = L"";
    if (Handle == -1)
        return false;
    XFileLineSource src(*this);
    // A pipe that sent "a\r" and later "\nb\n" gives "a" with pendingLF=1, then "b". The late '\n'
    // is swallowed here. In byte mode b is 0, so a single test covers both widths. Anything else
    // is put back.
    if (m_pendingLF) {
        // The CR that ended the last line came alone; its LF may follow now.
        const bool unit = m_pendingLF == 2;
        m_pendingLF = 0;
        const int a = src.Get(true);
        const int b = unit && a >= 0 ? src.Get(true) : 0;
        if (!(a == '\n' && b == 0))
            src.Unget((a >= 0) + (unit && b >= 0));
    }
    // The utf8 flag both decodes the bytes and drops a UTF-8 mark.
    const bool ok = utf16 ? ParseUTF16Line(src, line, m_pendingLF) : ParseByteLine(src, line, utf8, utf8, m_pendingLF);
    src.Finish();
    return ok;
}

bool XFile::WriteLine(const char* text, bool newline)
{
    return WriteTextLine(*this, text, newline);
}

bool XFile::WriteLineUTF16(const wchar_t* text, bool newline)
{
    return WriteUTF16Line(*this, text, newline);
}

namespace {
// Whether the file starts with the byte-order mark; a file still at its start moves behind it.
bool SkipByteOrderMark(XFile& file, const unsigned char* mark, size_t size)
{
    // pread checks offset 0 whatever the current position and does not move it. It fails on a
    // pipe, which gives false. head holds the longer of the two marks.
    if (file.Handle == -1)
        return false;
    unsigned char head[3];
    if (pread(file.Handle, head, size, 0) != static_cast<ssize_t>(size) || memcmp(head, mark, size) != 0)
        return false;
    // A file already past its start keeps its position, so only a read from the start skips the
    // mark.
    if (file.GetPosition() == 0)
        lseek(file.Handle, static_cast<off_t>(size), SEEK_SET);
    return true;
}
} // namespace

bool XFile::HasUTF16BOM()
{
    static const unsigned char mark[2] = {0xFF, 0xFE};
    return SkipByteOrderMark(*this, mark, sizeof mark);
}

bool XFile::HasUTF8BOM()
{
    static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    return SkipByteOrderMark(*this, mark, sizeof mark);
}

bool XFile::WriteUTF16BOM()
{
    const unsigned char mark[2] = {0xFF, 0xFE};
    // Origin 0 writes at the start, over the first two bytes of any existing content.
    return Write(mark, 2, 0);
}

// =============================================================================================
// XMemFile

XMemFile::~XMemFile()
{
    Buffer.Free();
}

bool XMemFile::Reserve(uint64_t size)
{
    // Only the capacity grows. Used is put back after Buffer.SetSize so that the content length is
    // kept.
    if (size <= Buffer.Size && Buffer.Data)
        return true;
    const uint64_t used = Buffer.Used;
    const bool ok = Buffer.SetSize(size, true, false, size * 2 / 3);
    if (ok)
        Buffer.Used = used;
    return ok;
}

bool XMemFile::Write(const void* data, size_t length, int origin)
{
    // Origin 0 moves to the start, 1 to the end, and anything else stays at Position. A zero
    // length succeeds even with null data, after the move.
    if (origin == 0)
        Position = 0;
    else if (origin == 1)
        Position = static_cast<int64_t>(Buffer.Used);
    if (length == 0)
        return true;
    if (!data) {
        errno = EINVAL;
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(Position) + length;
    if (!Reserve(end))
        return false;
    // Writing past Used fills the hole with zeros. Example: Used 4, Position 10, length 2 reserves
    // 12 bytes, zeroes [4,10) and leaves Used at 12.
    if (static_cast<uint64_t>(Position) > Buffer.Used)
        memset(Buffer.Data + Buffer.Used, 0, static_cast<size_t>(static_cast<uint64_t>(Position) - Buffer.Used));
    memcpy(Buffer.Data + Position, data, length);
    Position = static_cast<int64_t>(end);
    Buffer.Used = std::max(Buffer.Used, end);
    return true;
}

size_t XMemFile::Read(void* dst, size_t length, int origin)
{
    // Origin 1 leaves nothing to read, so it returns 0. Any other origin clamps Position into [0,
    // Used].
    if (origin == 0)
        Position = 0;
    else if (origin == 1)
        Position = static_cast<int64_t>(Buffer.Used);
    else
        Position = std::clamp<int64_t>(Position, 0, static_cast<int64_t>(Buffer.Used));
    if (!Buffer.Data || !dst)
        return 0;
    const size_t n = std::min<uint64_t>(Buffer.Used - static_cast<uint64_t>(Position), length);
    memcpy(dst, Buffer.Data + Position, n);
    Position += static_cast<int64_t>(n);
    return n;
}

bool XMemFile::Seek(int64_t offset, int origin)
{
    // A target before the start clamps to 0 instead of failing. Example: Position 3, Seek(-10, 2)
    // moves to 0. A target past Used grows the buffer with zeros.
    int64_t base = 0;
    if (origin == 1)
        base = static_cast<int64_t>(Buffer.Used);
    else if (origin == 2)
        base = Position;
    const int64_t target = std::max<int64_t>(0, offset + base);
    if (static_cast<uint64_t>(target) > Buffer.Used && !SetSize(target, true))
        return false;
    Position = target;
    return true;
}

bool XMemFile::SetSize(int64_t length, bool reserve)
{
    // Shrinking only lowers Used and keeps the storage. Growing zero-fills from the old Used to
    // the new size, and a negative length counts as 0.
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, length));
    if (size <= Buffer.Used) {
        Buffer.Used = size;
        return true;
    }
    if (size > Buffer.Size || !Buffer.Data) {
        const uint64_t used = Buffer.Used;
        if (!Buffer.SetSize(size, true, false, reserve ? size * 2 / 3 : 0))
            return false;
        Buffer.Used = used;
    }
    memset(Buffer.Data + Buffer.Used, 0, static_cast<size_t>(size - Buffer.Used));
    Buffer.Used = size;
    return true;
}

bool XMemFile::WriteLine(const char* text, bool newline)
{
    return WriteTextLine(*this, text, newline);
}

bool XMemFile::WriteLineUTF16(const wchar_t* text, bool newline)
{
    return WriteUTF16Line(*this, text, newline);
}

bool XMemFile::ShiftTail(int64_t offset, int64_t delta, bool zeroFill)
{
    if (offset < 0 || delta == 0)
        return true;
    return ShiftBuffer(*this, offset, delta, zeroFill);
}

bool XMemFile::ReadLine(XStr& line, bool utf16, bool utf8)
{
    line = L"";
    MemLineSource src(*this);
    // A UTF-8 mark is never skipped here, because skipMark is false.
    int pendingLF = 0; // memory never makes a look-ahead wait
    return utf16 ? ParseUTF16Line(src, line, pendingLF) : ParseByteLine(src, line, utf8, false, pendingLF);
}

bool XMemFile::LoadFromHandle(int fd)
{
    Buffer.Used = 0;
    Position = 0;
    // The descriptor is rewound first, because the whole file is read. It is left at the end of
    // what was read.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (st.st_size == 0)
        return true;
    // st_size sets the limit: a file that grows meanwhile is cut at that size, and one that
    // shrinks gives fewer bytes. An empty file succeeds with Used 0.
    const auto size = static_cast<uint64_t>(st.st_size);
    if (!Reserve(size))
        return false;
    const ssize_t n = ReadFully(fd, Buffer.Data, static_cast<size_t>(size));
    if (n < 0)
        return false;
    Buffer.Used = static_cast<uint64_t>(n);
    return true;
}

bool XMemFile::LoadFromFile(const wchar_t* path)
{
    Buffer.Used = 0;
    Position = 0;
    // A missing file counts as success with an empty buffer. A FIFO or a device is refused with
    // EINVAL.
    if (!XFileExists(path))
        return true;
    XFile file;
    if (!file.Open(path, 1, 3, false, 1))
        return false;
    if (!file.IsRegularFile()) {
        errno = EINVAL;
        return false;
    }
    return LoadFromHandle(file.Handle);
}

bool XMemFile::SaveToHandle(int fd)
{
    if (fd == -1)
        return false;
    // Writes at the descriptor's current offset. It refuses a file already holding 4294967295
    // (0xFFFFFFFF) bytes or more. A failing fstat does not stop the write.
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= 4294967295ULL)
        return false;
    XIgnoreFileSizeSignal();
    return Buffer.Used == 0 || XWriteFully(fd, Buffer.Data, static_cast<size_t>(Buffer.Used));
}

bool XMemFile::SaveToFile(const wchar_t* path)
{
    XFile file;
    if (!file.Open(path, 2, 2, false, 1))
        return false;
    return SaveToHandle(file.Handle);
}

// =============================================================================================
// Whole files

bool XFileReadAll(const wchar_t* path, XBuffer& out)
{
    // A failed open succeeds only when the file does not exist, leaving the buffer empty.
    out.Free();
    XFile file;
    if (!file.Open(path, 1, 3, false, 1))
        return !XFileExists(path);
    // A FIFO or a device has no size to read up to: it could block or never end.
    if (!file.IsRegularFile()) {
        errno = EINVAL;
        return false;
    }
    const int64_t size = file.GetSize();
    // Sizes from 0xFFFFFFFF bytes up are refused.
    if (size < 0 || static_cast<uint64_t>(size) >= 4294967295ULL)
        return false;
    if (size == 0)
        return true;
    if (!out.SetSize(static_cast<uint64_t>(size), false))
        return false;
    const ssize_t n = ReadFully(file.Handle, out.Data, static_cast<size_t>(size));
    // A short read keeps the bytes it got in Used but still returns false.
    if (n != size) {
        out.Used = n > 0 ? static_cast<uint64_t>(n) : 0;
        return false;
    }
    out.Used = static_cast<uint64_t>(size);
    return true;
}

bool XFileReadAll(const wchar_t* path, XMemFile& out)
{
    const bool ok = XFileReadAll(path, out.Buffer);
    out.Position = 0;
    // Keeps Used within the storage, so that Position and ReadLine never pass Size.
    out.Buffer.Used = std::min(out.Buffer.Used, out.Buffer.Size);
    return ok;
}

bool XFileWriteDirect(const wchar_t* path, const void* data, size_t size)
{
    XFile file;
    if (!file.Open(path, 2, 2, false, 1))
        return false;
    return file.Write(data, size, 2);
}

bool XFileWriteDirect(const wchar_t* path, const XBuffer& buffer)
{
    return XFileWriteDirect(path, buffer.Data, static_cast<size_t>(buffer.Used));
}

uint32_t XFileReadAt(const wchar_t* path, void* buffer, uint32_t size, int64_t offset, int origin, bool* failed,
                     bool reportErrors)
{
    // *failed starts out true so that an open or seek failure reports; Read then resets it. origin
    // follows Seek's codes, and a single Read is made from there.
    if (failed)
        *failed = true;
    XFile file;
    if (!file.Open(path, 1, 3, reportErrors, 1) || !file.Seek(offset, origin))
        return 0;
    return file.Read(buffer, size, 2, failed);
}

namespace {
// A getter of XFile applied to the file at path, opened for reading; fallback when it won't open.
template <typename T>
T FromOpenFile(const wchar_t* path, bool* failed, T fallback, T (XFile::*getter)(bool*) const)
{
    // The file is opened with a shared lock and without waiting, so a file locked exclusively
    // elsewhere gives the fallback.
    XFile file;
    if (!file.Open(path, 1, 3, false, 1)) {
        if (failed)
            *failed = true;
        return fallback;
    }
    return (file.*getter)(failed);
}
} // namespace

int64_t XFileSize(const wchar_t* path, bool* failed)
{
    return FromOpenFile<int64_t>(path, failed, -1, &XFile::GetSize);
}

uint64_t XFileCreateTime(const wchar_t* path, bool* failed)
{
    return FromOpenFile<uint64_t>(path, failed, 0, &XFile::GetCreateTime);
}

uint64_t XFileAccessTime(const wchar_t* path, bool* failed)
{
    return FromOpenFile<uint64_t>(path, failed, 0, &XFile::GetAccessTime);
}

uint64_t XFileWriteTime(const wchar_t* path, bool* failed)
{
    return FromOpenFile<uint64_t>(path, failed, 0, &XFile::GetWriteTime);
}

XStr XFileReadLink(const wchar_t* path)
{
    const std::string bytes = XStr(path ? path : L"").ToUTF8String();
    std::vector<char> buffer(1024);
    for (;;) {
        // readlink adds no terminator and cuts its result to fit. A result that fills the buffer
        // may therefore be cut, so the buffer doubles and the call is repeated. Any error gives an
        // empty XStr.
        const ssize_t n = readlink(bytes.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return XStr();
        if (static_cast<size_t>(n) < buffer.size())
            return XStr::FromUTF8Bytes(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

ssize_t XReadRetry(int fd, void* buffer, size_t size)
{
    ssize_t n;
    // Only EINTR is retried. Other errors and short counts go to the caller.
    do
        n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool XWriteFully(int fd, const void* data, size_t size, int64_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A negative offset writes at and advances the descriptor offset. Otherwise pwrite leaves
        // the offset alone and the local offset advances.
        const ssize_t n = offset < 0 ? write(fd, bytes, size) : pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

XStr XErrnoText(int err)
{
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may ignore buffer. Example: 2 gives
    // "No such file or directory (errno:2)".
    const char* text = strerror_r(err, buffer, sizeof buffer);
    XStr result = XStr::FromUTF8(text ? text : "");
    if (!result.IsEmpty())
        result.CatChar(L' ');
    result += XStr::FromUTF8("(errno:" + std::to_string(err) + ")");
    return result;
}

XStr XErrnoText()
{
    return XErrnoText(errno);
}

XStr ErrnoText(int err)
{
    char buffer[256];
    // Unlike XErrnoText, the number is left out.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return XStr::FromUTF8(text ? text : "");
}

void XIgnoreFileSizeSignal()
{
    static std::once_flag once;
    // Runs once per process, and only when SIGXFSZ still has its default action. Once the signal
    // is ignored, a write past the file-size limit fails with EFBIG instead of ending the process.
    // A handler already installed by the program is kept.
    std::call_once(once, [] {
        struct sigaction current;
        if (sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            signal(SIGXFSZ, SIG_IGN);
    });
}
