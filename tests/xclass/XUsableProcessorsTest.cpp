// The processors a process may use: affinity masks, cgroup quotas in both of the kernel's
// forms, and the cgroup paths of /proc/self/cgroup, each given as input; and this process's
// own count against what the system says of it.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "common/TestFiles.h"
#include "xclass/XUsableProcessors.h"

namespace {

// A mask of the given processors, in a set sized for count processors.
struct Mask {
    explicit Mask(std::initializer_list<int> processors, size_t count = CPU_SETSIZE)
        : size(CPU_ALLOC_SIZE(count)), set(CPU_ALLOC(count))
    {
        CPU_ZERO_S(size, set);
        for (const int processor : processors)
            CPU_SET_S(static_cast<size_t>(processor), size, set);
    }
    ~Mask() { CPU_FREE(set); }
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
    size_t size;
    cpu_set_t* set;
};

} // namespace

TEST(UsableProcessors, MasksCountTheirProcessors)
{
    EXPECT_EQ(XProcessorsOfMask(Mask({0, 1}).set, Mask({0, 1}).size), 2u);
    const Mask scattered({3, 17, 40, 63});
    EXPECT_EQ(XProcessorsOfMask(scattered.set, scattered.size), 4u);
    // Past the fixed cpu_set_t of 1024 processors.
    const Mask large({0, 1500, 2047}, 2048);
    EXPECT_EQ(XProcessorsOfMask(large.set, large.size), 3u);
    const Mask none({});
    EXPECT_EQ(XProcessorsOfMask(none.set, none.size), 0u);
    EXPECT_EQ(XProcessorsOfMask(nullptr, 128), 0u);
}

