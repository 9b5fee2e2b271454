// Whether other processes have a file open, asked of real child processes holding real files,
// both through leases and through the look at /proc; and what an open descriptor tells about
// a file renamed, unlinked or written to while it was held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/MediaTestFiles.h"
#include "common/TestFiles.h"
#include "xclass/XFileInUse.h"

extern char** environ;

namespace {

// Polls until the condition holds or thirty seconds have passed; whether it came to hold.
template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A shell running the script with the file as $1, its standard input a pipe that end()
// closes and its standard output a pipe that output() reads to the end.
class Child {
public:
    Child(const std::string& script, const std::string& file)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {"sh", "-c", script.c_str(), "sh", file.c_str(), nullptr};
        if (posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Child() { end(); }

    pid_t pid() const { return m_pid; }
    // Waits until the child's descriptor 3 is the file.
    bool holds(const XFileId& file) const
    {
        const std::string link = "/proc/" + std::to_string(m_pid) + "/fd/3";
        return m_pid > 0 && WaitFor([&] { return XFileIdOf(link) == file; });
    }
    // Everything the child writes until it exits.
    std::string output()
    {
        std::string text;
        char chunk[256];
        ssize_t n;
        while ((n = ::read(m_out, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }
    // Ends its input, and with it the child; its exit status.
    int end()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        if (m_pid > 0)
            waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
};

const char* const kHoldForWriting = "exec 3>>\"$1\"; read x; exit 0";
const char* const kHoldForReading = "exec 3<\"$1\"; read x; exit 0";

// Whether the kernel has started to break a lease on the file, as /proc/locks shows it.
bool LeaseBreaking(const struct stat& file)
{
    char id[64];
    snprintf(id, sizeof id, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
             static_cast<unsigned long long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("BREAKING") != std::string::npos && line.find(id) != std::string::npos)
            return true;
    }
    return false;
}

class FileInUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = dir.file("clip.mov");
        WriteTextFile(file, "frames");
        id = XFileIdOf(file);
        ASSERT_TRUE(id.exists);
    }
    // No holder found: Free, or Unknown when some process could not be looked at (even root
    // cannot look into every process in a container).
    static bool NoneFound(XFileUse use) { return use == XFileUse::Free || use == XFileUse::Unknown; }

    TestTempDir dir;
    std::string file;
    XFileId id;
};

} // namespace

TEST_F(FileInUse, AWriterInAnotherProcessIsSeenUntilItEnds)
{
    Child writer(kHoldForWriting, file);
    ASSERT_TRUE(writer.holds(id));
    EXPECT_EQ(XFileOpenForWriting(file), XFileUse::InUse);
    EXPECT_EQ(XScanOpenDescriptors(id.device, id.inode, true), XFileUse::InUse);
    bool ran = false, succeeded = true;
    const auto run = [&] { return ran = true; };
    EXPECT_EQ(XWithSoleUse(file, run, &succeeded), XFileUse::InUse);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(succeeded);

    EXPECT_EQ(writer.end(), 0);
    EXPECT_EQ(XFileOpenForWriting(file), XFileUse::Free);
    EXPECT_TRUE(NoneFound(XScanOpenDescriptors(id.device, id.inode, true)));
    EXPECT_EQ(XFileOpenForWriting(dir.file("missing.mov")), XFileUse::Unknown);
}

TEST_F(FileInUse, AReaderIsNoWriterButTheFileIsNotSolelyOurs)
{
    Child reader(kHoldForReading, file);
    ASSERT_TRUE(reader.holds(id));
    EXPECT_EQ(XFileOpenForWriting(file), XFileUse::Free);
    EXPECT_TRUE(NoneFound(XScanOpenDescriptors(id.device, id.inode, true)));
    EXPECT_EQ(XScanOpenDescriptors(id.device, id.inode, false), XFileUse::InUse);
    bool ran = false;
    EXPECT_EQ(XWithSoleUse(file, [&] { return ran = true; }), XFileUse::InUse);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(PathExists(file));
}

TEST_F(FileInUse, AFileNobodyHoldsIsDeleted)
{
    bool succeeded = false;
    const auto remove = [&] { return unlink(file.c_str()) == 0; };
    const auto fail = [] { return false; };
    EXPECT_EQ(XWithSoleUse(file, remove, &succeeded), XFileUse::Free);
    EXPECT_TRUE(succeeded);
    EXPECT_FALSE(PathExists(file));
    // What the action answers is passed on; a file gone already is not looked at.
    EXPECT_EQ(XWithSoleUse(file, fail, &succeeded), XFileUse::Unknown);
    EXPECT_FALSE(succeeded);
    WriteTextFile(file, "frames");
    succeeded = true;
    EXPECT_EQ(XWithSoleUse(file, fail, &succeeded), XFileUse::Free);
    EXPECT_FALSE(succeeded);
    EXPECT_TRUE(PathExists(file));
}

TEST_F(FileInUse, ThisProcesssOwnDescriptorsCountToo)
{
    {
        XHeldFile held(file);
        ASSERT_TRUE(held.isOpen());
        bool ran = false;
        EXPECT_EQ(XWithSoleUse(file, [&] { return ran = true; }), XFileUse::InUse);
        EXPECT_FALSE(ran);
        EXPECT_EQ(XFileOpenForWriting(file), XFileUse::Free);
    }
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(XFileOpenForWriting(file), XFileUse::InUse);
    // The scan leaves out the one descriptor it is told to, and only that one.
    EXPECT_EQ(XScanOpenDescriptors(id.device, id.inode, true), XFileUse::InUse);
    EXPECT_TRUE(NoneFound(XScanOpenDescriptors(id.device, id.inode, false, fd)));
    close(fd);
    EXPECT_EQ(XWithSoleUse(file, [&] { return unlink(file.c_str()) == 0; }), XFileUse::Free);
    EXPECT_FALSE(PathExists(file));
}

// A process that opens the file while the action runs gets it only after the deletion: it
// finds its path gone by then. Its open starts the lease's break, which is waited for, and
// the break's signal must not end this process.
TEST_F(FileInUse, NothingOpensTheFileBetweenTheCheckAndTheDeletion)
{
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const bool leases = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
    const int why = errno;
    close(probe);
    if (!leases)
        GTEST_SKIP() << "no leases here: " << strerror(why);
    std::unique_ptr<Child> late;
    bool breaking = false;
    const XFileUse use = XWithSoleUse(file, [&] {
        late =
            std::make_unique<Child>("exec 3<\"$1\" && if [ -e \"$1\" ]; then echo present; else echo gone; fi", file);
        breaking = WaitFor([&] { return LeaseBreaking(st); });
        return unlink(file.c_str()) == 0;
    });
    ASSERT_EQ(use, XFileUse::Free);
    ASSERT_TRUE(late);
    EXPECT_TRUE(breaking) << "the late open never reached the lease";
    EXPECT_EQ(late->output(), "gone\n");
    EXPECT_EQ(late->end(), 0);
}

// A FIFO takes no lease, so the answers come from the look at /proc.
TEST_F(FileInUse, WithoutALeaseTheDescriptorsAreLookedAt)
{
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const XFileId pipeId = XFileIdOf(fifo);
    {
        Child writer("exec 3<>\"$1\"; read x; exit 0", fifo);
        ASSERT_TRUE(writer.holds(pipeId));
        EXPECT_EQ(XFileOpenForWriting(fifo), XFileUse::InUse);
        bool ran = false;
        EXPECT_EQ(XWithSoleUse(fifo, [&] { return ran = true; }), XFileUse::InUse);
        EXPECT_FALSE(ran);
    }
    {
        Child reader(kHoldForReading, fifo);
        // The shell's open of the FIFO for reading waits for a writer; this one goes at once.
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(reader.holds(pipeId));
        close(fd);
        EXPECT_TRUE(NoneFound(XFileOpenForWriting(fifo)));
        EXPECT_EQ(XWithSoleUse(fifo, [] { return true; }), XFileUse::InUse);
    }
    bool ran = false;
    const XFileUse use = XWithSoleUse(fifo, [&] { return ran = unlink(fifo.c_str()) == 0; });
    EXPECT_TRUE(NoneFound(use));
    EXPECT_EQ(ran, use == XFileUse::Free);
    EXPECT_EQ(PathExists(fifo), !ran);
}

TEST_F(FileInUse, AHeldFileMovedOrUnlinkedKeepsItsContent)
{
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0700), 0);
    const std::string moved = dir.file("elsewhere/clip.mov");
    XHeldFile held(file);
    ASSERT_TRUE(held.isOpen());
    EXPECT_TRUE(held.atOpen() == XFileStampOf(file));
    EXPECT_TRUE(held.sameContent());

    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    EXPECT_TRUE(held.sameContent());

    ASSERT_EQ(unlink(moved.c_str()), 0);
    EXPECT_TRUE(held.sameContent());

    held.close();
    EXPECT_FALSE(held.isOpen());
    EXPECT_FALSE(held.sameContent()) << "nothing is known of a file let go";
}

