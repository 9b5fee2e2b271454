#include "xclass/XFileInUse.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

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

std::atomic<XChangeTimeHook> g_changeTimeHook{nullptr};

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

bool XFileSystemHidesWriters(int64_t type)
{
    switch (static_cast<uint32_t>(type)) {
    case 0x65735546u: // FUSE (bindfs, sshfs, virtiofs, rclone, ...)
    case 0x794c7630u: // overlayfs
    case 0x6969u:     // NFS
    case 0xFF534D42u: // CIFS
    case 0xFE534D42u: // SMB2/3
    case 0x517Bu:     // SMB
    case 0x01021997u: // 9p (virtual machines' shared folders, WSL)
    case 0x00C36400u: // Ceph
    case 0x6B414653u: // AFS (kafs)
    case 0x5346414Fu: // AFS (OpenAFS)
    case 0x73757245u: // Coda
    case 0x564cu:     // NCP
    case 0x01161970u: // GFS2
    case 0x7461636fu: // OCFS2
    case 0x0BD00BD0u: // Lustre
    case 0x47504653u: // GPFS
    case 0x786f4256u: // VirtualBox shared folders
    case 0x20030528u: // OrangeFS
        return true;
    default:
        return false;
    }
}

bool XVolumeHidesWriters(const std::string& path)
{
    struct statfs fs;
    return ::statfs(path.c_str(), &fs) != 0 || XFileSystemHidesWriters(static_cast<int64_t>(fs.f_type));
}

XFileUse XScanOpenDescriptors(uint64_t device, uint64_t inode, bool writersOnly, int ignoreFd)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return XFileUse::Unknown;
    const std::string self = std::to_string(::getpid());
    bool complete = true;
    bool found = false;
    while (!found) {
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
        if (same && lease == Lease::Unavailable)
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
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0)
        m_atOpen = XFileStampOfDescriptor(m_fd);
}

bool XHeldFile::sameContent() const
{
    if (m_fd < 0)
        return false;
    const XFileStamp now = XFileStampOfDescriptor(m_fd);
    return now.id == m_atOpen.id && now.size == m_atOpen.size && now.modifiedSeconds == m_atOpen.modifiedSeconds &&
           now.modifiedNanoseconds == m_atOpen.modifiedNanoseconds;
}

bool XHeldFile::stillAtPath(const std::string& path) const
{
    return XFileIdOf(path) == m_atOpen.id;
}

void XHeldFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
