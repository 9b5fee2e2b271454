// The tidy-up of killed runs reads the names it finds in every folder an output goes to: any
// bytes a person, a sync tool or another machine gave a file. Whatever the name, a file whose
// name does not carry this machine's own token is never removed, and nothing but the file
// looked at is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "xclass/XTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        const std::string path = fuzz::PrivateFolder() + "names/";
        mkdir(path.c_str(), 0700);
        return path;
    }();
    static const std::string machine = [] {
        const std::string id = XTempOwnedId().ToUTF8String();
        return id.substr(id.rfind('-') + 1);
    }();
    std::string name(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
    for (char& c : name) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        return 0;
    const std::string path = folder + name;
    const std::string neighbour = folder + "neighbour.mkv";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return 0;
    close(fd);
    const int other = open(neighbour.c_str(), O_WRONLY | O_CREAT, 0600);
    if (other >= 0)
        close(other);
    // Left long ago: only the name decides.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    utimensat(AT_FDCWD, neighbour.c_str(), times, AT_SYMLINK_NOFOLLOW);

    const int removed = XRemoveStaleTemporaries(XStr::FromUTF8(folder));
    const bool gone = access(path.c_str(), F_OK) != 0;
    fuzz::Check(removed == (gone ? 1 : 0), "the count is not what went", name);
    fuzz::Check(!gone || name.find(machine) != std::string::npos, "a name without this machine's token went", name);
    fuzz::Check(access(neighbour.c_str(), F_OK) == 0, "another file went", name);
    unlink(path.c_str());
    return 0;
}
