// A FUSE mount that passes the files of one folder through, for tests of what a program on
// such a mount can and cannot see: a writer holding the backing file open is known to the
// backing volume only, never to the mount's own files (their leases, their descriptors).
//
//   fuse-passthrough [--attr-cache=SECONDS] [--kernel-cache=SECONDS] [--path-inodes]
//                    [--clock-offset=SECONDS] [--driver=NAME] BACKING MOUNT COMMAND...
//
// mounts BACKING's plain files (no sub-folders) at MOUNT, runs COMMAND while it serves them and
// exits with COMMAND's status, 77 when no FUSE mount can be made here. Files can be created,
// written, cut, renamed (RENAME_NOREPLACE honoured, other flags refused) and removed through
// it. The options make it answer as sshfs does: names and attributes come from what it saw of
// a file up to SECONDS before (and the kernel may keep them as long without asking);
// --kernel-cache lets only the kernel keep them that long, every question that reaches the
// server answered afresh, so that a look past the kernel's cache (statx with
// AT_STATX_FORCE_SYNC) and a plain stat differ after a change made in BACKING; inodes are
// numbered by name (a file renamed over another takes that name's number), and times are
// those of a clock SECONDS ahead (negative: behind). --driver names the mount's type as a disk's FUSE driver does
// ("fuse.NAME", as lowntfs-3g's). What a file holds is always read afresh. The mount is dropped when
// the command ends; run it in a mount namespace of its own (unshare --mount) so that nothing
// outlives a test that is killed. Speaks the kernel's protocol directly (linux/fuse.h).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string g_backing;
int g_fuse = -1;
std::map<uint64_t, std::string> g_names{{FUSE_ROOT_ID, ""}}; // node -> name in the backing folder
std::map<std::string, uint64_t> g_nodes;
uint64_t g_attrCache = 0;                      // seconds a file's attributes are answered from what was seen
uint64_t g_kernelCache = 0;                    // seconds the kernel may keep them without asking
std::map<std::string, uint64_t> g_nameNumbers; // --path-inodes: the inode number of each name
bool g_pathInodes = false;
int64_t g_clockOffset = 0;
struct Seen {
    struct stat st;
    std::chrono::steady_clock::time_point at;
};
std::map<std::string, Seen> g_seen; // by name in the backing folder

// The attributes of the named file as last seen, when that was recent enough; else as now.
bool StatSeen(const std::string& name, struct stat& st)
{
    const auto now = std::chrono::steady_clock::now();
    const auto seen = g_seen.find(name);
    if (seen != g_seen.end() && now - seen->second.at < std::chrono::seconds(g_attrCache)) {
        st = seen->second.st;
        return true;
    }
    if (lstat((name.empty() ? g_backing : g_backing + "/" + name).c_str(), &st) != 0) {
        g_seen.erase(name);
        return false;
    }
    if (g_attrCache)
        g_seen[name] = Seen{st, now};
    return true;
}

std::string BackingPath(uint64_t node)
{
    const auto known = g_names.find(node);
    if (known == g_names.end())
        return std::string();
    return known->second.empty() ? g_backing : g_backing + "/" + known->second;
}

void Reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0)
{
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof header + (error ? 0 : size));
    header.error = error;
    header.unique = unique;
    std::vector<char> out(header.len);
    memcpy(out.data(), &header, sizeof header);
    if (!error && size)
        memcpy(out.data() + sizeof header, data, size);
    if (write(g_fuse, out.data(), out.size()) < 0 && errno != ENOENT)
        perror("fuse-passthrough: reply");
}

uint64_t Validity()
{
    return g_attrCache > g_kernelCache ? g_attrCache : g_kernelCache;
}

// A name's number, kept by the name whatever file it holds: the kernel's node follows the file.
uint64_t NumberOfName(const std::string& name)
{
    return g_nameNumbers.emplace(name, g_nameNumbers.size() + 2).first->second;
}

void FillAttr(const struct stat& st, uint64_t node, fuse_attr& attr)
{
    attr = fuse_attr{};
    attr.ino = g_pathInodes ? NumberOfName(g_names[node]) : st.st_ino;
    attr.size = static_cast<uint64_t>(st.st_size);
    attr.blocks = static_cast<uint64_t>(st.st_blocks);
    attr.atime = static_cast<uint64_t>(st.st_atim.tv_sec + g_clockOffset);
    attr.atimensec = static_cast<uint32_t>(st.st_atim.tv_nsec);
    attr.mtime = static_cast<uint64_t>(st.st_mtim.tv_sec + g_clockOffset);
    attr.mtimensec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    attr.ctime = static_cast<uint64_t>(st.st_ctim.tv_sec + g_clockOffset);
    attr.ctimensec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    attr.mode = st.st_mode;
    attr.nlink = static_cast<uint32_t>(st.st_nlink);
    attr.uid = st.st_uid;
    attr.gid = st.st_gid;
    attr.blksize = static_cast<uint32_t>(st.st_blksize);
}

