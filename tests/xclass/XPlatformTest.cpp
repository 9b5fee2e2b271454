/*
 * Tests a layer that gives POSIX builds Windows-style calls. It covers bounded string copies,
 * report channels written to file descriptors, console output converted to UTF-8, file opening by
 * wide name, tick counts, random hex names and mount lookups. The helpers ReadFd, TempFd and
 * CaptureStdout work together: output goes to an unlinked temporary file, which is rewound and
 * read back. The mount tests read the host's real mounts. MountedVolumes needs a private mount
 * namespace and skips itself where one cannot be made.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/TestEnv.h"
#include "common/TestFiles.h"
#include "xclass/XPlatform.h"

namespace {

TEST(XPlatform, BoundedCopies)
{
    char dst[8];
    strcpy(dst, "old");
    errno = 0;
    // "hello" needs 6 bytes with its terminator, so a size of 5 fails, and the destination is
    // emptied rather than left as "old" or half copied.
    EXPECT_EQ(strcpy_s(dst, 5, "hello"), ERANGE); // size == strlen
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(strcpy_s(dst, 6, "hello"), 0);
    EXPECT_STREQ(dst, "hello");
    // A null source is rejected with EINVAL, yet the destination is still emptied; only a null
    // destination leaves nothing to clear.
    EXPECT_EQ(strcpy_s(dst, sizeof dst, nullptr), EINVAL);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(strcpy_s(nullptr, 4, "x"), EINVAL);

    strcpy(dst, "ab");
    EXPECT_EQ(strcat_s(dst, sizeof dst, "cde"), 0);
    EXPECT_STREQ(dst, "abcde");
    // The size check counts the terminator: 5 bytes held, 3 added and 1 terminator make 9, one
    // more than the 8-byte buffer.
    EXPECT_EQ(strcat_s(dst, sizeof dst, "fgh"), ERANGE); // 5 + 3 + 1 > 8
    EXPECT_STREQ(dst, "");
    strcpy(dst, "abcd");
    EXPECT_EQ(strcat_s(dst, 8, "efg"), 0); // exactly fills the buffer
    EXPECT_STREQ(dst, "abcdefg");
    memset(dst, 'x', sizeof dst); // no terminator within size
    errno = 0;
    // With no terminator inside the given size there is no end to append at, so the call fails and
    // writes a terminator at the start.
    EXPECT_EQ(strcat_s(dst, sizeof dst, "a"), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dst[0], 0);
}

// Rewinds before reading because the code under test left the offset at the end of what it wrote;
// reads until end of file or error.
std::string ReadFd(int fd)
{
    std::string data;
    lseek(fd, 0, SEEK_SET);
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(n));
    return data;
}

// The name is unlinked at once, so the file lives only as long as its descriptor and needs no
// cleanup. Returns -1 if mkstemp fails.
int TempFd()
{
    char pattern[] = "/tmp/xplatform-test-XXXXXX";
    const int fd = mkstemp(pattern);
    unlink(pattern);
    return fd;
}

TEST(XPlatform, ReportChannels)
{
    STNStdReport report;
    // A fresh report sends all three channels to descriptor 2, standard error.
    EXPECT_EQ(report.hFileError, 2);
    EXPECT_EQ(report.hFileInfo, 2);
    EXPECT_EQ(report.hFileDebug, 2);
    const int error = TempFd(), info = TempFd(), debug = TempFd();
    ASSERT_GE(error, 0);
    ASSERT_GE(info, 0);
    ASSERT_GE(debug, 0);
    report.hFileError = error;
    report.hFileInfo = info;
    report.hFileDebug = debug;
    // Each Error line is the message, two spaces and the context in brackets, ended by CRLF. A
    // null context, as in the Information call, drops the brackets.
    report.Error(L"x", "y");
    report.Information(L"caf\u00e9", nullptr);
    report.Error(L"ctx", "\xe9t\xe9"); // the context is Windows-1252
    EXPECT_EQ(ReadFd(error), "x  [y]\r\nctx  [\xc3\xa9t\xc3\xa9]\r\n");
    EXPECT_EQ(ReadFd(info), "caf\xc3\xa9\r\n");
    // The debug channel gets every message from both kinds, in call order, each prefixed with its
    // kind.
    EXPECT_EQ(ReadFd(debug),
              "*** Error: x  [y]\r\n*** Information: caf\xc3\xa9\r\n*** Error: ctx  [\xc3\xa9t\xc3\xa9]\r\n");

    STNStdReport silent; // 0 and -1 write nothing
    silent.hFileError = -1;
    silent.hFileDebug = 0;
    silent.hFileInfo = -1;
    silent.Error(L"nothing", nullptr);
    silent.Information(L"nothing", "ctx");
    close(error);
    close(info);
    close(debug);
}

// Captures what a call writes to standard output.
template <typename F>
std::string CaptureStdout(F call)
{
    // The first flush keeps earlier buffered output out of the capture. The second flush pushes
    // the call's output into the temporary file before descriptor 1 is restored.
    fflush(stdout);
    const int saved = dup(1);
    const int fd = TempFd();
    dup2(fd, 1);
    call();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    const std::string data = ReadFd(fd);
    close(fd);
    return data;
}

TEST(XPlatform, ConsoleOutput)
{
    // Each variant must end as UTF-8 on the console: wide text is converted, narrow text passes
    // through byte for byte, and Windows-1252 text is mapped.
    EXPECT_EQ(CaptureStdout([] { XPrintW(L"w\u00e9"); }), "w\xc3\xa9");
    EXPECT_EQ(CaptureStdout([] { XPrintA("raw\xff"); }), "raw\xff");
    EXPECT_EQ(CaptureStdout([] { XPrint1252("\x80\xe9"); }), "\xe2\x82\xac\xc3\xa9");
    EXPECT_EQ(CaptureStdout([] { XTrace(L"n=%d.", 42); }), "n=42.");
}

TEST(XPlatform, WideFileOpen)
{
    // A sentinel that is never dereferenced; the check after the call shows that a failed open
    // leaves the caller's pointer untouched.
    FILE* file = reinterpret_cast<FILE*>(0x1);
    EXPECT_EQ(_wfopen_s(&file, L"/nonexistent-folder/x", L"r"), ENOENT);
    EXPECT_EQ(file, reinterpret_cast<FILE*>(0x1));

    TestTempDir temp;
    const std::string folder = temp.path();
    ASSERT_FALSE(folder.empty());
    // A name with a non-ASCII letter and a blank; the stat below proves the file was made under
    // the UTF-8 bytes of that name.
    const std::wstring path = XStr::FromUTF8(std::string(folder) + "/\u00e9 x.txt").View().data();
    ASSERT_EQ(_wfopen_s(&file, path.c_str(), L"w"), 0);
    fputs("ok", file);
    fclose(file);
    struct stat st;
    EXPECT_EQ(stat((std::string(folder) + "/\xc3\xa9 x.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2);
}

TEST(XPlatform, TickCountIsTheMonotonicClock)
{
    // Read between two readings of CLOCK_MONOTONIC: a wall-clock source (seconds since
    // 1970) would be far outside.
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    const int64_t ticks = GetTickCount64();
    const uint32_t ticks32 = GetTickCount();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Milliseconds are seconds times 1000 plus nanoseconds truncated, so 5 s and 123456789 ns give
    // 5123.
    const int64_t low = static_cast<int64_t>(before.tv_sec) * 1000 + before.tv_nsec / 1000000;
    const int64_t high = static_cast<int64_t>(after.tv_sec) * 1000 + after.tv_nsec / 1000000;
    EXPECT_GE(ticks, low);
    EXPECT_LE(ticks, high);
    // Unsigned subtraction keeps this check right even if the 32-bit count wrapped between the two
    // readings.
    EXPECT_LE(ticks32 - static_cast<uint32_t>(low), static_cast<uint32_t>(high - low));

    const uint32_t start = GetTickCount();
    Sleep(20);
    // After a 20 ms sleep the 32-bit count must have moved at least that far; unsigned subtraction
    // again covers a wrap.
    EXPECT_GE(GetTickCount() - start, 20u);
}

TEST(XPlatform, RandomNames)
{
    const std::string a = XRandomHex32().ToUTF8String();
    const std::string b = XRandomHex32().ToUTF8String();
    EXPECT_EQ(a.size(), 32u);
    // Only upper-case hex digits are allowed, exactly 32 of them.
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(XPlatformVolumes, MountPointsFromMountinfo)
{
    // These use the host's real mounts, so they rely only on "/" and /proc, which any Linux system
    // running the test has.
    EXPECT_EQ(XGetMountPoint(L"/").ToUTF8String(), "/");
    EXPECT_EQ(XGetMountPoint(L"/proc/self/status").ToUTF8String(), "/proc");
    EXPECT_EQ(XGetMountType(L"/proc").ToUTF8String(), "proc");
    // A path that does not exist yet belongs to the volume of its nearest folder.
    EXPECT_EQ(XGetMountPoint(L"/proc/no/such/thing").ToUTF8String(), "/proc");
    // A relative path has no mount point and gives an empty string rather than a guess.
    EXPECT_TRUE(XGetMountPoint(L"relative/path").IsEmpty());
    EXPECT_FALSE(XIsVolumeRemote(L"/"));
}

TEST(XPlatformVolumes, VolumeRootFolders)
{
    // USER is set to alice, so the user's folders are /media/alice and /run/media/alice. Another
    // user's folder, or a folder beneath the user's own, is no volume root.
    TestEnvScope user("USER", "alice");
    EXPECT_TRUE(XIsVolumeRootFolder(L"/media"));
    EXPECT_TRUE(XIsVolumeRootFolder(L"/media/alice/"));
    EXPECT_TRUE(XIsVolumeRootFolder(L"/run/media/alice"));
    EXPECT_TRUE(XIsVolumeRootFolder(L"/mnt/"));
    EXPECT_FALSE(XIsVolumeRootFolder(L"/media/alice/disk"));
    EXPECT_FALSE(XIsVolumeRootFolder(L"/run/media/bob/"));
    EXPECT_FALSE(XIsVolumeRootFolder(L""));
    EXPECT_FALSE(XIsVolumeRootFolder(L"/"));
}

// Volumes of its own in a private mount namespace (skipped where that is not allowed).
TEST(XPlatformVolumes, MountedVolumes)
{
    // Static, so the unshare is tried once per run. Making "/" recursively private keeps the
    // mounts made below from spreading out of the namespace.
    static bool entered = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!entered)
        GTEST_SKIP() << "no private mount namespace here";
    TestTempDir temp;
    const std::string root = temp.path();
    ASSERT_FALSE(root.empty());
    // Blanks and backslashes are escaped in mountinfo.
    const std::string volume = root + "/my vol\\x";
    ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    // A missing path under the new volume still resolves to the volume, and the escaped name must
    // come back exactly as given.
    EXPECT_EQ(XGetMountPoint(XStr::FromUTF8(volume + "/missing/file")).ToUTF8String(), volume);
    EXPECT_EQ(XGetMountType(XStr::FromUTF8(volume)).ToUTF8String(), "tmpfs");

    // A later mount on the same point hides the earlier one.
    ASSERT_EQ(mount("proc", volume.c_str(), "proc", 0, nullptr), 0) << strerror(errno);
    EXPECT_EQ(XGetMountType(XStr::FromUTF8(volume)).ToUTF8String(), "proc");
    // MNT_DETACH removes only the topmost mount, here proc; the second call removes the tmpfs
    // under it, so nothing is left on the temporary folder.
    umount2(volume.c_str(), MNT_DETACH);

    umount2(volume.c_str(), MNT_DETACH);
}

} // namespace
