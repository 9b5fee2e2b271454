// Files a test made "a while ago". A test sets a source's modification time back, as a user's
// files are old, but the change time says "now", and no one can set it back: the program would
// take every such source for one still being written. So the test notes each file it set back,
// by its whole stamp, in a list that it and the tools it starts read (MARVONI_TEST_RESTED_FILES),
// and their hook (XSetChangeTimeHook) reads the change time of a noted file as its modification
// time. Any later write, rename or new time moves the change time, and the note no longer fits.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "xclass/XFileIdentity.h"
#include "xclass/XFileInUse.h"

namespace rested_files_detail {

constexpr const char* kVariable = "MARVONI_TEST_RESTED_FILES";

inline bool Hook(const XFileStamp& stamp, int64_t* changedSeconds)
{
    const char* list = getenv(kVariable);
    if (!list || !*list)
        return false;
    std::ifstream in(list);
    unsigned long long device = 0, inode = 0;
    long long changed = 0, changedNanoseconds = 0, modified = 0;
    while (in >> device >> inode >> changed >> changedNanoseconds >> modified) {
        // Not the device: an overlay mount shows the file of its upper folder under its own.
        (void)device;
        if (inode == stamp.id.inode && changed == stamp.changedSeconds &&
            changedNanoseconds == stamp.changedNanoseconds) {
            *changedSeconds = modified;
            return true;
        }
    }
    return false;
}

// A source on a network or FUSE volume rests only when two looks at it a minute apart agree:
// a test that means a run to see rest gives the seconds it lets them be apart instead.
constexpr const char* kLooksApartVariable = "MARVONI_TEST_LOOKS_APART";

inline int64_t LooksApart()
{
    const char* seconds = getenv(kLooksApartVariable);
    return seconds ? std::atoll(seconds) : XFileLooksApartSeconds;
}

} // namespace rested_files_detail

// In a tool: reads the test's list and its seconds between looks when it gave them.
inline void InstallRestedFilesHook()
{
    if (getenv(rested_files_detail::kVariable))
        XSetChangeTimeHook(&rested_files_detail::Hook);
    if (getenv(rested_files_detail::kLooksApartVariable))
        XSetLooksApartHook(&rested_files_detail::LooksApart);
}

// Notes the file as it is now (a link itself, not its target, when followLinks is false).
inline void NoteRestedFile(const std::string& path, bool followLinks = true)
{
    using namespace rested_files_detail;
    if (!getenv(kVariable)) {
#ifdef MARVONI_TEST_CLIPS_DIR
        const std::string folder = MARVONI_TEST_CLIPS_DIR;
#else
        const char* tmp = getenv("TMPDIR");
        const std::string folder = tmp && *tmp ? tmp : "/tmp";
#endif
        ::mkdir(folder.c_str(), 0755);
        const std::string list = folder + "/rested-" + std::to_string(::getpid()) + ".list";
        ::unlink(list.c_str()); // a list of an earlier process with this number
        setenv(kVariable, list.c_str(), 1);
        static const struct Remover {
            std::string path;
            ~Remover() { ::unlink(path.c_str()); }
        } remover{list};
    }
    XSetChangeTimeHook(&Hook);
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return;
    char line[160];
    const int length =
        snprintf(line, sizeof line, "%llu %llu %lld %lld %lld\n", static_cast<unsigned long long>(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_ctim.tv_sec),
                 static_cast<long long>(st.st_ctim.tv_nsec), static_cast<long long>(st.st_mtim.tv_sec));
    const int fd = ::open(getenv(kVariable), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line, static_cast<size_t>(length)) != length)
        perror("rested files");
    ::close(fd);
}