uint64_t NodeOf(const std::string& name)
{
    const auto known = g_nodes.find(name);
    if (known != g_nodes.end())
        return known->second;
    const uint64_t node = g_names.size() + 1;
    g_names[node] = name;
    g_nodes[name] = node;
    return node;
}

// The node's attributes as the backing folder has them now, or the error that came first.
bool ReplyAttr(const fuse_in_header& in, const std::string& name, int failed = 0)
{
    struct stat st;
    if (failed || !StatSeen(name, st)) {
        Reply(in.unique, failed ? -failed : -ENOENT);
        return true;
    }
    fuse_attr_out out{};
    out.attr_valid = Validity();
    FillAttr(st, in.nodeid, out.attr);
    Reply(in.unique, 0, &out, sizeof out);
    return true;
}

void ReplyEntry(uint64_t unique, const std::string& name, const fuse_open_out* open = nullptr)
{
    struct stat st;
    if (!StatSeen(name, st)) {
        Reply(unique, -ENOENT);
        return;
    }
    struct {
        fuse_entry_out entry;
        fuse_open_out open;
    } out{};
    out.entry.nodeid = NodeOf(name);
    out.entry.entry_valid = out.entry.attr_valid = Validity();
    FillAttr(st, out.entry.nodeid, out.entry.attr);
    if (open)
        out.open = *open;
    Reply(unique, 0, &out, open ? sizeof out : sizeof out.entry);
}

bool Create(const fuse_in_header& in, const char* body, size_t bodySize)
{
    const auto* create = reinterpret_cast<const fuse_create_in*>(body);
    const std::string name(body + sizeof *create, strnlen(body + sizeof *create, bodySize - sizeof *create));
    if (in.nodeid != FUSE_ROOT_ID || name.find('/') != std::string::npos) {
        Reply(in.unique, -EACCES);
        return true;
    }
    g_seen.erase(name);
    const int fd = ::open((g_backing + "/" + name).c_str(), static_cast<int>(create->flags & ~O_NOCTTY) | O_CREAT,
                          create->mode & ~create->umask);
    if (fd < 0) {
        Reply(in.unique, -errno);
        return true;
    }
    fuse_open_out open{};
    open.fh = static_cast<uint64_t>(fd);
    ReplyEntry(in.unique, name, &open);
    return true;
}

bool SetAttr(const fuse_in_header& in, const fuse_setattr_in& set, const std::string& path)
{
    const std::string& name = g_names[in.nodeid];
    g_seen.erase(name);
    int failed = 0;
    if ((set.valid & FATTR_SIZE) && truncate(path.c_str(), static_cast<off_t>(set.size)) != 0)
        failed = errno;
    if (!failed && (set.valid & FATTR_MODE) && chmod(path.c_str(), set.mode & 07777) != 0)
        failed = errno;
    if (!failed && (set.valid & (FATTR_ATIME | FATTR_MTIME))) {
        // Times come in by the mount's clock.
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (set.valid & FATTR_ATIME)
            times[0] = set.valid & FATTR_ATIME_NOW
                           ? timespec{0, UTIME_NOW}
                           : timespec{static_cast<time_t>(set.atime) - g_clockOffset, set.atimensec};
        if (set.valid & FATTR_MTIME)
            times[1] = set.valid & FATTR_MTIME_NOW
                           ? timespec{0, UTIME_NOW}
                           : timespec{static_cast<time_t>(set.mtime) - g_clockOffset, set.mtimensec};
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            failed = errno;
    }
    return ReplyAttr(in, name, failed);
}

