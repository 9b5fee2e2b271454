#include "xclass/XWorkerProcess.h"
#include "xclass/XEnvironment.h"
#include "xclass/XExitCleanup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "xclass/XFileName.h"
#include "xclass/XPlatform.h"
#include "xclass/XThread.h"

extern char** environ;

namespace {
// How long a keeper has, once told, to end what it keeps before it is killed itself.
constexpr int kKeeperGraceMs = 10000;

void CloseIfOpen(int& fd)
{
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

// Whether the child has ended (waiting for it when block), reaping it only then and under the
// exit cleanup's lock, so that the cleanup never signals a process id that is already free.
// 1: reaped, status set; 0: still running; -1: ended, but reaped elsewhere (status unknown).
int ReapChild(pid_t pid, bool block, int& status)
{
    siginfo_t info;
    for (;;) {
        info = {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
            break;
        if (errno == EINTR)
            continue;
        XExitCleanup::RemoveChild(pid);
        return -1; // ECHILD: somebody else reaped it (or SIGCHLD is ignored)
    }
    if (info.si_pid == 0)
        return 0;
    return XExitCleanup::ReapEnded(pid, &status) ? 1 : -1;
}

// Sleeps up to ms, returning early when the child ends (through a pidfd where the kernel has
// them), so that a short-lived child is not made to look 50 ms slower than it is.
void PauseForChild(pid_t pid, int ms)
{
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); // always close-on-exec
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        poll(&p, 1, ms);
        ::close(pidfd);
        return;
    }
#endif
    (void)pid;
    Sleep(static_cast<uint32_t>(ms));
}

// Closes every descriptor from `from` on but keepA and keepB (both >= from; -1: none); only
// system calls, as after a fork.
void CloseDescriptorsFrom(int from, int keepA, int limit, int keepB = -1)
{
    if (keepB != -1 && keepB < keepA) {
        const int t = keepA;
        keepA = keepB;
        keepB = t;
    }
#ifdef SYS_close_range
    const auto closeRange = [](int first, int last) {
        return first > last ||
               syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0;
    };
    if (keepA == -1 ? syscall(SYS_close_range, static_cast<unsigned>(from), ~0u, 0u) == 0
        : keepB == -1
            ? closeRange(from, keepA - 1) && syscall(SYS_close_range, static_cast<unsigned>(keepA + 1), ~0u, 0u) == 0
            : closeRange(from, keepA - 1) && closeRange(keepA + 1, keepB - 1) &&
                  syscall(SYS_close_range, static_cast<unsigned>(keepB + 1), ~0u, 0u) == 0)
        return;
#endif
    for (int fd = from; fd < limit; ++fd) {
        if (fd != keepA && fd != keepB)
            ::close(fd);
    }
}

// In a forked child: the standard streams from source (n: inherited; -1: /dev/null; else
// duplicated). 0, or the errno of what failed.
int RedirectStandardStreams(const int source[3])
{
    for (int n = 0; n < 3; ++n) {
        if (source[n] == n)
            continue;
        const int from = source[n] == -1 ? ::open("/dev/null", n == 0 ? O_RDONLY : O_WRONLY) : source[n];
        if (from < 0 || dup2(from, n) < 0)
            return errno;
        if (source[n] == -1 && from != n)
            ::close(from);
    }
    return 0;
}

// In a forked child just before its exec: every signal this process handles back to its
// default, SIGPIPE default, the file-size limit (with SIGXFSZ ignored, so that a write past it
// fails with EFBIG the child can report), nothing blocked; then the exec. Returns its errno.
int ExecPrepared(char* const argv[], char* const envp[], int64_t fileSizeLimit)
{
    for (int signo = 1; signo < NSIG; ++signo) {
        struct sigaction action {};
        if (sigaction(signo, nullptr, &action) == 0 &&
            (signo == SIGPIPE || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN))) {
            action = {};
            action.sa_handler = SIG_DFL;
            sigaction(signo, &action, nullptr);
        }
    }
    if (fileSizeLimit >= 0) {
        struct rlimit size {};
        size.rlim_cur = size.rlim_max = static_cast<rlim_t>(fileSizeLimit);
        if (setrlimit(RLIMIT_FSIZE, &size) != 0)
            return errno;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    return errno;
}

// Reads what a started child reports through its close-on-exec pipe (nothing once its exec
// succeeded) and closes the pipe. On a failure the child is reaped and pid cleared; returns the
// child's errno, 0 when it runs.
int ReadChildReport(int fd, pid_t& pid)
{
    int childError = 0;
    ssize_t got;
    do
        got = ::read(fd, &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof childError) || childError == 0)
        return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    pid = 0;
    return childError;
}

