#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/TestFiles.h"
#include "xclass/XBlockRunner.h"
#include "xclass/XEvent.h"
#include "xclass/XWorkerProcess.h"
#include "xclass/clSignal.h"

namespace {
XStrList Args(std::initializer_list<const char*> items)
{
    XStrList list;
    for (const char* item : items)
        list.Add(XStr::FromUTF8(item));
    return list;
}

// Everything the descriptor delivers until end of file.
std::string ReadAll(int64_t fd)
{
    std::string data;
    char chunk[4096];
    for (;;) {
        const size_t n = XReadWithTimeout(static_cast<int>(fd), chunk, sizeof chunk, 60000);
        data.append(chunk, n);
        if (n < sizeof chunk)
            return data;
    }
}

bool ProcessIsGone(pid_t pid)
{
    errno = 0;
    const bool notOurChild = waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    return notOurChild && kill(pid, 0) == -1 && errno == ESRCH;
}

uint64_t PipeInode(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) ? static_cast<uint64_t>(st.st_ino) : 0;
}

// fd number -> link target, for every entry of a listing of "ls -l /proc/self/fd".
std::map<int, std::string> Entries(const std::string& listing)
{
    std::map<int, std::string> entries;
    static const std::regex line(R"( (\d+) -> ([^\n]*))");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator(); ++it)
        entries[std::stoi((*it)[1])] = (*it)[2];
    return entries;
}

std::string PipeName(int64_t fd)
{
    return "pipe:[" + std::to_string(PipeInode(static_cast<int>(fd))) + "]";
}
} // namespace

// Started by posix_spawn, or by fork and exec with the death signal: the child sees the same.
class XWorkerProcessBothWays : public ::testing::TestWithParam<bool> {};

