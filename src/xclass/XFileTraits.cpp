/*
 * Takes a snapshot of a regular file's permission bits, owner, group, a digest of its extended
 * attributes and a digest of its sampled bytes folded with its size, and compares two such
 * snapshots. XFileTraitsChange names a difference only when the byte digests agree, so that a
 * change time that moved can be put down to a chmod, a chown or an attribute set rather than to
 * new content.
 */
#include "xclass/XFileTraits.h"

#include "xclass/XFileInUse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The seed every attribute digest starts from, so that two files without attributes give the same
// digest.
constexpr uint64_t kDigestStart = 1469598103934665603ull;

// Folds each byte into the digest by exclusive-or and a multiplication that wraps at 64 bits; the
// order of the bytes matters.
void Mix(uint64_t& digest, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        digest = (digest ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
}

// The names and values of the extended attributes, in the order the volume lists them.
bool AttributesDigest(int fd, uint64_t& digest)
{
    digest = kDigestStart;
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    // A negative size means the names could not be listed; only a volume that has no extended
    // attributes at all counts as unchanged.
    if (size < 0)
        return errno == ENOTSUP; // a volume without them: none changed
    // The extra byte keeps the buffer non-empty when the list is empty; a list that grew since its
    // size was asked makes the second call fail, and the digest is then not taken.
    std::vector<char> names(static_cast<size_t>(size) + 1);
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got < 0)
        return false;
    for (ssize_t at = 0; at < got;) {
        const char* name = names.data() + at;
        const size_t length = std::char_traits<char>::length(name);
        // The terminating NUL is mixed in as well, so the names "ab","c" and "a","bc" give
        // different digests.
        Mix(digest, name, length + 1);
        const ssize_t valueSize = ::fgetxattr(fd, name, nullptr, 0);
        if (valueSize > 0) {
            std::vector<char> value(static_cast<size_t>(valueSize));
            const ssize_t read = ::fgetxattr(fd, name, value.data(), value.size());
            if (read > 0)
                Mix(digest, value.data(), static_cast<size_t>(read));
        }
        at += static_cast<ssize_t>(length) + 1;
    }
    return true;
}

} // namespace

XFileTraits XFileTraitsOf(const std::string& path)
{
    XFileTraits traits;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return traits;
    struct stat st;
    uint64_t bytes = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && AttributesDigest(fd, traits.attributes) &&
        XSampledDigest(fd, st.st_size, bytes)) {
        traits.taken = true;
        traits.mode = static_cast<uint32_t>(st.st_mode & 07777);
        traits.owner = static_cast<uint32_t>(st.st_uid);
        traits.group = static_cast<uint32_t>(st.st_gid);
        // The size is folded into the sampled digest, so two files whose samples match but whose
        // lengths differ still differ here.
        traits.bytes = bytes ^ static_cast<uint64_t>(st.st_size);
    }
    ::close(fd);
    return traits;
}

std::string XFileTraitsChange(const XFileTraits& before, const XFileTraits& after)
{
    // Differing bytes mean the content changed, and then the other traits do not explain the
    // change time.
    if (!before.taken || !after.taken || before.bytes != after.bytes)
        return std::string();
    std::vector<const char*> changed;
    if (before.mode != after.mode)
        changed.push_back("its permissions");
    if (before.owner != after.owner || before.group != after.group)
        changed.push_back("its owner");
    if (before.attributes != after.attributes)
        changed.push_back("its extended attributes");
    std::string words;
    // Joins the names as prose: with all three, "its permissions, its owner and its extended
    // attributes"; with two, "its owner and its extended attributes".
    for (size_t i = 0; i < changed.size(); ++i)
        words += std::string(i == 0 ? "" : i + 1 == changed.size() ? " and " : ", ") + changed[i];
    return words;
}