// RENAME_NOREPLACE is the backing volume's to honour; RENAME_EXCHANGE and RENAME_WHITEOUT are
// refused, as by a server that knows only that flag.
bool Rename(const fuse_in_header& in, const char* names, size_t size, uint32_t flags)
{
    const std::string from(names, strnlen(names, size));
    const std::string to(names + from.size() + 1, strnlen(names + from.size() + 1, size - from.size() - 1));
    if (flags & ~static_cast<uint32_t>(RENAME_NOREPLACE)) {
        Reply(in.unique, -EINVAL);
        return true;
    }
    if (in.nodeid != FUSE_ROOT_ID ||
        renameat2(AT_FDCWD, (g_backing + "/" + from).c_str(), AT_FDCWD, (g_backing + "/" + to).c_str(), flags) != 0) {
        Reply(in.unique, in.nodeid != FUSE_ROOT_ID ? -EXDEV : -errno);
        return true;
    }
    g_seen.erase(from);
    g_seen.erase(to);
    // The kernel's node of the file goes with it to its new name.
    const auto moved = g_nodes.find(from);
    if (moved != g_nodes.end()) {
        const uint64_t node = moved->second;
        g_nodes.erase(moved);
        g_nodes[to] = node;
        g_names[node] = to;
    }
    Reply(in.unique, 0);
    return true;
}

// Answers one request; false when the file system is to end.
bool Serve(const fuse_in_header& in, const char* body, size_t bodySize)
{
    const std::string path = BackingPath(in.nodeid);
    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = 128 * 1024;
        out.max_write = 128 * 1024;
        out.time_gran = 1;
        Reply(in.unique, 0, &out, sizeof out);
        return true;
    }
    case FUSE_DESTROY:
        Reply(in.unique, 0);
        return false;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return true; // no answer
    case FUSE_LOOKUP: {
        const std::string name(body, strnlen(body, bodySize));
        struct stat st;
        if (in.nodeid != FUSE_ROOT_ID || name.find('/') != std::string::npos || !StatSeen(name, st)) {
            Reply(in.unique, -ENOENT);
            return true;
        }
        fuse_entry_out out{};
        out.nodeid = NodeOf(name);
        out.entry_valid = out.attr_valid = Validity();
        FillAttr(st, out.nodeid, out.attr);
        Reply(in.unique, 0, &out, sizeof out);
        return true;
    }
    case FUSE_CREATE:
        return Create(in, body, bodySize);
    case FUSE_SETATTR:
        return SetAttr(in, *reinterpret_cast<const fuse_setattr_in*>(body), path);
    case FUSE_RENAME:
        return Rename(in, body + sizeof(fuse_rename_in), bodySize - sizeof(fuse_rename_in), 0);
    case FUSE_RENAME2: {
        const auto* rename = reinterpret_cast<const fuse_rename2_in*>(body);
        return Rename(in, body + sizeof *rename, bodySize - sizeof *rename, rename->flags);
    }
    case FUSE_GETATTR:
        return ReplyAttr(in, g_names[in.nodeid], path.empty() ? ENOENT : 0);
    case FUSE_OPEN: {
        const auto* open = reinterpret_cast<const fuse_open_in*>(body);
        const int fd = ::open(path.c_str(), static_cast<int>(open->flags & ~(O_CREAT | O_EXCL | O_NOCTTY)));
        if (fd < 0) {
            Reply(in.unique, -errno);
            return true;
        }
        fuse_open_out out{};
        out.fh = static_cast<uint64_t>(fd);
        Reply(in.unique, 0, &out, sizeof out);
        return true;
    }
    case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(body);
        std::vector<char> data(read->size);
        const ssize_t n = pread(static_cast<int>(read->fh), data.data(), data.size(), static_cast<off_t>(read->offset));
        if (n < 0)
            Reply(in.unique, -errno);
        else
            Reply(in.unique, 0, data.data(), static_cast<size_t>(n));
        return true;
    }
    case FUSE_WRITE: {
        const auto* write = reinterpret_cast<const fuse_write_in*>(body);
        const ssize_t n =
            pwrite(static_cast<int>(write->fh), body + sizeof *write, write->size, static_cast<off_t>(write->offset));
        if (n < 0) {
            Reply(in.unique, -errno);
            return true;
        }
        fuse_write_out out{};
        out.size = static_cast<uint32_t>(n);
        Reply(in.unique, 0, &out, sizeof out);
        return true;
    }
    case FUSE_RELEASE:
        close(static_cast<int>(reinterpret_cast<const fuse_release_in*>(body)->fh));
        Reply(in.unique, 0);
        return true;
    case FUSE_FLUSH:
    case FUSE_FSYNC:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS:
        Reply(in.unique, 0);
        return true;
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        Reply(in.unique, 0, &out, sizeof out);
        return true;
    }
    case FUSE_READDIR: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(body);
        std::vector<char> out;
        DIR* dir = opendir(g_backing.c_str());
        uint64_t index = 0;
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
            if (++index <= read->offset)
                continue;
            const size_t length = strlen(entry->d_name);
            const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + length);
            if (out.size() + size > read->size)
                break;
            std::vector<char> record(size, '\0');
            auto* dirent = reinterpret_cast<fuse_dirent*>(record.data());
            dirent->ino = entry->d_ino;
            dirent->off = index;
            dirent->namelen = static_cast<uint32_t>(length);
            dirent->type = entry->d_type;
            memcpy(record.data() + FUSE_NAME_OFFSET, entry->d_name, length);
            out.insert(out.end(), record.begin(), record.end());
        }
        if (dir)
            closedir(dir);
        Reply(in.unique, 0, out.data(), out.size());
        return true;
    }
    case FUSE_UNLINK: {
        const std::string name(body, strnlen(body, bodySize));
        g_seen.erase(name);
        if (in.nodeid != FUSE_ROOT_ID || unlink((g_backing + "/" + name).c_str()) != 0) {
            Reply(in.unique, in.nodeid != FUSE_ROOT_ID ? -ENOENT : -errno);
            return true;
        }
        Reply(in.unique, 0);
        return true;
    }
    case FUSE_STATFS: {
        struct statfs fs;
        if (statfs(g_backing.c_str(), &fs) != 0) {
            Reply(in.unique, -errno);
            return true;
        }
        fuse_statfs_out out{};
        out.st.blocks = fs.f_blocks;
        out.st.bfree = fs.f_bfree;
        out.st.bavail = fs.f_bavail;
        out.st.files = fs.f_files;
        out.st.ffree = fs.f_ffree;
        out.st.bsize = static_cast<uint32_t>(fs.f_bsize);
        out.st.namelen = static_cast<uint32_t>(fs.f_namelen);
        out.st.frsize = static_cast<uint32_t>(fs.f_frsize);
        Reply(in.unique, 0, &out, sizeof out);
        return true;
    }
    default:
        Reply(in.unique, -ENOSYS);
        return true;
    }
}

