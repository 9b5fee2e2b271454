// Whether other programs have a file open, asked before a source is deleted or moved to the
// trash after its conversion: a file a program is still writing is not finished, and one a
// player or editor holds open is still wanted.
//
// The answer comes from a lease (fcntl F_SETLEASE), which the kernel grants only while no one
// else has the file open in a conflicting way. Where no lease can be had (a file of another
// user, a volume without leases, leases switched off, not a regular file) every process's
// descriptors in /proc are looked at instead. That sees descriptors only, not a mapping kept
// after its descriptor was closed, and cannot look into processes of other users without
// privilege (in a container, into some not even with it), which leaves the answer Unknown.
// Unknown is to be taken as in use.
//
// A lease holder is sent a signal when someone opens the file meanwhile, SIGIO by default,
// which would end the process. These functions ask for SIGURG instead, ignored by default and
// handled by nothing here, and then take the process off the descriptor as the signal's
// receiver, so no signal is sent at all; no process-wide handler is touched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "xclass/XFileIdentity.h"

enum class XFileUse { Free, InUse, Unknown };

// Whether any process, this one included, has the file open for writing. Unknown when the path
// cannot be opened or, without a lease, when not every process could be looked at; InUse when
// opening it would wait on another process's lease.
XFileUse XFileOpenForWriting(const std::string& path);

// Runs action (the deletion, the move to the trash) only when no descriptor anywhere, this
// process's included, has the file open, and answers Free only when it ran; *succeeded (when
// given) is what the action returned, false when it did not run. Under a lease, a process that
// opens the file while the action runs waits until the action is done, so nothing gets in
// between the check and the deletion; the action therefore must not open the file itself (it
// would wait on its own lease): unlink or rename it, do not copy it. Without a lease the check
// and the action are two steps. Unknown, which leaves the file alone, also when the path cannot
// be opened or names another file by the time it is checked. An XHeldFile of the same file must
// be closed first: its descriptor counts like any other.
XFileUse XWithSoleUse(const std::string& path, const std::function<bool()>& action, bool* succeeded = nullptr);

// Whether a file may be taken as one its writer has finished, judged by its times alone: a
// recorder or a downloader that adds a piece now and then leaves the file alone between pieces.
enum class XFileRest {
    AtRest, // neither written nor given new times for long enough
    Recent, // written, or its times set, within the last XFileRestSeconds
    Future, // a time after now: a clock was wrong, here or where the file was written
    Unseen, // on a volume that cannot show every writer, and not untouched for XFileUnseenRestSeconds
    // On a volume that answers from a cache (XVolumeSight::Remote), judged by the program's own
    // two looks alone (XFileLook):
    Unlooked,      // a look could not be taken
    ChangedLooked, // the two looks differ
    LookedBriefly, // the same, but less than XFileLooksApartSeconds apart
};
constexpr int64_t XFileRestSeconds = 30;
// On a network share or a stacked volume a writer elsewhere is seen by nothing but the times it
// leaves: a recorder writing every minute or two must show at least one piece within this.
constexpr int64_t XFileUnseenRestSeconds = 300;

// The last time the file was written or had its times set: the later of its modification time,
// which anyone may set back (a downloader keeping the server's time), and its change time,
// which no one can. In seconds of the epoch.
int64_t XFileLastTouchedSeconds(const XFileStamp& stamp);
// How long the file has rested before nowSeconds. writersHidden: it is on a volume where neither
// a lease nor the look at /proc sees every writer (XFileSystemHidesWriters).
XFileRest XFileRestOf(const XFileStamp& stamp, int64_t nowSeconds, bool writersHidden);

// What a volume's answers about its files can show of their writers.
enum class XVolumeSight {
    // A file system of this machine: every writer is a process here, which a lease or /proc
    // shows, and the times come from this machine's clock.
    Full,
    // A stack over such a file system (overlay, eCryptfs): a writer of the file beneath is
    // unseen, but the times still come from this clock and are read afresh.
    Stacked,
    // A network or FUSE file system, a cluster's, or one not known here: a writer elsewhere is
    // unseen, the attributes may come from a cache up to a minute old (sshfs, NFS), inodes may
    // be numbered by path, so that a file renamed over another keeps its number, and the times
    // come from another computer's clock, which may be far ahead or behind. Nothing but what
    // the program itself sees change tells whether such a file is at rest.
    Remote,
};
XVolumeSight XFileSystemSight(int64_t type);
// The same for the volume the path is on; Remote when it cannot be told.
XVolumeSight XVolumeSightOf(const std::string& path);
// Whether on a volume of this file-system type (statfs's f_type) a writer can be at work that
// no lease and no descriptor here shows: every sight but Full.
bool XFileSystemHidesWriters(int64_t type);

