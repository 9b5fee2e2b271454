/*
 * Works out how many processors this process can keep busy at once. It starts from the processors
 * in the affinity mask, or the online count when the mask can't be read, and lowers that to the
 * smallest cgroup processor-time quota set on the process's cgroup or any of its parents, never
 * going below 1. XUsableProcessors gathers the inputs: the text of /proc/self/cgroup, the affinity
 * count and the online count. XCgroupQuotas picks the v2 path and the v1 "cpu" path out of that
 * text, and CollectQuotas walks each path's ancestors, adding one parsed quota per folder. The
 * parsing functions take plain text or masks, so callers can check them against made-up inputs.
 */
#include "xclass/XUsableProcessors.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string_view Trimmed(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return std::string_view();
    const size_t end = text.find_last_not_of(" \t\r\n");
    // Cannot underflow: a non-blank character exists, so end >= begin. Text that is all blanks
    // returned empty above.
    return text.substr(begin, end - begin + 1);
}

std::optional<int64_t> Number(std::string_view text)
{
    text = Trimmed(text);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters ("12x") and overflow give nullopt. A sign is accepted here, so v1's "-1"
    // passes and is rejected by ProcessorsOfQuota.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<uint64_t> ProcessorsOfQuota(std::optional<int64_t> quota, std::optional<int64_t> period)
{
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    // A quota of one and a half processors still runs two encoders at three quarters each
    // better than one alone.
    return static_cast<uint64_t>(std::max<int64_t>(1, (*quota + *period - 1) / *period));
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::string();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened, or that is over 64 KiB, yields empty text, which every parser
    // reads as no quota.
    return text.size() > 65536 ? std::string() : text;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The quotas on the way from a cgroup up to its hierarchy's root, mounted at mount. In a
// container the process's path names a folder of the host's tree that its own mount does not
// show: its root is then the cgroup itself.
void CollectQuotas(const std::string& mount, const std::string& path, bool unified,
                   std::vector<std::optional<uint64_t>>& quotas)
{
    if (!Exists(mount))
        return;
    // If the path isn't found under this mount, only the mount's own root folder is read.
    const bool shown = !path.empty() && Exists(mount + path);
    for (const std::string& folder : XCgroupAncestors(shown ? path : std::string(1, '/'))) {
        std::string at = mount;
        // The root folder "/" is not appended, so files are read as mount + "/cpu.max" rather than
        // with a doubled slash.
        if (folder != "/")
            at += folder;
        if (unified) {
            // Every folder adds one entry, nullopt included, so quotas holds as many entries as
            // folders looked at.
            quotas.push_back(XProcessorsOfCpuMax(ReadSmallFile(at + "/cpu.max")));
        } else {
            quotas.push_back(XProcessorsOfCfsQuota(ReadSmallFile(at + "/cpu.cfs_quota_us"),
                                                   ReadSmallFile(at + "/cpu.cfs_period_us")));
        }
    }
}

uint64_t AffinityOfThisProcess()
{
    // A machine with more processors than a cpu_set_t holds refuses the small mask: it is
    // asked again with a larger one.
    for (int count = CPU_SETSIZE; count <= (1 << 16); count *= 2) {
        cpu_set_t* mask = CPU_ALLOC(static_cast<size_t>(count));
        if (!mask)
            return 0;
        const size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(count));
        CPU_ZERO_S(size, mask);
        const bool read = sched_getaffinity(0, size, mask) == 0;
        const uint64_t processors = read ? XProcessorsOfMask(mask, size) : 0;
        CPU_FREE(mask);
        if (read)
            return processors;
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

} // namespace

std::optional<uint64_t> XProcessorsOfCpuMax(std::string_view text)
{
    text = Trimmed(text);
    const size_t space = text.find(' ');
    // "max 100000" has a space and is rejected at the next check.
    if (space == std::string_view::npos)
        return std::nullopt; // "max" alone, or nothing
    const std::string_view quota = text.substr(0, space);
    if (quota == "max")
        return std::nullopt;
    return ProcessorsOfQuota(Number(quota), Number(text.substr(space + 1)));
}

std::optional<uint64_t> XProcessorsOfCfsQuota(std::string_view quota, std::string_view period)
{
    return ProcessorsOfQuota(Number(quota), Number(period));
}

XCgroupPaths XCgroupPathsOf(std::string_view procSelfCgroup)
{
    XCgroupPaths paths;
    std::istringstream lines{std::string(procSelfCgroup)};
    for (std::string line; std::getline(lines, line);) {
        // "ID:CONTROLLERS:PATH"; the path itself may hold a ":".
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        // Lines with fewer than two colons are skipped. The path keeps every character after the
        // second colon.
        if (second == std::string::npos)
            continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            paths.unified = path;
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            // "4:cpu,cpuacct:/x" sets cpu to "/x". When several lines match, the last one wins.
            if (name == "cpu")
                paths.cpu = path;
        }
    }
    return paths;
}

std::vector<std::string> XCgroupAncestors(const std::string& path)
{
    std::vector<std::string> folders;
    std::string folder = path;
    // Trailing slashes are dropped but a lone "/" is kept. An empty or relative path gives only
    // {"/"}.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty() || folder.front() != '/')
        return {"/"};
    for (;;) {
        folders.push_back(folder);
        if (folder == "/")
            break;
        // Trace for "/a/b": rfind returns 2, giving "/a". Then rfind returns 0, max(1,0) = 1,
        // giving "/", which ends the loop.
        folder.resize(std::max<size_t>(1, folder.rfind('/')));
    }
    return folders;
}

uint64_t XProcessorsOfMask(const cpu_set_t* mask, size_t setSize)
{
    return mask ? static_cast<uint64_t>(CPU_COUNT_S(setSize, mask)) : 0;
}

uint64_t XUsableProcessorsOf(uint64_t affinity, uint64_t online, const std::vector<std::optional<uint64_t>>& quotas)
{
    // If affinity and online are both 0, the first positive quota sets count. For example,
    // affinity 8 with quotas {nullopt, 2, 4} gives 2.
    uint64_t count = affinity > 0 ? affinity : online;
    for (const std::optional<uint64_t>& quota : quotas) {
        if (quota && *quota > 0)
            count = count > 0 ? std::min(count, *quota) : *quota;
    }
    return std::max<uint64_t>(1, count);
}

std::vector<std::optional<uint64_t>> XCgroupQuotas(const std::string& root, std::string_view procSelfCgroup)
{
    const XCgroupPaths paths = XCgroupPathsOf(procSelfCgroup);
    std::vector<std::optional<uint64_t>> quotas;
    // cgroup.controllers at the root marks a unified mount. On a hybrid system, both v2 and v1
    // quotas can be added.
    if (!paths.unified.empty() && Exists(root + "/cgroup.controllers"))
        CollectQuotas(root, paths.unified, true, quotas);
    if (!paths.cpu.empty()) {
        for (const char* hierarchy : {"/cpu", "/cpu,cpuacct"}) {
            // Only the first v1 mount that has the CFS quota file is read.
            if (Exists(root + hierarchy + "/cpu.cfs_quota_us")) {
                CollectQuotas(root + hierarchy, paths.cpu, false, quotas);
                break;
            }
        }
    }
    return quotas;
}

uint64_t XUsableProcessorsUnder(const std::string& root, std::string_view procSelfCgroup, uint64_t affinity,
                                uint64_t online)
{
    return XUsableProcessorsOf(affinity, online, XCgroupQuotas(root, procSelfCgroup));
}

uint64_t XUsableProcessors()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed sysconf returns -1, which becomes 0 here, so only the affinity and the quotas
    // decide.
    return XUsableProcessorsUnder("/sys/fs/cgroup", ReadSmallFile("/proc/self/cgroup"), AffinityOfThisProcess(),
                                  online > 0 ? static_cast<uint64_t>(online) : 0);
}