void ServeUntilUnmounted()
{
    std::vector<char> buffer(1024 * 1024 + 4096);
    for (;;) {
        const ssize_t n = read(g_fuse, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
            return; // unmounted (ENODEV)
        fuse_in_header header;
        memcpy(&header, buffer.data(), sizeof header);
        if (!Serve(header, buffer.data() + sizeof header, static_cast<size_t>(n) - sizeof header))
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    std::string mountType = "fuse.passthrough";
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        const std::string option = argv[first];
        if (option.rfind("--attr-cache=", 0) == 0)
            g_attrCache = std::stoull(option.substr(13));
        else if (option.rfind("--kernel-cache=", 0) == 0)
            g_kernelCache = std::stoull(option.substr(15));
        else if (option == "--path-inodes")
            g_pathInodes = true;
        else if (option.rfind("--clock-offset=", 0) == 0)
            g_clockOffset = std::stoll(option.substr(15));
        else if (option.rfind("--driver=", 0) == 0)
            mountType = "fuse." + option.substr(9);
        else
            first = argc; // unknown: the usage below
    }
    if (argc - first < 3) {
        fprintf(stderr, "usage: fuse-passthrough [--attr-cache=SECONDS] [--kernel-cache=SECONDS] [--path-inodes] "
                        "[--clock-offset=SECONDS] [--driver=NAME] BACKING MOUNT COMMAND...\n");
        return 2;
    }
    g_backing = argv[first];
    const std::string mountPoint = argv[first + 1];
    g_fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (g_fuse < 0) {
        perror("fuse-passthrough: /dev/fuse");
        return 77;
    }
    const std::string options = "fd=" + std::to_string(g_fuse) + ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                                ",group_id=" + std::to_string(getgid()) + ",allow_other";
    if (mount("passthrough", mountPoint.c_str(), mountType.c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        perror("fuse-passthrough: mount");
        return 77;
    }
    const pid_t server = fork();
    if (server == 0) {
        ServeUntilUnmounted();
        _exit(0);
    }
    const pid_t command = fork();
    if (command == 0) {
        close(g_fuse);
        execvp(argv[first + 2], argv + first + 2);
        perror("fuse-passthrough: command");
        _exit(127);
    }
    int status = 0;
    while (waitpid(command, &status, 0) < 0 && errno == EINTR) {}
    umount2(mountPoint.c_str(), MNT_DETACH);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
