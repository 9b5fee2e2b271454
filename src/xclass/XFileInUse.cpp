#include "xclass/XFileInUse.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

enum class Lease { Taken, Conflict, Unavailable };

// Takes a lease of the given kind on the descriptor. The signal a lease break sends is made
// SIGURG before the lease exists, since taking it names this process the receiver; right after,
// the receiver is dropped, so the break that someone's open starts sends nothing.
Lease TakeLease(int fd, int kind)
{
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return Lease::Unavailable;
    if (::fcntl(fd, F_SETLEASE, kind) != 0)
        return errno == EAGAIN ? Lease::Conflict : Lease::Unavailable;
    ::fcntl(fd, F_SETOWN, 0);
    return Lease::Taken;
}

// Opens the file to take a lease on; without O_NONBLOCK the open itself would wait on a lease
// someone else holds, and that someone is using the file.
int OpenForLease(const std::string& path, XFileUse& failed)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    failed = fd < 0 && errno == EWOULDBLOCK ? XFileUse::InUse : XFileUse::Unknown;
    return fd;
}

bool AllDigits(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

// The access mode of a descriptor from its fdinfo ("flags:" in octal); -1 when it cannot be read.
int AccessMode(const std::string& fdinfo)
{
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "flags:") == 0)
            return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE);
    }
    return -1;
}

// What /proc says of one descriptor without asking its file's volume: its access mode, the
// mount it is on and its inode; -1 where the kernel gives none.
struct DescriptorInfo {
    int mode = -1;
    int64_t mount = -1;
    int64_t inode = -1;
};

DescriptorInfo ReadDescriptorInfo(const std::string& fdinfo)
{
    DescriptorInfo info;
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "flags:") == 0)
            info.mode = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE);
        else if (line.compare(0, 7, "mnt_id:") == 0)
            info.mount = std::strtoll(line.c_str() + 7, nullptr, 10);
        else if (line.compare(0, 4, "ino:") == 0)
            info.inode = std::strtoll(line.c_str() + 4, nullptr, 10);
    }
    return info;
}

// The mounts this process sees, by id, each with whether it is of the device: a descriptor on
// another is told apart without looking at its file, which on a volume that does not answer
// (a stalled network share) would wait for as long as it does not.
std::map<int64_t, bool> MountsOfDevice(uint64_t device)
{
    std::map<int64_t, bool> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int64_t id = 0, parent = 0;
        std::string numbers;
        if (fields >> id >> parent >> numbers)
            mounts[id] = numbers == wanted;
    }
    return mounts;
}

// The longest a look through every process's descriptors may take before it gives up.
constexpr int64_t kScanLimitMs = 10000;

std::atomic<XChangeTimeHook> g_changeTimeHook{nullptr};
std::atomic<int64_t (*)()> g_looksApartHook{nullptr};

// The stamp of the open file as its server answers now, not as a cache kept it. Where statx
// cannot force that (an old kernel), the caller's read of the file has refreshed it on NFS.
bool FreshStamp(int fd, XFileStamp& stamp)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return false;
        stamp = XFileStampOfStat(st);
        return true;
    }
    struct stat st {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_mtim.tv_sec = sx.stx_mtime.tv_sec;
    st.st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
    st.st_ctim.tv_sec = sx.stx_ctime.tv_sec;
    st.st_ctim.tv_nsec = sx.stx_ctime.tv_nsec;
    stamp = XFileStampOfStat(st);
    return true;
}

// FNV-1a over the bytes from offset to the end the stamp gives; false when they cannot be read.
bool DigestFrom(int fd, int64_t offset, int64_t end, uint64_t& digest)
{
    // Whatever pages of the file this machine kept would answer instead of the server.
    ::posix_fadvise(fd, offset, 0, POSIX_FADV_DONTNEED);
    digest = 1469598103934665603ull;
    char buffer[16384];
    while (offset < end) {
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(end - offset, sizeof buffer)),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break; // cut meanwhile: the stamp after the read tells
        for (ssize_t i = 0; i < n; ++i)
            digest = (digest ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        offset += n;
    }
    digest ^= static_cast<uint64_t>(offset); // a shorter read is another answer
    return true;
}

} // namespace

