// The worker pool's lanes: a listing posted behind probes that hold every worker they may
// take still runs, and the probes all run once they are let go, also as the pool goes.
#include "batch/KRAWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    // Generous: under load a worker may take long to start.
    template <typename Done>
    bool waitFor(Done done)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return done(); });
    }
};

struct PoolCase {
    const char* name;
    size_t threads;
    int slowJobs; // more than the pool has workers
};

class WorkerPoolLanes : public ::testing::TestWithParam<PoolCase> {};

} // namespace

TEST_P(WorkerPoolLanes, AQuickJobRunsWhileSlowOnesHoldTheWorkers)
{
    const PoolCase& row = GetParam();
    Gate gate;
    std::atomic<int> slowDone{0};
    {
        KRAWorkerPool pool(row.threads);
        for (int i = 0; i < row.slowJobs; ++i)
            ASSERT_TRUE(pool.post(
                [&] {
                    gate.pass();
                    ++slowDone;
                },
                KRAWorkerPool::Lane::Slow));
        // Every worker the slow lane may have is held before the listing comes.
        const int held = static_cast<int>(row.threads - 1);
        ASSERT_TRUE(gate.waitFor([&] { return gate.waiting >= held; }));
        bool listed = false;
        ASSERT_TRUE(pool.post([&] {
            std::lock_guard<std::mutex> guard(gate.lock);
            listed = true;
            gate.changed.notify_all();
        }));
        EXPECT_TRUE(gate.waitFor([&] { return listed; })) << "the listing waited behind the probes";
        EXPECT_EQ(gate.waiting, held) << "a probe took the worker kept for listings";
        gate.release();
    } // the pool runs what is queued before it goes
    EXPECT_EQ(slowDone, row.slowJobs);
}

INSTANTIATE_TEST_SUITE_P(Pools, WorkerPoolLanes, ::testing::Values(PoolCase{"Shared", 4, 9}, PoolCase{"Two", 2, 3}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });
