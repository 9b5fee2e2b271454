// How many processors this process may keep busy at once. The count of processors online says
// nothing of a process started under "taskset -c 0,1" or in a container held to two
// processors' worth of time: eight encoders there would take turns on two processors and
// only slow each other down. The answer is the processors of the affinity mask, lowered to a
// cgroup's processor-time quota where one (or one of its parents) sets it.
//
// The parts that read text or masks are pure, so that what they decide can be checked
// without the system they describe.
#pragma once

#include <sched.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The processors a cgroup v2 "cpu.max" text allows ("200000 100000": 2; "150000 100000": 2,
// a part of a processor counts as one); nullopt for "max" and for text it cannot read.
std::optional<uint64_t> XProcessorsOfCpuMax(std::string_view text);

// The same for cgroup v1's "cpu.cfs_quota_us" and "cpu.cfs_period_us" ("-1": no quota).
std::optional<uint64_t> XProcessorsOfCfsQuota(std::string_view quota, std::string_view period);

// The cgroups of "/proc/self/cgroup" that hold a processor quota: the v2 path ("0::/a/b")
// and the path of the v1 hierarchy that has the "cpu" controller; empty when absent.
struct XCgroupPaths {
    std::string unified;
    std::string cpu;
};
XCgroupPaths XCgroupPathsOf(std::string_view procSelfCgroup);

// The folders from path up to its root ("/a/b" gives "/a/b", "/a", "/"): a quota of any of
// them holds the process.
std::vector<std::string> XCgroupAncestors(const std::string& path);

// The processors a mask of setSize bytes (CPU_ALLOC_SIZE) names.
uint64_t XProcessorsOfMask(const cpu_set_t* mask, size_t setSize);

// The processor quotas that hold a process of the cgroups procSelfCgroup names (its
// "/proc/self/cgroup"), read under the cgroup file system mounted at root ("/sys/fs/cgroup"):
// cgroup v2's "cpu.max" where root is a unified hierarchy, and v1's CFS files of the "cpu"
// hierarchy at "ROOT/cpu" or "ROOT/cpu,cpuacct", each cgroup's and each parent's. One entry a
// cgroup looked at; nullopt where it sets none.
std::vector<std::optional<uint64_t>> XCgroupQuotas(const std::string& root, std::string_view procSelfCgroup);

// What the process may use: the affinity's processors (online when the mask is not known, 0),
// at most the smallest quota, and at least 1.
uint64_t XUsableProcessorsOf(uint64_t affinity, uint64_t online, const std::vector<std::optional<uint64_t>>& quotas);

// What a process may use whose cgroups procSelfCgroup names, under the cgroup file system
// mounted at root, with affinity the processors of its mask (0: not known) and online the
// processors online: the quotas read there, combined as above.
uint64_t XUsableProcessorsUnder(const std::string& root, std::string_view procSelfCgroup, uint64_t affinity,
                                uint64_t online);

// The above for this process, read from the system now (sched_getaffinity, the cgroup file
// system under /sys/fs/cgroup).
uint64_t XUsableProcessors();