void XSetChangeTimeHook(XChangeTimeHook hook)
{
    g_changeTimeHook.store(hook);
}

int64_t XFileLastTouchedSeconds(const XFileStamp& stamp)
{
    int64_t changed = stamp.changedSeconds;
    if (const XChangeTimeHook hook = g_changeTimeHook.load())
        hook(stamp, &changed);
    return std::max(stamp.modifiedSeconds, changed);
}

XFileRest XFileRestOf(const XFileStamp& stamp, int64_t nowSeconds, bool writersHidden)
{
    const int64_t touched = XFileLastTouchedSeconds(stamp);
    // The file's times come from a coarser clock than the caller's, or from a server's.
    if (touched > nowSeconds + 2)
        return XFileRest::Future;
    if (touched > nowSeconds - XFileRestSeconds)
        return XFileRest::Recent;
    if (writersHidden && touched > nowSeconds - XFileUnseenRestSeconds)
        return XFileRest::Unseen;
    return XFileRest::AtRest;
}

XVolumeSight XFileSystemSight(int64_t type)
{
    // Only the file systems known to keep their files on this machine are vouched for: FUSE,
    // network and cluster file systems, and any other type, may answer from a cache or from
    // another computer's clock.
    switch (static_cast<uint32_t>(type)) {
    case 0xEF53u:     // ext2, ext3, ext4
    case 0x58465342u: // XFS
    case 0x9123683Eu: // Btrfs
    case 0x01021994u: // tmpfs
    case 0x858458f6u: // ramfs
    case 0xF2F52010u: // F2FS
    case 0xCA451A4Eu: // bcachefs
    case 0x2FC12FC1u: // ZFS
    case 0x3153464Au: // JFS
    case 0x52654973u: // ReiserFS
    case 0x3434u:     // NILFS
    case 0x4d44u:     // FAT
    case 0x2011BAB0u: // exFAT
    case 0x5346544Eu: // NTFS
    case 0x7366746Eu: // NTFS (ntfs3)
    case 0x4244u:     // HFS
    case 0x482Bu:     // HFS+
    case 0x9660u:     // ISO 9660
    case 0x15013346u: // UDF
    case 0x73717368u: // SquashFS
    case 0xE0F5E1E2u: // EROFS
    case 0x28cd3d45u: // cramfs
        return XVolumeSight::Full;
    case 0x794c7630u: // overlayfs
    case 0xf15fu:     // eCryptfs
        return XVolumeSight::Stacked;
    default:
        return XVolumeSight::Remote;
    }
}

XVolumeSight XVolumeSightOf(const std::string& path)
{
    struct statfs fs;
    return ::statfs(path.c_str(), &fs) != 0 ? XVolumeSight::Remote : XFileSystemSight(static_cast<int64_t>(fs.f_type));
}

bool XFileSystemHidesWriters(int64_t type)
{
    return XFileSystemSight(type) != XVolumeSight::Full;
}

void XSetLooksApartHook(int64_t (*seconds)())
{
    g_looksApartHook.store(seconds);
}

// Where editors write and a writer appends: the first and the last MiB, and a sample of 64 KiB
// at sixteen places across the rest; a few MiB of any file, whatever its length.
bool XSampledDigest(int fd, int64_t size, uint64_t& digest)
{
    constexpr int64_t kEnds = int64_t(1) << 20, kSample = 65536, kSamples = 16;
    const int64_t headEnd = std::min(size, kEnds), tailStart = std::max(headEnd, size - kEnds);
    std::vector<std::pair<int64_t, int64_t>> ranges{{0, headEnd}};
    for (int64_t k = 0; tailStart > headEnd && k < kSamples; ++k) {
        const int64_t at = headEnd + (tailStart - headEnd) * k / kSamples;
        ranges.emplace_back(at, std::min(tailStart, at + kSample));
    }
    ranges.emplace_back(tailStart, size);
    digest = 0;
    for (const auto& [from, to] : ranges) {
        uint64_t part = 0;
        if (!DigestFrom(fd, from, to, part))
            return false;
        digest = (digest ^ part) * 1099511628211ull;
    }
    return true;
}