// The program's own look at a file, past what this machine keeps of it (the kernel's
// attributes and pages): the stamp the volume gives now, a digest of the file's bytes where
// they change (XLookAtFile) as read now, and when on this machine's steady clock. A cache of
// the server's own (sshfs keeps one) only time gets past: two looks alike, far enough apart,
// are the one sign of rest a Remote volume gives that neither a cache nor another computer's
// clock can fake. The bytes catch a newer version renamed over the name where inodes are
// numbered by path and the attributes are still the old file's, and an edit in place that
// keeps the size and the time.
struct XFileLook {
    bool taken = false;
    XFileStamp stamp;
    uint64_t endDigest = 0;
    int64_t atMilliseconds = 0; // CLOCK_MONOTONIC
};
// The longest time for which a network or FUSE volume answers from a cache (sshfs and NFS
// keep attributes up to a minute): the later of two looks this far apart shows the file as it
// was after the first was taken.
constexpr int64_t XFileLooksApartSeconds = 60;
// Opens the file and asks for its attributes past the cache (statx with AT_STATX_FORCE_SYNC,
// else after reading its end, which NFS answers with fresh attributes), then reads where
// editors write and writers append: its first and last MiB and 64 KiB at sixteen places across
// the rest. Not taken when the path cannot be opened or is no regular file.
XFileLook XLookAtFile(const std::string& path);
// The stamp of the file the path names as its volume answers now, past this machine's cache of
// its attributes (an open, then statx with AT_STATX_FORCE_SYNC); one that does not exist when
// it cannot be opened. The size a network or FUSE volume gives through a plain stat may be the
// one this machine's own writes left, whatever the server did to the file since.
XFileStamp XFreshStampOf(const std::string& path);

// The digest XLookAtFile takes of the open file's bytes, read from the server past this
// machine's pages; false when a read fails.
bool XSampledDigest(int fd, int64_t size, uint64_t& digest);
// How a file has rested: on a Remote volume by the two looks, and by its times where they say
// it was written within the rests above (a time ahead, from a clock that is off, is not
// trusted); elsewhere by its times as XFileRestOf says, the looks not needed.
XFileRest XFileRestOf(const XFileStamp& stamp, int64_t nowSeconds, XVolumeSight sight, const XFileLook& first,
                      const XFileLook& last);
// Tests replace the minute between looks by a few seconds: none in the program.
void XSetLooksApartHook(int64_t (*seconds)());

// Tests make files "long ago" by setting their modification time back, but the change time
// they cannot set: a hook that knows such a file by its whole stamp (any later write, rename
// or new time changes it) answers the change time it stands for. None in the program.
using XChangeTimeHook = bool (*)(const XFileStamp& stamp, int64_t* changedSeconds);
void XSetChangeTimeHook(XChangeTimeHook hook);

// Looks through every process's open descriptors in /proc for the file with this device and
// inode: InUse when one is found (only those open for writing when writersOnly), Unknown when
// none is but some process could not be looked at, else Free. ignoreFd, when not -1, is a
// descriptor of this process left out.
XFileUse XScanOpenDescriptors(uint64_t device, uint64_t inode, bool writersOnly, int ignoreFd = -1);

// A source held open for the length of its conversion, so that what became of its content can
// be told afterwards even when its name is gone. A source that was only unlinked or moved to
// another folder while ffmpeg read it was read whole; one written to meanwhile was not.
// Not shared between threads.
class XHeldFile {
public:
    XHeldFile() = default;
    // Holds the file (by its path alone: nothing is read through it); isOpen() tells whether that worked.
    explicit XHeldFile(const std::string& path);
    ~XHeldFile() { close(); }
    XHeldFile(const XHeldFile&) = delete;
    XHeldFile& operator=(const XHeldFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The file as it was when opened; one that does not exist when it could not be opened.
    const XFileStamp& atOpen() const { return m_atOpen; }
    // Whether the open file still has the device, inode, size and modification time it had
    // when opened. Its change time is left out: an unlink or a rename moves it but leaves the
    // content as it was. An edit in place that keeps the size and sets the modification time
    // back is not seen here; a stamp of the path (XFileStampOf) sees it. False once closed.
    bool sameContent() const;
    // Asks the file's volume for its attributes past this machine's cache; waits as long as the
    // volume does (a share that does not answer: until it does, or the thread is killed while
    // the question is still the kernel's to hand over). False when it cannot be asked.
    bool volumeAnswers() const;
    void close();

private:
    int m_fd = -1;
    XFileStamp m_atOpen;
};