// The keeper's sweep, system calls only: kills every process whose parent is the keeper (the
// subreaper that orphans come back to) and reaps what has ended, until it has no child left.
bool IsDigits(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

void KillChildrenOf(pid_t parent)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const Entry* entry = reinterpret_cast<const Entry*>(entries + at);
            at += entry->reclen;
            if (!IsDigits(entry->name))
                continue;
            char path[64] = "/proc/";
            size_t length = 6;
            for (const char* c = entry->name; *c && length < sizeof path - 6; ++c)
                path[length++] = *c;
            const char tail[] = "/stat";
            for (size_t i = 0; i < sizeof tail; ++i)
                path[length++] = tail[i];
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char stat[1024];
            const ssize_t got = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            if (got <= 0)
                continue;
            // "pid (name) state ppid ...": the name may hold anything, so from its last ')'.
            ssize_t close = got - 1;
            while (close >= 0 && stat[close] != ')')
                --close;
            ssize_t i = close + 1;
            while (i < got && stat[i] == ' ')
                ++i;
            while (i < got && stat[i] != ' ')
                ++i; // the state
            while (i < got && stat[i] == ' ')
                ++i;
            long ppid = 0;
            for (; i < got && stat[i] >= '0' && stat[i] <= '9'; ++i)
                ppid = ppid * 10 + (stat[i] - '0');
            if (close >= 0 && ppid == parent) {
                long pid = 0;
                for (const char* c = entry->name; *c; ++c)
                    pid = pid * 10 + (*c - '0');
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }
    ::close(proc);
}

void SweepDescendants()
{
    const pid_t self = getpid();
    for (;;) {
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(-1, &status, WNOHANG);
            if (r > 0 || (r < 0 && errno == EINTR))
                continue;
            if (r < 0)
                return; // ECHILD: nothing of it is left
            break;
        }
        KillChildrenOf(self);
        poll(nullptr, 0, 5);
    }
}