XFileLook XLookAtFile(const std::string& path)
{
    XFileLook look;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return look;
    XFileStamp before;
    uint64_t digest = 0;
    // The bytes as the server gives them, read past this machine's pages, then the stamp again:
    // a file written meanwhile gives a look that no later one equals.
    if (FreshStamp(fd, before) && before.type == S_IFREG && XSampledDigest(fd, before.size, digest) &&
        FreshStamp(fd, look.stamp)) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        look.taken = true;
        look.endDigest = digest;
        look.atMilliseconds = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        if (look.stamp != before)
            look.endDigest = ~digest;
    }
    ::close(fd);
    return look;
}

XFileStamp XFreshStampOf(const std::string& path)
{
    XFileStamp stamp;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return stamp;
    if (!FreshStamp(fd, stamp))
        stamp = XFileStamp();
    ::close(fd);
    return stamp;
}

XFileRest XFileRestOf(const XFileStamp& stamp, int64_t nowSeconds, XVolumeSight sight, const XFileLook& first,
                      const XFileLook& last)
{
    if (sight != XVolumeSight::Remote)
        return XFileRestOf(stamp, nowSeconds, sight == XVolumeSight::Stacked);
    if (!first.taken || !last.taken)
        return XFileRest::Unlooked;
    if (first.stamp != last.stamp || first.endDigest != last.endDigest)
        return XFileRest::ChangedLooked;
    auto* const hook = g_looksApartHook.load();
    const int64_t apart = hook ? hook() : XFileLooksApartSeconds;
    if (last.atMilliseconds - first.atMilliseconds < apart * 1000)
        return XFileRest::LookedBriefly;
    // Another computer's clock may be far off, but a time that says "written moments ago" (by
    // a writer that pauses longer than the conversion) is a reason to keep all the same: the
    // looks are added to the times, never put in their place. Only a time ahead is not trusted.
    const XFileRest byTime = XFileRestOf(stamp, nowSeconds, true);
    return byTime == XFileRest::Recent || byTime == XFileRest::Unseen ? byTime : XFileRest::AtRest;
}

XFileUse XScanOpenDescriptors(uint64_t device, uint64_t inode, bool writersOnly, int ignoreFd)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return XFileUse::Unknown;
    const std::string self = std::to_string(::getpid());
    bool complete = true;
    bool found = false;
    const std::map<int64_t, bool> mounts = MountsOfDevice(device);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScanLimitMs);
    while (!found) {
        if (std::chrono::steady_clock::now() > deadline) {
            complete = false;
            break;
        }
        const struct dirent* process = ::readdir(proc);
        if (!process)
            break;
        if (!AllDigits(process->d_name))
            continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) {
            complete = complete && errno == ENOENT; // a process that ended meanwhile held nothing
            continue;
        }
        while (const struct dirent* entry = ::readdir(fds)) {
            if (!AllDigits(entry->d_name))
                continue;
            if (process->d_name == self && std::atoi(entry->d_name) == ignoreFd)
                continue;
            // A descriptor of another inode, or on another mount, is passed over by what /proc
            // says of it, never looked up on its volume; one on a mount of another namespace
            // cannot be told apart without that, and leaves the answer unknown.
            const DescriptorInfo info = ReadDescriptorInfo(base + "/fdinfo/" + entry->d_name);
            if (info.inode >= 0 && static_cast<uint64_t>(info.inode) != inode)
                continue;
            if (const auto mount = mounts.find(info.mount); info.mount >= 0 && mount == mounts.end()) {
                complete = false;
                continue;
            } else if (mount != mounts.end() && !mount->second) {
                continue;
            }
            struct stat st;
            if (::stat((base + "/fd/" + entry->d_name).c_str(), &st) != 0) {
                complete = complete && errno == ENOENT;
                continue;
            }
            if (static_cast<uint64_t>(st.st_dev) != device || static_cast<uint64_t>(st.st_ino) != inode)
                continue;
            if (writersOnly) {
                const int mode = AccessMode(base + "/fdinfo/" + entry->d_name);
                if (mode < 0) {
                    complete = false; // closed meanwhile, or hidden: either way not known
                    continue;
                }
                if (mode != O_WRONLY && mode != O_RDWR)
                    continue;
            }
            found = true;
            break;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found ? XFileUse::InUse : complete ? XFileUse::Free : XFileUse::Unknown;
}