TEST(UsableProcessors, CpuMaxTextGivesWholeProcessors)
{
    EXPECT_EQ(XProcessorsOfCpuMax("200000 100000\n"), 2u);
    EXPECT_EQ(XProcessorsOfCpuMax("150000 100000"), 2u); // a part of a processor counts
    EXPECT_EQ(XProcessorsOfCpuMax("50000 100000"), 1u);
    EXPECT_EQ(XProcessorsOfCpuMax("400000 50000"), 8u);
    EXPECT_EQ(XProcessorsOfCpuMax("max 100000\n"), std::nullopt);
    EXPECT_EQ(XProcessorsOfCpuMax("max"), std::nullopt);
    EXPECT_EQ(XProcessorsOfCpuMax(""), std::nullopt);
    EXPECT_EQ(XProcessorsOfCpuMax("lots 100000"), std::nullopt);
    EXPECT_EQ(XProcessorsOfCpuMax("100000 0"), std::nullopt);

    EXPECT_EQ(XProcessorsOfCfsQuota("300000\n", "100000\n"), 3u);
    EXPECT_EQ(XProcessorsOfCfsQuota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(XProcessorsOfCfsQuota("", ""), std::nullopt);
}

TEST(UsableProcessors, TheSmallestLimitHolds)
{
    // Pinned to two of eight, no quota: two.
    EXPECT_EQ(XUsableProcessorsOf(2, 8, {}), 2u);
    EXPECT_EQ(XUsableProcessorsOf(2, 8, {std::nullopt, std::nullopt}), 2u);
    // All eight, a quota of three processors' time somewhere up the tree: three.
    EXPECT_EQ(XUsableProcessorsOf(8, 8, {std::nullopt, 3u, 6u}), 3u);
    // A quota larger than the mask does not add processors.
    EXPECT_EQ(XUsableProcessorsOf(2, 8, {4u}), 2u);
    // No mask known: the processors online, within the quota.
    EXPECT_EQ(XUsableProcessorsOf(0, 16, {}), 16u);
    EXPECT_EQ(XUsableProcessorsOf(0, 16, {5u}), 5u);
    // Nothing known at all still converts on one.
    EXPECT_EQ(XUsableProcessorsOf(0, 0, {}), 1u);
    EXPECT_EQ(XUsableProcessorsOf(0, 0, {std::nullopt, 4u}), 4u);
}

TEST(UsableProcessors, CgroupPathsAndTheirParents)
{
    const XCgroupPaths unifiedOnly = XCgroupPathsOf("0::/user.slice/user-1000.slice/session-2.scope\n");
    EXPECT_EQ(unifiedOnly.unified, "/user.slice/user-1000.slice/session-2.scope");
    EXPECT_EQ(unifiedOnly.cpu, "");

    const XCgroupPaths hybrid = XCgroupPathsOf("9:name=systemd:/\n"
                                               "4:memory:/jobs/7\n"
                                               "2:cpu,cpuacct:/jobs/7:odd\n"
                                               "0::/\n");
    EXPECT_EQ(hybrid.unified, "/");
    EXPECT_EQ(hybrid.cpu, "/jobs/7:odd"); // a ":" in the path is the path's
    EXPECT_EQ(XCgroupPathsOf("garbage\n\n1:cpuset:/x\n").cpu, "");

    EXPECT_EQ(XCgroupAncestors("/a/b/c"), (std::vector<std::string>{"/a/b/c", "/a/b", "/a", "/"}));
    EXPECT_EQ(XCgroupAncestors("/a/"), (std::vector<std::string>{"/a", "/"}));
    EXPECT_EQ(XCgroupAncestors("/"), (std::vector<std::string>{"/"}));
    EXPECT_EQ(XCgroupAncestors(""), (std::vector<std::string>{"/"}));
    EXPECT_EQ(XCgroupAncestors("relative"), (std::vector<std::string>{"/"}));
}

// A cgroup file system made in the test: which quota files the reader finds, for which
// cgroup, and in which hierarchy.
struct CgroupTree {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // path under the root, content
    const char* procSelfCgroup;
    std::vector<std::optional<uint64_t>> quotas; // from the cgroup up to its hierarchy's root
    uint64_t usableOfEight;                      // what a process pinned to 8 of 16 processors may use
};

class CgroupQuotas : public ::testing::TestWithParam<CgroupTree> {};

TEST_P(CgroupQuotas, AreReadFromTheCgroupAndEachParent)
{
    const TestTempDir root;
    for (const auto& [path, content] : GetParam().files) {
        std::filesystem::create_directories(std::filesystem::path(root.file(path)).parent_path());
        WriteTestFile(root.file(path), content);
    }
    EXPECT_EQ(XCgroupQuotas(root.path(), GetParam().procSelfCgroup), GetParam().quotas);
    EXPECT_EQ(XUsableProcessorsUnder(root.path(), GetParam().procSelfCgroup, 8, 16), GetParam().usableOfEight);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupQuotas,
    ::testing::Values(
        // A parent's quota holds its children, and the smaller of two is the one that counts.
        CgroupTree{"UnifiedWithAQuotaOnTheWay",
                   {{"cgroup.controllers", "cpu memory\n"},
                    {"cpu.max", "max 100000\n"},
                    {"jobs/cpu.max", "300000 100000\n"},
                    {"jobs/7/cpu.max", "max 100000\n"}},
                   "0::/jobs/7\n",
                   {std::nullopt, 3u, std::nullopt},
                   3},
        // A container's own mount shows its cgroup as the root: the host's path is not there.
        CgroupTree{"UnifiedSeenFromInsideAContainer",
                   {{"cgroup.controllers", "cpu\n"}, {"cpu.max", "150000 100000\n"}},
                   "0::/docker/abc123\n",
                   {2u},
                   2},
        // No "cgroup.controllers": not a unified hierarchy, whatever files lie there.
        CgroupTree{"NoUnifiedHierarchy", {{"jobs/cpu.max", "100000 100000\n"}}, "0::/jobs\n", {}, 8},
        CgroupTree{"Version1CpuHierarchy",
                   {{"cpu/cpu.cfs_quota_us", "-1\n"},
                    {"cpu/cpu.cfs_period_us", "100000\n"},
                    {"cpu/jobs/cpu.cfs_quota_us", "200000\n"},
                    {"cpu/jobs/cpu.cfs_period_us", "100000\n"}},
                   "3:cpu:/jobs\n",
                   {2u, std::nullopt},
                   2},
        CgroupTree{"Version1JoinedWithCpuacct",
                   {{"cpu,cpuacct/cpu.cfs_quota_us", "50000\n"}, {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                   "2:cpu,cpuacct:/\n",
                   {1u},
                   1},
        // A hybrid machine: the unified hierarchy's quotas and the v1 "cpu" ones both hold.
        CgroupTree{"HybridReadsBoth",
                   {{"cgroup.controllers", "\n"},
                    {"cpu.max", "400000 100000\n"},
                    {"cpu/cpu.cfs_quota_us", "600000\n"},
                    {"cpu/cpu.cfs_period_us", "100000\n"}},
                   "2:cpu,cpuacct:/\n0::/\n",
                   {4u, 6u},
                   4},
        // A quota of more than the affinity's processors adds none.
        CgroupTree{"AQuotaAboveTheAffinity",
                   {{"cgroup.controllers", "cpu\n"}, {"cpu.max", "1200000 100000\n"}},
                   "0::/\n",
                   {12u},
                   8},
        CgroupTree{"NoCgroupAtAll", {}, "", {}, 8}),
    [](const ::testing::TestParamInfo<CgroupTree>& info) { return std::string(info.param.name); });

// This process under a narrower affinity counts what it was narrowed to; the mask is put back.
TEST(UsableProcessors, ThisProcessFollowsItsAffinity)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const uint64_t allowed = XProcessorsOfMask(&original, sizeof original);
    ASSERT_GT(allowed, 0u);
    EXPECT_LE(XUsableProcessors(), allowed);
    EXPECT_GE(XUsableProcessors(), 1u);

    // Affinity is a thread's: a thread of its own narrows only itself.
    uint64_t narrowed = 0;
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
        if (CPU_ISSET(cpu, &original))
            first = cpu;
    }
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            narrowed = XUsableProcessors();
    }).join();
    EXPECT_EQ(narrowed, 1u);
}