TEST_F(FileInUse, AHeldFileWrittenToHasOtherContent)
{
    XHeldFile grown(file);
    ASSERT_TRUE(grown.isOpen());
    std::ofstream(file, std::ios::app) << " more";
    EXPECT_FALSE(grown.sameContent());

    // Rewritten with the same size: the new modification time tells (once the clock has moved
    // on from the one it had). Set back to the old one, only the path's stamp does: its change
    // time moved on with that write.
    XHeldFile rewritten(file);
    const XFileStamp before = rewritten.atOpen();
    const std::string takes[2] = {std::string(static_cast<size_t>(before.size), 'x'),
                                  std::string(static_cast<size_t>(before.size), 'y')};
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned round = 0;
    EXPECT_TRUE(WaitFor([&] {
        const std::string& take = takes[round++ % 2];
        const bool written = pwrite(fd, take.data(), take.size(), 0) == static_cast<ssize_t>(take.size());
        const XFileStamp now = XFileStampOfDescriptor(fd);
        return written &&
               (now.modifiedSeconds != before.modifiedSeconds || now.modifiedNanoseconds != before.modifiedNanoseconds);
    }));
    EXPECT_FALSE(rewritten.sameContent());
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(before.modifiedSeconds);
    times[1].tv_nsec = static_cast<long>(before.modifiedNanoseconds);
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    EXPECT_TRUE(rewritten.sameContent()) << "size and modification time as they were";
    EXPECT_FALSE(XFileStampOf(file) == before);
}