TEST(XWorkerProcess, PipesForOutputAndErrorWithInputFromDevNull)
{
    XWorkerProcess p;
    ASSERT_TRUE(p.Create(Args({"/bin/sh", "-c", "cat; echo out; echo err >&2; exit 3"}), 6));
    EXPECT_EQ(p.StdinHandle, -1);
    ASSERT_GT(p.StdoutHandle, 2);
    ASSERT_GT(p.StderrHandle, 2);
    EXPECT_GT(p.Pid, 0);
    EXPECT_EQ(ReadAll(p.StdoutHandle), "out\n"); // cat ended at once: /dev/null
    EXPECT_EQ(ReadAll(p.StderrHandle), "err\n");
    int code = 99;
    EXPECT_TRUE(p.Wait(-1, &code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(p.Pid, 0);
    EXPECT_FALSE(p.ExitedBySignal());
}

TEST(XWorkerProcess, InputPipeReachesTheChild)
{
    XWorkerProcess p;
    ASSERT_TRUE(p.Create(Args({"/bin/cat"}), 3));
    ASSERT_GT(p.StdinHandle, 2);
    ASSERT_EQ(XWriteWithTimeout(static_cast<int>(p.StdinHandle), "echo\n", 5, 60000), 5u);
    int code = -5;
    EXPECT_TRUE(p.Wait(-1, &code)); // closing stdin ends cat
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(p.StdoutHandle), "echo\n");
}

TEST_P(XWorkerProcessBothWays, ExitCodesAndSignals)
{
    const bool endsWithParent = GetParam();
    XWorkerProcess none;
    int code = 0;
    EXPECT_TRUE(none.Wait(-1, &code));
    EXPECT_EQ(code, -1);

    XWorkerProcess p;
    p.EndsWithParent = endsWithParent;
    ASSERT_TRUE(p.Create(Args({"/bin/sh", "-c", "kill -9 $$"}), 0));
    EXPECT_TRUE(p.Wait(-1, &code));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(p.ExitedBySignal());
    EXPECT_EQ(p.ExitSignal(), SIGKILL);

    ASSERT_TRUE(p.Create(L"/bin/sh -c \"exit 5\"", 0)); // the text form
    EXPECT_TRUE(p.Wait(60000, &code));
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(p.ExitedBySignal());
}

TEST(XWorkerProcess, CloseKillsALingeringChildAndLeavesNoZombie)
{
    XWorkerProcess p;
    ASSERT_TRUE(p.Create(Args({"/bin/sleep", "30"}), 6));
    const pid_t pid = p.Pid;
    int code = 0;
    p.Close(0, &code);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(p.ExitedBySignal());
    EXPECT_EQ(p.ExitSignal(), SIGKILL);
    EXPECT_EQ(p.Pid, 0);
    EXPECT_EQ(p.StdoutHandle, -1);
    EXPECT_EQ(p.StderrHandle, -1);
    EXPECT_TRUE(ProcessIsGone(pid));

    // The destructor does the same after its grace period.
    pid_t second;
    {
        XWorkerProcess q;
        ASSERT_TRUE(q.Create(Args({"/bin/sleep", "30"}), 0));
        second = q.Pid;
    }
    EXPECT_TRUE(ProcessIsGone(second));
}

TEST(XWorkerProcess, WaitAlwaysClosesInputAndKeepsTheChildOnTimeout)
{
    XWorkerProcess p;
    ASSERT_TRUE(p.Create(Args({"/bin/sleep", "30"}), 1));
    ASSERT_NE(p.StdinHandle, -1);
    EXPECT_FALSE(p.Wait(0));
    EXPECT_EQ(p.StdinHandle, -1);
    EXPECT_NE(p.Pid, 0);
    EXPECT_FALSE(p.HasExited());
    EXPECT_TRUE(p.Kill(SIGTERM));
    int code = 0;
    EXPECT_TRUE(p.Wait(-1, &code));
    EXPECT_EQ(code, -1);
    EXPECT_EQ(p.ExitSignal(), SIGTERM);
}

TEST(XWorkerProcess, HasExitedKeepsTheStatus)
{
    XWorkerProcess p;
    ASSERT_TRUE(p.Create(Args({"/bin/sh", "-c", "exit 7"}), 0));
    for (int i = 0; i < 60000 && !p.HasExited(); ++i)
        usleep(5000);
    ASSERT_EQ(p.Pid, 0);
    EXPECT_EQ(p.ExitCode(), 7);
    // Reaped already: a wait finds no child and says -1; the status stays readable.
    int code = 0;
    EXPECT_TRUE(p.Wait(-1, &code));
    EXPECT_EQ(code, -1);
    code = 0;
    p.Close(0, &code);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(p.ExitCode(), 7);

    ASSERT_TRUE(p.Create(Args({"/bin/sh", "-c", "kill -TERM $$"}), 0));
    for (int i = 0; i < 60000 && !p.HasExited(); ++i)
        usleep(5000);
    EXPECT_TRUE(p.ExitedBySignal());
    EXPECT_EQ(p.ExitSignal(), SIGTERM);
    EXPECT_EQ(p.ExitCode(), -1);
}

// A pause for the child ends when it ends, not when its time is up (ten minutes here: a
// pause that slept them out would outlast the wait below), and leaves it to be reaped; a
// child still running keeps only the short pause it was given.
TEST(XWorkerProcess, PauseUntilExitedWakesWhenTheChildEnds)
{
    TestTempDir dir;
    const std::string go = dir.file("go");
    XWorkerProcess p;
    ASSERT_TRUE(
        p.Create(Args({"/bin/sh", "-c", ("while [ ! -e '" + go + "' ]; do sleep 0.01; done; exit 3").c_str()}), 0));
    auto shortPause = std::async(std::launch::async, [&p] { p.PauseUntilExited(20); });
    ASSERT_EQ(shortPause.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_FALSE(p.HasExited());

    auto longPause = std::async(std::launch::async, [&p] { p.PauseUntilExited(600000); });
    WriteTestFile(go, "");
    ASSERT_EQ(longPause.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ASSERT_NE(p.Pid, 0) << "the pause reaps nothing";
    ASSERT_TRUE(p.HasExited());
    EXPECT_EQ(p.ExitCode(), 3);

    // Without a child there is nothing to wait for.
    auto noChild = std::async(std::launch::async, [&p] { p.PauseUntilExited(600000); });
    EXPECT_EQ(noChild.wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

TEST(XWorkerProcess, ChildReapedElsewhereCountsAsEnded)
{
    XWorkerProcess p;
    ASSERT_TRUE(p.Create(Args({"/bin/sh", "-c", "exit 2"}), 0));
    int status;
    ASSERT_EQ(waitpid(p.Pid, &status, 0), p.Pid);
    EXPECT_TRUE(p.HasExited()); // would otherwise say no for ever
    EXPECT_EQ(p.Pid, 0);
    EXPECT_EQ(p.ExitCode(), -1);

    for (int timeout : {-1, 50000}) {
        ASSERT_TRUE(p.Create(Args({"/bin/true"}), 0));
        ASSERT_EQ(waitpid(p.Pid, &status, 0), p.Pid);
        int code = 0;
        EXPECT_TRUE(p.Wait(timeout, &code));
        EXPECT_EQ(code, -1);
    }
}

TEST_P(XWorkerProcessBothWays, StartFailuresLeaveNothingBehind)
{
    const bool endsWithParent = GetParam();
    const auto countFds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = countFds();
    XWorkerProcess p;
    p.EndsWithParent = endsWithParent;
    errno = 0;
    EXPECT_FALSE(p.Create(XStrList(), 7));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(p.Create(Args({"/no/such/program"}), 7));
    EXPECT_EQ(errno, ENOENT);
    // No PATH search: "true" exists on PATH but not in the current folder.
    ASSERT_FALSE(std::filesystem::exists("true"));
    EXPECT_FALSE(p.Create(Args({"true"}), 7));
    EXPECT_FALSE(p.Create(Args({"/dev/null"}), 7)); // exists, cannot run
    EXPECT_EQ(p.Pid, 0);
    EXPECT_EQ(p.StdinHandle, -1);
    EXPECT_EQ(p.StdoutHandle, -1);
    EXPECT_EQ(countFds(), before);
}

TEST(XWorkerProcess, PipeEndsStayAboveTheStandardStreams)
{
    const int savedIn = dup(0);
    ASSERT_GE(savedIn, 0);
    close(0); // the next pipe would land on 0
    XWorkerProcess p;
    const bool created = p.Create(Args({"/bin/sh", "-c", "read x; echo $x"}), 7);
    dup2(savedIn, 0);
    close(savedIn);
    ASSERT_TRUE(created);
    EXPECT_GT(p.StdinHandle, 2);
    EXPECT_GT(p.StdoutHandle, 2);
    EXPECT_GT(p.StderrHandle, 2);
    ASSERT_EQ(XWriteWithTimeout(static_cast<int>(p.StdinHandle), "hi\n", 3, 60000), 3u);
    EXPECT_TRUE(p.Wait(-1));
    EXPECT_EQ(ReadAll(p.StdoutHandle), "hi\n");
}

TEST_P(XWorkerProcessBothWays, ChildrenInheritOnlyTheirStandardStreams)
{
    const bool endsWithParent = GetParam();
    // Descriptors of every kind the library makes, alive while children start, and one that
    // this process made inheritable on purpose.
    XEvent event;
    auto signal = clSignal::create();
    XWorkerProcess busy;
    ASSERT_TRUE(busy.Create(Args({"/bin/cat"}), 7));
    ASSERT_TRUE(readLinesThread(static_cast<int>(busy.StdoutHandle), [](XStr&) {}));
    const int inheritable = dup(0);
    ASSERT_TRUE(XIsInheritable(inheritable));

    // Children started from several threads at once, while the others make pipes.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0}, runs{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, endsWithParent] {
            for (int i = 0; i < 15; ++i) {
                XWorkerProcess ls;
                ls.EndsWithParent = endsWithParent;
                if (!ls.Create(Args({"/bin/ls", "-l", "/proc/self/fd"}), 7)) {
                    ++failures;
                    continue;
                }
                const std::string own[3] = {PipeName(ls.StdinHandle), PipeName(ls.StdoutHandle),
                                            PipeName(ls.StderrHandle)};
                const std::string listing = ReadAll(ls.StdoutHandle);
                ls.Close(-1);
                const auto entries = Entries(listing);
                // 0, 1 and 2 on its own pipes, and 3: the folder ls itself is reading.
                bool ok = entries.size() == 4 && entries.count(3);
                for (int fd = 0; fd < 3; ++fd)
                    ok = ok && entries.count(fd) && entries.at(fd) == own[fd];
                if (!ok) {
                    ++failures;
                    ADD_FAILURE() << "unexpected descriptors in the child:\n" << listing;
                }
                ++runs;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    close(inheritable);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(runs, 90);
    (void)event;
    (void)signal;
}

TEST_P(XWorkerProcessBothWays, HostileArgumentsArriveUnchanged)
{
    const bool endsWithParent = GetParam();
    TestTempDir dir;
    const std::string trap = "$(touch " + dir.path() + "/pwned)";
    XStrList args = Args({"/bin/sh", "-c", "for a do printf '[%s]' \"$a\"; done", "sh", "a b", "\"q\" 'r'",
                          trap.c_str(), "`id`", "*", "line\nbreak", "back\\slash", ""});
    args.Add(XStr(L"raw") + XStr(std::wstring_view(L"\xDCFF", 1))); // the byte 0xFF, not UTF-8
    XWorkerProcess p;
    p.EndsWithParent = endsWithParent;
    ASSERT_TRUE(p.Create(args, 2));
    const std::string out = ReadAll(p.StdoutHandle);
    EXPECT_TRUE(p.Wait(-1));
    EXPECT_EQ(out, "[a b][\"q\" 'r'][" + trap + "][`id`][*][line\nbreak][back\\slash][][raw\xFF]");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
}

TEST_P(XWorkerProcessBothWays, SpawnWithOneDescriptorForBothOutputs)
{
    const bool endsWithParent = GetParam();
    int p[2];
    ASSERT_TRUE(XMakePipe(p, false));
    XWorkerProcess w;
    w.EndsWithParent = endsWithParent;
    ASSERT_TRUE(w.Spawn(Args({"/bin/sh", "-c", "echo a; echo b >&2"}), -1, p[1], p[1]));
    close(p[1]);
    EXPECT_EQ(ReadAll(p[0]), "a\nb\n");
    close(p[0]);
    int code = 1;
    EXPECT_TRUE(w.Wait(-1, &code));
    EXPECT_EQ(code, 0);

    // A standard stream of the parent given for another stream (here stderr goes where the
    // parent's stdout goes, while the child's stdout is a pipe): it must be taken before the
    // child's descriptor 1 is replaced.
    int q[2];
    ASSERT_TRUE(XMakePipe(p, false));
    ASSERT_TRUE(XMakePipe(q, false));
    fflush(stdout);
    const int savedOut = dup(1);
    dup2(q[1], 1);
    const bool spawned = w.Spawn(Args({"/bin/sh", "-c", "echo out; echo err >&2"}), -1, p[1], 1);
    dup2(savedOut, 1);
    close(savedOut);
    close(q[1]);
    close(p[1]);
    ASSERT_TRUE(spawned);
    EXPECT_EQ(ReadAll(p[0]), "out\n");
    EXPECT_EQ(ReadAll(q[0]), "err\n");
    close(p[0]);
    close(q[0]);
    EXPECT_TRUE(w.Wait(-1));
}
INSTANTIATE_TEST_SUITE_P(Start, XWorkerProcessBothWays, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("EndsWithParent") : std::string("Spawned");
                         });

// Whatever signals this process blocks or ignores, the child starts with none blocked and
// SIGPIPE at its default; a handler of ours is the default there too.
TEST_P(XWorkerProcessBothWays, TheChildStartsWithDefaultSignals)
{
    sigset_t blockTerm, previous;
    sigemptyset(&blockTerm);
    sigaddset(&blockTerm, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blockTerm, &previous), 0);
    struct sigaction ignore {
    }, oldPipe{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    XWorkerProcess p;
    p.EndsWithParent = GetParam();
    const bool created = p.Create(Args({"/bin/sh", "-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status"}), 2);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(created);
    const std::string out = ReadAll(p.StdoutHandle);
    EXPECT_TRUE(p.Wait(-1));
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    const size_t ignored = out.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << out;
    const unsigned long long mask = std::stoull(out.substr(ignored + 8, 16), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out;
}

TEST(XWorkerProcess, RunProgramWaitsOrReapsInTheBackground)
{
    TestTempDir dir;
    const XStr first = XStr::FromUTF8(dir.path() + "/with space");
    const XStr args = XQuoteArgument(first);
    EXPECT_TRUE(XRunProgram(L"/usr/bin/touch", args, true));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/with space"));

    const XStr second = XStr::FromUTF8(dir.path() + "/later");
    EXPECT_TRUE(XRunProgram(L"/usr/bin/touch", XQuoteArgument(second), false));
    for (int i = 0; i < 60000 && !std::filesystem::exists(dir.path() + "/later"); ++i)
        usleep(5000);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/later"));
    EXPECT_FALSE(XRunProgram(L"/no/such/program", L"", true));
}

TEST(XWorkerProcess, FindProgramInPath)
{
    TestTempDir a, b;
    const std::string tool = b.path() + "/tool";
    const std::string plain = a.path() + "/tool";
    for (const std::string& path : {tool, plain}) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    chmod(tool.c_str(), 0700);
    const std::string path = a.path() + ":" + b.path();
    EXPECT_EQ(XFindProgramInPath(L"tool", path.c_str()), XStr::FromUTF8(tool)); // skips the plain file
    EXPECT_TRUE(XFindProgramInPath(L"missing", path.c_str()).IsEmpty());
    EXPECT_EQ(XFindProgramInPath(XStr::FromUTF8(tool), ""), XStr::FromUTF8(tool));
    EXPECT_TRUE(XFindProgramInPath(XStr::FromUTF8(plain), "").IsEmpty());
    EXPECT_FALSE(XFindProgramInPath(L"sh").IsEmpty()); // the environment's PATH
}

namespace {
struct ToolRun {
    std::string Out;
    int Code = -2;
};

ToolRun RunSpawnTool(std::initializer_list<const char*> args)
{
    XStrList list = Args({MARVONI_TEST_TOOLS_DIR "/xclass-tool", "spawn"});
    for (const char* a : args)
        list.Add(XStr::FromUTF8(a));
    ToolRun run;
    XWorkerProcess tool;
    if (!tool.Create(list, 2))
        return run;
    run.Out = ReadAll(tool.StdoutHandle);
    tool.Wait(-1, &run.Code);
    return run;
}
} // namespace

TEST(XWorkerProcessSpawnTool, PrintsBothStreamsAndTheEnd)
{
    ToolRun run = RunSpawnTool({"sh", "-c", "echo one; echo two >&2; echo three; exit 4"});
    EXPECT_EQ(run.Code, 0);
    // The two readers interleave freely; each stream keeps its own order.
    EXPECT_NE(run.Out.find("out: one\n"), std::string::npos);
    EXPECT_LT(run.Out.find("out: one\n"), run.Out.find("out: three\n"));
    EXPECT_NE(run.Out.find("err: two\n"), std::string::npos);
    EXPECT_TRUE(run.Out.ends_with("\nexit: 4\n")) << run.Out;

    run = RunSpawnTool({"--kill-after", "100", "/bin/sleep", "30"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Out, "killed\n");
    run = RunSpawnTool({"--timeout", "20000", "/bin/sh", "-c", "exit 0"});
    EXPECT_EQ(run.Out, "exit: 0\n");

    EXPECT_NE(RunSpawnTool({"no-such-program-anywhere"}).Code, 0);
    EXPECT_NE(RunSpawnTool({"/no/such/program"}).Code, 0);
    EXPECT_NE(RunSpawnTool({"--timeout", "x", "/bin/true"}).Code, 0);
}

namespace {
// The first process named name whose parent is parent; 0 when there is none.
pid_t ChildNamed(pid_t parent, const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadTestFile(entry.path().string() + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        const int ppid = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
            return static_cast<pid_t>(std::stoi(pid));
    }
    return 0;
}
} // namespace

// The tool is killed with SIGKILL, which leaves it no chance to end its child: a child started
// to end with its parent ends all the same; one started plainly runs on (this process, a
// subreaper, inherits it). Conditions are waited for, with limits far above any need.
TEST(XWorkerProcessSpawnTool, AChildStartedToEndWithItsParentOutlivesNoSIGKILL)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool endsWithParent : {true, false}) {
        SCOPED_TRACE(endsWithParent ? "ends with its parent" : "started plainly");
        XStrList args = Args({MARVONI_TEST_TOOLS_DIR "/xclass-tool", "spawn"});
        if (endsWithParent)
            args.Add(L"--ends-with-parent");
        args.Add(L"/bin/sleep");
        args.Add(L"600");
        XWorkerProcess tool;
        ASSERT_TRUE(tool.Create(args, 0));
        pid_t sleeper = 0;
        for (int i = 0; i < 60000 && sleeper == 0; ++i) {
            sleeper = ChildNamed(tool.Pid, "sleep");
            if (sleeper == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(sleeper, 0);
        ASSERT_TRUE(tool.Kill(SIGKILL));
        int code = 0;
        ASSERT_TRUE(tool.Wait(-1, &code));
        if (endsWithParent) {
            // Reparented here, then ended: waited for with a limit, so that a child that does
            // not end fails the test rather than hold it until ctest gives up.
            int status = 0;
            pid_t got = 0;
            for (int i = 0; i < 3000 && got == 0; ++i) {
                got = waitpid(sleeper, &status, WNOHANG);
                if (got == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(got, sleeper) << "the child outlived its parent by fifteen seconds";
            if (got == sleeper) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            } else {
                kill(sleeper, SIGKILL);
                waitpid(sleeper, nullptr, 0);
            }
        } else {
            // Still running once it is ours: the fault the death signal mends.
            for (int i = 0; i < 60000 && ChildNamed(getpid(), "sleep") != sleeper; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(ChildNamed(getpid(), "sleep"), sleeper);
            EXPECT_EQ(waitpid(sleeper, nullptr, WNOHANG), 0);
            kill(sleeper, SIGKILL);
            waitpid(sleeper, nullptr, 0);
        }
    }
}

namespace {
// The process ids a shell's "echo $!" lines name.
std::vector<pid_t> PidLines(const std::string& text)
{
    std::vector<pid_t> pids;
    std::istringstream lines(text);
    for (std::string word; lines >> word;)
        if (word.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stol(word)));
    return pids;
}

bool Ended(pid_t pid)
{
    return kill(pid, 0) == -1 && errno == ESRCH;
}

// What the descriptor delivers up to the first line break (or its end, or five minutes).
std::string FirstLine(int64_t fd)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{static_cast<int>(fd), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = read(static_cast<int>(fd), chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}
} // namespace

// A kept child's status comes through its keeper unchanged, and what it started, in its group
// or in a session of its own, has ended by the time it is closed or killed.
TEST(XWorkerProcess, AContainedChildEndsWithEverythingItStarted)
{
    XWorkerProcess exits;
    exits.Contained = true;
    ASSERT_TRUE(exits.Create(Args({"/bin/sh", "-c", "exit 7"}), 0));
    int code = -1;
    exits.Close(60000, &code);
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(exits.Create(Args({"/bin/sh", "-c", "kill -TERM $$"}), 0));
    exits.Close(60000, &code);
    EXPECT_TRUE(exits.ExitedBySignal() && exits.ExitSignal() == SIGTERM);
    XWorkerProcess missing;
    missing.Contained = true;
    EXPECT_FALSE(missing.Create(Args({"/no/such/program"}), 0));

    // Ends at once, leaving one sleeper in its group and one in a session of its own.
    XWorkerProcess leaves;
    leaves.Contained = true;
    ASSERT_TRUE(leaves.Create(Args({"/bin/sh", "-c",
                                    "sleep 300 >/dev/null 2>&1 & echo $!\n"
                                    "setsid sleep 300 >/dev/null 2>&1 & echo $!\n"}),
                              XWP_PIPE_STDOUT));
    const std::vector<pid_t> left = PidLines(ReadAll(leaves.StdoutHandle));
    leaves.Close(60000, &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(left.size(), 2u);
    for (const pid_t pid : left)
        EXPECT_TRUE(Ended(pid)) << pid;

    // Killed while it runs, its session-leaving child with it.
    XWorkerProcess killed;
    killed.Contained = true;
    ASSERT_TRUE(killed.Create(Args({"/bin/sh", "-c", "setsid sleep 300 >/dev/null 2>&1 & echo $!\nexec sleep 300\n"}),
                              XWP_PIPE_STDOUT));
    const std::vector<pid_t> sleeper = PidLines(FirstLine(killed.StdoutHandle));
    ASSERT_EQ(sleeper.size(), 1u);
    EXPECT_TRUE(killed.Kill(SIGKILL));
    killed.Close(60000, &code);
    EXPECT_TRUE(killed.ExitedBySignal() && killed.ExitSignal() == SIGKILL);
    EXPECT_TRUE(Ended(sleeper[0]));
}

// The tool is killed with SIGKILL while its kept child runs: the keeper sees it go and ends
// the child and what the child started in a session of its own.
TEST(XWorkerProcessSpawnTool, AKeptChildEndsWithAKilledParentSetsidIncluded)
{
    XWorkerProcess tool;
    ASSERT_TRUE(tool.Create(Args({MARVONI_TEST_TOOLS_DIR "/xclass-tool", "spawn", "--contained", "/bin/sh", "-c",
                                  "setsid sleep 300 >/dev/null 2>&1 & echo $!\nexec sleep 300\n"}),
                            XWP_PIPE_STDOUT));
    const std::string line = FirstLine(tool.StdoutHandle); // "out: PID"
    const std::vector<pid_t> sleeper = PidLines(line.substr(line.find(' ') + 1));
    ASSERT_EQ(sleeper.size(), 1u) << line;
    ASSERT_TRUE(tool.Kill(SIGKILL));
    int code = 0;
    ASSERT_TRUE(tool.Wait(-1, &code));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!Ended(sleeper[0]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Ended(sleeper[0])) << "the session-leaving child outlived its program";
}