XFileUse XFileOpenForWriting(const std::string& path)
{
    XFileUse failed;
    const int fd = OpenForLease(path, failed);
    if (fd < 0)
        return failed;
    XFileUse use = XFileUse::Unknown;
    switch (TakeLease(fd, F_RDLCK)) {
    case Lease::Taken:
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        use = XFileUse::Free;
        break;
    case Lease::Conflict:
        use = XFileUse::InUse;
        break;
    case Lease::Unavailable: {
        struct stat st;
        use = ::fstat(fd, &st) != 0
                  ? XFileUse::Unknown
                  : XScanOpenDescriptors(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true, fd);
        break;
    }
    }
    ::close(fd);
    return use;
}

namespace {
// The files this program holds (XHeldFile). Such a hold opens nothing on the volume, so neither
// a lease nor, on every volume, the scan of /proc would see it; yet a file still held is still
// being converted by another of this program's runs.
std::mutex g_heldMutex;
std::multiset<std::pair<uint64_t, uint64_t>> g_held;

bool HeldHere(uint64_t device, uint64_t inode)
{
    const std::lock_guard<std::mutex> lock(g_heldMutex);
    return g_held.count({device, inode}) > 0;
}
} // namespace

XFileUse XWithSoleUse(const std::string& path, const std::function<bool()>& action, bool* succeeded)
{
    if (succeeded)
        *succeeded = false;
    XFileUse failed;
    const int fd = OpenForLease(path, failed);
    if (fd < 0)
        return failed;
    XFileUse use = XFileUse::Unknown;
    const Lease lease = TakeLease(fd, F_WRLCK);
    if (lease == Lease::Conflict) {
        use = XFileUse::InUse;
    } else {
        // The action is given the path: it must still name the file the lease or the scan is about.
        struct stat held, named;
        const bool same = ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                          held.st_ino == named.st_ino;
        if (same && HeldHere(static_cast<uint64_t>(held.st_dev), static_cast<uint64_t>(held.st_ino)))
            use = XFileUse::InUse;
        else if (same && lease == Lease::Unavailable)
            use =
                XScanOpenDescriptors(static_cast<uint64_t>(held.st_dev), static_cast<uint64_t>(held.st_ino), false, fd);
        else if (same)
            use = XFileUse::Free;
        if (use == XFileUse::Free) {
            const bool done = action();
            if (succeeded)
                *succeeded = done;
        }
        if (lease == Lease::Taken)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    return use;
}

XHeldFile::XHeldFile(const std::string& path)
{
    // Held by its path alone (O_PATH): the file's identity and the size and times fstat gives
    // are all that is asked of it, and such a descriptor never opens the file on its volume, so
    // letting it go, or the program's end, never waits on a share that does not answer (a
    // network or FUSE volume is handed every close of a file opened for reading).
    m_fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (m_fd >= 0) {
        m_atOpen = XFileStampOfDescriptor(m_fd);
        const std::lock_guard<std::mutex> lock(g_heldMutex);
        g_held.insert({m_atOpen.id.device, m_atOpen.id.inode});
    }
}

bool XHeldFile::sameContent() const
{
    if (m_fd < 0)
        return false;
    const XFileStamp now = XFileStampOfDescriptor(m_fd);
    return now.id == m_atOpen.id && now.size == m_atOpen.size && now.modifiedSeconds == m_atOpen.modifiedSeconds &&
           now.modifiedNanoseconds == m_atOpen.modifiedNanoseconds;
}

bool XHeldFile::volumeAnswers() const
{
    XFileStamp stamp;
    return m_fd >= 0 && FreshStamp(m_fd, stamp);
}

void XHeldFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        const std::lock_guard<std::mutex> lock(g_heldMutex);
        if (const auto held = g_held.find({m_atOpen.id.device, m_atOpen.id.inode}); held != g_held.end())
            g_held.erase(held);
    }
    m_fd = -1;
}