TEST(FileInUseHeld, AFileThatCannotBeOpenedIsNotHeld)
{
    TestTempDir dir;
    XHeldFile held(dir.file("missing.mov"));
    EXPECT_FALSE(held.isOpen());
    EXPECT_FALSE(held.atOpen().id.exists);
    EXPECT_FALSE(held.sameContent());
}

namespace {

struct RestRow {
    const char* name;
    int64_t modifiedAgo, changedAgo; // seconds before now; negative: after now
    bool writersHidden;
    XFileRest expected;
    // On a network or FUSE volume, the program's two looks: whether each was taken, and how
    // the second differs from the first.
    bool remote = false;
    int64_t apartSeconds = 0, grewBy = 0, laterBySeconds = 0;
    bool otherEnd = false; // other last bytes
    bool firstTaken = true, lastTaken = true;
};

void PrintTo(const RestRow& row, std::ostream* out)
{
    *out << row.name;
}

class FileRest : public ::testing::TestWithParam<RestRow> {};

} // namespace

// The later of the two times counts: a modification time set back leaves the change time of
// the moment it was set. On a network or FUSE volume the looks decide, and a time that says
// "written moments ago" keeps; elsewhere the times decide as ever and no look is asked for.
TEST_P(FileRest, TheLaterOfBothTimesMustHaveRestedLongEnough)
{
    const RestRow& row = GetParam();
    const int64_t now = 1'800'000'000;
    XFileLook first, last;
    first.taken = row.remote && row.firstTaken;
    first.stamp.id = {7, 42, true};
    first.stamp.size = 1000;
    first.stamp.modifiedSeconds = now - row.modifiedAgo;
    first.stamp.changedSeconds = now - row.changedAgo;
    first.endDigest = 0x1234;
    first.atMilliseconds = 5000;
    if (row.remote) {
        last = first;
        last.taken = row.lastTaken;
        last.stamp.size += row.grewBy;
        last.stamp.modifiedSeconds += row.laterBySeconds;
        last.stamp.changedSeconds += row.laterBySeconds;
        last.endDigest ^= row.otherEnd ? 1 : 0;
        last.atMilliseconds += row.apartSeconds * 1000;
    } else {
        EXPECT_EQ(XFileRestOf(first.stamp, now, row.writersHidden), row.expected);
    }
    const XVolumeSight sight = row.remote          ? XVolumeSight::Remote
                               : row.writersHidden ? XVolumeSight::Stacked
                                                   : XVolumeSight::Full;
    EXPECT_EQ(XFileRestOf(first.stamp, now, sight, first, last), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileRest,
    ::testing::Values(RestRow{"untouched_for_ten_minutes", 600, 600, false, XFileRest::AtRest},
                      RestRow{"written_a_second_ago", 1, 1, false, XFileRest::Recent},
                      RestRow{"time_set_back_after_a_write", 600, 1, false, XFileRest::Recent},
                      RestRow{"just_past_the_margin", 31, 31, false, XFileRest::AtRest},
                      RestRow{"time_set_ahead", -3600, 600, false, XFileRest::Future},
                      RestRow{"server_clock_a_second_ahead", -1, -1, false, XFileRest::Recent},
                      RestRow{"shared_volume_written_a_minute_ago", 60, 60, true, XFileRest::Unseen},
                      RestRow{"shared_volume_time_set_back", 3600, 120, true, XFileRest::Unseen},
                      RestRow{"shared_volume_untouched_ten_minutes", 600, 600, true, XFileRest::AtRest},
                      RestRow{"shared_volume_written_now", 0, 0, true, XFileRest::Recent}),
    [](const ::testing::TestParamInfo<RestRow>& info) { return std::string(info.param.name); });

// A network or FUSE volume: the looks, and the times where they say "written moments ago"
// (a writer that pauses); a time ahead, or far behind, says nothing.
INSTANTIATE_TEST_SUITE_P(
    RemoteRows, FileRest,
    ::testing::Values(
        RestRow{"remote_unchanged_a_minute", 600, 600, true, XFileRest::AtRest, true, 60},
        RestRow{"remote_written_moments_before", 2, 2, true, XFileRest::Recent, true, 60},
        RestRow{"remote_written_two_minutes_before", 120, 120, true, XFileRest::Unseen, true, 60},
        RestRow{"remote_unchanged_briefly", 3600, 3600, true, XFileRest::LookedBriefly, true, 59},
        RestRow{"remote_clock_ten_minutes_behind", 600, 600, true, XFileRest::LookedBriefly, true, 3},
        RestRow{"remote_clock_a_day_ahead", -86400, -86400, true, XFileRest::AtRest, true, 90},
        RestRow{"remote_written_during_run", 3600, 3600, true, XFileRest::ChangedLooked, true, 90, 4096, 1},
        RestRow{"remote_written_in_place_same_size", 3600, 3600, true, XFileRest::ChangedLooked, true, 90, 0, 1, true},
        RestRow{"remote_renamed_over_same_times", 3600, 3600, true, XFileRest::ChangedLooked, true, 90, 0, 0, true},
        RestRow{"remote_first_look_missing", 3600, 3600, true, XFileRest::Unlooked, true, 90, 0, 0, false, false},
        RestRow{"remote_last_look_missing", 3600, 3600, true, XFileRest::Unlooked, true, 90, 0, 0, false, true, false}),
    [](const ::testing::TestParamInfo<RestRow>& info) { return std::string(info.param.name); });

// statfs's f_type of the volumes whose writers a lease or /proc cannot all show, and of some
// whose writers they can.
TEST(FileRestVolumes, SharedAndStackedFileSystemsHideWriters)
{
    EXPECT_EQ(XFileSystemSight(0xEF53), XVolumeSight::Full);
    EXPECT_EQ(XFileSystemSight(0x794c7630), XVolumeSight::Stacked);
    for (const int64_t remote : {0x65735546LL /* FUSE */, 0x6969LL /* NFS */, 0xFE534D42LL /* SMB2 */,
                                 0x01021997LL /* 9p */, 0x12345678LL /* not known here */})
        EXPECT_EQ(XFileSystemSight(remote), XVolumeSight::Remote) << std::hex << remote;
    for (const int64_t hidden : {0x65735546LL /* FUSE */, 0x794c7630LL /* overlay */, 0x6969LL /* NFS */,
                                 0xFF534D42LL /* CIFS */, 0xFE534D42LL /* SMB2 */, 0x01021997LL /* 9p */})
        EXPECT_TRUE(XFileSystemHidesWriters(hidden)) << std::hex << hidden;
    for (const int64_t seen : {0xEF53LL /* ext4 */, 0x01021994LL /* tmpfs */, 0x9123683ELL /* btrfs */,
                               0x58465342LL /* xfs */, 0x4d44LL /* FAT */})
        EXPECT_FALSE(XFileSystemHidesWriters(seen)) << std::hex << seen;
    TestTempDir dir;
    EXPECT_NE(XVolumeSightOf(dir.file("missing/clip.mov")), XVolumeSight::Full)
        << "what cannot be told is taken as hidden";
}

// A look reads what the file holds at its end, not only its attributes: two files alike in
// size but for their last byte are told apart; a file looked at again gives the same look.
TEST(FileLook, ALookReadsTheBytesAtTheEnd)
{
    TestTempDir dir;
    std::string data = TestPattern(200000, 3);
    WriteTextFile(dir.file("a.mov"), data);
    data.back() ^= 1;
    WriteTextFile(dir.file("b.mov"), data);
    const XFileLook a = XLookAtFile(dir.file("a.mov")), b = XLookAtFile(dir.file("b.mov"));
    const XFileLook again = XLookAtFile(dir.file("a.mov"));
    ASSERT_TRUE(a.taken && b.taken && again.taken);
    EXPECT_EQ(a.stamp.size, 200000);
    EXPECT_NE(a.endDigest, b.endDigest);
    EXPECT_TRUE(again.stamp == a.stamp && again.endDigest == a.endDigest && again.atMilliseconds >= a.atMilliseconds);
    EXPECT_FALSE(XLookAtFile(dir.file("missing.mov")).taken);
    EXPECT_FALSE(XLookAtFile(dir.path()).taken) << "a folder is no file to look at";
}

// A real file written now and given an old modification time has still rested for no time.
TEST_F(FileInUse, ATimeSetBackIsNotRest)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const XFileStamp stamp = XFileStampOf(file);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    EXPECT_LE(stamp.modifiedSeconds, now - 3600);
    EXPECT_EQ(XFileRestOf(stamp, now, false), XFileRest::Recent);
    EXPECT_GE(XFileLastTouchedSeconds(stamp), now - 2);
}
