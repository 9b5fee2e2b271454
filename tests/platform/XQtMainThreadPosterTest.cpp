/*
 * Checks that execBlockOnMainThread, while an XQtMainThreadPosterScope lives, queues each block
 * for the Qt event loop, so it runs on the main thread in the order posted and never during the
 * call, even when posted from another thread. Once the scope ends, blocks go back to XMainQueue
 * and wait for RunPending. Each test builds its own QCoreApplication before the scope.
 */
#include "platform/XQtMainThreadPoster.h"

#include "xclass/XBlockRunner.h"
#include "xclass/XMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Spins the event loop until done() or about 10 seconds have passed (a hang, not a timing).
bool RunEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // Each pass waits at most 50 ms for events, so a finished condition is seen soon after it
    // holds.
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST(XQtMainThreadPoster, BlocksFromAnyThreadRunOnTheMainThreadInOrderAndNeverInsideThePost)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    XQtMainThreadPosterScope poster;

    QThread* mainThread = QThread::currentThread();
    std::vector<int> order;
    bool ranInside = true;
    execBlockOnMainThread([&] { order.push_back(1); });
    // Read right after the first post, before any events are processed: a pushed value here would
    // mean the block ran inside the post.
    ranInside = !order.empty();
    execBlockOnMainThread([&] { order.push_back(2); });

    std::atomic<bool> wrongThread{false};
    std::thread worker([&] {
        execBlockOnMainThread([&] {
            if (QThread::currentThread() != mainThread)
                wrongThread = true;
            order.push_back(3);
        });
    });
    // Joining first means block 3 is queued after blocks 1 and 2 before the loop runs, so the
    // expected order is 1, 2, 3.
    worker.join();

    EXPECT_FALSE(ranInside);
    ASSERT_TRUE(RunEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(wrongThread);
    // Nothing went to the plain queue meanwhile.
    EXPECT_EQ(XMainQueue::Shared().PendingCount(), 0u);
}

TEST(XQtMainThreadPoster, LeavingTheScopeBringsBackThePlainQueue)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Empties the shared queue of earlier leftovers, so the count of 1 below is this test's block
    // alone.
    XMainQueue::Shared().RunPending();
    {
        XQtMainThreadPosterScope poster;
    }
    bool ran = false;
    execBlockOnMainThread([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(XMainQueue::Shared().RunPending(), 1u);
    EXPECT_TRUE(ran);
}

} // namespace
