/*
 * Checks the helpers that run blocks later, judged by what each test asserts. A main-thread block
 * is queued even when it is posted from the main thread, and it runs only when the installed
 * XMainQueue drains it. Blocks posted from another thread join that same queue in posting order.
 * Background blocks run on threads other than the caller. Delayed blocks run later on the calling
 * thread's Qt event loop. Each loop is bounded by a one-minute timer, so a block that never
 * arrives ends the wait instead of hanging the run.
 */
#include "kit/BlockExec.h"

#include "xclass/XMainQueue.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace {

TEST(BlockExecTest, MainThreadBlockIsQueuedEvenFromTheMainThread)
{
    XMainQueue queue;
    queue.Install();
    bool ran = false;
    std::thread::id ranOn;
    performBlockOnMainThread([&] {
        ran = true;
        ranOn = std::this_thread::get_id();
    });
    // Posting does not call the block inline, even on the main thread, so it has not run yet.
    EXPECT_FALSE(ran);
    // RunPending returns how many blocks it ran, and exactly one was posted.
    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(BlockExecTest, BlocksFromABackgroundThreadReachTheMainThreadInOrder)
{
    XMainQueue queue;
    queue.Install();
    std::vector<int> order;
    const std::thread::id mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            performBlockOnMainThread([&, i] {
                order.push_back(10 + i);
                // Each block records whether it ran on the thread that later drains the queue.
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            });
    });
    // Joining before the last two posts fixes the order: the poster's three blocks are queued
    // first, so the expected sequence is 10, 11, 12, then 1, 2.
    poster.join();
    performBlockOnMainThread([&] { order.push_back(1); });
    performBlockOnMainThread([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    queue.RunPending();
    EXPECT_EQ(order, (std::vector<int>{10, 11, 12, 1, 2}));
    EXPECT_TRUE(allOnMain);
}

TEST(BlockExecTest, BackgroundBlockRunsOnAThreadOfItsOwn)
{
    std::mutex lock;
    std::condition_variable done;
    int finished = 0;
    std::thread::id ids[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(performBlockInBackground([&, i] {
            std::lock_guard<std::mutex> guard(lock);
            ids[i] = std::this_thread::get_id();
            ++finished;
            done.notify_all();
        }));
    }
    std::unique_lock<std::mutex> guard(lock);
    // The five-minute bound only keeps a lost block from hanging the run, and the predicate guards
    // against spurious wakeups.
    ASSERT_TRUE(done.wait_for(guard, std::chrono::minutes(5), [&] { return finished == 2; }));
    // Only inequality with the caller is checked; the two background ids may or may not equal each
    // other.
    EXPECT_NE(ids[0], std::this_thread::get_id());
    EXPECT_NE(ids[1], std::this_thread::get_id());
}

TEST(BlockExecTest, DelayedBlockRunsLaterOnTheCallingThreadsLoop)
{
    QEventLoop loop;
    int runs = 0;
    QThread* ranOn = nullptr;
    performAfterDelay(0.02, [&] {
        ++runs;
        ranOn = QThread::currentThread();
        loop.quit();
    });
    // performAfterDelay returns before its 0.02 s delay, so nothing runs until the loop spins.
    EXPECT_EQ(runs, 0);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a guard, not a timing check
    loop.exec();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(BlockExecTest, DelayedBlockFromAnotherQtThreadRunsThere)
{
    std::atomic<bool> sameThread{false};
    std::atomic<int> runs{0};
    // QThread::create runs the lambda on a new thread with its own event loop, so the blocks must
    // be delivered there and not to the test thread.
    QThread* thread = QThread::create([&] {
        QEventLoop loop;
        QThread* caller = QThread::currentThread();
        // Negative and NaN delays count as none.
        performBlock(
            [&] {
                ++runs;
                sameThread = QThread::currentThread() == caller;
            },
            -1.0);
        performBlock(
            [&] {
                ++runs;
                // The loop ends here or at the one-minute guard, and runs being 2 afterwards shows
                // that both blocks reached this thread.
                loop.quit();
            },
            std::numeric_limits<double>::quiet_NaN());
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    });
    thread->start();
    // Waits up to a minute for the thread to finish before the atomics it set are read.
    ASSERT_TRUE(thread->wait(60000));
    delete thread;
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(sameThread);
}

} // namespace