// The keeper, in the forked copy of this process (system calls only from here on): starts the
// child, waits until it ends or the control pipe says to end it (this process closed its end,
// or ended), ends whatever the child started, and ends with the child's status.
[[noreturn]] void RunKeeper(char* const argv[], char* const envp[], int64_t fileSizeLimit, int report, int control)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore); // its status may be passed on by its own signal below
    const pid_t keeper = getpid();
    const pid_t child = fork();
    if (child == 0) {
        int err = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            err = errno;
        else if (getppid() != keeper)
            _exit(127);
        if (!err && setpgid(0, 0) != 0)
            err = errno;
        ::close(control);
        if (!err)
            err = ExecPrepared(argv, envp, fileSizeLimit);
        (void)!write(report, &err, sizeof err);
        _exit(127);
    }
    if (child < 0) {
        const int err = errno;
        (void)!write(report, &err, sizeof err);
        _exit(127);
    }
    setpgid(child, child); // as the child does: whichever comes first
    ::close(report);
    // The keeper's own streams must not hold the child's pipes open.
    const int null = ::open("/dev/null", O_RDWR);
    for (int n = 0; null >= 0 && n < 3; ++n)
        dup2(null, n);
    if (null > 2)
        ::close(null);

    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#endif
    bool stop = false;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            break;
        struct pollfd watch[2] = {{control, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int r = poll(watch, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 20);
        if (r > 0 && watch[0].revents) {
            stop = true;
            break;
        }
    }
    // Not reaped yet, so its number still names its group alone.
    ::kill(-child, SIGKILL);
    if (stop)
        ::kill(child, SIGKILL); // it may have left its group
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    SweepDescendants();
    if (WIFSIGNALED(status)) {
        const int signo = WTERMSIG(status);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigaction(signo, &action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signo);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(keeper, signo);
        _exit(128 + signo);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// Starts argv[0] under a keeper (see XWorkerProcess::Contained). Returns 0 with pid (the
// keeper's) and control (the write end that ends it when closed) set, or the errno of what
// failed, the child's exec included.
int ForkContained(char* const argv[], char* const envp[], const int source[3], int64_t fileSizeLimit, pid_t& pid,
                  int& control)
{
    int report[2], pipe[2];
    if (!XWorkerProcess::MakePipe(report))
        return errno ? errno : EMFILE;
    if (!XWorkerProcess::MakePipe(pipe)) {
        const int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        return saved ? saved : EMFILE;
    }
    struct rlimit files {};
    const int limit =
        getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
    // Blocked in the keeper for good: no handler of ours may run there, and no signal meant for
    // this process's group (a terminal's Ctrl+C) ends it before it has ended what it keeps.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = fork();
    if (pid == 0) {
        int err = RedirectStandardStreams(source);
        if (!err) {
            CloseDescriptorsFrom(3, report[1], limit, pipe[0]);
            RunKeeper(argv, envp, fileSizeLimit, report[1], pipe[0]);
        }
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    const int forkError = pid < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    ::close(pipe[0]);
    if (pid < 0) {
        ::close(report[0]);
        ::close(pipe[1]);
        return forkError;
    }
    const int childError = ReadChildReport(report[0], pid);
    if (childError != 0) {
        ::close(pipe[1]);
        return childError;
    }
    control = pipe[1];
    return 0;
}

// Starts argv[0] by posix_spawn: the standard streams from source (n: inherited; -1:
// /dev/null; else duplicated), nothing else open, no blocked signal, SIGPIPE default, a process
// group of its own when asked. Returns 0 with pid set, or the errno of the failure.
int SpawnPlainly(char* const argv[], char* const envp[], const int source[3], bool ownGroup, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int n = 0; n < 3; ++n) {
        if (source[n] == n)
            continue; // inherited as it is
        if (source[n] == -1)
            posix_spawn_file_actions_addopen(&actions, n, "/dev/null", n == 0 ? O_RDONLY : O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, source[n], n);
    }
    // The sources, and whatever else is open above 2 in this process (descriptors some other
    // code made without close-on-exec, or that our own parent left us), stay out of the child:
    // it gets its three standard streams and nothing more.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with no blocked signals and the default SIGPIPE, whatever this thread
    // had: a blocked SIGTERM or an ignored SIGPIPE would change how the child can be stopped.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, spawnFlags);
    const int r = posix_spawn(&pid, argv[0], &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return r;
}

// What posix_spawn does for us, by vfork and exec, with the death signal set in between: the
// standard streams from source (n: inherited; -1: /dev/null; else duplicated), every other
// descriptor closed, no blocked signal, every signal this process handles back to its
// default, SIGPIPE default, a process group of its own when asked. Returns 0 with pid set, or
// the errno of what failed (the exec's included, passed back through a close-on-exec pipe).
// vfork rather than fork: the child borrows this process's memory until its exec instead of
// copying its page tables, which costs a large process milliseconds per start. So the child
// makes system calls only, and changes nothing in memory but its own locals.
int ForkWithDeathSignal(char* const argv[], char* const envp[], const int source[3], bool ownGroup,
                        int64_t fileSizeLimit, pid_t& pid)
{
    int report[2];
    if (!XWorkerProcess::MakePipe(report))
        return errno ? errno : EMFILE;
    struct rlimit files {};
    const int limit =
        getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
    const pid_t parent = getpid();
    // No handler of ours may run in the child before the exec: it would act for this process.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = vfork();
    if (child == 0) {
        int err = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            err = errno;
        else if (getppid() != parent) // the parent ended before the signal was set
            _exit(127);
        if (!err && ownGroup && setpgid(0, 0) != 0)
            err = errno;
        if (!err)
            err = RedirectStandardStreams(source);
        if (!err) {
            CloseDescriptorsFrom(3, report[1], limit);
            err = ExecPrepared(argv, envp, fileSizeLimit);
        }
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    const int forkError = child < 0 ? errno : 0;
    pid = child;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    return ReadChildReport(report[0], pid);
}
} // namespace

XWorkerProcess::~XWorkerProcess()
{
    Close(2000);
}

int XWorkerProcess::GetCurrentPid()
{
    return static_cast<int>(getpid());
}

int XWorkerProcess::MoveAboveStdio(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

bool XWorkerProcess::MakePipe(int fd[2])
{
    if (pipe2(fd, O_CLOEXEC) != 0) {
        fd[0] = fd[1] = -1;
        return false;
    }
    fd[0] = MoveAboveStdio(fd[0]);
    fd[1] = MoveAboveStdio(fd[1]);
    if (fd[0] == -1 || fd[1] == -1) {
        const int saved = errno;
        CloseIfOpen(fd[0]);
        CloseIfOpen(fd[1]);
        errno = saved;
        return false;
    }
    return true;
}

void XWorkerProcess::ClearStatus()
{
    m_exitCode = -1;
    m_signal = 0;
}

void XWorkerProcess::KeepStatus(int status)
{
    if (WIFSIGNALED(status)) {
        m_exitCode = -1;
        m_signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        m_exitCode = WEXITSTATUS(status);
        m_signal = 0;
    } else {
        ClearStatus();
    }
}

void XWorkerProcess::EndContained()
{
    CloseIfOpen(m_keeperControl);
}

void XWorkerProcess::CloseHandles()
{
    EndContained();
    for (int64_t* h : {&StdinHandle, &StdoutHandle, &StderrHandle}) {
        if (*h != -1) {
            ::close(static_cast<int>(*h));
            *h = -1;
        }
    }
}

bool XWorkerProcess::Create(const XStrList& args, int pipeFlags)
{
    Close(2000);
    if (args.Count() == 0) {
        errno = EINVAL;
        return false;
    }
    const XStr& program = args[0];
    if (program.FindChar(L'/') > 0 && !XFileExists(program)) {
        errno = ENOENT;
        return false;
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        const int saved = errno;
        for (int* p : {in, out, err}) {
            CloseIfOpen(p[0]);
            CloseIfOpen(p[1]);
        }
        errno = saved;
    };
    if (((pipeFlags & XWP_PIPE_STDIN) && !MakePipe(in)) || ((pipeFlags & XWP_PIPE_STDOUT) && !MakePipe(out)) ||
        ((pipeFlags & XWP_PIPE_STDERR) && !MakePipe(err))) {
        closeAll();
        return false;
    }
    if (!Spawn(args, in[0], out[1], err[1])) {
        closeAll();
        return false;
    }
    StdinHandle = in[1];
    StdoutHandle = out[0];
    StderrHandle = err[0];
    in[1] = out[0] = err[0] = -1;
    closeAll(); // the child's ends
    return true;
}

bool XWorkerProcess::Create(const wchar_t* commandLine, int pipeFlags)
{
    XStrList args;
    args.ParseArgs(commandLine ? commandLine : L"");
    return Create(args, pipeFlags);
}

bool XWorkerProcess::Spawn(const XStrList& args, int in, int out, int err)
{
    Close(2000);
    if (args.Count() == 0) {
        errno = EINVAL;
        return false;
    }
    ClearStatus();

    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(args.Count()));
    for (int64_t i = 0; i < args.Count(); ++i)
        texts.push_back(args[i].ToUTF8String());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    // A source that is itself one of the standard streams (say stderr wanted on stdout) could
    // be overwritten by an earlier redirection in the child: give it a private number first.
    const int given[3] = {in, out, err};
    int source[3];
    int temporary[3] = {-1, -1, -1};
    for (int n = 0; n < 3; ++n) {
        source[n] = given[n];
        if (given[n] >= 0 && given[n] <= 2 && given[n] != n) {
            temporary[n] = fcntl(given[n], F_DUPFD_CLOEXEC, 3);
            if (temporary[n] == -1) {
                const int saved = errno;
                for (int& t : temporary)
                    CloseIfOpen(t);
                errno = saved;
                return false;
            }
            source[n] = temporary[n];
        }
    }

    pid_t pid = 0;
    int r;
    {
        // Started and registered in one step: a cleanup at a signal sees every child.
        XExitCleanup::Section starting;
        {
            // The child gets environ as it is now: no setenv of ours may run meanwhile.
            std::lock_guard<std::mutex> environmentLock(XEnvironmentMutex());
            if (Contained)
                r = ForkContained(argv.data(), environ, source, FileSizeLimit, pid, m_keeperControl);
            else if (EndsWithParent || FileSizeLimit >= 0)
                r = ForkWithDeathSignal(argv.data(), environ, source, OwnProcessGroup, FileSizeLimit, pid);
            else
                r = SpawnPlainly(argv.data(), environ, source, OwnProcessGroup, pid);
        }
        // A kept child is ended by its keeper when this process ends: killing the keeper
        // would leave behind what the child started.
        if (r == 0 && !Contained)
            XExitCleanup::AddChild(pid);
    }
    for (int& t : temporary)
        CloseIfOpen(t);
    if (r != 0) {
        errno = r;
        return false;
    }
    Pid = pid;
    m_kept = Contained;
    return true;
}

bool XWorkerProcess::Spawn(const wchar_t* commandLine, int in, int out, int err)
{
    XStrList args;
    args.ParseArgs(commandLine ? commandLine : L"");
    return Spawn(args, in, out, err);
}

bool XWorkerProcess::Wait(int timeoutMs, int* exitCode)
{
    if (StdinHandle != -1) {
        ::close(static_cast<int>(StdinHandle));
        StdinHandle = -1;
    }
    if (Pid == 0) {
        if (exitCode)
            *exitCode = -1;
        return true;
    }
    int status = 0;
    int r;
    if (timeoutMs < 0) {
        r = ReapChild(Pid, true, status);
    } else {
        const uint32_t start = GetTickCount();
        r = ReapChild(Pid, false, status);
        while (r == 0) {
            const uint32_t elapsed = GetTickCount() - start;
            if (elapsed > static_cast<uint32_t>(timeoutMs))
                return false;
            const uint32_t left = static_cast<uint32_t>(timeoutMs) - elapsed + 1;
            PauseForChild(Pid, left < 50 ? static_cast<int>(left) : 50);
            r = ReapChild(Pid, false, status);
        }
    }
    if (r == 1)
        KeepStatus(status);
    else
        ClearStatus(); // reaped by somebody else (ECHILD): ended, status unknown
    Pid = 0;
    if (exitCode)
        *exitCode = m_exitCode;
    return true;
}

void XWorkerProcess::Close(int timeoutMs, int* exitCode)
{
    int code = -1;
    bool ended = Wait(timeoutMs, &code);
    if (!ended && m_kept && Pid > 0) {
        // The keeper ends the child and whatever it started, then itself.
        EndContained();
        ended = Wait(kKeeperGraceMs, &code);
    }
    if (!ended) {
        if (Pid > 0)
            ::kill(Pid, SIGKILL);
        KillGroup(SIGKILL);
        int status = 0;
        if (ReapChild(Pid, true, status) == 1)
            KeepStatus(status);
        else
            ClearStatus();
        Pid = 0;
        code = m_exitCode;
    }
    if (exitCode)
        *exitCode = code;
    CloseHandles();
}

bool XWorkerProcess::HasExited()
{
    if (Pid == 0)
        return true;
    int status = 0;
    const int r = ReapChild(Pid, false, status);
    if (r == 1) {
        KeepStatus(status);
        Pid = 0;
        return true;
    }
    if (r == -1) {
        // Reaped elsewhere (or SIGCHLD ignored): asking again would never say yes.
        ClearStatus();
        Pid = 0;
        return true;
    }
    return false;
}

void XWorkerProcess::PauseUntilExited(int ms)
{
    if (Pid != 0 && ms > 0)
        PauseForChild(Pid, ms);
}

void XWorkerProcess::Detach()
{
    CloseHandles();
    if (Pid != 0)
        XExitCleanup::RemoveChild(Pid); // it runs on by design, also past a signal
    Pid = 0;
}

bool XWorkerProcess::Kill(int signal)
{
    if (Pid > 0 && m_kept) {
        EndContained();
        return true;
    }
    return Pid > 0 && ::kill(Pid, signal) == 0;
}

bool XWorkerProcess::KillGroup(int signal)
{
    if (Pid <= 0)
        return false;
    if (m_kept)
        return Kill(signal);
    if (OwnProcessGroup && ::kill(-Pid, signal) == 0)
        return true;
    return ::kill(Pid, signal) == 0;
}

bool XRunProgram(const wchar_t* program, const wchar_t* argumentText, bool wait)
{
    XStrList args;
    args.SetCommandLine(program ? program : L"", argumentText ? argumentText : L"");
    XWorkerProcess process;
    if (!process.Create(args, 0))
        return false;
    if (wait) {
        process.Close(-1);
    } else {
        // Nobody waits for it here, so a thread of its own reaps it when it ends: no zombie.
        const pid_t pid = process.Pid;
        process.Detach();
        XSplitThread([pid] {
            int status;
            XWaitPid(pid, &status, 0);
        });
    }
    return true;
}

XStr XFindProgramInPath(const wchar_t* name, const char* pathValue)
{
    if (!name || !*name)
        return XStr();
    const std::string n = XStr(name).ToUTF8String();
    auto isProgram = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (n.find('/') != std::string::npos)
        return isProgram(n) ? XStr(name) : XStr();
    bool pathSet = false;
    const std::string pathFromEnv = pathValue ? std::string() : XGetEnv("PATH", &pathSet);
    const std::string folders = pathValue ? std::string(pathValue)
                                : pathSet ? pathFromEnv
                                          : std::string("/usr/local/bin:/usr/bin:/bin");
    size_t begin = 0;
    for (;;) {
        const size_t end = folders.find(':', begin);
        const size_t length = (end == std::string::npos ? folders.size() : end) - begin;
        // An empty entry is the current folder.
        std::string candidate = length ? folders.substr(begin, length) : std::string(1, '.');
        candidate.push_back('/');
        candidate.append(n);
        if (isProgram(candidate))
            return XStr::FromUTF8(candidate);
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return XStr();
}
